// SPDX-License-Identifier: GPL-2.0-or-later
// The SD colour conversion of disc pictures, against the published 8-bit values of the colour
// bars in each system (100 % bars, limited range unless named); then the element fed directly.
#include "elements/elements.h"
#include "elements/sd_colour_element.h"

#include <gst/check/gstharness.h>
#include <gst/video/video.h>

#include <QtTest>

#include <array>
#include <vector>

using namespace mpegconv;

namespace {

using Sample = std::array<int, 3>;  // Y, Cb, Cr

// A test picture in 4:2:0 layout: one luma plane and two chroma planes of half width and half
// height, each tightly packed so a row's stride equals its width. Sizes should be even, since the
// chroma sizes round down.
struct Picture {
    int width, height;
    std::vector<std::uint8_t> y, cb, cr;
    Picture(int w, int h) : width(w), height(h), y(w * h), cb((w / 2) * (h / 2)), cr((w / 2) * (h / 2)) {}
    void fill(const Sample& s) {
        std::fill(y.begin(), y.end(), s[0]);
        std::fill(cb.begin(), cb.end(), s[1]);
        std::fill(cr.begin(), cr.end(), s[2]);
    }
    // Lines (and their chroma) from `s` where `pick(line)` holds.
    void fillLines(const Sample& s, bool (*pick)(int)) {
        // Only the picked lines are written, and the others keep what an earlier fill put there.
        // Two calls with complementary predicates build two fields this way.
        for (int line = 0; line < height; ++line) {
            if (!pick(line)) continue;
            std::fill_n(y.begin() + line * width, width, s[0]);
        }
        for (int row = 0; row < height / 2; ++row) {
            if (!pick(row)) continue;  // in 4:2:0 a chroma row alternates fields as the lines do
            std::fill_n(cb.begin() + row * (width / 2), width / 2, s[1]);
            std::fill_n(cr.begin() + row * (width / 2), width / 2, s[2]);
        }
    }
    // Returns a view of the picture's own buffers, so the conversion happens in place and the
    // Picture must outlive the returned planes.
    PlanarPicture planes(bool interlaced = false) {
        return {y.data(), cb.data(), cr.data(), width, width / 2, width / 2, width, height, interlaced};
    }
    Sample at(int x, int line) const {
        const int c = (line / 2) * (width / 2) + x / 2;
        return {y[line * width + x], cb[c], cr[c]};
    }
};

// The luma weights Kr and Kb of BT.709 and BT.601, from which MakeSdColourMatrix builds its
// conversion.
constexpr double kKr709 = 0.2126, kKb709 = 0.0722, kKr601 = 0.299, kKb601 = 0.114;

QString Text(const Sample& s) { return QString("%1/%2/%3").arg(s[0]).arg(s[1]).arg(s[2]); }

// True when every component differs by at most `tolerance`; the tests allow 1 for rounding.
bool Near(const Sample& a, const Sample& b, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}

}  // namespace

// Lets the QTest data columns hold a Sample.
Q_DECLARE_METATYPE(Sample)

