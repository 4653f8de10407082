// The video scaler filter (slot "Scaler").
//
// Bin: ghost "sink" (raw video) -> videoconvert -> [deinterlace] -> videoscale -> [videorate] ->
// capsfilter -> ghost "src" (raw video). With a given size the caps fix width, height and a 1/1
// pixel aspect ratio ("keep" adds black bars, "stretch" fills the frame); "same as source" leaves
// the size out of the caps. videorate is only in the chain when a frame rate is chosen.
//
// Persisted state (32 bytes, little-endian):
//   off size field
//     0   4  magic "MPSC"
//     4   2  version = 1
//     6   2  size = 32
//     8   1  size mode: 0 same as source, 1 given size
//     9   1  shape: 0 keep with black bars, 1 stretch
//    10   1  deinterlace: 0 off, 1 automatic, 2 on
//    11   1  frame rate: 0 same as source, 1 23.976, 2 24, 3 25, 4 29.97, 5 30, 6 50, 7 59.94, 8 60
//    12   2  width (16..4096, even)
//    14   2  height (16..4096, even)
//    16  12  reserved, zero
//    28   4  CRC-32 of bytes 0..27
// Defaults: same as source, keep, off, same as source, 720x576.
#pragma once

#include "filters/filter_base.h"
#include "filters/state_codec.h"
#include "platform/property_pages.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mpegconv {

struct ScalerSettings {
    static constexpr std::size_t kSize = 32;

    std::uint8_t sizeMode = 0;
    std::uint8_t shape = 0;
    std::uint8_t deinterlace = 0;
    std::uint8_t frameRate = 0;
    std::uint16_t width = 720;
    std::uint16_t height = 576;

    bool operator==(const ScalerSettings&) const = default;

    std::string Check() const;
    state::Bytes Encode() const;
    static HRESULT Decode(const state::Bytes& record, ScalerSettings& out);
};

class VideoScalerFilter final : public FilterBase, public IPersistStream, public ISpecifyPropertyPages {
public:
    static std::shared_ptr<VideoScalerFilter> Create();

    HRESULT Load(IStream& stream) override;
    HRESULT Save(IStream& stream, bool clearDirty) override;
    HRESULT IsDirty() const override { return dirty_ ? S_OK : S_FALSE; }
    std::vector<PropertyPage> GetPages() override;
    HRESULT Stop() override;

    const ScalerSettings& Settings() const { return settings_; }
    std::string SetSettings(const ScalerSettings& settings);
    // The caps the chain ends in, as text (e.g. "video/x-raw, width=(int)352, ...").
    std::string OutputCaps() const { return outputCaps_; }
    std::string LastError() const { return lastError_; }

private:
    VideoScalerFilter();
    void Rebuild();
    void ApplyOrDefer();

    ScalerSettings settings_;
    bool dirty_ = false;
    bool pending_ = false;
    GstPad* sinkGhost_ = nullptr;
    GstPad* srcGhost_ = nullptr;
    std::string outputCaps_;
    std::string lastError_;
};

}  // namespace mpegconv
