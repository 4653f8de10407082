#include "filters/video_scaler.h"

#include "filters/element_props.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace mpegconv {

const std::array<ScalerSize, 9> kScalerSizes{{
    {352, 288, "352 × 288 (VCD PAL)"},
    {352, 240, "352 × 240 (VCD NTSC)"},
    {480, 576, "480 × 576 (SVCD PAL)"},
    {480, 480, "480 × 480 (SVCD NTSC)"},
    {720, 576, "720 × 576 (DVD PAL)"},
    {720, 480, "720 × 480 (DVD NTSC)"},
    {640, 480, "640 × 480"},
    {1280, 720, "1280 × 720"},
    {1920, 1080, "1920 × 1080"},
}};

namespace {
constexpr char kMagic[] = "MPSC";
constexpr std::uint16_t kVersion = 1;
constexpr std::uint8_t kLastSizeMode = ScalerSettings::kSizeNamed + kScalerSizes.size() - 1;

struct Rate { int num, den; const char* label; };
constexpr std::array<Rate, 10> kRates{{{0, 1, "Automatic (the source's; the disc's for VCD, SVCD, DVD)"},
                                       {24000, 1001, "23.976"}, {24, 1, "24"}, {25, 1, "25"},
                                       {30000, 1001, "29.97"}, {30, 1, "30"}, {50, 1, "50"},
                                       {60000, 1001, "59.94"}, {60, 1, "60"},
                                       {0, 1, "Same as source (also on discs)"}}};

// Widths and heights of television pictures, whose pixels are not square.
bool IsTvSize(int width, int height) {
    const bool tvWidth = width == 352 || width == 480 || width == 704 || width == 720;
    const bool tvHeight = height == 240 || height == 288 || height == 480 || height == 576;
    return tvWidth && tvHeight;
}

void Reduce(int& n, int& d) {
    const int g = std::gcd(n, d);
    if (g > 1) { n /= g; d /= g; }
}

bool SameRate(int n1, int d1, int n2, int d2) {
    return n1 > 0 && d1 > 0 && n2 > 0 && d2 > 0 && static_cast<long long>(n1) * d2 == static_cast<long long>(n2) * d1;
}

// The sizes a disc player takes for each kind of disc.
bool DiscSizeLegal(std::uint8_t kind, int width, int height) {
    const auto k = static_cast<OutputKind>(kind);
    auto is = [&](int w, int h) { return width == w && height == h; };
    if (k == OutputKind::Vcd) return is(352, 288) || is(352, 240);
    if (k == OutputKind::Svcd) return is(480, 576) || is(480, 480);
    if (k == OutputKind::Dvd)
        return is(720, 576) || is(720, 480) || is(704, 576) || is(704, 480) || is(352, 576) || is(352, 480) ||
               is(352, 288) || is(352, 240);
    return true;
}

std::string SizeText(int w, int h) { return std::to_string(w) + " × " + std::to_string(h); }
}  // namespace

// ---- state ----

std::string ScalerSettings::Check() const {
    if (sizeMode > kLastSizeMode) return "The output size choice must be 0 to " + std::to_string(kLastSizeMode) + ".";
    if (shape > 1) return "The shape must be 0 (keep, black bars) or 1 (stretch).";
    if (deinterlace > 2) return "Deinterlace must be 0 (off), 1 (automatic) or 2 (on).";
    if (frameRate > kRateSource) return "The frame rate choice must be 0 to 9.";
    if (width < 16 || width > 4096 || width % 2) return "The width must be an even number from 16 to 4096.";
    if (height < 16 || height > 4096 || height % 2) return "The height must be an even number from 16 to 4096.";
    return {};
}

state::Bytes ScalerSettings::Encode() const {
    using namespace state;
    Bytes b = NewRecord(kMagic, kVersion, kSize);
    Put8(b, 8, sizeMode);
    Put8(b, 9, shape);
    Put8(b, 10, deinterlace);
    Put8(b, 11, frameRate);
    Put16(b, 12, width);
    Put16(b, 14, height);
    Seal(b);
    return b;
}

