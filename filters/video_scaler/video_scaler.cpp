// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/video_scaler/video_scaler.h"

#include "elements/element_names.h"
#include "filters/element_props.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace mpegconv {

// ---- filter ----

std::shared_ptr<VideoScalerFilter> VideoScalerFilter::Create() {
    // The tool's own elements come from RegisterElements (elements/elements.h) at the program's start.
    if (!FactoriesExist({"videoconvert", "videorate", "capsfilter", "identity", kPictureScaler, kSdColourConverter,
                         kFrameClock}))
        return nullptr;
    return std::shared_ptr<VideoScalerFilter>(new VideoScalerFilter());
}

VideoScalerFilter::VideoScalerFilter() : ConfigurableFilter("Scaler") {
    sinkGhost_ = AddGhost("sink", GST_PAD_SINK);
    srcGhost_ = AddGhost("src", GST_PAD_SRC);
    sinkProbe_ = PadProbe(sinkGhost_,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER),
                          &OnSinkEvent, this);
    outputProbe_ = PadProbe(srcGhost_, GST_PAD_PROBE_TYPE_BUFFER, &OnOutput, this);
    Rebuild();
}

VideoScalerFilter::~VideoScalerFilter() {
    sinkProbe_.remove();
    outputProbe_.remove();
    deinterlaceIn_.remove();
    deinterlaceOut_.remove();
    for (GstEvent* e : held_) gst_event_unref(e);
}

void VideoScalerFilter::SetEncodingTarget(const EncodingTarget& target) {
    if (target == target_) return;
    target_ = target;
    ApplyOrDefer();
}

void VideoScalerFilter::Rebuild() {
    Retarget(sinkGhost_, nullptr, nullptr);
    Retarget(srcGhost_, nullptr, nullptr);
    ClearInner();
    convert_ = deinterlace_ = sizeCaps_ = sizeEnd_ = rate_ = rateCaps_ = out_ = nullptr;
    usingRatePath_ = false;
    orderPending_.reset();
    for (GstEvent* e : held_) gst_event_unref(e);
    held_.clear();
    learnedOrder_ = FieldOrder::Unknown;
    mixedAsIs_ = false;
    deinterlaceIn_.remove();
    deinterlaceOut_.remove();
    {
        std::lock_guard lock(stampLock_);
        stamps_.Reset();
    }
    outputScan_ = 0;
    lastError_.clear();
    // What the streaming thread plans with: the page may change the settings meanwhile, and a
    // change reaches the chain at the next rebuild, as with the encoders.
    chainSettings_ = settings_;
    chainKind_ = kind_;
    chainTarget_ = target_;
    {
        std::lock_guard lock(formatLock_);
        haveSource_ = false;
        outputCaps_.clear();
    }

    // Decoded pictures first get whole, even times (elements/frame_clock.h).
    GstElement* clock = AddInner(kFrameClock, "clock");
    GstElement* convert = AddInner("videoconvert", "convert");
    GstElement* deinterlace = nullptr;
    if (settings_.deinterlace != 0) {
        // Whether it works, and on which field, is decided per stream (OnSinkEvent).
        deinterlace = AddInner("deinterlace", "deinterlace");
        if (deinterlace) {
            SetPropertyText(deinterlace, "method", "yadif");
            SetPropertyText(deinterlace, "mode", "disabled");
            deinterlace_ = deinterlace;
            PadHandle in = PadHandle::adopt(gst_element_get_static_pad(deinterlace, "sink"));
            PadHandle out = PadHandle::adopt(gst_element_get_static_pad(deinterlace, "src"));
            deinterlaceIn_ = PadProbe(in.get(),
                                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                                  GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                                      &OnDeinterlaceInput, this);
            deinterlaceOut_ = PadProbe(out.get(), GST_PAD_PROBE_TYPE_BUFFER, &OnDeinterlaceOutput, this);
        } else {
            lastError_ = "deinterlace is not installed; frames pass as they are.";
        }
    }
    GstElement* scale = AddInner(kPictureScaler, "scale");
    sizeCaps_ = AddInner("capsfilter", "sizecaps");
    // A disc's picture gets SD colours after scaling, at the smaller size (elements/sd_colour_element.h).
    GstElement* sdColours = IsDiscKind(kind_) ? AddInner(kSdColourConverter, "sdcolours") : nullptr;
    rate_ = AddInner("videorate", "rate");
    rateCaps_ = AddInner("capsfilter", "ratecaps");
    out_ = AddInner("identity", "out");
    if (!clock || !convert || !scale || !sizeCaps_ || (IsDiscKind(kind_) && !sdColours) || !rate_ || !rateCaps_ || !out_) {
        lastError_ = "A GStreamer element of the scaler is missing.";
        return;
    }
    SetPropertyText(scale, "add-borders", settings_.shape == 0 ? "true" : "false");
    convert_ = convert;
    ApplyThreads();
    sizeEnd_ = sdColours ? sdColours : sizeCaps_;

    std::vector<GstElement*> chain{clock, convert};
    if (deinterlace) chain.push_back(deinterlace);
    for (GstElement* e : {scale, sizeCaps_}) chain.push_back(e);
    if (sdColours) chain.push_back(sdColours);
    for (GstElement* e : {rate_, rateCaps_, out_}) chain.push_back(e);
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (!gst_element_link(chain[i - 1], chain[i])) {
            lastError_ = "The scaler chain could not be linked.";
            return;
        }
    }
    // Start on the videorate path, so that caps queries before the first stream accept any rate.
    usingRatePath_ = true;
    Retarget(sinkGhost_, clock, "sink");
    Retarget(srcGhost_, out_, "src");
}

