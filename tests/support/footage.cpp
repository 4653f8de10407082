// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/footage.h"

#include "support/media.h"
#include "support/test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstdlib>

namespace mpegconv::testing {

namespace {

// Pairs what a piece of footage is with the ffmpeg arguments that make it; MakeFootage adds the
// output name after them.
struct Recipe {
    Footage footage;
    QStringList arguments;  // ffmpeg's, before the output name
};

// A picture with detail moving on every field, so that a detector sees the fields apart. It moves
// down as well as sideways: testsrc2 standing still or moving only sideways at 29.97 fps reads as
// interlaced to ffmpeg's idet even when progressive.
QString Moving(const QString& size, const QString& rate) {
    // The scroll filter shifts the picture on every frame, by 0.005 of the width sideways and
    // 0.003 of the height downwards.
    return "testsrc2=size=" + size + ":rate=" + rate + ",scroll=h=0.005:v=0.003";
}

// A 440 Hz sine of `seconds` length from lavfi, given as a second input after the picture.
QStringList Tone(double seconds, int rate = 48000) {
    return {"-f", "lavfi", "-i",
            QString("sine=frequency=440:sample_rate=%1:duration=%2").arg(rate).arg(seconds)};
}

// Interlaced footage: a moving picture at the field rate, woven into frames of two fields in
// `order`, at half that rate.
QStringList Interlaced(const QString& size, const QString& fieldRate, const QString& order, double seconds) {
    // With fieldRate "50", every two source frames are woven into one frame, giving 25 frames a
    // second; "-t" cuts the output to `seconds`.
    return QStringList{"-f", "lavfi", "-i", Moving(size, fieldRate)} + Tone(seconds) +
           QStringList{"-t", QString::number(seconds), "-vf", "interlace=scan=" + order + ",format=yuv420p"};
}

QList<Recipe> Recipes() {
    // MPEG-2 coded as interlaced (+ilme+ildct), with the top field first marked, plus Layer II
    // sound in a transport stream.
    const QStringList mpeg2Tff{"-c:v", "mpeg2video", "-b:v", "8M", "-maxrate", "15M", "-bufsize", "1835k",
                               "-flags", "+ilme+ildct", "-top", "1", "-c:a", "mp2", "-b:a", "192k", "-f", "mpegts"};
    const QStringList x264{"-c:v", "libx264", "-preset", "ultrafast", "-crf", "20"};
    const QStringList aac{"-c:a", "aac", "-b:a", "128k"};
    QList<Recipe> recipes;
    // Each Footage is built from name, scan and summary, with still as a fourth value; only the
    // two plain-colour clips set still.
    recipes << Recipe{{"tff25.ts", "tff", "720x576 25i TFF MPEG-2 in MPEG-TS"},
                      Interlaced("720x576", "50", "tff", 2) + mpeg2Tff};
    recipes << Recipe{{"tff25-hd.ts", "tff", "1920x1080 25i TFF MPEG-2 in MPEG-TS"},
                      Interlaced("1920x1080", "50", "tff", 1) + mpeg2Tff};
    recipes << Recipe{{"bff2997.mkv", "bff", "720x480 29.97i BFF H.264 in Matroska"},
                      Interlaced("720x480", "60000/1001", "bff", 2) + x264 +
                          QStringList{"-x264-params", "interlaced=1:bff=1"} + aac + QStringList{"-f", "matroska"}};
    recipes << Recipe{{"tff2997.mkv", "tff", "720x480 29.97i TFF H.264 in Matroska"},
                      Interlaced("720x480", "60000/1001", "tff", 2) + x264 +
                          QStringList{"-x264-params", "interlaced=1:tff=1"} + aac + QStringList{"-f", "matroska"}};
    recipes << Recipe{{"tff2997-hd.mkv", "tff", "1920x1080 29.97i TFF H.264 in Matroska"},
                      Interlaced("1920x1080", "60000/1001", "tff", 1) + x264 +
                          QStringList{"-x264-params", "interlaced=1:tff=1"} + aac + QStringList{"-f", "matroska"}};
    recipes << Recipe{{"p2997.mkv", "progressive", "640x480 29.97p H.264 in Matroska"},
                      QStringList{"-f", "lavfi", "-i", Moving("640x480", "30000/1001")} + Tone(2) +
                          QStringList{"-t", "2", "-pix_fmt", "yuv420p"} + x264 + aac + QStringList{"-f", "matroska"}};
    recipes << Recipe{{"xvid-bf.avi", "progressive", "640x480 25p MPEG-4 ASP with B-frames (XVID) in AVI"},
                      QStringList{"-f", "lavfi", "-i", Moving("640x480", "25")} + Tone(2, 44100) +
                          QStringList{"-t", "2", "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-q:v", "4", "-bf", "2",
                                      "-vtag", "XVID", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "avi"}};
    recipes << Recipe{{"divx-packed.avi", "progressive", "640x480 25p MPEG-4 ASP, B-frames packed (DX50) in AVI"},
                      QStringList{"-f", "lavfi", "-i", Moving("640x480", "25")} + Tone(2, 44100) +
                          QStringList{"-t", "2", "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-q:v", "4", "-bf", "1",
                                      "-vtag", "DX50", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "avi"}};
    recipes << Recipe{{"mpeg2-bf.mpg", "progressive", "352x288 25p MPEG-2 with B-frames in MPEG-PS"},
                      QStringList{"-f", "lavfi", "-i", Moving("352x288", "25")} + Tone(2) +
                          QStringList{"-t", "2", "-pix_fmt", "yuv420p", "-c:v", "mpeg2video", "-b:v", "400k", "-bf",
                                      "2", "-c:a", "mp2", "-b:a", "192k", "-f", "mpeg"}};
    recipes << Recipe{{"mjpeg-ntsc.avi", "progressive", "720x480 29.97p Motion-JPEG + PCM in AVI"},
                      QStringList{"-f", "lavfi", "-i", Moving("720x480", "30000/1001")} + Tone(2) +
                          QStringList{"-t", "2", "-c:v", "mjpeg", "-q:v", "5", "-c:a", "pcm_s16le", "-f", "avi"}};
    recipes << Recipe{{"p25.mp4", "progressive", "320x240 25p H.264 in MP4"},
                      QStringList{"-f", "lavfi", "-i", Moving("320x240", "25")} + Tone(2) +
                          QStringList{"-t", "2", "-pix_fmt", "yuv420p"} + x264 + aac + QStringList{"-f", "mp4"}};
    recipes << Recipe{{"portrait.mp4", "progressive", "540x960 25p H.264 in MP4 (portrait)", true},
                      QStringList{"-f", "lavfi", "-i", "color=c=red:size=540x960:rate=25:duration=2"} + Tone(2) +
                          QStringList{"-pix_fmt", "yuv420p"} + x264 + aac + QStringList{"-f", "mp4"}};
    recipes << Recipe{{"red4x3.mp4", "progressive", "640x480 25p H.264 in MP4 (4:3)", true},
                      QStringList{"-f", "lavfi", "-i", "color=c=red:size=640x480:rate=25:duration=2"} + Tone(2) +
                          QStringList{"-pix_fmt", "yuv420p"} + x264 + aac + QStringList{"-f", "mp4"}};
    // The sound-only clips have an empty scan and take their arguments from ClipArguments.
    recipes << Recipe{{"sound.mp3", "", "Layer III sound only"}, ClipArguments("audio-only.mp3", 1)};
    recipes << Recipe{{"sound.wav", "", "PCM WAV sound only"}, ClipArguments("pcm.wav", 1)};
    return recipes;
}

// Reads a little-endian 32-bit value. The last byte is widened to quint32 before its shift to 24,
// so a high byte such as 0x80 does not shift into the sign bit of an int.
quint32 Le32(const QByteArray& bytes, qsizetype at) {
    const auto* d = reinterpret_cast<const unsigned char*>(bytes.constData()) + at;
    return d[0] | (d[1] << 8) | (d[2] << 16) | (quint32(d[3]) << 24);
}
QByteArray Le32(quint32 value) {
    // Writes value as four little-endian bytes; for example, 0x10 becomes 10 00 00 00.
    const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    return QByteArray(bytes, 4);
}

// The coding type of the first MPEG-4 Part 2 picture (VOP) in `data`: 0 I, 1 P, 2 B; -1 none.
int VopType(const QByteArray& data) {
    // The top two bits of the byte after the start code hold the coding type; for example, 0x50 >>
    // 6 is 1, a P picture. The check at + 4 < size makes sure that byte exists.
    const qsizetype at = data.indexOf(QByteArray("\0\0\1\xB6", 4));
    return at >= 0 && at + 4 < data.size() ? static_cast<unsigned char>(data[at + 4]) >> 6 : -1;
}

// Rewrites an AVI file of MPEG-4 Part 2 with B-frames (one picture a chunk, in decoding order)
// into the "packed bitstream" that DivX 5 and Xvid write: each I or P picture shares its chunk
// with the B-frame that follows it in decoding order, and the B-frame's own chunk holds only a
// placeholder (a P picture marked not coded), so that every chunk shows one picture in display
// order. DivX's user data ("DivX503b1393p", the last letter saying "packed") tells decoders so.
// Empty on success, else what is wrong with the file.
QString PackBFrames(const QString& from, const QString& to) {
    const QByteArray avi = ReadAll(from);
    // Twelve bytes at least: the "RIFF" tag, the 32-bit size and the "AVI " form type.
    if (avi.size() < 12 || avi.left(4) != "RIFF" || avi.mid(8, 4) != "AVI ") return from + " is no AVI file";
    struct Chunk {
        QByteArray id;
        QByteArray data;
    };
    QByteArray head;  // everything before the movi list, kept as it is
    QList<Chunk> chunks;
    // Walks the top-level chunks after the RIFF header. Each chunk is an 8-byte header plus its
    // size, padded to an even length; for example, a 5-byte chunk takes 8 + 5 + 1 = 14 bytes.
    for (qsizetype at = 12; at + 8 <= avi.size();) {
        const quint32 size = Le32(avi, at + 4);
        if (avi.mid(at, 4) == "LIST" && avi.mid(at + 8, 4) == "movi") {
            // Splits the movi list into its chunks, keeping each id and payload but dropping the
            // header and pad byte, which are written anew below.
            for (qsizetype c = at + 12; c + 8 <= at + 8 + size;) {
                const quint32 length = Le32(avi, c + 4);
                chunks << Chunk{avi.mid(c, 4), avi.mid(c + 8, length)};
                c += 8 + length + (length & 1);
            }
            // Anything after movi, such as an idx1 index, is not copied into head. If no movi list
            // is found, chunks stays empty and the file is reported as holding no picture chunk.
            break;  // the index after it is made anew
        }
        head += avi.mid(at, 8 + size + (size & 1));
        at += 8 + size + (size & 1);
    }
    QList<int> video;
    for (int i = 0; i < chunks.size(); ++i)
        if (chunks[i].id == "00dc") video << i;
    if (video.isEmpty()) return from + " holds no picture chunk";
    // A not-coded P picture: modulo time base 0, a time increment of 5 bits (ffmpeg's resolution
    // for 25 fps is 25), not coded, stuffing to the byte.
    const QByteArray placeholder("\0\0\1\xB6\x50\x4F", 6);
    int packed = 0;
    for (int v = 0; v + 1 < video.size(); ++v) {
        Chunk& anchor = chunks[video[v]];
        Chunk& next = chunks[video[v + 1]];
        if ((VopType(anchor.data) == 0 || VopType(anchor.data) == 1) && VopType(next.data) == 2) {
            anchor.data += next.data;
            next.data = placeholder;
            ++packed;
            ++v;
        }
    }
    if (packed == 0) return from + " has no B-frame to pack";
    QByteArray& first = chunks[video[0]].data;
    // Puts the 17-byte user data (a 4-byte start code and 13 characters) just before the first
    // picture's VOP start code, inside the first video chunk.
    first.insert(first.indexOf(QByteArray("\0\0\1\xB6", 4)), QByteArray("\0\0\1\xB2" "DivX503b1393p", 17));

    // Offsets in the rebuilt index count from the "movi" tag itself, so the first chunk's offset
    // is 4.
    QByteArray movi = "movi";
    QByteArray index;
    for (const Chunk& chunk : chunks) {
        const bool key = chunk.id != "00dc" || VopType(chunk.data) == 0;
        index += chunk.id + Le32(key ? 0x10 : 0) + Le32(movi.size()) + Le32(chunk.data.size());
        movi += chunk.id + Le32(chunk.data.size()) + chunk.data;
        if (chunk.data.size() & 1) movi += '\0';
    }
    // RIFF's size covers everything after it, starting with the "AVI " form type. The copied head
    // comes before a new movi LIST and a new idx1 index.
    const QByteArray body = "AVI " + head + "LIST" + Le32(movi.size()) + movi + "idx1" + Le32(index.size()) + index;
    QFile file(to);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write("RIFF" + Le32(body.size()) + body) < 0)
        return "cannot write " + to;
    return {};
}

// error must not be null. It is set only when ffprobe exits non-zero or prints no JSON object, but
// the root is returned in every case.
QJsonObject ProbeJson(const QStringList& arguments, QString* error) {
    const ProgramRun run = RunProgram("ffprobe", QStringList{"-v", "error", "-of", "json"} + arguments);
    const QJsonObject root = QJsonDocument::fromJson(run.out).object();
    if (run.exitCode != 0 || root.isEmpty()) *error = "ffprobe: " + QString::fromUtf8(run.err).trimmed();
    return root;
}

}  // namespace

