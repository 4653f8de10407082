// SPDX-License-Identifier: GPL-2.0-or-later
// Where everything the converter tells goes while it runs: messages, graph events, progress
// lines, each file's closing line and the batch's summary, as text on standard error or as JSON
// lines on standard output (the lines themselves are made in progress_report.h).
#pragma once

#include "cli/options.h"
#include "cli/progress_report.h"

#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mpegconv::cli {

// A stream that stops being written once its reader is gone: with SIGPIPE ignored, a write to a
// closed pipe fails with EPIPE, and the conversions go on without that stream.
class Channel {
public:
    explicit Channel(int fd) : fd_(fd) {}
    void Write(std::string_view text);
    bool Closed() const { return closed_; }

private:
    int fd_;
    bool closed_ = false;
};

// Where everything the converter tells goes: messages, progress and the summary on standard
// error; with --progress json, one JSON object a line on standard output instead (errors still
// on standard error too). Standard output carries nothing else, so a script reads only what it
// asked for.
class Reporter {
public:
    Reporter(ProgressMode mode, double interval, int files, int jobs);
    bool Json() const { return mode_ == ProgressMode::Json; }
    int Files() const { return files_; }

    void Text(int file, const std::string& type, const std::string& line);
    void Error(int file, const std::string& message);

    // The first reading of a file, and then one every interval (every tick on a terminal).
    void Progress(int file, const std::string& input, const ProgressSample& sample, bool last = false);
    // Several at once: the batch's count, shown below the files' lines (on a terminal) or every
    // interval.
    void Totals(int done, int failed, int running, double elapsed);
    void FileStarts(int file) { lastShown_.erase(file); }

    void Closing(int file, const FileResult& result);
    // A disc's job (--disc-image): each file's share of the conversion, by length, and the
    // percent of the whole job that the conversion is; the files' progress then tells the whole
    // job's too (as JSON objects of type "disc", stage "convert").
    void SetDiscJob(std::vector<double> lengths, double convertPercent);
    // A step of the disc's job: its stage ("check", "convert", "author", "image", "done"), the
    // whole job's percent and a line: "Disc: authoring the DVD with dvdauthor (90 %)", or a JSON
    // object of type "disc" with stage, percent and text.
    void Disc(const std::string& stage, double percent, const std::string& line);
    void Summary(const std::vector<FileResult>& results, int inputs, int code, double elapsed);
    // Before a line of text: one file's line in place ends with a new line (it stays on the
    // screen); several files' block is cleared and drawn again at the next reading.
    void EndProgressLine();

private:
    // The file's number before its lines when several run at once, so that their lines can be told apart.
    std::string Prefix(int file) const;
    static QString Display(const std::string& name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }

    void Draw(bool force);

    // A line of text as a JSON object of that type.
    void JsonLine(const std::string& type, int file, const std::string& line);
    // The whole disc job's percent while the files convert.
    double DiscPercent() const;

    struct Total {
        int done = 0, failed = 0, running = 0;
        double elapsed = 0;
    };
    ProgressMode mode_;
    bool terminal_;
    int files_;
    int jobs_;
    double interval_ = 5;
    Channel out_{STDOUT_FILENO};
    Channel err_{STDERR_FILENO};
    std::map<int, std::optional<double>> lastShown_;
    std::optional<double> lastTotal_;
    std::map<int, ProgressSample> running_;
    Total total_;
    int drawn_ = 0;
    std::chrono::steady_clock::time_point lastDraw_;
    std::vector<double> discLengths_;
    std::map<int, double> discDone_;  // file -> the part of it converted, 0..1
    double discConvertPercent_ = 0;
};

}  // namespace mpegconv::cli
