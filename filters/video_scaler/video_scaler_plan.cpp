// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/video_scaler/video_scaler_plan.h"

#include "filters/video_encoder/video_encoder_plan.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

namespace mpegconv {

// A named size's index plus kSizeNamed is its sizeMode value, and SizeWords, ParseSize,
// PlanScaling and PictureSizeProblem all index this way, so this order is part of the persisted
// settings.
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

// Indexed by frameRate: entry 0 (automatic) and entry 9 (source) have num 0, meaning no fixed
// rate, and entries 1 to 8 are the fixed rates PlanScaling and ReportLines accept.
const std::array<ScalerRate, 10> kScalerRates{{{0, 1, "Automatic (the source's; the disc's for VCD, SVCD, DVD)"},
                                              {24000, 1001, "23.976"}, {24, 1, "24"}, {25, 1, "25"},
                                              {30000, 1001, "29.97"}, {30, 1, "30"}, {50, 1, "50"},
                                              {60000, 1001, "59.94"}, {60, 1, "60"},
                                              {0, 1, "Same as source (also on discs)"}}};

namespace {
// Decode refuses a record whose header does not carry this magic and version.
constexpr char kMagic[] = "MPSC";
constexpr std::uint16_t kVersion = 1;

// Widths and heights of television pictures, whose pixels are not square.
bool IsTvSize(int width, int height) {
    // Any listed width goes with any listed height, so 704 × 288 or 352 × 576 count as television
    // sizes too.
    const bool tvWidth = width == 352 || width == 480 || width == 704 || width == 720;
    const bool tvHeight = height == 240 || height == 288 || height == 480 || height == 576;
    return tvWidth && tvHeight;
}

// Example: 9216/6480 has gcd 144 and becomes 64/45; a gcd of 1 leaves the pair as it is.
void Reduce(int& n, int& d) {
    const int g = std::gcd(n, d);
    if (g > 1) { n /= g; d /= g; }
}

// Compared by cross-multiplying in 64 bits, so 30000/1001 equals 60000/2002 without overflow; any
// zero or negative part makes the rates unequal, so an unknown source rate never matches.
bool SameRate(int n1, int d1, int n2, int d2) {
    return n1 > 0 && d1 > 0 && n2 > 0 && d2 > 0 && static_cast<long long>(n1) * d2 == static_cast<long long>(n2) * d1;
}

// The sizes a disc player takes for each kind of disc.
bool DiscSizeLegal(std::uint8_t kind, int width, int height) {
    // DVD takes full, 704-wide, half and quarter sizes in both systems; VCD and SVCD take only
    // their two sizes, and every other kind takes any size.
    const auto k = static_cast<OutputKind>(kind);
    auto is = [&](int w, int h) { return width == w && height == h; };
    if (k == OutputKind::Vcd) return is(352, 288) || is(352, 240);
    if (k == OutputKind::Svcd) return is(480, 576) || is(480, 480);
    if (k == OutputKind::Dvd)
        return is(720, 576) || is(720, 480) || is(704, 576) || is(704, 480) || is(352, 576) || is(352, 480) ||
               is(352, 288) || is(352, 240);
    return true;
}

}  // namespace

std::string PictureSizeText(int width, int height) { return std::to_string(width) + " × " + std::to_string(height); }

// ---- state ----

namespace {

// Values are clamped, not wrapped: 300 stores 255 rather than 44, and Check then refuses it
// through the descriptor's limits.
std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }
std::uint16_t Word16(int v) { return static_cast<std::uint16_t>(std::clamp(v, 0, 65535)); }

// The named sizes follow the three fixed modes with words like "720x576" and values kSizeNamed +
// index, matching kScalerSizes.
std::vector<SettingWord> SizeWords() {
    std::vector<SettingWord> words{{"auto", ScalerSettings::kSizeAutomatic, "Automatic (the source's; the disc's for VCD, SVCD, DVD)"},
                                   {"custom", ScalerSettings::kSizeCustom, "Custom (width × height below)"},
                                   {"source", ScalerSettings::kSizeSource, "Same as source (also on discs)"}};
    for (std::size_t i = 0; i < kScalerSizes.size(); ++i) {
        const ScalerSize& named = kScalerSizes[i];
        words.push_back({std::to_string(named.width) + "x" + std::to_string(named.height),
                         static_cast<int>(ScalerSettings::kSizeNamed + i), named.label});
    }
    return words;
}

// Index kRateAutomatic gets the word "auto", kRateSource gets "source", and the others use their
// label such as "29.97"; only entries with a nonzero num get " fps" in their text.
std::vector<SettingWord> RateWords() {
    std::vector<SettingWord> words;
    for (std::size_t i = 0; i < kScalerRates.size(); ++i) {
        const ScalerRate& r = kScalerRates[i];
        const std::string word = i == ScalerSettings::kRateAutomatic ? "auto" : i == ScalerSettings::kRateSource ? "source" : r.label;
        words.push_back({word, static_cast<int>(i), r.num ? std::string(r.label) + " fps" : std::string(r.label)});
    }
    return words;
}

// "auto", "source" or WIDTHxHEIGHT within the width's and height's limits; a size the page lists
// by name is chosen by name, so that it is said as the page says it.
std::string ParseSize(ScalerSettings& s, const std::string& value) {
    // "automatic" is accepted as well as "auto"; both keep the stored width and height.
    if (value == "auto" || value == "automatic") {
        s.sizeMode = ScalerSettings::kSizeAutomatic;
        return {};
    }
    if (value == "source") {
        s.sizeMode = ScalerSettings::kSizeSource;
        return {};
    }
    // Both halves are parsed into a copy through the width and height descriptors, so a bad half
    // leaves s unchanged; a value without an 'x' is refused.
    const std::size_t x = value.find('x');
    ScalerSettings sized = s;
    const bool taken = x != std::string::npos && setting::Parse(kWidthSetting, sized, value.substr(0, x)).empty() &&
                       setting::Parse(kHeightSetting, sized, value.substr(x + 1)).empty();
    if (!taken) {
        return "auto, source or WIDTHxHEIGHT (even, " + std::to_string(kWidthSetting.least) + " to " +
               std::to_string(kWidthSetting.most) + ")";
    }
    // Example: "720x576" becomes the DVD PAL named size while "800x600" becomes custom; a named
    // match leaves s.width and s.height as they were.
    for (std::size_t i = 0; i < kScalerSizes.size(); ++i) {
        if (kScalerSizes[i].width == sized.width && kScalerSizes[i].height == sized.height) {
            s.sizeMode = static_cast<std::uint8_t>(ScalerSettings::kSizeNamed + i);
            return {};
        }
    }
    s.sizeMode = ScalerSettings::kSizeCustom;
    s.width = sized.width;
    s.height = sized.height;
    return {};
}

// True only when sizeMode indexes an entry of kScalerSizes; values past the table's end are false.
bool NamedSize(const ScalerSettings& s) {
    return s.sizeMode >= ScalerSettings::kSizeNamed && s.sizeMode - ScalerSettings::kSizeNamed < int(kScalerSizes.size());
}

}  // namespace

