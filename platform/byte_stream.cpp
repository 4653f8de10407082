// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/byte_stream.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace mpegconv {

// Twenty characters hold the longest 64-bit value: 16 hexadecimal digits plus the terminator. For
// example, 0x80004005 prints as "80004005".
std::string HexCode(std::uint64_t value) {
    char text[20];
    std::snprintf(text, sizeof text, "%" PRIX64, value);
    return text;
}

HRESULT MemoryStream::Read(void* buffer, std::uint32_t count, std::uint32_t* read) {
    if (!buffer && count) return E_POINTER;
    // Seek may leave the position past the end. That counts as nothing available, so the
    // subtraction cannot wrap, and the read copies 0 bytes.
    const std::uint64_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, available));
    if (n) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    if (read) *read = n;
    // A short read returns S_FALSE, while a read of zero bytes returns S_OK.
    return n == count ? S_OK : S_FALSE;
}

HRESULT MemoryStream::Write(const void* buffer, std::uint32_t count, std::uint32_t* written) {
    if (!buffer && count) return E_POINTER;
    // A write past the end grows the buffer and zero-fills the gap. For example, position 10 on 4
    // bytes, writing 2, gives size 12 with bytes 4 to 9 zero.
    if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
    if (count) std::memcpy(bytes_.data() + position_, buffer, count);
    position_ += count;
    if (written) *written = count;
    return S_OK;
}

HRESULT MemoryStream::Seek(std::int64_t offset, Origin origin, std::uint64_t* newPosition) {
    std::int64_t base = 0;
    if (origin == Origin::Current) base = static_cast<std::int64_t>(position_);
    if (origin == Origin::End) base = static_cast<std::int64_t>(bytes_.size());
    // Only a target before the start is rejected, so seeking beyond the end is allowed.
    // Origin::Begin keeps base 0.
    if (base + offset < 0) return E_INVALIDARG;
    position_ = static_cast<std::uint64_t>(base + offset);
    if (newPosition) *newPosition = position_;
    return S_OK;
}

}  // namespace mpegconv
