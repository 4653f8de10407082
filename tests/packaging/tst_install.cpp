// SPDX-License-Identifier: GPL-2.0-or-later
// The installed tool: `cmake --install` into a staging folder (DESTDIR) puts both programs, the
// desktop entry, the icons, the metainfo, the man pages, the copyright, the changelog and the
// bash completion where a Debian system looks for them; the installed programs run (the
// converter converts a clip); the desktop entry and the metainfo pass their validators; the icons
// are the window's logo; the man page knows every option, renders its commands whole and carries
// the README's recipe; bash-completion finds the completion, which offers the program's words.
#include "app/logo.h"
#include "support/media.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDate>
#include <QImage>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

const QString kAppId = "com.pellund.mpegconv";
const QString kBashCompletion = "/usr/share/bash-completion/bash_completion";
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
        QTest::newRow("copyright") << "share/doc/mpegconv/copyright" << false;
        QTest::newRow("changelog") << "share/doc/mpegconv/changelog.gz" << false;
        QTest::newRow("bash completion") << "share/bash-completion/completions/mpegconv-cli" << false;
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

    // The man page as man shows it at a terminal's width.
    QString renderedManPage(const QString& page, int width) {
        const ProgramRun run = RunProgram("man", {"-l", usr("share/man/man1/" + page)}, {},
                                          {QString("MANWIDTH=%1").arg(width), "MANPAGER=cat", "PAGER=cat", "LANG=C.UTF-8"});
        // At a narrow width troff may say that it "cannot adjust" a line around a long word: a
        // matter of spacing, which the formatting check at the standard width covers.
        return run.exitCode == 0 ? QString::fromUtf8(run.out) : QString();
    }

    // Commands and options are never hyphenated nor broken at their dashes, whatever the width,
    // so that they paste as they read; the footer carries the version and the release date of
    // the changelog's latest entry.
    void manPagesRenderCommandsWhole_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("width");
        for (const char* page : {"mpegconv-cli.1.gz", "mpegconv.1.gz"})
            for (int width : {60, 80, 120}) QTest::newRow(qPrintable(QString("%1 at %2").arg(page).arg(width))) << page << width;
    }
    void manPagesRenderCommandsWhole() {
        QFETCH(QString, page);
        QFETCH(int, width);
        if (QStandardPaths::findExecutable("man").isEmpty()) QSKIP("man is not installed");
        const QString text = renderedManPage(page, width);
        QVERIFY2(!text.isEmpty(), "man -l renders the page");
        const QRegularExpression broken("(^|\\s)(mpeg[a-z]*|--?[a-z][a-z0-9-]*)[-\u2010]$");
        for (const QString& line : text.split('\n')) {
            QVERIFY2(!broken.match(line.trimmed()).hasMatch(), qPrintable("broken at the line's end: " + line));
            QVERIFY2(!line.contains(QChar(0x2010)), qPrintable("hyphenated: " + line));
        }
        const QString changelog = QString::fromUtf8(ReadAll(qEnvironmentVariable("MPEGCONV_SOURCE_DIR") + "/packaging/changelog"));
        const auto date = QRegularExpression("\n -- [^\n]*>  \\w\\w\\w, (\\d+ \\w\\w\\w \\d{4})").match(changelog);
        QVERIFY2(date.hasMatch(), "the changelog's latest entry has its date");
        const QString released = QLocale::c().toDate(date.captured(1), "d MMM yyyy").toString(Qt::ISODate);
        const QStringList lines = text.trimmed().split('\n');
        QVERIFY2(lines.last().contains("mpegconv " MPEGCONV_VERSION) && lines.last().contains(released), qPrintable(lines.last()));
    }

    // The converter's man page carries the README's recipe for a folder tree, line for line.
    void manPageHasTheReadmeRecipe() {
        if (QStandardPaths::findExecutable("man").isEmpty()) QSKIP("man is not installed");
        const QString readme = QString::fromUtf8(ReadAll(usr("share/doc/mpegconv/README.md")));
        const int section = readme.indexOf("### A folder tree on several machines");
        QVERIFY(section >= 0);
        QStringList recipe;
        bool inBlock = false;
        for (const QString& line : readme.mid(section).split('\n').mid(1)) {
            if (line.startsWith("    ")) inBlock = true, recipe << line.trimmed();
            else if (inBlock && !line.trimmed().isEmpty()) break;
        }
        QVERIFY(recipe.size() > 5);
        QStringList manLines;
        for (const QString& line : renderedManPage("mpegconv-cli.1.gz", 80).split('\n')) manLines << line.trimmed();
        const int first = manLines.indexOf(recipe.front());
        QVERIFY2(first >= 0, qPrintable(recipe.front()));
        QCOMPARE(manLines.mid(first, recipe.size()), recipe);
    }

    // What completing a command line offers, for each line: bash-completion, told to look in the
    // staging folder, loads the installed completion, which completes the line as if Tab had been
    // pressed at its end (the words split as readline splits them: "=" and ":" apart).
    QList<QStringList> complete(const QStringList& lines, const QString& workDir, QString* problem = nullptr) {
        QString script = "source " + kBashCompletion + " || exit 9\n"
                         "_completion_loader mpegconv-cli\ncomplete -p mpegconv-cli || exit 8\n"
                         R"(try() {
  local line=$1 w= c i
  COMP_WORDS=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ $c == ' ' ]]; then [[ -n $w ]] && COMP_WORDS+=("$w"); w=
    elif [[ $c == [=:] ]]; then [[ -n $w && $w != [=:]* ]] && { COMP_WORDS+=("$w"); w=; }; w+=$c
    else [[ $w == [=:]* ]] && { COMP_WORDS+=("$w"); w=; }; w+=$c; fi
  done
  COMP_WORDS+=("$w"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=$line; COMP_POINT=${#line}
  COMPREPLY=()
  _mpegconv_cli
  local IFS=$'\t'; echo "${COMPREPLY[*]}"
}
)";
        for (QString line : lines) script += "try '" + line.replace("'", "'\\''") + "'\n";
        const ProgramRun run = RunProgram("bash", {"--norc", "--noprofile", "-c", script}, workDir,
                                          {"XDG_DATA_DIRS=" + usr("share"), "BASH_COMPLETION_USER_DIR=" + path("no-user-completions"),
                                           "XDG_DATA_HOME=" + path("no-data-home")});
        QList<QStringList> offered;
        QStringList out = QString::fromUtf8(run.out).split('\n');
        if (run.exitCode != 0 || out.isEmpty() || out.front() != "complete -F _mpegconv_cli mpegconv-cli") {
            if (problem) *problem = run.all();
            return offered;
        }
        for (const QString& line : out.mid(1, lines.size())) {
            QStringList words = line.split('\t', Qt::SkipEmptyParts);
            words.sort();
            offered << words;
        }
        return offered;
    }

    void completionOffers_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("kinds") << "mpegconv-cli --kind "
                               << QStringList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "asf", "avi", "dvd", "mp4", "mp4-avc",
                                              "mpeg1-system", "mpeg2-ps", "svcd", "vcd"};
        QTest::newRow("kind after =") << "mpegconv-cli --kind=mp" << QStringList{"mp4", "mp4-avc", "mpeg1-system", "mpeg2-ps"};
        QTest::newRow("after an input") << "mpegconv-cli clip.mp4 --kind s" << QStringList{"svcd"};
        QTest::newRow("aspect past its colon") << "mpegconv-cli --aspect 16:" << QStringList{"9"};
        QTest::newRow("option names") << "mpegconv-cli --deint" << QStringList{"--deinterlace"};
        QTest::newRow("progress") << "mpegconv-cli --progress " << QStringList{"auto", "json", "none", "plain"};
        QTest::newRow("numbers without words") << "mpegconv-cli --quantiser " << QStringList{};
        QTest::newRow("settings folder: folders only") << "mpegconv-cli --settings-dir se" << QStringList{"settings"};
        QTest::newRow("inputs: files") << "mpegconv-cli se" << QStringList{"sefile.mp4", "settings"};
        QTest::newRow("after --: files") << "mpegconv-cli -- --k" << QStringList{"--kfile.mp4"};
    }
    void completionOffers() {
        QFETCH(QString, line);
        QFETCH(QStringList, offered);
        if (!QFileInfo::exists(kBashCompletion)) QSKIP("bash-completion is not installed (scripts/install-deps installs it)");
        const QString folder = path("completion");
        QDir().mkpath(folder + "/settings");
        WriteAll(folder + "/sefile.mp4", "x");
        WriteAll(folder + "/--kfile.mp4", "x");
        QString problem;
        const QList<QStringList> result = complete({line}, folder, &problem);
        QVERIFY2(result.size() == 1, qPrintable(problem));
        QCOMPARE(result.front(), offered);
    }

    // The completion's words are the program's: every value word that --help lists for an option
    // is offered (and the small number ranges, number by number), and the installed converter
    // accepts every word offered, for every option.
    void completionWordsAreTheProgramsOwn() {
        if (!QFileInfo::exists(kBashCompletion)) QSKIP("bash-completion is not installed (scripts/install-deps installs it)");
        const ProgramRun help = RunProgram(usr("bin/mpegconv-cli"), {"--help"});
        QCOMPARE(help.exitCode, 0);
        QMap<QString, QStringList> listed;
        auto entries = QRegularExpression("^  (?:-[a-z], )?(--[a-z][a-z0-9-]*) (\\S*\\|\\S*)", QRegularExpression::MultilineOption)
                           .globalMatch(QString::fromUtf8(help.out));
        while (entries.hasNext()) {
            const auto entry = entries.next();
            QStringList words;
            for (const QString& word : entry.captured(2).split('|')) {
                const auto range = QRegularExpression("^(\\d+)-(\\d+)$").match(word);
                if (!range.hasMatch()) {
                    if (word != "WxH") words << word;
                } else if (range.captured(2).toInt() - range.captured(1).toInt() <= 16) {
                    for (int n = range.captured(1).toInt(); n <= range.captured(2).toInt(); ++n) words << QString::number(n);
                }
            }
            listed[entry.captured(1)] = words;
        }
        QVERIFY2(listed.contains("--kind") && listed.contains("--frame-rate"), help.out.constData());
        // The converter's own options with values, which --help describes in words.
        QStringList options;
        for (auto it = listed.begin(); it != listed.end(); ++it)
            if (!it.value().isEmpty()) options << it.key();
        options << "--progress" << "--jobs" << "-j";
        QStringList lines;
        for (const QString& option : options) lines << "mpegconv-cli " + option + " ";
        QString problem;
        const QList<QStringList> offered = complete(lines, dir_.path(), &problem);
        QVERIFY2(offered.size() == options.size(), qPrintable(problem));
        QStringList accepted;
        for (int i = 0; i < options.size(); ++i) {
            for (const QString& word : listed.value(options[i]))
                QVERIFY2(offered[i].contains(word), qPrintable(options[i] + " " + word + " is not offered"));
            QVERIFY2(!offered[i].isEmpty(), qPrintable(options[i]));
            for (const QString& word : offered[i]) accepted << options[i] << word;
        }
        accepted << "--version";
        // The program refuses the first value it does not take, naming it.
        const ProgramRun run = RunProgram(usr("bin/mpegconv-cli"), accepted);
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
    }
};

QTEST_MAIN(InstallTest)
#include "tst_install.moc"
