// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/fpu.h"

#include <cfenv>

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
// Defined only on x86, where the x87 control word exists; other builds compile the stubs below.
#define MPEGCONV_HAVE_X87 1
#endif

namespace mpegconv {

void SetFpuControlWord(unsigned short word) {
#ifdef MPEGCONV_HAVE_X87
    fpu_control_t cw = word;
    _FPU_SETCW(cw);
#else
    (void)word;
#endif
}

unsigned short FpuControlWord() {
#ifdef MPEGCONV_HAVE_X87
    fpu_control_t cw = 0;
    _FPU_GETCW(cw);
    return static_cast<unsigned short>(cw);
#else
    return 0;
#endif
}

void SetWindowFpuEnvironment() {
    // Pending flags from earlier work are cleared before the control word is reset.
    std::feclearexcept(FE_ALL_EXCEPT);
    SetFpuControlWord(kWindowFpuControlWord);
}

}  // namespace mpegconv
