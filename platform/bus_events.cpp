// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/bus_events.h"

#include "platform/event_describer.h"

namespace mpegconv {

// Both parse calls hand over the GError and debug text as owned pointers; adopting them into
// handles releases them on every return below.
std::string MessageReason(GstMessage* message) {
    GError* raw = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        gst_message_parse_error(message, &raw, &debug);
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        gst_message_parse_warning(message, &raw, &debug);
    } else {
        // Any message other than an error or warning gets an empty reason.
        return {};
    }
    ErrorHandle error = ErrorHandle::adopt(raw);
    GCharHandle details = GCharHandle::adopt(debug);
    std::string reason;
    if (GST_MESSAGE_SRC(message)) {
        reason = GST_OBJECT_NAME(GST_MESSAGE_SRC(message));
        reason += ": ";
    }
    // The fallback covers a message that parsed without a GError, or one whose message text is
    // null.
    reason += error && error->message ? error->message : "unknown error";
    // The last line of the details names the object at fault ("No such file \"/x/clip.avi\""); the
    // lines before it are source locations that mean nothing to a user.
    if (details) {
        const std::string text = details.get();
        const std::size_t newline = text.rfind('\n');
        // Worked example: details "gstfilesrc.c(530): open\nNo such file" has its last newline at
        // 23, so " (No such file)" is appended. Single-line details, or details ending in a
        // newline, add nothing.
        if (newline != std::string::npos && newline + 1 < text.size()) reason += " (" + text.substr(newline + 1) + ")";
    }
    return reason;
}

std::optional<GraphEvent> GraphEventFromMessage(GstMessage* message, GstElement* pipeline) {
    GraphEvent event;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        if (GST_MESSAGE_SRC(message) != GST_OBJECT(pipeline)) return std::nullopt;
        event.code = EC_COMPLETE;
        return event;
    case GST_MESSAGE_ERROR:
        event.code = EC_ERRORABORT;
        event.param1 = E_FAIL;
        event.reason = MessageReason(message);
        return event;
    case GST_MESSAGE_WARNING: {
        GError* raw = nullptr;
        // Only the GError is parsed here, with debug text skipped, to test its domain and code;
        // MessageReason parses the message again for the full reason.
        gst_message_parse_warning(message, &raw, nullptr);
        ErrorHandle warning = ErrorHandle::adopt(raw);
        const bool stateChange = warning && warning->domain == GST_CORE_ERROR &&
                                 warning->code == GST_CORE_ERROR_STATE_CHANGE;
        event.code = stateChange ? EC_ERROR_STILLPLAYING : EC_STREAM_ERROR_STILLPLAYING;
        event.param1 = E_FAIL;
        event.reason = MessageReason(message);
        return event;
    }
    case GST_MESSAGE_CLOCK_LOST:
    case GST_MESSAGE_NEW_CLOCK:
        event.code = EC_CLOCK_CHANGED;
        return event;
    case GST_MESSAGE_BUFFERING: {
        gint percent = 100;
        gst_message_parse_buffering(message, &percent);
        event.code = EC_BUFFERING_DATA;
        // Worked example: 42 % gives param1 1 (still filling), 100 % gives 0 (buffer full).
        event.param1 = percent < 100 ? 1 : 0;
        return event;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace mpegconv