void VideoScalerFilter::SetThreads(unsigned threads) {
    threads_ = std::max(1u, threads);
    ApplyThreads();
}

void VideoScalerFilter::ApplyThreads() {
    // When the picture chain is the graph's costlier half (pipeline/thread_plan.h) the converter
    // cuts the picture in bands worked on at once.
    if (convert_) g_object_set(convert_, "n-threads", threads_, nullptr);
}

void VideoScalerFilter::UseRatePath(bool use) {
    if (usingRatePath_ == use || !sizeEnd_ || !out_) return;
    SwitchSection(sizeEnd_, rate_, rateCaps_, out_, use);
    usingRatePath_ = use;
}

namespace {
FieldOrder OrderOfFrame(const GstBuffer* buffer) {
    return GST_BUFFER_FLAG_IS_SET(buffer, GST_VIDEO_BUFFER_FLAG_TFF) ? FieldOrder::TopFirst : FieldOrder::BottomFirst;
}

// The source's picture as its caps describe it.
VideoFormat FormatOfCaps(const GstCaps* caps) {
    VideoFormat source;
    const GstStructure* s = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    if (!s) return source;
    gst_structure_get_int(s, "width", &source.width);
    gst_structure_get_int(s, "height", &source.height);
    if (!gst_structure_get_fraction(s, "pixel-aspect-ratio", &source.parN, &source.parD)) source.parN = source.parD = 1;
    gst_structure_get_fraction(s, "framerate", &source.rateN, &source.rateD);
    const gchar* mode = gst_structure_get_string(s, "interlace-mode");
    const std::string scan = mode ? mode : "progressive";
    if (scan == "mixed") source.scan = ScanKind::Mixed;
    else if (scan != "progressive") source.scan = ScanKind::Interlaced;
    const gchar* order = gst_structure_get_string(s, "field-order");
    if (order && std::string(order) == "top-field-first") source.order = FieldOrder::TopFirst;
    else if (order && std::string(order) == "bottom-field-first") source.order = FieldOrder::BottomFirst;
    return source;
}

// Mixed caps made interleaved in a known field order.
CapsHandle InterleavedCaps(const GstCaps* caps, FieldOrder order) {
    CapsHandle result = CapsHandle::adopt(gst_caps_copy(caps));
    gst_caps_set_simple(result.get(), "interlace-mode", G_TYPE_STRING, "interleaved", "field-order", G_TYPE_STRING,
                        order == FieldOrder::BottomFirst ? "bottom-field-first" : "top-field-first", nullptr);
    return result;
}
}  // namespace

GstPadProbeReturn VideoScalerFilter::OnSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<VideoScalerFilter*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        if (self->orderPending_) self->LearnFieldOrder(GST_PAD_PROBE_INFO_BUFFER(info));
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS && self->sizeCaps_) {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        return self->PlanFormat(info, caps);
    }
    const bool serialized = (static_cast<unsigned>(GST_EVENT_TYPE(event)) & GST_EVENT_TYPE_SERIALIZED) != 0;
    if (!self->orderPending_ || !serialized) return GST_PAD_PROBE_OK;
    // While the caps wait, what follows them waits too, so that the chain sees caps first.
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        // No frame came: the caps go on in the usual order.
        self->learnedOrder_ = FieldOrder::TopFirst;
        self->SendHeldEvents();
        return GST_PAD_PROBE_OK;
    }
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        for (GstEvent* e : self->held_) gst_event_unref(e);
        self->held_.clear();
        return GST_PAD_PROBE_OK;
    }
    self->held_.push_back(gst_event_ref(event));
    // The sink keeps it as received, or the frame that ends the wait finds it without a segment.
    if (GST_EVENT_IS_STICKY(event)) gst_pad_store_sticky_event(self->sinkGhost_, event);
    return GST_PAD_PROBE_DROP;
}

