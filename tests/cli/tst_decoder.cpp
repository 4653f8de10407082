// SPDX-License-Identifier: GPL-2.0-or-later
// The converter's own video decoder (H.264, HEVC, MPEG-2 over libavcodec, pictures handed on
// without a copy) through the command-line converter, judged with ffprobe and ffmpeg: B-frames
// reordered with their timestamps from MP4 and from AVI, an odd picture size, HEVC, a camcorder's
// interlaced MPEG-2 transport stream onto a DVD with its fields kept, a picture whose colours are
// converted in place (the decoder's pictures are libav's reference pictures: a write into them
// would drift into every picture predicted from them), a file cut short, and a picture size
// that changes within the stream.
#include "support/footage.h"
#include "support/media.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace mpegconv::testing;

namespace {

// A 2-second clip of `size` at 25 fps with a tone, coded as `video` ffmpeg arguments.
QStringList Clip(const QString& size, const QStringList& video, const QStringList& audio, const QStringList& extra = {}) {
    return QStringList{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=2", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=48000:duration=2"} +
           extra + video + audio + QStringList{"-shortest"};
}

// The average PSNR of `out`'s picture (its pictures chosen by `outFilter`) against `reference` as
// ffmpeg reads both, the reference passed through `filter` first; -1 when ffmpeg gives none.
double Psnr(const QString& out, const QString& reference, const QString& filter, const QString& outFilter = {}) {
    const ProgramRun run = RunProgram(
        "ffmpeg", {"-hide_banner", "-nostats", "-i", out, "-i", reference, "-lavfi",
                   "[0:v]" + (outFilter.isEmpty() ? "" : outFilter + ",") + "setpts=PTS-STARTPTS[a];[1:v]setpts=PTS-STARTPTS" +
                       (filter.isEmpty() ? "" : "," + filter) + "[b];[a][b]psnr",
                   "-f", "null", "-"});
    const QRegularExpressionMatch m = QRegularExpression("average:([0-9.]+|inf)").match(run.all());
    if (!m.hasMatch()) return -1;
    return m.captured(1) == "inf" ? 99 : m.captured(1).toDouble();
}

QString FieldOrder(const QString& path) {
    const ProgramRun run = RunProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                  "stream=field_order", "-of", "default=nw=1:nk=1", path});
    return QString::fromUtf8(run.out).trimmed();
}

}  // namespace

class DecoderTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(QDir().mkpath(dir_.filePath("settings")));
    }

    // Every row goes through the converter's decoder (its debug line names it), ends with the
    // expected exit code, decodes cleanly, has its frames on increasing timestamps spaced by
    // one frame, as many as the source (a cut file: fewer, and the run says the output is
    // short), the source's scan, and a picture close to the reference.
    void conversions_data() {
        QTest::addColumn<QStringList>("make");      // ffmpeg arguments of the source
        QTest::addColumn<QString>("source");        // its file name
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("frames");            // expected in the output; 0: fewer than the source's 50
        QTest::addColumn<QString>("fieldOrder");    // ffprobe's field_order of the output
        QTest::addColumn<QString>("reference");     // the reference filter for the PSNR
        QTest::addColumn<double>("minimumPsnr");
        const QStringList aac{"-c:a", "aac"};
        const QStringList h264bf{"-c:v", "libx264", "-bf", "3", "-g", "25", "-pix_fmt", "yuv420p"};
        QTest::newRow("H.264 B-frames 718x404 in MP4")
            << Clip("718x404", h264bf, aac) << "bf.mp4" << 0 << 50 << "progressive" << "" << 30.0;
        QTest::newRow("H.264 B-frames 718x404 in AVI")
            << Clip("718x404", h264bf, {"-c:a", "libmp3lame"}) << "bf.avi" << 0 << 50 << "progressive" << "" << 30.0;
        QTest::newRow("HEVC in Matroska")
            << Clip("640x360", {"-c:v", "libx265", "-x265-params", "log-level=0", "-pix_fmt", "yuv420p"}, aac)
            << "hevc.mkv" << 0 << 50 << "progressive" << "" << 30.0;
        // 1080i25 top field first, as a camcorder writes it, onto a DVD: scaled field by field.
        QTest::newRow("MPEG-2 1080i25 TFF in MPEG-TS to DVD")
            << (QStringList{"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=50:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=2", "-vf", "interlace=scan=tff,format=yuv420p",
                            "-c:v", "mpeg2video", "-b:v", "15M", "-flags", "+ilme+ildct", "-top", "1", "-c:a", "mp2",
                            "-shortest", "-f", "mpegts"})
            << "tff.ts" << 4 << 50 << "tt" << "scale=720:576:interl=1:in_color_matrix=bt709:out_color_matrix=bt601"
            << 25.0;
        // Already the DVD's size and shape, tagged BT.709: nothing is scaled, the SD colours are
        // written into the decoded picture itself; the reference is ffmpeg's conversion of the
        // source (the colours left as they are give 24 dB).
        QTest::newRow("H.264 720x576 BT.709 to DVD, colours converted in place")
            << Clip("720x576", h264bf + QStringList{"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"},
                    aac, {"-vf", "setsar=16/15"})
            << "bt709.mp4" << 4 << 50 << "progressive" << "scale=in_color_matrix=bt709:out_color_matrix=bt601" << 30.0;
    }
    void conversions() {
        QFETCH(QStringList, make);
        QFETCH(QString, source);
        QFETCH(int, kind);
        QFETCH(int, frames);
        QFETCH(QString, fieldOrder);
        QFETCH(QString, reference);
        QFETCH(double, minimumPsnr);
        const QString in = dir_.filePath(source);
        QCOMPARE(RunFfmpeg(make, in), QString());
        convertAndJudge(in, kind, frames, 0, fieldOrder, reference, minimumPsnr);
    }

    // A B-frame H.264 file cut short (its index whole, its data stopping after about half the
    // pictures): the pictures that are there convert cleanly, and the run says the output is short.
    void cutFile() {
        const QString whole = dir_.filePath("whole.mp4");
        QCOMPARE(RunFfmpeg(Clip("718x404", {"-c:v", "libx264", "-bf", "3", "-g", "25", "-pix_fmt", "yuv420p"},
                                {"-c:a", "aac"}, {}) + QStringList{"-movflags", "+faststart"},
                           whole),
                 QString());
        const QByteArray bytes = ReadAll(whole);
        const QString cut = dir_.filePath("cut.mp4");
        QVERIFY(WriteAll(cut, bytes.left(bytes.size() / 2)));
        convertAndJudge(cut, 0, 0, 3, "progressive", "", 0);
    }

    // A transport stream whose picture size changes halfway (a recording across a change of
    // programme): the decoder lays its pictures out anew, and every picture of both halves
    // reaches the DVD whole (each half against its own source).
    void sizeChange() {
        QStringList halves;
        for (const QString& size : {QString("640x360"), QString("718x404")}) {
            halves << dir_.filePath(size + ".ts");
            QCOMPARE(RunFfmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=1", "-f", "lavfi",
                                           "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-bf",
                                           "3", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "mp2", "-shortest", "-f", "mpegts"},
                               halves.last()),
                     QString());
        }
        const QString joined = dir_.filePath("sizes.ts");
        QCOMPARE(RunFfmpeg({"-i", "concat:" + halves.join('|'), "-c", "copy", "-f", "mpegts"}, joined), QString());
        convertAndJudge(joined, 4, 50, 0, "progressive", "", 0);
        const QString out = dir_.filePath("sizes-out.mpg");
        for (int half = 0; half < 2; ++half) {
            const double psnr = Psnr(out, halves[half], "scale=720:576", half ? "trim=start_frame=25" : "trim=end_frame=25");
            QVERIFY2(psnr >= 35, qPrintable(QString("half %1: PSNR %2 dB").arg(half + 1).arg(psnr)));
        }
    }

private:
    void convertAndJudge(const QString& in, int kind, int frames, int exitCode, const QString& fieldOrder,
                         const QString& reference, double minimumPsnr) {
        const QString out = dir_.filePath(QFileInfo(in).completeBaseName() + "-out.mpg");
        const ProgramRun run =
            RunProgram(CliProgram(), {"--settings-dir", dir_.filePath("settings"), "--kind", QString::number(kind), "-y",
                                      "--progress", "none", in, "-o", out},
                       {}, {"GST_DEBUG=mpegconvvideodec:4"});
        QVERIFY2(run.finished && run.exitCode == exitCode,
                 qPrintable(QString("exit code %1, expected %2: %3").arg(run.exitCode).arg(exitCode).arg(run.all().right(800))));
        QVERIFY2(run.all().contains("mpegconvvideodec"), "the converter's own decoder was not used");
        QCOMPARE(DecodeErrors(out), QString());
        const MediaInfo info = Probe(out);
        QVERIFY2(info.ok && info.stream("video"), qPrintable(info.error));
        const long long made = info.stream("video")->frames;
        if (frames > 0) QCOMPARE(made, static_cast<long long>(frames));
        else QVERIFY2(made > 0 && made < 50, qPrintable(QString("%1 frames").arg(made)));
        const QList<double> times = FrameTimes(out);
        QCOMPARE(times.size(), static_cast<qsizetype>(made));
        for (qsizetype i = 1; i < times.size(); ++i) {
            QVERIFY2(qAbs(times[i] - times[i - 1] - 0.04) < 0.002,
                     qPrintable(QString("frame %1 at %2 s after %3 s").arg(i).arg(times[i]).arg(times[i - 1])));
        }
        QCOMPARE(FieldOrder(out), fieldOrder);
        if (minimumPsnr > 0) {
            const double psnr = Psnr(out, in, reference);
            QVERIFY2(psnr >= minimumPsnr, qPrintable(QString("PSNR %1 dB, at least %2 expected").arg(psnr).arg(minimumPsnr)));
        }
    }
};

QTEST_GUILESS_MAIN(DecoderTest)
#include "tst_decoder.moc"
