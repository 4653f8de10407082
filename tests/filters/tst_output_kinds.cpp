// SPDX-License-Identifier: GPL-2.0-or-later
// Every output kind, with the four configurable filters on "automatic" (and a few explicit
// settings), encodes generated clips into files that ffprobe reads as the right container and
// codecs, with the picture size, frame rate, sound format, duration and start times a player
// needs; the disc kinds stay within their discs' limits, read back from the written bitstream.
#include "elements/elements.h"
#include "encode_harness.h"
#include "support/media.h"
#include "support/test_support.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace mpegconv;
using namespace mpegconv::testing;

Q_DECLARE_METATYPE(mpegconv::testing::ClipSpec)

namespace {

// The first MPEG-1/2 video sequence header of a file (start code 00 00 01 B3).
struct SequenceHeader {
    int width = 0, height = 0, aspectCode = 0, rateCode = 0;
    long long bitRate = 0;    // bit/s, as declared
    long long vbvBits = 0;    // decoder buffer the stream asks for
};

// Reads the fields from the 8 bytes after the first 00 00 01 B3, so the match needs 12 bytes in
// all or the result is empty. The fields run most significant bit first: a 12-bit width, a 12-bit
// height, a 4-bit aspect code, a 4-bit rate code, an 18-bit bit rate in units of 400 bit/s, a
// marker bit, then a 10-bit buffer size in units of 16384 bits. A 720×576 picture gives b(0)=0x2D,
// b(1)=0x02 and b(2)=0x40.
std::optional<SequenceHeader> FirstSequenceHeader(const QByteArray& bytes) {
    const int at = bytes.indexOf(QByteArray("\x00\x00\x01\xB3", 4));
    if (at < 0 || at + 12 > bytes.size()) return std::nullopt;
    auto b = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 4 + i])); };
    SequenceHeader h;
    h.width = int((b(0) << 4) | (b(1) >> 4));
    h.height = int(((b(1) & 0x0F) << 8) | b(2));
    h.aspectCode = int(b(3) >> 4);
    h.rateCode = int(b(3) & 0x0F);
    // The 18 bits are all of b(4), all of b(5) and the top two bits of b(6). For example, a value
    // of 2875 becomes 1 150 000 bit/s.
    const unsigned rate = (b(4) << 10) | (b(5) << 2) | (b(6) >> 6);
    h.bitRate = 400LL * rate;
    // Skips the marker bit at 0x20 of b(6). Its low five bits and the top five bits of b(7) make
    // up the 10-bit size.
    const unsigned vbv = ((b(6) & 0x1F) << 5) | (b(7) >> 3);
    h.vbvBits = 16384LL * vbv;
    return h;
}

// Bytes of one stream's packets ("v" or "a"), as the demuxer sees them.
long long StreamBytes(const QString& file, const QString& stream) {
    // Adds up ffprobe's packet-size lines for the chosen stream. Empty lines, including the
    // trailing one, convert to 0. An ffprobe that fails or prints nothing also gives 0. It waits
    // at most a minute.
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", "packet=size",
                              "-of", "csv=p=0", file});
    ffprobe.waitForFinished(60000);
    long long total = 0;
    for (const QByteArray& line : ffprobe.readAllStandardOutput().split('\n')) total += line.trimmed().toLongLong();
    return total;
}

// MPEG-2 pack headers start 01xx xxxx after 00 00 01 BA, MPEG-1 ones 0010 xxxx.
int PackVersion(const QByteArray& bytes) {
    // Looks only at the very start of the file, so a program stream must begin with a pack header.
    // A shorter file, or one that starts differently, counts as 0, which is what the AVI, ASF and
    // MP4 rows expect.
    if (bytes.size() < 5 || !bytes.startsWith(QByteArray("\x00\x00\x01\xBA", 4))) return 0;
    const auto b = static_cast<unsigned char>(bytes[4]);
    if ((b & 0xC0) == 0x40) return 2;
    if ((b & 0xF0) == 0x20) return 1;
    return 0;
}