// Looks through a freshly built recipe list on each call; an unknown name gives a default Footage,
// whose name is empty.
Footage FootageNamed(const QString& name) {
    for (const Recipe& r : Recipes())
        if (r.footage.name == name) return r.footage;
    return {};
}

QString MakeFootage(const QString& name, const QString& path) {
    for (const Recipe& r : Recipes()) {
        if (r.footage.name != name) continue;
        // Only divx-packed.avi takes a second step: ffmpeg writes path + ".unpacked.avi", which
        // PackBFrames then rewrites into path. The intermediate file is left in place.
        if (name != "divx-packed.avi") return RunFfmpeg(r.arguments, path);
        const QString unpacked = path + ".unpacked.avi";
        const QString complaint = RunFfmpeg(r.arguments, unpacked);
        return complaint.isEmpty() ? PackBFrames(unpacked, path) : complaint;
    }
    return "no footage named " + name;
}

ScanFlags ReadScanFlags(const QString& path) {
    ScanFlags flags;
    const QJsonObject root = ProbeJson(
        {"-select_streams", "v:0", "-show_entries", "frame=interlaced_frame,top_field_first", path}, &flags.error);
    for (const auto& value : root["frames"].toArray()) {
        const QJsonObject frame = value.toObject();
        // A frame with no interlaced_frame entry reads as 0 and counts as progressive; an
        // interlaced frame that does not report top_field_first as 1 counts as bottom first.
        if (frame["interlaced_frame"].toInt() == 0) ++flags.progressive;
        else if (frame["top_field_first"].toInt() == 1) ++flags.topFirst;
        else ++flags.bottomFirst;
    }
    return flags;
}

