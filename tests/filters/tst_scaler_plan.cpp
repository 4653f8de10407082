// SPDX-License-Identifier: GPL-2.0-or-later
// The scaler's plan without an element: the disc sizes and rates chosen on either side of the
// PAL/NTSC line, the pixel shape of TV sizes, pictures larger than the kind's codec can describe
// ("automatic" and "same as source" scale them down with their shape kept, explicit sizes are
// refused), and the settings reported as breaking a disc's rules.
#include "elements/picture_area.h"
#include "filters/video_scaler/video_scaler_plan.h"
#include "support/test_support.h"

#include <QtTest>

using namespace mpegconv;
using namespace mpegconv::testing;

// These declarations let the two structs serve as QTest data columns.
Q_DECLARE_METATYPE(mpegconv::ScalerSettings)
Q_DECLARE_METATYPE(mpegconv::VideoFormat)

namespace {

// The parameters come in a different order from the struct's fields: the rate follows the size
// here, but the pixel aspect comes first in VideoFormat. Defaults give square pixels and an
// integral rate, and the scan rows treat the resulting scan as progressive.
VideoFormat Source(int width, int height, int rateN, int rateD = 1, int parN = 1, int parD = 1) {
    return VideoFormat{width, height, parN, parD, rateN, rateD};
}

// These are the kind codes that PlanScaling and the other calls take as a byte; some rows further
// down pass them as bare numbers (0, 1, 2, 7, 8), and their row names say which codec each one
// means.
constexpr int kProgramStream = 0, kMpeg1 = 1, kVcd = 2, kSvcd = 3, kDvd = 4, kAvi = 5, kAsf = 6, kMp4Avc = 8;

// Square pixels, like Source, plus an explicit field order; the scan defaults to interlaced, and
// the mixed rows pass ScanKind::Mixed with an unknown order.
VideoFormat Interlaced(int width, int height, int rateN, int rateD, FieldOrder order, ScanKind scan = ScanKind::Interlaced) {
    VideoFormat f = Source(width, height, rateN, rateD);
    f.scan = scan;
    f.order = order;
    return f;
}
// Named sizes are offsets from kSizeNamed: +0 plans 352 × 288 and +4 plans 720 × 576, as the
// outputs of the rows that use them show.
constexpr std::uint8_t kNamed720x576 = ScalerSettings::kSizeNamed + 4, kNamed352x288 = ScalerSettings::kSizeNamed;

}  // namespace

