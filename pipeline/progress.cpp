#include "pipeline/progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace mpegconv {

std::optional<TimeSplit> SplitSeconds(double seconds) {
    if (!std::isfinite(seconds)) return std::nullopt;
    const double truncated = std::trunc(seconds);
    if (truncated > std::numeric_limits<std::int32_t>::max() ||
        truncated < std::numeric_limits<std::int32_t>::min()) {
        return std::nullopt;
    }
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
    std::snprintf(text, sizeof text, "%.2lld:%.2d:%.2d.%.2d", static_cast<long long>(time.hours),
                  time.minutes, time.seconds, time.hundredths);
    return text;
}

std::string FormatRate(long frames, std::uint32_t tickCount) {
    const long double rate = static_cast<long double>(frames) / tickCount * 10.0L;
    char text[64];
    // Ten significant digits at most: beyond that the value is written in exponent form.
    const auto fixed = std::to_chars(text, text + sizeof text, rate, std::chars_format::fixed, 2);
    const std::string_view digits(text, fixed.ptr - text);
    const auto significant = std::count_if(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (significant <= 10 || std::abs(rate) < 1e8L) return std::string(digits);
    const auto scientific = std::to_chars(text, text + sizeof text, rate, std::chars_format::scientific, 9);
    return std::string(text, scientific.ptr - text);
}

std::optional<std::string> StatusLine(std::uint32_t tickCount, std::int64_t position100ns, long frames) {
    const auto position = SplitSeconds(static_cast<double>(position100ns) / 10000000.0);
    const auto elapsed = SplitSeconds(static_cast<double>(tickCount) / 10.0);
    if (!position || !elapsed || tickCount == 0) return std::nullopt;
    return "Elapsed time: " + FormatTime(*elapsed) + "    Position: " + FormatTime(*position) +
           "    Avg.FPS: " + FormatRate(frames, tickCount);
}

std::optional<double> PercentDone(std::int64_t position100ns, std::int64_t duration100ns) {
    if (duration100ns == 0) return std::nullopt;
    return static_cast<double>(position100ns) / static_cast<double>(duration100ns) * 100.0;
}

std::optional<double> PercentDoneSeconds(std::int64_t position100ns, double durationSeconds) {
    if (durationSeconds == 0.0 || !std::isfinite(durationSeconds)) return std::nullopt;
    return static_cast<double>(position100ns) / durationSeconds * 0.00001;
}

int BarPosition(double percent) {
    if (std::isnan(percent)) return 0;
    const double rounded = std::nearbyint(std::clamp(percent, -1.0, 101.0));
    return static_cast<int>(std::clamp(rounded, 0.0, 100.0));
}

}  // namespace mpegconv
