// SPDX-License-Identifier: GPL-2.0-or-later
// The video encoder's settings and what it makes of them, apart from any GStreamer element.
//
// VideoSettings is the persisted state; PlanVideoRate turns it, the output kind, the codec and
// the picture into the rates and GOP an encode runs with, EncoderProperties turns that plan into
// the encoder element's properties, and VideoProblems says where the settings break the kind's
// rules or are not used as set. The bin (video_encoder.h) only applies what these decide.
//
// "Automatic" bit rates follow the disc's rules on VCD, SVCD and DVD and the picture size
// elsewhere: 0.4 bits per pixel for MPEG-1/2 (MPEG-1 at most 8000 kbit/s), 0.1 for H.264, 0.2 for
// the others, to the nearest 50 between 300 and 15000 kbit/s. An automatic GOP is
// 15 frames for PAL rates and 18 for NTSC ones on the MPEG-1/2 codecs and the discs, ten seconds
// of frames otherwise.
//
// Persisted state (64 bytes, little-endian):
//   off size field
//     0   4  magic "MPVE"
//     4   2  version = 1
//     6   2  size = 64
//     8   1  codec: 0 automatic, 1 MPEG-1, 2 MPEG-2, 3 MPEG-4 Part 2, 4 H.264
//     9   1  rate control: 0 constant, 1 variable with maximum, 2 constant quality
//    10   1  interlace: 0 progressive, 1 interlaced
//    11   1  display aspect: 0 automatic, 1 4:3, 2 16:9
//    12   4  bit rate, kbit/s: 0 automatic, or 100..50000
//    16   4  maximum bit rate, kbit/s: 0 automatic, or max(bit rate, 100)..80000
//    20   1  quantiser for constant quality (2..31)
//    21   1  B-frames (0..2; H.264 only)
//    22   2  GOP length: 0 automatic, or 1..300
//    24  16  reserved, zero
//    40   1  GPU flag (0/1); fixed offset, written directly into saved files by the tool
//    41  19  reserved, zero
//    60   4  CRC-32 of bytes 0..59 with byte 40 taken as 0
// Defaults: automatic, constant, progressive, automatic aspect, automatic bit rates, 4, 0,
// automatic GOP, GPU on (as the window's "Use GPU if possible" starts). States saved before
// "automatic" existed for the bit rates and the GOP hold explicit values there and load
// unchanged.
#pragma once

#include "filters/output_kinds.h"
#include "filters/setting_descriptor.h"
#include "filters/state_codec.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mpegconv {

struct VideoSettings {
    static constexpr std::size_t kSize = 64;
    // The "Use GPU if possible" byte, which START writes straight into a saved file.
    static constexpr std::size_t kGpuOffset = 40;

    std::uint8_t codec = 0;
    std::uint8_t rateControl = 0;
    std::uint8_t interlace = 0;
    std::uint8_t aspect = 0;
    std::uint32_t bitrateKbps = 0;
    std::uint32_t maxBitrateKbps = 0;
    std::uint8_t quantiser = 4;
    std::uint8_t bFrames = 0;
    std::uint16_t gop = 0;
    bool gpu = true;

    bool operator==(const VideoSettings&) const = default;

    // Empty when every field is in range, else why not.
    std::string Check() const;
    state::Bytes Encode() const;
    // Parses and validates a record; `out` is untouched on failure.
    static HRESULT Decode(const state::Bytes& record, VideoSettings& out);
};

