// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz checks of the four persisted states: arbitrary bytes go to IPersistStream::Load.
//
// Whatever the bytes, Load must not crash; when it refuses them the filter's state is unchanged
// (its Save writes what it wrote before), and when it takes them the state it saves is exactly
// the record it read (the layouts have no slack: every byte is a field, reserved zero or CRC).
// Each check returns why it failed, empty when it held. The libFuzzer entry points beside this
// file (built and run by CTest with clang, see CMakeLists.txt here) and
// tests/filters/tst_state_fuzz.cpp both call these; tests/filters/tst_states.cpp uses the filter,
// record and CRC helpers too.
#pragma once

#include "filters/audio_encoder.h"
#include "filters/multiplexer.h"
#include "filters/state_codec.h"
#include "filters/video_encoder.h"
#include "filters/video_scaler.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace mpegconv::fuzz {

enum class Target { Video, Audio, Scaler, Muxer };

inline std::shared_ptr<IBaseFilter> MakeFilter(Target target) {
    switch (target) {
    case Target::Video: return MpegVideoEncoderFilter::Create();
    case Target::Audio: return MpegAudioEncoderFilter::Create();
    case Target::Scaler: return VideoScalerFilter::Create();
    case Target::Muxer: return MultiplexerFilter::Create();
    }
    return nullptr;
}

inline std::size_t RecordSize(Target target) {
    switch (target) {
    case Target::Video: return VideoSettings::kSize;
    case Target::Audio: return AudioSettings::kSize;
    case Target::Scaler: return ScalerSettings::kSize;
    case Target::Muxer: return MultiplexerFilter::kStateSize;
    }
    return 0;
}

inline std::vector<std::uint8_t> SavedState(IPersistStream* persist) {
    MemoryStream stream;
    if (Failed(persist->Save(stream, false))) return {};
    return stream.bytes();
}

// Makes the CRC of an edited record right again, the way each layout defines it (a record of
// another size is left as it is).
inline void Reseal(Target target, std::vector<std::uint8_t>& b) {
    if (b.size() != RecordSize(target)) return;
    if (target == Target::Video) {
        std::vector<std::uint8_t> view = b;
        view[VideoSettings::kGpuOffset] = 0;
        state::Put32(b, 60, state::Crc32(view.data(), 60));
    } else if (target == Target::Muxer) {
        state::Put32(b, 12, state::Crc32(b.data(), 12));
    } else {
        state::Put32(b, 28, state::Crc32(b.data(), 28));
    }
}

// Valid records to mutate: the defaults and a state away from every default (the multiplexer's
// kinds 0, 4 and 8).
inline std::vector<std::vector<std::uint8_t>> ValidRecords(Target target) {
    switch (target) {
    case Target::Video: {
        VideoSettings v;
        v.codec = 4; v.rateControl = 1; v.interlace = 1; v.aspect = 2; v.bitrateKbps = 2500;
        v.maxBitrateKbps = 4000; v.quantiser = 7; v.bFrames = 2; v.gop = 12; v.gpu = true;
        return {VideoSettings{}.Encode(), v.Encode()};
    }
    case Target::Audio: {
        AudioSettings a;
        a.codec = 4; a.channels = 2; a.bitrateKbps = 448; a.sampleRate = 48000;
        return {AudioSettings{}.Encode(), a.Encode()};
    }
    case Target::Scaler: {
        ScalerSettings s;
        s.sizeMode = 8; s.shape = 1; s.deinterlace = 1; s.frameRate = 9; s.width = 640; s.height = 360;
        return {ScalerSettings{}.Encode(), s.Encode()};
    }
    case Target::Muxer: {
        std::vector<std::vector<std::uint8_t>> seeds;
        auto muxer = MultiplexerFilter::Create();
        if (!muxer) return seeds;
        for (std::uint8_t kind : {0, 4, 8}) {
            muxer->SetKind(kind);
            seeds.push_back(SavedState(muxer.get()));
        }
        return seeds;
    }
    }
    return {};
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

// One filter per target for the whole run, as a fuzzer calls the entry point many times.
inline std::string CheckLoadOnce(Target target, const std::uint8_t* data, std::size_t size) {
    static std::shared_ptr<IBaseFilter> filters[4];
    std::shared_ptr<IBaseFilter>& filter = filters[static_cast<int>(target)];
    if (!filter) {
        gst_init(nullptr, nullptr);
        filter = MakeFilter(target);
        if (!filter) return "the filter cannot be made";
    }
    return CheckLoad(target, filter.get(), data, size);
}

}  // namespace mpegconv::fuzz

// libFuzzer's own mutation of an input (in its runtime).
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace mpegconv::fuzz {

// The fuzzer's mutator: now and then it starts again from a valid record, and half the time it
// makes the CRC of what it mutated right again, so that inputs get past the CRC to the range
// checks instead of being refused at the first one.
inline std::size_t MutateState(Target target, std::uint8_t* data, std::size_t size, std::size_t maxSize,
                               unsigned seed) {
    static std::vector<std::vector<std::uint8_t>> made[4];
    static bool madeFor[4] = {};
    const int which = static_cast<int>(target);
    if (!madeFor[which]) {
        gst_init(nullptr, nullptr);
        made[which] = ValidRecords(target);
        madeFor[which] = true;
    }
    const std::vector<std::vector<std::uint8_t>>& records = made[which];
    std::minstd_rand random(seed);
    if (!records.empty() && (size == 0 || random() % 8 == 0)) {
        const std::vector<std::uint8_t>& record = records[random() % records.size()];
        size = std::min(record.size(), maxSize);
        std::memcpy(data, record.data(), size);
    }
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (random() % 2) {
        std::vector<std::uint8_t> bytes(data, data + size);
        Reseal(target, bytes);
        std::memcpy(data, bytes.data(), size);
    }
    return size;
}

}  // namespace mpegconv::fuzz

// The entry points of a state's fuzzer: a failed check is a crash for the fuzzer.
#define MPEGCONV_STATE_FUZZER(target)                                                              \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {            \
        if (!mpegconv::fuzz::CheckLoadOnce(target, data, size).empty()) __builtin_trap();          \
        return 0;                                                                                  \
    }                                                                                              \
    extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,           \
                                                   std::size_t maxSize, unsigned seed) {           \
        return mpegconv::fuzz::MutateState(target, data, size, maxSize, seed);                     \
    }
