// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/disc_image.h"

#include "cli/progress_report.h"
#include "cli/targets.h"
#include "filters/audio_encoder/audio_encoder_plan.h"
#include "filters/video_encoder/video_encoder_plan.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUtf8StringView>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace mpegconv::cli {

namespace {

// A single-layer DVD (DVD-5), less what the disc's own files and the file system take.
constexpr double kDvdBytes = 4'700'000'000.0;
// CheckDiscFit measures against kDvdBytes less this: 4,700,000,000 − 8,000,000 = 4,692,000,000
// bytes, which the refusal shows as "4.69 GB".
constexpr double kDvdReserveBytes = 8'000'000.0;
// A program stream's packs, padding and navigation packs over the streams' own rates.
constexpr double kMuxOverhead = 1.03;
// A CD plays 75 sectors a second; a VCD or SVCD sector carries 2324 bytes of the stream.
constexpr int kSectorsPerSecond = 75;
// Where a kind has no fixed mux rate, CheckDiscFit turns the estimated bytes into sectors by
// dividing by this. Its reported byte count is always the sectors times this.
constexpr int kCdSectorPayload = 2324;
// The file-system track, the pregaps and the lead-in take about this many sectors.
constexpr int kCdReserveSectors = 1200;

// The length is passed, so a NUL byte inside the text does not cut it short.
QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toStdString(); }

// Only the letters of `text` are lowered, so `end` must be given in lower case. "Trip.ISO" ends
// with ".iso", but no text ever ends with ".ISO".
bool EndsWith(const std::string& text, const std::string& end) {
    if (text.size() < end.size()) return false;
    for (std::size_t i = 0; i < end.size(); ++i) {
        char c = text[text.size() - end.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != end[i]) return false;
    }
    return true;
}

// "an " before a name said with a vowel first (SVCD: "es-vee-..."), else "a ".
std::string Article(const std::string& name) { return name.rfind("SVCD", 0) == 0 ? "an " : "a "; }

// For example, 5400 seconds gives "90.0 minutes".
std::string Minutes(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f minutes", seconds / 60);
    return text;
}

// Decimal gigabytes: 4,692,000,000 bytes gives "4.69 GB".
std::string Gigabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
    return text;
}

// The video and sound rates a title is encoded at, kbit/s, as the encoders plan them.
void KindRates(std::uint8_t kind, const FilterSettings& settings, int& videoKbps, int& audioKbps) {
    // The result is used without a check. The only caller, CheckDiscFit, returns before calling
    // this for a kind with no disc rules.
    const DiscRules* disc = DiscRulesOf(kind);
    const VideoRatePlan video = PlanVideoRate(settings.video, kind, disc->video, 0, 0, 25);
    // A quality-based rate with a ceiling is counted at that ceiling, so the fit check weighs the
    // most the title can take. Otherwise the planned rate counts.
    videoKbps = video.quality && video.maxKbps ? video.maxKbps : video.kbps;
    // The run's chosen codec counts only when it is set and the kind's container takes it.
    // Otherwise the kind's own sound codec counts.
    const AudioCodec codec = ContainerTakesAudio(kind, static_cast<AudioCodec>(settings.audio.codec)) &&
                                     settings.audio.codec != 0
                                 ? static_cast<AudioCodec>(settings.audio.codec)
                                 : KindInfo(kind).audio;
    audioKbps = PlanAudio(settings.audio, kind, codec, 2, 0).kbps;
    // A plan that gives no positive rate falls back to the codec's automatic rate.
    if (audioKbps <= 0) audioKbps = AutomaticAudioKbps(codec, 2);
}

// A tool's run: its exit and everything it printed.
struct ToolRun {
    // Set once the process has started; if it stays false, `output` holds the start error instead
    // of the tool's output.
    bool started = false;
    // True when the stop check ended the run, or when it held just after the tool exited.
    bool stopped = false;
    int exitCode = -1;
    bool crashed = false;
    QString output;

    // A run counts as good only if all four hold: it started, was not stopped, did not crash and
    // exited with 0.
    bool Ok() const { return started && !stopped && !crashed && exitCode == 0; }
};

// A line's end in a tool's output: a new line, or a carriage return before a line rewritten in place.
const QRegularExpression kLineEnd("[\r\n]");