const SettingDescriptor<ScalerSettings> kOutputSizeSetting{
    .name = "size",
    .label = "Output size",
    .kind = SettingKind::Choice,
    .words = SizeWords(),
    .help = "picture size (WxH: even, 16 to 4096)",
    .values = "auto|source|WxH",
    .read = [](const ScalerSettings& s) { return int(s.sizeMode); },
    .write = [](ScalerSettings& s, int v) { s.sizeMode = Byte(v); },
    .refusal = [](const ScalerSettings&) {
        // kLastSizeMode is the highest size choice the check accepts.
        return "The output size choice must be 0 to " + std::to_string(ScalerSettings::kLastSizeMode) + ".";
    },
    .inWords = [](const ScalerSettings& s, std::uint8_t) -> std::string {
        // Automatic, source and named sizes are told by their word's text; a custom size is told
        // by its width and height.
        if (s.sizeMode == ScalerSettings::kSizeAutomatic || s.sizeMode == ScalerSettings::kSizeSource || NamedSize(s))
            return setting::InSentence(setting::WordOfValue(kOutputSizeSetting, s.sizeMode)->text);
        return PictureSizeText(s.width, s.height);
    },
    .parse = ParseSize,
    .format = [](const ScalerSettings& s) -> std::string {
        // The word written here parses back to the same mode: a named size gives its "WxH" word,
        // which ParseSize maps back to the named entry.
        if (s.sizeMode == ScalerSettings::kSizeAutomatic) return "auto";
        if (s.sizeMode == ScalerSettings::kSizeSource) return "source";
        if (NamedSize(s)) return setting::WordOfValue(kOutputSizeSetting, s.sizeMode)->word;
        return std::to_string(s.width) + "x" + std::to_string(s.height);
    },
};