// Exercises PlanScaling, ScalerOutputText, DeinterlaceStamps, ScalerDiscProblems and
// PictureSizeProblem as plain functions; no pipeline is built.
class ScalerPlanTest : public QObject {
    Q_OBJECT

private slots:
    // Each pixel aspect in these rows is the display shape divided by the frame shape. For 4:3 on
    // 720 × 576 it is (4·576)/(3·720) = 16:15; for 4:3 on 720 × 480 it is 8:9; for 16:9 on 720 ×
    // 480 it is 32:27; and for 16:9 on 720 × 576 it is 64:45.
    void planning_data() {
        QTest::addColumn<ScalerSettings>("settings");
        QTest::addColumn<int>("kind");
        QTest::addColumn<VideoFormat>("source");
        QTest::addColumn<QString>("output");  // ScalerOutputText of the plan
        QTest::addColumn<bool>("convertRate");

        const ScalerSettings automatic;
        // A program stream has no disc rules, so the source's size, shape and rate all pass
        // through unchanged.
        QTest::newRow("program stream keeps the source") << automatic << kProgramStream << Source(640, 360, 30000, 1001)
            << "640 × 360, pixel aspect 1:1, 30000/1001 fps" << false;
        QTest::newRow("DVD from 4:3 PAL") << automatic << kDvd << Source(320, 240, 25)
            << "720 × 576, pixel aspect 16:15, 25/1 fps" << false;
        QTest::newRow("DVD from 16:9 NTSC") << automatic << kDvd << Source(640, 360, 30000, 1001)
            << "720 × 480, pixel aspect 32:27, 30000/1001 fps" << false;
        // These rows pin down where the PAL/NTSC line falls: 25, 24.5 and 50 go to PAL, 24 and 26
        // go to NTSC, and an unknown rate (0) goes to PAL; every case that leaves the source's
        // rate is flagged as converted.
        QTest::newRow("DVD from 50 fps: PAL") << automatic << kDvd << Source(320, 240, 50)
            << "720 × 576, pixel aspect 16:15, 25/1 fps (frame rate converted)" << true;
        QTest::newRow("DVD from 24 fps: NTSC") << automatic << kDvd << Source(320, 240, 24)
            << "720 × 480, pixel aspect 8:9, 30000/1001 fps (frame rate converted)" << true;
        QTest::newRow("DVD from 24.5 fps: PAL") << automatic << kDvd << Source(320, 240, 49, 2)
            << "720 × 576, pixel aspect 16:15, 25/1 fps (frame rate converted)" << true;
        QTest::newRow("DVD from 26 fps: NTSC") << automatic << kDvd << Source(320, 240, 26)
            << "720 × 480, pixel aspect 8:9, 30000/1001 fps (frame rate converted)" << true;
        QTest::newRow("DVD from a variable rate: PAL") << automatic << kDvd << Source(320, 240, 0)
            << "720 × 576, pixel aspect 16:15, 25/1 fps (frame rate converted)" << true;
        // Keeping the source's 15 fps still needs a disc size, and an unconverted rate that is not
        // 25 lands on the NTSC size.
        QTest::newRow("DVD at the source's 15 fps: NTSC size")
            << ScalerSettings{.frameRate = ScalerSettings::kRateSource} << kDvd << Source(320, 240, 15)
            << "720 × 480, pixel aspect 8:9, 15/1 fps" << false;
        QTest::newRow("DVD at 29.97 set from PAL: NTSC size") << ScalerSettings{.frameRate = 4} << kDvd << Source(320, 240, 25)
            << "720 × 480, pixel aspect 8:9, 30000/1001 fps (frame rate converted)" << true;
        // The shape is chosen from width over height with square pixels: 310/200 = 1.55 is treated
        // as 16:9, while 308/200 = 1.54 stays 4:3.
        QTest::newRow("DVD from 1.55 wide: 16:9") << automatic << kDvd << Source(310, 200, 25)
            << "720 × 576, pixel aspect 64:45, 25/1 fps" << false;
        QTest::newRow("DVD from 1.54 wide: 4:3") << automatic << kDvd << Source(308, 200, 25)
            << "720 × 576, pixel aspect 16:15, 25/1 fps" << false;
        QTest::newRow("DVD from anamorphic 4:3 pixels") << automatic << kDvd << Source(720, 576, 25, 1, 64, 45)
            << "720 × 576, pixel aspect 64:45, 25/1 fps" << false;
        // A VCD size is only ever 4:3, so a 16:9 source gets (4·288)/(3·352) = 12:11 pixels.
        QTest::newRow("VCD from 16:9: 4:3 only") << automatic << kVcd << Source(640, 360, 25)
            << "352 × 288, pixel aspect 12:11, 25/1 fps" << false;
        // 320/176 ≈ 1.82 makes this 16:9; film at 24000/1001 goes to NTSC 480 × 480, where the
        // pixel aspect is (16·480)/(9·480) = 16:9.
        QTest::newRow("SVCD from film: NTSC, 16:9") << automatic << kSvcd << Source(320, 176, 24000, 1001)
            << "480 × 480, pixel aspect 16:9, 30000/1001 fps (frame rate converted)" << true;
        QTest::newRow("25 fps set from 29.97") << ScalerSettings{.frameRate = 3} << kProgramStream << Source(320, 240, 30000, 1001)
            << "320 × 240, pixel aspect 1:1, 25/1 fps (frame rate converted)" << true;
        QTest::newRow("custom size: square pixels")
            << ScalerSettings{.sizeMode = ScalerSettings::kSizeCustom, .width = 640, .height = 360} << kProgramStream
            << Source(1280, 720, 25) << "640 × 360, pixel aspect 1:1, 25/1 fps" << false;
        // A named size keeps the source's 16:9 shape through its pixel aspect, except 352 × 288,
        // which falls back to 4:3 in the next row.
        QTest::newRow("720 × 576 named, from 16:9") << ScalerSettings{.sizeMode = kNamed720x576} << kProgramStream
            << Source(1280, 720, 25) << "720 × 576, pixel aspect 64:45, 25/1 fps" << false;
        QTest::newRow("352 × 288 named, from 16:9: 4:3") << ScalerSettings{.sizeMode = kNamed352x288} << kProgramStream
            << Source(1280, 720, 25) << "352 × 288, pixel aspect 12:11, 25/1 fps" << false;
    }
    void planning() {
        QFETCH(ScalerSettings, settings);
        QFETCH(int, kind);
        QFETCH(VideoFormat, source);
        // Every row must hold settings that Check accepts; if it does not, the failure message is
        // Check's own text.
        QVERIFY2(settings.Check().empty(), settings.Check().c_str());
        const ScalerPlan plan = PlanScaling(settings, std::uint8_t(kind), source);
        QTEST(QString::fromStdString(ScalerOutputText(plan, source)), "output");
        QTEST(plan.convertRate, "convertRate");
        // None of these sources goes past a codec's size limit, so no plan may report that it
        // shrank the picture.
        QVERIFY(!plan.shrunk);
    }

