// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/video_encoder/video_encoder_plan.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace mpegconv {

namespace {
// Given to NewRecord by Encode and to CheckHeader by Decode, together with kSize.
constexpr char kMagic[] = "MPVE";
constexpr std::uint16_t kVersion = 1;
}  // namespace

// The legal MPEG-1/2 frame rates as numerator/denominator pairs, in ascending order.
// FrameRateLegal compares them by cross-multiplying, and NearestMpegRate compares them by
// distance.
const std::array<std::pair<int, int>, 8> kMpegFrameRates{{
    {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}}};

// ---- state ----

namespace {

// Clamping before narrowing keeps an out-of-range value out of range, so Check refuses it instead
// of it wrapping into a valid choice (258 would become 2).
std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// The codec the encoder will run: a codec the kind cannot carry gives way to the kind's own.
VideoCodec CodecInUse(const VideoSettings& s, std::uint8_t kind) {
    const auto chosen = static_cast<VideoCodec>(s.codec);
    // An explicit codec the container takes is resolved with InstalledCheck. Any other codec falls
    // back to the kind's automatic codec, also resolved against the installed encoders.
    return ContainerTakesVideo(kind, chosen) ? ResolveVideoCodec(chosen, kind, InstalledCheck()) : ResolveVideoCodec(VideoCodec::Auto, kind, InstalledCheck());
}

std::string AutomaticCodecText(std::uint8_t kind) {
    // Used as kindText and by inWords for codec 0, so the automatic entry names the codec it
    // stands for in this kind.
    return std::string("Automatic (") + VideoCodecName(ResolveVideoCodec(VideoCodec::Auto, kind, InstalledCheck())) + " for " +
           KindShortName(kind) + ")";
}

}  // namespace

const SettingDescriptor<VideoSettings> kVideoCodecSetting{
    .name = "video-codec",
    .label = "Codec",
    .kind = SettingKind::Choice,
    .words = {{"auto", 0, ""}, {"mpeg1", 1, "MPEG-1"}, {"mpeg2", 2, "MPEG-2"}, {"mpeg4", 3, "MPEG-4 Part 2"}, {"h264", 4, "H.264"}},
    .help = "video codec",
    .read = [](const VideoSettings& s) { return int(s.codec); },
    .write = [](VideoSettings& s, int v) { s.codec = Byte(v); },
    .refusal = setting::Says<VideoSettings>("The codec must be 0 (automatic) to 4 (H.264)."),
    .kindText = AutomaticCodecText,
    .inWords = [](const VideoSettings& s, std::uint8_t kind) -> std::string {
        // Codec 0 is described by its automatic text. Otherwise the word's label is shown (or the
        // raw number when no word matches), plus a note naming the codec used instead when the
        // kind cannot carry it.
        if (s.codec == 0) return setting::InSentence(AutomaticCodecText(kind));
        const SettingWord* w = setting::WordOfValue(kVideoCodecSetting, s.codec);
        const std::string chosen = w ? w->text : std::to_string(s.codec);
        if (!ContainerTakesVideo(kind, static_cast<VideoCodec>(s.codec)))
            return chosen + " (" + KindShortName(kind) + " cannot carry it: " + VideoCodecName(CodecInUse(s, kind)) + " instead)";
        return chosen;
    },
};

const SettingDescriptor<VideoSettings> kRateControlSetting{
    .name = "rate-control",
    .label = "Rate control",
    .kind = SettingKind::Choice,
    .words = {{"constant", 0, "Constant bit rate"}, {"variable", 1, "Variable bit rate with maximum"}, {"quality", 2, "Constant quality"}},
    .help = "video rate control",
    .read = [](const VideoSettings& s) { return int(s.rateControl); },
    .write = [](VideoSettings& s, int v) { s.rateControl = Byte(v); },
    .refusal = setting::Says<VideoSettings>("The rate control must be 0 (constant), 1 (variable) or 2 (constant quality)."),
};