// Runs a tool to its end in `folder`; each line it prints goes to `onLine` as it comes (lines
// rewritten in place, ended by a carriage return, too).
ToolRun RunTool(const QString& program, const QStringList& arguments, const QString& folder,
                const std::function<bool()>& stopped, const QStringList& environment = {},
                const std::function<void(const QString&)>& onLine = {}) {
    ToolRun run;
    QProcess process;
    // Error lines and progress lines arrive in one stream, in the order the tool wrote them.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(folder);
    if (!environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Each entry is split at its first '=', so the value keeps any later '='.
        // "VIDEO_FORMAT=PAL" sets VIDEO_FORMAT to PAL and leaves the rest of the system
        // environment as it is.
        for (const QString& pair : environment) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
        process.setProcessEnvironment(env);
    }
    process.start(program, arguments);
    // Waits with no time limit. On failure `started` stays false, and ToolMessage then reports
    // that the tool could not be started.
    if (!process.waitForStarted(-1)) {
        run.output = process.errorString();
        return run;
    }
    run.started = true;
    // Offset of the first character not yet handed to `onLine`. It carries over between reads, so
    // a line split across two reads goes out once, whole. A "\r\n" pair yields an empty line
    // between its two ends.
    qsizetype told = 0;
    const auto read = [&] {
        run.output += QString::fromLocal8Bit(process.readAll());
        if (!onLine) return;
        for (qsizetype end; (end = run.output.indexOf(kLineEnd, told)) >= 0; told = end + 1)
            onLine(run.output.mid(told, end - told));
    };
    // Polls every 200 ms. Output streams to `onLine` while the tool runs, and the stop check runs
    // at that pace.
    while (!process.waitForFinished(200)) {
        read();
        if (process.state() == QProcess::NotRunning) break;
        if (stopped && stopped()) {
            run.stopped = true;
            // The tool is killed and reaped. The output read so far is kept, and ToolMessage
            // reports it as stopped.
            process.kill();
            process.waitForFinished(-1);
            return run;
        }
    }
    // Collects whatever the tool wrote between the last poll and its exit.
    read();
    // A stop signal from the terminal reaches the tool too: it ended because of the stop.
    if (stopped && stopped()) run.stopped = true;
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = process.exitCode();
    return run;
}

// What a failed tool said: its error lines, else its last lines.
std::string ToolMessage(const QString& tool, const ToolRun& run) {
    if (!run.started) return S(tool) + " could not be started: " + S(run.output);
    if (run.stopped) return S(tool) + " was stopped";
    QStringList errors, last;
    // Splits only at '\n'. Trimming drops a trailing '\r'. `last` keeps the final four non-empty
    // lines.
    for (const QString& raw : run.output.split('\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        last.append(line);
        if (last.size() > 4) last.removeFirst();
        // An error line has "ERR" in capitals, "error" in any case, or starts with the tool's name
        // and a colon. These lines are preferred over the last four when both exist.
        if (line.contains("ERR", Qt::CaseSensitive) || line.contains("error", Qt::CaseInsensitive) ||
            line.startsWith(tool + ":"))
            errors.append(line);
    }
    const QStringList& said = errors.isEmpty() ? last : errors;
    const std::string how = run.crashed ? "crashed" : "failed (exit code " + std::to_string(run.exitCode) + ")";
    // For example: "dvdauthor failed (exit code 1): ERR: ..."; several lines are joined with " /
    // ".
    return S(tool) + " " + how + (said.isEmpty() ? std::string() : ": " + S(said.join(" / ")));
}

// The warnings a tool printed: dvdauthor's "WARN: ...", vcdimager's "++ WARN: ...".
void CollectWarnings(const QString& tool, const ToolRun& run, std::vector<std::string>& warnings) {
    // Unlike ToolMessage, this also splits at carriage returns, so a warning on a line rewritten
    // in place is still found.
    for (const QString& raw : run.output.split(kLineEnd)) {
        QString line = raw.trimmed();
        // Strips vcdimager's "++ " prefix, so both tools' warnings start with "WARN".
        if (line.startsWith("++ ")) line.remove(0, 3);
        if (line.startsWith("WARN", Qt::CaseInsensitive)) warnings.push_back(S(tool) + ": " + S(line));
    }
}

bool RemovePath(const QString& path) {
    const QFileInfo info(path);
    // A real folder goes with its contents. A symbolic link to a folder is removed as a link and
    // is not followed.
    if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
    // Returns true when nothing is there. A dangling link does not "exist" but is still removed.
    return !info.exists() && !info.isSymLink() ? true : QFile::remove(path);
}

// Puts `from` under the name `to`; an existing `to` (only ever one the caller may replace) is
// moved aside into the authoring folder beside `from` and goes once the new one stands.
std::string Publish(const QString& from, const QString& to) {
    const QFileInfo existing(to);
    QString aside;
    if (existing.exists() || existing.isSymLink()) {
        // The old target is parked as "replaced.<name>" inside `from`'s folder, which is cleared
        // first in case an earlier run left one.
        aside = QFileInfo(from).absolutePath() + "/replaced." + QFileInfo(from).fileName();
        RemovePath(aside);
        // If the move aside fails, nothing has been touched, and the new file stays in the
        // authoring folder.
        if (::rename(to.toLocal8Bit().constData(), aside.toLocal8Bit().constData()) != 0)
            return "cannot replace " + S(to) + ": " + std::strerror(errno);
    }
    if (::rename(from.toLocal8Bit().constData(), to.toLocal8Bit().constData()) != 0) {
        const std::string why = std::strerror(errno);
        // The new one could not take the name, so the old one is moved back to it.
        if (!aside.isEmpty()) ::rename(aside.toLocal8Bit().constData(), to.toLocal8Bit().constData());
        return "cannot name the disc " + S(to) + ": " + why;
    }
    // The old target goes only after the new one holds the name, so some disc stands under the
    // name at every moment.
    if (!aside.isEmpty()) RemovePath(aside);
    return {};
}

// Plain names for the titles in the authoring folder, whatever the inputs were called: the
// tools' descriptions then need no quoting.
std::string LinkTitles(const QString& folder, const std::vector<std::string>& files, QStringList& names) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Two-digit numbers from 1: the first file is "title01.mpg", and the 99th is
        // "title99.mpg".
        const QString name = QString("title%1.mpg").arg(i + 1, 2, 10, QChar('0'));
        const QString link = folder + "/" + name;
        // Clears a link of that name, since the link call fails on an existing name.
        QFile::remove(link);
        // The converted file's name as the system has it: it may be in any encoding.
        if (::symlink(files[i].c_str(), QFile::encodeName(link).constData()) != 0)
            return "cannot link " + files[i] + " into " + S(folder) + ": " + std::strerror(errno);
        names.append(name);
    }
    return {};
}

}  // namespace

