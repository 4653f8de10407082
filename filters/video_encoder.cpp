#include "filters/video_encoder.h"

#include "filters/element_props.h"

#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <tuple>

namespace mpegconv {

namespace {

constexpr char kMagic[] = "MPVE";
constexpr std::uint16_t kVersion = 1;

// Frame rates an MPEG-1/2 sequence header can carry.
constexpr std::array<std::pair<int, int>, 8> kMpegRates{{
    {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}}};

bool NeedsMpegRate(VideoCodec c) { return c == VideoCodec::Mpeg1 || c == VideoCodec::Mpeg2; }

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
    if (!NeedsMpegRate(codec)) return "video/x-raw,framerate=[1/65535,65535/1]";
    std::string caps = "video/x-raw,framerate={";
    for (std::size_t i = 0; i < kMpegRates.size(); ++i)
        caps += (i ? "," : "") + std::to_string(kMpegRates[i].first) + "/" +
                std::to_string(kMpegRates[i].second);
    return caps + "}";
}

void SetCaps(GstElement* capsfilter, const std::string& text) {
    CapsHandle caps = CapsHandle::adopt(gst_caps_from_string(text.c_str()));
    g_object_set(capsfilter, "caps", caps.get(), nullptr);
}

}  // namespace

// ---- state ----

std::string VideoSettings::Check() const {
    if (codec > 4) return "The codec must be 0 (automatic) to 4 (H.264).";
    if (rateControl > 2) return "The rate control must be 0 (constant), 1 (variable) or 2 (constant quality).";
    if (interlace > 1) return "Interlace must be 0 (progressive) or 1 (interlaced).";
    if (aspect > 2) return "The display aspect must be 0 (automatic), 1 (4:3) or 2 (16:9).";
    if (bitrateKbps < 100 || bitrateKbps > 50000) return "The bit rate must be 100 to 50000 kbit/s.";
    if (maxBitrateKbps < bitrateKbps || maxBitrateKbps > 80000)
        return "The maximum bit rate must be at least the bit rate and at most 80000 kbit/s.";
    if (quantiser < 2 || quantiser > 31) return "The quantiser must be 2 to 31.";
    if (bFrames > 2) return "B-frames must be 0 to 2.";
    if (gop < 1 || gop > 300) return "The GOP length must be 1 to 300.";
    return {};
}

state::Bytes VideoSettings::Encode() const {
    using namespace state;
    Bytes b(kSize, 0);
    PutTag(b, 0, kMagic);
    Put16(b, 4, kVersion);
    Put16(b, 6, kSize);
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
    Put8(b, kGpuOffset, gpu ? 1 : 0);
    return b;
}

HRESULT VideoSettings::Decode(const state::Bytes& b, VideoSettings& out) {
    using namespace state;
    if (b.size() != kSize) return STG_E_READFAULT;
    if (!HasTag(b, 0, kMagic) || Get16(b, 4) != kVersion || Get16(b, 6) != kSize)
        return VFW_E_INVALID_FILE_FORMAT;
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
    if (!FactoriesExist({"videoconvert", "videorate", "capsfilter", "avenc_mpeg2video",
                         "avenc_mpeg1video", "mpegvideoparse"}))
        return nullptr;
    return std::shared_ptr<MpegVideoEncoderFilter>(new MpegVideoEncoderFilter());
}

MpegVideoEncoderFilter::MpegVideoEncoderFilter() : FilterBase("Video") {
    gst_segment_init(&inputSegment_, GST_FORMAT_TIME);
    sinkGhost_ = AddGhost("sink", GST_PAD_SINK);
    srcGhost_ = AddGhost("src", GST_PAD_SRC);
    sinkProbe_ = PadProbe(sinkGhost_, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &OnSinkEvent, this);
    Rebuild();
}

MpegVideoEncoderFilter::~MpegVideoEncoderFilter() {
    sinkProbe_.remove();
    inputProbe_.remove();
    outputProbe_.remove();
}

