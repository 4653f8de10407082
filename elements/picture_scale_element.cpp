// SPDX-License-Identifier: GPL-2.0-or-later
#include "elements/picture_scale_element.h"

#include "elements/picture_resample.h"
#include "platform/gst_handles.h"

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

GST_DEBUG_CATEGORY_STATIC(picture_scale_debug);
#define GST_CAT_DEFAULT picture_scale_debug

namespace {
// One scaling of whole pictures or of fields: by our own resampler where it takes the sizes, else
// by libswscale. Plain pointers, zeroed with the element.
struct Resizer {
    // Make sets the resampler when it takes the sizes, else the libswscale context.
    mpegconv::PictureResampler* resampler;
    SwsContext* context;

    // True once Make has succeeded; TransformFrame tests `field` this way to choose field-by-field
    // scaling.
    explicit operator bool() const { return resampler || context; }
    // False when neither takes the sizes.
    bool Make(int inWidth, int inHeight, int outWidth, int outHeight);
    bool Run(const std::uint8_t* const source[3], const int sourceStride[3], int inHeight, std::uint8_t* const target[3],
             const int targetStride[3]) const;
    void Free();
};
}  // namespace

extern "C" {
// A GObject instance: the parent must be the first member for the casts in Self to hold.
typedef struct _MpegconvScale {
    GstVideoFilter parent;
    gboolean addBorders;
    Resizer frame;  // the whole picture into the shown area
    Resizer field;  // one field into half the shown area
    mpegconv::PictureArea area;
    std::uint8_t black;  // the output's black level: 16, or 0 in the full range
} MpegconvScale;
typedef struct _MpegconvScaleClass {
    GstVideoFilterClass parent_class;
} MpegconvScaleClass;
}

// Defines mpegconv_scale_get_type and mpegconv_scale_parent_class; Finalize uses the latter.
G_DEFINE_TYPE(MpegconvScale, mpegconv_scale, GST_TYPE_VIDEO_FILTER)

namespace {

// GObject property ids start at 1; 0 is reserved.
enum { kPropAddBorders = 1 };

GstStaticPadTemplate kSinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("I420")));
GstStaticPadTemplate kSrcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("I420")));

MpegconvScale* Self(gpointer p) { return reinterpret_cast<MpegconvScale*>(p); }

// Tries the element's own resampler first, only where AVX2 exists, then libswscale's bicubic. Both
// sides are I420, as the pad templates allow nothing else.
bool Resizer::Make(int inWidth, int inHeight, int outWidth, int outHeight) {
    if (inWidth <= 0 || inHeight <= 0 || outWidth <= 0 || outHeight <= 0) return false;
    if (mpegconv::PictureResampler::Available()) {
        resampler = new (std::nothrow) mpegconv::PictureResampler;
        try {
            if (resampler && resampler->Init(inWidth, inHeight, outWidth, outHeight)) return true;
        } catch (const std::bad_alloc&) {  // absurd sizes: libswscale refuses them without throwing
        }
        delete resampler;
        resampler = nullptr;
    }
    context = sws_getContext(inWidth, inHeight, AV_PIX_FMT_YUV420P, outWidth, outHeight, AV_PIX_FMT_YUV420P,
                             SWS_BICUBIC, nullptr, nullptr, nullptr);
    return context != nullptr;
}

// The resampler does not report failure. libswscale returns the number of lines it wrote, and no
// lines counts as failure.
bool Resizer::Run(const std::uint8_t* const source[3], const int sourceStride[3], int inHeight,
                  std::uint8_t* const target[3], const int targetStride[3]) const {
    if (resampler) {
        resampler->Run(source, sourceStride, target, targetStride);
        return true;
    }
    return sws_scale(context, source, sourceStride, 0, inHeight, target, targetStride) > 0;
}

void Resizer::Free() {
    delete resampler;
    resampler = nullptr;
    sws_freeContext(context);
    context = nullptr;
}

