// SPDX-License-Identifier: GPL-2.0-or-later
// The nine output kinds of the multiplexer and what each implies for the other filters.
//
// The kind is byte 0 of the multiplexer's state; the scaler and both encoders take it through
// SetContainerKind so that their "automatic" choices follow the container: the codecs, the
// sample rate, and for the three disc kinds the picture size, frame rate and bit rates that a
// disc player accepts. The tables here are the one place those rules live.
#pragma once

#include "filters/setting_descriptor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mpegconv {

constexpr std::uint8_t kOutputKindCount = 9;

enum class OutputKind : std::uint8_t {
    MpegProgramStream = 0,
    Mpeg1SystemStream = 1,
    Vcd = 2,
    Svcd = 3,
    Dvd = 4,
    Avi = 5,
    Asf = 6,
    Mp4 = 7,
    Mp4Avc = 8,
};

// Video codecs the encoder can run. The first five are the values of the codec byte of the
// video state; the last two exist only as automatic choices for ASF.
enum class VideoCodec : std::uint8_t { Auto = 0, Mpeg1 = 1, Mpeg2 = 2, Mpeg4 = 3, H264 = 4, MsMpeg4 = 5, Wmv2 = 6 };
// Audio codecs; the first five are the values of the codec byte of the audio state.
enum class AudioCodec : std::uint8_t { Auto = 0, Mp2 = 1, Mp3 = 2, Aac = 3, Ac3 = 4, Wma2 = 5 };

struct OutputKindInfo {
    const char* name;        // as the multiplexer's page lists it
    const char* container;   // GStreamer element factory
    const char* extension;   // with the dot
    // mpegpsmux names its request pads sink_%u; the others video_%u / audio_%u.
    bool sharedSinkTemplate;
    VideoCodec video;        // what "automatic" picks (ASF: MsMpeg4, else Wmv2)
    AudioCodec audio;        // what "automatic" picks (ASF: Wma2, else Mp3)
    int audioRate;           // automatic sample rate, Hz; 0: the source's when the codec takes it
    // The MPEG kinds' program-stream flavour (null for the other containers): libavformat's
    // format name, the mux rate a disc requires (bit/s; 0: from the streams' rates), the pack
    // size (0: 2048) and the delay between the first clock reference and the first decoding (µs).
    const char* psFormat = nullptr;
    int muxRate = 0;
    int packetSize = 0;
    int preloadUs = 0;
};

// The table entry of a kind; kinds past the table fall back to kind 0.
const OutputKindInfo& KindInfo(std::uint8_t kind);
std::vector<std::string> OutputKindNames();
// A short name for messages ("VCD", "MP4").
const char* KindShortName(std::uint8_t kind);
// The multiplexer's one setting, the kind (see setting_descriptor.h).
extern const SettingDescriptor<std::uint8_t> kOutputKindSetting;

// Whether the kind's container carries a stream of that codec (explicit choices the container
// cannot carry are replaced by the automatic one, and reported).
bool ContainerTakesVideo(std::uint8_t kind, VideoCodec codec);
bool ContainerTakesAudio(std::uint8_t kind, AudioCodec codec);

// ---- discs ----

// PAL discs run at 25 fps with 576 (or 288) lines, NTSC ones at 29.97 fps with 480 (or 240).
enum class TvSystem { Pal, Ntsc };
// The system a source of that frame rate belongs on: 25 and 50 fps sources (and unknown rates)
// go to PAL, the rest (23.976, 24, 29.97, 30, 59.94, 60, ...) to NTSC.
TvSystem SystemForRate(int num, int den);

struct DiscRules {
    const char* name;         // "VCD", "SVCD", "DVD"
    VideoCodec video;         // the only video codec
    int palWidth, palHeight, ntscWidth, ntscHeight;
    bool wideAllowed;         // 16:9 display aspect allowed (VCD: 4:3 only)
    int maxVideoKbps;         // peak video rate a player reads
    int autoVideoKbps;        // the average rate "automatic" encodes at
    bool constantVideoRate;   // VCD: constant 1150 kbit/s
    int vbvBits;              // decoder buffer size the stream must fit
    int maxGopPal, maxGopNtsc;
    int audioRate;            // the only sample rate
    int maxAudioKbps;         // for Layer II (AC-3 on DVD: 448)
    int fixedAudioKbps;       // VCD: 224, else 0
    int autoAudioKbps;
};
// The rules of a disc kind, null for the other kinds.
const DiscRules* DiscRulesOf(std::uint8_t kind);
bool IsDiscKind(std::uint8_t kind);
// The disc's picture size for a system.
void DiscSize(const DiscRules& rules, TvSystem system, int& width, int& height);
// The highest bit rate the disc allows for an audio codec.
int DiscMaxAudioKbps(const DiscRules& rules, AudioCodec codec);

// ---- codecs ----

// GStreamer element factories of a codec: encoder, parser (may be null) and the caps the encoder
// produces (fixed down to what the container needs).
struct VideoCodecElements {
    const char* encoder;
    const char* parser;
    const char* caps;
    // VA-API alternatives, tried in order (null-terminated list, may be empty).
    const char* const* gpuEncoders;
    bool needsRestamp;       // libav encoders lose their timestamps
};
VideoCodecElements VideoElements(VideoCodec codec);
const char* VideoCodecName(VideoCodec codec);
// Whether the codec needs one of the frame rates an MPEG-1/2 sequence header can carry.
bool NeedsMpegRate(VideoCodec codec);

struct AudioCodecElements {
    const char* encoder;
    const char* parser;
    int maxChannels;         // what the encoder takes; more are down-mixed
    // Samples of silence the encoder puts before the first input sample (its start-up delay):
    // a decoder plays the input that much late unless it is made up for.
    int delaySamples;
};
AudioCodecElements AudioElements(AudioCodec codec);
const char* AudioCodecName(AudioCodec codec);
// The bit rates (kbit/s) the codec's bitstream can signal, ascending.
const std::vector<int>& LegalAudioKbps(AudioCodec codec);
// The sample rates the codec takes, ascending.
const std::vector<int>& LegalAudioRates(AudioCodec codec);

// Whether an element factory is installed. The table itself needs no GStreamer: the filters pass
// GStreamer's registry (FactoryExists), the tests may pass what they like.
using FactoryCheck = bool (*)(const char* factory);

// Resolves "automatic" against the kind: an explicit codec the container carries, else the kind's
// automatic one (falling back when its encoder is not installed). filters/filter_base.h has the
// forms that ask GStreamer's registry.
VideoCodec ResolveVideoCodec(VideoCodec chosen, std::uint8_t kind, FactoryCheck installed);
AudioCodec ResolveAudioCodec(AudioCodec chosen, std::uint8_t kind, FactoryCheck installed);

// The check that the settings' texts ("Automatic (MP2 for VCD)", "… cannot carry it: … instead")
// resolve with, so that they name the codec a run would really get. Every factory counts as
// installed until the filters hand over GStreamer's registry (filter_base.cpp does at start).
void SetInstalledCheck(FactoryCheck installed);
FactoryCheck InstalledCheck();

}  // namespace mpegconv