    // Fields kept where the codec codes them, deinterlaced (one frame per frame: never a new rate)
    // where it cannot, coded whole when deinterlacing is off; and the scan the caps ask for.
    void scan_data() {
        // 0 is off, 1 is automatic and 2 is on, matching the names given below.
        QTest::addColumn<int>("deinterlace");
        QTest::addColumn<int>("kind");
        // The int is cast straight to VideoCodec, so 1 here selects the codec that the MPEG-1
        // row's name refers to.
        QTest::addColumn<int>("codec");  // EncodingTarget's; 0: the kind's own
        QTest::addColumn<VideoFormat>("source");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("scanCaps");

        const VideoFormat tff25 = Interlaced(1920, 1080, 25, 1, FieldOrder::TopFirst);
        const VideoFormat bff30 = Interlaced(720, 480, 30000, 1001, FieldOrder::BottomFirst);
        // A mixed source has no known order, so its output names no field order and its caps ask
        // for mixed frames.
        const VideoFormat mixed25 = Interlaced(720, 576, 25, 1, FieldOrder::Unknown, ScanKind::Mixed);
        const QString progressive = "interlace-mode=progressive";
        const QString tffCaps = "interlace-mode=interleaved,field-order=top-field-first";
        const QString bffCaps = "interlace-mode=interleaved,field-order=bottom-field-first";
        const int autoDi = 1, off = 0, on = 2;
        QTest::newRow("DVD keeps top-first fields") << autoDi << kDvd << 0 << tff25
            << "720 × 576, pixel aspect 64:45, 25/1 fps, interlaced, top field first" << tffCaps;
        QTest::newRow("DVD keeps bottom-first fields") << autoDi << kDvd << 0 << bff30
            << "720 × 480, pixel aspect 8:9, 30000/1001 fps, interlaced, bottom field first" << bffCaps;
        // 1920 × 1080 is 16:9, and on the 480 × 576 SVCD frame that needs (16·576)/(9·480) = 32:15
        // pixels.
        QTest::newRow("SVCD keeps fields") << autoDi << kSvcd << 0 << tff25
            << "480 × 576, pixel aspect 32:15, 25/1 fps, interlaced, top field first" << tffCaps;
        QTest::newRow("MPEG-2 stream keeps fields") << autoDi << kProgramStream << 0 << bff30
            << "720 × 480, pixel aspect 1:1, 30000/1001 fps, interlaced, bottom field first" << bffCaps;
        QTest::newRow("H.264 keeps fields") << autoDi << kMp4Avc << 0 << tff25
            << "1920 × 1080, pixel aspect 1:1, 25/1 fps, interlaced, top field first" << tffCaps;
        QTest::newRow("flagged frames wait for their order") << autoDi << kDvd << 0 << mixed25
            << "720 × 576, pixel aspect 16:15, 25/1 fps, interlaced" << "interlace-mode=mixed";
        QTest::newRow("VCD deinterlaces, at 25 fps") << autoDi << kVcd << 0 << tff25
            << "352 × 288, pixel aspect 12:11, 25/1 fps, deinterlaced" << progressive;
        // A 29.97 fps source takes the NTSC VCD size, and 4:3 on 352 × 240 gives (4·240)/(3·352) =
        // 10:11 pixels.
        QTest::newRow("VCD deinterlaces, at 29.97 fps") << autoDi << kVcd << 0 << bff30
            << "352 × 240, pixel aspect 10:11, 30000/1001 fps, deinterlaced" << progressive;
        QTest::newRow("MPEG-1 deinterlaces") << autoDi << kMpeg1 << 0 << tff25
            << "1920 × 1080, pixel aspect 1:1, 25/1 fps, deinterlaced" << progressive;
        QTest::newRow("ASF deinterlaces") << autoDi << kAsf << 0 << bff30
            << "720 × 480, pixel aspect 1:1, 30000/1001 fps, deinterlaced" << progressive;
        QTest::newRow("MPEG-4 Part 2 deinterlaces") << autoDi << kAvi << 0 << tff25
            << "1920 × 1080, pixel aspect 1:1, 25/1 fps, deinterlaced" << progressive;
        QTest::newRow("MPEG-1 chosen into a program stream deinterlaces") << autoDi << kProgramStream << 1 << tff25
            << "1920 × 1080, pixel aspect 1:1, 25/1 fps, deinterlaced" << progressive;
        // With deinterlacing off, a codec that cannot code fields receives the interlaced frames
        // whole, and the caps then claim progressive frames.
        QTest::newRow("off: VCD codes whole frames") << off << kVcd << 0 << tff25
            << "352 × 288, pixel aspect 12:11, 25/1 fps, interlaced source coded as whole frames (deinterlacing off)"
            << progressive;
        QTest::newRow("off: DVD keeps fields") << off << kDvd << 0 << tff25
            << "720 × 576, pixel aspect 64:45, 25/1 fps, interlaced, top field first" << tffCaps;
        QTest::newRow("on: DVD deinterlaces") << on << kDvd << 0 << tff25
            << "720 × 576, pixel aspect 64:45, 25/1 fps, deinterlaced" << progressive;
        QTest::newRow("on: a progressive 25p keeps its rate") << on << kDvd << 0 << Source(720, 576, 25)
            << "720 × 576, pixel aspect 16:15, 25/1 fps, deinterlaced" << progressive;
        QTest::newRow("progressive stays as it is") << autoDi << kDvd << 0 << Source(720, 576, 25)
            << "720 × 576, pixel aspect 16:15, 25/1 fps" << progressive;
    }
    void scan() {
        QFETCH(int, deinterlace);
        QFETCH(int, kind);
        QFETCH(int, codec);
        QFETCH(VideoFormat, source);
        ScalerSettings settings;
        settings.deinterlace = std::uint8_t(deinterlace);
        const ScalerPlan plan = PlanScaling(settings, std::uint8_t(kind), source, EncodingTarget{VideoCodec(codec), 0});
        QTEST(QString::fromStdString(ScalerOutputText(plan, source)), "output");
        QFETCH(QString, scanCaps);
        // The scan fields must come last in the caps string, which is why the check is a suffix
        // match on "," plus the expected text.
        QVERIFY2(QString::fromStdString(plan.caps).endsWith("," + scanCaps), plan.caps.c_str());
        // Deinterlacing here gives one frame per frame, so no row may change the rate.
        QVERIFY(!plan.convertRate);
        // An interlaced or mixed source must get exactly one treatment out of deinterlacing,
        // keeping the fields or coding whole frames. A progressive source may be deinterlaced (the
        // "on" row) but must never keep fields or be coded whole.
        QCOMPARE(int(plan.deinterlace) + int(plan.fieldsKept) + int(plan.codedWhole), source.scan == ScanKind::Progressive ? int(plan.deinterlace) : 1);
    }

