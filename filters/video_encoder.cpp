/*
 * Runs a GStreamer chain as the video encoder: videoconvert, videorate, a rate capsfilter, an
 * optional capssetter, the encoder, a capsfilter and a parser, all behind sink and src ghost pads.
 * It also holds the VideoSettings record (Check, Encode, Decode) and the planning and warnings
 * built from it. Rebuild snapshots settings_ and kind_ into chainSettings_ and chainKind_, then
 * builds and links the chain on the videorate path. A caps probe on the sink ghost then configures
 * the encoder from the picture's size and rate and picks the videorate path or the direct link.
 * Probes on the encoder's pads carry input timestamps and the input segment over to the output
 * when restamp_ is set. A probe on the src ghost reports the first frame's running time to a
 * shared StreamStartAligner, while ReportLines and GetPages give the plan and the settings to the
 * user interface.
 */
#include "filters/video_encoder.h"

#include "filters/element_props.h"

#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <numeric>
#include <sstream>
#include <tuple>

namespace mpegconv {

namespace {

// Decode rejects any record whose header differs from what NewRecord writes with this tag, this
// version and kSize.
constexpr char kMagic[] = "MPVE";
constexpr std::uint16_t kVersion = 1;

// Frame rates an MPEG-1/2 sequence header can carry.
constexpr std::array<std::pair<int, int>, 8> kMpegRates{{
    {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}}};

// A rate needs both terms positive. Codecs for which NeedsMpegRate is false take any rate with
// both terms up to 65535. The others need a rate equal to a table entry, compared by
// cross-multiplying in 64 bits, so 50/2 matches 25/1 (25·2 = 50·1).
bool RateLegal(VideoCodec codec, int num, int den) {
    if (num <= 0 || den <= 0) return false;
    if (!NeedsMpegRate(codec)) return num <= 65535 && den <= 65535;
    return std::any_of(kMpegRates.begin(), kMpegRates.end(), [&](const auto& r) {
        return static_cast<long long>(r.first) * den == static_cast<long long>(num) * r.second;
    });
}

// The rate videorate converts an illegal one to: 25 fps for unknown/variable rates, otherwise the
// nearest MPEG rate.
std::pair<int, int> TargetRate(int num, int den) {
    // Ties keep the earlier entry, since only a strictly smaller difference replaces best. For
    // example, 15 fps is 8.976 from 23.976 and 9 from 24, so it becomes 24000/1001.
    if (num <= 0 || den <= 0) return {25, 1};
    const double fps = static_cast<double>(num) / den;
    auto best = kMpegRates[2];
    double bestDiff = 1e9;
    for (const auto& r : kMpegRates) {
        const double d = std::fabs(fps - static_cast<double>(r.first) / r.second);
        if (d < bestDiff) { bestDiff = d; best = r; }
    }
    return best;
}

std::string RateListCaps(VideoCodec codec) {
    // For MPEG-rate codecs the list reads "video/x-raw,framerate={24000/1001,24/1,...,60/1}", the
    // same table RateLegal and TargetRate use.
    if (!NeedsMpegRate(codec)) return "video/x-raw,framerate=[1/65535,65535/1]";
    std::string caps = "video/x-raw,framerate={";
    for (std::size_t i = 0; i < kMpegRates.size(); ++i)
        caps += (i ? "," : "") + std::to_string(kMpegRates[i].first) + "/" +
                std::to_string(kMpegRates[i].second);
    return caps + "}";
}

void SetCaps(GstElement* capsfilter, const std::string& text) {
    // The capsfilter keeps its own reference after g_object_set; the handle drops the one from
    // parsing when it goes out of scope.
    CapsHandle caps = CapsHandle::adopt(gst_caps_from_string(text.c_str()));
    g_object_set(capsfilter, "caps", caps.get(), nullptr);
}

}  // namespace

// ---- state ----

std::string VideoSettings::Check() const {
    // Returns an empty string when every rule holds, otherwise the message of the first rule
    // broken. Decode rejects any record for which this is non-empty. A zero bit rate, maximum or
    // GOP means automatic.
    if (codec > 4) return "The codec must be 0 (automatic) to 4 (H.264).";
    if (rateControl > 2) return "The rate control must be 0 (constant), 1 (variable) or 2 (constant quality).";
    if (interlace > 1) return "Interlace must be 0 (progressive) or 1 (interlaced).";
    if (aspect > 2) return "The display aspect must be 0 (automatic), 1 (4:3) or 2 (16:9).";
    if (bitrateKbps != 0 && (bitrateKbps < 100 || bitrateKbps > 50000))
        return "The bit rate must be automatic or 100 to 50000 kbit/s.";
    // A given maximum must reach the bit rate, or 100 when the bit rate is automatic. With bit
    // rate 0, a maximum of 50 fails and 100 passes; with bit rate 4000, 3000 fails.
    if (maxBitrateKbps != 0 &&
        (maxBitrateKbps < std::max<std::uint32_t>(bitrateKbps, 100) || maxBitrateKbps > 80000))
        return "The maximum bit rate must be automatic, or at least the bit rate and at most 80000 kbit/s.";
    if (quantiser < 2 || quantiser > 31) return "The quantiser must be 2 to 31.";
    if (bFrames > 2) return "B-frames must be 0 to 2.";
    if (gop > 300) return "The GOP length must be automatic or 1 to 300 frames.";
    return {};
}

// ---- plans ----

VideoRatePlan PlanVideoRate(const VideoSettings& s, std::uint8_t kind, VideoCodec codec, int width, int height,
                            double fps) {
    // Fills the average, then the peak, the buffer and the GOP, in that order, since each may read
    // earlier ones. Disc kinds take their DiscRules values wherever the settings leave a value
    // automatic.
    VideoRatePlan plan;
    const DiscRules* disc = DiscRulesOf(kind);
    // The rate is rounded to thousandths before asking SystemForRate, so 25.0 is passed as
    // 25000/1000; an unknown rate (0) never counts as PAL.
    const bool pal = fps > 0 && SystemForRate(static_cast<int>(fps * 1000 + 0.5), 1000) == TvSystem::Pal;
    plan.quality = s.rateControl == 2;
    if (s.bitrateKbps) {
        plan.kbps = static_cast<int>(s.bitrateKbps);
    } else if (disc) {
        plan.kbps = disc->autoVideoKbps;
    } else {
        // Bits per pixel that give a clean picture with each codec generation.
        const double bpp = NeedsMpegRate(codec) ? 0.4 : codec == VideoCodec::H264 ? 0.1 : 0.2;
        const double pixels = width > 0 && height > 0 ? double(width) * height * (fps > 0 ? fps : 25) : 720.0 * 576 * 25;
        // The result is rounded to a multiple of 50 and held in 300..15000. For an MPEG-rate codec
        // at 720×576 and 25 fps: 10,368,000 pixels/s × 0.4 = 4147.2 kbit/s, 4147.2/50 = 82.94,
        // rounded to 83, giving 4150.
        plan.kbps = std::clamp(static_cast<int>(pixels * bpp / 1000 / 50 + 0.5) * 50, 300, 15000);
        if (codec == VideoCodec::Mpeg1) plan.kbps = std::min(plan.kbps, 8000);
    }
    // Constant rate makes the peak equal the average. Otherwise the peak is the given maximum, or
    // for discs the disc's peak, raised to the average only for variable rate. Elsewhere it is
    // twice the average up to 80000, so 4150 gives 8300.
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
    // For discs the buffer comes from the disc rules. MPEG-rate codecs get one of two fixed sizes,
    // the smaller only for MPEG-1 peaking at 1856 kbit/s or less. Others get one second of the
    // peak (or average) capped at 20000 kbit/s, so a peak of 8300 gives 8,300,000 bits.
    if (disc) plan.bufferBits = disc->vbvBits;
    else if (NeedsMpegRate(codec)) plan.bufferBits = codec == VideoCodec::Mpeg1 && plan.maxKbps <= 1856 ? 327680 : 1835008;
    else plan.bufferBits = std::min(plan.maxKbps ? plan.maxKbps : plan.kbps, 20000) * 1000;

    // Discs and MPEG-rate codecs get 15 frames for PAL or an unknown rate and 18 otherwise. Other
    // codecs get ten seconds of frames, kept in 1..300, so 29.97 fps gives 300 and 60 fps is
    // clamped to 300.
    if (s.gop) plan.gop = s.gop;
    else if (disc || NeedsMpegRate(codec)) plan.gop = pal || fps <= 0 ? 15 : 18;
    else plan.gop = std::clamp(static_cast<int>((fps > 0 ? fps : 25) * 10 + 0.5), 1, 300);
    return plan;
}

namespace {
// An explicit codec the kind's container cannot carry.
std::optional<std::string> VideoCodecProblem(const VideoSettings& s, std::uint8_t kind) {
    // Only an explicit choice that ResolveVideoCodec replaces gives a message; Automatic, or a
    // choice it keeps, gives none.
    const auto chosen = static_cast<VideoCodec>(s.codec);
    const VideoCodec used = ResolveVideoCodec(chosen, kind);
    if (chosen == VideoCodec::Auto || chosen == used) return std::nullopt;
    return std::string("Video: ") + VideoCodecName(chosen) + " cannot go into " + KindShortName(kind) + "; " +
           VideoCodecName(used) + " is written instead.";
}
}  // namespace

std::vector<std::string> VideoDiscProblems(const VideoSettings& s, std::uint8_t kind) {
    // Non-disc kinds give an empty list. Each rule is checked on its own, so one settings set can
    // yield several messages.
    const DiscRules* disc = DiscRulesOf(kind);
    if (!disc) return {};
    std::vector<std::string> problems;
    if (auto codec = VideoCodecProblem(s, kind)) problems.push_back(*codec);
    const std::string name = disc->name;
    const int peak = disc->maxVideoKbps;
    if (disc->constantVideoRate && s.rateControl != 0)
        problems.push_back("Video: " + name + " players expect a constant bit rate of " + std::to_string(peak) + " kbit/s.");
    // On a constant-rate disc a given average must equal the peak. Otherwise a given average, or a
    // variable-rate maximum, above the peak is reported with the larger of the two.
    if (disc->constantVideoRate && s.bitrateKbps && s.bitrateKbps != static_cast<std::uint32_t>(peak))
        problems.push_back("Video: " + std::to_string(s.bitrateKbps) + " kbit/s breaks the " + name + " rules (" +
                           std::to_string(peak) + " kbit/s).");
    else if (s.bitrateKbps > static_cast<std::uint32_t>(peak) || (s.rateControl == 1 && s.maxBitrateKbps > static_cast<std::uint32_t>(peak)))
        problems.push_back("Video: " + std::to_string(std::max(s.bitrateKbps, s.rateControl == 1 ? s.maxBitrateKbps : 0)) +
                           " kbit/s breaks the " + name + " limit of " + std::to_string(peak) + " kbit/s.");
    if (s.rateControl == 2)
        problems.push_back("Video: constant quality does not hold the " + name + " limit of " + std::to_string(peak) + " kbit/s.");
    if (s.gop > disc->maxGopNtsc)
        problems.push_back("Video: a GOP of " + std::to_string(s.gop) + " frames breaks the " + name +
                           " rules (at most 15 frames PAL, 18 NTSC).");
    if (s.aspect == 2 && !disc->wideAllowed) problems.push_back("Video: a " + name + " has no 16:9 display aspect.");
    return problems;
}

std::vector<std::string> VideoProblems(const VideoSettings& s, std::uint8_t kind) {
    std::vector<std::string> problems;
    // Disc kinds use the disc list, which already holds the codec message; other kinds get just
    // the codec message. The interlace and B-frame notes follow the codec actually resolved.
    if (IsDiscKind(kind)) problems = VideoDiscProblems(s, kind);
    else if (auto codec = VideoCodecProblem(s, kind)) problems.push_back(*codec);
    const VideoCodec used = ResolveVideoCodec(static_cast<VideoCodec>(s.codec), kind);
    if (s.interlace && used == VideoCodec::Mpeg1) problems.push_back("Video: MPEG-1 has no interlaced coding; the frames are coded whole.");
    if (s.bFrames && used != VideoCodec::H264)
        problems.push_back(std::string("Video: B-frames are used with H.264 only; ") + VideoCodecName(used) +
                           " is written without them.");
    return problems;
}

state::Bytes VideoSettings::Encode() const {
    using namespace state;
    // After the eight-byte header: bytes 8 to 11 hold codec, rate control, interlace and aspect.
    // Bytes 12 and 16 hold the two 32-bit rates, 20 the quantiser, 21 the B-frames and 22 the
    // 16-bit GOP. Bytes 24 up to the CRC at 60 stay zero except the GPU byte.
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
    // Stored only after the CRC; writing it earlier would put the flag into the sum that Decode
    // checks with this byte zeroed.
    Put8(b, kGpuOffset, gpu ? 1 : 0);
    return b;
}

HRESULT VideoSettings::Decode(const state::Bytes& b, VideoSettings& out) {
    using namespace state;
    // Checks, in order: length and header, the CRC with the GPU byte zeroed, every reserved byte
    // zero, a GPU byte of 0 or 1, and Check. `out` is written only when all of them pass, so a
    // rejected record leaves it as it was.
    if (const HRESULT hr = CheckHeader(b, kMagic, kVersion, kSize); Failed(hr)) return hr;
    // A copy, because `b` is const and the stored CRC was computed with this byte zero.
    Bytes crcView = b;
    crcView[kGpuOffset] = 0;
    if (Crc32(crcView.data(), 60) != Get32(b, 60)) return VFW_E_INVALID_FILE_FORMAT;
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
    if (!s.Check().empty()) return VFW_E_INVALID_FILE_FORMAT;
    out = s;
    return S_OK;
}

// ---- filter ----

std::shared_ptr<MpegVideoEncoderFilter> MpegVideoEncoderFilter::Create() {
    // Builds nothing unless converter, videorate, capsfilter, both libav MPEG encoders and the
    // MPEG video parser are installed. Encoders for other codecs are looked up in Rebuild, which
    // falls back to MPEG-2 when they are missing.
    if (!FactoriesExist({"videoconvert", "videorate", "capsfilter", "avenc_mpeg2video",
                         "avenc_mpeg1video", "mpegvideoparse"}))
        return nullptr;
    return std::shared_ptr<MpegVideoEncoderFilter>(new MpegVideoEncoderFilter());
}

// The sink caps probe is set once and outlives every Rebuild; Rebuild then builds the first chain.
MpegVideoEncoderFilter::MpegVideoEncoderFilter() : ConfigurableFilter("Video") {
    gst_segment_init(&inputSegment_, GST_FORMAT_TIME);
    sinkGhost_ = AddGhost("sink", GST_PAD_SINK);
    srcGhost_ = AddGhost("src", GST_PAD_SRC);
    sinkProbe_ = PadProbe(sinkGhost_, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &OnSinkEvent, this);
    Rebuild();
}

// Each probe holds `this` as user data, so all four are removed before the object is destroyed.
MpegVideoEncoderFilter::~MpegVideoEncoderFilter() {
    sinkProbe_.remove();
    startProbe_.remove();
    inputProbe_.remove();
    outputProbe_.remove();
}

// Reads chainSettings_ and chainKind_, the copies Rebuild took, not the live settings. Rebuild
// calls it with zeros, and the caps probe calls it again with the real size and rate. Property
// names differ per branch: VA-API, H.264, or the libav MPEG encoders.
void MpegVideoEncoderFilter::ConfigureEncoder(int width, int height, double fps) const {
    GstElement* enc = encoder_;
    if (!enc) return;
    const VideoSettings& s = chainSettings_;
    const VideoCodec codec = codecInUse_;
    const VideoRatePlan plan = PlanVideoRate(s, chainKind_, codec, width, height, fps);
    if (gpuInUse_) {
        // VA-API encoders take kbit/s and name their knobs per plugin; set what they have.
        SetPropertyInt(enc, "bitrate", plan.kbps);
        // cqp for constant quality; otherwise cbr or vbr by the rate control.
        SetPropertyText(enc, "rate-control", plan.quality ? "cqp" : s.rateControl == 0 ? "cbr" : "vbr");
        SetPropertyInt(enc, "key-int-max", plan.gop);
        SetPropertyInt(enc, "keyframe-period", plan.gop);
        return;
    }
    if (codec == VideoCodec::H264) {
        SetPropertyInt(enc, "key-int-max", plan.gop);
        SetPropertyInt(enc, "bframes", s.bFrames);
        SetPropertyText(enc, "speed-preset", "veryfast");
        SetPropertyText(enc, "interlaced", s.interlace ? "true" : "false");
        if (plan.quality) {
            // x264's constant quality scale: MPEG quantiser 2 ≈ 18, 4 ≈ 24, 31 ≈ 42.
            SetPropertyText(enc, "pass", "qual");
            // The formula is 12 + 6·log2(q), rounded and kept in 0..50; q = 8 gives 12 + 18 = 30.
            SetPropertyInt(enc, "quantizer", std::clamp(static_cast<int>(12 + 6 * std::log2(double(s.quantiser)) + 0.5), 0, 50));
        } else {
            SetPropertyText(enc, "pass", "cbr");
            SetPropertyInt(enc, "bitrate", plan.kbps);
            // A peak goes into the option string only for variable rate above the average; the
            // buffer is given in kbit, as plan.bufferBits counts bits.
            if (s.rateControl == 1 && plan.maxKbps > plan.kbps)
                SetPropertyText(enc, "option-string", "vbv-maxrate=" + std::to_string(plan.maxKbps) +
                                                          ":vbv-bufsize=" + std::to_string(plan.bufferBits / 1000));
        }
        return;
    }
    SetPropertyInt(enc, "gop-size", plan.gop);
    // Output order must equal input order for the timestamp repair.
    SetPropertyInt(enc, "max-bframes", 0);
    if (plan.quality) {
        SetPropertyText(enc, "pass", "quant");
        // The element's quantiser stops at 30.
        SetPropertyText(enc, "quantizer", std::to_string(std::min<int>(s.quantiser, 30)));
        // Constant quality on a disc kind still sets the disc's peak and buffer; on other kinds it
        // runs without them.
        if (DiscRulesOf(chainKind_)) {
            SetPropertyInt(enc, "maxrate", static_cast<long long>(plan.maxKbps) * 1000);
            SetPropertyInt(enc, "bufsize", plan.bufferBits);
        }
    } else {
        SetPropertyText(enc, "pass", "cbr");
        // These properties take bit/s, hence the 64-bit multiply by 1000.
        SetPropertyInt(enc, "bitrate", static_cast<long long>(plan.kbps) * 1000);
        SetPropertyInt(enc, "maxrate", static_cast<long long>(plan.maxKbps) * 1000);
        SetPropertyInt(enc, "bufsize", plan.bufferBits);
        // A constant rate pads small frames up to it; players of constant-rate discs rely on that.
        SetPropertyInt(enc, "minrate", s.rateControl == 0 ? static_cast<long long>(plan.kbps) * 1000 : 0);
    }
    // MPEG-1 gets no interlaced flags; VideoProblems reports that its frames are coded whole.
    if (s.interlace == 1 && codec != VideoCodec::Mpeg1) SetPropertyText(enc, "flags", "ildct+ilme");
    // SVCD players read the scan offsets from user data the encoder reserves.
    if (static_cast<OutputKind>(chainKind_) == OutputKind::Svcd) SetPropertyText(enc, "scan-offset", "true");
}

void MpegVideoEncoderFilter::SetSliceThreads(bool slices) {
    sliceThreads_ = slices;
    // Takes effect at once only on an existing, eligible encoder; Rebuild applies the stored flag
    // again to each new encoder.
    ApplySliceThreads();
}

void MpegVideoEncoderFilter::ApplySliceThreads() {
    // The libav MPEG-1/2/4 encoders cut each picture into slices, one per core, when encoding is
    // the graph's costlier half (pipeline/thread_plan.h); x264 spreads itself. Read when the
    // encoder opens at the first picture.
    const bool eligible = codecInUse_ == VideoCodec::Mpeg1 || codecInUse_ == VideoCodec::Mpeg2 ||
                          codecInUse_ == VideoCodec::Mpeg4;
    // Without an encoder, as after a failed Rebuild, the flag is only stored.
    if (encoder_ && !gpuInUse_ && eligible) SetPropertyText(encoder_, "threads", sliceThreads_ ? "auto" : "1");
}

// Clears the probes, ghost targets, inner elements and every per-chain counter and stamp before
// building. This keeps state from the old chain out of the new chain's probes. Edits to settings_
// made later take effect only at the next Rebuild.
void MpegVideoEncoderFilter::Rebuild() {
    inputProbe_.remove();
    outputProbe_.remove();
    Retarget(sinkGhost_, nullptr, nullptr);
    Retarget(srcGhost_, nullptr, nullptr);
    ClearInner();
    convert_ = rate_ = rateCaps_ = encoder_ = encCaps_ = aspect_ = head_ = nullptr;
    usingRatePath_ = false;
    lastError_.clear();
    gpuNote_.clear();
    gpuInUse_ = false;
    delivered_ = 0;
    chainSettings_ = settings_;
    chainKind_ = kind_;
    {
        std::lock_guard lock(pictureLock_);
        picture_.reset();
    }
    {
        std::lock_guard lock(stampLock_);
        stampHead_ = stampCount_ = 0;
        lastPts_ = lastDuration_ = GST_CLOCK_TIME_NONE;
        haveInputSegment_ = false;
    }

    // A missing encoder falls back to MPEG-2, whose encoder Create already required; the reason is
    // kept in lastError_.
    VideoCodec codec = ResolveVideoCodec(static_cast<VideoCodec>(settings_.codec), kind_);
    VideoCodecElements parts = VideoElements(codec);
    if (!FactoryExists(parts.encoder)) {
        lastError_ = std::string("The encoder ") + parts.encoder + " for " + VideoCodecName(codec) +
                     " is not installed; using MPEG-2.";
        codec = VideoCodec::Mpeg2;
        parts = VideoElements(codec);
    }
    codecInUse_ = codec;

    // The VA-API encoder only when asked for, installed and able to open a device.
    const char* encoderFactory = parts.encoder;
    if (settings_.gpu) {
        bool installed = false;
        // Tries each VA-API factory until one reaches READY, which shows it could open a device;
        // the loop stops as soon as encoderFactory changes. Each probe element is set back to NULL
        // before it is dropped.
        for (const char* const* gpu = parts.gpuEncoders; *gpu && encoderFactory == parts.encoder; ++gpu) {
            if (!FactoryExists(*gpu)) continue;
            installed = true;
            ElementHandle probe = makeElement(*gpu);
            if (probe && gst_element_set_state(probe.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE)
                encoderFactory = *gpu;
            if (probe) gst_element_set_state(probe.get(), GST_STATE_NULL);
        }
        // ReportLines shows this note, either "VA-API" or why the software encoder runs instead.
        if (encoderFactory != parts.encoder) gpuNote_ = "VA-API";
        else if (!*parts.gpuEncoders) gpuNote_ = std::string("no VA-API encoder for ") + VideoCodecName(codec);
        else if (!installed) gpuNote_ = "no VA-API encoder available";
        else gpuNote_ = "the VA-API encoder found no device";
    }
    gpuInUse_ = encoderFactory != parts.encoder;
    // With a VA-API encoder the encoder probes leave timestamps and segments alone.
    restamp_ = parts.needsRestamp && !gpuInUse_;

    convert_ = AddInner("videoconvert", "convert");
    rate_ = AddInner("videorate", "rate");
    rateCaps_ = AddInner("capsfilter", "ratecaps");
    // Without capssetter the chain still builds and the display aspect follows the picture; the
    // reason goes to lastError_.
    if (settings_.aspect != 0) {
        aspect_ = AddInner("capssetter", "aspect");
        if (!aspect_) lastError_ = "capssetter is not installed; the display aspect follows the picture.";
    }
    encoder_ = AddInner(encoderFactory, "encoder");
    ApplySliceThreads();
    GstElement* encCaps = encCaps_ = AddInner("capsfilter", "enccaps");
    codecCaps_ = parts.caps;
    // identity takes the parser's place when the codec names none, so the src ghost always targets
    // an element named "parser".
    GstElement* parser = parts.parser ? AddInner(parts.parser, "parser") : AddInner("identity", "parser");
    // Any missing element leaves the ghosts without targets and encoderInUse_ empty, so
    // ReportLines names the encoder "none".
    if (!convert_ || !rate_ || !rateCaps_ || !encoder_ || !encCaps || !parser) {
        lastError_ = "A GStreamer element of the video encoder is missing.";
        encoderInUse_.clear();
        return;
    }
    encoderInUse_ = encoderFactory;
    // head_ is where the direct link from convert_ ends: the capssetter when there is one, else
    // the encoder.
    head_ = aspect_ ? aspect_ : encoder_;
    // With no picture yet the encoder gets the size-independent plan; the caps probe configures it
    // again with the real size.
    ConfigureEncoder(0, 0, 0);
    SetCaps(rateCaps_, RateListCaps(codec));
    SetCaps(encCaps, parts.caps);

    // Start on the videorate path: caps queries then accept any incoming rate; the first caps
    // event switches to the direct link when the rate is already legal.
    const bool linked = aspect_ ? LinkChain({convert_, rate_, rateCaps_, aspect_, encoder_, encCaps, parser})
                                : LinkChain({convert_, rate_, rateCaps_, encoder_, encCaps, parser});
    if (!linked) {
        lastError_ = "The video encoder chain could not be linked.";
        return;
    }
    usingRatePath_ = true;
    Retarget(sinkGhost_, convert_, "sink");
    Retarget(srcGhost_, parser, "src");

    // The probes sit on the encoder's own pads, so they see frames in encoder input and output
    // order, which the stamp ring pairs one to one.
    PadHandle encIn = PadHandle::adopt(gst_element_get_static_pad(encoder_, "sink"));
    PadHandle encOut = PadHandle::adopt(gst_element_get_static_pad(encoder_, "src"));
    const auto flow = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                   GST_PAD_PROBE_TYPE_EVENT_FLUSH);
    inputProbe_ = PadProbe(encIn.get(), flow, &OnEncoderInput, this);
    outputProbe_ = PadProbe(encOut.get(), flow, &OnEncoderOutput, this);
}

// Does nothing when already on that path or when the chain did not build. SwitchSection, given
// convert_, rate_, rateCaps_ and head_, moves between the two links.
void MpegVideoEncoderFilter::UseRatePath(bool use) {
    if (usingRatePath_ == use || !convert_ || !head_) return;
    SwitchSection(convert_, rate_, rateCaps_, head_, use);
    usingRatePath_ = use;
}

// Sees each caps event on the sink ghost before the chain does, so the caps filters and encoder
// settings changed here apply to the caps this event carries.
GstPadProbeReturn MpegVideoEncoderFilter::OnSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<MpegVideoEncoderFilter*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS || !self->encoder_) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    // A missing framerate leaves 0/1, which RateLegal rejects and TargetRate turns into 25/1. A
    // missing size leaves 0 and skips every step that needs one.
    int num = 0, den = 1;
    const GstStructure* s = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0, height = 0;
    if (s) {
        gst_structure_get_fraction(s, "framerate", &num, &den);
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
    }
    const bool legal = RateLegal(self->codecInUse_, num, den);
    // For an MPEG-rate codec, 15/1 becomes 24000/1001.
    if (!legal) std::tie(num, den) = TargetRate(num, den);
    const std::string rate = std::to_string(num) + "/" + std::to_string(den);
    // The libav encoders take their time base from the output caps: without a fixed frame rate
    // there they refuse to open, so the caps after the encoder name the final size and rate.
    if (self->restamp_ && width > 0 && height > 0)
        SetCaps(self->encCaps_, self->codecCaps_ + ",width=" + std::to_string(width) +
                                    ",height=" + std::to_string(height) + ",framerate=" + rate);
    // The encoder opens when these caps reach it, and reads its settings then.
    const double fps = den > 0 ? double(num) / den : 0;
    self->ConfigureEncoder(width, height, fps);
    if (width > 0 && height > 0) {
        std::lock_guard lock(self->pictureLock_);
        self->picture_ = Picture{width, height, fps};
    }
    if (self->aspect_ && width > 0 && height > 0) {
        // The pixel shape that makes the chosen display shape on this picture.
        int parN = (self->chainSettings_.aspect == 2 ? 16 : 4) * height;
        int parD = (self->chainSettings_.aspect == 2 ? 9 : 3) * width;
        const int g = std::gcd(parN, parD);
        SetCaps(self->aspect_, "video/x-raw,pixel-aspect-ratio=" + std::to_string(parN / g) + "/" + std::to_string(parD / g));
    }
    // An illegal rate pins videorate to the target before the path is chosen, so the first buffers
    // already arrive converted.
    if (legal) {
        self->UseRatePath(false);
    } else {
        SetCaps(self->rateCaps_, "video/x-raw,framerate=" + rate);
        self->UseRatePath(true);
    }
    return GST_PAD_PROBE_OK;
}

