// SPDX-License-Identifier: GPL-2.0-or-later
// make_settings: writes the four settings files that bench/compare.sh runs the converter with.
//
//   make_settings DIR [--video-kbps N] [--max-kbps N] [--rate-control N] [--gop N]
//                     [--audio-kbps N] [--kind N] [--size WxH] [--video-codec N]
//
// Defaults: MPEG-2 (automatic codec of kind 0) at 8000 kbit/s, variable rate with the automatic
// maximum, automatic GOP, MP2 at 224 kbit/s, kind 0, the source's picture size. --size scales
// (stretching, as ffmpeg's -s does).
//
// The states come from the filters themselves (their setters and IPersistStream::Save through
// SaveSettings), so the files always match the layouts the converter reads.
#include "elements/elements.h"
#include "filters/audio_encoder/audio_encoder.h"
#include "filters/multiplexer/multiplexer.h"
#include "filters/video_encoder/video_encoder.h"
#include "filters/video_scaler/video_scaler.h"
#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"

#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

int Fail(const std::string& why) {
    std::fprintf(stderr, "make_settings: %s\n", why.c_str());
    return 1;
}

bool ParseSize(const char* text, std::uint16_t& width, std::uint16_t& height) {
    unsigned w = 0, h = 0;
    if (std::sscanf(text, "%ux%u", &w, &h) != 2 || w > 4096 || h > 4096) return false;
    width = static_cast<std::uint16_t>(w);
    height = static_cast<std::uint16_t>(h);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace mpegconv;
    gst_init(&argc, &argv);
    if (!RegisterElements()) {
        std::fprintf(stderr, "%s: the converter's own elements cannot be registered\n", argv[0]);
        return 1;
    }
    if (argc < 2 || argc % 2) {
        return Fail("usage: make_settings DIR [--video-kbps N] [--max-kbps N] [--rate-control N] [--gop N] "
                    "[--audio-kbps N] [--kind N] [--size WxH] [--video-codec N]");
    }

    VideoSettings video;
    video.bitrateKbps = 8000;
    video.rateControl = 1;
    AudioSettings audio;
    audio.bitrateKbps = 224;
    ScalerSettings scaler;
    unsigned kind = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--video-kbps") {
            video.bitrateKbps = static_cast<std::uint32_t>(std::atoi(value));
        } else if (option == "--max-kbps") {
            video.maxBitrateKbps = static_cast<std::uint32_t>(std::atoi(value));
        } else if (option == "--rate-control") {
            video.rateControl = static_cast<std::uint8_t>(std::atoi(value));
        } else if (option == "--video-codec") {
            video.codec = static_cast<std::uint8_t>(std::atoi(value));
        } else if (option == "--gop") {
            video.gop = static_cast<std::uint16_t>(std::atoi(value));
        } else if (option == "--audio-kbps") {
            audio.bitrateKbps = static_cast<std::uint16_t>(std::atoi(value));
        } else if (option == "--kind") {
            kind = static_cast<unsigned>(std::atoi(value));
        } else if (option == "--size") {
            if (!ParseSize(value, scaler.width, scaler.height)) return Fail(std::string("bad size ") + value);
            scaler.sizeMode = 1;
            scaler.shape = 1;
        } else {
            return Fail("unknown option " + option);
        }
    }

    auto videoFilter = MpegVideoEncoderFilter::Create();
    auto audioFilter = MpegAudioEncoderFilter::Create();
    auto scalerFilter = VideoScalerFilter::Create();
    auto muxerFilter = MultiplexerFilter::Create();
    if (!videoFilter || !audioFilter || !scalerFilter || !muxerFilter) return Fail("a filter cannot be made");
    for (const std::string& refused : {videoFilter->SetSettings(video), audioFilter->SetSettings(audio),
                                       scalerFilter->SetSettings(scaler),
                                       muxerFilter->SetKind(static_cast<std::uint8_t>(kind))}) {
        if (!refused.empty()) return Fail(refused);
    }

    std::string folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (folder.empty() || folder.back() != '/') folder += '/';
    const std::pair<IPersistStream*, std::string_view> files[] = {
        {videoFilter.get(), kVideoConfig},
        {audioFilter.get(), kAudioConfig},
        {scalerFilter.get(), kScalerConfig},
        {muxerFilter.get(), kMuxerConfig},
    };
    for (const auto& [filter, name] : files) {
        if (!SaveSettings(filter, folder + std::string(name))) return Fail("cannot write " + folder + std::string(name));
    }
    return 0;
}
