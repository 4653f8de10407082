// SPDX-License-Identifier: GPL-2.0-or-later
// The audio encoder's settings and the format it encodes, apart from any GStreamer element.
//
// PlanAudio turns the settings, the output kind, the codec and the source's format into the
// channels, sample rate and bit rate of an encode: "automatic" takes the disc's or the kind's
// rate (VCD, SVCD, kind 1: 44.1 kHz; DVD, kind 0: 48 kHz) or else the source's when the codec
// takes it; the source's channels, down-mixed to what the codec or the disc carries (MP2, MP3,
// WMA 2 and VCD/SVCD: stereo; AAC, AC-3: 5.1); and a bit rate for the codec and channel count
// (VCD: 224 kbit/s). Bit rates are encoded at the nearest rate the codec's bitstream can signal
// (SnapAudioKbps; Layer II: 64 kbit/s and up for stereo, 192 and below for mono). AudioProblems
// says where the settings break the kind's rules. The bin (audio_encoder.h) only applies the plan.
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

#include "filters/output_kinds.h"
#include "filters/setting_descriptor.h"
#include "filters/state_codec.h"

#include <array>
#include <cstdint>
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

// The settings one by one, in the order of the page (see setting_descriptor.h). The bit rate's
// range is the codec's (StoredAudioKbpsRange); the command line takes any codec's.
extern const SettingDescriptor<AudioSettings> kAudioCodecSetting;
extern const SettingDescriptor<AudioSettings> kChannelsSetting;
extern const SettingDescriptor<AudioSettings> kAudioBitRateSetting;
extern const SettingDescriptor<AudioSettings> kSampleRateSetting;
const std::vector<const SettingDescriptor<AudioSettings>*>& AudioSettingList();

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
// What "automatic" encodes at for a codec and channel count (stereo's when not known yet).
int AutomaticAudioKbps(AudioCodec codec, int channels);
// The most channels the codec carries in this kind (VCD and SVCD: stereo).
int MaxAudioChannels(AudioCodec codec, std::uint8_t kind);
// The bit rates a stored state may hold for a codec byte (automatic counts as MP2).
struct AudioKbpsRange { int lo, hi; };
AudioKbpsRange StoredAudioKbpsRange(std::uint8_t codec);
// Whether a buffer of `frames` samples at `rate` Hz that starts `beforeStartNs` nanoseconds before
// its segment's start lies wholly before it, counting to the nearest sample. A decoder that cut
// its priming away can leave such a sliver: one sample ending a nanosecond inside the segment.
bool EndsBeforeSegment(std::uint64_t beforeStartNs, std::uint64_t frames, int rate);
// The sample-rate choices 0..3 of the settings (0: automatic).
extern const std::array<std::uint32_t, 4> kAudioSampleRates;
// "mono", "stereo", "5.1", "channels as the source" (0) ...
std::string AudioChannelsText(int channels);

// Where the settings break the rules of the kind (codec the container cannot carry, disc rules)
// or are not used as set (a bit rate the codec cannot signal). `written` is the codec the encoder
// writes for them (ResolveAudioCodec of the codec byte).
std::vector<std::string> AudioProblems(const AudioSettings& settings, std::uint8_t kind, AudioCodec written);
// Those of them that break the rules of a disc kind (empty for the other kinds).
std::vector<std::string> AudioDiscProblems(const AudioSettings& settings, std::uint8_t kind, AudioCodec written);

}  // namespace mpegconv
