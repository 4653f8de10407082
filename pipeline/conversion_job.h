// SPDX-License-Identifier: GPL-2.0-or-later
// One conversion, from START's checks to its end, for every face of the converter.
//
// The window and the command-line converter describe a conversion (input, output, how the filters
// get their settings), answer the job's one question (replace an existing output?) and show what
// it reports; the job owns the rest: the input and output checks, the examination of the input
// (on a thread of its own, reported back to the job's thread), START's wiring, the run, STOP's
// drain (bounded by a timer), the reset, the progress snapshot and the notices of how the run
// ended. Nothing of a run is kept across the reset that ends it but its last snapshot.
#pragma once

#include "pipeline/encode_start.h"
#include "pipeline/filter_slots.h"
#include "pipeline/output_claim.h"
#include "pipeline/progress.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mpegconv {

class TFilterGraph;
class TMultimediaTimer;
struct SourceStreams;

// ---- the checks, as pure functions of names and files ----

// Whether a name is an address ("http://...", "file:///...") rather than a path: only local files
// are read, so such a name is refused as it is, not taken as a relative path.
bool IsAddress(std::string_view name);
// What is wrong with the input's name and kind of file before any graph is built (an address,
// missing, a folder, not a regular file, unreadable, empty, a playlist's extension); empty when
// it can be tried. Nothing is read from the file.
std::string InputProblem(const std::string& path);
// What is wrong with the input's first bytes: a playlist or a stream description, whatever its
// name says. Reads the file, so the job asks it off its own thread.
std::string InputContentProblem(const std::string& path);
// The extension family of a name: ".mpeg" counts as ".mpg", ".wmv" as ".asf", ".m4v" as ".mp4";
// empty for extensions no output kind writes.
std::string ExtensionFamily(std::string_view path);
// The output name as the job writes it: a name without an extension gets the kind's.
std::string OutputNameForKind(const std::string& path, std::uint8_t kind);
// Why the output name cannot be written for this input and kind (folder, a folder in its place,
// the input itself, an extension of another kind); empty when it can be tried. Existing files
// are the caller's question, not a problem here.
std::string OutputNameProblem(const std::string& inputPath, const std::string& outputPath, std::uint8_t kind);
// Why the kind cannot be written from these streams: a disc kind needs a picture.
std::string StreamsProblem(const SourceStreams& streams, std::uint8_t kind, const std::string& inputPath);
// The refusal of an existing output that the caller chose not to replace.
std::string ExistingOutputMessage(const std::string& outputPath);

// ---- the job ----

// What one conversion is: the two names and how the live filters get their settings (the window
// loads the settings files and the GPU box, the command-line converter its run's settings).
struct JobRequest {
    std::string input;
    std::string output;
    // The names to try instead, in order (1, 2, ...; empty: no more), when another conversion is
    // writing `output` now, when a file under that name was converted from another input, or,
    // with `existingIsTaken`, when any file has that name. Without it such a name is refused (an
    // existing one after the ConfirmReplace question).
    std::function<std::string(int attempt)> alternative;
    bool existingIsTaken = false;
    // Gives the filters their settings; returns why they refuse them (empty: taken).
    std::function<std::string(FilterSlots&)> configure;
};

// Progress as the faces show it: what an update of the status line reads, and the time since the
// run started.
struct ProgressSnapshot {
    ProgressReading reading;
    double elapsedSeconds = 0;
};

class ConversionJob : public QObject {
    Q_OBJECT
public:
    // Ending: the run is over and its graph is being brought down (bounded; then abandoned).
    enum class State { Idle, Examining, Running, Stopping, Ending };
    enum class Outcome { None, Completed, Short, Failed, Stopped, Cancelled };

    // The graph and the slots belong to the face; the job takes over the graph's event handler.
    ConversionJob(TFilterGraph& graph, FilterSlots slotSet, QObject* parent = nullptr);
    ~ConversionJob() override;

