/*
 * Validates, stores and plans the audio encoder settings, then builds and drives a GStreamer bin
 * that encodes raw sound. Check, Encode and Decode guard a fixed-size state record. PlanAudio
 * turns the settings, the container kind and the source's format into the channels, sample rate
 * and bit rate actually used. AudioProblems and AudioDiscProblems report where those differ from
 * what was asked. Rebuild wires audioconvert → audioresample → capsfilter → encoder → parser from
 * a snapshot of the settings; OnSinkEvent refixes caps and bit rate when the source's caps arrive.
 * OnEncoderInput trims the encoder's start-up delay and lines the sound's start up with the
 * picture's.
 */
#include "filters/audio_encoder.h"

#include "filters/element_props.h"

#include <gst/audio/audio.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace mpegconv {

namespace {

constexpr char kMagic[] = "MPAE";
constexpr std::uint16_t kVersion = 1;
// Indexed by the sample-rate choice on the property page, so a choice index maps to a stored rate.
// Index 0 stores 0 for automatic.
constexpr std::uint32_t kSampleRates[] = {0, 32000, 44100, 48000};

// The bit-rate range a stored state may hold per codec byte (automatic counts as MP2).
struct Range { int lo, hi; };
// Indexed by the codec byte 0..4. Index 0 (automatic) shares the MP2 range because automatic falls
// back to Layer II.
constexpr Range kRanges[] = {{32, 384}, {32, 384}, {32, 320}, {32, 512}, {32, 640}};

// Layer II signals some rates for one channel only, some for two only.
bool Mp2RateFitsChannels(int kbps, int channels) {
    // Mono accepts up to 192 kbit/s, so 224 is refused for one channel.
    if (channels == 1) return kbps <= 192;
    // Stereo refuses only these four low rates. Any other count, including 0 for not yet known,
    // accepts every rate.
    if (channels == 2) return kbps != 32 && kbps != 48 && kbps != 56 && kbps != 80;
    return true;
}

// What "automatic" encodes at for a codec and channel count (2 when not known yet).
int AutomaticKbps(AudioCodec codec, int channels) {
    // Example: AAC with 6 channels gives 384. AAC with channels 0 is treated as stereo and gives
    // 128.
    const int ch = channels > 0 ? channels : 2;
    switch (codec) {
    case AudioCodec::Mp3: return ch == 1 ? 96 : 192;
    case AudioCodec::Aac: return 64 * ch;
    case AudioCodec::Ac3: return ch == 1 ? 96 : ch == 2 ? 192 : 448;
    case AudioCodec::Wma2: return ch == 1 ? 64 : 128;
    // Covers MP2 and automatic, which both encode as Layer II.
    default: return ch == 1 ? 128 : 224;
    }
}

// The most channels the codec carries in this kind.
int MaxChannels(AudioCodec codec, std::uint8_t kind) {
    const int codecMax = AudioElements(codec).maxChannels;
    const auto k = static_cast<OutputKind>(kind);
    // VCD and SVCD cap the sound at stereo even for a codec that carries more.
    if (k == OutputKind::Vcd || k == OutputKind::Svcd) return 2;
    return codecMax;
}

// 0 is the automatic setting, so it is worded as following the source.
std::string ChannelsText(int channels) {
    switch (channels) {
    case 0: return "channels as the source";
    case 1: return "mono";
    case 2: return "stereo";
    case 6: return "5.1";
    default: return std::to_string(channels) + " channels";
    }
}

}  // namespace

// ---- state ----

std::string AudioSettings::Check() const {
    // The codec test must come first: the bit-rate test indexes kRanges by codec, and a value
    // above 4 would read past the table.
    if (codec > 4) return "The codec must be 0 (automatic) to 4 (AC-3).";
    // Only 0..2 can be stored, although a plan may carry more channels taken from the source.
    if (channels > 2) return "Channels must be 0 (automatic), 1 (mono) or 2 (stereo).";
    const Range r = kRanges[codec];
    // 0 always passes. Example: codec 2 (MP3) with 384 fails because its upper bound is 320.
    if (bitrateKbps != 0 && (bitrateKbps < r.lo || bitrateKbps > r.hi))
        return "The bit rate must be automatic or " + std::to_string(r.lo) + " to " + std::to_string(r.hi) +
               " kbit/s for " + AudioCodecName(static_cast<AudioCodec>(codec)) + ".";
    if (sampleRate != 0 && sampleRate != 32000 && sampleRate != 44100 && sampleRate != 48000)
        return "The sample rate must be automatic, 32000, 44100 or 48000 Hz.";
    // An empty string means valid; callers test it with empty().
    return {};
}

