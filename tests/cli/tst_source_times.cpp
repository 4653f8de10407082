// SPDX-License-Identifier: GPL-2.0-or-later
// Sources whose times are not those of a clean test pattern, converted by the command-line
// converter and judged by ffprobe, dvdauthor and the MP4's own tables:
// - B-frames as DivX/Xvid write them into AVI and as MPEG-2 program streams carry them (the
//   decoder hands some pictures over with repeated or missing times): every picture reaches
//   every kind;
// - Matroska's 1 ms clock at 29.97 fps: pictures on whole frame durations, sound packets evenly
//   spaced, a DVD that dvdauthor takes without a warning, MP4 tables of one duration each; a real
//   gap in the pictures kept;
// - MP4 written with its index (moov) before the media (mdat);
// - program and transport streams, whose clocks start late: the duration and the position
//   reached are the clip's own length.
#include "support/media.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace mpegconv::testing;

namespace {

const char* const kKindNames[] = {"program stream", "system stream", "VCD", "SVCD", "DVD", "AVI", "ASF", "MP4", "MP4 AVC"};

QString Extension(int kind) { return kind == 5 ? "avi" : kind == 6 ? "asf" : kind >= 7 ? "mp4" : "mpg"; }

// The steps (90 kHz) between one stream's decoded frames in presentation order, with how often
// each occurs. A program stream need not stamp every picture's packet: the decoder's best-effort
// time stands in for a missing one.
QMap<long long, int> PtsSteps(const QString& file, const QString& stream) {
    const QByteArray csv = RunProgram("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                                                  "frame=best_effort_timestamp", "-of", "csv=p=0", file})
                               .out;
    QList<long long> pts;
    for (const QByteArray& line : csv.split('\n')) {
        const QByteArray field = line.split(',').value(0).trimmed();
        bool number = false;
        const long long value = field.toLongLong(&number);
        if (number) pts << value;
    }
    std::sort(pts.begin(), pts.end());
    QMap<long long, int> steps;
    for (int i = 1; i < pts.size(); ++i) ++steps[pts[i] - pts[i - 1]];
    return steps;
}

QString StepsText(const QMap<long long, int>& steps) {
    QStringList parts;
    for (auto it = steps.begin(); it != steps.end(); ++it) parts << QString("%1 x %2").arg(it.value()).arg(it.key());
    return parts.join(", ");
}

// What an MP4 holds at its top level, in order, and each track's sample durations (stts: pairs
// of count and duration).
struct Mp4Layout {
    QStringList top;
    QList<QList<QPair<quint32, quint32>>> durations;
};

quint32 Be32(const QByteArray& b, qint64 at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
}

void WalkAtoms(const QByteArray& b, qint64 from, qint64 to, int depth, Mp4Layout& layout) {
    while (from + 8 <= to) {
        qint64 size = Be32(b, from);
        qint64 header = 8;
        if (size == 1 && from + 16 <= to) {
            size = (qint64(Be32(b, from + 8)) << 32) | Be32(b, from + 12);
            header = 16;
        } else if (size == 0) {
            size = to - from;
        }
        if (size < header || from + size > to) return;
        const QByteArray type = b.mid(from + 4, 4);
        if (depth == 0) layout.top << QString::fromLatin1(type);
        if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl")
            WalkAtoms(b, from + header, from + size, depth + 1, layout);
        if (type == "stts") {
            QList<QPair<quint32, quint32>> entries;
            const quint32 count = Be32(b, from + header + 4);
            for (quint32 i = 0; i < count && from + header + 16 + 8 * qint64(i) <= from + size; ++i)
                entries << qMakePair(Be32(b, from + header + 8 + 8 * i), Be32(b, from + header + 12 + 8 * i));
            layout.durations << entries;
        }
        from += size;
    }
}

Mp4Layout ReadMp4(const QString& file) {
    const QByteArray bytes = ReadAll(file);
    Mp4Layout layout;
    WalkAtoms(bytes, 0, bytes.size(), 0, layout);
    return layout;
}


}  // namespace

class SourceTimesTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