// Held in 16 bits; Word16 clamps a larger value, which the 16-to-4096 even check then refuses.
const SettingDescriptor<ScalerSettings> kWidthSetting{
    .label = "Width",
    .least = 16,
    .most = 4096,
    .even = true,
    .unit = "pixels",
    .read = [](const ScalerSettings& s) { return int(s.width); },
    .write = [](ScalerSettings& s, int v) { s.width = Word16(v); },
    .refusal = setting::Says<ScalerSettings>("The width must be an even number from 16 to 4096."),
};

const SettingDescriptor<ScalerSettings> kHeightSetting{
    .label = "Height",
    .least = 16,
    .most = 4096,
    .even = true,
    .unit = "pixels",
    .read = [](const ScalerSettings& s) { return int(s.height); },
    .write = [](ScalerSettings& s, int v) { s.height = Word16(v); },
    .refusal = setting::Says<ScalerSettings>("The height must be an even number from 16 to 4096."),
};

const SettingDescriptor<ScalerSettings> kShapeSetting{
    .name = "shape",
    .label = "Shape",
    .kind = SettingKind::Choice,
    .words = {{"keep", 0, "Keep the shape (black bars)"}, {"stretch", 1, "Stretch to fill"}},
    .help = "keep the shape with black bars, or stretch",
    .read = [](const ScalerSettings& s) { return int(s.shape); },
    .write = [](ScalerSettings& s, int v) { s.shape = Byte(v); },
    .refusal = setting::Says<ScalerSettings>("The shape must be 0 (keep, black bars) or 1 (stretch)."),
};

const SettingDescriptor<ScalerSettings> kDeinterlaceSetting{
    .name = "deinterlace",
    .label = "Deinterlace",
    .kind = SettingKind::Choice,
    .words = {{"off", 0, "Off"}, {"auto", 1, "Automatic (interlaced sources, unless the codec keeps fields)"}, {"on", 2, "On"}},
    .help = "deinterlacing",
    .read = [](const ScalerSettings& s) { return int(s.deinterlace); },
    .write = [](ScalerSettings& s, int v) { s.deinterlace = Byte(v); },
    .refusal = setting::Says<ScalerSettings>("Deinterlace must be 0 (off), 1 (automatic) or 2 (on)."),
};

// Values are the indices of kScalerRates, 0 to 9.
const SettingDescriptor<ScalerSettings> kFrameRateSetting{
    .name = "frame-rate",
    .label = "Frame rate",
    .kind = SettingKind::Choice,
    .words = RateWords(),
    .help = "frame rate",
    .values = "auto|source|23.976|24|25|29.97|30|50|59.94|60",
    .read = [](const ScalerSettings& s) { return int(s.frameRate); },
    .write = [](ScalerSettings& s, int v) { s.frameRate = Byte(v); },
    .refusal = setting::Says<ScalerSettings>("The frame rate choice must be 0 to 9."),
};

