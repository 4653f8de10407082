// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/run_settings.h"

#include "filters/filter_registry.h"
#include "filters/output_kinds.h"
#include "pipeline/encode_start.h"
#include "pipeline/filter_settings.h"
#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mpegconv::cli {

namespace {

// A choice: the word the option takes, the stored value, and how --show-settings says it.
struct Word {
    const char* word;
    int value;
    const char* words;
};

const std::vector<Word> kVideoCodecs{{"auto", 0, nullptr}, {"mpeg1", 1, "MPEG-1"}, {"mpeg2", 2, "MPEG-2"},
                                     {"mpeg4", 3, "MPEG-4 Part 2"}, {"h264", 4, "H.264"}};
const std::vector<Word> kRateControls{{"constant", 0, "constant bit rate"},
                                      {"variable", 1, "variable bit rate with maximum"},
                                      {"quality", 2, "constant quality"}};
const std::vector<Word> kScans{{"progressive", 0, "progressive"}, {"interlaced", 1, "interlaced"}};
const std::vector<Word> kAspects{{"auto", 0, "automatic (as the picture)"}, {"4:3", 1, "4:3"}, {"16:9", 2, "16:9"}};
const std::vector<Word> kAudioCodecs{{"auto", 0, nullptr}, {"mp2", 1, "MPEG-1 Layer II"}, {"mp3", 2, "MPEG-1 Layer III"},
                                     {"aac", 3, "AAC"}, {"ac3", 4, "AC-3"}};
const std::vector<Word> kChannels{{"auto", 0, "automatic (the source's, down-mixed where needed)"},
                                  {"mono", 1, "mono"}, {"stereo", 2, "stereo"}};
const std::vector<Word> kSampleRates{{"auto", 0, "automatic (the disc's or the kind's, else the source's)"},
                                     {"32000", 32000, "32000 Hz"}, {"44100", 44100, "44100 Hz"}, {"48000", 48000, "48000 Hz"}};
const std::vector<Word> kShapes{{"keep", 0, "keep the shape (black bars)"}, {"stretch", 1, "stretch to fill"}};
const std::vector<Word> kDeinterlace{{"off", 0, "off"}, {"auto", 1, "automatic (interlaced sources, unless the codec keeps fields)"}, {"on", 2, "on"}};
const std::vector<Word> kFrameRates{{"auto", 0, "automatic (the source's; the disc's for VCD, SVCD, DVD)"},
                                    {"23.976", 1, "23.976 fps"}, {"24", 2, "24 fps"}, {"25", 3, "25 fps"},
                                    {"29.97", 4, "29.97 fps"}, {"30", 5, "30 fps"}, {"50", 6, "50 fps"},
                                    {"59.94", 7, "59.94 fps"}, {"60", 8, "60 fps"},
                                    {"source", 9, "same as source (also on discs)"}};
const std::vector<Word> kKinds{{"mpeg2-ps", 0, nullptr}, {"mpeg1-system", 1, nullptr}, {"vcd", 2, nullptr},
                               {"svcd", 3, nullptr}, {"dvd", 4, nullptr}, {"avi", 5, nullptr},
                               {"asf", 6, nullptr}, {"mp4", 7, nullptr}, {"mp4-avc", 8, nullptr}};

// The table, in the order of the pages and their fields.
const std::vector<SettingOption> kOptions{
    {"kind", SettingsPage::Muxer, "output kind", "0-8|mpeg2-ps|mpeg1-system|vcd|svcd|dvd|avi|asf|mp4|mp4-avc",
     "output kind (default: the saved one, see --show-settings)"},
    {"video-codec", SettingsPage::Video, "codec", "auto|mpeg1|mpeg2|mpeg4|h264", "video codec"},
    {"rate-control", SettingsPage::Video, "rate control", "constant|variable|quality", "video rate control"},
    {"video-kbps", SettingsPage::Video, "bit rate", "auto|100-50000", "video bit rate, kbit/s"},
    {"max-kbps", SettingsPage::Video, "maximum bit rate", "auto|100-80000", "peak video bit rate (variable rate), kbit/s"},
    {"quantiser", SettingsPage::Video, "quantiser", "2-31", "quantiser for constant quality (lower: better)"},
    {"gop", SettingsPage::Video, "GOP length", "auto|1-300", "frames from one key frame to the next"},
    {"b-frames", SettingsPage::Video, "B-frames", "0-2", "B-frames (H.264 only)"},
    {"scan", SettingsPage::Video, "scan", "progressive|interlaced", "interlaced or progressive coding"},
    {"aspect", SettingsPage::Video, "display aspect", "auto|4:3|16:9", "display aspect written into the stream"},
    {"audio-codec", SettingsPage::Audio, "codec", "auto|mp2|mp3|aac|ac3", "audio codec"},
    {"channels", SettingsPage::Audio, "channels", "auto|mono|stereo", "audio channels"},
    {"audio-kbps", SettingsPage::Audio, "bit rate", "auto|32-640", "audio bit rate, kbit/s (the codec's range)"},
    {"sample-rate", SettingsPage::Audio, "sample rate", "auto|32000|44100|48000", "audio sample rate, Hz"},
    {"size", SettingsPage::Scaler, "output size", "auto|source|WxH", "picture size (WxH: even, 16 to 4096)"},
    {"shape", SettingsPage::Scaler, "shape", "keep|stretch", "keep the shape with black bars, or stretch"},
    {"deinterlace", SettingsPage::Scaler, "deinterlace", "off|auto|on", "deinterlacing"},
    {"frame-rate", SettingsPage::Scaler, "frame rate", "auto|source|23.976|24|25|29.97|30|50|59.94|60", "frame rate"},
};

std::string Name(const SettingOption& option) { return option.name; }

const Word* ByWord(const std::vector<Word>& words, const std::string& text) {
    for (const Word& w : words)
        if (text == w.word) return &w;
    return nullptr;
}

const Word* ByValue(const std::vector<Word>& words, int value) {
    for (const Word& w : words)
        if (value == w.value) return &w;
    return nullptr;
}

std::string Choices(const std::vector<Word>& words) {
    std::string text;
    for (const Word& w : words) text += (text.empty() ? "" : ", ") + std::string(w.word);
    return text;
}

// A whole number in [lo, hi], or "auto"/"automatic" for 0 when `automatic` allows it.
std::optional<int> Number(const std::string& text, int lo, int hi, bool automatic) {
    if (automatic && (text == "auto" || text == "automatic")) return 0;
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int value = std::stoi(text);
    if (automatic && value == 0) return 0;
    if (value < lo || value > hi) return std::nullopt;
    return value;
}

std::string Refusal(const SettingOption& option, const std::string& value, const std::string& takes) {
    return "--" + Name(option) + " takes " + takes + ", not \"" + value + "\"";
}

std::string Kbps(std::uint32_t kbps) { return kbps ? std::to_string(kbps) + " kbit/s" : "automatic"; }

VideoCodec ChosenVideo(const RunSettings& s) { return static_cast<VideoCodec>(s.video.codec); }
AudioCodec ChosenAudio(const RunSettings& s) { return static_cast<AudioCodec>(s.audio.codec); }

// The codec the encoder will run, "automatic" resolved against the kind.
VideoCodec VideoCodecInUse(const RunSettings& s) {
    const VideoCodec chosen = ChosenVideo(s);
    return ContainerTakesVideo(s.kind, chosen) ? ResolveVideoCodec(chosen, s.kind) : ResolveVideoCodec(VideoCodec::Auto, s.kind);
}

}  // namespace

