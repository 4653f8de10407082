// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/output_kinds.h"

#include "elements/element_names.h"

#include <array>
#include <atomic>
#include <cmath>

namespace mpegconv {

namespace {
// Indexed by the kind byte, so the order must match OutputKind, kShortNames and the words in
// KindWords. Columns: name, container factory, extension, shared sink template, automatic video,
// automatic audio, automatic sample rate, then psFormat, muxRate, packetSize and preloadUs. The
// four non-MPEG kinds leave the last four at their defaults, null and 0.
constexpr std::array<OutputKindInfo, kOutputKindCount> kKinds{{
    // A VCD is read at exactly 75 sectors of 2324 bytes a second (the standard's mux rate field
    // of 3528, i.e. 1411200 bit/s); DVD players expect the 10.08 Mbit/s of the disc. The two
    // free kinds use 1 KiB packets: the sound's last packets trail the picture, and a reader that
    // takes the duration from the last time stamp (GStreamer's) would come up to a whole packet
    // of sound short, 0.13 s at 128 kbit/s with 2 KiB.
    {"MPEG-2 Program Stream (.mpg)", kProgramStreamMuxer, ".mpg", false, VideoCodec::Mpeg2, AudioCodec::Mp2, 48000,
     "vob", 0, 1024, 500000},
    {"MPEG-1 System Stream (.mpg)", kProgramStreamMuxer, ".mpg", false, VideoCodec::Mpeg1, AudioCodec::Mp2, 44100,
     "mpeg", 0, 1024, 500000},
    {"VCD (.mpg)", kProgramStreamMuxer, ".mpg", false, VideoCodec::Mpeg1, AudioCodec::Mp2, 44100, "vcd", 1411200, 2324,
     440000},
    {"SVCD (.mpg)", kProgramStreamMuxer, ".mpg", false, VideoCodec::Mpeg2, AudioCodec::Mp2, 44100, "svcd", 0, 2324,
     500000},
    {"DVD (.mpg)", kProgramStreamMuxer, ".mpg", false, VideoCodec::Mpeg2, AudioCodec::Ac3, 48000, "dvd", 10080000, 2048,
     500000},
    {"AVI (.avi)", "avimux", ".avi", false, VideoCodec::Mpeg4, AudioCodec::Mp3, 0},
    {"ASF (.asf)", "avmux_asf", ".asf", false, VideoCodec::MsMpeg4, AudioCodec::Wma2, 0},
    {"MP4 (.mp4)", "mp4mux", ".mp4", false, VideoCodec::Mpeg4, AudioCodec::Aac, 0},
    {"MP4 AVC (.mp4)", "mp4mux", ".mp4", false, VideoCodec::H264, AudioCodec::Aac, 0},
}};

// Parallel to kKinds, in OutputKind order.
constexpr const char* kShortNames[kOutputKindCount] = {
    "MPEG-2 program stream", "MPEG-1 system stream", "VCD", "SVCD", "DVD", "AVI", "ASF", "MP4", "MP4 AVC"};

// VBV sizes: VCD 40 KiB, SVCD and DVD 224 KiB.
constexpr DiscRules kVcd{"VCD", VideoCodec::Mpeg1, 352, 288, 352, 240, false, 1150, 1150, true,
                         327680, 15, 18, 44100, 224, 224, 224};
// Fields follow DiscRules: name, codec, PAL and NTSC sizes, wide allowed, peak and automatic video
// kbit/s, constant rate, VBV bits, GOP limits for PAL and NTSC, audio rate, Layer II limit, fixed
// and automatic audio kbit/s. SVCD and DVD leave fixedAudioKbps at 0, so only VCD has a fixed
// audio rate.
constexpr DiscRules kSvcd{"SVCD", VideoCodec::Mpeg2, 480, 576, 480, 480, true, 2516, 2200, false,
                          1835008, 15, 18, 44100, 384, 0, 224};
constexpr DiscRules kDvd{"DVD", VideoCodec::Mpeg2, 720, 576, 720, 480, true, 9800, 6000, false,
                         1835008, 15, 18, 48000, 384, 0, 224};

// Null-terminated lists for VideoCodecElements::gpuEncoders; kNoGpu, a lone terminator, is the
// empty list.
const char* const kNoGpu[] = {nullptr};
const char* const kGpuMpeg2[] = {"vaapimpeg2enc", nullptr};
const char* const kGpuH264[] = {"vah264enc", "vah264lpenc", "vaapih264enc", nullptr};

bool IsMpegFamily(VideoCodec c) { return c == VideoCodec::Mpeg1 || c == VideoCodec::Mpeg2; }
}  // namespace

// An out-of-range kind reads entry 0 instead of past the array. KindShortName, ContainerTakesVideo
// and ContainerTakesAudio clamp the same way, so in these lookups a bad byte behaves as the MPEG-2
// program stream.
const OutputKindInfo& KindInfo(std::uint8_t kind) {
    return kKinds[kind < kOutputKindCount ? kind : 0];
}

// In kind order, so an index into the list is the kind byte.
std::vector<std::string> OutputKindNames() {
    std::vector<std::string> names;
    for (const OutputKindInfo& k : kKinds) names.emplace_back(k.name);
    return names;
}

const char* KindShortName(std::uint8_t kind) { return kShortNames[kind < kOutputKindCount ? kind : 0]; }

// Example: kind 2 (VCD) with Mpeg2 gives false, so ResolveVideoCodec replaces it with VCD's
// automatic Mpeg1.
bool ContainerTakesVideo(std::uint8_t kind, VideoCodec codec) {
    switch (static_cast<OutputKind>(kind < kOutputKindCount ? kind : 0)) {
    case OutputKind::MpegProgramStream:
    case OutputKind::Mpeg1SystemStream: return IsMpegFamily(codec) || codec == VideoCodec::H264;
    case OutputKind::Vcd: return codec == VideoCodec::Mpeg1;
    case OutputKind::Svcd:
    case OutputKind::Dvd: return codec == VideoCodec::Mpeg2;
    // AVI takes every concrete codec except Wmv2, MsMpeg4 included; Auto is never taken here, so
    // the resolvers always go to the kind's pick for it.
    case OutputKind::Avi: return codec != VideoCodec::Auto && codec != VideoCodec::Wmv2;
    case OutputKind::Asf: return codec == VideoCodec::MsMpeg4 || codec == VideoCodec::Wmv2;
    case OutputKind::Mp4:
    case OutputKind::Mp4Avc: return codec == VideoCodec::Mpeg4 || codec == VideoCodec::H264;
    }
    // Not reached for the clamped kinds 0..8, each of which has a case above.
    return false;
}

namespace {
// Builds the setting's choices: a command-line word, the kind byte and the long name from kKinds.
// The words array must stay in kKinds order.
std::vector<SettingWord> KindWords() {
    static const char* const words[kOutputKindCount] = {"mpeg2-ps", "mpeg1-system", "vcd", "svcd", "dvd",
                                                        "avi",      "asf",          "mp4", "mp4-avc"};
    std::vector<SettingWord> list;
    for (std::uint8_t k = 0; k < kOutputKindCount; ++k) list.push_back({words[k], k, KindInfo(k).name});
    return list;
}
}  // namespace

// write clamps only to the byte range 0..255; the refusal text names 0..8. inWords goes through
// KindInfo, so a byte past 8 is described with kind 0's name.
const SettingDescriptor<std::uint8_t> kOutputKindSetting{
    .name = "kind",
    .label = "Output kind",
    .kind = SettingKind::Choice,
    .words = KindWords(),
    .numbered = true,
    .help = "output kind (default: the saved one, see --show-settings)",
    .read = [](const std::uint8_t& kind) { return int(kind); },
    .write = [](std::uint8_t& kind, int v) { kind = static_cast<std::uint8_t>(std::clamp(v, 0, 255)); },
    .refusal = setting::Says<std::uint8_t>("The output kind must be 0 to 8."),
    .inWords = [](const std::uint8_t& kind, std::uint8_t) { return std::string(KindInfo(kind).name); },
};

// Same clamping as ContainerTakesVideo. Example: DVD takes Mp2 and Ac3 only, so Aac chosen for
// kind 4 gives false and ResolveAudioCodec falls back to the DVD's Ac3.
bool ContainerTakesAudio(std::uint8_t kind, AudioCodec codec) {
    switch (static_cast<OutputKind>(kind < kOutputKindCount ? kind : 0)) {
    case OutputKind::MpegProgramStream:
    case OutputKind::Mpeg1SystemStream: return codec == AudioCodec::Mp2 || codec == AudioCodec::Mp3;
    case OutputKind::Vcd:
    case OutputKind::Svcd: return codec == AudioCodec::Mp2;
    case OutputKind::Dvd: return codec == AudioCodec::Mp2 || codec == AudioCodec::Ac3;
    // Any concrete audio codec, Wma2 included.
    case OutputKind::Avi: return codec != AudioCodec::Auto;
    case OutputKind::Asf: return codec == AudioCodec::Wma2 || codec == AudioCodec::Mp3;
    case OutputKind::Mp4:
    case OutputKind::Mp4Avc:
        return codec == AudioCodec::Mp2 || codec == AudioCodec::Mp3 || codec == AudioCodec::Aac ||
               codec == AudioCodec::Ac3;
    }
    return false;
}

// Example: 30000/1001 is 29.97, 4.97 from 25, so NTSC; 50/1 is halved to 25 and gives PAL;
// 24000/1001 is 23.976, more than 1 from 25, so NTSC.
TvSystem SystemForRate(int num, int den) {
    // A zero or negative part counts as an unknown rate; returning here also avoids dividing by
    // zero.
    if (num <= 0 || den <= 0) return TvSystem::Pal;
    double fps = static_cast<double>(num) / den;
    // After halving, only rates strictly between 24 and 26 are PAL, so exactly 24 fps goes to
    // NTSC.
    if (fps > 40) fps /= 2;  // field rates
    // Film (23.976, 24) goes to NTSC, where players repeat fields for it.
    return std::fabs(fps - 25.0) < 1.0 ? TvSystem::Pal : TvSystem::Ntsc;
}

// Unlike the lookups above this does not clamp: every kind other than 2, 3 and 4, including bytes
// past 8, reaches default and gets null.
const DiscRules* DiscRulesOf(std::uint8_t kind) {
    switch (static_cast<OutputKind>(kind)) {
    case OutputKind::Vcd: return &kVcd;
    case OutputKind::Svcd: return &kSvcd;
    case OutputKind::Dvd: return &kDvd;
    default: return nullptr;
    }
}

bool IsDiscKind(std::uint8_t kind) { return DiscRulesOf(kind) != nullptr; }

// Example: SVCD gives 480x576 on PAL and 480x480 on NTSC.
void DiscSize(const DiscRules& rules, TvSystem system, int& width, int& height) {
    width = system == TvSystem::Pal ? rules.palWidth : rules.ntscWidth;
    height = system == TvSystem::Pal ? rules.palHeight : rules.ntscHeight;
}

// AC-3 gets 448 whatever the disc; every other codec gets the Layer II limit, 224 for VCD and 384
// for SVCD and DVD.
int DiscMaxAudioKbps(const DiscRules& rules, AudioCodec codec) {
    return codec == AudioCodec::Ac3 ? 448 : rules.maxAudioKbps;
}

// Each entry: encoder, parser (null for MsMpeg4 and Wmv2), the encoder's output caps, the GPU
// alternatives and needsRestamp. Only H.264 has needsRestamp false.
VideoCodecElements VideoElements(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::Mpeg1:
        return {"avenc_mpeg1video", "mpegvideoparse", "video/mpeg,mpegversion=1,systemstream=false", kNoGpu, true};
    // Auto gets Mpeg2's elements, the codec that kind 0 picks automatically.
    case VideoCodec::Auto:
    case VideoCodec::Mpeg2:
        return {"avenc_mpeg2video", "mpegvideoparse", "video/mpeg,mpegversion=2,systemstream=false", kGpuMpeg2, true};
    case VideoCodec::Mpeg4:
        // Left open, the caps settle on the simple profile, and the encoder then spends a small
        // fraction of any bit rate asked for (184 kbit/s of 3000); advanced simple holds it.
        return {"avenc_mpeg4", "mpeg4videoparse", "video/mpeg,mpegversion=4,systemstream=false,profile=advanced-simple", kNoGpu, true};
    case VideoCodec::H264:
        return {"x264enc", "h264parse", "video/x-h264", kGpuH264, false};
    case VideoCodec::MsMpeg4:
        return {"avenc_msmpeg4", nullptr, "video/x-msmpeg,msmpegversion=43", kNoGpu, true};
    case VideoCodec::Wmv2:
        return {"avenc_wmv2", nullptr, "video/x-wmv,wmvversion=2", kNoGpu, true};
    }
    // Reached only for a byte outside the enum's values, which gets Mpeg2's elements.
    return VideoElements(VideoCodec::Mpeg2);
}

