// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/video_encoder/video_encoder.h"

#include "filters/element_props.h"

#include <gst/video/video.h>

#include <string>
#include <tuple>

namespace mpegconv {

namespace {

std::string RateListCaps(VideoCodec codec) {
    if (!NeedsMpegRate(codec)) return "video/x-raw,framerate=[1/65535,65535/1]";
    std::string caps = "video/x-raw,framerate={";
    for (std::size_t i = 0; i < kMpegFrameRates.size(); ++i)
        caps += (i ? "," : "") + std::to_string(kMpegFrameRates[i].first) + "/" +
                std::to_string(kMpegFrameRates[i].second);
    return caps + "}";
}

void SetCaps(GstElement* capsfilter, const std::string& text) {
    CapsHandle caps = CapsHandle::adopt(gst_caps_from_string(text.c_str()));
    g_object_set(capsfilter, "caps", caps.get(), nullptr);
}

}  // namespace

// ---- filter ----

std::shared_ptr<MpegVideoEncoderFilter> MpegVideoEncoderFilter::Create() {
    // Construction is refused, returning null, when any of these factories is missing, so a caller
    // never holds a filter whose base chain cannot be built.
    if (!FactoriesExist({"videoconvert", "videorate", "capsfilter", "avenc_mpeg2video",
                         "avenc_mpeg1video", "mpegvideoparse"}))
        return nullptr;
    return std::shared_ptr<MpegVideoEncoderFilter>(new MpegVideoEncoderFilter());
}

// The ghost pads and the caps probe on the sink ghost are made once and outlive every Rebuild,
// which only retargets the ghosts; inputSegment_ starts as a TIME segment so it is valid before
// any SEGMENT event arrives.
MpegVideoEncoderFilter::MpegVideoEncoderFilter() : ConfigurableFilter("Video") {
    gst_segment_init(&inputSegment_, GST_FORMAT_TIME);
    sinkGhost_ = AddGhost("sink", GST_PAD_SINK);
    srcGhost_ = AddGhost("src", GST_PAD_SRC);
    sinkProbe_ = PadProbe(sinkGhost_, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &OnSinkEvent, this);
    Rebuild();
}

// Every probe passes `this` to its callback, so all four are removed here before the object goes
// away.
MpegVideoEncoderFilter::~MpegVideoEncoderFilter() {
    sinkProbe_.remove();
    startProbe_.remove();
    inputProbe_.remove();
    outputProbe_.remove();
}

// Rates and settings come from chainSettings_ and chainKind_, the copies taken at the last
// Rebuild, not the live settings; this does nothing until an encoder element exists.
void MpegVideoEncoderFilter::ConfigureEncoder(int width, int height, double fps, bool fields) const {
    if (!encoder_) return;
    const VideoRatePlan plan = PlanVideoRate(chainSettings_, chainKind_, codecInUse_, width, height, fps);
    for (const EncoderProperty& p : EncoderProperties(chainSettings_, chainKind_, codecInUse_, gpuInUse_, plan, fields))
        SetPropertyText(encoder_, p.name.c_str(), p.value);
}

void MpegVideoEncoderFilter::SetSliceThreads(bool slices) {
    sliceThreads_ = slices;
    ApplySliceThreads();
}

void MpegVideoEncoderFilter::ApplySliceThreads() {
    // The libav MPEG-1/2/4 encoders cut each picture into slices, one per core, when encoding is
    // the graph's costlier half (pipeline/thread_plan.h); x264 spreads itself. Read when the
    // encoder opens at the first picture.
    const bool eligible = codecInUse_ == VideoCodec::Mpeg1 || codecInUse_ == VideoCodec::Mpeg2 ||
                          codecInUse_ == VideoCodec::Mpeg4;
    // Only the software libav encoders get the property; a VA-API encoder or any other codec is
    // left untouched.
    if (encoder_ && !gpuInUse_ && eligible) SetPropertyText(encoder_, "threads", sliceThreads_ ? "auto" : "1");
}

// Probes and ghost targets are dropped before ClearInner so no probe or ghost still points into a
// removed element; the stamp ring, picture and segment flags are reset under their locks because
// the streaming-thread probes read them.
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
    // The probes read these snapshots, so a later change to settings_ or kind_ takes effect only
    // at the next Rebuild.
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

