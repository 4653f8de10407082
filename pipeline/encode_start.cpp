#include "pipeline/encode_start.h"

#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"
#include "platform/fpu.h"

#include <algorithm>
#include <cctype>

namespace mpegconv {

std::string_view PathExtension(std::string_view path) {
    const std::size_t separator = path.find_last_of("/\\:");
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    if (separator != std::string_view::npos && dot < separator) return {};
    return path.substr(dot);
}

SourceBranch ChooseSourceBranch(std::string_view inputPath) {
    std::string extension(PathExtension(inputPath));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".asf" || extension == ".wmv") return SourceBranch::ASF;
    if (extension == ".avs" || extension == ".vdr") return SourceBranch::AVI;
    return SourceBranch::FileSource;
}

TFilter& SourceSlot(FilterSlots& slotSet, SourceBranch branch) {
    switch (branch) {
    case SourceBranch::ASF: return slotSet.ASFFileSource;
    case SourceBranch::AVI: return slotSet.AVIFilesource;
    default: return slotSet.FileSource;
    }
}

void RefreshFilterSettings(FilterSlots& slotSet, bool useGpu) {
    WriteGpuFlag(useGpu);
    LoadSlotSettings(slotSet.Video, kVideoConfig);
    LoadSlotSettings(slotSet.Audio, kAudioConfig);
    LoadSlotSettings(slotSet.Scaler, kScalerConfig);
    LoadSlotSettings(slotSet.Muxer, kMuxerConfig);
}

void ApplyOutputKind(FilterSlots& slotSet) {
    const std::optional<std::uint8_t> kind = OutputKindOfState(slotSet.Muxer.Query<IPersistStream>());
    if (!kind) return;
    for (TFilter* slot : {&slotSet.Video, &slotSet.Audio, &slotSet.Scaler}) {
        if (auto* target = slot->Query<IContainerKindTarget>()) target->SetContainerKind(*kind);
    }
}

void StartEncoding(TFilterGraph& graph, FilterSlots& slotSet, EncodeSession& session,
                   const std::string& inputPath, const std::string& outputPath) {
    graph.SetActive(true);
    // Each START replaces every member; a lookup that fails leaves its member empty.
    session.Release();
    session.CaptureBuilder = graph.CaptureBuilder();

    IBaseFilter* video = slotSet.Video.Query<IBaseFilter>();
    IBaseFilter* audio = slotSet.Audio.Query<IBaseFilter>();
    IBaseFilter* scaler = slotSet.Scaler.Query<IBaseFilter>();
    session.MuxerFilter = slotSet.Muxer.Instance();
    IBaseFilter* muxer = session.MuxerFilter.get();
    IBaseFilter* filesave = slotSet.Filesave.Query<IBaseFilter>();

    auto* sink = slotSet.Filesave.Query<IFileSinkFilter>();
    if (!sink) throw StartError("The file writer is not available, so no output file can be written.");
    sink->SetFileName(outputPath, nullptr);

    const SourceBranch branch = ChooseSourceBranch(inputPath);
    switch (branch) {
    case SourceBranch::ASF:
        slotSet.FileSource.SetFilterGraph(nullptr);
        slotSet.AVIFilesource.SetFilterGraph(nullptr);
        break;
    case SourceBranch::AVI:
        slotSet.ASFFileSource.SetFilterGraph(nullptr);
        slotSet.FileSource.SetFilterGraph(nullptr);
        break;
    case SourceBranch::FileSource:
        slotSet.ASFFileSource.SetFilterGraph(nullptr);
        slotSet.AVIFilesource.SetFilterGraph(nullptr);
        break;
    }
    TFilter& sourceSlot = SourceSlot(slotSet, branch);
    sourceSlot.SetFilterGraph(&graph);

    auto* reader = sourceSlot.Query<IFileSourceFilter>();
    if (!reader) throw StartError("The source filter for this input is not available, so the input cannot be read.");
    reader->Load(inputPath, nullptr);
    IBaseFilter* source = sourceSlot.Query<IBaseFilter>();

    CaptureGraphBuilder* builder = session.CaptureBuilder;
    if (!builder) throw StartError("The graph builder is not available, so the graph cannot be wired.");
    switch (branch) {
    case SourceBranch::ASF:
        builder->RenderStream(nullptr, nullptr, source, audio, muxer);
        builder->RenderStream(nullptr, nullptr, source, scaler, filesave);
        break;
    case SourceBranch::AVI:
        builder->RenderStream(nullptr, nullptr, source, scaler, filesave);
        builder->RenderStream(nullptr, nullptr, source, audio, muxer);
        break;
    case SourceBranch::FileSource:
        builder->RenderStream(nullptr, nullptr, source, scaler, video);
        builder->RenderStream(nullptr, nullptr, source, audio, muxer);
        builder->RenderStream(nullptr, nullptr, video, muxer, filesave);
        break;
    }

    builder->FindInterface(nullptr, nullptr, muxer, &session.MediaSeeking);
    builder->FindInterface(nullptr, nullptr, muxer, &session.MediaPosition);
    builder->FindInterface(nullptr, nullptr, video, &session.DroppedFrames);
    session.VideoFilter = slotSet.Video.Instance();

    SetWindowFpuEnvironment();
    graph.RunGraph();
}

}  // namespace mpegconv

namespace mpegconv {

namespace {

std::vector<std::unique_ptr<TFilter>> MakeSlots() {
    std::vector<std::unique_ptr<TFilter>> made;
    for (const auto& def : kSlotTable) {
        made.push_back(std::make_unique<TFilter>(std::string(def.name), std::string(def.moniker)));
    }
    return made;
}

}  // namespace

OwnedFilterSlots::OwnedFilterSlots()
    : owned_(MakeSlots()),
      slots_{*owned_[0], *owned_[1], *owned_[2], *owned_[3], *owned_[4], *owned_[5], *owned_[6], *owned_[7]} {}

void OwnedFilterSlots::AttachAtLoad(TFilterGraph& graph) {
    for (std::size_t i = 0; i < kSlotTable.size(); ++i) {
        if (kSlotTable[i].attachedAtLoad) owned_[i]->SetFilterGraph(&graph);
    }
}

TFilter& OwnedFilterSlots::operator[](std::string_view name) {
    for (auto& slot : owned_) if (slot->Name() == name) return *slot;
    throw std::out_of_range("no filter slot named " + std::string(name));
}

}  // namespace mpegconv
