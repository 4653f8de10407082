// Encodes a generated clip through the real filter bins, linked by hand the way the connection
// logic links them: test sources -> Scaler -> Video -> Muxer <- Audio <- test source,
// Muxer -> Filesave. Shared by the output-kind tests.
#pragma once

#include "filters/audio_encoder.h"
#include "filters/file_writer.h"
#include "filters/multiplexer.h"
#include "filters/video_encoder.h"
#include "filters/video_scaler.h"

#include "platform/gst_handles.h"

#include <QString>

#include <initializer_list>

#include <memory>

namespace mpegconv::testing {

// What the generated input is like.
struct ClipSpec {
    int width = 320;
    int height = 240;
    int rateNum = 25;
    int rateDen = 1;
    int parNum = 1;
    int parDen = 1;
    bool interlaced = false;
    int audioRate = 44100;
    int channels = 2;  // 6: 5.1 with its channel mask
    double seconds = 2.0;
    bool video = true;
    bool audio = true;
};

// The four configurable filters (and the writer) of one encode, set up by the caller before Run.
struct EncodeRig {
    std::shared_ptr<VideoScalerFilter> scaler = VideoScalerFilter::Create();
    std::shared_ptr<MpegVideoEncoderFilter> video = MpegVideoEncoderFilter::Create();
    std::shared_ptr<MpegAudioEncoderFilter> audio = MpegAudioEncoderFilter::Create();
    std::shared_ptr<MultiplexerFilter> muxer = MultiplexerFilter::Create();
    std::shared_ptr<FileWriterFilter> writer = FileWriterFilter::Create();

    bool Valid() const { return scaler && video && audio && muxer && writer; }
    // Sets the muxer's kind and tells the other three, as START does.
    QString SetKind(std::uint8_t kind) {
        const std::string refusal = muxer->SetKind(kind);
        if (!refusal.empty()) return QString::fromStdString(refusal);
        scaler->SetContainerKind(kind);
        video->SetContainerKind(kind);
        audio->SetContainerKind(kind);
        return {};
    }

    // Runs the clip into `output`; GStreamer's complaint, empty when it reached the end.
    QString Run(const ClipSpec& clip, const QString& output) {
        if (writer->SetFileName(output.toStdString(), nullptr) != S_OK) return "the writer refused the name";
        ElementHandle pipeline = adoptElement(gst_pipeline_new("encode"));
        GstBin* bin = GST_BIN(pipeline.get());
        auto add = [bin](const char* factory, const QString& caps = {}) {
            GstElement* e = gst_element_factory_make(factory, nullptr);
            gst_bin_add(bin, e);
            if (!caps.isEmpty()) {
                CapsHandle c = CapsHandle::adopt(gst_caps_from_string(caps.toUtf8().constData()));
                g_object_set(e, "caps", c.get(), nullptr);
            }
            return e;
        };
        auto linkPads = [](GstElement* from, const char* fromPad, GstPad* to) {
            PadHandle src = PadHandle::adopt(gst_element_get_static_pad(from, fromPad));
            return src && to && gst_pad_link(src.get(), to) == GST_PAD_LINK_OK;
        };
        auto staticPad = [](GstElement* e, const char* name) {
            return PadHandle::adopt(gst_element_get_static_pad(e, name));
        };
        for (IBaseFilter* f : {static_cast<IBaseFilter*>(muxer.get()), static_cast<IBaseFilter*>(writer.get())})
            gst_bin_add(bin, f->Element());
        if (clip.video) {
            const double fps = double(clip.rateNum) / clip.rateDen;
            GstElement* src = add("videotestsrc");
            g_object_set(src, "num-buffers", int(clip.seconds * fps + 0.5), "pattern", 18 /* ball */, nullptr);
            GstElement* caps = add("capsfilter",
                                   QString("video/x-raw,format=I420,width=%1,height=%2,framerate=%3/%4,"
                                           "pixel-aspect-ratio=%5/%6,interlace-mode=%7")
                                       .arg(clip.width).arg(clip.height).arg(clip.rateNum).arg(clip.rateDen)
                                       .arg(clip.parNum).arg(clip.parDen)
                                       .arg(clip.interlaced ? "interleaved" : "progressive"));
            gst_bin_add(bin, scaler->Element());
            gst_bin_add(bin, video->Element());
            if (!gst_element_link(src, caps)) return "test video source";
            PadHandle scalerIn = staticPad(scaler->Element(), "sink");
            PadHandle videoIn = staticPad(video->Element(), "sink");
            if (!linkPads(caps, "src", scalerIn.get())) return "source -> Scaler";
            if (!linkPads(scaler->Element(), "src", videoIn.get())) return "Scaler -> Video";
            PadHandle muxIn = muxer->RequestInput(StreamKind::Video);
            if (!linkPads(video->Element(), "src", muxIn.get())) return "Video -> Muxer";
        }
        if (clip.audio) {
            // 100 buffers a second, so the sound ends with the picture.
            const int perBuffer = clip.audioRate / 100;
            GstElement* src = add("audiotestsrc");
            g_object_set(src, "samplesperbuffer", perBuffer, "num-buffers", int(clip.seconds * 100 + 0.5), nullptr);
            QString capsText = QString("audio/x-raw,format=S16LE,rate=%1,channels=%2").arg(clip.audioRate).arg(clip.channels);
            if (clip.channels == 6) capsText += ",channel-mask=(bitmask)0x3f";
            GstElement* caps = add("capsfilter", capsText);
            gst_bin_add(bin, audio->Element());
            if (!gst_element_link(src, caps)) return "test audio source";
            PadHandle audioIn = staticPad(audio->Element(), "sink");
            if (!linkPads(caps, "src", audioIn.get())) return "source -> Audio";
            PadHandle muxIn = muxer->RequestInput(StreamKind::Audio);
            if (!linkPads(audio->Element(), "src", muxIn.get())) return "Audio -> Muxer";
        }
        PadHandle writerIn = staticPad(writer->Element(), "sink");
        if (!linkPads(muxer->Element(), "src", writerIn.get())) return "Muxer -> Filesave";

        QString result;
        if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            result = "the pipeline refused to start";
        } else {
            BusHandle bus = BusHandle::adopt(gst_element_get_bus(pipeline.get()));
            const auto types = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
            MessageHandle msg = MessageHandle::adopt(gst_bus_timed_pop_filtered(bus.get(), 120 * GST_SECOND, types));
            if (!msg) {
                result = "no end of stream";
            } else if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
                GError* raw = nullptr;
                gchar* debug = nullptr;
                gst_message_parse_error(msg.get(), &raw, &debug);
                ErrorHandle error = ErrorHandle::adopt(raw);
                GCharHandle details = GCharHandle::adopt(debug);
                result = QString::fromUtf8(error->message) + " / " + QString::fromUtf8(details ? details.get() : "");
            }
        }
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        // The filters outlive this pipeline: take them out so that a second run can use them.
        for (IBaseFilter* f : std::initializer_list<IBaseFilter*>{scaler.get(), video.get(), audio.get(), muxer.get(), writer.get()}) {
            if (GST_OBJECT_PARENT(f->Element()) == GST_OBJECT(bin)) gst_bin_remove(bin, f->Element());
            f->Stop();
        }
        muxer->ReleaseInputs();
        return result;
    }
};

}  // namespace mpegconv::testing
