// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: arbitrary bytes read and decoded as the scaler state's record (see state_fuzz.h).
//
// Built with clang when the CMake option MPEGCONV_FUZZ is on (the default where clang++ and its
// libFuzzer runtime are installed) and run for a few seconds by CTest (fuzz/scaler_state). For a
// longer run, from the build folder:
//   fuzz/bin/fuzz_scaler_state -max_len=256 -runs=1000000
// tests/filters/tst_state_fuzz.cpp runs the same check, and the filter's own Load, on seeded
// inputs with the ordinary build.
#include "fuzz/state_fuzz.h"

MPEGCONV_STATE_FUZZER(mpegconv::fuzz::Target::Scaler)
