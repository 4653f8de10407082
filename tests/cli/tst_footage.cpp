// SPDX-License-Identifier: GPL-2.0-or-later
// Footage as users have it, through the command-line converter (START's own wiring) into every
// output kind it concerns, judged by independent readers: interlaced camcorder streams (top and
// bottom field first, 25 and 29.97, transport stream and Matroska, SD and HD), a progressive
// Matroska file with its whole-millisecond timestamps, B-frames in AVI (as Xvid writes them, and
// in DivX's packed form) and in a program stream, Motion-JPEG, a phone's portrait picture, a 4:3
// picture told to be 16:9, and sound without a picture.
//
// Each row collects everything it finds wrong and names the figures: the table is a list of
// what a conversion of that footage gets wrong, not only of its first fault.
#include "support/footage.h"
#include "support/media.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace mpegconv::testing;

namespace {

struct Kind {
    const char* name;
    const char* extension;
    bool mpegVideo;    // MPEG-1/2 pictures (user data can ride in them)
    const char* scan;  // for interlaced footage on automatic: "fields" kept, "progressive", or "either"
    const char* authoring;  // the tool that takes the file to make a disc, if any
    bool mp4;
};

// MPEG-2 and H.264 carry fields; MPEG-1 and MS MPEG-4 do not; MPEG-4 Part 2 may carry them
// (then with the source's order) or be deinterlaced.
const Kind kKinds[] = {
    {"MPEG-2 PS", ".mpg", true, "fields", nullptr, false},  {"MPEG-1", ".mpg", true, "progressive", nullptr, false},
    {"VCD", ".mpg", true, "progressive", "vcdimager", false}, {"SVCD", ".mpg", true, "fields", "vcdimager", false},
    {"DVD", ".mpg", true, "fields", "dvdauthor", false},     {"AVI", ".avi", false, "either", nullptr, false},
    {"ASF", ".asf", false, "progressive", nullptr, false},    {"MP4", ".mp4", false, "either", nullptr, true},
    {"MP4 AVC", ".mp4", false, "fields", nullptr, true},
};


QString Few(const QStringList& lines, int most = 4) {
    QStringList shown = lines.mid(0, most);
    if (lines.size() > most) shown << QString("… %1 more").arg(lines.size() - most);
    return shown.join("; ");
}

QString ScanWords(const ScanFlags& f) {
    return QString("%1 progressive, %2 TFF, %3 BFF").arg(f.progressive).arg(f.topFirst).arg(f.bottomFirst);
}
QString IdetWords(const IdetCounts& c) {
    return QString("%1 TFF, %2 BFF, %3 progressive, %4 undetermined")
        .arg(c.topFirst).arg(c.bottomFirst).arg(c.progressive).arg(c.undetermined);
}

// The fields kept in `order` ("tff"/"bff"): every frame flagged so, and idet sees that order
// in at least 80 % of the frames. Empty when so, else what was found.
QString FieldsProblem(const ScanFlags& flags, const IdetCounts& idet, const QString& order) {
    const bool top = order == "tff";
    const int flagged = top ? flags.topFirst : flags.bottomFirst;
    const int seen = top ? idet.topFirst : idet.bottomFirst;
    QStringList wrong;
    if (flags.frames() == 0 || flagged != flags.frames()) wrong << "flags " + ScanWords(flags);
    if (idet.frames() == 0 || seen < idet.frames() * 0.8) wrong << "idet " + IdetWords(idet);
    return wrong.join(", ");
}

// A progressive picture: every frame flagged progressive, and (with `content`) idet sees
// interlacing in at most 10 % of the frames.
QString ProgressiveProblem(const ScanFlags& flags, const IdetCounts& idet, bool content) {
    QStringList wrong;
    if (flags.frames() == 0 || flags.progressive != flags.frames()) wrong << "flags " + ScanWords(flags);
    if (content && (idet.frames() == 0 || idet.topFirst + idet.bottomFirst > idet.frames() * 0.1))
        wrong << "idet " + IdetWords(idet);
    return wrong.join(", ");
}

}  // namespace

class FootageTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QMap<QString, QString> sources_;  // footage name -> path, or "" with the complaint in failures_
    QMap<QString, QString> failures_;
    QMap<QString, MediaInfo> probes_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // The footage as a file, made once; empty with `error` set when ffmpeg cannot make it.
    QString source(const QString& name, QString* error) {
        if (!sources_.contains(name)) {
            const QString file = path(name);
            const QString complaint = MakeFootage(name, file);
            sources_[name] = complaint.isEmpty() ? file : QString();
            failures_[name] = complaint;
        }
        *error = failures_[name];
        return sources_[name];
    }
    const MediaInfo& probe(const QString& file) {
        if (!probes_.contains(file)) probes_[file] = Probe(file);
        return probes_[file];
    }

    static QStringList settingsArguments(const QString& settings, int kind, const QStringList& options) {
        return QStringList{"--settings-dir", settings, "--kind", QString::number(kind), "-y"} + options;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QDir().mkpath(path("automatic"));
    }

    // Every row: the converter ends with exit code 0; the file decodes cleanly; it has as many
    // frames as the footage, at its frame rate, on whole frame durations; the fields are kept in
    // the footage's order where the kind's codec carries fields, else deinterlaced; the sound runs
    // on without gaps or overlaps; disc files are taken by their authoring tool without a
    // complaint; MPEG pictures carry no stereo user data; MP4 files have their index first and
    // constant sample durations; the JSON progress counts against the footage's duration and ends
    // there; the report says whether the fields are kept (and in which order) or deinterlaced. A
    // plain picture (portrait, 4:3) keeps its shape between black bars with no seam at their edges.
    void conversions_data() {
        QTest::addColumn<QString>("footage");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("options");
        const auto row = [](const QString& footage, int kind, const QStringList& options = {}) {
            QString tag = QString("%1 %2 %3").arg(footage).arg(kind).arg(kKinds[kind].name);
            if (!options.isEmpty()) tag += " " + options.join(' ');
            QTest::newRow(qPrintable(tag)) << footage << kind << options;
        };
        // Interlaced footage at SD sizes, where it shows the same faults as at HD, much faster.
        for (const char* footage : {"tff25.ts", "bff2997.mkv", "tff2997.mkv", "p2997.mkv", "xvid-bf.avi",
                                    "divx-packed.avi", "mpeg2-bf.mpg"})
            for (int kind = 0; kind <= 8; ++kind) row(footage, kind);
        // A camcorder's 1080i onto a DVD (fields scaled apart) and an HD Matroska file onto a VCD
        // (deinterlaced and scaled).
        row("tff25-hd.ts", 4);
        row("tff2997-hd.mkv", 2);
        for (int kind = 0; kind <= 4; ++kind) row("mjpeg-ntsc.avi", kind);
        // Plain progressive H.264 in MP4, the footage every kind already handled: the judges' control.
        for (int kind = 0; kind <= 8; ++kind) row("p25.mp4", kind);
        // --deinterlace on everywhere it is asked, on interlaced and on progressive footage;
        // off keeps the fields where they can be carried.
        for (int kind : {0, 2, 4, 8}) row("tff25.ts", kind, {"--deinterlace", "on"});
        for (int kind = 0; kind <= 4; ++kind) row("p25.mp4", kind, {"--deinterlace", "on"});
        for (int kind : {1, 4}) row("tff25.ts", kind, {"--deinterlace", "off"});
        // Pillarboxes: a portrait picture in the discs' fixed frames; a 4:3 picture in a 16:9 one.
        for (int kind : {2, 3, 4}) row("portrait.mp4", kind);
        for (int kind : {0, 3, 4, 8}) row("red4x3.mp4", kind, {"--aspect", "16:9"});
    }
    void conversions() {
        QFETCH(QString, footage);
        QFETCH(int, kind);
        QFETCH(QStringList, options);
        const Kind& k = kKinds[kind];
        const Footage facts = FootageNamed(footage);
        QVERIFY2(!facts.name.isEmpty(), qPrintable(footage));
        QString error;
        const QString in = source(footage, &error);
        QVERIFY2(!in.isEmpty(), qPrintable("cannot make " + footage + ": " + error));
        const MediaInfo& src = probe(in);
        QVERIFY2(src.ok && src.stream("video"), qPrintable(footage + ": " + src.error));
        const StreamInfo& srcVideo = *src.stream("video");

        const QString out =
            path(QString(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9.-]+"), "_") + k.extension);
        const ProgramRun run = RunProgram(
            CliProgram(), settingsArguments(path("automatic"), kind, options) + QStringList{"--progress", "json", in, "-o", out});
        const QString what = QString("%1 (%2) into kind %3 (%4)").arg(footage, facts.summary).arg(kind).arg(k.name);
        const QString left = QFile::exists(out) ? QString("%1 bytes left").arg(QFileInfo(out).size()) : "no output";
        QVERIFY2(run.exitCode == 0 && QFileInfo(out).size() > 0,
                 qPrintable(QString("%1: exit code %2, %3; stderr: %4")
                                .arg(what).arg(run.exitCode).arg(left)
                                .arg(QString::fromUtf8(run.err).trimmed().right(600))));

        QStringList problems;
        const MediaInfo info = Probe(out);
        if (!info.ok || !info.stream("video")) QFAIL(qPrintable(what + ": ffprobe reads no picture: " + info.error));
        const StreamInfo& video = *info.stream("video");
        if (!info.stream("audio")) problems << "no sound stream";
        const QString decode = DecodeErrors(out);
        if (!decode.isEmpty()) problems << "decoding: " + decode.left(300);

        // Fields kept in the footage's order, or a deinterlaced picture.
        const ScanFlags flags = ReadScanFlags(out);
        const IdetCounts idet = DetectInterlacing(out);
        if (!flags.error.isEmpty() || !idet.error.isEmpty()) problems << flags.error + " " + idet.error;
        const QString deinterlace = options.contains("--deinterlace") ? options[options.indexOf("--deinterlace") + 1] : "auto";
        const bool interlacedFootage = facts.scan != "progressive";
        const bool moving = !facts.still;
        QString scanProblem;
        QString expected;
        bool deinterlaced = false;  // the footage's fields made into progressive pictures
        if (!interlacedFootage) {
            expected = "progressive";
            scanProblem = ProgressiveProblem(flags, idet, moving);
        } else if (deinterlace == "on" || (deinterlace == "auto" && QString(k.scan) == "progressive")) {
            expected = "deinterlaced, progressive";
            deinterlaced = true;
            scanProblem = ProgressiveProblem(flags, idet, true);
        } else if (QString(k.scan) == "fields") {
            expected = facts.scan.toUpper() + " fields";
            scanProblem = FieldsProblem(flags, idet, facts.scan);
        } else if (deinterlace == "off") {
            expected = "progressive coding (fields left woven)";
            scanProblem = ProgressiveProblem(flags, idet, false);
        } else {
            expected = facts.scan.toUpper() + " fields or deinterlaced";
            const QString asFields = FieldsProblem(flags, idet, facts.scan);
            deinterlaced = !asFields.isEmpty();
            if (deinterlaced) scanProblem = ProgressiveProblem(flags, idet, true);
            if (!scanProblem.isEmpty()) scanProblem = asFields + "; or deinterlaced: " + scanProblem;
        }
        if (!scanProblem.isEmpty()) problems << "scan: expected " + expected + "; found " + scanProblem;

        // What the report says is written.
        QStringList report;
        for (const QByteArray& line : run.out.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o["type"].toString() == "report") report << o["text"].toString();
        }
        const QString reportText = report.join('\n');
        if (interlacedFootage && deinterlaced && !reportText.contains("deinterlac", Qt::CaseInsensitive)) {
            problems << "the report does not say the picture is deinterlaced: " + report.filter("Video:").join("; ");
        } else if (interlacedFootage && expected.endsWith(" fields")) {
            const auto says = [&](const QString& pattern) {
                return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption).match(reportText).hasMatch();
            };
            if (!says("\\binterlaced\\b") || !says(facts.scan == "tff" ? "\\b(top|TFF)\\b" : "\\b(bottom|BFF)\\b"))
                problems << "the report does not say the fields are kept " + facts.scan.toUpper() + ": " +
                                report.filter("Video:").join("; ");
        }

        // Every frame arrives, at the footage's rate; a kind that is no disc may show each
        // deinterlaced field as a picture of its own, at twice the rate.
        const bool disc = kind >= 2 && kind <= 4;
        const int factor = deinterlaced && !disc && video.frames == 2 * srcVideo.frames ? 2 : 1;
        if (video.frames != factor * srcVideo.frames)
            problems << QString("%1 frames instead of the footage's %2").arg(video.frames).arg(srcVideo.frames);
        if (std::abs(video.frameRate - factor * srcVideo.frameRate) > 0.01)
            problems << QString("%1 fps instead of %2").arg(video.frameRate, 0, 'f', 3).arg(factor * srcVideo.frameRate, 0, 'f', 3);

        // Pictures on whole frame durations (an ASF clock counts milliseconds).
        const QList<double> times = FrameTimes(out);
        const double frame = 1 / (factor * srcVideo.frameRate);
        const double tolerance = kind == 6 ? 0.0011 : 0.0002;
        QStringList offGrid;
        for (int i = 1; i < times.size(); ++i) {
            const double step = times[i] - times[i - 1];
            if (std::abs(step - frame) > tolerance) offGrid << QString("frame %1 after %2 ms").arg(i).arg(step * 1000, 0, 'f', 2);
        }
        if (!offGrid.isEmpty())
            problems << QString("%1 of %2 picture steps are not %3 ms: %4")
                            .arg(offGrid.size()).arg(times.size() - 1).arg(frame * 1000, 0, 'f', 2).arg(Few(offGrid));

        // Sound continuous: each packet starts where the one before it ends (its clock may round
        // to one tick, an ASF clock to a millisecond).
        {
            const PacketTimes sound = ReadPacketTimes(out, "a");
            const double tick = sound.timeBaseDen ? double(sound.timeBaseNum) / sound.timeBaseDen : 0;
            const double slack = std::max(1.5 * tick, 0.00005);
            QStringList jumps;
            for (int i = 1; i < sound.pts.size(); ++i) {
                if (sound.pts[i] < 0 || sound.pts[i - 1] < 0 || sound.durations[i - 1] <= 0) continue;
                const double gap = (sound.pts[i] - sound.pts[i - 1] - sound.durations[i - 1]) * tick;
                if (std::abs(gap) > slack) jumps << QString("packet %1 %2 ms").arg(i).arg(gap * 1000, 0, 'f', 2);
            }
            if (!jumps.isEmpty())
                problems << QString("%1 of %2 sound packets do not start where the one before ends: %3")
                                .arg(jumps.size()).arg(sound.pts.size() - 1).arg(Few(jumps));
        }

        if (k.mpegVideo) {
            const int stereo = ReadAll(out).count(QByteArray("\x00\x00\x01\xB2JP3D", 8));
            if (stereo) problems << QString("%1 pictures carry stereo-3D user data (JP3D)").arg(stereo);
        }

        if (k.authoring) {
            const QString work = out + ".author";
            QDir().mkpath(work);
            ProgramRun tool;
            if (kind == 4) {
                const QStringList env{srcVideo.frameRate < 26 ? "VIDEO_FORMAT=PAL" : "VIDEO_FORMAT=NTSC"};
                tool = RunProgram("dvdauthor", {"-o", work + "/dvd", "-t", out}, work, env);
            } else {
                tool = RunProgram("vcdimager", {"-t", kind == 2 ? "vcd2" : "svcd", out}, work);
            }
            const QStringList complaints = AuthoringComplaints(tool.all());
            if (tool.exitCode != 0 || !complaints.isEmpty())
                problems << QString("%1: exit code %2, %3 complaints: %4")
                                .arg(k.authoring).arg(tool.exitCode).arg(complaints.size())
                                .arg(Few(complaints.isEmpty() ? QStringList{tool.all().right(300)} : complaints, 3));
        }

        if (k.mp4) {
            const QStringList boxes = TopLevelBoxes(ReadAll(out));
            if (boxes.indexOf("moov") < 0 || boxes.indexOf("moov") > boxes.indexOf("mdat"))
                problems << "top-level boxes " + boxes.join(' ') + ": the index (moov) is not before the media (mdat)";
            for (const QString type : {"v", "a"}) {
                const PacketTimes read = ReadPacketTimes(out, type);
                QMap<long long, int> counts;
                for (int i = 0; i + 1 < read.durations.size(); ++i) ++counts[read.durations[i]];  // the last may be short
                const bool constant = counts.size() == 1 && (type == "v" || counts.firstKey() == 1024);
                if (!constant) {
                    QStringList seen;
                    for (auto it = counts.begin(); it != counts.end(); ++it) seen << QString("%1×%2").arg(it.value()).arg(it.key());
                    problems << QString("%1 sample durations (1/%2 s) not constant%3: %4")
                                    .arg(type == "v" ? "video" : "AAC").arg(read.timeBaseDen)
                                    .arg(type == "v" ? "" : " at 1024").arg(Few(seen, 6));
                }
            }
        }

        // The progress counts against the footage's duration, and ends there.
        QList<double> durations;
        double lastPosition = -1, written = -1;
        for (const QByteArray& line : run.out.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o["type"].toString() == "progress") {
                if (o["duration"].isDouble()) durations << o["duration"].toDouble();
                if (o["position"].isDouble()) lastPosition = o["position"].toDouble();
            } else if (o["type"].toString() == "done") {
                written = o["duration"].toDouble(-1);
            }
        }
        if (durations.isEmpty()) problems << "no duration in the JSON progress";
        const auto far = [&](double seconds) { return std::abs(seconds - src.duration) > 0.1; };
        for (double d : durations) {
            if (far(d)) {
                problems << QString("progress duration %1 s, the footage lasts %2 s").arg(d, 0, 'f', 3).arg(src.duration, 0, 'f', 3);
                break;
            }
        }
        if (far(lastPosition) || far(written))
            problems << QString("progress ends at %1 s and the file is said to hold %2 s; the footage lasts %3 s")
                            .arg(lastPosition, 0, 'f', 3).arg(written, 0, 'f', 3).arg(src.duration, 0, 'f', 3);

        // A plain picture keeps its shape between bars, without a seam at their edges.
        if (facts.still) {
            const ProgramRun dar = RunProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                          "stream=display_aspect_ratio", "-of", "json", out});
            const QString darText = QJsonDocument::fromJson(dar.out)["streams"][0]["display_aspect_ratio"].toString();
            const QStringList ratio = darText.split(':');
            const double outAspect = ratio.size() == 2 && ratio[1].toDouble() ? ratio[0].toDouble() / ratio[1].toDouble() : 0;
            if (options.contains("16:9") && std::abs(outAspect - 16.0 / 9) > 0.01)
                problems << QString("display aspect %1 instead of 16:9").arg(darText);
            const Picture picture = FirstPicture(out, video.width, video.height);
            if (!picture.error.isEmpty()) {
                problems << picture.error;
            } else if (outAspect > 0) {
                const Columns columns = ReadColumns(picture);
                const double share = double(srcVideo.width) / srcVideo.height / outAspect;
                const double found = double(columns.lastPicture - columns.firstPicture + 1) / video.width;
                if (std::abs(found - share) > 0.02)
                    problems << QString("the picture fills %1 of the width (columns %2-%3 of %4), its shape needs %5")
                                    .arg(found, 0, 'f', 3).arg(columns.firstPicture).arg(columns.lastPicture)
                                    .arg(video.width).arg(share, 0, 'f', 3);
                if (columns.neither.size() > 2)
                    problems << QString("%1 columns neither black bar nor picture: %2")
                                    .arg(columns.neither.size()).arg(Few(columns.neither, 6));
            } else {
                problems << "no display aspect: " + dar.all().left(200);
            }
        }

        QVERIFY2(problems.isEmpty(), qPrintable(what + ":\n    " + problems.join("\n    ")));
    }

    // A disc file without a picture is of no use to any authoring tool: refused before anything
    // is written, with the reason on stderr and exit code 1.
    void soundOnlyDiscRefused_data() {
        QTest::addColumn<QString>("footage");
        QTest::addColumn<int>("kind");
        for (const char* footage : {"sound.mp3", "sound.wav"})
            for (int kind : {2, 3, 4}) QTest::addRow("%s %d %s", footage, kind, kKinds[kind].name) << QString(footage) << kind;
    }
    void soundOnlyDiscRefused() {
        QFETCH(QString, footage);
        QFETCH(int, kind);
        QString error;
        const QString in = source(footage, &error);
        QVERIFY2(!in.isEmpty(), qPrintable("cannot make " + footage + ": " + error));
        const QString out = path(QString("%1-%2.mpg").arg(footage).arg(kind));
        const ProgramRun run = RunProgram(CliProgram(), settingsArguments(path("automatic"), kind, {in, "-o", out}));
        const QString err = QString::fromUtf8(run.err);
        const QString what = QString("%1 into kind %2 (%3)").arg(footage).arg(kind).arg(kKinds[kind].name);
        QVERIFY2(run.exitCode == 1, qPrintable(QString("%1: exit code %2 instead of 1: %3")
                                                   .arg(what).arg(run.exitCode).arg(run.all().trimmed().section('\n', -1))));
        QVERIFY2(err.contains("picture", Qt::CaseInsensitive) || err.contains("video", Qt::CaseInsensitive),
                 qPrintable(what + ": stderr gives no reason about the missing picture: " + err.right(400)));
        QVERIFY2(!QFile::exists(out), qPrintable(what + ": an output file was left"));
    }
};

QTEST_GUILESS_MAIN(FootageTest)
#include "tst_footage.moc"