    // The face's progress timer: the reset that ends a run disables it first, so that no tick
    // comes after it.
    void SetProgressTimer(TMultimediaTimer* timer) { timer_ = timer; }
    // Whether the reset that ends a run activates the graph again, with fresh filters for the
    // next START (the window's graph is used run after run). A face that makes a graph for each
    // run turns it off and saves making the filters and freeing them unused (such a job is not
    // started again).
    void SetReactivateAfterRun(bool reactivate) { reactivateAfterRun_ = reactivate; }
    // Asked on the job's thread before an existing output is replaced; without an answer of yes
    // the output is kept and START refused.
    std::function<bool(const std::string& outputPath)> ConfirmReplace;

    State CurrentState() const { return state_; }
    bool Busy() const { return state_ != State::Idle; }
    // Why a new START (or a change of the running names) is refused now; empty while idle.
    std::string BusyMessage() const;

    // START: checks, examines the input off this thread, wires and runs. A refusal comes as
    // `refused` (at once, or once the examination is back); a run as `started`.
    void Start(const JobRequest& request);
    // STOP: a running encoding is drained (bounded) so that the part written so far plays, then
    // reset; while the input is examined, START is called off; idle, the graph is reset alone.
    void Stop();
    // Ends a run at once, without a drain, as a failure for `reason` (a run that makes no
    // progress).
    void Abort(const std::string& reason);

    // The size of the output file now, -1 when there is none. The multiplexer may still be
    // writing after the position stopped moving (an MP4 copies its media behind its index at the
    // end), so a face that watches for a stalled run counts this too.
    std::int64_t OutputBytes() const;

    // The two names of the run (or the last one), the output with the extension the job gave it.
    const std::string& Input() const { return input_; }
    const std::string& Output() const { return output_; }
    // The file the run writes until it has completed (the output's work name); after a stopped
    // run, where the part converted so far is kept. Empty when the run claimed no output.
    const std::string& WorkFile() const { return workFile_; }
    std::uint8_t Kind() const { return kind_; }
    Outcome LastOutcome() const { return outcome_; }
    // Why the last run failed, or the short output's warning.
    const std::string& LastReason() const { return reason_; }
    // Whether the last run's graph did not come down within its bound and was left to itself:
    // its output is incomplete, and a thread of the process may still be stuck inside it.
    bool LastAbandoned() const { return abandoned_; }
    // Whether a thread of the process may still be stuck in the media libraries: a graph was
    // abandoned, an examination has not come back, or an examination's pipeline is still closing
    // after 2 s (waited for here). A program that ends then should leave at once (_exit) rather
    // than tear down what that thread is inside.
    static bool LeftThreadsBehind();
    // Starts examining `input` on a thread of its own, ahead of a START for it (while the program
    // is still loading its filters): that START's examination then waits for this one instead of
    // running another. Only an input that passes START's checks of its name and kind of file is
    // examined.
    static void ExamineAhead(const std::string& input);

    // How long the position and the output may stand still while running before `stalled` warns.
    void SetStallWarningAfter(std::chrono::milliseconds after) { stallWarningAfter_ = after; }

