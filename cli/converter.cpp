#include "cli/converter.h"

#include "cli/progress_report.h"
#include "cli/run_settings.h"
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
#include "platform/event_describer.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace mpegconv::cli {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Complete, but shorter than the input: a damaged or cut input.
constexpr int kExitShortOutput = 3;
// An encoding whose position has not moved for this long has stalled.
constexpr int kStallTicks = 300;

#ifndef MPEGCONV_VERSION
#define MPEGCONV_VERSION "unknown"
#endif

std::string Usage() {
    std::string text =
        "usage: mpegconv-cli [options] [--] INPUT [OUTPUT]\n"
        "       mpegconv-cli [options] [--] INPUT... -o DIR\n"
        "       mpegconv-cli [options] --show-settings\n"
        "Converts each INPUT, one after the other, with the settings of the window's four pages as\n"
        "saved in the settings folder; the options below change them for this run only.\n"
        "\n"
        "  -o, --output-dir DIR  write every output into DIR, named after its INPUT\n"
        "                        (clip.mp4 -> clip.mpg; a 2nd clip.mp4 -> clip.mp4.mpg);\n"
        "                        without it, two names are INPUT OUTPUT, three or more are inputs\n"
        "                        whose outputs go beside them\n"
        "  OUTPUT                default: INPUT less its extension, _YYYYMMDD_HHMMSS, the kind's\n"
        "                        extension (with _2, _3 ... when that name is taken)\n"
        "  -y, --overwrite       replace an existing OUTPUT (without it an existing file is kept)\n"
        "  --skip-existing       leave out an INPUT whose output exists (an output\n"
        "                        exists once complete: until then it is OUTPUT.part)\n"
        "  --settings-dir DIR    where the settings files are (default: beside the executable when\n"
        "                        it may write there, else $XDG_CONFIG_HOME/mpegconv)\n"
        "  --show-settings       print the settings a run would use, in words, and exit\n"
        "  --progress MODE       auto (a line in place on a terminal, else a plain line every few\n"
        "                        seconds), plain, json (one JSON object a line on stdout), none\n"
        "  --progress-interval S seconds between progress lines (default: plain 5, json 1)\n"
        "  --version             print the version and exit\n"
        "  --                    the arguments after it are file names\n";
    const char* kGpuHelp = "  --gpu, --no-gpu       use a VA-API encoder when one answers (default --gpu)\n";
    const char* pageNames[] = {"Video", "Audio", "Scaler", "Muxer"};
    std::optional<SettingsPage> page;
    for (const SettingOption& option : SettingOptions()) {
        if (option.page != page) {
            if (page == SettingsPage::Video) text += kGpuHelp;
            page = option.page;
            text += std::string("Settings of the ") + pageNames[static_cast<int>(option.page)] + " page, for this run only:\n";
        }
        std::string left = std::string("  --") + option.name + " " + option.values;
        if (left.size() < 24) left.resize(24, ' ');
        else left += "\n" + std::string(24, ' ');
        text += left + option.help + "\n";
    }
    text +=
        "Exit code: 0 all converted, 1 a file failed, 2 bad usage, 3 an output ends early (damaged\n"
        "input), 128+N stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP).\n";
    return text;
}

// Set by the first Ctrl-C, SIGTERM or SIGHUP (the signal's number); the conversion then ends as
// STOP ends it, so the part written so far plays, and no further file is started. A second
// signal ends the program at once.
volatile sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int signalNumber) {
    if (interrupted) {
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
        return;
    }
    interrupted = signalNumber;
}

// Before the graph starts, so that no signal can end the program with the file half written.
void CatchStopSignals() {
    for (int stopSignal : {SIGINT, SIGTERM, SIGHUP}) signal(stopSignal, OnInterrupt);
}

enum class ProgressMode { Auto, Plain, Json, None };

struct Options {
    bool gpu = true;
    bool overwrite = false;
    bool skipExisting = false;
    bool showSettings = false;
    bool version = false;
    ProgressMode progress = ProgressMode::Auto;
    double progressInterval = 0;  // 0: the mode's own
    QString settingsDir;
    QString outputDir;
    QStringList inputs;
    QString output;
    SettingChanges changes;
};

