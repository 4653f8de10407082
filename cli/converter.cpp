#include "cli/converter.h"

#include "filters/filter_registry.h"
#include "filters/multiplexer.h"
#include "pipeline/encode_start.h"
#include "pipeline/encoder_report.h"
#include "pipeline/event_log.h"
#include "pipeline/graph_reset.h"
#include "pipeline/filter_slots.h"
#include "pipeline/output_name.h"
#include "pipeline/progress.h"
#include "pipeline/settings_files.h"
#include "platform/event_describer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>

namespace mpegconv::cli {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Complete, but shorter than the input: a damaged or cut input.
constexpr int kExitShortOutput = 3;
// An encoding whose position has not moved for this long has stalled.
constexpr int kStallTicks = 300;

const char* const kUsage =
    "usage: mpegconv-cli [--kind N] [--gpu | --no-gpu] [--settings-dir DIR] [-y] [--] INPUT [OUTPUT]\n"
    "  --kind N           output kind for this run only (0 MPEG-2 PS, 1 MPEG-1, 2 VCD, 3 SVCD,\n"
    "                     4 DVD, 5 AVI, 6 ASF, 7 MP4, 8 MP4 AVC); default: muxerconfig.cfg\n"
    "  --gpu, --no-gpu    use a VA-API encoder when one answers (default --gpu)\n"
    "  --settings-dir DIR where the settings files are (default: beside the executable)\n"
    "  -y, --overwrite    replace an existing OUTPUT (without it an existing file is kept)\n"
    "  --                 the arguments after it are file names\n"
    "  OUTPUT             default: INPUT less its extension, _YYYYMMDD_HHMMSS, the kind's extension\n"
    "                     (with _2, _3 ... when that name is taken)\n";

// Set by the first Ctrl-C, SIGTERM or SIGHUP (the signal's number); the conversion then ends as
// STOP ends it, so the part written so far plays. A second signal ends the program at once.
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

struct Options {
    std::optional<int> kind;
    bool gpu = true;
    bool overwrite = false;
    QString settingsDir;
    QString input;
    QString output;
};

std::optional<Options> Parse(const QStringList& arguments, QString& error) {
    Options options;
    QStringList positional;
    bool optionsEnded = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (optionsEnded) {
            positional << a;
        } else if (a == "--") {
            optionsEnded = true;  // what follows are file names, even when they start with "-"
        } else if (a == "--kind" || a == "--settings-dir") {
            if (i + 1 >= arguments.size()) { error = a + " needs a value"; return std::nullopt; }
            const QString value = arguments[++i];
            if (a == "--settings-dir") { options.settingsDir = value; continue; }
            bool ok = false;
            const int kind = value.toInt(&ok);
            if (!ok || kind < 0 || kind > 8) { error = "--kind takes 0 to 8, not " + value; return std::nullopt; }
            options.kind = kind;
        } else if (a == "--gpu") {
            options.gpu = true;
        } else if (a == "--no-gpu") {
            options.gpu = false;
        } else if (a == "-y" || a == "--overwrite") {
            options.overwrite = true;
        } else if (a == "--help" || a == "-h") {
            error.clear();
            return std::nullopt;
        } else if (a.startsWith("-") && a != "-") {
            error = "unknown option " + a;
            return std::nullopt;
        } else {
            positional << a;
        }
    }
    if (positional.isEmpty() || positional.size() > 2) {
        error = positional.isEmpty() ? "no input file given" : "too many file names";
        return std::nullopt;
    }
    options.input = positional[0];
    if (positional.size() == 2) options.output = positional[1];
    return options;
}

// What is wrong with the input, before any graph is built; empty when it can be tried.
QString CheckInput(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return "input file not found: " + path;
    if (info.isDir()) return "input is a folder, not a file: " + path;
    struct stat status {};
    // A FIFO or a device would block or never end; only a regular file is read.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return "input is not a regular file: " + path;
    if (!info.isReadable() || ::access(QFile::encodeName(path).constData(), R_OK) != 0) {
        return "input file cannot be read: " + path;
    }
    if (info.size() == 0) return "input file is empty: " + path;
    return {};
}

class Conversion {
public:
    Conversion(TFilterGraph& graph, FilterSlots& filters, EncodeSession& session)
        : graph_(graph), filters_(filters), session_(session), terminal_(::isatty(STDOUT_FILENO)) {}