IdetCounts DetectInterlacing(const QString& path) {
    IdetCounts counts;
    const ProgramRun run =
        RunProgram("ffmpeg", {"-hide_banner", "-nostats", "-i", path, "-map", "0:v:0", "-vf", "idet", "-f", "null", "-"});
    const QString text = QString::fromUtf8(run.err);
    // idet prints its totals to stderr; only the first "Multi frame detection" line is read, not
    // the single-frame totals.
    const QRegularExpressionMatch m =
        QRegularExpression(R"(Multi frame detection: TFF:\s*(\d+)\s+BFF:\s*(\d+)\s+Progressive:\s*(\d+)\s+Undetermined:\s*(\d+))")
            .match(text);
    if (run.exitCode != 0 || !m.hasMatch()) {
        // Only the last 400 characters of stderr are kept, which is enough to show ffmpeg's
        // closing complaint.
        counts.error = "idet: " + text.right(400);
        return counts;
    }
    counts.topFirst = m.captured(1).toInt();
    counts.bottomFirst = m.captured(2).toInt();
    counts.progressive = m.captured(3).toInt();
    counts.undetermined = m.captured(4).toInt();
    return counts;
}

QList<double> FrameTimes(const QString& path) {
    // ffprobe's error is not passed on; a failed probe simply gives an empty list.
    QString error;
    const QJsonObject root =
        ProbeJson({"-select_streams", "v:0", "-show_entries", "frame=best_effort_timestamp_time", path}, &error);
    QList<double> times;
    for (const auto& value : root["frames"].toArray())
        times << value.toObject()["best_effort_timestamp_time"].toString().toDouble();
    return times;
}

