#include "pipeline/encoder_report.h"

#include "filters/audio_encoder.h"
#include "filters/multiplexer.h"
#include "filters/video_encoder.h"
#include "filters/video_scaler.h"

#include <algorithm>

namespace mpegconv {

namespace {
template <typename F>
void Append(std::vector<std::string>& lines, const IBaseFilter* filter) {
    if (const auto* f = dynamic_cast<const F*>(filter)) {
        const std::vector<std::string> more = f->ReportLines();
        lines.insert(lines.end(), more.begin(), more.end());
    }
}
}  // namespace

std::vector<std::string> EncoderReport(const IBaseFilter* video, const IBaseFilter* audio, const IBaseFilter* muxer,
                                       const IBaseFilter* scaler) {
    std::vector<std::string> lines;
    Append<MpegVideoEncoderFilter>(lines, video);
    Append<MpegAudioEncoderFilter>(lines, audio);
    Append<MultiplexerFilter>(lines, muxer);
    Append<VideoScalerFilter>(lines, scaler);
    // Warnings last, so that the plain lines read first.
    std::stable_partition(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Warning: ", 0) != 0; });
    return lines;
}

std::vector<std::string> EncoderReport(FilterSlots& slotSet) {
    return EncoderReport(slotSet.Video.Instance().get(), slotSet.Audio.Instance().get(), slotSet.Muxer.Instance().get(),
                         slotSet.Scaler.Instance().get());
}

}  // namespace mpegconv
