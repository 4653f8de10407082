// SPDX-License-Identifier: GPL-2.0-or-later
// Encodes a generated clip through the real filter bins, linked by hand the way the connection
// logic links them: test sources -> Scaler -> Video -> Muxer <- Audio <- test source,
// Muxer -> Filesave. Shared by the encode, output-kind and encoder-settings tests.
#pragma once

#include "filters/audio_encoder/audio_encoder.h"
#include "filters/file_writer.h"
#include "filters/multiplexer/multiplexer.h"
#include "filters/video_encoder/video_encoder.h"
#include "filters/video_scaler/video_scaler.h"

#include "platform/gst_handles.h"
#include "support/gst_pipeline.h"

#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>

namespace mpegconv::testing {

// What the generated input is like.
struct ClipSpec {
    int width = 320;
    int height = 240;
    int rateNum = 25;
    int rateDen = 1;
    QString videoFormat = "I420";  // empty: the test source picks its own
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
    // `atEnd` (when given) runs once the stream ended, before the pipeline stops, to read what
    // the filters reached.
    QString Run(const ClipSpec& clip, const QString& output, const std::function<void()>& atEnd = {}) {
        if (writer->SetFileName(output.toStdString(), nullptr) != S_OK) return "the writer refused the name";
        ElementHandle pipeline = adoptElement(gst_pipeline_new("encode"));
        GstBin* bin = GST_BIN(pipeline.get());
        for (IBaseFilter* f : {static_cast<IBaseFilter*>(muxer.get()), static_cast<IBaseFilter*>(writer.get())})
            gst_bin_add(bin, f->Element());
        if (clip.video) {
            const double fps = double(clip.rateNum) / clip.rateDen;
            GstElement* src = AddElement(bin, "videotestsrc");
            g_object_set(src, "num-buffers", int(clip.seconds * fps + 0.5), "pattern", 18 /* ball */, nullptr);
            const QString capsText = QString("video/x-raw%1,width=%2,height=%3,framerate=%4/%5,"
                                             "pixel-aspect-ratio=%6/%7,interlace-mode=%8")
                                         .arg(clip.videoFormat.isEmpty() ? QString() : ",format=" + clip.videoFormat)
                                         .arg(clip.width).arg(clip.height).arg(clip.rateNum).arg(clip.rateDen)
                                         .arg(clip.parNum).arg(clip.parDen)
                                         .arg(clip.interlaced ? "interleaved" : "progressive");
            GstElement* caps = AddElement(bin, "capsfilter", capsText.toUtf8().constData());
            gst_bin_add(bin, scaler->Element());
            gst_bin_add(bin, video->Element());
            if (!gst_element_link(src, caps)) return "test video source";
            if (!LinkPads(caps, "src", scaler->Element(), "sink")) return "source -> Scaler";
            if (!LinkPads(scaler->Element(), "src", video->Element(), "sink")) return "Scaler -> Video";
            PadHandle muxIn = muxer->RequestInput(StreamKind::Video);
            if (!LinkPads(video->Element(), "src", muxIn.get())) return "Video -> Muxer";
        }
        if (clip.audio) {
            // 100 buffers a second, so the sound ends with the picture.
            const int perBuffer = clip.audioRate / 100;
            GstElement* src = AddElement(bin, "audiotestsrc");
            g_object_set(src, "samplesperbuffer", perBuffer, "num-buffers", int(clip.seconds * 100 + 0.5), nullptr);
            QString capsText = QString("audio/x-raw,format=S16LE,rate=%1,channels=%2").arg(clip.audioRate).arg(clip.channels);
            if (clip.channels == 6) capsText += ",channel-mask=(bitmask)0x3f";
            GstElement* caps = AddElement(bin, "capsfilter", capsText.toUtf8().constData());
            gst_bin_add(bin, audio->Element());
            if (!gst_element_link(src, caps)) return "test audio source";
            if (!LinkPads(caps, "src", audio->Element(), "sink")) return "source -> Audio";
            PadHandle muxIn = muxer->RequestInput(StreamKind::Audio);
            if (!LinkPads(audio->Element(), "src", muxIn.get())) return "Audio -> Muxer";
        }
        if (!LinkPads(muxer->Element(), "src", writer->Element(), "sink")) return "Muxer -> Filesave";

        const QString result = RunToEos(pipeline.get());
        if (atEnd) atEnd();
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