std::optional<Options> Parse(const QStringList& arguments, QString& error) {
    Options options;
    QStringList positional;
    bool optionsEnded = false;
    bool outputDirGiven = false;
    for (int i = 1; i < arguments.size(); ++i) {
        QString a = arguments[i];
        if (optionsEnded || a == "-" || !a.startsWith("-")) {
            positional << a;
            continue;
        }
        if (a == "--") {
            optionsEnded = true;  // what follows are file names, even when they start with "-"
            continue;
        }
        // "--name=value" and "--name value" alike.
        std::optional<QString> inlineValue;
        if (a.startsWith("--") && a.contains('=')) {
            inlineValue = a.mid(a.indexOf('=') + 1);
            a = a.left(a.indexOf('='));
        }
        const std::string name = a.startsWith("--") ? a.mid(2).toStdString() : std::string();
        const SettingOption* setting = FindSettingOption(name);
        const bool takesValue = setting || a == "--settings-dir" || a == "--progress" || a == "--progress-interval" ||
                                a == "-o" || a == "--output-dir";
        if (inlineValue && !takesValue) {
            error = a + " takes no value";
            return std::nullopt;
        }
        QString value;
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
            const std::string why = ApplySetting(scratch, *setting, value.toStdString());
            if (!why.empty()) {
                error = QString::fromStdString(why);
                return std::nullopt;
            }
            options.changes.emplace_back(setting, value.toStdString());
        } else if (a == "--settings-dir") {
            options.settingsDir = value;
        } else if (a == "-o" || a == "--output-dir") {
            options.outputDir = value;
            outputDirGiven = true;
        } else if (a == "--progress") {
            if (value == "auto") options.progress = ProgressMode::Auto;
            else if (value == "plain") options.progress = ProgressMode::Plain;
            else if (value == "json") options.progress = ProgressMode::Json;
            else if (value == "none") options.progress = ProgressMode::None;
            else { error = "--progress takes auto, plain, json or none, not \"" + value + "\""; return std::nullopt; }
        } else if (a == "--progress-interval") {
            bool ok = false;
            const double seconds = value.toDouble(&ok);
            if (!ok || !(seconds >= 0.1 && seconds <= 3600)) {
                error = "--progress-interval takes 0.1 to 3600 seconds, not \"" + value + "\"";
                return std::nullopt;
            }
            options.progressInterval = seconds;
        } else if (a == "--gpu") {
            options.gpu = true;
        } else if (a == "--no-gpu") {
            options.gpu = false;
        } else if (a == "-y" || a == "--overwrite") {
            options.overwrite = true;
        } else if (a == "--skip-existing") {
            options.skipExisting = true;
        } else if (a == "--show-settings") {
            options.showSettings = true;
        } else if (a == "--version") {
            options.version = true;
        } else if (a == "--help" || a == "-h") {
            error.clear();
            return std::nullopt;
        } else {
            error = "unknown option " + a;
            return std::nullopt;
        }
    }
    if (options.version || options.showSettings) return options;
    if (positional.isEmpty()) {
        error = "no input file given";
        return std::nullopt;
    }
    if (outputDirGiven || positional.size() != 2) {
        options.inputs = positional;
    } else {
        options.inputs = {positional[0]};
        options.output = positional[1];
    }
    return options;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Where everything the converter tells goes: text on stdout (errors on stderr), or with
// --progress json one JSON object a line on stdout (errors still also on stderr).
class Reporter {
public:
    Reporter(ProgressMode mode, double interval, int files)
        : mode_(mode), terminal_(::isatty(STDOUT_FILENO) != 0), files_(files) {
        if (mode_ == ProgressMode::Auto && !terminal_) mode_ = ProgressMode::Plain;
        interval_ = interval > 0 ? interval : mode_ == ProgressMode::Json ? 1.0 : 5.0;
    }
    bool Json() const { return mode_ == ProgressMode::Json; }
    int Files() const { return files_; }

    void Text(int file, const std::string& type, const std::string& line) {
        EndProgressLine();
        if (Json()) {
            JsonLine(type, file, line);
        } else {
            std::cout << line << '\n' << std::flush;
        }
    }
    void Error(const std::string& message) {
        EndProgressLine();
        std::cerr << "mpegconv-cli: " << message << '\n' << std::flush;
    }