ClipSpec PalClip() { return {}; }  // 320×240 square pixels, 25 fps, stereo 44.1 kHz

// 640×360 at 30000/1001 (29.97 fps) with six channels at 48 kHz. The down-mix, NTSC and 5.1 rows
// use it.
ClipSpec WideNtscClip() {
    ClipSpec c;
    c.width = 640; c.height = 360; c.rateNum = 30000; c.rateDen = 1001;
    c.audioRate = 48000; c.channels = 6;
    return c;
}

// A 23.976 fps source, which the SVCD NTSC row expects to come out at 29.97 fps.
ClipSpec FilmClip() {
    ClipSpec c;
    c.width = 320; c.height = 176; c.rateNum = 24000; c.rateDen = 1001;
    c.audioRate = 48000;
    return c;
}

// 15 fps mono at 22.05 kHz. The system stream row expects it raised to 23.976 fps; the MP4 row
// expects the 15 fps kept.
ClipSpec OddRateClip() {
    ClipSpec c;
    c.width = 176; c.height = 144; c.rateNum = 15; c.rateDen = 1;
    c.audioRate = 22050; c.channels = 1;
    return c;
}

// Explicit settings a row applies before the encode.
enum Tweak { None, Ac3Audio, WideAspect, BFramesH264 };

}  // namespace