// Removes the old probe first, then swaps the aligner and resets the segment and first time under
// the lock, so each START begins clean. A null aligner ends here with no probe.
void MpegVideoEncoderFilter::SetStartAligner(std::shared_ptr<StreamStartAligner> aligner) {
    startProbe_.remove();
    {
        std::lock_guard lock(alignerLock_);
        aligner_ = std::move(aligner);
        gst_segment_init(&startSegment_, GST_FORMAT_TIME);
        firstPts_ = GST_CLOCK_TIME_NONE;
        if (!aligner_) return;
    }
    // The encoder's output, where the times are those the multiplexer will see.
    startProbe_ = PadProbe(srcGhost_,
                           static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                           &OnFirstFrame, this);
}

GstPadProbeReturn MpegVideoEncoderFilter::OnFirstFrame(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<MpegVideoEncoderFilter*>(data);
    std::lock_guard lock(self->alignerLock_);
    // The aligner keeps the first report only, so the probe can stay until the next START.
    if (!self->aligner_) return GST_PAD_PROBE_OK;
    // The first frame's time is read on the segment in force at the second frame: a source's
    // first segment may be replaced right after its first frame (an MKV whose picture starts
    // after its sound), and the later one is the clock the sound's times agree with.
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        // The first buffer only stores its PTS; the second reports it on the segment then in
        // force.
        if (!GST_CLOCK_TIME_IS_VALID(self->firstPts_)) self->firstPts_ = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
        else self->ReportPictureStart();
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        if (segment->format == GST_FORMAT_TIME) gst_segment_copy_into(segment, &self->startSegment_);
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        // EOS also reports; with no valid first time the running time is invalid and the picture
        // is reported absent.
        self->ReportPictureStart();
    }
    return GST_PAD_PROBE_OK;
}