    // The first reading of a file, and then one every interval (every tick on a terminal).
    void Progress(int file, const QString& input, const ProgressSample& sample, bool last = false) {
        if (mode_ == ProgressMode::None) return;
        if (mode_ == ProgressMode::Auto) {
            std::cout << '\r' << TerminalLine(sample, file, files_) << "\x1b[K" << std::flush;
            progressShown_ = true;
            return;
        }
        const bool due = !lastShown_ ? (Json() || sample.elapsed >= interval_) : sample.elapsed - *lastShown_ >= interval_;
        if (!due && !(last && Json())) return;
        lastShown_ = sample.elapsed;
        if (Json()) std::cout << JsonProgress(file, input, sample).constData() << '\n' << std::flush;
        else std::cout << PlainLine(input, sample) << '\n' << std::flush;
    }
    void FileStarts() { lastShown_.reset(); }

    void Closing(int file, const FileResult& result) {
        EndProgressLine();
        if (Json()) std::cout << JsonClosing(file, result).constData() << '\n' << std::flush;
        else std::cout << ClosingLine(result) << '\n' << std::flush;
    }
    void Summary(const std::vector<FileResult>& results, int inputs, int code, double elapsed) {
        EndProgressLine();
        if (Json()) std::cout << JsonSummary(results, inputs, code, elapsed).constData() << '\n' << std::flush;
        else if (inputs > 1) std::cout << SummaryText(results, inputs, code, elapsed) << std::flush;
    }
    void EndProgressLine() {
        if (progressShown_) std::cout << '\n' << std::flush;
        progressShown_ = false;
    }

private:
    // A line of text as a JSON object of that type.
    void JsonLine(const std::string& type, int file, const std::string& line);

    ProgressMode mode_;
    bool terminal_;
    int files_;
    double interval_ = 5;
    std::optional<double> lastShown_;
    bool progressShown_ = false;
};

void Reporter::JsonLine(const std::string& type, int file, const std::string& line) {
    QJsonObject o;
    o["type"] = QString::fromStdString(type);
    o["file"] = file;
    o["text"] = QString::fromStdString(line);
    std::cout << QJsonDocument(o).toJson(QJsonDocument::Compact).constData() << '\n' << std::flush;
}

// Where a stopped run left the part it converted, and what a new run does with it.
std::string KeptPartMessage(const ConversionJob& job) {
    std::string text = "the part converted so far is kept in " + job.WorkFile();
    if (!job.LastReason().empty()) text += " (" + job.LastReason() + ": it may not play)";
    return text + "; a new run of the same output replaces it";
}

// One file's conversion job, from START to its end, inside the converter's event loop.
class Conversion {
public:
    Conversion(ConversionJob& job, FilterSlots& filters, Reporter& reporter, int file, const QString& input)
        : job_(job), filters_(filters), reporter_(reporter), file_(file), input_(input) {
        QObject::connect(&job_, &ConversionJob::graphEvent, &loop_,
                         [this](long code, const QString& line, const QString& reason) { OnEvent(code, line, reason); });
        // The filters that encoded are read before the reset replaces them.
        QObject::connect(&job_, &ConversionJob::runEnding, &loop_, [this] { PrintReport(); });
        QObject::connect(&job_, &ConversionJob::started, &loop_, [this] {
            startedRun_ = true;
            reporter_.FileStarts();
            reporter_.Text(file_, "start", "Converting " + input_.toStdString() + " into " + job_.Output());
        });
        QObject::connect(&job_, &ConversionJob::finished, &loop_, [this] { OnFinished(); });
        QObject::connect(&ticker_, &QTimer::timeout, [this] { OnTick(); });
    }

