#include "filters/video_scaler.h"

#include "filters/element_props.h"
#include "filters/frame_clock_element.h"
#include "filters/picture_scale_element.h"
#include "filters/sd_colour_element.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace mpegconv {

// ---- filter ----

std::shared_ptr<VideoScalerFilter> VideoScalerFilter::Create() {
    if (!FactoriesExist({"videoconvert", "videorate", "capsfilter", "identity"}) || !RegisterPictureScaler() ||
        !RegisterSdColourConverter() || !RegisterFrameClock())
        return nullptr;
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
    convert_ = sizeCaps_ = sizeEnd_ = rate_ = rateCaps_ = out_ = nullptr;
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

    // Decoded pictures first get whole, even times (filters/frame_clock.h).
    GstElement* clock = AddInner(kFrameClock, "clock");
    GstElement* convert = AddInner("videoconvert", "convert");
    GstElement* deinterlace = nullptr;
    if (settings_.deinterlace != 0) {
        deinterlace = AddInner("deinterlace", "deinterlace");
        if (deinterlace) SetPropertyText(deinterlace, "mode", settings_.deinterlace == 1 ? "auto" : "interlaced");
        else lastError_ = "deinterlace is not installed; frames pass as they are.";
    }
    GstElement* scale = AddInner(kPictureScaler, "scale");
    sizeCaps_ = AddInner("capsfilter", "sizecaps");
    // A disc's picture gets SD colours after scaling, at the smaller size (filters/sd_colour_element.h).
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
        const std::string text = "The picture of " + PictureSizeText(source.width, source.height) + " is larger than " +
                                 VideoCodecName(KindInfo(self->chainKind_).video) + " can carry; it is scaled to " +
                                 PictureSizeText(plan.width, plan.height) + ", its shape kept.";
        GST_ELEMENT_WARNING(self->Element(), STREAM, FORMAT, ("%s", text.c_str()), (nullptr));
    }
    std::string sizeText = plan.caps;
    // A YUV source's colours are named, even when its caps leave them to the default for its size:
    // the picture is only repacked to the scaler's 4:2:0 on the way and keeps its matrix, tagged as
    // it came (on a disc it is converted after scaling). An RGB picture gets the output size's own
    // matrix from the converter.
    GstVideoInfo sourceInfo;
    const bool yuv = caps && gst_video_info_from_caps(&sourceInfo, caps) && GST_VIDEO_INFO_IS_YUV(&sourceInfo);
    if (self->convert_) SetPropertyText(self->convert_, "matrix-mode", yuv ? "none" : "full");
    if (yuv) {
        const GCharHandle colours = GCharHandle::adopt(gst_video_colorimetry_to_string(&sourceInfo.colorimetry));
        if (colours) sizeText += std::string(",colorimetry=") + colours.get();
    }
    CapsHandle sizeCaps = CapsHandle::adopt(gst_caps_from_string(sizeText.c_str()));
    g_object_set(self->sizeCaps_, "caps", sizeCaps.get(), nullptr);
    if (plan.convertRate) {
        const std::string rateText = "video/x-raw,framerate=" + std::to_string(plan.rateN) + "/" + std::to_string(plan.rateD);
        CapsHandle rateCaps = CapsHandle::adopt(gst_caps_from_string(rateText.c_str()));
        g_object_set(self->rateCaps_, "caps", rateCaps.get(), nullptr);
    }
    self->UseRatePath(plan.convertRate);

    std::string output = ScalerOutputText(plan, source);
    std::lock_guard lock(self->formatLock_);
    self->haveSource_ = true;
    self->source_ = source;
    self->outputCaps_ = std::move(output);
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
