// SPDX-License-Identifier: GPL-2.0-or-later
#include "elements/frame_clock_element.h"

#include "elements/frame_clock.h"
#include "elements/element_names.h"
#include "platform/gst_handles.h"

#include <gst/gst.h>

#include <deque>

GST_DEBUG_CATEGORY_STATIC(frame_clock_debug);
#define GST_CAT_DEFAULT frame_clock_debug

extern "C" {
typedef struct _MpegconvFrameClock {
    GstElement parent;
    GstPad* sink;
    GstPad* src;
    // Touched on the streaming thread only (chain and serialized events), and on the state
    // change to READY once streaming has stopped.
    mpegconv::FrameClock* clock;
    std::deque<mpegconv::BufferHandle>* held;
    // What downstream answered last: pictures held for later are answered with it, so that
    // upstream learns of a flush, the end or a caps refusal while this element holds pictures.
    GstFlowReturn lastFlow;
} MpegconvFrameClock;
typedef struct _MpegconvFrameClockClass {
    GstElementClass parent_class;
} MpegconvFrameClockClass;
}

G_DEFINE_TYPE(MpegconvFrameClock, mpegconv_frame_clock, GST_TYPE_ELEMENT)

namespace {

GstStaticPadTemplate kSinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw(ANY)"));
GstStaticPadTemplate kSrcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw(ANY)"));

MpegconvFrameClock* Self(gpointer p) { return reinterpret_cast<MpegconvFrameClock*>(p); }

void DropHeld(MpegconvFrameClock* self) {
    self->held->clear();
    self->clock->Reset();
    self->lastFlow = GST_FLOW_OK;
}

// Sends the pictures whose times are settled, oldest first; after a refusal the rest are
// dropped. Returns (and keeps) downstream's latest answer.
GstFlowReturn PushSettled(MpegconvFrameClock* self, const std::vector<mpegconv::FrameClock::Stamp>& stamps) {
    GstFlowReturn& result = self->lastFlow;
    for (const auto& stamp : stamps) {
        if (self->held->empty()) break;
        mpegconv::BufferHandle held = std::move(self->held->front());
        self->held->pop_front();
        if (result != GST_FLOW_OK) continue;
        GstBuffer* buffer = held.release();
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        if (pts != GstClockTime(stamp.pts))
            GST_LOG_OBJECT(self, "picture at %" GST_TIME_FORMAT " moves to %" GST_TIME_FORMAT, GST_TIME_ARGS(pts),
                           GST_TIME_ARGS(GstClockTime(stamp.pts)));
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_PTS(buffer) = stamp.pts;
        GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DURATION(buffer) = stamp.duration >= 0 ? GstClockTime(stamp.duration) : GST_CLOCK_TIME_NONE;
        GST_LOG_OBJECT(self, "picture out at %" GST_TIME_FORMAT ", lasting %" GST_TIME_FORMAT,
                       GST_TIME_ARGS(GST_BUFFER_PTS(buffer)), GST_TIME_ARGS(GST_BUFFER_DURATION(buffer)));
        result = gst_pad_push(self->src, buffer);
        if (result != GST_FLOW_OK) GST_DEBUG_OBJECT(self, "downstream answered %s", gst_flow_get_name(result));
    }
    return result;
}

// Whether every picture held has a time inside the new segment `event`.
bool HeldInside(MpegconvFrameClock* self, GstEvent* event) {
    if (self->held->empty()) return false;
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    if (segment->format != GST_FORMAT_TIME) return false;
    for (const mpegconv::BufferHandle& buffer : *self->held) {
        const GstClockTime pts = GST_BUFFER_PTS(buffer.get());
        if (!GST_CLOCK_TIME_IS_VALID(pts) || pts < segment->start ||
            (GST_CLOCK_TIME_IS_VALID(segment->stop) && pts >= segment->stop))
            return false;
    }
    return true;
}

GstFlowReturn Chain(GstPad*, GstObject* parent, GstBuffer* incoming) {
    MpegconvFrameClock* self = Self(parent);
    mpegconv::BufferHandle picture = mpegconv::BufferHandle::adopt(incoming);
    GstBuffer* buffer = picture.get();
    // Downstream already refused (flushing, the end, caps): nothing more goes out.
    if (self->lastFlow != GST_FLOW_OK) return self->lastFlow;
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)) {
        // A break in the stream: what is held goes out on the old timeline, and this picture
        // starts a new one, whichever way its time went.
        GST_DEBUG_OBJECT(self, "break in the stream at %" GST_TIME_FORMAT ": a new timeline",
                         GST_TIME_ARGS(GST_BUFFER_PTS(buffer)));
        PushSettled(self, self->clock->Finish());
        self->clock->NewTimeline();
        if (self->lastFlow != GST_FLOW_OK) return self->lastFlow;
    }
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstClockTime duration = GST_BUFFER_DURATION(buffer);
    const auto stamps = self->clock->Push(GST_CLOCK_TIME_IS_VALID(pts) ? std::int64_t(pts) : mpegconv::FrameClock::kNoTime,
                                          GST_CLOCK_TIME_IS_VALID(duration) ? std::int64_t(duration)
                                                                            : mpegconv::FrameClock::kNoTime);
    self->held->push_back(std::move(picture));
    return PushSettled(self, stamps);
}