    // The exit code of the file.
    int Exec(const JobRequest& request) {
        ticker_.start(100);
        job_.Start(request);
        const int code = finished_ ? code_ : loop_.exec();
        ticker_.stop();
        return code;
    }
    const ProgressSample& LastSample() const { return sample_; }
    const QString& Cause() const { return cause_; }
    bool Started() const { return startedRun_; }

private:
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
        const ProgressSnapshot snapshot = job_.Snapshot(std::max<std::uint32_t>(tickCount_, 1));
        const ProgressReading& reading = snapshot.reading;
        sample_.elapsed = snapshot.elapsedSeconds;
        if (reading.position) sample_.position = std::max(0.0, *reading.position / 1e7);
        if (reading.frames) sample_.frames = *reading.frames;
        if (reading.duration100ns && *reading.duration100ns > 0) sample_.duration = *reading.duration100ns / 1e7;
        else if (reading.durationSeconds && *reading.durationSeconds > 0) sample_.duration = *reading.durationSeconds;
        lastPosition_ = reading.position;
    }

    void OnTick() {
        if (interrupted && !stopAsked_) {
            // Ctrl-C: as STOP, the encoding is drained so that the part written so far plays.
            stopAsked_ = true;
            reporter_.EndProgressLine();
            job_.Stop();
            return;
        }
        if (job_.CurrentState() != ConversionJob::State::Running) return;
        ++tickCount_;
        // The report waits for the source's formats, so that its rates are the ones encoded.
        if (!reported_ && StreamFormatsKnown(filters_)) PrintReport();
        const std::optional<std::int64_t> before = lastPosition_;
        Read();
        // A file still growing at an unmoving position is the multiplexer finishing it.
        const std::int64_t bytes = job_.OutputBytes();
        if (lastPosition_.value_or(0) != before.value_or(-1) || bytes != lastBytes_) {
            lastBytes_ = bytes;
            stalledTicks_ = 0;
        } else if (++stalledTicks_ >= kStallTicks) {
            job_.Abort("the encoding has not progressed for 30 seconds");
            return;
        }
        if (lastPosition_) reporter_.Progress(file_, input_, sample_);
    }

    void PrintReport() {
        if (reported_ || !startedRun_) return;
        reported_ = true;
        reporter_.EndProgressLine();
        for (const std::string& line : EncoderReport(filters_)) reporter_.Text(file_, "report", line);
    }

    void OnFinished() {
        if (finished_) return;
        finished_ = true;
        ticker_.stop();
        reporter_.EndProgressLine();
        Read();
        switch (job_.LastOutcome()) {
        case ConversionJob::Outcome::Completed:
            reporter_.Progress(file_, input_, sample_, true);
            code_ = 0;
            break;
        case ConversionJob::Outcome::Short:
            reporter_.Progress(file_, input_, sample_, true);
            code_ = kExitShortOutput;
            cause_ = QString::fromStdString(job_.LastReason());
            break;
        case ConversionJob::Outcome::Stopped:
            // The shell's code for a program ended by that signal: 130 Ctrl-C, 143 SIGTERM, 129 SIGHUP.
            code_ = 128 + static_cast<int>(interrupted);
            cause_ = "interrupted";
            break;
        default:
            code_ = interrupted ? 128 + static_cast<int>(interrupted) : kExitFailure;
            cause_ = interrupted ? QString("interrupted") : QString::fromStdString(job_.LastReason());
            break;
        }
        if (code_ != 0) {
            reporter_.Error(cause_.toStdString());
            if (job_.LastOutcome() == ConversionJob::Outcome::Stopped && !job_.WorkFile().empty())
                reporter_.Error(KeptPartMessage(job_));
            // A refused existing output: how to replace it here.
            if (job_.LastReason() == ExistingOutputMessage(job_.Output()))
                reporter_.Error("(--overwrite replaces it, --skip-existing leaves its input out)");
        }
        loop_.exit(code_);
    }

    ConversionJob& job_;
    FilterSlots& filters_;
    Reporter& reporter_;
    int file_;
    QString input_;
    QEventLoop loop_;
    QTimer ticker_;
    ProgressSample sample_;
    QString cause_;
    std::uint32_t tickCount_ = 0;
    std::optional<std::int64_t> lastPosition_;
    int stalledTicks_ = 0;
    std::int64_t lastBytes_ = -1;
    int code_ = kExitFailure;
    bool finished_ = false;
    bool reported_ = false;
    bool stopAsked_ = false;
    bool startedRun_ = false;
};

