// SPDX-License-Identifier: GPL-2.0-or-later
// The last input and output paths in filesconfig.cfg: restored at start, stored at close, with
// every other byte of the file kept.
#include "pipeline/settings_files.h"
#include "support/test_support.h"
#include "ui/last_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace mpegconv;
using mpegconv::testing::ReadAll;
using mpegconv::testing::WriteAll;


// Each test works on filesconfig.cfg in its own temporary folder and checks the bytes on disk as
// well as what is read back.
class LastPathsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString iniPath() const { return dir_.filePath("filesconfig.cfg"); }

private slots:
    // Runs before each test: `unwritableFileNamesItself` may leave a folder with the file's name
    // (`rmdir` removes it only when empty), another test may leave a real file, and
    // `firstCloseMakesTheSettingsFolder` points the settings elsewhere, so all three are undone.
    void init() {
        QDir(dir_.path()).rmdir("filesconfig.cfg");
        QFile::remove(iniPath());
        SetSettingsFolder(dir_.path().toStdString());
    }

    void noFileGivesTwoEmptyBoxes() {
        const LastPaths paths = RestoreLastPaths();
        QVERIFY(paths.input.isEmpty());
        QVERIFY(paths.output.isEmpty());
        // Restoring never creates the file.
        QVERIFY(!QFile::exists(iniPath()));
    }

    void missingSectionOrKeyGivesEmptyText() {
        // An `input` key under another section is ignored; only `[files]` counts, so input is
        // empty while output is found.
        QVERIFY(WriteAll(iniPath(), "[other]\ninput=/elsewhere.avi\n[files]\noutput=/out.mpg\n"));
        const LastPaths paths = RestoreLastPaths();
        QVERIFY(paths.input.isEmpty());
        QCOMPARE(paths.output, QString("/out.mpg"));
    }

    // In the user's configuration folder, which the first close makes.
    void firstCloseMakesTheSettingsFolder() {
        const QString folder = dir_.filePath("config/mpegconv");
        SetSettingsFolder(folder.toStdString());
        // An empty result means success; the folder is created, including its missing parents,
        // before the file is written.
        QVERIFY(StoreLastPaths({"/in.avi", "/out.mpg"}).isEmpty());
        // A new file is written as the section, then input, then output, with LF line ends.
        QCOMPARE(ReadAll(folder + "/filesconfig.cfg"), QByteArray("[files]\ninput=/in.avi\noutput=/out.mpg\n"));
        QCOMPARE(RestoreLastPaths().input, QString("/in.avi"));
        QDir(dir_.filePath("config")).removeRecursively();
    }

    void firstCloseCreatesTheSectionAndBothKeys() {
        // Empty paths still write both keys, with empty values.
        QVERIFY(StoreLastPaths({}).isEmpty());
        QCOMPARE(ReadAll(iniPath()), QByteArray("[files]\ninput=\noutput=\n"));
        const LastPaths back = RestoreLastPaths();
        QVERIFY(back.input.isEmpty() && back.output.isEmpty());
    }

    // Only the two values change; comments, other sections, spacing and CRLF stay byte for byte.
    void storingKeepsEveryOtherByte() {
        // The file starts with a BOM, a comment and another section holding its own `input` key;
        // the tool's section header differs in case and padding and has a trailing comment, and
        // the key is padded around its `=`.
        const QByteArray head =
            "\xEF\xBB\xBF; paths of the last run\r\n"
            "[Other]\r\n"
            "input = not ours\r\n"
            "\r\n"
            "  [ Files ]   ; the tool's own\r\n"
            "  Input   =   ";
        const QByteArray middle =
            "\r\n"
            "# between the keys\r\n"
            "\tOUTPUT=";
        const QByteArray tail =
            "\r\n"
            "\r\n"
            "[Tail]\r\n"
            "x=1";
        // The trailing blanks after the old input are dropped on reading ("/old/in.avi"), yet the
        // rewrite below replaces them together with the value.
        QVERIFY(WriteAll(iniPath(), head + "/old/in.avi   " + middle + "/old/out.mpg" + tail));

        const LastPaths restored = RestoreLastPaths();
        QCOMPARE(restored.input, QString("/old/in.avi"));
        QCOMPARE(restored.output, QString("/old/out.mpg"));

        QVERIFY(StoreLastPaths({"/new/clip one.avi", "/new/clip one.mpg"}).isEmpty());
        // Only the two values differ; the BOM, CRLFs, comments and other sections are identical.
        QCOMPARE(ReadAll(iniPath()), head + "/new/clip one.avi" + middle + "/new/clip one.mpg" + tail);

        // Storing what was restored changes nothing more.
        const QByteArray stored = ReadAll(iniPath());
        // Restoring and storing again is a round trip that changes no byte.
        QVERIFY(StoreLastPaths(RestoreLastPaths()).isEmpty());
        QCOMPARE(ReadAll(iniPath()), stored);
    }

    void valuesComeBackAsWritten_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("spaces") << "/media/my clips/holiday 2019.avi" << "/media/out dir/holiday 2019.mpg";
        QTest::newRow("equals and semicolon") << "/a=b/c;d.avi" << "/x;y/=z.mpg";
        // Backslashes are kept as written, not read as escapes.
        QTest::newRow("windows path") << "C:\\video\\clip.avi" << "D:\\out.old\\movie";
        QTest::newRow("non-ASCII") << "/médias/Ünïcødé/日本語.avi" << "/out/ça va ✓.mpg";
        QTest::newRow("empty output") << "/in.avi" << "";
        // A value of 3006 characters must come back whole.
        QTest::newRow("longer than 2047 characters") << "/" + QString(3000, 'a') + ".avi" << "/b.mpg";
    }
    void valuesComeBackAsWritten() {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QVERIFY(StoreLastPaths({input, output}).isEmpty());
        const LastPaths back = RestoreLastPaths();
        QCOMPARE(back.input, input);
        QCOMPARE(back.output, output);
    }

    // A file that cannot be written gives its full path back (the close reports it).
    void unwritableFileNamesItself() {
        // A folder where the file should be: unreadable and unwritable, also for root.
        QVERIFY(QDir(dir_.path()).mkdir("filesconfig.cfg"));
        // Writing fails because a folder stands where the file should be; the folder is removed
        // before the comparison, so a failed comparison does not leave it behind.
        const QString failed = StoreLastPaths({"/c.avi", "/d.mpg"});
        QDir(dir_.path()).rmdir("filesconfig.cfg");
        QCOMPARE(failed, iniPath());
    }
};

QTEST_MAIN(LastPathsTest)
#include "tst_last_paths.moc"
