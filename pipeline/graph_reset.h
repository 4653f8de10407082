// Taking the graph back to idle after an encoding, and ending an encoding early.
#pragma once

#include <chrono>

namespace mpegconv {

class TFilterGraph;
class TMultimediaTimer;

// How long STOP and closing wait for the graph to finish what it encoded before they stop it.
constexpr std::chrono::milliseconds kDrainTimeout{2000};

// The reset after completion and on STOP: the progress timer off (no tick after this), a 50 ms
// pause, stop, unwire, deactivate, activate; the attached slots then hold fresh filters. Throws
// EDirectShowException when stopping or unwiring fails; the steps after it are skipped.
void ResetGraph(TFilterGraph& graph, TMultimediaTimer& timer);

// Whether the graph is running an encoding (active, and paused or playing or on its way there).
bool EncodingRuns(TFilterGraph& graph);

// Ends the encoding as if the input had ended there: end-of-stream goes into the sources, and the
// calling thread waits, at most `timeout`, for the graph to report that everything reached the
// file (the multiplexer writes its index and trailer on the way), handling no window message
// meanwhile. Other graph events that come during the wait go to the graph's handler as usual;
// an error ends the wait. Returns whether the end was reached.
bool DrainToEndOfStream(TFilterGraph& graph, std::chrono::milliseconds timeout = kDrainTimeout);

// STOP: the timer off, a running encoding drained so that the part encoded so far plays, then
// ResetGraph.
void StopEncoding(TFilterGraph& graph, TMultimediaTimer& timer);

// Closing the window: a running encoding drained, then unwire and deactivate. The timer is left
// as it is, and the graph stays inactive. Throws EDirectShowException like ResetGraph.
void CloseGraph(TFilterGraph& graph);

}  // namespace mpegconv
