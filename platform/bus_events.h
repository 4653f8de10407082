// SPDX-License-Identifier: GPL-2.0-or-later
// Graph events made from GStreamer bus messages.
//
//   bus message                               event code
//   end-of-stream of the whole pipeline       EC_COMPLETE (1); a single sink's end makes none:
//                                             the pipeline posts its own once every sink ended
//   error                                     EC_ERRORABORT (3), param1 E_FAIL, reason = the error
//   warning of a failed state change          EC_ERROR_STILLPLAYING (8), reason = the warning
//     (core domain, "state change" code)      (a command to run the graph failed, it still plays)
//   any other warning                         EC_STREAM_ERROR_STILLPLAYING (7), reason = the warning
//   clock lost, new clock                     EC_CLOCK_CHANGED (13)
//   buffering                                 EC_BUFFERING_DATA (17), param1 1 while below 100 %
// Every other message (state changes, stream starts, tags, QoS, async-done ...) makes no event.
// The reason reads "element name: message" and is handed to the handler through param2.
#pragma once

#include "platform/filter_graph.h"

#include <gst/gst.h>

#include <optional>

namespace mpegconv {

std::optional<GraphEvent> GraphEventFromMessage(GstMessage* message, GstElement* pipeline);

// "name: text" for an error or warning message, with the posting element's name; empty for
// other messages.
std::string MessageReason(GstMessage* message);

}  // namespace mpegconv
