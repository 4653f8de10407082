// What the filters of an encode will do, as lines for the event log after START: which encoder
// runs (and, with the GPU flag on, why it is the software one), how each is set, and every
// setting that breaks the rules of the disc being written.
#pragma once

#include "filters/output_kinds.h"
#include "pipeline/encode_start.h"

#include <optional>
#include <string>
#include <vector>

namespace mpegconv {

class IBaseFilter;

// Lines such as "Video encoder: avenc_mpeg2video (software; no VA-API encoder available)",
// then "Audio encoder: ...", "Multiplexer: ...", the scaler's line, and "Warning: ..." lines.
// A filter that is missing or not ours contributes nothing.
std::vector<std::string> EncoderReport(const IBaseFilter* video, const IBaseFilter* audio, const IBaseFilter* muxer,
                                       const IBaseFilter* scaler = nullptr);
// The sound rule of a DVD that no single filter can judge: MPEG audio only on PAL discs, the
// system following the source's frame rate. The problem's text, or nothing.
std::optional<std::string> DiscSoundProblem(std::uint8_t kind, AudioCodec sound, int rateNum, int rateDen);
// The same for the live filters of the slots, with the source's disc rules.
std::vector<std::string> EncoderReport(FilterSlots& slotSet);

}  // namespace mpegconv
