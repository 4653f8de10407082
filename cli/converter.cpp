// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/converter.h"

#include "cli/progress_report.h"
#include "cli/run_settings.h"
#include "cli/watchdog.h"
#include "filters/filter_registry.h"
#include "pipeline/conversion_job.h"
#include "pipeline/encode_start.h"
#include "pipeline/filter_settings.h"
#include "pipeline/encoder_report.h"
#include "pipeline/event_log.h"
#include "pipeline/graph_reset.h"
#include "pipeline/filter_slots.h"
#include "pipeline/output_claim.h"
#include "pipeline/output_name.h"
#include "pipeline/progress.h"
#include "pipeline/settings_files.h"
#include "pipeline/thread_plan.h"
#include "platform/event_describer.h"
#include "platform/filter_graph.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace mpegconv::cli {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Complete, but shorter than the input: a damaged or cut input.
constexpr int kExitShortOutput = 3;
// An encoding whose position has not moved for this long has stalled.
constexpr int kStallTicks = 300;
// Conversions at once (-j): at most, and without -j.
constexpr int kMaxJobs = 16;

// Without -j, two files at once where there are two cores or more. Measured with bench/jobs.sh
// (four 720p clips to a DVD on two cores): two at a time took 15.2 s against 20.6 s one after
// the other, for the same CPU time (11 s): one conversion leaves the cores idle while it
// starts, examines, drains and closes its file, and while one half of its graph waits for the
// other; a second conversion fills those gaps.
int DefaultJobs() { return g_get_num_processors() >= 2 ? 2 : 1; }

#ifndef MPEGCONV_VERSION
#define MPEGCONV_VERSION "unknown"
#endif

// Options of the converter itself (the settings' options come from their table), for the usage
// text's order and for the suggestion after a mistyped name.
const char* const kOwnOptions[] = {"output",  "output-dir",    "overwrite", "no-overwrite", "jobs",     "settings-dir",
                                   "progress", "progress-interval", "show-settings", "gpu",  "no-gpu", "version", "help"};

// The help of one option: its left column of 24, its words wrapped to 80 columns.
std::string HelpEntry(const std::string& left, const std::string& help) {
    constexpr std::size_t kColumn = 24, kWidth = 80;
    std::string text = left;
    if (text.size() < kColumn) text.resize(kColumn, ' ');
    else text += "\n" + std::string(kColumn, ' ');
    std::size_t column = kColumn;
    std::size_t at = 0;
    bool first = true;
    while (at < help.size()) {
        std::size_t space = help.find(' ', at);
        if (space == std::string::npos) space = help.size();
        const std::string word = help.substr(at, space - at);
        at = space + 1;
        if (!first && column + 1 + word.size() > kWidth) {
            text += "\n" + std::string(kColumn, ' ');
            column = kColumn;
            first = true;
        }
        if (!first) text += ' ', ++column;
        text += word;
        column += word.size();
        first = false;
    }
    return text + "\n";
}

std::string Usage() {
    std::string text =
        "usage: mpegconv-cli [options] [--] INPUT [OUTPUT]\n"
        "       mpegconv-cli [options] [--] INPUT -o FILE\n"
        "       mpegconv-cli [options] [--] INPUT... [-o DIR]\n"
        "       mpegconv-cli [options] --show-settings\n"
        "Converts each INPUT with the settings of the window's four pages as saved in\n"
        "the settings folder; the options below change them for this run only.\n"
        "Every name given is an input, except OUTPUT: a second name that does not exist\n"
        "yet. An existing file is never replaced through it; name it with -o FILE.\n"
        "Without -o each output goes beside its input: INPUT less its extension,\n"
        "_YYYYMMDD_HHMMSS and the kind's extension (with _2, _3 ... when taken).\n"
        "\n";
    text += HelpEntry("  -o PATH", "the output file (one INPUT), or the folder for every output (an existing "
                                  "folder, or a name ending in /)");
    text += HelpEntry("  --output FILE", "the output file of one INPUT, even where a folder of that name exists");
    text += HelpEntry("  --output-dir DIR", "the folder for every output");
    text += HelpEntry("", "In a folder each output is named after its INPUT (clip.mp4 -> clip.mpg; "
                          "another clip.* -> clip.mp4.mpg), so that a rerun finds it.");
    text += HelpEntry("  -y, --overwrite", "replace an existing output named with -o FILE (or --output)");
    text += HelpEntry("  -n, --no-overwrite", "never replace a file (the default; an existing output fails)");
    text += HelpEntry("  --skip-existing", "leave out an INPUT whose output exists (an output exists once "
                                           "complete: until then it is OUTPUT.part)");
    text += HelpEntry("  -j, --jobs N", "convert N inputs at once (default 2, 1 on a single core; each "
                                           "conversion plans for its share of the cores)");
    text += HelpEntry("  --settings-dir DIR", "where the settings files are (default: beside the executable when it "
                                              "may write there, else $XDG_CONFIG_HOME/mpegconv)");
    text += HelpEntry("  --show-settings", "print the settings a run would use, in words, with their rule breaks, "
                                           "and exit");
    text += HelpEntry("  --progress MODE", "auto (in place on a terminal, else a plain line every few seconds), plain, "
                                           "json (JSON lines on standard output), none");
    text += HelpEntry("  --progress-interval S", "seconds between progress lines (default: plain 5, json 1)");
    text += HelpEntry("  -v, --version", "print the version and exit");
    text += HelpEntry("  -h, --help", "print this help and exit");
    text += HelpEntry("  --", "the arguments after it are file names");
    text += "Messages, progress and the summary go to standard error; standard output\n"
            "carries only --progress json and --show-settings. Values are taken in any\n"
            "case (--kind DVD). \"-\" (standard input or output) is refused.\n";
    const char* pageNames[] = {"Video", "Audio", "Scaler", "Muxer"};
    std::optional<SettingsPage> page;
    for (const SettingOption& option : SettingOptions()) {
        if (option.page != page) {
            if (page == SettingsPage::Video)
                text += HelpEntry("  --gpu, --no-gpu", "use a VA-API encoder when one answers (default --gpu)");
            page = option.page;
            text += std::string("Settings of the ") + pageNames[static_cast<int>(option.page)] + " page, for this run only:\n";
        }
        text += HelpEntry(std::string("  --") + option.name + " " + option.values, option.help);
    }
    text +=
        "Exit code: 0 all converted, 1 a file failed, 2 bad usage, 3 an output ends\n"
        "early (damaged input), 128+N stopped by signal N (130 Ctrl-C, 143 SIGTERM,\n"
        "129 SIGHUP).\n";
    return text;
}

