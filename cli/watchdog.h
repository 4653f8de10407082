// SPDX-License-Identifier: GPL-2.0-or-later
// The converter's last resort against a graph that holds its main thread.
//
// Stop signals and the stall check run on the main thread's event loop. Everything the job does
// there is bounded, but a call into the media libraries can still block it (an open or a state
// change on a file whose reads never answer). A thread of its own watches the loop's heartbeat:
// when it stops for too long, the process says why on stderr and ends at once with the exit code
// the run would have had.
#pragma once

#include <signal.h>

#include <string>

namespace mpegconv::cli {

class Watchdog {
public:
    // `stopSignal` is the converter's record of the first stop signal (0 while none came).
    explicit Watchdog(const volatile sig_atomic_t& stopSignal);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Watches while conversions run (several may at once), each named by its output; Beat() is
    // called from their event loop.
    void Arm(const std::string& output);
    void Disarm(const std::string& output);
    void Beat();

private:
    struct State;
    State* state_;
};

}  // namespace mpegconv::cli
