// SPDX-License-Identifier: GPL-2.0-or-later
// The video encoder's plan without an element: automatic rates per picture size and codec, the
// discs' rates and buffers, GOPs on either side of the PAL/NTSC line, the encoder properties
// each codec gets, legal frame rates, the pixel shape of a display aspect, and the settings
// reported as breaking a kind's rules.
#include "filters/video_encoder/video_encoder_plan.h"
#include "support/test_support.h"

#include <QtTest>

using namespace mpegconv;
using namespace mpegconv::testing;

// Lets whole VideoSettings values travel through QTest columns, so each row can use designated
// initialisers for just the fields it changes.
Q_DECLARE_METATYPE(mpegconv::VideoSettings)

namespace {

// Joins each property as name=value, separated by ';', in the order the plan gives them. The
// encoderProperties rows therefore fix the order too, while fieldCoding splits the string on ';'
// to test only whether a property is present.
QString PropertiesText(const std::vector<EncoderProperty>& properties) {
    QStringList list;
    for (const EncoderProperty& p : properties) list << QString::fromStdString(p.name + "=" + p.value);
    return list.join(';');
}

// These names are used in problems_data; the other tables pass the same kinds as plain numbers,
// with 0 for a program stream, 2 for VCD, 4 for DVD and 8 for MP4 AVC.
constexpr std::uint8_t kProgramStream = 0, kSystemStream = 1, kVcd = 2, kSvcd = 3, kDvd = 4, kMp4 = 7, kMp4Avc = 8;

}  // namespace

