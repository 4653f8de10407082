// SPDX-License-Identifier: GPL-2.0-or-later
// Damaged inputs through the command-line converter into the output kinds they tripped: a run
// ends as "Done" (exit 0, or 3 when the output is short) only with an output that ffprobe reads
// back, a whole "Done" only when the output holds what ffmpeg decodes of the input, and anything
// else is a failure with its reason. Each damaged file is made here from generated clips, as a
// bad copy, a cut download or a bad sector leaves it.
#include "support/media.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>

using namespace mpegconv::testing;

namespace {

// How much of a file ffmpeg decodes: where its last decoded frame ends (a container without
// timestamps, as AVI, is as long as the frames it holds).
double DecodedSeconds(const QString& path) {
    const ProgramRun run = RunProgram("ffmpeg", {"-v", "quiet", "-stats", "-i", path, "-f", "null", "-"});
    double seconds = 0;
    for (const QString& field : QString::fromUtf8(run.err).split(QRegularExpression("\\s+"))) {
        if (!field.startsWith("time=")) continue;
        const QStringList hms = field.mid(5).split(':');
        if (hms.size() == 3) seconds = std::max(seconds, hms[0].toDouble() * 3600 + hms[1].toDouble() * 60 + hms[2].toDouble());
    }
    return seconds;
}

// The AVI chunks of the media list: offset and size of each, in file order.
QList<QPair<int, int>> AviChunks(const QByteArray& avi) {
    QList<QPair<int, int>> chunks;
    int at = avi.indexOf("movi") + 4;
    const int index = avi.indexOf("idx1");
    while (at > 4 && at + 8 <= (index > 0 ? index : avi.size())) {
        quint32 size = 0;
        std::memcpy(&size, avi.constData() + at + 4, 4);
        chunks.append({at, int(size)});
        at += 8 + int(size) + int(size & 1);
    }
    return chunks;
}

}  // namespace

class DamagedInputsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

