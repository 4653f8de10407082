// The installed tool: `cmake --install` into a staging folder (DESTDIR) puts both programs, the
// desktop entry, the icons, the metainfo and the man pages where a Debian system looks for them;
// the installed programs run (the converter converts a clip); the desktop entry and the metainfo
// pass their validators; the icons are the window's logo; the man page knows every option.
#include "app/logo.h"
#include "support/media.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

const QString kAppId = "com.pellund.mpegconv";
const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The largest difference of one colour channel, both pixels taken over black (premultiplied).
int ChannelDifference(QRgb a, QRgb b) {
    auto over = [](QRgb p, int channel) { return channel * qAlpha(p) / 255; };
    return std::max({qAbs(over(a, qRed(a)) - over(b, qRed(b))), qAbs(over(a, qGreen(a)) - over(b, qGreen(b))),
                     qAbs(over(a, qBlue(a)) - over(b, qBlue(b))), qAbs(qAlpha(a) - qAlpha(b))});
}

}  // namespace

class InstallTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString stage_;
    QString usr(const QString& relative) const { return stage_ + "/usr/" + relative; }
    QString path(const QString& name) const { return dir_.filePath(name); }

private slots:
    void initTestCase() {
        const QString build = qEnvironmentVariable("MPEGCONV_BUILD_DIR");
        QVERIFY2(!build.isEmpty(), "MPEGCONV_BUILD_DIR names the build folder");
        stage_ = path("stage");
        const ProgramRun install = RunProgram(qEnvironmentVariable("CMAKE_COMMAND", "cmake"),
                                              {"--install", build, "--prefix", "/usr"}, {}, {"DESTDIR=" + stage_});
        QVERIFY2(install.exitCode == 0, qPrintable(install.all()));
        QVERIFY2(!QFileInfo::exists(stage_ + "/usr/local"), "everything under the prefix given");
    }

    void filesWhereTheSystemLooks_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("executable");
        QTest::newRow("window") << "bin/mpegconv" << true;
        QTest::newRow("converter") << "bin/mpegconv-cli" << true;
        QTest::newRow("desktop entry") << "share/applications/" + kAppId + ".desktop" << false;
        QTest::newRow("metainfo") << "share/metainfo/" + kAppId + ".metainfo.xml" << false;
        QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/" + kAppId + ".svg" << false;
        for (int size : kIconSizes) {
            const QString name = QString("%1x%1").arg(size);
            QTest::newRow(qPrintable(name + " icon")) << QString("share/icons/hicolor/%1/apps/%2.png").arg(name, kAppId) << false;
        }
        QTest::newRow("converter's man page") << "share/man/man1/mpegconv-cli.1.gz" << false;
        QTest::newRow("window's man page") << "share/man/man1/mpegconv.1.gz" << false;
        QTest::newRow("README") << "share/doc/mpegconv/README.md" << false;
    }
    void filesWhereTheSystemLooks() {
        QFETCH(QString, file);
        QFETCH(bool, executable);
        const QFileInfo info(usr(file));
        QVERIFY2(info.isFile() && info.size() > 0, qPrintable(file));
        QCOMPARE(info.isExecutable(), executable);
    }

    // Both programs tell their version, the window's without a display.
    void versions() {
        const ProgramRun cli = RunProgram(usr("bin/mpegconv-cli"), {"--version"});
        QCOMPARE(cli.exitCode, 0);
        QCOMPARE(QString::fromUtf8(cli.out), QString("mpegconv-cli " MPEGCONV_VERSION "\n"));
        const ProgramRun window = RunProgram(usr("bin/mpegconv"), {"--version"}, {},
                                             {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
        QCOMPARE(window.exitCode, 0);
        QCOMPARE(QString::fromUtf8(window.out), QString("mpegconv " MPEGCONV_VERSION "\n"));
    }

    // The installed converter, with no settings anywhere, converts a clip.
    void installedConverterConverts() {
        QVERIFY2(MakeClip("h264-aac.mp4", path("clip.mp4")).isEmpty(), "clip");
        const ProgramRun run = RunProgram(usr("bin/mpegconv-cli"), {path("clip.mp4"), path("clip.mpg")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        QVERIFY2(QString::fromUtf8(run.err).contains("Done: " + path("clip.mpg") + ", "), qPrintable(run.all()));
        const MediaInfo info = Probe(path("clip.mpg"));
        QVERIFY2(info.ok, qPrintable(info.error));
        QCOMPARE(info.stream("video")->codec, QString("mpeg2video"));
        QCOMPARE(info.stream("audio")->codec, QString("mp2"));
        QCOMPARE(DecodeErrors(path("clip.mpg")), QString());
        // Converting reads settings and writes none.
        QCOMPARE(QDir(usr("bin")).entryList(QDir::Files), (QStringList{"mpegconv", "mpegconv-cli"}));
    }

    void validatorsPass_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("desktop-file-validate") << "desktop-file-validate"
                                               << QStringList{usr("share/applications/" + kAppId + ".desktop")};
        QTest::newRow("appstreamcli validate") << "appstreamcli"
                                               << QStringList{"validate", "--no-net", "--pedantic",
                                                              usr("share/metainfo/" + kAppId + ".metainfo.xml")};
    }
    void validatorsPass() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(), qPrintable(program + " is missing (scripts/install-deps installs it)"));
        const ProgramRun run = RunProgram(program, arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        // desktop-file-validate prints its warnings and hints even when it succeeds.
        if (program == "desktop-file-validate") QVERIFY2(run.all().trimmed().isEmpty(), qPrintable(run.all()));
    }

    // What the desktop entry names is installed: its program, its icon, the files it opens.
    void desktopEntryNamesWhatIsInstalled() {
        // Read by hand: QSettings takes ";" for a comment.
        QMap<QString, QString> entry;
        for (const QString& line : QString::fromUtf8(ReadAll(usr("share/applications/" + kAppId + ".desktop"))).split('\n'))
            if (line.contains('=')) entry[line.section('=', 0, 0)] = line.section('=', 1);
        QCOMPARE(entry["Exec"], QString("mpegconv %f"));
        QVERIFY(QFileInfo(usr("bin/" + entry["TryExec"])).isExecutable());
        QCOMPARE(entry["Icon"], kAppId);
        const QStringList mime = entry["MimeType"].split(';');
        for (const QString& type : QStringList{"video/x-msvideo", "video/mpeg", "video/x-ms-asf", "video/x-ms-wmv", "video/mp4"})
            QVERIFY2(mime.contains(type), qPrintable(type));
    }

    // Every icon is the window's logo at its size, with the white around it transparent.
    void iconsAreTheLogo() {
        for (int size : kIconSizes) {
            const QImage icon(usr(QString("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId)));
            QCOMPARE(icon.size(), QSize(size, size));
            QVERIFY(icon.hasAlphaChannel());
            QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(icon.pixel(size / 2, size / 2)), 255);
        }
        // At the logo's own size the icon has the window's pixels wherever the window's are not
        // the white that it makes transparent.
        const QImage logo = DrawLogo();
        const QImage icon = QImage(usr("share/icons/hicolor/64x64/apps/" + kAppId + ".png")).convertToFormat(QImage::Format_ARGB32);
        int differing = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const QRgb window = logo.pixel(x, y);
                const QRgb expected = window == qRgb(255, 255, 255) ? qRgba(0, 0, 0, 0) : window;
                if (ChannelDifference(icon.pixel(x, y), expected) > 48) ++differing;
            }
        }
        QVERIFY2(differing < 64 * 64 / 50, qPrintable(QString::number(differing)));  // text edges may round apart
    }

    // The scalable icon, drawn by an independent renderer (librsvg in ffmpeg), is the same picture
    // as the largest PNG (at small sizes the PNGs' hinted text may fall a pixel apart).
    void scalableIconDrawsTheLogo() {
        const QString svg = usr("share/icons/hicolor/scalable/apps/" + kAppId + ".svg");
        const QString drawn = path("svg-256.png");
        const QString complaint = RunFfmpeg({"-f", "svg_pipe", "-width", "256", "-height", "256", "-i", svg, "-frames:v", "1",
                                             "-pix_fmt", "rgba"},
                                            drawn);
        if (complaint.contains("svg_pipe") || complaint.contains("Decoder")) QSKIP("this ffmpeg cannot draw SVG");
        QCOMPARE(complaint, QString());
        const QImage fromSvg = QImage(drawn).convertToFormat(QImage::Format_ARGB32);
        const QImage png = QImage(usr("share/icons/hicolor/256x256/apps/" + kAppId + ".png")).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(fromSvg.size(), QSize(256, 256));
        int differing = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                if (ChannelDifference(fromSvg.pixel(x, y), png.pixel(x, y)) > 48) ++differing;
        QVERIFY2(differing < 256 * 256 / 200, qPrintable(QString::number(differing)));
    }

    // The man page documents every option of --help and formats without a warning.
    void manPageKnowsEveryOption() {
        const ProgramRun page = RunProgram("gzip", {"-dc", usr("share/man/man1/mpegconv-cli.1.gz")});
        QCOMPARE(page.exitCode, 0);
        const QString man = QString::fromUtf8(page.out);
        QVERIFY(man.contains("mpegconv " MPEGCONV_VERSION));
        const ProgramRun help = RunProgram(usr("bin/mpegconv-cli"), {"--help"});
        QCOMPARE(help.exitCode, 0);
        QStringList options;
        auto found = QRegularExpression("(?<![\\w-])--([a-z][a-z0-9-]+)").globalMatch(QString::fromUtf8(help.out));
        while (found.hasNext()) options << found.next().captured(1);
        options.removeDuplicates();
        QVERIFY(options.size() > 20);
        for (const QString& option : options) {
            QString escaped = "\\-\\-" + option;
            escaped.replace(QRegularExpression("(?<=[a-z0-9])-"), "\\-");
            QVERIFY2(man.contains(escaped), qPrintable("--" + option + " is not in the man page"));
        }
        if (QStandardPaths::findExecutable("groff").isEmpty()) QSKIP("groff is not installed");
        QVERIFY(WriteAll(path("mpegconv-cli.1"), page.out));
        const ProgramRun formatted = RunProgram("groff", {"-man", "-Tutf8", "-ww", "-z", path("mpegconv-cli.1")});
        QCOMPARE(formatted.exitCode, 0);
        QVERIFY2(formatted.err.isEmpty(), formatted.err.constData());
    }
};

QTEST_MAIN(InstallTest)
#include "tst_install.moc"
