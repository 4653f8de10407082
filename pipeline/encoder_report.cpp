// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/encoder_report.h"

#include "filters/audio_encoder/audio_encoder.h"
#include "filters/multiplexer/multiplexer.h"
#include "filters/video_encoder/video_encoder.h"
#include "filters/video_scaler/video_scaler.h"
#include "platform/capture_graph_builder.h"

#include <algorithm>

namespace mpegconv {

namespace {
// Each filter is cast to its own type F and adds its report lines only when that cast succeeds. A
// null filter, or one of another type, adds nothing.
template <typename F>
void Append(std::vector<std::string>& lines, const IBaseFilter* filter) {
    if (const auto* f = dynamic_cast<const F*>(filter)) {
        const std::vector<std::string> more = f->ReportLines();
        lines.insert(lines.end(), more.begin(), more.end());
    }
}

// Keeps every line not starting with "Warning: " ahead of those that do. The stable partition
// keeps the order within each group, so the warnings stay in the order they were added. The rfind
// at position 0 only tests the prefix.
void WarningsLast(std::vector<std::string>& lines) {
    std::stable_partition(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Warning: ", 0) != 0; });
}

// The streams of the source that START loaded into the attached source slot, examined again
// (the examination is cached, so this costs nothing); nothing before a source is loaded.
std::optional<SourceStreams> LoadedSource(FilterSlots& slotSet) {
    // The first source slot that has a reader, is attached to a graph and has a current file
    // decides. StartEncoding detaches the slots of the other branches, so the loaded source is the
    // one found.
    for (TFilter* slot : {&slotSet.FileSource, &slotSet.ASFFileSource, &slotSet.AVIFilesource}) {
        auto* reader = slot->Query<IFileSourceFilter>();
        if (!reader || !slot->FilterGraph() || reader->GetCurFile().empty()) continue;
        return DiscoverStreams(reader->GetCurFile());
    }
    return std::nullopt;
}

// The DVD sound rule for the live multiplexer and audio encoder and the loaded source.
std::optional<std::string> LiveDiscSoundProblem(FilterSlots& slotSet) {
    const auto* muxer = dynamic_cast<const MultiplexerFilter*>(slotSet.Muxer.Instance().get());
    const auto* audio = dynamic_cast<const MpegAudioEncoderFilter*>(slotSet.Audio.Instance().get());
    // The rule only applies to a disc kind. Without a live multiplexer, a live audio encoder or a
    // loaded source, no problem is reported.
    if (!muxer || !audio || !IsDiscKind(muxer->Kind())) return std::nullopt;
    const std::optional<SourceStreams> streams = LoadedSource(slotSet);
    if (!streams) return std::nullopt;
    return DiscSoundProblem(muxer->Kind(), audio->CodecInUse(), streams->rateNum, streams->rateDen);
}
}  // namespace

// The four filters are read in the order video, audio, multiplexer, scaler. Any argument may be
// null or of another type and is then skipped.
std::vector<std::string> EncoderReport(const IBaseFilter* video, const IBaseFilter* audio, const IBaseFilter* muxer,
                                       const IBaseFilter* scaler) {
    std::vector<std::string> lines;
    Append<MpegVideoEncoderFilter>(lines, video);
    Append<MpegAudioEncoderFilter>(lines, audio);
    Append<MultiplexerFilter>(lines, muxer);
    Append<VideoScalerFilter>(lines, scaler);
    // Warnings last, so that the plain lines read first.
    WarningsLast(lines);
    return lines;
}

std::optional<std::string> DiscSoundProblem(std::uint8_t kind, AudioCodec sound, int rateNum, int rateDen) {
    // Only a DVD written with MP2 sound from a source with a positive rate numerator and
    // denominator is checked. A rate of zero, or one not known, gives nothing.
    if (static_cast<OutputKind>(kind) != OutputKind::Dvd || sound != AudioCodec::Mp2 || rateNum <= 0 || rateDen <= 0)
        return std::nullopt;
    if (SystemForRate(rateNum, rateDen) != TvSystem::Ntsc) return std::nullopt;
    return std::string("Audio: MPEG audio breaks the NTSC DVD rules (AC-3, which \"automatic\" writes, or LPCM).");
}

std::map<std::string, std::vector<std::string>> ReportsBySlot(FilterSlots& slotSet) {
    std::map<std::string, std::vector<std::string>> reports;
    for (TFilter* slot : {&slotSet.Video, &slotSet.Audio, &slotSet.Scaler, &slotSet.Muxer}) {
        // Each kind of filter adds only its own lines.
        const IBaseFilter* filter = slot->Instance().get();
        // The same filter goes into all four parameters. Only the cast matching its type yields
        // lines, so each slot reports only what its own filter says.
        std::vector<std::string> lines = EncoderReport(filter, filter, filter, filter);
        // A slot with no lines gets no entry, so callers can treat a missing name as nothing to
        // show.
        if (!lines.empty()) reports[slot->Name()] = std::move(lines);
    }
    // The sound problem goes under the key "Audio", after that slot's own lines. It carries the
    // warning prefix so that WarningsLast moves it.
    if (auto problem = LiveDiscSoundProblem(slotSet)) reports["Audio"].push_back("Warning: " + *problem);
    return reports;
}

std::vector<std::string> EncoderReport(FilterSlots& slotSet) {
    std::map<std::string, std::vector<std::string>> reports = ReportsBySlot(slotSet);
    std::vector<std::string> lines;
    // Only lines stored under these four keys are gathered, in this order. A missing key only adds
    // an empty entry to this local map.
    for (const char* name : {"Video", "Audio", "Muxer", "Scaler"}) {
        const std::vector<std::string>& more = reports[name];
        lines.insert(lines.end(), more.begin(), more.end());
    }
    // Warnings from every slot move after all the plain lines, whichever slot they came from.
    WarningsLast(lines);
    return lines;
}

// Gives false before a source is loaded. A filter that is absent from its slot never makes the
// formats count as unknown.
bool StreamFormatsKnown(FilterSlots& slotSet) {
    const std::optional<SourceStreams> streams = LoadedSource(slotSet);
    if (!streams) return false;
    // A source that could not be examined counts as having both streams.
    const bool video = !streams->known || streams->hasVideo;
    const bool audio = !streams->known || streams->hasAudio;
    const auto* videoEncoder = dynamic_cast<const MpegVideoEncoderFilter*>(slotSet.Video.Instance().get());
    const auto* scaler = dynamic_cast<const VideoScalerFilter*>(slotSet.Scaler.Instance().get());
    const auto* audioEncoder = dynamic_cast<const MpegAudioEncoderFilter*>(slotSet.Audio.Instance().get());
    if (video && videoEncoder && !videoEncoder->FormatKnown()) return false;
    if (video && scaler && !scaler->FormatKnown()) return false;
    if (audio && audioEncoder && !audioEncoder->FormatKnown()) return false;
    return true;
}

// Unlike EncoderReport, nothing is reordered: the video, audio and scaler warnings come first, and
// the sound rule comes last with its prefix added here.
std::vector<std::string> DiscRuleWarnings(FilterSlots& slotSet) {
    std::vector<std::string> lines;
    const auto add = [&lines](const std::vector<std::string>& more) { lines.insert(lines.end(), more.begin(), more.end()); };
    if (const auto* video = dynamic_cast<const MpegVideoEncoderFilter*>(slotSet.Video.Instance().get()))
        add(video->DiscRuleWarnings());
    if (const auto* audio = dynamic_cast<const MpegAudioEncoderFilter*>(slotSet.Audio.Instance().get()))
        add(audio->DiscRuleWarnings());
    if (const auto* scaler = dynamic_cast<const VideoScalerFilter*>(slotSet.Scaler.Instance().get()))
        add(scaler->DiscRuleWarnings());
    if (auto problem = LiveDiscSoundProblem(slotSet)) lines.push_back("Warning: " + *problem);
    return lines;
}

}  // namespace mpegconv
