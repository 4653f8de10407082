// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/audio_encoder/audio_encoder_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace mpegconv {

namespace {

constexpr char kMagic[] = "MPAE";
constexpr std::uint16_t kVersion = 1;
// Allowed stored bit-rate range in kbit/s for each stored codec value, 0 (automatic) through 4
// (AC-3).
constexpr AudioKbpsRange kRanges[] = {{32, 384}, {32, 384}, {32, 320}, {32, 512}, {32, 640}};

// Layer II signals some rates for one channel only, some for two only.
bool Mp2RateFitsChannels(int kbps, int channels) {
    // Mono takes rates up to 192, stereo takes all but 32, 48, 56 and 80, and any other count (0
    // included) takes every rate.
    if (channels == 1) return kbps <= 192;
    if (channels == 2) return kbps != 32 && kbps != 48 && kbps != 56 && kbps != 80;
    return true;
}

}  // namespace

const std::array<std::uint32_t, 4> kAudioSampleRates{0, 32000, 44100, 48000};

// A codec value past the table uses the automatic entry instead of reading outside it.
AudioKbpsRange StoredAudioKbpsRange(std::uint8_t codec) { return kRanges[codec < 5 ? codec : 0]; }

int AutomaticAudioKbps(AudioCodec codec, int channels) {
    // An unknown channel count counts as stereo. The default case covers Layer II and Auto.
    // Example: AAC with 6 channels gives 384, AC-3 gives 448.
    const int ch = channels > 0 ? channels : 2;
    switch (codec) {
    case AudioCodec::Mp3: return ch == 1 ? 96 : 192;
    case AudioCodec::Aac: return 64 * ch;
    case AudioCodec::Ac3: return ch == 1 ? 96 : ch == 2 ? 192 : 448;
    case AudioCodec::Wma2: return ch == 1 ? 64 : 128;
    default: return ch == 1 ? 128 : 224;
    }
}

bool EndsBeforeSegment(std::uint64_t beforeStartNs, std::uint64_t frames, int rate) {
    if (rate <= 0) return false;
    constexpr long double kSecond = 1e9L;
    // The gap is rounded to the nearest sample: 10 ms at 48000 Hz is 480 samples, so a 480-frame
    // buffer starting 10 ms before the start lies wholly outside.
    const long double samples = std::nearbyint(static_cast<long double>(beforeStartNs) * rate / kSecond);
    return samples >= static_cast<long double>(frames);
}

int MaxAudioChannels(AudioCodec codec, std::uint8_t kind) {
    const int codecMax = AudioElements(codec).maxChannels;
    const auto k = static_cast<OutputKind>(kind);
    // VCD and SVCD allow at most stereo whatever the codec; other kinds use the codec's own
    // maximum.
    if (k == OutputKind::Vcd || k == OutputKind::Svcd) return 2;
    return codecMax;
}

std::string AudioChannelsText(int channels) {
    switch (channels) {
    case 0: return "channels as the source";
    case 1: return "mono";
    case 2: return "stereo";
    case 6: return "5.1";
    default: return std::to_string(channels) + " channels";
    }
}

// ---- state ----

namespace {

// Out-of-range values saturate at 0 or 255 instead of wrapping.
std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

std::string AutomaticCodecText(std::uint8_t kind) {
    return std::string("Automatic (") + AudioCodecName(ResolveAudioCodec(AudioCodec::Auto, kind, InstalledCheck())) + " for " +
           KindShortName(kind) + ")";
}

std::vector<SettingWord> SampleRateWords() {
    // Automatic (value 0) comes first; the 0 entry of kAudioSampleRates is skipped so it does not
    // appear twice.
    std::vector<SettingWord> words{{"auto", 0, "Automatic (the disc's or the kind's, else the source's)"}};
    for (std::uint32_t rate : kAudioSampleRates)
        if (rate) words.push_back({std::to_string(rate), static_cast<int>(rate), std::to_string(rate) + " Hz"});
    return words;
}

}  // namespace

