// The command-line converter as a user runs it: a good conversion, and bad inputs that must fail
// quickly with their cause.
#include "support/media.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace mpegconv::testing;

namespace {

struct Result {
    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;
};

Result RunCli(const QStringList& arguments) {
    QProcess process;
    process.start(qEnvironmentVariable("MPEGCONV_CLI", "mpegconv-cli"), arguments);
    Result result;
    if (!process.waitForStarted(10000)) return result;
    // A guard against a hang, far above what any case here needs.
    result.finished = process.waitForFinished(120000);
    if (!result.finished) { process.kill(); process.waitForFinished(); }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

class CliTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

private slots:
    void initTestCase() {
        QVERIFY2(MakeClip("h264-aac.mp4", path("clip.mp4")).isEmpty(), "clip");
        QDir().mkpath(path("settings"));
    }

    void convertsWithAProposedName() {
        const Result r = RunCli({"--settings-dir", path("settings"), "--kind", "0", path("clip.mp4")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY(r.out.contains("EC_COMPLETE - All data from a particular stream has been rendered."));
        const QStringList made = QDir(dir_.path()).entryList({"clip_*.mpg"});
        QCOMPARE(made.size(), 1);
        QVERIFY(QRegularExpression("^clip_\\d{8}_\\d{6}\\.mpg$").match(made.front()).hasMatch());
        const MediaInfo info = Probe(path(made.front()));
        QVERIFY(info.ok && info.stream("video") && info.stream("audio"));
        QVERIFY(DecodeErrors(path(made.front())).isEmpty());
    }

    void kindIsForThisRunOnly() {
        const Result r = RunCli({"--settings-dir", path("settings"), "--kind", "7", "--no-gpu",
                                 path("clip.mp4"), path("given.mp4")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY(Probe(path("given.mp4")).format.contains("mp4"));
        QVERIFY(!QFile::exists(path("settings/muxerconfig.cfg")));
    }

    void badInputFailsWithItsCause_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("cause");
        QTest::newRow("missing file") << "missing.avi" << "out.mpg" << "not found";
        QTest::newRow("empty file") << "empty.avi" << "out.mpg" << "empty";
        QTest::newRow("random bytes") << "noise.mp4" << "out.mpg" << "cannot be decoded";
        QTest::newRow("truncated mp4") << "truncated.mp4" << "out.mpg" << "cannot be decoded";
        QTest::newRow("folder as input") << "settings" << "out.mpg" << "folder";
        QTest::newRow("output folder missing") << "clip.mp4" << "nowhere/out.mpg" << "does not exist";
        QTest::newRow("unwritable output") << "clip.mp4" << "<unwritable>" << "writ";
        QTest::newRow("bad kind") << "clip.mp4" << "out.mpg" << "--kind";
    }
    void badInputFailsWithItsCause() {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, cause);
        WriteFile(path("empty.avi"), {});
        QByteArray noise(64 * 1024, '\0');
        for (auto& b : noise) b = char(QRandomGenerator::global()->generate());
        WriteFile(path("noise.mp4"), noise);
        QFile clip(path("clip.mp4"));
        QVERIFY(clip.open(QIODevice::ReadOnly));
        WriteFile(path("truncated.mp4"), clip.read(clip.size() / 3));

        QString outputPath = path(output);
        if (output == "<unwritable>") {
            // Permission bits do not stop root; a folder of the kernel's does.
            QDir().mkpath(path("locked"));
            QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::ExeOwner);
            outputPath = geteuid() == 0 ? "/proc/sys/out.mpg" : path("locked/out.mpg");
        }
        QStringList arguments{"--settings-dir", path("settings"), path(input), outputPath};
        if (QString(QTest::currentDataTag()) == "bad kind") arguments.prepend("12"), arguments.prepend("--kind");
        const Result r = RunCli(arguments);
        QVERIFY(r.finished);
        QVERIFY2(r.exitCode != 0 && r.exitCode != -1, qPrintable(r.out + r.err));
        QVERIFY2(r.err.contains(cause, Qt::CaseInsensitive), qPrintable(r.err));
        QVERIFY(!r.err.contains("CRITICAL"));
    }
};

QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