// Set by the first Ctrl-C, SIGTERM or SIGHUP (the signal's number); the conversions then end as
// STOP ends them, so the part written so far plays, and no further file is started. A second
// signal ends the program at once, taking the graph descriptions with it.
volatile sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int signalNumber) {
    if (interrupted) {
        RemovePublishedGraphFiles();
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
        return;
    }
    interrupted = signalNumber;
}

// Before the graph starts, so that no signal can end the program with the file half written. A
// signal the program was started with ignored (nohup, a shell's background job) stays ignored.
void CatchStopSignals() {
    for (int stopSignal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        if (::sigaction(stopSignal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        signal(stopSignal, OnInterrupt);
    }
}

// Watches the event loop of each conversion from a thread of its own (see watchdog.h).
Watchdog* watchdog = nullptr;

enum class ProgressMode { Auto, Plain, Json, None };
// What an existing output gets: kept (the run fails), replaced (-y), never replaced (-n).
enum class Existing { Keep, Replace, Never };

struct Options {
    bool gpu = true;
    Existing existing = Existing::Keep;
    bool skipExisting = false;
    bool showSettings = false;
    bool version = false;
    int jobs = 0;  // 0: the default
    ProgressMode progress = ProgressMode::Auto;
    double progressInterval = 0;  // 0: the mode's own
    // Names as the system gives them: bytes, whatever their encoding.
    std::string settingsDir;
    std::string output;       // -o: a file or a folder, decided by Resolve; --output: a file
    bool outputGiven = false;
    bool outputIsFile = false;  // --output
    std::string outputDir;    // --output-dir
    bool outputDirGiven = false;
    std::vector<std::string> positional;
    SettingChanges changes;
};

// What the names mean once the files are looked at.
struct Targets {
    std::vector<std::string> inputs;
    std::string outputFile;  // one input's output, named
    bool outputFileFromOption = false;  // -o FILE: -y may replace it
    std::string outputDir;
    std::vector<std::string> notes;
};

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The closest long option to a mistyped one ("--knd" -> "--kind"), or nothing when none is close.
std::string Suggestion(const std::string& typed) {
    std::string name = typed;
    while (!name.empty() && name.front() == '-') name.erase(0, 1);
    name = Lower(name);
    if (name.empty()) return {};
    std::vector<std::string> names(std::begin(kOwnOptions), std::end(kOwnOptions));
    for (const SettingOption& option : SettingOptions()) names.push_back(option.name);
    std::string best;
    std::size_t bestDistance = std::max<std::size_t>(2, name.size() / 3) + 1;
    for (const std::string& candidate : names) {
        std::size_t distance = EditDistance(name, candidate);
        // A prefix of one option only ("--show") is as good as a near miss.
        if (name.size() >= 3 && candidate.rfind(name, 0) == 0) distance = std::min<std::size_t>(distance, 1);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    return best.empty() ? std::string() : "--" + best;
}

std::optional<Options> Parse(const std::vector<std::string>& arguments, std::string& error) {
    Options options;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string a = arguments[i];
        if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
            options.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;  // what follows are file names, even when they start with "-"
            continue;
        }
        // "--name=value" and "--name value" alike; "-j4" and "-oOUT" as "-j 4" and "-o OUT".
        std::optional<std::string> inlineValue;
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            inlineValue = a.substr(a.find('=') + 1);
            a = a.substr(0, a.find('='));
        } else if (a.size() > 2 && a[1] != '-' && (a[1] == 'j' || a[1] == 'o')) {
            inlineValue = a.substr(2);
            a = a.substr(0, 2);
        }
        const std::string name = a.rfind("--", 0) == 0 ? a.substr(2) : std::string();
        const SettingOption* setting = FindSettingOption(name);
        const bool takesValue = setting || a == "--settings-dir" || a == "--progress" || a == "--progress-interval" ||
                                a == "-o" || a == "--output" || a == "--output-dir" || a == "-j" || a == "--jobs";
        if (inlineValue && !takesValue) {
            error = a + " takes no value";
            return std::nullopt;
        }
        std::string value;
        if (takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                error = a + " needs a value";
                return std::nullopt;
            }
        }
        if (setting) {
            // Checked here, so that a bad value is refused before anything is read or converted.
            RunSettings scratch;
            const std::string why = ApplySetting(scratch, *setting, value);
            if (!why.empty()) {
                error = why;
                return std::nullopt;
            }
            options.changes.emplace_back(setting, value);
        } else if (a == "--settings-dir") {
            options.settingsDir = value;
        } else if (a == "-o" || a == "--output") {
            options.output = value;
            options.outputGiven = true;
            options.outputIsFile = a == "--output";
        } else if (a == "--output-dir") {
            options.outputDir = value;
            options.outputDirGiven = true;
        } else if (a == "-j" || a == "--jobs") {
            const bool digits = !value.empty() && value.size() <= 3 &&
                                std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
            const int jobs = digits ? std::stoi(value) : 0;
            if (jobs < 1 || jobs > kMaxJobs) {
                error = a + " takes 1 to " + std::to_string(kMaxJobs) + ", not \"" + value + "\"";
                return std::nullopt;
            }
            options.jobs = jobs;
        } else if (a == "--progress") {
            const std::string mode = Lower(value);
            if (mode == "auto") options.progress = ProgressMode::Auto;
            else if (mode == "plain") options.progress = ProgressMode::Plain;
            else if (mode == "json") options.progress = ProgressMode::Json;
            else if (mode == "none") options.progress = ProgressMode::None;
            else { error = "--progress takes auto, plain, json or none, not \"" + value + "\""; return std::nullopt; }
        } else if (a == "--progress-interval") {
            bool ok = false;
            const double seconds = QString::fromStdString(value).toDouble(&ok);
            if (!ok || !(seconds >= 0.1 && seconds <= 3600)) {
                error = "--progress-interval takes 0.1 to 3600 seconds, not \"" + value + "\"";
                return std::nullopt;
            }
            options.progressInterval = seconds;
        } else if (a == "--gpu") {
            options.gpu = true;
        } else if (a == "--no-gpu") {
            options.gpu = false;
        } else if (a == "-y" || a == "--overwrite" || a == "-n" || a == "--no-overwrite") {
            const Existing chosen = a == "-y" || a == "--overwrite" ? Existing::Replace : Existing::Never;
            if (options.existing != Existing::Keep && options.existing != chosen) {
                error = "-y (--overwrite) and -n (--no-overwrite) cannot go together";
                return std::nullopt;
            }
            options.existing = chosen;
        } else if (a == "--skip-existing") {
            options.skipExisting = true;
        } else if (a == "--show-settings") {
            options.showSettings = true;
        } else if (a == "--version" || a == "-v") {
            options.version = true;
        } else if (a == "--help" || a == "-h") {
            error.clear();
            return std::nullopt;
        } else {
            error = "unknown option " + a;
            if (const std::string near = Suggestion(a); !near.empty()) error += " (did you mean " + near + "?)";
            return std::nullopt;
        }
    }
    if (options.version || options.showSettings) return options;
    if (options.positional.empty()) {
        error = "no input file given";
        return std::nullopt;
    }
    if (options.outputGiven && options.outputDirGiven) {
        error = "-o (--output) and --output-dir cannot go together";
        return std::nullopt;
    }
    return options;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Why a folder named for the outputs cannot take them; empty when it can.
