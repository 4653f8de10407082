// SPDX-License-Identifier: GPL-2.0-or-later
// What the command-line converter tells about its files while it runs and when each ends: the
// progress line (in place on a terminal, plain lines or JSON lines elsewhere), the closing line of
// each file and the summary of a batch. Pure functions of the figures read from the graph.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mpegconv::cli {

// One reading of a running conversion.
struct ProgressSample {
    double elapsed = 0;               // wall-clock seconds since the graph started
    double position = 0;              // seconds of media encoded
    std::optional<double> duration;   // seconds of media in the input; empty when not known
    long frames = 0;                  // pictures encoded
    std::int64_t bytes = -1;          // the output's size so far; -1 when not known
};

// What follows from a reading; an empty member cannot be told yet.
struct ProgressFigures {
    std::optional<double> percent;  // 0..100
    std::optional<double> speed;    // seconds of media per second of wall clock
    std::optional<double> eta;      // seconds of wall clock left
    std::optional<double> fps;      // pictures per second of wall clock
    std::optional<double> kbps;     // the output's bit rate so far: its size over the media written
};
ProgressFigures Figures(const ProgressSample& sample);

// "00:01:05" (hours as many digits as needed); "--:--:--" for no value.
std::string Clock(std::optional<double> seconds);
// "1.3 MB", "640 kB", "12 bytes" (powers of ten).
std::string Size(std::int64_t bytes);

// The line shown in place on a terminal:
//   "[2/5]  42 %  00:00:12 of 00:00:30  1.85x real time  ETA 00:00:09  317 frames 25.3 fps  1.3 MB 2450 kbit/s"
// (the file count only in a batch). With a width, the line keeps the figures that fit in fewer
// columns than that (a line as wide as the terminal would wrap there), the first ones first:
// a terminal redraws in place only a line that does not wrap.
std::string TerminalLine(const ProgressSample& sample, int file, int files, int width = 0);
// The line of several conversions at once, below one line per running file:
//   "Total: 3 of 8 files done, 2 running, 1 failed, 00:01:05"
std::string TotalLine(int done, int failed, int files, int running, double elapsed, int width = 0);
// Cuts a line to fewer than `width` columns (0: no limit), ending it with "..." when cut.
std::string FitWidth(const std::string& line, int width);
// The plain line printed every few seconds when the output is not a terminal:
//   "clip.mp4: 42 % (00:00:12 of 00:00:30), 1.85x real time, ETA 00:00:09, 317 frames at 25.3 fps, 1.3 MB at 2450 kbit/s"
std::string PlainLine(const QString& input, const ProgressSample& sample);
// One JSON object (one line, no newline): type "progress", file, files, input, position,
// duration, percent, frames, fps, speed, eta, elapsed, size (bytes), bitrate (kbit/s); unknown
// values are null. Seconds as numbers.
QByteArray JsonProgress(int file, const QString& input, const ProgressSample& sample, int files = 1);
// Several conversions at once: type "total", files, done, failed, running, elapsed.
QByteArray JsonTotal(int done, int failed, int files, int running, double elapsed);

// How one file ended; Skipped: its output existed and --skip-existing left it out.
enum class FileStatus { Complete, Short, Failed, Interrupted, Skipped };

struct FileResult {
    QString input;
    QString output;            // empty when no output was named
    FileStatus status = FileStatus::Failed;
    int exitCode = 1;
    std::int64_t size = -1;    // bytes written, -1 when there is no file
    std::optional<double> mediaSeconds;  // length of what was written; empty when never read
    double elapsed = 0;        // wall-clock seconds the conversion took
    QString reason;            // why it failed or is short
    std::string outputName;    // the output as the system names it (bytes, whatever their encoding)
};

// The closing line of a file:
//   "Done: out.mpg, 1.3 MB, 00:00:02.00 of media in 00:00:00.81 (2.47x real time)"
//   "Failed: in.mp4: input file not found: in.mp4"
//   "Skipped: in.mp4: out/in.mpg exists already"
std::string ClosingLine(const FileResult& result);
// The same as a JSON object of type "done": file, input, output, status, exit, size, duration,
// elapsed, reason.
QByteArray JsonClosing(int file, const FileResult& result);

// The exit code of a whole run: the signal's when one stopped it, else 1 when any file failed,
// else 3 when any is short, else 0.
int BatchExitCode(const std::vector<FileResult>& results, int signalNumber);
// The summary of a batch (several lines), and as a JSON object of type "summary": files,
// complete, short, failed, interrupted, skipped, not_started, exit, elapsed.
std::string SummaryText(const std::vector<FileResult>& results, int inputs, int exitCode, double elapsed);
QByteArray JsonSummary(const std::vector<FileResult>& results, int inputs, int exitCode, double elapsed);

}  // namespace mpegconv::cli
