// SPDX-License-Identifier: GPL-2.0-or-later
// The settings of the four configurable filters as plain values, and the one place that moves
// them in and out of live filters, so that the faces never reach into the filter classes.
#pragma once

#include "filters/audio_encoder/audio_encoder.h"
#include "filters/video_encoder/video_encoder.h"
#include "filters/video_scaler/video_scaler.h"

#include <cstdint>
#include <string>

namespace mpegconv {

class IBaseFilter;
struct FilterSlots;

struct FilterSettings {
    VideoSettings video;
    AudioSettings audio;
    ScalerSettings scaler;
    std::uint8_t kind = 0;
};

// What the four filters hold now (video encoder, audio encoder, scaler, multiplexer); a filter
// that is missing, or of another class, leaves its part as it was.
void ReadFilterSettings(IBaseFilter* video, IBaseFilter* audio, IBaseFilter* scaler, IBaseFilter* muxer,
                        FilterSettings& settings);

// Gives the live filters of the slots these settings; the reason when one refuses them.
std::string ApplyFilterSettings(FilterSlots& slotSet, const FilterSettings& settings);

}  // namespace mpegconv