// Called with alignerLock_ held and aligner_ set. A PTS outside the segment also converts to no
// valid time and counts as absent.
void MpegVideoEncoderFilter::ReportPictureStart() {
    const GstClockTime running = gst_segment_to_running_time(&startSegment_, GST_FORMAT_TIME, firstPts_);
    if (GST_CLOCK_TIME_IS_VALID(running)) aligner_->PictureStarts(running);
    else aligner_->PictureAbsent();
}

GstPadProbeReturn MpegVideoEncoderFilter::OnEncoderInput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<MpegVideoEncoderFilter*>(data);
    // Stamps are queued only when restamping, but segments and flushes are tracked either way.
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        if (!self->restamp_) return GST_PAD_PROBE_OK;
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        std::lock_guard lock(self->stampLock_);
        // A full ring drops the oldest stamp, so the queue always holds the newest kRing inputs.
        if (self->stampCount_ == kRing) {  // encoder swallowed frames; forget the oldest
            self->stampHead_ = (self->stampHead_ + 1) % kRing;
            --self->stampCount_;
        }
        // The free slot is (head + count) mod kRing; head 5 with count 3 writes slot 8.
        self->stamps_[(self->stampHead_ + self->stampCount_) % kRing] =
            Stamp{GST_BUFFER_PTS(buffer), GST_BUFFER_DURATION(buffer)};
        ++self->stampCount_;
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        std::lock_guard lock(self->stampLock_);
        gst_segment_copy_into(segment, &self->inputSegment_);
        self->haveInputSegment_ = true;
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        std::lock_guard lock(self->stampLock_);
        self->stampHead_ = self->stampCount_ = 0;
        self->lastPts_ = self->lastDuration_ = GST_CLOCK_TIME_NONE;
    }
    return GST_PAD_PROBE_OK;
}

