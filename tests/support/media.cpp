// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/media.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace mpegconv::testing {

namespace {

// Allows 10 s to start and `timeoutMs` to finish, killing the process when it overruns. On success
// it returns the trimmed standard error, which may hold warnings. On failure it returns standard
// error, or "<program> failed" when that is empty. `out` is filled only once the program has
// finished.
QString Run(const QString& program, const QStringList& arguments, QByteArray* out = nullptr, int timeoutMs = 120000) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) return program + " did not start";
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return program + " did not finish";
    }
    if (out) *out = process.readAllStandardOutput();
    const QString errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return errors.isEmpty() ? program + " failed" : errors;
    }
    return errors;
}

double Ratio(const QString& text) {
    const QStringList parts = text.split('/');
    if (parts.size() != 2 || parts[1].toDouble() == 0) return text.toDouble();
    return parts[0].toDouble() / parts[1].toDouble();
}

}  // namespace

QString RunFfmpeg(const QStringList& arguments, const QString& path) {
    // `-y` overwrites an existing output, and `path` comes last as the output file.
    return Run("ffmpeg", QStringList{"-y", "-v", "error"} + arguments + QStringList{path});
}

// The same duration text goes to both sources: seconds 2.5 gives "duration=2.5". An unknown recipe
// gives an empty list.
QStringList ClipArguments(const QString& recipe, double seconds, const QString& size) {
    const QString d = QString::number(seconds);
    const QStringList video{"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:duration=" + d};
    const QStringList audio{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + d};
    // Each recipe names its container with -f, so the output's file extension does not matter;
    // this is what lets MakeLongClip write to a ".part" file.
    if (recipe == "mjpeg-pcm.avi") return video + audio + QStringList{"-c:v", "mjpeg", "-q:v", "5", "-c:a", "pcm_s16le", "-f", "avi"};
    if (recipe == "mpeg2.mpg") return video + audio + QStringList{"-c:v", "mpeg2video", "-b:v", "2M", "-c:a", "mp2", "-f", "mpeg"};
    if (recipe == "wmv2-wma2.wmv") return video + audio + QStringList{"-c:v", "wmv2", "-b:v", "1M", "-c:a", "wmav2", "-f", "asf"};
    if (recipe == "h264-aac.mp4") return video + audio + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"};
    if (recipe == "video-only.mp4") return video + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mp4"};
    if (recipe == "audio-only.mp3") return audio + QStringList{"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"};
    if (recipe == "pcm.wav") return audio + QStringList{"-c:a", "pcm_s16le", "-f", "wav"};
    return {};
}

QString MakeClip(const QString& recipe, const QString& path, double seconds, const QString& size) {
    const QStringList arguments = ClipArguments(recipe, seconds, size);
    if (arguments.isEmpty()) return "unknown clip recipe " + recipe;
    return RunFfmpeg(arguments, path);
}

QString MakeLongClip(const QString& path) {
    const QStringList arguments = ClipArguments("h264-aac.mp4", kLongClipSeconds, "640x480");
    // A test that starts meanwhile finds the clip whole or not at all.
    const QString part = path + ".part";
    const QString complaint = RunFfmpeg(arguments, part);
    if (!complaint.isEmpty()) return complaint;
    // The old file is removed first because QFile::rename fails when the target exists.
    QFile::remove(path);
    return QFile::rename(part, path) ? QString() : "cannot rename " + part;
}

// The shared clip is used only if the file is already there; otherwise this call makes its own
// copy in `fallbackFolder`, rewriting it each time.
QString LongClip(const QString& fallbackFolder, QString* error) {
    const QString shared = qEnvironmentVariable("MPEGCONV_TEST_MEDIA");
    if (!shared.isEmpty() && QFileInfo::exists(shared + "/long.mp4")) return shared + "/long.mp4";
    const QString own = fallbackFolder + "/long.mp4";
    const QString complaint = MakeLongClip(own);
    if (error) *error = complaint;
    return complaint.isEmpty() ? own : QString();
}

// Returns the first stream of that type, as a pointer into `streams`. The pointer stays valid only
// while the list is unchanged.
const StreamInfo* MediaInfo::stream(const QString& type) const {
    for (const auto& s : streams) if (s.type == type) return &s;
    return nullptr;
}

// -count_frames makes ffprobe decode the streams, which fills nb_read_frames. `ok` stays false
// only when the output has no JSON root object. Warnings printed next to valid JSON end up in
// `error` while `ok` is true.
MediaInfo Probe(const QString& path) {
    MediaInfo info;
    QByteArray out;
    const QString errors = Run("ffprobe", {"-v", "error", "-count_frames", "-show_format", "-show_streams",
                                           "-of", "json", path}, &out);
    const QJsonObject root = QJsonDocument::fromJson(out).object();
    if (root.isEmpty()) {
        info.error = errors.isEmpty() ? "ffprobe gave nothing" : errors;
        return info;
    }
    const QJsonObject format = root["format"].toObject();
    info.format = format["format_name"].toString();
    // ffprobe writes these numbers as JSON strings, so they go through toString() before
    // conversion; width, height and channels are plain numbers.
    info.duration = format["duration"].toString().toDouble();
    info.bitRate = format["bit_rate"].toString().toLongLong();
    for (const auto& value : root["streams"].toArray()) {
        const QJsonObject s = value.toObject();
        StreamInfo stream;
        stream.type = s["codec_type"].toString();
        stream.codec = s["codec_name"].toString();
        stream.width = s["width"].toInt();
        stream.height = s["height"].toInt();
        stream.frameRate = Ratio(s["avg_frame_rate"].toString());
        // An average rate of "0/0" gives 0 through Ratio, so the stream's r_frame_rate is used
        // instead.
        if (stream.frameRate == 0) stream.frameRate = Ratio(s["r_frame_rate"].toString());
        stream.sampleRate = s["sample_rate"].toString().toInt();
        stream.channels = s["channels"].toInt();
        stream.start = s["start_time"].toString().toDouble();
        stream.bitRate = s["bit_rate"].toString().toLongLong();
        // `frames` keeps -1 when ffprobe reports no count.
        if (s.contains("nb_read_frames")) stream.frames = s["nb_read_frames"].toString().toLongLong();
        info.streams << stream;
    }
    info.ok = true;
    info.error = errors;
    return info;
}

// Decodes every stream into the null muxer. Besides ffmpeg's messages, the result can be Run's own
// start, finish or failure text.
QString DecodeErrors(const QString& path) {
    return Run("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"});
}

// Run's result is ignored, so a failing ffprobe gives an empty string. Only the first character of
// each non-empty line is kept.
QString PictureTypes(const QString& path) {
    QByteArray out;
    Run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pict_type", "-of", "csv=p=0", path},
        &out);
    QString types;
    for (const QByteArray& line : out.split('\n'))
        if (!line.trimmed().isEmpty()) types += QString::fromLatin1(line.trimmed().left(1));
    return types;
}

// The matching is case-sensitive. A line containing "exist already" is skipped even when it also
// contains WARN or ERR.
QStringList AuthoringComplaints(const QString& toolOutput) {
    QStringList found;
    for (const QString& line : toolOutput.split('\n')) {
        if (line.contains("exist already")) continue;
        if (line.contains("WARN") || line.contains("ERR")) found << line.trimmed();
    }
    return found;
}

}  // namespace mpegconv::testing
