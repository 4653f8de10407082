// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/gst_pipeline.h"

#include "platform/gst_handles.h"

namespace mpegconv::testing {

// Returns null without touching `bin` when the factory is unknown. Otherwise the bin takes the new
// element's floating reference, so the caller does not unref it. The caps string is parsed into a
// handle that is released at the end of the block, after the property has been set.
GstElement* AddElement(GstBin* bin, const char* factory, const char* caps) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (!e) return nullptr;
    gst_bin_add(bin, e);
    if (caps) {
        CapsHandle c = CapsHandle::adopt(gst_caps_from_string(caps));
        g_object_set(e, "caps", c.get(), nullptr);
    }
    return e;
}

// Only static pads are looked up, so request or sometimes pads cannot be linked this way. A null
// `to`, a missing source pad or any link result other than OK gives false.
bool LinkPads(GstElement* from, const char* fromPad, GstPad* to) {
    PadHandle src = PadHandle::adopt(gst_element_get_static_pad(from, fromPad));
    return src && to && gst_pad_link(src.get(), to) == GST_PAD_LINK_OK;
}

// The sink pad is looked up here and its handle is released on return; a link that succeeded stays
// in place after that.
bool LinkPads(GstElement* from, const char* fromPad, GstElement* to, const char* toPad) {
    PadHandle sink = PadHandle::adopt(gst_element_get_static_pad(to, toPad));
    return LinkPads(from, fromPad, sink.get());
}

// Only EOS and ERROR messages are taken from the bus, so every other message is left unread.
// `timeout` is a GstClockTime in nanoseconds; the default of 120 * GST_SECOND is two minutes.
QString RunToEos(GstElement* pipeline, GstClockTime timeout) {
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return "the pipeline refused to start";
    BusHandle bus = BusHandle::adopt(gst_element_get_bus(pipeline));
    const auto types = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    MessageHandle msg = MessageHandle::adopt(gst_bus_timed_pop_filtered(bus.get(), timeout, types));
    // A null message means the timeout ran out before EOS or an error arrived.
    if (!msg) return "no end of stream";
    // The first message is EOS, so the run succeeded and the result is empty.
    if (GST_MESSAGE_TYPE(msg.get()) != GST_MESSAGE_ERROR) return {};
    GError* raw = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg.get(), &raw, &debug);
    ErrorHandle error = ErrorHandle::adopt(raw);
    GCharHandle details = GCharHandle::adopt(debug);
    return QString::fromUtf8(error->message) + " / " + QString::fromUtf8(details ? details.get() : "");
}

// The path is wrapped in double quotes inside the launch line, so a path with spaces still parses
// as one location.
QString GenerateFile(const QString& launch, const QString& path) {
    GError* raw = nullptr;
    const QString line = launch + " ! filesink location=\"" + path + "\"";
    ElementHandle pipeline = adoptElement(gst_parse_launch(line.toUtf8().constData(), &raw));
    ErrorHandle error = ErrorHandle::adopt(raw);
    // Only a null pipeline counts as a parse failure here; an error reported alongside a pipeline
    // that was built is ignored.
    if (!pipeline) return error ? QString::fromUtf8(error->message) : QString("parse failed");
    const QString failure = RunToEos(pipeline.get());
    // The pipeline is set to NULL whether or not the run failed, before the handle drops it.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return failure;
}

}  // namespace mpegconv::testing