// The output of one input: the name the job tries first, and the ones it tries when that one is
// being written by another run (or, for a stamped proposal, exists).
struct OutputPlan {
    std::string name;
    std::function<std::string(int)> alternative;
    bool existingIsTaken = false;
};

// The plans of a run's inputs. With -o DIR the names are fixed by the inputs alone, so that a
// rerun finds its outputs; without OUTPUT each gets the stamped proposal beside its input.
std::vector<OutputPlan> PlanOutputs(const Options& options, const std::vector<std::string>& inputs, std::uint8_t kind) {
    std::vector<OutputPlan> plans(inputs.size());
    if (!options.output.isEmpty()) {
        plans.front().name = QFileInfo(options.output).absoluteFilePath().toStdString();
        return plans;
    }
    if (options.outputDir.isEmpty()) {
        const std::string stamp = DateTimeStampNow();
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::string proposed = ProposedOutputName(inputs[i], kind, stamp);
            plans[i].name = proposed;
            plans[i].alternative = [proposed](int n) { return NumberedOutputName(proposed, n); };
            plans[i].existingIsTaken = true;
        }
        return plans;
    }
    const std::string folder = QFileInfo(options.outputDir).absoluteFilePath().toStdString();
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

// One input, from its checks to its closing line.
FileResult ConvertFile(FilterRegistry& registry, const RunSettings& settings, const Options& options,
                       Reporter& reporter, int file, const QString& input, const std::string& inputPath,
                       const OutputPlan& plan) {
    FileResult result;
    result.input = input;

    // An output exists only once complete: a rerun leaves its input out. The names are followed
    // as the job follows them, past outputs that other inputs of the same name made.
    if (options.skipExisting && !plan.existingIsTaken) {
        std::string name = OutputNameForKind(plan.name, settings.kind);
        struct stat existing {};
        for (int attempt = 1; !name.empty() && ::lstat(name.c_str(), &existing) == 0; ++attempt) {
            const std::string source = OutputSource(name);
            if (source.empty() || source == inputPath) {
                result.output = QString::fromStdString(name);
                result.status = FileStatus::Skipped;
                result.exitCode = 0;
                result.size = S_ISREG(existing.st_mode) ? static_cast<std::int64_t>(existing.st_size) : -1;
                result.reason = "the output exists already";
                return result;
            }
            name = plan.alternative ? plan.alternative(attempt) : std::string();
        }
    }

    TFilterGraph graph(registry);
    OwnedFilterSlots owned;
    owned.AttachAtLoad(graph);
    graph.SetActive(true);
    FilterSlots& filters = owned.Slots();

    ConversionJob job(graph, filters);
    job.ConfirmReplace = [&options](const std::string&) { return options.overwrite; };
    JobRequest request;
    request.input = inputPath;
    request.output = plan.name;
    request.alternative = plan.alternative;
    request.existingIsTaken = plan.existingIsTaken;
    request.configure = [&settings](FilterSlots& slotSet) -> std::string {
        if (!slotSet.Video.Query<IBaseFilter>()) return "MPEG Encoder is not available, so this program can not be used!";
        return ApplyFilterSettings(slotSet, settings);
    };

    const auto started = std::chrono::steady_clock::now();
    Conversion conversion(job, filters, reporter, file, input);
    result.exitCode = conversion.Exec(request);
    graph.SetActive(false);

    // The name as written: the job gives a name without an extension the kind's, and a stopped
    // run's part is under its work name.
    QString output = QString::fromStdString(plan.name);
    if (!job.Output().empty()) output = QString::fromStdString(job.Output());
    if (job.LastOutcome() == ConversionJob::Outcome::Stopped && !job.WorkFile().empty())
        output = QString::fromStdString(job.WorkFile());
    result.output = output;
    result.elapsed = SecondsSince(started);
    result.mediaSeconds = conversion.LastSample().position;
    const QFileInfo written(output);
    result.size = written.exists() && conversion.Started() ? written.size() : -1;
    result.reason = conversion.Cause();
    if (result.exitCode == 0) result.status = FileStatus::Complete;
    else if (result.exitCode == kExitShortOutput) result.status = FileStatus::Short;
    else if (interrupted && result.exitCode == 128 + interrupted) result.status = FileStatus::Interrupted;
    else result.status = FileStatus::Failed;
    return result;
}