// Any system that is not PAL reads as NTSC.
const char* SystemName(TvSystem system) { return system == TvSystem::Pal ? "PAL" : "NTSC"; }

std::optional<DiscTarget> PlanDiscTarget(const std::string& path, std::uint8_t kind, std::string& error) {
    if (!IsDiscKind(kind)) {
        error = "--disc-image makes a DVD, SVCD or VCD: give --kind dvd, svcd or vcd (the kind is now " +
                std::string(KindShortName(kind)) + ")";
        return std::nullopt;
    }
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    if (name.empty() || name == "-") {
        error = "--disc-image needs the name of the image";
        return std::nullopt;
    }
    // Every derived name (image, bin, work folder) is absolute from here on, whatever the current
    // folder is later.
    name = AbsolutePath(name);
    // The folder it is in counts too: the current folder may be named in another encoding.
    if (!QUtf8StringView(name).isValidUtf8()) {
        error = "the disc's name " + name + " is not UTF-8, which the authoring tools need: name it otherwise";
        return std::nullopt;
    }
    DiscTarget target;
    target.kind = kind;
    std::string base = name;
    // For a DVD, a name ending in ".iso" (in any case) is an ISO image. Any other name, except
    // ".cue" or ".bin", is a VIDEO_TS folder.
    if (static_cast<OutputKind>(kind) == OutputKind::Dvd) {
        const bool iso = EndsWith(name, ".iso");
        if (!iso && (EndsWith(name, ".cue") || EndsWith(name, ".bin"))) {
            error = "a DVD is a folder or an .iso image, not " + path + " (a .cue and .bin pair is a VCD's or SVCD's)";
            return std::nullopt;
        }
        target.layout = iso ? DiscLayout::DvdIso : DiscLayout::VideoTsFolder;
        target.path = name;
        // "/m/Trip.ISO" keeps that name for the image, and its base becomes "/m/Trip" for the work
        // folder.
        if (iso) base.resize(base.size() - 4);
    } else {
        if (EndsWith(name, ".iso")) {
            error = Article(KindShortName(kind)) + KindShortName(kind) + " image is a .cue and .bin pair, not " + path;
            return std::nullopt;
        }
        // Naming either file of the pair gives the same pair. "/m/trip.bin", "/m/trip.cue" and
        // "/m/trip" all give "/m/trip.cue" and "/m/trip.bin".
        if (EndsWith(name, ".cue") || EndsWith(name, ".bin")) base.resize(base.size() - 4);
        target.layout = DiscLayout::CueBin;
        target.path = base + ".cue";
        target.binPath = base + ".bin";
    }
    std::string kindName = KindShortName(kind);
    // ASCII lower case, so the work folder is the base, a dot, the kind's short name in lower
    // case, and "-work".
    for (char& c : kindName) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    target.workFolder = base + "." + kindName + "-work";
    return target;
}