const char* VideoCodecName(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::Auto: return "Automatic";
    case VideoCodec::Mpeg1: return "MPEG-1";
    case VideoCodec::Mpeg2: return "MPEG-2";
    case VideoCodec::Mpeg4: return "MPEG-4 Part 2";
    case VideoCodec::H264: return "H.264";
    case VideoCodec::MsMpeg4: return "MS-MPEG-4 v3";
    case VideoCodec::Wmv2: return "WMV 8";
    }
    return "";
}

// Only Mpeg1 and Mpeg2 qualify.
bool NeedsMpegRate(VideoCodec codec) { return IsMpegFamily(codec); }

AudioCodecElements AudioElements(AudioCodec codec) {
    switch (codec) {
    // Auto falls through to Mp2's elements. Fields: encoder, parser, maximum channels, start-up
    // delay in samples.
    case AudioCodec::Auto:
    // The delays are the encoders' own: libavcodec's Layer II filter bank 481 samples, AC-3 one
    // block of 256, AAC one frame of 1024, WMA one frame of 2048; LAME 576 plus its decoder's 529.
    case AudioCodec::Mp2: return {"avenc_mp2", "mpegaudioparse", 2, 481};
    // 1105 is 576 plus 529.
    case AudioCodec::Mp3: return {"lamemp3enc", "mpegaudioparse", 2, 1105};
    // AAC and AC-3 take up to 6 channels; the other codecs are down-mixed to 2.
    case AudioCodec::Aac: return {"avenc_aac", "aacparse", 6, 1024};
    case AudioCodec::Ac3: return {"avenc_ac3", "ac3parse", 6, 256};
    case AudioCodec::Wma2: return {"avenc_wmav2", nullptr, 2, 2048};
    }
    // A byte outside the enum gets Mp2's elements.
    return AudioElements(AudioCodec::Mp2);
}