private slots:
    void initTestCase() {
        QDir().mkpath(path("settings"));
        QVERIFY2(MakeClip("mjpeg-pcm.avi", path("clip.avi")).isEmpty(), "avi");
        QVERIFY2(MakeClip("pcm.wav", path("clip.wav")).isEmpty(), "wav");
        QVERIFY2(MakeClip("wmv2-wma2.wmv", path("clip.wmv"), 3.05).isEmpty(), "wmv");
        QVERIFY2(MakeClip("h264-aac.mp4", path("clip.mp4")).isEmpty(), "mp4");
        // The two lavfi sources of a clip, encoded as a WebM.
        QVERIFY2(RunFfmpeg(ClipArguments("mjpeg-pcm.avi").mid(0, 8) +
                               QStringList{"-c:v", "libvpx", "-b:v", "300k", "-c:a", "libvorbis", "-f", "webm"},
                           path("clip.webm"))
                     .isEmpty(),
                 "webm");

        const QByteArray avi = ReadAll(path("clip.avi"));
        const QByteArray wav = ReadAll(path("clip.wav"));
        const QByteArray webm = ReadAll(path("clip.webm"));
        QByteArray wmv = ReadAll(path("clip.wmv"));
        QByteArray mp4 = ReadAll(path("clip.mp4"));
        // An AVI's headers on a WAV file's sound: what a bad copy between two files leaves.
        QVERIFY(WriteAll(path("avi-on-wav.avi"), avi.left(4096) + wav.mid(4096)));
        // A download cut at two thirds: the header still says two seconds.
        QVERIFY(WriteAll(path("cut.webm"), webm.left(webm.size() * 2 / 3)));
        // Bytes changed all through the file; the same on every run.
        QByteArray changed = webm;
        QRandomGenerator random(2312);
        for (int i = 0; i < 24; ++i) changed[256 + int(random.bounded(changed.size() - 256))] = char(random.bounded(256));
        QVERIFY(WriteAll(path("changed.webm"), changed));
        // A download cut at a third: the index at the end is gone, the headers say 50 frames.
        QVERIFY(WriteAll(path("cut.avi"), avi.left(avi.size() / 3)));
        // The index is gone and a chunk header at 40 % is broken: the demultiplexer stops there,
        // ffmpeg finds the next chunk and decodes all 50 frames.
        const QList<QPair<int, int>> chunks = AviChunks(avi);
        QVERIFY(chunks.size() > 50);
        QByteArray broken = avi.left(avi.indexOf("idx1"));
        broken.replace(chunks[chunks.size() * 2 / 5].first, 8, QByteArray(8, '\xff'));
        QVERIFY(WriteAll(path("broken-chunk.avi"), broken));
        // A bad sector: 32 KB of zeros in the middle of a WMV.
        wmv.replace(wmv.size() / 2 - 16384, 32768, QByteArray(32768, '\0'));
        QVERIFY(WriteAll(path("zeroed.wmv"), wmv));
        // The same in an MP4: pictures and sound of the middle are lost, their times kept.
        mp4.replace(mp4.size() / 2 - 16384, 32768, QByteArray(32768, '\0'));
        QVERIFY(WriteAll(path("zeroed.mp4"), mp4));
    }

    void endsHonestly_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("kind");
        // "whole": exit 0 with all ffmpeg decodes; "short": exit 3 with the warning; "any": an
        // honest end of either kind, or a failure with its reason.
        QTest::addColumn<QString>("expected");
        const struct {
            const char* input;
            const char* expected;
            const char* intoAvi;  // an AVI has no timestamps: a gap of lost frames shortens it
        } inputs[] = {{"avi-on-wav.avi", "any", "any"},     {"cut.webm", "short", "short"},
                      {"changed.webm", "any", "any"},       {"cut.avi", "short", "short"},
                      {"broken-chunk.avi", "short", "short"}, {"zeroed.wmv", "whole", "short"},
                      {"zeroed.mp4", "whole", "short"}};
        for (const auto& in : inputs)
            for (const char* kind : {"mpeg2-ps", "dvd", "avi", "mp4", "mp4-avc"})
                QTest::addRow("%s into %s", in.input, kind)
                    << in.input << kind << (std::strcmp(kind, "avi") == 0 ? in.intoAvi : in.expected);
    }
    void endsHonestly() {
        QFETCH(QString, input);
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        // Without an extension: the converter gives the output the kind's.
        const QString output = path("out/" + QString(QTest::currentDataTag()).replace(' ', '_').replace('.', '-'));
        QDir().mkpath(path("out"));
        // A guard against a hang: the stalled runs this table was made for took 30 s and more.
        const ProgramRun run = RunProgram(CliProgram(),
                                          {"--settings-dir", path("settings"), "--kind", kind, "--progress", "none",
                                           path(input), output},
                                          {}, {}, 120000);
        const QString err = QString::fromUtf8(run.err);
        QVERIFY2(run.finished, "no end within two minutes");
        QVERIFY2(run.exitCode == 0 || run.exitCode == 1 || run.exitCode == 3, qPrintable(err));
        const QStringList written = QDir(path("out")).entryList({QFileInfo(output).fileName() + ".*"}, QDir::Files);

        if (run.exitCode == 1) {
            QVERIFY2(expected == "any", qPrintable(err));
            QVERIFY2((QString::fromUtf8(run.out) + err).contains("Failed: "), qPrintable(err));
            return;
        }
        QVERIFY2(err.contains("Done") || QString::fromUtf8(run.out).contains("Done"), qPrintable(err));
        QCOMPARE(written.size(), 1);
        const MediaInfo result = Probe(path("out/" + written.front()));
        QVERIFY2(result.ok && !result.streams.isEmpty(), qPrintable("\"Done\" with an output ffprobe rejects: " + result.error));
        const double held = DecodedSeconds(path(input));
        const double got = DecodedSeconds(path("out/" + written.front()));
        if (run.exitCode == 0) {
            QVERIFY2(expected != "short", qPrintable(QString("whole at %1 s of %2 s").arg(got).arg(held)));
            QVERIFY2(got >= held - 0.5, qPrintable(QString("whole at %1 s of the %2 s ffmpeg decodes").arg(got).arg(held)));
        } else {
            QVERIFY2(expected != "whole", qPrintable(err));
            QVERIFY2(err.contains("Warning: the output "), qPrintable(err));
        }
    }
};

QTEST_GUILESS_MAIN(DamagedInputsTest)
#include "tst_damaged_inputs.moc"
