// SPDX-License-Identifier: GPL-2.0-or-later
// What the program-stream multiplexer reads from its inputs' first bytes: the peak rate and
// decoder buffer size a picture stream declares in its sequence header, and a sound stream's bit
// rate from its first frame header. The mux rate and the buffer sizes the packs announce come from
// these. Plain byte parsing, without GStreamer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mpegconv {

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
