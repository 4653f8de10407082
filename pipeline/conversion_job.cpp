#include "pipeline/conversion_job.h"

#include "filters/multiplexer.h"
#include "filters/output_kinds.h"
#include "pipeline/event_log.h"
#include "pipeline/graph_reset.h"
#include "pipeline/output_name.h"
#include "pipeline/settings_files.h"
#include "platform/event_describer.h"
#include "platform/filter_graph.h"
#include "platform/multimedia_timer.h"
#include "platform/stream_examiner.h"

#include <QMetaObject>

#include <gst/gst.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <thread>

namespace mpegconv {

std::string InputProblem(const std::string& path) {
    if (path.empty()) return "no input file is named";
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return "input file not found: " + path;
    if (S_ISDIR(status.st_mode)) return "input is a folder, not a file: " + path;
    // A FIFO or a device would block or never end; only a regular file is read.
    if (!S_ISREG(status.st_mode)) return "input is not a regular file: " + path;
    if (::access(path.c_str(), R_OK) != 0) return "input file cannot be read: " + path;
    if (status.st_size == 0) return "input file is empty: " + path;
    return {};
}

std::string ExtensionFamily(std::string_view path) {
    std::string ext(PathExtension(path));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".mpg" || ext == ".mpeg") return ".mpg";
    if (ext == ".avi") return ".avi";
    if (ext == ".asf" || ext == ".wmv") return ".asf";
    if (ext == ".mp4" || ext == ".m4v") return ".mp4";
    return {};
}

