// libFuzzer target: arbitrary bytes into the muxer state's Load (see state_fuzz.h).
//
// Not part of the CMake build. With clang and its libFuzzer runtime, from the source tree:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. -Itests/filters \
//     tests/filters/fuzz/fuzz_muxer_state.cpp filters/*.cpp platform/filter_interfaces.cpp \
//     $(pkg-config --cflags --libs gstreamer-1.0 gstreamer-video-1.0) -o fuzz_muxer_state
//   ASAN_OPTIONS=detect_leaks=0 ./fuzz_muxer_state -max_len=256 -runs=1000000
// (GLib and GStreamer keep process-wide allocations from gst_init, which LeakSanitizer would
// report on the first input.)
// tests/filters/tst_state_fuzz.cpp runs the same check on seeded inputs as part of ctest.
#include "fuzz/state_fuzz.h"

MPEGCONV_STATE_FUZZER(mpegconv::fuzz::Target::Muxer)