// Each output buffer takes the oldest unused input stamp, which holds only while output order
// equals input order, as max-bframes 0 ensures. PTS and DTS get the same value.
GstPadProbeReturn MpegVideoEncoderFilter::OnEncoderOutput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<MpegVideoEncoderFilter*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        self->delivered_.fetch_add(1, std::memory_order_relaxed);
        if (!self->restamp_) return GST_PAD_PROBE_OK;
        // gst_buffer_make_writable may return a copy, so the probe's data is replaced with
        // whatever it returns.
        GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        std::lock_guard lock(self->stampLock_);
        GstClockTime pts = GST_CLOCK_TIME_NONE, duration = GST_CLOCK_TIME_NONE;
        if (self->stampCount_) {
            const Stamp& s = self->stamps_[self->stampHead_];
            pts = s.pts;
            duration = s.duration;
            self->stampHead_ = (self->stampHead_ + 1) % kRing;
            --self->stampCount_;
        } else if (GST_CLOCK_TIME_IS_VALID(self->lastPts_) && GST_CLOCK_TIME_IS_VALID(self->lastDuration_)) {
            pts = self->lastPts_ + self->lastDuration_;  // more output than input: continue the clock
            duration = self->lastDuration_;
        }
        self->lastPts_ = pts;
        self->lastDuration_ = duration;
        GST_BUFFER_PTS(buffer) = pts;
        GST_BUFFER_DTS(buffer) = pts;
        GST_BUFFER_DURATION(buffer) = duration;
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        // The delivered count restarts at each flush as well as at Rebuild.
        self->delivered_ = 0;
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT && self->restamp_) {
        std::lock_guard lock(self->stampLock_);
        // The output segment is replaced by the encoder's input segment, keeping its seqnum, so
        // the restamped input times are read on the segment they came with.
        if (self->haveInputSegment_) {
            GstEvent* replacement = gst_event_new_segment(&self->inputSegment_);
            gst_event_set_seqnum(replacement, gst_event_get_seqnum(event));
            gst_event_unref(event);
            GST_PAD_PROBE_INFO_DATA(info) = replacement;
        }
    }
    return GST_PAD_PROBE_OK;
}

