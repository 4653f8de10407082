// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/converter.h"

#include "cli/batch.h"
#include "cli/options.h"
#include "cli/reporter.h"
#include "cli/run_settings.h"
#include "cli/stop_signals.h"
#include "cli/targets.h"
#include "cli/watchdog.h"
#include "filters/filter_registry.h"
#include "pipeline/conversion_job.h"
#include "pipeline/encode_start.h"
#include "pipeline/encoder_report.h"
#include "pipeline/filter_settings.h"
#include "pipeline/filter_slots.h"
#include "pipeline/output_name.h"
#include "pipeline/settings_files.h"
#include "pipeline/thread_plan.h"
#include "platform/filter_graph.h"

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
    plan.watchdog = &loopWatch;
    Batch batch(registry, plan, reporter, jobs);
    const std::vector<FileResult> results = batch.Run();
    const int code = inputs == 1 && !results.empty() && !interrupted ? results.front().exitCode
                                                                      : BatchExitCode(results, interrupted);
    reporter.Summary(results, inputs, code, SecondsSince(started));
    return code;
}

}  // namespace mpegconv::cli
