// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/progress.h"

#include "pipeline/encode_start.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace mpegconv {

namespace {

// Writes the rate into [out, end) and returns the end of what was written. The status line is
// made ten times a second, so the pieces go into one buffer rather than into strings of their own.
char* WriteRate(char* out, char* end, long frames, std::uint32_t tickCount) {
    // Ticks are tenths of a second (StatusLine shows tickCount / 10 as the elapsed seconds), so
    // 250 frames over 100 ticks give 25 frames per second.
    const long double rate = static_cast<long double>(frames) / tickCount * 10.0L;
    // Ten significant digits, rounded once: where the tenth digit falls decides how many of the
    // two decimals are real and whether the value still fits fixed notation.
    char scientific[48];
    // Precision 9 in scientific notation gives one digit before the point and nine after, ten
    // significant digits: 25 reads "2.500000000e+01".
    const auto sci = std::to_chars(scientific, scientific + sizeof scientific, rate,
                                   std::chars_format::scientific, 9);
    const char* mark = std::find(scientific, sci.ptr, 'e');
    int exponent = 0;
    // from_chars accepts no leading "+", so the sign of a positive exponent is stepped over.
    if (mark != sci.ptr) std::from_chars(mark + (mark[1] == '+' ? 2 : 1), sci.ptr, exponent);
    // An exponent of 10 or more means eleven or more integer digits. The mantissa is kept as it is
    // and the exponent is written with its sign and at least two digits, as in "1.234567890E+10".
    if (exponent >= 10) {
        const std::size_t mantissa = static_cast<std::size_t>(mark - scientific);
        const int written = std::snprintf(out, static_cast<std::size_t>(end - out), "%.*sE%+03d",
                                          static_cast<int>(mantissa), scientific, exponent);
        // snprintf returns the length it wanted, not what fit; the clamp keeps the result inside
        // the buffer, before its terminating zero, and turns an error into nothing written.
        return out + std::clamp(written, 0, static_cast<int>(end - out) - 1);
    }
    // An exponent of 7 or less leaves room for both decimals. 8 (nine integer digits) allows one
    // and 9 allows none, so the fixed text never shows more than ten significant digits.
    const int decimals = std::min(2, 9 - exponent);
    char* p = std::to_chars(out, end, rate, std::chars_format::fixed, decimals).ptr;
    // Digits past the tenth significant one read 0.
    const char* padding = decimals == 1 ? "0" : decimals == 0 ? ".00" : "";
    // When the buffer has run short, the padding is cut to the room left.
    const std::size_t room = static_cast<std::size_t>(end - p);
    const std::size_t length = std::min(std::strlen(padding), room);
    std::memcpy(p, padding, length);
    return p + length;
}

}  // namespace

std::optional<TimeSplit> SplitSeconds(double seconds) {
    // trunc goes toward zero, so for -1.5 s whole is -1 and hundredths is -50, and every field
    // below keeps the sign.
    if (!std::isfinite(seconds)) return std::nullopt;
    const double truncated = std::trunc(seconds);
    if (truncated > std::numeric_limits<std::int32_t>::max() ||
        truncated < std::numeric_limits<std::int32_t>::min()) {
        return std::nullopt;
    }
    // Going through int32 and then into int64 lets ++whole step past the int32 limit without
    // overflow.
    std::int64_t whole = static_cast<std::int32_t>(truncated);
    // The product is rounded to a double before it is rounded to an integer (ties to even).
    const double product = (seconds - truncated) * 100.0;
    int hundredths = static_cast<int>(std::nearbyint(product));
    if (hundredths >= 100) {
        ++whole;
        hundredths = 0;
    } else if (hundredths <= -100) {
        --whole;
        hundredths = 0;
    }
    TimeSplit split;
    split.hours = whole / 3600;
    split.minutes = static_cast<int>((whole % 3600) / 60);
    split.seconds = static_cast<int>((whole % 3600) % 60);
    split.hundredths = hundredths;
    return split;
}

std::string FormatTime(const TimeSplit& time) {
    char text[64];
    // A precision of .2 pads each integer to at least two digits, so 5 minutes reads "05" and 123
    // hours reads "123".
    std::snprintf(text, sizeof text, "%.2lld:%.2d:%.2d.%.2d", static_cast<long long>(time.hours), time.minutes,
                  time.seconds, time.hundredths);
    return text;
}

std::string FormatRate(long frames, std::uint32_t tickCount) {
    char text[64];
    return std::string(text, static_cast<std::size_t>(WriteRate(text, text + sizeof text, frames, tickCount) - text));
}