std::string DiscTargetProblem(const DiscTarget& target, bool replace) {
    for (const std::string& name : {target.path, target.binPath}) {
        // A name not yet taken is free.
        if (name.empty() || !Exists(name)) continue;
        const QFileInfo info(Q(name));
        const bool emptyFolder = info.isDir() && !info.isSymLink() &&
                                 QDir(Q(name)).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // An empty real folder is free only for a VIDEO_TS folder target; in a .cue or .bin place,
        // even an empty folder is a conflict.
        if (emptyFolder && target.layout == DiscLayout::VideoTsFolder) continue;
        if (!replace) return name + " exists (-y replaces it)";
        if (info.isDir() && !info.isSymLink()) {
            const QStringList entries = QDir(Q(name)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            // With -y, a folder is replaced only for a VIDEO_TS target, and only when it holds
            // VIDEO_TS and nothing else but AUDIO_TS. A folder in a .cue or .bin place always
            // fails this test.
            const bool disc = target.layout == DiscLayout::VideoTsFolder && entries.contains("VIDEO_TS") &&
                              std::all_of(entries.begin(), entries.end(),
                                          [](const QString& e) { return e == "VIDEO_TS" || e == "AUDIO_TS"; });
            if (!disc) return name + " is a folder that holds more than a disc; -y replaces only a disc's folder";
        } else if (target.layout == DiscLayout::VideoTsFolder) {
            return name + " is not a folder: name a folder for the disc";
        }
    }
    // A missing work folder is fine; PrepareDisc makes it later.
    if (Exists(target.workFolder) && !IsFolder(target.workFolder))
        return "the work folder " + target.workFolder + " is not a folder (a file of that name exists)";
    return {};
}

DiscFit CheckDiscFit(std::uint8_t kind, const FilterSettings& settings, const std::vector<DiscTitle>& titles,
                     const std::vector<bool>& withSound) {
    DiscFit fit;
    const DiscRules* disc = DiscRulesOf(kind);
    if (!disc) {
        fit.refusal = std::string(KindShortName(kind)) + " is no disc";
        return fit;
    }
    // A DVD numbers its titles up to 99, a CD its tracks up to 99 (the first holds the file system).
    const std::size_t most = static_cast<OutputKind>(kind) == OutputKind::Dvd ? 99 : 98;
    // For example, 99 inputs fit a DVD but are refused for a VCD or SVCD.
    if (titles.size() > most) {
        fit.refusal = std::to_string(titles.size()) + " inputs are too many for one " + disc->name + ", which holds " +
                      std::to_string(most) + " titles at most: make several discs";
        return fit;
    }
    // One system a disc: a player switches neither its output nor the disc's timing mid-way.
    for (std::size_t i = 1; i < titles.size(); ++i) {
        if (titles[i].system != titles[0].system) {
            const auto system = [](const DiscTitle& t) {
                return std::string(SystemName(t.system)) + (t.system == TvSystem::Pal ? " (25 fps)" : " (29.97 fps)");
            };
            fit.refusal = "the inputs mix PAL and NTSC: " + titles[0].name + " goes to " + system(titles[0]) + ", " +
                          titles[i].name + " to " + system(titles[i]) + "; one " + disc->name +
                          " holds one system: make a disc of each";
            return fit;
        }
    }
    int videoKbps = 0, audioKbps = 0;
    KindRates(kind, settings, videoKbps, audioKbps);
    double seconds = 0, bytes = 0;
    std::vector<std::string> unknown;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        // A title of unknown length adds no seconds and no bytes. It is listed in the note instead
        // of failing the check.
        if (titles[i].seconds <= 0) unknown.push_back(titles[i].name);
        // A title known to have no sound counts only the video rate. A title past the end of
        // `withSound` counts with sound.
        const int kbps = videoKbps + (i < withSound.size() && !withSound[i] ? 0 : audioKbps);
        seconds += titles[i].seconds;
        // Kbit/s × 1000 / 8 gives bytes per second, plus 3 % for muxing. One hour at 6000 + 192
        // kbit/s is 3600 × 6192 × 125 × 1.03 ≈ 2.87 GB, under the 4.69 GB limit.
        bytes += titles[i].seconds * kbps * 1000.0 / 8 * kMuxOverhead;
    }
    if (!unknown.empty())
        fit.note = "the length of " + unknown.front() + (unknown.size() > 1 ? " and others" : "") +
                   " cannot be told, so the check that the inputs fit the disc leaves it out";
    const std::string rates = std::to_string(videoKbps) + " kbit/s of video and " + std::to_string(audioKbps) +
                              " kbit/s of sound";
    if (static_cast<OutputKind>(kind) == OutputKind::Dvd) {
        // The estimate is returned even when it refuses.
        fit.bytes = bytes;
        if (bytes > kDvdBytes - kDvdReserveBytes) {
            fit.refusal = "the inputs do not fit a DVD: " + Minutes(seconds) + " at " + rates + " make about " +
                          Gigabytes(bytes) + ", and a single-layer DVD holds " + Gigabytes(kDvdBytes - kDvdReserveBytes) +
                          " of video; lower --video-kbps or leave inputs out";
        }
        return fit;
    }
    // A VCD streams at the CD's own rate, every sector full; an SVCD's sectors carry its rates.
    const int muxRate = KindInfo(kind).muxRate;
    // With a fixed mux rate, sectors follow time alone. At 2352 × 8 × 75 = 1,411,200 bit/s this is
    // 75 sectors a second, so one hour is 270,000 sectors. Without one, the estimated bytes are
    // divided by the 2324-byte payload.
    const double sectors = muxRate ? seconds * kSectorsPerSecond * (muxRate / (2352.0 * 8 * kSectorsPerSecond))
                                   : bytes / kCdSectorPayload;
    fit.bytes = sectors * kCdSectorPayload;
    // 74 × 60 × 75 − 1200 = 331,800 sectors (73.7 minutes). The 80-minute limit is 358,800 sectors
    // (79.7 minutes).
    const double cd74 = 74.0 * 60 * kSectorsPerSecond - kCdReserveSectors;
    const double cd80 = 80.0 * 60 * kSectorsPerSecond - kCdReserveSectors;
    const std::string need = std::string(disc->name) + " of " + Minutes(seconds) + " at " + rates + " takes " +
                             Minutes(sectors / kSectorsPerSecond) + " of a CD";
    if (sectors > cd80) {
        fit.refusal = "the inputs do not fit a CD: " + Article(disc->name) + need + ", and an 80-minute CD holds " +
                      Minutes(cd80 / kSectorsPerSecond) + (muxRate ? "; leave inputs out" : "; lower --video-kbps or leave inputs out");
    } else if (sectors > cd74) {
        const std::string more = Article(disc->name) + need + ": it needs an 80-minute CD (a 74-minute one holds " +
                                 Minutes(cd74 / kSectorsPerSecond) + ")";
        // Between the two sizes the disc is allowed, and the need for an 80-minute CD joins any
        // unknown-length note after "; ".
        fit.note = fit.note.empty() ? more : fit.note + "; " + more;
    }
    return fit;
}