    int Exec() {
        graph_.OnDSEvent = [this](TFilterGraph*, long code, std::intptr_t, std::intptr_t param2) {
            OnEvent(code, param2);
        };
        QObject::connect(&ticker_, &QTimer::timeout, [this] { OnTick(); });
        ticker_.start(100);
        return QCoreApplication::exec();
    }

private:
    void OnEvent(long code, std::intptr_t param2) {
        EndProgressLine();
        // An encoding that ends before a tick saw the formats still says what it ran with.
        if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) PrintReport();
        const std::string* reason = EventReason(code, param2);
        std::cout << EventLogText(code, reason) << '\n';
        // On a terminal a warning's cause is worth its line too.
        if (reason && code != EC_ERRORABORT) std::cout << "    " << *reason << '\n';
        std::cout.flush();
        if (code == EC_COMPLETE) {
            if (const auto shortOutput = ShortOutputWarning(session_)) {
                Finish(kExitShortOutput, QString::fromStdString(*shortOutput));
                return;
            }
            Finish(0, {});
        } else if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) {
            Finish(kExitFailure, reason ? QString::fromStdString(*reason) : QString("the encoding was aborted by an error"));
        }
    }

    void OnTick() {
        if (interrupted) {
            Interrupt();
            return;
        }
        ++tickCount_;
        // The report waits for the source's formats, so that its rates are the ones encoded.
        if (!reported_ && StreamFormatsKnown(filters_)) {
            EndProgressLine();
            PrintReport();
        }
        const bool aviSource = filters_.AVIFilesource.FilterGraph() == &graph_;
        const ProgressReading reading = ReadProgress(session_, tickCount_, aviSource);
        const std::int64_t position = reading.position.value_or(0);
        if (position != lastPosition_) {
            lastPosition_ = position;
            stalledTicks_ = 0;
        } else if (++stalledTicks_ >= kStallTicks) {
            Finish(kExitFailure, "the encoding has not progressed for 30 seconds");
            return;
        }
        if (!terminal_) return;
        const ProgressUpdate update = UpdateProgress(reading);
        if (!update.line) return;
        // The line is rewritten in place; the bar's value follows it as a percentage.
        std::cout << '\r' << *update.line;
        if (update.bar) std::cout << "    " << *update.bar << " %";
        std::cout << "\x1b[K" << std::flush;
        progressShown_ = true;
    }

    // Ctrl-C: as STOP, the encoding is drained so that the part written so far plays.
    void Interrupt() {
        if (finished_) return;
        ticker_.stop();
        EndProgressLine();
        if (EncodingRuns(graph_)) DrainToEndOfStream(graph_);
        // The shell's code for a program ended by that signal: 130 Ctrl-C, 143 SIGTERM, 129 SIGHUP.
        Finish(128 + static_cast<int>(interrupted), "interrupted");
    }

    void PrintReport() {
        if (reported_) return;
        reported_ = true;
        for (const std::string& line : EncoderReport(filters_)) std::cout << line << '\n';
        std::cout.flush();
    }

    void EndProgressLine() {
        if (progressShown_) std::cout << '\n';
        progressShown_ = false;
    }

    void Finish(int code, const QString& cause) {
        if (finished_) return;
        finished_ = true;
        ticker_.stop();
        EndProgressLine();
        PrintReport();
        try {
            // Taking the graph down closes the output file.
            graph_.StopGraph();
        } catch (const std::exception& error) {
            if (code == 0) { code = kExitFailure; std::cerr << "mpegconv-cli: " << error.what() << '\n'; }
        }
        if (code != 0) std::cerr << "mpegconv-cli: " << cause.toStdString() << '\n';
        QCoreApplication::exit(code);
    }

    TFilterGraph& graph_;
    FilterSlots& filters_;
    EncodeSession& session_;
    QTimer ticker_;
    std::uint32_t tickCount_ = 0;
    std::int64_t lastPosition_ = -1;
    int stalledTicks_ = 0;
    bool terminal_;
    bool progressShown_ = false;
    bool finished_ = false;
    bool reported_ = false;
};

}  // namespace

