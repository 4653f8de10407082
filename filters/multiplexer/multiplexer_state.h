// SPDX-License-Identifier: GPL-2.0-or-later
// The multiplexer's saved state: its output kind in a sealed record (the layout is in
// multiplexer.h). Without GStreamer, so that the saved-state fuzzers and the tool's reading of a
// saved file's kind need no filter.
#pragma once

#include "filters/state_codec.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mpegconv {

struct MuxerState {
    static constexpr std::size_t kSize = 16;

    std::uint8_t kind = 0;  // 0..8

    state::Bytes Encode() const;
    // STG_E_READFAULT for a record of another size, VFW_E_INVALID_FILE_FORMAT for a damaged one
    // or a kind past 8; `out` is changed only on success.
    static HRESULT Decode(const state::Bytes& record, MuxerState& out);
    bool operator==(const MuxerState&) const = default;
};

// The output kind a saved multiplexer state holds, when the multiplexer would take that state.
std::optional<std::uint8_t> OutputKindOfMuxerState(const state::Bytes& record);

}  // namespace mpegconv
