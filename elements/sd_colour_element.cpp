// SPDX-License-Identifier: GPL-2.0-or-later
#include "elements/sd_colour_element.h"

#include "platform/gst_handles.h"

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace mpegconv {

namespace {

// One in the 14-bit fixed point that SdColourMatrix's coefficients use.
constexpr int kOne = 1 << 14;

// Rounds to the nearest step: 0.5 becomes 8192.
int Fixed(double value) { return static_cast<int>(std::lround(value * kOne)); }

std::uint8_t Clamp8(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

using Matrix3 = std::array<std::array<double, 3>, 3>;

// Normalised Y'CbCr (Y' 0..1, Cb and Cr −0.5..0.5) to R'G'B' for luma weights kr, kb.
Matrix3 ToRgb(double kr, double kb) {
    // Rows give R', G', B' and columns Y', Cb, Cr; with BT.601's weights, R' = Y' + 1.402 Cr.
    const double kg = 1 - kr - kb;
    return {{{1, 0, 2 * (1 - kr)},
             {1, -2 * kb * (1 - kb) / kg, -2 * kr * (1 - kr) / kg},
             {1, 2 * (1 - kb), 0}}};
}

// Rows give Y', Cb, Cr. It is the inverse of ToRgb for the same weights, so with BT.601's weights
// Product(FromRgb, ToRgb) is the identity up to floating error.
Matrix3 FromRgb(double kr, double kb) {
    const double kg = 1 - kr - kb;
    return {{{kr, kg, kb},
             {-kr / (2 * (1 - kb)), -kg / (2 * (1 - kb)), 0.5},
             {0.5, -kg / (2 * (1 - kr)), -kb / (2 * (1 - kr))}}};
}

// a × b: b is applied to a vector first, then a.
Matrix3 Product(const Matrix3& a, const Matrix3& b) {
    Matrix3 p{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) p[i][j] += a[i][k] * b[k][j];
    return p;
}

// The chroma rows a luma row takes its chroma from, and their weights in quarters. A frame's
// chroma row r lies between luma rows 2r and 2r+1; a field's likewise within the field, whose
// rows alternate in the frame.
struct ChromaRows {
    // Row indices into the chroma plane, not the field.
    int first, second, firstWeight;  // second's weight: 4 − firstWeight
};
ChromaRows RowsFor(int y, int chromaHeight, bool interlaced) {
    const int field = interlaced ? (y & 1) : 0;
    const int line = interlaced ? (y >> 1) : y;
    const int rows = interlaced ? (chromaHeight - field + 1) / 2 : chromaHeight;
    const int k = line >> 1;
    int a = (line & 1) ? k : k - 1, b = (line & 1) ? k + 1 : k;
    const int weight = (line & 1) ? 3 : 1;
    a = std::clamp(a, 0, std::max(0, rows - 1));
    b = std::clamp(b, 0, std::max(0, rows - 1));
    if (interlaced) {
        a = std::min(2 * a + field, chromaHeight - 1);
        b = std::min(2 * b + field, chromaHeight - 1);
    }
    return {a, b, weight};
}

}  // namespace

SdColourMatrix MakeSdColourMatrix(double kr, double kb, bool fullRange) {
    // Source Y'CbCr to R'G'B', then to BT.601 Y'CbCr.
    const Matrix3 m = Product(FromRgb(0.299, 0.114), ToRgb(kr, kb));
    // Limited range spans 219 luma and 224 chroma steps, full range 255. The output always uses
    // 219 and 224, plus the default yOffset of 16.
    const double lumaIn = fullRange ? 255 : 219, chromaIn = fullRange ? 255 : 224;
    SdColourMatrix out;
    out.yIn = fullRange ? 0 : 16;
    // Full range from BT.601: 16384 × 219 / 255 = 14071.
    out.yScale = Fixed(219 / lumaIn * m[0][0]);
    out.cbToY = Fixed(219 * m[0][1] / chromaIn);
    out.crToY = Fixed(219 * m[0][2] / chromaIn);
    out.cbToCb = Fixed(224 * m[1][1] / chromaIn);
    out.crToCb = Fixed(224 * m[1][2] / chromaIn);
    out.cbToCr = Fixed(224 * m[2][1] / chromaIn);
    out.crToCr = Fixed(224 * m[2][2] / chromaIn);
    // Fixed rounds tiny floating errors to exact values, so a BT.601 limited-range source matches
    // every default and is skipped by ConvertToSdColours.
    out.identity = out.yIn == 16 && out.yScale == kOne && out.cbToY == 0 && out.crToY == 0 && out.cbToCb == kOne &&
                   out.crToCb == 0 && out.cbToCr == 0 && out.crToCr == kOne;
    return out;
}

// Built for AVX2 as well as for any x86-64, the one chosen when the program loads: the loops
// below are what the compiler widens, and AVX2's twice as wide lanes take 0.19 ms for a 720x576
// picture where SSE2 takes 0.43 (the same bytes out).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void ConvertToSdColours(const SdColourMatrix& m, const PlanarPicture& p, SdColourScratch& scratch) {
    if (m.identity || p.width <= 0 || p.height <= 0) return;
    const int width = p.width, height = p.height;
    // Chroma sizes round up: a width of 721 has 361 chroma columns.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;

    // Luma first, while the chroma planes still hold the source's values. What chroma adds to
    // each chroma sample's luma, interpolated to each luma sample in eighths.
    if (m.cbToY || m.crToY) {
        std::vector<int>& add = scratch.chromaToLuma;
        add.resize(static_cast<std::size_t>(cw) * ch);
        const int cbToY = m.cbToY, crToY = m.crToY;
        for (int r = 0; r < ch; ++r) {
            const std::uint8_t* cb = p.cb + static_cast<std::ptrdiff_t>(r) * p.cbStride;
            const std::uint8_t* cr = p.cr + static_cast<std::ptrdiff_t>(r) * p.crStride;
            int* row = add.data() + static_cast<std::size_t>(r) * cw;
            // Each chroma sample's luma contribution, in 14-bit fixed point.
            for (int x = 0; x < cw; ++x) row[x] = cbToY * (cb[x] - 128) + crToY * (cr[x] - 128);
        }
        std::vector<int>& blended = scratch.blended;
        std::vector<int>& chromaAdd = scratch.chromaAdd;
        // The extra entry takes a copy of the last one, so that the odd luma sample at the right
        // edge can average with it.
        blended.resize(cw + 1);
        chromaAdd.resize(2 * static_cast<std::size_t>(cw));
        // Locals, so that the compiler need not reload them after every byte stored.
        const int scale = 8 * m.yScale, base = (m.yOffset << 17) + (1 << 16) - 8 * m.yScale * m.yIn;
        // yScale 1 and equal black levels leave luma itself, so only the chroma term is added.
        const bool lumaKept = m.yScale == kOne && m.yIn == m.yOffset;
        std::vector<std::int16_t>& delta = scratch.delta;
        delta.resize(2 * static_cast<std::size_t>(cw));
        for (int y = 0; y < height; ++y) {
            const ChromaRows rows = RowsFor(y, ch, p.interlaced);
            const int* a = add.data() + static_cast<std::size_t>(rows.first) * cw;
            const int* b = add.data() + static_cast<std::size_t>(rows.second) * cw;
            // Three quarters of the nearer row and one of the other, in shifts and adds.
            const int* near = rows.firstWeight == 3 ? a : b;
            // For example, with weights 3 and 1 this is 3·near + other; at a clamped edge, where a
            // and b are the same row, it is 4a.
            for (int x = 0; x < cw; ++x) blended[x] = (near[x] << 1) + a[x] + b[x];
            blended[cw] = blended[cw - 1];
            std::uint8_t* __restrict luma = p.y + static_cast<std::ptrdiff_t>(y) * p.yStride;
            if (lumaKept) {
                // The common case (limited range in and out): luma only gains what chroma adds.
                for (int x = 0; x < cw; ++x) {
                    // An even luma sample lies on its chroma sample (twice that chroma value); an
                    // odd one lies halfway to the next (the sum of both).
                    delta[2 * x] = static_cast<std::int16_t>((2 * blended[x] + (1 << 16)) >> 17);
                    delta[2 * x + 1] = static_cast<std::int16_t>((blended[x] + blended[x + 1] + (1 << 16)) >> 17);
                }
                const std::int16_t* __restrict d = delta.data();
                // Kept apart from the delta loop so that this plain byte loop is the one the
                // compiler widens.
                for (int x = 0; x < width; ++x) luma[x] = Clamp8(luma[x] + d[x]);
                continue;
            }
            for (int x = 0; x < cw; ++x) {
                chromaAdd[2 * x] = 2 * blended[x];
                chromaAdd[2 * x + 1] = blended[x] + blended[x + 1];
            }
            const int* __restrict c = chromaAdd.data();
            for (int x = 0; x < width; ++x) luma[x] = Clamp8((scale * luma[x] + c[x] + base) >> 17);
        }
    } else if (m.yScale != kOne || m.yIn != m.yOffset) {
        const int scale = m.yScale, base = (m.yOffset << 14) + (1 << 13) - m.yScale * m.yIn;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* __restrict luma = p.y + static_cast<std::ptrdiff_t>(y) * p.yStride;
            for (int x = 0; x < width; ++x) luma[x] = Clamp8((scale * luma[x] + base) >> 14);
        }
    }

    // Puts back the 128 chroma offset and adds half a step for rounding.
    const int rounding = (128 << 14) + (1 << 13);
    const int bb = m.cbToCb, rb = m.crToCb, br = m.cbToCr, rr = m.crToCr;
    for (int r = 0; r < ch; ++r) {
        std::uint8_t* __restrict cb = p.cb + static_cast<std::ptrdiff_t>(r) * p.cbStride;
        std::uint8_t* __restrict cr = p.cr + static_cast<std::ptrdiff_t>(r) * p.crStride;
        for (int x = 0; x < cw; ++x) {
            // Both inputs are read before either sample is written, since each output uses both.
            const int u = cb[x] - 128, v = cr[x] - 128;
            cb[x] = Clamp8((bb * u + rb * v + rounding) >> 14);
            cr[x] = Clamp8((br * u + rr * v + rounding) >> 14);
        }
    }
}

}  // namespace mpegconv

