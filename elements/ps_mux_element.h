// SPDX-License-Identifier: GPL-2.0-or-later
// The program-stream multiplexer element used by the MPEG output kinds (program stream, system
// stream, VCD, SVCD, DVD).
//
// A GstAggregator over libavformat's MPEG-PS writers ("vob", "mpeg", "vcd", "svcd", "dvd"): it
// takes the encoded streams on request pads video_%u / audio_%u, hands them to libavformat in
// decoding order and pushes the packs it writes. Unlike the avmux_* elements it sets what disc
// authoring tools check: the pack size, a mux rate that matches the streams (or the disc's own),
// the decoder buffer sizes, and a start delay so that the first SCR comes before the first DTS.
// A write that fails downstream stops the element with that flow, never silently.
//
// Properties: format (libavformat's name), mux-rate (bit/s, 0: from the streams' rates),
// packet-size (bytes, 0: 2048), preload (µs between the first SCR and the first DTS).
#pragma once

#include "elements/element_names.h"

#include <glib-object.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace mpegconv {

// The element's type; its factory, kProgramStreamMuxer (element_names.h), is registered by
// RegisterElements (elements.h).
GType ProgramStreamMuxerType();

}  // namespace mpegconv
