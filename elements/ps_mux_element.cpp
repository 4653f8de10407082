// SPDX-License-Identifier: GPL-2.0-or-later
#include "elements/ps_mux_element.h"

#include "elements/ps_stream_headers.h"
#include "platform/gst_handles.h"

#include <gst/base/gstaggregator.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(ps_mux_debug);
#define GST_CAT_DEFAULT ps_mux_debug

// ---- the input pad ----

// Each input's place in the file, kept on its pad.
extern "C" {
typedef struct _MpegconvPsMuxPad {
    GstAggregatorPad parent;
    // The streaming thread's own, set when the file starts and cleared when it closes.
    AVStream* stream;  // null: not part of the file (ended without data, or came after the start)
    gboolean video;
    gint64 lastDts;  // in the stream's time base
    gint64 nextDts;  // estimated for a buffer without times, ns from the file's zero; -1 unknown
} MpegconvPsMuxPad;
typedef struct _MpegconvPsMuxPadClass {
    GstAggregatorPadClass parent_class;
} MpegconvPsMuxPadClass;
}

G_DEFINE_TYPE(MpegconvPsMuxPad, mpegconv_ps_mux_pad, GST_TYPE_AGGREGATOR_PAD)

namespace {
void ForgetStream(MpegconvPsMuxPad* pad) {
    pad->stream = nullptr;
    pad->video = FALSE;
    pad->lastDts = std::numeric_limits<gint64>::min();
    pad->nextDts = -1;
}
}  // namespace

static void mpegconv_ps_mux_pad_init(MpegconvPsMuxPad* pad) { ForgetStream(pad); }
static void mpegconv_ps_mux_pad_class_init(MpegconvPsMuxPadClass*) {}

// ---- the element ----

namespace {

using namespace mpegconv;

using MuxPad = SubPadHandle<MpegconvPsMuxPad>;

MpegconvPsMuxPad* AsMuxPad(gpointer pad) { return reinterpret_cast<MpegconvPsMuxPad*>(pad); }
GstAggregatorPad* AsAggregatorPad(MpegconvPsMuxPad* pad) { return &pad->parent; }

// What the properties say, copied when the first pack is written: the streaming thread reads
// only this copy.
struct PsMuxSettings {
    std::string format = "vob";
    gint muxRate = 0;
    gint packetSize = 0;
    gint preload = 500000;
};

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

struct PsMuxState {
    PsMuxSettings properties;  // guarded by the object lock
    unsigned videoPads = 0, audioPads = 0;
    bool streamsFixed = false;  // guarded by the object lock: no new input after the first pack

    // The streaming thread's own.
    PsMuxSettings settings;
    AVFormatContext* context = nullptr;
    std::vector<MuxPad> filePads;  // the inputs in the file, pictures first
    std::int64_t origin = 0;  // running time (ns) of the earliest first buffer: the file's zero
    GstFlowReturn writeFlow = GST_FLOW_OK;
    bool opened = false;
    bool finished = false;
    bool pictureWritten = false;

    void Close() {
        if (context) {
            if (context->pb) {
                av_freep(&context->pb->buffer);
                avio_context_free(&context->pb);
            }
            avformat_free_context(context);
        }
        context = nullptr;
        for (MuxPad& pad : filePads) ForgetStream(pad.get());
        filePads.clear();
        origin = 0;
        writeFlow = GST_FLOW_OK;
        opened = finished = pictureWritten = false;
    }
};

enum { PROP_0, PROP_FORMAT, PROP_MUX_RATE, PROP_PACKET_SIZE, PROP_PRELOAD };

}  // namespace

extern "C" {
typedef struct _MpegconvPsMux {
    GstAggregator parent;
    PsMuxState* state;
} MpegconvPsMux;
typedef struct _MpegconvPsMuxClass {
    GstAggregatorClass parent_class;
} MpegconvPsMuxClass;
}

G_DEFINE_TYPE(MpegconvPsMux, mpegconv_ps_mux, GST_TYPE_AGGREGATOR)

