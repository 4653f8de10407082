// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/audio_encoder/audio_encoder.h"

#include "filters/element_props.h"

#include <gst/audio/audio.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace mpegconv {

// ---- filter ----

std::shared_ptr<MpegAudioEncoderFilter> MpegAudioEncoderFilter::Create() {
    if (!FactoriesExist({"audioconvert", "audioresample", "capsfilter", "avenc_mp2", "mpegaudioparse"}))
        return nullptr;
    return std::shared_ptr<MpegAudioEncoderFilter>(new MpegAudioEncoderFilter());
}

MpegAudioEncoderFilter::MpegAudioEncoderFilter() : ConfigurableFilter("Audio") {
    sinkGhost_ = AddGhost("sink", GST_PAD_SINK);
    srcGhost_ = AddGhost("src", GST_PAD_SRC);
    // The sink probe watches downstream events on the outer pad, so caps can be planned before the
    // inner elements see them. It is set up once and outlives every Rebuild, which only replaces
    // the encoder probe.
    sinkProbe_ = PadProbe(sinkGhost_, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &OnSinkEvent, this);
    Rebuild();
}

// Both probes carry this object as their user data, so they are removed before the members they
// read are destroyed.
MpegAudioEncoderFilter::~MpegAudioEncoderFilter() {
    sinkProbe_.remove();
    encoderProbe_.remove();
}

namespace {
void SetEncoderKbps(GstElement* encoder, AudioCodec codec, int kbps) {
    // The Layer III encoder takes kbit/s, with a bitrate target and constant rate set as text.
    // Every other codec's encoder takes bits per second: 192 becomes 192000, widened to long long
    // before the multiply.
    if (codec == AudioCodec::Mp3) {
        SetPropertyText(encoder, "target", "bitrate");
        SetPropertyInt(encoder, "bitrate", kbps);
        SetPropertyText(encoder, "cbr", "true");
    } else {
        SetPropertyInt(encoder, "bitrate", static_cast<long long>(kbps) * 1000);
    }
}

std::string FormatCaps(const AudioPlan& plan, int maxChannels) {
    std::string text = "audio/x-raw";
    // A zero rate leaves the rate open and zero channels allow 1 up to maxChannels. Example: rate
    // 48000, channels 0, max 2 gives "audio/x-raw,rate=48000,channels=[1,2]".
    if (plan.rate) text += ",rate=" + std::to_string(plan.rate);
    text += plan.channels ? ",channels=" + std::to_string(plan.channels) : ",channels=[1," + std::to_string(maxChannels) + "]";
    return text;
}
}  // namespace

