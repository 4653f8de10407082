// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz checks of the four persisted states, on the record layouts alone (no GStreamer): arbitrary
// bytes are read as a filter's Load reads them, a record of the state's size, and decoded.
//
// Whatever the bytes, decoding must not crash; a refused record leaves the settings as they were,
// and a taken one encodes back to exactly the record read (the layouts have no slack: every byte
// is a field, reserved zero or CRC). Each check returns why it failed, empty when it held. The
// libFuzzer entry points beside this file (built and run by CTest with clang, see CMakeLists.txt
// here) call these; tests/filters/filter_states.h runs the same bytes through the filters' own
// Load and Save.
#pragma once

#include "filters/audio_encoder/audio_encoder_plan.h"
#include "filters/multiplexer/multiplexer_state.h"
#include "filters/state_codec.h"
#include "filters/video_encoder/video_encoder_plan.h"
#include "filters/video_scaler/video_scaler_plan.h"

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

inline std::size_t RecordSize(Target target) {
    switch (target) {
    case Target::Video: return VideoSettings::kSize;
    case Target::Audio: return AudioSettings::kSize;
    case Target::Scaler: return ScalerSettings::kSize;
    case Target::Muxer: return MuxerState::kSize;
    }
    return 0;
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
    case Target::Muxer: return {MuxerState{0}.Encode(), MuxerState{4}.Encode(), MuxerState{8}.Encode()};
    }
    return {};
}

// Reads `data` as Load reads a state (one record of the state's size from a stream) and decodes it
// as a record of settings S.
template <typename S>
std::string CheckRecord(const std::uint8_t* data, std::size_t size) {
    MemoryStream input(std::vector<std::uint8_t>(data, data + size));
    state::Bytes record;
    if (Failed(state::ReadRecord(input, S::kSize, record)))
        return size < S::kSize ? std::string() : "a full record was not read";
    const S before;
    S decoded = before;
    if (Failed(S::Decode(record, decoded)))
        return decoded == before ? std::string() : "a refused record changed the settings";
    if (decoded.Encode() != record) return "a taken record does not encode back as read";
    return {};
}

inline std::string CheckRecord(Target target, const std::uint8_t* data, std::size_t size) {
    switch (target) {
    case Target::Video: return CheckRecord<VideoSettings>(data, size);
    case Target::Audio: return CheckRecord<AudioSettings>(data, size);
    case Target::Scaler: return CheckRecord<ScalerSettings>(data, size);
    case Target::Muxer: return CheckRecord<MuxerState>(data, size);
    }
    return "no such state";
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
        if (!mpegconv::fuzz::CheckRecord(target, data, size).empty()) __builtin_trap();            \
        return 0;                                                                                  \
    }                                                                                              \
    extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,           \
                                                   std::size_t maxSize, unsigned seed) {           \
        return mpegconv::fuzz::MutateState(target, data, size, maxSize, seed);                     \
    }