// Resets both Resizers to empty. Called before each new negotiation, on stop and on finalize; a
// second call finds nothing left to free.
void FreeContexts(MpegconvScale* self) {
    self->frame.Free();
    self->field.Free();
}

// Any size and shape the other way; the same caps first, so that a picture already of the wanted
// size passes untouched.
GstCaps* TransformCaps(GstBaseTransform*, GstPadDirection, GstCaps* caps, GstCaps* filter) {
    // For each input structure this adds an exact copy first, then one with any size, any pixel
    // ratio and no interlace fields. A structure already covered by what was added is skipped.
    GstCaps* result = gst_caps_new_empty();
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        GstCapsFeatures* features = gst_caps_get_features(caps, i);
        if (gst_caps_is_subset_structure_full(result, s, features)) continue;
        gst_caps_append_structure_full(result, gst_structure_copy(s), features ? gst_caps_features_copy(features) : nullptr);
        GstStructure* any = gst_structure_copy(s);
        // The ranges are fully open; FixateCaps then pulls them back towards the input's values.
        gst_structure_set(any, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE, 1, G_MAXINT, nullptr);
        if (gst_structure_has_field(any, "pixel-aspect-ratio"))
            gst_structure_set(any, "pixel-aspect-ratio", GST_TYPE_FRACTION_RANGE, 1, G_MAXINT, G_MAXINT, 1, nullptr);
        // An interlaced picture may leave as fields or as one progressive frame (scaled whole).
        gst_structure_remove_fields(any, "interlace-mode", "field-order", nullptr);
        gst_caps_append_structure_full(result, any, features ? gst_caps_features_copy(features) : nullptr);
    }
    // With a filter, its order comes first (GST_CAPS_INTERSECT_FIRST), so downstream's preference
    // decides.
    if (!filter) return result;
    const mpegconv::CapsHandle all = mpegconv::CapsHandle::adopt(result);
    return gst_caps_intersect_full(filter, all.get(), GST_CAPS_INTERSECT_FIRST);
}

// What downstream leaves open keeps the other side's value.
GstCaps* FixateCaps(GstBaseTransform*, GstPadDirection, GstCaps* caps, GstCaps* othercaps) {
    // Only the other side's first structure is kept. Width and height go to the allowed value
    // nearest the input's. The pixel ratio goes to the input's, or 1/1 when the input gives none.
    // gst_caps_fixate settles whatever else stays open.
    othercaps = gst_caps_make_writable(gst_caps_truncate(othercaps));
    GstStructure* out = gst_caps_get_structure(othercaps, 0);
    const GstStructure* in = gst_caps_get_structure(caps, 0);
    int width = 0, height = 0, parN = 1, parD = 1;
    if (gst_structure_get_int(in, "width", &width)) gst_structure_fixate_field_nearest_int(out, "width", width);
    if (gst_structure_get_int(in, "height", &height)) gst_structure_fixate_field_nearest_int(out, "height", height);
    gst_structure_get_fraction(in, "pixel-aspect-ratio", &parN, &parD);
    if (gst_structure_has_field(out, "pixel-aspect-ratio"))
        gst_structure_fixate_field_nearest_fraction(out, "pixel-aspect-ratio", parN, parD);
    return gst_caps_fixate(othercaps);
}