// The settings one by one, in the order of the page (see setting_descriptor.h). The bit rate
// carries a given maximum along when it passes it; the maximum is at least the bit rate.
extern const SettingDescriptor<VideoSettings> kVideoCodecSetting;
extern const SettingDescriptor<VideoSettings> kRateControlSetting;
extern const SettingDescriptor<VideoSettings> kVideoBitRateSetting;
extern const SettingDescriptor<VideoSettings> kMaxBitRateSetting;
extern const SettingDescriptor<VideoSettings> kQuantiserSetting;
extern const SettingDescriptor<VideoSettings> kGopSetting;
extern const SettingDescriptor<VideoSettings> kBFramesSetting;
extern const SettingDescriptor<VideoSettings> kScanSetting;
extern const SettingDescriptor<VideoSettings> kAspectSetting;
extern const SettingDescriptor<VideoSettings> kGpuSetting;
const std::vector<const SettingDescriptor<VideoSettings>*>& VideoSettingList();

// The rate control an encode runs with, once "automatic" is resolved.
struct VideoRatePlan {
    int kbps = 0;         // average (or constant) rate
    int maxKbps = 0;      // peak, 0: none
    int bufferBits = 0;   // decoder buffer (VBV), 0: the encoder's default
    int gop = 0;
    bool quality = false; // constant quantiser instead of a rate
};
// `width`/`height`/`fps` describe the picture (0: not known yet).
VideoRatePlan PlanVideoRate(const VideoSettings& settings, std::uint8_t kind, VideoCodec codec, int width,
                            int height, double fps);

// Whether a codec codes a picture as two fields, with their order signalled (MPEG-2, H.264).
// MPEG-1, MS MPEG-4 and WMV have no field coding; MPEG-4 Part 2's interlaced coding is left
// out: its field order is nowhere in the stream that players or ffprobe read, and few players
// of MPEG-4 Part 2 decode interlaced pictures.
bool CodecCarriesFields(VideoCodec codec);
// Whether the encoder that will run codes fields: the codec's software encoder does when the
// codec carries them; the VA-API encoders (`gpu`) are given no field coding, so their pictures
// must arrive deinterlaced, not as fields coded as combed progressive frames.
bool EncoderCarriesFields(VideoCodec codec, bool gpu);

// One property of the encoder element, as text (the element converts it to its own type).
struct EncoderProperty {
    std::string name;
    std::string value;
    bool operator==(const EncoderProperty&) const = default;
};
// What the encoder element of `codec` is set to for `plan`, in the order it is set: the VA-API
// encoders (`gpu`), x264enc, or the libav encoders (MPEG-1, MPEG-2, MPEG-4 Part 2, MS MPEG-4,
// WMV 8). An element that lacks one of them keeps its own default.
// `fields`: the picture arrives as fields to be kept (interlaced coding whatever the scan setting).
std::vector<EncoderProperty> EncoderProperties(const VideoSettings& settings, std::uint8_t kind, VideoCodec codec,
                                               bool gpu, const VideoRatePlan& plan, bool fields = false);

// The frame rates an MPEG-1/2 sequence header can carry.
extern const std::array<std::pair<int, int>, 8> kMpegFrameRates;
// Whether the encoder of `codec` takes the rate num/den: MPEG-1/2 only the rates above, the
// others any rate with both terms up to 65535.
bool FrameRateLegal(VideoCodec codec, int num, int den);
// The rate an illegal one is converted to: 25 fps for an unknown or variable rate (0/x), else the
// nearest MPEG rate.
std::pair<int, int> NearestMpegRate(int num, int den);

// The pixel aspect ratio (reduced) that shows a picture of that size at the display aspect of the
// settings' aspect byte (1 4:3, 2 16:9).
std::pair<int, int> PixelAspectFor(std::uint8_t aspect, int width, int height);

// Where the settings break the rules of the kind (codec the container cannot carry, disc limits)
// or are not used as set (interlace on MPEG-1, B-frames outside H.264). `written` is the codec
// the encoder writes for them (ResolveVideoCodec of the codec byte).
std::vector<std::string> VideoProblems(const VideoSettings& settings, std::uint8_t kind, VideoCodec written);
// Those of them that break the rules of a disc kind (empty for the other kinds).
std::vector<std::string> VideoDiscProblems(const VideoSettings& settings, std::uint8_t kind, VideoCodec written);

}  // namespace mpegconv