std::string ChapterMarks(double seconds, double minutes) {
    std::string marks = "0";
    // A length of zero or less for chapters means one chapter: only the start mark.
    if (minutes <= 0) return marks;
    long step = std::lround(minutes * 60);
    if (step <= 0) return marks;
    // At most 99 chapters: 98 marks after the start.
    step = std::max(step, static_cast<long>(std::ceil(seconds / 99)));
    // Marks fall strictly before the end. 1800 s at 5 minutes gives
    // "0,5:00,10:00,15:00,20:00,25:00".
    for (long at = step; at < seconds; at += step) {
        char mark[32];
        // From one hour on, hours are written: 3900 s is ",1:05:00".
        if (at >= 3600) std::snprintf(mark, sizeof mark, ",%ld:%02ld:%02ld", at / 3600, at / 60 % 60, at % 60);
        else std::snprintf(mark, sizeof mark, ",%ld:%02ld", at / 60, at % 60);
        marks += mark;
    }
    return marks;
}

std::string DvdauthorXml(const std::string& dest, const std::vector<std::string>& files,
                         const std::vector<DiscTitle>& titles, double chapterMinutes) {
    const TvSystem system = titles.empty() ? TvSystem::Pal : titles.front().system;
    const std::string format = system == TvSystem::Pal ? "pal" : "ntsc";
    // A title missing from `titles` counts as 4:3.
    const auto wide = [&titles](std::size_t i) { return i < titles.size() && titles[i].wide; };
    // The runs of titles of one shape: [first, end) each.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    // Consecutive titles of one shape share a titleset. Shapes 4:3, 4:3, 16:9 give the runs [0,2)
    // and [2,3).
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (runs.empty() || wide(i) != wide(runs.back().first)) runs.emplace_back(i, i);
        runs.back().second = i + 1;
    }
    // First play starts the disc's first title.
    std::string xml = "<dvdauthor dest=\"" + dest + "\">\n  <vmgm>\n    <fpc>jump title 1;</fpc>\n";
    // The menu exists only when there are two or more titlesets, since only a titleset's last
    // title uses it to reach the next one.
    if (runs.size() > 1) {
        // A titleset's last title calls this menu with the disc's next title in g0.
        xml += "    <menus>\n      <video format=\"" + format + "\"/>\n      <pgc>\n        <pre>";
        for (std::size_t r = 1; r < runs.size(); ++r) {
            const std::string next = std::to_string(runs[r].first + 1);
            // With the runs above, this writes "if (g0 == 3) jump title 3; ".
            xml += "if (g0 == " + next + ") jump title " + next + "; ";
        }
        xml += "exit;</pre>\n      </pgc>\n    </menus>\n";
    }
    xml += "  </vmgm>\n";
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto [first, end] = runs[r];
        xml += "  <titleset>\n    <titles>\n";
        xml += "      <video format=\"" + format + "\" aspect=\"" + (wide(first) ? "16:9" : "4:3") + "\"/>\n";
        for (std::size_t i = first; i < end; ++i) {
            const double length = i < titles.size() ? titles[i].seconds : 0;
            xml += "      <pgc>\n";
            xml += "        <vob file=\"" + files[i] + "\" chapters=\"" + ChapterMarks(length, chapterMinutes) + "\"/>\n";
            // Inside a titleset, titles number from 1: for title i, the next one is i − first + 2.
            if (i + 1 < end) xml += "        <post>jump title " + std::to_string(i - first + 2) + ";</post>\n";
            else if (r + 1 < runs.size()) xml += "        <post>g0 = " + std::to_string(end + 1) + "; call vmgm menu 1;</post>\n";
            else xml += "        <post>exit;</post>\n";
            xml += "      </pgc>\n";
        }
        xml += "    </titles>\n  </titleset>\n";
    }
    return xml + "</dvdauthor>\n";
}

