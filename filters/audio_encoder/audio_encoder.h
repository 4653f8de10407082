// SPDX-License-Identifier: GPL-2.0-or-later
// The MPEG audio encoder filter (slot "Audio").
//
// Bin: ghost "sink" (raw audio) -> audioconvert -> audioresample -> capsfilter(rate, channels) ->
// encoder -> parser -> ghost "src" (elementary stream).
//
// "Automatic" codec follows the container kind given by SetContainerKind (0, 1 and the discs
// -> MP2, AVI -> MP3, ASF -> WMA 2, MP4 -> AAC); an explicit codec the container cannot carry is
// replaced by the automatic one and reported. The sample rate, channel count and bit rate are
// planned (PlanAudio) at each caps event, when the source's format is known, and fixed in the
// caps filter before the caps reach audioconvert, which then down-mixes to exactly that many
// channels. An explicit value that breaks a disc's rules is kept and reported.
//
// Settings, the plan and the persisted layout: audio_encoder_plan.h. The settings page and the
// report lines: audio_encoder_pages.cpp.
#pragma once

#include "filters/audio_encoder/audio_encoder_plan.h"
#include "filters/configurable_filter.h"
#include "filters/output_kinds.h"
#include "filters/state_codec.h"
#include "filters/stream_start.h"
#include "platform/property_pages.h"

#include <gst/audio/audio.h>

#include <atomic>
#include <mutex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mpegconv {

// Settings, container kind, persistence and Stop come from ConfigurableFilter.
class MpegAudioEncoderFilter final : public ConfigurableFilter<AudioSettings>,
                                     public ISpecifyPropertyPages,
                                     public IStreamStartShared {
public:
    static std::shared_ptr<MpegAudioEncoderFilter> Create();
    ~MpegAudioEncoderFilter() override;

    std::vector<PropertyPage> GetPages() override;

    AudioCodec CodecInUse() const { return codecInUse_; }
    std::string EncoderInUse() const { return encoderInUse_; }
    std::string LastError() const { return lastError_; }
    // Lines for the page and the command line: the encoder, the format it encodes (what the
    // source decides is said as such until a stream arrived), and every problem.
    std::vector<std::string> ReportLines() const;
    // Whether a stream has arrived and the encoder was set up for its format.
    bool FormatKnown() const { return formatKnown_; }
    // "Warning: ..." lines for the settings that break the disc's rules.
    std::vector<std::string> DiscRuleWarnings() const;

    // Starts the sound where `aligner` says the picture starts (trimmed or padded with silence).
    void SetStartAligner(std::shared_ptr<StreamStartAligner> aligner) override;

private:
    MpegAudioEncoderFilter();
    void Rebuild() override;
    AudioCodec writtenCodec() const;
    static GstPadProbeReturn OnSinkEvent(GstPad*, GstPadProbeInfo*, gpointer self);
    static GstPadProbeReturn OnEncoderInput(GstPad*, GstPadProbeInfo*, gpointer self);

    GstPad* sinkGhost_ = nullptr;
    GstPad* srcGhost_ = nullptr;
    AudioCodec codecInUse_ = AudioCodec::Mp2;
    std::string encoderInUse_;
    // The sample rate (Hz), bit rate (kbit/s) and channels of the last stream (before one
    // arrived: what is known from the settings, 0 where the source decides).
    std::atomic<int> rateInUse_{0};
    std::atomic<int> kbpsInUse_{0};
    std::atomic<int> channelsInUse_{0};
    std::atomic<bool> formatKnown_{false};
    std::string lastError_;
    GstElement* caps_ = nullptr;
    GstElement* encoder_ = nullptr;
    // The settings and kind the chain was built with (the streaming thread reads these).
    AudioSettings chainSettings_;
    std::uint8_t chainKind_ = 0;
    PadProbe sinkProbe_;
    // Makes up for the encoder's start-up delay: the first `delaySamples` samples of each
    // stream are left out and the rest moved earlier by as much, so the decoded sound starts
    // at the source's first instant and plays on time (streaming thread only).
    struct DelayTrim {
        int delaySamples = 0;
        int rate = 0, bytesPerFrame = 0;
        guint64 toDrop = 0;
        GstAudioInfo info{};
        GstSegment segment{};
        bool aligned = false;  // the stream's start has been matched to the picture's
        // The buffer lies wholly before the segment's start (to the nearest sample).
        bool EndsBeforeSegment(GstBuffer* buffer) const;
    };
    std::mutex alignerLock_;
    std::shared_ptr<StreamStartAligner> aligner_;
    DelayTrim trim_;
    PadProbe encoderProbe_;
};

}  // namespace mpegconv