const SettingDescriptor<VideoSettings> kVideoBitRateSetting{
    .name = "video-kbps",
    .label = "Bit rate",
    .least = 100,
    .most = 50000,
    .automatic = true,
    .unit = "kbit/s",
    .help = "video bit rate, kbit/s",
    .read = [](const VideoSettings& s) { return static_cast<int>(s.bitrateKbps); },
    .write = [](VideoSettings& s, int v) { s.bitrateKbps = static_cast<std::uint32_t>(std::max(v, 0)); },
    .refusal = setting::Says<VideoSettings>("The bit rate must be automatic or 100 to 50000 kbit/s."),
    // Raising the bit rate past a given maximum carries the maximum along.
    .carries = "max-kbps",
    .carry = [](VideoSettings& s) {
        // The peak is raised only when it is explicit (0, automatic, stays automatic), lies below
        // the new rate, and the new rate fits the peak's 80000 ceiling. Example: rate 6000 with
        // peak 5000 raises the peak to 6000.
        if (s.maxBitrateKbps && s.maxBitrateKbps < s.bitrateKbps && s.bitrateKbps <= 80000) s.maxBitrateKbps = s.bitrateKbps;
    },
    .note = [](const VideoSettings& s, std::uint8_t) {
        return std::string(s.rateControl == 2 ? " (not used with constant quality)" : "");
    },
};

const SettingDescriptor<VideoSettings> kMaxBitRateSetting{
    .name = "max-kbps",
    .label = "Maximum bit rate",
    .least = 100,
    .most = 80000,
    .automatic = true,
    .unit = "kbit/s",
    .help = "peak video bit rate (variable rate), kbit/s",
    .read = [](const VideoSettings& s) { return static_cast<int>(s.maxBitrateKbps); },
    .write = [](VideoSettings& s, int v) { s.maxBitrateKbps = static_cast<std::uint32_t>(std::max(v, 0)); },
    .refusal = setting::Says<VideoSettings>("The maximum bit rate must be automatic, or at least the bit rate and at most 80000 kbit/s."),
    .rangeFor = [](const VideoSettings& s) {
        // The peak's lower bound follows the bit rate, but never below 100. An automatic bit rate
        // (0) gives 100..80000.
        return SettingRange{static_cast<int>(std::max<std::uint32_t>(s.bitrateKbps, 100)), 80000};
    },
    .note = [](const VideoSettings& s, std::uint8_t) {
        return std::string(s.rateControl != 1 ? " (used with variable bit rate only)" : "");
    },
};

const SettingDescriptor<VideoSettings> kQuantiserSetting{
    .name = "quantiser",
    .label = "Quantiser",
    .least = 2,
    .most = 31,
    .help = "quantiser for constant quality (lower: better)",
    .read = [](const VideoSettings& s) { return int(s.quantiser); },
    .write = [](VideoSettings& s, int v) { s.quantiser = Byte(v); },
    .refusal = setting::Says<VideoSettings>("The quantiser must be 2 to 31."),
    .note = [](const VideoSettings& s, std::uint8_t) {
        return std::string(s.rateControl == 2 ? "" : " (used with constant quality only)");
    },
};

const SettingDescriptor<VideoSettings> kGopSetting{
    .name = "gop",
    .label = "GOP length",
    .least = 1,
    .most = 300,
    .automatic = true,
    .unit = "frames",
    .help = "frames from one key frame to the next",
    .read = [](const VideoSettings& s) { return int(s.gop); },
    .write = [](VideoSettings& s, int v) { s.gop = static_cast<std::uint16_t>(std::clamp(v, 0, 65535)); },
    .refusal = setting::Says<VideoSettings>("The GOP length must be automatic or 1 to 300 frames."),
};