const std::vector<SettingOption>& SettingOptions() { return kOptions; }

const SettingOption* FindSettingOption(const std::string& name) {
    for (const SettingOption& option : kOptions)
        if (name == option.name) return &option;
    return nullptr;
}

std::string ApplySetting(RunSettings& s, const SettingOption& option, const std::string& given) {
    const std::string name = option.name;
    // Words are taken in any case ("DVD", "Auto", "720X576"); a refusal quotes what was given.
    std::string value = given;
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    auto choose = [&](const std::vector<Word>& words, auto store) -> std::string {
        const Word* w = ByWord(words, value);
        if (!w) return Refusal(option, given, Choices(words));
        store(w->value);
        return {};
    };
    auto number = [&](int lo, int hi, bool automatic, auto store) -> std::string {
        const std::optional<int> n = Number(value, lo, hi, automatic);
        if (!n) {
            return Refusal(option, given, (automatic ? "auto or " : "") + std::to_string(lo) + " to " + std::to_string(hi));
        }
        store(*n);
        return {};
    };
    auto byte = [](int v) { return static_cast<std::uint8_t>(v); };

    if (name == "kind") {
        if (const std::optional<int> n = Number(value, 0, kOutputKindCount - 1, false)) {
            s.kind = byte(*n);
            return {};
        }
        const Word* w = ByWord(kKinds, value);
        if (!w) return "--kind takes 0 to 8 or " + Choices(kKinds) + ", not \"" + given + "\"";
        s.kind = byte(w->value);
        return {};
    }
    if (name == "video-codec") return choose(kVideoCodecs, [&](int v) { s.video.codec = byte(v); });
    if (name == "rate-control") return choose(kRateControls, [&](int v) { s.video.rateControl = byte(v); });
    if (name == "video-kbps") return number(100, 50000, true, [&](int v) { s.video.bitrateKbps = static_cast<std::uint32_t>(v); });
    if (name == "max-kbps") return number(100, 80000, true, [&](int v) { s.video.maxBitrateKbps = static_cast<std::uint32_t>(v); });
    if (name == "quantiser") return number(2, 31, false, [&](int v) { s.video.quantiser = byte(v); });
    if (name == "gop") return number(1, 300, true, [&](int v) { s.video.gop = static_cast<std::uint16_t>(v); });
    if (name == "b-frames") return number(0, 2, false, [&](int v) { s.video.bFrames = byte(v); });
    if (name == "scan") return choose(kScans, [&](int v) { s.video.interlace = byte(v); });
    if (name == "aspect") return choose(kAspects, [&](int v) { s.video.aspect = byte(v); });
    if (name == "audio-codec") return choose(kAudioCodecs, [&](int v) { s.audio.codec = byte(v); });
    if (name == "channels") return choose(kChannels, [&](int v) { s.audio.channels = byte(v); });
    if (name == "audio-kbps") return number(32, 640, true, [&](int v) { s.audio.bitrateKbps = static_cast<std::uint16_t>(v); });
    if (name == "sample-rate") return choose(kSampleRates, [&](int v) { s.audio.sampleRate = static_cast<std::uint32_t>(v); });
    if (name == "shape") return choose(kShapes, [&](int v) { s.scaler.shape = byte(v); });
    if (name == "deinterlace") return choose(kDeinterlace, [&](int v) { s.scaler.deinterlace = byte(v); });
    if (name == "frame-rate") return choose(kFrameRates, [&](int v) { s.scaler.frameRate = byte(v); });
    if (name == "size") {
        if (value == "auto" || value == "automatic") { s.scaler.sizeMode = ScalerSettings::kSizeAutomatic; return {}; }
        if (value == "source") { s.scaler.sizeMode = ScalerSettings::kSizeSource; return {}; }
        const std::size_t x = value.find('x');
        const std::optional<int> w = x == std::string::npos ? std::nullopt : Number(value.substr(0, x), 16, 4096, false);
        const std::optional<int> h = x == std::string::npos ? std::nullopt : Number(value.substr(x + 1), 16, 4096, false);
        if (!w || !h || *w % 2 || *h % 2) return Refusal(option, given, "auto, source or WIDTHxHEIGHT (even, 16 to 4096)");
        // A size the page lists by name is chosen by name, so --show-settings says it as the page does.
        for (std::size_t i = 0; i < kScalerSizes.size(); ++i) {
            if (kScalerSizes[i].width == *w && kScalerSizes[i].height == *h) {
                s.scaler.sizeMode = static_cast<std::uint8_t>(ScalerSettings::kSizeNamed + i);
                return {};
            }
        }
        s.scaler.sizeMode = ScalerSettings::kSizeCustom;
        s.scaler.width = static_cast<std::uint16_t>(*w);
        s.scaler.height = static_cast<std::uint16_t>(*h);
        return {};
    }
    return "--" + name + " is not a setting";
}

