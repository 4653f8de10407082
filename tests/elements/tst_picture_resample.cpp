// SPDX-License-Identifier: GPL-2.0-or-later
// The scaler's own resampler: its AVX2 loops give the plain loops' bytes at every size (odd
// widths, tails shorter than a register, windows of one and two registers), write nothing
// outside the picture, put the picture where libswscale's bicubic scaler puts it, and refuse
// the sizes they cannot take so that the element keeps libswscale for them.
#include "elements/picture_resample.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <QtTest>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace mpegconv;

namespace {

constexpr std::uint8_t kSentinel = 0xA5;
constexpr int kPadding = 37;  // bytes past each line's end, and a line past the plane's end

// A 4:2:0 picture, each plane in a buffer of its own: with padding (a target, whose padding must
// stay untouched) or without (a source, so that a read past the plane's end reads past the
// buffer, where AddressSanitizer or valgrind sees it).
struct Picture {
    int width = 0, height = 0;
    int stride[3] = {};
    std::vector<std::uint8_t> plane[3];

    Picture(int w, int h, std::uint8_t fill, bool padded = true) : width(w), height(h) {
        for (int p = 0; p < 3; ++p) {
            stride[p] = (p ? (w + 1) / 2 : w) + (padded ? kPadding : 0);
            plane[p].assign(static_cast<std::size_t>(stride[p]) * ((p ? (h + 1) / 2 : h) + (padded ? 1 : 0)), fill);
        }
    }
    int planeWidth(int p) const { return p ? (width + 1) / 2 : width; }
    int planeHeight(int p) const { return p ? (height + 1) / 2 : height; }
    const std::uint8_t* const* data() {
        for (int p = 0; p < 3; ++p) pointers[p] = plane[p].data();
        return pointers;
    }
    std::uint8_t* const* target() {
        for (int p = 0; p < 3; ++p) pointers[p] = plane[p].data();
        return pointers;
    }

private:
    std::uint8_t* pointers[3] = {};
};

// Something like footage: smooth gradients, fine detail, hard edges, and noise that reaches 0
// and 255 (where the kernel's overshoot must clip).
Picture Footage(int w, int h) {
    Picture picture(w, h, 0, false);
    std::uint32_t seed = 12345;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < picture.planeHeight(p); ++y)
            for (int x = 0; x < picture.planeWidth(p); ++x) {
                seed = seed * 1664525u + 1013904223u;
                double v = 128 + 60 * std::sin(x * 0.07 + p) * std::cos(y * 0.05) + ((x / 9 + y / 7) % 2 ? 50 : -50);
                if ((seed >> 24) < 8) v = (seed >> 8) & 1 ? 0 : 255;
                picture.plane[p][static_cast<std::size_t>(y) * picture.stride[p] + x] =
                    static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            }
    return picture;
}

double Psnr(const Picture& a, const Picture& b, int p) {
    double squares = 0;
    for (int y = 0; y < a.planeHeight(p); ++y)
        for (int x = 0; x < a.planeWidth(p); ++x) {
            const double d = a.plane[p][static_cast<std::size_t>(y) * a.stride[p] + x] -
                             b.plane[p][static_cast<std::size_t>(y) * b.stride[p] + x];
            squares += d * d;
        }
    if (squares == 0) return 99;
    return 10 * std::log10(255.0 * 255 * a.planeWidth(p) * a.planeHeight(p) / squares);
}

}  // namespace

class PictureResampleTest : public QObject {
    Q_OBJECT
private slots:
    void sizes_data() {
        QTest::addColumn<QList<int>>("sizes");  // in width, height, out width, height
        QTest::newRow("HD to a DVD") << QList<int>{1920, 1080, 720, 576};
        QTest::newRow("an HD field to a DVD's") << QList<int>{1920, 540, 720, 288};
        QTest::newRow("HD to a VCD (two registers a window)") << QList<int>{1920, 1080, 352, 288};
        QTest::newRow("720p to 576 lines") << QList<int>{1280, 720, 720, 576};
        QTest::newRow("CIF up to a DVD") << QList<int>{352, 288, 720, 576};
        QTest::newRow("odd sizes") << QList<int>{719, 405, 353, 287};
        QTest::newRow("tails shorter than a register") << QList<int>{61, 47, 23, 13};
        QTest::newRow("one to one") << QList<int>{33, 33, 33, 33};
        QTest::newRow("widest window taken") << QList<int>{120, 90, 16, 12};
    }