void MpegVideoEncoderFilter::ConfigureEncoder(GstElement* enc, VideoCodec codec) const {
    const std::uint32_t cap = KindInfo(kind_).maxVideoKbps;
    std::uint32_t kbps = settings_.bitrateKbps;
    std::uint32_t maxKbps = settings_.maxBitrateKbps;
    if (cap) {
        kbps = std::min(kbps, cap);
        maxKbps = std::min(maxKbps, cap);
    }
    const bool vcd = kind_ == static_cast<std::uint8_t>(OutputKind::Vcd);
    if (codec == VideoCodec::H264) {
        SetPropertyInt(enc, "bitrate", kbps);
        SetPropertyInt(enc, "key-int-max", settings_.gop);
        SetPropertyInt(enc, "bframes", settings_.bFrames);
        SetPropertyText(enc, "speed-preset", "veryfast");
        if (settings_.rateControl == 2) {
            SetPropertyText(enc, "pass", "quant");
            SetPropertyInt(enc, "quantizer", settings_.quantiser);
        }
        return;
    }
    SetPropertyInt(enc, "bitrate", static_cast<long long>(kbps) * 1000);
    SetPropertyInt(enc, "gop-size", settings_.gop);
    // Output order must equal input order for the timestamp repair.
    SetPropertyInt(enc, "max-bframes", 0);
    if (settings_.rateControl == 2) {
        SetPropertyText(enc, "pass", "quant");
        SetPropertyInt(enc, "quantizer", settings_.quantiser);
    } else if (settings_.rateControl == 1) {
        SetPropertyInt(enc, "maxrate", static_cast<long long>(maxKbps) * 1000);
    } else if (vcd) {
        // VCD players expect a constant 1150 kbit/s stream with a 40 KiB buffer.
        SetPropertyInt(enc, "minrate", static_cast<long long>(kbps) * 1000);
        SetPropertyInt(enc, "maxrate", static_cast<long long>(kbps) * 1000);
        SetPropertyInt(enc, "bufsize", 327680);
    } else if (cap) {
        SetPropertyInt(enc, "maxrate", static_cast<long long>(cap) * 1000);
    }
    if (settings_.interlace == 1 && NeedsMpegRate(codec)) SetPropertyText(enc, "flags", "ildct+ilme");
}

void MpegVideoEncoderFilter::Rebuild() {
    inputProbe_.remove();
    outputProbe_.remove();
    Retarget(sinkGhost_, nullptr, nullptr);
    Retarget(srcGhost_, nullptr, nullptr);
    ClearInner();
    convert_ = rate_ = rateCaps_ = encoder_ = encCaps_ = nullptr;
    usingRatePath_ = false;
    pending_ = false;
    lastError_.clear();
    delivered_ = 0;
    {
        std::lock_guard lock(stampLock_);
        stampHead_ = stampCount_ = 0;
        lastPts_ = lastDuration_ = GST_CLOCK_TIME_NONE;
        haveInputSegment_ = false;
    }

    VideoCodec codec = ResolveVideoCodec(static_cast<VideoCodec>(settings_.codec), kind_);
    VideoCodecElements parts = VideoElements(codec);
    if (!FactoryExists(parts.encoder)) {
        lastError_ = std::string("The encoder ") + parts.encoder + " for " + VideoCodecName(codec) +
                     " is not installed; using MPEG-2.";
        codec = VideoCodec::Mpeg2;
        parts = VideoElements(codec);
    }
    codecInUse_ = codec;

    // The VA-API encoder only when asked for and able to open the device.
    const char* encoderFactory = parts.encoder;
    if (settings_.gpu && parts.gpuEncoder && FactoryExists(parts.gpuEncoder)) {
        ElementHandle probe = makeElement(parts.gpuEncoder);
        if (probe && gst_element_set_state(probe.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
            encoderFactory = parts.gpuEncoder;
        }
        if (probe) gst_element_set_state(probe.get(), GST_STATE_NULL);
    }
    const bool gpuEncoder = encoderFactory != parts.encoder;
    restamp_ = parts.needsRestamp && !gpuEncoder;

    convert_ = AddInner("videoconvert", "convert");
    rate_ = AddInner("videorate", "rate");
    rateCaps_ = AddInner("capsfilter", "ratecaps");
    encoder_ = AddInner(encoderFactory, "encoder");
    GstElement* encCaps = encCaps_ = AddInner("capsfilter", "enccaps");
    codecCaps_ = parts.caps;
    GstElement* parser = parts.parser ? AddInner(parts.parser, "parser") : AddInner("identity", "parser");
    if (!convert_ || !rate_ || !rateCaps_ || !encoder_ || !encCaps || !parser) {
        lastError_ = "A GStreamer element of the video encoder is missing.";
        encoderInUse_.clear();
        return;
    }
    encoderInUse_ = encoderFactory;
    if (!gpuEncoder) ConfigureEncoder(encoder_, codec);
    SetCaps(rateCaps_, RateListCaps(codec));
    SetCaps(encCaps, parts.caps);

    // Start on the videorate path: caps queries then accept any incoming rate; the first caps
    // event switches to the direct link when the rate is already legal.
    if (!LinkChain({convert_, rate_, rateCaps_, encoder_, encCaps, parser})) {
        lastError_ = "The video encoder chain could not be linked.";
        return;
    }
    usingRatePath_ = true;
    Retarget(sinkGhost_, convert_, "sink");
    Retarget(srcGhost_, parser, "src");

    PadHandle encIn = PadHandle::adopt(gst_element_get_static_pad(encoder_, "sink"));
    PadHandle encOut = PadHandle::adopt(gst_element_get_static_pad(encoder_, "src"));
    const auto flow = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                   GST_PAD_PROBE_TYPE_EVENT_FLUSH);
    inputProbe_ = PadProbe(encIn.get(), flow, &OnEncoderInput, this);
    outputProbe_ = PadProbe(encOut.get(), flow, &OnEncoderOutput, this);
}

