// SPDX-License-Identifier: GPL-2.0-or-later
// Result codes and the byte stream that persisted states are read from and written to.
//
// Nothing here touches GStreamer: the filters' settings records and their plans build on it alone.
// Results are HRESULT-like codes so that failures can carry a code into EDirectShowException and
// the event log.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mpegconv {

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0x8004022Fu);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);

inline bool Succeeded(HRESULT hr) { return hr >= 0; }
inline bool Failed(HRESULT hr) { return hr < 0; }

// A code as the messages show it after "$": upper-case hexadecimal without leading zeros
// ("80004005", "1F"). Pass a result code as its 32-bit pattern (std::uint32_t).
std::string HexCode(std::uint64_t value);

// Byte stream that persisted states are read from and written to.
class IStream {
public:
    enum class Origin { Begin, Current, End };
    virtual ~IStream() = default;
    // Reads up to `count` bytes; `*read` (when given) receives how many came. Reading at the end
    // gives S_FALSE with nothing read.
    virtual HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) = 0;
    virtual HRESULT Write(const void* buffer, std::uint32_t count, std::uint32_t* written) = 0;
    virtual HRESULT Seek(std::int64_t offset, Origin origin, std::uint64_t* newPosition) = 0;
};

// An IStream over a growable buffer in memory.
class MemoryStream final : public IStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) override;
    HRESULT Write(const void* buffer, std::uint32_t count, std::uint32_t* written) override;
    HRESULT Seek(std::int64_t offset, Origin origin, std::uint64_t* newPosition) override;
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t position_ = 0;
};

}  // namespace mpegconv
