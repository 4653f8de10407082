// The command-line converter as a user runs it: a good conversion, and bad inputs that must fail
// quickly with their cause.
#include "filters/video_scaler.h"
#include "pipeline/settings_files.h"
#include "support/media.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

struct Result {
    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;
};

Result RunCli(const QStringList& arguments) {
    // A guard against a hang, far above what any case here needs.
    const ProgramRun run = RunProgram(CliProgram(), arguments, {}, {}, 120000);
    return Result{run.exitCode, run.finished, QString::fromUtf8(run.out), QString::fromUtf8(run.err)};
}

}  // namespace

class CliTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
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
        WriteAll(path("empty.avi"), {});
        // The same bytes on every run, so that a failure can be reproduced.
        QRandomGenerator random(20261212);
        QByteArray noise(64 * 1024, '\0');
        for (auto& b : noise) b = char(random.generate());
        WriteAll(path("noise.mp4"), noise);
        const QByteArray clip = ReadAll(path("clip.mp4"));
        QVERIFY(!clip.isEmpty());
        WriteAll(path("truncated.mp4"), clip.left(clip.size() / 3));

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

    // However the output names the input, the input is refused as output and stays whole.
    void outputThatIsTheInputIsRefused_data() {
        QTest::addColumn<QString>("output");
        QTest::newRow("same path") << "same/in.mp4";
        QTest::newRow("dotted path") << "same/x/../in.mp4";
        QTest::newRow("symbolic link") << "same/link.mp4";
        QTest::newRow("hard link") << "same/hard.mp4";
    }
    void outputThatIsTheInputIsRefused() {
        QFETCH(QString, output);
        QDir().mkpath(path("same/x"));
        QFile::remove(path("same/in.mp4"));
        QVERIFY(QFile::copy(path("clip.mp4"), path("same/in.mp4")));
        QFile::remove(path("same/link.mp4"));
        QFile::remove(path("same/hard.mp4"));
        QVERIFY(QFile::link(path("same/in.mp4"), path("same/link.mp4")));
        QCOMPARE(::link(QFile::encodeName(path("same/in.mp4")).constData(), QFile::encodeName(path("same/hard.mp4")).constData()), 0);
        const QByteArray before = ReadAll(path("same/in.mp4"));

        for (const QStringList& extra : {QStringList{}, QStringList{"--overwrite"}}) {
            const Result r = RunCli(QStringList{"--settings-dir", path("settings")} + extra + QStringList{path("same/in.mp4"), path(output)});
            QVERIFY2(r.exitCode != 0 && r.finished, qPrintable(r.out + r.err));
            QVERIFY2(r.err.contains("is the input file"), qPrintable(r.err));
            QCOMPARE(ReadAll(path("same/in.mp4")), before);
        }
    }

    void existingOutputIsKeptUnlessOverwriteIsGiven() {
        WriteAll(path("taken.mpg"), "keep me");
        const Result kept = RunCli({"--settings-dir", path("settings"), path("clip.mp4"), path("taken.mpg")});
        QVERIFY(kept.exitCode != 0);
        QVERIFY2(kept.err.contains("exists already"), qPrintable(kept.err));
        QCOMPARE(ReadAll(path("taken.mpg")), QByteArray("keep me"));

        const Result replaced = RunCli({"--settings-dir", path("settings"), "-y", path("clip.mp4"), path("taken.mpg")});
        QVERIFY2(replaced.exitCode == 0, qPrintable(replaced.err));
        QVERIFY(Probe(path("taken.mpg")).ok);
    }

    void proposedNamesNeverTakeAFile() {
        // Two runs in the same second propose the same stamped name; the second gets a counter.
        QDir().mkpath(path("twice"));
        QVERIFY(QFile::copy(path("clip.mp4"), path("twice/clip.mp4")));
        const QString stamped = path("twice/clip_" + QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss") + ".mpg");
        WriteAll(stamped, "earlier");
        for (int run = 0; run < 2; ++run) {
            const Result r = RunCli({"--settings-dir", path("settings"), "--kind", "0", path("twice/clip.mp4")});
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        }
        const QStringList made = QDir(path("twice")).entryList({"clip_*.mpg"});
        QVERIFY2(made.size() >= 3, qPrintable(made.join(' ')));  // the earlier file and two new ones
        QCOMPARE(ReadAll(stamped).left(7), QByteArray("earlier"));
    }

    // An MP4 whose index survives but whose data was cut: the conversion says how much is
    // missing and fails with its own code, instead of a silent success.
    void cutInputIsReported() {
        QCOMPARE(RunFfmpeg(ClipArguments("h264-aac.mp4", 4.0) + QStringList{"-movflags", "+faststart"}, path("whole.mp4")),
                 QString());
        const QByteArray whole = ReadAll(path("whole.mp4"));
        WriteAll(path("cut.mp4"), whole.left(whole.size() * 55 / 100));
        const Result r = RunCli({"--settings-dir", path("settings"), "--kind", "0", path("cut.mp4"), path("cut.mpg")});
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains("ends at") && r.err.contains("4.0"), qPrintable(r.err));
        QVERIFY(Probe(path("cut.mpg")).ok);  // what there was is still written
    }

    // A 4096-wide source fits MPEG-2 only scaled down; an explicit 4096-wide output is refused.
    void oversizedPictures() {
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=4096x2304:rate=25:duration=0.2", "-c:v", "libx264",
                            "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                           path("4k.mp4")),
                 QString());
        const Result scaled = RunCli({"--settings-dir", path("settings"), "--kind", "0", path("4k.mp4"), path("4k.mpg")});
        QVERIFY2(scaled.exitCode == 0, qPrintable(scaled.err));
        QVERIFY2(scaled.out.contains("scaled to 4094"), qPrintable(scaled.out));
        const MediaInfo info = Probe(path("4k.mpg"));
        QVERIFY2(info.ok && info.stream("video"), qPrintable(info.error));
        QCOMPARE(info.stream("video")->width, 4094);
        QCOMPARE(info.stream("video")->height, 2302);
        QCOMPARE(DecodeErrors(path("4k.mpg")), QString());

        QDir().mkpath(path("custom4k"));
        auto scaler = VideoScalerFilter::Create();
        QVERIFY(scaler);
        ScalerSettings custom = scaler->Settings();
        custom.sizeMode = ScalerSettings::kSizeCustom;
        custom.width = 4096;
        custom.height = 2304;
        QCOMPARE(QString::fromStdString(scaler->SetSettings(custom)), QString());
        QVERIFY(SaveSettings(scaler.get(), path("custom4k/scalerconfig.cfg").toStdString()).has_value());
        const Result refused = RunCli({"--settings-dir", path("custom4k"), "--kind", "0", path("4k.mp4"), path("4k-custom.mpg")});
        QVERIFY(refused.exitCode != 0);
        QVERIFY2(refused.err.contains("larger than MPEG-2 can carry"), qPrintable(refused.err));
    }

    // Arguments that are not files, or names that look like options.
    void argumentsAreFileNames_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("cause");
        QTest::newRow("FIFO as input") << QStringList{"<fifo>", "fifo-out.mpg"} << "not a regular file";
        QTest::newRow("device as input") << QStringList{"/dev/zero", "zero-out.mpg"} << "not a regular file";
        QTest::newRow("GStreamer option as a file name") << QStringList{"--", "--gst-version"} << "not found";
        QTest::newRow("dash name after --") << QStringList{"--", "-clip.mp4", "dash-out.mpg"} << "";
    }
    void argumentsAreFileNames() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, cause);
        QFile::remove(path("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
        QFile::remove(path("-clip.mp4"));
        QVERIFY(QFile::copy(path("clip.mp4"), path("-clip.mp4")));
        QStringList resolved{"--settings-dir", path("settings")};
        for (const QString& a : arguments) {
            if (a == "<fifo>") resolved << path("fifo");
            else if (a.endsWith(".mpg") || a == "-clip.mp4") resolved << (a == "-clip.mp4" ? a : path(a));
            else resolved << a;
        }
        const ProgramRun cli = RunProgram(CliProgram(), resolved, dir_.path());
        const QString err = QString::fromUtf8(cli.err);
        const QString out = QString::fromUtf8(cli.out);
        if (cause.isEmpty()) {
            QVERIFY2(cli.exitCode == 0, qPrintable(err));
        } else {
            QVERIFY2(cli.exitCode > 0 && err.contains(cause), qPrintable(out + err));
            QVERIFY(!out.contains("GStreamer"));
        }
    }
};

QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
