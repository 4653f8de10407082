// SPDX-License-Identifier: GPL-2.0-or-later
// Where an installed converter keeps its settings: beside the executable when the program may
// write there, else in $XDG_CONFIG_HOME/mpegconv (~/.config/mpegconv), which it only reads. The
// program is copied into folders of each kind; a folder it may not write is made by running it as
// another user (as root every folder is writable) or, for an ordinary user, by taking the
// folder's write permission away.
#include "elements/elements.h"
#include "filters/multiplexer/multiplexer.h"
#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"
#include "support/media.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

class SettingsFolderTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

    // A folder the converter's user owns (root's tests run it as nobody).
    QString UserFolder(const QString& name) {
        const QString folder = path(name);
        QDir().mkpath(folder);
        if (geteuid() == 0 && ::chown(QFile::encodeName(folder).constData(), kNobody, kNobody) != 0)
            qWarning("cannot hand %s to nobody", qPrintable(folder));
        return folder;
    }

    // A copy of the converter in `folder`.
    QString Install(const QString& folder) {
        QDir().mkpath(folder);
        const QString program = folder + "/mpegconv-cli";
        QFile::remove(program);
        if (!QFile::copy(qEnvironmentVariable("MPEGCONV_CLI"), program)) return {};
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        return program;
    }

    // Runs a copy as a user who may not write into its folder, with that user's own folders.
    ProgramRun RunAsUser(const QString& program, const QStringList& arguments, QStringList environment) {
        environment << "HOME=" + UserFolder("home") << "XDG_RUNTIME_DIR=" + UserFolder("runtime");
        if (geteuid() != 0) return RunProgram(program, arguments, dir_.path(), environment);
        return RunProgram("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", program} + arguments,
                          dir_.path(), environment);
    }

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        QVERIFY(!qEnvironmentVariable("MPEGCONV_CLI").isEmpty());
        // Every user may pass through the test's folders.
        QFile::setPermissions(dir_.path(), QFileDevice::Permissions(0x7755));
        if (geteuid() == 0 && QStandardPaths::findExecutable("setpriv").isEmpty()) QSKIP("setpriv (util-linux) is missing");
        QVERIFY2(MakeClip("h264-aac.mp4", path("clip.mp4")).isEmpty(), "clip");
        QFile::setPermissions(path("clip.mp4"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }

    void writableFolderHoldsTheSettings() {
        const QString program = Install(path("portable"));
        QVERIFY(!program.isEmpty());
        const ProgramRun run = RunProgram(program, {"--show-settings"}, {}, {"XDG_CONFIG_HOME=" + path("xdg")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        QVERIFY2(QString::fromUtf8(run.out).startsWith("Settings folder: " + path("portable") + "/ (beside the executable)\n"),
                 qPrintable(run.all()));
        QVERIFY(!QFileInfo::exists(path("xdg")));
    }

    // The configuration folder, named by $XDG_CONFIG_HOME or else under $HOME: shown, not made
    // by the converter, and read once the window's first save made it.
    void otherwiseTheUsersConfigurationFolder() {
        const QString program = Install(path("installed/bin"));
        QVERIFY(!program.isEmpty());
        if (geteuid() != 0) QFile::setPermissions(path("installed/bin"), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(path("installed/bin"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        const QString xdg = UserFolder("xdg-config");

        const ProgramRun shown = RunAsUser(program, {"--show-settings"}, {"XDG_CONFIG_HOME=" + xdg});
        QVERIFY2(shown.exitCode == 0, qPrintable(shown.all()));
        QVERIFY2(QString::fromUtf8(shown.out).startsWith("Settings folder: " + xdg + "/mpegconv/ (the executable's folder " +
                                                         path("installed/bin") + "/ is not writable; it does not exist yet"),
                 qPrintable(shown.all()));
        QVERIFY(!QFileInfo::exists(xdg + "/mpegconv"));

        const ProgramRun home = RunAsUser(program, {"--show-settings"}, {"XDG_CONFIG_HOME="});
        QVERIFY2(QString::fromUtf8(home.out).startsWith("Settings folder: " + path("home") + "/.config/mpegconv/"),
                 qPrintable(home.all()));

        // Settings saved there are the ones a conversion uses: the AVI kind gives an .avi.
        const QString settings = UserFolder("xdg-config/mpegconv");
        auto muxer = MultiplexerFilter::Create();
        QVERIFY(muxer);
        QCOMPARE(QString::fromStdString(muxer->SetKind(5)), QString());
        QVERIFY(SaveSettings(muxer.get(), (settings + "/" + QString::fromUtf8(kMuxerConfig.data(), kMuxerConfig.size())).toStdString()).has_value());
        QFile::setPermissions(settings + "/muxerconfig.cfg", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        const QString out = UserFolder("out");
        const ProgramRun converted = RunAsUser(program, {"-o", out, path("clip.mp4")}, {"XDG_CONFIG_HOME=" + xdg});
        QVERIFY2(converted.exitCode == 0, qPrintable(converted.all()));
        const QStringList made = QDir(out).entryList(QDir::Files);
        QCOMPARE(made, QStringList{"clip.avi"});
        QVERIFY(Probe(out + "/" + made.front()).ok);
        QCOMPARE(QDir(settings).entryList(QDir::Files), QStringList{"muxerconfig.cfg"});
    }

    // A settings folder that cannot be entered hides the user's settings: the converter says so
    // and stops (exit 1), as for a damaged file, instead of converting with the defaults.
    void unenterableFolderStopsTheRun_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("why");
        QTest::newRow("a file in the folder's place") << "file" << "Not a directory";
        QTest::newRow("a folder of mode 000") << "000" << "Permission denied";
        QTest::newRow("a folder of mode 644") << "644" << "Permission denied";
    }
    void unenterableFolderStopsTheRun() {
        QFETCH(QString, what);
        QFETCH(QString, why);
        const QString program = Install(path("installed/bin"));
        QVERIFY(!program.isEmpty());
        if (geteuid() != 0) QFile::setPermissions(path("installed/bin"), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        const QString xdg = UserFolder("xdg-" + what);
        const QString settings = xdg + "/mpegconv";
        if (what == "file") {
            QVERIFY(WriteAll(settings, "a file where the folder should be"));
        } else {
            const QString folder = UserFolder("xdg-" + what + "/mpegconv");
            QVERIFY(folder == settings);
            QVERIFY(WriteAll(settings + "/videoconfig.cfg", "saved"));
            QFile::setPermissions(settings, what == "000" ? QFileDevice::Permissions() :
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        }
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(path("installed/bin"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            if (what != "file") QFile::setPermissions(settings, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        const QString message = "mpegconv-cli: the settings folder " + settings + "/ cannot be entered: " + why;

        const ProgramRun shown = RunAsUser(program, {"--show-settings"}, {"XDG_CONFIG_HOME=" + xdg});
        QCOMPARE(shown.exitCode, 1);
        QVERIFY2(QString::fromUtf8(shown.err).contains(message), qPrintable(shown.all()));

        const QString out = UserFolder("out-" + what);
        const ProgramRun converted = RunAsUser(program, {"-o", out, path("clip.mp4")}, {"XDG_CONFIG_HOME=" + xdg});
        QCOMPARE(converted.exitCode, 1);
        QVERIFY2(QString::fromUtf8(converted.err).contains(message), qPrintable(converted.all()));
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(SettingsFolderTest)
#include "tst_settings_folder.moc"