std::string OutputFolderProblem(const std::string& folder) {
    if (IsFolder(folder)) return {};
    if (Exists(folder)) return "the output folder " + folder + " is not a folder (a file of that name exists)";
    return "the output folder does not exist: " + folder;
}

// "-" names standard input or output; a converter that examines its input before reading it and
// finishes its output by writing its index at the front cannot take either.
constexpr const char* kStandardStreams =
    "\"-\" (standard input or output) cannot be converted: the input is read more than once and "
    "the output is rewritten at its end; save the stream to a file first (a file named - is ./-)";

// What the arguments name, decided by what exists; the reason when they cannot be used. The
// meaning of the names never depends on how many a shell's pattern matched: every name is an
// input, except a second of two that does not exist yet, which is the output.
std::optional<Targets> Resolve(const Options& options, std::string& error) {
    Targets targets;
    for (const std::string& name : options.positional) {
        if (name == "-") {
            error = kStandardStreams;
            return std::nullopt;
        }
    }
    if ((options.outputGiven && options.output == "-") || (options.outputDirGiven && options.outputDir == "-")) {
        error = kStandardStreams;
        return std::nullopt;
    }
    targets.inputs = options.positional;
    if (options.outputDirGiven) {
        if (const std::string why = OutputFolderProblem(options.outputDir); !why.empty()) {
            error = why;
            return std::nullopt;
        }
        targets.outputDir = options.outputDir;
    } else if (options.outputGiven) {
        const std::string& named = options.output;
        if (named.empty()) {
            error = "-o names nothing";
            return std::nullopt;
        }
        if (options.outputIsFile && targets.inputs.size() != 1) {
            error = "--output names the output of one input; several go into a folder (-o DIR)";
            return std::nullopt;
        }
        if (options.outputIsFile) {
            targets.outputFile = named;
            targets.outputFileFromOption = true;
        } else if (IsFolder(named) || named.back() == '/') {
            if (const std::string why = OutputFolderProblem(named); !why.empty()) {
                error = why;
                return std::nullopt;
            }
            targets.outputDir = named;
        } else if (targets.inputs.size() == 1) {
            targets.outputFile = named;
            targets.outputFileFromOption = true;
        } else {
            error = Exists(named) ? named + " is not a folder: with several inputs, -o names the folder for their outputs"
                                  : "the output folder does not exist: " + named +
                                        " (with several inputs, -o names the folder for their outputs)";
            return std::nullopt;
        }
    } else if (targets.inputs.size() == 2) {
        if (!Exists(targets.inputs[1])) {
            targets.outputFile = targets.inputs[1];
            targets.inputs.pop_back();
        } else {
            targets.notes.push_back(targets.inputs[1] + " exists, so it is converted as an input and not replaced (name "
                                    "an output with -o FILE)");
        }
    }
    return targets;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A stream that stops being written once its reader is gone: with SIGPIPE ignored, a write to a
// closed pipe fails with EPIPE, and the conversions go on without that stream.
class Channel {
public:
    explicit Channel(int fd) : fd_(fd) {}
    void Write(std::string_view text) {
        while (!closed_ && !text.empty()) {
            const ssize_t n = ::write(fd_, text.data(), text.size());
            if (n >= 0) {
                text.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A non-blocking reader that does not keep up: wait for it a little, else this
                // text is dropped (the next may pass).
                pollfd ready{fd_, POLLOUT, 0};
                if (::poll(&ready, 1, 1000) > 0) continue;
                return;
            }
            closed_ = true;
        }
    }
    bool Closed() const { return closed_; }

private:
    int fd_;
    bool closed_ = false;
};

// The terminal's width in columns: the one standard error shows on, else $COLUMNS, else 80.
int TerminalWidth() {
    winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 80;
}

// Where everything the converter tells goes: messages, progress and the summary on standard
// error; with --progress json, one JSON object a line on standard output instead (errors still
// on standard error too). Standard output carries nothing else, so a script reads only what it
// asked for.
class Reporter {
public:
    Reporter(ProgressMode mode, double interval, int files, int jobs)
        : mode_(mode), terminal_(::isatty(STDERR_FILENO) != 0), files_(files), jobs_(jobs) {
        if (mode_ == ProgressMode::Auto && !terminal_) mode_ = ProgressMode::Plain;
        interval_ = interval > 0 ? interval : mode_ == ProgressMode::Json ? 1.0 : 5.0;
    }
    bool Json() const { return mode_ == ProgressMode::Json; }
    int Files() const { return files_; }

    void Text(int file, const std::string& type, const std::string& line) {
        EndProgressLine();
        if (Json()) JsonLine(type, file, line);
        else err_.Write(Prefix(file) + line + "\n");
    }
    void Error(int file, const std::string& message) {
        EndProgressLine();
        err_.Write("mpegconv-cli: " + Prefix(file) + message + "\n");
    }

    // The first reading of a file, and then one every interval (every tick on a terminal).
    void Progress(int file, const std::string& input, const ProgressSample& sample, bool last = false) {
        if (mode_ == ProgressMode::None) return;
        if (mode_ == ProgressMode::Auto) {
            running_[file] = sample;
            Draw(false);
            return;
        }
        std::optional<double>& shown = lastShown_[file];
        const bool due = !shown ? (Json() || sample.elapsed >= interval_) : sample.elapsed - *shown >= interval_;
        if (!due && !(last && Json())) return;
        shown = sample.elapsed;
        if (Json()) out_.Write(JsonProgress(file, Display(input), sample, files_).toStdString() + "\n");
        else err_.Write(Prefix(file) + PlainLine(Display(input), sample) + "\n");
    }
    // Several at once: the batch's count, shown below the files' lines (on a terminal) or every
    // interval.
    void Totals(int done, int failed, int running, double elapsed) {
        total_ = {done, failed, running, elapsed};
        if (jobs_ <= 1 || mode_ == ProgressMode::None) return;
        if (mode_ == ProgressMode::Auto) return Draw(false);
        if (lastTotal_ && elapsed - *lastTotal_ < interval_) return;
        lastTotal_ = elapsed;
        if (Json()) out_.Write(JsonTotal(done, failed, files_, running, elapsed).toStdString() + "\n");
        else err_.Write(TotalLine(done, failed, files_, running, elapsed) + "\n");
    }
    void FileStarts(int file) { lastShown_.erase(file); }

    void Closing(int file, const FileResult& result) {
        running_.erase(file);
        lastShown_.erase(file);
        EndProgressLine();
        if (Json()) out_.Write(JsonClosing(file, result).toStdString() + "\n");
        else err_.Write(Prefix(file) + ClosingLine(result) + "\n");
    }
    void Summary(const std::vector<FileResult>& results, int inputs, int code, double elapsed) {
        running_.clear();
        EndProgressLine();
        if (Json()) out_.Write(JsonSummary(results, inputs, code, elapsed).toStdString() + "\n");
        else if (inputs > 1) err_.Write(SummaryText(results, inputs, code, elapsed));
    }
    // Before a line of text: one file's line in place ends with a new line (it stays on the
    // screen); several files' block is cleared and drawn again at the next reading.
    void EndProgressLine() {
        if (!drawn_) return;
        if (jobs_ <= 1) err_.Write("\n");
        else err_.Write("\r" + (drawn_ > 1 ? "\x1b[" + std::to_string(drawn_ - 1) + "A" : std::string()) + "\x1b[J");
        drawn_ = 0;
    }

private:
    // The file's number before its lines when several run at once, so that their lines can be told apart.
    std::string Prefix(int file) const {
        return jobs_ > 1 && file > 0 ? "[" + std::to_string(file) + "/" + std::to_string(files_) + "] " : std::string();
    }
    static QString Display(const std::string& name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }

    void Draw(bool force) {
        const auto now = std::chrono::steady_clock::now();
        if (!force && drawn_ && jobs_ > 1 && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        const int width = TerminalWidth();
        if (jobs_ <= 1) {
            if (running_.empty()) return;
            const auto& [file, sample] = *running_.begin();
            err_.Write("\r" + TerminalLine(sample, file, files_, width) + "\x1b[K");
            drawn_ = 1;
            return;
        }
        std::string block;
        int lines = 0;
        for (const auto& [file, sample] : running_) {
            block += (lines++ ? "\n" : "") + TerminalLine(sample, file, files_, width);
        }
        block += (lines++ ? "\n" : "") + TotalLine(total_.done, total_.failed, files_, total_.running, total_.elapsed, width);
        EndProgressLine();
        err_.Write(block);
        drawn_ = lines;
    }

    // A line of text as a JSON object of that type.
    void JsonLine(const std::string& type, int file, const std::string& line) {
        QJsonObject o;
        o["type"] = QString::fromStdString(type);
        o["file"] = file;
        o["text"] = Display(line);
        out_.Write(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() + "\n");
    }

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
};

// An absolute name, made from the bytes given and the current folder.
std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::string folder;
    if (char* cwd = ::getcwd(nullptr, 0)) {
        folder = cwd;
        std::free(cwd);
    }
    std::string rest = path;
    while (rest.rfind("./", 0) == 0) rest.erase(0, 2);
    return (folder == "/" ? "" : folder) + "/" + rest;
}

// The output of one input: the name the job tries first, and the ones it tries when that one is
// being written by another run (or, for a stamped proposal, exists).
struct OutputPlan {
    std::string name;
    std::function<std::string(int)> alternative;
    bool existingIsTaken = false;
};

// The plans of a run's inputs. With -o DIR the names are fixed by the inputs alone, so that a
// rerun finds its outputs; without an output name each gets the stamped proposal beside its input.
std::vector<OutputPlan> PlanOutputs(const Targets& targets, const std::vector<std::string>& inputs, std::uint8_t kind) {
    std::vector<OutputPlan> plans(inputs.size());
    if (!targets.outputFile.empty()) {
        plans.front().name = AbsolutePath(targets.outputFile);
        return plans;
    }
    if (targets.outputDir.empty()) {
        const std::string stamp = DateTimeStampNow();
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::string proposed = ProposedOutputName(inputs[i], kind, stamp);
            plans[i].name = proposed;
            plans[i].alternative = [proposed](int n) { return NumberedOutputName(proposed, n); };
            plans[i].existingIsTaken = true;
        }
        return plans;
    }
    std::string folder = AbsolutePath(targets.outputDir);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::vector<int> chosen;
    const std::vector<std::string> names = FolderOutputNames(inputs, folder, kind, &chosen);
    const auto runNames = std::make_shared<std::set<std::string>>(names.begin(), names.end());
    runNames->insert(inputs.begin(), inputs.end());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        plans[i].name = names[i];
        // Another converter writes this name now, or made it from another input: the input's
        // n-th next candidate among those this run leaves free.
        plans[i].alternative = [input = inputs[i], folder, kind, runNames, first = chosen[i]](int n) {
            int found = 0;
            for (int candidate = first + 1; candidate <= first + 1000; ++candidate) {
                std::string name = FolderOutputCandidate(input, folder, kind, candidate);
                if (!runNames->count(name) && ++found == n) return name;
            }
            return std::string();
        };
    }
    return plans;
}

