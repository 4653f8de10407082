// SPDX-License-Identifier: GPL-2.0-or-later
// Media kinds: what the connection logic makes of the streams a pad carries.
//
// A pad's caps are read as raw video, raw audio, encoded video or audio, a multiplexed stream (a
// container's media type, or an MPEG system stream) or plain bytes (anything else: an undecoded
// file). An output whose caps say nothing (none yet, or ANY) counts as bytes, so that the builder
// puts a decoder after it; an input that takes ANY takes every kind.
#pragma once

#include "platform/filter_interfaces.h"

#include <gst/gst.h>

namespace mpegconv {

// The kinds of stream that caps describe (a MediaKind mask); `forOutput` reads ANY and no caps as
// bytes, and a container's media type as bytes too (a demuxer can take it).
unsigned MediaKindsOfCaps(const GstCaps* caps, bool forOutput);
// The kinds of a pad: its current caps, or else what it can take or give.
unsigned KindsOfPad(GstPad* pad, bool forOutput);
// The raw kinds a decoder makes from kinds that need decoding.
unsigned DecodedKinds(unsigned kinds);
// Gives an element decodebin plugged `threads` decoding threads if it is a video decoder (by its
// factory's class) with a max-threads property; any other element is left as it is.
void SetVideoDecoderThreads(GstElement* element, int threads);

}  // namespace mpegconv