namespace {

GstStaticPadTemplate kVideoTemplate = GST_STATIC_PAD_TEMPLATE(
    "video_%u", GST_PAD_SINK, GST_PAD_REQUEST,
    GST_STATIC_CAPS("video/mpeg, mpegversion = (int) { 1, 2 }, systemstream = (boolean) false; "
                    "video/x-h264, stream-format = (string) byte-stream, alignment = (string) au"));
GstStaticPadTemplate kAudioTemplate = GST_STATIC_PAD_TEMPLATE(
    "audio_%u", GST_PAD_SINK, GST_PAD_REQUEST,
    GST_STATIC_CAPS("audio/mpeg, mpegversion = (int) 1, layer = (int) [ 1, 3 ]; audio/x-ac3"));
GstStaticPadTemplate kSrcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/mpeg, systemstream = (boolean) true, mpegversion = (int) { 1, 2 }"));

PsMuxState& StateOf(GstAggregator* agg) { return *reinterpret_cast<MpegconvPsMux*>(agg)->state; }

bool WritesMpeg1(const std::string& format) { return format == "mpeg" || format == "vcd"; }

std::string AvErrorText(int result) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(result, text, sizeof text);
    return text;
}

// After an error has been posted (by the file writer or here) the element stops its inputs
// without a further message. GstAggregator would push an end-of-stream after GST_FLOW_ERROR,
// and the file writer would then report a failed run as complete; a flushing result stops the
// inputs just as well without that.
GstFlowReturn Stopped(GstFlowReturn flow) { return flow == GST_FLOW_ERROR ? GST_FLOW_FLUSHING : flow; }

// libavformat's output goes out of the element's source pad, buffer by buffer.
int WritePacket(void* opaque, std::uint8_t* data, int size) {
    auto* agg = static_cast<GstAggregator*>(opaque);
    PsMuxState& s = StateOf(agg);
    GstBuffer* buffer = gst_buffer_new_memdup(data, static_cast<gsize>(size));
    GST_LOG_OBJECT(agg, "%d bytes out", size);
    const GstFlowReturn flow = gst_aggregator_finish_buffer(agg, buffer);  // takes the buffer
    if (flow != GST_FLOW_OK) {
        GST_DEBUG_OBJECT(agg, "downstream refused the packs: %s", gst_flow_get_name(flow));
        s.writeFlow = flow;
        return AVERROR(EIO);
    }
    return size;
}

// A time of a buffer on the element's timeline (running time, ns); -1 when it has none.
std::int64_t Running(GstAggregatorPad* pad, GstClockTime ts) {
    if (!GST_CLOCK_TIME_IS_VALID(ts)) return -1;
    const GstClockTime running = gst_segment_to_running_time(&pad->segment, GST_FORMAT_TIME, ts);
    return GST_CLOCK_TIME_IS_VALID(running) ? static_cast<std::int64_t>(running) : -1;
}
std::int64_t RunningDts(GstAggregatorPad* pad, GstBuffer* buffer) {
    return Running(pad, GST_BUFFER_DTS_IS_VALID(buffer) ? GST_BUFFER_DTS(buffer) : GST_BUFFER_PTS(buffer));
}

std::vector<MuxPad> SinkPads(GstAggregator* agg) {
    std::vector<MuxPad> pads;
    for (GList* l = GST_ELEMENT(agg)->sinkpads; l; l = l->next) pads.push_back(MuxPad::share(AsMuxPad(l->data)));
    return pads;
}
std::vector<MuxPad> LockedSinkPads(GstAggregator* agg) {
    GST_OBJECT_LOCK(agg);
    std::vector<MuxPad> pads = SinkPads(agg);
    GST_OBJECT_UNLOCK(agg);
    return pads;
}

BufferHandle PeekBuffer(MpegconvPsMuxPad* pad) {
    return BufferHandle::adopt(gst_aggregator_pad_peek_buffer(AsAggregatorPad(pad)));
}

// Gap markers (GstAggregator makes an empty buffer of each gap event) carry no data: dropped,
// they would stamp the next packet with the gap's time.
void DropGaps(MpegconvPsMuxPad* pad) {
    while (BufferHandle next = PeekBuffer(pad)) {
        const bool gap = GST_BUFFER_FLAG_IS_SET(next.get(), GST_BUFFER_FLAG_GAP) || gst_buffer_get_size(next.get()) == 0;
        if (!gap) return;
        gst_aggregator_pad_drop_buffer(AsAggregatorPad(pad));
    }
}

