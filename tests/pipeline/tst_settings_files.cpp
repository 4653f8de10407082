// SPDX-License-Identifier: GPL-2.0-or-later
// The settings files: GPU byte, output-kind extensions, atomic saves and sharing.
#include "elements/elements.h"
#include "filters/multiplexer/multiplexer.h"
#include "filters/video_encoder/video_encoder.h"
#include "pipeline/settings_files.h"
#include "support/fake_filters.h"
#include "support/file_opens.h"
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

#include <thread>

using namespace mpegconv;
using mpegconv::testing::ReadAll;
using mpegconv::testing::WriteAll;
using mpegconv::testing::BytesState;

namespace {



// Filler bytes cycling through 0xA0 to 0xAF are never zero, so a zero in a result can only come
// from a gap the code filled.
QByteArray Pattern(int size) {
    QByteArray bytes;
    for (int i = 0; i < size; ++i) bytes.append(char(0xA0 + i % 16));
    return bytes;
}

// Returns the bytes the filter writes when saved into a memory stream, so that the states of two
// filters can be compared byte for byte.
QByteArray StateOf(IPersistStream* filter) {
    MemoryStream stream;
    filter->Save(stream, false);
    return QByteArray(reinterpret_cast<const char*>(stream.bytes().data()), qsizetype(stream.bytes().size()));
}

}  // namespace

// Each test works in a temporary folder that init empties and sets as the settings folder before
// every test function and data row.
class SettingsFilesTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const char* name) const { return dir_.filePath(name); }