const SettingDescriptor<VideoSettings> kBFramesSetting{
    .name = "b-frames",
    .label = "B-frames",
    .least = 0,
    .most = 2,
    .help = "B-frames (H.264 only)",
    .read = [](const VideoSettings& s) { return int(s.bFrames); },
    .write = [](VideoSettings& s, int v) { s.bFrames = Byte(v); },
    .refusal = setting::Says<VideoSettings>("B-frames must be 0 to 2."),
    .note = [](const VideoSettings& s, std::uint8_t kind) {
        // Uses the codec that would actually run in this kind, so an automatic codec that resolves
        // to H.264 gets no note.
        return std::string(CodecInUse(s, kind) == VideoCodec::H264 ? "" : " (used with H.264 only)");
    },
};

const SettingDescriptor<VideoSettings> kScanSetting{
    .name = "scan",
    .label = "Scan",
    .kind = SettingKind::Choice,
    .words = {{"progressive", 0, "Progressive"}, {"interlaced", 1, "Interlaced"}},
    .help = "interlaced or progressive coding",
    .read = [](const VideoSettings& s) { return int(s.interlace); },
    .write = [](VideoSettings& s, int v) { s.interlace = Byte(v); },
    .refusal = setting::Says<VideoSettings>("Interlace must be 0 (progressive) or 1 (interlaced)."),
};

const SettingDescriptor<VideoSettings> kAspectSetting{
    .name = "aspect",
    .label = "Display aspect",
    .kind = SettingKind::Choice,
    .words = {{"auto", 0, "Automatic (as the picture)"}, {"4:3", 1, "4:3"}, {"16:9", 2, "16:9"}},
    .help = "display aspect written into the stream",
    .read = [](const VideoSettings& s) { return int(s.aspect); },
    .write = [](VideoSettings& s, int v) { s.aspect = Byte(v); },
    .refusal = setting::Says<VideoSettings>("The display aspect must be 0 (automatic), 1 (4:3) or 2 (16:9)."),
};

// The command line sets it with --gpu and --no-gpu.
const SettingDescriptor<VideoSettings> kGpuSetting{
    .label = "Use the GPU encoder when available (VA-API)",
    .kind = SettingKind::Flag,
    .read = [](const VideoSettings& s) { return s.gpu ? 1 : 0; },
    .write = [](VideoSettings& s, int v) { s.gpu = v != 0; },
    .refusal = setting::Says<VideoSettings>("The GPU flag must be 0 or 1."),
};

const std::vector<const SettingDescriptor<VideoSettings>*>& VideoSettingList() {
    // Field order on the page. GetPages' enabledWhen rules index `shown` by this order, so the
    // codec must stay first and the rate control second.
    static const std::vector<const SettingDescriptor<VideoSettings>*> list{
        &kVideoCodecSetting, &kRateControlSetting, &kVideoBitRateSetting, &kMaxBitRateSetting, &kQuantiserSetting,
        &kGopSetting,        &kBFramesSetting,     &kScanSetting,         &kAspectSetting,     &kGpuSetting};
    return list;
}

// Runs each descriptor's checks over the whole record. Decode relies on it to refuse records whose
// fields are out of range.
std::string VideoSettings::Check() const { return setting::Check(VideoSettingList(), *this); }

state::Bytes VideoSettings::Encode() const {
    using namespace state;
    // Field bytes start at offset 8. Bytes 24..59 stay zero apart from the GPU byte, and Decode
    // refuses a record otherwise. The CRC sits at 60.
    Bytes b = NewRecord(kMagic, kVersion, kSize);
    Put8(b, 8, codec);
    Put8(b, 9, rateControl);
    Put8(b, 10, interlace);
    Put8(b, 11, aspect);
    Put32(b, 12, bitrateKbps);
    Put32(b, 16, maxBitrateKbps);
    Put8(b, 20, quantiser);
    Put8(b, 21, bFrames);
    Put16(b, 22, gop);
    // The CRC covers byte 40 as zero so that the GPU flag can be flipped in a saved file.
    Put32(b, 60, Crc32(b.data(), 60));
    // Must stay after the Crc32 call; otherwise the flag would enter the CRC, and Decode, which
    // zeroes it before checking, would refuse every record with the flag on.
    Put8(b, kGpuOffset, gpu ? 1 : 0);
    return b;
}

