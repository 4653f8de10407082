// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/batch.h"

#include "cli/stop_signals.h"

namespace mpegconv::cli {

Batch::Batch(FilterRegistry& registry, const FilePlan& plan, Reporter& reporter, int jobs)
    : registry_(registry), plan_(plan), reporter_(reporter), jobs_(jobs) {
    // One optional result per input, by input index; files never started stay empty and Run leaves
    // them out.
    results_.resize(plan.targets->inputs.size());
    QObject::connect(&totals_, &QTimer::timeout, &loop_, [this] { ShowTotals(); });
}

std::vector<FileResult> Batch::Run() {
    started_ = std::chrono::steady_clock::now();
    // The running totals are shown only when more than one file converts at once.
    if (jobs_ > 1) totals_.start(100);
    FillSlots();
    // With nothing started, for example after a stop signal, the loop is never entered.
    if (!running_.empty()) loop_.exec();
    totals_.stop();
    std::vector<FileResult> results;
    for (auto& result : results_)
        if (result) results.push_back(*result);
    return results;
}

void Batch::FillSlots() {
    const int inputs = static_cast<int>(plan_.targets->inputs.size());
    while (!interrupted && next_ < inputs && static_cast<int>(running_.size()) < jobs_) {
        const int index = next_++;
        auto conversion = std::make_unique<Conversion>(registry_, plan_, reporter_, index + 1, plan_.targets->inputs[index],
                                                       [this, index] { OnDone(index); });
        Conversion* raw = conversion.get();
        // Stored before Begin, because a skipped output calls OnDone from inside Begin, and OnDone
        // reads this entry.
        running_[index] = std::move(conversion);
        raw->Begin();
    }
    // Quitting here ends Run once the last job is erased and nothing is left to start.
    if (running_.empty()) loop_.quit();
}

void Batch::OnDone(int index) {
    const FileResult& result = running_[index]->Result();
    results_[index] = result;
    ++done_;
    // Skipped outputs count as done but not as failed.
    if (result.status != FileStatus::Complete && result.status != FileStatus::Skipped) ++failed_;
    reporter_.Closing(index + 1, result);
    // The job is inside its own signal: it goes once that has returned.
    QMetaObject::invokeMethod(&loop_, [this, index] {
        running_.erase(index);
        FillSlots();
    }, Qt::QueuedConnection);
}

void Batch::ShowTotals() {
    int running = 0;
    // A finished job waiting for its queued erase is no longer counted as running.
    for (const auto& [index, conversion] : running_) running += conversion->Finished() ? 0 : 1;
    reporter_.Totals(done_, failed_, running, SecondsSince(started_));
}

}  // namespace mpegconv::cli