std::optional<bool> WideSequence(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    // Only the first MiB is searched; a shorter file reads whole.
    std::string head(1 << 20, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    // The sequence header: 00 00 01 B3, 12 bits of width, 12 of height, then the aspect code
    // (2: 4:3, 3: 16:9) in the high nibble of its eighth byte.
    const std::size_t at = head.find(std::string("\x00\x00\x01\xB3", 4));
    // With no header in that MiB, or one cut off, the answer is unknown, and AuthorDisc keeps the
    // title's given shape.
    if (at == std::string::npos || at + 8 > head.size()) return std::nullopt;
    return (static_cast<unsigned char>(head[at + 7]) >> 4) == 3;
}

std::string VolumeLabel(const std::string& path, const std::string& fallback) {
    // The last extension goes: "/m/My trip.iso" gives "My trip" and then "MY_TRIP".
    std::string name = S(QFileInfo(Q(path)).completeBaseName());
    std::string label;
    for (char c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain) label += c;
        else if (!label.empty() && label.back() != '_') label += '_';
        // The label is capped at 32 characters. Trailing underscores, dropped next, can shorten it
        // further.
        if (label.size() == 32) break;
    }
    while (!label.empty() && label.back() == '_') label.pop_back();
    // A name with no ASCII letters or digits, such as "é.iso", takes the fallback.
    return label.empty() ? fallback : label;
}

// The result looks like "kind N video … audio … scaler …". Each encoded byte is two lowercase hex
// digits, so any change in these settings changes the text.
std::string SettingsFingerprint(const FilterSettings& settings) {
    std::string text = "kind " + std::to_string(settings.kind);
    const auto add = [&text](const char* name, const state::Bytes& bytes) {
        static const char digits[] = "0123456789abcdef";
        text += std::string(" ") + name + " ";
        for (std::uint8_t b : bytes) text += {digits[b >> 4], digits[b & 15]};
    };
    add("video", settings.video.Encode());
    add("audio", settings.audio.Encode());
    add("scaler", settings.scaler.Encode());
    return text;
}

std::string FingerprintFile(const DiscTarget& target) { return target.workFolder + "/converted-with.txt"; }