const SettingDescriptor<AudioSettings> kAudioCodecSetting{
    .name = "audio-codec",
    .label = "Codec",
    .kind = SettingKind::Choice,
    .words = {{"auto", 0, ""}, {"mp2", 1, "MPEG-1 Layer II"}, {"mp3", 2, "MPEG-1 Layer III"}, {"aac", 3, "AAC"}, {"ac3", 4, "AC-3"}},
    .help = "audio codec",
    .read = [](const AudioSettings& s) { return int(s.codec); },
    .write = [](AudioSettings& s, int v) { s.codec = Byte(v); },
    .refusal = setting::Says<AudioSettings>("The codec must be 0 (automatic) to 4 (AC-3)."),
    .kindText = AutomaticCodecText,
    .inWords = [](const AudioSettings& s, std::uint8_t kind) -> std::string {
        if (s.codec == 0) return setting::InSentence(AutomaticCodecText(kind));
        const SettingWord* w = setting::WordOfValue(kAudioCodecSetting, s.codec);
        const std::string chosen = w ? w->text : std::to_string(s.codec);
        // An explicit codec the container refuses is shown together with the automatic codec
        // written in its place.
        if (!ContainerTakesAudio(kind, static_cast<AudioCodec>(s.codec)))
            return chosen + " (" + KindShortName(kind) + " cannot carry it: " +
                   AudioCodecName(ResolveAudioCodec(AudioCodec::Auto, kind, InstalledCheck())) + " instead)";
        return chosen;
    },
};

const SettingDescriptor<AudioSettings> kChannelsSetting{
    .name = "channels",
    .label = "Channels",
    .kind = SettingKind::Choice,
    .words = {{"auto", 0, "Automatic (the source's; 5.1 down-mixed to stereo where needed)",
               "automatic (the source's, down-mixed where needed)"},
              {"mono", 1, "Mono"},
              {"stereo", 2, "Stereo"}},
    .help = "audio channels",
    .read = [](const AudioSettings& s) { return int(s.channels); },
    .write = [](AudioSettings& s, int v) { s.channels = Byte(v); },
    .refusal = setting::Says<AudioSettings>("Channels must be 0 (automatic), 1 (mono) or 2 (stereo)."),
};

const SettingDescriptor<AudioSettings> kAudioBitRateSetting{
    .name = "audio-kbps",
    .label = "Bit rate",
    .least = 32,
    .most = 640,
    .automatic = true,
    .unit = "kbit/s",
    .help = "audio bit rate, kbit/s (the codec's range)",
    .read = [](const AudioSettings& s) { return int(s.bitrateKbps); },
    .write = [](AudioSettings& s, int v) { s.bitrateKbps = static_cast<std::uint16_t>(std::clamp(v, 0, 65535)); },
    .refusal = [](const AudioSettings& s) {
        // The range follows the stored codec, so a rate accepted for one codec can be refused
        // after the codec changes.
        const AudioKbpsRange r = StoredAudioKbpsRange(s.codec);
        return "The bit rate must be automatic or " + std::to_string(r.lo) + " to " + std::to_string(r.hi) +
               " kbit/s for " + AudioCodecName(static_cast<AudioCodec>(s.codec)) + ".";
    },
    .rangeFor = [](const AudioSettings& s) {
        const AudioKbpsRange r = StoredAudioKbpsRange(s.codec);
        return SettingRange{r.lo, r.hi};
    },
};

const SettingDescriptor<AudioSettings> kSampleRateSetting{
    .name = "sample-rate",
    .label = "Sample rate",
    .kind = SettingKind::Choice,
    .words = SampleRateWords(),
    .help = "audio sample rate, Hz",
    .read = [](const AudioSettings& s) { return static_cast<int>(s.sampleRate); },
    .write = [](AudioSettings& s, int v) { s.sampleRate = static_cast<std::uint32_t>(v); },
    .refusal = setting::Says<AudioSettings>("The sample rate must be automatic, 32000, 44100 or 48000 Hz."),
};

