// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/reporter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtGlobal>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace mpegconv::cli {

namespace {

// The terminal's width in columns: the one standard error shows on, else $COLUMNS, else 80.
int TerminalWidth() {
    // A column count of 0 means the terminal does not report its size, so that case falls through
    // to $COLUMNS, and a missing, unparsable or non-positive $COLUMNS gives 80.
    winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 80;
}

}  // namespace

// Writes all of the text unless the channel closes or the reader stalls; each pass writes what
// remains after the previous partial write.
void Channel::Write(std::string_view text) {
    while (!closed_ && !text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n >= 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        // A write cut short by a signal before anything was written is simply retried.
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A non-blocking reader that does not keep up: wait for it a little, else this
            // text is dropped (the next may pass).
            pollfd ready{fd_, POLLOUT, 0};
            // Waits at most 1000 ms for the descriptor to take more; on timeout or a poll failure
            // the rest of this text is dropped, but the channel stays open.
            if (::poll(&ready, 1, 1000) > 0) continue;
            return;
        }
        // Any other failure, EPIPE included, closes the channel for good: Closed() then reports it
        // and every later Write returns at once.
        closed_ = true;
    }
}

Reporter::Reporter(ProgressMode mode, double interval, int files, int jobs)
    : mode_(mode), terminal_(::isatty(STDERR_FILENO) != 0), files_(files), jobs_(jobs) {
    // Auto draws lines in place, which needs a terminal, so without one it falls back to plain
    // lines.
    if (mode_ == ProgressMode::Auto && !terminal_) mode_ = ProgressMode::Plain;
    // A non-positive interval picks the default: 1 s for JSON, 5 s otherwise.
    interval_ = interval > 0 ? interval : mode_ == ProgressMode::Json ? 1.0 : 5.0;
}

void Reporter::Text(int file, const std::string& type, const std::string& line) {
    // Ends any line drawn in place first, so the message does not land in the middle of it.
    EndProgressLine();
    if (Json()) JsonLine(type, file, line);
    else err_.Write(Prefix(file) + line + "\n");
}

void Reporter::Error(int file, const std::string& message) {
    EndProgressLine();
    // Errors go to standard error in every mode, JSON included.
    err_.Write("mpegconv-cli: " + Prefix(file) + message + "\n");
}

void Reporter::Progress(int file, const std::string& input, const ProgressSample& sample, bool last) {
    // The disc share is recorded before the mode is checked, so even with no progress shown the
    // disc's percent stays current; e.g. position 30 of duration 120 gives 0.25, clamped to 0..1.
    const bool discShare = !discLengths_.empty() && sample.duration && *sample.duration > 0;
    if (discShare) discDone_[file] = std::clamp(sample.position / *sample.duration, 0.0, 1.0);
    if (mode_ == ProgressMode::None) return;
    if (mode_ == ProgressMode::Auto) {
        // Auto keeps only the latest sample per file; Draw decides whether the screen is redrawn
        // now.
        running_[file] = sample;
        Draw(false);
        return;
    }
    // A reference into the map: a file seen for the first time gets an empty entry, meaning
    // nothing shown yet.
    std::optional<double>& shown = lastShown_[file];
    // A file's first reading is shown at once in JSON, but in plain mode only once elapsed reaches
    // the interval; later readings need an interval since the last one shown. With interval 5 and
    // last shown at 5.2, a reading at 9.9 is skipped and one at 10.3 is shown.
    const bool due = !shown ? (Json() || sample.elapsed >= interval_) : sample.elapsed - *shown >= interval_;
    // The last reading is always written in JSON, so a script sees the final position even off the
    // interval.
    if (!due && !(last && Json())) return;
    shown = sample.elapsed;
    if (Json()) out_.Write(JsonProgress(file, Display(input), sample, files_).toStdString() + "\n");
    else err_.Write(Prefix(file) + PlainLine(Display(input), sample) + "\n");
    if (discShare && Json()) Disc("convert", DiscPercent(), "converting");
}

void Reporter::Totals(int done, int failed, int running, double elapsed) {
    total_ = {done, failed, running, elapsed};
    // A single job gets no totals line; the values are stored anyway for Draw.
    if (jobs_ <= 1 || mode_ == ProgressMode::None) return;
    if (mode_ == ProgressMode::Auto) return Draw(false);
    // Totals are throttled like a file's readings, but the first call is always written.
    if (lastTotal_ && elapsed - *lastTotal_ < interval_) return;
    lastTotal_ = elapsed;
    if (Json()) out_.Write(JsonTotal(done, failed, files_, running, elapsed).toStdString() + "\n");
    else err_.Write(TotalLine(done, failed, files_, running, elapsed) + "\n");
}

void Reporter::Closing(int file, const FileResult& result) {
    // Removing the file here drops its line from the drawn block and makes any later run of the
    // same file number start its interval afresh.
    running_.erase(file);
    lastShown_.erase(file);
    EndProgressLine();
    if (Json()) out_.Write(JsonClosing(file, result).toStdString() + "\n");
    else err_.Write(Prefix(file) + ClosingLine(result) + "\n");
    if (!discLengths_.empty()) {
        // Only these outcomes count as converted; any other leaves the file's partial share in the
        // disc's percent.
        const bool made = result.status == FileStatus::Complete || result.status == FileStatus::Skipped ||
                          result.status == FileStatus::Short;
        if (!made) return;
        discDone_[file] = 1;
        int converted = 0;
        // Counts the files whose share is full, i.e. those closed as made.
        for (const auto& [index, part] : discDone_) converted += part >= 1 ? 1 : 0;
        Disc("convert", DiscPercent(),
             "converted " + std::to_string(converted) + " of " + std::to_string(discLengths_.size()) + " files");
    }
}