HRESULT VideoSettings::Decode(const state::Bytes& b, VideoSettings& out) {
    using namespace state;
    if (const HRESULT hr = CheckHeader(b, kMagic, kVersion, kSize); Failed(hr)) return hr;
    Bytes crcView = b;
    // Mirrors Encode: the CRC is computed on a copy with the GPU byte zeroed.
    crcView[kGpuOffset] = 0;
    if (Crc32(crcView.data(), 60) != Get32(b, 60)) return VFW_E_INVALID_FILE_FORMAT;
    // Reserved bytes must be zero, so a record carrying unknown data is refused rather than partly
    // read.
    if (!ZeroRange(b, 24, 40) || !ZeroRange(b, 41, 60)) return VFW_E_INVALID_FILE_FORMAT;
    if (Get8(b, kGpuOffset) > 1) return VFW_E_INVALID_FILE_FORMAT;
    VideoSettings s;
    s.codec = Get8(b, 8);
    s.rateControl = Get8(b, 9);
    s.interlace = Get8(b, 10);
    s.aspect = Get8(b, 11);
    s.bitrateKbps = Get32(b, 12);
    s.maxBitrateKbps = Get32(b, 16);
    s.quantiser = Get8(b, 20);
    s.bFrames = Get8(b, 21);
    s.gop = Get16(b, 22);
    s.gpu = Get8(b, kGpuOffset) == 1;
    // `out` is written only on success and is left untouched on any failure.
    if (!s.Check().empty()) return VFW_E_INVALID_FILE_FORMAT;
    out = s;
    return S_OK;
}

// ---- rates ----

VideoRatePlan PlanVideoRate(const VideoSettings& s, std::uint8_t kind, VideoCodec codec, int width, int height,
                            double fps) {
    VideoRatePlan plan;
    const DiscRules* disc = DiscRulesOf(kind);
    // fps is rounded to thousandths for SystemForRate; 25.0 becomes 25000/1000. An unknown rate
    // (0) is not PAL, but the GOP rule below still treats it like PAL.
    const bool pal = fps > 0 && SystemForRate(static_cast<int>(fps * 1000 + 0.5), 1000) == TvSystem::Pal;
    plan.quality = s.rateControl == 2;
    // Average rate, in order: the explicit value, then the disc's automatic rate, then one derived
    // from the picture size.
    if (s.bitrateKbps) {
        plan.kbps = static_cast<int>(s.bitrateKbps);
    } else if (disc) {
        plan.kbps = disc->autoVideoKbps;
    } else {
        // Bits per pixel that give a clean picture with each codec generation.
        const double bpp = NeedsMpegRate(codec) ? 0.4 : codec == VideoCodec::H264 ? 0.1 : 0.2;
        // With no picture size, 720×576 at 25 fps is assumed. A known size with an unknown rate
        // uses 25 fps.
        const double pixels = width > 0 && height > 0 ? double(width) * height * (fps > 0 ? fps : 25) : 720.0 * 576 * 25;
        plan.kbps = std::clamp(static_cast<int>(pixels * bpp / 1000 / 50 + 0.5) * 50, 300, 15000);
        // MPEG-1 is further capped at 8000 kbit/s.
        if (codec == VideoCodec::Mpeg1) plan.kbps = std::min(plan.kbps, 8000);
    }
    // Peak: constant rate equals the average; then an explicit peak; then the disc's peak, which
    // for variable rate is raised to at least the average; otherwise twice the average, capped at
    // 80000.
    if (s.rateControl == 0) {
        plan.maxKbps = plan.kbps;
    } else if (s.maxBitrateKbps) {
        plan.maxKbps = static_cast<int>(s.maxBitrateKbps);
    } else if (disc) {
        plan.maxKbps = std::max(disc->maxVideoKbps, s.rateControl == 1 ? plan.kbps : 0);
    } else {
        plan.maxKbps = std::min(plan.kbps * 2, 80000);
    }
    // A given peak below the automatic average lowers the average.
    if (plan.maxKbps && plan.maxKbps < plan.kbps) plan.kbps = plan.maxKbps;
    // Buffer in bits: the disc's own size; MPEG-1 with a peak up to 1856 kbit/s takes the smaller
    // of the two fixed sizes; other codecs use peak (or average) kbit/s, capped at 20000, × 1000,
    // so a peak of 8000 gives 8,000,000.
    if (disc) plan.bufferBits = disc->vbvBits;
    else if (NeedsMpegRate(codec)) plan.bufferBits = codec == VideoCodec::Mpeg1 && plan.maxKbps <= 1856 ? 327680 : 1835008;
    else plan.bufferBits = std::min(plan.maxKbps ? plan.maxKbps : plan.kbps, 20000) * 1000;

    // On discs and MPEG-rate codecs, an automatic GOP is 15 for PAL or an unknown rate and 18
    // otherwise. Other codecs get ten seconds of frames: 25 fps gives 250, and 60 fps gives 600,
    // clamped to 300.
    if (s.gop) plan.gop = s.gop;
    else if (disc || NeedsMpegRate(codec)) plan.gop = pal || fps <= 0 ? 15 : 18;
    else plan.gop = std::clamp(static_cast<int>((fps > 0 ? fps : 25) * 10 + 0.5), 1, 300);
    return plan;
}

