// The MPEG audio encoder filter (slot "Audio").
//
// Bin: ghost "sink" (raw audio) -> audioconvert -> audioresample -> capsfilter(rate, channels) ->
// encoder -> parser -> ghost "src" (elementary stream).
//
// "Automatic" codec and sample rate follow the container kind given by SetContainerKind
// (0 -> MP2 48 kHz, 1 -> MP2 44.1 kHz, VCD -> MP2 224 kbit/s 44.1 kHz stereo, AVI -> MP3,
// ASF -> WMA 2, MP4 -> AAC). The bit rate is snapped to the nearest rate the codec allows.
//
// Persisted state (32 bytes, little-endian):
//   off size field
//     0   4  magic "MPAE"
//     4   2  version = 1
//     6   2  size = 32
//     8   1  codec: 0 automatic, 1 MP2, 2 MP3, 3 AAC, 4 AC-3
//     9   1  channels: 0 same as source (at most stereo), 1 mono, 2 stereo
//    10   2  bit rate, kbit/s (automatic/MP2 32..384, MP3 32..320, AAC 32..512, AC-3 32..640)
//    12   4  sample rate, Hz: 0 automatic by kind, 32000, 44100 or 48000
//    16  12  reserved, zero
//    28   4  CRC-32 of bytes 0..27
// Defaults: automatic, same as source, 224, automatic.
#pragma once

#include "filters/filter_base.h"
#include "filters/output_kinds.h"
#include "filters/state_codec.h"
#include "platform/property_pages.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mpegconv {

struct AudioSettings {
    static constexpr std::size_t kSize = 32;

    std::uint8_t codec = 0;
    std::uint8_t channels = 0;
    std::uint16_t bitrateKbps = 224;
    std::uint32_t sampleRate = 0;

    bool operator==(const AudioSettings&) const = default;

    std::string Check() const;
    state::Bytes Encode() const;
    static HRESULT Decode(const state::Bytes& record, AudioSettings& out);
};

class MpegAudioEncoderFilter final : public FilterBase,
                                     public IPersistStream,
                                     public ISpecifyPropertyPages,
                                     public IContainerKindTarget {
public:
    static std::shared_ptr<MpegAudioEncoderFilter> Create();

    HRESULT Load(IStream& stream) override;
    HRESULT Save(IStream& stream, bool clearDirty) override;
    HRESULT IsDirty() const override { return dirty_ ? S_OK : S_FALSE; }
    std::vector<PropertyPage> GetPages() override;
    HRESULT Stop() override;

    const AudioSettings& Settings() const { return settings_; }
    std::string SetSettings(const AudioSettings& settings);

    void SetContainerKind(std::uint8_t kind) override;
    std::uint8_t ContainerKind() const { return kind_; }

    AudioCodec CodecInUse() const { return codecInUse_; }
    std::string EncoderInUse() const { return encoderInUse_; }
    // The sample rate (Hz) and bit rate (kbit/s) the chain was built with.
    int SampleRateInUse() const { return rateInUse_; }
    int BitrateInUse() const { return kbpsInUse_; }
    std::string LastError() const { return lastError_; }

private:
    MpegAudioEncoderFilter();
    void Rebuild();
    void ApplyOrDefer();

    AudioSettings settings_;
    std::uint8_t kind_ = 0;
    bool dirty_ = false;
    bool pending_ = false;
    GstPad* sinkGhost_ = nullptr;
    GstPad* srcGhost_ = nullptr;
    AudioCodec codecInUse_ = AudioCodec::Mp2;
    std::string encoderInUse_;
    int rateInUse_ = 0;
    int kbpsInUse_ = 0;
    std::string lastError_;
};

}  // namespace mpegconv
