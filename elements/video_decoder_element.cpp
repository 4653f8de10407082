// SPDX-License-Identifier: GPL-2.0-or-later
#include "elements/video_decoder_element.h"

#include "elements/picture_memory.h"
#include "platform/gst_handles.h"

#include <gst/video/gstvideodecoder.h>
#include <gst/video/video.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

GST_DEBUG_CATEGORY_STATIC(mpegconv_video_dec_debug);
#define GST_CAT_DEFAULT mpegconv_video_dec_debug

namespace {

// What the output caps were made from; a picture that differs in any of these renegotiates.
struct OutputShape {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0, height = 0;
    AVRational aspect{0, 1};
    bool interlaced = false;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVChromaLocation siting = AVCHROMA_LOC_UNSPECIFIED;
    bool operator==(const OutputShape& o) const {
        return format == o.format && width == o.width && height == o.height && av_cmp_q(aspect, o.aspect) == 0 &&
               interlaced == o.interlaced && range == o.range && matrix == o.matrix && transfer == o.transfer &&
               primaries == o.primaries && siting == o.siting;
    }
};

}  // namespace

extern "C" {
typedef struct _MpegconvVideoDec {
    GstVideoDecoder parent;
    AVCodecContext* context;
    AVPacket* packet;
    AVFrame* frame;
    GstVideoCodecState* input;
    OutputShape* shape;      // of the negotiated output; null before the first picture
    gboolean zeroCopy;       // downstream reads video meta: pictures go out as libav made them
    gboolean seenInterlaced; // once a picture was interlaced the caps stay "mixed"
    gint maxThreads;         // property; read when the codec opens
    gboolean firstPicture;   // property: the first picture only, as soon as it is decoded
    gboolean firstOnly;      // the property as read when the stream started
    gboolean gaveFirst;      // that picture went out
    gint firstPackets;       // packets sent while waiting for it
    gboolean drainFailed;    // a drain gave no picture: the first one comes as decoding gives it
} MpegconvVideoDec;
typedef struct _MpegconvVideoDecClass {
    GstVideoDecoderClass parent_class;
} MpegconvVideoDecClass;
}

G_DEFINE_TYPE(MpegconvVideoDec, mpegconv_video_dec, GST_TYPE_VIDEO_DECODER)

namespace {

// The decoder base class's output state, held through a handle like every other reference.
using CodecStateHandle = mpegconv::GHandle<GstVideoCodecState, &gst_video_codec_state_unref, &gst_video_codec_state_ref>;

enum { kPropMaxThreads = 1, kPropFirstPicture };

// Parsed streams only (whole pictures per buffer). H.264 and HEVC when the parser reports 8-bit
// 4:2:0 or says nothing of it; other samplings and depths stay with GStreamer's decoders.
GstStaticPadTemplate kSinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-h264, stream-format = (string) { avc, avc3, byte-stream }, alignment = (string) au, "
                    "chroma-format = (string) 4:2:0, bit-depth-luma = (uint) 8, bit-depth-chroma = (uint) 8; "
                    "video/x-h265, stream-format = (string) { hvc1, hev1, byte-stream }, alignment = (string) au, "
                    "chroma-format = (string) 4:2:0, bit-depth-luma = (uint) 8, bit-depth-chroma = (uint) 8; "
                    "video/mpeg, mpegversion = (int) 2, systemstream = (boolean) false, parsed = (boolean) true"));
GstStaticPadTemplate kSrcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("{ I420, Y42B, Y444, GRAY8, I420_10LE, I422_10LE, Y444_10LE }")));

MpegconvVideoDec* Self(gpointer p) { return reinterpret_cast<MpegconvVideoDec*>(p); }

// The stale-frame margin: a frame that went in this many frames before the one just output,
// and is still waiting, is one libav will never give back (skipped, or lost in a damaged
// stream). Above any reordering depth (16 for H.264) plus the frames in the decoding threads.
constexpr int kReorderMargin = 24;

GstVideoFormat FormatOf(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P: return GST_VIDEO_FORMAT_I420;
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P: return GST_VIDEO_FORMAT_Y42B;
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P: return GST_VIDEO_FORMAT_Y444;
        case AV_PIX_FMT_GRAY8: return GST_VIDEO_FORMAT_GRAY8;
        case AV_PIX_FMT_YUV420P10LE: return GST_VIDEO_FORMAT_I420_10LE;
        case AV_PIX_FMT_YUV422P10LE: return GST_VIDEO_FORMAT_I422_10LE;
        case AV_PIX_FMT_YUV444P10LE: return GST_VIDEO_FORMAT_Y444_10LE;
        default: return GST_VIDEO_FORMAT_UNKNOWN;
    }
}

