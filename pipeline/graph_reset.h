// SPDX-License-Identifier: GPL-2.0-or-later
// Taking the graph back to idle after an encoding, and ending an encoding early.
#pragma once

#include <chrono>

namespace mpegconv {

class TFilterGraph;
class TMultimediaTimer;

// The reset after completion and on STOP: the window's progress timer off (no tick after this),
// a 50 ms pause, stop, unwire, deactivate, activate; the attached slots then hold fresh filters.
// Without a timer (the command line has none) there is no tick to let pass and no pause; without
// `reactivate` the graph stays inactive, for a face that makes a new graph for each run. Throws
// EDirectShowException when stopping or unwiring fails; the steps after it are skipped.
void ResetGraph(TFilterGraph& graph, TMultimediaTimer* timer, bool reactivate = true);

// Whether the graph is running an encoding (active, and paused or playing or on its way there).
bool EncodingRuns(TFilterGraph& graph);

// Closing the window, once the conversion job has finished any run: unwire and deactivate. The
// timer is left as it is, and the graph stays inactive. Throws EDirectShowException like
// ResetGraph.
void CloseGraph(TFilterGraph& graph);

}  // namespace mpegconv
