// SPDX-License-Identifier: GPL-2.0-or-later
// Texts of graph events for the event log.
#pragma once

#include <string>

namespace mpegconv {

// Graph event codes that the tool itself produces or acts on.
constexpr long EC_COMPLETE = 0x01;
constexpr long EC_USERABORT = 0x02;
constexpr long EC_ERRORABORT = 0x03;
constexpr long EC_STREAM_ERROR_STOPPED = 0x06;
constexpr long EC_STREAM_ERROR_STILLPLAYING = 0x07;
constexpr long EC_ERROR_STILLPLAYING = 0x08;
constexpr long EC_CLOCK_CHANGED = 0x0D;
constexpr long EC_PAUSED = 0x0E;
constexpr long EC_BUFFERING_DATA = 0x11;
constexpr long EC_GRAPH_CHANGED = 0x50;

// The log line of an event: "NAME - Description." from the 64-row table, or
// "Unknow Graph Event ($%X)" for a code without a row.
std::string DescribeGraphEvent(long code);

}  // namespace mpegconv