// Fields go at the offsets 8, 9, 10 and 12 that Decode reads. Seal is called only after every
// field is written, and Decode refuses a record for which Sealed does not hold.
state::Bytes AudioSettings::Encode() const {
    using namespace state;
    Bytes b = NewRecord(kMagic, kVersion, kSize);
    Put8(b, 8, codec);
    Put8(b, 9, channels);
    Put16(b, 10, bitrateKbps);
    Put32(b, 12, sampleRate);
    Seal(b);
    return b;
}

// `out` is assigned only after every check passes, so a failed decode leaves the caller's settings
// unchanged.
HRESULT AudioSettings::Decode(const state::Bytes& b, AudioSettings& out) {
    using namespace state;
    if (const HRESULT hr = CheckHeader(b, kMagic, kVersion, kSize); Failed(hr)) return hr;
    // The reserved bytes must be zero, so a record with data there is refused rather than partly
    // read.
    if (!Sealed(b) || !ZeroRange(b, 16, 28)) return VFW_E_INVALID_FILE_FORMAT;
    AudioSettings s;
    s.codec = Get8(b, 8);
    s.channels = Get8(b, 9);
    s.bitrateKbps = Get16(b, 10);
    s.sampleRate = Get32(b, 12);
    // A record that is well formed but out of range (codec 5, bit rate 700, 22050 Hz) is reported
    // as a bad file format.
    if (!s.Check().empty()) return VFW_E_INVALID_FILE_FORMAT;
    out = s;
    return S_OK;
}

// ---- plans ----

int SnapAudioKbps(AudioCodec codec, int kbps, int channels) {
    // Picks the listed rate nearest to `kbps`. For MP2 and automatic, rates that Layer II cannot
    // signal for `channels` are skipped. If nothing qualifies, `kbps` comes back unchanged.
    const std::vector<int>& legal = LegalAudioKbps(codec);
    int best = 0;
    for (int r : legal) {
        if (codec == AudioCodec::Mp2 || codec == AudioCodec::Auto)
            if (!Mp2RateFitsChannels(r, channels)) continue;
        // The first candidate always seeds `best`. The strict comparison keeps the earlier list
        // entry when two rates are equally near.
        if (!best || std::abs(r - kbps) < std::abs(best - kbps)) best = r;
    }
    return best ? best : kbps;
}

// Each value takes the first source that applies. Channels come from the setting, then a
// fixed-rate disc (2), then the source clipped to the codec's or kind's maximum; otherwise they
// stay 0. The rate follows the same pattern, and the bit rate comes from the setting, the disc's
// fixed rate or the automatic table.
AudioPlan PlanAudio(const AudioSettings& s, std::uint8_t kind, AudioCodec codec, int sourceChannels, int sourceRate) {
    AudioPlan plan;
    const int maxChannels = MaxChannels(codec, kind);
    const DiscRules* disc = DiscRulesOf(kind);
    if (s.channels) plan.channels = s.channels;
    // A VCD's sound is always two channels at its one bit rate (224 kbit/s is no mono rate).
    else if (disc && disc->fixedAudioKbps) plan.channels = 2;
    else if (sourceChannels > 0) plan.channels = std::min(sourceChannels, maxChannels);

    // `legal` tests whether a sample rate is in the codec's list.
    const std::vector<int>& rates = LegalAudioRates(codec);
    const auto legal = [&](int r) { return std::find(rates.begin(), rates.end(), r) != rates.end(); };
    if (s.sampleRate) {
        plan.rate = static_cast<int>(s.sampleRate);
    } else if (const int fixed = KindInfo(kind).audioRate) {
        plan.rate = fixed;
    } else if (sourceRate > 0 && legal(sourceRate)) {
        plan.rate = sourceRate;
    } else if (sourceRate > 0) {
        // A source rate the codec does not take is replaced. Example: 22050 Hz is a multiple of
        // 11025, so it becomes 44100 if the codec lists 44100; 16000 becomes 48000.
        plan.rate = sourceRate % 11025 == 0 && legal(44100) ? 44100 : 48000;
    }

    if (s.bitrateKbps) plan.kbps = s.bitrateKbps;
    else if (disc && disc->fixedAudioKbps) plan.kbps = disc->fixedAudioKbps;
    else plan.kbps = AutomaticKbps(codec, plan.channels);
    // Snapping applies to explicit rates too, so a rate the codec cannot signal for this channel
    // count changes here. AudioProblems reports the same change.
    plan.kbps = SnapAudioKbps(codec, plan.kbps, plan.channels);
    return plan;
}