// How one file is converted; the same for every file of the run.
struct FilePlan {
    const RunSettings* settings = nullptr;
    const Targets* targets = nullptr;
    Existing existing = Existing::Keep;
    bool skipExisting = false;
    // Each input's output, in the order of the inputs.
    const std::vector<OutputPlan>* outputs = nullptr;
};

// One input's conversion job, from START to its closing line, on the converter's event loop;
// several may run at once.

// Where a stopped run left the part it converted, and what a new run does with it.
std::string KeptPartMessage(const ConversionJob& job) {
    std::string text = "the part converted so far is kept in " + job.WorkFile();
    if (!job.LastReason().empty()) text += " (" + job.LastReason() + ": it may not play)";
    return text + "; a new run of the same output replaces it";
}

class Conversion {
public:
    Conversion(FilterRegistry& registry, const FilePlan& plan, Reporter& reporter, int file, std::string input,
               std::function<void()> done)
        : plan_(plan), reporter_(reporter), file_(file), input_(std::move(input)), done_(std::move(done)),
          graph_(std::make_unique<TFilterGraph>(registry)) {
        owned_.AttachAtLoad(*graph_);
        graph_->SetActive(true);
        job_ = std::make_unique<ConversionJob>(*graph_, owned_.Slots());
        // -y replaces a file named with -o FILE, or one of the names a folder's outputs get; a
        // second name given as OUTPUT is never an existing file.
        const bool replace = plan.existing == Existing::Replace &&
                             (plan.targets->outputFileFromOption || !plan.targets->outputDir.empty());
        job_->ConfirmReplace = [replace](const std::string&) { return replace; };
        QObject::connect(job_.get(), &ConversionJob::graphEvent, &context_,
                         [this](long code, const QString& line, const QString& reason) { OnEvent(code, line, reason); });
        // The filters that encoded are read before the reset replaces them.
        QObject::connect(job_.get(), &ConversionJob::runEnding, &context_, [this] { PrintReport(); });
        QObject::connect(job_.get(), &ConversionJob::started, &context_, [this] {
            startedRun_ = true;
            reporter_.FileStarts(file_);
            reporter_.Text(file_, "start", "Converting " + input_ + " into " + job_->Output());
        });
        QObject::connect(job_.get(), &ConversionJob::finished, &context_, [this] { OnFinished(); });
        QObject::connect(&ticker_, &QTimer::timeout, &context_, [this] { OnTick(); });
    }
    ~Conversion() {
        ticker_.stop();
        QObject::disconnect(job_.get(), nullptr, &context_, nullptr);
        job_.reset();
        graph_->SetActive(false);
    }

