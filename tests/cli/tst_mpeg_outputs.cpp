// SPDX-License-Identifier: GPL-2.0-or-later
// Every output kind as a user gets it, through the command-line converter (START's own wiring),
// judged by independent readers: ffprobe and ffmpeg for every kind, the authoring tools vcdimager
// and dvdauthor for the disc kinds, GStreamer's discoverer and the pack headers themselves for
// the MPEG kinds. Sources: a PAL (25 fps, mono 48 kHz) and an NTSC (29.97 fps, stereo 44.1 kHz)
// H.264 + AAC clip.
#include "elements/elements.h"
#include "filters/audio_encoder/audio_encoder.h"
#include "filters/video_scaler/video_scaler.h"
#include "pipeline/settings_files.h"
#include "support/media.h"
#include "support/test_support.h"

#include <gst/pbutils/pbutils.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <optional>
#include <tuple>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

constexpr double kClipSeconds = 4.0;


// What the pack layer of an MPEG program stream says. `emptySector`: the sector size of a VCD,
// whose constant rate is padded with empty sectors and whose sound packets end in zeros.
struct Packs {
    QString error;                 // where the structure broke, empty when it is sound
    QSet<int> sizes;               // distances between pack starts (VCD empty sectors included)
    QSet<int> muxRates;            // the field, in units of 50 bytes/s
    long long packCount = 0;
    std::optional<long long> firstScr;
    long long lastScr = 0;
    std::optional<long long> firstVideoDts;  // 90 kHz
    bool scrRises = true;
    bool videoDtsRises = true;
};

long long Timestamp(const unsigned char* p) {
    return (static_cast<long long>((p[0] >> 1) & 7) << 30) | (static_cast<long long>(p[1]) << 22) |
           (static_cast<long long>(p[2] >> 1) << 15) | (static_cast<long long>(p[3]) << 7) | (p[4] >> 1);
}

Packs ReadPacks(const QByteArray& bytes, int emptySector) {
    Packs packs;
    const auto* d = reinterpret_cast<const unsigned char*>(bytes.constData());
    const long long n = bytes.size();
    long long i = 0, lastScr = -1, lastDts = -1;
    const auto startCode = [&](long long at) { return at + 4 <= n && d[at] == 0 && d[at + 1] == 0 && d[at + 2] == 1; };
    while (i < n) {
        if (!startCode(i) || d[i + 3] != 0xBA) {
            // A VCD pads its constant rate with empty sectors.
            if (emptySector && i + emptySector <= n &&
                std::all_of(d + i, d + i + emptySector, [](unsigned char c) { return c == 0; })) {
                packs.sizes << emptySector;
                i += emptySector;
                continue;
            }
            if (startCode(i) && d[i + 3] == 0xB9) break;  // program end code
            packs.error = QString("no pack start at byte %1").arg(i);
            return packs;
        }
        if (i + 14 > n) break;
        long long scr = 0, j = 0;
        int mux = 0;
        if ((d[i + 4] >> 6) == 1) {  // MPEG-2 pack header
            scr = (static_cast<long long>((d[i + 4] >> 3) & 7) << 30) | (static_cast<long long>(d[i + 4] & 3) << 28) |
                  (static_cast<long long>(d[i + 5]) << 20) | (static_cast<long long>(d[i + 6] >> 3) << 15) |
                  (static_cast<long long>(d[i + 6] & 3) << 13) | (static_cast<long long>(d[i + 7]) << 5) | (d[i + 8] >> 3);
            mux = (d[i + 10] << 14) | (d[i + 11] << 6) | (d[i + 12] >> 2);
            j = i + 14 + (d[i + 13] & 7);
        } else {  // MPEG-1
            scr = Timestamp(d + i + 4);
            mux = ((d[i + 9] & 0x7F) << 15) | (d[i + 10] << 7) | (d[i + 11] >> 1);
            j = i + 12;
        }
        if (!packs.firstScr) packs.firstScr = scr;
        if (scr < lastScr) packs.scrRises = false;
        lastScr = scr;
        packs.muxRates << mux;
        ++packs.packCount;
        while (startCode(j) && d[j + 3] != 0xBA && d[j + 3] != 0xB9) {
            const int length = (d[j + 4] << 8) | d[j + 5];
            if ((d[j + 3] & 0xF0) == 0xE0 && j + 6 + 10 <= n) {
                // A picture packet: its decoding time (DTS, or the PTS when it has no DTS).
                long long k = j + 6;
                std::optional<long long> dts;
                if ((d[k] >> 6) == 2) {
                    const int flags = d[k + 1] >> 6;
                    if (flags == 3) dts = Timestamp(d + k + 8);
                    else if (flags == 2) dts = Timestamp(d + k + 3);
                } else {
                    while (k < j + 6 + length && d[k] == 0xFF) ++k;
                    if ((d[k] >> 6) == 1) k += 2;
                    if ((d[k] >> 4) == 3) dts = Timestamp(d + k + 5);
                    else if ((d[k] >> 4) == 2) dts = Timestamp(d + k);
                }
                if (dts) {
                    if (!packs.firstVideoDts) packs.firstVideoDts = *dts;
                    if (*dts <= lastDts) packs.videoDtsRises = false;
                    lastDts = *dts;
                }
            }
            j += 6 + length;
        }
        // A VCD sector's audio packet ends in zero bytes up to the sector's size.
        if (emptySector && j - i < emptySector && i + emptySector <= n &&
            std::all_of(d + j, d + i + emptySector, [](unsigned char c) { return c == 0; }))
            j = i + emptySector;
        packs.sizes << static_cast<int>(j - i);
        packs.lastScr = scr;
        i = j;
    }
    return packs;
}

