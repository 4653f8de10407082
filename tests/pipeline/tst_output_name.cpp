// SPDX-License-Identifier: GPL-2.0-or-later
// Output names: the date-time stamp, the proposal for a dropped file, the extension that the
// multiplexer's kind gives an output path, the folder the output dialog opens in, the fixed
// names of a run's outputs in one folder, and how a run claims its output's name.
#include "elements/elements.h"
#include "pipeline/output_claim.h"
#include "pipeline/output_name.h"
#include "platform/filter_interfaces.h"
#include "support/fake_filters.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

using namespace mpegconv;
using namespace mpegconv::testing;
using mpegconv::testing::BytesState;

namespace {

std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

class OutputNameTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); QVERIFY(mpegconv::RegisterElements()); }

    void stamp_data() {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("second");
        QTest::addColumn<QString>("stamp");
        QTest::newRow("last second of January") << 2024 << 1 << 31 << 23 << 59 << 59 << "20240131_235959";
        QTest::newRow("midnight, single digits padded") << 2025 << 3 << 4 << 0 << 5 << 6 << "20250304_000506";
        QTest::newRow("afternoon in 24-hour form") << 1999 << 12 << 9 << 13 << 0 << 0 << "19991209_130000";
    }
    void stamp() {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(int, second);
        QFETCH(QString, stamp);
        QCOMPARE(Q(DateTimeStamp(LocalTime(year, month, day, hour, minute, second))), stamp);
    }

    void stampOfNowHasFifteenCharacters() {
        const std::string now = DateTimeStampNow();
        QVERIFY2(std::regex_match(now, std::regex(R"(\d{8}_\d{6})")), now.c_str());
    }

    // Input less its final extension, "_", the stamp, the extension of the kind.
    void proposal_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("proposed");
        const QString s = "20240131_235959";
        QTest::newRow("windows path, kind 0") << "D:\\clips\\take.avi" << 0 << "D:\\clips\\take_" + s + ".mpg";
        QTest::newRow("linux path, kind 0") << "/clips/take.avi" << 0 << "/clips/take_" + s + ".mpg";
        QTest::newRow("no extension") << "D:\\clips\\take" << 0 << "D:\\clips\\take_" + s + ".mpg";
        QTest::newRow("dotted folder, windows") << "D:\\clips.avi\\take.avi" << 0 << "D:\\clips.avi\\take_" + s + ".mpg";
        QTest::newRow("dotted folder, no extension") << "/clips.avi/take" << 5 << "/clips.avi/take_" + s + ".avi";
        QTest::newRow("dot after a drive colon") << "D:take.x.avi" << 6 << "D:take.x_" + s + ".asf";
        QTest::newRow("drive colon after the dot") << "a.b:take" << 7 << "a.b:take_" + s + ".mp4";
        QTest::newRow("trailing dot") << "/clips/take." << 8 << "/clips/take_" + s + ".mp4";
        QTest::newRow("only the last extension") << "/clips/take.tar.avi" << 1 << "/clips/take.tar_" + s + ".mpg";
        QTest::newRow("kind 9: no extension") << "/clips/take.avi" << 9 << "/clips/take_" + s;
        QTest::newRow("kind 255: no extension") << "/clips/take.avi" << 255 << "/clips/take_" + s;
        QTest::newRow("non-ASCII and long") << "/médias/" + QString(300, 'x') + ".avi" << 0
                                             << "/médias/" + QString(300, 'x') + "_" + s + ".mpg";
    }
    void proposal() {
        QFETCH(QString, input);
        QFETCH(int, kind);
        QFETCH(QString, proposed);
        QCOMPARE(Q(ProposedOutputName(input.toStdString(), std::uint8_t(kind), "20240131_235959")), proposed);
    }

    // The live multiplexer's state decides the kind; without one there is no proposal.
    void proposalFromTheMultiplexersState_data() {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<bool>("failSave");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("kind 5") << QByteArray("\x05\x00\x01", 3) << false << "/c/take_20240131_235959.avi";
        QTest::newRow("empty state counts as kind 0") << QByteArray() << false << "/c/take_20240131_235959.mpg";
        QTest::newRow("save fails") << QByteArray("\x05", 1) << true << QString();
    }
    void proposalFromTheMultiplexersState() {
        QFETCH(QByteArray, state);
        QFETCH(bool, failSave);
        QFETCH(QString, proposed);
        BytesState muxer;
        muxer.bytes.assign(state.begin(), state.end());
        if (failSave) muxer.failSaveAfter = 0;
        const auto name = ProposedOutputNameFor(&muxer, "/c/take.avi", "20240131_235959");
        QCOMPARE(name.has_value(), !proposed.isNull());
        if (name) QCOMPARE(Q(*name), proposed);
        QVERIFY(!ProposedOutputNameFor(nullptr, "/c/take.avi", "20240131_235959"));
    }

    // The output path after the multiplexer's settings were saved with a kind.
    void extensionOfTheKind_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("result");
        QTest::newRow("kind 0 replaces .avi") << "D:\\out\\movie.avi" << 0 << "D:\\out\\movie.mpg";
        QTest::newRow("kind 4 keeps .mpg") << "D:\\out\\movie.mpg" << 4 << "D:\\out\\movie.mpg";
        QTest::newRow("kind 5 adds .avi") << "D:\\out\\movie" << 5 << "D:\\out\\movie.avi";
        QTest::newRow("kind 6, dotted folder") << "D:\\out.old\\movie" << 6 << "D:\\out.old\\movie.asf";
        QTest::newRow("kind 7") << "D:\\out\\movie.avi" << 7 << "D:\\out\\movie.mp4";
        QTest::newRow("kind 8") << "D:\\out\\movie.avi" << 8 << "D:\\out\\movie.mp4";
        QTest::newRow("kind 9 removes it") << "D:\\out\\movie.avi" << 9 << "D:\\out\\movie";
        QTest::newRow("kind 200 on a name without one") << "D:\\out\\movie" << 200 << "D:\\out\\movie";
        QTest::newRow("linux dotted folder") << "/out.old/movie" << 6 << "/out.old/movie.asf";
        QTest::newRow("linux path") << "/out/movie.mpg" << 5 << "/out/movie.avi";
        QTest::newRow("empty stays empty") << "" << 0 << "";
    }
    void extensionOfTheKind() {
        QFETCH(QString, output);
        QFETCH(int, kind);
        QFETCH(QString, result);
        QCOMPARE(Q(WithKindExtension(output.toStdString(), std::uint8_t(kind))), result);
    }

    // The output dialog's folder from the input dialog's last file.
    void outputDialogFolder_data() {
        QTest::addColumn<QString>("lastInput");
        QTest::addColumn<QString>("folder");
        QTest::newRow("windows folder") << "C:\\video\\clip.avi" << "C:\\video";
        QTest::newRow("windows drive root") << "C:\\clip.avi" << "C:\\";
        QTest::newRow("drive-relative") << "C:clip.avi" << "C:";
        QTest::newRow("network share") << "\\\\server\\share\\clip.avi" << "\\\\server\\share";
        QTest::newRow("linux folder") << "/video/clip.avi" << "/video";
        QTest::newRow("linux nested") << "/home/me/video/clip.avi" << "/home/me/video";
        QTest::newRow("linux root") << "/clip.avi" << "/";
        QTest::newRow("bare name") << "clip.avi" << "";
        QTest::newRow("nothing returned yet") << "" << "";
    }
    void outputDialogFolder() {
        QFETCH(QString, lastInput);
        QFETCH(QString, folder);
        QCOMPARE(Q(OutputDialogFolder(lastInput.toStdString())), folder);
    }

    void freeNameSkipsTakenOnes() {
        QTemporaryDir dir;
        const QString name = dir.filePath("clip_20261212_101010.mpg");
        QCOMPARE(QString::fromStdString(FreeOutputName(name.toStdString())), name);
        for (const char* taken : {"clip_20261212_101010.mpg", "clip_20261212_101010_2.mpg"}) {
            QVERIFY(WriteAll(dir.filePath(taken), {}));
        }
        QCOMPARE(QString::fromStdString(FreeOutputName(name.toStdString())), dir.filePath("clip_20261212_101010_3.mpg"));
        QCOMPARE(QString::fromStdString(FreeOutputName(dir.filePath("noext").toStdString())), dir.filePath("noext"));
        QCOMPARE(QString::fromStdString(FreeOutputName("")), QString());
    }

    // Each input gets its stem with the kind's extension; inputs that would share a name keep
    // their own extension as well, and the plain name goes to the first path in byte order,
    // whatever the order of the arguments. No output takes an input's name.
    void folderNames_data() {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("distinct stems") << QStringList{"/a/one.mp4", "/a/two.avi"} << 0
                                        << QStringList{"/out/one.mpg", "/out/two.mpg"};
        QTest::newRow("same stem") << QStringList{"/a/clip.mp4", "/a/clip.avi"} << 0
                                   << QStringList{"/out/clip.mp4.mpg", "/out/clip.mpg"};
        QTest::newRow("same stem, other order") << QStringList{"/a/clip.avi", "/a/clip.mp4"} << 0
                                                << QStringList{"/out/clip.mpg", "/out/clip.mp4.mpg"};
        QTest::newRow("same name in two folders")
            << QStringList{"/b/clip.avi", "/a/clip.avi", "/c/clip.avi"} << 5
            << QStringList{"/out/clip.avi.avi", "/out/clip.avi", "/out/clip.avi_2.avi"};
        QTest::newRow("the output would be an input")
            << QStringList{"/out/clip.mpg", "/out/clip.avi"} << 0
            << QStringList{"/out/clip.mpg.mpg", "/out/clip.avi.mpg"};
        QTest::newRow("no extension, a hidden name, two dots")
            << QStringList{"/a/clip", "/a/.hidden", "/a/my.clip.wmv"} << 7
            << QStringList{"/out/clip.mp4", "/out/.hidden.mp4", "/out/my.clip.mp4"};
        QTest::newRow("a name without extension after one with")
            << QStringList{"/a/clip.avi", "/b/clip"} << 0 << QStringList{"/out/clip.mpg", "/out/clip_2.mpg"};
    }
    void folderNames() {
        QFETCH(QStringList, inputs);
        QFETCH(int, kind);
        QFETCH(QStringList, names);
        std::vector<std::string> paths;
        for (const QString& input : inputs) paths.push_back(input.toStdString());
        QStringList made;
        for (const std::string& name : FolderOutputNames(paths, "/out", static_cast<std::uint8_t>(kind))) made << Q(name);
        QCOMPARE(made, names);
    }

    // One claim holds a name at a time; a stopped run's work file is taken over, never through a
    // link or by opening what is not a file; the work file takes the final name only when the
    // run completes, and replaces a file there only when told to.
    void claimHoldsTheName() {
        QTemporaryDir dir;
        const std::string output = dir.filePath("clip.mpg").toStdString();
        const QString work = Q(WorkFileName(output));
        QCOMPARE(work, dir.filePath("clip.mpg.part"));

        OutputClaim first = OutputClaim::Take(output);
        QCOMPARE(first.State(), OutputClaim::Status::Claimed);
        QVERIFY(QFile::exists(work));
        QVERIFY(!first.FinalExists());
        // The lock is per open file, so a second claim in this process is refused as another
        // converter's would be.
        OutputClaim second = OutputClaim::Take(output);
        QCOMPARE(second.State(), OutputClaim::Status::Busy);
        QVERIFY2(Q(second.Why()).contains("another conversion is writing"), second.Why().c_str());

        QVERIFY(WriteAll(work, "complete"));
        QCOMPARE(Q(first.Publish(false, "/in/clip.avi")), QString());
        QVERIFY(!QFile::exists(work));
        QCOMPARE(ReadAll(Q(output)), QByteArray("complete"));
        // The output says which input it was made from.
        QCOMPARE(Q(OutputSource(output)), QString("/in/clip.avi"));
        // Published, the name is free for the next run, which sees the complete file.
        OutputClaim next = OutputClaim::Take(output);
        QCOMPARE(next.State(), OutputClaim::Status::Claimed);
        QVERIFY(next.FinalExists());
        QVERIFY(WriteAll(work, "newer"));
        QVERIFY2(Q(next.Publish(false, "/in/other.avi")).contains("kept as"), "a complete file was replaced without the word");
        QCOMPARE(ReadAll(Q(output)), QByteArray("complete"));
        QCOMPARE(ReadAll(work), QByteArray("newer"));
        // The run that could not name its output keeps it under the work name, as a stop does.
        next.Keep();
        next = OutputClaim::Take(output);
        QCOMPARE(next.State(), OutputClaim::Status::Claimed);
        QCOMPARE(Q(next.Publish(true, "/in/other.avi")), QString());
        QCOMPARE(ReadAll(Q(output)), QByteArray("newer"));
        QCOMPARE(Q(OutputSource(output)), QString("/in/other.avi"));
    }

    void claimEndings() {
        QTemporaryDir dir;
        const std::string output = dir.filePath("clip.mpg").toStdString();
        const QString work = Q(WorkFileName(output));
        // A failed run removes its work file.
        {
            OutputClaim claim = OutputClaim::Take(output);
            QVERIFY(WriteAll(work, "half"));
            claim.Discard();
            QVERIFY(!QFile::exists(work));
        }
        // A stopped run keeps it, and lets the name go.
        {
            OutputClaim claim = OutputClaim::Take(output);
            QVERIFY(WriteAll(work, "part"));
            claim.Keep();
            QCOMPARE(ReadAll(work), QByteArray("part"));
        }
        // A run that never began leaves a kept part as it is, and removes an empty work file
        // it made.
        {
            OutputClaim claim = OutputClaim::Take(output);
            QCOMPARE(claim.State(), OutputClaim::Status::Claimed);
            claim.Release();
            QCOMPARE(ReadAll(work), QByteArray("part"));
        }
        QVERIFY(QFile::remove(work));
        { OutputClaim claim = OutputClaim::Take(output); }
        QVERIFY(!QFile::exists(work));
        QVERIFY(!QFile::exists(Q(output)));
    }

    void claimRefusesWhatIsNotAFile_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
    }
    void claimRefusesWhatIsNotAFile() {
        QFETCH(QString, what);
        QTemporaryDir dir;
        const std::string output = dir.filePath("clip.mpg").toStdString();
        const QString work = Q(WorkFileName(output));
        QVERIFY(WriteAll(dir.filePath("target"), "not yours"));
        if (what == "link") QVERIFY(QFile::link(dir.filePath("target"), work));
        if (what == "fifo") QCOMPARE(::mkfifo(work.toLocal8Bit().constData(), 0600), 0);
        if (what == "folder") QVERIFY(QDir().mkpath(work));
        const OutputClaim claim = OutputClaim::Take(output);
        QCOMPARE(claim.State(), OutputClaim::Status::Problem);
        QVERIFY2(Q(claim.Why()).contains(work), claim.Why().c_str());
        QCOMPARE(ReadAll(dir.filePath("target")), QByteArray("not yours"));
    }
};

QTEST_MAIN(OutputNameTest)
#include "tst_output_name.moc"
