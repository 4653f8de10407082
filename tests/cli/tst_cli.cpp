// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line converter as a user runs it: a good conversion, and bad inputs that must fail
// quickly with their cause.
#include "elements/elements.h"
#include "filters/video_scaler/video_scaler.h"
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

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

// The outcome of one converter run, with both output streams decoded as UTF-8; RunCli fills every
// field from the ProgramRun, so the defaults of -1 and false show only in a Result built some
// other way.
struct Result {
    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;
};

// Runs the converter with the given arguments and empty values for the working folder and the
// parameter after it; the exit code and the finished flag pass through unchanged.
Result RunCli(const QStringList& arguments) {
    // A guard against a hang, far above what any case here needs.
    const ProgramRun run = RunProgram(CliProgram(), arguments, {}, {}, 120000);
    return Result{run.exitCode, run.finished, QString::fromUtf8(run.out), QString::fromUtf8(run.err)};
}

}  // namespace

// Each case starts the built converter as a separate process and looks only at its exit code, its
// two output streams and the files it leaves in one temporary folder; cases run in declaration
// order, and they all rely on what initTestCase made.
class CliTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Nested names such as "settings/muxerconfig.cfg" give paths inside subfolders of the
    // temporary folder.
    QString path(const QString& name) const { return dir_.filePath(name); }

