// SPDX-License-Identifier: GPL-2.0-or-later
// Test media made with ffmpeg's lavfi sources, and outputs read back with ffprobe and ffmpeg.
#pragma once

#include <QString>
#include <QStringList>

namespace mpegconv::testing {

// Runs ffmpeg with `arguments` (after "-y -v error") to write `path`; returns ffmpeg's complaint,
// empty on success.
QString RunFfmpeg(const QStringList& arguments, const QString& path);

// The ffmpeg arguments of a named clip of `seconds` seconds, `size` (320×240 unless given) at
// 25 fps with a 44.1 kHz tone: "mjpeg-pcm.avi", "mpeg2.mpg", "wmv2-wma2.wmv" (also .asf),
// "h264-aac.mp4", "video-only.mp4", "audio-only.mp3", "pcm.wav".
QStringList ClipArguments(const QString& recipe, double seconds = 2.0, const QString& size = "320x240");

// Makes the clip `recipe` as `path`; returns ffmpeg's complaint, empty on success.
QString MakeClip(const QString& recipe, const QString& path, double seconds = 2.0, const QString& size = "320x240");

// The 60 s 640×480 H.264 + AAC clip that the stop tests interrupt: long enough at that size that
// an encoding can be watched and interrupted on a fast machine.
constexpr double kLongClipSeconds = 60;
// Makes it as `path` (written beside it first, then renamed); ffmpeg's complaint, empty on success.
QString MakeLongClip(const QString& path);
// Where it is: made once per test run by the fixture test fixtures/long_clip in the folder that
// MPEGCONV_TEST_MEDIA names; a test run without that fixture makes it in `fallbackFolder`.
// Empty when it cannot be made (the complaint goes to `error`).
QString LongClip(const QString& fallbackFolder, QString* error);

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

// The picture types of the first video stream in decoding order, one letter a frame ("IPBB...").
QString PictureTypes(const QString& path);

// The lines an authoring tool (dvdauthor, vcdimager) prints about a file: its warnings and
// errors, trimmed; vcdimager's note that its own output files exist already is not one.
QStringList AuthoringComplaints(const QString& toolOutput);

}  // namespace mpegconv::testing