// Nothing is ever counted as dropped.
HRESULT MpegVideoEncoderFilter::GetNumDropped(long* dropped) {
    if (!dropped) return E_POINTER;
    *dropped = 0;
    return S_OK;
}

// Frames the encoder has output since the last flush or Rebuild.
HRESULT MpegVideoEncoderFilter::GetNumNotDropped(long* notDropped) {
    if (!notDropped) return E_POINTER;
    *notDropped = delivered_.load();
    return S_OK;
}

namespace {
// A frame rate as people write it: 25, 29.97, 23.98.
std::string FpsText(double fps) {
    // The classic locale keeps a '.' decimal point. Four significant digits give 29.97 for
    // 30000/1001, 23.98 for 24000/1001 and 25 for 25.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::setprecision(4) << fps;
    return text.str();
}
}  // namespace

// True once a caps event with a size has passed since the last Rebuild.
bool MpegVideoEncoderFilter::FormatKnown() const {
    std::lock_guard lock(pictureLock_);
    return picture_.has_value();
}

// Uses the live settings_ and kind_, not the chain snapshot, so the text follows edits made since
// the last Rebuild. The picture is copied under its lock before planning.
std::vector<std::string> MpegVideoEncoderFilter::ReportLines() const {
    std::vector<std::string> lines;
    std::string how = encoderInUse_.empty() ? std::string("none") : encoderInUse_;
    if (gpuInUse_) how += " (VA-API)";
    else if (settings_.gpu) how += " (software; " + gpuNote_ + ")";
    else how += " (software; \"Use GPU if possible\" is off)";
    lines.push_back("Video encoder: " + how);

    std::optional<Picture> picture;
    {
        std::lock_guard lock(pictureLock_);
        picture = picture_;
    }
    // Until a stream's picture is known, "automatic" is said as such, not as a guess.
    const VideoRatePlan plan = picture ? PlanVideoRate(settings_, kind_, codecInUse_, picture->width, picture->height, picture->fps)
                                       : PlanVideoRate(settings_, kind_, codecInUse_, 0, 0, 0);
    const DiscRules* disc = DiscRulesOf(kind_);
    std::string rate;
    if (plan.quality) rate = "constant quality (quantiser " + std::to_string(settings_.quantiser) + ")";
    else if (!picture && !settings_.bitrateKbps && !disc) rate = std::string(settings_.rateControl == 0 ? "constant" : "variable") + " bit rate from the picture size";
    else if (settings_.rateControl == 0) rate = "constant " + std::to_string(plan.kbps) + " kbit/s";
    else rate = "variable " + std::to_string(plan.kbps) + " kbit/s, at most " + std::to_string(plan.maxKbps) + " kbit/s";
    const std::string gop = picture || settings_.gop ? std::to_string(plan.gop) : std::string("automatic");
    const std::string size = picture ? std::to_string(picture->width) + " × " + std::to_string(picture->height) + " at " +
                                           FpsText(picture->fps) + " fps, "
                                     : std::string();
    // Codecs other than H.264 are shown with 0 B-frames, as they run without them.
    const int bFrames = codecInUse_ == VideoCodec::H264 ? settings_.bFrames : 0;
    static const char* const aspects[] = {"display aspect as the picture", "4:3", "16:9"};
    lines.push_back(std::string("Video: ") + VideoCodecName(codecInUse_) + ", " + size + rate + ", GOP " + gop + ", " +
                    std::to_string(bFrames) + " B-frames, " + (settings_.interlace ? "interlaced" : "progressive") + ", " +
                    aspects[std::min<int>(settings_.aspect, 2)]);
    for (const std::string& p : VideoProblems(settings_, kind_)) lines.push_back("Warning: " + p);
    if (!lastError_.empty()) lines.push_back("Warning: Video: " + lastError_);
    return lines;
}