// The list's order is the page's field order; built once on first call.
const std::vector<const SettingDescriptor<ScalerSettings>*>& ScalerSettingList() {
    static const std::vector<const SettingDescriptor<ScalerSettings>*> list{
        &kOutputSizeSetting, &kWidthSetting, &kHeightSetting, &kShapeSetting, &kDeinterlaceSetting, &kFrameRateSetting};
    return list;
}

// Settings are valid only when every descriptor in ScalerSettingList accepts its value; the text
// returned is empty when all do.
std::string ScalerSettings::Check() const { return setting::Check(ScalerSettingList(), *this); }

// Layout: bytes 8 to 11 hold the four choices and 12 to 15 the width and height as 16-bit words;
// Seal runs after every field is written.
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
    // Header, seal and the zero range 16 to 28 are checked before any field is read, and the
    // settings are checked last; out is written only on success, so a failed decode leaves it as
    // it was.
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

namespace {
// Anything but BottomFirst, Unknown included, gives top-field-first; ScanCaps calls this only for
// a known order.
const char* FieldOrderCaps(FieldOrder order) {
    return order == FieldOrder::BottomFirst ? "bottom-field-first" : "top-field-first";
}

// Fields kept, deinterlaced or coded whole; and the scan the scaler's caps ask for.
void PlanScan(const ScalerSettings& s, const EncodingTarget& target, VideoCodec codec, const VideoFormat& source,
              ScalerPlan& plan) {
    // Mixed and interlaced scans both count as interlaced; deinterlace 0 leaves plan.deinterlace
    // as it was.
    const bool interlaced = source.scan != ScanKind::Progressive;
    const bool carries = EncoderCarriesFields(codec, target.gpu);
    if (s.deinterlace == 2) plan.deinterlace = true;
    else if (s.deinterlace == 1) plan.deinterlace = interlaced && !carries;
    // For an interlaced source exactly one of deinterlace, fieldsKept and codedWhole holds;
    // example: setting "auto" with a codec that carries fields keeps them, while "off" with one
    // that does not codes the frames whole.
    plan.fieldsKept = interlaced && !plan.deinterlace && carries;
    plan.codedWhole = interlaced && !plan.deinterlace && !plan.fieldsKept;
    plan.order = source.order;
}

std::string ScanCaps(const ScalerPlan& plan, const VideoFormat& source) {
    // Deinterlaced, coded-whole and progressive sources all ask for progressive; kept fields name
    // their order when it is known, and an unknown order keeps "mixed" for a mixed source.
    if (!plan.fieldsKept) return ",interlace-mode=progressive";
    if (plan.order != FieldOrder::Unknown)
        return std::string(",interlace-mode=interleaved,field-order=") + FieldOrderCaps(plan.order);
    return source.scan == ScanKind::Mixed ? ",interlace-mode=mixed" : ",interlace-mode=interleaved";
}

// Zero means unknown: a missing height or pixel aspect gives 0, which callers treat as no shape.
double DisplayShape(int width, int height, int parN, int parD) {
    return height > 0 && parD > 0 && parN > 0 ? double(width) * parN / (double(height) * parD) : 0;
}
}  // namespace

