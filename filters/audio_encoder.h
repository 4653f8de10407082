// The MPEG audio encoder filter (slot "Audio").
//
// Bin: ghost "sink" (raw audio) -> audioconvert -> audioresample -> capsfilter(rate, channels) ->
// encoder -> parser -> ghost "src" (elementary stream).
//
// "Automatic" codec follows the container kind given by SetContainerKind (0, 1 and the discs
// -> MP2, AVI -> MP3, ASF -> WMA 2, MP4 -> AAC); an explicit codec the container cannot carry is
// replaced by the automatic one and reported. The sample rate, channel count and bit rate are
// fixed at each caps event, when the source's format is known: "automatic" takes the disc's or
// the kind's rate (VCD, SVCD, kind 1: 44.1 kHz; DVD, kind 0: 48 kHz) or else the source's when
// the codec takes it; the source's channels, down-mixed by audioconvert to what the codec or the
// disc carries (MP2, MP3, WMA 2 and VCD/SVCD: stereo; AAC, AC-3: 5.1); and a bit rate for the
// codec and channel count (VCD: 224 kbit/s). Bit rates are encoded at the nearest rate the
// codec's bitstream can signal (Layer II: 64 kbit/s and up for stereo, 192 and below for mono).
// An explicit value that breaks a disc's rules is kept and reported.
//
// Persisted state (32 bytes, little-endian):
//   off size field
//     0   4  magic "MPAE"
//     4   2  version = 1
//     6   2  size = 32
//     8   1  codec: 0 automatic, 1 MP2, 2 MP3, 3 AAC, 4 AC-3
//     9   1  channels: 0 automatic (the source's, down-mixed where needed), 1 mono, 2 stereo
//    10   2  bit rate, kbit/s: 0 automatic, or within the codec's range (automatic/MP2 32..384,
//            MP3 32..320, AAC 32..512, AC-3 32..640)
//    12   4  sample rate, Hz: 0 automatic, 32000, 44100 or 48000
//    16  12  reserved, zero
//    28   4  CRC-32 of bytes 0..27
// Defaults: automatic codec, channels, bit rate and sample rate. States saved before "automatic"
// existed for the bit rate hold an explicit rate and load unchanged.
#pragma once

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

struct AudioSettings {
    static constexpr std::size_t kSize = 32;

    std::uint8_t codec = 0;
    std::uint8_t channels = 0;
    std::uint16_t bitrateKbps = 0;
    std::uint32_t sampleRate = 0;

    bool operator==(const AudioSettings&) const = default;

    std::string Check() const;
    state::Bytes Encode() const;
    static HRESULT Decode(const state::Bytes& record, AudioSettings& out);
};

// The format an encode runs with, once "automatic" is resolved.
struct AudioPlan {
    int channels = 0;  // 0: not known before the source's caps
    int rate = 0;      // Hz, 0: the source's (not known yet)
    int kbps = 0;
};
// `sourceChannels`/`sourceRate` are 0 when not known yet.
AudioPlan PlanAudio(const AudioSettings& settings, std::uint8_t kind, AudioCodec codec, int sourceChannels, int sourceRate);
// The nearest rate the codec's bitstream can signal for that many channels.
int SnapAudioKbps(AudioCodec codec, int kbps, int channels);
// Where the settings break the rules of the kind (codec the container cannot carry, disc rules)
// or are not used as set (a bit rate the codec cannot signal).
std::vector<std::string> AudioProblems(const AudioSettings& settings, std::uint8_t kind);
// Those of them that break the rules of a disc kind (empty for the other kinds).
std::vector<std::string> AudioDiscProblems(const AudioSettings& settings, std::uint8_t kind);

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
    // The sample rate (Hz), bit rate (kbit/s) and channels of the last stream (before one
    // arrived: what is known from the settings, 0 where the source decides).
    int SampleRateInUse() const { return rateInUse_; }
    int BitrateInUse() const { return kbpsInUse_; }
    int ChannelsInUse() const { return channelsInUse_; }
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
    static GstPadProbeReturn OnSinkEvent(GstPad*, GstPadProbeInfo*, gpointer self);
    static GstPadProbeReturn OnEncoderInput(GstPad*, GstPadProbeInfo*, gpointer self);

    GstPad* sinkGhost_ = nullptr;
    GstPad* srcGhost_ = nullptr;
    AudioCodec codecInUse_ = AudioCodec::Mp2;
    std::string encoderInUse_;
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
    };
    std::mutex alignerLock_;
    std::shared_ptr<StreamStartAligner> aligner_;
    DelayTrim trim_;
    PadProbe encoderProbe_;
};

}  // namespace mpegconv