void VideoScalerFilter::LearnFieldOrder(GstBuffer* buffer) {
    // The first frame tells the order of a source that flags each frame; its caps go on as
    // interleaved in that order, before the frame, so that the encoder opens with them (x264
    // takes the order from the caps alone, and does not reopen when only the scan changes). A
    // first frame flagged progressive (film on an MPEG-2 disc) leaves the caps as they are: the
    // frames then go on flagged one by one.
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_VIDEO_BUFFER_FLAG_INTERLACED)) learnedOrder_ = OrderOfFrame(buffer);
    else mixedAsIs_ = true;
    SendHeldEvents();
}

void VideoScalerFilter::SendHeldEvents() {
    CapsHandle pending = std::move(orderPending_);
    std::vector<GstEvent*> held = std::move(held_);
    held_.clear();
    CapsHandle caps = learnedOrder_ != FieldOrder::Unknown ? InterleavedCaps(pending.get(), learnedOrder_) : std::move(pending);
    // Through the sink itself (the probe plans the chain for the caps as they pass): the sink
    // and its inner side keep the caps and segment as their own, as GStreamer requires of a pad
    // before the frame that follows.
    gst_pad_send_event(sinkGhost_, gst_event_new_caps(caps.get()));
    for (GstEvent* e : held) gst_pad_send_event(sinkGhost_, e);
}

GstPadProbeReturn VideoScalerFilter::PlanFormat(GstPadProbeInfo* info, GstCaps* caps) {
    VideoFormat source = FormatOfCaps(caps);
    if (source.scan == ScanKind::Mixed && learnedOrder_ != FieldOrder::Unknown) {
        // Caps sent again (a renegotiation) keep the order already learned.
        CapsHandle interleaved = InterleavedCaps(caps, learnedOrder_);
        GstEvent* replacement = gst_event_new_caps(interleaved.get());
        gst_event_unref(GST_PAD_PROBE_INFO_EVENT(info));
        GST_PAD_PROBE_INFO_DATA(info) = replacement;
        ApplyPlan(FormatOfCaps(interleaved.get()), interleaved.get());
        return GST_PAD_PROBE_OK;
    }
    orderPending_.reset();
    const ScalerPlan plan = ApplyPlan(source, caps);
    if (plan.fieldsKept && source.scan == ScanKind::Mixed && !mixedAsIs_) {
        orderPending_ = CapsHandle::share(caps);
        gst_pad_store_sticky_event(sinkGhost_, GST_PAD_PROBE_INFO_EVENT(info));
        return GST_PAD_PROBE_DROP;
    }
    return GST_PAD_PROBE_OK;
}