// A peak rate for a picture stream that declares none: generous, so the clock references never
// fall behind the data.
std::int64_t FallbackVideoRate(int width, int height) {
    return std::int64_t(width) * height > 720 * 576 ? 40'000'000 : 15'000'000;
}

// Describes one input to libavformat from its caps and first buffer; the reason when it cannot.
std::string AddStream(GstAggregator* agg, MpegconvPsMuxPad* pad, GstBuffer* first) {
    PsMuxState& s = StateOf(agg);
    const CapsHandle caps = CapsHandle::adopt(gst_pad_get_current_caps(GST_PAD(pad)));
    if (!caps) return "it has no caps";
    GCharHandle capsText = GCharHandle::adopt(gst_caps_to_string(caps.get()));
    GST_INFO_OBJECT(pad, "caps %s", capsText.get());
    const GstStructure* st = gst_caps_get_structure(caps.get(), 0);
    const std::string name = gst_structure_get_name(st);
    const bool video = name == "video/mpeg" || name == "video/x-h264";
    if (!video && name != "audio/mpeg" && name != "audio/x-ac3") return "it carries " + name;
    GstMapInfo map{};
    if (!gst_buffer_map(first, &map, GST_MAP_READ)) return "its first buffer cannot be read";
    AVStream* stream = avformat_new_stream(s.context, nullptr);
    if (!stream) {
        gst_buffer_unmap(first, &map);
        return "libavformat has no memory for it";
    }
    AVCodecParameters* par = stream->codecpar;
    if (video) {
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        int version = 2;
        gst_structure_get_int(st, "mpegversion", &version);
        par->codec_id = name == "video/x-h264" ? AV_CODEC_ID_H264
                                               : version == 1 ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO;
        gst_structure_get_int(st, "width", &par->width);
        gst_structure_get_int(st, "height", &par->height);
        MpegVideoRates rates;
        if (par->codec_id != AV_CODEC_ID_H264) {
            if (auto parsed = ParseMpegVideoRates(map.data, map.size)) rates = *parsed;
        }
        GST_DEBUG_OBJECT(pad, "sequence header: peak %" G_GINT64_FORMAT " bit/s, buffer %" G_GINT64_FORMAT " bits",
                         static_cast<gint64>(rates.maxBitrate), static_cast<gint64>(rates.vbvBits));
        if (!rates.maxBitrate) rates.maxBitrate = FallbackVideoRate(par->width, par->height);
        if (!rates.vbvBits) rates.vbvBits = 1835008;
        std::size_t sideSize = 0;
        AVCPBProperties* props = av_cpb_properties_alloc(&sideSize);
        if (props) {
            props->max_bitrate = rates.maxBitrate;
            props->buffer_size = rates.vbvBits;
            if (av_stream_add_side_data(stream, AV_PKT_DATA_CPB_PROPERTIES, reinterpret_cast<std::uint8_t*>(props),
                                        sideSize) < 0)
                av_free(props);
        }
        par->bit_rate = rates.maxBitrate;
    } else {
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        int layer = 2, rate = 0, channels = 2;
        gst_structure_get_int(st, "layer", &layer);
        gst_structure_get_int(st, "rate", &rate);
        gst_structure_get_int(st, "channels", &channels);
        const bool ac3 = name == "audio/x-ac3";
        par->codec_id = ac3 ? AV_CODEC_ID_AC3 : layer == 3 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_MP2;
        par->sample_rate = rate;
        av_channel_layout_default(&par->ch_layout, channels);
        par->bit_rate = ac3 ? Ac3FrameBitrate(map.data, map.size) : MpegAudioFrameBitrate(map.data, map.size);
        if (!par->bit_rate) par->bit_rate = ac3 ? 448000 : 384000;
    }
    gst_buffer_unmap(first, &map);
    GST_INFO_OBJECT(pad, "stream %d: %s, %" G_GINT64_FORMAT " bit/s", stream->index, avcodec_get_name(par->codec_id),
                    static_cast<gint64>(par->bit_rate));
    pad->stream = stream;
    pad->video = video;
    s.filePads.push_back(MuxPad::share(pad));
    return {};
}