// Runs at each caps change: it frees the old Resizers, derives the area, builds `frame` always and
// builds `field` only for fields. Example: 1080i at 16:9 into 576i with 64:45 pixels has the same
// shape. The area is then the whole 720x576, and fields scale 1920x540 → 720x288 because 1080 and
// 576 are multiples of 4.
gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in, GstCaps*, GstVideoInfo* out) {
    MpegconvScale* self = Self(filter);
    FreeContexts(self);
    // Fields are scaled apart only when they leave as fields.
    const bool interlaced = GST_VIDEO_INFO_INTERLACE_MODE(in) != GST_VIDEO_INTERLACE_MODE_PROGRESSIVE &&
                            GST_VIDEO_INFO_INTERLACE_MODE(out) != GST_VIDEO_INTERLACE_MODE_PROGRESSIVE;
    // The property may be set from another thread; it is read once here, under the object lock.
    GST_OBJECT_LOCK(self);
    const bool borders = self->addBorders;
    GST_OBJECT_UNLOCK(self);
    self->area = mpegconv::ShownArea(GST_VIDEO_INFO_WIDTH(in), GST_VIDEO_INFO_HEIGHT(in), GST_VIDEO_INFO_PAR_N(in),
                                     GST_VIDEO_INFO_PAR_D(in), GST_VIDEO_INFO_WIDTH(out), GST_VIDEO_INFO_HEIGHT(out),
                                     GST_VIDEO_INFO_PAR_N(out), GST_VIDEO_INFO_PAR_D(out), borders, interlaced);
    // The scaled size is the area, not the output frame: with borders, a 16:9 picture into a 4:3
    // 720x576 frame becomes 720x432.
    if (!self->frame.Make(GST_VIDEO_INFO_WIDTH(in), GST_VIDEO_INFO_HEIGHT(in), self->area.width, self->area.height)) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                          ("libswscale cannot scale %dx%d pictures to %dx%d.", GST_VIDEO_INFO_WIDTH(in),
                           GST_VIDEO_INFO_HEIGHT(in), self->area.width, self->area.height),
                          (nullptr));
        return FALSE;
    }
    self->black = GST_VIDEO_INFO_COLORIMETRY(out).range == GST_VIDEO_COLOR_RANGE_0_255 ? 0 : 16;
    // When a height is not a multiple of 4, interlaced pictures are scaled whole by `frame`, and
    // `field` stays empty.
    if (interlaced && mpegconv::FieldsScaleApart(GST_VIDEO_INFO_HEIGHT(in), self->area.height)) {
        if (!self->field.Make(GST_VIDEO_INFO_WIDTH(in), GST_VIDEO_INFO_HEIGHT(in) / 2, self->area.width,
                              self->area.height / 2)) {
            GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                              ("libswscale cannot scale %dx%d fields to %dx%d.", GST_VIDEO_INFO_WIDTH(in),
                               GST_VIDEO_INFO_HEIGHT(in) / 2, self->area.width, self->area.height / 2),
                              (nullptr));
            return FALSE;
        }
    }
    GST_INFO_OBJECT(self, "%dx%d%s into %dx%d at %d,%d of a %dx%d frame%s", GST_VIDEO_INFO_WIDTH(in),
                    GST_VIDEO_INFO_HEIGHT(in), interlaced ? " interlaced" : "", self->area.width, self->area.height,
                    self->area.x, self->area.y, GST_VIDEO_INFO_WIDTH(out), GST_VIDEO_INFO_HEIGHT(out),
                    self->field ? ", field by field" : "");
    return TRUE;
}

// Sets luma to the black level and both chroma planes to 128 (no colour); for odd sizes the chroma
// planes round up.
void FillBlack(GstVideoFrame* frame, std::uint8_t black) {
    const int height = GST_VIDEO_FRAME_HEIGHT(frame);
    for (int plane = 0; plane < 3; ++plane) {
        auto* data = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, plane));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane);
        const int rows = plane ? (height + 1) / 2 : height;
        const int bytes = plane ? (GST_VIDEO_FRAME_WIDTH(frame) + 1) / 2 : GST_VIDEO_FRAME_WIDTH(frame);
        for (int r = 0; r < rows; ++r) std::memset(data + static_cast<std::ptrdiff_t>(r) * stride, plane ? 128 : black, bytes);
    }
}

