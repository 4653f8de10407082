// SPDX-License-Identifier: GPL-2.0-or-later
// The video scaler's settings page and its report lines.
#include "filters/video_scaler.h"

#include <algorithm>

namespace mpegconv {

// Builds one line describing the settings, then the output caps once a source format has arrived,
// then each disc-rule problem and the last error as warnings; the wording follows the same choices
// PlanScaling makes.
std::vector<std::string> VideoScalerFilter::ReportLines() const {
    std::vector<std::string> lines;
    const ScalerSettings& s = settings_;
    std::string what = "Scaler: ";
    // Named modes start at 3, so mode 3 reads the first entry of kScalerSizes and mode 11 the
    // last.
    if (s.sizeMode == ScalerSettings::kSizeCustom) what += PictureSizeText(s.width, s.height);
    else if (s.sizeMode >= ScalerSettings::kSizeNamed) what += kScalerSizes[s.sizeMode - ScalerSettings::kSizeNamed].label;
    else if (s.sizeMode == ScalerSettings::kSizeAutomatic && IsDiscKind(kind_)) what += std::string("the ") + DiscRulesOf(kind_)->name + " size";
    else what += "source size";
    what += s.shape ? ", stretched" : ", shape kept";
    // Mode 0 adds nothing; any mode other than 0 or 1 reads as deinterlacing every source.
    what += s.deinterlace == 0   ? ""
            : s.deinterlace == 1 ? ", deinterlacing interlaced sources that the codec cannot code as fields"
                                 : ", deinterlacing";
    // Choices 1..8 are the fixed rates; 0 on a non-disc kind and 9 both keep the source's rate.
    if (s.frameRate >= 1 && s.frameRate <= 8) what += std::string(", ") + kScalerRates[s.frameRate].label + " fps";
    else if (s.frameRate == 0 && IsDiscKind(kind_)) what += std::string(", the ") + DiscRulesOf(kind_)->name + " frame rate";
    else what += ", source frame rate";
    lines.push_back(what);
    VideoFormat source;
    bool known = false;
    // The source fields are copied under formatLock_, so the text and ScalerDiscProblems run
    // without holding the lock.
    std::string output;
    {
        std::lock_guard lock(formatLock_);
        known = haveSource_;
        source = source_;
        output = outputCaps_;
    }
    if (known) lines.push_back("Scaler output: " + output);
    // With no source yet, a null format makes ScalerDiscProblems judge the settings alone.
    for (std::string& p : ScalerDiscProblems(s, kind_, known ? &source : nullptr)) lines.push_back("Warning: " + p);
    if (!lastError_.empty()) lines.push_back("Warning: Scaler: " + lastError_);
    return lines;
}

// The same disc warnings that ReportLines appends, without the settings and output lines.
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
    // Wraps SettingsField and attaches the choice labels, empty for integer fields.
    auto make = [this](std::string label, K kind, int lo, int hi, std::vector<std::string> choices,
                       auto get, auto put) {
        PropertyField f = SettingsField(std::move(label), kind, lo, hi, get, put);
        f.choices = std::move(choices);
        return f;
    };
    // Out-of-range page values are clamped to the field's type rather than wrapped, so 300 stores
    // 255 and -1 stores 0.
    auto byte = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    auto word = [](int v) { return static_cast<std::uint16_t>(std::clamp(v, 0, 65535)); };

    // The label order must match the size modes: 0 automatic, 1 custom, 2 same as source, then
    // kScalerSizes for 3 onwards.
    std::vector<std::string> sizes{"Automatic (the source's; the disc's for VCD, SVCD, DVD)", "Custom (width × height below)",
                                   "Same as source (also on discs)"};
    for (const ScalerSize& named : kScalerSizes) sizes.emplace_back(named.label);
    PropertyField size = make("Output size", K::Choice, 0, ScalerSettings::kLastSizeMode, sizes,
                              [](const ScalerSettings& s) { return s.sizeMode; },
                              [byte](ScalerSettings& s, int v) { s.sizeMode = byte(v); });
    size.tip = "Discs take only their own sizes: VCD 352 × 288 / 240, SVCD 480 × 576 / 480, DVD 720 × 576 / 480.";
    page.fields.push_back(size);
    PropertyField width = make("Width", K::Integer, 16, 4096, {}, [](const ScalerSettings& s) { return s.width; },
                               [word](ScalerSettings& s, int v) { s.width = word(v); });
    width.unit = "pixels";
    width.tip = "An even number of pixels.";
    // shown[0] is the output size field because it is pushed first; moving it would break this
    // test and the shape's.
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
    // Shape has no effect when the source's size is kept: "same as source" on any kind, and
    // automatic on a non-disc kind.
    shape.enabledWhen = [disc](const std::vector<int>& shown) {
        return !shown.empty() && shown[0] != ScalerSettings::kSizeSource && (shown[0] != ScalerSettings::kSizeAutomatic || disc);
    };
    page.fields.push_back(shape);
    page.fields.push_back(make("Deinterlace", K::Choice, 0, 2, {"Off", "Automatic (interlaced sources, unless the codec keeps fields)", "On"},
                               [](const ScalerSettings& s) { return s.deinterlace; },
                               [byte](ScalerSettings& s, int v) { s.deinterlace = byte(v); }));
    std::vector<std::string> rates;
    // Entries with num 0 (automatic and same as source) are not rates, so they get no " fps"
    // suffix.
    for (const ScalerRate& r : kScalerRates) rates.emplace_back(r.num ? std::string(r.label) + " fps" : r.label);
    PropertyField rate = make("Frame rate", K::Choice, 0, ScalerSettings::kRateSource, rates,
                              [](const ScalerSettings& s) { return s.frameRate; },
                              [byte](ScalerSettings& s, int v) { s.frameRate = byte(v); });
    rate.tip = "The frame rates MPEG video can carry. Frames are only dropped or repeated when the rate changes.";
    page.fields.push_back(rate);
    // The status is recomputed from ReportLines each time it is asked for, so it follows the
    // current settings and source format.
    page.status = [this] { return StatusText(ReportLines()); };
    return {page};
}

}  // namespace mpegconv