private slots:
    // GStreamer must be initialised before the project's elements are registered, and the real
    // filters created below rely on both.
    void initTestCase() { gst_init(nullptr, nullptr); QVERIFY(mpegconv::RegisterElements()); }
    void init() {
        // Removing and remaking the folder gives every row an empty folder, so a file left by one
        // row cannot change the next.
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.path());
        SetSettingsFolder(dir_.path().toStdString());
    }

    void settingsLiveInTheChosenFolder() {
        // The folder comes back with a trailing separator, and SettingsPath joins a file name onto
        // it.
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
    // WriteGpuFlag sets byte 40 of videoconfig.cfg to 1 or 0 and leaves every other byte as it
    // was; a shorter file grows to exactly 41 bytes. A 10-byte file, for example, becomes 41
    // bytes: bytes 0 to 9 unchanged, 10 to 39 zero, 40 the flag.
    void gpuFlagAtOffset40() {
        QFETCH(int, size);
        QFETCH(bool, ticked);
        const QByteArray before = Pattern(size);
        QVERIFY(WriteAll(path("videoconfig.cfg"), before));

        QVERIFY(WriteGpuFlag(ticked));

        const QByteArray after = ReadAll(path("videoconfig.cfg"));
        QCOMPARE(after.size(), std::max(size, 41));
        QCOMPARE(int(after[40]), ticked ? 1 : 0);
        for (int i = 0; i < after.size(); ++i) {
            if (i == 40) continue;
            QCOMPARE(after[i], i < size ? before[i] : '\0');  // the gap reads as zeros
        }
    }

    // With no videoconfig.cfg present, both values fail and no file appears: the flag is written
    // only into a file that exists.
    void gpuFlagNeverCreatesTheFile() {
        QVERIFY(!WriteGpuFlag(true));
        QVERIFY(!WriteGpuFlag(false));
        QVERIFY(!QFile::exists(path("videoconfig.cfg")));
    }

    void kindToExtension_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("extension");
        // Kinds 0 to 4 all map to .mpg, 5 and 6 to their own extensions, 7 and 8 both to .mp4, and
        // 9 and above to no extension.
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

    // The kind is the first byte of the state the filter saves now; an empty state counts as 0,
    // while a failing save or a null filter gives no kind.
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
        QVERIFY(WriteAll(path("muxerconfig.cfg"), Pattern(100)));
        BytesState muxer;
        muxer.bytes = {7, 0, 0, 0};
        QCOMPARE(SaveSettings(&muxer, path("muxerconfig.cfg").toStdString(), true), std::optional<std::uint8_t>(7));
        // The 100 old bytes are gone and only the four new ones remain, never a new head over an
        // old tail.
        QCOMPARE(ReadAll(path("muxerconfig.cfg")), QByteArray("\x07\0\0\0", 4));

        muxer.bytes.clear();
        // An empty state yields an empty file and kind 0, and the listing shows no temporary file
        // left beside it.
        QCOMPARE(SaveSettings(&muxer, path("muxerconfig.cfg").toStdString(), true), std::optional<std::uint8_t>(0));
        QCOMPARE(ReadAll(path("muxerconfig.cfg")).size(), 0);
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), QStringList{"muxerconfig.cfg"});
    }

    void failedSaveLeavesTheOldFileWhole_data() {
        QTest::addColumn<int>("writtenBeforeFailure");
        QTest::newRow("fails at once") << 0;
        QTest::newRow("fails midway") << 10;
    }
    // failSaveAfter stops the filter's save after 0 or 10 bytes. The save must report failure, the
    // old 64 bytes must survive unchanged, and no partial or temporary file may remain.
    void failedSaveLeavesTheOldFileWhole() {
        QFETCH(int, writtenBeforeFailure);
        const QByteArray before = Pattern(64);
        QVERIFY(WriteAll(path("videoconfig.cfg"), before));
        BytesState video;
        video.bytes.assign(64, 0x11);
        video.failSaveAfter = writtenBeforeFailure;

        QCOMPARE(SaveSettings(&video, path("videoconfig.cfg").toStdString()), std::nullopt);
        QCOMPARE(ReadAll(path("videoconfig.cfg")), before);
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), QStringList{"videoconfig.cfg"});  // no leftovers
    }

    // A null filter gives no kind and leaves the old file alone; a path into a folder that does
    // not exist fails as well.
    void saveWithoutFilterOrFolderTouchesNothing() {
        QVERIFY(WriteAll(path("audioconfig.cfg"), "old"));
        QCOMPARE(SaveSettings(nullptr, path("audioconfig.cfg").toStdString()), std::nullopt);
        QCOMPARE(ReadAll(path("audioconfig.cfg")), QByteArray("old"));
        BytesState audio;
        QCOMPARE(SaveSettings(&audio, path("missing/audioconfig.cfg").toStdString()), std::nullopt);
    }

    void loadTakesTheFileOrNothing() {
        BytesState scaler;
        scaler.bytes = {1, 2, 3};
        // A missing file fails the load, keeps the filter's bytes, and is not created by the
        // attempt.
        QVERIFY(!LoadSettings(&scaler, path("scalerconfig.cfg").toStdString()));  // no file
        QVERIFY(!QFile::exists(path("scalerconfig.cfg")));
        QVERIFY(WriteAll(path("scalerconfig.cfg"), "abc"));
        QVERIFY(LoadSettings(&scaler, path("scalerconfig.cfg").toStdString()));
        QCOMPARE(scaler.bytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
        // When the filter refuses the bytes, the load fails and the filter keeps 'abc' instead of
        // taking 'xyz'.
        scaler.refuseLoad = true;
        QVERIFY(WriteAll(path("scalerconfig.cfg"), "xyz"));
        QVERIFY(!LoadSettings(&scaler, path("scalerconfig.cfg").toStdString()));
        QCOMPARE(scaler.bytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
        QVERIFY(!LoadSettings(nullptr, path("scalerconfig.cfg").toStdString()));
    }

    // A saved state that was changed in any way is refused whole: the filter keeps what it held
    // and the file is not touched. Bytes after a valid state count as damage too, and a file far
    // longer than a state is refused without being read.
    void damagedStateIsRefusedWhole_data() {
        // Each damage is applied to a state saved by a real video encoder or multiplexer and then
        // loaded into a fresh filter of the same type.
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("taken");
        for (const char* filter : {"video", "muxer"}) {
            QTest::addRow("%s: intact", filter) << filter << "none" << true;
            QTest::addRow("%s: one byte changed", filter) << filter << "byte" << false;
            QTest::addRow("%s: version byte", filter) << filter << "version" << false;
            QTest::addRow("%s: cut short", filter) << filter << "short" << false;
            QTest::addRow("%s: one byte after the state", filter) << filter << "trailing" << false;
            QTest::addRow("%s: 100 MB of zeros after the state", filter) << filter << "zeros" << false;
        }
    }
    void damagedStateIsRefusedWhole() {
        QFETCH(QString, filter);
        QFETCH(QString, damage);
        QFETCH(bool, taken);
        std::shared_ptr<IPersistStream> saved, loading;
        // A setting's byte (the bit rate's, the kind) changed to another valid value: only the
        // checksum tells.
        std::size_t settingAt = 0, versionAt = 0;
        // The bit rate is set to 2500 so that the saved state differs from a fresh encoder's; the
        // offsets of its setting and version bytes are fixed for this test.
        if (filter == "video") {
            auto edited = MpegVideoEncoderFilter::Create();
            VideoSettings rate = edited->Settings();
            rate.bitrateKbps = 2500;
            QCOMPARE(QString::fromStdString(edited->SetSettings(rate)), QString());
            saved = edited;
            loading = MpegVideoEncoderFilter::Create();
            settingAt = 13;
            versionAt = 4;
        } else {
            // The kind is set to 5 so that the saved state differs from a fresh multiplexer's;
            // here the setting byte comes first and the version byte is at offset 8.
            auto edited = MultiplexerFilter::Create();
            QCOMPARE(QString::fromStdString(edited->SetKind(5)), QString());
            saved = edited;
            loading = MultiplexerFilter::Create();
            settingAt = 0;
            versionAt = 8;
        }
        const QString file = path("state.cfg");
        QVERIFY(SaveSettings(saved.get(), file.toStdString()).has_value());
        QByteArray bytes = ReadAll(file);
        // Each damage changes one thing: one bit of the setting byte, the version raised by one,
        // the last byte dropped, or one zero byte appended.
        if (damage == "byte") bytes[settingAt] = char(bytes[settingAt] ^ 0x02);
        if (damage == "version") bytes[versionAt] = char(bytes[versionAt] + 1);
        if (damage == "short") bytes.chop(1);
        if (damage == "trailing") bytes.append('\0');
        // Every damage except the zeros is written back whole; the zeros extend the saved file in
        // place instead.
        if (damage != "zeros") QVERIFY(WriteAll(file, bytes));
        // Sparse: the zeros take no room on the disk.
        if (damage == "zeros") QCOMPARE(::truncate(QFile::encodeName(file).constData(), bytes.size() + (100 << 20)), 0);
        // Captured before the load, so that a refused load can be shown to leave the fresh
        // filter's state untouched.
        const QByteArray before = StateOf(loading.get());

        const SettingsLoadResult result = LoadSettingsFile(loading.get(), file.toStdString());
        // An accepted file must make the loading filter's state equal the saved filter's; a
        // refused one must leave it as it was.
        QCOMPARE(result.Loaded(), taken);
        QCOMPARE(StateOf(loading.get()), taken ? StateOf(saved.get()) : before);
        if (!taken) {
            // Every refusal is reported as Damaged and counts as unusable, and the problem text
            // begins with the file's path and "cannot be used: ".
            QCOMPARE(int(result.outcome), int(SettingsLoad::Damaged));
            QVERIFY(result.Unusable());
            const QString problem = QString::fromStdString(SettingsLoadProblem(file.toStdString(), result));
            QVERIFY2(problem.startsWith("the settings file " + file + " cannot be used: "), qPrintable(problem));
        }
        // The file stays exactly as damaged: the sparse one keeps its size, the state plus
        // 104857600 bytes, and the others their bytes.
        if (damage == "zeros") QCOMPARE(QFileInfo(file).size(), bytes.size() + (100 << 20));
        else QCOMPARE(ReadAll(file), bytes);
    }

    // A settings folder that cannot be entered hides what was saved in it: not "nothing saved".
    void folderThatCannotBeEntered_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("why");
        // The expected reason is the system's text for the error met on entering the folder: a
        // file where the folder should be, or a link that points at itself.
        QTest::newRow("a file in the folder's place") << "file" << "Not a directory";
        QTest::newRow("a link to itself") << "loop" << "Too many levels of symbolic links";
    }
    void folderThatCannotBeEntered() {
        QFETCH(QString, what);
        QFETCH(QString, why);
        const QString folder = path("settings");
        // In the loop row the link named settings has itself as its target, so resolving it never
        // ends.
        if (what == "file") QVERIFY(WriteAll(folder, "not a folder"));
        else QVERIFY(QFile::link(folder, folder));
        BytesState video;
        video.bytes = {1, 2, 3};
        const std::string file = (folder + "/videoconfig.cfg").toStdString();
        // Even the waiting load reports FolderUnreachable at once and never calls the filter's
        // load, so loads stays 0 and the bytes stay 1, 2, 3.
        const SettingsLoadResult result = LoadSettingsWaiting(&video, file);
        QCOMPARE(int(result.outcome), int(SettingsLoad::FolderUnreachable));
        QCOMPARE(QString::fromStdString(SettingsLoadProblem(file, result)),
                 "the settings folder " + folder + "/ cannot be entered: " + why);
        QCOMPARE(video.loads, 0);
        QCOMPARE(video.bytes, (std::vector<std::uint8_t>{1, 2, 3}));
        // Only a missing file means "nothing saved".
        QCOMPARE(int(LoadSettingsFile(&video, path("none/videoconfig.cfg").toStdString()).outcome), int(SettingsLoad::Missing));
    }

    // Only a file that a save holds is waited for: it is taken once the save lets go. A file the
    // filter refuses is tried once and refused at once.
    void onlyAHeldFileIsWaitedFor() {
        const QString file = path("videoconfig.cfg");
        QVERIFY(WriteAll(file, "abc"));
        // The file is opened separately and locked exclusively with flock, as a save would hold
        // it; flock works on a read-only descriptor, and locks on separate opens conflict even
        // within one process.
        const int saver = ::open(QFile::encodeName(file).constData(), O_RDONLY);
        QVERIFY(saver >= 0);
        QCOMPARE(::flock(saver, LOCK_EX), 0);
        BytesState video;
        // A single load attempt returns Locked at once instead of waiting.
        QCOMPARE(int(LoadSettingsFile(&video, file.toStdString()).outcome), int(SettingsLoad::Locked));
        // The save lets go once the waiting load has come back to the file after meeting the
        // lock: its second open follows a first try that found the file held.
        mpegconv::testing::FileOpens opens(file);
        QVERIFY2(opens.error().isEmpty(), qPrintable(opens.error()));
        bool triedTwice = false;
        // The helper waits up to 30 s for the second open of the file and then closes the
        // descriptor, which releases the lock; triedTwice records whether that second open came
        // first.
        std::thread release([&opens, &triedTwice, saver] {
            triedTwice = opens.waitFor(2, 30000);
            ::close(saver);
        });
        // The waiting load, allowed up to 30 s here, keeps trying while the file is Locked and
        // succeeds once the lock is released.
        const SettingsLoadResult held = LoadSettingsWaiting(&video, file.toStdString(), std::chrono::seconds(30));
        // The thread is joined before triedTwice is read, since the thread writes it.
        release.join();
        QVERIFY(triedTwice);
        QVERIFY(held.Loaded());
        QCOMPARE(video.bytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));

        // With refuseLoad the file can be read but is refused: Damaged comes back after exactly
        // one load call, not after retries until the 30 s limit.
        video.refuseLoad = true;
        video.loads = 0;
        const SettingsLoadResult refused = LoadSettingsWaiting(&video, file.toStdString(), std::chrono::seconds(30));
        QCOMPARE(int(refused.outcome), int(SettingsLoad::Damaged));
        QCOMPARE(video.loads, 1);
    }

    void anotherProcessHoldingTheFileBlocksWhatItMust() {
        const QString file = path("videoconfig.cfg");
        QVERIFY(WriteAll(file, Pattern(64)));
        BytesState video;
        video.bytes = {9, 9};

        // A reader elsewhere: saves must wait, other readers and the flag may go on.
        const int reader = ::open(file.toLocal8Bit().constData(), O_RDONLY);
        // A shared flock stands for another reader: a save, which needs the file to itself, fails,
        // while a load and the GPU flag still succeed.
        QVERIFY(::flock(reader, LOCK_SH) == 0);
        QCOMPARE(SaveSettings(&video, file.toStdString()), std::nullopt);
        QVERIFY(LoadSettings(&video, file.toStdString()));
        QVERIFY(WriteGpuFlag(true));
        ::close(reader);

        // A writer elsewhere: nothing may read or touch it.
        const int writer = ::open(file.toLocal8Bit().constData(), O_RDONLY);
        // An exclusive flock stands for a writer: both the load and the flag fail, and the bytes
        // read beforehand stay unchanged.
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
        QVERIFY(WriteAll(target, Pattern(64)));
        // The link points at elsewhere.bin, while the FIFO is a named pipe with owner-only access.
        if (what == "link") QVERIFY(QFile::link(target, file));
        else QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);

        BytesState video;
        video.bytes = {9, 9};
        QVERIFY(!WriteGpuFlag(true));          // returns at once, even on a FIFO without a writer
        // Only the link, whose target is a regular file, can be loaded; the load from the FIFO
        // fails.
        QCOMPARE(LoadSettings(&video, file.toStdString()), readable);
        // Saving fails in both cases, so nothing replaces the entry, and the link's target keeps
        // its 64 pattern bytes.
        QCOMPARE(SaveSettings(&video, file.toStdString()), std::nullopt);
        QCOMPARE(ReadAll(target), Pattern(64));
        QFileInfo info(file);
        QVERIFY(what == "link" ? info.isSymLink() : !info.isFile());
        // Exactly two entries remain, the settings-file entry and elsewhere.bin; special and
        // hidden files are counted too, so no temporary file goes unseen.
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
        // A relative or empty XDG_CONFIG_HOME falls back to HOME/.config, and a trailing separator
        // on HOME is not doubled.
        QTest::newRow("relative XDG is ignored") << "/opt/mc/" << false << "conf" << "/home/u/" << "/home/u/.config/mpegconv/";
        QTest::newRow("empty XDG is ignored") << "/opt/mc/" << false << "" << "/home/u" << "/home/u/.config/mpegconv/";
        // /usr/bin, /usr/local/bin and /bin are passed over even when writable, so the
        // configuration folder is used instead.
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
        // Writability and the two variables are passed as arguments, so the rule runs without
        // touching the real environment; "<unset>" becomes a null pointer.
        const std::string chosen = ChooseSettingsFolder(exe.toStdString(), writable,
                                                        xdg == "<unset>" ? nullptr : xdgBytes.constData(), homeBytes.constData());
        QCOMPARE(QString::fromStdString(chosen), expected);
    }

    // The configuration folder does not exist until the first save, which makes it (and its
    // missing parents) private to the user; a load before that finds nothing and makes nothing.
    void firstSaveMakesTheFolder() {
        // Neither config nor config/deeper exists yet, so the first save must make three folders.
        const QString folder = dir_.filePath("config/deeper/mpegconv");
        SetSettingsFolder(folder.toStdString());
        BytesState video;
        video.bytes = {1, 2, 3};
        // A load from the folder that does not exist yet fails and does not create it.
        QVERIFY(!LoadSettings(&video, SettingsPath("videoconfig.cfg")));
        QVERIFY(!QFileInfo::exists(folder));
        // The first save creates the missing folders and then writes the three state bytes.
        QVERIFY(SaveSettings(&video, SettingsPath("videoconfig.cfg")).has_value());
        QCOMPARE(ReadAll(folder + "/videoconfig.cfg"), QByteArray("\x01\x02\x03"));
        // The outermost new folder and the settings folder itself must both be private: owner-only
        // read, write and search, mode 0700.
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