// libswscale writes its lines in whole SIMD blocks: a picture narrower than the frame gets up to
// a block of stray (grey) samples past its right edge, on the bar, and where the right bar is
// narrower than that (a bar of 2 pixels) on into the next line's left bar. Both are blackened
// again.
void ClearRightOfArea(GstVideoFrame* frame, const mpegconv::PictureArea& area, std::uint8_t black) {
    // Example: a 720-wide frame with the area at x 90, 540 wide, has its right edge at 630. Luma
    // 630..693 is blackened (64 samples, never past 720) and chroma 315..346. Then the 90 luma (45
    // chroma) left-bar samples of the line below each area line are blackened, except below the
    // plane's last line.
    const int frameWidth = GST_VIDEO_FRAME_WIDTH(frame);
    const int right = area.x + area.width;
    if (right >= frameWidth) return;
    constexpr int kBlock = 64;  // luma samples; wider than any block libswscale writes
    for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane ? 1 : 0;
        auto* data = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, plane));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane);
        const int from = right >> shift;
        const int to = std::min((frameWidth + shift) >> shift, (right + kBlock) >> shift);
        // The rows the area covers in this plane, with the height rounded up for chroma.
        const int firstRow = area.y >> shift, rows = (area.height + shift) >> shift;
        const int planeRows = plane ? (GST_VIDEO_FRAME_HEIGHT(frame) + 1) / 2 : GST_VIDEO_FRAME_HEIGHT(frame);
        const int leftBar = area.x >> shift;
        for (int r = firstRow; r < firstRow + rows; ++r) {
            std::uint8_t* row = data + static_cast<std::ptrdiff_t>(r) * stride;
            std::memset(row + from, plane ? 128 : black, to - from);
            // What ran past this line's end (into the padding, then the next line's start).
            if (leftBar > 0 && r + 1 < planeRows) std::memset(row + stride, plane ? 128 : black, leftBar);
        }
    }
}

// Only libswscale can fail here, as the resampler's Run always reports success.
GstFlowReturn ScaleFailed(MpegconvScale* self, GstVideoFrame* in) {
    GST_ELEMENT_ERROR(self, STREAM, FAILED,
                      ("libswscale failed on the picture at %" GST_TIME_FORMAT ".", GST_TIME_ARGS(GST_BUFFER_PTS(in->buffer))),
                      (nullptr));
    return GST_FLOW_ERROR;
}

// Fills the whole frame black first when the area is smaller in either direction. It then scales
// into the area, and clears past the area's right edge when the area is narrower than the frame.
GstFlowReturn TransformFrame(GstVideoFilter* filter, GstVideoFrame* in, GstVideoFrame* out) {
    MpegconvScale* self = Self(filter);
    const mpegconv::PictureArea& area = self->area;
    if (area.width != GST_VIDEO_FRAME_WIDTH(out) || area.height != GST_VIDEO_FRAME_HEIGHT(out)) FillBlack(out, self->black);

    const std::uint8_t* source[3];
    int sourceStride[3];
    std::uint8_t* target[3];
    int targetStride[3];
    for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane ? 1 : 0;
        source[plane] = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(in, plane));
        sourceStride[plane] = GST_VIDEO_FRAME_PLANE_STRIDE(in, plane);
        targetStride[plane] = GST_VIDEO_FRAME_PLANE_STRIDE(out, plane);
        // Area offsets are even, so halving them lands exactly on a chroma sample. With fields,
        // area.y is a multiple of 4, so the chroma offset is even and each chroma field keeps its
        // line parity.
        target[plane] = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(out, plane)) +
                        static_cast<std::ptrdiff_t>(area.y >> shift) * targetStride[plane] + (area.x >> shift);
    }
    const int inHeight = GST_VIDEO_FRAME_HEIGHT(in);
    // Whether SetInfo built `field` decides this; `frame` then goes unused.
    if (self->field) {
        // Each field on its own: every other line, from the first or the second.
        for (int field = 0; field < 2; ++field) {
            const std::uint8_t* fieldSource[3];
            int fieldSourceStride[3], fieldTargetStride[3];
            std::uint8_t* fieldTarget[3];
            for (int plane = 0; plane < 3; ++plane) {
                fieldSource[plane] = source[plane] + field * sourceStride[plane];
                fieldSourceStride[plane] = 2 * sourceStride[plane];
                fieldTarget[plane] = target[plane] + field * targetStride[plane];
                fieldTargetStride[plane] = 2 * targetStride[plane];
            }
            if (!self->field.Run(fieldSource, fieldSourceStride, inHeight / 2, fieldTarget, fieldTargetStride))
                return ScaleFailed(self, in);
        }
    } else if (!self->frame.Run(source, sourceStride, inHeight, target, targetStride)) {
        return ScaleFailed(self, in);
    }
    GST_LOG_OBJECT(self, "picture at %" GST_TIME_FORMAT " scaled", GST_TIME_ARGS(GST_BUFFER_PTS(in->buffer)));
    // Runs only after scaling, since libswscale's stray samples must be overwritten after they are
    // written.
    if (area.width != GST_VIDEO_FRAME_WIDTH(out)) ClearRightOfArea(out, area, self->black);
    return GST_FLOW_OK;
}