HRESULT ScalerSettings::Decode(const state::Bytes& b, ScalerSettings& out) {
    using namespace state;
    if (const HRESULT hr = CheckHeader(b, kMagic, kVersion, kSize); Failed(hr)) return hr;
    if (!Sealed(b) || !ZeroRange(b, 16, 28)) return VFW_E_INVALID_FILE_FORMAT;
    ScalerSettings s;
    s.sizeMode = Get8(b, 8);
    s.shape = Get8(b, 9);
    s.deinterlace = Get8(b, 10);
    s.frameRate = Get8(b, 11);
    s.width = Get16(b, 12);
    s.height = Get16(b, 14);
    if (!s.Check().empty()) return VFW_E_INVALID_FILE_FORMAT;
    out = s;
    return S_OK;
}

// ---- planning ----

ScalerPlan PlanScaling(const ScalerSettings& s, std::uint8_t kind, const VideoFormat& source) {
    ScalerPlan plan;
    const DiscRules* disc = DiscRulesOf(kind);

    // Frame rate first: on a disc it decides between PAL and NTSC sizes.
    if (s.frameRate >= 1 && s.frameRate <= 8) {
        plan.rateN = kRates[s.frameRate].num;
        plan.rateD = kRates[s.frameRate].den;
    } else if (s.frameRate == ScalerSettings::kRateAutomatic && disc) {
        const bool pal = SystemForRate(source.rateN, source.rateD) == TvSystem::Pal;
        plan.rateN = pal ? 25 : 30000;
        plan.rateD = pal ? 1 : 1001;
    }
    plan.convertRate = plan.rateN > 0 && !SameRate(plan.rateN, plan.rateD, source.rateN, source.rateD);
    const int outN = plan.rateN ? plan.rateN : source.rateN;
    const int outD = plan.rateN ? plan.rateD : source.rateD;

    if (s.sizeMode == ScalerSettings::kSizeCustom) {
        plan.width = s.width;
        plan.height = s.height;
    } else if (s.sizeMode >= ScalerSettings::kSizeNamed) {
        const ScalerSize& named = kScalerSizes[s.sizeMode - ScalerSettings::kSizeNamed];
        plan.width = named.width;
        plan.height = named.height;
    } else if (s.sizeMode == ScalerSettings::kSizeAutomatic && disc) {
        DiscSize(*disc, SystemForRate(outN, outD), plan.width, plan.height);
    }

    // A source bigger than the codec can describe is scaled down, its shape kept.
    const int largest = MaxPictureSide(kind);
    if (!plan.width && (source.width > largest || source.height > largest) && source.width > 0 && source.height > 0) {
        const double factor = std::min(double(largest) / source.width, double(largest) / source.height);
        plan.width = std::max(16, static_cast<int>(source.width * factor) / 2 * 2);
        plan.height = std::max(16, static_cast<int>(source.height * factor) / 2 * 2);
        plan.parN = source.parN > 0 ? source.parN : 1;
        plan.parD = source.parD > 0 ? source.parD : 1;
        plan.shrunk = true;
    }

    if (plan.width) {
        if (IsTvSize(plan.width, plan.height) && !plan.shrunk) {
            const double sourceDar = source.height > 0 && source.parD > 0
                                         ? double(source.width) * source.parN / (double(source.height) * source.parD)
                                         : 4.0 / 3;
            const bool wide = sourceDar >= 1.55 && plan.width != 352 && (!disc || disc->wideAllowed);
            plan.parN = (wide ? 16 : 4) * plan.height;
            plan.parD = (wide ? 9 : 3) * plan.width;
            Reduce(plan.parN, plan.parD);
        }
        plan.caps = "video/x-raw,width=" + std::to_string(plan.width) + ",height=" + std::to_string(plan.height) +
                    ",pixel-aspect-ratio=" + std::to_string(plan.parN) + "/" + std::to_string(plan.parD);
    } else {
        plan.caps = "video/x-raw";
    }
    return plan;
}

int MaxPictureSide(std::uint8_t kind) { return NeedsMpegRate(KindInfo(kind).video) ? 4094 : 4096; }