std::string PrepareWorkFolder(const DiscTarget& target, const FilterSettings& settings, bool& cleared) {
    cleared = false;
    const std::string fingerprint = SettingsFingerprint(settings);
    const QString file = Q(FingerprintFile(target));
    QFile kept(file);
    // A matching fingerprint keeps every file. A missing or unreadable file counts as a mismatch.
    if (kept.open(QIODevice::ReadOnly) && kept.readAll().trimmed().toStdString() == fingerprint) return {};
    kept.close();
    // The converted files (the kind's extension) and the work files of stopped conversions.
    const QString extension = QString(KindInfo(target.kind).extension);
    const QDir folder(Q(target.workFolder));
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        // Only files with the kind's extension, or that extension plus ".part", go. Other files in
        // the folder stay.
        if (!name.endsWith(extension, Qt::CaseInsensitive) && !name.endsWith(extension + ".part", Qt::CaseInsensitive))
            continue;
        // A failed removal stops before the fingerprint is written, so the next run finds a
        // mismatch and clears again.
        if (!QFile::remove(folder.filePath(name))) return "cannot remove " + S(folder.filePath(name));
        cleared = true;
    }
    // The fingerprint goes to a ".part" file and is renamed into place, so a half-written one
    // never matches.
    QFile written(file + ".part");
    const QByteArray line = QByteArray::fromStdString(fingerprint + "\n");
    if (!written.open(QIODevice::WriteOnly | QIODevice::Truncate) || written.write(line) != line.size() || !written.flush())
        return "cannot write " + S(written.fileName());
    written.close();
    if (::rename(QFile::encodeName(written.fileName()).constData(), QFile::encodeName(file).constData()) != 0)
        return "cannot write " + S(file) + ": " + std::strerror(errno);
    return {};
}

std::string MissingDiscTool(DiscLayout layout) {
    struct Tool {
        const char* program;
        const char* package;
        const char* job;
    };
    std::vector<Tool> tools;
    // A .cue and .bin pair needs vcdimager; a DVD needs dvdauthor, and an ISO image needs
    // genisoimage too.
    if (layout == DiscLayout::CueBin) {
        tools.push_back({"vcdimager", "vcdimager", "a VCD or SVCD image"});
    } else {
        tools.push_back({"dvdauthor", "dvdauthor", "a DVD"});
        if (layout == DiscLayout::DvdIso) tools.push_back({"genisoimage", "genisoimage", "a DVD's ISO image"});
    }
    for (const Tool& tool : tools) {
        // Only the first missing tool is named.
        if (QStandardPaths::findExecutable(tool.program).isEmpty())
            return std::string(tool.program) + " is not installed, and " + tool.job +
                   " is made with it: install the Debian package " + tool.package + " (apt-get install " +
                   tool.package + ")";
    }
    return {};
}