bool FullRangeFormat(AVPixelFormat format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

GstVideoColorRange RangeOf(AVColorRange range) {
    switch (range) {
        case AVCOL_RANGE_MPEG: return GST_VIDEO_COLOR_RANGE_16_235;
        case AVCOL_RANGE_JPEG: return GST_VIDEO_COLOR_RANGE_0_255;
        default: return GST_VIDEO_COLOR_RANGE_UNKNOWN;
    }
}

GstVideoColorMatrix MatrixOf(AVColorSpace space) {
    switch (space) {
        case AVCOL_SPC_RGB: return GST_VIDEO_COLOR_MATRIX_RGB;
        case AVCOL_SPC_BT709: return GST_VIDEO_COLOR_MATRIX_BT709;
        case AVCOL_SPC_FCC: return GST_VIDEO_COLOR_MATRIX_FCC;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: return GST_VIDEO_COLOR_MATRIX_BT601;
        case AVCOL_SPC_SMPTE240M: return GST_VIDEO_COLOR_MATRIX_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL: return GST_VIDEO_COLOR_MATRIX_BT2020;
        default: return GST_VIDEO_COLOR_MATRIX_UNKNOWN;
    }
}

GstVideoTransferFunction TransferOf(AVColorTransferCharacteristic transfer) {
    switch (transfer) {
        case AVCOL_TRC_BT709: return GST_VIDEO_TRANSFER_BT709;
        case AVCOL_TRC_GAMMA22: return GST_VIDEO_TRANSFER_GAMMA22;
        case AVCOL_TRC_GAMMA28: return GST_VIDEO_TRANSFER_GAMMA28;
        case AVCOL_TRC_SMPTE170M: return GST_VIDEO_TRANSFER_BT601;
        case AVCOL_TRC_SMPTE240M: return GST_VIDEO_TRANSFER_SMPTE240M;
        case AVCOL_TRC_LINEAR: return GST_VIDEO_TRANSFER_GAMMA10;
        case AVCOL_TRC_IEC61966_2_1: return GST_VIDEO_TRANSFER_SRGB;
        case AVCOL_TRC_BT2020_10: return GST_VIDEO_TRANSFER_BT2020_10;
        case AVCOL_TRC_BT2020_12: return GST_VIDEO_TRANSFER_BT2020_12;
        case AVCOL_TRC_SMPTE2084: return GST_VIDEO_TRANSFER_SMPTE2084;
        case AVCOL_TRC_ARIB_STD_B67: return GST_VIDEO_TRANSFER_ARIB_STD_B67;
        default: return GST_VIDEO_TRANSFER_UNKNOWN;
    }
}

GstVideoColorPrimaries PrimariesOf(AVColorPrimaries primaries) {
    switch (primaries) {
        case AVCOL_PRI_BT709: return GST_VIDEO_COLOR_PRIMARIES_BT709;
        case AVCOL_PRI_BT470M: return GST_VIDEO_COLOR_PRIMARIES_BT470M;
        case AVCOL_PRI_BT470BG: return GST_VIDEO_COLOR_PRIMARIES_BT470BG;
        case AVCOL_PRI_SMPTE170M: return GST_VIDEO_COLOR_PRIMARIES_SMPTE170M;
        case AVCOL_PRI_SMPTE240M: return GST_VIDEO_COLOR_PRIMARIES_SMPTE240M;
        case AVCOL_PRI_FILM: return GST_VIDEO_COLOR_PRIMARIES_FILM;
        case AVCOL_PRI_BT2020: return GST_VIDEO_COLOR_PRIMARIES_BT2020;
        case AVCOL_PRI_SMPTE428: return GST_VIDEO_COLOR_PRIMARIES_SMPTEST428;
        case AVCOL_PRI_SMPTE431: return GST_VIDEO_COLOR_PRIMARIES_SMPTERP431;
        case AVCOL_PRI_SMPTE432: return GST_VIDEO_COLOR_PRIMARIES_SMPTEEG432;
        case AVCOL_PRI_JEDEC_P22: return GST_VIDEO_COLOR_PRIMARIES_EBU3213;
        default: return GST_VIDEO_COLOR_PRIMARIES_UNKNOWN;
    }
}

GstVideoChromaSite SiteOf(AVChromaLocation location) {
    switch (location) {
        case AVCHROMA_LOC_LEFT: return GST_VIDEO_CHROMA_SITE_MPEG2;
        case AVCHROMA_LOC_CENTER: return GST_VIDEO_CHROMA_SITE_JPEG;
        case AVCHROMA_LOC_TOPLEFT: return GST_VIDEO_CHROMA_SITE_COSITED;
        case AVCHROMA_LOC_TOP: return GST_VIDEO_CHROMA_SITE_V_COSITED;
        default: return GST_VIDEO_CHROMA_SITE_UNKNOWN;
    }
}

std::string AvError(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// Frees the codec, then the memory of its pictures (those still downstream keep theirs).
void FreeCodec(AVCodecContext*& context) {
    auto* memory = context ? static_cast<mpegconv::PictureMemory*>(context->opaque) : nullptr;
    avcodec_free_context(&context);
    mpegconv::ReleasePictureMemory(memory);
}

// Waiting again for a first picture (a new stream, or after a seek).
void ForgetFirstPicture(MpegconvVideoDec* self) {
    self->gaveFirst = FALSE;
    self->firstPackets = 0;
    self->drainFailed = FALSE;
}

void CloseCodec(MpegconvVideoDec* self) {
    FreeCodec(self->context);
    delete self->shape;
    self->shape = nullptr;
}

AVCodecID CodecOf(const GstStructure* s) {
    if (gst_structure_has_name(s, "video/x-h264")) return AV_CODEC_ID_H264;
    if (gst_structure_has_name(s, "video/x-h265")) return AV_CODEC_ID_HEVC;
    if (gst_structure_has_name(s, "video/mpeg")) return AV_CODEC_ID_MPEG2VIDEO;
    return AV_CODEC_ID_NONE;
}

bool OpenCodec(MpegconvVideoDec* self, AVCodecID id, GstBuffer* codecData) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) {
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("libavcodec has no decoder for %s.", avcodec_get_name(id)), (nullptr));
        return false;
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) return false;
    if (codecData) {
        GstMapInfo map;
        if (gst_buffer_map(codecData, &map, GST_MAP_READ)) {
            context->extradata = static_cast<uint8_t*>(av_mallocz(map.size + AV_INPUT_BUFFER_PADDING_SIZE));
            if (context->extradata) {
                std::memcpy(context->extradata, map.data, map.size);
                context->extradata_size = static_cast<int>(map.size);
            }
            gst_buffer_unmap(codecData, &map);
        }
    }
    GST_OBJECT_LOCK(self);
    const int wanted = self->maxThreads;
    GST_OBJECT_UNLOCK(self);
    const int threads = wanted > 0 ? wanted : static_cast<int>(g_get_num_processors());
    context->thread_count = threads;
    // Frame threads: each thread decodes a picture of its own; slices where the codec has no
    // frame threading.
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // A damaged picture still goes out (concealed), as GStreamer's decoder sends it: a gap of
    // pictures would shorten the picture against the sound.
    context->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    // Pictures in memory that can be huge pages (elements/picture_memory.h).
    context->opaque = mpegconv::NewPictureMemory();
    if (context->opaque) context->get_buffer2 = &mpegconv::GetPictureBuffer;
    const int error = avcodec_open2(context, codec, nullptr);
    if (error < 0) {
        FreeCodec(context);
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("The %s decoder cannot be opened.", avcodec_get_name(id)),
                          ("avcodec_open2: %s", AvError(error).c_str()));
        return false;
    }
    GST_INFO_OBJECT(self, "opened %s with %d threads", codec->name, threads);
    self->context = context;
    return true;
}