void MpegVideoEncoderFilter::UseRatePath(bool use) {
    if (usingRatePath_ == use || !convert_ || !encoder_) return;
    PadHandle convOut = PadHandle::adopt(gst_element_get_static_pad(convert_, "src"));
    PadHandle rateIn = PadHandle::adopt(gst_element_get_static_pad(rate_, "sink"));
    PadHandle capsOut = PadHandle::adopt(gst_element_get_static_pad(rateCaps_, "src"));
    PadHandle encIn = PadHandle::adopt(gst_element_get_static_pad(encoder_, "sink"));
    if (use) {
        gst_pad_unlink(convOut.get(), encIn.get());
        gst_pad_link_full(convOut.get(), rateIn.get(), GST_PAD_LINK_CHECK_NOTHING);
        gst_pad_link_full(capsOut.get(), encIn.get(), GST_PAD_LINK_CHECK_NOTHING);
    } else {
        gst_pad_unlink(convOut.get(), rateIn.get());
        gst_pad_unlink(capsOut.get(), encIn.get());
        gst_pad_link_full(convOut.get(), encIn.get(), GST_PAD_LINK_CHECK_NOTHING);
    }
    usingRatePath_ = use;
}

GstPadProbeReturn MpegVideoEncoderFilter::OnSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<MpegVideoEncoderFilter*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    int num = 0, den = 1;
    const GstStructure* s = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0, height = 0;
    if (s) {
        gst_structure_get_fraction(s, "framerate", &num, &den);
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
    }
    const bool legal = RateLegal(self->codecInUse_, num, den);
    if (!legal) std::tie(num, den) = TargetRate(num, den);
    const std::string rate = std::to_string(num) + "/" + std::to_string(den);
    // The libav encoders take their time base from the output caps: without a fixed frame rate
    // there they refuse to open, so the caps after the encoder name the final size and rate.
    if (self->restamp_ && width > 0 && height > 0)
        SetCaps(self->encCaps_, self->codecCaps_ + ",width=" + std::to_string(width) +
                                    ",height=" + std::to_string(height) + ",framerate=" + rate);
    if (legal) {
        self->UseRatePath(false);
    } else {
        SetCaps(self->rateCaps_, "video/x-raw,framerate=" + rate);
        self->UseRatePath(true);
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn MpegVideoEncoderFilter::OnEncoderInput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<MpegVideoEncoderFilter*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        if (!self->restamp_) return GST_PAD_PROBE_OK;
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        std::lock_guard lock(self->stampLock_);
        if (self->stampCount_ == kRing) {  // encoder swallowed frames; forget the oldest
            self->stampHead_ = (self->stampHead_ + 1) % kRing;
            --self->stampCount_;
        }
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

GstPadProbeReturn MpegVideoEncoderFilter::OnEncoderOutput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<MpegVideoEncoderFilter*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        self->delivered_.fetch_add(1, std::memory_order_relaxed);
        if (!self->restamp_) return GST_PAD_PROBE_OK;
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
        self->delivered_ = 0;
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT && self->restamp_) {
        std::lock_guard lock(self->stampLock_);
        if (self->haveInputSegment_) {
            GstEvent* replacement = gst_event_new_segment(&self->inputSegment_);
            gst_event_set_seqnum(replacement, gst_event_get_seqnum(event));
            gst_event_unref(event);
            GST_PAD_PROBE_INFO_DATA(info) = replacement;
        }
    }
    return GST_PAD_PROBE_OK;
}

