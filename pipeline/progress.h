// SPDX-License-Identifier: GPL-2.0-or-later
// The progress update: the status line and the bar, as pure functions of what the graph reports.
//
// The status line reads "Elapsed time: HH:MM:SS.hh    Position: HH:MM:SS.hh    Avg.FPS: r.rr".
// Hours, minutes and seconds are truncated, hundredths rounded to nearest with ties to even.
// When the hundredths round up to 100 (a fraction of .995 or more), the time is shown as the next
// whole second with .00: 59.996 s reads 00:01:00.00, never 00:00:59.100 or 00:00:59.00.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mpegconv {

struct EncodeSession;

struct TimeSplit {
    std::int64_t hours = 0;
    int minutes = 0;
    int seconds = 0;
    int hundredths = 0;
};

// Splits a count of seconds; nullopt when it does not fit the 32-bit whole-second count.
std::optional<TimeSplit> SplitSeconds(double seconds);

// "00:00:12.34" of a split (hours take as many digits as they need), as the status line writes
// its times.
std::string FormatTime(const TimeSplit& time);

// The average rate, frames / ticks × 10, in fixed notation with two decimals, "." whatever the
// locale, and at most ten significant digits (digits past the tenth read 0; a rate of eleven
// or more integer digits is written as "d.dddddddddE+XX"). `tickCount` must not be 0.
std::string FormatRate(long frames, std::uint32_t tickCount);

// The whole status line; nullopt when it cannot be made (no ticks yet: the rate would divide by
// zero; a position out of range).
std::optional<std::string> StatusLine(std::uint32_t tickCount, std::int64_t position100ns, long frames);

// The percentage done, position against a duration in 100 ns units; nullopt for a zero duration.
std::optional<double> PercentDone(std::int64_t position100ns, std::int64_t duration100ns);
// The same against a duration in seconds (the AVI source's way of telling it).
std::optional<double> PercentDoneSeconds(std::int64_t position100ns, double durationSeconds);

// The bar's position: the percentage rounded to nearest, ties to even (50.5 → 50, 51.5 → 52),
// then held to the bar's 0..100 range, as a bar shows values beyond its ends.
int BarPosition(double percent);

// What one update reads from the running graph. An empty member stands for an interface that
// START did not find (or, for a duration, one that was not asked).
struct ProgressReading {
    std::uint32_t tickCount = 0;
    std::optional<std::int64_t> position;  // 100 ns, from the multiplexer's IMediaSeeking
    std::optional<long> frames;            // delivered by the video encoder (IAMDroppedFrames)
    // With the AVI source attached the duration comes in seconds from IMediaPosition, otherwise
    // in 100 ns from IMediaSeeking.
    bool aviSourceAttached = false;
    std::optional<std::int64_t> duration100ns;
    std::optional<double> durationSeconds;
};

// What one update shows; an empty member leaves its control as it was.
struct ProgressUpdate {
    std::optional<std::string> line;
    std::optional<int> bar;
};

// One update, with the failures of the sequence: without position or frame count nothing is
// shown; without ticks (a message handled right after START reset the count) nothing either;
// without a duration, or with a zero one, the line is shown and the bar stays.
ProgressUpdate UpdateProgress(const ProgressReading& reading);

// Reads the session's interfaces in the order of an update. Result codes are not examined: a
// query that fails leaves its value at 0.
ProgressReading ReadProgress(const EncodeSession& session, std::uint32_t tickCount, bool aviSourceAttached);

// How much of the input an ended encoding missed: the text of a warning when the output ends
// more than half a second before the input's duration (a damaged or cut input that the
// demultiplexer gave up on), nothing otherwise. `position100ns`/`duration100ns` as progress
// reads them.
std::optional<std::string> ShortOutputWarning(std::int64_t position100ns, std::int64_t duration100ns);
// The same, read from the session of the encoding that has just completed (before its graph is
// reset).
std::optional<std::string> ShortOutputWarning(const EncodeSession& session);

}  // namespace mpegconv