// Releases the frames that went in long before `latest` and never came out.
void ReleaseStale(GstVideoDecoder* decoder, guint32 latest) {
    MpegconvVideoDec* self = Self(decoder);
    const guint32 margin = kReorderMargin + static_cast<guint32>(self->context ? self->context->thread_count : 1);
    if (latest < margin) return;
    GList* frames = gst_video_decoder_get_frames(decoder);
    for (GList* l = frames; l; l = l->next) {
        auto* frame = static_cast<GstVideoCodecFrame*>(l->data);
        if (frame->system_frame_number + margin < latest) {
            GST_DEBUG_OBJECT(self, "frame %u never came out of the decoder", frame->system_frame_number);
            gst_video_decoder_release_frame(decoder, gst_video_codec_frame_ref(frame));
        }
    }
    g_list_free_full(frames, reinterpret_cast<GDestroyNotify>(gst_video_codec_frame_unref));
}

void ReleaseAllPending(GstVideoDecoder* decoder) {
    GList* frames = gst_video_decoder_get_frames(decoder);
    for (GList* l = frames; l; l = l->next)
        gst_video_decoder_release_frame(decoder, gst_video_codec_frame_ref(static_cast<GstVideoCodecFrame*>(l->data)));
    g_list_free_full(frames, reinterpret_cast<GDestroyNotify>(gst_video_codec_frame_unref));
}

