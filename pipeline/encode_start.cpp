// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/encode_start.h"

#include "filters/multiplexer/multiplexer.h"
#include "filters/output_kinds.h"
#include "filters/state_codec.h"
#include "filters/stream_start.h"
#include "filters/video_encoder/video_encoder.h"
#include "filters/video_encoder/video_encoder_plan.h"
#include "filters/video_scaler/video_scaler.h"
#include "pipeline/filter_slots.h"
#include "pipeline/output_name.h"
#include "pipeline/settings_files.h"
#include "pipeline/thread_plan.h"
#include "platform/fpu.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <cerrno>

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

std::string RefreshFilterSettings(FilterSlots& slotSet, bool useGpu) {
    const std::pair<TFilter*, std::string_view> files[] = {{&slotSet.Video, kVideoConfig},
                                                           {&slotSet.Audio, kAudioConfig},
                                                           {&slotSet.Scaler, kScalerConfig},
                                                           {&slotSet.Muxer, kMuxerConfig}};
    for (const auto& [slot, fileName] : files) {
        const std::string path = SettingsPath(fileName);
        const SettingsLoadResult loaded = LoadSettingsWaiting(slot->Query<IPersistStream>(), path);
        if (loaded.Unusable()) return SettingsLoadProblem(path, loaded);
    }
    // The encoder has its state from the file (or its defaults): the flag changes it alone.
    WriteGpuFlag(useGpu);
    ApplyGpuFlag(slotSet.Video.Query<IPersistStream>(), useGpu);
    return {};
}

bool ApplyGpuFlag(IPersistStream* videoEncoder, bool useGpu) {
    if (!videoEncoder) return false;
    MemoryStream saved;
    if (Failed(videoEncoder->Save(saved, false)) || saved.bytes().size() <= VideoSettings::kGpuOffset) return false;
    std::vector<std::uint8_t> state = saved.bytes();
    state[VideoSettings::kGpuOffset] = useGpu ? 1 : 0;
    MemoryStream changed(std::move(state));
    return Succeeded(videoEncoder->Load(changed));
}

namespace {
void TellOutputKind(FilterSlots& slotSet, std::optional<std::uint8_t> kind) {
    if (!kind) return;
    for (TFilter* slot : {&slotSet.Video, &slotSet.Audio, &slotSet.Scaler}) {
        if (auto* target = slot->Query<IContainerKindTarget>()) target->SetContainerKind(*kind);
    }
    // The scaler keeps fields only for an encoder that codes them (not a VA-API one: the encoder
    // chose its element when its settings or kind last changed, the graph being idle), and puts
    // bars for the display aspect the encoder will signal.
    auto* scaler = dynamic_cast<VideoScalerFilter*>(slotSet.Scaler.Instance().get());
    const auto* video = dynamic_cast<const MpegVideoEncoderFilter*>(slotSet.Video.Instance().get());
    if (scaler && video)
        scaler->SetEncodingTarget({ResolveVideoCodec(static_cast<VideoCodec>(video->Settings().codec), *kind),
                                   video->Settings().aspect, video->GpuInUse()});
}

// Takes the bytes a filter would be given from a settings file, and keeps them.
class StateReader final : public IPersistStream {
public:
    explicit StateReader(std::size_t size) : size_(size) {}
    HRESULT Load(IStream& stream) override { return state::ReadRecord(stream, size_, bytes); }
    HRESULT Save(IStream&, bool) override { return E_FAIL; }
    HRESULT IsDirty() const override { return S_FALSE; }
    HRESULT GetSizeMax(std::uint64_t* size) const override {
        if (!size) return E_POINTER;
        *size = size_;
        return S_OK;
    }
    state::Bytes bytes;

private:
    std::size_t size_;
};
}  // namespace

void ApplyOutputKind(FilterSlots& slotSet) {
    TellOutputKind(slotSet, OutputKindOfState(slotSet.Muxer.Query<IPersistStream>()));
}

std::optional<std::uint8_t> ChosenOutputKind(FilterSlots& slotSet) {
    // START loads muxerconfig.cfg into the multiplexer: what it holds decides, when it is taken.
    StateReader stored(MultiplexerFilter::kStateSize);
    if (LoadSettings(&stored, SettingsPath(kMuxerConfig)))
        if (const std::optional<std::uint8_t> kind = OutputKindOfMuxerState(stored.bytes)) return kind;
    return OutputKindOfState(slotSet.Muxer.Query<IPersistStream>());
}

void ApplyChosenOutputKind(FilterSlots& slotSet) { TellOutputKind(slotSet, ChosenOutputKind(slotSet)); }