    // A missing encoder falls back to MPEG-2 and keeps going with lastError_ set; if MPEG-2's
    // encoder is missing too, the element check below stops the build.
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
        // The list is null-terminated; the loop ends at the first installed encoder that reaches
        // READY, since encoderFactory then differs from parts.encoder.
        for (const char* const* gpu = parts.gpuEncoders; *gpu && encoderFactory == parts.encoder; ++gpu) {
            if (!FactoryExists(*gpu)) continue;
            installed = true;
            ElementHandle probe = makeElement(*gpu);
            if (probe && gst_element_set_state(probe.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE)
                encoderFactory = *gpu;
            // Each trial element is returned to NULL so it releases the device before it is
            // dropped.
            if (probe) gst_element_set_state(probe.get(), GST_STATE_NULL);
        }
        // The note separates four cases in order: chosen, the codec has no VA-API encoder, none
        // installed, installed but none reached READY.
        if (encoderFactory != parts.encoder) gpuNote_ = "VA-API";
        else if (!*parts.gpuEncoders) gpuNote_ = std::string("no VA-API encoder for ") + VideoCodecName(codec);
        else if (!installed) gpuNote_ = "no VA-API encoder available";
        else gpuNote_ = "the VA-API encoder found no device";
    }
    gpuInUse_ = encoderFactory != parts.encoder;
    // Restamping applies only to the software path; a VA-API encoder keeps its own timestamps.
    restamp_ = parts.needsRestamp && !gpuInUse_;

    convert_ = AddInner("videoconvert", "convert");
    rate_ = AddInner("videorate", "rate");
    rateCaps_ = AddInner("capsfilter", "ratecaps");
    // An aspect of 0 means no capssetter; a missing capssetter is not fatal, because head_ then
    // falls back to the encoder.
    if (settings_.aspect != 0) {
        aspect_ = AddInner("capssetter", "aspect");
        if (!aspect_) lastError_ = "capssetter is not installed; the display aspect follows the picture.";
    }
    encoder_ = AddInner(encoderFactory, "encoder");
    ApplySliceThreads();
    GstElement* encCaps = encCaps_ = AddInner("capsfilter", "enccaps");
    codecCaps_ = parts.caps;
    // Without a codec parser an identity element takes the parser's place, so the chain always
    // ends in an element named "parser" with a src pad.
    GstElement* parser = parts.parser ? AddInner(parts.parser, "parser") : AddInner("identity", "parser");
    // On a missing element encoderInUse_ is cleared and the ghosts stay untargeted, so the filter
    // passes nothing.
    if (!convert_ || !rate_ || !rateCaps_ || !encoder_ || !encCaps || !parser) {
        lastError_ = "A GStreamer element of the video encoder is missing.";
        encoderInUse_.clear();
        return;
    }
    encoderInUse_ = encoderFactory;
    // head_ is the element right after rateCaps_, the point where the rate section rejoins the
    // chain when it is switched.
    head_ = aspect_ ? aspect_ : encoder_;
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
    // The ghosts are retargeted only after the whole chain linked, and usingRatePath_ records that
    // the videorate section is in place.
    usingRatePath_ = true;
    Retarget(sinkGhost_, convert_, "sink");
    Retarget(srcGhost_, parser, "src");

    // Probes on the encoder's own pads: the input side records timestamps and segments, the output
    // side counts buffers and writes the recorded times back.
    PadHandle encIn = PadHandle::adopt(gst_element_get_static_pad(encoder_, "sink"));
    PadHandle encOut = PadHandle::adopt(gst_element_get_static_pad(encoder_, "src"));
    const auto flow = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                   GST_PAD_PROBE_TYPE_EVENT_FLUSH);
    inputProbe_ = PadProbe(encIn.get(), flow, &OnEncoderInput, this);
    outputProbe_ = PadProbe(encOut.get(), flow, &OnEncoderOutput, this);
}