    void Begin() {
        started_ = std::chrono::steady_clock::now();
        // An address stays as it is, for the job to refuse as one.
        const std::string inputPath = input_.empty() || IsAddress(input_) ? input_ : AbsolutePath(input_);
        const OutputPlan& planned = (*plan_.outputs)[static_cast<std::size_t>(file_ - 1)];
        if (plan_.skipExisting && Skip(inputPath, planned)) return;
        output_ = planned.name;
        JobRequest request;
        request.input = inputPath;
        request.output = planned.name;
        request.alternative = planned.alternative;
        request.existingIsTaken = planned.existingIsTaken;
        const RunSettings* settings = plan_.settings;
        request.configure = [settings](FilterSlots& slotSet) -> std::string {
            if (!slotSet.Video.Query<IBaseFilter>()) return "MPEG Encoder is not available, so this program can not be used!";
            return ApplyFilterSettings(slotSet, *settings);
        };
        ticker_.start(100);
        if (watchdog) watchdog->Arm(request.output);
        watched_ = request.output;
        job_->Start(request);
    }

    bool Finished() const { return finished_; }
    const FileResult& Result() const { return result_; }

private:
    // An output exists only once complete: a rerun leaves its input out. The names are followed
    // as the job follows them, past outputs that other inputs of the same name made.
    bool Skip(const std::string& inputPath, const OutputPlan& planned) {
        if (planned.existingIsTaken) return false;
        std::string name = OutputNameForKind(planned.name, plan_.settings->kind);
        struct stat existing {};
        for (int attempt = 1; !name.empty() && ::lstat(name.c_str(), &existing) == 0; ++attempt) {
            const std::string source = OutputSource(name);
            if (source.empty() || source == inputPath) {
                finished_ = true;
                result_.input = QString::fromUtf8(input_.data(), static_cast<qsizetype>(input_.size()));
                result_.output = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
                result_.status = FileStatus::Skipped;
                result_.exitCode = 0;
                result_.size = S_ISREG(existing.st_mode) ? static_cast<std::int64_t>(existing.st_size) : -1;
                result_.reason = "the output exists already";
                if (done_) done_();
                return true;
            }
            name = planned.alternative ? planned.alternative(attempt) : std::string();
        }
        return false;
    }

