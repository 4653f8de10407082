// SPDX-License-Identifier: GPL-2.0-or-later
// The state fuzz checks (fuzz/state_fuzz.h) through the filters themselves: arbitrary bytes go to
// IPersistStream::Load.
//
// Whatever the bytes, Load must not crash; when it refuses them the filter's state is unchanged
// (its Save writes what it wrote before), and when it takes them the state it saves is exactly
// the record it read. tests/filters/tst_state_fuzz.cpp runs these on seeded inputs;
// tests/filters/tst_states.cpp uses the filter and record helpers too.
#pragma once

#include "filters/audio_encoder/audio_encoder.h"
#include "filters/multiplexer/multiplexer.h"
#include "filters/video_encoder/video_encoder.h"
#include "filters/video_scaler/video_scaler.h"
#include "fuzz/state_fuzz.h"

#include <memory>
#include <string>
#include <vector>

namespace mpegconv::fuzz {

inline std::shared_ptr<IBaseFilter> MakeFilter(Target target) {
    switch (target) {
    case Target::Video: return MpegVideoEncoderFilter::Create();
    case Target::Audio: return MpegAudioEncoderFilter::Create();
    case Target::Scaler: return VideoScalerFilter::Create();
    case Target::Muxer: return MultiplexerFilter::Create();
    }
    return nullptr;
}

inline std::vector<std::uint8_t> SavedState(IPersistStream* persist) {
    MemoryStream stream;
    if (Failed(persist->Save(stream, false))) return {};
    return stream.bytes();
}

// Feeds `data` to the Load of `filter` (one of `target`'s kind) and checks the outcome.
inline std::string CheckLoad(Target target, IBaseFilter* filter, const std::uint8_t* data, std::size_t size) {
    auto* persist = QueryInterface<IPersistStream>(filter);
    if (!persist) return "no IPersistStream";
    const std::vector<std::uint8_t> before = SavedState(persist);
    MemoryStream input(std::vector<std::uint8_t>(data, data + size));
    const HRESULT hr = persist->Load(input);
    const std::vector<std::uint8_t> after = SavedState(persist);
    if (Failed(hr)) return after == before ? std::string() : "a refused state changed the filter";
    const std::size_t record = RecordSize(target);
    if (size < record) return "a short state was taken";
    if (after != std::vector<std::uint8_t>(data, data + record)) return "a taken state does not save back as read";
    return {};
}

}  // namespace mpegconv::fuzz
