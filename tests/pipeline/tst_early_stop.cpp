// SPDX-License-Identifier: GPL-2.0-or-later
// Ending an encoding before its input ends: without a window (the drain into each kind of
// container), and in the command-line converter (Ctrl-C, and its progress line on a terminal).
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "filters/multiplexer/multiplexer.h"
#include "pipeline/conversion_job.h"
#include "pipeline/encode_start.h"
#include "pipeline/filter_slots.h"
#include "pipeline/graph_reset.h"
#include "pipeline/output_claim.h"
#include "pipeline/settings_files.h"
#include "platform/event_describer.h"
#include "platform/multimedia_timer.h"
#include "support/json_progress.h"
#include "support/media.h"
#include "support/pipeline_rig.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QSignalSpy>
#include <QtTest>

#include <signal.h>

#include <algorithm>
#include <stdexcept>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

constexpr int kEncodeWaitMs = 120000;  // a guard against a hang, far above any encoding here

}  // namespace

class EarlyStopTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString longClip_;
    QString path(const QString& name) const { return dir_.filePath(name); }
    // The hidden file in which an MP4's media wait beside the output until the end.
    static QString MediaPart(const QString& output) {
        return QString::fromStdString(MultiplexerFilter::MediaPartPath(output.toStdString()));
    }
    // Names in the output's folder that begin with a dot: what a run may leave behind.
    QStringList HiddenLeft() const {
        return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).filter(QRegularExpression("^\\."));
    }

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        SetSettingsFolder(dir_.path().toStdString() + "/");
        QString complaint;
        longClip_ = LongClip(dir_.path(), &complaint);
        QVERIFY2(!longClip_.isEmpty(), qPrintable(complaint));
    }

    // Settings that the filters throw on end START as a refusal; nothing leaves the face's
    // handler, nothing runs, and the job takes the next START.
    void throwingSettingsRefuseTheStart() {
        WindowlessGraph rig;
        ConversionJob job(rig.graph, rig.Slots());
        QSignalSpy refused(&job, &ConversionJob::refused);
        JobRequest request;
        request.input = longClip_.toStdString();
        request.output = path("refused.mpg").toStdString();
        request.configure = [](FilterSlots&) -> std::string { throw std::runtime_error("the settings cannot be read"); };
        job.Start(request);
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.first().first().toString(), QString("the settings cannot be read"));
        QVERIFY(!job.Busy());
        QVERIFY(!EncodingRuns(rig.graph));
        QVERIFY(!QFile::exists(path("refused.mpg")));
    }

    void drainFinishesTheContainer_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("extension");
        QTest::newRow("MPEG-2 program stream") << 0 << "mpg";
        QTest::newRow("AVI: the index is written last") << 5 << "avi";
        QTest::newRow("MP4: the movie header is written at the end of the stream") << 7 << "mp4";
    }

    void drainFinishesTheContainer() {
        QFETCH(int, kind);
        QFETCH(QString, extension);
        QCOMPARE(StoreKind(kind), QString());
        const QString output = path("stopped-" + QString::number(kind) + "." + extension);
        // Until the run completes the output is written under its work name.
        const QString work = QString::fromStdString(WorkFileName(output.toStdString()));

        WindowlessGraph rig;
        TFilterGraph& graph = rig.graph;
        ConversionJob job(graph, rig.Slots());
        QSignalSpy completed(&job, &ConversionJob::completed);
        QSignalSpy failed(&job, &ConversionJob::failed);
        QSignalSpy stopped(&job, &ConversionJob::stopped);
        QVERIFY(!EncodingRuns(graph));

        JobRequest request;
        request.input = longClip_.toStdString();
        request.output = output.toStdString();
        request.configure = [](FilterSlots& filters) {
            RefreshFilterSettings(filters, false);
            return std::string();
        };
        job.Start(request);
        QTRY_VERIFY_WITH_TIMEOUT(job.CurrentState() != ConversionJob::State::Examining, kEncodeWaitMs);
        QCOMPARE(job.CurrentState(), ConversionJob::State::Running);
        QVERIFY(EncodingRuns(graph));
        auto position = [&] { return job.Snapshot(1).reading.position.value_or(0) / 1e7; };
        QTRY_VERIFY_WITH_TIMEOUT(position() >= 2.0 || !job.Busy(), kEncodeWaitMs);
        QVERIFY2(job.Busy(), "the encoding ended before it could be stopped; the clip is too short for this machine");

        // An MP4's media wait on the output's disk, not in the system's temporary folder.
        if (kind == 7) QVERIFY2(QFile::exists(MediaPart(work)), qPrintable(HiddenLeft().join(' ')));
        QVERIFY(QFile::exists(work));
        QVERIFY(!QFile::exists(output));

        const double atStop = position();
        // The drain reports back by signal: STOP itself returns at once, and the event loop
        // (the window's timers and repaints) turns while the encoders and the multiplexer finish.
        job.Stop();
        QCOMPARE(job.CurrentState(), ConversionJob::State::Stopping);
        QVERIFY(stopped.wait(10000));
        QCOMPARE(stopped.front().front().toBool(), true);  // the end was reached: the file plays
        QVERIFY(!EncodingRuns(graph));
        QVERIFY(graph.Active());
        // The drained end belongs to the stop: no completion, no failure.
        QCOMPARE(completed.size(), 0);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(job.LastOutcome(), ConversionJob::Outcome::Stopped);
        // The last reading holds where the drain ended, with nothing of the graph kept.
        QVERIFY(!job.Session().MediaSeeking);
        QVERIFY(position() >= atStop);
        QVERIFY2(HiddenLeft().isEmpty(), qPrintable(HiddenLeft().join(' ')));

        // A stopped run's part keeps its work name: the final name is for complete outputs.
        QCOMPARE(QString::fromStdString(job.WorkFile()), work);
        QVERIFY(!QFile::exists(output));
        const MediaInfo info = Probe(work);
        QVERIFY2(info.ok, qPrintable(info.error));
        QVERIFY(info.stream("video") && info.stream("audio"));
        QVERIFY2(info.duration >= atStop - 0.5 && info.duration < kLongClipSeconds - 5,
                 qPrintable(QString("duration %1, position at the stop %2").arg(info.duration).arg(atStop)));
        QCOMPARE(DecodeErrors(work), QString());
    }

    // Ctrl-C, a shutdown's SIGTERM and a closed terminal's SIGHUP all finish the file as STOP does.
    void stopSignalDrainsAndFails_data() {
        QTest::addColumn<int>("stopSignal");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("Ctrl-C") << int(SIGINT) << 130;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
        QTest::newRow("SIGHUP") << int(SIGHUP) << 129;
    }
    void stopSignalDrainsAndFails() {
        QFETCH(int, stopSignal);
        QFETCH(int, exitCode);
        const QString output = path(QString("interrupted-%1.mp4").arg(stopSignal));
        const QString work = QString::fromStdString(WorkFileName(output.toStdString()));
        QProcess cli;
        cli.start(CliProgram(), {"--settings-dir", dir_.path(), "--kind", "7", "--no-gpu", "--progress", "json", longClip_, output});
        QVERIFY(cli.waitForStarted(10000));
        // Once the position moves, the encoding runs (an MP4's media waits in a temporary file
        // until its end, so the output's size tells nothing).
        JsonProgressWatch progress(cli);
        QCOMPARE(progress.waitForPosition(1, kEncodeWaitMs), QString());
        QCOMPARE(::kill(static_cast<pid_t>(cli.processId()), stopSignal), 0);
        QVERIFY(cli.waitForFinished(30000));

        const QString err = QString::fromUtf8(cli.readAllStandardError());
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), exitCode);
        QVERIFY2(err.contains("interrupted"), qPrintable(err));
        QVERIFY(!QString::fromUtf8(progress.output()).contains("EC_COMPLETE"));
        QVERIFY2(!QFile::exists(MediaPart(work)), qPrintable(HiddenLeft().join(' ')));
        // The part stays under its work name, and the converter says so.
        QVERIFY2(err.contains("kept in " + work), qPrintable(err));
        QVERIFY(!QFile::exists(output));

        const MediaInfo info = Probe(work);
        QVERIFY2(info.ok, qPrintable(info.error));
        QVERIFY(info.duration > 0 && info.duration < kLongClipSeconds - 5);
        QCOMPARE(DecodeErrors(work), QString());
    }

    // A kind-7 conversion that runs to its end through the command line: the index first, and the
    // file that held the media meanwhile is gone.
    void completedMp4LeavesNoMediaPart() {
        QTemporaryDir folder;
        const QString clip = folder.filePath("clip.mp4");
        QVERIFY2(MakeClip("h264-aac.mp4", clip).isEmpty(), "clip");
        const QString output = folder.filePath("done.mp4");
        QProcess cli;
        cli.start(CliProgram(), {"--settings-dir", dir_.path(), "--kind", "7", "--no-gpu", clip, output});
        QVERIFY(cli.waitForFinished(kEncodeWaitMs));
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
        QVERIFY(QFileInfo(output).size() > 0);
        const QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(left, (QStringList{"clip.mp4", "done.mp4"}));
        QVERIFY(!QFile::exists(MediaPart(output)));
        QFile file(output);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(1 << 16);
        QVERIFY2(head.indexOf("moov") >= 0 && head.indexOf("moov") < head.indexOf("mdat"), "moov after mdat");
    }

    void progressLineOnATerminal() {
        // util-linux `script` gives the converter a terminal of its own.
        const QString script = QStandardPaths::findExecutable("script");
        if (script.isEmpty()) QSKIP("no `script` to run the converter on a terminal");
        const QString command = QString("'%1' --settings-dir '%2' --kind 0 '%3' '%4'")
                                    .arg(CliProgram(), dir_.path(), longClip_, path("terminal.mpg"));
        QProcess run;
        run.start(script, {"-qec", command, "/dev/null"});
        QVERIFY(run.waitForFinished(kEncodeWaitMs));
        // The terminal carries the converter's standard error too: a failure shows its cause.
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        QVERIFY2(run.exitCode() == 0, qPrintable(QString("exit code %1:\n%2").arg(run.exitCode()).arg(out.right(8000))));

        // The line is rewritten in place: percentage, position and total, speed, time left,
        // frames; it ends before the next event.
        const QRegularExpression line(
            "\\r(\\d+) %  \\d\\d:\\d\\d:\\d\\d of \\d\\d:\\d\\d:\\d\\d  (\\d+\\.\\d\\d|--)x real time  "
            "ETA (\\d\\d:\\d\\d:\\d\\d|--:--:--)  \\d+ frames (\\d+\\.\\d|--) fps\\x1b\\[K");
        QList<int> bars;
        for (auto it = line.globalMatch(out); it.hasNext();) bars << it.next().captured(1).toInt();
        QVERIFY2(bars.size() >= 2, qPrintable(out.left(400)));
        QVERIFY(std::is_sorted(bars.begin(), bars.end()));
        QVERIFY(bars.back() > bars.front());
        QVERIFY(out.contains(QRegularExpression("\\x1b\\[K\\r?\\nEC_COMPLETE - ")));
    }
};

QTEST_GUILESS_MAIN(EarlyStopTest)
#include "tst_early_stop.moc"