void MpegAudioEncoderFilter::Rebuild() {
    // The probe and the ghost targets are dropped before the inner elements are cleared, so no pad
    // stays pointed at a removed element.
    encoderProbe_.remove();
    Retarget(sinkGhost_, nullptr, nullptr);
    Retarget(srcGhost_, nullptr, nullptr);
    ClearInner();
    caps_ = encoder_ = nullptr;
    lastError_.clear();
    // Snapshot for the streaming thread: OnSinkEvent plans from these, not from settings_ and
    // kind_, which may change before the next Rebuild.
    chainSettings_ = settings_;
    chainKind_ = kind_;

    AudioCodec codec = ResolveAudioCodec(static_cast<AudioCodec>(settings_.codec), kind_);
    if (!FactoryExists(AudioElements(codec).encoder)) {
        lastError_ = std::string("The encoder ") + AudioElements(codec).encoder + " for " +
                     AudioCodecName(codec) + " is not installed; using MPEG-1 Layer II.";
        codec = AudioCodec::Mp2;
    }
    const AudioCodecElements parts = AudioElements(codec);
    codecInUse_ = codec;
    // Planned with no source channels or rate, so those stay 0 (the source decides) until the
    // first caps event replans them.
    const AudioPlan plan = PlanAudio(settings_, kind_, codec, 0, 0);
    formatKnown_ = false;
    rateInUse_ = plan.rate;
    kbpsInUse_ = plan.kbps;
    channelsInUse_ = plan.channels;

    GstElement* convert = AddInner("audioconvert", "convert");
    GstElement* resample = AddInner("audioresample", "resample");
    caps_ = AddInner("capsfilter", "caps");
    encoder_ = AddInner(parts.encoder, "encoder");
    // A codec without a parser gets an identity element, so the chain always has five links and
    // the src ghost has an element to target.
    GstElement* parser = parts.parser ? AddInner(parts.parser, "parser") : AddInner("identity", "parser");
    // On failure the ghost pads keep no targets and encoderInUse_ stays empty, which ReportLines
    // shows as "none".
    if (!convert || !resample || !caps_ || !encoder_ || !parser) {
        lastError_ = "A GStreamer element of the audio encoder is missing.";
        encoderInUse_.clear();
        return;
    }
    encoderInUse_ = parts.encoder;
    // Provisional caps from the settings-only plan; OnSinkEvent replaces them once the source's
    // format is known.
    CapsHandle fixed = CapsHandle::adopt(gst_caps_from_string(FormatCaps(plan, MaxAudioChannels(codec, kind_)).c_str()));
    g_object_set(caps_, "caps", fixed.get(), nullptr);
    SetEncoderKbps(encoder_, codec, plan.kbps);
    // Each packet's time counted in samples from the first: a container's coarse clock (Matroska's
    // 1 ms) would otherwise reach every packet as jitter; a jump past the encoder's tolerance
    // (40 ms, a real gap in the sound) still moves the count to it.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(encoder_), "perfect-timestamp"))
        g_object_set(encoder_, "perfect-timestamp", TRUE, nullptr);

    if (!LinkChain({convert, resample, caps_, encoder_, parser})) {
        lastError_ = "The audio encoder chain could not be linked.";
        return;
    }
    // Resets all trim state for the new chain: toDrop starts at the codec's delay, and the segment
    // stays a default TIME segment until a segment event arrives.
    trim_ = DelayTrim{parts.delaySamples};
    trim_.toDrop = static_cast<guint64>(parts.delaySamples);
    gst_segment_init(&trim_.segment, GST_FORMAT_TIME);
    // On the encoder's input the probe sees samples already converted, resampled and capped, so
    // their caps give the rate and frame size it counts with.
    PadHandle encoderInput = PadHandle::adopt(gst_element_get_static_pad(encoder_, "sink"));
    const auto mask = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                   GST_PAD_PROBE_TYPE_EVENT_FLUSH);
    encoderProbe_ = PadProbe(encoderInput.get(), mask, &OnEncoderInput, this);
    // The ghosts are retargeted last, so data reaches the chain only once the caps, encoder and
    // probe are in place.
    Retarget(sinkGhost_, convert, "sink");
    Retarget(srcGhost_, parser, "src");
}

void MpegAudioEncoderFilter::SetStartAligner(std::shared_ptr<StreamStartAligner> aligner) {
    // The streaming thread copies aligner_ under the same lock in OnEncoderInput; a new aligner is
    // used only at the next unaligned buffer.
    std::lock_guard lock(alignerLock_);
    aligner_ = std::move(aligner);
}

namespace {
// How long the sound waits for the first picture before it goes on unaligned: a demuxer that
// feeds both from one thread may need the sound to flow before it delivers the picture.
constexpr std::chrono::milliseconds kPictureWait{3000};

// A buffer of `frames` frames of silence followed by `buffer`'s samples.
GstBuffer* WithLeadingSilence(GstBuffer* buffer, const GstAudioInfo& info, guint64 frames) {
    // Frames times bytes per frame: 480 frames of 16-bit stereo (4 bytes each) give 1920 bytes.
    const gsize silenceBytes = frames * static_cast<guint64>(GST_AUDIO_INFO_BPF(&info));
    GstBuffer* silence = gst_buffer_new_allocate(nullptr, silenceBytes, nullptr);
    GstMapInfo map;
    if (gst_buffer_map(silence, &map, GST_MAP_WRITE)) {
        gst_audio_format_info_fill_silence(info.finfo, map.data, map.size);
        gst_buffer_unmap(silence, &map);
    }
    gst_buffer_copy_into(silence, buffer, GST_BUFFER_COPY_METADATA, 0, -1);
    // Length of the silence in time: 480 frames at 48000 Hz give 10 ms, by which the PTS moves
    // earlier (clamped at 0) and the duration grows.
    const GstClockTime lead = gst_util_uint64_scale_int(frames, GST_SECOND, GST_AUDIO_INFO_RATE(&info));
    if (GST_BUFFER_PTS_IS_VALID(buffer)) GST_BUFFER_PTS(silence) = GST_BUFFER_PTS(buffer) > lead ? GST_BUFFER_PTS(buffer) - lead : 0;
    if (GST_BUFFER_DURATION_IS_VALID(buffer)) GST_BUFFER_DURATION(silence) = GST_BUFFER_DURATION(buffer) + lead;
    // gst_buffer_append takes ownership of both buffers and returns the joined one, so the
    // caller's reference to buffer is consumed.
    return gst_buffer_append(silence, buffer);
}
}  // namespace

