// The settings files: GPU byte, output-kind extensions, atomic saves and sharing.
#include "pipeline/settings_files.h"
#include "support/fake_filters.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mpegconv;
using mpegconv::testing::ReadAll;
using mpegconv::testing::WriteAll;
using mpegconv::testing::BytesState;

namespace {



QByteArray Pattern(int size) {
    QByteArray bytes;
    for (int i = 0; i < size; ++i) bytes.append(char(0xA0 + i % 16));
    return bytes;
}

}  // namespace

class SettingsFilesTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const char* name) const { return dir_.filePath(name); }

private slots:
    void init() {
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.path());
        SetSettingsFolder(dir_.path().toStdString());
    }

    void settingsLiveInTheChosenFolder() {
        QCOMPARE(QString::fromStdString(SettingsFolder()), dir_.path() + "/");
        QCOMPARE(QString::fromStdString(SettingsPath("videoconfig.cfg")), path("videoconfig.cfg"));
    }

    void gpuFlagAtOffset40_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("ticked");
        QTest::newRow("empty file, ticked") << 0 << true;
        QTest::newRow("10 bytes, ticked") << 10 << true;
        QTest::newRow("40 bytes, cleared") << 40 << false;
        QTest::newRow("41 bytes, ticked") << 41 << true;
        QTest::newRow("64 bytes, cleared") << 64 << false;
        QTest::newRow("64 bytes, ticked") << 64 << true;
    }
    void gpuFlagAtOffset40() {
        QFETCH(int, size);
        QFETCH(bool, ticked);
        const QByteArray before = Pattern(size);
        WriteAll(path("videoconfig.cfg"), before);

        QVERIFY(WriteGpuFlag(ticked));

        const QByteArray after = ReadAll(path("videoconfig.cfg"));
        QCOMPARE(after.size(), std::max(size, 41));
        QCOMPARE(int(after[40]), ticked ? 1 : 0);
        for (int i = 0; i < after.size(); ++i) {
            if (i == 40) continue;
            QCOMPARE(after[i], i < size ? before[i] : '\0');  // the gap reads as zeros
        }
    }

    void gpuFlagNeverCreatesTheFile() {
        QVERIFY(!WriteGpuFlag(true));
        QVERIFY(!WriteGpuFlag(false));
        QVERIFY(!QFile::exists(path("videoconfig.cfg")));
    }

    void kindToExtension_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("extension");
        for (int k = 0; k <= 4; ++k) QTest::addRow("kind %d", k) << k << ".mpg";
        QTest::newRow("kind 5") << 5 << ".avi";
        QTest::newRow("kind 6") << 6 << ".asf";
        QTest::newRow("kind 7") << 7 << ".mp4";
        QTest::newRow("kind 8") << 8 << ".mp4";
        QTest::newRow("kind 9") << 9 << "";
        QTest::newRow("kind 255") << 255 << "";
    }
    void kindToExtension() {
        QFETCH(int, kind);
        QFETCH(QString, extension);
        QCOMPARE(QString::fromStdString(OutputKindExtension(std::uint8_t(kind))), extension);
    }

    void kindOfTheLiveState() {
        BytesState muxer;
        QCOMPARE(OutputKindOfState(&muxer), std::optional<std::uint8_t>(0));  // empty state: kind 0
        muxer.bytes = {5, 1, 2};
        QCOMPARE(OutputKindOfState(&muxer), std::optional<std::uint8_t>(5));
        muxer.failSaveAfter = 0;
        QCOMPARE(OutputKindOfState(&muxer), std::nullopt);
        QCOMPARE(OutputKindOfState(nullptr), std::nullopt);
    }

    void saveReplacesTheWholeFileAndReadsTheKindBack() {
        WriteAll(path("muxerconfig.cfg"), Pattern(100));
        BytesState muxer;
        muxer.bytes = {7, 0, 0, 0};
        QCOMPARE(SaveSettings(&muxer, path("muxerconfig.cfg").toStdString(), true), std::optional<std::uint8_t>(7));
        QCOMPARE(ReadAll(path("muxerconfig.cfg")), QByteArray("\x07\0\0\0", 4));

        muxer.bytes.clear();
        QCOMPARE(SaveSettings(&muxer, path("muxerconfig.cfg").toStdString(), true), std::optional<std::uint8_t>(0));
        QCOMPARE(ReadAll(path("muxerconfig.cfg")).size(), 0);
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), QStringList{"muxerconfig.cfg"});
    }

    void failedSaveLeavesTheOldFileWhole_data() {
        QTest::addColumn<int>("writtenBeforeFailure");
        QTest::newRow("fails at once") << 0;
        QTest::newRow("fails midway") << 10;
    }
    void failedSaveLeavesTheOldFileWhole() {
        QFETCH(int, writtenBeforeFailure);
        const QByteArray before = Pattern(64);
        WriteAll(path("videoconfig.cfg"), before);
        BytesState video;
        video.bytes.assign(64, 0x11);
        video.failSaveAfter = writtenBeforeFailure;

        QCOMPARE(SaveSettings(&video, path("videoconfig.cfg").toStdString()), std::nullopt);
        QCOMPARE(ReadAll(path("videoconfig.cfg")), before);
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), QStringList{"videoconfig.cfg"});  // no leftovers
    }

    void saveWithoutFilterOrFolderTouchesNothing() {
        WriteAll(path("audioconfig.cfg"), "old");
        QCOMPARE(SaveSettings(nullptr, path("audioconfig.cfg").toStdString()), std::nullopt);
        QCOMPARE(ReadAll(path("audioconfig.cfg")), QByteArray("old"));
        BytesState audio;
        QCOMPARE(SaveSettings(&audio, path("missing/audioconfig.cfg").toStdString()), std::nullopt);
    }

    void loadTakesTheFileOrNothing() {
        BytesState scaler;
        scaler.bytes = {1, 2, 3};
        QVERIFY(!LoadSettings(&scaler, path("scalerconfig.cfg").toStdString()));  // no file
        QVERIFY(!QFile::exists(path("scalerconfig.cfg")));
        WriteAll(path("scalerconfig.cfg"), "abc");
        QVERIFY(LoadSettings(&scaler, path("scalerconfig.cfg").toStdString()));
        QCOMPARE(scaler.bytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
        scaler.refuseLoad = true;
        WriteAll(path("scalerconfig.cfg"), "xyz");
        QVERIFY(!LoadSettings(&scaler, path("scalerconfig.cfg").toStdString()));
        QCOMPARE(scaler.bytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
        QVERIFY(!LoadSettings(nullptr, path("scalerconfig.cfg").toStdString()));
    }

    void anotherProcessHoldingTheFileBlocksWhatItMust() {
        const QString file = path("videoconfig.cfg");
        WriteAll(file, Pattern(64));
        BytesState video;
        video.bytes = {9, 9};

        // A reader elsewhere: saves must wait, other readers and the flag may go on.
        const int reader = ::open(file.toLocal8Bit().constData(), O_RDONLY);
        QVERIFY(::flock(reader, LOCK_SH) == 0);
        QCOMPARE(SaveSettings(&video, file.toStdString()), std::nullopt);
        QVERIFY(LoadSettings(&video, file.toStdString()));
        QVERIFY(WriteGpuFlag(true));
        ::close(reader);

        // A writer elsewhere: nothing may read or touch it.
        const int writer = ::open(file.toLocal8Bit().constData(), O_RDONLY);
        QVERIFY(::flock(writer, LOCK_EX) == 0);
        const QByteArray held = ReadAll(file);
        QVERIFY(!LoadSettings(&video, file.toStdString()));
        QVERIFY(!WriteGpuFlag(false));
        QCOMPARE(ReadAll(file), held);
        ::close(writer);
    }

    // Something other than a regular file in a settings file's place: nothing is written through
    // it or over it, and nothing waits on it. A link to a regular file may still be read.
    void onlyRegularFilesAreTouched_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("readable");
        QTest::newRow("symbolic link") << "link" << true;
        QTest::newRow("FIFO") << "fifo" << false;
    }
    void onlyRegularFilesAreTouched() {
        QFETCH(QString, what);
        QFETCH(bool, readable);
        const QString file = path("videoconfig.cfg");
        const QString target = path("elsewhere.bin");
        WriteAll(target, Pattern(64));
        if (what == "link") QVERIFY(QFile::link(target, file));
        else QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);

        BytesState video;
        video.bytes = {9, 9};
        QVERIFY(!WriteGpuFlag(true));          // returns at once, even on a FIFO without a writer
        QCOMPARE(LoadSettings(&video, file.toStdString()), readable);
        QCOMPARE(SaveSettings(&video, file.toStdString()), std::nullopt);
        QCOMPARE(ReadAll(target), Pattern(64));
        QFileInfo info(file);
        QVERIFY(what == "link" ? info.isSymLink() : !info.isFile());
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 2);  // no leftovers
    }

    // Where the settings live without --settings-dir: the executable's folder when it may be
    // written and is not a system program folder, else the user's configuration folder.
    void settingsFolderChoice_data() {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("xdg");   // "<unset>" for no variable
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");
        QTest::newRow("writable build folder") << "/work/build/bin/" << true << "/x/conf" << "/home/u" << "/work/build/bin/";
        QTest::newRow("no trailing separator") << "/opt/mc" << true << "<unset>" << "/home/u" << "/opt/mc/";
        QTest::newRow("read-only folder, XDG set") << "/opt/mc/" << false << "/x/conf" << "/home/u" << "/x/conf/mpegconv/";
        QTest::newRow("read-only folder, XDG unset") << "/opt/mc/" << false << "<unset>" << "/home/u" << "/home/u/.config/mpegconv/";
        QTest::newRow("relative XDG is ignored") << "/opt/mc/" << false << "conf" << "/home/u/" << "/home/u/.config/mpegconv/";
        QTest::newRow("empty XDG is ignored") << "/opt/mc/" << false << "" << "/home/u" << "/home/u/.config/mpegconv/";
        QTest::newRow("/usr/bin writable (root)") << "/usr/bin/" << true << "<unset>" << "/root" << "/root/.config/mpegconv/";
        QTest::newRow("/usr/local/bin writable") << "/usr/local/bin" << true << "/x/conf/" << "/root" << "/x/conf/mpegconv/";
        QTest::newRow("/bin writable") << "/bin/" << true << "/x/c" << "/root" << "/x/c/mpegconv/";
    }
    void settingsFolderChoice() {
        QFETCH(QString, exe);
        QFETCH(bool, writable);
        QFETCH(QString, xdg);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        const QByteArray xdgBytes = xdg.toUtf8(), homeBytes = home.toUtf8();
        const std::string chosen = ChooseSettingsFolder(exe.toStdString(), writable,
                                                        xdg == "<unset>" ? nullptr : xdgBytes.constData(), homeBytes.constData());
        QCOMPARE(QString::fromStdString(chosen), expected);
    }

    // The configuration folder does not exist until the first save, which makes it (and its
    // missing parents) private to the user; a load before that finds nothing and makes nothing.
    void firstSaveMakesTheFolder() {
        const QString folder = dir_.filePath("config/deeper/mpegconv");
        SetSettingsFolder(folder.toStdString());
        BytesState video;
        video.bytes = {1, 2, 3};
        QVERIFY(!LoadSettings(&video, SettingsPath("videoconfig.cfg")));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(SaveSettings(&video, SettingsPath("videoconfig.cfg")).has_value());
        QCOMPARE(ReadAll(folder + "/videoconfig.cfg"), QByteArray("\x01\x02\x03"));
        for (const QString& made : {dir_.filePath("config"), folder}) {
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(made).constData(), &info), 0);
            QCOMPARE(info.st_mode & 0777, mode_t(0700));
        }
        // A save elsewhere never makes folders: only the settings folder comes into being.
        QCOMPARE(SaveSettings(&video, dir_.filePath("nowhere/videoconfig.cfg").toStdString()), std::nullopt);
        QVERIFY(!QFileInfo::exists(dir_.filePath("nowhere")));
    }
};

QTEST_GUILESS_MAIN(SettingsFilesTest)
#include "tst_settings_files.moc"
