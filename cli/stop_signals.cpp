// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/stop_signals.h"

#include "platform/filter_graph.h"

namespace mpegconv::cli {

// Written only by the handler; the program polls it to stop starting files and end the running
// ones.
volatile sig_atomic_t interrupted = 0;

namespace {

// A second signal takes the graph descriptions with it.
extern "C" void OnInterrupt(int signalNumber) {
    // A second signal removes the graph files, restores the default action and raises the signal
    // again, so the process ends as killed by it.
    if (interrupted) {
        RemovePublishedGraphFiles();
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
        return;
    }
    interrupted = signalNumber;
}

}  // namespace

void CatchStopSignals() {
    for (int stopSignal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        // A signal inherited as ignored is left ignored.
        if (::sigaction(stopSignal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        signal(stopSignal, OnInterrupt);
    }
}

}  // namespace mpegconv::cli