const std::vector<const SettingDescriptor<AudioSettings>*>& AudioSettingList() {
    static const std::vector<const SettingDescriptor<AudioSettings>*> list{&kAudioCodecSetting, &kChannelsSetting,
                                                                          &kAudioBitRateSetting, &kSampleRateSetting};
    return list;
}

std::string AudioSettings::Check() const { return setting::Check(AudioSettingList(), *this); }

state::Bytes AudioSettings::Encode() const {
    using namespace state;
    // Record layout: codec at byte 8, channels at 9, a 16-bit bit rate at 10, a 32-bit sample rate
    // at 12; Seal runs after every field is written.
    Bytes b = NewRecord(kMagic, kVersion, kSize);
    Put8(b, 8, codec);
    Put8(b, 9, channels);
    Put16(b, 10, bitrateKbps);
    Put32(b, 12, sampleRate);
    Seal(b);
    return b;
}

HRESULT AudioSettings::Decode(const state::Bytes& b, AudioSettings& out) {
    using namespace state;
    if (const HRESULT hr = CheckHeader(b, kMagic, kVersion, kSize); Failed(hr)) return hr;
    // Bytes 16 to 28 must be zero as well as the record sealed.
    if (!Sealed(b) || !ZeroRange(b, 16, 28)) return VFW_E_INVALID_FILE_FORMAT;
    AudioSettings s;
    s.codec = Get8(b, 8);
    s.channels = Get8(b, 9);
    s.bitrateKbps = Get16(b, 10);
    s.sampleRate = Get32(b, 12);
    // The whole record must pass Check; on any failure out is left unchanged.
    if (!s.Check().empty()) return VFW_E_INVALID_FILE_FORMAT;
    out = s;
    return S_OK;
}

// ---- plans ----

int SnapAudioKbps(AudioCodec codec, int kbps, int channels) {
    const std::vector<int>& legal = LegalAudioKbps(codec);
    int best = 0;
    // Keeps the legal rate nearest the request, the earlier one on a tie; for Layer II and Auto,
    // rates the channel count cannot use are skipped. If none qualifies, the request comes back
    // unchanged.
    for (int r : legal) {
        if (codec == AudioCodec::Mp2 || codec == AudioCodec::Auto)
            if (!Mp2RateFitsChannels(r, channels)) continue;
        if (!best || std::abs(r - kbps) < std::abs(best - kbps)) best = r;
    }
    return best ? best : kbps;
}

AudioPlan PlanAudio(const AudioSettings& s, std::uint8_t kind, AudioCodec codec, int sourceChannels, int sourceRate) {
    AudioPlan plan;
    const int maxChannels = MaxAudioChannels(codec, kind);
    const DiscRules* disc = DiscRulesOf(kind);
    // The setting wins; a disc with a fixed bit rate forces stereo; otherwise the source's count,
    // capped at the maximum; with no source yet, 0.
    if (s.channels) plan.channels = s.channels;
    // A VCD's sound is always two channels at its one bit rate (224 kbit/s is no mono rate).
    else if (disc && disc->fixedAudioKbps) plan.channels = 2;
    else if (sourceChannels > 0) plan.channels = std::min(sourceChannels, maxChannels);

    const std::vector<int>& rates = LegalAudioRates(codec);
    const auto legal = [&](int r) { return std::find(rates.begin(), rates.end(), r) != rates.end(); };
    // Order: the setting, the kind's fixed rate, a source rate the codec lists, then 44100 for
    // multiples of 11025 if legal, else 48000. Example: 22050 gives 44100, 16000 gives 48000; with
    // no source rate, 0.
    if (s.sampleRate) {
        plan.rate = static_cast<int>(s.sampleRate);
    } else if (const int fixed = KindInfo(kind).audioRate) {
        plan.rate = fixed;
    } else if (sourceRate > 0 && legal(sourceRate)) {
        plan.rate = sourceRate;
    } else if (sourceRate > 0) {
        plan.rate = sourceRate % 11025 == 0 && legal(44100) ? 44100 : 48000;
    }

    if (s.bitrateKbps) plan.kbps = s.bitrateKbps;
    else if (disc && disc->fixedAudioKbps) plan.kbps = disc->fixedAudioKbps;
    else plan.kbps = AutomaticAudioKbps(codec, plan.channels);
    // Explicit and disc rates are snapped too, so the plan asks the encoder only for a listed rate
    // whenever one fits.
    plan.kbps = SnapAudioKbps(codec, plan.kbps, plan.channels);
    return plan;
}