namespace {
// An explicit codec the kind's container cannot carry.
std::optional<std::string> AudioCodecProblem(const AudioSettings& s, std::uint8_t kind) {
    // Compares the stored codec with what the kind resolves it to.
    const auto chosen = static_cast<AudioCodec>(s.codec);
    const AudioCodec used = ResolveAudioCodec(chosen, kind);
    // Automatic is never reported, since it always resolves to what the kind carries.
    if (chosen == AudioCodec::Auto || chosen == used) return std::nullopt;
    return std::string("Audio: ") + AudioCodecName(chosen) + " cannot go into " + KindShortName(kind) + "; " +
           AudioCodecName(used) + " is written instead.";
}

// The disc's own rules for the sound (the codec aside).
std::vector<std::string> AudioDiscRules(const AudioSettings& s, std::uint8_t kind) {
    // Kinds without disc rules produce no problems.
    const DiscRules* disc = DiscRulesOf(kind);
    if (!disc) return {};
    std::vector<std::string> problems;
    const AudioCodec used = ResolveAudioCodec(static_cast<AudioCodec>(s.codec), kind);
    const std::string name = disc->name;
    // Any explicit sample rate other than the disc's one rate is reported.
    if (s.sampleRate && static_cast<int>(s.sampleRate) != disc->audioRate)
        problems.push_back("Audio: " + std::to_string(s.sampleRate) + " Hz breaks the " + name + " rules (" +
                           std::to_string(disc->audioRate) + " Hz).");
    // When the disc fixes the bit rate, a differing explicit rate gets only the fixed-rate
    // message. The upper-limit test is reached only otherwise.
    if (disc->fixedAudioKbps && s.bitrateKbps && s.bitrateKbps != disc->fixedAudioKbps)
        problems.push_back("Audio: " + std::to_string(s.bitrateKbps) + " kbit/s breaks the " + name + " rules (" +
                           std::to_string(disc->fixedAudioKbps) + " kbit/s).");
    else if (s.bitrateKbps > DiscMaxAudioKbps(*disc, used))
        problems.push_back("Audio: " + std::to_string(s.bitrateKbps) + " kbit/s breaks the " + name + " limit of " +
                           std::to_string(DiscMaxAudioKbps(*disc, used)) + " kbit/s.");
    // Mono is reported only on a fixed-rate disc, where the plan forces stereo.
    if (disc->fixedAudioKbps && s.channels == 1) problems.push_back("Audio: a " + name + " carries stereo sound.");
    return problems;
}
}  // namespace

// Reports the codec replacement first, then an explicit bit rate that snapping would change, then
// the disc rules. Snapping uses the stored channels, so an automatic channel count (0) skips the
// Layer II mono/stereo filter. Example: MP2 stereo at 48 snaps elsewhere and is reported.
std::vector<std::string> AudioProblems(const AudioSettings& s, std::uint8_t kind) {
    std::vector<std::string> problems;
    if (auto codec = AudioCodecProblem(s, kind)) problems.push_back(*codec);
    const AudioCodec used = ResolveAudioCodec(static_cast<AudioCodec>(s.codec), kind);
    if (s.bitrateKbps) {
        const int snapped = SnapAudioKbps(used, s.bitrateKbps, s.channels);
        if (snapped != s.bitrateKbps)
            problems.push_back("Audio: " + std::to_string(s.bitrateKbps) + " kbit/s is not a " + AudioCodecName(used) +
                               " rate; " + std::to_string(snapped) + " kbit/s is used.");
    }
    const std::vector<std::string> disc = AudioDiscRules(s, kind);
    problems.insert(problems.end(), disc.begin(), disc.end());
    return problems;
}

// Unlike AudioProblems, this leaves out the snapping message and is empty for every kind that is
// not a disc.
std::vector<std::string> AudioDiscProblems(const AudioSettings& s, std::uint8_t kind) {
    if (!IsDiscKind(kind)) return {};
    std::vector<std::string> problems;
    if (auto codec = AudioCodecProblem(s, kind)) problems.push_back(*codec);
    const std::vector<std::string> disc = AudioDiscRules(s, kind);
    problems.insert(problems.end(), disc.begin(), disc.end());
    return problems;
}

// ---- filter ----

std::shared_ptr<MpegAudioEncoderFilter> MpegAudioEncoderFilter::Create() {
    // Only the Layer II encoder is required up front. Rebuild falls back to it when a chosen
    // codec's encoder is missing.
    if (!FactoriesExist({"audioconvert", "audioresample", "capsfilter", "avenc_mp2", "mpegaudioparse"}))
        return nullptr;
    return std::shared_ptr<MpegAudioEncoderFilter>(new MpegAudioEncoderFilter());
}