std::string PictureSizeProblem(const ScalerSettings& s, std::uint8_t kind) {
    int width = 0, height = 0;
    if (s.sizeMode == ScalerSettings::kSizeCustom) {
        width = s.width;
        height = s.height;
    } else if (s.sizeMode >= ScalerSettings::kSizeNamed) {
        width = kScalerSizes[s.sizeMode - ScalerSettings::kSizeNamed].width;
        height = kScalerSizes[s.sizeMode - ScalerSettings::kSizeNamed].height;
    }
    const int largest = MaxPictureSide(kind);
    if (width <= largest && height <= largest) return {};
    return "Scaler: " + SizeText(width, height) + " is larger than " + VideoCodecName(KindInfo(kind).video) +
           " can carry (at most " + std::to_string(largest) + " on a side); choose a smaller output size.";
}

std::vector<std::string> ScalerDiscProblems(const ScalerSettings& s, std::uint8_t kind, const VideoFormat* source) {
    std::vector<std::string> problems;
    const DiscRules* disc = DiscRulesOf(kind);
    if (!disc) return problems;
    VideoFormat assumed;
    if (source) assumed = *source;
    const ScalerPlan plan = PlanScaling(s, kind, assumed);
    const std::string name = disc->name;
    int palW = 0, palH = 0, ntscW = 0, ntscH = 0;
    DiscSize(*disc, TvSystem::Pal, palW, palH);
    DiscSize(*disc, TvSystem::Ntsc, ntscW, ntscH);
    const std::string sizes = SizeText(palW, palH) + " (PAL) or " + SizeText(ntscW, ntscH) + " (NTSC)";

    const int width = plan.width ? plan.width : assumed.width;
    const int height = plan.width ? plan.height : assumed.height;
    if (!plan.width && !source) {
        problems.push_back("Scaler: \"same as source\" keeps the source's size, but a " + name + " needs " + sizes + ".");
    } else if (width && !DiscSizeLegal(kind, width, height)) {
        problems.push_back("Scaler: " + SizeText(width, height) + " breaks the " + name + " rules (" + sizes + ").");
    }
    const int rateN = plan.rateN ? plan.rateN : assumed.rateN;
    const int rateD = plan.rateN ? plan.rateD : assumed.rateD;
    const bool pal = SameRate(rateN, rateD, 25, 1), ntsc = SameRate(rateN, rateD, 30000, 1001);
    if (!plan.rateN && !source) {
        problems.push_back("Scaler: \"same as source\" keeps the source's frame rate, but a " + name +
                           " needs 25 fps (PAL) or 29.97 fps (NTSC).");
    } else if (rateN > 0 && !pal && !ntsc) {
        problems.push_back("Scaler: " + std::string(s.frameRate <= 8 && s.frameRate ? kRates[s.frameRate].label : "the source's rate") +
                           " fps breaks the " + name + " rules (25 fps PAL or 29.97 fps NTSC).");
    } else if (height && (pal || ntsc) && (height == 576 || height == 288) != pal) {
        problems.push_back("Scaler: " + std::to_string(height) + " lines at " + (pal ? "25" : "29.97") +
                           " fps mix PAL and NTSC; " + name + " players expect " + sizes + ".");
    }
    return problems;
}

// ---- filter ----

std::shared_ptr<VideoScalerFilter> VideoScalerFilter::Create() {
    if (!FactoriesExist({"videoconvert", "videoscale", "videorate", "capsfilter", "identity"})) return nullptr;
    return std::shared_ptr<VideoScalerFilter>(new VideoScalerFilter());
}

VideoScalerFilter::VideoScalerFilter() : ConfigurableFilter("Scaler") {
    sinkGhost_ = AddGhost("sink", GST_PAD_SINK);
    srcGhost_ = AddGhost("src", GST_PAD_SRC);
    sinkProbe_ = PadProbe(sinkGhost_, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &OnSinkEvent, this);
    Rebuild();
}

VideoScalerFilter::~VideoScalerFilter() { sinkProbe_.remove(); }