PacketTimes ReadPacketTimes(const QString& path, const QString& type) {
    PacketTimes read;
    const QJsonObject root = ProbeJson(
        {"-select_streams", type + ":0", "-show_entries", "packet=pts,duration:stream=time_base", path}, &read.error);
    const QJsonArray streams = root["streams"].toArray();
    if (!streams.isEmpty()) {
        const QString base = streams[0].toObject()["time_base"].toString();
        // A time base such as "1/90000" gives numerator 1 and denominator 90000. With no stream
        // found, the defaults of 1 and 0 remain.
        read.timeBaseNum = base.section('/', 0, 0).toInt();
        read.timeBaseDen = base.section('/', 1).toInt();
    }
    for (const auto& value : root["packets"].toArray()) {
        const QJsonObject packet = value.toObject();
        // A packet without pts or duration records -1, so both lists stay one entry per packet.
        read.pts << packet["pts"].toInteger(-1);
        read.durations << packet["duration"].toInteger(-1);
    }
    return read;
}

QStringList TopLevelBoxes(const QByteArray& bytes) {
    QStringList boxes;
    const auto* d = reinterpret_cast<const unsigned char*>(bytes.constData());
    long long at = 0;
    const long long n = bytes.size();
    while (at + 8 <= n) {
        // The box size is a big-endian 32-bit value, followed by the four-character type. For
        // example, an "ftyp" box of size 24 at offset 0 puts the next box at 24.
        unsigned long long size = (static_cast<unsigned long long>(d[at]) << 24) | (d[at + 1] << 16) | (d[at + 2] << 8) | d[at + 3];
        const QString type = QString::fromLatin1(bytes.mid(at, 8).mid(4));
        if (size == 1) {  // a 64-bit size follows the type
            // A 64-bit size that would run past the end stops the walk before this box's type is
            // added.
            if (at + 16 > n) break;
            size = 0;
            for (int i = 0; i < 8; ++i) size = (size << 8) | d[at + 8 + i];
        } else if (size == 0) {  // to the end of the file
            size = n - at;
        }
        boxes << type;
        // A size below the 8-byte header would never move forward, so the walk stops after
        // recording this type.
        if (size < 8) break;
        at += static_cast<long long>(size);
    }
    return boxes;
}