    void OnEvent(long code, const QString& line, const QString& reason) {
        // An encoding that ends before a tick saw the formats still says what it ran with.
        if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) PrintReport();
        reporter_.Text(file_, "event", line.toStdString());
        // A warning's cause is worth its line too.
        if (!reason.isEmpty() && code != EC_ERRORABORT) reporter_.Text(file_, "event", "    " + reason.toStdString());
    }

    // Reads position, duration and frames as the window's update does.
    void Read() {
        // The duration is asked for only once a tick has passed; a file done before the first
        // tick still gets its duration at the end.
        const ProgressSnapshot snapshot = job_->Snapshot(std::max<std::uint32_t>(tickCount_, 1));
        const ProgressReading& reading = snapshot.reading;
        sample_.elapsed = snapshot.elapsedSeconds;
        if (reading.position) sample_.position = std::max(0.0, *reading.position / 1e7);
        if (reading.frames) sample_.frames = *reading.frames;
        if (reading.duration100ns && *reading.duration100ns > 0) sample_.duration = *reading.duration100ns / 1e7;
        else if (reading.durationSeconds && *reading.durationSeconds > 0) sample_.duration = *reading.durationSeconds;
        if (reading.position) positionRead_ = true;
        lastPosition_ = reading.position;
    }

    void OnTick() {
        if (watchdog) watchdog->Beat();
        if (interrupted && !stopAsked_) {
            // Ctrl-C: as STOP, the encoding is drained so that the part written so far plays.
            stopAsked_ = true;
            reporter_.EndProgressLine();
            job_->Stop();
            return;
        }
        if (job_->CurrentState() != ConversionJob::State::Running) return;
        ++tickCount_;
        // The report waits for the source's formats, so that its rates are the ones encoded.
        if (!reported_ && StreamFormatsKnown(owned_.Slots())) PrintReport();
        const std::optional<std::int64_t> before = lastPosition_;
        Read();
        // A file still growing at an unmoving position is the multiplexer finishing it.
        const std::int64_t bytes = job_->OutputBytes();
        sample_.bytes = bytes;
        if (lastPosition_.value_or(0) != before.value_or(-1) || bytes != lastBytes_) {
            lastBytes_ = bytes;
            stalledTicks_ = 0;
        } else if (++stalledTicks_ >= kStallTicks) {
            job_->Abort("the encoding has not progressed for 30 seconds");
            return;
        }
        if (lastPosition_) reporter_.Progress(file_, input_, sample_);
    }

    void PrintReport() {
        if (reported_ || !startedRun_) return;
        reported_ = true;
        reporter_.EndProgressLine();
        for (const std::string& line : EncoderReport(owned_.Slots()))
            reporter_.Text(file_, line.rfind("Warning: ", 0) == 0 ? "warning" : "report", line);
    }

    void OnFinished() {
        if (finished_) return;
        finished_ = true;
        ticker_.stop();
        if (watchdog) watchdog->Disarm(watched_);
        reporter_.EndProgressLine();
        Read();
        int code = kExitFailure;
        QString cause;
        switch (job_->LastOutcome()) {
        case ConversionJob::Outcome::Completed:
            reporter_.Progress(file_, input_, sample_, true);
            code = 0;
            break;
        case ConversionJob::Outcome::Short:
            reporter_.Progress(file_, input_, sample_, true);
            code = kExitShortOutput;
            cause = QString::fromStdString(job_->LastReason());
            break;
        case ConversionJob::Outcome::Stopped:
            // The shell's code for a program ended by that signal: 130 Ctrl-C, 143 SIGTERM, 129 SIGHUP.
            code = 128 + static_cast<int>(interrupted);
            cause = "interrupted";
            // A drain that did not finish the file, or a graph that did not come down, says what
            // is wrong with the file.
            if (!job_->LastReason().empty()) cause += "; " + QString::fromStdString(job_->LastReason());
            break;
        default:
            code = interrupted ? 128 + static_cast<int>(interrupted) : kExitFailure;
            cause = interrupted && !job_->LastAbandoned() ? QString("interrupted")
                                                          : QString::fromStdString(job_->LastReason());
            break;
        }
        if (code != 0) {
            reporter_.Error(file_, cause.toStdString());
            if (job_->LastOutcome() == ConversionJob::Outcome::Stopped && !job_->WorkFile().empty())
                reporter_.Error(file_, KeptPartMessage(*job_));
            // A refused existing output: how to replace it here, when it may be.
            if (job_->LastReason() == ExistingOutputMessage(job_->Output())) {
                if (plan_.existing == Existing::Never) reporter_.Error(file_, "(-n keeps every existing file)");
                else if (plan_.targets->outputFileFromOption) reporter_.Error(file_, "(-y replaces it)");
                else if (!plan_.targets->outputDir.empty())
                    reporter_.Error(file_, "(-y replaces it, --skip-existing leaves its input out)");
                else reporter_.Error(file_, "(name it with -o FILE -y to replace it)");
            }
        }

        FileResult& result = result_;
        result.input = QString::fromUtf8(input_.data(), static_cast<qsizetype>(input_.size()));
        // The name as written: the job gives a name without an extension the kind's, and a stopped
        // run's part is under its work name.
        std::string written = job_->Output().empty() ? output_ : job_->Output();
        if (job_->LastOutcome() == ConversionJob::Outcome::Stopped && !job_->WorkFile().empty())
            written = job_->WorkFile();
        result.output = QString::fromUtf8(written.data(), static_cast<qsizetype>(written.size()));
        result.exitCode = code;
        result.elapsed = SecondsSince(started_);
        if (positionRead_) result.mediaSeconds = sample_.position;
        struct stat info {};
        result.size = startedRun_ && ::stat(written.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : -1;
        result.reason = cause;
        if (code == 0) result.status = FileStatus::Complete;
        else if (code == kExitShortOutput) result.status = FileStatus::Short;
        else if (interrupted && code == 128 + interrupted) result.status = FileStatus::Interrupted;
        else result.status = FileStatus::Failed;
        if (done_) done_();
    }

    FilePlan plan_;
    Reporter& reporter_;
    int file_;
    std::string input_;
    std::string output_;
    std::string watched_;  // the output the watchdog names while this runs
    std::function<void()> done_;
    std::unique_ptr<TFilterGraph> graph_;
    OwnedFilterSlots owned_;
    std::unique_ptr<ConversionJob> job_;
    QObject context_;
    QTimer ticker_;
    ProgressSample sample_;
    FileResult result_;
    std::chrono::steady_clock::time_point started_;
    std::uint32_t tickCount_ = 0;
    std::optional<std::int64_t> lastPosition_;
    bool positionRead_ = false;
    int stalledTicks_ = 0;
    std::int64_t lastBytes_ = -1;
    bool finished_ = false;
    bool reported_ = false;
    bool stopAsked_ = false;
    bool startedRun_ = false;
};

