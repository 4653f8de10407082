// SPDX-License-Identifier: GPL-2.0-or-later
// One input's conversion, from START to its closing line: the job's events, progress readings,
// the stall check and the stop signal turned into the reporter's lines and the file's result.
#pragma once

#include "cli/options.h"
#include "cli/progress_report.h"
#include "cli/reporter.h"
#include "cli/run_settings.h"
#include "cli/targets.h"
#include "cli/watchdog.h"
#include "pipeline/conversion_job.h"
#include "pipeline/filter_slots.h"
#include "platform/filter_graph.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mpegconv {
class FilterRegistry;
}

namespace mpegconv::cli {

// Wall-clock seconds from `start` to now.
double SecondsSince(std::chrono::steady_clock::time_point start);

// How one file is converted; the same for every file of the run.
struct FilePlan {
    const RunSettings* settings = nullptr;
    const Targets* targets = nullptr;
    Existing existing = Existing::Keep;
    bool skipExisting = false;
    // Each input's output, in the order of the inputs.
    const std::vector<OutputPlan>* outputs = nullptr;
    // Ends the program when a conversion's event loop stops answering (none: not watched).
    Watchdog* watchdog = nullptr;
};

// One input's conversion job, from START to its closing line, on the converter's event loop;
// several may run at once.
class Conversion {
public:
    Conversion(FilterRegistry& registry, const FilePlan& plan, Reporter& reporter, int file, std::string input,
               std::function<void()> done);
    ~Conversion();

    void Begin();

    bool Finished() const { return finished_; }
    const FileResult& Result() const { return result_; }

private:
    // An output exists only once complete: a rerun leaves its input out. The names are followed
    // as the job follows them, past outputs that other inputs of the same name made.
    bool Skip(const std::string& inputPath, const OutputPlan& planned);

    void OnEvent(long code, const QString& line, const QString& reason);

    // Reads position, duration and frames as the window's update does.
    void Read();

    void OnTick();

    void PrintReport();

    void OnFinished();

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

}  // namespace mpegconv::cli