// The sink probe sits on the ghost pad, which outlives every rebuild, so it is installed once.
// Rebuild then builds the first chain.
MpegAudioEncoderFilter::MpegAudioEncoderFilter() : ConfigurableFilter("Audio") {
    sinkGhost_ = AddGhost("sink", GST_PAD_SINK);
    srcGhost_ = AddGhost("src", GST_PAD_SRC);
    sinkProbe_ = PadProbe(sinkGhost_, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &OnSinkEvent, this);
    Rebuild();
}

// Both probes carry `this` as user data, so they are removed before the filter goes away.
MpegAudioEncoderFilter::~MpegAudioEncoderFilter() {
    sinkProbe_.remove();
    encoderProbe_.remove();
}

namespace {
// The MP3 encoder is set by a target mode, kbit/s and a constant-rate switch. The other encoders
// take bits per second, so 192 becomes 192000.
void SetEncoderKbps(GstElement* encoder, AudioCodec codec, int kbps) {
    if (codec == AudioCodec::Mp3) {
        SetPropertyText(encoder, "target", "bitrate");
        SetPropertyInt(encoder, "bitrate", kbps);
        SetPropertyText(encoder, "cbr", "true");
    } else {
        SetPropertyInt(encoder, "bitrate", static_cast<long long>(kbps) * 1000);
    }
}

// Example: rate 48000, channels 0, maxChannels 6 gives "audio/x-raw,rate=48000,channels=[1,6]". A
// rate of 0 is left out so the source's rate passes.
std::string FormatCaps(const AudioPlan& plan, int maxChannels) {
    std::string text = "audio/x-raw";
    if (plan.rate) text += ",rate=" + std::to_string(plan.rate);
    text += plan.channels ? ",channels=" + std::to_string(plan.channels) : ",channels=[1," + std::to_string(maxChannels) + "]";
    return text;
}
}  // namespace

// Tears the old chain down before building a new one. The encoder probe goes first, since it sits
// on a pad of an element that ClearInner drops.
void MpegAudioEncoderFilter::Rebuild() {
    encoderProbe_.remove();
    Retarget(sinkGhost_, nullptr, nullptr);
    Retarget(srcGhost_, nullptr, nullptr);
    ClearInner();
    caps_ = encoder_ = nullptr;
    lastError_.clear();
    // The streaming thread reads these copies, so later edits to the settings take effect only on
    // the next rebuild.
    chainSettings_ = settings_;
    chainKind_ = kind_;

    AudioCodec codec = ResolveAudioCodec(static_cast<AudioCodec>(settings_.codec), kind_);
    // A missing encoder for the resolved codec is reported, and Layer II is used instead.
    if (!FactoryExists(AudioElements(codec).encoder)) {
        lastError_ = std::string("The encoder ") + AudioElements(codec).encoder + " for " +
                     AudioCodecName(codec) + " is not installed; using MPEG-1 Layer II.";
        codec = AudioCodec::Mp2;
    }
    const AudioCodecElements parts = AudioElements(codec);
    codecInUse_ = codec;
    // The source is unknown here, so channels and rate come only from the settings or the kind.
    // OnSinkEvent completes them once caps arrive.
    const AudioPlan plan = PlanAudio(settings_, kind_, codec, 0, 0);
    formatKnown_ = false;
    rateInUse_ = plan.rate;
    kbpsInUse_ = plan.kbps;
    channelsInUse_ = plan.channels;

    GstElement* convert = AddInner("audioconvert", "convert");
    GstElement* resample = AddInner("audioresample", "resample");
    caps_ = AddInner("capsfilter", "caps");
    encoder_ = AddInner(parts.encoder, "encoder");
    // identity stands in when the codec has no parser, so the chain always has five links.
    GstElement* parser = parts.parser ? AddInner(parts.parser, "parser") : AddInner("identity", "parser");
    // On failure the ghost pads stay untargeted, and an empty encoderInUse_ makes the report say
    // "none".
    if (!convert || !resample || !caps_ || !encoder_ || !parser) {
        lastError_ = "A GStreamer element of the audio encoder is missing.";
        encoderInUse_.clear();
        return;
    }
    encoderInUse_ = parts.encoder;
    // The caps and bit rate set here apply until the first caps event replaces them.
    CapsHandle fixed = CapsHandle::adopt(gst_caps_from_string(FormatCaps(plan, MaxChannels(codec, kind_)).c_str()));
    g_object_set(caps_, "caps", fixed.get(), nullptr);
    SetEncoderKbps(encoder_, codec, plan.kbps);

    if (!LinkChain({convert, resample, caps_, encoder_, parser})) {
        lastError_ = "The audio encoder chain could not be linked.";
        return;
    }
    // The trim starts each chain with the codec's full delay still to drop.
    trim_ = DelayTrim{parts.delaySamples};
    trim_.toDrop = static_cast<guint64>(parts.delaySamples);
    gst_segment_init(&trim_.segment, GST_FORMAT_TIME);
    PadHandle encoderInput = PadHandle::adopt(gst_element_get_static_pad(encoder_, "sink"));
    // Flush events are included so that FLUSH_STOP can reset the trim.
    const auto mask = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                   GST_PAD_PROBE_TYPE_EVENT_FLUSH);
    encoderProbe_ = PadProbe(encoderInput.get(), mask, &OnEncoderInput, this);
    // The ghosts are targeted last, so data reaches the chain only once it is complete.
    Retarget(sinkGhost_, convert, "sink");
    Retarget(srcGhost_, parser, "src");
}

