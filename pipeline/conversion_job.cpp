// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/conversion_job.h"

#include "filters/multiplexer/multiplexer.h"
#include "filters/output_kinds.h"
#include "pipeline/event_log.h"
#include "pipeline/graph_reset.h"
#include "pipeline/output_check.h"
#include "pipeline/output_name.h"
#include "pipeline/settings_files.h"
#include "platform/event_describer.h"
#include "platform/filter_graph.h"
#include "platform/multimedia_timer.h"
#include "platform/stream_examiner.h"

#include <QMetaObject>

#include <gst/gst.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace mpegconv {

namespace {

// The playlists and stream descriptions that a media framework would follow to other files or
// to the network, by extension (lower-cased).
bool PlaylistExtension(std::string_view path) {
    std::string ext(PathExtension(path));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* playlist : {".m3u", ".m3u8", ".pls", ".xspf", ".asx", ".wax", ".wvx", ".wmx", ".mpd", ".ism",
                                 ".ismc", ".smil", ".smi", ".sdp", ".ram", ".rpm", ".qtl", ".cue", ".vlc"})
        if (ext == playlist) return true;
    return false;
}

// The same by content: an HLS or M3U playlist, a PLS one, or an XML description (DASH, Smooth
// Streaming, ASX, XSPF, SMIL) in the first bytes, whatever the name says.
bool PlaylistContent(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[1024];
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got <= 0) return false;
    std::string text(head, static_cast<std::size_t>(got));
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.rfind("#extm3u", 0) == 0 || lower.rfind("[playlist]", 0) == 0) return true;
    if (lower.rfind("<?xml", 0) != 0 && lower.rfind("<", 0) != 0) return false;
    for (const char* root : {"<mpd", "<smoothstreamingmedia", "<asx", "<playlist", "<smil"})
        if (lower.find(root) != std::string::npos) return true;
    return false;
}

std::string PlaylistMessage(const std::string& path) {
    return "input is a playlist, not a media file (the files or addresses it names are not followed; "
           "convert a media file it names instead): " + path;
}

}  // namespace