Picture FirstPicture(const QString& path, int width, int height) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    // The decoded frame goes to stdout as raw yuv420p; its size is checked against the width and
    // height the caller gives, not against the file.
    const ProgramRun run = RunProgram("ffmpeg", {"-v", "error", "-i", path, "-map", "0:v:0", "-frames:v", "1", "-f",
                                                 "rawvideo", "-pix_fmt", "yuv420p", "-"});
    picture.yuv = run.out;
    if (run.exitCode != 0) picture.error = "ffmpeg: " + QString::fromUtf8(run.err).trimmed();
    else if (picture.yuv.size() != width * height * 3 / 2)
        picture.error = QString("%1 bytes decoded for %2x%3").arg(picture.yuv.size()).arg(width).arg(height);
    return picture;
}

Columns ReadColumns(const Picture& p) {
    Columns columns;
    // Averages over the middle half of the rows, so that coding noise does not decide.
    const auto average = [&](int x, auto plane) {
        long long sum = 0;
        int count = 0;
        // Samples every other row of the middle half; at a height of 480, that is rows 120 to 478,
        // 180 samples. `plane` is a member-function pointer, so one lambda reads Y, Cb or Cr.
        for (int row = p.height / 4; row < p.height * 3 / 4; row += 2, ++count) sum += (p.*plane)(x, row);
        return static_cast<int>(sum / count);
    };
    const int mid = p.width / 2;
    // The middle column serves as the reference colour of the picture, so the picture must cover
    // the centre.
    const int refY = average(mid, &Picture::y), refCb = average(mid, &Picture::cb), refCr = average(mid, &Picture::cr);
    for (int x = 0; x < p.width; ++x) {
        const int y = average(x, &Picture::y), cb = average(x, &Picture::cb), cr = average(x, &Picture::cr);
        const bool black = y <= 20 && std::abs(cb - 128) <= 4 && std::abs(cr - 128) <= 4;
        // The picture test comes first, so a column that passes both tests counts as picture
        // rather than bar.
        const bool picture = std::abs(y - refY) <= 6 && std::abs(cb - refCb) <= 6 && std::abs(cr - refCr) <= 6;
        if (picture) {
            ++columns.picture;
            if (columns.firstPicture < 0) columns.firstPicture = x;
            columns.lastPicture = x;
        } else if (black) {
            ++columns.bar;
        } else {
            columns.neither << QString("x=%1: %2/%3/%4").arg(x).arg(y).arg(cb).arg(cr);
        }
    }
    return columns;
}

}  // namespace mpegconv::testing