// Sets and negotiates the output caps for this picture when they differ from the last.
bool EnsureOutput(MpegconvVideoDec* self, const AVFrame* picture) {
    auto* decoder = GST_VIDEO_DECODER(self);
    const auto pixelFormat = static_cast<AVPixelFormat>(picture->format);
    if (picture->interlaced_frame) self->seenInterlaced = TRUE;
    OutputShape shape;
    shape.format = pixelFormat;
    shape.width = picture->width;
    shape.height = picture->height;
    shape.aspect = picture->sample_aspect_ratio;
    shape.interlaced = self->seenInterlaced;
    shape.range = FullRangeFormat(pixelFormat) ? AVCOL_RANGE_JPEG : picture->color_range;
    shape.matrix = picture->colorspace;
    shape.transfer = picture->color_trc;
    shape.primaries = picture->color_primaries;
    shape.siting = picture->chroma_location;
    if (self->shape && *self->shape == shape && !gst_pad_check_reconfigure(GST_VIDEO_DECODER_SRC_PAD(decoder)))
        return true;

    const GstVideoFormat format = FormatOf(pixelFormat);
    if (format == GST_VIDEO_FORMAT_UNKNOWN) {
        const char* name = av_get_pix_fmt_name(pixelFormat);
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("The decoded pictures' format (%s) is not supported.", name ? name : "?"),
                          (nullptr));
        return false;
    }
    const GstVideoInfo* in = self->input ? &self->input->info : nullptr;
    const GstStructure* inCaps =
        self->input && self->input->caps ? gst_caps_get_structure(self->input->caps, 0) : nullptr;
    GstVideoInterlaceMode mode = GST_VIDEO_INTERLACE_MODE_PROGRESSIVE;
    if (in && GST_VIDEO_INFO_INTERLACE_MODE(in) != GST_VIDEO_INTERLACE_MODE_PROGRESSIVE)
        mode = GST_VIDEO_INFO_INTERLACE_MODE(in);
    else if (shape.interlaced)
        mode = GST_VIDEO_INTERLACE_MODE_MIXED;
    const CodecStateHandle state = CodecStateHandle::adopt(
        gst_video_decoder_set_interlaced_output_state(decoder, format, mode, shape.width, shape.height, self->input));
    if (!state) return false;
    GstVideoInfo* info = &state->info;
    if (shape.aspect.num > 0 && shape.aspect.den > 0) {
        GST_VIDEO_INFO_PAR_N(info) = shape.aspect.num;
        GST_VIDEO_INFO_PAR_D(info) = shape.aspect.den;
    }
    if (GST_VIDEO_INFO_FPS_N(info) <= 0 && self->context && self->context->framerate.num > 0 &&
        self->context->framerate.den > 0) {
        GST_VIDEO_INFO_FPS_N(info) = self->context->framerate.num;
        GST_VIDEO_INFO_FPS_D(info) = self->context->framerate.den;
    }
    // What the stream itself says of its colours, unless the caps upstream said it already.
    if (!inCaps || !gst_structure_has_field(inCaps, "colorimetry")) {
        info->colorimetry.range = RangeOf(shape.range);
        info->colorimetry.matrix = MatrixOf(shape.matrix);
        info->colorimetry.transfer = TransferOf(shape.transfer);
        info->colorimetry.primaries = PrimariesOf(shape.primaries);
    }
    if (!inCaps || !gst_structure_has_field(inCaps, "chroma-site")) info->chroma_site = SiteOf(shape.siting);
    // A stream that does not say how its colours are coded: an HD picture's are BT.709, as
    // MPEG-2 defines for a missing colour description and as players take H.264's and HEVC's.
    // Left unknown, a disc's SD colour conversion would pass them as they are.
    if (info->colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_UNKNOWN && (shape.width > 1024 || shape.height > 576)) {
        GST_DEBUG_OBJECT(self, "colours not given by the stream: BT.709, as for any HD picture");
        info->colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT709;
        if (info->colorimetry.transfer == GST_VIDEO_TRANSFER_UNKNOWN) info->colorimetry.transfer = GST_VIDEO_TRANSFER_BT709;
        if (info->colorimetry.primaries == GST_VIDEO_COLOR_PRIMARIES_UNKNOWN)
            info->colorimetry.primaries = GST_VIDEO_COLOR_PRIMARIES_BT709;
    }

    delete self->shape;
    self->shape = new OutputShape(shape);
    if (!gst_video_decoder_negotiate(decoder)) {
        GST_DEBUG_OBJECT(self, "downstream refused the decoded pictures' caps");
        return false;
    }
    return true;
}