private slots:
    // Order matters here: GStreamer is set up before the elements register, and clip.mp4 and the
    // settings folder must exist before any case runs.
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        // MakeClip returns an empty string when it succeeds, so any other text is its error.
        QVERIFY2(MakeClip("h264-aac.mp4", path("clip.mp4")).isEmpty(), "clip");
        // An empty settings folder that every run receives through --settings-dir, so each run
        // reads only what the cases put there.
        QDir().mkpath(path("settings"));
    }

    // With no output named, the converter proposes one beside the input. This case runs first, so
    // the root folder holds no other clip_*.mpg file and exactly one match is expected.
    void convertsWithAProposedName() {
        const Result r = RunCli({"--settings-dir", path("settings"), "--kind", "0", path("clip.mp4")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // The completion message goes to standard error with the rest of the progress text.
        QVERIFY(r.err.contains("EC_COMPLETE - All data from a particular stream has been rendered."));
        // Standard output is for what a script asked for, and it asked for nothing here.
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
        const QStringList made = QDir(dir_.path()).entryList({"clip_*.mpg"});
        QCOMPARE(made.size(), 1);
        // The proposed name is the input's stem, an underscore, eight digits, an underscore, six
        // digits and ".mpg".
        QVERIFY(QRegularExpression("^clip_\\d{8}_\\d{6}\\.mpg$").match(made.front()).hasMatch());
        // Both a video and an audio stream must be present, and DecodeErrors must return an empty
        // string, meaning a clean decode.
        const MediaInfo info = Probe(path(made.front()));
        QVERIFY(info.ok && info.stream("video") && info.stream("audio"));
        QVERIFY(DecodeErrors(path(made.front())).isEmpty());
    }

    // --kind 7 together with an output named .mp4 must produce an MP4, and the kind must not be
    // stored: no muxer settings file may appear in the settings folder afterwards.
    void kindIsForThisRunOnly() {
        const Result r = RunCli({"--settings-dir", path("settings"), "--kind", "7", "--no-gpu",
                                 path("clip.mp4"), path("given.mp4")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY(Probe(path("given.mp4")).format.contains("mp4"));
        QVERIFY(!QFile::exists(path("settings/muxerconfig.cfg")));
    }

    // Each row gives an input name, an output name and a fragment that standard error must
    // contain, compared case-insensitively; "writ" matches both "write" and "writable".
    void badInputFailsWithItsCause_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("cause");
        // missing.avi is never created, so this row reaches the converter's not-found path.
        QTest::newRow("missing file") << "missing.avi" << "out.mpg" << "not found";
        QTest::newRow("empty file") << "empty.avi" << "out.mpg" << "empty";
        QTest::newRow("random bytes") << "noise.mp4" << "out.mpg" << "cannot be decoded";
        QTest::newRow("truncated mp4") << "truncated.mp4" << "out.mpg" << "cannot be decoded";
        // "settings" is the folder made in initTestCase, given here as an input.
        QTest::newRow("folder as input") << "settings" << "out.mpg" << "folder";
        QTest::newRow("output folder missing") << "clip.mp4" << "nowhere/out.mpg" << "does not exist";
        QTest::newRow("unwritable output") << "clip.mp4" << "<unwritable>" << "writ";
        QTest::newRow("bad kind") << "clip.mp4" << "out.mpg" << "--kind";
    }
    // The fixture files are rebuilt for every row; their content is the same each time, so
    // rebuilding does no harm.
    void badInputFailsWithItsCause() {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, cause);
        // A file of zero bytes for the "empty file" row.
        QVERIFY(WriteAll(path("empty.avi"), {}));
        // The same bytes on every run, so that a failure can be reproduced.
        QRandomGenerator random(20261212);
        // 64 KiB of generated bytes. Each generate() gives 32 bits, and the cast to char keeps
        // only the low byte.
        QByteArray noise(64 * 1024, '\0');
        for (auto& b : noise) b = char(random.generate());
        QVERIFY(WriteAll(path("noise.mp4"), noise));
        const QByteArray clip = ReadAll(path("clip.mp4"));
        QVERIFY(!clip.isEmpty());
        // The first third of the real clip, rounded down: a 30000-byte clip gives 10000 bytes.
        QVERIFY(WriteAll(path("truncated.mp4"), clip.left(clip.size() / 3)));

        QString outputPath = path(output);
        // "<unwritable>" is a tag, not a path; it is replaced here by a location where the output
        // cannot be created.
        if (output == "<unwritable>") {
            // Permission bits do not stop root; a folder of the kernel's does.
            QDir().mkpath(path("locked"));
            // The owner keeps read and execute but loses write, so a user other than root can
            // enter the folder but cannot create a file in it.
            QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::ExeOwner);
            outputPath = geteuid() == 0 ? "/proc/sys/out.mpg" : path("locked/out.mpg");
        }
        QStringList arguments{"--settings-dir", path("settings"), path(input), outputPath};
        // The comma operator runs two prepends: the first puts "12" at the front and the second
        // puts "--kind" before it, giving "--kind 12 --settings-dir …".
        if (QString(QTest::currentDataTag()) == "bad kind") arguments.prepend("12"), arguments.prepend("--kind");
        const Result r = RunCli(arguments);
        // The run must have finished (not been stopped by the time guard) and given a real nonzero
        // code; -1 is rejected as well as 0.
        QVERIFY(r.finished);
        QVERIFY2(r.exitCode != 0 && r.exitCode != -1, qPrintable(r.out + r.err));
        QVERIFY2(r.err.contains(cause, Qt::CaseInsensitive), qPrintable(r.err));
        // The cause must be reported by the converter itself, with no GLib critical message on
        // standard error.
        QVERIFY(!r.err.contains("CRITICAL"));
    }

    // However the output names the input, the input is refused as output and stays whole.
    void outputThatIsTheInputIsRefused_data() {
        // Each row names the same input a different way, relative to the temporary folder.
        QTest::addColumn<QString>("output");
        QTest::newRow("same path") << "same/in.mp4";
        // This resolves to same/in.mp4 only because same/x exists; the mkpath below creates it.
        QTest::newRow("dotted path") << "same/x/../in.mp4";
        QTest::newRow("symbolic link") << "same/link.mp4";
        QTest::newRow("hard link") << "same/hard.mp4";
    }
    void outputThatIsTheInputIsRefused() {
        QFETCH(QString, output);
        // Every row rebuilds the input and both links. QFile::copy, QFile::link and ::link all
        // fail when the target exists, hence the removals first.
        QDir().mkpath(path("same/x"));
        QFile::remove(path("same/in.mp4"));
        QVERIFY(QFile::copy(path("clip.mp4"), path("same/in.mp4")));
        QFile::remove(path("same/link.mp4"));
        QFile::remove(path("same/hard.mp4"));
        QVERIFY(QFile::link(path("same/in.mp4"), path("same/link.mp4")));
        // A hard link shares the input's inode, so comparing path strings cannot reveal that it is
        // the same file; ::link returns 0 on success.
        QCOMPARE(::link(QFile::encodeName(path("same/in.mp4")).constData(), QFile::encodeName(path("same/hard.mp4")).constData()), 0);
        const QByteArray before = ReadAll(path("same/in.mp4"));

        // Each row runs twice, once without and once with --overwrite; the refusal must happen
        // both times.
        for (const QStringList& extra : {QStringList{}, QStringList{"--overwrite"}}) {
            const Result r = RunCli(QStringList{"--settings-dir", path("settings")} + extra +
                                    QStringList{path("same/in.mp4"), "-o", path(output)});
            QVERIFY2(r.exitCode != 0 && r.finished, qPrintable(r.out + r.err));
            QVERIFY2(r.err.contains("is the input file"), qPrintable(r.err));
            // A byte-for-byte comparison, so even a partial write to the input fails the case.
            QCOMPARE(ReadAll(path("same/in.mp4")), before);
        }
    }

    // What the names mean does not depend on how many a shell's pattern matched, nor on -y: every
    // name is an input, except a second of two that does not exist yet. An existing file is
    // replaced only when named with -o and -y.
    void namesMeanTheSameWhateverExists_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("unchanged");  // byte for byte
        QTest::addColumn<int>("made");               // new files in the folder, each decoding cleanly
        QTest::addColumn<QString>("replaced");       // a file that must now be media
        QTest::addColumn<QString>("said");           // on standard error
        // a.mpg, b.mpg and c.mpg are copies of an MP4 under .mpg names. With two names where the
        // second already exists, both count as inputs, giving two new files.
        QTest::newRow("glob of two with -y") << QStringList{"-y", "a.mpg", "b.mpg"} << 0 << QStringList{"a.mpg", "b.mpg"} << 2
                                             << "" << "b.mpg exists, so it is converted as an input and not replaced";
        QTest::newRow("glob of three with -y") << QStringList{"-y", "a.mpg", "b.mpg", "c.mpg"} << 0
                                               << QStringList{"a.mpg", "b.mpg", "c.mpg"} << 3 << "" << "Summary: 3 files, 3 converted";
        // new.mpg does not exist, so it becomes the output; a.mpg stays as it was.
        QTest::newRow("input and a new output") << QStringList{"a.mpg", "new.mpg"} << 0 << QStringList{"a.mpg"} << 1 << "new.mpg"
                                                << "into " + path("names/new.mpg");
        // taken.mpg exists, so it is taken as an input; it holds text, so it fails to decode, the
        // run exits 1 and a.mpg is still converted.
        QTest::newRow("existing second name, not media") << QStringList{"-y", "a.mpg", "taken.mpg"} << 1
                                                         << QStringList{"a.mpg", "taken.mpg"} << 1 << "" << "cannot be decoded";
        // With -o, an existing target is refused unless -y is also given.
        QTest::newRow("-o FILE that exists") << QStringList{"a.mpg", "-o", "taken.mpg"} << 1 << QStringList{"taken.mpg"} << 0
                                             << "" << "(-y replaces it)";
        QTest::newRow("-o FILE that exists, -n") << QStringList{"-n", "a.mpg", "-o", "taken.mpg"} << 1 << QStringList{"taken.mpg"}
                                                 << 0 << "" << "(-n keeps every existing file)";
        QTest::newRow("-o FILE that exists, -y") << QStringList{"-y", "a.mpg", "-o", "taken.mpg"} << 0 << QStringList{"a.mpg"} << 0
                                                 << "taken.mpg" << "Done: " + path("names/taken.mpg");
    }
    // The folder is rebuilt for every row, so one row's outputs never reach the next.
    void namesMeanTheSameWhateverExists() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, unchanged);
        QFETCH(int, made);
        QFETCH(QString, replaced);
        QFETCH(QString, said);
        const QString folder = path("names");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        for (const char* name : {"a.mpg", "b.mpg", "c.mpg"}) QVERIFY(QFile::copy(path("clip.mp4"), folder + "/" + name));
        // Holds plain text, not media, so a replaced file can be told apart by whether it probes.
        QVERIFY(WriteAll(folder + "/taken.mpg", "keep me"));
        QMap<QString, QByteArray> before;
        for (const QString& name : unchanged) before[name] = ReadAll(folder + "/" + name);
        // A snapshot taken before the run. Only names absent from it count as added, so a replaced
        // file is not counted: in the "-o FILE that exists, -y" row, taken.mpg is replaced and
        // "made" is 0.
        const QStringList listed = QDir(folder).entryList(QDir::Files);

        // Runs inside the folder, so the bare names in each row resolve there.
        const ProgramRun run = RunProgram(CliProgram(), QStringList{"--settings-dir", path("settings"), "--kind", "0"} + arguments,
                                          folder, {}, 120000);
        const QString err = QString::fromUtf8(run.err);
        QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + "\n" + err));
        QVERIFY2(err.contains(said), qPrintable(err));
        for (const QString& name : unchanged) QVERIFY2(ReadAll(folder + "/" + name) == before[name], qPrintable(name));
        QStringList added = QDir(folder).entryList(QDir::Files);
        // removeOne drops one occurrence of each earlier name, leaving only files the run created.
        for (const QString& name : listed) added.removeOne(name);
        QCOMPARE(added.size(), made);
        for (const QString& name : added) QCOMPARE(DecodeErrors(folder + "/" + name), QString());
        // A replaced file must now probe as media; the "keep me" text would not.
        if (!replaced.isEmpty()) QVERIFY2(Probe(folder + "/" + replaced).ok, qPrintable(replaced));
    }

    // What the converter answers before it converts anything; run in the clip's folder.
    void answersBeforeConverting_data() {
        // The exit codes in these rows are 2 for a command line refused as a whole and 1 when a
        // single file fails.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("onStdout");
        QTest::addColumn<QString>("said");
        QTest::newRow("mistyped option") << QStringList{"--knd", "dvd", "clip.mp4"} << 2 << false
                                         << "unknown option --knd (did you mean --kind?)";
        QTest::newRow("mistyped setting") << QStringList{"--video-kpbs", "900", "clip.mp4"} << 2 << false
                                          << "unknown option --video-kpbs (did you mean --video-kbps?)";
        QTest::newRow("start of an option") << QStringList{"--show", "clip.mp4"} << 2 << false << "(did you mean --show-settings?)";
        QTest::newRow("nothing like it") << QStringList{"--zzzzzzzz", "clip.mp4"} << 2 << false << "unknown option --zzzzzzzz\n";
        // The version goes to standard output, since it is what the caller asked for.
        QTest::newRow("-v") << QStringList{"-v"} << 0 << true << "mpegconv-cli ";
        QTest::newRow("-y and -n") << QStringList{"-y", "-n", "clip.mp4"} << 2 << false << "cannot go together";
        QTest::newRow("jobs out of range") << QStringList{"-j", "0", "clip.mp4"} << 2 << false << "-j takes 1 to 16";
        QTest::newRow("dash as input") << QStringList{"-", "out.mpg"} << 2 << false << "\"-\" (standard input or output) cannot";
        QTest::newRow("dash as output") << QStringList{"clip.mp4", "-o", "-"} << 2 << false << "\"-\" (standard input or output)";
        QTest::newRow("dash after --") << QStringList{"--", "-"} << 2 << false << "a file named - is ./-";
        QTest::newRow("-o a file for several inputs") << QStringList{"-o", "clip.mp4", "clip.mp4", "clip.mp4"} << 2 << false
                                                      << "clip.mp4 is not a folder";
        QTest::newRow("--output-dir a file") << QStringList{"--output-dir", "clip.mp4", "clip.mp4"} << 2 << false
                                             << "the output folder clip.mp4 is not a folder";
        QTest::newRow("-o missing folder for several") << QStringList{"-o", "nowhere", "clip.mp4", "clip.mp4"} << 2 << false
                                                       << "the output folder does not exist: nowhere";
        // A folder named for the whole run is checked before anything is read (2); the folder of
        // one output file fails that file (1), as a missing input does.
        QTest::newRow("-o missing folder") << QStringList{"clip.mp4", "-o", "nowhere/"} << 2 << false
                                           << "the output folder does not exist: nowhere/";
        QTest::newRow("--output-dir missing") << QStringList{"--output-dir", "nowhere", "clip.mp4"} << 2 << false
                                              << "the output folder does not exist: nowhere";
        QTest::newRow("--settings-dir missing") << QStringList{"--settings-dir", "nowhere", "clip.mp4", "x.mpg"} << 2 << false
                                                << "settings folder does not exist: nowhere";
        QTest::newRow("OUTPUT in a missing folder") << QStringList{"clip.mp4", "nowhere/out.mpg"} << 1 << false
                                                    << "The output folder does not exist";
        QTest::newRow("-o FILE in a missing folder") << QStringList{"clip.mp4", "-o", "nowhere/out.mpg"} << 1 << false
                                                     << "The output folder does not exist";
        QTest::newRow("--output for several") << QStringList{"--output", "x.mpg", "clip.mp4", "clip.mp4"} << 2 << false
                                              << "--output names the output of one input";
        // Capital letters are accepted, and --show-settings prints to standard output the kind
        // with its extension and where the value came from.
        QTest::newRow("values in capitals") << QStringList{"--kind", "DVD", "--size", "720X576", "--progress", "JSON", "--show-settings"}
                                            << 0 << true << "output kind: DVD (.mpg)  [this run: --kind dvd]";
        QTest::newRow("bad value quoted as given") << QStringList{"--kind", "DVX", "clip.mp4"} << 2 << false << "not \"DVX\"";
    }
    // Compares the folder's listing before and after, folders included, to show that no row
    // creates anything, even when it fails.
    void answersBeforeConverting() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(bool, onStdout);
        QFETCH(QString, said);
        const QStringList before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const ProgramRun run = RunProgram(CliProgram(), QStringList{"--settings-dir", path("settings")} + arguments, dir_.path());
        // Both streams are shown on failure, because rows expect the text on either one.
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.all()));
        const QString text = QString::fromUtf8(onStdout ? run.out : run.err);
        QVERIFY2(text.contains(said), qPrintable(run.all()));
        QCOMPARE(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    // The usage text fits an 80-column terminal.
    void helpFitsEightyColumns() {
        const ProgramRun run = RunProgram(CliProgram(), {"--help"});
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = QString::fromUtf8(run.out).split('\n');
        // Requiring more than 40 lines stops empty or cut-short help from passing the width check.
        QVERIFY(lines.size() > 40);
        // QString::size counts UTF-16 code units, which matches the column count only for plain
        // text.
        for (const QString& line : lines) QVERIFY2(line.size() <= 80, qPrintable(QString("%1: %2").arg(line.size()).arg(line)));
    }

    // A name that is not valid UTF-8 is the file's name all the same: it is opened, and the
    // output beside it keeps its bytes.
    void fileNamesAreBytes() {
        const QString folder = path("bytes");
        QDir().mkpath(folder);
        // The shell makes the name: octal \352 is byte 0xEA, a UTF-8 lead byte not followed by
        // continuation bytes, so "f\352te.mp4" is not valid UTF-8. exec makes the converter's exit
        // code the shell's.
        const QString script = QString("cp '%1' \"$(printf 'f\\352te.mp4')\" && exec '%2' --settings-dir '%3' --kind 0 --progress none "
                                       "\"$(printf 'f\\352te.mp4')\"")
                                   .arg(path("clip.mp4"), CliProgram(), path("settings"));
        // Runs in the bytes folder, so the odd name is given to the converter as a relative path.
        const ProgramRun run = RunProgram("sh", {"-c", script}, folder);
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        // The folder read as bytes: QDir would decode the names.
        QByteArray written;
        DIR* listing = ::opendir(QFile::encodeName(folder).constData());
        QVERIFY(listing);
        while (const dirent* entry = ::readdir(listing)) {
            const QByteArray name(entry->d_name);
            // The output's name must start with the same raw bytes as the input's stem and then
            // "_"; when several names match, the last one read is kept.
            if (name.startsWith("f\xeate_") && name.endsWith(".mpg")) written = name;
        }
        ::closedir(listing);
        QVERIFY2(!written.isEmpty(), qPrintable(run.all()));
        const QByteArray plain = QFile::encodeName(folder + "/plain.mpg");
        // Renames the file to a plain ASCII name so a QString can name it for DecodeErrors without
        // losing the raw byte.
        QCOMPARE(::rename((QFile::encodeName(folder) + "/" + written).constData(), plain.constData()), 0);
        QCOMPARE(DecodeErrors(folder + "/plain.mpg"), QString());
    }

    // A reader that goes away early (| head -1) neither ends the conversion nor cuts its file:
    // the stream it read is no longer written, and the output is finished whole.
    void closedPipeLeavesACompleteOutput_data() {
        // A shell suffix that sets the progress format and sends one stream through head, which
        // reads one line and then exits, closing the pipe.
        QTest::addColumn<QString>("pipe");
        QTest::newRow("JSON on standard output") << "--progress json --progress-interval 0.1 | head -1";
        // Redirections apply left to right: standard error first goes to where standard output
        // points (the pipe), and then standard output goes to /dev/null, so head sees only the
        // progress text.
        QTest::newRow("text on standard error") << "--progress plain --progress-interval 0.1 2>&1 >/dev/null | head -1";
    }
    void closedPipeLeavesACompleteOutput() {
        QFETCH(QString, pipe);
        // The six-second clip is made once and reused by the second row; RunFfmpeg returns an
        // empty string on success.
        if (!QFileInfo::exists(path("six.mp4"))) {
            QCOMPARE(RunFfmpeg(ClipArguments("h264-aac.mp4", 6.0), path("six.mp4")), QString());
        }
        // Spaces in the row tag become dashes, giving for example
        // "piped-JSON-on-standard-output.mpg".
        const QString out = path(QString("piped-%1.mpg").arg(QTest::currentDataTag()).replace(' ', '-'));
        // ${PIPESTATUS[0]} is the converter's status rather than head's, which is why bash is used
        // and not sh.
        const QString command = QString("'%1' --settings-dir '%2' --kind 0 '%3' -o '%4' %5; exit ${PIPESTATUS[0]}")
                                    .arg(CliProgram(), path("settings"), path("six.mp4"), out, pipe);
        const ProgramRun run = RunProgram("bash", {"-c", command});
        QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + "\n" + run.all()));
        // The shell's standard output carries only what head printed: exactly one line.
        QCOMPARE(QString::fromUtf8(run.out).count('\n'), 1);  // what head read
        const MediaInfo info = Probe(out);
        QVERIFY2(info.ok, qPrintable(info.error));
        // The output must hold the whole clip, within 0.2 s of six seconds, proving that closing
        // the pipe did not end the conversion early.
        QVERIFY2(qAbs(info.duration - 6.0) < 0.2, qPrintable(QString::number(info.duration)));
        QCOMPARE(DecodeErrors(out), QString());
    }

    void proposedNamesNeverTakeAFile() {
        // Two runs in the same second propose the same stamped name; the second gets a counter.
        QDir().mkpath(path("twice"));
        QVERIFY(QFile::copy(path("clip.mp4"), path("twice/clip.mp4")));
        // Stamped from the test's own clock. If the second changes before the converter runs, its
        // proposed name differs, so the check below counts at least three files instead of an
        // exact number.
        const QString stamped = path("twice/clip_" + QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss") + ".mpg");
        QVERIFY(WriteAll(stamped, "earlier"));
        for (int run = 0; run < 2; ++run) {
            const Result r = RunCli({"--settings-dir", path("settings"), "--kind", "0", path("twice/clip.mp4")});
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        }
        const QStringList made = QDir(path("twice")).entryList({"clip_*.mpg"});
        QVERIFY2(made.size() >= 3, qPrintable(made.join(' ')));  // the earlier file and two new ones
        // The placeholder's seven bytes must still be there, showing that neither run wrote over
        // it.
        QCOMPARE(ReadAll(stamped).left(7), QByteArray("earlier"));
    }

    // An MP4 whose index survives but whose data was cut: the conversion says how much is
    // missing and fails with its own code, instead of a silent success.
    void cutInputIsReported() {
        // +faststart moves the MP4 index to the front of the file, so cutting the tail keeps the
        // index but loses media data.
        QCOMPARE(RunFfmpeg(ClipArguments("h264-aac.mp4", 4.0) + QStringList{"-movflags", "+faststart"}, path("whole.mp4")),
                 QString());
        const QByteArray whole = ReadAll(path("whole.mp4"));
        // Keeps 55% of the bytes, multiplying before dividing: 100000 bytes give 55000.
        QVERIFY(WriteAll(path("cut.mp4"), whole.left(whole.size() * 55 / 100)));
        const Result r = RunCli({"--settings-dir", path("settings"), "--kind", "0", path("cut.mp4"), path("cut.mpg")});
        QVERIFY(r.finished);
        // A cut input has its own exit code, 3, distinct from 1 and 2 in the other cases.
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains("ends at") && r.err.contains("4.0"), qPrintable(r.err));
        QVERIFY(Probe(path("cut.mpg")).ok);  // what there was is still written
    }

    // A 4096-wide source fits MPEG-2 only scaled down; an explicit 4096-wide output is refused.
    void oversizedPictures() {
        // A fraction of a second of a generated 4096×2304 test pattern, encoded to H.264 in 4:2:0.
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=4096x2304:rate=25:duration=0.2", "-c:v", "libx264",
                            "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                           path("4k.mp4")),
                 QString());
        const Result scaled = RunCli({"--settings-dir", path("settings"), "--kind", "0", path("4k.mp4"), path("4k.mpg")});
        QVERIFY2(scaled.exitCode == 0, qPrintable(scaled.err));
        // Without explicit settings the converter scales the picture down itself and reports the
        // new size; the expected result is 4094×2302.
        QVERIFY2(scaled.err.contains("scaled to 4094"), qPrintable(scaled.err));
        const MediaInfo info = Probe(path("4k.mpg"));
        QVERIFY2(info.ok && info.stream("video"), qPrintable(info.error));
        QCOMPARE(info.stream("video")->width, 4094);
        QCOMPARE(info.stream("video")->height, 2302);
        QCOMPARE(DecodeErrors(path("4k.mpg")), QString());

        QDir().mkpath(path("custom4k"));
        // A scaler filter is used only to write a settings file that asks for 4096×2304.
        // SetSettings returns an empty string, so the filter accepts the size, and the refusal
        // must come from the converter at run time.
        auto scaler = VideoScalerFilter::Create();
        QVERIFY(scaler);
        ScalerSettings custom = scaler->Settings();
        custom.sizeMode = ScalerSettings::kSizeCustom;
        custom.width = 4096;
        custom.height = 2304;
        QCOMPARE(QString::fromStdString(scaler->SetSettings(custom)), QString());
        QVERIFY(SaveSettings(scaler.get(), path("custom4k/scalerconfig.cfg").toStdString()).has_value());
        // Uses its own settings folder, so the custom size never reaches the other cases.
        const Result refused = RunCli({"--settings-dir", path("custom4k"), "--kind", "0", path("4k.mp4"), path("4k-custom.mpg")});
        QVERIFY(refused.exitCode != 0);
        QVERIFY2(refused.err.contains("larger than MPEG-2 can carry"), qPrintable(refused.err));
    }

    // Arguments that are not files, or names that look like options.
    void argumentsAreFileNames_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("cause");
        // "<fifo>" is replaced by the path of a named pipe made in the case.
        QTest::newRow("FIFO as input") << QStringList{"<fifo>", "fifo-out.mpg"} << "not a regular file";
        QTest::newRow("device as input") << QStringList{"/dev/zero", "zero-out.mpg"} << "not a regular file";
        // After "--", "--gst-version" must be taken as a missing file, not handled as a GStreamer
        // option; the check on standard output below relies on that.
        QTest::newRow("GStreamer option as a file name") << QStringList{"--", "--gst-version"} << "not found";
        // An empty cause means this row must succeed: the input begins with a dash and is
        // reachable only after "--".
        QTest::newRow("dash name after --") << QStringList{"--", "-clip.mp4", "dash-out.mpg"} << "";
    }
    void argumentsAreFileNames() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, cause);
        // mkfifo fails when the name exists, so the pipe is removed and made again for every row.
        QFile::remove(path("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
        QFile::remove(path("-clip.mp4"));
        QVERIFY(QFile::copy(path("clip.mp4"), path("-clip.mp4")));
        QStringList resolved{"--settings-dir", path("settings")};
        // Names ending in .mpg become absolute paths. "-clip.mp4" stays relative so the converter
        // still sees a leading dash, and the converter runs in the temporary folder so it
        // resolves; "--" and /dev/zero pass through unchanged.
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
            // Failure rows must exit with a positive code and state their cause on standard error.
            QVERIFY2(cli.exitCode > 0 && err.contains(cause), qPrintable(out + err));
            QVERIFY(!out.contains("GStreamer"));
        }
    }
};

// A main function with no GUI application object. The moc include after it is needed because a
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