HRESULT MpegVideoEncoderFilter::GetNumDropped(long* dropped) {
    if (!dropped) return E_POINTER;
    *dropped = 0;
    return S_OK;
}

HRESULT MpegVideoEncoderFilter::GetNumNotDropped(long* notDropped) {
    if (!notDropped) return E_POINTER;
    *notDropped = delivered_.load();
    return S_OK;
}

HRESULT MpegVideoEncoderFilter::Stop() {
    const HRESULT hr = FilterBase::Stop();
    delivered_ = 0;
    if (pending_ && IsIdle()) Rebuild();
    return hr;
}

void MpegVideoEncoderFilter::ApplyOrDefer() {
    if (IsIdle()) Rebuild();
    else pending_ = true;
}

std::string MpegVideoEncoderFilter::SetSettings(const VideoSettings& s) {
    std::string why = s.Check();
    if (!why.empty()) return why;
    if (s == settings_) return {};
    settings_ = s;
    dirty_ = true;
    ApplyOrDefer();
    return {};
}

void MpegVideoEncoderFilter::SetContainerKind(std::uint8_t kind) {
    if (kind >= kOutputKindCount || kind == kind_) return;
    kind_ = kind;
    ApplyOrDefer();
}

HRESULT MpegVideoEncoderFilter::Load(IStream& stream) {
    state::Bytes record;
    HRESULT hr = state::ReadRecord(stream, VideoSettings::kSize, record);
    if (Failed(hr)) return hr;
    VideoSettings parsed;
    hr = VideoSettings::Decode(record, parsed);
    if (Failed(hr)) return hr;
    const bool changed = !(parsed == settings_);
    settings_ = parsed;
    dirty_ = false;
    if (changed) ApplyOrDefer();
    return S_OK;
}

HRESULT MpegVideoEncoderFilter::Save(IStream& stream, bool clearDirty) {
    const HRESULT hr = state::WriteRecord(stream, settings_.Encode());
    if (Succeeded(hr) && clearDirty) dirty_ = false;
    return hr;
}