namespace {
// An explicit codec the kind's container cannot carry.
std::optional<std::string> AudioCodecProblem(const AudioSettings& s, std::uint8_t kind, AudioCodec written) {
    const auto chosen = static_cast<AudioCodec>(s.codec);
    // Automatic never counts as a problem, nor does an explicit codec that is actually written.
    if (chosen == AudioCodec::Auto || chosen == written) return std::nullopt;
    return std::string("Audio: ") + AudioCodecName(chosen) + " cannot go into " + KindShortName(kind) + "; " +
           AudioCodecName(written) + " is written instead.";
}

// The disc's own rules for the sound (the codec aside).
std::vector<std::string> AudioDiscRules(const AudioSettings& s, std::uint8_t kind, AudioCodec used) {
    const DiscRules* disc = DiscRulesOf(kind);
    if (!disc) return {};
    std::vector<std::string> problems;
    const std::string name = disc->name;
    if (s.sampleRate && static_cast<int>(s.sampleRate) != disc->audioRate)
        problems.push_back("Audio: " + std::to_string(s.sampleRate) + " Hz breaks the " + name + " rules (" +
                           std::to_string(disc->audioRate) + " Hz).");
    // A disc with a fixed bit rate reports only a mismatch with it; other discs check the rate
    // against their maximum for the codec used.
    if (disc->fixedAudioKbps && s.bitrateKbps && s.bitrateKbps != disc->fixedAudioKbps)
        problems.push_back("Audio: " + std::to_string(s.bitrateKbps) + " kbit/s breaks the " + name + " rules (" +
                           std::to_string(disc->fixedAudioKbps) + " kbit/s).");
    else if (s.bitrateKbps > DiscMaxAudioKbps(*disc, used))
        problems.push_back("Audio: " + std::to_string(s.bitrateKbps) + " kbit/s breaks the " + name + " limit of " +
                           std::to_string(DiscMaxAudioKbps(*disc, used)) + " kbit/s.");
    // Mono is reported only on discs with a fixed bit rate, whose plan forces stereo.
    if (disc->fixedAudioKbps && s.channels == 1) problems.push_back("Audio: a " + name + " carries stereo sound.");
    return problems;
}
}  // namespace

std::vector<std::string> AudioProblems(const AudioSettings& s, std::uint8_t kind, AudioCodec used) {
    std::vector<std::string> problems;
    if (auto codec = AudioCodecProblem(s, kind, used)) problems.push_back(*codec);
    if (s.bitrateKbps) {
        // Snapped with the setting's channels, which may be 0; then Layer II's channel-specific
        // exclusions do not apply.
        const int snapped = SnapAudioKbps(used, s.bitrateKbps, s.channels);
        if (snapped != s.bitrateKbps)
            problems.push_back("Audio: " + std::to_string(s.bitrateKbps) + " kbit/s is not a " + AudioCodecName(used) +
                               " rate; " + std::to_string(snapped) + " kbit/s is used.");
    }
    const std::vector<std::string> disc = AudioDiscRules(s, kind, used);
    problems.insert(problems.end(), disc.begin(), disc.end());
    return problems;
}

std::vector<std::string> AudioDiscProblems(const AudioSettings& s, std::uint8_t kind, AudioCodec written) {
    // Non-disc kinds get no warnings here, and unlike AudioProblems there is no note about
    // snapping the bit rate.
    if (!IsDiscKind(kind)) return {};
    std::vector<std::string> problems;
    if (auto codec = AudioCodecProblem(s, kind, written)) problems.push_back(*codec);
    const std::vector<std::string> disc = AudioDiscRules(s, kind, written);
    problems.insert(problems.end(), disc.begin(), disc.end());
    return problems;
}

}  // namespace mpegconv
