// SPDX-License-Identifier: GPL-2.0-or-later
// The video encoder's settings page and its report lines (what it runs and how it is set).
#include "filters/video_encoder/video_encoder.h"

#include <algorithm>
#include <iomanip>
#include <locale>
#include <sstream>

namespace mpegconv {

// The codec the settings write into the current kind (what the next rebuild runs, its encoder
// installed).
VideoCodec MpegVideoEncoderFilter::writtenCodec() const {
    // Casts the stored codec byte and resolves it against kind_ with ResolveVideoCodec.
    // ReportLines and DiscRuleWarnings pass the result to the problem lists, so warnings follow
    // the current settings rather than codecInUse_ of the chain already built.
    return ResolveVideoCodec(static_cast<VideoCodec>(settings_.codec), kind_);
}

namespace {
// A frame rate as people write it: 25, 29.97, 23.98.
std::string FpsText(double fps) {
    std::ostringstream text;
    // The classic locale keeps the dot as decimal separator whatever the global locale is, so
    // 29.97 never prints as 29,97.
    text.imbue(std::locale::classic());
    // Four significant digits without std::fixed drop trailing zeros and round: 25 prints "25",
    // 30000/1001 prints "29.97", 23.976 prints "23.98".
    text << std::setprecision(4) << fps;
    return text.str();
}
}  // namespace

std::vector<std::string> MpegVideoEncoderFilter::ReportLines() const {
    std::vector<std::string> lines;
    // An empty factory name reads "none". The suffix then takes one of three cases: the VA-API
    // encoder runs, the flag is on but software runs (gpuNote_ says why), or the flag is off.
    std::string how = encoderInUse_.empty() ? std::string("none") : encoderInUse_;
    if (gpuInUse_) how += " (VA-API)";
    else if (settings_.gpu) how += " (software; " + gpuNote_ + ")";
    else how += " (software; \"Use GPU if possible\" is off)";
    lines.push_back("Video encoder: " + how);

    // The streaming thread writes picture_, so it is copied under the lock and the strings below
    // are built from the copy without holding it.
    std::optional<Picture> picture;
    {
        std::lock_guard lock(pictureLock_);
        picture = picture_;
    }
    // Until a stream's picture is known, "automatic" is said as such, not as a guess.
    const VideoRatePlan plan = picture ? PlanVideoRate(settings_, kind_, codecInUse_, picture->width, picture->height, picture->fps)
                                       : PlanVideoRate(settings_, kind_, codecInUse_, 0, 0, 0);
    // Null for kinds without disc rules. It takes part in the next branch: with no picture, no
    // explicit bit rate and no disc rate, no number exists yet, so the text names the method
    // instead.
    const DiscRules* disc = DiscRulesOf(kind_);
    std::string rate;
    // Checked in order: constant quality shows only the quantiser; then the automatic rate with an
    // unknown picture; then constant (plan.kbps); otherwise variable with its peak.
    if (plan.quality) rate = "constant quality (quantiser " + std::to_string(settings_.quantiser) + ")";
    else if (!picture && !settings_.bitrateKbps && !disc) rate = std::string(settings_.rateControl == 0 ? "constant" : "variable") + " bit rate from the picture size";
    else if (settings_.rateControl == 0) rate = "constant " + std::to_string(plan.kbps) + " kbit/s";
    else rate = "variable " + std::to_string(plan.kbps) + " kbit/s, at most " + std::to_string(plan.maxKbps) + " kbit/s";
    // Without a picture and with GOP 0, plan.gop would come from fps 0 (15 on discs or MPEG rates,
    // else 250), so "automatic" is printed instead of that guess.
    const std::string gop = picture || settings_.gop ? std::to_string(plan.gop) : std::string("automatic");
    const std::string size = picture ? std::to_string(picture->width) + " × " + std::to_string(picture->height) + " at " +
                                           FpsText(picture->fps) + " fps, "
                                     : std::string();
    // Reported as 0 for every codec but H.264, because the other software encoders are given
    // max-bframes 0 whatever the setting says.
    const int bFrames = codecInUse_ == VideoCodec::H264 ? settings_.bFrames : 0;
    // The index is capped at 2 where it is used, so any aspect value above 2 prints "16:9".
    static const char* const aspects[] = {"display aspect as the picture", "4:3", "16:9"};
    // The scan as written: the fields of an interlaced picture in their order, else the setting.
    std::string scan = settings_.interlace ? "interlaced" : "progressive";
    // The stream's field layout wins over the scan setting. Field values 1 to 3 are checked before
    // codedWhole, and the setting's word is kept only for progressive input that was not coded
    // whole.
    if (picture && picture->fields == 1) scan = "interlaced, top field first";
    else if (picture && picture->fields == 2) scan = "interlaced, bottom field first";
    else if (picture && picture->fields == 3) scan = "interlaced";
    else if (picture && picture->codedWhole) scan = "interlaced picture coded as whole frames";
    lines.push_back(std::string("Video: ") + VideoCodecName(codecInUse_) + ", " + size + rate + ", GOP " + gop + ", " +
                    std::to_string(bFrames) + " B-frames, " + scan + ", " + aspects[std::min<int>(settings_.aspect, 2)]);
    // Problems from the settings come first, then lastError_ from the last chain build.
    for (const std::string& p : VideoProblems(settings_, kind_, writtenCodec())) lines.push_back("Warning: " + p);
    if (!lastError_.empty()) lines.push_back("Warning: Video: " + lastError_);
    return lines;
}

// Empty for kinds without disc rules, since VideoDiscProblems returns nothing when DiscRulesOf
// gives null.
std::vector<std::string> MpegVideoEncoderFilter::DiscRuleWarnings() const {
    std::vector<std::string> lines;
    for (const std::string& p : VideoDiscProblems(settings_, kind_, writtenCodec())) lines.push_back("Warning: " + p);
    return lines;
}

std::vector<PropertyPage> MpegVideoEncoderFilter::GetPages() {
    PropertyPage page;
    page.title = "MPEG Video";
    // Copied once, so the tips and the B-frames rule use the kind at the time the page was built,
    // even if the kind changes while the page is open.
    const std::uint8_t kind = kind_;
    // Field indexes, for the enabledWhen rules.
    enum { kCodec, kRateControl };
    // 0 in a rate or the GOP means automatic: the disc's rules, or the picture size.
    std::string rateTip = "Automatic: the disc's rate on VCD, SVCD, DVD; else one from the picture size.";
    // Disc kinds add their name, peak and, where the disc requires it, "constant" to the shared
    // tip of both rate fields.
    if (const DiscRules* disc = DiscRulesOf(kind))
        rateTip += std::string(" ") + disc->name + ": at most " + std::to_string(disc->maxVideoKbps) + " kbit/s" +
                   (disc->constantVideoRate ? ", constant" : "") + ".";
    // Captured by the B-frames rule together with kind.
    const VideoCodec autoCodec = ResolveVideoCodec(VideoCodec::Auto, kind);

    for (const SettingDescriptor<VideoSettings>* setting : VideoSettingList()) {
        // Every field starts from its descriptor's own description. Descriptors are matched by
        // address, and unmatched ones keep that description unchanged.
        PropertyField f = DescribedField(*setting);
        if (setting == &kVideoCodecSetting) {
            f.tip = "A codec the output kind cannot carry is replaced by the automatic one.";
        } else if (setting == &kVideoBitRateSetting) {
            f.tip = rateTip;
            // `shown` holds the values currently shown on the page, in VideoSettingList order. The
            // size test guards against a short vector. The bit rate is off only under constant
            // quality (2).
            f.enabledWhen = [](const std::vector<int>& shown) { return shown.size() > kRateControl && shown[kRateControl] != 2; };
        } else if (setting == &kMaxBitRateSetting) {
            f.tip = rateTip;
            // The peak applies to variable rate (1) only.
            f.enabledWhen = [](const std::vector<int>& shown) { return shown.size() > kRateControl && shown[kRateControl] == 1; };
        } else if (setting == &kQuantiserSetting) {
            f.tip = "Lower is better quality and a larger file.";
            // The quantiser applies to constant quality (2) only.
            f.enabledWhen = [](const std::vector<int>& shown) { return shown.size() > kRateControl && shown[kRateControl] == 2; };
        } else if (setting == &kGopSetting) {
            f.tip = "Automatic: 15 frames PAL, 18 NTSC for MPEG-1/2; 10 seconds otherwise. Discs allow at most 15 (PAL) or 18 (NTSC).";
        } else if (setting == &kBFramesSetting) {
            f.tip = "H.264 only: the MPEG-1, MPEG-2 and MPEG-4 Part 2 encoders run without B-frames, so that every "
                    "frame keeps its own time stamp.";
            f.enabledWhen = [autoCodec, kind](const std::vector<int>& shown) {
                if (shown.empty()) return false;
                // The shown value is clamped to 0..4 before the cast, so a stray value still
                // resolves to a known codec for this kind.
                const VideoCodec c = ResolveVideoCodec(static_cast<VideoCodec>(std::clamp(shown[kCodec], 0, 4)), kind);
                return c == VideoCodec::H264 || (shown[kCodec] == 0 && autoCodec == VideoCodec::H264);
            };
        } else if (setting == &kScanSetting) {
            f.tip = "MPEG-1 has no interlaced coding.";
        } else if (setting == &kGpuSetting) {
            f.tip = "START sets this from \"Use GPU if possible\" in the main window. Without a VA-API encoder or device "
                    "the software encoder runs; the status line says which.";
        }
        page.fields.push_back(std::move(f));
    }
    // The callback captures a raw `this` and rebuilds ReportLines each time it runs, so the status
    // follows the latest picture and settings; the filter must outlive the page.
    page.status = [this] { return StatusText(ReportLines()); };
    return {page};
}

}  // namespace mpegconv
