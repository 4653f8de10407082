// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/multiplexer/multiplexer_state.h"

#include "filters/output_kinds.h"

namespace mpegconv {

namespace {
constexpr char kMagic[] = "MPMX";
constexpr std::uint16_t kVersion = 1;
}  // namespace

state::Bytes MuxerState::Encode() const {
    using namespace state;
    // Starts zero-filled, so every byte not written below, including the unused ones after the
    // kind, is 0 as Decode's zero check expects.
    Bytes b(kSize, 0);
    Put8(b, 0, kind);
    PutTag(b, 4, kMagic);
    Put16(b, 8, kVersion);
    Put16(b, 10, kSize);
    // Seal runs after every field is in place, so Decode's Sealed check covers the finished
    // record.
    Seal(b);
    return b;
}

HRESULT MuxerState::Decode(const state::Bytes& b, MuxerState& out) {
    using namespace state;
    // The size is checked first: the fixed-offset reads below stay inside a 16-byte record, and a
    // wrong length gets its own error.
    if (b.size() != kSize) return STG_E_READFAULT;
    if (!HasTag(b, 4, kMagic) || Get16(b, 8) != kVersion || Get16(b, 10) != kSize) return VFW_E_INVALID_FILE_FORMAT;
    if (!Sealed(b) || !ZeroRange(b, 1, 4)) return VFW_E_INVALID_FILE_FORMAT;
    // Every check runs before `out` is touched, so a rejected record leaves it unchanged.
    if (Get8(b, 0) >= kOutputKindCount) return VFW_E_INVALID_FILE_FORMAT;
    out.kind = Get8(b, 0);
    return S_OK;
}

std::optional<std::uint8_t> OutputKindOfMuxerState(const state::Bytes& record) {
    MuxerState decoded;
    if (Failed(MuxerState::Decode(record, decoded))) return std::nullopt;
    return decoded.kind;
}

}  // namespace mpegconv
