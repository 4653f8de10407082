#include "pipeline/encoder_report.h"

#include "filters/audio_encoder.h"
#include "filters/multiplexer.h"
#include "filters/video_encoder.h"
#include "filters/video_scaler.h"
#include "platform/capture_graph_builder.h"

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

std::optional<std::string> DiscSoundProblem(std::uint8_t kind, AudioCodec sound, int rateNum, int rateDen) {
    if (static_cast<OutputKind>(kind) != OutputKind::Dvd || sound != AudioCodec::Mp2 || rateNum <= 0 || rateDen <= 0)
        return std::nullopt;
    if (SystemForRate(rateNum, rateDen) != TvSystem::Ntsc) return std::nullopt;
    return std::string("Audio: MPEG audio breaks the NTSC DVD rules (AC-3, which \"automatic\" writes, or LPCM).");
}

std::vector<std::string> EncoderReport(FilterSlots& slotSet) {
    std::vector<std::string> lines = EncoderReport(slotSet.Video.Instance().get(), slotSet.Audio.Instance().get(),
                                                   slotSet.Muxer.Instance().get(), slotSet.Scaler.Instance().get());
    // MPEG audio is legal on PAL DVDs only: the disc's TV system comes from the source's frame
    // rate, as examined while wiring (the examination is cached, so this costs nothing).
    const auto* muxer = dynamic_cast<const MultiplexerFilter*>(slotSet.Muxer.Instance().get());
    const auto* audio = dynamic_cast<const MpegAudioEncoderFilter*>(slotSet.Audio.Instance().get());
    if (!muxer || !audio) return lines;
    for (TFilter* slot : {&slotSet.FileSource, &slotSet.ASFFileSource, &slotSet.AVIFilesource}) {
        auto* reader = slot->Query<IFileSourceFilter>();
        if (!reader || !slot->FilterGraph() || reader->GetCurFile().empty()) continue;
        const SourceStreams streams = DiscoverStreams(reader->GetCurFile());
        if (auto problem = DiscSoundProblem(muxer->Kind(), audio->CodecInUse(), streams.rateNum, streams.rateDen))
            lines.push_back("Warning: " + *problem);
        break;
    }
    return lines;
}

}  // namespace mpegconv