bool MpegAudioEncoderFilter::DelayTrim::EndsBeforeSegment(GstBuffer* buffer) const {
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    // Only a buffer starting before a TIME segment's start can lie outside it; an invalid PTS or
    // an unknown frame size keeps the buffer.
    if (!GST_CLOCK_TIME_IS_VALID(pts) || segment.format != GST_FORMAT_TIME || pts >= segment.start || bytesPerFrame <= 0)
        return false;
    return mpegconv::EndsBeforeSegment(segment.start - pts, gst_buffer_get_size(buffer) / static_cast<guint64>(bytesPerFrame),
                                       rate);
}

GstPadProbeReturn MpegAudioEncoderFilter::OnEncoderInput(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<MpegAudioEncoderFilter*>(data);
    DelayTrim& trim = self->trim_;
    // Events only update the trim state and always pass on.
    if (info->type & (GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH)) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            // If the caps cannot be parsed, the previous rate and frame size stay.
            if (caps && gst_audio_info_from_caps(&trim.info, caps)) {
                trim.rate = GST_AUDIO_INFO_RATE(&trim.info);
                trim.bytesPerFrame = GST_AUDIO_INFO_BPF(&trim.info);
            }
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            gst_segment_copy_into(segment, &trim.segment);
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP || GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
            // A flush or new stream starts over: the whole encoder delay is dropped again and the
            // next buffer is matched to the picture anew.
            trim.toDrop = static_cast<guint64>(trim.delaySamples);
            trim.aligned = false;
        }
        return GST_PAD_PROBE_OK;
    }
    // Until caps give a rate and frame size nothing can be counted, so buffers pass unchanged.
    if (trim.rate <= 0 || trim.bytesPerFrame <= 0) return GST_PAD_PROBE_OK;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // A sliver before the segment holds nothing to encode: the encoder's own clipping would
    // count all of it as outside and fail an assertion, and it must not stand for the stream's
    // start below. Trimming the delay can leave one too, checked at the end.
    if (trim.EndsBeforeSegment(buffer)) return GST_PAD_PROBE_DROP;

    guint64 leadingSilence = 0;
    if (!trim.aligned) {
        trim.aligned = true;
        std::shared_ptr<StreamStartAligner> aligner;
        {
            std::lock_guard lock(self->alignerLock_);
            aligner = self->aligner_;
        }
        // The buffer's running time is what is compared with the picture's start.
        const GstClockTime start = gst_segment_to_running_time(&trim.segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        // WaitForPicture may block this streaming thread for up to kPictureWait. With no aligner
        // or no valid start, nothing is dropped or padded for alignment.
        const auto picture = aligner && GST_CLOCK_TIME_IS_VALID(start) ? aligner->WaitForPicture(kPictureWait, pad)
                                                                       : std::nullopt;
        // Picture after sound: 20 ms at 48000 Hz adds 960 samples to toDrop. Sound after picture:
        // that many samples of silence go in front instead.
        if (picture && *picture > start)
            trim.toDrop += gst_util_uint64_scale_int(*picture - start, trim.rate, GST_SECOND);
        else if (picture && *picture < start)
            leadingSilence = gst_util_uint64_scale_int(start - *picture, trim.rate, GST_SECOND);
    }
    // Silence to add and samples to drop cancel out.
    const guint64 cancelled = std::min(leadingSilence, trim.toDrop);
    // Example: 960 samples of silence against 1152 to drop leave no silence and 192 to drop.
    leadingSilence -= cancelled;
    trim.toDrop -= cancelled;
    // With no encoder delay and nothing to drop or pad, the buffer passes with its timestamps
    // untouched.
    if (trim.delaySamples <= 0 && trim.toDrop == 0 && leadingSilence == 0) return GST_PAD_PROBE_OK;

    const guint64 frames = gst_buffer_get_size(buffer) / static_cast<guint64>(trim.bytesPerFrame);
    // A buffer wholly within the drop count is dropped, and the count goes down by its frames.
    if (trim.toDrop >= frames) {
        trim.toDrop -= frames;
        return GST_PAD_PROBE_DROP;
    }
    // The delay in nanoseconds, by which every kept buffer moves earlier to make up for the
    // trimmed samples.
    const GstClockTime shift = gst_util_uint64_scale_int(static_cast<guint64>(trim.delaySamples), GST_SECOND, trim.rate);
    if (trim.toDrop > 0) {
        // The first kept samples begin inside this buffer.
        const gsize skip = trim.toDrop * static_cast<guint64>(trim.bytesPerFrame);
        GstBuffer* rest = gst_buffer_copy_region(buffer, GST_BUFFER_COPY_ALL, skip, gst_buffer_get_size(buffer) - skip);
        const GstClockTime skipped = gst_util_uint64_scale_int(trim.toDrop, GST_SECOND, trim.rate);
        if (GST_BUFFER_PTS_IS_VALID(buffer)) GST_BUFFER_PTS(rest) = GST_BUFFER_PTS(buffer) + skipped;
        if (GST_BUFFER_DURATION_IS_VALID(buffer)) GST_BUFFER_DURATION(rest) = GST_BUFFER_DURATION(buffer) - skipped;
        // DISCONT marks that this buffer's start does not follow the previous data.
        GST_BUFFER_FLAG_SET(rest, GST_BUFFER_FLAG_DISCONT);
        gst_buffer_unref(buffer);
        buffer = rest;
        trim.toDrop = 0;
    } else if (leadingSilence > 0) {
        // The sound starts after the picture: silence fills the time between.
        buffer = WithLeadingSilence(buffer, trim.info, leadingSilence);
    } else {
        // Made writable so its timestamps can change below.
        buffer = gst_buffer_make_writable(buffer);
    }
    // Clamped at 0 so a buffer earlier than the shift cannot wrap around.
    if (GST_BUFFER_PTS_IS_VALID(buffer)) GST_BUFFER_PTS(buffer) = GST_BUFFER_PTS(buffer) > shift ? GST_BUFFER_PTS(buffer) - shift : 0;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    // Dropped or passed on, the buffer is now the probe's to hand back.
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return trim.EndsBeforeSegment(buffer) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

GstPadProbeReturn MpegAudioEncoderFilter::OnSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<MpegAudioEncoderFilter*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    // Only caps events matter, and only after Rebuild produced the caps filter and the encoder.
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS || !self->caps_ || !self->encoder_) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    const GstStructure* s = caps && gst_caps_get_size(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    // A missing field leaves 0, which PlanAudio treats as unknown.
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
        gst_caps_from_string(FormatCaps(plan, MaxAudioChannels(self->codecInUse_, self->chainKind_)).c_str()));
    g_object_set(self->caps_, "caps", fixed.get(), nullptr);
    SetEncoderKbps(self->encoder_, self->codecInUse_, plan.kbps);
    // These atomics are what ReportLines reads from another thread; formatKnown_ switches the
    // report from rules to numbers.
    self->rateInUse_ = plan.rate;
    self->kbpsInUse_ = plan.kbps;
    self->channelsInUse_ = plan.channels;
    self->formatKnown_ = true;
    return GST_PAD_PROBE_OK;
}

}  // namespace mpegconv