    // The progress now, with the face's tick count (the rate divides by it); once a run has
    // ended, its last reading with its final position.
    ProgressSnapshot Snapshot(std::uint32_t tickCount) const;
    // What START keeps for the readings of a run; released by the reset that ends it.
    EncodeSession& Session() { return session_; }

signals:
    // START refused before anything was written.
    void refused(const QString& reason);
    // The graph runs.
    void started();
    // A graph event, with GStreamer's reason where it gives one.
    void graphEvent(long code, const QString& line, const QString& reason);
    // The run is about to be reset: the filters that encoded are still there to be read.
    void runEnding();
    // How the run ended, after the reset. `completed` carries the short output's warning (empty
    // when whole), `failed` the reason, `stopped` whether the drain reached the end of the file.
    void completed(const QString& shortOutputWarning);
    void failed(const QString& reason);
    void stopped(bool playable);
    // After each of the three above, and after a refused START.
    void finished();
    // While running, the position and the output have not moved for the stall bound (once per
    // stall): the source may not answer its reads. The run goes on; STOP ends it, bounded.
    void stalled(const QString& warning);

private:
    void begin(const JobRequest& request);
    void onGraphEvent(long code, std::intptr_t param2);
    void onExamined(unsigned generation, const SourceStreams& streams, const std::string& contentProblem);
    void refuse(const std::string& reason);
    // Takes the output's name (or an alternative) for this run; returns why it cannot.
    std::string claimOutput(const JobRequest& request);
    // At the run's end: a completed output takes its final name, a failed one goes, a stopped
    // one stays under its work name. A completed output that cannot be named fails the run.
    void settleOutput(Outcome& outcome, std::string& reason);
    void beginDrain();
    // The drain's bound has passed: it goes on while the output still grows, else it ends.
    void onDrainTimeout();
    void endDrain(bool reached);
    // Takes the last reading and brings the graph down off this thread: a streaming thread stuck
    // in a read or a write holds the state change, so it gets a bound, after which the graph is
    // abandoned. Then resets and tells how the run ended (finishRun).
    void endRun(Outcome outcome, const std::string& reason);
    void finishRun(bool abandoned);
    void resetGraph();
    // How long the input is: the longest of what the graph, the examination and the container's
    // own headers tell (a demultiplexer measures a damaged file by the part it could read).
    std::int64_t inputLength(const ProgressReading& reading) const;
    // An ended run's output is read back before it is reported: a completion whose file does not
    // read back is a failure (and the useless file goes); a stop says why its file will not play.
    void checkWrittenOutput(Outcome& outcome, std::string& why);
    // A completed AVI that holds less than was encoded (its streams close up an input's gaps) is
    // short, with a warning.
    void checkAviLength(const std::string& written, Outcome& outcome, std::string& why) const;
    void takeLastReading(bool atEnd);
    ProgressReading readNow(std::uint32_t tickCount) const;
    void onStallCheck();

    // Threads that may outlive the job (an examination or a graph that does not answer) post back
    // through this; once the job has gone, what they post is dropped.
    struct Mailbox;

    TFilterGraph& graph_;
    FilterSlots slots_;
    TMultimediaTimer* timer_ = nullptr;
    bool reactivateAfterRun_ = true;
    EncodeSession session_;
    State state_ = State::Idle;
    Outcome outcome_ = Outcome::None;
    std::string input_, output_, reason_;
    OutputClaim claim_;
    std::string workFile_;
    bool replaceExisting_ = false;
    std::uint8_t kind_ = 0;
    std::int64_t examinedLength100ns_ = 0;
    unsigned generation_ = 0;
    std::shared_ptr<Mailbox> mailbox_;
    // An examination that does not come back in this time (its reads never answer) refuses START.
    static constexpr std::chrono::seconds kExamineBound{30};
    QTimer examineTimer_;
    // How long the graph may take to come down at the end of a run before it is abandoned.
    static constexpr std::chrono::milliseconds kTeardownBound{5000};
    // How much of it is waited for at once, before the event loop takes over.
    static constexpr std::chrono::milliseconds kTeardownAtOnce{500};
    QTimer teardownTimer_;
    unsigned teardown_ = 0;
    Outcome endingOutcome_ = Outcome::None;
    std::string endingReason_;
    bool abandoned_ = false;
    QTimer stallTimer_;
    std::chrono::milliseconds stallWarningAfter_{30000};
    std::chrono::steady_clock::time_point lastMovement_{};
    std::int64_t stallPosition_ = -1, stallBytes_ = -1;
    bool stallWarned_ = false;
    QTimer drainTimer_;
    // How long STOP waits for the encoded part to reach the file; longer while the file grows.
    static constexpr std::chrono::milliseconds kDrainBound{2000};
    std::chrono::steady_clock::time_point drainBegan_{};
    std::int64_t drainBytes_ = -1;
    std::chrono::steady_clock::time_point startedAt_{};
    std::optional<ProgressReading> last_;
    double lastElapsed_ = 0;
    // The furthest position a reading saw: the graph may not tell it any more at the end.
    mutable std::int64_t furthestPosition_ = 0;
};

}  // namespace mpegconv
