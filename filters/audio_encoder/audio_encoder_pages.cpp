// SPDX-License-Identifier: GPL-2.0-or-later
// The audio encoder's settings page and its report lines.
#include "filters/audio_encoder/audio_encoder.h"

#include <algorithm>

namespace mpegconv {

// The codec the settings write into the current kind (what the next rebuild runs, its encoder
// installed).
AudioCodec MpegAudioEncoderFilter::writtenCodec() const {
    return ResolveAudioCodec(static_cast<AudioCodec>(settings_.codec), kind_);
}

std::vector<std::string> MpegAudioEncoderFilter::ReportLines() const {
    std::vector<std::string> lines;
    lines.push_back("Audio encoder: " + (encoderInUse_.empty() ? std::string("none") : encoderInUse_) + " (" +
                    AudioCodecName(codecInUse_) + ")");
    const int rate = rateInUse_, kbps = kbpsInUse_, channels = channelsInUse_;
    const int maxChannels = MaxAudioChannels(codecInUse_, kind_);
    std::string bitrate = std::to_string(kbps) + " kbit/s";
    // Before a stream arrived, an automatic rate that follows the source's channels is not
    // known yet: the rule is given instead of a number.
    if (!formatKnown_ && channels == 0 && !settings_.bitrateKbps) {
        bitrate = "the bit rate for the source's channels (mono " + std::to_string(AutomaticAudioKbps(codecInUse_, 1)) +
                  ", stereo " + std::to_string(AutomaticAudioKbps(codecInUse_, 2));
        if (maxChannels >= 6) bitrate += ", 5.1 " + std::to_string(AutomaticAudioKbps(codecInUse_, 6));
        bitrate += " kbit/s)";
    }
    lines.push_back("Audio: " + bitrate + ", " +
                    (rate ? std::to_string(rate) + " Hz" : std::string("the source's sample rate")) + ", " +
                    AudioChannelsText(channels) +
                    (channels == 0 ? " (at most " + AudioChannelsText(maxChannels) + ")" : std::string()));
    for (const std::string& p : AudioProblems(settings_, kind_, writtenCodec())) lines.push_back("Warning: " + p);
    if (!lastError_.empty()) lines.push_back("Warning: Audio: " + lastError_);
    return lines;
}

std::vector<std::string> MpegAudioEncoderFilter::DiscRuleWarnings() const {
    std::vector<std::string> lines;
    for (const std::string& p : AudioDiscProblems(settings_, kind_, writtenCodec())) lines.push_back("Warning: " + p);
    return lines;
}

std::vector<PropertyPage> MpegAudioEncoderFilter::GetPages() {
    using K = PropertyField::Kind;
    PropertyPage page;
    page.title = "MPEG Audio";
    const std::uint8_t kind = kind_;
    const AudioCodec autoCodec = ResolveAudioCodec(AudioCodec::Auto, kind);

    PropertyField codec = DescribedField(kAudioCodecSetting);
    codec.tip = "A codec the output kind cannot carry is replaced by the automatic one. Discs take Layer II (DVD also AC-3).";
    codec.set = SettingsSetter([](AudioSettings& s, int v) {
        kAudioCodecSetting.write(s, v);
        // Keep an explicit bit rate legal for the new codec.
        if (s.codec <= 4 && s.bitrateKbps) {
            const AudioKbpsRange r = StoredAudioKbpsRange(s.codec);
            const auto c = static_cast<AudioCodec>(s.codec == 0 ? 1 : s.codec);
            s.bitrateKbps = static_cast<std::uint16_t>(SnapAudioKbps(c, std::clamp<int>(s.bitrateKbps, r.lo, r.hi), s.channels));
        }
    });
    page.fields.push_back(codec);

    PropertyField channels = DescribedField(kChannelsSetting);
    channels.tip = "Layer II, Layer III, WMA and the VCD and SVCD carry at most stereo; AAC and AC-3 up to 5.1.";
    page.fields.push_back(channels);

    // One bit-rate list per codec, each offering only the rates that codec signals; only the one
    // of the codec shown (or the one "automatic" picks) is on the page. WMA 2 comes only through
    // "automatic" on ASF, and takes the range of an automatic codec.
    for (AudioCodec c : {AudioCodec::Mp2, AudioCodec::Mp3, AudioCodec::Aac, AudioCodec::Ac3, AudioCodec::Wma2}) {
        const std::vector<int>& legal = LegalAudioKbps(c);
        const AudioKbpsRange r = StoredAudioKbpsRange(c == AudioCodec::Wma2 ? 0 : static_cast<std::uint8_t>(c));
        std::vector<int> offered;
        for (int k : legal)
            if (k >= r.lo && k <= r.hi) offered.push_back(k);
        PropertyField rate;
        rate.label = std::string(AudioCodecName(c)) + " " + setting::InSentence(kAudioBitRateSetting.label);
        rate.hiddenUnlessApplies = true;
        rate.kind = K::Choice;
        rate.choices.push_back("Automatic");
        for (int k : offered) rate.choices.push_back(std::to_string(k) + " kbit/s");
        rate.maximum = static_cast<int>(offered.size());
        rate.tip = std::string("The rates ") + AudioCodecName(c) + " can signal. Automatic follows the source's channels.";
        if (c == AudioCodec::Mp2) rate.tip += " VCD: 224 kbit/s. Below 64 kbit/s for mono only, above 192 for stereo only.";
        if (c == AudioCodec::Ac3) rate.tip += " DVD: at most 448 kbit/s.";
        rate.get = [this, offered, c] {
            if (!settings_.bitrateKbps) return 0;
            const int snapped = SnapAudioKbps(c, settings_.bitrateKbps, 0);
            const auto it = std::find(offered.begin(), offered.end(), snapped);
            return it == offered.end() ? 0 : static_cast<int>(it - offered.begin()) + 1;
        };
        rate.set = SettingsSetter([offered](AudioSettings& s, int v) {
            if (v <= 0) s.bitrateKbps = v == 0 ? 0 : 1;  // 1 is refused by Check
            else s.bitrateKbps = static_cast<std::uint16_t>(v <= static_cast<int>(offered.size()) ? offered[v - 1] : 1);
        });
        rate.enabledWhen = [c, autoCodec, kind](const std::vector<int>& shown) {
            if (shown.empty()) return false;
            const auto chosen = static_cast<AudioCodec>(std::clamp(shown[0], 0, 4));
            return ResolveAudioCodec(chosen, kind) == c || (chosen == AudioCodec::Auto && autoCodec == c);
        };
        page.fields.push_back(rate);
    }

    PropertyField rate = DescribedField(kSampleRateSetting);
    rate.tip = "VCD and SVCD: 44100 Hz. DVD: 48000 Hz.";
    page.fields.push_back(rate);

    page.status = [this] { return StatusText(ReportLines()); };
    return {page};
}

}  // namespace mpegconv