class VideoPlanTest : public QObject {
    Q_OBJECT

private slots:
    void rates_data() {
        QTest::addColumn<VideoSettings>("settings");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("fps");
        QTest::addColumn<int>("kbps");
        QTest::addColumn<int>("maxKbps");
        QTest::addColumn<int>("bufferBits");
        QTest::addColumn<int>("gop");

        const VideoSettings automatic;
        // Only rate control is set here; the bit rates, GOP and the other fields keep their
        // automatic defaults.
        const VideoSettings variable{.rateControl = 1};
        const int mpeg1 = int(VideoCodec::Mpeg1), mpeg2 = int(VideoCodec::Mpeg2), mpeg4 = int(VideoCodec::Mpeg4),
                  h264 = int(VideoCodec::H264);
        // Automatic rates: bits per pixel of the codec, to the nearest 50, within 300..15000.
        QTest::newRow("MPEG-2 720×576 25 fps") << automatic << 0 << mpeg2 << 720 << 576 << 25.0 << 4150 << 4150 << 1835008 << 15;
        // The expected numbers fit 0.4 bits per pixel for MPEG-1 and MPEG-2: 720×576×25×0.4 is
        // about 4147, which gives 4150. 720×480×29.97 gives almost the same pixel rate, so the
        // rate is also 4150, and only the GOP changes to 18.
        QTest::newRow("MPEG-2 720×480 29.97 fps") << automatic << 0 << mpeg2 << 720 << 480 << 29.97 << 4150 << 4150 << 1835008 << 18;
        // At 0.4 bits per pixel, 320×240×25 gives 768, and the nearest 50 is 750. Full HD gives
        // about 20736, which is held to the 15000 ceiling.
        QTest::newRow("MPEG-2 320×240") << automatic << 0 << mpeg2 << 320 << 240 << 25.0 << 750 << 750 << 1835008 << 15;
        QTest::newRow("MPEG-2 full HD at the ceiling") << automatic << 0 << mpeg2 << 1920 << 1080 << 25.0 << 15000 << 15000 << 1835008 << 15;
        QTest::newRow("MPEG-2 picture not known yet: as 720×576 25") << automatic << 0 << mpeg2 << 0 << 0 << 0.0 << 4150 << 4150 << 1835008 << 15;
        // For MPEG-1, 1280×720×25×0.4 gives about 9216, but MPEG-1's ceiling is 8000, below the
        // general 15000.
        QTest::newRow("MPEG-1 720p capped at 8000") << automatic << 1 << mpeg1 << 1280 << 720 << 25.0 << 8000 << 8000 << 1835008 << 15;
        // MPEG-1 and MPEG-2 use a buffer of 1835008 bits. MPEG-1 at no more than 1856 kbit/s, and
        // every VCD, gets 327680 instead; the rows at 1856 and 1857 pin that line.
        QTest::newRow("MPEG-1 CIF: the small buffer") << automatic << 1 << mpeg1 << 352 << 288 << 25.0 << 1000 << 1000 << 327680 << 15;
        // MPEG-4 fits 0.2 bits per pixel (640×480×29.97 gives about 1841, so 1850). For MPEG-4 and
        // H.264 the buffer in bits is the peak in kbit/s times 1000, and the GOP here is ten times
        // the frame rate, rounded.
        QTest::newRow("MPEG-4 640×480 29.97 fps") << automatic << 7 << mpeg4 << 640 << 480 << 29.97 << 1850 << 1850 << 1850000 << 300;
        // H.264 fits 0.1 bits per pixel: QCIF at 15 fps gives about 38, which is raised to the 300
        // floor. The GOP is 150, ten times 15 fps.
        QTest::newRow("H.264 QCIF 15 fps at the floor") << automatic << 8 << h264 << 176 << 144 << 15.0 << 300 << 300 << 300000 << 150;
        // With variable rate the peak is twice the average, and for H.264 the buffer follows the
        // peak: 2×2300 = 4600, and 4600000 bits.
        QTest::newRow("H.264 720p variable: peak twice") << variable << 8 << h264 << 1280 << 720 << 25.0 << 2300 << 4600 << 4600000 << 250;
        QTest::newRow("MPEG-2 variable: peak twice") << variable << 0 << mpeg2 << 720 << 576 << 25.0 << 4150 << 8300 << 1835008 << 15;
        QTest::newRow("variable 40000 set: peak at 80000")
            << VideoSettings{.rateControl = 1, .bitrateKbps = 40000} << 0 << mpeg2 << 720 << 576 << 25.0 << 40000 << 80000 << 1835008 << 15;
        // An explicit peak below the automatic average pulls the average down to the peak, so both
        // are 3000.
        QTest::newRow("a peak below the automatic rate lowers it")
            << VideoSettings{.rateControl = 1, .maxBitrateKbps = 3000} << 0 << mpeg2 << 720 << 576 << 25.0 << 3000 << 3000 << 1835008 << 15;
        // Constant quality still gets a peak of twice the automatic rate, and quality is reported
        // true, which the check in rates() expects exactly when rateControl is 2.
        QTest::newRow("constant quality keeps a peak for the buffer")
            << VideoSettings{.rateControl = 2} << 0 << mpeg2 << 720 << 576 << 25.0 << 4150 << 8300 << 1835008 << 15;
        QTest::newRow("MPEG-1 1856 kbit/s: still the small buffer")
            << VideoSettings{.bitrateKbps = 1856} << 1 << mpeg1 << 352 << 288 << 25.0 << 1856 << 1856 << 327680 << 15;
        QTest::newRow("MPEG-1 1857 kbit/s: the large buffer")
            << VideoSettings{.bitrateKbps = 1857} << 1 << mpeg1 << 352 << 288 << 25.0 << 1857 << 1857 << 1835008 << 15;
        // An explicit GOP overrides the PAL/NTSC choice. The rate is 720×576×29.97×0.4, about
        // 4972, and the nearest 50 is 4950.
        QTest::newRow("explicit GOP") << VideoSettings{.gop = 12} << 0 << mpeg2 << 720 << 576 << 29.97 << 4950 << 4950 << 1835008 << 12;
        // The discs' own rates and buffers, whatever the picture.
        QTest::newRow("VCD PAL") << automatic << 2 << mpeg1 << 352 << 288 << 25.0 << 1150 << 1150 << 327680 << 15;
        // VCD fixes 1150 kbit/s and the small buffer whatever the picture, while the GOP still
        // follows the frame rate.
        QTest::newRow("VCD NTSC") << automatic << 2 << mpeg1 << 352 << 240 << 29.97 << 1150 << 1150 << 327680 << 18;
        QTest::newRow("SVCD variable: the disc's peak") << variable << 3 << mpeg2 << 480 << 576 << 25.0 << 2200 << 2516 << 1835008 << 15;
        // DVD's automatic average is 6000 and its variable peak is 9800; SVCD's are 2200 and 2516.
        QTest::newRow("DVD variable: the disc's peak") << variable << 4 << mpeg2 << 720 << 576 << 25.0 << 6000 << 9800 << 1835008 << 15;
        // An average above the disc's peak raises the peak to match it, so both are 12000.
        QTest::newRow("DVD variable above the peak: the peak follows")
            << VideoSettings{.rateControl = 1, .bitrateKbps = 12000} << 4 << mpeg2 << 720 << 576 << 25.0 << 12000 << 12000 << 1835008 << 15;
        QTest::newRow("DVD peak set below the automatic rate")
            << VideoSettings{.rateControl = 1, .maxBitrateKbps = 5000} << 4 << mpeg2 << 720 << 576 << 25.0 << 5000 << 5000 << 1835008 << 15;
        // The GOP on either side of the line between PAL and NTSC rates (field rates halved).
        QTest::newRow("GOP at 24 fps: NTSC") << automatic << 0 << mpeg2 << 720 << 576 << 24.0 << 4000 << 4000 << 1835008 << 18;
        // The boundary: 24.0 fps still counts as NTSC (GOP 18), and 24.01 counts as PAL (GOP 15).
        // At the other end, 25.99 is PAL and 26 is NTSC.
        QTest::newRow("GOP at 24.01 fps: PAL") << automatic << 0 << mpeg2 << 720 << 576 << 24.01 << 4000 << 4000 << 1835008 << 15;
        QTest::newRow("GOP at 25.99 fps: PAL") << automatic << 0 << mpeg2 << 720 << 576 << 25.99 << 4300 << 4300 << 1835008 << 15;
        QTest::newRow("GOP at 26 fps: NTSC") << automatic << 0 << mpeg2 << 720 << 576 << 26.0 << 4300 << 4300 << 1835008 << 18;
        // At 50 fps, half the rate is 25, so it counts as PAL. At 59.94, half the rate is 29.97,
        // so it counts as NTSC.
        QTest::newRow("GOP at 50 fps: PAL") << automatic << 0 << mpeg2 << 320 << 240 << 50.0 << 1550 << 1550 << 1835008 << 15;
        QTest::newRow("GOP at 59.94 fps: NTSC") << automatic << 0 << mpeg2 << 320 << 240 << 59.94 << 1850 << 1850 << 1835008 << 18;
    }
    void rates() {
        QFETCH(VideoSettings, settings);
        QFETCH(int, kind);
        QFETCH(int, codec);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, fps);
        // The table passes kind and codec as int, so they are cast back here; fps 0 stands for a
        // picture whose rate is not known yet.
        const VideoRatePlan plan = PlanVideoRate(settings, std::uint8_t(kind), VideoCodec(codec), width, height, fps);
        QTEST(plan.kbps, "kbps");
        QTEST(plan.maxKbps, "maxKbps");
        QTEST(plan.bufferBits, "bufferBits");
        QTEST(plan.gop, "gop");
        QCOMPARE(plan.quality, settings.rateControl == 2);
    }

    void encoderProperties_data() {
        QTest::addColumn<VideoSettings>("settings");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("codec");
        QTest::addColumn<bool>("gpu");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("properties");

        const int mpeg1 = int(VideoCodec::Mpeg1), mpeg2 = int(VideoCodec::Mpeg2), h264 = int(VideoCodec::H264);
        // Software MPEG-2 takes bit rates in bit/s (kbit/s × 1000). Constant rate sets minrate
        // equal to bitrate, while variable rate sets minrate to 0 and maxrate to the peak.
        QTest::newRow("MPEG-2 constant: padded to the rate, no B-frames")
            << VideoSettings{} << 0 << mpeg2 << false << 720 << 576 << 25.0
            << "gop-size=15;max-bframes=0;pass=cbr;bitrate=4150000;maxrate=4150000;bufsize=1835008;minrate=4150000";
        QTest::newRow("MPEG-2 variable: no padding")
            << VideoSettings{.rateControl = 1} << 0 << mpeg2 << false << 720 << 576 << 25.0
            << "gop-size=15;max-bframes=0;pass=cbr;bitrate=4150000;maxrate=8300000;bufsize=1835008;minrate=0";
        // Only interlaced MPEG-2 adds the ildct+ilme flags and scan-offset; the MPEG-1 row that
        // follows has the same setting and gets no extra properties.
        QTest::newRow("SVCD interlaced: interlaced coding and scan offsets")
            << VideoSettings{.interlace = 1} << 3 << mpeg2 << false << 480 << 576 << 25.0
            << "gop-size=15;max-bframes=0;pass=cbr;bitrate=2200000;maxrate=2200000;bufsize=1835008;minrate=2200000;"
               "flags=ildct+ilme;scan-offset=true";
        QTest::newRow("MPEG-1 interlaced: coded whole")
            << VideoSettings{.interlace = 1} << 1 << mpeg1 << false << 352 << 288 << 25.0
            << "gop-size=15;max-bframes=0;pass=cbr;bitrate=1000000;maxrate=1000000;bufsize=327680;minrate=1000000";
        // Constant quality drops all rate properties except on a disc: the quantiser is clamped to
        // 30, and DVD adds its 9800 kbit/s peak and buffer.
        QTest::newRow("MPEG-2 constant quality: the quantiser stops at 30")
            << VideoSettings{.rateControl = 2, .quantiser = 31} << 0 << mpeg2 << false << 720 << 576 << 25.0
            << "gop-size=15;max-bframes=0;pass=quant;quantizer=30";
        QTest::newRow("DVD constant quality: held to the disc's peak")
            << VideoSettings{.rateControl = 2} << 4 << mpeg2 << false << 720 << 576 << 25.0
            << "gop-size=15;max-bframes=0;pass=quant;quantizer=4;maxrate=9800000;bufsize=1835008";
        // The H.264 encoder takes its bit rate in kbit/s (2300, not 2300000). Quantisers 2, 4 and
        // 31 give quality values 18, 24 and 42.
        QTest::newRow("H.264 quantiser 4 ≈ CRF 24")
            << VideoSettings{.rateControl = 2} << 8 << h264 << false << 640 << 360 << 29.97
            << "key-int-max=300;bframes=0;speed-preset=veryfast;interlaced=false;pass=qual;quantizer=24";
        QTest::newRow("H.264 quantiser 2 ≈ CRF 18")
            << VideoSettings{.rateControl = 2, .quantiser = 2} << 8 << h264 << false << 640 << 360 << 25.0
            << "key-int-max=250;bframes=0;speed-preset=veryfast;interlaced=false;pass=qual;quantizer=18";
        QTest::newRow("H.264 quantiser 31 ≈ CRF 42")
            << VideoSettings{.rateControl = 2, .quantiser = 31} << 8 << h264 << false << 640 << 360 << 25.0
            << "key-int-max=250;bframes=0;speed-preset=veryfast;interlaced=false;pass=qual;quantizer=42";
        // A variable H.264 peak goes through option-string as VBV values in kbit/s, and the
        // B-frame count is passed on only for H.264.
        QTest::newRow("H.264 variable with B-frames: a VBV peak")
            << VideoSettings{.rateControl = 1, .bFrames = 2} << 8 << h264 << false << 1280 << 720 << 25.0
            << "key-int-max=250;bframes=2;speed-preset=veryfast;interlaced=false;pass=cbr;bitrate=2300;"
               "option-string=vbv-maxrate=4600:vbv-bufsize=4600";
        QTest::newRow("H.264 constant interlaced")
            << VideoSettings{.interlace = 1} << 8 << h264 << false << 1280 << 720 << 25.0
            << "key-int-max=250;bframes=0;speed-preset=veryfast;interlaced=true;pass=cbr;bitrate=2300";
        // The VA-API encoders take kbit/s, choose rate control as cbr or cqp, and get the GOP
        // under both key-int-max and keyframe-period.
        QTest::newRow("VA-API: kbit/s and a GOP under both names")
            << VideoSettings{} << 0 << mpeg2 << true << 720 << 576 << 25.0
            << "bitrate=4150;rate-control=cbr;key-int-max=15;keyframe-period=15";
        QTest::newRow("VA-API constant quality")
            << VideoSettings{.rateControl = 2} << 8 << h264 << true << 720 << 576 << 25.0
            << "bitrate=1050;rate-control=cqp;key-int-max=250;keyframe-period=250";
    }
    void encoderProperties() {
        QFETCH(VideoSettings, settings);
        QFETCH(int, kind);
        QFETCH(int, codec);
        QFETCH(bool, gpu);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, fps);
        const VideoRatePlan plan = PlanVideoRate(settings, std::uint8_t(kind), VideoCodec(codec), width, height, fps);
        QTEST(PropertiesText(EncoderProperties(settings, std::uint8_t(kind), VideoCodec(codec), gpu, plan)), "properties");
    }

    // Fields arriving to be kept are coded as fields whatever the scan setting says, by the codecs
    // that code them; the others get whole frames.
    void fieldCoding_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("codec");
        QTest::addColumn<QString>("interlacedCoding");  // the property that says so, or empty
        QTest::newRow("MPEG-2 program stream") << 0 << int(VideoCodec::Mpeg2) << "flags=ildct+ilme";
        QTest::newRow("DVD") << 4 << int(VideoCodec::Mpeg2) << "flags=ildct+ilme";
        QTest::newRow("H.264") << 8 << int(VideoCodec::H264) << "interlaced=true";
        QTest::newRow("MPEG-1") << 2 << int(VideoCodec::Mpeg1) << "";
        QTest::newRow("MPEG-4 Part 2") << 5 << int(VideoCodec::Mpeg4) << "";
        QTest::newRow("MS MPEG-4") << 6 << int(VideoCodec::MsMpeg4) << "";
    }
    void fieldCoding() {
        QFETCH(int, kind);
        QFETCH(int, codec);
        QFETCH(QString, interlacedCoding);
        const VideoSettings progressive;
        // Progressive settings keep the scan setting out of play, so only the last argument of
        // EncoderProperties can add field coding.
        const VideoRatePlan plan = PlanVideoRate(progressive, std::uint8_t(kind), VideoCodec(codec), 720, 576, 25);
        const QString withFields = PropertiesText(EncoderProperties(progressive, std::uint8_t(kind), VideoCodec(codec), false, plan, true));
        const QString without = PropertiesText(EncoderProperties(progressive, std::uint8_t(kind), VideoCodec(codec), false, plan, false));
        QCOMPARE(CodecCarriesFields(VideoCodec(codec)), !interlacedCoding.isEmpty());
        QCOMPARE(EncoderCarriesFields(VideoCodec(codec), false), !interlacedCoding.isEmpty());
        // The VA-API encoders get no field coding: their pictures come deinterlaced.
        QVERIFY(!EncoderCarriesFields(VideoCodec(codec), true));
        // With the GPU, the property lists with and without fields must match exactly.
        QCOMPARE(PropertiesText(EncoderProperties(progressive, std::uint8_t(kind), VideoCodec(codec), true, plan, true)),
                 PropertiesText(EncoderProperties(progressive, std::uint8_t(kind), VideoCodec(codec), true, plan, false)));
        if (interlacedCoding.isEmpty()) {
            // Codecs that carry no fields must give the same properties whether fields arrive or
            // not.
            QCOMPARE(withFields, without);
        } else {
            QVERIFY2(withFields.split(';').contains(interlacedCoding), qPrintable(withFields));
            QVERIFY2(!without.split(';').contains(interlacedCoding), qPrintable(without));
        }
    }

    void frameRates_data() {
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("num");
        QTest::addColumn<int>("den");
        QTest::addColumn<bool>("legal");
        QTest::addColumn<int>("nearestNum");  // what videorate is set to when not legal
        QTest::addColumn<int>("nearestDen");

        const int mpeg2 = int(VideoCodec::Mpeg2), mpeg4 = int(VideoCodec::Mpeg4), h264 = int(VideoCodec::H264);
        QTest::newRow("MPEG-2 25") << mpeg2 << 25 << 1 << true << 25 << 1;
        // Legality is judged on the reduced rate, so 50/2 counts as 25/1.
        QTest::newRow("MPEG-2 50/2 is 25") << mpeg2 << 50 << 2 << true << 25 << 1;
        QTest::newRow("MPEG-2 29.97 as 30000/1001") << mpeg2 << 30000 << 1001 << true << 30000 << 1001;
        // 2997/100 is legal neither as an exact match nor after reduction, so it is moved to the
        // nearest MPEG rate, 30000/1001.
        QTest::newRow("MPEG-2 2997/100 is not 30000/1001") << mpeg2 << 2997 << 100 << false << 30000 << 1001;
        QTest::newRow("MPEG-2 15 to 23.976") << mpeg2 << 15 << 1 << false << 24000 << 1001;
        QTest::newRow("MPEG-2 48 to 50") << mpeg2 << 48 << 1 << false << 50 << 1;
        QTest::newRow("MPEG-2 100 to 60") << mpeg2 << 100 << 1 << false << 60 << 1;
        // A numerator of 0 (variable frame rate) is never legal and falls back to 25/1.
        QTest::newRow("MPEG-2 variable rate to 25") << mpeg2 << 0 << 1 << false << 25 << 1;
        QTest::newRow("MPEG-4 15") << mpeg4 << 15 << 1 << true << 15 << 1;
        QTest::newRow("MPEG-4 65535/1001") << mpeg4 << 65535 << 1001 << true << 65535 << 1001;
        // For MPEG-4 the numerator must fit in 16 bits, so 65535/1001 is legal and 65536/1 is not.
        // NearestMpegRate takes no codec and gives an MPEG-2 rate, here 60.
        QTest::newRow("MPEG-4 65536/1 too fine for its time base") << mpeg4 << 65536 << 1 << false << 60 << 1;
        QTest::newRow("H.264 variable rate") << h264 << 0 << 1 << false << 25 << 1;
    }
    void frameRates() {
        QFETCH(int, codec);
        QFETCH(int, num);
        QFETCH(int, den);
        QFETCH(bool, legal);
        QCOMPARE(FrameRateLegal(VideoCodec(codec), num, den), legal);
        if (legal) return;
        // The nearest rate is taken only for illegal input, and it must itself be legal for
        // MPEG-2.
        const auto [nearestNum, nearestDen] = NearestMpegRate(num, den);
        QTEST(nearestNum, "nearestNum");
        QTEST(nearestDen, "nearestDen");
        QVERIFY(FrameRateLegal(VideoCodec::Mpeg2, nearestNum, nearestDen));
    }

    void pixelAspect_data() {
        QTest::addColumn<int>("aspect");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("parN");
        QTest::addColumn<int>("parD");
        // The pixel aspect is the display aspect times height over width: 4×576 / (3×720) =
        // 2304/2160 = 16/15. For 16:9 PAL it is 9216/6480 = 64/45.
        QTest::newRow("4:3 PAL") << 1 << 720 << 576 << 16 << 15;
        QTest::newRow("16:9 PAL") << 2 << 720 << 576 << 64 << 45;
        QTest::newRow("4:3 NTSC") << 1 << 720 << 480 << 8 << 9;
        QTest::newRow("16:9 NTSC") << 2 << 720 << 480 << 32 << 27;
        // 4×480 / (3×640) reduces to 1/1, so the VGA picture keeps square pixels.
        QTest::newRow("4:3 VGA: square") << 1 << 640 << 480 << 1 << 1;
    }
    void pixelAspect() {
        QFETCH(int, aspect);
        QFETCH(int, width);
        QFETCH(int, height);
        const auto [parN, parD] = PixelAspectFor(std::uint8_t(aspect), width, height);
        QTEST(parN, "parN");
        QTEST(parD, "parD");
    }

    void problems_data() {
        QTest::addColumn<VideoSettings>("settings");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("written");
        QTest::addColumn<QString>("problems");
        QTest::addColumn<QString>("discProblems");

        const int mpeg1 = int(VideoCodec::Mpeg1), mpeg2 = int(VideoCodec::Mpeg2), mpeg4 = int(VideoCodec::Mpeg4),
                  h264 = int(VideoCodec::H264);
        QTest::newRow("automatic on a DVD") << VideoSettings{} << int(kDvd) << mpeg2 << "" << "";
        const QString vcdCodec = "Video: MPEG-2 cannot go into VCD; MPEG-1 is written instead.";
        // `written` is the codec actually written after substitution, and the note names both the
        // requested codec and the written one.
        QTest::newRow("MPEG-2 on a VCD") << VideoSettings{.codec = 2} << int(kVcd) << mpeg1 << vcdCodec << vcdCodec;
        const QString mp4Codec = "Video: MPEG-2 cannot go into MP4; MPEG-4 Part 2 is written instead.";
        // Substitution in MP4 is reported in problems only; discProblems, the disc-rule subset,
        // stays empty.
        QTest::newRow("MPEG-2 in MP4: not a disc rule") << VideoSettings{.codec = 2} << int(kMp4) << mpeg4 << mp4Codec << "";
        const QString vcdVariable = "Video: VCD players expect a constant bit rate of 1150 kbit/s.";
        QTest::newRow("variable rate on a VCD") << VideoSettings{.rateControl = 1} << int(kVcd) << mpeg1 << vcdVariable << vcdVariable;
        const QString vcdRate = "Video: 2000 kbit/s breaks the VCD rules (1150 kbit/s).";
        QTest::newRow("2000 kbit/s on a VCD") << VideoSettings{.bitrateKbps = 2000} << int(kVcd) << mpeg1 << vcdRate << vcdRate;
        // 9800 kbit/s is accepted because DVD's limit is inclusive; 9900 is refused.
        QTest::newRow("9800 kbit/s on a DVD: the limit") << VideoSettings{.bitrateKbps = 9800} << int(kDvd) << mpeg2 << "" << "";
        const QString dvdRate = "Video: 9900 kbit/s breaks the DVD limit of 9800 kbit/s.";
        QTest::newRow("9900 kbit/s on a DVD") << VideoSettings{.bitrateKbps = 9900} << int(kDvd) << mpeg2 << dvdRate << dvdRate;
        const QString dvdPeak = "Video: 12000 kbit/s breaks the DVD limit of 9800 kbit/s.";
        QTest::newRow("a 12000 kbit/s peak on a DVD")
            << VideoSettings{.rateControl = 1, .bitrateKbps = 6000, .maxBitrateKbps = 12000} << int(kDvd) << mpeg2 << dvdPeak << dvdPeak;
        // Without variable rate the peak is ignored, so 12000 raises no problem.
        QTest::newRow("a peak without variable rate is not used")
            << VideoSettings{.bitrateKbps = 6000, .maxBitrateKbps = 12000} << int(kDvd) << mpeg2 << "" << "";
        const QString svcdQuality = "Video: constant quality does not hold the SVCD limit of 2516 kbit/s.";
        QTest::newRow("constant quality on an SVCD") << VideoSettings{.rateControl = 2} << int(kSvcd) << mpeg2 << svcdQuality << svcdQuality;
        // The GOP limit is the NTSC one, 18; 19 is the first length refused.
        QTest::newRow("GOP 18 on a DVD") << VideoSettings{.gop = 18} << int(kDvd) << mpeg2 << "" << "";
        const QString dvdGop = "Video: a GOP of 19 frames breaks the DVD rules (at most 15 frames PAL, 18 NTSC).";
        QTest::newRow("GOP 19 on a DVD") << VideoSettings{.gop = 19} << int(kDvd) << mpeg2 << dvdGop << dvdGop;
        const QString vcdWide = "Video: a VCD has no 16:9 display aspect.";
        QTest::newRow("16:9 on a VCD") << VideoSettings{.aspect = 2} << int(kVcd) << mpeg1 << vcdWide << vcdWide;
        QTest::newRow("16:9 on an SVCD") << VideoSettings{.aspect = 2} << int(kSvcd) << mpeg2 << "" << "";
        QTest::newRow("interlaced MPEG-1: not a disc rule")
            << VideoSettings{.interlace = 1} << int(kSystemStream) << mpeg1
            << "Video: MPEG-1 has no interlaced coding; the frames are coded whole." << "";
        QTest::newRow("B-frames with MPEG-2")
            << VideoSettings{.bFrames = 2} << int(kProgramStream) << mpeg2
            << "Video: B-frames are used with H.264 only; MPEG-2 is written without them." << "";
        QTest::newRow("B-frames with H.264") << VideoSettings{.bFrames = 2} << int(kMp4Avc) << h264 << "" << "";
        // The disc rules come first, in the order shown, and the MPEG-1 interlace note comes last.
        // discProblems holds the same lines without that note.
        QTest::newRow("several on a VCD, disc rules first")
            << VideoSettings{.rateControl = 2, .interlace = 1, .gop = 30} << int(kVcd) << mpeg1
            << "Video: VCD players expect a constant bit rate of 1150 kbit/s.\n"
               "Video: constant quality does not hold the VCD limit of 1150 kbit/s.\n"
               "Video: a GOP of 30 frames breaks the VCD rules (at most 15 frames PAL, 18 NTSC).\n"
               "Video: MPEG-1 has no interlaced coding; the frames are coded whole."
            << "Video: VCD players expect a constant bit rate of 1150 kbit/s.\n"
               "Video: constant quality does not hold the VCD limit of 1150 kbit/s.\n"
               "Video: a GOP of 30 frames breaks the VCD rules (at most 15 frames PAL, 18 NTSC).";
    }
    void problems() {
        QFETCH(VideoSettings, settings);
        QFETCH(int, kind);
        QFETCH(int, written);
        // Every row must pass the settings' own Check, so each problem comes only from the kind
        // and the written codec, never from a setting out of range.
        QVERIFY2(settings.Check().empty(), settings.Check().c_str());
        QTEST(JoinedLines(VideoProblems(settings, std::uint8_t(kind), VideoCodec(written))), "problems");
        QTEST(JoinedLines(VideoDiscProblems(settings, std::uint8_t(kind), VideoCodec(written))), "discProblems");
    }
};

QTEST_GUILESS_MAIN(VideoPlanTest)
#include "tst_video_plan.moc"