void VideoScalerFilter::Rebuild() {
    Retarget(sinkGhost_, nullptr, nullptr);
    Retarget(srcGhost_, nullptr, nullptr);
    ClearInner();
    scale_ = convert_ = sizeCaps_ = rate_ = rateCaps_ = out_ = nullptr;
    usingRatePath_ = false;
    lastError_.clear();
    // What the streaming thread plans with: the page may change the settings meanwhile, and a
    // change reaches the chain at the next rebuild, as with the encoders.
    chainSettings_ = settings_;
    chainKind_ = kind_;
    {
        std::lock_guard lock(formatLock_);
        haveSource_ = false;
        outputCaps_.clear();
    }

    GstElement* convert = AddInner("videoconvert", "convert");
    GstElement* deinterlace = nullptr;
    if (settings_.deinterlace != 0) {
        deinterlace = AddInner("deinterlace", "deinterlace");
        if (deinterlace) SetPropertyText(deinterlace, "mode", settings_.deinterlace == 1 ? "auto" : "interlaced");
        else lastError_ = "deinterlace is not installed; frames pass as they are.";
    }
    GstElement* scale = AddInner("videoscale", "scale");
    sizeCaps_ = AddInner("capsfilter", "sizecaps");
    rate_ = AddInner("videorate", "rate");
    rateCaps_ = AddInner("capsfilter", "ratecaps");
    out_ = AddInner("identity", "out");
    if (!convert || !scale || !sizeCaps_ || !rate_ || !rateCaps_ || !out_) {
        lastError_ = "A GStreamer element of the scaler is missing.";
        return;
    }
    SetPropertyText(scale, "add-borders", settings_.shape == 0 ? "true" : "false");
    scale_ = scale;
    convert_ = convert;
    ApplyThreads();
    // Outside the disc kinds colours pass unconverted (the size caps carry the source's tagging).
    if (!IsDiscKind(kind_)) {
        SetPropertyText(scale, "matrix-mode", "none");
        SetPropertyText(convert, "matrix-mode", "none");
    }

    std::vector<GstElement*> chain{convert};
    if (deinterlace) chain.push_back(deinterlace);
    for (GstElement* e : {scale, sizeCaps_, rate_, rateCaps_, out_}) chain.push_back(e);
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (!gst_element_link(chain[i - 1], chain[i])) {
            lastError_ = "The scaler chain could not be linked.";
            return;
        }
    }
    // Start on the videorate path, so that caps queries before the first stream accept any rate.
    usingRatePath_ = true;
    Retarget(sinkGhost_, convert, "sink");
    Retarget(srcGhost_, out_, "src");
}

void VideoScalerFilter::SetThreads(unsigned threads) {
    threads_ = std::max(1u, threads);
    ApplyThreads();
}

void VideoScalerFilter::ApplyThreads() {
    // Scaling an HD picture costs about half its decoding; when the picture chain is the graph's
    // costlier half (pipeline/thread_plan.h) the picture is cut in bands worked on at once.
    for (GstElement* element : {scale_, convert_}) {
        if (element) g_object_set(element, "n-threads", threads_, nullptr);
    }
}

void VideoScalerFilter::UseRatePath(bool use) {
    if (usingRatePath_ == use || !sizeCaps_ || !out_) return;
    SwitchSection(sizeCaps_, rate_, rateCaps_, out_, use);
    usingRatePath_ = use;
}

