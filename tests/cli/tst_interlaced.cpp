// SPDX-License-Identifier: GPL-2.0-or-later
// Interlaced footage and the scaler's picture through the command-line converter (START's own
// wiring), judged by ffprobe (field order, rate, frame count), ffmpeg's idet filter (how the
// decoded frames look: fields in which order, or progressive) and the authoring tools. Sources: a
// camcorder-like 25i MPEG-2 transport stream (top field first, each frame flagged) and a
// 29.97i H.264 Matroska file (bottom field first, as DV-like NTSC footage), a Motion-JPEG NTSC
// AVI, a portrait phone picture and a 4:3 one.
#include "support/media.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace mpegconv::testing;

namespace {

// ffmpeg idet's multi-frame verdicts over a whole file.
struct Scan {
    int tff = 0, bff = 0, progressive = 0, undetermined = 0;
    int total() const { return tff + bff + progressive + undetermined; }
};

Scan DetectScan(const QString& path) {
    const ProgramRun run = RunProgram("ffmpeg", {"-v", "info", "-nostats", "-i", path, "-vf", "idet", "-an", "-f", "null", "-"});
    Scan scan;
    const QRegularExpression line("Multi frame detection: TFF: *(\\d+) BFF: *(\\d+) Progressive: *(\\d+) Undetermined: *(\\d+)");
    const QRegularExpressionMatch m = line.match(run.all());
    if (m.hasMatch()) scan = {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()};
    return scan;
}

// ffprobe's field order of the first video stream ("tt", "bb", "progressive", "unknown" ...).
QString FieldOrder(const QString& path) {
    const ProgramRun run = RunProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                  "stream=field_order", "-of", "csv=p=0", path});
    return QString::fromUtf8(run.out).trimmed().split('\n').value(0).remove(',');
}


// The first frame's luma, full range, one byte a sample.
QByteArray FirstFrameLuma(const QString& path, const QString& folder) {
    const QString raw = folder + "/frame.gray";
    if (!RunFfmpeg({"-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray"}, raw).isEmpty()) return {};
    QFile file(raw);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString Extension(int kind) { return kind == 5 ? ".avi" : kind == 6 ? ".asf" : kind >= 7 ? ".mp4" : ".mpg"; }

}  // namespace

class InterlacedTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

    ProgramRun convert(const QString& source, int kind, const QString& out, const QStringList& more = {}) {
        QStringList arguments{"-y", "--progress", "none", "--settings-dir", path("settings"), "--kind", QString::number(kind)};
        arguments << more << path(source) << "-o" << path(out);
        return RunProgram(CliProgram(), arguments);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QDir().mkpath(path("settings"));
        // 50p and 59.94p patterns woven into fields, so that each field holds its own moment.
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=50:duration=3", "-f", "lavfi", "-i",
                            "sine=frequency=1000:sample_rate=48000:duration=3", "-vf", "tinterlace=interleave_top,setfield=tff",
                            "-flags", "+ilme+ildct", "-top", "1", "-c:v", "mpeg2video", "-b:v", "8M", "-c:a", "mp2", "-f", "mpegts"},
                           path("tff25.ts")),
                 QString());
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=60000/1001:duration=3", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=3", "-vf", "tinterlace=interleave_bottom,setfield=bff",
                            "-c:v", "libx264", "-preset", "ultrafast", "-x264-params", "interlaced=1:bff=1", "-pix_fmt",
                            "yuv420p", "-c:a", "aac"},
                           path("bff30.mkv")),
                 QString());
        QCOMPARE(FieldOrder(path("tff25.ts")), QString("tt"));
    }

    // Every kind from both sources: as many frames as the source at its rate; MPEG-2 and H.264
    // keep the fields in the source's order (flags and pictures), the others are deinterlaced;
    // no warning from GStreamer on the way.
    void everyKind_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("fields");  // "tt", "bb", or "" for deinterlaced
        for (int kind = 0; kind <= 8; ++kind) {
            const bool keeps = kind == 0 || kind == 3 || kind == 4 || kind == 8;
            QTest::addRow("25i top first, kind %d", kind) << "tff25.ts" << kind << (keeps ? "tt" : "");
            QTest::addRow("29.97i bottom first, kind %d", kind) << "bff30.mkv" << kind << (keeps ? "bb" : "");
        }
    }
    void everyKind() {
        QFETCH(QString, source);
        QFETCH(int, kind);
        QFETCH(QString, fields);
        const QString out = QString("%1-%2%3").arg(source.section('.', 0, 0)).arg(kind).arg(Extension(kind));
        const ProgramRun run = convert(source, kind, out);
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        const MediaInfo in = Probe(path(source)), written = Probe(path(out));
        QVERIFY2(written.ok, qPrintable(written.error));
        QCOMPARE(written.stream("video")->frames, in.stream("video")->frames);
        QVERIFY(qAbs(written.stream("video")->frameRate - in.stream("video")->frameRate) < 0.01);
        QCOMPARE(DecodeErrors(path(out)), QString());

        const Scan scan = DetectScan(path(out));
        const QString report = run.all();
        // Held back until the first frame tells the field order, the caps and segment still
        // reach every pad before that frame: GStreamer has nothing to warn about.
        QVERIFY2(!report.contains("GStreamer-WARNING") && !report.contains("GStreamer-CRITICAL"), qPrintable(report));
        if (!fields.isEmpty()) {
            QCOMPARE(FieldOrder(path(out)), fields);
            const int right = fields == "tt" ? scan.tff : scan.bff;
            QVERIFY2(right >= scan.total() * 9 / 10, qPrintable(QString("%1 of %2 frames").arg(right).arg(scan.total())));
            QVERIFY2(report.contains(fields == "tt" ? "interlaced, top field first" : "interlaced, bottom field first"),
                     qPrintable(report));
        } else {
            // The first frame or two come before the deinterlacer has a field on either side.
            QVERIFY2(scan.tff + scan.bff <= 5, qPrintable(QString("%1 + %2 combed frames").arg(scan.tff).arg(scan.bff)));
            QVERIFY2(report.contains("deinterlaced"), qPrintable(report));
        }
    }

    // The disc kinds pass their authoring tools without a warning from interlaced footage.
    void discsAuthored() {
        for (int kind : {2, 3, 4}) {
            const QString out = QString("tff25-disc%1.mpg").arg(kind);
            const ProgramRun run = convert("tff25.ts", kind, out);
            QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
            const ProgramRun tool =
                kind == 4 ? RunProgram("dvdauthor", {"-o", path("dvd"), "-t", path(out)})
                          : RunProgram("vcdimager", {"-t", kind == 2 ? "vcd2" : "svcd", "-c", path("disc.cue"), "-b",
                                                     path("disc.bin"), path(out)});
            QVERIFY2(tool.exitCode == 0, qPrintable(tool.all()));
            QVERIFY2(AuthoringComplaints(tool.all()).isEmpty(), qPrintable(AuthoringComplaints(tool.all()).join('\n')));
            QDir(path("dvd")).removeRecursively();
        }
    }

    // "On" deinterlaces a progressive source too, at its own rate: one frame out per frame in.
    void deinterlaceOnKeepsTheRate() {
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=sample_rate=48000:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                           path("p25.mp4")),
                 QString());
        for (int kind : {0, 1, 2, 3, 4}) {
            const QString out = QString("p25-on-%1.mpg").arg(kind);
            const ProgramRun run = convert("p25.mp4", kind, out, {"--deinterlace", "on"});
            QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
            const MediaInfo written = Probe(path(out));
            QVERIFY2(written.ok, qPrintable(written.error));
            QCOMPARE(written.stream("video")->frameRate, 25.0);
            QCOMPARE(written.stream("video")->frames, 50);
            QVERIFY2(run.all().contains("25 fps") && !run.all().contains("at 50 fps"), qPrintable(run.all()));
        }
    }

    // A Motion-JPEG decoder tags each frame as one view ("mono"): that is no stereo picture, and
    // no stereo user data goes into the MPEG pictures (vcdimager warned once per picture).
    void noStereoDataForOneView() {
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30000/1001:duration=2", "-f", "lavfi", "-i",
                            "sine=sample_rate=44100:duration=2", "-c:v", "mjpeg", "-q:v", "3", "-c:a", "pcm_s16le"},
                           path("mjpeg.avi")),
                 QString());
        for (int kind : {2, 3}) {
            const QString out = QString("mjpeg-%1.mpg").arg(kind);
            const ProgramRun run = convert("mjpeg.avi", kind, out);
            QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
            QFile file(path(out));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(!file.readAll().contains("JP3D"));
            const ProgramRun tool = RunProgram("vcdimager", {"-t", kind == 2 ? "vcd2" : "svcd", "-c", path("disc.cue"), "-b",
                                                             path("disc.bin"), path(out)});
            QVERIFY2(!tool.all().contains("user data"), qPrintable(tool.all()));
        }
    }

    // A boxed picture ends in black: no grey column between a portrait picture and its bar.
    void pillarboxEdge_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("VCD") << 2;
        QTest::newRow("SVCD") << 3;
        QTest::newRow("DVD") << 4;
    }
    void pillarboxEdge() {
        QFETCH(int, kind);
        if (!QFile::exists(path("portrait.mp4")))
            QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "color=c=white:size=1080x1920:rate=30:duration=1", "-f", "lavfi", "-i",
                                "sine=sample_rate=48000:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                               path("portrait.mp4")),
                     QString());
        const QString out = QString("portrait-%1.mpg").arg(kind);
        const ProgramRun run = convert("portrait.mp4", kind, out);
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        const MediaInfo written = Probe(path(out));
        const int width = written.stream("video")->width, height = written.stream("video")->height;
        const QByteArray luma = FirstFrameLuma(path(out), dir_.path());
        QCOMPARE(luma.size(), width * height);
        for (int line : {height / 4, height / 2, 3 * height / 4}) {
            const auto* row = reinterpret_cast<const unsigned char*>(luma.constData()) + line * width;
            int first = -1, last = -1;
            for (int x = 0; x < width; ++x)
                if (row[x] > 200) { if (first < 0) first = x; last = x; }
            QVERIFY(first > 0 && last < width - 1);
            for (int x = 0; x < width; ++x) {
                if (x >= first && x <= last) continue;
                QVERIFY2(row[x] < 24, qPrintable(QString("line %1, x %2 (picture %3..%4): %5").arg(line).arg(x).arg(first).arg(last).arg(row[x])));
            }
        }
    }

    // --aspect 16:9 on a 4:3 picture with the shape kept: signalled 16:9, the picture pillarboxed
    // in its own shape (480 of 640 columns), not stretched.
    void aspectBoxesThePicture() {
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "color=c=white:size=640x480:rate=25:duration=1", "-f", "lavfi", "-i",
                            "sine=sample_rate=48000:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                           path("white43.mp4")),
                 QString());
        for (int kind : {0, 8}) {
            const QString out = QString("aspect-%1%2").arg(kind).arg(Extension(kind));
            const ProgramRun run = convert("white43.mp4", kind, out, {"--aspect", "16:9"});
            QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
            const ProgramRun probe = RunProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                            "stream=display_aspect_ratio", "-of", "csv=p=0", path(out)});
            QCOMPARE(QString::fromUtf8(probe.out).trimmed().remove(','), QString("16:9"));
            const QByteArray luma = FirstFrameLuma(path(out), dir_.path());
            QCOMPARE(luma.size(), 640 * 480);
            const auto* row = reinterpret_cast<const unsigned char*>(luma.constData()) + 240 * 640;
            int white = 0;
            for (int x = 0; x < 640; ++x) white += row[x] > 128;
            QVERIFY2(qAbs(white - 480) <= 2, qPrintable(QString("%1 white columns").arg(white)));
            QVERIFY(row[40] < 24 && row[600] < 24 && row[320] > 200);
        }
    }
};

QTEST_GUILESS_MAIN(InterlacedTest)
#include "tst_interlaced.moc"