// A plan width of 0 keeps the source's size and a rateN of 0 keeps the source's rate.
ScalerPlan PlanScaling(const ScalerSettings& s, std::uint8_t kind, const VideoFormat& source, const EncodingTarget& target) {
    ScalerPlan plan;
    const DiscRules* disc = DiscRulesOf(kind);
    // With the codec on Auto, the output kind's own video codec decides whether fields can be
    // kept.
    const VideoCodec codec = target.codec == VideoCodec::Auto ? KindInfo(kind).video : target.codec;
    PlanScan(s, target, codec, source, plan);

    // Frame rate first: on a disc it decides between PAL and NTSC sizes.
    if (s.frameRate >= 1 && s.frameRate <= 8) {
        plan.rateN = kScalerRates[s.frameRate].num;
        plan.rateD = kScalerRates[s.frameRate].den;
    } else if (s.frameRate == ScalerSettings::kRateAutomatic && disc) {
        // Automatic on a disc follows the source's system: a PAL source gets 25/1, any other
        // 30000/1001.
        const bool pal = SystemForRate(source.rateN, source.rateD) == TvSystem::Pal;
        plan.rateN = pal ? 25 : 30000;
        plan.rateD = pal ? 1 : 1001;
    }
    // Example: a 25/1 source on an automatic PAL disc plans 25/1 and needs no rate conversion; a
    // source with no known rate always counts as different.
    plan.convertRate = plan.rateN > 0 && !SameRate(plan.rateN, plan.rateD, source.rateN, source.rateD);
    // The rate that will leave the chain picks PAL or NTSC for the disc's automatic size.
    const int outN = plan.rateN ? plan.rateN : source.rateN;
    const int outD = plan.rateN ? plan.rateD : source.rateD;

    // Only custom, named, or automatic on a disc fix a size; otherwise width stays 0 for the
    // checks below.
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
    // Only when no size was chosen. Example with 4096: 5000 × 2000 gives factor 0.8192, so 4096 ×
    // 1638; with 4094, 5000 × 2000 gives 4094 × 1636 after rounding down to even. The source's
    // pixel aspect is kept.
    if (!plan.width && (source.width > largest || source.height > largest) && source.width > 0 && source.height > 0) {
        const double factor = std::min(double(largest) / source.width, double(largest) / source.height);
        plan.width = std::max(16, static_cast<int>(source.width * factor) / 2 * 2);
        plan.height = std::max(16, static_cast<int>(source.height * factor) / 2 * 2);
        plan.parN = source.parN > 0 ? source.parN : 1;
        plan.parD = source.parD > 0 ? source.parD : 1;
        plan.shrunk = true;
    }

    // A display aspect set on the encoder is what players show: with the shape kept, the picture
    // gets bars inside it at the source's size rather than being stretched to it.
    const bool aspectSet = target.aspect == 1 || target.aspect == 2;
    // Example with 4:3 set: 720 × 576 at pixel aspect 1/1 has shape 1.25, 6% off 1.333, so the
    // source size is planned with the target's pixel aspect; at 16/15 the shape matches within
    // 0.5% and nothing is planned.
    if (aspectSet && s.shape == 0 && !plan.width && source.width > 0 && source.height > 0) {
        const double sourceShape = DisplayShape(source.width, source.height, source.parN, source.parD);
        const double targetShape = target.aspect == 2 ? 16.0 / 9 : 4.0 / 3;
        if (sourceShape > 0 && std::abs(sourceShape / targetShape - 1) >= 0.005) {
            plan.width = source.width;
            plan.height = source.height;
        }
    }

    if (plan.width) {
        if (aspectSet) {
            // An encoder aspect decides the pixel aspect for any planned size.
            std::tie(plan.parN, plan.parD) = PixelAspectFor(target.aspect, plan.width, plan.height);
        } else if (IsTvSize(plan.width, plan.height) && !plan.shrunk) {
            // Television sizes get a pixel aspect from a 4:3 or 16:9 display; a source with no
            // height counts as 4:3. A 352-wide picture is never wide, nor is a disc without
            // wideAllowed. Example: 720 × 576 gives 64/45 wide, 16/15 narrow.
            const double sourceDar = source.height > 0 && source.parD > 0
                                         ? double(source.width) * source.parN / (double(source.height) * source.parD)
                                         : 4.0 / 3;
            const bool wide = sourceDar >= 1.55 && plan.width != 352 && (!disc || disc->wideAllowed);
            plan.parN = (wide ? 16 : 4) * plan.height;
            plan.parD = (wide ? 9 : 3) * plan.width;
            Reduce(plan.parN, plan.parD);
        }
        // The size and pixel aspect fix the scaler's output.
        plan.caps = "video/x-raw,width=" + std::to_string(plan.width) + ",height=" + std::to_string(plan.height) +
                    ",pixel-aspect-ratio=" + std::to_string(plan.parN) + "/" + std::to_string(plan.parD);
    } else {
        // Without a size, the caps constrain only the scan, so the source's size passes through.
        plan.caps = "video/x-raw";
    }
    plan.caps += ScanCaps(plan, source);
    return plan;
}

