// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/converter.h"

#include "cli/batch.h"
#include "cli/disc_image.h"
#include "cli/options.h"
#include "cli/reporter.h"
#include "cli/run_settings.h"
#include "cli/stop_signals.h"
#include "cli/targets.h"
#include "cli/watchdog.h"
#include "filters/filter_registry.h"
#include "filters/video_scaler/video_scaler_plan.h"
#include "pipeline/conversion_job.h"
#include "pipeline/encode_start.h"
#include "pipeline/encoder_report.h"
#include "pipeline/filter_settings.h"
#include "pipeline/filter_slots.h"
#include "pipeline/output_name.h"
#include "pipeline/settings_files.h"
#include "pipeline/thread_plan.h"
#include "platform/filter_graph.h"
#include "platform/stream_examiner.h"

#include <QFileInfo>
#include <malloc.h>

#include <filesystem>
#include <system_error>

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace mpegconv::cli {

namespace {

// Without -j, two files at once where there are two cores or more. Measured with bench/jobs.sh
// (four 720p clips to a DVD on two cores): two at a time took 15.2 s against 20.6 s one after
// the other, for the same CPU time (11 s): one conversion leaves the cores idle while it
// starts, examines, drains and closes its file, and while one half of its graph waits for the
// other; a second conversion fills those gaps.
int DefaultJobs() { return g_get_num_processors() >= 2 ? 2 : 1; }

// Blocks from this size on are mapped apart when several jobs run (a 352x288 picture's luma is
// 99 KB, 720x576's 405 KB).
constexpr int kLargeBlock = 256 * 1024;

#ifndef MPEGCONV_VERSION
#define MPEGCONV_VERSION "unknown"
#endif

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

// --disc-image, before anything is converted: the target, the tools, and whether the inputs
// fit one disc (their lengths and TV systems, from examining them). The inputs then convert into
// the work folder, where a rerun finds what is converted already. The exit code when refused.
struct DiscJob {
    DiscTarget target;
    std::vector<DiscTitle> titles;
};

int PrepareDisc(const Options& options, const RunSettings& settings, Targets& targets, std::optional<DiscJob>& job,
                Channel& err) {
    std::string error;
    const std::optional<DiscTarget> target = PlanDiscTarget(options.discImage, settings.kind, error);
    if (!target) {
        err.Write("mpegconv-cli: " + error + "\n");
        return kExitUsage;
    }
    const auto refuse = [&err](const std::string& why) {
        err.Write("mpegconv-cli: no disc made: " + why + "\n");
        return kExitFailure;
    };
    if (const std::string why = DiscTargetProblem(*target, options.existing == Existing::Replace); !why.empty())
        return refuse(why);
    if (const std::string why = MissingDiscTool(target->layout); !why.empty()) return refuse(why);
    DiscJob disc{*target, {}};
    std::vector<bool> withSound;
    // A frame rate chosen for the run puts every title on that rate's system.
    const std::uint8_t rate = settings.scaler.frameRate;
    const bool fixedRate = rate != ScalerSettings::kRateAutomatic && rate != ScalerSettings::kRateSource &&
                           rate < kScalerRates.size();
    for (const std::string& input : targets.inputs) {
        const std::string path = input.empty() || IsAddress(input) ? input : AbsolutePath(input);
        if (!input.empty() && !IsAddress(input) && !Exists(path)) return refuse("input file not found: " + input);
        for (const std::string& made : {target->path, target->binPath}) {
            if (!made.empty() && SameFile(made, path)) return refuse("the disc would replace its input " + input);
        }
        const SourceStreams streams = DiscoverStreams(path);
        if (!streams.known) return refuse(input + " cannot be read as media: " + streams.error);
        if (!streams.hasVideo) return refuse(input + " has no picture, and every title of a disc needs one");
        DiscTitle title;
        title.name = input;
        title.seconds = static_cast<double>(streams.duration100ns) / 1e7;
        title.system = fixedRate ? SystemForRate(kScalerRates[rate].num, kScalerRates[rate].den)
                                 : SystemForRate(streams.rateNum, streams.rateDen);
        disc.titles.push_back(title);
        withSound.push_back(streams.hasAudio);
    }
    const DiscFit fit = CheckDiscFit(settings.kind, settings, disc.titles, withSound);
    if (!fit.refusal.empty()) return refuse(fit.refusal);
    if (!fit.note.empty()) targets.notes.push_back(fit.note);
    std::error_code made;
    std::filesystem::create_directories(target->workFolder, made);
    if (made || !IsFolder(target->workFolder))
        return refuse("cannot make the work folder " + target->workFolder + (made ? ": " + made.message() : std::string()));
    // Files converted with other settings are not reused: they go, and every input converts again.
    bool cleared = false;
    if (const std::string why = PrepareWorkFolder(*target, settings, cleared); !why.empty()) return refuse(why);
    if (cleared)
        targets.notes.push_back("the files in " + target->workFolder +
                                " were converted with other settings: every input is converted again");
    targets.outputDir = target->workFolder;
    job = std::move(disc);
    return 0;
}

// The disc from the converted files, once every input is converted; the run's exit code.
int FinishDisc(const DiscJob& disc, const Options& options, const std::vector<FileResult>& results, int code,
               Reporter& reporter) {
    const std::string work = disc.target.workFolder;
    int converted = 0;
    for (const FileResult& r : results)
        converted += r.status == FileStatus::Complete || r.status == FileStatus::Skipped || r.status == FileStatus::Short;
    const auto fail = [&reporter](const std::string& why) {
        reporter.Error(0, "no disc made: " + why);
        if (reporter.Json()) reporter.Disc("failed", 0, "no disc made: " + why);
    };
    if (interrupted || converted != static_cast<int>(disc.titles.size())) {
        fail(std::to_string(static_cast<int>(disc.titles.size()) - converted) + " of " + std::to_string(disc.titles.size()) +
             " inputs were not converted (what was converted stays in " + work + ", and a rerun converts only the rest)");
        return code ? code : kExitFailure;
    }
    std::vector<std::string> files;
    std::vector<DiscTitle> titles = disc.titles;
    for (std::size_t i = 0; i < results.size(); ++i) {
        files.push_back(results[i].outputName);
        // The converted file's own length and rate: what the disc's chapters and system follow.
        const SourceStreams written = DiscoverStreams(files.back());
        if (written.known && written.duration100ns > 0) titles[i].seconds = static_cast<double>(written.duration100ns) / 1e7;
        if (written.known && written.rateNum > 0) titles[i].system = SystemForRate(written.rateNum, written.rateDen);
        if (titles[i].system != titles.front().system) {
            fail(titles[i].name + " was converted to " + SystemName(titles[i].system) + " and " + titles.front().name +
                 " to " + SystemName(titles.front().system) + "; one disc holds one system");
            return kExitFailure;
        }
    }
    std::vector<std::string> warnings;
    const std::string why = AuthorDisc(
        disc.target, files, titles, options.chapterMinutes, options.existing == Existing::Replace,
        [] { return interrupted != 0; },
        [&reporter](const std::string& stage, double percent, const std::string& line) { reporter.Disc(stage, percent, line); },
        warnings);
    for (const std::string& warning : warnings) reporter.Text(0, "warning", "Warning: " + warning);
    if (!why.empty()) {
        fail(why);
        return interrupted ? 128 + interrupted : kExitFailure;
    }
    double seconds = 0;
    for (const DiscTitle& title : titles) seconds += title.seconds;
    const QFileInfo made(QString::fromStdString(disc.target.layout == DiscLayout::CueBin ? disc.target.binPath : disc.target.path));
    std::string what = disc.target.path;
    if (disc.target.layout == DiscLayout::CueBin) what += " and " + made.fileName().toStdString();
    what += ", " + std::to_string(titles.size()) + (titles.size() == 1 ? " title, " : " titles, ") + Clock(seconds);
    if (made.isFile()) what += ", " + Size(made.size());
    reporter.Disc("done", 100, "made " + what + " (the converted files stay in " + work + ")");
    return code;
}

}  // namespace

int Run(const std::vector<std::string>& arguments) {
    // A reader that goes away (| head) must not end a conversion in the middle of a file: its
    // stream is no longer written, and the files are finished.
    signal(SIGPIPE, SIG_IGN);
    Channel err(STDERR_FILENO);
    const ParsedArguments parsed = ParseOptions(arguments);
    if (parsed.help) {
        Channel(STDOUT_FILENO).Write(Usage());
        return parsed.exitCode;
    }
    if (!parsed.options) {
        err.Write("mpegconv-cli: " + parsed.error + "\n(mpegconv-cli --help lists the options)\n");
        return parsed.exitCode;
    }
    const std::optional<Options>& options = parsed.options;
    std::string error;
    if (options->version) {
        Channel(STDOUT_FILENO).Write("mpegconv-cli " MPEGCONV_VERSION "\n");
        return 0;
    }
    std::optional<Targets> targets;
    if (!options->showSettings) {
        targets = ResolveTargets(*options, error);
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

    const int inputs = targets ? static_cast<int>(targets->inputs.size()) : 0;
    const int jobs = std::clamp(options->jobs ? options->jobs : DefaultJobs(), 1, std::max(inputs, 1));
    // The first files' examinations start now, while the filters load their libraries (the
    // codecs' plugin alone takes about 60 ms): their conversions then start that much sooner.
    // A stop from here on ends the run with its signal's exit code and says so, as a stop while
    // the conversion's own examination ran always did. (A disc's preparation examines its
    // inputs itself and catches stop signals once it is done, as before.)
    if (targets && !options->discImageGiven) {
        CatchStopSignals();
        for (int i = 0; i < std::min(inputs, jobs); ++i)
            if (!targets->inputs[i].empty() && !IsAddress(targets->inputs[i]))
                ConversionJob::ExamineAhead(AbsolutePath(targets->inputs[i]));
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

    std::optional<DiscJob> disc;
    if (options->discImageGiven) {
        if (const int refused = PrepareDisc(*options, settings, *targets, disc, err)) return refused;
    }

    SetConcurrentJobs(jobs);
    // Several conversions in one process: glibc's malloc raises its mmap threshold to the size of
    // the first large pictures freed and from then on keeps freed pictures in each thread's
    // arena, several jobs' worth at once (19 MB more at the peak of four 720p clips converted to
    // DVD two at a time). A fixed threshold hands large blocks back to the system when freed.
    // One job keeps the dynamic threshold: there the fixed one cost 5 % more CPU in page faults.
    if (jobs > 1) mallopt(M_MMAP_THRESHOLD, kLargeBlock);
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
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> inputPaths;
    for (const std::string& input : targets->inputs)
        inputPaths.push_back(input.empty() || IsAddress(input) ? input : AbsolutePath(input));
    const std::vector<OutputPlan> outputs = PlanOutputs(*targets, inputPaths, settings.kind);
    FilePlan plan;
    plan.settings = &settings;
    plan.targets = &*targets;
    plan.existing = options->existing;
    // A disc's rerun goes on from the files converted already; with -y it converts them again
    // (with this run's settings).
    plan.skipExisting = options->skipExisting || (disc && options->existing != Existing::Replace);
    plan.outputs = &outputs;
    plan.watchdog = &loopWatch;
    if (disc) {
        std::vector<double> lengths;
        for (const DiscTitle& title : disc->titles) lengths.push_back(title.seconds);
        reporter.SetDiscJob(lengths, 90);
        reporter.Disc("convert", 0, "converting " + std::to_string(inputs) + (inputs == 1 ? " input" : " inputs") +
                                        " into " + disc->target.workFolder);
    }
    Batch batch(registry, plan, reporter, jobs);
    const std::vector<FileResult> results = batch.Run();
    // Stopped before the first conversion began (its input examined ahead, or still loading).
    if (interrupted && results.empty()) reporter.Error(0, "interrupted before the first conversion started");
    int code = inputs == 1 && !results.empty() && !interrupted ? results.front().exitCode
                                                                : BatchExitCode(results, interrupted);
    if (disc) code = FinishDisc(*disc, *options, results, code, reporter);
    reporter.Summary(results, inputs, code, SecondsSince(started));
    return code;
}

}  // namespace mpegconv::cli