namespace {

// For an AVI from a source with picture and sound, lets the sound start with the first picture
// (AVI has no start times); detaches the encoders from it otherwise.
void ShareStreamStart(FilterSlots& slotSet, const std::string& inputPath) {
    // Only AVI has no start times of its own, and only a source with both streams needs it.
    std::shared_ptr<StreamStartAligner> aligner;
    const std::optional<std::uint8_t> kind = OutputKindOfState(slotSet.Muxer.Query<IPersistStream>());
    if (kind && static_cast<OutputKind>(*kind) == OutputKind::Avi) {
        const SourceStreams streams = DiscoverStreams(inputPath);
        if (streams.known && streams.hasVideo && streams.hasAudio) aligner = std::make_shared<StreamStartAligner>();
    }
    for (TFilter* slot : {&slotSet.Video, &slotSet.Audio}) {
        if (auto* shared = slot->Query<IStreamStartShared>()) shared->SetStartAligner(aligner);
    }
}

// Shares the cores between decoding and the picture chain by what each costs for this source
// and this output (see thread_plan.h); a source without a known picture keeps one thread each.
void ShareCores(FilterSlots& slotSet, CaptureGraphBuilder& builder, const SourceStreams& streams) {
    const auto scaler = std::dynamic_pointer_cast<VideoScalerFilter>(slotSet.Scaler.Instance());
    ThreadPlan plan;
    if (streams.hasVideo && streams.width > 0 && streams.height > 0) {
        VideoFormat source;
        source.width = streams.width;
        source.height = streams.height;
        source.rateN = streams.rateNum;
        source.rateD = streams.rateDen > 0 ? streams.rateDen : 1;
        source.scan = streams.interlaced ? ScanKind::Interlaced : ScanKind::Progressive;
        const double fps = streams.rateNum > 0 && streams.rateDen > 0 ? double(streams.rateNum) / streams.rateDen : 25.0;
        const std::uint8_t kind = OutputKindOfState(slotSet.Muxer.Query<IPersistStream>()).value_or(0);
        const ScalerPlan scaled = scaler ? PlanScaling(scaler->Settings(), kind, source) : ScalerPlan{};
        const int width = scaled.width ? scaled.width : source.width;
        const int height = scaled.width ? scaled.height : source.height;
        const FieldWork fields = scaled.fieldsKept     ? FieldWork::FieldsKept
                                 : scaled.deinterlace ? FieldWork::Deinterlaced
                                                      : FieldWork::None;
        plan = PlanThreads(DecodeCost(source.width, source.height, streams.videoBitsPerSecond / fps,
                                      streams.mpeg12Video ? SourceCoding::Mpeg12 : SourceCoding::Other),
                           PictureChainCost(source.width, source.height, width, height, fields),
                           CoresPerJob(g_get_num_processors()),
                           ScalerCost(source.width, source.height, width, height, fields));
    }
    builder.SetVideoDecoderThreads(plan.decoderThreads);
    builder.SetEncoderDecoupled(plan.encoderDecoupled);
    if (const auto video = std::dynamic_pointer_cast<MpegVideoEncoderFilter>(slotSet.Video.Instance()))
        video->SetSliceThreads(plan.encoderSlices);
    if (scaler) scaler->SetThreads(static_cast<unsigned>(plan.scalerThreads));
}

// A wiring step that failed: the graph would run without ever finishing, so START stops here.
void Require(HRESULT hr, const std::string& what) {
    if (Failed(hr)) throw StartError(what + " (" + ErrorText(hr) + ", $" + HexCode(static_cast<std::uint32_t>(hr)) + ").");
}

void WireGraph(CaptureGraphBuilder& builder, SourceBranch branch, IBaseFilter* source, const FilterSlots& slotSet,
               IBaseFilter* video, IBaseFilter* audio, IBaseFilter* scaler, IBaseFilter* muxer,
               IBaseFilter* filesave) {
    // A missing filter is named before the builder is asked to connect it.
    const auto need = [](IBaseFilter* filter, const TFilter& slot) {
        if (!filter) throw StartError("The filter \"" + slot.Name() + "\" is not available, so the graph cannot be wired.");
    };
    need(video, slotSet.Video);
    need(audio, slotSet.Audio);
    need(scaler, slotSet.Scaler);
    need(muxer, slotSet.Muxer);
    need(filesave, slotSet.Filesave);
    const auto picture = [&] {
        Require(builder.RenderStream(nullptr, nullptr, source, scaler, filesave),
                "The picture cannot be wired from the source through the scaler to the file writer");
    };
    const auto sound = [&] {
        Require(builder.RenderStream(nullptr, nullptr, source, audio, muxer),
                "The sound cannot be wired from the source through the audio encoder to the multiplexer");
    };
    switch (branch) {
    case SourceBranch::ASF:
        sound();
        picture();
        break;
    case SourceBranch::AVI:
        picture();
        sound();
        break;
    case SourceBranch::FileSource:
        Require(builder.RenderStream(nullptr, nullptr, source, scaler, video),
                "The picture cannot be wired from the source through the scaler to the video encoder");
        sound();
        Require(builder.RenderStream(nullptr, nullptr, video, muxer, filesave),
                "The video encoder cannot be wired through the multiplexer to the file writer");
        break;
    }
}

}  // namespace