const char* AudioCodecName(AudioCodec codec) {
    switch (codec) {
    case AudioCodec::Auto: return "Automatic";
    case AudioCodec::Mp2: return "MPEG-1 Layer II";
    case AudioCodec::Mp3: return "MPEG-1 Layer III";
    case AudioCodec::Aac: return "AAC";
    case AudioCodec::Ac3: return "AC-3";
    case AudioCodec::Wma2: return "WMA 2";
    }
    return "";
}

// Auto and any byte outside the listed cases get the Layer II list. The mp2 and mp3 lists are the
// usable entries of the MPEG-1 Layer II and Layer III tables in MpegAudioFrameBitrate, and the ac3
// list holds the same 19 rates as Ac3FrameBitrate's table.
const std::vector<int>& LegalAudioKbps(AudioCodec codec) {
    static const std::vector<int> mp2{32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const std::vector<int> mp3{32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const std::vector<int> aac{32, 48, 64, 96, 128, 160, 192, 256, 320, 384, 448, 512};
    static const std::vector<int> ac3{32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                      192, 224, 256, 320, 384, 448, 512, 576, 640};
    static const std::vector<int> wma{32, 48, 64, 96, 128, 160, 192};
    switch (codec) {
    case AudioCodec::Mp3: return mp3;
    case AudioCodec::Aac: return aac;
    case AudioCodec::Ac3: return ac3;
    case AudioCodec::Wma2: return wma;
    default: return mp2;
    }
}

// Auto, Mp2, Mp3 and Ac3 all get the three MPEG-1 rates.
const std::vector<int>& LegalAudioRates(AudioCodec codec) {
    // MPEG-1 rates only for the MPEG audio layers, so that the bit-rate list above holds.
    static const std::vector<int> mpeg{32000, 44100, 48000};
    static const std::vector<int> aac{8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};
    static const std::vector<int> wma{22050, 32000, 44100, 48000};
    switch (codec) {
    case AudioCodec::Aac: return aac;
    case AudioCodec::Wma2: return wma;
    default: return mpeg;
    }
}

namespace {
// The default check: every factory counts as installed, so the resolvers never fall back until a
// real check is set.
bool EveryFactoryInstalled(const char*) { return true; }
// Atomic, so a reader on another thread gets either the old or the new pointer while
// SetInstalledCheck runs.
std::atomic<FactoryCheck> gInstalledCheck{&EveryFactoryInstalled};
}  // namespace

// A null check restores the default instead of being stored, so InstalledCheck never returns null.
void SetInstalledCheck(FactoryCheck installed) { gInstalledCheck = installed ? installed : &EveryFactoryInstalled; }
FactoryCheck InstalledCheck() { return gInstalledCheck.load(); }

// Example: ASF (kind 6) with Auto, or with Mpeg4, which ASF does not carry, gets the pick MsMpeg4,
// or Wmv2 when avenc_msmpeg4 is not installed. installed is called without a null check, so it
// must be a real function.
VideoCodec ResolveVideoCodec(VideoCodec chosen, std::uint8_t kind, FactoryCheck installed) {
    if (chosen != VideoCodec::Auto && ContainerTakesVideo(kind, chosen)) return chosen;
    const VideoCodec pick = KindInfo(kind).video;
    // Only ASF's pick has a fallback, and Wmv2's own encoder is not checked.
    if (pick == VideoCodec::MsMpeg4 && !installed(VideoElements(pick).encoder)) return VideoCodec::Wmv2;
    return pick;
}

// Example: ASF with Aac is not carried, so the pick Wma2 is used, or Mp3 when avenc_wmav2 is
// missing; ASF takes Mp3 too.
AudioCodec ResolveAudioCodec(AudioCodec chosen, std::uint8_t kind, FactoryCheck installed) {
    if (chosen != AudioCodec::Auto && ContainerTakesAudio(kind, chosen)) return chosen;
    const AudioCodec pick = KindInfo(kind).audio;
    if (pick == AudioCodec::Wma2 && !installed(AudioElements(pick).encoder)) return AudioCodec::Mp3;
    return pick;
}

}  // namespace mpegconv