// Holds libav's frame while any of the planes that wrap it is in use downstream.
struct FrameHold {
    AVFrame* frame;
    std::atomic<int> users;
};

void ReleasePlane(gpointer data) {
    auto* hold = static_cast<FrameHold*>(data);
    if (hold->users.fetch_sub(1) == 1) {
        av_frame_free(&hold->frame);
        delete hold;
    }
}

// libav's picture as a buffer: each plane a read-only memory over libav's own, the layout in a
// video meta.
GstBuffer* WrapPicture(const AVFrame* picture, const GstVideoInfo* info) {
    const GstVideoFormatInfo* finfo = info->finfo;
    const int planes = static_cast<int>(GST_VIDEO_INFO_N_PLANES(info));
    for (int p = 0; p < planes; ++p) {
        if (!picture->data[p] || picture->linesize[p] <= 0) return nullptr;
    }
    AVFrame* kept = av_frame_clone(picture);
    if (!kept) return nullptr;
    auto* hold = new FrameHold{kept, planes};
    GstBuffer* buffer = gst_buffer_new();
    gsize offset[GST_VIDEO_MAX_PLANES] = {};
    gint stride[GST_VIDEO_MAX_PLANES] = {};
    gsize total = 0;
    for (int p = 0; p < planes; ++p) {
        const int rows = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(finfo, p, GST_VIDEO_INFO_HEIGHT(info));
        const gsize size = static_cast<gsize>(kept->linesize[p]) * rows;
        offset[p] = total;
        stride[p] = kept->linesize[p];
        total += size;
        gst_buffer_append_memory(buffer, gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, kept->data[p], size, 0, size,
                                                                hold, &ReleasePlane));
    }
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(info),
                                   GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info), planes, offset, stride);
    return buffer;
}

// libav's picture copied into a buffer of the negotiated pool (downstream takes no video meta).
bool CopyPicture(GstVideoDecoder* decoder, GstVideoCodecFrame* frame, const AVFrame* picture) {
    if (gst_video_decoder_allocate_output_frame(decoder, frame) != GST_FLOW_OK) return false;
    const CodecStateHandle state = CodecStateHandle::adopt(gst_video_decoder_get_output_state(decoder));
    GstVideoFrame out;
    const bool mapped = state && gst_video_frame_map(&out, &state->info, frame->output_buffer, GST_MAP_WRITE);
    if (!mapped) return false;
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&out); ++p) {
        auto* target = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, p));
        const int targetStride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, p);
        const int bytes = GST_VIDEO_FRAME_COMP_WIDTH(&out, p) * GST_VIDEO_FRAME_COMP_PSTRIDE(&out, p);
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&out, p);
        for (int r = 0; r < rows; ++r)
            std::memcpy(target + static_cast<std::ptrdiff_t>(r) * targetStride,
                        picture->data[p] + static_cast<std::ptrdiff_t>(r) * picture->linesize[p], bytes);
    }
    gst_video_frame_unmap(&out);
    return true;
}