GstPadProbeReturn VideoScalerFilter::OnSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<VideoScalerFilter*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS || !self->sizeCaps_) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    const GstStructure* s = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    VideoFormat source;
    if (s) {
        gst_structure_get_int(s, "width", &source.width);
        gst_structure_get_int(s, "height", &source.height);
        if (!gst_structure_get_fraction(s, "pixel-aspect-ratio", &source.parN, &source.parD)) source.parN = source.parD = 1;
        gst_structure_get_fraction(s, "framerate", &source.rateN, &source.rateD);
    }
    // The plan is made on the streaming thread before the caps reach the inner elements, so the
    // caps filters are set and the chain relinked while no data is inside it.
    const ScalerPlan plan = PlanScaling(self->chainSettings_, self->chainKind_, source);
    if (plan.shrunk) {
        const std::string text = "The picture of " + SizeText(source.width, source.height) + " is larger than " +
                                 VideoCodecName(KindInfo(self->chainKind_).video) + " can carry; it is scaled to " +
                                 SizeText(plan.width, plan.height) + ", its shape kept.";
        GST_ELEMENT_WARNING(self->Element(), STREAM, FORMAT, ("%s", text.c_str()), (nullptr));
    }
    std::string sizeText = plan.caps;
    // Outside the disc kinds a resized picture keeps the source's colours as they are, tagged as
    // they came: converting HD colours to SD ones costs three times the scaling itself.
    const char* colorimetry = s ? gst_structure_get_string(s, "colorimetry") : nullptr;
    if (plan.width && colorimetry && !IsDiscKind(self->chainKind_)) sizeText += std::string(",colorimetry=") + colorimetry;
    CapsHandle sizeCaps = CapsHandle::adopt(gst_caps_from_string(sizeText.c_str()));
    g_object_set(self->sizeCaps_, "caps", sizeCaps.get(), nullptr);
    if (plan.convertRate) {
        const std::string rateText = "video/x-raw,framerate=" + std::to_string(plan.rateN) + "/" + std::to_string(plan.rateD);
        CapsHandle rateCaps = CapsHandle::adopt(gst_caps_from_string(rateText.c_str()));
        g_object_set(self->rateCaps_, "caps", rateCaps.get(), nullptr);
    }
    self->UseRatePath(plan.convertRate);

    const int w = plan.width ? plan.width : source.width, h = plan.width ? plan.height : source.height;
    const int pn = plan.width ? plan.parN : source.parN, pd = plan.width ? plan.parD : source.parD;
    const int rn = plan.rateN ? plan.rateN : source.rateN, rd = plan.rateN ? plan.rateD : source.rateD;
    std::lock_guard lock(self->formatLock_);
    self->haveSource_ = true;
    self->source_ = source;
    self->outputCaps_ = std::to_string(w) + " × " + std::to_string(h) + ", pixel aspect " + std::to_string(pn) + ":" +
                        std::to_string(pd) + ", " + (rn > 0 ? std::to_string(rn) + "/" + std::to_string(rd) + " fps" : "variable rate") +
                        (plan.convertRate ? " (frame rate converted)" : "");
    return GST_PAD_PROBE_OK;
}

std::string VideoScalerFilter::OutputCaps() const {
    std::lock_guard lock(formatLock_);
    return outputCaps_;
}

std::vector<std::string> VideoScalerFilter::ReportLines() const {
    std::vector<std::string> lines;
    const ScalerSettings& s = settings_;
    std::string what = "Scaler: ";
    if (s.sizeMode == ScalerSettings::kSizeCustom) what += SizeText(s.width, s.height);
    else if (s.sizeMode >= ScalerSettings::kSizeNamed) what += kScalerSizes[s.sizeMode - ScalerSettings::kSizeNamed].label;
    else if (s.sizeMode == ScalerSettings::kSizeAutomatic && IsDiscKind(kind_)) what += std::string("the ") + DiscRulesOf(kind_)->name + " size";
    else what += "source size";
    what += s.shape ? ", stretched" : ", shape kept";
    what += s.deinterlace == 0 ? "" : s.deinterlace == 1 ? ", deinterlacing interlaced sources" : ", deinterlacing";
    if (s.frameRate >= 1 && s.frameRate <= 8) what += std::string(", ") + kRates[s.frameRate].label + " fps";
    else if (s.frameRate == 0 && IsDiscKind(kind_)) what += std::string(", the ") + DiscRulesOf(kind_)->name + " frame rate";
    else what += ", source frame rate";
    lines.push_back(what);
    VideoFormat source;
    bool known = false;
    std::string output;
    {
        std::lock_guard lock(formatLock_);
        known = haveSource_;
        source = source_;
        output = outputCaps_;
    }
    if (known) lines.push_back("Scaler output: " + output);
    for (std::string& p : ScalerDiscProblems(s, kind_, known ? &source : nullptr)) lines.push_back("Warning: " + p);
    if (!lastError_.empty()) lines.push_back("Warning: Scaler: " + lastError_);
    return lines;
}

bool VideoScalerFilter::FormatKnown() const {
    std::lock_guard lock(formatLock_);
    return haveSource_;
}

