// SPDX-License-Identifier: GPL-2.0-or-later
// The element that puts decoded pictures' times on their frame grid (elements/frame_clock.h).
//
// Raw video in, the same pictures out in the same order, none dropped or added: each leaves with
// the time and duration the clock settles for it. Pictures whose times are uncertain wait inside
// until a later picture's time settles them; the end of the stream, a new segment, new caps or a
// gap settles them at once, so that no event overtakes them. A flush forgets them.
#pragma once

#include "elements/element_names.h"

#include <glib-object.h>

namespace mpegconv {

// The element's type; its factory, kFrameClock (element_names.h), is registered by
// RegisterElements (elements.h).
GType FrameClockType();

}  // namespace mpegconv
