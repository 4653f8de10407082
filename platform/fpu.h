// SPDX-License-Identifier: GPL-2.0-or-later
// Floating-point environment of the window thread.
//
// On x86 the x87 control word is set as the tool has always set it: 0x023F (all exceptions
// masked, 53-bit precision, rounding to nearest) when the window is created and before each run.
// On other machines only the pending exception flags are cleared; the observable results (a zero
// divisor ends an update) are reproduced by explicit checks where they matter.
#pragma once

namespace mpegconv {

constexpr unsigned short kWindowFpuControlWord = 0x023F;
constexpr unsigned short kDefaultFpuControlWord = 0x1332;

// Clears pending floating-point exceptions and sets the x87 control word to 0x023F.
void SetWindowFpuEnvironment();
// Sets the x87 control word to `word` (no-op where there is no x87 unit).
void SetFpuControlWord(unsigned short word);
// The current x87 control word (0 where there is no x87 unit).
unsigned short FpuControlWord();

}  // namespace mpegconv