bool CodecCarriesFields(VideoCodec codec) { return codec == VideoCodec::Mpeg2 || codec == VideoCodec::H264; }

// VA-API encoders are never given field coding, so interlaced input to them is coded as whole
// frames.
bool EncoderCarriesFields(VideoCodec codec, bool gpu) { return !gpu && CodecCarriesFields(codec); }

std::vector<EncoderProperty> EncoderProperties(const VideoSettings& s, std::uint8_t kind, VideoCodec codec, bool gpu,
                                               const VideoRatePlan& plan, bool fields) {
    // Interlaced coding follows an explicit scan setting, or fields in the stream when the
    // software encoder is MPEG-2 or H.264.
    const bool interlaced = s.interlace == 1 || (fields && EncoderCarriesFields(codec, gpu));
    std::vector<EncoderProperty> set;
    auto put = [&set](const char* name, std::string value) { set.push_back({name, std::move(value)}); };
    auto number = [](long long value) { return std::to_string(value); };
    // Returns before the codec branches, so a VA-API encoder gets no B-frame, interlace, quantiser
    // or buffer value; constant quality reaches it only as "cqp".
    if (gpu) {
        // VA-API encoders take kbit/s and name their knobs per plugin; each takes what it has.
        put("bitrate", number(plan.kbps));
        put("rate-control", plan.quality ? "cqp" : s.rateControl == 0 ? "cbr" : "vbr");
        put("key-int-max", number(plan.gop));
        put("keyframe-period", number(plan.gop));
        return set;
    }
    if (codec == VideoCodec::H264) {
        put("key-int-max", number(plan.gop));
        put("bframes", number(s.bFrames));
        put("speed-preset", "veryfast");
        put("interlaced", interlaced ? "true" : "false");
        if (plan.quality) {
            // x264's constant quality scale: MPEG quantiser 2 ≈ 18, 4 ≈ 24, 31 ≈ 42.
            put("pass", "qual");
            // Maps the MPEG quantiser onto x264's scale as 12 + 6·log2(q), rounded and clamped to
            // 0..50. Example: q 8 gives 12 + 18 = 30.
            put("quantizer", number(std::clamp(static_cast<int>(12 + 6 * std::log2(double(s.quantiser)) + 0.5), 0, 50)));
        } else {
            put("pass", "cbr");
            put("bitrate", number(plan.kbps));
            // A VBV peak is added only for variable rate with a peak above the average. The buffer
            // is converted from bits to kbit, e.g. 8,000,000 becomes 8000.
            if (s.rateControl == 1 && plan.maxKbps > plan.kbps)
                put("option-string", "vbv-maxrate=" + number(plan.maxKbps) + ":vbv-bufsize=" + number(plan.bufferBits / 1000));
        }
        return set;
    }
    // The libav encoders take rates in bit/s, hence the × 1000 on each kbit/s value below.
    put("gop-size", number(plan.gop));
    // Output order must equal input order for the timestamp repair.
    put("max-bframes", "0");
    if (plan.quality) {
        put("pass", "quant");
        // The element's quantiser stops at 30.
        put("quantizer", number(std::min<int>(s.quantiser, 30)));
        // Under constant quality, only disc kinds get a peak and buffer to respect.
        if (DiscRulesOf(kind)) {
            put("maxrate", number(static_cast<long long>(plan.maxKbps) * 1000));
            put("bufsize", number(plan.bufferBits));
        }
    } else {
        put("pass", "cbr");
        put("bitrate", number(static_cast<long long>(plan.kbps) * 1000));
        put("maxrate", number(static_cast<long long>(plan.maxKbps) * 1000));
        put("bufsize", number(plan.bufferBits));
        // A constant rate pads small frames up to it; players of constant-rate discs rely on that.
        put("minrate", number(s.rateControl == 0 ? static_cast<long long>(plan.kbps) * 1000 : 0));
    }
    // MPEG-1 is excluded, since it has no interlaced coding; the frames are then coded whole.
    if (interlaced && codec != VideoCodec::Mpeg1) put("flags", "ildct+ilme");
    // SVCD players read the scan offsets from user data the encoder reserves.
    if (static_cast<OutputKind>(kind) == OutputKind::Svcd) put("scan-offset", "true");
    return set;
}