// Sets one of the format's own options; the element error when libavformat refuses it.
bool SetFormatOption(GstAggregator* agg, const char* option, std::int64_t value) {
    PsMuxState& s = StateOf(agg);
    const int result = av_opt_set_int(s.context->priv_data, option, value, 0);
    if (result >= 0) return true;
    GST_ELEMENT_ERROR(agg, STREAM, MUX,
                      ("The %s multiplexer refuses its %s of %" G_GINT64_FORMAT ": %s.", s.settings.format.c_str(),
                       option, static_cast<gint64>(value), AvErrorText(result).c_str()),
                      (nullptr));
    return false;
}

GstFlowReturn Open(GstAggregator* agg) {
    PsMuxState& s = StateOf(agg);
    s.Close();  // what a failed earlier attempt left
    // The inputs and the settings are fixed from here on.
    GST_OBJECT_LOCK(agg);
    s.streamsFixed = true;
    s.settings = s.properties;
    std::vector<MuxPad> pads = SinkPads(agg);
    GST_OBJECT_UNLOCK(agg);
    const PsMuxSettings& set = s.settings;

    const AVOutputFormat* format = av_guess_format(set.format.c_str(), nullptr, nullptr);
    if (!format || avformat_alloc_output_context2(&s.context, format, nullptr, nullptr) < 0 || !s.context) {
        GST_ELEMENT_ERROR(agg, CORE, MISSING_PLUGIN, ("libavformat cannot write the %s format.", set.format.c_str()),
                          (nullptr));
        return Stopped(GST_FLOW_ERROR);
    }
    constexpr int kIoSize = 64 * 1024;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoSize));
    s.context->pb = ioBuffer ? avio_alloc_context(ioBuffer, kIoSize, 1, agg, nullptr, &WritePacket, nullptr) : nullptr;
    if (!s.context->pb) {
        av_free(ioBuffer);
        GST_ELEMENT_ERROR(agg, RESOURCE, FAILED, ("Out of memory."), (nullptr));
        return Stopped(GST_FLOW_ERROR);
    }
    s.context->packet_size = static_cast<unsigned>(std::max(0, set.packetSize));
    // How far ahead of its decoding time data may be sent.
    s.context->max_delay = AV_TIME_BASE * 7 / 10;
    if (set.muxRate > 0 && !SetFormatOption(agg, "muxrate", set.muxRate)) return Stopped(GST_FLOW_ERROR);

    // Pictures first: libavformat fills packs stream by stream in this order when their buffers
    // are equally free, and a DVD's first navigation unit must start with the picture.
    std::stable_partition(pads.begin(), pads.end(),
                          [](const MuxPad& pad) { return g_str_has_prefix(GST_OBJECT_NAME(pad.get()), "video"); });
    std::int64_t origin = -1, firstPicture = -1;
    for (const MuxPad& pad : pads) {
        const BufferHandle first = PeekBuffer(pad.get());
        if (!first) {
            GST_INFO_OBJECT(pad.get(), "ended without data: not in the file");
            continue;
        }
        const std::string refused = AddStream(agg, pad.get(), first.get());
        if (!refused.empty()) {
            GST_ELEMENT_ERROR(agg, STREAM, FORMAT,
                              ("The %s multiplexer cannot take its input %s: %s.", set.format.c_str(),
                               GST_OBJECT_NAME(pad.get()), refused.c_str()),
                              (nullptr));
            return Stopped(GST_FLOW_ERROR);
        }
        const std::int64_t dts = RunningDts(AsAggregatorPad(pad.get()), first.get());
        if (dts >= 0 && (origin < 0 || dts < origin)) origin = dts;
        if (dts >= 0 && pad->video && firstPicture < 0) firstPicture = dts;
    }
    // The file's zero is the earliest data; the decoder's buffering time is counted from the
    // first picture, which goes out first, so sound that starts before it still comes after the
    // first clock reference.
    s.origin = std::max<std::int64_t>(origin, 0);
    const std::int64_t lead = firstPicture > s.origin ? (firstPicture - s.origin) / 1000 : 0;
    if (!SetFormatOption(agg, "preload", set.preload + lead)) return Stopped(GST_FLOW_ERROR);

    const int result = avformat_write_header(s.context, nullptr);
    if (result < 0) {
        if (s.writeFlow != GST_FLOW_OK) return Stopped(s.writeFlow);
        GST_ELEMENT_ERROR(agg, STREAM, MUX, ("The %s multiplexer cannot start: %s.", set.format.c_str(),
                                             AvErrorText(result).c_str()),
                          (nullptr));
        return Stopped(GST_FLOW_ERROR);
    }
    GST_INFO_OBJECT(agg, "%s packs started: %zu streams, mux rate %d bit/s (0: from the streams), pack size %d, "
                    "preload %" G_GINT64_FORMAT " us, zero at running time %" GST_TIME_FORMAT,
                    set.format.c_str(), s.filePads.size(), set.muxRate, set.packetSize,
                    static_cast<gint64>(set.preload + lead), GST_TIME_ARGS(static_cast<GstClockTime>(s.origin)));
    s.opened = true;
    return GST_FLOW_OK;
}