ScalerPlan VideoScalerFilter::ApplyPlan(const VideoFormat& source, GstCaps* caps) {
    // The plan is made on the streaming thread before the caps reach the inner elements, so the
    // caps filters are set and the chain relinked while no data is inside it.
    const ScalerPlan plan = PlanScaling(chainSettings_, chainKind_, source, chainTarget_);
    if (plan.shrunk) {
        const std::string text = "The picture of " + PictureSizeText(source.width, source.height) + " is larger than " +
                                 VideoCodecName(KindInfo(chainKind_).video) + " can carry; it is scaled to " +
                                 PictureSizeText(plan.width, plan.height) + ", its shape kept.";
        GST_ELEMENT_WARNING(Element(), STREAM, FORMAT, ("%s", text.c_str()), (nullptr));
    }
    std::string sizeText = plan.caps;
    // A YUV source's colours are named, even when its caps leave them to the default for its size:
    // the picture is only repacked to the scaler's 4:2:0 on the way and keeps its matrix, tagged as
    // it came (on a disc it is converted after scaling). An RGB picture gets the output size's own
    // matrix from the converter.
    GstVideoInfo sourceInfo;
    const bool yuv = caps && gst_video_info_from_caps(&sourceInfo, caps) && GST_VIDEO_INFO_IS_YUV(&sourceInfo);
    if (convert_) SetPropertyText(convert_, "matrix-mode", yuv ? "none" : "full");
    if (yuv) {
        const GCharHandle colours = GCharHandle::adopt(gst_video_colorimetry_to_string(&sourceInfo.colorimetry));
        if (colours) sizeText += std::string(",colorimetry=") + colours.get();
    }
    CapsHandle sizeCaps = CapsHandle::adopt(gst_caps_from_string(sizeText.c_str()));
    g_object_set(sizeCaps_, "caps", sizeCaps.get(), nullptr);
    if (plan.convertRate) {
        const std::string rateText = "video/x-raw,framerate=" + std::to_string(plan.rateN) + "/" + std::to_string(plan.rateD);
        CapsHandle rateCaps = CapsHandle::adopt(gst_caps_from_string(rateText.c_str()));
        g_object_set(rateCaps_, "caps", rateCaps.get(), nullptr);
    }
    UseRatePath(plan.convertRate);
    if (deinterlace_) {
        // One frame out per frame in, made from the field shown first. A source flagging each
        // frame has only its interlaced frames deinterlaced.
        SetPropertyText(deinterlace_, "fields", plan.order == FieldOrder::BottomFirst ? "bottom" : "top");
        SetPropertyText(deinterlace_, "mode",
                        !plan.deinterlace ? "disabled" : source.scan == ScanKind::Mixed ? "auto" : "interlaced");
    }
    outputScan_ = plan.fieldsKept ? (plan.order == FieldOrder::TopFirst ? 2 : plan.order == FieldOrder::BottomFirst ? 3 : 0) : 1;

    std::string output = ScalerOutputText(plan, source);
    std::lock_guard lock(formatLock_);
    haveSource_ = true;
    source_ = source;
    outputCaps_ = std::move(output);
    return plan;
}

namespace {
std::int64_t Ns(GstClockTime t) { return GST_CLOCK_TIME_IS_VALID(t) ? static_cast<std::int64_t>(t) : -1; }
GstClockTime ClockTime(std::int64_t ns) { return ns >= 0 ? GstClockTime(ns) : GST_CLOCK_TIME_NONE; }
}  // namespace

GstPadProbeReturn VideoScalerFilter::OnDeinterlaceInput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<VideoScalerFilter*>(data);
    std::lock_guard lock(self->stampLock_);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        const GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        self->stamps_.In({Ns(GST_BUFFER_PTS(buffer)), Ns(GST_BUFFER_DURATION(buffer))},
                         GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT));
    } else {
        switch (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info))) {
        case GST_EVENT_FLUSH_STOP:
        case GST_EVENT_SEGMENT:
        case GST_EVENT_CAPS:
            self->stamps_.Reset();
            break;
        default:
            break;
        }
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn VideoScalerFilter::OnDeinterlaceOutput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<VideoScalerFilter*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    std::optional<DeinterlaceStamps::Stamp> stamp;
    {
        std::lock_guard lock(self->stampLock_);
        stamp = self->stamps_.Out(Ns(GST_BUFFER_PTS(buffer)));
    }
    if (!stamp) return GST_PAD_PROBE_OK;
    const GstClockTime pts = ClockTime(stamp->pts), duration = ClockTime(stamp->duration);
    if (GST_BUFFER_PTS(buffer) == pts && GST_BUFFER_DURATION(buffer) == duration) return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = duration;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn VideoScalerFilter::OnOutput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    // Pictures leave flagged as their caps say: the libav encoders read each frame's field order
    // from its flags, not from the caps.
    auto* self = static_cast<VideoScalerFilter*>(data);
    const int scan = self->outputScan_.load(std::memory_order_relaxed);
    if (scan == 0) return GST_PAD_PROBE_OK;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const auto flags = static_cast<GstBufferFlags>(GST_VIDEO_BUFFER_FLAG_INTERLACED | GST_VIDEO_BUFFER_FLAG_TFF);
    const GstBufferFlags wanted = scan == 1 ? GstBufferFlags(0)
                                 : scan == 2 ? flags : static_cast<GstBufferFlags>(GST_VIDEO_BUFFER_FLAG_INTERLACED);
    if ((GST_BUFFER_FLAGS(buffer) & flags) == static_cast<guint>(wanted)) return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_FLAG_UNSET(buffer, flags);
    GST_BUFFER_FLAG_SET(buffer, wanted);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}



std::string VideoScalerFilter::OutputCaps() const {
    std::lock_guard lock(formatLock_);
    return outputCaps_;
}

bool VideoScalerFilter::FormatKnown() const {
    std::lock_guard lock(formatLock_);
    return haveSource_;
}

}  // namespace mpegconv