void Reporter::SetDiscJob(std::vector<double> lengths, double convertPercent) {
    discLengths_ = std::move(lengths);
    discConvertPercent_ = convertPercent;
}

// Weights each file's converted part by its length and scales the result to the conversion's share
// of the disc job. With lengths {60, 0}, a convert percent of 80 and file 1 half done: total 61,
// done 30, giving 80 × 30 / 61 ≈ 39.3.
double Reporter::DiscPercent() const {
    double total = 0, done = 0;
    for (std::size_t i = 0; i < discLengths_.size(); ++i) {
        // A file whose length is not known counts as a second.
        const double length = discLengths_[i] > 0 ? discLengths_[i] : 1;
        total += length;
        // discDone_ is keyed by file number, which starts at 1, while discLengths_ starts at 0.
        const auto at = discDone_.find(static_cast<int>(i) + 1);
        if (at != discDone_.end()) done += length * at->second;
    }
    // With no files the percent is 0 rather than a division by zero.
    return total > 0 ? discConvertPercent_ * done / total : 0;
}

void Reporter::Disc(const std::string& stage, double percent, const std::string& line) {
    EndProgressLine();
    if (Json()) {
        QJsonObject o;
        o["type"] = "disc";
        o["stage"] = QString::fromStdString(stage);
        // Rounds to one decimal: 39.34 becomes 39.3.
        o["percent"] = std::round(percent * 10) / 10;
        o["text"] = Display(line);
        out_.Write(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() + "\n");
        return;
    }
    // The cast truncates, so 39.9 shows as 39 %.
    err_.Write("Disc: " + line + " (" + std::to_string(static_cast<int>(percent)) + " %)\n");
}

void Reporter::Summary(const std::vector<FileResult>& results, int inputs, int code, double elapsed) {
    // Emptying running_ first keeps anything later from redrawing the block below the summary.
    running_.clear();
    EndProgressLine();
    if (Json()) out_.Write(JsonSummary(results, inputs, code, elapsed).toStdString() + "\n");
    else if (inputs > 1) err_.Write(SummaryText(results, inputs, code, elapsed));
}

// drawn_ is the number of screen lines the last Draw left.
void Reporter::EndProgressLine() {
    if (!drawn_) return;
    if (jobs_ <= 1) err_.Write("\n");
    else err_.Write("\r" + (drawn_ > 1 ? "\x1b[" + std::to_string(drawn_ - 1) + "A" : std::string()) + "\x1b[J");
    drawn_ = 0;
}

std::string Reporter::Prefix(int file) const {
    // File 0, or a single job, gets no prefix; file 2 of 5 gets "[2/5] ".
    return jobs_ > 1 && file > 0 ? "[" + std::to_string(file) + "/" + std::to_string(files_) + "] " : std::string();
}

void Reporter::Draw(bool force) {
    const auto now = std::chrono::steady_clock::now();
    // Only a multi-line block that is already on screen is limited to one redraw per 100 ms; a
    // single line, a first drawing or a forced draw goes through every time.
    if (!force && drawn_ && jobs_ > 1 && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    int width = TerminalWidth();
    // A disc's job leads with its own share done: "Disc 43 %  [1/2]  85 % ...".
    std::string disc;
    if (!discLengths_.empty()) {
        disc = "Disc " + std::to_string(static_cast<int>(DiscPercent())) + " %  ";
        // The disc prefix takes its length off the line's width, leaving at least 20 columns.
        width = std::max(20, width - static_cast<int>(disc.size()));
    }
    if (jobs_ <= 1) {
        if (running_.empty()) return;
        // With one job, the lowest-numbered running file is shown, since the map is ordered by
        // file number.
        const auto& [file, sample] = *running_.begin();
        // "\r" rewrites the line from its start and "\x1b[K" erases whatever remains of a longer
        // previous line.
        err_.Write("\r" + disc + TerminalLine(sample, file, files_, width) + "\x1b[K");
        drawn_ = 1;
        return;
    }
    std::string block;
    int lines = 0;
    for (const auto& [file, sample] : running_) {
        // Lines are joined without a trailing new line, so the cursor stays on the block's last
        // line, which EndProgressLine's move up relies on.
        block += (lines++ ? "\n" : "") + TerminalLine(sample, file, files_, width);
    }
    // The totals line always comes last and is counted in lines.
    block += (lines++ ? "\n" : "") + disc + TotalLine(total_.done, total_.failed, files_, total_.running, total_.elapsed, width);
    // The old block is cleared only once the new one is built, so the gap between erasing and
    // redrawing is a single write.
    EndProgressLine();
    err_.Write(block);
    // Records the line count for the next clear.
    drawn_ = lines;
}

void Reporter::JsonLine(const std::string& type, int file, const std::string& line) {
    QJsonObject o;
    o["type"] = QString::fromStdString(type);
    o["file"] = file;
    o["text"] = Display(line);
    out_.Write(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() + "\n");
}

}  // namespace mpegconv::cli