// Only the disc rule messages, without the general interlace and B-frame notes.
std::vector<std::string> MpegVideoEncoderFilter::DiscRuleWarnings() const {
    std::vector<std::string> lines;
    for (const std::string& p : VideoDiscProblems(settings_, kind_)) lines.push_back("Warning: " + p);
    return lines;
}

// One page whose fields read and write VideoSettings through get and put lambdas. The kind is
// copied when the page is built, and the automatic-codec label and B-frame rule use that copy.
std::vector<PropertyPage> MpegVideoEncoderFilter::GetPages() {
    PropertyPage page;
    page.title = "MPEG Video";
    auto field = [this](std::string label, PropertyField::Kind kind, int lo, int hi, std::string unit,
                        auto get, auto put) {
        PropertyField f = SettingsField(std::move(label), kind, lo, hi, get, put);
        f.unit = std::move(unit);
        return f;
    };
    using K = PropertyField::Kind;
    // Squeezes values into one byte; the field bounds and Check do the real range checking.
    auto byte = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    const std::uint8_t kind = kind_;
    // Field indexes, for the enabledWhen rules.
    enum { kCodec, kRateControl };

    // Codec and rate control must stay the first two fields pushed, because the enabledWhen rules
    // read shown[kCodec] and shown[kRateControl].
    PropertyField codec = field("Codec", K::Choice, 0, 4, "", [](const VideoSettings& s) { return s.codec; },
                                [byte](VideoSettings& s, int v) { s.codec = byte(v); });
    codec.choices = {std::string("Automatic (") + VideoCodecName(ResolveVideoCodec(VideoCodec::Auto, kind)) + " for " +
                         KindShortName(kind) + ")",
                     "MPEG-1", "MPEG-2", "MPEG-4 Part 2", "H.264"};
    codec.tip = "A codec the output kind cannot carry is replaced by the automatic one.";
    page.fields.push_back(codec);
    PropertyField rc = field("Rate control", K::Choice, 0, 2, "", [](const VideoSettings& s) { return s.rateControl; },
                             [byte](VideoSettings& s, int v) { s.rateControl = byte(v); });
    rc.choices = {"Constant bit rate", "Variable bit rate with maximum", "Constant quality"};
    page.fields.push_back(rc);

    // 0 in a rate or the GOP means automatic: the disc's rules, or the picture size.
    std::string rateTip = "Automatic: the disc's rate on VCD, SVCD, DVD; else one from the picture size.";
    if (const DiscRules* disc = DiscRulesOf(kind))
        rateTip += std::string(" ") + disc->name + ": at most " + std::to_string(disc->maxVideoKbps) + " kbit/s" +
                   (disc->constantVideoRate ? ", constant" : "") + ".";
    PropertyField bitrate = field("Bit rate", K::Integer, 0, 50000, "kbit/s",
                                  [](const VideoSettings& s) { return s.bitrateKbps; },
                                  [](VideoSettings& s, int v) {
                                      // Negative input stores 0, which means automatic.
                                      s.bitrateKbps = static_cast<std::uint32_t>(std::max(v, 0));
                                      // Raising the bit rate past a given maximum carries the maximum along.
                                      if (s.maxBitrateKbps && s.maxBitrateKbps < s.bitrateKbps && s.bitrateKbps <= 80000)
                                          s.maxBitrateKbps = s.bitrateKbps;
                                  });
    bitrate.tip = rateTip;
    bitrate.automaticText = "Automatic";
    bitrate.leastManual = 100;
    // Editable unless constant quality is shown; the maximum only for variable rate, the quantiser
    // only for constant quality. Each rule checks the list length first.
    bitrate.enabledWhen = [](const std::vector<int>& shown) { return shown.size() > kRateControl && shown[kRateControl] != 2; };
    page.fields.push_back(bitrate);
    PropertyField maxrate = field("Maximum bit rate", K::Integer, 0, 80000, "kbit/s",
                                  [](const VideoSettings& s) { return s.maxBitrateKbps; },
                                  [](VideoSettings& s, int v) { s.maxBitrateKbps = static_cast<std::uint32_t>(std::max(v, 0)); });
    maxrate.tip = rateTip;
    maxrate.automaticText = "Automatic";
    maxrate.leastManual = 100;
    maxrate.enabledWhen = [](const std::vector<int>& shown) { return shown.size() > kRateControl && shown[kRateControl] == 1; };
    page.fields.push_back(maxrate);
    PropertyField quant = field("Quantiser", K::Integer, 2, 31, "", [](const VideoSettings& s) { return s.quantiser; },
                                [byte](VideoSettings& s, int v) { s.quantiser = byte(v); });
    quant.tip = "Lower is better quality and a larger file.";
    quant.enabledWhen = [](const std::vector<int>& shown) { return shown.size() > kRateControl && shown[kRateControl] == 2; };
    page.fields.push_back(quant);

    PropertyField gop = field("GOP length", K::Integer, 0, 300, "frames", [](const VideoSettings& s) { return s.gop; },
                              [](VideoSettings& s, int v) { s.gop = static_cast<std::uint16_t>(std::clamp(v, 0, 65535)); });
    gop.tip = "Automatic: 15 frames PAL, 18 NTSC for MPEG-1/2; 10 seconds otherwise. Discs allow at most 15 (PAL) or 18 (NTSC).";
    gop.automaticText = "Automatic";
    gop.leastManual = 1;
    page.fields.push_back(gop);
    const VideoCodec autoCodec = ResolveVideoCodec(VideoCodec::Auto, kind);
    PropertyField bframes = field("B-frames", K::Integer, 0, 2, "", [](const VideoSettings& s) { return s.bFrames; },
                                  [byte](VideoSettings& s, int v) { s.bFrames = byte(v); });
    bframes.tip = "H.264 only: the MPEG-1, MPEG-2 and MPEG-4 Part 2 encoders run without B-frames, so that every "
                  "frame keeps its own time stamp.";
    // Enabled when the shown codec, clamped to 0..4, resolves to H.264 for this kind. It is also
    // enabled when Automatic is shown and the kind's automatic codec is H.264.
    bframes.enabledWhen = [autoCodec, kind](const std::vector<int>& shown) {
        if (shown.empty()) return false;
        const VideoCodec c = ResolveVideoCodec(static_cast<VideoCodec>(std::clamp(shown[kCodec], 0, 4)), kind);
        return c == VideoCodec::H264 || (shown[kCodec] == 0 && autoCodec == VideoCodec::H264);
    };
    page.fields.push_back(bframes);
    PropertyField inter = field("Scan", K::Choice, 0, 1, "", [](const VideoSettings& s) { return s.interlace; },
                                [byte](VideoSettings& s, int v) { s.interlace = byte(v); });
    inter.choices = {"Progressive", "Interlaced"};
    inter.tip = "MPEG-1 has no interlaced coding.";
    page.fields.push_back(inter);
    PropertyField aspect = field("Display aspect", K::Choice, 0, 2, "", [](const VideoSettings& s) { return s.aspect; },
                                 [byte](VideoSettings& s, int v) { s.aspect = byte(v); });
    aspect.choices = {"Automatic (as the picture)", "4:3", "16:9"};
    page.fields.push_back(aspect);
    PropertyField gpu = field("Use the GPU encoder when available (VA-API)", K::Flag, 0, 1, "",
                              [](const VideoSettings& s) { return s.gpu ? 1 : 0; },
                              [](VideoSettings& s, int v) { s.gpu = v != 0; });
    gpu.tip = "START sets this from \"Use GPU if possible\" in the main window. Without a VA-API encoder or device "
              "the software encoder runs; the status line says which.";
    page.fields.push_back(gpu);
    // The status is rebuilt on each call, so it follows the current settings and the picture seen
    // so far.
    page.status = [this] { return StatusText(ReportLines()); };
    return {page};
}

}  // namespace mpegconv