GstFlowReturn OutputPicture(MpegconvVideoDec* self, const AVFrame* picture) {
    auto* decoder = GST_VIDEO_DECODER(self);
    GstVideoCodecFrame* frame =
        picture->pts == AV_NOPTS_VALUE ? nullptr : gst_video_decoder_get_frame(decoder, static_cast<int>(picture->pts));
    if (!frame) {
        GST_WARNING_OBJECT(self, "a picture for no frame that went in (%" G_GINT64_FORMAT ")", picture->pts);
        return GST_FLOW_OK;
    }
    if (self->firstOnly && self->gaveFirst) {
        gst_video_decoder_release_frame(decoder, frame);
        return GST_FLOW_OK;
    }
    if (!EnsureOutput(self, picture)) {
        gst_video_decoder_release_frame(decoder, frame);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    const CodecStateHandle state = CodecStateHandle::adopt(gst_video_decoder_get_output_state(decoder));
    GstBuffer* wrapped = self->zeroCopy && state ? WrapPicture(picture, &state->info) : nullptr;
    if (wrapped) {
        frame->output_buffer = wrapped;
    } else if (!CopyPicture(decoder, frame, picture)) {
        gst_video_decoder_release_frame(decoder, frame);
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("No buffer for a decoded picture."), (nullptr));
        return GST_FLOW_ERROR;
    }
    if (picture->interlaced_frame) {
        GST_BUFFER_FLAG_SET(frame->output_buffer, GST_VIDEO_BUFFER_FLAG_INTERLACED);
        if (picture->top_field_first) GST_BUFFER_FLAG_SET(frame->output_buffer, GST_VIDEO_BUFFER_FLAG_TFF);
        if (picture->repeat_pict) GST_BUFFER_FLAG_SET(frame->output_buffer, GST_VIDEO_BUFFER_FLAG_RFF);
    }
    const guint32 number = frame->system_frame_number;
    self->gaveFirst = TRUE;
    const GstFlowReturn ret = gst_video_decoder_finish_frame(decoder, frame);
    ReleaseStale(decoder, number);
    return ret;
}

// Takes every picture libav has ready.
GstFlowReturn ReceivePictures(MpegconvVideoDec* self) {
    for (;;) {
        const int error = avcodec_receive_frame(self->context, self->frame);
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return GST_FLOW_OK;
        if (error < 0) {
            GstFlowReturn ret = GST_FLOW_OK;
            GST_VIDEO_DECODER_ERROR(self, 1, STREAM, DECODE, ("A picture cannot be decoded."),
                                    ("avcodec_receive_frame: %s", AvError(error).c_str()), ret);
            if (ret != GST_FLOW_OK) return ret;
            continue;
        }
        const GstFlowReturn ret = OutputPicture(self, self->frame);
        av_frame_unref(self->frame);
        if (ret != GST_FLOW_OK) return ret;
    }
}

// Sends one packet (null: the end of the stream) and takes what comes out.
GstFlowReturn Decode(MpegconvVideoDec* self, AVPacket* packet, guint32 number) {
    int error = avcodec_send_packet(self->context, packet);
    if (error == AVERROR(EAGAIN)) {
        // libav holds pictures to give first.
        const GstFlowReturn ret = ReceivePictures(self);
        if (ret != GST_FLOW_OK) return ret;
        error = avcodec_send_packet(self->context, packet);
    }
    if (error < 0 && error != AVERROR_EOF) {
        GstFlowReturn ret = GST_FLOW_OK;
        if (packet) {
            if (GstVideoCodecFrame* frame = gst_video_decoder_get_frame(GST_VIDEO_DECODER(self), static_cast<int>(number)))
                gst_video_decoder_release_frame(GST_VIDEO_DECODER(self), frame);
        }
        GST_VIDEO_DECODER_ERROR(self, 1, STREAM, DECODE, ("A picture cannot be decoded."),
                                ("avcodec_send_packet: %s", AvError(error).c_str()), ret);
        if (ret != GST_FLOW_OK) return ret;
    }
    return ReceivePictures(self);
}

// Gives every picture libav still holds, and readies it for more.
GstFlowReturn Drain(MpegconvVideoDec* self) {
    if (!self->context) return GST_FLOW_OK;
    const GstFlowReturn ret = Decode(self, nullptr, 0);
    avcodec_flush_buffers(self->context);
    return ret;
}