// Why the settings live where they do, for --show-settings.
std::string FolderNote(const Options& options) {
    if (!options.settingsDir.isEmpty()) return "--settings-dir";
    const std::string folder = SettingsFolder();
    std::string note = folder == ExecutableFolder() ? "beside the executable"
                                                    : "the executable's folder " + ExecutableFolder() + " is not writable";
    if (!QFileInfo(QString::fromStdString(folder)).isDir()) note += "; it does not exist yet, the first save makes it";
    return note;
}

}  // namespace

int Run(const QStringList& arguments) {
    QString error;
    const auto options = Parse(arguments, error);
    if (!options) {
        if (!error.isEmpty()) std::cerr << "mpegconv-cli: " << error.toStdString() << '\n';
        if (error.isEmpty()) std::cout << Usage();
        else std::cerr << "(mpegconv-cli --help lists the options)\n";
        return error.isEmpty() ? 0 : kExitUsage;
    }
    if (options->version) {
        std::cout << "mpegconv-cli " MPEGCONV_VERSION "\n";
        return 0;
    }
    if (!options->settingsDir.isEmpty()) {
        if (!QFileInfo(options->settingsDir).isDir()) {
            std::cerr << "mpegconv-cli: settings folder does not exist: " << options->settingsDir.toStdString() << '\n';
            return kExitUsage;
        }
        SetSettingsFolder(QFileInfo(options->settingsDir).absoluteFilePath().toStdString());
    }
    if (!options->outputDir.isEmpty() && !QFileInfo(options->outputDir).isDir()) {
        std::cerr << "mpegconv-cli: output folder does not exist: " << options->outputDir.toStdString() << '\n';
        return kExitUsage;
    }

    FilterRegistry registry = MakeStandardRegistry();
    LoadedSettings loaded = LoadRunSettings(registry);
    if (!loaded.error.empty()) {
        std::cerr << "mpegconv-cli: " << loaded.error << '\n';
        return kExitFailure;
    }
    RunSettings settings = loaded.settings;
    // The window ticks "Use GPU if possible" at every start; here --no-gpu clears it.
    settings.video.gpu = options->gpu;
    const std::string refused = ApplyChanges(settings, options->changes);
    if (!refused.empty()) {
        std::cerr << "mpegconv-cli: " << refused << '\n';
        return kExitUsage;
    }
    if (options->showSettings) {
        std::cout << DescribeSettings(loaded, settings, options->changes, FolderNote(*options));
        return 0;
    }

    const int inputs = static_cast<int>(options->inputs.size());
    Reporter reporter(options->progress, options->progressInterval, inputs);
    const bool kindGiven = std::any_of(options->changes.begin(), options->changes.end(),
                                       [](const auto& c) { return std::string(c.first->name) == "kind"; });
    const bool kindSaved = loaded.origin[kMuxerFile] == SettingsOrigin::Saved;
    reporter.Text(0, "settings",
                  "Output kind: " + KindInWords(settings.kind) +
                      (kindGiven   ? " (--kind)"
                       : kindSaved ? " (saved in " + SettingsPath(kMuxerConfig) + "; --kind overrides)"
                                   : " (default; --kind overrides)"));

    CatchStopSignals();
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> inputPaths;
    for (const QString& input : options->inputs)
        inputPaths.push_back(input.isEmpty() ? std::string() : QFileInfo(input).absoluteFilePath().toStdString());
    const std::vector<OutputPlan> plans = PlanOutputs(*options, inputPaths, settings.kind);
    std::vector<FileResult> results;
    for (int i = 0; i < inputs && !interrupted; ++i) {
        results.push_back(ConvertFile(registry, settings, *options, reporter, i + 1, options->inputs[i], inputPaths[i],
                                      plans[i]));
        reporter.Closing(i + 1, results.back());
    }
    const int code = inputs == 1 && !results.empty() && !interrupted ? results.front().exitCode
                                                                      : BatchExitCode(results, interrupted);
    reporter.Summary(results, inputs, code, SecondsSince(started));
    return code;
}

}  // namespace mpegconv::cli
