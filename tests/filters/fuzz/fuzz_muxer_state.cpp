// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: arbitrary bytes into the muxer state's Load (see state_fuzz.h).
//
// Built with clang when the CMake option MPEGCONV_FUZZ is on (the default where clang++ and its
// libFuzzer runtime are installed) and run for a few seconds by CTest (fuzz/muxer_state). For a
// longer run, from the build folder:
//   ASAN_OPTIONS=detect_leaks=0 fuzz/bin/fuzz_muxer_state -max_len=256 -runs=1000000
// (GLib and GStreamer keep process-wide allocations from gst_init, which LeakSanitizer would
// report on the first input.) tests/filters/tst_state_fuzz.cpp runs the same check on seeded
// inputs with the ordinary build.
#include "fuzz/state_fuzz.h"

MPEGCONV_STATE_FUZZER(mpegconv::fuzz::Target::Muxer)