bool IsAddress(std::string_view name) {
    // scheme ":" "//", the scheme a letter then letters, digits, "+", "-", ".".
    const std::size_t colon = name.find("://");
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::string InputProblem(const std::string& path) {
    if (path.empty()) return "no input file is named";
    if (IsAddress(path))
        return "only local files are read, not addresses (nothing is fetched over a network): " + path;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return "input file not found: " + path;
    if (S_ISDIR(status.st_mode)) return "input is a folder, not a file: " + path;
    // A FIFO or a device would block or never end; only a regular file is read.
    if (!S_ISREG(status.st_mode)) return "input is not a regular file: " + path;
    if (::access(path.c_str(), R_OK) != 0) return "input file cannot be read: " + path;
    if (status.st_size == 0) return "input file is empty: " + path;
    // A playlist would make the source fetch what it names (over the network, or any local file).
    if (PlaylistExtension(path)) return PlaylistMessage(path);
    return {};
}

std::string InputContentProblem(const std::string& path) {
    return PlaylistContent(path) ? PlaylistMessage(path) : std::string();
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

namespace {
std::atomic<int> abandonedGraphs{0};
std::atomic<int> examinationsUnderWay{0};
}  // namespace

struct ConversionJob::Mailbox {
    std::mutex mutex;
    ConversionJob* job = nullptr;

    // Runs `work` on the job's thread, if the job is still there.
    void post(std::function<void(ConversionJob&)> work) {
        std::lock_guard lock(mutex);
        if (!job) return;
        ConversionJob* target = job;
        // A job deleted before the call comes takes the posted call with it.
        QMetaObject::invokeMethod(target, [target, work = std::move(work)] { work(*target); }, Qt::QueuedConnection);
    }
};

bool ConversionJob::LeftThreadsBehind() {
    // An examination's pipeline closes within milliseconds of its answer, unless a read holds it.
    return abandonedGraphs.load() > 0 || examinationsUnderWay.load() > 0 ||
           !ExaminationsClosed(std::chrono::seconds(2));
}

namespace {
// Reads the input's first bytes and, when they are no playlist, examines its streams, on a
// thread of its own (a read may never return: the thread is then left behind, and counted so),
// then hands both to `then` on that thread.
void ExamineOffThread(const std::string& path,
                      std::function<void(const SourceStreams&, const std::string& contentProblem)> then) {
    examinationsUnderWay.fetch_add(1);
    std::thread([path, then = std::move(then)] {
        const std::string problem = InputContentProblem(path);
        const SourceStreams streams = problem.empty() ? DiscoverStreams(path) : SourceStreams{};
        examinationsUnderWay.fetch_sub(1);
        then(streams, problem);
    }).detach();
}
}  // namespace

void ConversionJob::ExamineAhead(const std::string& input) {
    if (InputProblem(input).empty()) ExamineOffThread(input, [](const SourceStreams&, const std::string&) {});
}

ConversionJob::ConversionJob(TFilterGraph& graph, FilterSlots slotSet, QObject* parent)
    : QObject(parent), graph_(graph), slots_(slotSet), mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->job = this;
    graph_.OnDSEvent = [this](TFilterGraph*, long code, std::intptr_t, std::intptr_t param2) {
        onGraphEvent(code, param2);
    };
    drainTimer_.setSingleShot(true);
    connect(&drainTimer_, &QTimer::timeout, this, &ConversionJob::onDrainTimeout);
    examineTimer_.setSingleShot(true);
    connect(&examineTimer_, &QTimer::timeout, this, [this] {
        if (state_ != State::Examining) return;
        ++generation_;
        refuse("the input could not be examined within " + std::to_string(kExamineBound.count()) +
               " s: its reads do not answer: " + input_);
    });
    teardownTimer_.setSingleShot(true);
    connect(&teardownTimer_, &QTimer::timeout, this, [this] {
        if (state_ == State::Ending) finishRun(true);
    });
    stallTimer_.setInterval(1000);
    connect(&stallTimer_, &QTimer::timeout, this, &ConversionJob::onStallCheck);
}

ConversionJob::~ConversionJob() {
    ++generation_;
    // An examination or a teardown still under way finds no job to report to.
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->job = nullptr;
    graph_.OnDSEvent = nullptr;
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
    abandoned_ = false;
    last_.reset();
    lastElapsed_ = 0;
    furthestPosition_ = 0;
    examinedLength100ns_ = 0;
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

    // Examining may take seconds: it runs on a thread of its own and reports back here. A source
    // whose reads never answer keeps that thread for good: it is left behind, and the bound
    // refuses START.
    state_ = State::Examining;
    const unsigned generation = ++generation_;
    ExamineOffThread(input_, [mailbox = mailbox_, generation](const SourceStreams& streams, const std::string& problem) {
        mailbox->post([generation, streams, problem](ConversionJob& job) { job.onExamined(generation, streams, problem); });
    });
    examineTimer_.start(kExamineBound);
}

void ConversionJob::onExamined(unsigned generation, const SourceStreams& streams, const std::string& contentProblem) {
    // A STOP while examining, or a job going away, called this START off.
    if (generation != generation_ || state_ != State::Examining) return;
    examineTimer_.stop();
    if (!contentProblem.empty()) return refuse(contentProblem);
    if (const std::string problem = StreamsProblem(streams, kind_, input_); !problem.empty()) return refuse(problem);
    // The output may have changed while the input was examined; the file writer's open would
    // block for good on a FIFO.
    if (const std::string problem = OutputProblem(output_); !problem.empty()) return refuse(problem);
    examinedLength100ns_ = std::max<std::int64_t>(streams.duration100ns, AviDeclaredDuration(input_).value_or(0));
    try {
        // The wiring examines the input again and is answered from the examination just made.
        StartEncoding(graph_, slots_, session_, input_, claim_.WorkFile());
    } catch (const std::exception& error) {
        return refuse(error.what());
    }
    state_ = State::Running;
    startedAt_ = std::chrono::steady_clock::now();
    lastMovement_ = startedAt_;
    stallPosition_ = stallBytes_ = -1;
    stallWarned_ = false;
    stallTimer_.start();
    emit started();
}

void ConversionJob::onGraphEvent(long code, std::intptr_t param2) {
    const std::string* reason = EventReason(code, param2);
    const bool failure = code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED;
    // The run has ended: what its graph still says is dropped with it.
    if (state_ == State::Ending) return;
    // The end that a drain waits for belongs to STOP: it is no completion.
    if (state_ == State::Stopping && code == EC_COMPLETE) return endDrain(true);
    emit graphEvent(code, QString::fromStdString(EventLogText(code, reason)),
                    reason ? QString::fromStdString(*reason) : QString());
    if (state_ == State::Stopping && failure) return endDrain(false);
    if (state_ != State::Running) return;
    if (code == EC_COMPLETE) {
        takeLastReading(true);
        if (const auto shortOutput = ShortOutputWarning(*last_->position, inputLength(*last_)))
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
    case State::Ending:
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
    // an event; the timer bounds the wait. A source stuck in a read holds the lock the event
    // waits for, so it is sent from a thread of its own, which may be left behind.
    try {
        std::thread([held = ElementHandle::share(GST_ELEMENT(pipeline))] {
            gst_element_send_event(held.get(), gst_event_new_eos());
        }).detach();
    } catch (const std::system_error&) {
        gst_element_send_event(GST_ELEMENT(pipeline), gst_event_new_eos());
    }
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
    if (state_ == State::Ending || state_ == State::Idle) return;
    drainTimer_.stop();
    stallTimer_.stop();
    if (!last_) takeLastReading(outcome == Outcome::Completed);
    emit runEnding();
    // No tick reads the graph while it comes down.
    if (timer_) timer_->SetEnabled(false);
    state_ = State::Ending;
    endingOutcome_ = outcome;
    endingReason_ = reason;
    const unsigned teardown = ++teardown_;
    GstPipeline* pipeline = graph_.GraphManager();
    if (!pipeline) return finishRun(false);
    // A graph that answers comes down in milliseconds: the run then ends within this call, as
    // it always did. One that does not is waited for on the event loop, up to the bound.
    struct Done {
        std::mutex mutex;
        std::condition_variable signal;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    try {
        std::thread([held = ElementHandle::share(GST_ELEMENT(pipeline)), mailbox = mailbox_, teardown, done] {
            gst_element_set_state(held.get(), GST_STATE_NULL);
            {
                std::lock_guard lock(done->mutex);
                done->done = true;
            }
            done->signal.notify_all();
            mailbox->post([teardown](ConversionJob& job) {
                if (job.state_ == State::Ending && job.teardown_ == teardown) job.finishRun(false);
            });
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: brought down here, unbounded, as it always could be.
        return finishRun(false);
    }
    std::unique_lock lock(done->mutex);
    if (done->signal.wait_for(lock, kTeardownAtOnce, [&done] { return done->done; })) {
        lock.unlock();
        return finishRun(false);
    }
    teardownTimer_.start(kTeardownBound - kTeardownAtOnce);
}

void ConversionJob::finishRun(bool abandoned) {
    teardownTimer_.stop();
    Outcome outcome = endingOutcome_;
    std::string why = endingReason_;
    if (abandoned) {
        // The graph is left to the thread stuck in it, with what START kept of it; the job goes on
        // with a fresh graph.
        abandonedGraphs.fetch_add(1);
        new EncodeSession(std::move(session_));
        graph_.Abandon();
        if (outcome == Outcome::Completed || outcome == Outcome::Short) outcome = Outcome::Failed;
        const std::string abandonment = "the graph did not stop within " +
                                        std::to_string(kTeardownBound.count() / 1000) +
                                        " s (a read or a write that never returns) and was abandoned; " +
                                        (workFile_.empty() ? output_ : workFile_) +
                                        " is incomplete";
        why = why.empty() ? abandonment : why + "; " + abandonment;
    } else {
        try {
            resetGraph();
        } catch (const std::exception& error) {
            // The output may not be closed as it should: not a completion.
            if (outcome == Outcome::Completed || outcome == Outcome::Short) outcome = Outcome::Failed;
            why = why.empty() ? error.what() : why + "; " + error.what();
        }
    }
    // The work file is read back before it may take the output's name; the writer has closed it
    // with the reset.
    checkWrittenOutput(outcome, why);
    settleOutput(outcome, why);
    // Nothing of the ended graph is read after this.
    session_.Release();
    state_ = State::Idle;
    outcome_ = outcome;
    reason_ = why;
    abandoned_ = abandoned;
    switch (outcome) {
    case Outcome::Completed: emit completed(QString()); break;
    case Outcome::Short: emit completed(QString::fromStdString(why)); break;
    case Outcome::Stopped: emit stopped(why.empty()); break;
    default: emit failed(QString::fromStdString(why)); break;
    }
    emit finished();
}

void ConversionJob::onStallCheck() {
    if (state_ != State::Running) return;
    const std::int64_t position = readNow(1).position.value_or(-1);
    const std::int64_t bytes = OutputBytes();
    const auto now = std::chrono::steady_clock::now();
    if (position != stallPosition_ || bytes != stallBytes_) {
        stallPosition_ = position;
        stallBytes_ = bytes;
        lastMovement_ = now;
        stallWarned_ = false;
        return;
    }
    if (stallWarned_ || now - lastMovement_ < stallWarningAfter_) return;
    stallWarned_ = true;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - lastMovement_).count();
    emit stalled(QString::fromStdString("Warning: the encoding has not progressed for " + std::to_string(seconds) +
                                        " s: the input " + input_ +
                                        " may not answer its reads. STOP ends the run."));
}

std::int64_t ConversionJob::inputLength(const ProgressReading& reading) const {
    std::int64_t length = std::max(reading.duration100ns.value_or(0), examinedLength100ns_);
    if (reading.durationSeconds && *reading.durationSeconds > 0)
        length = std::max(length, static_cast<std::int64_t>(*reading.durationSeconds * 1e7));
    return length;
}

void ConversionJob::checkWrittenOutput(Outcome& outcome, std::string& why) {
    const bool done = outcome == Outcome::Completed || outcome == Outcome::Short;
    if (!done && outcome != Outcome::Stopped) return;
    // The file as written: the work file, before it takes the output's name.
    const std::string written = workFile_.empty() ? output_ : workFile_;
    const std::string problem = WrittenOutputProblem(written, kind_);
    if (problem.empty()) {
        if (outcome == Outcome::Completed) checkAviLength(written, outcome, why);
        return;
    }
    if (outcome == Outcome::Stopped) {
        // The part written so far is kept; the user hears that it will not play.
        why = (why.empty() ? std::string() : why + "; ") + problem;
        return;
    }
    // Nothing readable came of the input: a failure, and no file that only looks like a result
    // (a held work file is discarded with the failure).
    if (claim_.Held() || ::unlink(written.c_str()) == 0) why = problem + "; it was removed";
    else why = problem;
    why += ". The input may be damaged: " + input_;
    outcome = Outcome::Failed;
}

void ConversionJob::checkAviLength(const std::string& written, Outcome& outcome, std::string& why) const {
    if (static_cast<OutputKind>(kind_) != OutputKind::Avi || !last_ || !last_->position) return;
    // An AVI has no timestamps: its streams are as long as the frames and sound they hold, so a
    // gap in a damaged input (pictures or sound lost) shortens them rather than keeping its place.
    const std::optional<std::int64_t> held = AviLongestStream(written);
    if (!held || *last_->position - *held <= 5'000'000) return;
    char text[240];
    std::snprintf(text, sizeof text,
                  "Warning: the output holds %.2f s of the %.2f s encoded: the input has gaps (lost pictures or "
                  "sound), which an AVI closes up; the input may be damaged.",
                  *held / 1e7, *last_->position / 1e7);
    outcome = Outcome::Short;
    why = text;
}

void ConversionJob::resetGraph() { ResetGraph(graph_, timer_, reactivateAfterRun_); }

ProgressReading ConversionJob::readNow(std::uint32_t tickCount) const {
    const bool aviSource = slots_.AVIFilesource.FilterGraph() == &graph_;
    // A source without a picture: the encoder counts no frames, and the position follows the sound.
    return ReadProgress(session_, tickCount, aviSource);
}

ProgressSnapshot ConversionJob::Snapshot(std::uint32_t tickCount) const {
    ProgressSnapshot snapshot;
    // A graph coming down is not asked: a stuck one may not answer.
    if (session_.MediaSeeking && state_ != State::Ending) {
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