void MpegAudioEncoderFilter::SetStartAligner(std::shared_ptr<StreamStartAligner> aligner) {
    // OnEncoderInput copies aligner_ under this same lock from the streaming thread.
    std::lock_guard lock(alignerLock_);
    aligner_ = std::move(aligner);
}

namespace {
// How long the sound waits for the first picture before it goes on unaligned: a demuxer that
// feeds both from one thread may need the sound to flow before it delivers the picture.
constexpr std::chrono::milliseconds kPictureWait{3000};

// A buffer of `frames` frames of silence followed by `buffer`'s samples.
GstBuffer* WithLeadingSilence(GstBuffer* buffer, const GstAudioInfo& info, guint64 frames) {
    // Example: 16-bit stereo has 4 bytes per frame, so 480 frames need 1920 bytes, which is 10 ms
    // at 48000 Hz.
    const gsize silenceBytes = frames * static_cast<guint64>(GST_AUDIO_INFO_BPF(&info));
    GstBuffer* silence = gst_buffer_new_allocate(nullptr, silenceBytes, nullptr);
    GstMapInfo map;
    if (gst_buffer_map(silence, &map, GST_MAP_WRITE)) {
        gst_audio_format_info_fill_silence(info.finfo, map.data, map.size);
        gst_buffer_unmap(silence, &map);
    }
    // Metadata is copied from `buffer`; the PTS is then moved back by the silence's length,
    // clamped at 0, and the duration extended by the same amount.
    gst_buffer_copy_into(silence, buffer, GST_BUFFER_COPY_METADATA, 0, -1);
    const GstClockTime lead = gst_util_uint64_scale_int(frames, GST_SECOND, GST_AUDIO_INFO_RATE(&info));
    if (GST_BUFFER_PTS_IS_VALID(buffer)) GST_BUFFER_PTS(silence) = GST_BUFFER_PTS(buffer) > lead ? GST_BUFFER_PTS(buffer) - lead : 0;
    if (GST_BUFFER_DURATION_IS_VALID(buffer)) GST_BUFFER_DURATION(silence) = GST_BUFFER_DURATION(buffer) + lead;
    // gst_buffer_append takes both buffers and returns one holding the silence followed by the
    // samples.
    return gst_buffer_append(silence, buffer);
}
}  // namespace

