// SPDX-License-Identifier: GPL-2.0-or-later
// Little-endian byte access, CRC-32 and stream reading for the filters' persisted states.
//
// Every configurable filter stores its settings as a fixed-size little-endian record that ends
// (or starts) with a magic, a version, a size and a CRC-32. These helpers keep the byte layout in
// one place so that each filter only lists its offsets.
#pragma once

#include "platform/byte_stream.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace mpegconv::state {

using Bytes = std::vector<std::uint8_t>;

// CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320), as zlib computes it.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

inline void Put8(Bytes& b, std::size_t at, std::uint8_t v) { b[at] = v; }
inline void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutTag(Bytes& b, std::size_t at, std::string_view tag) {
    for (std::size_t i = 0; i < tag.size(); ++i) b[at + i] = static_cast<std::uint8_t>(tag[i]);
}

inline std::uint8_t Get8(const Bytes& b, std::size_t at) { return b[at]; }
inline std::uint16_t Get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}
inline bool HasTag(const Bytes& b, std::size_t at, std::string_view tag) {
    for (std::size_t i = 0; i < tag.size(); ++i)
        if (b[at + i] != static_cast<std::uint8_t>(tag[i])) return false;
    return true;
}
// Whether bytes [from, to) are all zero.
bool ZeroRange(const Bytes& b, std::size_t from, std::size_t to);

// The header the encoders' and the scaler's records start with: magic at 0, version (16 bits) at
// 4, record size (16 bits) at 6. NewRecord gives `size` zero bytes that start with it.
Bytes NewRecord(std::string_view magic, std::uint16_t version, std::size_t size);
// STG_E_READFAULT when `b` is not `size` bytes long, VFW_E_INVALID_FILE_FORMAT when it does not
// start with that header, else S_OK.
HRESULT CheckHeader(const Bytes& b, std::string_view magic, std::uint16_t version, std::size_t size);

// Records that end with the CRC-32 of all their other bytes: Seal writes it, Sealed checks it.
void Seal(Bytes& b);
bool Sealed(const Bytes& b);

// Reads exactly `size` bytes from the stream's current position; STG_E_READFAULT when fewer come.
HRESULT ReadRecord(IStream& stream, std::size_t size, Bytes& out);
// Writes the whole record; STG_E_WRITEFAULT when the stream takes less.
HRESULT WriteRecord(IStream& stream, const Bytes& record);

}  // namespace mpegconv::state
