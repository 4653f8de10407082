// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/progress_report.h"

#include "pipeline/progress.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace mpegconv::cli {

namespace {

// A reading needs this much wall clock and media before speed and ETA mean anything.
constexpr double kMinElapsed = 0.2;

std::string Fixed(double value, int decimals) {
    char text[64];
    // Rounds as printf does, so Fixed(1.846, 2) is "1.85".
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Seconds rounded to milliseconds, or null.
QJsonValue Seconds(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return QJsonValue(QJsonValue::Null);
    // Rounds to the millisecond, so 1.23456 becomes 1.235. An empty or non-finite value is written
    // as null, because JSON has no number for infinity or NaN.
    return std::round(*value * 1000.0) / 1000.0;
}

// The compact form is one line with no trailing newline, as a JSON-lines stream needs.
QByteArray Line(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

const char* StatusWord(FileStatus status) {
    switch (status) {
    case FileStatus::Complete: return "complete";
    case FileStatus::Short: return "short";
    case FileStatus::Failed: return "failed";
    case FileStatus::Interrupted: return "interrupted";
    case FileStatus::Skipped: return "skipped";
    }
    // Reached only by a value outside the listed enumerators, which is then named as failed.
    return "failed";
}

// "00:00:02.00", as the window's status line writes times.
std::string MediaTime(double seconds) {
    // A negative time is passed to SplitSeconds as 0. When SplitSeconds gives no split, Clock
    // formats the value as it was given.
    const std::optional<TimeSplit> split = SplitSeconds(std::max(seconds, 0.0));
    return split ? FormatTime(*split) : Clock(seconds);
}

}  // namespace

ProgressFigures Figures(const ProgressSample& s) {
    ProgressFigures f;
    // A duration of 0 or less counts as unknown, which also keeps the divisions below from
    // dividing by zero.
    const bool knownLength = s.duration && *s.duration > 0;
    if (knownLength) f.percent = std::clamp(s.position / *s.duration * 100.0, 0.0, 100.0);
    if (s.elapsed >= kMinElapsed) {
        f.fps = s.frames / s.elapsed;
        // Speed needs media written, so the ETA never divides by zero. Example: 12 s of a 30 s
        // input after 6.5 s gives speed 1.846 and ETA (30 - 12) / 1.846 = 9.75 s.
        if (s.position > 0) {
            f.speed = s.position / s.elapsed;
            // max keeps the ETA at 0 once the position has passed the stated duration.
            if (knownLength) f.eta = std::max(*s.duration - s.position, 0.0) / *f.speed;
        }
    }
    // The bit rate is measured over the media written, not the wall clock: 1,300,000 bytes at 12 s
    // of media give 1,300,000 × 8 / 12 / 1000 ≈ 867 kbit/s.
    if (s.bytes > 0 && s.position >= kMinElapsed) f.kbps = s.bytes * 8.0 / s.position / 1000.0;
    return f;
}

std::string Clock(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return "--:--:--";
    // Rounds to whole seconds before splitting, and hours do not wrap at 24, so 3725.6 gives
    // "01:02:06" and 360000 gives "100:00:00".
    const auto whole = static_cast<long long>(std::llround(*seconds));
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

std::string Size(std::int64_t bytes) {
    // The unit is chosen before rounding, so 999,999 bytes print as "1000 kB" and 999,999,999 as
    // "1000.0 MB".
    if (bytes >= 1000000000) return Fixed(bytes / 1e9, 2) + " GB";
    if (bytes >= 1000000) return Fixed(bytes / 1e6, 1) + " MB";
    if (bytes >= 1000) return Fixed(bytes / 1e3, 0) + " kB";
    // Negative sizes also end here, as "-5 bytes".
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

namespace {
// Joins the pieces with two spaces, as many as fit in fewer than `width` columns (0: all).
std::string JoinFitting(const std::vector<std::string>& pieces, int width) {
    std::string line;
    for (const std::string& piece : pieces) {
        const std::string longer = line.empty() ? piece : line + "  " + piece;
        // A piece that does not fit ends the line, and later pieces are dropped even when shorter,
        // so the order of the pieces is their priority.
        if (width > 0 && static_cast<int>(longer.size()) >= width) break;
        line = longer;
    }
    // When even the first piece does not fit, it is cut to the width rather than leaving the line
    // empty.
    if (line.empty() && !pieces.empty()) line = FitWidth(pieces.front(), width);
    return line;
}
}  // namespace

std::string FitWidth(const std::string& line, int width) {
    // Widths count bytes, so a name in a multi-byte encoding is cut sooner than its columns
    // require.
    if (width <= 0 || static_cast<int>(line.size()) < width) return line;
    if (width <= 4) return line.substr(0, static_cast<std::size_t>(std::max(width - 1, 0)));
    // A cut line is always width - 1 long: at width 10 a 15-character line becomes 6 characters
    // and "...", 9 in all. At width 4 or less there is no room for the dots.
    return line.substr(0, static_cast<std::size_t>(width - 4)) + "...";
}

std::string TerminalLine(const ProgressSample& s, int file, int files, int width) {
    const ProgressFigures f = Figures(s);
    std::vector<std::string> pieces;
    // The file count appears only in a batch of more than one file.
    if (files > 1) pieces.push_back("[" + std::to_string(file) + "/" + std::to_string(files) + "]");
    pieces.push_back(f.percent ? Fixed(*f.percent, 0) + " %" : "-- %");
    pieces.push_back(Clock(s.position) + " of " + Clock(s.duration));
    pieces.push_back((f.speed ? Fixed(*f.speed, 2) : std::string("--")) + "x real time");
    pieces.push_back("ETA " + Clock(f.eta));
    pieces.push_back(std::to_string(s.frames) + " frames " + (f.fps ? Fixed(*f.fps, 1) : std::string("--")) + " fps");
    // The size piece appears only once the size is known, and its bit rate only after 0.2 s of
    // media.
    if (s.bytes >= 0) pieces.push_back(Size(s.bytes) + (f.kbps ? " " + Fixed(*f.kbps, 0) + " kbit/s" : std::string()));
    return JoinFitting(pieces, width);
}

std::string TotalLine(int done, int failed, int files, int running, double elapsed, int width) {
    std::vector<std::string> pieces{"Total: " + std::to_string(done) + " of " + std::to_string(files) + " files done",
                                    std::to_string(running) + " running"};
    // A failed count of zero is left out.
    if (failed) pieces.push_back(std::to_string(failed) + " failed");
    pieces.push_back(Clock(elapsed));
    return JoinFitting(pieces, width);
}

std::string PlainLine(const QString& input, const ProgressSample& s) {
    const ProgressFigures f = Figures(s);
    // Only the file name of the input is shown, and the line is never cut to a width.
    return QFileInfo(input).fileName().toStdString() + ": " + (f.percent ? Fixed(*f.percent, 0) : std::string("--")) +
           " % (" + Clock(s.position) + " of " + Clock(s.duration) + "), " +
           (f.speed ? Fixed(*f.speed, 2) : std::string("--")) + "x real time, ETA " + Clock(f.eta) + ", " +
           std::to_string(s.frames) + " frames at " + (f.fps ? Fixed(*f.fps, 1) : std::string("--")) + " fps" +
           (s.bytes >= 0 ? ", " + Size(s.bytes) + (f.kbps ? " at " + Fixed(*f.kbps, 0) + " kbit/s" : std::string()) : std::string());
}

QByteArray JsonProgress(int file, const QString& input, const ProgressSample& s, int files) {
    const ProgressFigures f = Figures(s);
    QJsonObject o;
    o["type"] = "progress";
    o["file"] = file;
    o["files"] = files;
    o["input"] = input;
    o["position"] = Seconds(s.position);
    o["duration"] = Seconds(s.duration);
    // Each figure is rounded to its own precision: percent and bitrate to 0.1, fps to 0.01, speed
    // to 0.001.
    o["percent"] = f.percent ? QJsonValue(std::round(*f.percent * 10) / 10) : QJsonValue(QJsonValue::Null);
    // The cast selects QJsonValue's 64-bit integer constructor for the long count.
    o["frames"] = static_cast<qint64>(s.frames);
    o["fps"] = f.fps ? QJsonValue(std::round(*f.fps * 100) / 100) : QJsonValue(QJsonValue::Null);
    o["speed"] = f.speed ? QJsonValue(std::round(*f.speed * 1000) / 1000) : QJsonValue(QJsonValue::Null);
    o["eta"] = Seconds(f.eta);
    o["elapsed"] = Seconds(s.elapsed);
    o["size"] = s.bytes >= 0 ? QJsonValue(static_cast<qint64>(s.bytes)) : QJsonValue(QJsonValue::Null);
    o["bitrate"] = f.kbps ? QJsonValue(std::round(*f.kbps * 10) / 10) : QJsonValue(QJsonValue::Null);
    return Line(o);
}

QByteArray JsonTotal(int done, int failed, int files, int running, double elapsed) {
    QJsonObject o;
    o["type"] = "total";
    o["files"] = files;
    o["done"] = done;
    o["failed"] = failed;
    o["running"] = running;
    o["elapsed"] = Seconds(elapsed);
    return Line(o);
}

std::string ClosingLine(const FileResult& r) {
    const std::string output = r.output.toStdString();
    // Shared by the three statuses that wrote something. A missing size reads "no file", and an
    // unknown media length reads as 0.
    auto written = [&] {
        std::string text = output + ", " + (r.size >= 0 ? Size(r.size) : std::string("no file")) + ", " +
                           MediaTime(r.mediaSeconds.value_or(0)) + " of media in " + MediaTime(r.elapsed);
        // The real-time ratio is written only when both the time taken and the media length are
        // positive; 2 s of media in 0.81 s gives 2.47x.
        if (r.elapsed > 0 && r.mediaSeconds.value_or(0) > 0)
            text += " (" + Fixed(*r.mediaSeconds / r.elapsed, 2) + "x real time)";
        return text;
    };
    switch (r.status) {
    case FileStatus::Complete: return "Done: " + written();
    case FileStatus::Short: return "Done, but short: " + written();
    case FileStatus::Interrupted: return "Stopped: " + written();
    case FileStatus::Skipped: return "Skipped: " + r.input.toStdString() + ": " + output + " exists already";
    case FileStatus::Failed: break;
    }
    // Failed, and any status not matched above, gives the input and the reason.
    return "Failed: " + r.input.toStdString() + ": " + r.reason.toStdString();
}

QByteArray JsonClosing(int file, const FileResult& r) {
    QJsonObject o;
    o["type"] = "done";
    o["file"] = file;
    o["input"] = r.input;
    // An empty output or reason is written as null rather than as an empty string.
    o["output"] = r.output.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.output);
    o["status"] = StatusWord(r.status);
    o["exit"] = r.exitCode;
    o["size"] = r.size >= 0 ? QJsonValue(static_cast<qint64>(r.size)) : QJsonValue(QJsonValue::Null);
    o["duration"] = Seconds(r.mediaSeconds);
    o["elapsed"] = Seconds(r.elapsed);
    o["reason"] = r.reason.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.reason);
    return Line(o);
}

int BatchExitCode(const std::vector<FileResult>& results, int signalNumber) {
    // A signal decides alone: SIGINT (2) gives 130.
    if (signalNumber) return 128 + signalNumber;
    int code = 0;
    for (const FileResult& r : results) {
        // A failure or interruption returns 1 at once. A short file only sets 3 and the loop keeps
        // looking, so 1 outranks 3. Skipped files and an empty list leave 0.
        if (r.status == FileStatus::Failed || r.status == FileStatus::Interrupted) return 1;
        if (r.status == FileStatus::Short) code = 3;
    }
    return code;
}

namespace {
struct Counts {
    int complete = 0, shortened = 0, failed = 0, interrupted = 0, skipped = 0;
};
Counts Count(const std::vector<FileResult>& results) {
    Counts c;
    for (const FileResult& r : results) {
        switch (r.status) {
        case FileStatus::Complete: ++c.complete; break;
        case FileStatus::Short: ++c.shortened; break;
        case FileStatus::Failed: ++c.failed; break;
        case FileStatus::Interrupted: ++c.interrupted; break;
        case FileStatus::Skipped: ++c.skipped; break;
        }
    }
    return c;
}
}  // namespace

std::string SummaryText(const std::vector<FileResult>& results, int inputs, int exitCode, double elapsed) {
    const Counts c = Count(results);
    // Inputs with no result yet are reported as not started, and that count is shown only when
    // positive.
    const int notStarted = inputs - static_cast<int>(results.size());
    std::string text = "Summary: " + std::to_string(inputs) + " files, " + std::to_string(c.complete) + " converted";
    if (c.shortened) text += ", " + std::to_string(c.shortened) + " short";
    if (c.failed) text += ", " + std::to_string(c.failed) + " failed";
    if (c.interrupted) text += ", " + std::to_string(c.interrupted) + " stopped";
    if (c.skipped) text += ", " + std::to_string(c.skipped) + " skipped (output exists)";
    if (notStarted > 0) text += ", " + std::to_string(notStarted) + " not started";
    text += " in " + MediaTime(elapsed) + "; exit code " + std::to_string(exitCode) + "\n";
    // Complete and skipped files get no line of their own. Short, failed and interrupted ones each
    // get one, with the reason when there is one. Example: 5 inputs with 2 complete and 1 failed
    // read "5 files, 2 converted, 1 failed, 2 not started".
    for (const FileResult& r : results) {
        if (r.status == FileStatus::Complete || r.status == FileStatus::Skipped) continue;
        text += "  " + std::string(StatusWord(r.status)) + ": " + r.input.toStdString();
        if (!r.reason.isEmpty()) text += ": " + r.reason.toStdString();
        text += "\n";
    }
    return text;
}

QByteArray JsonSummary(const std::vector<FileResult>& results, int inputs, int exitCode, double elapsed) {
    const Counts c = Count(results);
    QJsonObject o;
    o["type"] = "summary";
    o["files"] = inputs;
    o["complete"] = c.complete;
    o["short"] = c.shortened;
    o["failed"] = c.failed;
    o["interrupted"] = c.interrupted;
    o["skipped"] = c.skipped;
    // Written as computed, without the text's check for a positive count.
    o["not_started"] = inputs - static_cast<int>(results.size());
    o["exit"] = exitCode;
    o["elapsed"] = Seconds(elapsed);
    return Line(o);
}

}  // namespace mpegconv::cli