// ---- the GStreamer element ----

GST_DEBUG_CATEGORY_STATIC(sd_colour_debug);
#define GST_CAT_DEFAULT sd_colour_debug

extern "C" {
// scratch lives on the heap because GObject allocates the instance without running C++
// constructors, which its vectors need.
typedef struct _MpegconvSdColour {
    GstVideoFilter parent;
    mpegconv::SdColourMatrix matrix;
    mpegconv::SdColourScratch* scratch;
} MpegconvSdColour;
typedef struct _MpegconvSdColourClass {
    GstVideoFilterClass parent_class;
} MpegconvSdColourClass;
}

G_DEFINE_TYPE(MpegconvSdColour, mpegconv_sd_colour, GST_TYPE_VIDEO_FILTER)

namespace {

GstStaticPadTemplate kSinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("I420")));
GstStaticPadTemplate kSrcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("I420")));

// Downstream the colours are BT.601 whatever came in; upstream any colours convert.
GstCaps* TransformCaps(GstBaseTransform*, GstPadDirection direction, GstCaps* caps, GstCaps* filter) {
    GstCaps* result = gst_caps_copy(caps);
    for (guint i = 0; i < gst_caps_get_size(result); ++i) {
        GstStructure* s = gst_caps_get_structure(result, i);
        if (direction == GST_PAD_SINK) gst_structure_set(s, "colorimetry", G_TYPE_STRING, "bt601", nullptr);
        else gst_structure_remove_field(s, "colorimetry");
    }
    if (!filter) return result;
    const mpegconv::CapsHandle all = mpegconv::CapsHandle::adopt(result);
    // Keeps the filter's order of preference.
    return gst_caps_intersect_full(filter, all.get(), GST_CAPS_INTERSECT_FIRST);
}

gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in, GstCaps*, GstVideoInfo*) {
    auto* self = reinterpret_cast<MpegconvSdColour*>(filter);
    gdouble kr = 0, kb = 0;
    // An RGB or unknown matrix says nothing about these samples: they pass as they are.
    if (gst_video_color_matrix_get_Kr_Kb(in->colorimetry.matrix, &kr, &kb))
        self->matrix = mpegconv::MakeSdColourMatrix(kr, kb, in->colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255);
    else
        self->matrix = mpegconv::SdColourMatrix{};
    const mpegconv::GCharHandle colours = mpegconv::GCharHandle::adopt(gst_video_colorimetry_to_string(&in->colorimetry));
    GST_INFO_OBJECT(self, "colours %s in: %s", colours ? colours.get() : "unknown",
                    self->matrix.identity ? "passed as they are" : "converted to BT.601 limited range");
    return TRUE;
}

GstFlowReturn TransformFrameInPlace(GstVideoFilter* filter, GstVideoFrame* frame) {
    auto* self = reinterpret_cast<MpegconvSdColour*>(filter);
    // Also skips a picture whose colours already are BT.601 limited range when its caps are tagged
    // otherwise.
    if (self->matrix.identity) return GST_FLOW_OK;
    mpegconv::PlanarPicture picture{static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)),
                                    static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 1)),
                                    static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 2)),
                                    GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0),
                                    GST_VIDEO_FRAME_PLANE_STRIDE(frame, 1),
                                    GST_VIDEO_FRAME_PLANE_STRIDE(frame, 2),
                                    GST_VIDEO_FRAME_WIDTH(frame),
                                    GST_VIDEO_FRAME_HEIGHT(frame),
                                    GST_VIDEO_FRAME_IS_INTERLACED(frame) != 0};
    // The same scratch serves every picture of the stream, so its vectors keep their sizes.
    mpegconv::ConvertToSdColours(self->matrix, picture, *self->scratch);
    GST_LOG_OBJECT(self, "picture at %" GST_TIME_FORMAT " converted", GST_TIME_ARGS(GST_BUFFER_PTS(frame->buffer)));
    return GST_FLOW_OK;
}

}  // namespace