GstFlowReturn DrainVfunc(GstVideoDecoder* decoder) { return Drain(Self(decoder)); }

gboolean Start(GstVideoDecoder* decoder) {
    MpegconvVideoDec* self = Self(decoder);
    self->packet = av_packet_alloc();
    self->frame = av_frame_alloc();
    self->zeroCopy = FALSE;
    self->seenInterlaced = FALSE;
    GST_OBJECT_LOCK(self);
    self->firstOnly = self->firstPicture;
    GST_OBJECT_UNLOCK(self);
    ForgetFirstPicture(self);
    return self->packet && self->frame;
}

gboolean Stop(GstVideoDecoder* decoder) {
    MpegconvVideoDec* self = Self(decoder);
    CloseCodec(self);
    av_packet_free(&self->packet);
    av_frame_free(&self->frame);
    g_clear_pointer(&self->input, gst_video_codec_state_unref);
    return TRUE;
}

bool SameStream(GstCaps* a, GstCaps* b) {
    if (!a || !b) return false;
    const GstStructure* sa = gst_caps_get_structure(a, 0);
    const GstStructure* sb = gst_caps_get_structure(b, 0);
    if (!gst_structure_has_name(sa, gst_structure_get_name(sb))) return false;
    const GValue* da = gst_structure_get_value(sa, "codec_data");
    const GValue* db = gst_structure_get_value(sb, "codec_data");
    if (!da || !db) return !da && !db;
    return gst_value_compare(da, db) == GST_VALUE_EQUAL;
}

gboolean SetFormat(GstVideoDecoder* decoder, GstVideoCodecState* state) {
    MpegconvVideoDec* self = Self(decoder);
    const GstStructure* s = gst_caps_get_structure(state->caps, 0);
    const AVCodecID id = CodecOf(s);
    if (id == AV_CODEC_ID_NONE) return FALSE;
    // Caps that change nothing the codec reads (a parser's refinements) keep the open decoder.
    const bool reopen = !self->context || !self->input || !SameStream(self->input->caps, state->caps);
    if (self->input) gst_video_codec_state_unref(self->input);
    self->input = gst_video_codec_state_ref(state);
    if (!reopen) return TRUE;
    if (self->context) {
        Drain(self);
        CloseCodec(self);
    }
    return OpenCodec(self, id, state->codec_data);
}

GstFlowReturn HandleFrame(GstVideoDecoder* decoder, GstVideoCodecFrame* frame) {
    MpegconvVideoDec* self = Self(decoder);
    const guint32 number = frame->system_frame_number;
    if (!self->context) {
        gst_video_decoder_release_frame(decoder, frame);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    const bool firstOnly = self->firstOnly;
    if (firstOnly && self->gaveFirst) {
        gst_video_decoder_release_frame(decoder, frame);
        return GST_FLOW_OK;
    }
    GstMapInfo map;
    if (!gst_buffer_map(frame->input_buffer, &map, GST_MAP_READ)) {
        gst_video_decoder_release_frame(decoder, frame);
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("A coded picture cannot be read."), (nullptr));
        return GST_FLOW_ERROR;
    }
    // libav reads a little past the end of a packet: the data goes into a padded packet.
    av_packet_unref(self->packet);
    if (av_new_packet(self->packet, static_cast<int>(map.size)) < 0) {
        gst_buffer_unmap(frame->input_buffer, &map);
        gst_video_decoder_release_frame(decoder, frame);
        return GST_FLOW_ERROR;
    }
    std::memcpy(self->packet->data, map.data, map.size);
    gst_buffer_unmap(frame->input_buffer, &map);
    // The frame's number travels with the picture through libav's reordering.
    self->packet->pts = number;
    if (GST_VIDEO_CODEC_FRAME_IS_SYNC_POINT(frame)) self->packet->flags |= AV_PKT_FLAG_KEY;
    gst_video_codec_frame_unref(frame);
    const GstFlowReturn ret = Decode(self, self->packet, number);
    // The first picture only: libav would hold it until its reordering window fills (three to
    // five pictures of an H.264 stream with B-frames); drained after two packets (a field-coded
    // picture comes as two), it comes out at once. The drain ends what libav holds: the frames
    // still waiting never come out. When it gives no picture (a stream that starts mid-way, or
    // with a lone field), decoding goes on as usual and the first picture comes when it comes.
    if (ret != GST_FLOW_OK || !firstOnly || self->gaveFirst || self->drainFailed || ++self->firstPackets < 2)
        return ret;
    const GstFlowReturn drained = Drain(self);
    ReleaseAllPending(decoder);
    if (!self->gaveFirst) self->drainFailed = TRUE;
    return drained;
}

