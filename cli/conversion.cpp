// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/conversion.h"

#include "cli/stop_signals.h"
#include "filters/filter_registry.h"
#include "pipeline/encode_start.h"
#include "pipeline/encoder_report.h"
#include "pipeline/event_log.h"
#include "pipeline/filter_settings.h"
#include "pipeline/output_claim.h"
#include "pipeline/output_name.h"
#include "pipeline/progress.h"
#include "platform/event_describer.h"

#include <sys/stat.h>

#include <algorithm>

namespace mpegconv::cli {

namespace {

// An encoding whose position has not moved for this long has stalled.
constexpr int kStallTicks = 300;

// Where a stopped run left the part it converted, and what a new run does with it.
std::string KeptPartMessage(const ConversionJob& job) {
    std::string text = "the part converted so far is kept in " + job.WorkFile();
    if (!job.LastReason().empty()) text += " (" + job.LastReason() + ": it may not play)";
    return text + "; a new run of the same output replaces it";
}

}  // namespace

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Conversion::Conversion(FilterRegistry& registry, const FilePlan& plan, Reporter& reporter, int file, std::string input,
                       std::function<void()> done)
    : plan_(plan), reporter_(reporter), file_(file), input_(std::move(input)), done_(std::move(done)),
      graph_(std::make_unique<TFilterGraph>(registry)) {
    owned_.AttachAtLoad(*graph_);
    graph_->SetActive(true);
    job_ = std::make_unique<ConversionJob>(*graph_, owned_.Slots());
    // This file's graph ends with its run.
    job_->SetReactivateAfterRun(false);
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

Conversion::~Conversion() {
    ticker_.stop();
    QObject::disconnect(job_.get(), nullptr, &context_, nullptr);
    job_.reset();
    graph_->SetActive(false);
}

void Conversion::Begin() {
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
    if (plan_.watchdog) plan_.watchdog->Arm(request.output);
    watched_ = request.output;
    job_->Start(request);
}

bool Conversion::Skip(const std::string& inputPath, const OutputPlan& planned) {
    if (planned.existingIsTaken) return false;
    std::string name = OutputNameForKind(planned.name, plan_.settings->kind);
    struct stat existing {};
    for (int attempt = 1; !name.empty() && ::lstat(name.c_str(), &existing) == 0; ++attempt) {
        const std::string source = OutputSource(name);
        if (source.empty() || source == inputPath) {
            finished_ = true;
            result_.input = QString::fromUtf8(input_.data(), static_cast<qsizetype>(input_.size()));
            result_.output = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
            result_.outputName = name;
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

void Conversion::OnEvent(long code, const QString& line, const QString& reason) {
    // An encoding that ends before a tick saw the formats still says what it ran with.
    if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) PrintReport();
    reporter_.Text(file_, "event", line.toStdString());
    // A warning's cause is worth its line too.
    if (!reason.isEmpty() && code != EC_ERRORABORT) reporter_.Text(file_, "event", "    " + reason.toStdString());
}

void Conversion::Read() {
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

void Conversion::OnTick() {
    if (plan_.watchdog) plan_.watchdog->Beat();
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

void Conversion::PrintReport() {
    if (reported_ || !startedRun_) return;
    reported_ = true;
    reporter_.EndProgressLine();
    for (const std::string& line : EncoderReport(owned_.Slots()))
        reporter_.Text(file_, line.rfind("Warning: ", 0) == 0 ? "warning" : "report", line);
}

void Conversion::OnFinished() {
    if (finished_) return;
    finished_ = true;
    ticker_.stop();
    if (plan_.watchdog) plan_.watchdog->Disarm(watched_);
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
    result.outputName = written;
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

}  // namespace mpegconv::cli