static void mpegconv_sd_colour_init(MpegconvSdColour* self) {
    self->matrix = mpegconv::SdColourMatrix{};
    // Freed in finalize.
    self->scratch = new mpegconv::SdColourScratch();
    // The picture is changed where it lies: no second picture to allocate and fill.
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}

static void mpegconv_sd_colour_finalize(GObject* object) {
    delete reinterpret_cast<MpegconvSdColour*>(object)->scratch;
    G_OBJECT_CLASS(mpegconv_sd_colour_parent_class)->finalize(object);
}

static void mpegconv_sd_colour_class_init(MpegconvSdColourClass* klass) {
    GST_DEBUG_CATEGORY_INIT(sd_colour_debug, mpegconv::kSdColourConverter, 0, "mpegconv SD colour conversion of disc pictures");
    G_OBJECT_CLASS(klass)->finalize = &mpegconv_sd_colour_finalize;
    auto* elementClass = GST_ELEMENT_CLASS(klass);
    auto* transformClass = GST_BASE_TRANSFORM_CLASS(klass);
    auto* filterClass = GST_VIDEO_FILTER_CLASS(klass);
    gst_element_class_add_static_pad_template(elementClass, &kSinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &kSrcTemplate);
    gst_element_class_set_static_metadata(elementClass, "SD colour converter", "Filter/Converter/Video",
                                          "Converts 4:2:0 pictures to BT.601 limited-range colours in place", "mpegconv");
    transformClass->transform_caps = &TransformCaps;
    // Caps already equal on both sides (input tagged "bt601") skip TransformFrameInPlace
    // altogether.
    transformClass->passthrough_on_same_caps = TRUE;
    filterClass->set_info = &SetInfo;
    filterClass->transform_frame_ip = &TransformFrameInPlace;
}

GType mpegconv::SdColourConverterType() { return mpegconv_sd_colour_get_type(); }
