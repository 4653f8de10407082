// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/event_log.h"

#include "platform/event_describer.h"

#include <algorithm>

namespace mpegconv {

const std::string* EventReason(long code, std::intptr_t param2) {
    // Only these three codes carry a reason; for them a nonzero param2 is read as the address of a
    // std::string, so the sender must keep that string alive while the text is built.
    const bool carriesReason = code == EC_ERRORABORT || code == EC_STREAM_ERROR_STILLPLAYING ||
                               code == EC_ERROR_STILLPLAYING;
    return carriesReason && param2 ? reinterpret_cast<const std::string*>(param2) : nullptr;
}

std::string EventLogText(long code, const std::string* reason) {
    std::string text = DescribeGraphEvent(code);
    if (code == EC_ERRORABORT && reason && !reason->empty()) {
        std::string oneLine = *reason;
        // A reason of "a\r\nb" becomes "a  b", two blanks for the two break characters, so the
        // reason stays on the row's single second line.
        std::replace_if(oneLine.begin(), oneLine.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        text += "\n    ";
        text += oneLine;
    }
    return text;
}

}  // namespace mpegconv
