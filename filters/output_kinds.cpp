#include "filters/output_kinds.h"

#include "filters/filter_base.h"

#include <array>

namespace mpegconv {

namespace {
constexpr std::array<OutputKindInfo, kOutputKindCount> kKinds{{
    {"MPEG-2 Program Stream (.mpg)", "mpegpsmux", ".mpg", true, VideoCodec::Mpeg2, AudioCodec::Mp2, 48000, 0},
    {"MPEG-1 System Stream (.mpg)", "avmux_mpeg", ".mpg", false, VideoCodec::Mpeg1, AudioCodec::Mp2, 44100, 0},
    {"VCD (.mpg)", "avmux_vcd", ".mpg", false, VideoCodec::Mpeg1, AudioCodec::Mp2, 44100, 1150},
    {"SVCD (.mpg)", "avmux_svcd", ".mpg", false, VideoCodec::Mpeg2, AudioCodec::Mp2, 44100, 2516},
    {"DVD (.mpg)", "avmux_dvd", ".mpg", false, VideoCodec::Mpeg2, AudioCodec::Mp2, 48000, 9800},
    {"AVI (.avi)", "avimux", ".avi", false, VideoCodec::Mpeg4, AudioCodec::Mp3, 44100, 0},
    {"ASF (.asf)", "avmux_asf", ".asf", false, VideoCodec::MsMpeg4, AudioCodec::Wma2, 44100, 0},
    {"MP4 (.mp4)", "mp4mux", ".mp4", false, VideoCodec::Mpeg4, AudioCodec::Aac, 48000, 0},
    {"MP4 AVC (.mp4)", "mp4mux", ".mp4", false, VideoCodec::H264, AudioCodec::Aac, 48000, 0},
}};
}  // namespace

const OutputKindInfo& KindInfo(std::uint8_t kind) {
    return kKinds[kind < kOutputKindCount ? kind : 0];
}

std::vector<std::string> OutputKindNames() {
    std::vector<std::string> names;
    for (const OutputKindInfo& k : kKinds) names.emplace_back(k.name);
    return names;
}

VideoCodecElements VideoElements(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::Mpeg1:
        return {"avenc_mpeg1video", "mpegvideoparse", "video/mpeg,mpegversion=1,systemstream=false", nullptr, true};
    case VideoCodec::Auto:
    case VideoCodec::Mpeg2:
        return {"avenc_mpeg2video", "mpegvideoparse", "video/mpeg,mpegversion=2,systemstream=false", "vaapimpeg2enc", true};
    case VideoCodec::Mpeg4:
        return {"avenc_mpeg4", "mpeg4videoparse", "video/mpeg,mpegversion=4,systemstream=false", nullptr, true};
    case VideoCodec::H264:
        return {"x264enc", "h264parse", "video/x-h264", "vah264enc", false};
    case VideoCodec::MsMpeg4:
        return {"avenc_msmpeg4", nullptr, "video/x-msmpeg,msmpegversion=43", nullptr, true};
    case VideoCodec::Wmv2:
        return {"avenc_wmv2", nullptr, "video/x-wmv,wmvversion=2", nullptr, true};
    }
    return VideoElements(VideoCodec::Mpeg2);
}

const char* VideoCodecName(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::Auto: return "Automatic";
    case VideoCodec::Mpeg1: return "MPEG-1";
    case VideoCodec::Mpeg2: return "MPEG-2";
    case VideoCodec::Mpeg4: return "MPEG-4 Part 2";
    case VideoCodec::H264: return "H.264";
    case VideoCodec::MsMpeg4: return "MS-MPEG-4 v3";
    case VideoCodec::Wmv2: return "WMV 8";
    }
    return "";
}

AudioCodecElements AudioElements(AudioCodec codec) {
    switch (codec) {
    case AudioCodec::Auto:
    case AudioCodec::Mp2: return {"avenc_mp2", "mpegaudioparse", 32, 384};
    case AudioCodec::Mp3: return {"lamemp3enc", "mpegaudioparse", 32, 320};
    case AudioCodec::Aac: return {"avenc_aac", "aacparse", 32, 512};
    case AudioCodec::Ac3: return {"avenc_ac3", "ac3parse", 32, 640};
    case AudioCodec::Wma2: return {"avenc_wmav2", nullptr, 32, 384};
    }
    return AudioElements(AudioCodec::Mp2);
}

const char* AudioCodecName(AudioCodec codec) {
    switch (codec) {
    case AudioCodec::Auto: return "Automatic";
    case AudioCodec::Mp2: return "MPEG-1 Layer II";
    case AudioCodec::Mp3: return "MPEG-1 Layer III";
    case AudioCodec::Aac: return "AAC";
    case AudioCodec::Ac3: return "AC-3";
    case AudioCodec::Wma2: return "WMA 2";
    }
    return "";
}

VideoCodec ResolveVideoCodec(VideoCodec chosen, std::uint8_t kind) {
    if (chosen != VideoCodec::Auto) return chosen;
    const VideoCodec pick = KindInfo(kind).video;
    if (pick == VideoCodec::MsMpeg4 && !FactoryExists("avenc_msmpeg4")) return VideoCodec::Wmv2;
    return pick;
}

AudioCodec ResolveAudioCodec(AudioCodec chosen, std::uint8_t kind) {
    if (chosen != AudioCodec::Auto) return chosen;
    const AudioCodec pick = KindInfo(kind).audio;
    if (pick == AudioCodec::Wma2 && !FactoryExists("avenc_wmav2")) return AudioCodec::Mp3;
    return pick;
}

}  // namespace mpegconv