double DiscovererSeconds(const QString& path) {
    GError* error = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(20 * GST_SECOND, &error);
    if (!discoverer) return -1;
    gchar* uri = gst_filename_to_uri(path.toUtf8().constData(), nullptr);
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, &error);
    double seconds = -1;
    if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK)
        seconds = static_cast<double>(gst_discoverer_info_get_duration(info)) / GST_SECOND;
    if (info) g_object_unref(info);
    if (error) g_error_free(error);
    g_free(uri);
    g_object_unref(discoverer);
    return seconds;
}

// The first picture's 16x16 block at (x, y) of `path`, decoded: empty when its Y/Cb/Cr are
// within 3 of `want` ("Y/Cb/Cr"), else what it is.
QString Sample(const QString& path, int x, int y, const QString& want = "81/90/240") {
    const QString block = path + QString(".%1-%2.yuv").arg(x).arg(y);
    const QString error =
        RunFfmpeg({"-i", path, "-frames:v", "1", "-vf", QString("crop=16:16:%1:%2").arg(x).arg(y), "-f", "rawvideo",
                   "-pix_fmt", "yuv420p"},
                  block);
    if (!error.isEmpty()) return error;
    const QByteArray yuv = ReadAll(block);
    if (yuv.size() != 16 * 16 * 3 / 2) return QString("%1 bytes decoded").arg(yuv.size());
    const int got[3] = {static_cast<unsigned char>(yuv[8 * 16 + 8]), static_cast<unsigned char>(yuv[256 + 4 * 8 + 4]),
                        static_cast<unsigned char>(yuv[320 + 4 * 8 + 4])};
    const QStringList wanted = want.split('/');
    for (int i = 0; i < 3; ++i) {
        if (std::abs(got[i] - wanted[i].toInt()) > 3)
            return QString("%1/%2/%3 instead of %4").arg(got[0]).arg(got[1]).arg(got[2]).arg(want);
    }
    return {};
}

}  // namespace

class MpegOutputsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QMap<QString, ProgramRun> runs_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // The conversion of the clip of `system` into `kind` on automatic settings, run once.
    const ProgramRun& convert(int kind, const QString& system) {
        const QString name = outName(kind, system);
        if (!runs_.contains(name)) {
            runs_[name] = RunProgram(CliProgram(), {"--settings-dir", path("automatic"), "--kind", QString::number(kind),
                                              path(system + ".mp4"), path(name)});
        }
        return runs_[name];
    }
    QString output(int kind, const QString& system) const { return path(outName(kind, system)); }
    static QString outName(int kind, const QString& system) { return QString("%1-%2.out").arg(system).arg(kind); }


