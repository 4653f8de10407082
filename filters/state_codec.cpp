// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/state_codec.h"

#include <array>

namespace mpegconv::state {

namespace {
// Builds at compile time the 256-entry table for the reflected CRC-32. Entry n is byte n put
// through eight shift-and-XOR steps, so Crc32 handles a whole byte per lookup.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr auto kCrcTable = MakeCrcTable();
}  // namespace

// Starts from all ones and inverts the result; each byte picks a table entry from the low 8 bits
// of the running value XOR the byte. An empty range gives 0.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool ZeroRange(const Bytes& b, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}

Bytes NewRecord(std::string_view magic, std::uint16_t version, std::size_t size) {
    Bytes b(size, 0);
    PutTag(b, 0, magic);
    Put16(b, 4, version);
    Put16(b, 6, static_cast<std::uint16_t>(size));
    return b;
}

HRESULT CheckHeader(const Bytes& b, std::string_view magic, std::uint16_t version, std::size_t size) {
    // The length is checked first, so the reads at offsets 0 to 7 stay inside the record; a wrong
    // length is a read fault, a wrong header a format error.
    if (b.size() != size) return STG_E_READFAULT;
    if (!HasTag(b, 0, magic) || Get16(b, 4) != version || Get16(b, 6) != size) return VFW_E_INVALID_FILE_FORMAT;
    return S_OK;
}

void Seal(Bytes& b) {
    // The last four bytes hold the CRC of every byte before them.
    const std::size_t at = b.size() - 4;
    Put32(b, at, Crc32(b.data(), at));
}

bool Sealed(const Bytes& b) {
    // A record too short to hold a CRC counts as not sealed.
    if (b.size() < 4) return false;
    const std::size_t at = b.size() - 4;
    return Crc32(b.data(), at) == Get32(b, at);
}

HRESULT ReadRecord(IStream& stream, std::size_t size, Bytes& out) {
    out.assign(size, 0);
    std::uint32_t got = 0;
    // A short read without an error still fails, so a truncated stream never passes as a
    // zero-filled record.
    const HRESULT hr = stream.Read(out.data(), static_cast<std::uint32_t>(size), &got);
    if (Failed(hr)) return hr;
    return got == size ? S_OK : STG_E_READFAULT;
}

HRESULT WriteRecord(IStream& stream, const Bytes& record) {
    std::uint32_t written = 0;
    const HRESULT hr =
        stream.Write(record.data(), static_cast<std::uint32_t>(record.size()), &written);
    if (Failed(hr)) return hr;
    return written == record.size() ? S_OK : STG_E_WRITEFAULT;
}

}  // namespace mpegconv::state