std::string OutputNameForKind(const std::string& path, std::uint8_t kind) {
    if (path.empty() || !PathExtension(path).empty()) return path;
    // A folder keeps its name, for the checks to refuse it as it is.
    struct stat info {};
    if (path.back() == '/' || (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) return path;
    return path + OutputKindExtension(kind);
}

std::string OutputNameProblem(const std::string& inputPath, const std::string& outputPath, std::uint8_t kind) {
    if (std::string problem = OutputProblem(outputPath); !problem.empty()) return problem;
    // The file writer empties its file before the source reads a byte.
    if (SameFile(inputPath, outputPath)) return "the output file is the input file: " + outputPath;
    // A name whose extension belongs to another kind would hold what its name denies.
    const std::string family = ExtensionFamily(outputPath);
    const std::string kindExtension = OutputKindExtension(kind);
    if (!family.empty() && family != kindExtension)
        return "the output name " + outputPath + " does not fit the output kind " + KindInfo(kind).name + ": name it " +
               kindExtension + ", or choose another output kind";
    return {};
}

std::string StreamsProblem(const SourceStreams& streams, std::uint8_t kind, const std::string& inputPath) {
    if (!streams.known) return "the input cannot be decoded: " + inputPath + ": " + streams.error;
    if (!streams.hasVideo && !streams.hasAudio) return "the input holds neither picture nor sound: " + inputPath;
    const auto k = static_cast<OutputKind>(kind);
    const bool disc = k == OutputKind::Vcd || k == OutputKind::Svcd || k == OutputKind::Dvd;
    if (disc && !streams.hasVideo)
        return std::string("the input has no picture, and a ") + KindShortName(kind) +
               " needs one (no authoring tool takes a disc file of sound alone): " + inputPath;
    return {};
}

std::string ExistingOutputMessage(const std::string& outputPath) {
    return "the output file exists already and is kept: " + outputPath;
}

ConversionJob::ConversionJob(TFilterGraph& graph, FilterSlots slotSet, QObject* parent)
    : QObject(parent), graph_(graph), slots_(slotSet) {
    graph_.OnDSEvent = [this](TFilterGraph*, long code, std::intptr_t, std::intptr_t param2) {
        onGraphEvent(code, param2);
    };
    drainTimer_.setSingleShot(true);
    connect(&drainTimer_, &QTimer::timeout, this, &ConversionJob::onDrainTimeout);
}

ConversionJob::~ConversionJob() {
    ++generation_;
    joinExaminer();
    graph_.OnDSEvent = nullptr;
}

void ConversionJob::joinExaminer() {
    if (examiner_.joinable()) examiner_.join();
}

std::string ConversionJob::BusyMessage() const {
    if (!Busy()) return {};
    return "a conversion is running: " + input_ + " into " + output_ + "; press STOP to end it first";
}

void ConversionJob::refuse(const std::string& reason) {
    // Nothing ran: the name is free again, and a part that an earlier stop left stays.
    claim_.Release();
    workFile_.clear();
    state_ = State::Idle;
    reason_ = reason;
    emit refused(QString::fromStdString(reason));
    emit finished();
}

std::string ConversionJob::claimOutput(const JobRequest& request) {
    replaceExisting_ = false;
    workFile_.clear();
    // Enough for any folder a person fills; the bound only keeps a broken name rule from looping.
    constexpr int kMostAttempts = 1000;
    std::string taken;
    for (int attempt = 0; attempt < kMostAttempts; ++attempt) {
        if (attempt > 0) {
            std::string next = request.alternative ? request.alternative(attempt) : std::string();
            if (next.empty()) return taken;
            output_ = std::move(next);
        }
        if (std::string problem = OutputNameProblem(input_, output_, kind_); !problem.empty()) return problem;
        if (SameFile(input_, WorkFileName(output_))) return "the output's work file is the input file: " + input_;
        OutputClaim claim = OutputClaim::Take(output_);
        if (claim.State() == OutputClaim::Status::Problem) return claim.Why();
        if (claim.State() == OutputClaim::Status::Busy) {
            taken = claim.Why();
            continue;
        }
        if (claim.FinalExists()) {
            // An output of another input with the same name (camera cards repeat their names)
            // is no earlier output of this one: the input's next name is tried.
            const std::string source = OutputSource(output_);
            const bool otherInput = !source.empty() && source != input_;
            if ((request.existingIsTaken || otherInput) && request.alternative) {
                taken = ExistingOutputMessage(output_);
                continue;  // the claim lets the name go
            }
            // Asked while the name is held, so that no other run takes it during the question.
            if (!(ConfirmReplace && ConfirmReplace(output_))) return ExistingOutputMessage(output_);
            replaceExisting_ = true;
        }
        claim_ = std::move(claim);
        workFile_ = claim_.WorkFile();
        return {};
    }
    return taken;
}

void ConversionJob::settleOutput(Outcome& outcome, std::string& reason) {
    if (!claim_.Held()) return;
    switch (outcome) {
    case Outcome::Completed:
    case Outcome::Short:
        if (std::string why = claim_.Publish(replaceExisting_, input_); !why.empty()) {
            // A work file that could not be named stays, complete, and the reason says where; one
            // that could not be flushed is gone.
            if (!claim_.Held()) workFile_.clear();
            claim_.Keep();
            outcome = Outcome::Failed;
            reason = reason.empty() ? why : reason + "; " + why;
            return;
        }
        workFile_.clear();
        return;
    case Outcome::Stopped:
        claim_.Keep();
        return;
    default:
        claim_.Discard();
        workFile_.clear();
        return;
    }
}

void ConversionJob::Start(const JobRequest& request) {
    // Nothing may leave the face's handler: settings the filters throw on, or a thread that
    // cannot be made, refuse this START like any check.
    try {
        begin(request);
    } catch (const std::exception& error) {
        ++generation_;
        refuse(error.what());
    }
}

void ConversionJob::begin(const JobRequest& request) {
    if (Busy()) {
        // The run goes on as it was; only the caller hears why nothing started.
        emit refused(QString::fromStdString(BusyMessage()));
        return;
    }
    outcome_ = Outcome::None;
    reason_.clear();
    last_.reset();
    lastElapsed_ = 0;
    furthestPosition_ = 0;
    session_.Release();
    input_ = request.input;
    output_ = request.output;

    if (request.configure) {
        if (const std::string why = request.configure(slots_); !why.empty()) return refuse(why);
    }
    kind_ = OutputKindOfState(slots_.Muxer.Query<IPersistStream>()).value_or(0);
    ApplyOutputKind(slots_);

    if (const std::string problem = InputProblem(input_); !problem.empty()) return refuse(problem);
    output_ = OutputNameForKind(request.output, kind_);
    if (const std::string problem = claimOutput(request); !problem.empty()) return refuse(problem);
    if (const auto* muxer = dynamic_cast<const MultiplexerFilter*>(slots_.Muxer.Instance().get());
        muxer && !muxer->ContainerAvailable())
        return refuse(muxer->LastError());

    // Examining may take seconds: it runs on a thread of its own and reports back here.
    state_ = State::Examining;
    const unsigned generation = ++generation_;
    joinExaminer();
    examiner_ = std::thread([this, generation, path = input_] {
        const SourceStreams streams = DiscoverStreams(path);
        QMetaObject::invokeMethod(this, [this, generation, streams] { onExamined(generation, streams); },
                                  Qt::QueuedConnection);
    });
}

void ConversionJob::onExamined(unsigned generation, const SourceStreams& streams) {
    // A STOP while examining, or a job going away, called this START off.
    if (generation != generation_ || state_ != State::Examining) return;
    joinExaminer();
    if (const std::string problem = StreamsProblem(streams, kind_, input_); !problem.empty()) return refuse(problem);
    try {
        // The wiring examines the input again and is answered from the examination just made.
        StartEncoding(graph_, slots_, session_, input_, claim_.WorkFile());
    } catch (const std::exception& error) {
        return refuse(error.what());
    }
    state_ = State::Running;
    startedAt_ = std::chrono::steady_clock::now();
    emit started();
}

void ConversionJob::onGraphEvent(long code, std::intptr_t param2) {
    const std::string* reason = EventReason(code, param2);
    const bool failure = code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED;
    // The end that a drain waits for belongs to STOP: it is no completion.
    if (state_ == State::Stopping && code == EC_COMPLETE) return endDrain(true);
    emit graphEvent(code, QString::fromStdString(EventLogText(code, reason)),
                    reason ? QString::fromStdString(*reason) : QString());
    if (state_ == State::Stopping && failure) return endDrain(false);
    if (state_ != State::Running) return;
    if (code == EC_COMPLETE) {
        takeLastReading(true);
        if (const auto shortOutput = ShortOutputWarning(*last_->position, last_->duration100ns.value_or(0)))
            return endRun(Outcome::Short, *shortOutput);
        return endRun(Outcome::Completed, {});
    }
    if (failure) endRun(Outcome::Failed, reason ? *reason : std::string("the encoding was aborted by an error"));
}

void ConversionJob::Stop() {
    switch (state_) {
    case State::Idle:
        // Nothing runs: the reset alone, as after a run.
        resetGraph();
        return;
    case State::Examining:
        ++generation_;
        outcome_ = Outcome::Cancelled;
        return refuse("the conversion was stopped before it began");
    case State::Stopping:
        return;
    case State::Running:
        beginDrain();
        return;
    }
}

void ConversionJob::Abort(const std::string& reason) {
    if (state_ == State::Examining) {
        ++generation_;
        return refuse(reason);
    }
    if (state_ == State::Running || state_ == State::Stopping) {
        drainTimer_.stop();
        endRun(Outcome::Failed, reason);
    }
}

void ConversionJob::beginDrain() {
    // Off first, so that no progress message piles up behind the drain.
    if (timer_) timer_->SetEnabled(false);
    takeLastReading(false);
    state_ = State::Stopping;
    // Events that came before STOP keep their place in front of the ones the drain causes; the
    // encoding may even have ended already.
    graph_.DrainEvents();
    if (state_ != State::Stopping) return;
    GstPipeline* pipeline = graph_.GraphManager();
    if (!EncodingRuns(graph_) || !pipeline) return endDrain(false);
    // A bin hands end-of-stream to each of its sources; they stop reading and pass it on, so the
    // decoders, encoders and the multiplexer finish what they hold. The graph reports the end as
    // an event; the timer bounds the wait.
    gst_element_send_event(GST_ELEMENT(pipeline), gst_event_new_eos());
    drainBegan_ = std::chrono::steady_clock::now();
    drainBytes_ = OutputBytes();
    drainTimer_.start(kDrainBound);
}

void ConversionJob::onDrainTimeout() {
    // Past the bound, a multiplexer still writing is finishing the file (an MP4 copies all its
    // media behind the index it writes first): cutting it off would leave nothing playable. The
    // drain waits on while the file grows, never longer than this in all.
    constexpr std::chrono::minutes kLongestDrain{10};
    const std::int64_t bytes = OutputBytes();
    if (state_ == State::Stopping && bytes > drainBytes_ &&
        std::chrono::steady_clock::now() - drainBegan_ < kLongestDrain) {
        drainBytes_ = bytes;
        drainTimer_.start(kDrainBound);
        return;
    }
    endDrain(false);
}

std::int64_t ConversionJob::OutputBytes() const {
    struct stat written {};
    const std::string& file = workFile_.empty() ? output_ : workFile_;
    if (file.empty() || ::stat(file.c_str(), &written) != 0) return -1;
    return static_cast<std::int64_t>(written.st_size);
}

void ConversionJob::endDrain(bool reached) {
    if (state_ != State::Stopping) return;
    drainTimer_.stop();
    // A drain that reached the end wrote everything up to the position it had then.
    if (reached) takeLastReading(false);
    endRun(Outcome::Stopped, reached ? std::string() : std::string("the end of the file was not reached"));
}

void ConversionJob::takeLastReading(bool atEnd) {
    ProgressReading reading = readNow(1);
    if (!reading.position && last_) reading.position = last_->position;
    const std::int64_t position = std::max(reading.position.value_or(0), furthestPosition_);
    reading.position = position;
    // A completion's end is the input's end when the graph no longer tells its last position.
    if (atEnd && position == 0 && reading.duration100ns) reading.position = *reading.duration100ns;
    furthestPosition_ = *reading.position;
    last_ = reading;
    lastElapsed_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
}

void ConversionJob::endRun(Outcome outcome, const std::string& reason) {
    if (!last_) takeLastReading(outcome == Outcome::Completed);
    emit runEnding();
    std::string why = reason;
    try {
        resetGraph();
    } catch (const std::exception& error) {
        // The output may not be closed as it should: not a completion.
        if (outcome == Outcome::Completed || outcome == Outcome::Short) outcome = Outcome::Failed;
        why = why.empty() ? error.what() : why + "; " + error.what();
    }
    // The writer has closed the file with the reset.
    settleOutput(outcome, why);
    // Nothing of the ended graph is read after this.
    session_.Release();
    state_ = State::Idle;
    outcome_ = outcome;
    reason_ = why;
    switch (outcome) {
    case Outcome::Completed: emit completed(QString()); break;
    case Outcome::Short: emit completed(QString::fromStdString(why)); break;
    case Outcome::Stopped: emit stopped(why.empty()); break;
    default: emit failed(QString::fromStdString(why)); break;
    }
    emit finished();
}

void ConversionJob::resetGraph() {
    if (timer_) {
        ResetGraph(graph_, *timer_);
    } else {
        TMultimediaTimer none;
        ResetGraph(graph_, none);
    }
}

ProgressReading ConversionJob::readNow(std::uint32_t tickCount) const {
    const bool aviSource = slots_.AVIFilesource.FilterGraph() == &graph_;
    // A source without a picture: the encoder counts no frames, and the position follows the sound.
    return ReadProgress(session_, tickCount, aviSource);
}

ProgressSnapshot ConversionJob::Snapshot(std::uint32_t tickCount) const {
    ProgressSnapshot snapshot;
    if (session_.MediaSeeking) {
        snapshot.reading = readNow(tickCount);
        if (snapshot.reading.position)
            furthestPosition_ = std::max(furthestPosition_, *snapshot.reading.position);
        snapshot.elapsedSeconds =
            state_ == State::Idle ? lastElapsed_
                                  : std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
        return snapshot;
    }
    if (last_) snapshot.reading = *last_;
    snapshot.reading.tickCount = tickCount;
    if (tickCount == 0) {
        // Without ticks the update ends before the duration matters.
        snapshot.reading.duration100ns.reset();
        snapshot.reading.durationSeconds.reset();
    }
    snapshot.elapsedSeconds = lastElapsed_;
    return snapshot;
}

}  // namespace mpegconv
