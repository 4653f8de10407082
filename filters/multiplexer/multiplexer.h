// SPDX-License-Identifier: GPL-2.0-or-later
// The multiplexer filter (slot "Muxer").
//
// Bin: one container element chosen by the output kind -> ghost "src" (the muxed stream).
// Inputs are the container's request pads: RequestInput(video/audio) requests one and returns a
// new ghost sink pad on the bin, named "video_sink_<n>" / "audio_sink_<n>". Request only for the
// streams that exist: a container pad that never receives data blocks the container.
//
// The container element of each kind is in the table of output_kinds.cpp. A kind whose container
// is not installed is kept (the filter reports it through LastError and the page) and has no src
// target.
//
// Persisted state (16 bytes, little-endian; MuxerState in multiplexer_state.h):
//   off size field
//     0   1  output kind (0..8); fixed offset, read directly from saved files by the tool
//     1   3  reserved, zero
//     4   4  magic "MPMX"
//     8   2  version = 1
//    10   2  size = 16
//    12   4  CRC-32 of bytes 0..11
// Default: kind 0. Load refuses kinds 9..255 (and any damaged record) and keeps its kind.
#pragma once

#include "filters/configurable_filter.h"
#include "filters/multiplexer/multiplexer_state.h"
#include "filters/output_kinds.h"
#include "filters/state_codec.h"
#include "platform/property_pages.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mpegconv {

enum class StreamKind { Video, Audio };

// The dirty flag and Stop (a kind changed while the bin runs applies at the next stop) come from
// PersistentFilter.
class MultiplexerFilter final : public PersistentFilter,
                                public ISpecifyPropertyPages,
                                public IMediaSeeking,
                                public IMediaPosition,
                                public IPinProvider,
                                public IOutputFileUser {
public:
    static constexpr std::size_t kStateSize = MuxerState::kSize;

    // Made even when the kind's container is missing; null only without GStreamer's core.
    static std::shared_ptr<MultiplexerFilter> Create();
    ~MultiplexerFilter() override;

    HRESULT Load(IStream& stream) override;
    HRESULT Save(IStream& stream, bool clearDirty) override;
    HRESULT GetSizeMax(std::uint64_t* size) const override {
        if (!size) return E_POINTER;
        *size = kStateSize;
        return S_OK;
    }
    std::vector<PropertyPage> GetPages() override;

    // Position (100 ns) of the latest data that reached the container, over all inputs.
    HRESULT GetCurrentPosition(std::int64_t* position) override;
    // The source's duration (100 ns), asked of the pipeline that holds the bin.
    HRESULT GetDuration(std::int64_t* duration) override;
    HRESULT get_Duration(double* seconds) override;

    std::uint8_t Kind() const { return kind_; }
    // Changes the output kind (0..8; the container is swapped while idle, which releases the
    // inputs); the reason when refused.
    std::string SetKind(std::uint8_t kind);

    // Requests a container pad for one stream; the returned ghost sink pad belongs to the bin.
    // Null when the container is missing or refuses another stream of that kind.
    PadHandle RequestInput(StreamKind kind);
    // Drops every requested input (their ghost pads are unlinked and removed).
    void ReleaseInputs();

    // For the connection logic: one container input per stream, made on demand.
    unsigned InputKinds() const override { return kEncodedVideo | kEncodedAudio; }
    GstPad* InputPad(MediaKind kind) override {
        if (kind != kEncodedVideo && kind != kEncodedAudio) return nullptr;
        // The bin keeps the ghost pad for as long as the input exists.
        return RequestInput(kind == kEncodedVideo ? StreamKind::Video : StreamKind::Audio).get();
    }
    bool MakesInputsPerStream() const override { return true; }
    unsigned OutputKinds() const override { return kMuxed; }

    bool ContainerAvailable() const { return static_cast<bool>(container_); }
    std::string ContainerInUse() const { return containerName_; }
    std::string LastError() const { return lastError_; }
    // A line for the event log: the container element and the kind it writes.
    std::vector<std::string> ReportLines() const;

    // MP4 keeps its media in a hidden file beside the output (".<output name>.mdat-part") until
    // the index is written before it; Stop removes the file, whether the run ended or was stopped.
    void SetOutputFile(const std::string& fileName) override;
    // The hidden file's name for an output (empty for an empty name).
    static std::string MediaPartPath(const std::string& outputFile);
    HRESULT Stop() override;

private:
    struct Input;
    MultiplexerFilter();
    void Rebuild() override;
    void ApplyMediaPart();
    void RemoveMediaPart();
    static GstPadProbeReturn OnInput(GstPad*, GstPadProbeInfo*, gpointer input);

    std::uint8_t kind_ = 0;
    GstPad* srcGhost_ = nullptr;
    GstElement* container_ = nullptr;
    std::string containerName_;
    std::string lastError_;
    std::vector<std::unique_ptr<Input>> inputs_;
    unsigned videoInputs_ = 0, audioInputs_ = 0;
    std::string mediaPart_;  // the hidden file beside the output, when an output name was given
};

}  // namespace mpegconv
