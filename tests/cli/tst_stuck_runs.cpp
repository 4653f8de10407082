// SPDX-License-Identifier: GPL-2.0-or-later
// Runs whose source stops answering its reads (a dead network mount, stood in for by a preloaded
// library that holds every read of the input) end within a bound after a stop signal or a stall,
// with the right exit code and a message that says the output is incomplete; a SIGHUP that the
// converter was started with ignored (nohup) stays ignored.
#include "support/media.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

using namespace mpegconv::testing;

namespace {

// A guard far above the bounds the converter keeps (a 2 s drain, a 5 s teardown, the 30 s stall
// and examination checks), so that a converter that hangs fails the test instead of the suite.
constexpr int kGuardMs = 90000;

}  // namespace

class StuckRunsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString clip_;
    QString path(const QString& name) const { return dir_.filePath(name); }

    // The converter with reads of `input` held while the trigger file exists; true once started.
    [[nodiscard]] bool startStalled(QProcess& process, const QString& input, const QString& output, const QString& program = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", qEnvironmentVariable("MPEGCONV_STALLED_READS"));
        env.insert("MPEGCONV_STALL_FILE", input);
        env.insert("MPEGCONV_STALL_TRIGGER", path("trigger"));
        env.insert("MPEGCONV_STALL_RELEASE", path("release"));
        env.insert("MPEGCONV_STALL_HELD", path("held"));
        process.setProcessEnvironment(env);
        // Messages and progress are on stderr; read as one stream.
        process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{"--settings-dir", path("settings"), "--kind", "0", "--progress", "plain",
                              "--progress-interval", "0.5", input, output};
        if (program.isEmpty()) {
            process.start(CliProgram(), arguments);
        } else {
            process.start(program, QStringList{CliProgram()} + arguments);
        }
        return process.waitForStarted(10000);
    }
    // Waits until the converter's output holds `text`; what was read is kept in `out`.
    static bool waitForOutput(QProcess& process, QByteArray& out, const QByteArray& text) {
        QDeadlineTimer deadline(kGuardMs);
        while (!out.contains(text)) {
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning) return false;
            process.waitForReadyRead(200);
            out += process.readAllStandardOutput();
        }
        return true;
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("MPEGCONV_STALLED_READS"), "run through CTest");
        QString error;
        clip_ = LongClip(dir_.path(), &error);
        QVERIFY2(!clip_.isEmpty(), qPrintable(error));
        QDir().mkpath(path("settings"));
    }

    void cleanup() {
        // Threads still held in a read (of a converter killed by the guard) may end.
        QVERIFY(WriteAll(path("release"), {}));
        QFile::remove(path("trigger"));
        QFile::remove(path("held"));
        QFile::remove(path("release"));
    }

    void endsWithinABound_data() {
        QTest::addColumn<bool>("whileExamined");  // reads stop before the run, else during it
        QTest::addColumn<int>("stopSignal");      // 0: none, the converter's own checks end it
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("said");    // on stderr
        QTest::newRow("run, SIGTERM") << false << SIGTERM << 143 << QStringList{"abandoned", "is incomplete"};
        QTest::newRow("run, SIGINT") << false << SIGINT << 130 << QStringList{"abandoned", "is incomplete"};
        QTest::newRow("run, SIGHUP") << false << SIGHUP << 129 << QStringList{"abandoned", "is incomplete"};
        QTest::newRow("run, stall") << false << 0 << 1
                                    << QStringList{"has not progressed for 30 seconds", "abandoned", "is incomplete"};
        QTest::newRow("examination, SIGTERM") << true << SIGTERM << 143 << QStringList{"interrupted"};
        QTest::newRow("examination, stall") << true << 0 << 1 << QStringList{"could not be examined", "do not answer"};
    }
    void endsWithinABound() {
        QFETCH(bool, whileExamined);
        QFETCH(int, stopSignal);
        QFETCH(int, exitCode);
        QFETCH(QStringList, said);
        const QString output = path("out.mpg");
        QFile::remove(output);
        if (whileExamined) QVERIFY(WriteAll(path("trigger"), {}));

        QProcess converter;
        QVERIFY(startStalled(converter, clip_, output));
        QByteArray out;
        if (!whileExamined) {
            QVERIFY2(waitForOutput(converter, out, "Converting "), out.constData());
            QVERIFY(WriteAll(path("trigger"), {}));
        }
        // The source is stuck in a read now.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("held")), kGuardMs);
        if (stopSignal) ::kill(static_cast<pid_t>(converter.processId()), stopSignal);

        QVERIFY2(converter.waitForFinished(kGuardMs), "the converter did not end");
        out += converter.readAllStandardOutput();
        const QString err = QString::fromUtf8(out);
        QCOMPARE(converter.exitStatus(), QProcess::NormalExit);
        QVERIFY2(converter.exitCode() == exitCode, qPrintable(err));
        for (const QString& text : said) QVERIFY2(err.contains(text), qPrintable(err));
        QVERIFY2(!err.contains("CRITICAL"), qPrintable(err));
    }

    // SIGHUP stops a run like Ctrl-C, unless the converter was started with it ignored (nohup):
    // then the run goes on, and SIGTERM still stops it.
    void hangupIgnoredUnderNohup_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("plain") << QString() << 129;
        QTest::newRow("nohup") << QString("nohup") << 143;
    }
    void hangupIgnoredUnderNohup() {
        QFETCH(QString, program);
        QFETCH(int, exitCode);
        const QString output = path("hup.mpg");
        QFile::remove(output);
        QProcess converter;
        QVERIFY(startStalled(converter, clip_, output, program));
        QByteArray out;
        QVERIFY2(waitForOutput(converter, out, "Converting "), out.constData());
        // The part holds pictures before the hangup: a stop before anything reached the
        // multiplexer leaves a part with nothing to play, which is not what this checks.
        QDeadlineTimer deadline(kGuardMs);
        while (QFileInfo(output + ".part").size() < 256 * 1024 && !deadline.hasExpired() &&
               converter.state() == QProcess::Running) {
            converter.waitForReadyRead(200);
            out += converter.readAllStandardOutput();
        }
        QVERIFY2(converter.state() == QProcess::Running, out.constData());
        ::kill(static_cast<pid_t>(converter.processId()), SIGHUP);
        int expected = exitCode;
        if (!program.isEmpty()) {
            // Still converting: another progress line comes (or, on a fast machine, the run
            // reaches its end), then SIGTERM ends it.
            const int lines = static_cast<int>(out.count("% ("));
            while (out.count("% (") < lines + 1 && !deadline.hasExpired() &&
                   converter.state() == QProcess::Running) {
                converter.waitForReadyRead(200);
                out += converter.readAllStandardOutput();
            }
            if (converter.state() == QProcess::Running) ::kill(static_cast<pid_t>(converter.processId()), SIGTERM);
            else expected = 0;
        }
        QVERIFY2(converter.waitForFinished(kGuardMs), "the converter did not end");
        out += converter.readAllStandardOutput();
        QCOMPARE(converter.exitStatus(), QProcess::NormalExit);
        QVERIFY2(converter.exitCode() == expected, out.constData());
        if (expected == 0) {
            // The hangup went unheard and the run ended as a whole file.
            QVERIFY2(out.contains("Done: "), out.constData());
            QVERIFY(Probe(output).ok);
            return;
        }
        // Stopped as STOP stops: the part written so far plays, under its work name.
        QVERIFY2(out.contains("Stopped: "), out.constData());
        QVERIFY(Probe(output + ".part").ok);
    }
};

QTEST_GUILESS_MAIN(StuckRunsTest)
#include "tst_stuck_runs.moc"
