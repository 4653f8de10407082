// SPDX-License-Identifier: GPL-2.0-or-later
#include "elements/ps_stream_headers.h"

#include <string>

namespace mpegconv {

namespace {

// Reads bits most significant first; bits past the end of the buffer read as zero, so a header cut
// short gives zeros for its missing fields rather than failing.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Shifts each bit in from the right, so at most 32 bits fit; for example, byte 0xA0 read with
    // Read(3) gives bits 1, 0, 1, which is 5.
    std::uint32_t Read(int bits) {
        std::uint32_t value = 0;
        for (int i = 0; i < bits; ++i) {
            const std::size_t byte = pos_ / 8;
            const int bit = byte < size_ ? (data_[byte] >> (7 - pos_ % 8)) & 1 : 0;
            value = (value << 1) | static_cast<std::uint32_t>(bit);
            ++pos_;
        }
        return value;
    }
    bool Enough(std::size_t bits) const { return pos_ + bits <= size_ * 8; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Offset of the byte after the next start code 00 00 01 <code> at or after `from`; npos if none.
std::size_t FindStartCode(const std::uint8_t* data, std::size_t size, std::uint8_t code, std::size_t from = 0) {
    // The bound keeps all four compared bytes inside the buffer. The returned offset is the first
    // payload byte, so a reader placed there starts at the header's first field.
    for (std::size_t i = from; i + 4 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == code) return i + 4;
    }
    return std::string::npos;
}

}  // namespace

std::optional<MpegVideoRates> ParseMpegVideoRates(const std::uint8_t* data, std::size_t size) {
    const std::size_t seq = FindStartCode(data, size, 0xB3);
    // The fields read below take 12+12+4+4+18+1+10 = 61 bits, which fit in the 8 bytes required
    // here.
    if (seq == std::string::npos || seq + 8 > size) return std::nullopt;
    BitReader header(data + seq, size - seq);
    header.Read(12 + 12 + 4 + 4);  // size, aspect, frame rate
    std::uint64_t rate = header.Read(18);
    header.Read(1);
    std::uint64_t vbv = header.Read(10);
    // MPEG-2: the sequence extension carries the high bits.
    const std::size_t ext = FindStartCode(data, size, 0xB5, seq);
    // Variable only when the 18-bit rate field is all ones; with an extension, its 12 high bits
    // must be all ones as well.
    bool variable = rate == 0x3FFFF;
    // Only the first extension after the sequence header is looked at, and only when its four-bit
    // identifier is 1. The 40 bits read from it lie within the 6 bytes checked.
    if (ext != std::string::npos && ext + 6 <= size && (data[ext] >> 4) == 1) {
        BitReader extension(data + ext, size - ext);
        extension.Read(4 + 8 + 1 + 2 + 2 + 2);
        const std::uint64_t rateExt = extension.Read(12);
        extension.Read(1);
        const std::uint64_t vbvExt = extension.Read(8);
        variable = variable && rateExt == 0xFFF;
        // The rate becomes a 30-bit value: an all-ones base with a zero extension is not variable
        // and gives 0x3FFFF × 400 = 104,857,200 bit/s.
        rate |= rateExt << 18;
        vbv |= vbvExt << 10;
    }
    MpegVideoRates rates;
    // The rate counts units of 400 bit/s and the buffer units of 16 Kibit: a rate of 25000 gives
    // 10,000,000 bit/s, and a buffer of 112 gives 1,835,008 bits.
    rates.maxBitrate = variable ? 0 : static_cast<std::int64_t>(rate) * 400;
    rates.vbvBits = static_cast<std::int64_t>(vbv) * 16 * 1024;
    return rates;
}

std::int64_t MpegAudioFrameBitrate(const std::uint8_t* data, std::size_t size) {
    static const int kV1L2[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    static const int kV1L3[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kV1L1[16] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
    static const int kV2L1[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
    static const int kV2L23[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    for (std::size_t i = 0; i + 4 <= size; ++i) {
        // Scans byte by byte for a frame sync and returns the rate of the first header that passes
        // the checks below. A header is skipped, and the scan goes on, when its version is 1, its
        // layer is 0, its rate index is 15 or its two sample-rate bits are both set.
        if (data[i] != 0xFF || (data[i + 1] & 0xE0) != 0xE0) continue;
        const int version = (data[i + 1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        const int layer = (data[i + 1] >> 1) & 3;    // 3: I, 2: II, 1: III
        const int index = data[i + 2] >> 4;
        if (version == 1 || layer == 0 || index == 15 || ((data[i + 2] >> 2) & 3) == 3) continue;
        // MPEG-1 has one table per layer; the other versions share one table for layers II and
        // III. For example, version 3, layer 2, index 8 gives 128 × 1000 bit/s. Index 0 is 0 in
        // every table, so a free-format frame returns 0.
        const int* table = version == 3 ? (layer == 3 ? kV1L1 : layer == 2 ? kV1L2 : kV1L3)
                                         : (layer == 3 ? kV2L1 : kV2L23);
        return static_cast<std::int64_t>(table[index]) * 1000;
    }
    return 0;
}

std::int64_t Ac3FrameBitrate(const std::uint8_t* data, std::size_t size) {
    static const int kKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
    for (std::size_t i = 0; i + 5 <= size; ++i) {
        if (data[i] != 0x0B || data[i + 1] != 0x77) continue;
        // The low six bits of the fifth byte, halved, index the table: 0x1C gives 28 >> 1 = 14, so
        // 384,000 bit/s. Indices of 19 or more resume the search.
        const int code = (data[i + 4] & 0x3F) >> 1;
        if (code < 19) return static_cast<std::int64_t>(kKbps[code]) * 1000;
    }
    return 0;
}

}  // namespace mpegconv
