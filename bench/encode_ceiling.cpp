// SPDX-License-Identifier: GPL-2.0-or-later
// encode_ceiling: how fast the video encoder filter alone encodes, as the converter configures it.
//
//   encode_ceiling SETTINGS_DIR RAW_I420_FILE WIDTH HEIGHT FPS
//
// Raw I420 frames (decoded from the benchmark clip beforehand, so the encoder sees the very
// pixels the converter gives it) go from the page cache straight into the MPEG video encoder
// filter loaded from SETTINGS_DIR/videoconfig.cfg (output kind from muxerconfig.cfg), and out
// into a fakesink: no demuxing,
// decoding, scaling, sound or multiplexing. Prints the frames encoded and the streaming time.
#include "elements/elements.h"
#include "filters/video_encoder/video_encoder.h"
#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"

#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

int Fail(const std::string& why) {
    std::fprintf(stderr, "encode_ceiling: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace mpegconv;
    gst_init(&argc, &argv);
    if (!RegisterElements()) {
        std::fprintf(stderr, "%s: the converter's own elements cannot be registered\n", argv[0]);
        return 1;
    }
    if (argc != 6) return Fail("usage: encode_ceiling SETTINGS_DIR RAW_I420_FILE WIDTH HEIGHT FPS");
    const std::string folder = std::string(argv[1]) + "/";
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]), fps = std::atoi(argv[5]);
    if (width <= 0 || height <= 0 || fps <= 0) return Fail("bad frame geometry");

    auto encoder = MpegVideoEncoderFilter::Create();
    if (!encoder) return Fail("the MPEG video encoder filter cannot be made");
    if (!LoadSettings(encoder.get(), folder + std::string(kVideoConfig))) return Fail("cannot load videoconfig.cfg");
    // The output kind (byte 0 of muxerconfig.cfg) decides the automatic codec and rates.
    std::ifstream muxer(folder + std::string(kMuxerConfig), std::ios::binary);
    char kind = 0;
    muxer.get(kind);
    encoder->SetContainerKind(static_cast<std::uint8_t>(kind));

    ElementHandle pipeline = adoptElement(gst_pipeline_new("ceiling"));
    ElementHandle source = makeElement("filesrc");
    ElementHandle parse = makeElement("rawvideoparse");
    ElementHandle sink = makeElement("fakesink");
    if (!source || !parse || !sink) return Fail("filesrc, rawvideoparse or fakesink is missing");
    g_object_set(source.get(), "location", argv[2], "blocksize", guint(width * height * 3 / 2), nullptr);
    g_object_set(parse.get(), "width", width, "height", height, "framerate", fps, 1, nullptr);
    gst_util_set_object_arg(G_OBJECT(parse.get()), "format", "i420");
    g_object_set(sink.get(), "sync", FALSE, nullptr);
    GstBin* bin = GST_BIN(pipeline.get());
    gst_bin_add_many(bin, source.get(), parse.get(), encoder->Element(), sink.get(), nullptr);
    if (!gst_element_link_many(source.get(), parse.get(), encoder->Element(), sink.get(), nullptr))
        return Fail("the pipeline cannot be linked");

    const auto start = std::chrono::steady_clock::now();
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    BusHandle bus = BusHandle::adopt(gst_element_get_bus(pipeline.get()));
    GstMessage* raw = gst_bus_timed_pop_filtered(bus.get(), GST_CLOCK_TIME_NONE,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    MessageHandle message = MessageHandle::adopt(raw);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long frames = 0;
    encoder->GetNumNotDropped(&frames);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) return Fail("the encoding failed");
    std::printf("encoder %s frames %ld streaming %.3f s\n", encoder->EncoderInUse().c_str(), frames, seconds);
    return 0;
}