// Nothing happens when the requested path is already in use or the chain was never built;
// otherwise SwitchSection routes convert_ to head_ either through rate_ and rateCaps_ or directly.
void MpegVideoEncoderFilter::UseRatePath(bool use) {
    if (usingRatePath_ == use || !convert_ || !head_) return;
    SwitchSection(convert_, rate_, rateCaps_, head_, use);
    usingRatePath_ = use;
}

// Runs on every downstream event at the sink ghost but acts only on CAPS, and only once an encoder
// exists.
GstPadProbeReturn MpegVideoEncoderFilter::OnSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<MpegVideoEncoderFilter*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS || !self->encoder_) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    // Without a framerate field num/den stay 0/1, giving fps 0.
    int num = 0, den = 1;
    const GstStructure* s = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0, height = 0;
    if (s) {
        gst_structure_get_fraction(s, "framerate", &num, &den);
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
    }
    const char* mode = s ? gst_structure_get_string(s, "interlace-mode") : nullptr;
    const char* order = s ? gst_structure_get_string(s, "field-order") : nullptr;
    const bool interlacedIn = mode && std::string(mode) != "progressive";
    const bool carries = EncoderCarriesFields(self->codecInUse_, self->gpuInUse_);
    int fields = 0;
    // fields is 1 for top-first, 2 for bottom-first, 3 for interlaced with no known order, and 0
    // when the input is progressive or the encoder does not carry fields.
    if (interlacedIn && carries)
        fields = order && std::string(order) == "top-field-first"      ? 1
                 : order && std::string(order) == "bottom-field-first" ? 2
                                                                      : 3;
    // What reaches the encoder: fields only for a codec that codes them (the scaler deinterlaces
    // for the others unless told not to; then the frames are coded whole, as progressive ones), and
    // no stereo signalling for a picture that is plainly one view (decoders of JPEG tag every
    // frame "mono", and the MPEG-1/2 encoders then write stereo user data into every picture).
    const char* multiview = s ? gst_structure_get_string(s, "multiview-mode") : nullptr;
    // An empty multiview-mode string is treated like "mono".
    const bool mono = multiview && (std::string(multiview) == "mono" || std::string(multiview).empty());
    // The probe owns the event it replaces: the copy keeps the original seqnum, and the original
    // is unreferenced before the new event takes its place in info.
    if ((interlacedIn && !carries) || mono) {
        CapsHandle plain = CapsHandle::adopt(gst_caps_copy(caps));
        GstStructure* p = gst_caps_get_structure(plain.get(), 0);
        if (interlacedIn && !carries) {
            gst_structure_set(p, "interlace-mode", G_TYPE_STRING, "progressive", nullptr);
            gst_structure_remove_field(p, "field-order");
        }
        if (mono) gst_structure_remove_fields(p, "multiview-mode", "multiview-flags", nullptr);
        GstEvent* replacement = gst_event_new_caps(plain.get());
        gst_event_set_seqnum(replacement, gst_event_get_seqnum(event));
        gst_event_unref(event);
        GST_PAD_PROBE_INFO_DATA(info) = replacement;
    }
    // An illegal rate is swapped for NearestMpegRate's choice, and both the encoder caps and the
    // rate capsfilter then name that rate.
    const bool legal = FrameRateLegal(self->codecInUse_, num, den);
    if (!legal) std::tie(num, den) = NearestMpegRate(num, den);
    const std::string rate = std::to_string(num) + "/" + std::to_string(den);
    // The libav encoders take their time base from the output caps: without a fixed frame rate
    // there they refuse to open, so the caps after the encoder name the final size and rate.
    if (self->restamp_ && width > 0 && height > 0)
        SetCaps(self->encCaps_, self->codecCaps_ + ",width=" + std::to_string(width) +
                                    ",height=" + std::to_string(height) + ",framerate=" + rate);
    // The encoder opens when these caps reach it, and reads its settings then.
    const double fps = den > 0 ? double(num) / den : 0;
    self->ConfigureEncoder(width, height, fps, fields != 0);
    // The picture is recorded only with a positive size, so FormatKnown stays false after caps
    // that lack dimensions.
    if (width > 0 && height > 0) {
        std::lock_guard lock(self->pictureLock_);
        self->picture_ = Picture{width, height, fps, fields, interlacedIn && !carries};
    }
    if (self->aspect_ && width > 0 && height > 0) {
        // The pixel shape that makes the chosen display shape on this picture.
        const auto [parN, parD] = PixelAspectFor(self->chainSettings_.aspect, width, height);
        SetCaps(self->aspect_, "video/x-raw,pixel-aspect-ratio=" + std::to_string(parN) + "/" + std::to_string(parD));
    }
    // A legal rate takes the direct link; an illegal one pins rateCaps_ to the single nearest rate
    // before switching, so videorate converts to exactly that rate.
    if (legal) {
        self->UseRatePath(false);
    } else {
        SetCaps(self->rateCaps_, "video/x-raw,framerate=" + rate);
        self->UseRatePath(true);
    }
    return GST_PAD_PROBE_OK;
}

