// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/filter_settings.h"

#include "filters/multiplexer/multiplexer.h"
#include "pipeline/filter_slots.h"
#include "platform/filter_graph.h"

namespace mpegconv {

void ReadFilterSettings(IBaseFilter* video, IBaseFilter* audio, IBaseFilter* scaler, IBaseFilter* muxer,
                        FilterSettings& settings) {
    // Each part is overwritten only when its filter has the expected class; from the multiplexer
    // only the output kind is taken.
    if (auto* v = dynamic_cast<MpegVideoEncoderFilter*>(video)) settings.video = v->Settings();
    if (auto* a = dynamic_cast<MpegAudioEncoderFilter*>(audio)) settings.audio = a->Settings();
    if (auto* c = dynamic_cast<VideoScalerFilter*>(scaler)) settings.scaler = c->Settings();
    if (auto* m = dynamic_cast<MultiplexerFilter*>(muxer)) settings.kind = m->Kind();
}

std::string ApplyFilterSettings(FilterSlots& slotSet, const FilterSettings& settings) {
    std::string why;
    // Video is tried first, and each later filter is set only while no refusal has come, so a
    // video refusal leaves audio, scaler and muxer unchanged. A missing filter adds no reason, so
    // an empty result does not mean that all four were set.
    if (auto* v = dynamic_cast<MpegVideoEncoderFilter*>(slotSet.Video.Instance().get())) why = v->SetSettings(settings.video);
    if (auto* a = dynamic_cast<MpegAudioEncoderFilter*>(slotSet.Audio.Instance().get()); a && why.empty())
        why = a->SetSettings(settings.audio);
    if (auto* c = dynamic_cast<VideoScalerFilter*>(slotSet.Scaler.Instance().get()); c && why.empty())
        why = c->SetSettings(settings.scaler);
    if (auto* m = dynamic_cast<MultiplexerFilter*>(slotSet.Muxer.Instance().get()); m && why.empty())
        why = m->SetKind(settings.kind);
    return why;
}

}  // namespace mpegconv