GstFlowReturn WriteFailure(GstAggregator* agg, int result) {
    PsMuxState& s = StateOf(agg);
    if (s.writeFlow != GST_FLOW_OK) return Stopped(s.writeFlow);  // downstream reported it already
    GST_ELEMENT_ERROR(agg, STREAM, MUX, ("The %s multiplexer failed: %s.", s.settings.format.c_str(),
                                         AvErrorText(result).c_str()),
                      (nullptr));
    return Stopped(GST_FLOW_ERROR);
}

GstFlowReturn Finish(GstAggregator* agg) {
    PsMuxState& s = StateOf(agg);
    if (!s.finished) {
        s.finished = true;
        if (s.opened) {
            const int result = av_write_trailer(s.context);
            if (result < 0) return WriteFailure(agg, result);
            avio_flush(s.context->pb);
            if (s.writeFlow != GST_FLOW_OK) return Stopped(s.writeFlow);
            GST_INFO_OBJECT(agg, "every input ended: the file is complete");
        }
    }
    return GST_FLOW_EOS;
}

// The decoding time (ns from the file's zero) by which a stream's next buffer is ordered; a
// buffer without times follows the one before it.
std::int64_t OrderTime(const PsMuxState& s, MpegconvPsMuxPad* pad, GstBuffer* buffer) {
    const std::int64_t dts = RunningDts(AsAggregatorPad(pad), buffer);
    return dts >= 0 ? dts - s.origin : std::max<std::int64_t>(pad->nextDts, 0);
}

