// SPDX-License-Identifier: GPL-2.0-or-later
// Ctrl-C, SIGTERM and SIGHUP while the converter runs: the first ends the conversions as STOP
// ends them (the part written so far plays) and starts no further file; a second ends the
// program at once.
#pragma once

#include <signal.h>

namespace mpegconv::cli {

// The first stop signal's number; 0 while none came.
extern volatile sig_atomic_t interrupted;

// Before the graph starts, so that no signal can end the program with the file half written. A
// signal the program was started with ignored (nohup, a shell's background job) stays ignored.
void CatchStopSignals();

}  // namespace mpegconv::cli
