// SPDX-License-Identifier: GPL-2.0-or-later
// The batch: the inputs of a run converted up to `jobs` at once, on the converter's event loop.
#pragma once

#include "cli/conversion.h"
#include "cli/progress_report.h"
#include "cli/reporter.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace mpegconv::cli {

// The inputs, up to `jobs` at once: the next starts when one ends, none after a stop signal.
// Each job's thread plan counts its share of the cores (SetConcurrentJobs).
class Batch {
public:
    Batch(FilterRegistry& registry, const FilePlan& plan, Reporter& reporter, int jobs);

    // The results of the files that ran, in the order of the inputs.
    std::vector<FileResult> Run();

private:
    void FillSlots();

    void OnDone(int index);

    void ShowTotals();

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

}  // namespace mpegconv::cli