    // A VA-API encoder is given no field coding: where the software encoder of the kind's codec
    // would keep the fields, the scaler deinterlaces for it instead (or, deinterlacing off, the
    // frames are coded whole), so an interlaced source never leaves as combed progressive frames.
    void gpuEncoderGetsNoFields_data() {
        // Every row is one where the software encoder would keep the fields, and the test first
        // confirms that before checking the GPU plan.
        QTest::addColumn<int>("deinterlace");
        QTest::addColumn<int>("kind");
        QTest::addColumn<VideoFormat>("source");
        QTest::addColumn<QString>("output");
        const VideoFormat tff25 = Interlaced(1920, 1080, 25, 1, FieldOrder::TopFirst);
        const VideoFormat bff30 = Interlaced(720, 480, 30000, 1001, FieldOrder::BottomFirst);
        QTest::newRow("MPEG-2 program stream") << 1 << kProgramStream << bff30
            << "720 × 480, pixel aspect 1:1, 30000/1001 fps, deinterlaced";
        QTest::newRow("SVCD") << 1 << kSvcd << tff25 << "480 × 576, pixel aspect 32:15, 25/1 fps, deinterlaced";
        QTest::newRow("DVD") << 1 << kDvd << tff25 << "720 × 576, pixel aspect 64:45, 25/1 fps, deinterlaced";
        QTest::newRow("DVD 29.97") << 1 << kDvd << bff30 << "720 × 480, pixel aspect 8:9, 30000/1001 fps, deinterlaced";
        QTest::newRow("H.264 MP4") << 1 << kMp4Avc << tff25 << "1920 × 1080, pixel aspect 1:1, 25/1 fps, deinterlaced";
        QTest::newRow("off: DVD codes whole frames") << 0 << kDvd << tff25
            << "720 × 576, pixel aspect 64:45, 25/1 fps, interlaced source coded as whole frames (deinterlacing off)";
    }
    void gpuEncoderGetsNoFields() {
        QFETCH(int, deinterlace);
        QFETCH(int, kind);
        QFETCH(VideoFormat, source);
        ScalerSettings settings;
        settings.deinterlace = std::uint8_t(deinterlace);
        const ScalerPlan software = PlanScaling(settings, std::uint8_t(kind), source, EncodingTarget{});
        QVERIFY(software.fieldsKept);
        // The third field of EncodingTarget marks the GPU encoder; the codec is left to the kind.
        const ScalerPlan gpu = PlanScaling(settings, std::uint8_t(kind), source, EncodingTarget{VideoCodec::Auto, 0, true});
        QTEST(QString::fromStdString(ScalerOutputText(gpu, source)), "output");
        QVERIFY(!gpu.fieldsKept);
        // Deinterlacing happens only when it is not switched off; otherwise the frames are coded
        // whole, as the last row's output reads.
        QCOMPARE(gpu.deinterlace, deinterlace != 0);
        QVERIFY2(QString::fromStdString(gpu.caps).endsWith(",interlace-mode=progressive"), gpu.caps.c_str());
    }