class TestOutputKinds : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    // Registers the elements before any rig is built. Without ffprobe or ffmpeg the whole case is
    // skipped rather than failed.
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        if (QStandardPaths::findExecutable("ffprobe").isEmpty() || QStandardPaths::findExecutable("ffmpeg").isEmpty())
            QSKIP("ffprobe/ffmpeg are needed to check the output");
        QVERIFY(dir_.isValid());
    }

    void kinds_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<ClipSpec>("clip");
        QTest::addColumn<int>("tweak");
        QTest::addColumn<QString>("format");       // ffprobe's format_name
        QTest::addColumn<int>("pack");             // MPEG pack header version, 0: not a program stream
        QTest::addColumn<QString>("videoCodec");
        QTest::addColumn<QString>("audioCodec");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("fps");
        QTest::addColumn<int>("audioRate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("maxVideoKbps");     // 0: no limit checked
        QTest::addColumn<int>("aspectCode");       // MPEG-2 display aspect code, 0: not checked

        // These are format names as ffprobe reports them; the MP4 one is the demuxer's
        // comma-joined list. Each row gives the kind, the clip and the tweak, then the expected
        // format, pack version, codecs, picture size, frame rate, sample rate, channels, video
        // limit in kbit/s and aspect code.
        const QString mpeg = "mpeg", mp4 = "mov,mp4,m4a,3gp,3g2,mj2";
        QTest::newRow("0 program stream") << 0 << PalClip() << int(None) << mpeg << 2 << "mpeg2video" << "mp2" << 320 << 240 << 25.0 << 48000 << 2 << 0 << 0;
        QTest::newRow("0 program stream, 5.1 down-mixed") << 0 << WideNtscClip() << int(None) << mpeg << 2 << "mpeg2video" << "mp2" << 640 << 360 << 29.97 << 48000 << 2 << 0 << 0;
        QTest::newRow("1 system stream") << 1 << PalClip() << int(None) << mpeg << 1 << "mpeg1video" << "mp2" << 320 << 240 << 25.0 << 44100 << 2 << 0 << 0;
        QTest::newRow("1 system stream, 15 fps made legal") << 1 << OddRateClip() << int(None) << mpeg << 1 << "mpeg1video" << "mp2" << 176 << 144 << 23.976 << 44100 << 1 << 0 << 0;
        // The disc rows set a video limit: 1150 kbit/s for VCD, 2516 for SVCD and 9800 for DVD.
        QTest::newRow("2 VCD PAL") << 2 << PalClip() << int(None) << mpeg << 1 << "mpeg1video" << "mp2" << 352 << 288 << 25.0 << 44100 << 2 << 1150 << 0;
        QTest::newRow("2 VCD NTSC from 5.1") << 2 << WideNtscClip() << int(None) << mpeg << 1 << "mpeg1video" << "mp2" << 352 << 240 << 29.97 << 44100 << 2 << 1150 << 0;
        // Aspect codes 2 and 3 are MPEG-2's 4:3 and 16:9 display aspect ratios.
        QTest::newRow("3 SVCD PAL") << 3 << PalClip() << int(None) << mpeg << 2 << "mpeg2video" << "mp2" << 480 << 576 << 25.0 << 44100 << 2 << 2516 << 2;
        QTest::newRow("3 SVCD NTSC from film") << 3 << FilmClip() << int(None) << mpeg << 2 << "mpeg2video" << "mp2" << 480 << 480 << 29.97 << 44100 << 2 << 2516 << 3;
        QTest::newRow("4 DVD PAL") << 4 << PalClip() << int(None) << mpeg << 2 << "mpeg2video" << "ac3" << 720 << 576 << 25.0 << 48000 << 2 << 9800 << 2;
        // The only disc row that expects six channels. With the AC-3 tweak the 5.1 layout
        // survives, while the other WideNtscClip disc rows expect two.
        QTest::newRow("4 DVD NTSC 16:9, AC-3 5.1") << 4 << WideNtscClip() << int(Ac3Audio) << mpeg << 2 << "mpeg2video" << "ac3" << 720 << 480 << 29.97 << 48000 << 6 << 9800 << 3;
        QTest::newRow("4 DVD PAL forced 16:9") << 4 << PalClip() << int(WideAspect) << mpeg << 2 << "mpeg2video" << "ac3" << 720 << 576 << 25.0 << 48000 << 2 << 9800 << 3;
        QTest::newRow("5 AVI") << 5 << PalClip() << int(None) << "avi" << 0 << "mpeg4" << "mp3" << 320 << 240 << 25.0 << 44100 << 2 << 0 << 0;
        QTest::newRow("6 ASF") << 6 << PalClip() << int(None) << "asf" << 0 << "msmpeg4v3" << "wmav2" << 320 << 240 << 25.0 << 44100 << 2 << 0 << 0;
        QTest::newRow("7 MP4") << 7 << PalClip() << int(None) << mp4 << 0 << "mpeg4" << "aac" << 320 << 240 << 25.0 << 44100 << 2 << 0 << 0;
        QTest::newRow("7 MP4, 15 fps kept, mono 22.05 kHz") << 7 << OddRateClip() << int(None) << mp4 << 0 << "mpeg4" << "aac" << 176 << 144 << 15.0 << 22050 << 1 << 0 << 0;
        QTest::newRow("8 MP4 AVC") << 8 << PalClip() << int(None) << mp4 << 0 << "h264" << "aac" << 320 << 240 << 25.0 << 44100 << 2 << 0 << 0;
        QTest::newRow("8 MP4 AVC, B-frames, 5.1") << 8 << WideNtscClip() << int(BFramesH264) << mp4 << 0 << "h264" << "aac" << 640 << 360 << 29.97 << 48000 << 6 << 0 << 0;
    }

    void kinds() {
        QFETCH(int, kind);
        QFETCH(ClipSpec, clip);
        QFETCH(int, tweak);
        QFETCH(QString, format);
        QFETCH(int, pack);
        QFETCH(QString, videoCodec);
        QFETCH(QString, audioCodec);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, fps);
        QFETCH(int, audioRate);
        QFETCH(int, channels);
        QFETCH(int, maxVideoKbps);
        QFETCH(int, aspectCode);

        EncodeRig rig;
        QVERIFY(rig.Valid());
        // An empty string means the kind was accepted.
        QCOMPARE(rig.SetKind(std::uint8_t(kind)), QString());
        // Each tweak reads the settings left by SetKind, changes one field and writes them back,
        // so the kind's other choices stay in place. An empty reply means the setting was
        // accepted.
        if (tweak == Ac3Audio) {
            AudioSettings a = rig.audio->Settings();
            a.codec = std::uint8_t(AudioCodec::Ac3);
            a.bitrateKbps = 448;
            QCOMPARE(QString::fromStdString(rig.audio->SetSettings(a)), QString());
        } else if (tweak == WideAspect) {
            VideoSettings v = rig.video->Settings();
            v.aspect = 2;
            QCOMPARE(QString::fromStdString(rig.video->SetSettings(v)), QString());
        } else if (tweak == BFramesH264) {
            VideoSettings v = rig.video->Settings();
            v.bFrames = 2;
            QCOMPARE(QString::fromStdString(rig.video->SetSettings(v)), QString());
        }
        // Puts the row's data tag in the file name, with spaces turned into underscores, so every
        // row writes its own file in dir_.
        const QString out = dir_.filePath(QString("kind-%1.%2").arg(QTest::currentDataTag()).arg("out").replace(' ', '_'));
        QCOMPARE(rig.Run(clip, out), QString());

        const MediaInfo info = Probe(out);
        QVERIFY2(info.ok, qPrintable(info.error));
        QCOMPARE(info.format, format);
        // The raw bytes feed both the pack header check and the sequence header checks below.
        const QByteArray bytes = ReadAll(out);
        QCOMPARE(PackVersion(bytes), pack);

        const StreamInfo* v = info.stream("video");
        const StreamInfo* a = info.stream("audio");
        QVERIFY(v && a);
        QCOMPARE(v->codec, videoCodec);
        QCOMPARE(a->codec, audioCodec);
        QCOMPARE(v->width, width);
        QCOMPARE(v->height, height);
        // A tolerance of 0.01 lets 29.97 match 30000/1001 (about 29.970) and 23.976 match
        // 24000/1001.
        QVERIFY2(std::abs(v->frameRate - fps) < 0.01, qPrintable(QString::number(v->frameRate)));
        QCOMPARE(a->sampleRate, audioRate);
        QCOMPARE(a->channels, channels);
        QVERIFY2(std::abs(info.duration - clip.seconds) <= 0.2, qPrintable(QString::number(info.duration)));
        // Video and sound must start within 0.1 s of each other.
        QVERIFY2(std::abs(v->start - a->start) <= 0.1,
                 qPrintable(QString("video starts at %1 s, sound at %2 s").arg(v->start).arg(a->start)));
        // Every frame of the clip is there (a rate conversion changes the count).
        const double frames = clip.seconds * fps;
        // The expected count uses the output rate. For the 15 fps clip in a system stream it is
        // clip.seconds × 23.976, with 1.5 frames of slack.
        QVERIFY2(std::abs(v->frames - frames) <= 1.5, qPrintable(QString::number(v->frames)));

        if (maxVideoKbps) {
            const auto header = FirstSequenceHeader(bytes);
            QVERIFY(header);
            // Compares the declared rate in bit/s with the limit × 1000; for VCD that is at most 1
            // 150 000.
            QVERIFY2(header->bitRate <= maxVideoKbps * 1000LL, qPrintable(QString::number(header->bitRate)));
            // Average over the whole clip: packet bytes × 8 / seconds / 1000 gives kbit/s. Up to
            // 5% over the limit passes, so up to 1207.5 for VCD.
            const double measured = StreamBytes(out, "v") * 8.0 / clip.seconds / 1000;
            QVERIFY2(measured <= maxVideoKbps * 1.05, qPrintable(QString::number(measured)));
        }
        if (aspectCode) {
            const auto header = FirstSequenceHeader(bytes);
            QVERIFY(header);
            QCOMPARE(header->aspectCode, aspectCode);
        }
        // B-frames only where they were asked for (H.264): the libav encoders run without them,
        // so that their output keeps the input's order and time stamps.
        const QString types = PictureTypes(out);
        // The first picture must be intra coded.
        QVERIFY2(types.startsWith('I'), qPrintable(types));
        // B pictures must appear exactly when the row asked for them.
        QVERIFY2(types.contains('B') == (tweak == BFramesH264), qPrintable(types));
        // Decoding the whole file must report nothing.
        const QString errors = DecodeErrors(out);
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
    }
};

QTEST_GUILESS_MAIN(TestOutputKinds)
#include "tst_output_kinds.moc"