std::string OutputProblem(const std::string& outputPath) {
    if (outputPath.empty()) return "No output file is named.";
    const std::size_t slash = outputPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : outputPath.substr(0, slash);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "The output folder does not exist: " + folder;
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return "The output folder cannot be written: " + folder;
    if (::stat(outputPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return "The output is a folder, not a file: " + outputPath;
    return OutputFileProblem(outputPath);
}

std::string OutputFileProblem(const std::string& outputPath) {
    struct stat info {};
    if (::stat(outputPath.c_str(), &info) != 0) return {};
    const auto refusal = [&outputPath](const char* what) {
        return std::string("The output is ") + what + ", not a regular file: " + outputPath +
               " (only a regular file, or a name not yet taken, is written)";
    };
    if (S_ISFIFO(info.st_mode)) return refusal("a FIFO");
    if (S_ISSOCK(info.st_mode)) return refusal("a socket");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return refusal("a device");
    if (!S_ISREG(info.st_mode)) return refusal("a special file");
    // What stat saw may have been replaced since: opened without waiting (a FIFO's open would wait
    // for a writer) and without writing, and looked at again through the open file. Nothing is
    // created, cut or written.
    const int fd = ::open(outputPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENXIO) return refusal("a special file");  // a socket
        return {};  // the file writer's own open says why (permissions, a read-only disk ...)
    }
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular ? std::string() : refusal("a special file");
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
    // An explicit picture size the codec cannot describe would make a stream no player opens.
    if (const auto* scalerFilter = dynamic_cast<const VideoScalerFilter*>(slotSet.Scaler.Instance().get())) {
        const std::string problem = PictureSizeProblem(scalerFilter->Settings(), scalerFilter->ContainerKind());
        if (!problem.empty()) throw StartError(problem);
    }
    Require(sink->SetFileName(outputPath, nullptr), "The file writer cannot take the output name \"" + outputPath + "\"");
    // A container that keeps data aside until the end keeps it beside the output.
    if (auto* user = slotSet.Muxer.Query<IOutputFileUser>()) user->SetOutputFile(outputPath);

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
    if (const HRESULT loaded = reader->Load(inputPath, nullptr); Failed(loaded)) {
        const std::string reason = reader->LastError();
        if (!reason.empty()) throw StartError(reason);
        Require(loaded, "The source cannot open \"" + inputPath + "\"");
    }
    IBaseFilter* source = sourceSlot.Query<IBaseFilter>();
    // A file that no demultiplexer or decoder takes fails here, with the examiner's reason, and
    // not later as a run that stops at once (the examination is kept for the wiring).
    const SourceStreams streams = DiscoverStreams(inputPath);
    if (!streams.known)
        throw StartError("The input cannot be read as a media file: " + inputPath + " (" + streams.error + ").");
    if (!streams.hasVideo && !streams.hasAudio)
        throw StartError("The input holds neither picture nor sound: " + inputPath + ".");

    CaptureGraphBuilder* builder = session.CaptureBuilder;
    if (!builder) throw StartError("The graph builder is not available, so the graph cannot be wired.");
    ShareCores(slotSet, *builder, streams);
    try {
        WireGraph(*builder, branch, source, slotSet, video, audio, scaler, muxer, filesave);
        Require(builder->FindInterface(nullptr, nullptr, muxer, &session.MediaSeeking),
                "The multiplexer gives no position");
        Require(builder->FindInterface(nullptr, nullptr, muxer, &session.MediaPosition),
                "The multiplexer gives no duration");
        Require(builder->FindInterface(nullptr, nullptr, video, &session.DroppedFrames),
                "The video encoder gives no frame count");
    } catch (const StartError&) {
        // Leave the graph idle and unwired, as after a completed run, ready for the next START.
        session.Release();
        try {
            graph.UnwireGraph();
        } catch (const EDirectShowException&) {
            // The wiring's failure is the one to report; deactivation below clears the graph.
        }
        graph.SetActive(false);
        graph.SetActive(true);
        throw;
    }
    session.VideoFilter = slotSet.Video.Instance();
    ShareStreamStart(slotSet, inputPath);

    SetWindowFpuEnvironment();
    try {
        graph.RunGraph();
    } catch (const EDirectShowException&) {
        // The graph never ran: leave it idle for the next START, with nothing left to stop.
        session.Release();
        graph.SetActive(false);
        graph.SetActive(true);
        throw;
    }
}

}  // namespace mpegconv
