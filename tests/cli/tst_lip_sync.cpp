// SPDX-License-Identifier: GPL-2.0-or-later
// Picture and sound on one timeline in every output kind: a flash-and-beep clip (a white frame
// exactly when a 1 kHz tone starts, once a second) from sources in four containers, converted
// by the command-line converter, and the offset measured on the decoded output: flashes from
// ffmpeg's signalstats, tone onsets from the decoded samples, each at its own stream's times.
// Sources: H.264 + AAC in MP4 and in Matroska, MJPEG + PCM in AVI, WMV 2 + WMA 2 in ASF, and an
// MP4 whose picture starts after its sound.
#include "support/media.h"
#include "support/test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace mpegconv::testing;

namespace {

constexpr double kSeconds = 6.0;
constexpr double kToleranceMs = 5.0;

// Times (s) of the frames whose mean brightness jumps from dark to bright.
QList<double> Flashes(const QString& file) {
    const QByteArray csv = RunProgram("ffprobe", {"-v", "error", "-f", "lavfi", "movie=" + file + ",signalstats", "-show_entries",
                                              "frame=best_effort_timestamp_time:frame_tags=lavfi.signalstats.YAVG", "-of",
                                              "csv=p=0"}).out;
    QList<double> flashes;
    double previous = 0;
    for (const QByteArray& line : csv.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() < 2 || fields[0] == "N/A") continue;
        const double brightness = fields[1].toDouble();
        if (brightness > 128 && previous <= 128) flashes << fields[0].toDouble();
        previous = brightness;
    }
    return flashes;
}

// Times (s) where the tone starts after at least 0.2 s of quiet: each decoded sample is placed
// at its audio frame's time plus its place in the frame.
QList<double> ToneOnsets(const QString& file) {
    const int rate = RunProgram("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=sample_rate",
                                            "-of", "csv=p=0", file})
                         .out.trimmed()
                         .toInt();
    const QByteArray frames = RunProgram("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_frames", "-show_entries",
                                                     "frame=best_effort_timestamp_time,nb_samples", "-of", "csv=p=0", file})
                                  .out;
    const QByteArray raw = RunProgram("ffmpeg", {"-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-f", "s16le", "-"}).out;
    if (rate <= 0) return {};
    std::vector<double> times;
    double next = 0;
    for (const QByteArray& line : frames.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() < 2) continue;
        // A frame without a time follows the one before it.
        const double start = fields[0] == "N/A" ? next : fields[0].toDouble();
        const int count = fields[1].toInt();
        for (int k = 0; k < count; ++k) times.push_back(start + double(k) / rate);
        next = start + double(count) / rate;
    }
    const auto* samples = reinterpret_cast<const qint16*>(raw.constData());
    const std::size_t n = std::min<std::size_t>(raw.size() / 2, times.size());
    const std::size_t window = std::max(1, rate / 1000);  // 1 ms
    QList<double> onsets;
    std::size_t quiet = 0;
    for (std::size_t i = 0; i + window <= n; i += window) {
        double energy = 0;
        for (std::size_t k = i; k < i + window; ++k) energy += double(samples[k]) * samples[k];
        const bool loud = std::sqrt(energy / window) > 1000;
        if (loud && quiet >= 200) onsets << times[i];
        quiet = loud ? 0 : quiet + 1;
    }
    return onsets;
}

}  // namespace

class LipSyncTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QDir().mkpath(path("automatic"));
        // Flashes and beeps at 0.6 s, 1.6 s, ... (frame times at 25 fps).
        const QString seconds = QString::number(kSeconds);
        const QStringList sources{
            "-f", "lavfi", "-i",
            "color=c=black:s=320x240:r=25:d=" + seconds +
                ",drawbox=c=white:t=fill:enable='lt(mod(t+0.42\\,1)\\,0.04)*gte(t\\,0.5)'",
            "-f", "lavfi", "-i",
            "aevalsrc='if(gte(t,0.6)*lt(mod(t+0.4,1),0.1),0.5*sin(2*PI*1000*t),0)':s=48000:d=" + seconds};
        QCOMPARE(RunFfmpeg(sources + QStringList{"-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                           path("source.mp4")),
                 QString());
        QCOMPARE(RunFfmpeg(sources + QStringList{"-c:v", "mjpeg", "-c:a", "pcm_s16le"}, path("source.avi")), QString());
        QCOMPARE(RunFfmpeg(sources + QStringList{"-c:v", "wmv2", "-c:a", "wmav2"}, path("source.wmv")), QString());
        // Matroska starts the picture after the sound's priming: its streams begin apart.
        QCOMPARE(RunFfmpeg(sources + QStringList{"-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                           path("source.mkv")),
                 QString());
        // An MP4 whose picture starts 0.12 s after its sound, the sound AAC at 44.1 kHz: its
        // decoder's first buffer is a one-sample sliver left over from the priming it cut away.
        QCOMPARE(RunFfmpeg({"-itsoffset", "0.12", "-f", "lavfi", "-i",
                            "color=c=black:s=320x240:r=25:d=" + seconds +
                                ",drawbox=c=white:t=fill:enable='lt(mod(t+0.54\\,1)\\,0.04)*gte(t\\,0.38)'",
                            "-f", "lavfi", "-i",
                            "aevalsrc='if(gte(t,0.6)*lt(mod(t+0.4,1),0.1),0.5*sin(2*PI*1000*t),0)':s=44100:d=" + seconds,
                            "-copyts", "-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                           path("source.late.mp4")),
                 QString());
        for (const char* source : {"source.mp4", "source.avi", "source.wmv", "source.mkv", "source.late.mp4"}) {
            const QList<double> flashes = Flashes(path(source));
            QCOMPARE(flashes.size(), 6);
            QCOMPARE(ToneOnsets(path(source)).size(), 6);
        }
    }

    void onTime_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("kind");
        const char* const names[] = {"program stream", "system stream", "VCD", "SVCD", "DVD",
                                     "AVI",            "ASF",           "MP4", "MP4 AVC"};
        for (const char* source : {"mp4", "avi", "wmv", "mkv", "late.mp4"}) {
            for (int kind = 0; kind < 9; ++kind)
                QTest::addRow("%s into %d %s", source, kind, names[kind]) << QString("source.%1").arg(source) << kind;
        }
    }
    void onTime() {
        QFETCH(QString, source);
        QFETCH(int, kind);
        const QString out = path(QString("%1-%2.out").arg(source).arg(kind));
        const ProgramRun cli = RunProgram(CliProgram(),
                                          {"--settings-dir", path("automatic"), "--kind", QString::number(kind), path(source), out});
        QVERIFY2(cli.exitCode == 0, qPrintable(cli.all()));
        // No sound buffer reaches the encoder before its segment (GStreamer's clipping asserts).
        QVERIFY2(!cli.all().contains("Audio-CRITICAL"), qPrintable(cli.all()));

        const QList<double> flashes = Flashes(out);
        const QList<double> onsets = ToneOnsets(out);
        QCOMPARE(flashes.size(), 6);
        QStringList offsets;
        bool inTime = onsets.size() == 6;
        for (double flash : flashes) {
            double nearest = 1e9;
            for (double onset : onsets) if (std::abs(onset - flash) < std::abs(nearest)) nearest = onset - flash;
            offsets << QString::number(nearest * 1000, 'f', 1);
            inTime = inTime && std::abs(nearest * 1000) <= kToleranceMs;
        }
        qInfo("sound minus picture (ms): %s", qPrintable(offsets.join(", ")));
        QVERIFY2(inTime, qPrintable("sound minus picture (ms): " + offsets.join(", ") +
                                    QString(" from %1 onsets").arg(onsets.size())));

        // The streams begin as far apart as the source's (together in AVI, which has no start
        // times) and the whole clip is there.
        const MediaInfo input = Probe(path(source));
        QVERIFY(input.stream("video") && input.stream("audio"));
        const double apart = kind == 5 ? 0.0 : input.stream("video")->start - input.stream("audio")->start;
        const MediaInfo info = Probe(out);
        QVERIFY(info.stream("video") && info.stream("audio"));
        QVERIFY2(std::abs(info.stream("video")->start - info.stream("audio")->start - apart) <= 0.1,
                 qPrintable(QString("video at %1 s, sound at %2 s").arg(info.stream("video")->start).arg(info.stream("audio")->start)));
        QVERIFY2(std::abs(info.duration - input.duration) <= 0.2,
                 qPrintable(QString("%1 s of a %2 s source").arg(info.duration).arg(input.duration)));
    }
};

QTEST_GUILESS_MAIN(LipSyncTest)
#include "tst_lip_sync.moc"
