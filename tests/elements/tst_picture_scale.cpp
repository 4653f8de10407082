// SPDX-License-Identifier: GPL-2.0-or-later
// Where the scaler element puts the picture inside the output: the whole frame when stretching
// or when the shapes match, else a centred area of the source's display shape with black bars.
#include "elements/elements.h"
#include "elements/picture_scale_element.h"
#include "support/gst_pipeline.h"

#include <gst/check/gstharness.h>

#include <gst/video/video.h>

#include <QtTest>

#include <vector>

using namespace mpegconv;
using namespace mpegconv::testing;

// Registers PictureArea as a metatype so that QTest::addColumn<PictureArea> and QFETCH can carry
// it as a column of test data.
Q_DECLARE_METATYPE(PictureArea)

namespace {
// The first picture leaving the capsfilter, as I420 planes.
struct Planes {
    // Taken from the mapped frame; both stay 0 when no buffer was mapped, which the width check in
    // barsAreBlack then catches.
    int width = 0, height = 0;
    std::vector<std::uint8_t> y, u, v;
};
// A buffer probe that copies the first picture's three planes with each row's stride padding
// dropped, so that a sample is found at line * width + x; every buffer, kept or not, passes on
// with GST_PAD_PROBE_OK.
GstPadProbeReturn KeepFirst(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* planes = static_cast<Planes*>(data);
    // A non-empty luma plane marks that a picture is already kept, so later buffers are left
    // alone.
    if (!planes->y.empty()) return GST_PAD_PROBE_OK;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstVideoInfo vinfo;
    gst_video_info_from_caps(&vinfo, caps);
    gst_caps_unref(caps);
    GstVideoFrame frame;
    // When mapping fails, nothing is copied and the next buffer gets its chance.
    if (!gst_video_frame_map(&frame, &vinfo, GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ)) return GST_PAD_PROBE_OK;
    planes->width = GST_VIDEO_FRAME_WIDTH(&frame);
    planes->height = GST_VIDEO_FRAME_HEIGHT(&frame);
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma sizes round up, as for 4:2:0: a width of 353 gives 177 chroma samples.
        const int w = plane ? (planes->width + 1) / 2 : planes->width, h = plane ? (planes->height + 1) / 2 : planes->height;
        auto& out = plane == 0 ? planes->y : plane == 1 ? planes->u : planes->v;
        const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
        // Only the first w bytes of each row are copied, so the vectors hold exactly w * h
        // samples.
        for (int r = 0; r < h; ++r)
            out.insert(out.end(), data + r * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane),
                       data + r * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane) + w);
    }
    // The copy lives in the vectors, so the frame can be unmapped before the buffer moves on.
    gst_video_frame_unmap(&frame);
    return GST_PAD_PROBE_OK;
}
}  // namespace

