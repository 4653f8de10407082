// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/ps_mux_element.h"

#include <gst/base/gstaggregator.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace mpegconv {

namespace {

// Reads bit fields most significant bit first. Bits past the end read as 0 instead of failing, so
// callers check lengths before reading.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // For up to 32 bits; the first bit read ends up highest in the result.
    std::uint32_t Read(int bits) {
        std::uint32_t value = 0;
        for (int i = 0; i < bits; ++i) {
            const std::size_t byte = pos_ / 8;
            // Past size_ the bit is 0, but pos_ still advances.
            const int bit = byte < size_ ? (data_[byte] >> (7 - pos_ % 8)) & 1 : 0;
            value = (value << 1) | static_cast<std::uint32_t>(bit);
            ++pos_;
        }
        return value;
    }
    // Whether `bits` more bits remain inside the data.
    bool Enough(std::size_t bits) const { return pos_ + bits <= size_ * 8; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Offset of the byte after the next start code 00 00 01 <code> at or after `from`; npos if none.
std::size_t FindStartCode(const std::uint8_t* data, std::size_t size, std::uint8_t code, std::size_t from = 0) {
    // `i + 4 <= size` keeps data[i + 3] in range. Example: 00 00 01 B3 at offset 10 returns 14,
    // the first byte after the code.
    for (std::size_t i = from; i + 4 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == code) return i + 4;
    }
    return std::string::npos;
}

}  // namespace

// Reads the peak rate and VBV size from the first sequence header (code B3), adding the high bits
// from a following sequence extension. Returns nullopt when there is no header or fewer than 8
// bytes follow it.
std::optional<MpegVideoRates> ParseMpegVideoRates(const std::uint8_t* data, std::size_t size) {
    const std::size_t seq = FindStartCode(data, size, 0xB3);
    if (seq == std::string::npos || seq + 8 > size) return std::nullopt;
    BitReader header(data + seq, size - seq);
    // Skips 32 bits, then reads the 18-bit rate, a marker bit and the 10-bit VBV size.
    header.Read(12 + 12 + 4 + 4);  // size, aspect, frame rate
    std::uint64_t rate = header.Read(18);
    header.Read(1);
    std::uint64_t vbv = header.Read(10);
    // MPEG-2: the sequence extension carries the high bits.
    const std::size_t ext = FindStartCode(data, size, 0xB5, seq);
    // The all-ones 18-bit rate marks a variable rate; with an extension, the rate counts as
    // variable only if its 12 high bits are all ones too.
    bool variable = rate == 0x3FFFF;
    // The extension is searched from this header on, and only one whose first 4 bits are 1, a
    // sequence extension, is used.
    if (ext != std::string::npos && ext + 6 <= size && (data[ext] >> 4) == 1) {
        BitReader extension(data + ext, size - ext);
        // Skips 19 bits, then reads the 12-bit rate extension, a marker and the 8-bit VBV
        // extension.
        extension.Read(4 + 8 + 1 + 2 + 2 + 2);
        const std::uint64_t rateExt = extension.Read(12);
        extension.Read(1);
        const std::uint64_t vbvExt = extension.Read(8);
        variable = variable && rateExt == 0xFFF;
        rate |= rateExt << 18;
        vbv |= vbvExt << 10;
    }
    MpegVideoRates rates;
    // The rate counts in 400 bit/s units: 2875 gives 1150000. A variable rate gives 0, and
    // AddStream then uses FallbackVideoRate.
    rates.maxBitrate = variable ? 0 : static_cast<std::int64_t>(rate) * 400;
    // The VBV size counts in 16384-bit units: 20 gives 327680 (VCD's 40 KiB), 112 gives 1835008
    // (224 KiB).
    rates.vbvBits = static_cast<std::int64_t>(vbv) * 16 * 1024;
    return rates;
}