    // The AVX2 loops against the plain ones, byte for byte, and neither writes outside the
    // picture (past a line's end into the padding, or past the last line).
    void sizes() {
        QFETCH(QList<int>, sizes);
        if (!PictureResampler::Available()) QSKIP("this processor has no AVX2");
        Picture source = Footage(sizes[0], sizes[1]);
        PictureResampler resampler;
        QVERIFY(resampler.Init(sizes[0], sizes[1], sizes[2], sizes[3]));
        Picture simd(sizes[2], sizes[3], kSentinel), plain(sizes[2], sizes[3], kSentinel);
        resampler.Run(source.data(), source.stride, simd.target(), simd.stride, true);
        resampler.Run(source.data(), source.stride, plain.target(), plain.stride, false);
        for (int p = 0; p < 3; ++p) {
            QCOMPARE(simd.plane[p], plain.plane[p]);
            for (std::size_t i = 0; i < simd.plane[p].size(); ++i) {
                const int x = static_cast<int>(i % simd.stride[p]), y = static_cast<int>(i / simd.stride[p]);
                if (x >= simd.planeWidth(p) || y >= simd.planeHeight(p))
                    QVERIFY2(simd.plane[p][i] == kSentinel, qPrintable(QStringLiteral("plane %1 written at %2,%3").arg(p).arg(x).arg(y)));
            }
        }
    }

    // The same picture as libswscale's bicubic scaler, plane by plane: a shifted picture (half a
    // sample, or chroma placed otherwise) falls far below on this detail.
    void sameAsLibswscale_data() { sizes_data(); }
    void sameAsLibswscale() {
        QFETCH(QList<int>, sizes);
        Picture source = Footage(sizes[0], sizes[1]);
        PictureResampler resampler;
        QVERIFY(resampler.Init(sizes[0], sizes[1], sizes[2], sizes[3]));
        Picture ours(sizes[2], sizes[3], 0), theirs(sizes[2], sizes[3], 0);
        resampler.Run(source.data(), source.stride, ours.target(), ours.stride);
        SwsContext* context = sws_getContext(sizes[0], sizes[1], AV_PIX_FMT_YUV420P, sizes[2], sizes[3],
                                             AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        QVERIFY(context);
        QVERIFY(sws_scale(context, source.data(), source.stride, 0, sizes[1], theirs.target(), theirs.stride) > 0);
        sws_freeContext(context);
        for (int p = 0; p < 3; ++p)
            QVERIFY2(Psnr(ours, theirs, p) >= 45, qPrintable(QStringLiteral("plane %1: %2 dB").arg(p).arg(Psnr(ours, theirs, p))));
    }

    // Sizes left to libswscale: a window wider than two registers or than the input, or no picture.
    void refusedSizes_data() {
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("shrunk past eight times") << QList<int>{1920, 1080, 160, 90};
        QTest::newRow("a window wider than the input") << QList<int>{6, 6, 1, 1};
        QTest::newRow("no picture") << QList<int>{0, 0, 720, 576};
    }
    void refusedSizes() {
        QFETCH(QList<int>, sizes);
        PictureResampler resampler;
        QVERIFY(!resampler.Init(sizes[0], sizes[1], sizes[2], sizes[3]));
    }

    // Each output sample's weights sum to exactly one, whatever the edges folded onto them.
    void weightsSumToOne() {
        for (const auto& [in, out] : std::vector<std::pair<int, int>>{{1920, 720}, {540, 288}, {352, 720}, {61, 23}, {7, 7}}) {
            const ResampleTaps taps = MakeResampleTaps(in, out);
            QVERIFY(taps.taps > 0);
            for (int i = 0; i < out; ++i) {
                int sum = 0;
                for (int t = 0; t < taps.stride; ++t) sum += taps.weight[static_cast<std::size_t>(i) * taps.stride + t];
                QCOMPARE(sum, 1 << 14);
                QVERIFY(taps.first[i] >= 0 && taps.first[i] + taps.taps <= in);
            }
        }
    }
};

QTEST_GUILESS_MAIN(PictureResampleTest)
#include "tst_picture_resample.moc"
