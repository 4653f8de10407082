// SPDX-License-Identifier: GPL-2.0-or-later
// The video scaler's settings page and its report lines.
#include "filters/video_scaler/video_scaler.h"

#include <algorithm>

namespace mpegconv {

// One summary line is built from settings_ and kind_, then the format the streaming thread stored
// is copied out under formatLock_, so the output line and the disc warnings read one consistent
// update.
std::vector<std::string> VideoScalerFilter::ReportLines() const {
    std::vector<std::string> lines;
    const ScalerSettings& s = settings_;
    std::string what = "Scaler: ";
    // Size text checks custom first, then any sizeMode at or above kSizeNamed as an index into
    // kScalerSizes; automatic names the disc's size only for a disc kind, and automatic off a disc
    // or "source" both read "source size".
    if (s.sizeMode == ScalerSettings::kSizeCustom) what += PictureSizeText(s.width, s.height);
    else if (s.sizeMode >= ScalerSettings::kSizeNamed) what += kScalerSizes[s.sizeMode - ScalerSettings::kSizeNamed].label;
    else if (s.sizeMode == ScalerSettings::kSizeAutomatic && IsDiscKind(kind_)) what += std::string("the ") + DiscRulesOf(kind_)->name + " size";
    else what += "source size";
    what += s.shape ? ", stretched" : ", shape kept";
    what += s.deinterlace == 0   ? ""
            : s.deinterlace == 1 ? ", deinterlacing interlaced sources that the codec cannot code as fields"
                                 : ", deinterlacing";
    // Choices 1 to 8 are fixed rates in kScalerRates; 0 on a disc is the disc's rate, while 0 off
    // a disc and 9 both keep the source's rate.
    if (s.frameRate >= 1 && s.frameRate <= 8) what += std::string(", ") + kScalerRates[s.frameRate].label + " fps";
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
    // Without a known source, nullptr is passed, so the problems are judged from the settings
    // alone (for example "same as source" on a disc).
    for (std::string& p : ScalerDiscProblems(s, kind_, known ? &source : nullptr)) lines.push_back("Warning: " + p);
    if (!lastError_.empty()) lines.push_back("Warning: Scaler: " + lastError_);
    return lines;
}

// The same "Warning: " lines as ReportLines gives, without the summary, the output line or the
// last error.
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
    PropertyPage page;
    page.title = "Scaler";
    // The shape only matters when the picture is scaled to another size.
    const bool disc = IsDiscKind(kind_);
    // Width and height are editable only while the size choice shown on the page is "custom".
    const auto custom = [](const std::vector<int>& shown) { return !shown.empty() && shown[0] == ScalerSettings::kSizeCustom; };
    for (const SettingDescriptor<ScalerSettings>* setting : ScalerSettingList()) {
        PropertyField f = DescribedField(*setting);
        if (setting == &kOutputSizeSetting) {
            f.tip = "Discs take only their own sizes: VCD 352 × 288 / 240, SVCD 480 × 576 / 480, DVD 720 × 576 / 480.";
        } else if (setting == &kWidthSetting || setting == &kHeightSetting) {
            f.tip = "An even number of pixels.";
            f.enabledWhen = custom;
        } else if (setting == &kShapeSetting) {
            // Shape matters only when a size is planned: never for "source", and for "automatic"
            // only on a disc kind, where automatic picks the disc's size; disc is taken when the
            // page is built.
            f.enabledWhen = [disc](const std::vector<int>& shown) {
                return !shown.empty() && shown[0] != ScalerSettings::kSizeSource &&
                       (shown[0] != ScalerSettings::kSizeAutomatic || disc);
            };
        } else if (setting == &kFrameRateSetting) {
            f.tip = "The frame rates MPEG video can carry. Frames are only dropped or repeated when the rate changes.";
        }
        page.fields.push_back(std::move(f));
    }
    // The status is recomputed on each call, so it follows the current settings and any stream
    // that has arrived since.
    page.status = [this] { return StatusText(ReportLines()); };
    return {page};
}

}  // namespace mpegconv
