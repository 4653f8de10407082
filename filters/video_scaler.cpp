#include "filters/video_scaler.h"

#include "filters/element_props.h"

#include <algorithm>
#include <array>

namespace mpegconv {

namespace {
constexpr char kMagic[] = "MPSC";
constexpr std::uint16_t kVersion = 1;
constexpr std::array<const char*, 9> kRates{"", "24000/1001", "24/1", "25/1", "30000/1001",
                                            "30/1", "50/1", "60000/1001", "60/1"};
}  // namespace

std::string ScalerSettings::Check() const {
    if (sizeMode > 1) return "The size mode must be 0 (same as source) or 1 (given size).";
    if (shape > 1) return "The shape must be 0 (keep, black bars) or 1 (stretch).";
    if (deinterlace > 2) return "Deinterlace must be 0 (off), 1 (automatic) or 2 (on).";
    if (frameRate > 8) return "The frame rate choice must be 0 to 8.";
    if (width < 16 || width > 4096 || width % 2) return "The width must be an even number from 16 to 4096.";
    if (height < 16 || height > 4096 || height % 2) return "The height must be an even number from 16 to 4096.";
    return {};
}

state::Bytes ScalerSettings::Encode() const {
    using namespace state;
    Bytes b(kSize, 0);
    PutTag(b, 0, kMagic);
    Put16(b, 4, kVersion);
    Put16(b, 6, kSize);
    Put8(b, 8, sizeMode);
    Put8(b, 9, shape);
    Put8(b, 10, deinterlace);
    Put8(b, 11, frameRate);
    Put16(b, 12, width);
    Put16(b, 14, height);
    Put32(b, 28, Crc32(b.data(), 28));
    return b;
}

HRESULT ScalerSettings::Decode(const state::Bytes& b, ScalerSettings& out) {
    using namespace state;
    if (b.size() != kSize) return STG_E_READFAULT;
    if (!HasTag(b, 0, kMagic) || Get16(b, 4) != kVersion || Get16(b, 6) != kSize)
        return VFW_E_INVALID_FILE_FORMAT;
    if (Crc32(b.data(), 28) != Get32(b, 28) || !ZeroRange(b, 16, 28)) return VFW_E_INVALID_FILE_FORMAT;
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

std::shared_ptr<VideoScalerFilter> VideoScalerFilter::Create() {
    if (!FactoriesExist({"videoconvert", "videoscale", "capsfilter"})) return nullptr;
    return std::shared_ptr<VideoScalerFilter>(new VideoScalerFilter());
}

VideoScalerFilter::VideoScalerFilter() : FilterBase("Scaler") {
    sinkGhost_ = AddGhost("sink", GST_PAD_SINK);
    srcGhost_ = AddGhost("src", GST_PAD_SRC);
    Rebuild();
}

void VideoScalerFilter::Rebuild() {
    Retarget(sinkGhost_, nullptr, nullptr);
    Retarget(srcGhost_, nullptr, nullptr);
    ClearInner();
    pending_ = false;
    lastError_.clear();

    GstElement* convert = AddInner("videoconvert", "convert");
    GstElement* deinterlace = nullptr;
    if (settings_.deinterlace != 0) {
        deinterlace = AddInner("deinterlace", "deinterlace");
        if (deinterlace) SetPropertyText(deinterlace, "mode", settings_.deinterlace == 1 ? "auto" : "interlaced");
        else lastError_ = "deinterlace is not installed; frames pass as they are.";
    }
    GstElement* scale = AddInner("videoscale", "scale");
    GstElement* rate = settings_.frameRate ? AddInner("videorate", "rate") : nullptr;
    GstElement* caps = AddInner("capsfilter", "caps");
    if (!convert || !scale || !caps || (settings_.frameRate && !rate)) {
        lastError_ = "A GStreamer element of the scaler is missing.";
        return;
    }
    SetPropertyText(scale, "add-borders", settings_.shape == 0 ? "true" : "false");

    std::string text = "video/x-raw";
    if (settings_.sizeMode == 1)
        text += ",width=" + std::to_string(settings_.width) + ",height=" + std::to_string(settings_.height) +
                ",pixel-aspect-ratio=1/1";
    if (settings_.frameRate) text += std::string(",framerate=") + kRates[settings_.frameRate];
    CapsHandle fixed = CapsHandle::adopt(gst_caps_from_string(text.c_str()));
    g_object_set(caps, "caps", fixed.get(), nullptr);
    GCharHandle shown = GCharHandle::adopt(gst_caps_to_string(fixed.get()));
    outputCaps_ = shown ? shown.get() : text;

    std::vector<GstElement*> chain{convert};
    if (deinterlace) chain.push_back(deinterlace);
    chain.push_back(scale);
    if (rate) chain.push_back(rate);
    chain.push_back(caps);
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (!gst_element_link(chain[i - 1], chain[i])) {
            lastError_ = "The scaler chain could not be linked.";
            return;
        }
    }
    Retarget(sinkGhost_, convert, "sink");
    Retarget(srcGhost_, caps, "src");
}

HRESULT VideoScalerFilter::Stop() {
    const HRESULT hr = FilterBase::Stop();
    if (pending_ && IsIdle()) Rebuild();
    return hr;
}

void VideoScalerFilter::ApplyOrDefer() {
    if (IsIdle()) Rebuild();
    else pending_ = true;
}

std::string VideoScalerFilter::SetSettings(const ScalerSettings& s) {
    std::string why = s.Check();
    if (!why.empty()) return why;
    if (s == settings_) return {};
    settings_ = s;
    dirty_ = true;
    ApplyOrDefer();
    return {};
}

HRESULT VideoScalerFilter::Load(IStream& stream) {
    state::Bytes record;
    HRESULT hr = state::ReadRecord(stream, ScalerSettings::kSize, record);
    if (Failed(hr)) return hr;
    ScalerSettings parsed;
    hr = ScalerSettings::Decode(record, parsed);
    if (Failed(hr)) return hr;
    const bool changed = !(parsed == settings_);
    settings_ = parsed;
    dirty_ = false;
    if (changed) ApplyOrDefer();
    return S_OK;
}

HRESULT VideoScalerFilter::Save(IStream& stream, bool clearDirty) {
    const HRESULT hr = state::WriteRecord(stream, settings_.Encode());
    if (Succeeded(hr) && clearDirty) dirty_ = false;
    return hr;
}

std::vector<PropertyPage> VideoScalerFilter::GetPages() {
    using K = PropertyField::Kind;
    PropertyPage page;
    page.title = "Scaler";
    auto make = [this](std::string label, K kind, int lo, int hi, std::vector<std::string> choices,
                       auto get, auto put) {
        PropertyField f;
        f.label = std::move(label);
        f.kind = kind;
        f.minimum = lo;
        f.maximum = hi;
        f.choices = std::move(choices);
        f.get = [this, get] { return static_cast<int>(get(settings_)); };
        f.set = [this, put](int v) {
            ScalerSettings s = settings_;
            put(s, v);
            return SetSettings(s);
        };
        return f;
    };
    auto byte = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    auto word = [](int v) { return static_cast<std::uint16_t>(std::clamp(v, 0, 65535)); };
    page.fields.push_back(make("Output size", K::Choice, 0, 1, {"Same as source", "Given size"},
                               [](const ScalerSettings& s) { return s.sizeMode; },
                               [byte](ScalerSettings& s, int v) { s.sizeMode = byte(v); }));
    PropertyField width = make("Width", K::Integer, 16, 4096, {}, [](const ScalerSettings& s) { return s.width; },
                               [word](ScalerSettings& s, int v) { s.width = word(v); });
    width.unit = "pixels (even)";
    width.enabledWhen = [](const std::vector<int>& shown) { return !shown.empty() && shown[0] == 1; };
    page.fields.push_back(width);
    PropertyField height = make("Height", K::Integer, 16, 4096, {}, [](const ScalerSettings& s) { return s.height; },
                                [word](ScalerSettings& s, int v) { s.height = word(v); });
    height.unit = "pixels (even)";
    height.enabledWhen = width.enabledWhen;
    page.fields.push_back(height);
    PropertyField shape = make("Shape", K::Choice, 0, 1, {"Keep (black bars)", "Stretch"},
                               [](const ScalerSettings& s) { return s.shape; },
                               [byte](ScalerSettings& s, int v) { s.shape = byte(v); });
    shape.enabledWhen = width.enabledWhen;
    page.fields.push_back(shape);
    page.fields.push_back(make("Deinterlace", K::Choice, 0, 2, {"Off", "Automatic", "On"},
                               [](const ScalerSettings& s) { return s.deinterlace; },
                               [byte](ScalerSettings& s, int v) { s.deinterlace = byte(v); }));
    page.fields.push_back(make("Frame rate", K::Choice, 0, 8,
                               {"Same as source", "23.976", "24", "25", "29.97", "30", "50", "59.94", "60"},
                               [](const ScalerSettings& s) { return s.frameRate; },
                               [byte](ScalerSettings& s, int v) { s.frameRate = byte(v); }));
    page.status = [this] { return lastError_.empty() ? "Output: " + outputCaps_ : lastError_; };
    return {page};
}

}  // namespace mpegconv