// Runs on the streaming thread at the encoder's input. Events update the trim state. For buffers,
// the first one of a stream is aligned with the picture, samples are dropped or silence prepended,
// and timestamps are moved earlier by the encoder delay.
GstPadProbeReturn MpegAudioEncoderFilter::OnEncoderInput(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<MpegAudioEncoderFilter*>(data);
    DelayTrim& trim = self->trim_;
    if (info->type & (GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH)) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            // Until caps give a rate and a frame size, buffers pass untouched.
            if (caps && gst_audio_info_from_caps(&trim.info, caps)) {
                trim.rate = GST_AUDIO_INFO_RATE(&trim.info);
                trim.bytesPerFrame = GST_AUDIO_INFO_BPF(&trim.info);
            }
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            // The segment is kept to turn the first buffer's PTS into running time for the
            // alignment.
            gst_segment_copy_into(segment, &trim.segment);
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP || GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
            // Each flush or new stream restarts the delay drop and the alignment.
            trim.toDrop = static_cast<guint64>(trim.delaySamples);
            trim.aligned = false;
        }
        return GST_PAD_PROBE_OK;
    }
    if (trim.rate <= 0 || trim.bytesPerFrame <= 0) return GST_PAD_PROBE_OK;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);

    guint64 leadingSilence = 0;
    if (!trim.aligned) {
        // Alignment is attempted once per stream, even when no picture time comes back.
        trim.aligned = true;
        std::shared_ptr<StreamStartAligner> aligner;
        {
            // The pointer is copied under the lock and the wait happens outside it, so
            // SetStartAligner is not blocked for up to three seconds.
            std::lock_guard lock(self->alignerLock_);
            aligner = self->aligner_;
        }
        const GstClockTime start = gst_segment_to_running_time(&trim.segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        // Without an aligner or a valid start time, nothing is aligned.
        const auto picture = aligner && GST_CLOCK_TIME_IS_VALID(start) ? aligner->WaitForPicture(kPictureWait, pad)
                                                                       : std::nullopt;
        // Example: the picture at 1.000 s and the sound at 0.900 s at 48000 Hz adds 4800 frames to
        // drop; the reverse case adds 4800 frames of silence.
        if (picture && *picture > start)
            trim.toDrop += gst_util_uint64_scale_int(*picture - start, trim.rate, GST_SECOND);
        else if (picture && *picture < start)
            leadingSilence = gst_util_uint64_scale_int(start - *picture, trim.rate, GST_SECOND);
    }
    // Silence to add and samples to drop cancel out.
    const guint64 cancelled = std::min(leadingSilence, trim.toDrop);
    // Example: 4800 frames of silence against 1000 delay frames still to drop leaves 3800 frames
    // of silence and nothing to drop.
    leadingSilence -= cancelled;
    trim.toDrop -= cancelled;
    // With no delay and nothing to drop or add, the buffer passes untouched, timestamps included.
    if (trim.delaySamples <= 0 && trim.toDrop == 0 && leadingSilence == 0) return GST_PAD_PROBE_OK;

    const guint64 frames = gst_buffer_get_size(buffer) / static_cast<guint64>(trim.bytesPerFrame);
    // A buffer lying wholly inside the part to drop is discarded and counted off.
    if (trim.toDrop >= frames) {
        trim.toDrop -= frames;
        return GST_PAD_PROBE_DROP;
    }
    // Example: a delay of 1000 samples at 48000 Hz shifts timestamps by about 20.8 ms.
    const GstClockTime shift = gst_util_uint64_scale_int(static_cast<guint64>(trim.delaySamples), GST_SECOND, trim.rate);
    // After the cancelling, at most one of toDrop and leadingSilence is non-zero, so only one
    // branch can apply.
    if (trim.toDrop > 0) {
        // The first kept samples begin inside this buffer.
        const gsize skip = trim.toDrop * static_cast<guint64>(trim.bytesPerFrame);
        // The copy is a new buffer. The original is released, and the copy is handed back through
        // the probe info below.
        GstBuffer* rest = gst_buffer_copy_region(buffer, GST_BUFFER_COPY_ALL, skip, gst_buffer_get_size(buffer) - skip);
        const GstClockTime skipped = gst_util_uint64_scale_int(trim.toDrop, GST_SECOND, trim.rate);
        if (GST_BUFFER_PTS_IS_VALID(buffer)) GST_BUFFER_PTS(rest) = GST_BUFFER_PTS(buffer) + skipped;
        if (GST_BUFFER_DURATION_IS_VALID(buffer)) GST_BUFFER_DURATION(rest) = GST_BUFFER_DURATION(buffer) - skipped;
        // Samples were removed, so the buffer is marked as discontinuous.
        GST_BUFFER_FLAG_SET(rest, GST_BUFFER_FLAG_DISCONT);
        gst_buffer_unref(buffer);
        buffer = rest;
        trim.toDrop = 0;
    } else if (leadingSilence > 0) {
        // The sound starts after the picture: silence fills the time between.
        buffer = WithLeadingSilence(buffer, trim.info, leadingSilence);
    } else {
        // Made writable so the timestamps can be changed below.
        buffer = gst_buffer_make_writable(buffer);
    }
    // Moves the sound earlier by the encoder delay, clamped at 0, as DelayTrim describes.
    if (GST_BUFFER_PTS_IS_VALID(buffer)) GST_BUFFER_PTS(buffer) = GST_BUFFER_PTS(buffer) > shift ? GST_BUFFER_PTS(buffer) - shift : 0;
    // Only the PTS is kept. The DTS is cleared rather than left unshifted.
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    // The buffer may be a new one, so it is put back into the probe info.
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

// Runs on the streaming thread at the bin's sink ghost. Only caps events matter; the first
// structure's channels and rate are read, staying 0 when absent.
GstPadProbeReturn MpegAudioEncoderFilter::OnSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<MpegAudioEncoderFilter*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    // Skipped when the chain failed to build.
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS || !self->caps_ || !self->encoder_) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    const GstStructure* s = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    int channels = 0, rate = 0;
    if (s) {
        gst_structure_get_int(s, "channels", &channels);
        gst_structure_get_int(s, "rate", &rate);
    }
    // Fixed before the caps reach the inner elements: audioconvert then down-mixes to exactly
    // this many channels (left open, it may fold 5.1 into mono), and the encoder opens at the
    // bit rate for them.
    const AudioPlan plan = PlanAudio(self->chainSettings_, self->chainKind_, self->codecInUse_, channels, rate);
    CapsHandle fixed = CapsHandle::adopt(
        gst_caps_from_string(FormatCaps(plan, MaxChannels(self->codecInUse_, self->chainKind_)).c_str()));
    g_object_set(self->caps_, "caps", fixed.get(), nullptr);
    // The bit rate is set again because the automatic rate depends on the channel count just
    // learned.
    SetEncoderKbps(self->encoder_, self->codecInUse_, plan.kbps);
    self->rateInUse_ = plan.rate;
    self->kbpsInUse_ = plan.kbps;
    self->channelsInUse_ = plan.channels;
    // From now on, ReportLines gives numbers instead of the automatic rule.
    self->formatKnown_ = true;
    return GST_PAD_PROBE_OK;
}

