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

#include <cstdint>
#include <optional>
#include <vector>

namespace mpegconv {

// The element's factory name; registered with the process (no plugin file) on first use.
inline constexpr const char* kProgramStreamMuxer = "mpegconvpsmux";

// Registers the element once; false when GStreamer refuses it.
bool RegisterProgramStreamMuxer();

// What an MPEG-1/2 video sequence header (and its MPEG-2 extension) declares.
struct MpegVideoRates {
    std::int64_t maxBitrate = 0;  // bit/s; 0 when the stream declares a variable rate without a peak
    std::int64_t vbvBits = 0;     // decoder buffer size in bits; 0 when absent
};
// Reads the first sequence header in an elementary stream; nothing when there is none.
std::optional<MpegVideoRates> ParseMpegVideoRates(const std::uint8_t* data, std::size_t size);

// The bit rate (bit/s) of the first MPEG audio or AC-3 frame header found; 0 when there is none
// or the frame is free-format.
std::int64_t MpegAudioFrameBitrate(const std::uint8_t* data, std::size_t size);
std::int64_t Ac3FrameBitrate(const std::uint8_t* data, std::size_t size);

}  // namespace mpegconv