std::string AuthorDisc(const DiscTarget& target, const std::vector<std::string>& files,
                       const std::vector<DiscTitle>& titles, double chapterMinutes, bool replace,
                       const std::function<bool()>& stopped, const DiscStage& stage,
                       std::vector<std::string>& warnings) {
    // The target is checked again at authoring time, since the names may have been taken while the
    // inputs converted.
    if (const std::string why = DiscTargetProblem(target, replace); !why.empty()) return why;
    const QString work = Q(target.workFolder);
    const QString authoring = work + "/authoring.part";
    // Clears an authoring folder left by an earlier stopped run before making a new one.
    RemovePath(authoring);
    if (!QDir().mkpath(authoring)) return "cannot make the folder " + S(authoring);
    // Whatever happens, nothing of the authoring stays behind but the disc under its final name.
    const auto cleanUp = qScopeGuard([&authoring] { RemovePath(authoring); });
    QStringList names;
    if (std::string why = LinkTitles(authoring, files, names); !why.empty()) return why;

    if (target.layout == DiscLayout::CueBin) {
        const bool svcd = static_cast<OutputKind>(target.kind) == OutputKind::Svcd;
        const QString bin = QFileInfo(Q(target.binPath)).fileName();
        const QString cue = QFileInfo(Q(target.path)).fileName();
        stage("author", 90, std::string("writing the ") + (svcd ? "SVCD" : "VCD") + " image with vcdimager");
        // The label comes from the cue's name, with "VIDEOCD" when nothing usable is left. The bin
        // and cue are written by bare names inside the authoring folder.
        QStringList arguments{"--type", svcd ? "svcd" : "vcd2", "--iso-volume-label",
                              Q(VolumeLabel(target.path, "VIDEOCD")), "--cue-file", cue, "--bin-file", bin};
        arguments += names;
        const ToolRun run = RunTool("vcdimager", arguments, authoring, stopped);
        // Warnings are collected even when the tool fails, and the caller prints them before the
        // failure.
        CollectWarnings("vcdimager", run, warnings);
        if (!run.Ok()) return ToolMessage("vcdimager", run);
        // The cue names the bin by the name it ends with: both go beside each other, the cue last,
        // so that a cue under the final name always has its bin.
        if (std::string why = Publish(authoring + "/" + bin, Q(target.binPath)); !why.empty()) return why;
        if (std::string why = Publish(authoring + "/" + cue, Q(target.path)); !why.empty()) {
            // Without its cue, the bin just published is removed again.
            RemovePath(Q(target.binPath));
            return why;
        }
        return {};
    }

    std::vector<DiscTitle> shaped = titles;
    for (std::size_t i = 0; i < shaped.size() && i < files.size(); ++i)
        if (const std::optional<bool> wide = WideSequence(files[i])) shaped[i].wide = *wide;
    // The system comes from the first title, with PAL when there are none.
    const TvSystem system = titles.empty() ? TvSystem::Pal : titles.front().system;
    QFile xml(authoring + "/dvd.xml");
    std::vector<std::string> plain;
    for (const QString& n : names) plain.push_back(S(n));
    // The disc is written to "dvd" inside the authoring folder, where dvdauthor runs.
    const std::string text = DvdauthorXml("dvd", plain, shaped, chapterMinutes);
    if (!xml.open(QIODevice::WriteOnly) || xml.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
        return "cannot write " + S(xml.fileName());
    xml.close();
    stage("author", 90, "authoring the DVD with dvdauthor");
    // dvdauthor tells how far into the titleset it has written ("STAT: VOBU 812 at 402MB, 1 PGCs");
    // against the files' size that is how far the authoring is.
    double totalMb = 0;
    for (const std::string& file : files) {
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0) totalMb += static_cast<double>(info.st_size) / (1 << 20);
    }
    // Authoring fills 90–100 % for a folder, and 90–96 % for an ISO, which leaves 96–100 % to
    // genisoimage.
    const double authorEnd = target.layout == DiscLayout::DvdIso ? 96 : 100;
    double doneMb = 0, setMb = 0;
    int shown = 90;
    const auto authorLine = [&](const QString& line) {
        static const QRegularExpression vobu(R"(^STAT: VOBU \d+ at (\d+)MB)");
        const QRegularExpressionMatch m = vobu.match(line);
        if (!m.hasMatch() || totalMb <= 0) return;
        const double at = m.captured(1).toDouble();
        // A drop in the reported size means a new titleset has begun, so the last size of the
        // previous one adds to the total done.
        if (at < setMb) doneMb += setMb;  // the next titleset
        setMb = at;
        // For example, 402 MB of 800 gives 90 + 10 × 0.5025 = 95. The cap of 99 leaves 100 % to
        // the caller's "done" line.
        const int percent = std::min(99, static_cast<int>(90 + (authorEnd - 90) * std::min(1.0, (doneMb + setMb) / totalMb)));
        // Only a rising percentage is passed on, so repeated STAT lines add no reports.
        if (percent > shown) stage("author", shown = percent, "authoring the DVD with dvdauthor");
    };
    // The disc's own first-play program has no picture to tell dvdauthor the system: it is given.
    const ToolRun authored = RunTool("dvdauthor", {"-x", "dvd.xml"}, authoring, stopped,
                                     {system == TvSystem::Pal ? "VIDEO_FORMAT=PAL" : "VIDEO_FORMAT=NTSC"}, authorLine);
    CollectWarnings("dvdauthor", authored, warnings);
    if (!authored.Ok()) return ToolMessage("dvdauthor", authored);
    // A folder target is the "dvd" folder itself, published under the final name.
    if (target.layout == DiscLayout::VideoTsFolder) return Publish(authoring + "/dvd", Q(target.path));
    stage("image", 96, "writing the ISO image with genisoimage");
    // genisoimage tells its share written on larger images (" 42.17% done, estimate finish ...").
    shown = 96;
    const auto imageLine = [&](const QString& line) {
        static const QRegularExpression done(R"(^\s*(\d+(?:\.\d+)?)% done)");
        const QRegularExpressionMatch m = done.match(line);
        if (!m.hasMatch()) return;
        // "42.17% done" gives 96 + 4 × 0.4217 = 97.7, shown as 97. Values of 100 are never sent
        // from here.
        const int percent = static_cast<int>(96 + 4 * std::min(1.0, m.captured(1).toDouble() / 100));
        if (percent > shown && percent < 100) stage("image", shown = percent, "writing the ISO image with genisoimage");
    };
    const ToolRun imaged = RunTool("genisoimage", {"-dvd-video", "-V", Q(VolumeLabel(target.path, "DVD_VIDEO")),
                                                   "-o", "dvd.iso", "dvd"},
                                   authoring, stopped, {}, imageLine);
    if (!imaged.Ok()) return ToolMessage("genisoimage", imaged);
    // The image goes under its final name only once genisoimage has succeeded. The scope guard
    // then removes the authoring folder.
    return Publish(authoring + "/dvd.iso", Q(target.path));
}

}  // namespace mpegconv::cli