// The inputs, up to `jobs` at once: the next starts when one ends, none after a stop signal.
// Each job's thread plan counts its share of the cores (SetConcurrentJobs).
class Batch {
public:
    Batch(FilterRegistry& registry, const FilePlan& plan, Reporter& reporter, int jobs)
        : registry_(registry), plan_(plan), reporter_(reporter), jobs_(jobs) {
        results_.resize(plan.targets->inputs.size());
        QObject::connect(&totals_, &QTimer::timeout, &loop_, [this] { ShowTotals(); });
    }

    // The results of the files that ran, in the order of the inputs.
    std::vector<FileResult> Run() {
        started_ = std::chrono::steady_clock::now();
        if (jobs_ > 1) totals_.start(100);
        FillSlots();
        if (!running_.empty()) loop_.exec();
        totals_.stop();
        std::vector<FileResult> results;
        for (auto& result : results_)
            if (result) results.push_back(*result);
        return results;
    }

private:
    void FillSlots() {
        const int inputs = static_cast<int>(plan_.targets->inputs.size());
        while (!interrupted && next_ < inputs && static_cast<int>(running_.size()) < jobs_) {
            const int index = next_++;
            auto conversion = std::make_unique<Conversion>(registry_, plan_, reporter_, index + 1, plan_.targets->inputs[index],
                                                           [this, index] { OnDone(index); });
            Conversion* raw = conversion.get();
            running_[index] = std::move(conversion);
            raw->Begin();
        }
        if (running_.empty()) loop_.quit();
    }

    void OnDone(int index) {
        const FileResult& result = running_[index]->Result();
        results_[index] = result;
        ++done_;
        if (result.status != FileStatus::Complete && result.status != FileStatus::Skipped) ++failed_;
        reporter_.Closing(index + 1, result);
        // The job is inside its own signal: it goes once that has returned.
        QMetaObject::invokeMethod(&loop_, [this, index] {
            running_.erase(index);
            FillSlots();
        }, Qt::QueuedConnection);
    }

    void ShowTotals() {
        int running = 0;
        for (const auto& [index, conversion] : running_) running += conversion->Finished() ? 0 : 1;
        reporter_.Totals(done_, failed_, running, SecondsSince(started_));
    }

    FilterRegistry& registry_;
    FilePlan plan_;
    Reporter& reporter_;
    int jobs_;
    QEventLoop loop_;
    QTimer totals_;
    std::map<int, std::unique_ptr<Conversion>> running_;
    std::vector<std::optional<FileResult>> results_;
    int next_ = 0;
    int done_ = 0;
    int failed_ = 0;
    std::chrono::steady_clock::time_point started_;
};