std::string SettingValue(const RunSettings& s, const SettingOption& option) {
    const std::string name = option.name;
    auto word = [](const std::vector<Word>& words, int v) {
        const Word* w = ByValue(words, v);
        return w ? std::string(w->word) : std::to_string(v);
    };
    auto automatic = [](unsigned v) { return v ? std::to_string(v) : std::string("auto"); };
    if (name == "kind") return word(kKinds, s.kind);
    if (name == "video-codec") return word(kVideoCodecs, s.video.codec);
    if (name == "rate-control") return word(kRateControls, s.video.rateControl);
    if (name == "video-kbps") return automatic(s.video.bitrateKbps);
    if (name == "max-kbps") return automatic(s.video.maxBitrateKbps);
    if (name == "quantiser") return std::to_string(s.video.quantiser);
    if (name == "gop") return automatic(s.video.gop);
    if (name == "b-frames") return std::to_string(s.video.bFrames);
    if (name == "scan") return word(kScans, s.video.interlace);
    if (name == "aspect") return word(kAspects, s.video.aspect);
    if (name == "audio-codec") return word(kAudioCodecs, s.audio.codec);
    if (name == "channels") return word(kChannels, s.audio.channels);
    if (name == "audio-kbps") return automatic(s.audio.bitrateKbps);
    if (name == "sample-rate") return word(kSampleRates, static_cast<int>(s.audio.sampleRate));
    if (name == "shape") return word(kShapes, s.scaler.shape);
    if (name == "deinterlace") return word(kDeinterlace, s.scaler.deinterlace);
    if (name == "frame-rate") return word(kFrameRates, s.scaler.frameRate);
    if (name == "size") {
        const ScalerSettings& c = s.scaler;
        if (c.sizeMode == ScalerSettings::kSizeAutomatic) return "auto";
        if (c.sizeMode == ScalerSettings::kSizeSource) return "source";
        if (c.sizeMode >= ScalerSettings::kSizeNamed && c.sizeMode - ScalerSettings::kSizeNamed < int(kScalerSizes.size())) {
            const ScalerSize& named = kScalerSizes[c.sizeMode - ScalerSettings::kSizeNamed];
            return std::to_string(named.width) + "x" + std::to_string(named.height);
        }
        return std::to_string(c.width) + "x" + std::to_string(c.height);
    }
    return {};
}