    // The deinterlacer's frames get the times of the frames that went in for them, matched by
    // their own times: its quirks (the first stamped a frame late, the last with the time before)
    // are mended, and a frame it drops or adds moves no later frame.
    void deinterlaceStamps_data() {
        QTest::addColumn<QList<int>>("in");        // ms, each 40 long; negative: flagged as a break
        QTest::addColumn<QList<int>>("ownOut");    // ms, the frames out as the deinterlacer stamps them
        QTest::addColumn<QList<int>>("expected");  // ms
        const QList<int> in{0, 40, 80, 120, 160, 200, 240, 280};
        // Tracing the first row: the deinterlacer stamps its first frame 40 instead of 0 and its
        // last frame 240 instead of 280, and both are mapped back to the input times 0 and 280.
        QTest::newRow("one out per one in") << in << QList<int>{40, 40, 80, 120, 160, 200, 240, 240}
                                           << QList<int>{0, 40, 80, 120, 160, 200, 240, 280};
        QTest::newRow("a frame dropped: the rest keep theirs") << in << QList<int>{40, 40, 80, 160, 200, 240, 240}
                                                              << QList<int>{0, 40, 80, 160, 200, 240, 280};
        QTest::newRow("a frame added: one time repeated, the rest in place")
            << in << QList<int>{40, 40, 80, 120, 120, 160, 200, 240, 240}
            << QList<int>{0, 40, 80, 120, 160, 160, 200, 240, 280};
        // The break at 1000 resets the matching, so the late first stamp 1040 after it maps to
        // 1000 rather than to a time before the break.
        QTest::newRow("a break starts afresh") << QList<int>{0, 40, 80, -1000, 1040, 1080}
                                              << QList<int>{1040, 1040, 1080}
                                              << QList<int>{1000, 1040, 1080};
    }
    void deinterlaceStamps() {
        QFETCH(QList<int>, in);
        QFETCH(QList<int>, ownOut);
        QFETCH(QList<int>, expected);
        // Milliseconds are scaled by 10^6 into the units the stamps use.
        constexpr std::int64_t kMs = 1'000'000;
        DeinterlaceStamps stamps;
        // Each input frame lasts 40 ms, and a negative value in the list marks a break at its
        // absolute time.
        for (int ms : in) stamps.In({std::abs(ms) * kMs, 40 * kMs}, ms < 0);
        QList<int> out;
        for (int ms : ownOut) {
            const auto stamp = stamps.Out(ms * kMs);
            // When Out gives no stamp, the deinterlacer's own time is kept, so the expected list
            // shows what passes through unchanged.
            out << int((stamp ? stamp->pts : ms * kMs) / kMs);
        }
        QCOMPARE(out, expected);
    }

