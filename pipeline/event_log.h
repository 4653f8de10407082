// SPDX-License-Identifier: GPL-2.0-or-later
// The text that the event log shows for one graph event.
#pragma once

#include <cstdint>
#include <string>

namespace mpegconv {

// The reason that the graph component hands over with an event (param2 points at GStreamer's own
// explanation for an abort or a warning while the handler runs), or null when there is none.
const std::string* EventReason(long code, std::intptr_t param2);

// The event's row of the event table; under an EC_ERRORABORT row, a second line, indented by four
// blanks, with the reason (line breaks inside it become blanks), since the row says nothing of why.
std::string EventLogText(long code, const std::string* reason);

}  // namespace mpegconv