// The warnings the run's report gives for these settings before any source is known: the same
// filters, given the same settings, judge them with the same report (EncoderReport), so
// --show-settings tells every rule break the run would.
std::vector<std::string> RuleBreaks(FilterRegistry& registry, const RunSettings& settings) {
    std::vector<std::string> breaks;
    TFilterGraph graph(registry);
    OwnedFilterSlots owned;
    owned.AttachAtLoad(graph);
    graph.SetActive(true);
    FilterSlots& filters = owned.Slots();
    if (ApplyFilterSettings(filters, settings).empty()) {
        ApplyOutputKind(filters);
        for (const std::string& line : EncoderReport(filters)) {
            if (line.rfind("Warning: ", 0) == 0) breaks.push_back(line.substr(9));
        }
    }
    graph.SetActive(false);
    return breaks;
}

// Why the settings live where they do, for --show-settings.
std::string FolderNote(const Options& options) {
    if (!options.settingsDir.empty()) return "--settings-dir";
    const std::string folder = SettingsFolder();
    const std::string executable = ExecutableFolder();
    std::string note = folder == executable                 ? "beside the executable"
                       : IsSystemProgramFolder(executable) ? "the executable's folder " + executable +
                                                                  " is a system folder, which keeps no settings"
                                                            : "the executable's folder " + executable + " is not writable";
    if (!IsFolder(folder)) note += "; it does not exist yet, the first save makes it";
    return note;
}

}  // namespace

int Run(const std::vector<std::string>& arguments) {
    // A reader that goes away (| head) must not end a conversion in the middle of a file: its
    // stream is no longer written, and the files are finished.
    signal(SIGPIPE, SIG_IGN);
    Channel err(STDERR_FILENO);
    std::string error;
    const auto options = Parse(arguments, error);
    if (!options) {
        if (error.empty()) {
            Channel(STDOUT_FILENO).Write(Usage());
            return 0;
        }
        err.Write("mpegconv-cli: " + error + "\n(mpegconv-cli --help lists the options)\n");
        return kExitUsage;
    }
    if (options->version) {
        Channel(STDOUT_FILENO).Write("mpegconv-cli " MPEGCONV_VERSION "\n");
        return 0;
    }
    std::optional<Targets> targets;
    if (!options->showSettings) {
        targets = Resolve(*options, error);
        if (!targets) {
            err.Write("mpegconv-cli: " + error + "\n");
            return kExitUsage;
        }
    }
    if (!options->settingsDir.empty()) {
        if (!IsFolder(options->settingsDir)) {
            err.Write("mpegconv-cli: " + (Exists(options->settingsDir) ? "the settings folder " + options->settingsDir + " is not a folder"
                                                                      : "settings folder does not exist: " + options->settingsDir) + "\n");
            return kExitUsage;
        }
        SetSettingsFolder(AbsolutePath(options->settingsDir));
    }

    FilterRegistry registry = MakeStandardRegistry();
    LoadedSettings loaded = LoadRunSettings(registry);
    if (!loaded.error.empty()) {
        err.Write("mpegconv-cli: " + loaded.error + "\n");
        return kExitFailure;
    }
    RunSettings settings = loaded.settings;
    // The window ticks "Use GPU if possible" at every start; here --no-gpu clears it.
    settings.video.gpu = options->gpu;
    const std::string refused = ApplyChanges(settings, options->changes);
    if (!refused.empty()) {
        err.Write("mpegconv-cli: " + refused + "\n");
        return kExitUsage;
    }
    if (options->showSettings) {
        Channel(STDOUT_FILENO)
            .Write(DescribeSettings(loaded, settings, options->changes, FolderNote(*options), RuleBreaks(registry, settings)));
        return 0;
    }

    const int inputs = static_cast<int>(targets->inputs.size());
    const int jobs = std::clamp(options->jobs ? options->jobs : DefaultJobs(), 1, std::max(inputs, 1));
    SetConcurrentJobs(jobs);
    Reporter reporter(options->progress, options->progressInterval, inputs, jobs);
    for (const std::string& note : targets->notes) reporter.Text(0, "note", note);
    const bool kindGiven = std::any_of(options->changes.begin(), options->changes.end(),
                                       [](const auto& c) { return std::string(c.first->name) == "kind"; });
    const bool kindSaved = loaded.origin[kMuxerFile] == SettingsOrigin::Saved;
    reporter.Text(0, "settings",
                  "Output kind: " + KindInWords(settings.kind) +
                      (kindGiven   ? " (--kind)"
                       : kindSaved ? " (saved in " + SettingsPath(kMuxerConfig) + "; --kind overrides)"
                                   : " (default; --kind overrides)"));

    CatchStopSignals();
    Watchdog loopWatch(interrupted);
    watchdog = &loopWatch;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> inputPaths;
    for (const std::string& input : targets->inputs)
        inputPaths.push_back(input.empty() || IsAddress(input) ? input : AbsolutePath(input));
    const std::vector<OutputPlan> outputs = PlanOutputs(*targets, inputPaths, settings.kind);
    FilePlan plan;
    plan.settings = &settings;
    plan.targets = &*targets;
    plan.existing = options->existing;
    plan.skipExisting = options->skipExisting;
    plan.outputs = &outputs;
    Batch batch(registry, plan, reporter, jobs);
    const std::vector<FileResult> results = batch.Run();
    const int code = inputs == 1 && !results.empty() && !interrupted ? results.front().exitCode
                                                                      : BatchExitCode(results, interrupted);
    reporter.Summary(results, inputs, code, SecondsSince(started));
    watchdog = nullptr;
    return code;
}

}  // namespace mpegconv::cli