// ---- frame rate and shape ----

bool FrameRateLegal(VideoCodec codec, int num, int den) {
    // A zero or negative part is never legal, for any codec.
    if (num <= 0 || den <= 0) return false;
    // Codecs free of the MPEG list accept any rate whose parts both fit 1..65535.
    if (!NeedsMpegRate(codec)) return num <= 65535 && den <= 65535;
    return std::any_of(kMpegFrameRates.begin(), kMpegFrameRates.end(), [&](const auto& r) {
        // The cross-multiplication is exact and done in long long, so 60000/2002 matches
        // 30000/1001: both sides give 60,060,000.
        return static_cast<long long>(r.first) * den == static_cast<long long>(num) * r.second;
    });
}

std::pair<int, int> NearestMpegRate(int num, int den) {
    // An unknown or invalid rate falls back to 25/1, as the videorate path expects.
    if (num <= 0 || den <= 0) return {25, 1};
    const double fps = static_cast<double>(num) / den;
    auto best = kMpegFrameRates[2];
    double bestDiff = 1e9;
    for (const auto& r : kMpegFrameRates) {
        const double d = std::fabs(fps - static_cast<double>(r.first) / r.second);
        // Strict < keeps the earlier entry on a tie. Example: 27.5 fps is 2.47 from 29.97 and 2.5
        // from 25, so 30000/1001 is chosen.
        if (d < bestDiff) { bestDiff = d; best = r; }
    }
    return best;
}

std::pair<int, int> PixelAspectFor(std::uint8_t aspect, int width, int height) {
    // The pixel aspect is display aspect × height / width. Any aspect value but 2 gives 4:3.
    // Example: 720×576 gives 64/45 for 16:9 and 16/15 for 4:3.
    const int parN = (aspect == 2 ? 16 : 4) * height;
    const int parD = (aspect == 2 ? 9 : 3) * width;
    const int g = std::gcd(parN, parD);
    // The gcd is zero only when both products are zero, e.g. a 0×0 picture; the pair is then
    // returned unreduced.
    return g ? std::pair{parN / g, parD / g} : std::pair{parN, parD};
}

