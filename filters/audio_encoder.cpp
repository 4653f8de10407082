#include "filters/audio_encoder.h"

#include "filters/element_props.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace mpegconv {

namespace {

constexpr char kMagic[] = "MPAE";
constexpr std::uint16_t kVersion = 1;

// Bit rates (kbit/s) each codec's bitstream can signal; empty: any.
std::vector<int> LegalRates(AudioCodec codec) {
    switch (codec) {
    case AudioCodec::Auto:
    case AudioCodec::Mp2: return {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    case AudioCodec::Mp3: return {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    case AudioCodec::Ac3:
        return {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
    default: return {};
    }
}

int SnapBitrate(AudioCodec codec, int kbps) {
    const AudioCodecElements e = AudioElements(codec);
    kbps = std::clamp(kbps, e.minKbps, e.maxKbps);
    const std::vector<int> legal = LegalRates(codec);
    if (legal.empty()) return kbps;
    return *std::min_element(legal.begin(), legal.end(),
                             [kbps](int a, int b) { return std::abs(a - kbps) < std::abs(b - kbps); });
}

}  // namespace

std::string AudioSettings::Check() const {
    if (codec > 4) return "The codec must be 0 (automatic) to 4 (AC-3).";
    if (channels > 2) return "Channels must be 0 (same as source), 1 (mono) or 2 (stereo).";
    const AudioCodecElements e = AudioElements(static_cast<AudioCodec>(codec));
    if (bitrateKbps < e.minKbps || bitrateKbps > e.maxKbps)
        return "The bit rate must be " + std::to_string(e.minKbps) + " to " + std::to_string(e.maxKbps) +
               " kbit/s for " + AudioCodecName(static_cast<AudioCodec>(codec)) + ".";
    if (sampleRate != 0 && sampleRate != 32000 && sampleRate != 44100 && sampleRate != 48000)
        return "The sample rate must be automatic, 32000, 44100 or 48000 Hz.";
    return {};
}

state::Bytes AudioSettings::Encode() const {
    using namespace state;
    Bytes b(kSize, 0);
    PutTag(b, 0, kMagic);
    Put16(b, 4, kVersion);
    Put16(b, 6, kSize);
    Put8(b, 8, codec);
    Put8(b, 9, channels);
    Put16(b, 10, bitrateKbps);
    Put32(b, 12, sampleRate);
    Put32(b, 28, Crc32(b.data(), 28));
    return b;
}

HRESULT AudioSettings::Decode(const state::Bytes& b, AudioSettings& out) {
    using namespace state;
    if (b.size() != kSize) return STG_E_READFAULT;
    if (!HasTag(b, 0, kMagic) || Get16(b, 4) != kVersion || Get16(b, 6) != kSize)
        return VFW_E_INVALID_FILE_FORMAT;
    if (Crc32(b.data(), 28) != Get32(b, 28) || !ZeroRange(b, 16, 28)) return VFW_E_INVALID_FILE_FORMAT;
    AudioSettings s;
    s.codec = Get8(b, 8);
    s.channels = Get8(b, 9);
    s.bitrateKbps = Get16(b, 10);
    s.sampleRate = Get32(b, 12);
    if (!s.Check().empty()) return VFW_E_INVALID_FILE_FORMAT;
    out = s;
    return S_OK;
}

std::shared_ptr<MpegAudioEncoderFilter> MpegAudioEncoderFilter::Create() {
    if (!FactoriesExist({"audioconvert", "audioresample", "capsfilter", "avenc_mp2", "mpegaudioparse"}))
        return nullptr;
    return std::shared_ptr<MpegAudioEncoderFilter>(new MpegAudioEncoderFilter());
}

MpegAudioEncoderFilter::MpegAudioEncoderFilter() : FilterBase("Audio") {
    sinkGhost_ = AddGhost("sink", GST_PAD_SINK);
    srcGhost_ = AddGhost("src", GST_PAD_SRC);
    Rebuild();
}

void MpegAudioEncoderFilter::Rebuild() {
    Retarget(sinkGhost_, nullptr, nullptr);
    Retarget(srcGhost_, nullptr, nullptr);
    ClearInner();
    pending_ = false;
    lastError_.clear();

    AudioCodec codec = ResolveAudioCodec(static_cast<AudioCodec>(settings_.codec), kind_);
    if (!FactoryExists(AudioElements(codec).encoder)) {
        lastError_ = std::string("The encoder ") + AudioElements(codec).encoder + " for " +
                     AudioCodecName(codec) + " is not installed; using MPEG-1 Layer II.";
        codec = AudioCodec::Mp2;
    }
    const AudioCodecElements parts = AudioElements(codec);
    codecInUse_ = codec;

    const OutputKindInfo& kind = KindInfo(kind_);
    const auto k = static_cast<OutputKind>(kind_);
    const bool disc = k == OutputKind::Vcd || k == OutputKind::Svcd || k == OutputKind::Dvd;
    // Disc kinds fix the sample rate; VCD fixes the whole audio format.
    rateInUse_ = disc || settings_.sampleRate == 0 ? kind.audioRate : static_cast<int>(settings_.sampleRate);
    int kbps = settings_.bitrateKbps;
    int channels = settings_.channels;
    if (k == OutputKind::Vcd) {
        kbps = 224;
        channels = 2;
    }
    kbpsInUse_ = SnapBitrate(codec, kbps);

    GstElement* convert = AddInner("audioconvert", "convert");
    GstElement* resample = AddInner("audioresample", "resample");
    GstElement* caps = AddInner("capsfilter", "caps");
    GstElement* encoder = AddInner(parts.encoder, "encoder");
    GstElement* parser = parts.parser ? AddInner(parts.parser, "parser") : AddInner("identity", "parser");
    if (!convert || !resample || !caps || !encoder || !parser) {
        lastError_ = "A GStreamer element of the audio encoder is missing.";
        encoderInUse_.clear();
        return;
    }
    encoderInUse_ = parts.encoder;

    std::string capsText = "audio/x-raw,rate=" + std::to_string(rateInUse_);
    capsText += channels == 0 ? ",channels=[1,2]" : ",channels=" + std::to_string(channels);
    CapsHandle fixed = CapsHandle::adopt(gst_caps_from_string(capsText.c_str()));
    g_object_set(caps, "caps", fixed.get(), nullptr);

    if (codec == AudioCodec::Mp3) {
        SetPropertyText(encoder, "target", "bitrate");
        SetPropertyInt(encoder, "bitrate", kbpsInUse_);
        SetPropertyText(encoder, "cbr", "true");
    } else {
        SetPropertyInt(encoder, "bitrate", static_cast<long long>(kbpsInUse_) * 1000);
    }

    if (!LinkChain({convert, resample, caps, encoder, parser})) {
        lastError_ = "The audio encoder chain could not be linked.";
        return;
    }
    Retarget(sinkGhost_, convert, "sink");
    Retarget(srcGhost_, parser, "src");
}

HRESULT MpegAudioEncoderFilter::Stop() {
    const HRESULT hr = FilterBase::Stop();
    if (pending_ && IsIdle()) Rebuild();
    return hr;
}

void MpegAudioEncoderFilter::ApplyOrDefer() {
    if (IsIdle()) Rebuild();
    else pending_ = true;
}

std::string MpegAudioEncoderFilter::SetSettings(const AudioSettings& s) {
    std::string why = s.Check();
    if (!why.empty()) return why;
    if (s == settings_) return {};
    settings_ = s;
    dirty_ = true;
    ApplyOrDefer();
    return {};
}

void MpegAudioEncoderFilter::SetContainerKind(std::uint8_t kind) {
    if (kind >= kOutputKindCount || kind == kind_) return;
    kind_ = kind;
    ApplyOrDefer();
}

HRESULT MpegAudioEncoderFilter::Load(IStream& stream) {
    state::Bytes record;
    HRESULT hr = state::ReadRecord(stream, AudioSettings::kSize, record);
    if (Failed(hr)) return hr;
    AudioSettings parsed;
    hr = AudioSettings::Decode(record, parsed);
    if (Failed(hr)) return hr;
    const bool changed = !(parsed == settings_);
    settings_ = parsed;
    dirty_ = false;
    if (changed) ApplyOrDefer();
    return S_OK;
}

HRESULT MpegAudioEncoderFilter::Save(IStream& stream, bool clearDirty) {
    const HRESULT hr = state::WriteRecord(stream, settings_.Encode());
    if (Succeeded(hr) && clearDirty) dirty_ = false;
    return hr;
}

std::vector<PropertyPage> MpegAudioEncoderFilter::GetPages() {
    using K = PropertyField::Kind;
    PropertyPage page;
    page.title = "MPEG Audio";
    auto apply = [this](auto put) {
        return [this, put](int v) {
            AudioSettings s = settings_;
            put(s, v);
            return SetSettings(s);
        };
    };
    PropertyField codec;
    codec.label = "Codec";
    codec.kind = K::Choice;
    codec.maximum = 4;
    codec.choices = {"Automatic (by output kind)", "MPEG-1 Layer II", "MPEG-1 Layer III", "AAC", "AC-3"};
    codec.get = [this] { return static_cast<int>(settings_.codec); };
    codec.set = apply([](AudioSettings& s, int v) {
        s.codec = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        // Keep the bit rate inside the new codec's range.
        const AudioCodecElements e = AudioElements(static_cast<AudioCodec>(s.codec <= 4 ? s.codec : 0));
        s.bitrateKbps = static_cast<std::uint16_t>(std::clamp<int>(s.bitrateKbps, e.minKbps, e.maxKbps));
    });
    page.fields.push_back(codec);

    PropertyField channels;
    channels.label = "Channels";
    channels.kind = K::Choice;
    channels.maximum = 2;
    channels.choices = {"Same as source (at most stereo)", "Mono", "Stereo"};
    channels.get = [this] { return static_cast<int>(settings_.channels); };
    channels.set = apply([](AudioSettings& s, int v) { s.channels = static_cast<std::uint8_t>(std::clamp(v, 0, 255)); });
    page.fields.push_back(channels);

    PropertyField bitrate;
    bitrate.label = "Bit rate";
    bitrate.kind = K::Integer;
    bitrate.minimum = 32;
    bitrate.maximum = AudioElements(static_cast<AudioCodec>(settings_.codec)).maxKbps;
    bitrate.unit = "kbit/s";
    bitrate.tip = "MP2 32..384, MP3 32..320, AAC 32..512, AC-3 32..640 kbit/s; snapped to the nearest rate the codec allows";
    bitrate.get = [this] { return static_cast<int>(settings_.bitrateKbps); };
    bitrate.set = apply([](AudioSettings& s, int v) { s.bitrateKbps = static_cast<std::uint16_t>(std::clamp(v, 0, 65535)); });
    page.fields.push_back(bitrate);

    PropertyField rate;
    rate.label = "Sample rate";
    rate.kind = K::Choice;
    rate.maximum = 3;
    rate.choices = {"Automatic (by output kind)", "32000 Hz", "44100 Hz", "48000 Hz"};
    static constexpr std::uint32_t kRates[] = {0, 32000, 44100, 48000};
    rate.get = [this] {
        for (int i = 0; i < 4; ++i)
            if (kRates[i] == settings_.sampleRate) return i;
        return 0;
    };
    rate.set = apply([](AudioSettings& s, int v) { s.sampleRate = v >= 0 && v < 4 ? kRates[v] : 1; });
    page.fields.push_back(rate);

    page.status = [this] {
        std::string text = std::string("Encoder: ") + AudioCodecName(codecInUse_) + " (" + encoderInUse_ + "), " +
                           std::to_string(kbpsInUse_) + " kbit/s, " + std::to_string(rateInUse_) + " Hz";
        if (!lastError_.empty()) text += ". " + lastError_;
        return text;
    };
    return {page};
}

}  // namespace mpegconv
