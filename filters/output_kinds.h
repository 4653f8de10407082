// The nine output kinds of the multiplexer and what each implies for the encoders.
//
// The kind is byte 0 of the multiplexer's state; the video and audio encoders take it through
// SetContainerKind so that their "automatic" codec and sample rate follow the container.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mpegconv {

constexpr std::uint8_t kOutputKindCount = 9;

enum class OutputKind : std::uint8_t {
    MpegProgramStream = 0,
    Mpeg1SystemStream = 1,
    Vcd = 2,
    Svcd = 3,
    Dvd = 4,
    Avi = 5,
    Asf = 6,
    Mp4 = 7,
    Mp4Avc = 8,
};

// Video codecs the encoder can run. The first five are the values of the codec byte of the
// video state; the last two exist only as automatic choices for ASF.
enum class VideoCodec : std::uint8_t { Auto = 0, Mpeg1 = 1, Mpeg2 = 2, Mpeg4 = 3, H264 = 4, MsMpeg4 = 5, Wmv2 = 6 };
// Audio codecs; the first five are the values of the codec byte of the audio state.
enum class AudioCodec : std::uint8_t { Auto = 0, Mp2 = 1, Mp3 = 2, Aac = 3, Ac3 = 4, Wma2 = 5 };

struct OutputKindInfo {
    const char* name;        // as the multiplexer's page lists it
    const char* container;   // GStreamer element factory
    const char* extension;   // with the dot
    // mpegpsmux names its request pads sink_%u; the others video_%u / audio_%u.
    bool sharedSinkTemplate;
    VideoCodec video;        // what "automatic" picks (ASF: MsMpeg4, else Wmv2)
    AudioCodec audio;        // what "automatic" picks (ASF: Wma2, else Mp3)
    int audioRate;           // automatic sample rate, Hz
    int maxVideoKbps;        // 0: no limit from the kind
};

// The table entry of a kind; kinds past the table fall back to kind 0.
const OutputKindInfo& KindInfo(std::uint8_t kind);
std::vector<std::string> OutputKindNames();

// GStreamer element factories of a codec: encoder, parser (may be null) and the caps the encoder
// produces (fixed down to what the container needs).
struct VideoCodecElements {
    const char* encoder;
    const char* parser;
    const char* caps;
    const char* gpuEncoder;  // VA-API alternative, or null
    bool needsRestamp;       // libav encoders lose their timestamps
};
VideoCodecElements VideoElements(VideoCodec codec);
const char* VideoCodecName(VideoCodec codec);

struct AudioCodecElements {
    const char* encoder;
    const char* parser;
    int minKbps;
    int maxKbps;
};
AudioCodecElements AudioElements(AudioCodec codec);
const char* AudioCodecName(AudioCodec codec);

// Resolves "automatic" against the kind (falling back when a codec's encoder is missing).
VideoCodec ResolveVideoCodec(VideoCodec chosen, std::uint8_t kind);
AudioCodec ResolveAudioCodec(AudioCodec chosen, std::uint8_t kind);

}  // namespace mpegconv