gboolean SinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
    MpegconvFrameClock* self = Self(parent);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP:
        DropHeld(self);
        break;
    case GST_EVENT_TAG:
        // Tags may pass the pictures held; settling here would split a run of uncertain times.
        break;
    case GST_EVENT_SEGMENT:
        // A segment that only replaces the one before (Matroska sends its picture's first
        // segment from the first frame, then one from zero) takes the pictures held with it:
        // their running times are then those of the later segment, which the sound shares.
        GST_DEBUG_OBJECT(self, "new segment with %zu pictures held", self->held->size());
        if (!HeldInside(self, event)) {
            PushSettled(self, self->clock->Finish());
            self->clock->NewSegment();
        }
        break;
    default:
        if (static_cast<unsigned>(GST_EVENT_TYPE(event)) & static_cast<unsigned>(GST_EVENT_TYPE_SERIALIZED)) {
            PushSettled(self, self->clock->Finish());
            if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
                GstCaps* caps = nullptr;
                gst_event_parse_caps(event, &caps);
                const GstStructure* s = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
                int num = 0, den = 0;
                if (!s || !gst_structure_get_fraction(s, "framerate", &num, &den)) num = den = 0;
                GST_INFO_OBJECT(self, "frame rate %d/%d%s", num, den, num && den ? "" : ": times kept, gaps filled");
                self->clock->SetFrameRate(num, den);
            }
        }
        break;
    }
    return gst_pad_event_default(pad, parent, event);
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) Self(element)->lastFlow = GST_FLOW_OK;
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(mpegconv_frame_clock_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) DropHeld(Self(element));
    return result;
}

void Finalize(GObject* object) {
    MpegconvFrameClock* self = Self(object);
    delete self->held;
    delete self->clock;
    G_OBJECT_CLASS(mpegconv_frame_clock_parent_class)->finalize(object);
}

}  // namespace

static void mpegconv_frame_clock_init(MpegconvFrameClock* self) {
    self->clock = new mpegconv::FrameClock();
    self->held = new std::deque<mpegconv::BufferHandle>();
    self->lastFlow = GST_FLOW_OK;
    self->sink = gst_pad_new_from_static_template(&kSinkTemplate, "sink");
    gst_pad_set_chain_function(self->sink, &Chain);
    gst_pad_set_event_function(self->sink, &SinkEvent);
    GST_PAD_SET_PROXY_CAPS(self->sink);
    GST_PAD_SET_PROXY_ALLOCATION(self->sink);
    GST_PAD_SET_PROXY_SCHEDULING(self->sink);
    gst_element_add_pad(GST_ELEMENT(self), self->sink);
    self->src = gst_pad_new_from_static_template(&kSrcTemplate, "src");
    GST_PAD_SET_PROXY_CAPS(self->src);
    GST_PAD_SET_PROXY_ALLOCATION(self->src);
    GST_PAD_SET_PROXY_SCHEDULING(self->src);
    gst_element_add_pad(GST_ELEMENT(self), self->src);
}

static void mpegconv_frame_clock_class_init(MpegconvFrameClockClass* klass) {
    GST_DEBUG_CATEGORY_INIT(frame_clock_debug, mpegconv::kFrameClock, 0, "mpegconv picture times on the frame grid");
    G_OBJECT_CLASS(klass)->finalize = &Finalize;
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    elementClass->change_state = &ChangeState;
    gst_element_class_add_static_pad_template(elementClass, &kSinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &kSrcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Frame clock", "Filter/Video",
                                          "Puts decoded pictures' times on the frame grid, filling missing and "
                                          "repeated ones",
                                          "mpegconv");
}

GType mpegconv::FrameClockType() { return mpegconv_frame_clock_get_type(); }