// SetInfo builds the Resizers again at the next negotiation.
gboolean Stop(GstBaseTransform* transform) {
    FreeContexts(Self(transform));
    return TRUE;
}

// A change marks the source pad for renegotiation, since the flag is read only in SetInfo.
void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* param) {
    if (id != kPropAddBorders) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
        return;
    }
    GST_OBJECT_LOCK(object);
    Self(object)->addBorders = g_value_get_boolean(value);
    GST_OBJECT_UNLOCK(object);
    gst_base_transform_reconfigure_src(GST_BASE_TRANSFORM(object));
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* param) {
    if (id != kPropAddBorders) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
        return;
    }
    GST_OBJECT_LOCK(object);
    g_value_set_boolean(value, Self(object)->addBorders);
    GST_OBJECT_UNLOCK(object);
}

void Finalize(GObject* object) {
    FreeContexts(Self(object));
    G_OBJECT_CLASS(mpegconv_scale_parent_class)->finalize(object);
}

}  // namespace

// Borders are on by default; black stays 16 until SetInfo reads the output's range.
static void mpegconv_scale_init(MpegconvScale* self) {
    self->addBorders = TRUE;
    self->frame = self->field = {};
    self->area = {};
    self->black = 16;
}

static void mpegconv_scale_class_init(MpegconvScaleClass* klass) {
    GST_DEBUG_CATEGORY_INIT(picture_scale_debug, mpegconv::kPictureScaler, 0,
                            "mpegconv picture scaler (bicubic: own AVX2 resampler, else libswscale)");
    auto* objectClass = G_OBJECT_CLASS(klass);
    auto* elementClass = GST_ELEMENT_CLASS(klass);
    auto* transformClass = GST_BASE_TRANSFORM_CLASS(klass);
    auto* filterClass = GST_VIDEO_FILTER_CLASS(klass);
    objectClass->set_property = &SetProperty;
    objectClass->get_property = &GetProperty;
    objectClass->finalize = &Finalize;
    g_object_class_install_property(
        objectClass, kPropAddBorders,
        g_param_spec_boolean("add-borders", "Add borders", "Keep the picture's shape with black bars", TRUE,
                             static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    gst_element_class_add_static_pad_template(elementClass, &kSinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &kSrcTemplate);
    gst_element_class_set_static_metadata(elementClass, "Picture scaler", "Filter/Converter/Video/Scaler",
                                          "Resizes 4:2:0 pictures with a bicubic filter (libswscale's kernel)", "mpegconv");
    transformClass->transform_caps = &TransformCaps;
    transformClass->fixate_caps = &FixateCaps;
    // Equal caps mean equal size and pixel ratio, so ShownArea would give the whole picture
    // anyway, and pictures pass untouched.
    transformClass->passthrough_on_same_caps = TRUE;
    transformClass->stop = &Stop;
    filterClass->set_info = &SetInfo;
    filterClass->transform_frame = &TransformFrame;
}

GType mpegconv::PictureScalerType() { return mpegconv_scale_get_type(); }
