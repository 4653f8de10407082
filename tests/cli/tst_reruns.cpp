// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line converter's outputs as a batch user meets them: converters racing for one
// folder, a folder converted twice, a run stopped and run again, a run that fails. A file under
// an output's final name is always a complete output, and no two runs ever write one file.
#include "support/json_progress.h"
#include "support/media.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace mpegconv::testing;

namespace {

constexpr int kRunMs = 180000;  // a guard against a hang, far above any conversion here

// The paths that the closing lines "Done: PATH, SIZE, ..." name.
QStringList DoneFiles(const QString& err) {
    QStringList files;
    static const QRegularExpression done("^Done: (.+), [0-9.]+ (?:bytes|kB|MB|GB), ", QRegularExpression::MultilineOption);
    for (auto it = done.globalMatch(err); it.hasNext();) files << it.next().captured(1);
    return files;
}

QStringList FilesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Every line of the converter's two channels, for a failure's message.
QString Both(QProcess& cli) {
    return QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError());
}

}  // namespace

class RerunsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }
    QStringList settings() const { return {"--settings-dir", path("settings"), "--no-gpu"}; }

private slots:
    void initTestCase() {
        QDir().mkpath(path("settings"));
        // Camera cards: the same stem in several folders and containers.
        for (const QString& folder : {"a", "b", "c", "same"}) QDir().mkpath(path(folder));
        QVERIFY2(MakeClip("h264-aac.mp4", path("a/clip.mp4")).isEmpty(), "mp4");
        QVERIFY2(MakeClip("wmv2-wma2.wmv", path("b/clip.wmv")).isEmpty(), "wmv");
        QVERIFY2(MakeClip("mjpeg-pcm.avi", path("c/clip.avi")).isEmpty(), "avi");
        QVERIFY(QFile::copy(path("a/clip.mp4"), path("same/clip.mp4")));
        QVERIFY(QFile::copy(path("c/clip.avi"), path("same/clip.avi")));
        QVERIFY(QFile::copy(path("b/clip.wmv"), path("same/other.wmv")));
    }

    // Converters started at the same moment on inputs of one stem, into one folder: each
    // "Done" names a file of its own, every file in the folder is one of them and decodes
    // cleanly. A converter that finds the name held by a running conversion (here, in the second
    // row, the test holds it as a running converter does), or finds it finished from another
    // input, takes the input's next name instead.
    void racingConvertersNeverShareAFile_data() {
        QTest::addColumn<bool>("nameHeld");
        QTest::newRow("three converters at once") << false;
        QTest::newRow("the name held by a running conversion") << true;
    }
    void racingConvertersNeverShareAFile() {
        QFETCH(bool, nameHeld);
        const QString out = path(nameHeld ? "race-held" : "race");
        QDir().mkpath(out);
        int holder = -1;
        if (nameHeld) {
            holder = ::open(QFile::encodeName(out + "/clip.mpg.part").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(holder >= 0);
            QCOMPARE(::flock(holder, LOCK_EX), 0);
        }
        const QStringList inputs = nameHeld ? QStringList{path("a/clip.mp4")}
                                            : QStringList{path("a/clip.mp4"), path("b/clip.wmv"), path("c/clip.avi")};
        std::vector<std::unique_ptr<QProcess>> runs;
        for (const QString& input : inputs) {
            auto cli = std::make_unique<QProcess>();
            cli->start(CliProgram(), settings() + QStringList{"--kind", "dvd", "--progress", "none", "-o", out, input});
            runs.push_back(std::move(cli));
        }
        QStringList done;
        for (auto& cli : runs) {
            QVERIFY(cli->waitForFinished(kRunMs));
            const QString err = QString::fromUtf8(cli->readAllStandardError());
            const QString all = QString::fromUtf8(cli->readAllStandardOutput()) + err;
            const QStringList files = DoneFiles(all);
            QVERIFY2(cli->exitCode() == 0 && files.size() == 1, qPrintable(all));
            done << files;
        }
        if (holder >= 0) {
            ::close(holder);
            QVERIFY(QFile::remove(out + "/clip.mpg.part"));
            QCOMPARE(done, QStringList{out + "/clip.mp4.mpg"});
        }
        QCOMPARE(done.size(), inputs.size());
        QStringList names;
        for (const QString& file : done) {
            QCOMPARE(DecodeErrors(file), QString());
            QVERIFY(Probe(file).stream("video"));
            names << QFileInfo(file).fileName();
        }
        names.sort();
        QCOMPARE(FilesIn(out), names);
    }

    // A folder converted twice with --skip-existing: the second run converts nothing and leaves
    // every output as it was; the names are fixed and readable, one stem's inputs told apart.
    // Without --skip-existing or -y an existing output is kept and its input fails.
    void rerunWithSkipExistingChangesNothing() {
        const QString out = path("twice");
        QDir().mkpath(out);
        const QStringList arguments = settings() + QStringList{"--kind", "0", "--progress", "none", "--skip-existing", "-o",
                                                               out, path("same/clip.mp4"), path("same/clip.avi"),
                                                               path("same/other.wmv")};
        const ProgramRun first = RunProgram(CliProgram(), arguments, {}, {}, kRunMs);
        QVERIFY2(first.exitCode == 0, qPrintable(first.all()));
        QCOMPARE(FilesIn(out), (QStringList{"clip.mp4.mpg", "clip.mpg", "other.mpg"}));
        for (const QString& name : FilesIn(out)) QCOMPARE(DecodeErrors(out + "/" + name), QString());
        const QMap<QString, QString> before = FolderSnapshot(out);

        const ProgramRun second = RunProgram(CliProgram(), arguments, {}, {}, kRunMs);
        QVERIFY2(second.exitCode == 0, qPrintable(second.all()));
        QVERIFY2(second.all().contains("Summary: 3 files, 0 converted, 3 skipped"), qPrintable(second.all()));
        QVERIFY2(second.all().contains("Skipped: " + path("same/clip.avi") + ": " + out + "/clip.mpg exists already"),
                 qPrintable(second.all()));
        QVERIFY(DoneFiles(second.all()).isEmpty());
        QCOMPARE(FolderSnapshot(out), before);

        QStringList plain = arguments;
        plain.removeAll("--skip-existing");
        const ProgramRun third = RunProgram(CliProgram(), plain, {}, {}, kRunMs);
        QCOMPARE(third.exitCode, 1);
        QVERIFY2(third.all().contains("exists already"), qPrintable(third.all()));
        QCOMPARE(FolderSnapshot(out), before);

        // Another card's clip of the same name, in a later run: not skipped for the first card's
        // output, but converted under its own next name; and skipped when run again.
        const QStringList other = settings() + QStringList{"--kind", "0", "--progress", "none", "--skip-existing", "-o",
                                                           out, path("b/clip.wmv")};
        const ProgramRun card = RunProgram(CliProgram(), other, {}, {}, kRunMs);
        QVERIFY2(card.exitCode == 0, qPrintable(card.all()));
        QCOMPARE(DoneFiles(card.all()), QStringList{out + "/clip.wmv.mpg"});
        QCOMPARE(DecodeErrors(out + "/clip.wmv.mpg"), QString());
        for (auto it = before.begin(); it != before.end(); ++it) QCOMPARE(FolderSnapshot(out).value(it.key()), it.value());
        const QMap<QString, QString> withCard = FolderSnapshot(out);
        const ProgramRun cardAgain = RunProgram(CliProgram(), other, {}, {}, kRunMs);
        QVERIFY2(cardAgain.exitCode == 0 && cardAgain.all().contains("Skipped: "), qPrintable(cardAgain.all()));
        QCOMPARE(FolderSnapshot(out), withCard);
    }

    // SIGTERM in the middle of a file: the part converted so far is kept, playable, under the
    // work name, and the converter says where; the final name stays free. The same command run
    // again converts the file whole, replaces the part, and ends with one complete output.
    void stoppedRunIsResumed() {
        QString complaint;
        const QString longClip = LongClip(dir_.path(), &complaint);
        QVERIFY2(!longClip.isEmpty(), qPrintable(complaint));
        const QString out = path("resume");
        QDir().mkpath(out);
        const QString final = out + "/" + QFileInfo(longClip).completeBaseName() + ".mpg";
        const QString part = final + ".part";
        // A picture of 1280 × 720 and progress every 0.1 s: an idle machine converts the clip at
        // its plain size in about a second, too soon to be stopped in the middle.
        const QStringList arguments = settings() + QStringList{"--kind", "0", "--size", "1280x720", "--progress", "json",
                                                               "--progress-interval", "0.1", "--skip-existing", "-o",
                                                               out, longClip};

        QProcess cli;
        cli.start(CliProgram(), arguments);
        QVERIFY(cli.waitForStarted());
        JsonProgressWatch progress(cli);
        QCOMPARE(progress.waitForPosition(1, kRunMs), QString());
        QVERIFY(!QFile::exists(final));
        QVERIFY(QFile::exists(part));
        QCOMPARE(::kill(static_cast<pid_t>(cli.processId()), SIGTERM), 0);
        QVERIFY(cli.waitForFinished(60000));
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        QCOMPARE(cli.exitCode(), 143);
        QVERIFY2(err.contains("the part converted so far is kept in " + part), qPrintable(err));
        QVERIFY(!QFile::exists(final));
        const MediaInfo stopped = Probe(part);
        QVERIFY2(stopped.ok, qPrintable(stopped.error));
        QVERIFY(stopped.duration > 0.5 && stopped.duration < kLongClipSeconds - 5);
        QCOMPARE(DecodeErrors(part), QString());

        // A kept part is no output: --skip-existing converts the input again.
        const ProgramRun again = RunProgram(CliProgram(), arguments, {}, {}, kRunMs);
        QVERIFY2(again.exitCode == 0, qPrintable(again.all()));
        QCOMPARE(FilesIn(out), QStringList{QFileInfo(final).fileName()});
        const MediaInfo whole = Probe(final);
        QVERIFY2(whole.ok, qPrintable(whole.error));
        QVERIFY2(std::abs(whole.duration - kLongClipSeconds) < 1, qPrintable(QString::number(whole.duration)));
        QCOMPARE(DecodeErrors(final), QString());
    }

    // A run that fails leaves nothing under the final name, and no work file either: a full
    // disk in the middle of the file (the process's file size limit, which binds root too), an
    // input that cannot be decoded.
    void failedRunLeavesNothing_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<qint64>("sizeLimit");
        QTest::newRow("disk full in the middle") << "a/clip.mp4" << qint64(64 * 1024);
        QTest::newRow("undecodable input") << "garbage.mp4" << qint64(0);
    }
    void failedRunLeavesNothing() {
        QFETCH(QString, input);
        QFETCH(qint64, sizeLimit);
        if (input == "garbage.mp4") QVERIFY(WriteAll(path(input), QByteArray(4096, 'x')));
        const QString out = path("fails-" + QString::number(sizeLimit));
        QDir().mkpath(out);
        QProcess cli;
        if (sizeLimit > 0) {
            cli.setChildProcessModifier([sizeLimit] {
                // Past the limit a write fails with EFBIG instead of ending the process.
                ::signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit {};
                ::getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = static_cast<rlim_t>(sizeLimit);
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        }
        cli.start(CliProgram(), settings() + QStringList{"--kind", "0", "--progress", "none", "-o", out, path(input)});
        QVERIFY(cli.waitForFinished(kRunMs));
        const QString all = Both(cli);
        QCOMPARE(cli.exitCode(), 1);
        QVERIFY2(all.contains("Failed: "), qPrintable(all));
        QVERIFY2(FilesIn(out).isEmpty(), qPrintable(FilesIn(out).join(' ') + "\n" + all));
    }
};

QTEST_GUILESS_MAIN(RerunsTest)
#include "tst_reruns.moc"