GstFlowReturn Aggregate(GstAggregator* agg, gboolean) {
    PsMuxState& s = StateOf(agg);
    if (s.finished) return GST_FLOW_EOS;
    bool anyData = false, waiting = false, allEnded = true;
    for (const MuxPad& pad : LockedSinkPads(agg)) {
        DropGaps(pad.get());
        GstAggregatorPad* input = AsAggregatorPad(pad.get());
        const bool has = gst_aggregator_pad_has_buffer(input);
        const bool ended = gst_aggregator_pad_is_eos(input);
        anyData = anyData || has;
        waiting = waiting || (!has && !ended);
        allEnded = allEnded && !has && ended;
    }
    if (allEnded) return Finish(agg);
    // Called again once the input that only had a gap has data.
    if (!anyData || waiting) return GST_FLOW_OK;
    if (!s.opened) {
        const GstFlowReturn opened = Open(agg);
        if (opened != GST_FLOW_OK) return opened;
    }

    // The input whose next buffer decodes first; the picture wins a tie. The file starts with
    // the picture whatever the times: a DVD's first navigation unit must hold a picture to take
    // its time from, and players open on the first sequence header.
    MpegconvPsMuxPad* best = nullptr;
    std::int64_t bestTime = 0;
    bool waitForPicture = !s.pictureWritten;
    if (waitForPicture) {
        waitForPicture = false;
        for (const MuxPad& pad : s.filePads)
            waitForPicture = waitForPicture || (pad->video && gst_aggregator_pad_has_buffer(AsAggregatorPad(pad.get())));
    }
    for (const MuxPad& pad : s.filePads) {
        if (waitForPicture && !pad->video) continue;
        const BufferHandle next = PeekBuffer(pad.get());
        if (!next) continue;
        const std::int64_t time = OrderTime(s, pad.get(), next.get());
        if (!best || time < bestTime || (time == bestTime && pad->video && !best->video)) {
            best = pad.get();
            bestTime = time;
        }
    }
    if (!best) {
        // Data only on an input that came after the start: not part of this file.
        for (const MuxPad& pad : LockedSinkPads(agg)) {
            if (!pad->stream && gst_aggregator_pad_drop_buffer(AsAggregatorPad(pad.get())))
                GST_LOG_OBJECT(pad.get(), "buffer dropped: the input is not in the file");
        }
        return GST_FLOW_OK;
    }

    const BufferHandle buffer = BufferHandle::adopt(gst_aggregator_pad_pop_buffer(AsAggregatorPad(best)));
    if (!buffer) return GST_FLOW_OK;
    const AVRational nanoseconds{1, 1000000000};
    const AVRational base = best->stream->time_base;
    const std::int64_t runningPts = Running(AsAggregatorPad(best), GST_BUFFER_PTS(buffer.get()));
    std::int64_t pts = runningPts < 0 ? AV_NOPTS_VALUE : av_rescale_q(runningPts - s.origin, nanoseconds, base);
    std::int64_t dts = av_rescale_q(bestTime, nanoseconds, base);
    // Decoding times must rise strictly within a stream; a repeated or late stamp (rounding to
    // 90 kHz, a parser's estimate) moves to the next tick.
    if (dts <= best->lastDts) dts = best->lastDts + 1;
    if (pts != AV_NOPTS_VALUE && pts < dts) pts = dts;
    best->lastDts = dts;
    best->nextDts = bestTime + (GST_BUFFER_DURATION_IS_VALID(buffer.get())
                                    ? static_cast<std::int64_t>(GST_BUFFER_DURATION(buffer.get()))
                                    : 0);
    s.pictureWritten = s.pictureWritten || best->video;

    GstMapInfo map{};
    const Packet packet(av_packet_alloc());
    if (!packet || !gst_buffer_map(buffer.get(), &map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(agg, RESOURCE, FAILED, ("Out of memory."), (nullptr));
        return Stopped(GST_FLOW_ERROR);
    }
    packet->data = map.data;
    packet->size = static_cast<int>(map.size);
    packet->stream_index = best->stream->index;
    packet->pts = pts;
    packet->dts = dts;
    if (!GST_BUFFER_FLAG_IS_SET(buffer.get(), GST_BUFFER_FLAG_DELTA_UNIT)) packet->flags |= AV_PKT_FLAG_KEY;
    GST_LOG_OBJECT(best, "%d bytes, decoding at %" GST_TIME_FORMAT "%s", packet->size,
                   GST_TIME_ARGS(static_cast<GstClockTime>(bestTime)),
                   (packet->flags & AV_PKT_FLAG_KEY) ? ", key" : "");
    const int result = av_write_frame(s.context, packet.get());
    gst_buffer_unmap(buffer.get(), &map);
    if (result < 0) return WriteFailure(agg, result);
    return Stopped(s.writeFlow);
}

GstAggregatorPad* CreateNewPad(GstAggregator* agg, GstPadTemplate* templ, const gchar*, const GstCaps*) {
    PsMuxState& s = StateOf(agg);
    if (GST_PAD_TEMPLATE_DIRECTION(templ) != GST_PAD_SINK) return nullptr;
    const bool video = g_str_has_prefix(GST_PAD_TEMPLATE_NAME_TEMPLATE(templ), "video");
    GST_OBJECT_LOCK(agg);
    const bool late = s.streamsFixed;
    const unsigned number = late ? 0 : video ? s.videoPads++ : s.audioPads++;
    GST_OBJECT_UNLOCK(agg);
    if (late) {
        GST_WARNING_OBJECT(agg, "no new input once the first pack is written");
        return nullptr;
    }
    const GCharHandle name = GCharHandle::adopt(g_strdup_printf(video ? "video_%u" : "audio_%u", number));
    GST_DEBUG_OBJECT(agg, "new input %s", name.get());
    return GST_AGGREGATOR_PAD(g_object_new(mpegconv_ps_mux_pad_get_type(), "name", name.get(), "direction",
                                           GST_PAD_SINK, "template", templ, nullptr));
}

GstFlowReturn UpdateSrcCaps(GstAggregator* agg, GstCaps*, GstCaps** result) {
    GST_OBJECT_LOCK(agg);
    const bool mpeg1 = WritesMpeg1(StateOf(agg).properties.format);
    GST_OBJECT_UNLOCK(agg);
    *result = gst_caps_new_simple("video/mpeg", "systemstream", G_TYPE_BOOLEAN, TRUE, "mpegversion", G_TYPE_INT,
                                  mpeg1 ? 1 : 2, nullptr);
    return GST_FLOW_OK;
}

gboolean Start(GstAggregator* agg) {
    PsMuxState& s = StateOf(agg);
    s.Close();
    GST_OBJECT_LOCK(agg);
    s.streamsFixed = false;
    GST_OBJECT_UNLOCK(agg);
    return TRUE;
}

gboolean Stop(GstAggregator* agg) {
    StateOf(agg).Close();
    return TRUE;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    PsMuxSettings& p = StateOf(GST_AGGREGATOR(object)).properties;
    GST_OBJECT_LOCK(object);
    switch (id) {
    case PROP_FORMAT: p.format = g_value_get_string(value) ? g_value_get_string(value) : "vob"; break;
    case PROP_MUX_RATE: p.muxRate = g_value_get_int(value); break;
    case PROP_PACKET_SIZE: p.packetSize = g_value_get_int(value); break;
    case PROP_PRELOAD: p.preload = g_value_get_int(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
    GST_OBJECT_UNLOCK(object);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    const PsMuxSettings& p = StateOf(GST_AGGREGATOR(object)).properties;
    GST_OBJECT_LOCK(object);
    switch (id) {
    case PROP_FORMAT: g_value_set_string(value, p.format.c_str()); break;
    case PROP_MUX_RATE: g_value_set_int(value, p.muxRate); break;
    case PROP_PACKET_SIZE: g_value_set_int(value, p.packetSize); break;
    case PROP_PRELOAD: g_value_set_int(value, p.preload); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
    GST_OBJECT_UNLOCK(object);
}

void Finalize(GObject* object) {
    auto* self = reinterpret_cast<MpegconvPsMux*>(object);
    self->state->Close();
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(mpegconv_ps_mux_parent_class)->finalize(object);
}

}  // namespace

static void mpegconv_ps_mux_init(MpegconvPsMux* self) { self->state = new PsMuxState(); }

static void mpegconv_ps_mux_class_init(MpegconvPsMuxClass* klass) {
    GST_DEBUG_CATEGORY_INIT(ps_mux_debug, mpegconv::kProgramStreamMuxer, 0, "mpegconv program-stream multiplexer");
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstAggregatorClass* aggregatorClass = GST_AGGREGATOR_CLASS(klass);
    objectClass->set_property = &SetProperty;
    objectClass->get_property = &GetProperty;
    objectClass->finalize = &Finalize;
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
    g_object_class_install_property(objectClass, PROP_FORMAT,
                                    g_param_spec_string("format", "Format", "libavformat's name of the program-stream flavour",
                                                        "vob", flags));
    g_object_class_install_property(objectClass, PROP_MUX_RATE,
                                    g_param_spec_int("mux-rate", "Mux rate", "bit/s; 0: from the streams' rates", 0,
                                                     G_MAXINT, 0, flags));
    g_object_class_install_property(objectClass, PROP_PACKET_SIZE,
                                    g_param_spec_int("packet-size", "Packet size", "bytes per pack; 0: 2048", 0, 65536, 0,
                                                     flags));
    g_object_class_install_property(objectClass, PROP_PRELOAD,
                                    g_param_spec_int("preload", "Preload", "µs between the first SCR and the first DTS", 0,
                                                     10'000'000, 500000, flags));
    gst_element_class_add_static_pad_template_with_gtype(elementClass, &kVideoTemplate, mpegconv_ps_mux_pad_get_type());
    gst_element_class_add_static_pad_template_with_gtype(elementClass, &kAudioTemplate, mpegconv_ps_mux_pad_get_type());
    gst_element_class_add_static_pad_template(elementClass, &kSrcTemplate);
    gst_element_class_set_static_metadata(elementClass, "MPEG program stream multiplexer", "Codec/Muxer",
                                          "Writes MPEG-1 system and MPEG-2 program streams (VCD, SVCD, DVD) through libavformat",
                                          "mpegconv");
    aggregatorClass->aggregate = &Aggregate;
    aggregatorClass->create_new_pad = &CreateNewPad;
    aggregatorClass->update_src_caps = &UpdateSrcCaps;
    aggregatorClass->start = &Start;
    aggregatorClass->stop = &Stop;
}

GType mpegconv::ProgramStreamMuxerType() { return mpegconv_ps_mux_get_type(); }