GstFlowReturn Finish(GstVideoDecoder* decoder) {
    MpegconvVideoDec* self = Self(decoder);
    const GstFlowReturn ret = Drain(self);
    // What libav did not give back by now it never will.
    ReleaseAllPending(decoder);
    return ret;
}

gboolean Flush(GstVideoDecoder* decoder) {
    MpegconvVideoDec* self = Self(decoder);
    if (self->context) avcodec_flush_buffers(self->context);
    ForgetFirstPicture(self);
    return TRUE;
}

gboolean DecideAllocation(GstVideoDecoder* decoder, GstQuery* query) {
    MpegconvVideoDec* self = Self(decoder);
    self->zeroCopy = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    GST_DEBUG_OBJECT(self, "downstream %s video meta", self->zeroCopy ? "reads" : "does not read");
    return GST_VIDEO_DECODER_CLASS(mpegconv_video_dec_parent_class)->decide_allocation(decoder, query);
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* param) {
    GST_OBJECT_LOCK(object);
    switch (id) {
        case kPropMaxThreads: Self(object)->maxThreads = g_value_get_int(value); break;
        case kPropFirstPicture: Self(object)->firstPicture = g_value_get_boolean(value); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param); break;
    }
    GST_OBJECT_UNLOCK(object);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* param) {
    GST_OBJECT_LOCK(object);
    switch (id) {
        case kPropMaxThreads: g_value_set_int(value, Self(object)->maxThreads); break;
        case kPropFirstPicture: g_value_set_boolean(value, Self(object)->firstPicture); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param); break;
    }
    GST_OBJECT_UNLOCK(object);
}

}  // namespace

static void mpegconv_video_dec_init(MpegconvVideoDec* self) {
    self->context = nullptr;
    self->packet = nullptr;
    self->frame = nullptr;
    self->input = nullptr;
    self->shape = nullptr;
    self->zeroCopy = FALSE;
    self->seenInterlaced = FALSE;
    self->maxThreads = 0;
    self->firstPicture = FALSE;
    self->firstOnly = FALSE;
    ForgetFirstPicture(self);
    auto* decoder = GST_VIDEO_DECODER(self);
    gst_video_decoder_set_packetized(decoder, TRUE);
    gst_video_decoder_set_needs_format(decoder, TRUE);
}

static void mpegconv_video_dec_class_init(MpegconvVideoDecClass* klass) {
    auto* objectClass = G_OBJECT_CLASS(klass);
    auto* elementClass = GST_ELEMENT_CLASS(klass);
    auto* decoderClass = GST_VIDEO_DECODER_CLASS(klass);
    objectClass->set_property = &SetProperty;
    objectClass->get_property = &GetProperty;
    g_object_class_install_property(
        objectClass, kPropMaxThreads,
        g_param_spec_int("max-threads", "Maximum threads", "libav's decoding threads (0: one per core)", 0, 64, 0,
                         static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        objectClass, kPropFirstPicture,
        g_param_spec_boolean("first-picture", "First picture only",
                             "Give the first picture as soon as it is decoded and no picture after it", FALSE,
                             static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    gst_element_class_add_static_pad_template(elementClass, &kSinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &kSrcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Video decoder", "Codec/Decoder/Video",
                                          "Decodes H.264, HEVC and MPEG-2 video with libavcodec without copying pictures",
                                          "mpegconv");
    decoderClass->start = &Start;
    decoderClass->stop = &Stop;
    decoderClass->set_format = &SetFormat;
    decoderClass->handle_frame = &HandleFrame;
    decoderClass->finish = &Finish;
    decoderClass->drain = &DrainVfunc;
    decoderClass->flush = &Flush;
    decoderClass->decide_allocation = &DecideAllocation;
    GST_DEBUG_CATEGORY_INIT(mpegconv_video_dec_debug, "mpegconvvideodec", 0, "mpegconv's video decoder");
}

namespace mpegconv {

GType VideoDecoderType() { return mpegconv_video_dec_get_type(); }

}  // namespace mpegconv