std::vector<std::string> MpegAudioEncoderFilter::ReportLines() const {
    std::vector<std::string> lines;
    lines.push_back("Audio encoder: " + (encoderInUse_.empty() ? std::string("none") : encoderInUse_) + " (" +
                    AudioCodecName(codecInUse_) + ")");
    // Each atomic is read once, so the line uses one consistent set of values.
    const int rate = rateInUse_, kbps = kbpsInUse_, channels = channelsInUse_;
    const int maxChannels = MaxChannels(codecInUse_, kind_);
    std::string bitrate = std::to_string(kbps) + " kbit/s";
    // Before a stream arrived, an automatic rate that follows the source's channels is not
    // known yet: the rule is given instead of a number.
    if (!formatKnown_ && channels == 0 && !settings_.bitrateKbps) {
        bitrate = "the bit rate for the source's channels (mono " + std::to_string(AutomaticKbps(codecInUse_, 1)) +
                  ", stereo " + std::to_string(AutomaticKbps(codecInUse_, 2));
        // 5.1 is listed only where the codec and kind carry six channels.
        if (maxChannels >= 6) bitrate += ", 5.1 " + std::to_string(AutomaticKbps(codecInUse_, 6));
        bitrate += " kbit/s)";
    }
    lines.push_back("Audio: " + bitrate + ", " +
                    (rate ? std::to_string(rate) + " Hz" : std::string("the source's sample rate")) + ", " +
                    ChannelsText(channels) +
                    (channels == 0 ? " (at most " + ChannelsText(maxChannels) + ")" : std::string()));
    // Problems are checked against the current settings, which may differ from the chain's
    // snapshot.
    for (const std::string& p : AudioProblems(settings_, kind_)) lines.push_back("Warning: " + p);
    if (!lastError_.empty()) lines.push_back("Warning: Audio: " + lastError_);
    return lines;
}

std::vector<std::string> MpegAudioEncoderFilter::DiscRuleWarnings() const {
    std::vector<std::string> lines;
    for (const std::string& p : AudioDiscProblems(settings_, kind_)) lines.push_back("Warning: " + p);
    return lines;
}