// Returns the rate in bit/s of the first plausible frame header: sync bits set, version not 1,
// layer not 0, rate index not 15, sample-rate index not 3. Index 0 returns 0 at once, as does
// finding no header.
std::int64_t MpegAudioFrameBitrate(const std::uint8_t* data, std::size_t size) {
    static const int kV1L2[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    static const int kV1L3[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kV1L1[16] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
    static const int kV2L1[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
    static const int kV2L23[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    for (std::size_t i = 0; i + 4 <= size; ++i) {
        if (data[i] != 0xFF || (data[i + 1] & 0xE0) != 0xE0) continue;
        const int version = (data[i + 1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        const int layer = (data[i + 1] >> 1) & 3;    // 3: I, 2: II, 1: III
        const int index = data[i + 2] >> 4;
        if (version == 1 || layer == 0 || index == 15 || ((data[i + 2] >> 2) & 3) == 3) continue;
        const int* table = version == 3 ? (layer == 3 ? kV1L1 : layer == 2 ? kV1L2 : kV1L3)
                                         : (layer == 3 ? kV2L1 : kV2L23);
        return static_cast<std::int64_t>(table[index]) * 1000;
    }
    return 0;
}

// Finds the sync bytes 0B 77; byte 4's low 6 bits without their lowest bit index the 19 rates.
// Example: 0x1E gives 30, then 15, so 448000; codes past 18 are skipped and the search goes on.
std::int64_t Ac3FrameBitrate(const std::uint8_t* data, std::size_t size) {
    static const int kKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
    for (std::size_t i = 0; i + 5 <= size; ++i) {
        if (data[i] != 0x0B || data[i + 1] != 0x77) continue;
        const int code = (data[i + 4] & 0x3F) >> 1;
        if (code < 19) return static_cast<std::int64_t>(kKbps[code]) * 1000;
    }
    return 0;
}

}  // namespace mpegconv

// ---- the element ----

namespace {

using namespace mpegconv;

// What the properties say, copied when the first pack is written: the streaming thread reads
// only this copy.
struct PsMuxSettings {
    std::string format = "vob";
    // Passed to libavformat only when positive.
    gint muxRate = 0;
    // Bytes per pack; Open clamps negatives to 0, and 0 leaves libavformat's default.
    gint packetSize = 0;
    // Microseconds; Open adds the first picture's lead to it.
    gint preload = 500000;
};

// One input as libavformat sees it, in the order Open added them, pictures first.
struct MuxStream {
    GstAggregatorPad* pad = nullptr;  // a reference of our own
    AVStream* stream = nullptr;
    bool video = false;
    // Starts at the minimum, so the first packet's DTS passes the strictly-rising check unchanged.
    std::int64_t lastDts = std::numeric_limits<std::int64_t>::min();  // 90 kHz
    // Set after each written buffer to its DTS plus duration; a negative value counts as 0 in
    // OrderTime.
    std::int64_t nextDts = -1;  // estimated for a buffer without times, ns from the origin
};

// properties, the pad counters and streamsFixed are shared with property setters and pad requests
// under the object lock; the rest belongs to the streaming thread and is reset through Close.
struct PsMuxState {
    PsMuxSettings properties;  // guarded by the object lock
    // Numbers for the next requested pad names; Close and Start leave them as they are.
    unsigned videoPads = 0, audioPads = 0;
    bool streamsFixed = false;  // guarded by the object lock: no new input after the first pack

    // The streaming thread's own.
    PsMuxSettings settings;
    AVFormatContext* context = nullptr;
    std::vector<MuxStream> streams;
    std::int64_t origin = 0;  // running time (ns) of the earliest first buffer: the file's zero
    // Downstream's first refusal, saved by WritePacket; libavformat itself sees only an I/O error.
    GstFlowReturn writeFlow = GST_FLOW_OK;
    bool opened = false;
    bool finished = false;
    // Until it is set, Aggregate serves only picture inputs whenever one has data.
    bool pictureWritten = false;

    // Returns the streaming half to its initial values and can run on an already closed state;
    // properties, the counters and streamsFixed are kept.
    void Close() {
        if (context) {
            if (context->pb) {
                // libavformat keeps the buffer it currently uses in pb->buffer, and
                // avio_context_free does not free it, so it is freed here first.
                av_freep(&context->pb->buffer);
                avio_context_free(&context->pb);
            }
            avformat_free_context(context);
        }
        context = nullptr;
        // Releases the pad references AddStream took.
        for (MuxStream& ms : streams) gst_object_unref(ms.pad);
        streams.clear();
        origin = 0;
        writeFlow = GST_FLOW_OK;
        opened = finished = pictureWritten = false;
    }
};

enum { PROP_0, PROP_FORMAT, PROP_MUX_RATE, PROP_PACKET_SIZE, PROP_PRELOAD };

}  // namespace

extern "C" {
// The instance struct: the C++ state sits behind a pointer made in init and deleted in Finalize.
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

// MPEG-1/2 elementary video, or H.264 in byte-stream form with one access unit per buffer.
GstStaticPadTemplate kVideoTemplate = GST_STATIC_PAD_TEMPLATE(
    "video_%u", GST_PAD_SINK, GST_PAD_REQUEST,
    GST_STATIC_CAPS("video/mpeg, mpegversion = (int) { 1, 2 }, systemstream = (boolean) false; "
                    "video/x-h264, stream-format = (string) byte-stream, alignment = (string) au"));
// AddStream maps layer 3 to MP3 and the other layers to MP2.
GstStaticPadTemplate kAudioTemplate = GST_STATIC_PAD_TEMPLATE(
    "audio_%u", GST_PAD_SINK, GST_PAD_REQUEST,
    GST_STATIC_CAPS("audio/mpeg, mpegversion = (int) 1, layer = (int) [ 1, 3 ]; audio/x-ac3"));
// Narrowed by UpdateSrcCaps to one mpegversion, chosen by the format property.
GstStaticPadTemplate kSrcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/mpeg, systemstream = (boolean) true, mpegversion = (int) { 1, 2 }"));

// Valid from instance init until Finalize deletes the state.
PsMuxState& StateOf(GstAggregator* agg) { return *reinterpret_cast<MpegconvPsMux*>(agg)->state; }

// These two names give mpegversion 1 in the output caps; every other name gives 2.
bool WritesMpeg1(const std::string& format) { return format == "mpeg" || format == "vcd"; }

// After an error has been posted (by the file writer or here) the element stops its inputs
// without a further message. GstAggregator would push an end-of-stream after GST_FLOW_ERROR,
// and the file writer would then report a failed run as complete; a flushing result stops the
// inputs just as well without that.
GstFlowReturn Stopped(GstFlowReturn flow) { return flow == GST_FLOW_ERROR ? GST_FLOW_FLUSHING : flow; }

// libavformat's output goes out of the element's source pad, buffer by buffer.
int WritePacket(void* opaque, std::uint8_t* data, int size) {
    // opaque is the element, as Open hands it to avio_alloc_context.
    auto* agg = static_cast<GstAggregator*>(opaque);
    PsMuxState& s = StateOf(agg);
    // Copies the data, since libavformat refills its I/O buffer after this returns.
    GstBuffer* buffer = gst_buffer_new_memdup(data, static_cast<gsize>(size));
    const GstFlowReturn flow = gst_aggregator_finish_buffer(agg, buffer);
    // A downstream refusal is kept in writeFlow and turned into EIO, so libavformat fails the
    // write; the callers then return writeFlow instead of posting another error.
    if (flow != GST_FLOW_OK) {
        s.writeFlow = flow;
        return AVERROR(EIO);
    }
    // The full size tells libavformat that every byte went out.
    return size;
}

// A time of a buffer on the element's timeline (running time, ns); -1 when it has none.
std::int64_t Running(GstAggregatorPad* pad, GstClockTime ts) {
    if (!GST_CLOCK_TIME_IS_VALID(ts)) return -1;
    // A time outside the pad's segment converts to an invalid running time and gives -1.
    const GstClockTime running = gst_segment_to_running_time(&pad->segment, GST_FORMAT_TIME, ts);
    return GST_CLOCK_TIME_IS_VALID(running) ? static_cast<std::int64_t>(running) : -1;
}
std::int64_t RunningDts(GstAggregatorPad* pad, GstBuffer* buffer) {
    // The DTS when the buffer has one, else the PTS.
    return Running(pad, GST_BUFFER_DTS_IS_VALID(buffer) ? GST_BUFFER_DTS(buffer) : GST_BUFFER_PTS(buffer));
}

// Each pad gets its own reference, so the list outlives the object lock; the caller must hold that
// lock during the walk and release the pads with UnrefPads.
std::vector<GstAggregatorPad*> SinkPads(GstAggregator* agg) {
    std::vector<GstAggregatorPad*> pads;
    for (GList* l = GST_ELEMENT(agg)->sinkpads; l; l = l->next)
        pads.push_back(GST_AGGREGATOR_PAD(gst_object_ref(l->data)));
    return pads;
}
std::vector<GstAggregatorPad*> LockedSinkPads(GstAggregator* agg) {
    GST_OBJECT_LOCK(agg);
    std::vector<GstAggregatorPad*> pads = SinkPads(agg);
    GST_OBJECT_UNLOCK(agg);
    return pads;
}

void UnrefPads(std::vector<GstAggregatorPad*>& pads) {
    for (GstAggregatorPad* pad : pads) gst_object_unref(pad);
    pads.clear();
}

// Gap markers (GstAggregator makes an empty buffer of each gap event) carry no data: dropped,
// they would stamp the next packet with the gap's time.
void DropGaps(GstAggregatorPad* pad) {
    // Loops because several gap buffers may be queued; each peeked reference is released before
    // the drop.
    while (GstBuffer* next = gst_aggregator_pad_peek_buffer(pad)) {
        // An empty buffer counts as a gap too.
        const bool gap = GST_BUFFER_FLAG_IS_SET(next, GST_BUFFER_FLAG_GAP) || gst_buffer_get_size(next) == 0;
        gst_buffer_unref(next);
        if (!gap) return;
        gst_aggregator_pad_drop_buffer(pad);
    }
}

// A peak rate for a picture stream that declares none: generous, so the clock references never
// fall behind the data.
std::int64_t FallbackVideoRate(int width, int height) {
    // Example: 1280x720 is 921600 pixels, more than 720x576 (414720), so 40 Mbit/s; 720x576 itself
    // gets 15 Mbit/s.
    return std::int64_t(width) * height > 720 * 576 ? 40'000'000 : 15'000'000;
}

// Describes one input to libavformat from its caps and first buffer.
bool AddStream(GstAggregator* agg, GstAggregatorPad* pad, GstBuffer* first) {
    PsMuxState& s = StateOf(agg);
    GstCaps* caps = gst_pad_get_current_caps(GST_PAD(pad));
    if (!caps) return false;
    const GstStructure* st = gst_caps_get_structure(caps, 0);
    const std::string name = gst_structure_get_name(st);
    GstMapInfo map{};
    // The stream is created only once the first buffer is mapped; the map is kept until the end so
    // the header parsers can read it.
    AVStream* stream = gst_buffer_map(first, &map, GST_MAP_READ) ? avformat_new_stream(s.context, nullptr) : nullptr;
    if (!stream) {
        // map.memory is set only by a successful map, so only a mapped buffer is unmapped.
        if (map.memory) gst_buffer_unmap(first, &map);
        gst_caps_unref(caps);
        return false;
    }
    AVCodecParameters* par = stream->codecpar;
    bool ok = true;
    if (name == "video/mpeg" || name == "video/x-h264") {
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        // MPEG-2 unless the caps say mpegversion 1; H.264 caps carry no such field.
        int version = 2;
        gst_structure_get_int(st, "mpegversion", &version);
        par->codec_id = name == "video/x-h264" ? AV_CODEC_ID_H264
                                               : version == 1 ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO;
        // Width and height stay 0 when the caps lack them, and FallbackVideoRate then gives 15
        // Mbit/s.
        gst_structure_get_int(st, "width", &par->width);
        gst_structure_get_int(st, "height", &par->height);
        MpegVideoRates rates;
        if (par->codec_id != AV_CODEC_ID_H264) {
            // Only MPEG-1/2 headers are parsed; H.264 always gets the fallback rate and 1835008
            // VBV bits.
            if (auto parsed = ParseMpegVideoRates(map.data, map.size)) rates = *parsed;
        }
        if (!rates.maxBitrate) rates.maxBitrate = FallbackVideoRate(par->width, par->height);
        // 1835008 bits is 224 KiB, the SVCD and DVD buffer in output_kinds.cpp.
        if (!rates.vbvBits) rates.vbvBits = 1835008;
        std::size_t sideSize = 0;
        // The peak rate and buffer size reach libavformat as CPB side data; on success the stream
        // owns the block, on failure it is freed here.
        AVCPBProperties* props = av_cpb_properties_alloc(&sideSize);
        if (props) {
            props->max_bitrate = rates.maxBitrate;
            props->buffer_size = rates.vbvBits;
            if (av_stream_add_side_data(stream, AV_PKT_DATA_CPB_PROPERTIES, reinterpret_cast<std::uint8_t*>(props),
                                        sideSize) < 0)
                av_free(props);
        }
        // The peak, not an average, becomes the stream's bit rate.
        par->bit_rate = rates.maxBitrate;
    } else if (name == "audio/mpeg" || name == "audio/x-ac3") {
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        // Defaults when the caps omit a field: layer 2, rate 0, stereo.
        int layer = 2, rate = 0, channels = 2;
        gst_structure_get_int(st, "layer", &layer);
        gst_structure_get_int(st, "rate", &rate);
        gst_structure_get_int(st, "channels", &channels);
        const bool ac3 = name == "audio/x-ac3";
        par->codec_id = ac3 ? AV_CODEC_ID_AC3 : layer == 3 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_MP2;
        par->sample_rate = rate;
        av_channel_layout_default(&par->ch_layout, channels);
        // Taken from the first frame header in the first buffer; 0 (none found, or free format)
        // becomes 384000 for MPEG audio and 448000 for AC-3.
        par->bit_rate = ac3 ? Ac3FrameBitrate(map.data, map.size) : MpegAudioFrameBitrate(map.data, map.size);
        if (!par->bit_rate) par->bit_rate = ac3 ? 448000 : 384000;
    } else {
        ok = false;
    }
    gst_buffer_unmap(first, &map);
    gst_caps_unref(caps);
    // Only a stream that was described keeps a pad reference of its own; the caller keeps its
    // reference.
    if (ok) {
        gst_object_ref(pad);
        s.streams.push_back(MuxStream{pad, stream, par->codec_type == AVMEDIA_TYPE_VIDEO});
    }
    return ok;
}

// Runs on the first aggregate call that finds every live input with a buffer: it fixes the inputs
// and settings, describes the streams, sets the preload and writes the header. Each failure posts
// an error, or keeps downstream's result, and returns through Stopped.
GstFlowReturn Open(GstAggregator* agg) {
    PsMuxState& s = StateOf(agg);
    s.Close();  // what a failed earlier attempt left
    // The inputs and the settings are fixed from here on.
    GST_OBJECT_LOCK(agg);
    // From here CreateNewPad refuses new pads, and later property changes no longer reach this
    // run.
    s.streamsFixed = true;
    s.settings = s.properties;
    std::vector<GstAggregatorPad*> pads = SinkPads(agg);
    GST_OBJECT_UNLOCK(agg);
    const PsMuxSettings& set = s.settings;

    const AVOutputFormat* format = av_guess_format(set.format.c_str(), nullptr, nullptr);
    // An unknown format name or a failed allocation posts a missing-plugin error.
    if (!format || avformat_alloc_output_context2(&s.context, format, nullptr, nullptr) < 0 || !s.context) {
        UnrefPads(pads);
        GST_ELEMENT_ERROR(agg, CORE, MISSING_PLUGIN, ("libavformat cannot write the %s format.", set.format.c_str()),
                          (nullptr));
        return Stopped(GST_FLOW_ERROR);
    }
    constexpr int kIoSize = 64 * 1024;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoSize));
    // The context writes through WritePacket with the element as opaque, with no read or seek
    // callbacks.
    s.context->pb = ioBuffer ? avio_alloc_context(ioBuffer, kIoSize, 1, agg, nullptr, &WritePacket, nullptr) : nullptr;
    if (!s.context->pb) {
        av_free(ioBuffer);
        UnrefPads(pads);
        GST_ELEMENT_ERROR(agg, RESOURCE, FAILED, ("Out of memory."), (nullptr));
        return Stopped(GST_FLOW_ERROR);
    }
    // Negatives become 0, which leaves libavformat's default pack size.
    s.context->packet_size = static_cast<unsigned>(std::max(0, set.packetSize));
    // How far ahead of its decoding time data may be sent.
    s.context->max_delay = AV_TIME_BASE * 7 / 10;
    // Only a positive rate is set; otherwise libavformat works it out from the bit rates AddStream
    // gave the streams.
    if (set.muxRate > 0) av_opt_set_int(s.context->priv_data, "muxrate", set.muxRate, 0);

    // Pictures first: libavformat fills packs stream by stream in this order when their buffers
    // are equally free, and a DVD's first navigation unit must start with the picture.
    std::stable_partition(pads.begin(), pads.end(),
                          [](GstAggregatorPad* pad) { return g_str_has_prefix(GST_OBJECT_NAME(pad), "video"); });
    // origin is the earliest running DTS over all first buffers, firstPicture that of the first
    // picture input; both stay -1 when no first buffer has a time.
    std::int64_t origin = -1, firstPicture = -1;
    for (GstAggregatorPad* pad : pads) {
        GstBuffer* first = gst_aggregator_pad_peek_buffer(pad);
        if (!first) continue;  // a stream that ended without data
        const bool added = AddStream(agg, pad, first);
        const std::int64_t dts = RunningDts(pad, first);
        gst_buffer_unref(first);
        if (!added) {
            UnrefPads(pads);
            GST_ELEMENT_ERROR(agg, STREAM, FORMAT, ("The %s multiplexer cannot take one of its streams.", set.format.c_str()),
                              (nullptr));
            return Stopped(GST_FLOW_ERROR);
        }
        if (dts >= 0 && (origin < 0 || dts < origin)) origin = dts;
        // back() is the stream AddStream just added.
        if (dts >= 0 && s.streams.back().video && firstPicture < 0) firstPicture = dts;
    }
    UnrefPads(pads);
    // The file's zero is the earliest data; the decoder's buffering time is counted from the
    // first picture, which goes out first, so sound that starts before it still comes after the
    // first clock reference.
    s.origin = std::max<std::int64_t>(origin, 0);
    // The picture's lead over the origin, in µs. Example: sound from 0 and the picture at 40 ms
    // give 40000, so a preload of 500000 becomes 540000. No picture time, or a picture at the
    // origin, adds 0.
    const std::int64_t lead = firstPicture > s.origin ? (firstPicture - s.origin) / 1000 : 0;
    av_opt_set_int(s.context->priv_data, "preload", set.preload + lead, 0);

    // The first bytes may already go out through WritePacket here, so a downstream refusal shows
    // in writeFlow.
    const int result = avformat_write_header(s.context, nullptr);
    if (result < 0) {
        // Downstream's refusal is returned without posting a second error.
        if (s.writeFlow != GST_FLOW_OK) return Stopped(s.writeFlow);
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        GST_ELEMENT_ERROR(agg, STREAM, MUX, ("The %s multiplexer cannot start: %s.", set.format.c_str(), text), (nullptr));
        return Stopped(GST_FLOW_ERROR);
    }
    // Only now will Finish write a trailer.
    s.opened = true;
    return GST_FLOW_OK;
}

// Posts an error only for a failure inside libavformat; a refusal downstream keeps downstream's
// result.
GstFlowReturn WriteFailure(GstAggregator* agg, int result) {
    PsMuxState& s = StateOf(agg);
    if (s.writeFlow != GST_FLOW_OK) return Stopped(s.writeFlow);  // downstream reported it already
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(result, text, sizeof text);
    GST_ELEMENT_ERROR(agg, STREAM, MUX, ("The %s multiplexer failed: %s.", s.settings.format.c_str(), text), (nullptr));
    return Stopped(GST_FLOW_ERROR);
}

// The trailer is written once, and only after a header; every later call returns EOS at once. The
// flush pushes the last buffered bytes through WritePacket, so a refusal can still surface after
// it.
GstFlowReturn Finish(GstAggregator* agg) {
    PsMuxState& s = StateOf(agg);
    if (!s.finished) {
        s.finished = true;
        if (s.opened) {
            const int result = av_write_trailer(s.context);
            if (result < 0) return WriteFailure(agg, result);
            avio_flush(s.context->pb);
            if (s.writeFlow != GST_FLOW_OK) return Stopped(s.writeFlow);
        }
    }
    return GST_FLOW_EOS;
}

// The decoding time (ns from the file's zero) by which a stream's next buffer is ordered; a
// buffer without times follows the one before it.
std::int64_t OrderTime(const PsMuxState& s, const MuxStream& ms, GstBuffer* buffer) {
    // Example: with the origin at 1 s, a buffer at running DTS 1.04 s orders at 40 ms; an untimed
    // buffer after it, when that one lasted 40 ms, orders at 80 ms.
    const std::int64_t dts = RunningDts(ms.pad, buffer);
    return dts >= 0 ? dts - s.origin : std::max<std::int64_t>(ms.nextDts, 0);
}

// Writes at most one buffer per call. It waits until every input that has not ended has a buffer,
// so all live streams compete, and finishes once every input has ended and is drained.
GstFlowReturn Aggregate(GstAggregator* agg, gboolean) {
    PsMuxState& s = StateOf(agg);
    if (s.finished) return GST_FLOW_EOS;
    std::vector<GstAggregatorPad*> pads = LockedSinkPads(agg);
    bool anyData = false, waiting = false, allEnded = true;
    for (GstAggregatorPad* pad : pads) {
        DropGaps(pad);
        const bool has = gst_aggregator_pad_has_buffer(pad);
        const bool ended = gst_aggregator_pad_is_eos(pad);
        anyData = anyData || has;
        // An input with no buffer that has not ended holds everything back.
        waiting = waiting || (!has && !ended);
        allEnded = allEnded && !has && ended;
    }
    UnrefPads(pads);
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
    MuxStream* best = nullptr;
    std::int64_t bestTime = 0;
    // Pictures go first only while none has been written and some picture input has data now;
    // otherwise every stream competes by time.
    bool waitForPicture = !s.pictureWritten;
    if (waitForPicture) {
        waitForPicture = false;
        for (MuxStream& ms : s.streams) waitForPicture = waitForPicture || (ms.video && gst_aggregator_pad_has_buffer(ms.pad));
    }
    for (MuxStream& ms : s.streams) {
        if (waitForPicture && !ms.video) continue;
        GstBuffer* next = gst_aggregator_pad_peek_buffer(ms.pad);
        if (!next) continue;
        const std::int64_t time = OrderTime(s, ms, next);
        gst_buffer_unref(next);
        // On a tie a picture beats sound; between two streams of one type the earlier one in order
        // keeps it.
        if (!best || time < bestTime || (time == bestTime && ms.video && !best->video)) {
            best = &ms;
            bestTime = time;
        }
    }
    if (!best) {
        // Data only on an input that came after the start: not part of this file.
        for (GstAggregatorPad* pad : LockedSinkPads(agg)) {
            if (std::none_of(s.streams.begin(), s.streams.end(), [pad](const MuxStream& ms) { return ms.pad == pad; }))
                gst_aggregator_pad_drop_buffer(pad);
            gst_object_unref(pad);
        }
        return GST_FLOW_OK;
    }

    GstBuffer* buffer = gst_aggregator_pad_pop_buffer(best->pad);
    if (!buffer) return GST_FLOW_OK;
    const AVRational nanoseconds{1, 1000000000};
    const AVRational base = best->stream->time_base;
    const std::int64_t runningPts = Running(best->pad, GST_BUFFER_PTS(buffer));
    // The PTS is moved to the file's zero and rescaled from ns to the stream's time base; a buffer
    // without one writes AV_NOPTS_VALUE. The DTS comes from the order time, so an untimed buffer
    // gets the estimate.
    std::int64_t pts = runningPts < 0 ? AV_NOPTS_VALUE : av_rescale_q(runningPts - s.origin, nanoseconds, base);
    std::int64_t dts = av_rescale_q(bestTime, nanoseconds, base);
    // Decoding times must rise strictly within a stream; a repeated or late stamp (rounding to
    // 90 kHz, a parser's estimate) moves to the next tick.
    if (dts <= best->lastDts) dts = best->lastDts + 1;
    // A PTS below the adjusted DTS is raised to it.
    if (pts != AV_NOPTS_VALUE && pts < dts) pts = dts;
    best->lastDts = dts;
    // The next untimed buffer follows this one's end; without a duration it gets the same time,
    // which the strictly-rising check then moves on a tick.
    best->nextDts = bestTime + (GST_BUFFER_DURATION_IS_VALID(buffer) ? static_cast<std::int64_t>(GST_BUFFER_DURATION(buffer)) : 0);
    s.pictureWritten = s.pictureWritten || best->video;

    GstMapInfo map{};
    AVPacket* packet = av_packet_alloc();
    if (!packet || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        av_packet_free(&packet);
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(agg, RESOURCE, FAILED, ("Out of memory."), (nullptr));
        return Stopped(GST_FLOW_ERROR);
    }
    // The packet borrows the mapped memory, so the buffer stays mapped until av_write_frame
    // returns.
    packet->data = map.data;
    packet->size = static_cast<int>(map.size);
    packet->stream_index = best->stream->index;
    packet->pts = pts;
    packet->dts = dts;
    // Buffers without the delta-unit flag are key frames to libavformat.
    if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) packet->flags |= AV_PKT_FLAG_KEY;
    const int result = av_write_frame(s.context, packet);
    av_packet_free(&packet);
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
    if (result < 0) return WriteFailure(agg, result);
    // OK passes through; a refusal WritePacket saved during the write comes back here.
    return Stopped(s.writeFlow);
}

GstAggregatorPad* CreateNewPad(GstAggregator* agg, GstPadTemplate* templ, const gchar*, const GstCaps*) {
    PsMuxState& s = StateOf(agg);
    // Source templates are refused, as is every request once Open fixed the streams.
    if (GST_PAD_TEMPLATE_DIRECTION(templ) != GST_PAD_SINK) return nullptr;
    const bool video = g_str_has_prefix(GST_PAD_TEMPLATE_NAME_TEMPLATE(templ), "video");
    GST_OBJECT_LOCK(agg);
    const bool late = s.streamsFixed;
    // Counted per type (video_0, video_1, audio_0) whatever name was asked for; a refused request
    // uses no number.
    const unsigned number = late ? 0 : video ? s.videoPads++ : s.audioPads++;
    GST_OBJECT_UNLOCK(agg);
    if (late) return nullptr;  // the streams are fixed once the first pack is written
    gchar* name = g_strdup_printf(video ? "video_%u" : "audio_%u", number);
    auto* pad = GST_AGGREGATOR_PAD(
        g_object_new(GST_TYPE_AGGREGATOR_PAD, "name", name, "direction", GST_PAD_SINK, "template", templ, nullptr));
    g_free(name);
    return pad;
}

// The output caps follow the format property at the time of the call, not the input caps.
GstFlowReturn UpdateSrcCaps(GstAggregator* agg, GstCaps*, GstCaps** result) {
    GST_OBJECT_LOCK(agg);
    const bool mpeg1 = WritesMpeg1(StateOf(agg).properties.format);
    GST_OBJECT_UNLOCK(agg);
    *result = gst_caps_new_simple("video/mpeg", "systemstream", G_TYPE_BOOLEAN, TRUE, "mpegversion", G_TYPE_INT,
                                  mpeg1 ? 1 : 2, nullptr);
    return GST_FLOW_OK;
}

// Clears what an earlier run left and opens the pads again; properties and pad counters stay.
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

// Changes land in properties only; Open copies them when the first pack is written, so later
// changes do not affect the running stream. A null format becomes vob.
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

// Releases libavformat's context and the pad references before deleting the state, then chains up.
void Finalize(GObject* object) {
    auto* self = reinterpret_cast<MpegconvPsMux*>(object);
    self->state->Close();
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(mpegconv_ps_mux_parent_class)->finalize(object);
}

}  // namespace

// Each instance gets its state here; StateOf relies on it.
static void mpegconv_ps_mux_init(MpegconvPsMux* self) { self->state = new PsMuxState(); }

static void mpegconv_ps_mux_class_init(MpegconvPsMuxClass* klass) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    GstAggregatorClass* aggregatorClass = GST_AGGREGATOR_CLASS(klass);
    objectClass->set_property = &SetProperty;
    objectClass->get_property = &GetProperty;
    objectClass->finalize = &Finalize;
    // GST_PARAM_MUTABLE_READY lets these change up to the READY state.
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
    // Sink pads are plain GstAggregatorPad objects, the type CreateNewPad builds.
    gst_element_class_add_static_pad_template_with_gtype(elementClass, &kVideoTemplate, GST_TYPE_AGGREGATOR_PAD);
    gst_element_class_add_static_pad_template_with_gtype(elementClass, &kAudioTemplate, GST_TYPE_AGGREGATOR_PAD);
    gst_element_class_add_static_pad_template(elementClass, &kSrcTemplate);
    gst_element_class_set_static_metadata(elementClass, "MPEG program stream multiplexer", "Codec/Muxer",
                                          "Writes MPEG-1 system and MPEG-2 program streams (VCD, SVCD, DVD) through libavformat",
                                          "mpegconv");
    // start and stop both reset the streaming half through Close.
    aggregatorClass->aggregate = &Aggregate;
    aggregatorClass->create_new_pad = &CreateNewPad;
    aggregatorClass->update_src_caps = &UpdateSrcCaps;
    aggregatorClass->start = &Start;
    aggregatorClass->stop = &Stop;
}

namespace mpegconv {

// Registered once per process without a plugin and at rank none, so autoplugging does not pick it;
// later calls return the first result.
bool RegisterProgramStreamMuxer() {
    static const bool registered =
        gst_element_register(nullptr, kProgramStreamMuxer, GST_RANK_NONE, mpegconv_ps_mux_get_type()) == TRUE;
    return registered;
}

}  // namespace mpegconv