class SdColourTest : public QObject {
    Q_OBJECT
private slots:
    // GStreamer must be initialised before registration, and the element test needs the converter
    // registered to create it by name.
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(RegisterElements());
    }

    void colourBars_data() {
        QTest::addColumn<double>("kr");
        QTest::addColumn<double>("kb");
        QTest::addColumn<bool>("fullRange");
        QTest::addColumn<Sample>("source");
        QTest::addColumn<Sample>("sd");
        // BT.709 bars and the same colours in BT.601.
        QTest::newRow("709 red") << kKr709 << kKb709 << false << Sample{63, 102, 240} << Sample{81, 90, 240};
        QTest::newRow("709 green") << kKr709 << kKb709 << false << Sample{173, 42, 26} << Sample{145, 54, 34};
        QTest::newRow("709 blue") << kKr709 << kKb709 << false << Sample{32, 240, 118} << Sample{41, 240, 110};
        QTest::newRow("709 yellow") << kKr709 << kKb709 << false << Sample{219, 16, 138} << Sample{210, 16, 146};
        QTest::newRow("709 cyan") << kKr709 << kKb709 << false << Sample{188, 154, 16} << Sample{170, 166, 16};
        QTest::newRow("709 magenta") << kKr709 << kKb709 << false << Sample{78, 214, 230} << Sample{106, 202, 222};
        // White and black carry no colour, so changing the matrix leaves them as they are.
        QTest::newRow("709 white") << kKr709 << kKb709 << false << Sample{235, 128, 128} << Sample{235, 128, 128};
        QTest::newRow("709 black") << kKr709 << kKb709 << false << Sample{16, 128, 128} << Sample{16, 128, 128};
        // Full-range BT.601 (a phone's or a JPEG's) into the limited range.
        QTest::newRow("full-range red") << kKr601 << kKb601 << true << Sample{76, 85, 255} << Sample{81, 90, 240};
        // Full range is squeezed into the limited range. Luma 0..255 maps to 16..235 and chroma
        // keeps 128 as its centre, so red's 76 becomes 16 + 76 × 219 / 255 ≈ 81 and its 85 becomes
        // 128 − 43 × 224 / 255 ≈ 90.
        QTest::newRow("full-range white") << kKr601 << kKb601 << true << Sample{255, 128, 128} << Sample{235, 128, 128};
        QTest::newRow("full-range black") << kKr601 << kKb601 << true << Sample{0, 128, 128} << Sample{16, 128, 128};
        // Already SD: untouched.
        QTest::newRow("601 red") << kKr601 << kKb601 << false << Sample{81, 90, 240} << Sample{81, 90, 240};
    }
    void colourBars() {
        QFETCH(double, kr);
        QFETCH(double, kb);
        QFETCH(bool, fullRange);
        QFETCH(Sample, source);
        QFETCH(Sample, sd);
        // kr and kb name the source's matrix and fullRange its range; the result converts into
        // limited-range BT.601.
        const SdColourMatrix matrix = MakeSdColourMatrix(kr, kb, fullRange);
        // A uniform picture is checked at two opposite corners and the middle, so the first and
        // last samples of every plane are covered.
        Picture picture(16, 8);
        picture.fill(source);
        ConvertToSdColours(matrix, picture.planes());
        for (const auto& [x, line] : {std::pair{0, 0}, {15, 7}, {7, 4}}) {
            const Sample got = picture.at(x, line);
            QVERIFY2(Near(got, sd, 1), qPrintable(Text(got) + " instead of " + Text(sd)));
        }
    }

    void sdSourceIsLeftAlone() {
        // Only a limited-range BT.601 source gives the identity matrix; full range or another
        // matrix needs converting.
        QVERIFY(MakeSdColourMatrix(kKr601, kKb601, false).identity);
        QVERIFY(!MakeSdColourMatrix(kKr601, kKb601, true).identity);
        QVERIFY(!MakeSdColourMatrix(kKr709, kKb709, false).identity);
    }

    // Luma takes its chroma correction from the chroma around it: across a red-blue edge it
    // moves between the two converted values, never beyond them.
    void edgeStaysBetweenItsSides() {
        // The left half is red and the right half blue, in luma and chroma alike: 16 luma columns
        // and the 8 chroma columns that cover them.
        const SdColourMatrix matrix = MakeSdColourMatrix(kKr709, kKb709, false);
        Picture picture(32, 8);
        picture.fill({32, 240, 118});  // blue
        for (int line = 0; line < 8; ++line) std::fill_n(picture.y.begin() + line * 32, 16, 63);
        for (int row = 0; row < 4; ++row) {
            std::fill_n(picture.cb.begin() + row * 16, 8, 102);
            std::fill_n(picture.cr.begin() + row * 16, 8, 240);
        }
        ConvertToSdColours(matrix, picture.planes());
        // Far from the edge, each side converts as the uniform bars rows do.
        QVERIFY(Near(picture.at(2, 3), {81, 90, 240}, 1));
        QVERIFY(Near(picture.at(28, 3), {41, 240, 110}, 1));
        // Every column stays between blue's converted luma 41 and red's 81, within rounding, so
        // chroma interpolation must not overshoot at the edge.
        for (int x = 0; x < 32; ++x) {
            const int y = picture.at(x, 3)[0];
            QVERIFY2(y >= 41 - 1 && y <= 81 + 1, qPrintable(QString("x %1: luma %2").arg(x).arg(y)));
        }
    }

    // An interlaced picture whose two fields differ: each line keeps its own field's colour.
    // Chroma blended across the fields would shift the luma of every line.
    void fieldsStayApart() {
        const SdColourMatrix matrix = MakeSdColourMatrix(kKr709, kKb709, false);
        // Sixteen lines give 8 chroma rows, so each field has four chroma rows of its own.
        Picture picture(16, 16);
        picture.fillLines({63, 102, 240}, [](int line) { return line % 2 == 0; });  // top field red
        picture.fillLines({32, 240, 118}, [](int line) { return line % 2 == 1; });  // bottom field blue
        ConvertToSdColours(matrix, picture.planes(true));
        for (int line = 0; line < 16; ++line) {
            // Even lines are the top field's red (81 once converted) and odd lines the bottom
            // field's blue (41). Column 5 is just an interior sample.
            const int want = line % 2 == 0 ? 81 : 41;
            QVERIFY2(std::abs(picture.y[line * 16 + 5] - want) <= 1,
                     qPrintable(QString("line %1: luma %2, want %3").arg(line).arg(picture.y[line * 16 + 5]).arg(want)));
        }
    }

    // Odd sizes reach the last column and line without reading past the planes.
    void oddSize() {
        const SdColourMatrix matrix = MakeSdColourMatrix(kKr709, kKb709, false);
        // Chroma sizes round up here, 15 → 8 and 9 → 5, so the last chroma column and row each
        // cover a single luma column and line. Picture is not used because it rounds down.
        const int w = 15, h = 9, cw = 8, ch = 5;
        std::vector<std::uint8_t> y(w * h, 63), cb(cw * ch, 102), cr(cw * ch, 240);
        ConvertToSdColours(matrix, {y.data(), cb.data(), cr.data(), w, cw, cw, w, h, false});
        // The last luma sample and the last chroma sample must both be converted, 63 → 81 and 102
        // → 90, as in the red bars row.
        QVERIFY(std::abs(y[w * h - 1] - 81) <= 1);
        QVERIFY(std::abs(cb[cw * ch - 1] - 90) <= 1);
    }

    // The element: the caps it announces say BT.601 whatever came in, and the picture's samples
    // are converted by what the input's caps say (an SD picture passes as the very same buffer).
    void element_data() {
        QTest::addColumn<QString>("colorimetry");
        QTest::addColumn<Sample>("source");
        QTest::addColumn<Sample>("sd");
        QTest::addColumn<bool>("untouched");
        // The colorimetry strings use GStreamer's caps syntax. The numeric form in the next row
        // lists range, matrix, transfer and primaries in that order.
        QTest::newRow("HD red") << "bt709" << Sample{63, 102, 240} << Sample{81, 90, 240} << false;
        QTest::newRow("full-range red") << "1:4:0:0" << Sample{76, 85, 255} << Sample{81, 90, 240} << false;
        QTest::newRow("SD red") << "bt601" << Sample{81, 90, 240} << Sample{81, 90, 240} << true;
    }
    void element() {
        QFETCH(QString, colorimetry);
        QFETCH(Sample, source);
        QFETCH(Sample, sd);
        QFETCH(bool, untouched);
        // The harness creates the element by its registered name and links a source pad and a sink
        // pad to it.
        GstHarness* h = gst_harness_new(kSdColourConverter);
        // Teardown runs on every exit, including a failing check that returns early.
        auto teardown = qScopeGuard([h] { gst_harness_teardown(h); });
        const QString caps = "video/x-raw,format=I420,width=16,height=8,framerate=25/1,colorimetry=" + colorimetry;
        gst_harness_set_src_caps_str(h, caps.toUtf8().constData());
        Picture picture(16, 8);
        picture.fill(source);
        // One 16 × 8 I420 picture is 128 luma bytes, then 32 Cb and 32 Cr bytes. With widths 16
        // and 8, these packed planes match GStreamer's default I420 offsets.
        GstBuffer* in = gst_buffer_new_allocate(nullptr, 16 * 8 * 3 / 2, nullptr);
        gst_buffer_fill(in, 0, picture.y.data(), picture.y.size());
        gst_buffer_fill(in, picture.y.size(), picture.cb.data(), picture.cb.size());
        gst_buffer_fill(in, picture.y.size() + picture.cb.size(), picture.cr.data(), picture.cr.size());
        GST_BUFFER_PTS(in) = 0;
        // The extra reference keeps `in` alive after the push, so the output can be compared with
        // it by address.
        QCOMPARE(gst_harness_push(h, gst_buffer_ref(in)), GST_FLOW_OK);
        GstBuffer* out = gst_harness_pull(h);
        QVERIFY(out);
        // Releases the pulled buffer and the extra reference on `in` on every exit.
        auto unrefOut = qScopeGuard([in, out] {
            gst_buffer_unref(out);
            gst_buffer_unref(in);
        });
        // Pointer equality: passthrough must hand on the same buffer object.
        if (untouched) QCOMPARE(out, in);

        // These are the caps the element set on its source pad, as seen from the harness's sink
        // pad.
        GstCaps* outCaps = gst_pad_get_current_caps(h->sinkpad);
        GstVideoInfo info;
        QVERIFY(gst_video_info_from_caps(&info, outCaps));
        gst_caps_unref(outCaps);
        // Whatever the input colorimetry, the announced output is BT.601 in the 16–235 range.
        QCOMPARE(info.colorimetry.matrix, GST_VIDEO_COLOR_MATRIX_BT601);
        QCOMPARE(info.colorimetry.range, GST_VIDEO_COLOR_RANGE_16_235);

        // Reads the output back with the same packed plane layout as the input.
        Picture got(16, 8);
        gst_buffer_extract(out, 0, got.y.data(), got.y.size());
        gst_buffer_extract(out, got.y.size(), got.cb.data(), got.cb.size());
        gst_buffer_extract(out, got.y.size() + got.cb.size(), got.cr.data(), got.cr.size());
        for (const auto& [x, line] : {std::pair{0, 0}, {15, 7}, {6, 3}})
            QVERIFY2(Near(got.at(x, line), sd, 1), qPrintable(Text(got.at(x, line)) + " instead of " + Text(sd)));
    }
};

QTEST_GUILESS_MAIN(SdColourTest)
#include "tst_sd_colour.moc"