    // A display aspect set on the encoder: with the shape kept the picture is boxed inside it,
    // where it lands (ShownArea of the plan's output), never stretched.
    void displayAspect_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("aspect");
        QTest::addColumn<int>("shape");
        QTest::addColumn<VideoFormat>("source");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("shownWidth");
        QTest::addColumn<int>("shownHeight");
        // aspect 2 asks the encoder for a wide (16:9) display, aspect 1 for a narrow (4:3) one;
        // shape 0 keeps the picture's shape, and shape 1 stretches it.
        const int wide = 2, narrow = 1, keep = 0, stretch = 1;
        // A 640 × 480 picture with 4:3 pixels displays as 16:9; the 4:3 picture then fills
        // 480·(4/3)/(4/3) = 480 of the 640 pixel columns, which is the pillarbox.
        QTest::newRow("4:3 into 16:9: pillarbox") << kProgramStream << wide << keep << Source(640, 480, 25)
            << "640 × 480, pixel aspect 4:3, 25/1 fps" << 480 << 480;
        // With 3:4 pixels, 1280 × 720 displays as 4:3; the 16:9 picture keeps its width and fills
        // 720·3/4 = 540 lines.
        QTest::newRow("16:9 into 4:3: letterbox") << kProgramStream << narrow << keep << Source(1280, 720, 25)
            << "1280 × 720, pixel aspect 3:4, 25/1 fps" << 1280 << 540;
        // On a 16:9 DVD frame a 4:3 picture fills 720·3/4 = 540 columns; on a 4:3 DVD frame a 16:9
        // picture fills 576·3/4 = 432 lines.
        QTest::newRow("4:3 into a 16:9 DVD: pillarbox") << kDvd << wide << keep << Source(640, 480, 25)
            << "720 × 576, pixel aspect 64:45, 25/1 fps" << 540 << 576;
        QTest::newRow("16:9 into a 4:3 DVD: letterbox") << kDvd << narrow << keep << Source(1280, 720, 25)
            << "720 × 576, pixel aspect 16:15, 25/1 fps" << 720 << 432;
        QTest::newRow("16:9 kept 16:9: untouched") << kProgramStream << wide << keep << Source(1280, 720, 25)
            << "1280 × 720, pixel aspect 1:1, 25/1 fps" << 1280 << 720;
        QTest::newRow("stretched: the encoder's shape fills the frame") << kProgramStream << wide << stretch
            << Source(640, 480, 25) << "640 × 480, pixel aspect 1:1, 25/1 fps" << 640 << 480;
    }
    void displayAspect() {
        QFETCH(int, kind);
        QFETCH(int, aspect);
        QFETCH(int, shape);
        QFETCH(VideoFormat, source);
        ScalerSettings settings;
        settings.shape = std::uint8_t(shape);
        const ScalerPlan plan = PlanScaling(settings, std::uint8_t(kind), source, EncodingTarget{VideoCodec::Auto, std::uint8_t(aspect)});
        QTEST(QString::fromStdString(ScalerOutputText(plan, source)), "output");
        // A plan width of 0 means the plan keeps the source's size and pixel shape, so the
        // source's values stand in for it. The height follows that same width test.
        const int width = plan.width ? plan.width : source.width, height = plan.width ? plan.height : source.height;
        const PictureArea area = ShownArea(source.width, source.height, source.parN, source.parD, width, height,
                                           plan.width ? plan.parN : source.parN, plan.width ? plan.parD : source.parD,
                                           shape == 0, false);
        QTEST(area.width, "shownWidth");
        QTEST(area.height, "shownHeight");
    }

    void discProblems_data() {
        QTest::addColumn<ScalerSettings>("settings");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("sourceKnown");
        QTest::addColumn<VideoFormat>("source");
        QTest::addColumn<QString>("problems");

        const ScalerSettings sameSize{.sizeMode = ScalerSettings::kSizeSource};
        // Automatic settings always choose a disc size and rate, so they raise no problem even
        // when the source is unknown.
        QTest::newRow("automatic on a DVD") << ScalerSettings{} << kDvd << false << VideoFormat{} << "";
        QTest::newRow("a program stream has no rules") << sameSize << kProgramStream << true << Source(100, 100, 12) << "";
        QTest::newRow("same size on a DVD, source not known yet") << sameSize << kDvd << false << VideoFormat{}
            << "Scaler: \"same as source\" keeps the source's size, but a DVD needs 720 × 576 (PAL) or 720 × 480 (NTSC).";
        // Each problem is its own line, and a source that breaks both the size and the PAL/NTSC
        // pairing gets two lines.
        QTest::newRow("same size on a DVD from 640 × 360") << sameSize << kDvd << true << Source(640, 360, 25)
            << "Scaler: 640 × 360 breaks the DVD rules (720 × 576 (PAL) or 720 × 480 (NTSC)).\n"
               "Scaler: 360 lines at 25 fps mix PAL and NTSC; DVD players expect 720 × 576 (PAL) or 720 × 480 (NTSC).";
        // 704 × 576 at 25 fps raises no problem under the DVD rules.
        QTest::newRow("same size on a DVD from 704 × 576") << sameSize << kDvd << true << Source(704, 576, 25) << "";
        QTest::newRow("352 × 288 on a DVD") << ScalerSettings{.sizeMode = kNamed352x288} << kDvd << false << VideoFormat{} << "";
        QTest::newRow("720 × 576 on a VCD") << ScalerSettings{.sizeMode = kNamed720x576} << kVcd << false << VideoFormat{}
            << "Scaler: 720 × 576 breaks the VCD rules (352 × 288 (PAL) or 352 × 240 (NTSC)).";
        QTest::newRow("the source's rate on a DVD, source not known yet")
            << ScalerSettings{.frameRate = ScalerSettings::kRateSource} << kDvd << false << VideoFormat{}
            << "Scaler: \"same as source\" keeps the source's frame rate, but a DVD needs 25 fps (PAL) or 29.97 fps (NTSC).";
        QTest::newRow("24 fps on a DVD") << ScalerSettings{.frameRate = 2} << kDvd << false << VideoFormat{}
            << "Scaler: 24 fps breaks the DVD rules (25 fps PAL or 29.97 fps NTSC).";
        QTest::newRow("576 lines at 29.97 on a DVD") << ScalerSettings{.sizeMode = kNamed720x576, .frameRate = 4} << kDvd
            << false << VideoFormat{}
            << "Scaler: 576 lines at 29.97 fps mix PAL and NTSC; DVD players expect 720 × 576 (PAL) or 720 × 480 (NTSC).";
    }
    void discProblems() {
        QFETCH(ScalerSettings, settings);
        QFETCH(int, kind);
        QFETCH(bool, sourceKnown);
        QFETCH(VideoFormat, source);
        // Passing null for an unknown source makes the function report only what the settings
        // alone break.
        QTEST(JoinedLines(ScalerDiscProblems(settings, std::uint8_t(kind), sourceKnown ? &source : nullptr)), "problems");
    }

    void oversizedSources_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("sizeMode");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("planWidth");  // 0: the source's size
        QTest::addColumn<int>("planHeight");
        // 4096 is capped to 4094 with the shape kept: 2304·4094/4096 ≈ 2302.9 comes out as 2302.
        // Likewise 4000 × 5000 into MPEG-1 caps the height to 4094, and 4000·4094/5000 = 3275.2
        // comes out as 3274.
        QTest::newRow("4K into MPEG-2, automatic") << 0 << 0 << 4096 << 2304 << 4094 << 2302;
        QTest::newRow("4K into MPEG-2, same as source") << 0 << 2 << 4096 << 2304 << 4094 << 2302;
        QTest::newRow("portrait into MPEG-1") << 1 << 0 << 4000 << 5000 << 3274 << 4094;
        QTest::newRow("full HD into MPEG-2 stays") << 0 << 0 << 1920 << 1080 << 0 << 0;
        // 4094 is still within the MPEG-2 limit, and the H.264 and MPEG-4 Part 2 kinds accept
        // 4096.
        QTest::newRow("4094 wide into MPEG-2 stays") << 0 << 0 << 4094 << 2160 << 0 << 0;
        QTest::newRow("4K into H.264 stays") << 8 << 0 << 4096 << 2304 << 0 << 0;
        QTest::newRow("4K into MPEG-4 Part 2 stays") << 7 << 0 << 4096 << 2304 << 0 << 0;
    }
    void oversizedSources() {
        QFETCH(int, kind);
        QFETCH(int, sizeMode);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, planWidth);
        QFETCH(int, planHeight);
        ScalerSettings settings;
        settings.sizeMode = std::uint8_t(sizeMode);
        VideoFormat source;
        source.width = width;
        source.height = height;
        source.rateN = 25;
        source.rateD = 1;
        const ScalerPlan plan = PlanScaling(settings, std::uint8_t(kind), source);
        QCOMPARE(plan.width, planWidth);
        QCOMPARE(plan.height, planHeight);
        // shrunk must be set exactly when the plan carries a size of its own.
        QCOMPARE(plan.shrunk, planWidth != 0);
        if (plan.shrunk) QCOMPARE(plan.parN, plan.parD);  // square pixels stay square
    }

    void explicitSizes_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("refused");
        // An explicit size past the codec's limit is refused rather than shrunk, unlike the
        // automatic and same-as-source modes.
        QTest::newRow("4096 wide into MPEG-2") << 0 << 4096 << 2304 << true;
        QTest::newRow("4096 high into VCD's MPEG-1") << 2 << 1024 << 4096 << true;
        QTest::newRow("4094 into MPEG-2") << 0 << 4094 << 2302 << false;
        QTest::newRow("4096 into H.264") << 8 << 4096 << 4096 << false;
    }
    void explicitSizes() {
        QFETCH(int, kind);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, refused);
        ScalerSettings settings;
        settings.sizeMode = ScalerSettings::kSizeCustom;
        settings.width = std::uint16_t(width);
        settings.height = std::uint16_t(height);
        const std::string problem = PictureSizeProblem(settings, std::uint8_t(kind));
        QCOMPARE(!problem.empty(), refused);
        // The refusal has to name the width, even where the height is what is too large, as in the
        // VCD row.
        if (refused) QVERIFY2(problem.find(std::to_string(width)) != std::string::npos, problem.c_str());
    }
};

QTEST_GUILESS_MAIN(ScalerPlanTest)
#include "tst_scaler_plan.moc"
