// Taking the graph back to idle after an encoding.
#pragma once

namespace mpegconv {

class TFilterGraph;
class TMultimediaTimer;

// The reset after completion and on STOP: the progress timer off (no tick after this), a 50 ms
// pause, stop, unwire, deactivate, activate; the attached slots then hold fresh filters. Throws
// EDirectShowException when stopping or unwiring fails; the steps after it are skipped.
void ResetGraph(TFilterGraph& graph, TMultimediaTimer& timer);

}  // namespace mpegconv