    ProgramRun convert(const QString& source, int kind, const QString& out, const QStringList& extra = {}) {
        return RunProgram(CliProgram(), QStringList{"--settings-dir", path("automatic"), "--kind", QString::number(kind)} +
                                            extra + QStringList{"-y", path(source), "-o", out});
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QDir().mkpath(path("automatic"));
        const QStringList pal{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
                              "sine=f=440:sample_rate=48000:duration=3"};
        // MPEG-4 ASP with two B-frames between references, tagged as Xvid writes it.
        QCOMPARE(RunFfmpeg(pal + QStringList{"-c:v", "mpeg4", "-bf", "2", "-vtag", "XVID", "-c:a", "libmp3lame"},
                           path("xvid.avi")),
                 QString());
        // Xvid itself packs a B-frame with the picture before it in AVI (DivX's packed bitstream).
        QCOMPARE(RunFfmpeg(pal + QStringList{"-c:v", "libxvid", "-bf", "2", "-c:a", "libmp3lame"}, path("packed.avi")),
                 QString());
        QCOMPARE(RunFfmpeg(pal + QStringList{"-c:v", "mpeg2video", "-bf", "2", "-c:a", "mp2", "-f", "vob"}, path("bframes.mpg")),
                 QString());
        // H.264 + AAC at 29.97 in Matroska: every time rounded to the millisecond.
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001:duration=3", "-f", "lavfi", "-i",
                            "sine=f=440:sample_rate=48000:duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                           path("ntsc.mkv")),
                 QString());
        // The same with half a second of pictures cut out: a real gap, which stays.
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30000/1001:duration=3", "-vf",
                            "select='not(between(t,1,1.5))'", "-fps_mode", "vfr", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
                           path("gap.mkv")),
                 QString());
        // Program and transport streams of known length, whose clocks start at 0.5 s and 1.4 s.
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=5", "-f", "lavfi", "-i",
                            "sine=f=440:sample_rate=48000:duration=5", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"},
                           path("five.mpg")),
                 QString());
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=8", "-f", "lavfi", "-i",
                            "sine=f=440:sample_rate=48000:duration=8", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"},
                           path("eight.ts")),
                 QString());
    }

    // Every picture of a B-frame source reaches every kind, and the output decodes cleanly.
    void bFramesAllArrive_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("kind");
        for (const char* source : {"xvid.avi", "packed.avi", "bframes.mpg"})
            for (int kind = 0; kind < 9; ++kind) QTest::addRow("%s into %d %s", source, kind, kKindNames[kind]) << source << kind;
    }
    void bFramesAllArrive() {
        QFETCH(QString, source);
        QFETCH(int, kind);
        // As many pictures as ffmpeg decodes (Xvid's packed stream decodes to 73 of the 75
        // pictures encoded, in ffmpeg as in GStreamer).
        const MediaInfo input = Probe(path(source));
        QVERIFY(input.stream("video"));
        QVERIFY(input.stream("video")->frames >= 70);
        const QString out = path(QString("%1-%2.%3").arg(source).arg(kind).arg(Extension(kind)));
        const ProgramRun run = convert(source, kind, out);
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        QCOMPARE(DecodeErrors(out), QString());
        const MediaInfo info = Probe(out);
        QVERIFY(info.stream("video"));
        QCOMPARE(info.stream("video")->frames, input.stream("video")->frames);
        if (kind >= 7) {
            // The index first, and one duration for every picture (the packed stream's decoder
            // leaves a gap after its first picture, which is kept).
            const Mp4Layout layout = ReadMp4(out);
            QVERIFY2(layout.top.value(0) == "ftyp" && layout.top.value(1) == "moov" && layout.top.contains("mdat"),
                     qPrintable(layout.top.join(' ')));
            if (source != "packed.avi") {
                bool single = false;
                for (const auto& track : layout.durations)
                    if (track.size() == 1 && track[0].first == 75) single = true;
                QVERIFY2(single, "no track of 75 equal durations");
            }
        }
    }

    // A 29.97 Matroska source on a DVD: pictures 3003 ticks apart, AC-3 frames 2880, and
    // dvdauthor takes the title without a warning; on a program stream the MP2 frames 2160.
    void matroskaClockOnDisc_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<long long>("soundStep");
        QTest::newRow("DVD, AC-3") << 4 << 2880LL;
        QTest::newRow("program stream, MPEG-1 Layer II") << 0 << 2160LL;
    }
    void matroskaClockOnDisc() {
        QFETCH(int, kind);
        QFETCH(long long, soundStep);
        const QString out = path(QString("ntsc-%1.mpg").arg(kind));
        const ProgramRun run = convert("ntsc.mkv", kind, out);
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        const QMap<long long, int> picture = PtsSteps(out, "v:0");
        const QMap<long long, int> sound = PtsSteps(out, "a:0");
        QVERIFY2(picture.size() == 1 && picture.firstKey() == 3003, qPrintable("picture: " + StepsText(picture)));
        QVERIFY2(sound.size() == 1 && sound.firstKey() == soundStep, qPrintable("sound: " + StepsText(sound)));
        if (kind != 4) return;
        if (QStandardPaths::findExecutable("dvdauthor").isEmpty()) QFAIL("dvdauthor is not installed");
        const QString work = path("dvd");
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        const ProgramRun title = RunProgram("dvdauthor", {"-o", work + "/dvd", "-t", out}, work, {"VIDEO_FORMAT=NTSC"});
        QVERIFY2(title.exitCode == 0 && AuthoringComplaints(title.all()).isEmpty(), qPrintable(title.all()));
    }

    // MP4 from the same source: one picture duration (1001 at 30000) and one sound duration
    // (1024 samples), and the index before the media.
    void matroskaClockInMp4_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("MP4") << 7;
        QTest::newRow("MP4 AVC") << 8;
    }
    void matroskaClockInMp4() {
        QFETCH(int, kind);
        const QString out = path(QString("ntsc-%1.mp4").arg(kind));
        const ProgramRun run = convert("ntsc.mkv", kind, out);
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        const Mp4Layout layout = ReadMp4(out);
        const qsizetype moov = layout.top.indexOf("moov"), mdat = layout.top.indexOf("mdat");
        QVERIFY2(moov > 0 && mdat > moov, qPrintable(layout.top.join(' ')));
        QCOMPARE(layout.durations.size(), 2);
        QStringList tables;
        for (const auto& track : layout.durations) {
            QStringList entries;
            for (const auto& [count, duration] : track) entries << QString("%1x%2").arg(count).arg(duration);
            tables << entries.join(' ');
        }
        QVERIFY2(tables.contains("90x1001") && tables.filter(QRegularExpression("^\\d+x1024$")).size() == 1,
                 qPrintable(tables.join(" | ")));
    }

    // A hole in a source's pictures is no jitter: the pictures after it keep their time (on the
    // grid: the hole is 16 frames), none is moved up to close it.
    void gapKept() {
        const QString out = path("gap.mp4");
        const ProgramRun run = convert("gap.mkv", 8, out);
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        const Mp4Layout layout = ReadMp4(out);
        QCOMPARE(layout.durations.size(), 1);
        QList<QPair<quint32, quint32>> expected{{29, 1001}, {1, 16 * 1001}, {45, 1001}};
        QCOMPARE(layout.durations[0], expected);
    }

    // Program and transport streams: the duration is the clip's length and the position reached
    // at the end is too, not the length plus the time its clock started at.
    void streamDurations_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<double>("seconds");
        QTest::newRow("program stream of 5 s") << "five.mpg" << 5.0;
        QTest::newRow("transport stream of 8 s") << "eight.ts" << 8.0;
    }
    void streamDurations() {
        QFETCH(QString, source);
        QFETCH(double, seconds);
        const QString out = path(source + ".mpg");
        const ProgramRun run = convert(source, 1, out, {"--progress", "json"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        QJsonObject last;
        for (const QByteArray& line : run.out.split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value("type").toString() == "progress") last = object;
        }
        QVERIFY2(!last.isEmpty(), qPrintable(run.all()));
        const double duration = last.value("duration").toDouble(-1);
        const double position = last.value("position").toDouble(-1);
        QVERIFY2(std::abs(duration - seconds) <= 0.1, qPrintable(QString("duration %1 s").arg(duration)));
        QVERIFY2(std::abs(position - seconds) <= 0.1, qPrintable(QString("position %1 s").arg(position)));
        QCOMPARE(last.value("percent").toDouble(), 100.0);
    }
};

QTEST_GUILESS_MAIN(SourceTimesTest)
#include "tst_source_times.moc"
