// SPDX-License-Identifier: GPL-2.0-or-later
// A disc straight from the command line (--disc-image): two pieces of users' footage become a DVD
// folder, a DVD ISO image, an SVCD and a VCD cue and bin, each read back by the tools players and
// rippers use (lsdvd, ffprobe, vcd-info); inputs that cannot fit or mix TV systems are refused
// before anything is converted; a missing or failing outside tool leaves no image behind.
#include "cli/disc_image.h"
#include "support/footage.h"
#include "support/json_progress.h"
#include "support/media.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

// The titles lsdvd lists: their lengths in seconds, chapters, systems and display shapes.
struct DvdListing {
    QList<double> lengths;
    QList<int> chapters;
    QStringList formats;  // "PAL" or "NTSC"
    QStringList aspects;  // "4/3" or "16/9"
    QString text;
};

DvdListing ListDvd(const QString& path) {
    DvdListing listing;
    const ProgramRun run = RunProgram("lsdvd", {"-v", path});
    listing.text = run.all();
    static const QRegularExpression title(R"(Title: \d+, Length: (\d+):(\d+):(\d+\.\d+) Chapters: (\d+))");
    static const QRegularExpression video(R"(Format: (PAL|NTSC), Aspect ratio: ([0-9/]+))");
    for (auto it = title.globalMatch(listing.text); it.hasNext();) {
        const auto m = it.next();
        listing.lengths.append(m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toDouble());
        listing.chapters.append(m.captured(4).toInt());
    }
    for (auto it = video.globalMatch(listing.text); it.hasNext();) {
        const auto m = it.next();
        listing.formats.append(m.captured(1));
        listing.aspects.append(m.captured(2));
    }
    return listing;
}

// The "disc" objects of a JSON progress stream, in order.
QList<QJsonObject> DiscLines(const QByteArray& out) {
    QList<QJsonObject> lines;
    for (const QByteArray& line : out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("type").toString() == "disc") lines.append(o);
    }
    return lines;
}

}  // namespace

class DiscImageTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString settings_;
    QString first_, second_;  // PAL footage: interlaced MPEG-2 in a transport stream, an AVI with B-frames

    QString path(const QString& name) const { return dir_.filePath(name); }

    ProgramRun Convert(const QStringList& arguments, const QStringList& environment = {}) {
        return RunProgram(CliProgram(), QStringList{"--settings-dir", settings_, "--progress", "json"} + arguments, {},
                          environment, 600000);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        settings_ = path("settings");
        QVERIFY(QDir().mkpath(settings_));
        first_ = path("tff25.ts");
        second_ = path("xvid-bf.avi");
        QCOMPARE(MakeFootage("tff25.ts", first_), QString());
        QCOMPARE(MakeFootage("xvid-bf.avi", second_), QString());
        for (const char* tool : {"lsdvd", "vcd-info", "dvdauthor", "genisoimage", "vcdimager"})
            QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(), tool);
    }

    // The pure parts: chapter marks, the disc's description, the label, and the fit by table.
    void chapterMarks_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("minutes");
        QTest::addColumn<QString>("marks");
        QTest::newRow("short title") << 120.0 << 5.0 << "0";
        QTest::newRow("exactly ten minutes: no mark at the end") << 600.0 << 5.0 << "0,5:00";
        QTest::newRow("past an hour") << 3900.5 << 30.0 << "0,30:00,1:00:00";
        QTest::newRow("none") << 3600.0 << 0.0 << "0";
        QTest::newRow("half minutes") << 100.0 << 0.5 << "0,0:30,1:00,1:30";
    }
    void chapterMarks() {
        QFETCH(double, seconds);
        QFETCH(double, minutes);
        QFETCH(QString, marks);
        QCOMPARE(QString::fromStdString(cli::ChapterMarks(seconds, minutes)), marks);
    }

    void descriptionAndLabel() {
        std::vector<cli::DiscTitle> titles{{"a", 400, TvSystem::Ntsc, false}, {"b", 20, TvSystem::Ntsc, false}};
        QString text = QString::fromStdString(cli::DvdauthorXml("dvd", {"title01.mpg", "title02.mpg"}, titles, 5));
        QVERIFY2(text.contains("<fpc>jump title 1;</fpc>"), qPrintable(text));
        QVERIFY2(text.contains("format=\"ntsc\" aspect=\"4:3\""), qPrintable(text));
        QVERIFY2(text.contains("file=\"title01.mpg\" chapters=\"0,5:00\""), qPrintable(text));
        QVERIFY2(text.contains("<post>jump title 2;</post>"), qPrintable(text));
        QVERIFY2(text.contains("file=\"title02.mpg\" chapters=\"0\"/>\n        <post>exit;</post>"), qPrintable(text));
        QCOMPARE(text.count("<titleset>"), 1);
        QVERIFY2(!text.contains("<menus>"), qPrintable(text));
        // 4:3, 16:9, 16:9, 4:3: three titlesets, the second holding two titles; each set's last
        // title hands the disc's next title to the menu.
        titles = {{"a", 1, TvSystem::Pal, false}, {"b", 1, TvSystem::Pal, true}, {"c", 1, TvSystem::Pal, true},
                  {"d", 1, TvSystem::Pal, false}};
        text = QString::fromStdString(cli::DvdauthorXml("dvd", {"1.mpg", "2.mpg", "3.mpg", "4.mpg"}, titles, 5));
        QCOMPARE(text.count("<titleset>"), 3);
        QCOMPARE(text.count("aspect=\"16:9\""), 1);
        QVERIFY2(text.contains("<pre>if (g0 == 2) jump title 2; if (g0 == 4) jump title 4; exit;</pre>"), qPrintable(text));
        QVERIFY2(text.contains("1.mpg\" chapters=\"0\"/>\n        <post>g0 = 2; call vmgm menu 1;</post>"), qPrintable(text));
        QVERIFY2(text.contains("2.mpg\" chapters=\"0\"/>\n        <post>jump title 2;</post>"), qPrintable(text));
        QVERIFY2(text.contains("3.mpg\" chapters=\"0\"/>\n        <post>g0 = 4; call vmgm menu 1;</post>"), qPrintable(text));
        QVERIFY2(text.contains("4.mpg\" chapters=\"0\"/>\n        <post>exit;</post>"), qPrintable(text));
        // A DVD title holds 99 chapters at most: ten hours at 5 minutes are spread wider.
        const QString marks = QString::fromStdString(cli::ChapterMarks(36000, 5));
        QVERIFY2(marks.count(',') <= 98 && marks.count(',') >= 90, qPrintable(marks));
        QCOMPARE(QString::fromStdString(cli::VolumeLabel("/x/my holiday 2026.iso", "DVD_VIDEO")), QString("MY_HOLIDAY_2026"));
        QCOMPARE(QString::fromStdString(cli::VolumeLabel("/x/élan.iso", "DVD_VIDEO")), QString("LAN"));
        QCOMPARE(QString::fromStdString(cli::VolumeLabel("/x/---.cue", "VIDEOCD")), QString("VIDEOCD"));
    }

    void fit_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QList<double>>("minutes");
        QTest::addColumn<bool>("ntscSecond");
        QTest::addColumn<QString>("refusal");  // a part of it; empty: it fits
        QTest::addColumn<QString>("note");
        const int dvd = int(OutputKind::Dvd), vcd = int(OutputKind::Vcd), svcd = int(OutputKind::Svcd);
        QTest::newRow("dvd: 90 min at 6 Mbit/s fits") << dvd << QList<double>{60, 30} << false << "" << "";
        QTest::newRow("dvd: 110 min does not") << dvd << QList<double>{60, 50} << false << "do not fit a DVD" << "";
        QTest::newRow("dvd: PAL and NTSC") << dvd << QList<double>{1, 1} << true << "mix PAL and NTSC" << "";
        QTest::newRow("vcd: 73 min on a 74-minute CD") << vcd << QList<double>{73} << false << "" << "";
        QTest::newRow("vcd: 77 min needs an 80-minute CD") << vcd << QList<double>{40, 37} << false << "" << "80-minute CD";
        QTest::newRow("vcd: 81 min does not fit") << vcd << QList<double>{81} << false << "do not fit a CD" << "";
        QTest::newRow("svcd: 40 min fits") << svcd << QList<double>{40} << false << "" << "";
        QTest::newRow("svcd: 60 min at 2.2 Mbit/s does not") << svcd << QList<double>{60} << false << "do not fit a CD" << "";
        QTest::newRow("dvd: 100 titles") << dvd << QList<double>(100, 1.0) << false << "too many for one DVD" << "";
        QTest::newRow("vcd: 98 tracks fit") << vcd << QList<double>(98, 0.5) << false << "" << "";
        QTest::newRow("vcd: 99 do not") << vcd << QList<double>(99, 0.5) << false << "too many for one VCD" << "";
        QTest::newRow("vcd: an unknown length is noted") << vcd << QList<double>{10, 0} << false << "" << "cannot be told";
    }
    void fit() {
        QFETCH(int, kind);
        QFETCH(QList<double>, minutes);
        QFETCH(bool, ntscSecond);
        QFETCH(QString, refusal);
        QFETCH(QString, note);
        FilterSettings settings;
        settings.kind = static_cast<std::uint8_t>(kind);
        std::vector<cli::DiscTitle> titles;
        for (int i = 0; i < minutes.size(); ++i)
            titles.push_back({"clip" + std::to_string(i), minutes[i] * 60, ntscSecond && i == 1 ? TvSystem::Ntsc : TvSystem::Pal});
        const cli::DiscFit fit = cli::CheckDiscFit(settings.kind, settings, titles, std::vector<bool>(titles.size(), true));
        const QString said = QString::fromStdString(fit.refusal);
        if (refusal.isEmpty()) QVERIFY2(said.isEmpty(), qPrintable(said));
        else QVERIFY2(said.contains(refusal), qPrintable(said));
        const QString noted = QString::fromStdString(fit.note);
        if (note.isEmpty()) QVERIFY2(noted.isEmpty(), qPrintable(noted));
        else QVERIFY2(noted.contains(note), qPrintable(noted));
    }

    // Each kind of disc from the two clips, read back by independent tools.
    void discs_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("footage");
        QTest::addColumn<QStringList>("shapes");  // lsdvd's aspect of each title
        QTest::addColumn<QString>("format");
        QTest::newRow("dvd folder") << "dvd" << "dvd-folder" << QStringList{"tff25.ts", "xvid-bf.avi"}
                                    << QStringList{"4/3", "4/3"} << "PAL";
        QTest::newRow("dvd iso, 4:3 then 16:9") << "dvd" << "holiday disc.iso" << QStringList{"tff25.ts", "tff25-hd.ts"}
                                                << QStringList{"4/3", "16/9"} << "PAL";
        QTest::newRow("dvd ntsc") << "dvd" << "ntsc" << QStringList{"p2997.mkv", "bff2997.mkv"}
                                  << QStringList{"4/3", "4/3"} << "NTSC";
        QTest::newRow("svcd") << "svcd" << "svcd.cue" << QStringList{"tff25.ts", "xvid-bf.avi"} << QStringList{} << "";
        QTest::newRow("vcd") << "vcd" << "vcd" << QStringList{"tff25.ts", "xvid-bf.avi"} << QStringList{} << "";
    }
    void discs() {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QStringList, footage);
        QFETCH(QStringList, shapes);
        QFETCH(QString, format);
        QStringList inputs;
        QList<double> lengths;
        for (const QString& piece : footage) {
            const QString file = path(piece);
            if (!QFile::exists(file)) QCOMPARE(MakeFootage(piece, file), QString());
            inputs << file;
            lengths << (piece.contains("-hd") ? 1.0 : 2.0);
        }
        const QString target = path(name);
        const ProgramRun run = Convert(QStringList{"--kind", kind, "--disc-image", target, "--chapter-minutes", "0.02"} + inputs);
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));

        // Progress tells the whole job, from the conversion to the finished disc.
        const QList<QJsonObject> steps = DiscLines(run.out);
        QVERIFY2(steps.size() >= 3, run.out.constData());
        double before = -1;
        for (const QJsonObject& step : steps) {
            QVERIFY2(step.value("percent").toDouble() >= before, run.out.constData());
            before = step.value("percent").toDouble();
        }
        QCOMPARE(steps.last().value("stage").toString(), QString("done"));
        QCOMPARE(steps.last().value("percent").toDouble(), 100.0);
        QVERIFY2(std::any_of(steps.begin(), steps.end(), [](const QJsonObject& o) { return o.value("stage") == "author"; }),
                 run.out.constData());

        if (kind == "dvd") {
            const DvdListing listing = ListDvd(target);
            QVERIFY2(listing.lengths.size() == 2 && listing.formats.size() == 2, qPrintable(listing.text));
            for (int i = 0; i < 2; ++i) {
                QVERIFY2(std::abs(listing.lengths[i] - lengths[i]) < 0.3, qPrintable(listing.text));
                QCOMPARE(listing.formats[i], format);
                // --chapter-minutes 0.02 is a mark every second: a 2 s title has two chapters (three
                // when its last picture ends past the 2 s mark).
                const int whole = static_cast<int>(lengths[i]);
                QVERIFY2(listing.chapters[i] == whole || listing.chapters[i] == whole + 1, qPrintable(listing.text));
            }
            QCOMPARE(listing.aspects, shapes);
            if (name.endsWith(".iso")) {
                QVERIFY(QFileInfo(target).isFile());
                QVERIFY2(listing.text.contains("Disc Title: HOLIDAY_DISC"), qPrintable(listing.text));
            } else {
                const MediaInfo vob = Probe(target + "/VIDEO_TS/VTS_01_1.VOB");
                QVERIFY2(vob.ok, qPrintable(vob.error));
                const StreamInfo* video = vob.stream("video");
                QVERIFY(video && video->codec == "mpeg2video" && video->width == 720 &&
                        video->height == (format == "PAL" ? 576 : 480));
                QVERIFY(vob.stream("audio"));
                QCOMPARE(DecodeErrors(target + "/VIDEO_TS/VTS_01_1.VOB"), QString());
                // An existing disc is kept; once it is gone a rerun goes on from the converted
                // files; -y converts again (with the run's settings) and replaces the disc.
                const ProgramRun kept = Convert(QStringList{"--kind", kind, "--disc-image", target} + inputs);
                QVERIFY2(kept.exitCode == 1 && QString::fromUtf8(kept.err).contains("exists (-y replaces it)"),
                         qPrintable(kept.all()));
                QVERIFY(QDir(target).removeRecursively());
                const ProgramRun resumed = Convert(QStringList{"--kind", kind, "--disc-image", target} + inputs);
                QVERIFY2(resumed.exitCode == 0, qPrintable(resumed.all()));
                QCOMPARE(resumed.out.count("\"status\":\"skipped\""), 2);
                // Without --chapter-minutes a mark every 5 minutes: the start only, in a short title.
                QCOMPARE(ListDvd(target).chapters, (QList<int>{1, 1}));
                const ProgramRun replaced = Convert(QStringList{"-y", "--kind", kind, "--disc-image", target} + inputs);
                QVERIFY2(replaced.exitCode == 0, qPrintable(replaced.all()));
                QCOMPARE(replaced.out.count("\"status\":\"complete\""), 2);
                QCOMPARE(ListDvd(target).lengths.size(), 2);
                // Files converted with other settings are not reused.
                QVERIFY(QDir(target).removeRecursively());
                const ProgramRun changed =
                    Convert(QStringList{"--video-kbps", "3000", "--kind", kind, "--disc-image", target} + inputs);
                QVERIFY2(changed.exitCode == 0, qPrintable(changed.all()));
                QVERIFY2(changed.out.contains("were converted with other settings"), changed.out.constData());
                QCOMPARE(changed.out.count("\"status\":\"complete\""), 2);
            }
        } else {
            QString base = target;
            if (base.endsWith(".cue")) base.chop(4);
            QVERIFY(QFileInfo(base + ".cue").isFile() && QFileInfo(base + ".bin").isFile());
            const ProgramRun info = RunProgram("vcd-info", {"--no-banner", "--cue-file", base + ".cue"}, dir_.path());
            QVERIFY2(info.exitCode == 0, qPrintable(info.all()));
            const QString text = info.all();
            QVERIFY2(text.contains(kind == "svcd" ? "SVCD detected" : "VCD 2.0 detected"), qPrintable(text));
            // One sequence, and one entry a player starts from, per title.
            QVERIFY2(text.contains("entries: 2"), qPrintable(text));
            QVERIFY2(text.contains("ENTRY[01]: track#  2 (SEQUENCE[1])"), qPrintable(text));
        }
    }

    // Refused before anything is converted: the work folder stays empty.
    void refusals_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("inputs");  // recipes: "long" an 82-minute clip, "ntsc" a 29.97 fps one
        QTest::addColumn<QString>("message");
        QTest::newRow("too long for an 80-minute CD") << "vcd" << "long" << "do not fit a CD";
        QTest::newRow("PAL and NTSC on one DVD") << "dvd" << "pal,ntsc" << "mix PAL and NTSC";
        QTest::newRow("not a disc kind") << "mp4" << "pal" << "give --kind dvd, svcd or vcd";
    }
    void refusals() {
        QFETCH(QString, kind);
        QFETCH(QString, inputs);
        QFETCH(QString, message);
        QStringList files;
        for (const QString& recipe : inputs.split(',')) {
            if (recipe == "pal") {
                files << first_;
            } else if (recipe == "ntsc") {
                const QString ntsc = path("p2997.mkv");
                if (!QFile::exists(ntsc)) QCOMPARE(MakeFootage("p2997.mkv", ntsc), QString());
                files << ntsc;
            } else {
                // 82 minutes of a small still picture, quick to make and quicker to examine.
                const QString longClip = path("long.mkv");
                if (!QFile::exists(longClip))
                    QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=1:d=4920", "-c:v", "mpeg4", "-g", "600"},
                                       longClip),
                             QString());
                files << longClip;
            }
        }
        const QString target = path("refused-" + kind);
        const ProgramRun run = Convert(QStringList{"--kind", kind, "--disc-image", target} + files);
        QVERIFY2(run.exitCode != 0, qPrintable(run.all()));
        QVERIFY2(QString::fromUtf8(run.err).contains(message), qPrintable(run.all()));
        const QStringList work = QDir(dir_.path()).entryList({"refused-*"}, QDir::AllEntries | QDir::NoDotAndDotDot);
        for (const QString& entry : work)
            QVERIFY2(QDir(path(entry)).isEmpty(), qPrintable(entry + " holds files"));
    }

    // What the user would lose or not be told: an image named as its input is refused even
    // with -y, and a tool's warnings on a disc it made reach the user (a VCD of a third of a
    // second is shorter than vcdimager's 75 sectors).
    void guardsAndWarnings() {
        const QString input = path("clip.iso");
        QVERIFY(QFile::copy(first_, input));
        const QByteArray before = ReadAll(input);
        const ProgramRun refused = Convert({"-y", "--kind", "dvd", "--disc-image", input, input});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(QString::fromUtf8(refused.err).contains("the disc would replace its input"), qPrintable(refused.all()));
        QCOMPARE(ReadAll(input), before);

        const QString shortClip = path("short.mp4");
        QCOMPARE(MakeClip("h264-aac.mp4", shortClip, 0.3), QString());
        const ProgramRun warned = RunProgram(CliProgram(), {"--settings-dir", settings_, "--progress", "plain", "--kind",
                                                            "vcd", "--disc-image", path("short-vcd"), shortClip});
        QVERIFY2(warned.exitCode == 0, qPrintable(warned.all()));
        QVERIFY2(QString::fromUtf8(warned.err).contains(QRegularExpression("Warning: vcdimager: WARN: .*75 sectors")),
                 qPrintable(warned.all()));
    }

    // A tool that is not installed is named with its package, before anything is converted; a
    // tool that fails stops the job with its own words and leaves no image under the final name.
    void outsideTools() {
        const QString tools = path("tools");
        QVERIFY(QDir().mkpath(tools));
        // dvdauthor as a stand-in that fails as a full disk would make it fail; no genisoimage.
        QVERIFY(WriteAll(tools + "/dvdauthor", "#!/bin/sh\necho 'ERR: cannot write VTS_01_1.VOB: No space left on device' >&2\nexit 1\n"));
        QVERIFY(QFile::setPermissions(tools + "/dvdauthor", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString onlyTools = "PATH=" + tools;

        const ProgramRun missing = Convert({"--kind", "dvd", "--disc-image", path("missing.iso"), first_}, {onlyTools});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY2(QString::fromUtf8(missing.err).contains("genisoimage is not installed") &&
                     QString::fromUtf8(missing.err).contains("Debian package genisoimage"),
                 qPrintable(missing.all()));
        QVERIFY(!QFileInfo::exists(path("missing.dvd-work")) || QDir(path("missing.dvd-work")).isEmpty());

        const ProgramRun failed = Convert({"--kind", "dvd", "--disc-image", path("failed"), first_}, {onlyTools});
        QCOMPARE(failed.exitCode, 1);
        QVERIFY2(QString::fromUtf8(failed.err).contains("dvdauthor failed") &&
                     QString::fromUtf8(failed.err).contains("No space left on device"),
                 qPrintable(failed.all()));
        QVERIFY(!QFileInfo::exists(path("failed")));
        QVERIFY2(failed.out.contains("\"stage\":\"failed\""), failed.out.constData());
        // The converted file stays for the rerun; nothing of the authoring does.
        QCOMPARE(QDir(path("failed.dvd-work")).entryList({"*.mpg"}, QDir::Files).size(), 1);
        QVERIFY(!QFileInfo::exists(path("failed.dvd-work/authoring.part")));
    }
};

QTEST_GUILESS_MAIN(DiscImageTest)
#include "tst_disc_image.moc"