// Deinterlacing wins over the other cases; kept fields with no known order say only "interlaced".
std::string ScanText(const ScalerPlan& plan) {
    if (plan.deinterlace) return ", deinterlaced";
    if (plan.codedWhole) return ", interlaced source coded as whole frames (deinterlacing off)";
    if (!plan.fieldsKept) return {};
    if (plan.order == FieldOrder::Unknown) return ", interlaced";
    return plan.order == FieldOrder::BottomFirst ? ", interlaced, bottom field first" : ", interlaced, top field first";
}

// Values the plan left at 0 come from the source. Example: no planned size, source 1920 × 1080,
// 1/1, 25/1 gives "1920 × 1080, pixel aspect 1:1, 25/1 fps"; a rate of 0 or less reads "variable
// rate".
std::string ScalerOutputText(const ScalerPlan& plan, const VideoFormat& source) {
    const int w = plan.width ? plan.width : source.width, h = plan.width ? plan.height : source.height;
    const int pn = plan.width ? plan.parN : source.parN, pd = plan.width ? plan.parD : source.parD;
    const int rn = plan.rateN ? plan.rateN : source.rateN, rd = plan.rateN ? plan.rateD : source.rateD;
    return std::to_string(w) + " × " + std::to_string(h) + ", pixel aspect " + std::to_string(pn) + ":" +
           std::to_string(pd) + ", " + (rn > 0 ? std::to_string(rn) + "/" + std::to_string(rd) + " fps" : "variable rate") +
           (plan.convertRate ? " (frame rate converted)" : "") + ScanText(plan);
}

// Codecs for which NeedsMpegRate holds are limited to 4094 on a side, others to 4096.
int MaxPictureSide(std::uint8_t kind) { return NeedsMpegRate(KindInfo(kind).video) ? 4094 : 4096; }

// Only custom and named sizes are checked; automatic and source leave 0 × 0, which always passes.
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
    return "Scaler: " + PictureSizeText(width, height) + " is larger than " + VideoCodecName(KindInfo(kind).video) +
           " can carry (at most " + std::to_string(largest) + " on a side); choose a smaller output size.";
}