std::string SettingInWords(const RunSettings& s, const SettingOption& option) {
    const std::string name = option.name;
    auto words = [](const std::vector<Word>& table, int v) {
        const Word* w = ByValue(table, v);
        return w && w->words ? std::string(w->words) : std::to_string(v);
    };
    const bool quality = s.video.rateControl == 2;
    if (name == "kind") return KindInWords(s.kind);
    if (name == "video-codec") {
        if (s.video.codec == 0)
            return std::string("automatic (") + VideoCodecName(VideoCodecInUse(s)) + " for " + KindShortName(s.kind) + ")";
        if (!ContainerTakesVideo(s.kind, ChosenVideo(s)))
            return words(kVideoCodecs, s.video.codec) + " (" + KindShortName(s.kind) + " cannot carry it: " +
                   VideoCodecName(VideoCodecInUse(s)) + " instead)";
        return words(kVideoCodecs, s.video.codec);
    }
    if (name == "rate-control") return words(kRateControls, s.video.rateControl);
    if (name == "video-kbps") return Kbps(s.video.bitrateKbps) + (quality ? " (not used with constant quality)" : "");
    if (name == "max-kbps")
        return Kbps(s.video.maxBitrateKbps) + (s.video.rateControl != 1 ? " (used with variable bit rate only)" : "");
    if (name == "quantiser") return std::to_string(s.video.quantiser) + (quality ? "" : " (used with constant quality only)");
    if (name == "gop") return s.video.gop ? std::to_string(s.video.gop) + " frames" : "automatic";
    if (name == "b-frames")
        return std::to_string(s.video.bFrames) + (VideoCodecInUse(s) == VideoCodec::H264 ? "" : " (used with H.264 only)");
    if (name == "scan") return words(kScans, s.video.interlace);
    if (name == "aspect") return words(kAspects, s.video.aspect);
    if (name == "audio-codec") {
        const AudioCodec automatic = ResolveAudioCodec(AudioCodec::Auto, s.kind);
        if (s.audio.codec == 0) return std::string("automatic (") + AudioCodecName(automatic) + " for " + KindShortName(s.kind) + ")";
        if (!ContainerTakesAudio(s.kind, ChosenAudio(s)))
            return words(kAudioCodecs, s.audio.codec) + " (" + KindShortName(s.kind) + " cannot carry it: " +
                   AudioCodecName(automatic) + " instead)";
        return words(kAudioCodecs, s.audio.codec);
    }
    if (name == "channels") return words(kChannels, s.audio.channels);
    if (name == "audio-kbps") return Kbps(s.audio.bitrateKbps);
    if (name == "sample-rate") return words(kSampleRates, static_cast<int>(s.audio.sampleRate));
    if (name == "size") {
        const ScalerSettings& c = s.scaler;
        if (c.sizeMode == ScalerSettings::kSizeAutomatic) return "automatic (the source's; the disc's for VCD, SVCD, DVD)";
        if (c.sizeMode == ScalerSettings::kSizeSource) return "same as source (also on discs)";
        if (c.sizeMode >= ScalerSettings::kSizeNamed && c.sizeMode - ScalerSettings::kSizeNamed < int(kScalerSizes.size()))
            return kScalerSizes[c.sizeMode - ScalerSettings::kSizeNamed].label;
        return std::to_string(c.width) + " × " + std::to_string(c.height);
    }
    if (name == "shape") return words(kShapes, s.scaler.shape);
    if (name == "deinterlace") return words(kDeinterlace, s.scaler.deinterlace);
    if (name == "frame-rate") return words(kFrameRates, s.scaler.frameRate);
    return {};
}

