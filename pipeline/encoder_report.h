// What the filters of an encode will do, as lines for the event log after START: which encoder
// runs (and, with the GPU flag on, why it is the software one), how each is set, and every
// setting that breaks the rules of the disc being written.
#pragma once

#include "pipeline/encode_start.h"

#include <string>
#include <vector>

namespace mpegconv {

class IBaseFilter;

// Lines such as "Video encoder: avenc_mpeg2video (software; no VA-API encoder available)",
// then "Audio encoder: ...", "Multiplexer: ...", the scaler's line, and "Warning: ..." lines.
// A filter that is missing or not ours contributes nothing.
std::vector<std::string> EncoderReport(const IBaseFilter* video, const IBaseFilter* audio, const IBaseFilter* muxer,
                                       const IBaseFilter* scaler = nullptr);
// The same for the live filters of the slots.
std::vector<std::string> EncoderReport(FilterSlots& slotSet);

}  // namespace mpegconv