// ---- problems ----

namespace {
// An explicit codec the kind's container cannot carry.
std::optional<std::string> VideoCodecProblem(const VideoSettings& s, std::uint8_t kind, VideoCodec written) {
    const auto chosen = static_cast<VideoCodec>(s.codec);
    // Automatic never raises a problem, and neither does an explicit codec that is the one
    // written.
    if (chosen == VideoCodec::Auto || chosen == written) return std::nullopt;
    return std::string("Video: ") + VideoCodecName(chosen) + " cannot go into " + KindShortName(kind) + "; " +
           VideoCodecName(written) + " is written instead.";
}
}  // namespace

std::vector<std::string> VideoDiscProblems(const VideoSettings& s, std::uint8_t kind, VideoCodec written) {
    const DiscRules* disc = DiscRulesOf(kind);
    // Kinds without disc rules have no disc problems, not even a codec one; VideoProblems adds
    // that separately.
    if (!disc) return {};
    std::vector<std::string> problems;
    if (auto codec = VideoCodecProblem(s, kind, written)) problems.push_back(*codec);
    const std::string name = disc->name;
    const int peak = disc->maxVideoKbps;
    // For constant-rate discs, any explicit bit rate other than the peak is reported. Otherwise, a
    // value above the peak is reported with the larger of the average and, for variable rate only,
    // the explicit peak.
    if (disc->constantVideoRate && s.rateControl != 0)
        problems.push_back("Video: " + name + " players expect a constant bit rate of " + std::to_string(peak) + " kbit/s.");
    if (disc->constantVideoRate && s.bitrateKbps && s.bitrateKbps != static_cast<std::uint32_t>(peak))
        problems.push_back("Video: " + std::to_string(s.bitrateKbps) + " kbit/s breaks the " + name + " rules (" +
                           std::to_string(peak) + " kbit/s).");
    else if (s.bitrateKbps > static_cast<std::uint32_t>(peak) || (s.rateControl == 1 && s.maxBitrateKbps > static_cast<std::uint32_t>(peak)))
        problems.push_back("Video: " + std::to_string(std::max(s.bitrateKbps, s.rateControl == 1 ? s.maxBitrateKbps : 0)) +
                           " kbit/s breaks the " + name + " limit of " + std::to_string(peak) + " kbit/s.");
    if (s.rateControl == 2)
        problems.push_back("Video: constant quality does not hold the " + name + " limit of " + std::to_string(peak) + " kbit/s.");
    // Compared with the disc's NTSC limit alone, since the settings carry no frame rate; the
    // message names both limits.
    if (s.gop > disc->maxGopNtsc)
        problems.push_back("Video: a GOP of " + std::to_string(s.gop) + " frames breaks the " + name +
                           " rules (at most 15 frames PAL, 18 NTSC).");
    if (s.aspect == 2 && !disc->wideAllowed) problems.push_back("Video: a " + name + " has no 16:9 display aspect.");
    return problems;
}

std::vector<std::string> VideoProblems(const VideoSettings& s, std::uint8_t kind, VideoCodec written) {
    std::vector<std::string> problems;
    // Disc kinds take the full disc list, which already holds the codec problem. Other kinds take
    // the codec problem alone. The MPEG-1 interlace and B-frame remarks apply to every kind.
    if (IsDiscKind(kind)) problems = VideoDiscProblems(s, kind, written);
    else if (auto codec = VideoCodecProblem(s, kind, written)) problems.push_back(*codec);
    if (s.interlace && written == VideoCodec::Mpeg1) problems.push_back("Video: MPEG-1 has no interlaced coding; the frames are coded whole.");
    if (s.bFrames && written != VideoCodec::H264)
        problems.push_back(std::string("Video: B-frames are used with H.264 only; ") + VideoCodecName(written) +
                           " is written without them.");
    return problems;
}

}  // namespace mpegconv