std::string KindInWords(std::uint8_t kind) { return KindInfo(kind).name; }

namespace {

constexpr std::string_view kFiles[kSettingsFileCount] = {kVideoConfig, kAudioConfig, kScalerConfig, kMuxerConfig};
constexpr std::string_view kMonikers[kSettingsFileCount] = {moniker::Video, moniker::Audio, moniker::Scaler, moniker::Muxer};

}  // namespace

LoadedSettings LoadRunSettings(FilterRegistry& registry) {
    LoadedSettings loaded;
    std::shared_ptr<IBaseFilter> filters[kSettingsFileCount];
    for (int i = 0; i < kSettingsFileCount; ++i) {
        filters[i] = registry.CreateFilter(std::string(kMonikers[i]));
        IPersistStream* state = QueryInterface<IPersistStream>(filters[i].get());
        if (!state) continue;  // a filter that cannot be made is reported when the graph is built
        const std::string path = SettingsPath(kFiles[i]);
        // A window saving the file at this moment holds it briefly: that alone is waited for.
        const SettingsLoadResult result = LoadSettingsWaiting(state, path);
        if (result.outcome == SettingsLoad::Missing) continue;  // nothing saved: the filter's defaults
        if (!result.Loaded()) {
            loaded.error = SettingsLoadProblem(path, result);
            return loaded;
        }
        loaded.origin[i] = SettingsOrigin::Saved;
    }
    ReadFilterSettings(filters[kVideoFile].get(), filters[kAudioFile].get(), filters[kScalerFile].get(),
                       filters[kMuxerFile].get(), loaded.settings);
    return loaded;
}

std::string ApplyChanges(RunSettings& settings, const SettingChanges& changes) {
    bool maxGiven = false;
    for (const auto& [option, value] : changes) {
        if (std::string(option->name) == "max-kbps") maxGiven = true;
    }
    for (const auto& [option, value] : changes) {
        const std::string why = ApplySetting(settings, *option, value);
        if (!why.empty()) return why;
    }
    VideoSettings& v = settings.video;
    if (!maxGiven && v.maxBitrateKbps && v.maxBitrateKbps < v.bitrateKbps) v.maxBitrateKbps = v.bitrateKbps;
    for (const std::string& why : {v.Check(), settings.audio.Check(), settings.scaler.Check()}) {
        if (!why.empty()) return "these settings cannot be used together: " + why;
    }
    return {};
}

std::string DescribeSettings(const LoadedSettings& loaded, const RunSettings& settings, const SettingChanges& changes,
                             const std::string& folderNote, const std::vector<std::string>& ruleBreaks) {
    std::string text = "Settings folder: " + SettingsFolder() + (folderNote.empty() ? "" : " (" + folderNote + ")") + "\n";
    struct Section {
        SettingsPage page;
        const char* title;
        SettingsFileIndex file;
    };
    const Section sections[] = {{SettingsPage::Muxer, "Multiplexer", kMuxerFile},
                                {SettingsPage::Video, "Video encoder", kVideoFile},
                                {SettingsPage::Audio, "Audio encoder", kAudioFile},
                                {SettingsPage::Scaler, "Scaler", kScalerFile}};
    for (const Section& section : sections) {
        const bool saved = loaded.origin[section.file] == SettingsOrigin::Saved;
        text += std::string(section.title) + " (" + std::string(kFiles[section.file]) +
                (saved ? "" : ": none saved, the defaults") + "):\n";
        for (const SettingOption& option : kOptions) {
            if (option.page != section.page) continue;
            const bool changed = std::any_of(changes.begin(), changes.end(), [&](const auto& c) { return c.first == &option; });
            std::string line = "  " + std::string(option.label) + ": " + SettingInWords(settings, option);
            line += changed ? "  [this run: " : "  [";
            line += "--" + Name(option) + " " + SettingValue(settings, option) + "]";
            text += line + "\n";
        }
        if (section.page == SettingsPage::Video) {
            text += std::string("  GPU encoder: ") + (settings.video.gpu ? "VA-API when one answers, else software" : "software") +
                    "  [--" + (settings.video.gpu ? "gpu" : "no-gpu") + "]\n";
        }
    }
    if (!ruleBreaks.empty()) {
        text += "Warnings:\n";
        for (const std::string& p : ruleBreaks) text += "  " + p + "\n";
    }
    return text;
}

}  // namespace mpegconv::cli
