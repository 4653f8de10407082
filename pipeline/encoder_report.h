// SPDX-License-Identifier: GPL-2.0-or-later
// What the filters of an encode do, in words: which encoder runs (and, with the GPU flag on, why
// it is the software one), how each is set, and every setting that breaks the rules of the output
// kind. The settings pages and the command line show these lines; the event log takes only the
// warnings that a setting breaks the disc's rules.
#pragma once

#include "filters/output_kinds.h"
#include "pipeline/encode_start.h"

#include <map>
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

// The lines of each configurable filter in the slots, by slot name ("Video", "Audio", "Scaler",
// "Muxer"); the DVD's sound rule, judged with the source's frame rate, goes with "Audio".
std::map<std::string, std::vector<std::string>> ReportsBySlot(FilterSlots& slotSet);
// All of them in one list, the warnings last.
std::vector<std::string> EncoderReport(FilterSlots& slotSet);

// Whether every encoder (and the scaler) that a stream of the loaded source reaches has been set
// up for that stream's format: only then do the report's rates and sizes say what is encoded.
// False before START has loaded a source.
bool StreamFormatsKnown(FilterSlots& slotSet);

// "Warning: ..." for each setting that breaks the rules of the disc being written (VCD, SVCD,
// DVD); empty for the other kinds. These are the lines START puts into the event log.
std::vector<std::string> DiscRuleWarnings(FilterSlots& slotSet);

}  // namespace mpegconv