// Non-disc kinds get no problems; without a source the plan is made against a default VideoFormat,
// so only what the settings fix is judged.
std::vector<std::string> ScalerDiscProblems(const ScalerSettings& s, std::uint8_t kind, const VideoFormat* source,
                                            const EncodingTarget& target) {
    std::vector<std::string> problems;
    const DiscRules* disc = DiscRulesOf(kind);
    if (!disc) return problems;
    VideoFormat assumed;
    if (source) assumed = *source;
    const ScalerPlan plan = PlanScaling(s, kind, assumed, target);
    const std::string name = disc->name;
    int palW = 0, palH = 0, ntscW = 0, ntscH = 0;
    DiscSize(*disc, TvSystem::Pal, palW, palH);
    DiscSize(*disc, TvSystem::Ntsc, ntscW, ntscH);
    const std::string sizes = PictureSizeText(palW, palH) + " (PAL) or " + PictureSizeText(ntscW, ntscH) + " (NTSC)";

    const int width = plan.width ? plan.width : assumed.width;
    const int height = plan.width ? plan.height : assumed.height;
    // With no planned size and no source there is nothing to measure, so "same as source" itself
    // is named; with a source known, its size is checked.
    if (!plan.width && !source) {
        problems.push_back("Scaler: \"same as source\" keeps the source's size, but a " + name + " needs " + sizes + ".");
    } else if (width && !DiscSizeLegal(kind, width, height)) {
        problems.push_back("Scaler: " + PictureSizeText(width, height) + " breaks the " + name + " rules (" + sizes + ").");
    }
    const int rateN = plan.rateN ? plan.rateN : assumed.rateN;
    const int rateD = plan.rateN ? plan.rateD : assumed.rateD;
    // Only exactly 25/1 counts as PAL and 30000/1001 as NTSC.
    const bool pal = SameRate(rateN, rateD, 25, 1), ntsc = SameRate(rateN, rateD, 30000, 1001);
    if (!plan.rateN && !source) {
        problems.push_back("Scaler: \"same as source\" keeps the source's frame rate, but a " + name +
                           " needs 25 fps (PAL) or 29.97 fps (NTSC).");
    } else if (rateN > 0 && !pal && !ntsc) {
        // Fixed choices 1 to 8 are named by their label; any other rate here came from the source.
        problems.push_back("Scaler: " + std::string(s.frameRate <= 8 && s.frameRate ? kScalerRates[s.frameRate].label : "the source's rate") +
                           " fps breaks the " + name + " rules (25 fps PAL or 29.97 fps NTSC).");
    } else if (height && (pal || ntsc) && (height == 576 || height == 288) != pal) {
        problems.push_back("Scaler: " + std::to_string(height) + " lines at " + (pal ? "25" : "29.97") +
                           " fps mix PAL and NTSC; " + name + " players expect " + sizes + ".");
    }
    return problems;
}

// fresh_ makes the next Out take the oldest stamp without matching, and lastOwn_ of -1 matches no
// real time.
void DeinterlaceStamps::Reset() {
    queue_.clear();
    fresh_ = true;
    lastOwn_ = -1;
}

// A discontinuity drops every waiting stamp before the new one is queued; past kMaxHeld the oldest
// is dropped.
void DeinterlaceStamps::In(Stamp stamp, bool discont) {
    if (discont) Reset();
    queue_.push_back(stamp);
    if (queue_.size() > kMaxHeld) queue_.pop_front();
}

// After a reset, or for an output without a time, the oldest stamp goes out. Otherwise the first
// stamp whose time lies within half its duration of ownPts is taken, and all older ones are
// dropped. Example: stamps at 0, 40 and 80 ms, each 40 ms long, and ownPts 41 ms: 41 ≥ 20 skips
// the first, 1 < 20 takes the second. An empty queue or no match returns nothing and leaves the
// queue unchanged.
std::optional<DeinterlaceStamps::Stamp> DeinterlaceStamps::Out(std::int64_t ownPts) {
    if (queue_.empty()) return std::nullopt;
    const bool fresh = fresh_;
    const std::int64_t lastOwn = lastOwn_;
    fresh_ = false;
    lastOwn_ = ownPts;
    std::size_t pick = queue_.size();
    if (fresh || ownPts < 0) {
        pick = 0;
    } else {
        constexpr std::int64_t kFallbackDuration = 20'000'000;  // without a duration: a 50 fps frame
        for (std::size_t i = 0; i < queue_.size() && pick == queue_.size(); ++i) {
            if (queue_[i].pts < 0) continue;
            const std::int64_t d = queue_[i].duration > 0 ? queue_[i].duration : kFallbackDuration;
            const std::int64_t gap = queue_[i].pts > ownPts ? queue_[i].pts - ownPts : ownPts - queue_[i].pts;
            if (gap < d / 2) pick = i;
        }
        // A repeat of the last output time takes the front stamp when every waiting stamp is
        // later.
        if (pick == queue_.size() && ownPts == lastOwn && queue_.front().pts > ownPts) pick = 0;
    }
    if (pick == queue_.size()) return std::nullopt;
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(pick));
    const Stamp stamp = queue_.front();
    queue_.pop_front();
    return stamp;
}

}  // namespace mpegconv
