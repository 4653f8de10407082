// SPDX-License-Identifier: GPL-2.0-or-later
// Footage as users bring it (interlaced camcorder streams, Matroska files, B-frames in AVI and
// program streams, phone portraits, Motion-JPEG, sound only), made with ffmpeg's lavfi sources,
// and the readers that judge a conversion of it with ffmpeg's own tools.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace mpegconv::testing {

// A named piece of footage and what it is: the facts a conversion of it must keep.
struct Footage {
    QString name;     // also the file name
    QString scan;     // "tff", "bff" or "progressive": how the picture was shot
    QString summary;  // for failure messages: "720x576 25i TFF MPEG-2 in MPEG-TS"
    bool still = false;  // one plain colour: nothing moves, so no detector can read its scan
};

// The footage the table tests know, by name:
//   tff25.ts        720x576 25i top field first, MPEG-2 + Layer II in a transport stream, 2 s
//   tff25-hd.ts     1920x1080 25i top field first, the same (a camcorder's), 1 s
//   bff2997.mkv     720x480 29.97i bottom field first, H.264 (interlaced) + AAC in Matroska, 2 s
//   tff2997.mkv     720x480 29.97i top field first, H.264 (interlaced) + AAC in Matroska, 2 s
//   tff2997-hd.mkv  1920x1080 29.97i top field first, the same, 1 s
//   p2997.mkv       640x480 29.97p H.264 + AAC in Matroska (timestamps in whole milliseconds), 2 s
//   xvid-bf.avi     640x480 25p MPEG-4 Part 2 with two B-frames, Xvid tag, + Layer III in AVI, 2 s
//   divx-packed.avi 640x480 25p MPEG-4 Part 2 with B-frames in DivX 5's packed bitstream (each
//                   B-frame in the chunk of the picture before it, a not-coded placeholder in its
//                   own), DX50 tag, + Layer III in AVI, 2 s
//   mpeg2-bf.mpg    352x288 25p MPEG-2 with two B-frames + Layer II in a program stream, 2 s, at a
//                   rate low enough that some packets hold the start of two pictures (one without
//                   a timestamp of its own)
//   mjpeg-ntsc.avi  720x480 29.97p Motion-JPEG + 16-bit PCM in AVI, 2 s
//   p25.mp4         320x240 25p H.264 + AAC, 2 s
//   portrait.mp4    540x960 25p H.264 + AAC, a plain red picture (a phone held upright), 2 s
//   red4x3.mp4      640x480 25p H.264 + AAC, a plain red picture of square pixels, 2 s
// (Two seconds at least for a disc file: vcdimager wants 75 sectors.)
//   sound.mp3, sound.wav  a 44.1 kHz tone, no picture, 1 s
// An unknown name gives a Footage with an empty name.
Footage FootageNamed(const QString& name);

// Makes the footage `name` as `path`: ffmpeg's complaint, empty on success.
QString MakeFootage(const QString& name, const QString& path);

// The picture's scan as the decoder reads it from the bitstream's flags, frame by frame.
struct ScanFlags {
    int progressive = 0;
    int topFirst = 0;     // interlaced, top field first
    int bottomFirst = 0;  // interlaced, bottom field first
    QString error;
    int frames() const { return progressive + topFirst + bottomFirst; }
};
ScanFlags ReadScanFlags(const QString& path);

// What ffmpeg's idet filter sees in the decoded pictures (multi-frame detection).
struct IdetCounts {
    int topFirst = 0;
    int bottomFirst = 0;
    int progressive = 0;
    int undetermined = 0;
    QString error;
    int frames() const { return topFirst + bottomFirst + progressive + undetermined; }
};
IdetCounts DetectInterlacing(const QString& path);

// The presentation times (seconds) of the first video stream's decoded frames, in display order.
QList<double> FrameTimes(const QString& path);

// The presentation times and durations of the packets of the first stream of `type` ("v" or
// "a"), in the stream's time base units (-1 where a packet has none), and that time base.
struct PacketTimes {
    QList<long long> pts;
    QList<long long> durations;
    int timeBaseNum = 1;
    int timeBaseDen = 0;
    QString error;
};
PacketTimes ReadPacketTimes(const QString& path, const QString& type);

// The four-character types of an ISO media file's top-level boxes, in file order.
QStringList TopLevelBoxes(const QByteArray& bytes);

// The first picture of `path` decoded as planar 4:2:0 (Y, then Cb, then Cr).
struct Picture {
    int width = 0;
    int height = 0;
    QByteArray yuv;
    QString error;
    int y(int x, int row) const { return static_cast<unsigned char>(yuv[row * width + x]); }
    int cb(int x, int row) const { return static_cast<unsigned char>(yuv[width * height + (row / 2) * (width / 2) + x / 2]); }
    int cr(int x, int row) const {
        return static_cast<unsigned char>(yuv[width * height * 5 / 4 + (row / 2) * (width / 2) + x / 2]);
    }
};
Picture FirstPicture(const QString& path, int width, int height);

// The columns of a picture of one plain colour framed by black bars left and right, read along
// its middle row band: how many columns are black bar, how many the picture, and which are
// neither (a seam), each "x=…: Y/Cb/Cr".
struct Columns {
    int bar = 0;
    int picture = 0;
    QStringList neither;
    int firstPicture = -1;
    int lastPicture = -1;
};
Columns ReadColumns(const Picture& picture);

}  // namespace mpegconv::testing
