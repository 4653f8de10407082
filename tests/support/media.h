// Test media made with ffmpeg's lavfi sources, and outputs read back with ffprobe and ffmpeg.
#pragma once

#include <QString>
#include <QStringList>

namespace mpegconv::testing {

// Runs ffmpeg with `arguments` (after "-y -v error") to write `path`; returns ffmpeg's complaint,
// empty on success.
QString RunFfmpeg(const QStringList& arguments, const QString& path);

// The ffmpeg arguments of a named clip of `seconds` seconds, 320×240 at 25 fps with a 44.1 kHz
// tone: "mjpeg-pcm.avi", "mpeg2.mpg", "wmv2-wma2.wmv" (also .asf), "h264-aac.mp4",
// "video-only.mp4", "audio-only.mp3", "pcm.wav".
QStringList ClipArguments(const QString& recipe, double seconds = 2.0);

// Makes the clip `recipe` as `path`; returns ffmpeg's complaint, empty on success.
QString MakeClip(const QString& recipe, const QString& path, double seconds = 2.0);

struct StreamInfo {
    QString type;   // "video" or "audio"
    QString codec;  // ffprobe's codec_name
    int width = 0;
    int height = 0;
    double frameRate = 0;
    int sampleRate = 0;
    int channels = 0;
    double start = 0;
    long long frames = -1;  // decoded frame count, video only
    long long bitRate = 0;
};

struct MediaInfo {
    bool ok = false;
    QString error;
    QString format;  // ffprobe's format_name
    double duration = 0;
    long long bitRate = 0;
    QList<StreamInfo> streams;
    const StreamInfo* stream(const QString& type) const;
};

// ffprobe's view of a file, with frames counted.
MediaInfo Probe(const QString& path);

// What "ffmpeg -v error -i path -f null -" prints: empty for a clean decode.
QString DecodeErrors(const QString& path);

}  // namespace mpegconv::testing