// Builds one page. Each field's get and set read and write settings_, and the setters go through
// SettingsSetter.
std::vector<PropertyPage> MpegAudioEncoderFilter::GetPages() {
    using K = PropertyField::Kind;
    PropertyPage page;
    page.title = "MPEG Audio";
    const std::uint8_t kind = kind_;
    // The automatic codec for this kind names the first codec choice and decides which bit-rate
    // field is shown.
    const AudioCodec autoCodec = ResolveAudioCodec(AudioCodec::Auto, kind);

    PropertyField codec;
    codec.label = "Codec";
    codec.kind = K::Choice;
    codec.maximum = 4;
    codec.choices = {std::string("Automatic (") + AudioCodecName(autoCodec) + " for " + KindShortName(kind) + ")",
                     "MPEG-1 Layer II", "MPEG-1 Layer III", "AAC", "AC-3"};
    codec.tip = "A codec the output kind cannot carry is replaced by the automatic one. Discs take Layer II (DVD also AC-3).";
    codec.get = [this] { return static_cast<int>(settings_.codec); };
    // The value is clamped to a byte; a value above 4 is stored and left for Check to refuse.
    codec.set = SettingsSetter([](AudioSettings& s, int v) {
        s.codec = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        // Keep an explicit bit rate legal for the new codec.
        if (s.codec <= 4 && s.bitrateKbps) {
            const Range r = kRanges[s.codec];
            const auto c = static_cast<AudioCodec>(s.codec == 0 ? 1 : s.codec);
            s.bitrateKbps = static_cast<std::uint16_t>(SnapAudioKbps(c, std::clamp<int>(s.bitrateKbps, r.lo, r.hi), s.channels));
        }
    });
    page.fields.push_back(codec);

    PropertyField channels;
    channels.label = "Channels";
    channels.kind = K::Choice;
    channels.maximum = 2;
    channels.choices = {"Automatic (the source's; 5.1 down-mixed to stereo where needed)", "Mono", "Stereo"};
    channels.tip = "Layer II, Layer III, WMA and the VCD and SVCD carry at most stereo; AAC and AC-3 up to 5.1.";
    channels.get = [this] { return static_cast<int>(settings_.channels); };
    channels.set = SettingsSetter([](AudioSettings& s, int v) { s.channels = static_cast<std::uint8_t>(std::clamp(v, 0, 255)); });
    page.fields.push_back(channels);

    // One bit-rate list per codec, each offering only the rates that codec signals; only the one
    // of the codec shown (or the one "automatic" picks) is on the page. WMA 2 comes only through
    // "automatic" on ASF, and takes the range of an automatic codec.
    for (AudioCodec c : {AudioCodec::Mp2, AudioCodec::Mp3, AudioCodec::Aac, AudioCodec::Ac3, AudioCodec::Wma2}) {
        const std::vector<int>& legal = LegalAudioKbps(c);
        // WMA 2 has no entry in kRanges, so it uses the automatic range.
        const Range r = c == AudioCodec::Wma2 ? kRanges[0] : kRanges[static_cast<int>(c)];
        std::vector<int> offered;
        for (int k : legal)
            if (k >= r.lo && k <= r.hi) offered.push_back(k);
        PropertyField rate;
        rate.label = std::string(AudioCodecName(c)) + " bit rate";
        rate.hiddenUnlessApplies = true;
        rate.kind = K::Choice;
        rate.choices.push_back("Automatic");
        for (int k : offered) rate.choices.push_back(std::to_string(k) + " kbit/s");
        rate.maximum = static_cast<int>(offered.size());
        rate.tip = std::string("The rates ") + AudioCodecName(c) + " can signal. Automatic follows the source's channels.";
        if (c == AudioCodec::Mp2) rate.tip += " VCD: 224 kbit/s. Below 64 kbit/s for mono only, above 192 for stereo only.";
        if (c == AudioCodec::Ac3) rate.tip += " DVD: at most 448 kbit/s.";
        // Maps the stored rate to a 1-based choice index, with 0 for automatic. Channels 0 skips
        // the Layer II channel filter, and a rate not offered shows as Automatic.
        rate.get = [this, offered, c] {
            if (!settings_.bitrateKbps) return 0;
            const int snapped = SnapAudioKbps(c, settings_.bitrateKbps, 0);
            const auto it = std::find(offered.begin(), offered.end(), snapped);
            return it == offered.end() ? 0 : static_cast<int>(it - offered.begin()) + 1;
        };
        // Choice v stores offered[v-1]. An index past the list stores 1, which Check refuses.
        rate.set = SettingsSetter([offered](AudioSettings& s, int v) {
            if (v <= 0) s.bitrateKbps = v == 0 ? 0 : 1;  // 1 is refused by Check
            else s.bitrateKbps = static_cast<std::uint16_t>(v <= static_cast<int>(offered.size()) ? offered[v - 1] : 1);
        });
        // Reads shown[0] as the codec choice, the first field pushed on this page. The field is
        // shown when that codec resolves to c, or when automatic picks c.
        rate.enabledWhen = [c, autoCodec, kind](const std::vector<int>& shown) {
            if (shown.empty()) return false;
            const auto chosen = static_cast<AudioCodec>(std::clamp(shown[0], 0, 4));
            return ResolveAudioCodec(chosen, kind) == c || (chosen == AudioCodec::Auto && autoCodec == c);
        };
        page.fields.push_back(rate);
    }

    PropertyField rate;
    rate.label = "Sample rate";
    rate.kind = K::Choice;
    rate.maximum = 3;
    rate.choices = {"Automatic (the disc's or the kind's, else the source's)", "32000 Hz", "44100 Hz", "48000 Hz"};
    rate.tip = "VCD and SVCD: 44100 Hz. DVD: 48000 Hz.";
    // A stored rate not in the table shows as Automatic.
    rate.get = [this] {
        for (int i = 0; i < 4; ++i)
            if (kSampleRates[i] == settings_.sampleRate) return i;
        return 0;
    };
    // An index outside 0..3 stores 1 Hz, which Check refuses.
    rate.set = SettingsSetter([](AudioSettings& s, int v) { s.sampleRate = v >= 0 && v < 4 ? kSampleRates[v] : 1; });
    page.fields.push_back(rate);

    // The status text is rebuilt from ReportLines on every call, so it follows the current
    // settings.
    page.status = [this] { return StatusText(ReportLines()); };
    return {page};
}

}  // namespace mpegconv