class PictureScaleTest : public QObject {
    Q_OBJECT
private slots:
    // GStreamer must be initialised and the project's elements registered before any harness or
    // pipeline can create kPictureScaler.
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(RegisterElements());
    }

    void shownArea_data() {
        QTest::addColumn<QList<int>>("in");   // width, height, par n, par d
        QTest::addColumn<QList<int>>("out");  // width, height, par n, par d
        QTest::addColumn<bool>("borders");
        QTest::addColumn<bool>("interlaced");
        QTest::addColumn<PictureArea>("area");
        // 720x576 at 64/45 shows as 1024x576, the same 16:9 as the source, so the whole frame is
        // the picture.
        QTest::newRow("16:9 HD to a 16:9 PAL DVD") << QList<int>{1920, 1080, 1, 1} << QList<int>{720, 576, 64, 45} << true
                                                 << false << PictureArea{0, 0, 720, 576};
        // 640 wide at 16:9 gives 360 lines, leaving (480 - 360) / 2 = 60 above.
        QTest::newRow("16:9 into 4:3 square pixels: letterbox") << QList<int>{1280, 720, 1, 1} << QList<int>{640, 480, 1, 1}
                                                               << true << false << PictureArea{0, 60, 640, 360};
        // 720 lines at 4:3 gives 960 samples, leaving (1280 - 960) / 2 = 160 on the left.
        QTest::newRow("4:3 into 16:9: pillarbox") << QList<int>{640, 480, 1, 1} << QList<int>{1280, 720, 1, 1} << true
                                                 << false << PictureArea{160, 0, 960, 720};
        // With borders off the frame is filled, whatever the shapes.
        QTest::newRow("stretched") << QList<int>{1280, 720, 1, 1} << QList<int>{640, 480, 1, 1} << false << false
                                   << PictureArea{0, 0, 640, 480};
        // 16:9 into a 4:3 PAL frame: 432 lines, 72 above; fields keep their parity (multiples of 4).
        QTest::newRow("16:9 into 4:3 PAL, interlaced") << QList<int>{1920, 1080, 1, 1} << QList<int>{720, 576, 16, 15}
                                                      << true << true << PictureArea{0, 72, 720, 432};
        // 352 * 562 / 1000 is about 197.8, kept at 198 lines; (288 - 198) / 2 = 45 is odd, so the
        // expected y is 44.
        QTest::newRow("odd result kept even") << QList<int>{1000, 562, 1, 1} << QList<int>{352, 288, 1, 1} << true
                                              << false << PictureArea{0, 45 / 2 * 2, 352, 198};
    }
    void shownArea() {
        QFETCH(QList<int>, in);
        QFETCH(QList<int>, out);
        QFETCH(bool, borders);
        QFETCH(bool, interlaced);
        QFETCH(PictureArea, area);
        // Both sizes come with their pixel aspect ratios, since the display shape, not the sample
        // count, decides the area.
        const PictureArea got = ShownArea(in[0], in[1], in[2], in[3], out[0], out[1], out[2], out[3], borders, interlaced);
        QVERIFY2(got == area, qPrintable(QString("%1,%2 %3x%4").arg(got.x).arg(got.y).arg(got.width).arg(got.height)));
        // Besides the exact area: an even width, and y and height on multiples of 4 for interlaced
        // output (two lines per field) or of 2 otherwise, keeping the picture on the chroma grid.
        QCOMPARE(got.width % 2, 0);
        QCOMPARE(got.height % (interlaced ? 4 : 2), 0);
        QCOMPARE(got.y % (interlaced ? 4 : 2), 0);
    }

    // A field of 203 lines (1080i to 406) would reach a chroma row past the plane: such pictures
    // are scaled as whole frames.
    void fieldsScaleApart_data() {
        QTest::addColumn<int>("in");
        QTest::addColumn<int>("out");
        QTest::addColumn<bool>("apart");
        // In the rows expecting true, each field's heights are even (540 to 288, 240 to 216); in
        // the false rows a field has 203 output or 243 input lines.
        QTest::newRow("1080 to 576") << 1080 << 576 << true;
        QTest::newRow("1080 to 406") << 1080 << 406 << false;
        QTest::newRow("486 to 576") << 486 << 576 << false;
        QTest::newRow("480 to 432") << 480 << 432 << true;
    }
    void fieldsScaleApart() {
        QFETCH(int, in);
        QFETCH(int, out);
        QFETCH(bool, apart);
        QCOMPARE(FieldsScaleApart(in, out), apart);
    }

    // The element fed directly: downstream's size and shape decide the output; what downstream
    // leaves open keeps the input's, and a picture already of the wanted size passes as the very
    // same buffer.
    void sizeFromDownstream_data() {
        QTest::addColumn<QString>("downstream");  // what the harness's sink accepts
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("untouched");
        // Caps with no size leave the input's 320x240, so the buffer is expected to pass
        // unchanged.
        QTest::newRow("open: kept") << "video/x-raw,format=I420" << 320 << 240 << true;
        QTest::newRow("same size") << "video/x-raw,format=I420,width=320,height=240" << 320 << 240 << true;
        QTest::newRow("to a VCD frame") << "video/x-raw,format=I420,width=352,height=288,pixel-aspect-ratio=12/11" << 352
                                        << 288 << false;
        // Downstream fixes only the width, so the height stays the input's 240.
        QTest::newRow("width only: height kept") << "video/x-raw,format=I420,width=160" << 160 << 240 << false;
    }
    void sizeFromDownstream() {
        QFETCH(QString, downstream);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, untouched);
        GstHarness* h = gst_harness_new(kPictureScaler);
        // The guard tears the harness down on every exit, including a failed QVERIFY, which
        // returns early.
        auto teardown = qScopeGuard([h] { gst_harness_teardown(h); });
        gst_harness_set_sink_caps_str(h, downstream.toUtf8().constData());
        gst_harness_set_src_caps_str(h, "video/x-raw,format=I420,width=320,height=240,pixel-aspect-ratio=1/1,framerate=25/1");
        // 320 * 240 * 3 / 2 = 115200 bytes: one I420 frame, luma plus two quarter-size chroma
        // planes.
        GstBuffer* in = gst_buffer_new_allocate(nullptr, 320 * 240 * 3 / 2, nullptr);
        gst_buffer_memset(in, 0, 128, 320 * 240 * 3 / 2);
        GST_BUFFER_PTS(in) = 0;
        // An extra reference keeps `in` alive after the push takes one, so the pulled buffer can
        // be compared with it by pointer.
        QCOMPARE(gst_harness_push(h, gst_buffer_ref(in)), GST_FLOW_OK);
        GstBuffer* out = gst_harness_pull(h);
        QVERIFY(out);
        // Only pointer identity counts: the very same buffer, not a copy with equal bytes.
        const bool same = out == in;
        gst_buffer_unref(out);
        gst_buffer_unref(in);
        QCOMPARE(same, untouched);
        // The harness's sink pad holds the caps the element negotiated, which give the output
        // size.
        GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
        GstVideoInfo info;
        QVERIFY(gst_video_info_from_caps(&info, caps));
        gst_caps_unref(caps);
        QCOMPARE(GST_VIDEO_INFO_WIDTH(&info), width);
        QCOMPARE(GST_VIDEO_INFO_HEIGHT(&info), height);
    }

    // A white picture boxed into a disc frame: every sample of the bars is black (luma 16,
    // chroma 128) right up to the picture, which starts and ends on the chroma grid. libswscale
    // left a 4-sample grey seam right of a portrait picture on VCD and SVCD.
    void barsAreBlack_data() {
        QTest::addColumn<QList<int>>("in");   // width, height
        QTest::addColumn<QList<int>>("out");  // width, height, par n, par d
        QTest::newRow("portrait into NTSC VCD") << QList<int>{1080, 1920} << QList<int>{352, 240, 10, 11};
        QTest::newRow("portrait into PAL VCD") << QList<int>{1080, 1920} << QList<int>{352, 288, 12, 11};
        QTest::newRow("portrait into NTSC SVCD") << QList<int>{1080, 1920} << QList<int>{480, 480, 4, 3};
        QTest::newRow("portrait into PAL SVCD") << QList<int>{1080, 1920} << QList<int>{480, 576, 8, 5};
        QTest::newRow("portrait into PAL DVD") << QList<int>{1080, 1920} << QList<int>{720, 576, 16, 15};
        QTest::newRow("4:3 into 16:9 DVD") << QList<int>{640, 480} << QList<int>{720, 576, 64, 45};
        QTest::newRow("scope into 4:3 VCD") << QList<int>{1920, 800} << QList<int>{352, 288, 12, 11};
        // Bars narrower than libswscale's writes past a line's end: nothing may reach the next
        // line's left bar.
        QTest::newRow("2-pixel bars, square pixels") << QList<int>{716, 576} << QList<int>{720, 576, 1, 1};
        // 288 lines at the source's shape give 379.6 display samples, which at 12/11 is 348 stored
        // samples, leaving 2 on each side.
        QTest::newRow("2-pixel bars into PAL VCD") << QList<int>{1392, 1056} << QList<int>{352, 288, 12, 11};
    }
    void barsAreBlack() {
        QFETCH(QList<int>, in);
        QFETCH(QList<int>, out);
        GstElement* pipeline = gst_pipeline_new(nullptr);
        const QByteArray source = QString("video/x-raw,format=I420,width=%1,height=%2,pixel-aspect-ratio=1/1,framerate=25/1")
                                      .arg(in[0]).arg(in[1]).toUtf8();
        const QByteArray target = QString("video/x-raw,format=I420,width=%1,height=%2,pixel-aspect-ratio=%3/%4")
                                      .arg(out[0]).arg(out[1]).arg(out[2]).arg(out[3]).toUtf8();
        GstElement* src = AddElement(GST_BIN(pipeline), "videotestsrc");
        // One buffer is enough, and it lets the source end so that RunToEos returns.
        g_object_set(src, "num-buffers", 1, nullptr);
        // A white picture keeps luma well above 200 inside the area, far from the bars' 16.
        gst_util_set_object_arg(G_OBJECT(src), "pattern", "white");
        GstElement* sourceCaps = AddElement(GST_BIN(pipeline), "capsfilter", source.constData());
        GstElement* scale = AddElement(GST_BIN(pipeline), kPictureScaler);
        GstElement* targetCaps = AddElement(GST_BIN(pipeline), "capsfilter", target.constData());
        GstElement* sink = AddElement(GST_BIN(pipeline), "fakesink");
        QVERIFY(gst_element_link_many(src, sourceCaps, scale, targetCaps, sink, nullptr));
        Planes planes;
        // The probe sits after the target capsfilter, so it sees the scaler's output in the
        // negotiated disc frame.
        GstPad* pad = gst_element_get_static_pad(targetCaps, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &KeepFirst, &planes, nullptr);
        gst_object_unref(pad);
        // The pipeline is torn down before the verdict so that a failed QVERIFY2 does not leave it
        // running.
        const QString failure = RunToEos(pipeline);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(planes.width, out[0]);

        // The expected area comes from ShownArea with the source's 1:1 pixels, bars on and
        // progressive output, matching the pipeline above.
        const PictureArea area = ShownArea(in[0], in[1], 1, 1, out[0], out[1], out[2], out[3], true, false);
        // An even x and width mean each chroma sample covers only bar or only picture, so the
        // bars' chroma must be exactly 128.
        QCOMPARE(area.x % 2, 0);
        QCOMPARE(area.width % 2, 0);
        int wrong = 0;
        QString first;
        for (int line = 0; line < out[1]; ++line) {
            for (int x = 0; x < out[0]; ++x) {
                const bool inside = x >= area.x && x < area.x + area.width && line >= area.y && line < area.y + area.height;
                // Indexing by out[0] relies on KeepFirst packing rows without stride padding.
                const int luma = planes.y[line * out[0] + x];
                const int c = (line / 2) * (out[0] / 2) + x / 2;
                const bool ok = inside ? luma >= 200 : luma == 16 && planes.u[c] == 128 && planes.v[c] == 128;
                // Every wrong sample is counted, but only the first is described, to keep the
                // message short.
                if (!ok && wrong++ == 0) first = QString("x %1 line %2: luma %3").arg(x).arg(line).arg(luma);
            }
        }
        QVERIFY2(wrong == 0, qPrintable(QString("%1 samples wrong, first at %2").arg(wrong).arg(first)));
    }
};

QTEST_GUILESS_MAIN(PictureScaleTest)
#include "tst_picture_scale.moc"