std::vector<std::string> VideoScalerFilter::DiscRuleWarnings() const {
    VideoFormat source;
    bool known = false;
    {
        std::lock_guard lock(formatLock_);
        known = haveSource_;
        source = source_;
    }
    std::vector<std::string> lines;
    for (std::string& p : ScalerDiscProblems(settings_, kind_, known ? &source : nullptr)) lines.push_back("Warning: " + p);
    return lines;
}

std::vector<PropertyPage> VideoScalerFilter::GetPages() {
    using K = PropertyField::Kind;
    PropertyPage page;
    page.title = "Scaler";
    auto make = [this](std::string label, K kind, int lo, int hi, std::vector<std::string> choices,
                       auto get, auto put) {
        PropertyField f = SettingsField(std::move(label), kind, lo, hi, get, put);
        f.choices = std::move(choices);
        return f;
    };
    auto byte = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    auto word = [](int v) { return static_cast<std::uint16_t>(std::clamp(v, 0, 65535)); };

    std::vector<std::string> sizes{"Automatic (the source's; the disc's for VCD, SVCD, DVD)", "Custom (width × height below)",
                                   "Same as source (also on discs)"};
    for (const ScalerSize& named : kScalerSizes) sizes.emplace_back(named.label);
    PropertyField size = make("Output size", K::Choice, 0, kLastSizeMode, sizes,
                              [](const ScalerSettings& s) { return s.sizeMode; },
                              [byte](ScalerSettings& s, int v) { s.sizeMode = byte(v); });
    size.tip = "Discs take only their own sizes: VCD 352 × 288 / 240, SVCD 480 × 576 / 480, DVD 720 × 576 / 480.";
    page.fields.push_back(size);
    PropertyField width = make("Width", K::Integer, 16, 4096, {}, [](const ScalerSettings& s) { return s.width; },
                               [word](ScalerSettings& s, int v) { s.width = word(v); });
    width.unit = "pixels";
    width.tip = "An even number of pixels.";
    width.enabledWhen = [](const std::vector<int>& shown) { return !shown.empty() && shown[0] == ScalerSettings::kSizeCustom; };
    page.fields.push_back(width);
    PropertyField height = make("Height", K::Integer, 16, 4096, {}, [](const ScalerSettings& s) { return s.height; },
                                [word](ScalerSettings& s, int v) { s.height = word(v); });
    height.unit = "pixels";
    height.tip = width.tip;
    height.enabledWhen = width.enabledWhen;
    page.fields.push_back(height);
    // The shape only matters when the picture is scaled to another size.
    const bool disc = IsDiscKind(kind_);
    PropertyField shape = make("Shape", K::Choice, 0, 1, {"Keep the shape (black bars)", "Stretch to fill"},
                               [](const ScalerSettings& s) { return s.shape; },
                               [byte](ScalerSettings& s, int v) { s.shape = byte(v); });
    shape.enabledWhen = [disc](const std::vector<int>& shown) {
        return !shown.empty() && shown[0] != ScalerSettings::kSizeSource && (shown[0] != ScalerSettings::kSizeAutomatic || disc);
    };
    page.fields.push_back(shape);
    page.fields.push_back(make("Deinterlace", K::Choice, 0, 2, {"Off", "Automatic (interlaced sources only)", "On"},
                               [](const ScalerSettings& s) { return s.deinterlace; },
                               [byte](ScalerSettings& s, int v) { s.deinterlace = byte(v); }));
    std::vector<std::string> rates;
    for (const Rate& r : kRates) rates.emplace_back(r.num ? std::string(r.label) + " fps" : r.label);
    PropertyField rate = make("Frame rate", K::Choice, 0, ScalerSettings::kRateSource, rates,
                              [](const ScalerSettings& s) { return s.frameRate; },
                              [byte](ScalerSettings& s, int v) { s.frameRate = byte(v); });
    rate.tip = "The frame rates MPEG video can carry. Frames are only dropped or repeated when the rate changes.";
    page.fields.push_back(rate);
    page.status = [this] { return StatusText(ReportLines()); };
    return {page};
}

}  // namespace mpegconv