// The old probe goes first; the segment and firstPts_ are reset under alignerLock_, and a null
// aligner leaves no probe installed.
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
        // The first buffer only records its PTS; the second and later ones report it against
        // whatever TIME segment is then current.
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
        // EOS reports too, covering a stream of one frame, or of none, where firstPts_ is still
        // NONE and the running time comes out invalid.
        self->ReportPictureStart();
    }
    return GST_PAD_PROBE_OK;
}

// Callers hold alignerLock_ and have checked aligner_; an invalid running time, from no frame seen
// or a PTS outside the segment, is reported as PictureAbsent.
void MpegVideoEncoderFilter::ReportPictureStart() {
    const GstClockTime running = gst_segment_to_running_time(&startSegment_, GST_FORMAT_TIME, firstPts_);
    if (GST_CLOCK_TIME_IS_VALID(running)) aligner_->PictureStarts(running);
    else aligner_->PictureAbsent();
}

// Input stamps go into a FIFO ring of kRing slots, counted from stampHead_; with head 3 and count
// 2 the next stamp lands in slot 5 modulo kRing.
GstPadProbeReturn MpegVideoEncoderFilter::OnEncoderInput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<MpegVideoEncoderFilter*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        if (!self->restamp_) return GST_PAD_PROBE_OK;
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        std::lock_guard lock(self->stampLock_);
        // When the ring is full the oldest stamp is dropped so the newest input always fits, and
        // output stays paired with the latest inputs.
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
        // The input segment is kept so the output side can send it in place of the encoder's own,
        // matching the times copied back onto output buffers.
        gst_segment_copy_into(segment, &self->inputSegment_);
        self->haveInputSegment_ = true;
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        std::lock_guard lock(self->stampLock_);
        // A flush discards every pending stamp and the continuation clock, since frames queued
        // before it will not come out.
        self->stampHead_ = self->stampCount_ = 0;
        self->lastPts_ = self->lastDuration_ = GST_CLOCK_TIME_NONE;
    }
    return GST_PAD_PROBE_OK;
}

// Every output buffer counts toward delivered_ whether or not times are rewritten; with
// restamping, outputs take the oldest recorded input stamp in arrival order.
GstPadProbeReturn MpegVideoEncoderFilter::OnEncoderOutput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<MpegVideoEncoderFilter*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        self->delivered_.fetch_add(1, std::memory_order_relaxed);
        if (!self->restamp_) return GST_PAD_PROBE_OK;
        // The writable buffer may be a new copy, so it is stored back into info before its times
        // change.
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
        // DTS is set equal to PTS.
        GST_BUFFER_DTS(buffer) = pts;
        GST_BUFFER_DURATION(buffer) = duration;
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    // A flush restarts the delivered count along with the stream.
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

// True once caps with a size have arrived since the last Rebuild.
bool MpegVideoEncoderFilter::FormatKnown() const {
    std::lock_guard lock(pictureLock_);
    return picture_.has_value();
}

// Reports zero in every case; this filter counts no dropped frames.
HRESULT MpegVideoEncoderFilter::GetNumDropped(long* dropped) {
    if (!dropped) return E_POINTER;
    *dropped = 0;
    return S_OK;
}

// The count of encoder output buffers since the last Rebuild or flush.
HRESULT MpegVideoEncoderFilter::GetNumNotDropped(long* notDropped) {
    if (!notDropped) return E_POINTER;
    *notDropped = delivered_.load();
    return S_OK;
}

}  // namespace mpegconv