private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        QVERIFY(dir_.isValid());
        QDir().mkpath(path("automatic"));
        const QString seconds = QString::number(kClipSeconds);
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=" + seconds, "-f", "lavfi", "-i",
                            "sine=frequency=1000:sample_rate=48000:duration=" + seconds, "-c:v", "libx264", "-pix_fmt",
                            "yuv420p", "-c:a", "aac", "-shortest"},
                           path("pal.mp4")),
                 QString());
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30000/1001:duration=" + seconds, "-f", "lavfi",
                            "-i", "sine=frequency=440:sample_rate=44100:duration=" + seconds, "-ac", "2", "-c:v",
                            "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
                           path("ntsc.mp4")),
                 QString());
    }

    void everyKind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("audio");
        QTest::newRow("0 program stream") << 0 << "mpeg2video" << "mp2";
        QTest::newRow("1 system stream") << 1 << "mpeg1video" << "mp2";
        QTest::newRow("2 VCD") << 2 << "mpeg1video" << "mp2";
        QTest::newRow("3 SVCD") << 3 << "mpeg2video" << "mp2";
        QTest::newRow("4 DVD") << 4 << "mpeg2video" << "ac3";
        QTest::newRow("5 AVI") << 5 << "mpeg4" << "mp3";
        QTest::newRow("6 ASF") << 6 << "msmpeg4v3" << "wmav2";
        QTest::newRow("7 MP4") << 7 << "mpeg4" << "aac";
        QTest::newRow("8 MP4 AVC") << 8 << "h264" << "aac";
    }
    void everyKind() {
        QFETCH(int, kind);
        QFETCH(QString, video);
        QFETCH(QString, audio);
        for (const QString system : {"pal", "ntsc"}) {
            const ProgramRun& run = convert(kind, system);
            QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
            const QString out = output(kind, system);
            const MediaInfo info = Probe(out);
            QVERIFY2(info.ok, qPrintable(info.error));
            QVERIFY(info.stream("video") && info.stream("audio"));
            QCOMPARE(info.stream("video")->codec, video);
            QCOMPARE(info.stream("audio")->codec, audio);
            QVERIFY2(std::abs(info.duration - kClipSeconds) <= 0.2, qPrintable(QString::number(info.duration)));
            const QString errors = DecodeErrors(out);
            QVERIFY2(errors.isEmpty(), qPrintable(errors));
        }
    }

    // Pack headers of the five MPEG kinds: the disc's pack size and mux rate where a disc fixes
    // them, else a mux rate that the stream really keeps to; clock references that rise and
    // leave the decoder its buffering time before the first picture.
    void packHeaders_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("packSize");  // 0: not fixed
        QTest::addColumn<int>("muxRate");   // the field's value, 0: judged against the stream
        for (const char* system : {"pal", "ntsc"}) {
            QTest::addRow("0 program stream %s", system) << 0 << 0 << 0;
            QTest::addRow("1 system stream %s", system) << 1 << 0 << 0;
            QTest::addRow("2 VCD %s", system) << 2 << 2324 << 3528;
            QTest::addRow("3 SVCD %s", system) << 3 << 2324 << 0;
            QTest::addRow("4 DVD %s", system) << 4 << 2048 << 25200;
        }
    }
    void packHeaders() {
        QFETCH(int, kind);
        QFETCH(int, packSize);
        QFETCH(int, muxRate);
        const QString system = QString(QTest::currentDataTag()).section(' ', -1);
        const ProgramRun& run = convert(kind, system);
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        const QString out = output(kind, system);
        const QByteArray bytes = ReadAll(out);
        const Packs packs = ReadPacks(bytes, kind == 2 ? 2324 : 0);
        QVERIFY2(packs.error.isEmpty(), qPrintable(packs.error));
        QVERIFY(packs.packCount >= 2);
        if (packSize) QCOMPARE(packs.sizes, QSet<int>{packSize});
        QCOMPARE(packs.muxRates.size(), 1);
        const int field = *packs.muxRates.begin();
        const double declared = field * 50.0 * 8;  // bit/s
        if (muxRate) {
            QCOMPARE(field, muxRate);
        } else {
            // The packs arrive by their clock references at the declared rate, and the rate is
            // that of the streams, not a figure far above it (the libav default was 880 Mbit/s).
            const double sent = bytes.size() * 8.0 / ((packs.lastScr - *packs.firstScr) / 90000.0);
            const double content = bytes.size() * 8.0 / kClipSeconds;
            QVERIFY2(declared >= sent * 0.99 && declared <= 4 * content,
                     qPrintable(QString("declared %1 bit/s; sent at %2, content %3").arg(declared).arg(sent).arg(content)));
        }
        if (kind == 3) QVERIFY2(declared <= 2788800, qPrintable(QString::number(declared)));  // SVCD's ceiling
        QVERIFY(packs.scrRises);
        QVERIFY(packs.videoDtsRises);
        QVERIFY(packs.firstScr && packs.firstVideoDts);
        const double buffering = (*packs.firstVideoDts - *packs.firstScr) / 90000.0;
        QVERIFY2(buffering >= 0.2 && buffering <= 1.0, qPrintable(QString("first DTS %1 s after the first SCR").arg(buffering)));
    }

    // Both readers take the duration of the MPEG kinds within 0.1 s of the source's.
    void durations_data() {
        QTest::addColumn<int>("kind");
        for (const char* system : {"pal", "ntsc"}) {
            QTest::addRow("0 program stream %s", system) << 0;
            QTest::addRow("1 system stream %s", system) << 1;
        }
    }
    void durations() {
        QFETCH(int, kind);
        const QString system = QString(QTest::currentDataTag()).section(' ', -1);
        const ProgramRun& run = convert(kind, system);
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        const QString out = output(kind, system);
        const MediaInfo info = Probe(out);
        QVERIFY2(std::abs(info.duration - kClipSeconds) <= 0.1, qPrintable(QString::number(info.duration)));
        const double discovered = DiscovererSeconds(out);
        QVERIFY2(std::abs(discovered - kClipSeconds) <= 0.1, qPrintable(QString::number(discovered)));
    }

    // The disc files are taken by the tools that make the discs, without a complaint.
    void authoring_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("system");
        for (const char* system : {"pal", "ntsc"}) {
            QTest::addRow("VCD %s", system) << 2 << system;
            QTest::addRow("SVCD %s", system) << 3 << system;
            QTest::addRow("DVD %s", system) << 4 << system;
        }
    }
    void authoring() {
        QFETCH(int, kind);
        QFETCH(QString, system);
        const QString tool = kind == 4 ? "dvdauthor" : "vcdimager";
        if (QStandardPaths::findExecutable(tool).isEmpty()) QFAIL(qPrintable(tool + " is not installed"));
        const ProgramRun& run = convert(kind, system);
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        const QString out = output(kind, system);
        const QString work = path(QString("author-%1-%2").arg(kind).arg(system));
        QDir().mkpath(work);
        if (kind == 4) {
            const QStringList env{"VIDEO_FORMAT=" + system.toUpper()};
            const ProgramRun title = RunProgram(tool, {"-o", work + "/dvd", "-t", out}, work, env);
            QVERIFY2(title.exitCode == 0 && AuthoringComplaints(title.all()).isEmpty(), qPrintable(title.all()));
            const ProgramRun toc = RunProgram(tool, {"-o", work + "/dvd", "-T"}, work, env);
            QVERIFY2(toc.exitCode == 0 && AuthoringComplaints(toc.all()).isEmpty(), qPrintable(toc.all()));
            QVERIFY(QFile::exists(work + "/dvd/VIDEO_TS/VTS_01_1.VOB"));
        } else {
            const ProgramRun image = RunProgram(tool, {"-t", kind == 2 ? "vcd2" : "svcd", out}, work);
            QVERIFY2(image.exitCode == 0 && AuthoringComplaints(image.all()).isEmpty(), qPrintable(image.all()));
            QVERIFY(image.all().contains("finished ok"));
        }
    }

    // A disc player reads an SD picture's colours as BT.601. An HD source's BT.709 red, tagged
    // or left to the HD default, and an RGB source's red reach the DVD as BT.601 red, and the
    // stream says BT.601.
    void discColoursAreSd_data() {
        QTest::addColumn<QString>("container");
        QTest::addColumn<QStringList>("video");
        const QStringList hd709{"-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-c:v", "libx264"};
        QTest::newRow("tagged BT.709") << "mp4" << hd709 + QStringList{"-colorspace", "bt709", "-color_primaries", "bt709",
                                                                      "-color_trc", "bt709"};
        QTest::newRow("untagged HD") << "mp4" << hd709;
        // A camcorder's HD MPEG-2 says nothing of its colours: MPEG-2 then means BT.709.
        QTest::newRow("untagged HD MPEG-2") << "ts" << QStringList{"-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
                                                                   "-c:v", "mpeg2video", "-b:v", "8M", "-c:a", "mp2"};
        QTest::newRow("RGB (PNG)") << "mov" << QStringList{"-vf", "format=rgb24", "-c:v", "png"};
    }
    void discColoursAreSd() {
        QFETCH(QString, container);
        QFETCH(QStringList, video);
        const QString source = path(QString("red-%1.%2").arg(QTest::currentDataTag()).arg(container).replace(' ', '-'));
        QCOMPARE(RunFfmpeg(QStringList{"-f", "lavfi", "-i", "color=c=red:size=1280x720:rate=25:duration=1", "-f", "lavfi",
                                       "-i", "sine=sample_rate=48000:duration=1", "-c:a", "aac", "-shortest"} + video,
                           source),
                 QString());
        const QString out = source + ".mpg";
        const ProgramRun run = RunProgram(CliProgram(), {"--settings-dir", path("automatic"), "--kind", "4", source, out});
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        // BT.601 red is 81/90/240; left in BT.709 it would be 63/102/240.
        const QString colour = Sample(out, 352, 280);
        QVERIFY2(colour.isEmpty(), qPrintable(colour));

        const ProgramRun probe = RunProgram("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                                        "stream=color_space", "-of", "default=nw=1:nk=1", out});
        const QString space = probe.all().section('\n', 0, 0).trimmed();
        QVERIFY2(space == "smpte170m" || space == "bt470bg", qPrintable(space));
    }

    // "Keep the shape": a 16:9 picture in a 4:3 frame of square pixels gets black bars above and
    // below (60 lines each at 640x480), the picture between them.
    void letterbox() {
        const QString settings = path("letterbox");
        QDir().mkpath(settings);
        auto scaler = VideoScalerFilter::Create();
        QVERIFY(scaler);
        ScalerSettings custom = scaler->Settings();
        custom.sizeMode = ScalerSettings::kSizeCustom;
        custom.width = 640;
        custom.height = 480;
        custom.shape = 0;
        QCOMPARE(QString::fromStdString(scaler->SetSettings(custom)), QString());
        QVERIFY(SaveSettings(scaler.get(), (settings + "/scalerconfig.cfg").toStdString()).has_value());
        const QString source = path("red-wide.mp4");
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "color=c=red:size=1280x720:rate=25:duration=1", "-vf",
                            "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-c:v", "libx264"},
                           source),
                 QString());
        const QString out = path("letterbox.mpg");
        const ProgramRun run = RunProgram(CliProgram(), {"--settings-dir", settings, "--kind", "0", source, out});
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        const MediaInfo info = Probe(out);
        QVERIFY2(info.ok, qPrintable(info.error));
        QCOMPARE(info.stream("video")->width, 640);
        QCOMPARE(info.stream("video")->height, 480);
        // Kind 0 keeps the source's BT.709 colours: red is 63/102/240.
        for (const auto& [x, y, want] : {std::tuple{312, 20, "16/128/128"}, {312, 440, "16/128/128"},
                                         {312, 232, "63/102/240"}, {8, 232, "63/102/240"}}) {
            const QString problem = Sample(out, x, y, want);
            QVERIFY2(problem.isEmpty(), qPrintable(QString("at %1,%2: %3").arg(x).arg(y).arg(problem)));
        }
    }

    // MPEG audio is a PAL DVD's explicit choice: taken there, and reported on an NTSC one.
    void mpegAudioOnDvd() {
        const QString settings = path("mp2");
        QDir().mkpath(settings);
        auto audio = MpegAudioEncoderFilter::Create();
        QVERIFY(audio);
        AudioSettings chosen = audio->Settings();
        chosen.codec = std::uint8_t(AudioCodec::Mp2);
        QCOMPARE(QString::fromStdString(audio->SetSettings(chosen)), QString());
        QVERIFY(SaveSettings(audio.get(), (settings + "/audioconfig.cfg").toStdString()).has_value());

        const ProgramRun pal = RunProgram(CliProgram(), {"--settings-dir", settings, "--kind", "4", path("pal.mp4"), path("pal-mp2.mpg")});
        QVERIFY2(pal.exitCode == 0, qPrintable(pal.all()));
        QVERIFY2(!pal.all().contains("Warning"), qPrintable(pal.all()));
        QCOMPARE(Probe(path("pal-mp2.mpg")).stream("audio")->codec, QString("mp2"));
        const QString work = path("author-pal-mp2");
        QDir().mkpath(work);
        const ProgramRun title = RunProgram("dvdauthor", {"-o", work + "/dvd", "-t", path("pal-mp2.mpg")}, work, {"VIDEO_FORMAT=PAL"});
        QVERIFY2(title.exitCode == 0 && AuthoringComplaints(title.all()).isEmpty(), qPrintable(title.all()));

        const ProgramRun ntsc = RunProgram(CliProgram(), {"--settings-dir", settings, "--kind", "4", path("ntsc.mp4"), path("ntsc-mp2.mpg")});
        QVERIFY2(ntsc.exitCode == 0, qPrintable(ntsc.all()));
        QVERIFY2(ntsc.all().contains("Warning: Audio: MPEG audio breaks the NTSC DVD rules"), qPrintable(ntsc.all()));
    }
};

QTEST_GUILESS_MAIN(MpegOutputsTest)
#include "tst_mpeg_outputs.moc"