std::vector<PropertyPage> MpegVideoEncoderFilter::GetPages() {
    PropertyPage page;
    page.title = "MPEG Video";
    auto field = [this](std::string label, PropertyField::Kind kind, int lo, int hi, std::string unit,
                        auto get, auto put) {
        PropertyField f;
        f.label = std::move(label);
        f.kind = kind;
        f.minimum = lo;
        f.maximum = hi;
        f.unit = std::move(unit);
        f.get = [this, get] { return static_cast<int>(get(settings_)); };
        f.set = [this, put](int v) {
            VideoSettings s = settings_;
            put(s, v);
            return SetSettings(s);
        };
        return f;
    };
    using K = PropertyField::Kind;
    PropertyField codec = field("Codec", K::Choice, 0, 4, "", [](const VideoSettings& s) { return s.codec; },
                                [](VideoSettings& s, int v) { s.codec = static_cast<std::uint8_t>(v < 0 || v > 255 ? 255 : v); });
    codec.choices = {"Automatic (by output kind)", "MPEG-1", "MPEG-2", "MPEG-4 Part 2", "H.264"};
    page.fields.push_back(codec);
    PropertyField rc = field("Rate control", K::Choice, 0, 2, "", [](const VideoSettings& s) { return s.rateControl; },
                             [](VideoSettings& s, int v) { s.rateControl = static_cast<std::uint8_t>(v < 0 || v > 255 ? 255 : v); });
    rc.choices = {"Constant bit rate", "Variable bit rate with maximum", "Constant quality"};
    page.fields.push_back(rc);
    PropertyField bitrate = field("Bit rate", K::Integer, 100, 50000, "kbit/s",
                                  [](const VideoSettings& s) { return s.bitrateKbps; },
                                  [](VideoSettings& s, int v) {
                                      s.bitrateKbps = static_cast<std::uint32_t>(std::max(v, 0));
                                      // Raising the bit rate past the maximum carries the maximum along.
                                      if (s.maxBitrateKbps < s.bitrateKbps && s.bitrateKbps <= 80000)
                                          s.maxBitrateKbps = s.bitrateKbps;
                                  });
    bitrate.enabledWhen = [](const std::vector<int>& shown) { return shown.size() > 1 && shown[1] != 2; };
    page.fields.push_back(bitrate);
    PropertyField maxrate = field("Maximum bit rate", K::Integer, 100, 80000, "kbit/s",
                                  [](const VideoSettings& s) { return s.maxBitrateKbps; },
                                  [](VideoSettings& s, int v) { s.maxBitrateKbps = static_cast<std::uint32_t>(std::max(v, 0)); });
    maxrate.enabledWhen = [](const std::vector<int>& shown) { return shown.size() > 1 && shown[1] == 1; };
    page.fields.push_back(maxrate);
    PropertyField quant = field("Quantiser", K::Integer, 2, 31, "", [](const VideoSettings& s) { return s.quantiser; },
                                [](VideoSettings& s, int v) { s.quantiser = static_cast<std::uint8_t>(std::clamp(v, 0, 255)); });
    quant.enabledWhen = [](const std::vector<int>& shown) { return shown.size() > 1 && shown[1] == 2; };
    page.fields.push_back(quant);
    page.fields.push_back(field("GOP length", K::Integer, 1, 300, "frames", [](const VideoSettings& s) { return s.gop; },
                                [](VideoSettings& s, int v) { s.gop = static_cast<std::uint16_t>(std::clamp(v, 0, 65535)); }));
    page.fields.push_back(field("B-frames", K::Integer, 0, 2, "", [](const VideoSettings& s) { return s.bFrames; },
                                [](VideoSettings& s, int v) { s.bFrames = static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }));
    PropertyField inter = field("Interlace", K::Choice, 0, 1, "", [](const VideoSettings& s) { return s.interlace; },
                                [](VideoSettings& s, int v) { s.interlace = static_cast<std::uint8_t>(std::clamp(v, 0, 255)); });
    inter.choices = {"Progressive", "Interlaced"};
    page.fields.push_back(inter);
    PropertyField aspect = field("Display aspect", K::Choice, 0, 2, "", [](const VideoSettings& s) { return s.aspect; },
                                 [](VideoSettings& s, int v) { s.aspect = static_cast<std::uint8_t>(std::clamp(v, 0, 255)); });
    aspect.choices = {"Automatic", "4:3", "16:9"};
    page.fields.push_back(aspect);
    PropertyField gpu = field("Use the GPU encoder when available", K::Flag, 0, 1, "",
                              [](const VideoSettings& s) { return s.gpu ? 1 : 0; },
                              [](VideoSettings& s, int v) { s.gpu = v != 0; });
    page.fields.push_back(gpu);
    page.status = [this] {
        std::string text = std::string("Encoder: ") + VideoCodecName(codecInUse_) + " (" + encoderInUse_ + ")";
        if (const std::uint32_t cap = KindInfo(kind_).maxVideoKbps)
            text += "; " + std::string(KindInfo(kind_).name) + " limits the bit rate to " + std::to_string(cap) + " kbit/s";
        if (!lastError_.empty()) text += ". " + lastError_;
        return text;
    };
    return {page};
}

}  // namespace mpegconv