std::optional<std::string> StatusLine(std::uint32_t tickCount, std::int64_t position100ns, long frames) {
    // position100ns counts 100 ns units, ten million to the second.
    const auto position = SplitSeconds(static_cast<double>(position100ns) / 10000000.0);
    if (!position) return std::nullopt;
    const auto elapsed = SplitSeconds(static_cast<double>(tickCount) / 10.0);
    // No ticks yet: the rate would be a division by zero, so the line is not made at all.
    if (!elapsed || tickCount == 0) return std::nullopt;

    char text[160];
    const int times = std::snprintf(
        text, sizeof text, "Elapsed time: %.2lld:%.2d:%.2d.%.2d    Position: %.2lld:%.2d:%.2d.%.2d    Avg.FPS: ",
        static_cast<long long>(elapsed->hours), elapsed->minutes, elapsed->seconds, elapsed->hundredths,
        static_cast<long long>(position->hours), position->minutes, position->seconds, position->hundredths);
    // A negative result, or one that fills the buffer, leaves no room for the rate, so no line is
    // made.
    if (times < 0 || times >= static_cast<int>(sizeof text)) return std::nullopt;
    char* end = WriteRate(text + times, text + sizeof text, frames, tickCount);
    return std::string(text, static_cast<std::size_t>(end - text));
}

std::optional<double> PercentDone(std::int64_t position100ns, std::int64_t duration100ns) {
    if (duration100ns == 0) return std::nullopt;
    // A position of 5e7 units against a duration of 2e8 gives 25.
    return static_cast<double>(position100ns) / static_cast<double>(duration100ns) * 100.0;
}

std::optional<double> PercentDoneSeconds(std::int64_t position100ns, double durationSeconds) {
    if (durationSeconds == 0.0 || !std::isfinite(durationSeconds)) return std::nullopt;
    // Position in 100 ns against seconds: the factor is 100 / 10,000,000.
    return static_cast<double>(position100ns) / durationSeconds * 0.00001;
}

int BarPosition(double percent) {
    if (std::isnan(percent)) return 0;
    // The first clamp bounds infinities and huge values before rounding and the int cast:
    // +infinity ends at 100 and -infinity at 0.
    const double rounded = std::nearbyint(std::clamp(percent, -1.0, 101.0));
    return static_cast<int>(std::clamp(rounded, 0.0, 100.0));
}

ProgressUpdate UpdateProgress(const ProgressReading& reading) {
    ProgressUpdate update;
    // The line needs both position and frame count, and the bar also needs the line, so a missing
    // line leaves the bar as well.
    if (!reading.position || !reading.frames) return update;
    update.line = StatusLine(reading.tickCount, *reading.position, *reading.frames);
    if (!update.line) return update;
    std::optional<double> percent;
    // With the AVI source attached, only the duration in seconds counts, even when a 100 ns
    // duration is present.
    if (reading.aviSourceAttached) {
        if (reading.durationSeconds) percent = PercentDoneSeconds(*reading.position, *reading.durationSeconds);
    } else if (reading.duration100ns) {
        percent = PercentDone(*reading.position, *reading.duration100ns);
    }
    if (percent) update.bar = BarPosition(*percent);
    return update;
}

ProgressReading ReadProgress(const EncodeSession& session, std::uint32_t tickCount, bool aviSourceAttached) {
    ProgressReading reading;
    reading.tickCount = tickCount;
    reading.aviSourceAttached = aviSourceAttached;
    // When either interface is missing, the reading comes back with position and frames empty,
    // which UpdateProgress shows as nothing.
    if (!session.MediaSeeking || !session.DroppedFrames) return reading;
    std::int64_t position = 0;
    session.MediaSeeking->GetCurrentPosition(&position);
    reading.position = position;
    long frames = 0;
    session.DroppedFrames->GetNumNotDropped(&frames);
    reading.frames = frames;
    // Without ticks the update ends before the duration matters; spare the graph the question.
    if (tickCount == 0) return reading;
    if (aviSourceAttached) {
        if (session.MediaPosition) {
            double seconds = 0;
            session.MediaPosition->get_Duration(&seconds);
            reading.durationSeconds = seconds;
        }
    } else {
        std::int64_t duration = 0;
        session.MediaSeeking->GetDuration(&duration);
        reading.duration100ns = duration;
    }
    return reading;
}

std::optional<std::string> ShortOutputWarning(std::int64_t position100ns, std::int64_t duration100ns) {
    // The threshold is 5,000,000 units, half a second: a position of 95,000,000 against a duration
    // of 100,000,000 is exactly half a second short and gives no warning.
    if (position100ns < 0 || duration100ns <= 0 || duration100ns - position100ns <= 5'000'000) return std::nullopt;
    char text[200];
    std::snprintf(text, sizeof text,
                  "Warning: the output ends at %.2f s of the input's %.2f s: the input may be damaged or cut short.",
                  position100ns / 1e7, duration100ns / 1e7);
    return std::string(text);
}

std::optional<std::string> ShortOutputWarning(const EncodeSession& session) {
    if (!session.MediaSeeking) return std::nullopt;
    std::int64_t position = 0, duration = 0;
    // Unlike ReadProgress, failed queries are checked here: a failure gives no warning rather than
    // one built on a zero value.
    if (Failed(session.MediaSeeking->GetCurrentPosition(&position)) || Failed(session.MediaSeeking->GetDuration(&duration)))
        return std::nullopt;
    return ShortOutputWarning(position, duration);
}

}  // namespace mpegconv