int Run(const QStringList& arguments) {
    QString error;
    const auto options = Parse(arguments, error);
    if (!options) {
        if (!error.isEmpty()) std::cerr << "mpegconv-cli: " << error.toStdString() << '\n';
        std::cerr << kUsage;
        return error.isEmpty() ? 0 : kExitUsage;
    }
    if (!options->settingsDir.isEmpty()) {
        if (!QFileInfo(options->settingsDir).isDir()) {
            std::cerr << "mpegconv-cli: settings folder does not exist: " << options->settingsDir.toStdString() << '\n';
            return kExitUsage;
        }
        SetSettingsFolder(QFileInfo(options->settingsDir).absoluteFilePath().toStdString());
    }

    const QString inputProblem = CheckInput(options->input);
    if (!inputProblem.isEmpty()) {
        std::cerr << "mpegconv-cli: " << inputProblem.toStdString() << '\n';
        return kExitFailure;
    }
    const SourceStreams streams = DiscoverStreams(QFileInfo(options->input).absoluteFilePath().toStdString());
    if (streams.known && !streams.hasVideo && !streams.hasAudio) {
        std::cerr << "mpegconv-cli: the input holds neither picture nor sound: " << options->input.toStdString() << '\n';
        return kExitFailure;
    }
    if (!streams.known) {
        std::cerr << "mpegconv-cli: the input cannot be decoded: " << options->input.toStdString() << ": "
                  << streams.error << '\n';
        return kExitFailure;
    }

    FilterRegistry registry = MakeStandardRegistry();
    TFilterGraph graph(registry);
    OwnedFilterSlots owned;
    owned.AttachAtLoad(graph);
    graph.SetActive(true);
    FilterSlots& filters = owned.Slots();
    if (!filters.Video.Query<IBaseFilter>()) {
        std::cerr << "mpegconv-cli: MPEG Encoder is not available, so this program can not be used!\n";
        return kExitFailure;
    }

    RefreshFilterSettings(filters, options->gpu);
    auto* muxer = dynamic_cast<MultiplexerFilter*>(filters.Muxer.Instance().get());
    if (options->kind && muxer) {
        const std::string refused = muxer->SetKind(static_cast<std::uint8_t>(*options->kind));
        if (!refused.empty()) {
            std::cerr << "mpegconv-cli: " << refused << '\n';
            return kExitFailure;
        }
    }
    const std::uint8_t kind = OutputKindOfState(filters.Muxer.Query<IPersistStream>()).value_or(0);
    const QString output = options->output.isEmpty()
        ? QString::fromStdString(FreeOutputName(ProposedOutputName(options->input.toStdString(), kind, DateTimeStampNow())))
        : options->output;
    const std::string outputProblem = OutputProblem(QFileInfo(output).absoluteFilePath().toStdString());
    if (!outputProblem.empty()) {
        std::cerr << "mpegconv-cli: " << outputProblem << '\n';
        return kExitFailure;
    }
    if (SameFile(QFileInfo(options->input).absoluteFilePath().toStdString(), QFileInfo(output).absoluteFilePath().toStdString())) {
        std::cerr << "mpegconv-cli: the output file is the input file: " << output.toStdString() << '\n';
        return kExitFailure;
    }
    if (QFileInfo::exists(output) && !options->overwrite) {
        std::cerr << "mpegconv-cli: the output file exists already: " << output.toStdString()
                  << " (--overwrite replaces it)\n";
        return kExitFailure;
    }
    if (muxer && !muxer->ContainerAvailable()) {
        std::cerr << "mpegconv-cli: " << muxer->LastError() << '\n';
        return kExitFailure;
    }
    ApplyOutputKind(filters);

    EncodeSession session;
    CatchStopSignals();
    try {
        StartEncoding(graph, filters, session, QFileInfo(options->input).absoluteFilePath().toStdString(),
                      QFileInfo(output).absoluteFilePath().toStdString());
    } catch (const std::exception& failure) {
        std::cerr << "mpegconv-cli: " << failure.what() << '\n';
        return kExitFailure;
    }
    std::cout << "Converting " << options->input.toStdString() << " into " << output.toStdString() << '\n';

    Conversion conversion(graph, filters, session);
    const int code = conversion.Exec();
    graph.SetActive(false);
    return code;
}

}  // namespace mpegconv::cli
