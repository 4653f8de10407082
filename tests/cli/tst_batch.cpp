// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line converter in batch use: settings for one run that reach the output and leave
// the settings files alone, several inputs with a summary and one exit code, progress as plain,
// JSON and terminal lines, a stop signal in the middle of a batch, and several converters sharing
// one settings folder.
#include "elements/elements.h"
#include "filters/audio_encoder/audio_encoder.h"
#include "filters/multiplexer/multiplexer.h"
#include "filters/video_encoder/video_encoder.h"
#include "filters/video_scaler/video_scaler.h"
#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"
#include "support/file_opens.h"
#include "support/json_progress.h"
#include "support/media.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

QString Cli() { return qEnvironmentVariable("MPEGCONV_CLI", "mpegconv-cli"); }

// Saves the four settings files into `folder` through the filters themselves.
void SaveFolder(const QString& folder, const VideoSettings& video, const AudioSettings& audio,
                const ScalerSettings& scaler, std::uint8_t kind) {
    QDir().mkpath(folder);
    auto v = MpegVideoEncoderFilter::Create();
    auto a = MpegAudioEncoderFilter::Create();
    auto c = VideoScalerFilter::Create();
    auto m = MultiplexerFilter::Create();
    QVERIFY(v && a && c && m);
    QCOMPARE(QString::fromStdString(v->SetSettings(video)), QString());
    QCOMPARE(QString::fromStdString(a->SetSettings(audio)), QString());
    QCOMPARE(QString::fromStdString(c->SetSettings(scaler)), QString());
    QCOMPARE(QString::fromStdString(m->SetKind(kind)), QString());
    const std::string dir = folder.toStdString() + "/";
    QVERIFY(SaveSettings(v.get(), dir + std::string(kVideoConfig)).has_value());
    QVERIFY(SaveSettings(a.get(), dir + std::string(kAudioConfig)).has_value());
    QVERIFY(SaveSettings(c.get(), dir + std::string(kScalerConfig)).has_value());
    QVERIFY(SaveSettings(m.get(), dir + std::string(kMuxerConfig)).has_value());
}

}  // namespace

class BatchTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Saved settings that differ from every option the tests give, so an option that does not
    // reach the filters shows.
    void SaveOtherSettings(const QString& folder, std::uint8_t kind = 5) {
        VideoSettings video;
        video.bitrateKbps = 1200;
        video.gpu = true;
        AudioSettings audio;
        audio.channels = 2;
        ScalerSettings scaler;
        scaler.sizeMode = ScalerSettings::kSizeNamed + 6;  // 640 × 480
        SaveFolder(folder, video, audio, scaler, kind);
    }

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        QVERIFY2(MakeClip("h264-aac.mp4", path("clip.mp4")).isEmpty(), "clip");
        QVERIFY2(MakeClip("mjpeg-pcm.avi", path("clip.avi")).isEmpty(), "avi clip");
        // Long enough that a conversion runs for a while on a fast machine (at 720p to MPEG-2 this
        // one converts at 30-40 times real time here: several progress readings).
        QCOMPARE(MakeClip("h264-aac.mp4", path("long.mp4"), 20, "1280x720"), QString());
    }

    // Options set the output; the saved settings, different in every respect, stay as they were.
    void perRunSettingsReachTheOutput_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("videoCodec");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("audioCodec");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("videoKbps");  // as the stream's header tells it; 0: not checked
        QTest::newRow("MP4 AVC, size, AAC mono 32 kHz")
            << QStringList{"--kind", "mp4-avc", "--size", "352x288", "--shape", "stretch", "--audio-codec", "aac",
                           "--audio-kbps", "96", "--sample-rate", "32000", "--channels", "mono", "--no-gpu"}
            << ".mp4" << "h264" << 352 << 288 << 25.0 << "aac" << 32000 << 1 << 0;
        QTest::newRow("AVI, MPEG-4 Part 2, 30 fps, source size, Layer III")
            << QStringList{"--kind=avi", "--video-codec=mpeg4", "--frame-rate=30", "--size=source", "--audio-codec=mp3"}
            << ".avi" << "mpeg4" << 320 << 240 << 30.0 << "mp3" << 44100 << 2 << 0;
        QTest::newRow("MPEG-1 system stream, custom size, constant 1500 kbit/s")
            << QStringList{"--kind", "1", "--size", "384x288", "--video-kbps", "1500", "--rate-control", "constant",
                           "--gop", "6", "--audio-kbps", "128"}
            << ".mpg" << "mpeg1video" << 384 << 288 << 25.0 << "mp2" << 44100 << 2 << 1500;
        QTest::newRow("MPEG-2 program stream, DVD PAL size, 16:9, 48 kHz")
            << QStringList{"--kind", "mpeg2-ps", "--size", "720x576", "--aspect", "16:9", "--video-kbps", "4000",
                           "--max-kbps", "auto", "--sample-rate", "48000"}
            << ".mpg" << "mpeg2video" << 720 << 576 << 25.0 << "mp2" << 48000 << 2 << 4000;
    }
    void perRunSettingsReachTheOutput() {
        QFETCH(QStringList, options);
        QFETCH(QString, extension);
        QFETCH(QString, videoCodec);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, fps);
        QFETCH(QString, audioCodec);
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        QFETCH(int, videoKbps);
        const QString settings = path("saved");
        SaveOtherSettings(settings);
        const QMap<QString, QString> before = FolderSnapshot(settings);
        const QString out = path(QString("run-%1").arg(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9]+"), "_") + extension);

        const ProgramRun run = RunProgram(Cli(), QStringList{"--settings-dir", settings} + options + QStringList{path("clip.avi"), out});
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        QCOMPARE(FolderSnapshot(settings), before);

        const MediaInfo info = Probe(out);
        QVERIFY2(info.ok, qPrintable(info.error));
        const StreamInfo* video = info.stream("video");
        const StreamInfo* audio = info.stream("audio");
        QVERIFY(video && audio);
        QCOMPARE(video->codec, videoCodec);
        QCOMPARE(video->width, width);
        QCOMPARE(video->height, height);
        QVERIFY2(qAbs(video->frameRate - fps) < 0.01, qPrintable(QString::number(video->frameRate)));
        QCOMPARE(audio->codec, audioCodec);
        QCOMPARE(audio->sampleRate, sampleRate);
        QCOMPARE(audio->channels, channels);
        if (videoKbps) QVERIFY2(qAbs(video->bitRate - videoKbps * 1000LL) <= videoKbps * 20LL, qPrintable(QString::number(video->bitRate)));
        QCOMPARE(DecodeErrors(out), QString());
    }

    // --show-settings tells the saved settings in words, marks what this run changes, warns of
    // what breaks the kind's rules, and changes no file.
    void showSettingsInWords() {
        const QString settings = path("shown");
        SaveOtherSettings(settings, 7);
        const QMap<QString, QString> before = FolderSnapshot(settings);

        const ProgramRun saved = RunProgram(Cli(), {"--settings-dir", settings, "--show-settings"});
        QVERIFY2(saved.exitCode == 0, qPrintable(saved.all()));
        const QString text = QString::fromUtf8(saved.out);
        for (const QString& expected : {"Settings folder: " + settings + "/ (--settings-dir)", QString("output kind: MP4 (.mp4)  [--kind mp4]"),
                                        QString("codec: automatic (MPEG-4 Part 2 for MP4)  [--video-codec auto]"),
                                        QString("bit rate: 1200 kbit/s  [--video-kbps 1200]"),
                                        QString("channels: stereo  [--channels stereo]"),
                                        QString("output size: 640 × 480  [--size 640x480]"),
                                        QString("codec: automatic (AAC for MP4)  [--audio-codec auto]")}) {
            QVERIFY2(text.contains(expected), qPrintable(expected + "\n---\n" + text));
        }
        QVERIFY(!text.contains("this run"));

        const ProgramRun changed = RunProgram(Cli(), {"--settings-dir", settings, "--kind", "dvd", "--video-codec", "h264",
                                                      "--video-kbps", "12000", "--show-settings"});
        QVERIFY2(changed.exitCode == 0, qPrintable(changed.all()));
        const QString changedText = QString::fromUtf8(changed.out);
        for (const QString& expected : {QString("output kind: DVD (.mpg)  [this run: --kind dvd]"),
                                        QString("H.264 (DVD cannot carry it: MPEG-2 instead)  [this run: --video-codec h264]"),
                                        QString("bit rate: 12000 kbit/s  [this run: --video-kbps 12000]"),
                                        QString("Warnings:")}) {
            QVERIFY2(changedText.contains(expected), qPrintable(expected + "\n---\n" + changedText));
        }
        QCOMPARE(FolderSnapshot(settings), before);

        const ProgramRun none = RunProgram(Cli(), {"--settings-dir", path("clip-less"), "--show-settings"});
        QVERIFY(none.exitCode == 2);  // a settings folder that does not exist
        QDir().mkpath(path("empty-settings"));
        const ProgramRun defaults = RunProgram(Cli(), {"--settings-dir", path("empty-settings"), "--show-settings"});
        QVERIFY2(QString::fromUtf8(defaults.out).contains("Multiplexer (muxerconfig.cfg: none saved, the defaults)"),
                 qPrintable(defaults.all()));
        QVERIFY(QDir(path("empty-settings")).isEmpty());
    }

    // A value an option does not take, or settings that cannot go together, stop the run before
    // anything is read or written.
    void badSettingsAreRefused_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("cause");
        QTest::newRow("video rate too low") << QStringList{"--video-kbps", "50"} << "--video-kbps takes auto or 100 to 50000";
        QTest::newRow("odd width") << QStringList{"--size", "721x576"} << "--size takes";
        QTest::newRow("size without height") << QStringList{"--size=720"} << "--size takes";
        QTest::newRow("kind 12") << QStringList{"--kind", "12"} << "--kind takes 0 to 8";
        QTest::newRow("frame rate 26") << QStringList{"--frame-rate", "26"} << "--frame-rate takes";
        QTest::newRow("codec name") << QStringList{"--video-codec", "mpeg3"} << "auto, mpeg1, mpeg2, mpeg4, h264";
        QTest::newRow("maximum under the rate") << QStringList{"--video-kbps", "9000", "--max-kbps", "8000"}
                                                << "cannot be used together";
        QTest::newRow("AC-3 rate for Layer III") << QStringList{"--audio-codec", "mp3", "--audio-kbps", "448"}
                                                 << "cannot be used together";
        QTest::newRow("value missing") << QStringList{"--gop"} << "--gop needs a value";
        QTest::newRow("flag with a value") << QStringList{"--no-gpu=1"} << "takes no value";
        QTest::newRow("progress mode") << QStringList{"--progress", "fancy"} << "--progress takes";
        QTest::newRow("unknown option") << QStringList{"--bitrate", "5"} << "unknown option --bitrate";
    }
    void badSettingsAreRefused() {
        QFETCH(QStringList, options);
        QFETCH(QString, cause);
        QDir().mkpath(path("refused"));
        // The options after the file names, so that one missing its value has none to take.
        const ProgramRun run = RunProgram(Cli(), QStringList{"--settings-dir", path("refused"), path("clip.mp4"),
                                                             path("refused/out.mpg")} + options);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(QString::fromUtf8(run.err).contains(cause), qPrintable(run.all()));
        QVERIFY(QDir(path("refused")).isEmpty());
    }

    // Without --kind the saved kind is used and said; a named output of another kind's
    // extension is refused rather than written with contents its name denies.
    void savedKindIsSaidAndNamesMustFit() {
        const QString settings = path("saved-avi");
        SaveOtherSettings(settings, 5);
        QDir().mkpath(path("kinds"));
        const ProgramRun proposed = RunProgram(Cli(), {"--settings-dir", settings, "-o", path("kinds"), path("clip.mp4")});
        QVERIFY2(proposed.exitCode == 0, qPrintable(proposed.all()));
        QVERIFY2(QString::fromUtf8(proposed.err).contains("Output kind: AVI (.avi) (saved in " + settings + "/muxerconfig.cfg; --kind overrides)"),
                 qPrintable(proposed.all()));
        // The -o name is the input's with the kind's extension.
        QCOMPARE(QDir(path("kinds")).entryList(QDir::Files), QStringList{"clip.avi"});

        const ProgramRun misnamed = RunProgram(Cli(), {"--settings-dir", settings, path("clip.mp4"), path("kinds/named.mpg")});
        QCOMPARE(misnamed.exitCode, 1);
        QVERIFY2(QString::fromUtf8(misnamed.err).contains("does not fit the output kind AVI (.avi): name it .avi, or choose another output kind"),
                 qPrintable(misnamed.all()));
        QVERIFY(!QFile::exists(path("kinds/named.mpg")));
        // Names outside the kinds' extensions are the user's choice.
        const ProgramRun other = RunProgram(Cli(), {"--settings-dir", settings, "--kind", "dvd", path("clip.mp4"), path("kinds/disc.vob")});
        QVERIFY2(other.exitCode == 0, qPrintable(other.all()));
        QVERIFY(Probe(path("kinds/disc.vob")).ok);
    }

    // Several inputs with -o: one after the other, a failure does not stop the rest, and with
    // --progress json every line of stdout is a JSON object: progress, closing and summary lines.
    void batchWithJsonProgressAndSummary() {
        QDir().mkpath(path("json-out"));
        QDir().mkpath(path("json-settings"));
        const ProgramRun run = RunProgram(Cli(), {"--settings-dir", path("json-settings"), "--progress=json", "--progress-interval", "0.1",
                                                  "-o", path("json-out"), path("long.mp4"), path("missing.mp4"), path("clip.avi")});
        QCOMPARE(run.exitCode, 1);
        QString bad;
        const QList<QJsonObject> lines = JsonLines(run.out, bad);
        QVERIFY2(bad.isEmpty(), qPrintable("not JSON: " + bad));

        for (int file : {1, 3}) {
            const QList<QJsonObject> progress = OfType(lines, "progress", file);
            QVERIFY2(!progress.isEmpty(), qPrintable(QString::fromUtf8(run.out)));
            for (const QJsonObject& p : progress) {
                for (const char* key : {"position", "duration", "frames", "fps", "eta", "percent", "speed", "elapsed", "size",
                                        "bitrate", "files"})
                    QVERIFY2(p.contains(key), key);
            }
            // The last reading is the end of the input.
            const QJsonObject last = progress.back();
            QVERIFY2(qAbs(last["position"].toDouble() - last["duration"].toDouble()) < 0.2,
                     qPrintable(QJsonDocument(last).toJson()));
            QCOMPARE(last["eta"].toDouble(), 0.0);
            QVERIFY(last["frames"].toInt() > 0);
            const QList<QJsonObject> done = OfType(lines, "done", file);
            QCOMPARE(done.size(), 1);
            QCOMPARE(done.front()["status"].toString(), QString("complete"));
            const QString output = done.front()["output"].toString();
            QVERIFY(output.startsWith(path("json-out") + "/"));
            QCOMPARE(done.front()["size"].toInteger(), QFileInfo(output).size());
            const MediaInfo info = Probe(output);
            QVERIFY2(info.ok && info.stream("video") && info.stream("audio"), qPrintable(info.error));
            QVERIFY(qAbs(done.front()["duration"].toDouble() - info.duration) < 0.2);
            QVERIFY(done.front()["elapsed"].toDouble() > 0);
        }
        // A run of the long clip gives readings on the way, and speed and time left once the
        // speed is known (a fast machine may give only one reading before it is).
        const QList<QJsonObject> longProgress = OfType(lines, "progress", 1);
        QVERIFY(std::any_of(longProgress.begin(), longProgress.end(), [](const QJsonObject& p) {
            return p["percent"].toDouble() > 0 && p["percent"].toDouble() < 100;
        }));
        QVERIFY(std::any_of(longProgress.begin(), longProgress.end(), [](const QJsonObject& p) {
            return p["speed"].toDouble() > 0 && p["eta"].isDouble();
        }));
        const QList<QJsonObject> failed = OfType(lines, "done", 2);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.front()["status"].toString(), QString("failed"));
        QVERIFY(failed.front()["reason"].toString().contains("not found"));
        // What a file that never ran cannot tell is null, not 0.
        QVERIFY(failed.front()["duration"].isNull());
        QVERIFY(failed.front()["size"].isNull());
        const QList<QJsonObject> summary = OfType(lines, "summary");
        QCOMPARE(summary.size(), 1);
        QCOMPARE(summary.front()["files"].toInt(), 3);
        QCOMPARE(summary.front()["complete"].toInt(), 2);
        QCOMPARE(summary.front()["failed"].toInt(), 1);
        QCOMPARE(summary.front()["exit"].toInt(), 1);
        QVERIFY(lines.back()["type"].toString() == "summary");
        QVERIFY(QString::fromUtf8(run.err).contains("input file not found"));
    }

    // Off a terminal: plain progress lines, a closing line per file and the summary; all
    // converted gives 0.
    void batchWithPlainProgress() {
        QDir().mkpath(path("plain-out"));
        QDir().mkpath(path("plain-settings"));
        const ProgramRun run = RunProgram(Cli(), {"--settings-dir", path("plain-settings"), "--progress-interval", "0.1",
                                                  "--kind", "mpeg2-ps", "-o", path("plain-out"), path("long.mp4"), path("clip.mp4")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        // Everything is told on standard error; standard output stays empty for a script.
        QVERIFY2(run.out.isEmpty(), run.out.constData());
        const QString out = QString::fromUtf8(run.err);
        QVERIFY2(!out.contains('\r') && !out.contains("\x1b"), qPrintable(out));
        // A reading on the way; its speed and time left read "--" until the speed is known, and a
        // fast run may end before a second reading knows it.
        QVERIFY2(QRegularExpression("long\\.mp4: \\d+ % \\(00:00:\\d\\d of 00:00:20\\), (\\d+\\.\\d\\d|--)x real time, "
                                    "ETA (\\d\\d:\\d\\d:\\d\\d|--:--:--), \\d+ frames at (\\d+\\.\\d|--) fps")
                     .match(out).hasMatch(),
                 qPrintable(out));
        const QRegularExpression closing("Done: (\\S+), [0-9.]+ (kB|MB), 00:00:(\\d\\d)\\.\\d\\d of media in \\d\\d:\\d\\d:\\d\\d\\.\\d\\d");
        auto matches = closing.globalMatch(out);
        QStringList outputs;
        while (matches.hasNext()) outputs << matches.next().captured(1);
        QCOMPARE(outputs.size(), 2);
        for (const QString& output : outputs) QVERIFY2(Probe(output).ok, qPrintable(output));
        QVERIFY2(out.contains("Summary: 2 files, 2 converted in "), qPrintable(out));
        QVERIFY(out.contains("exit code 0"));
    }

    // On a terminal a batch's line tells which file it is at, and fits the terminal's width: a
    // line that wraps cannot be redrawn in place.
    void terminalProgressInABatch_data() {
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("jobs");
        QTest::newRow("one at a time, 60 columns") << 60 << "1";
        QTest::newRow("two at a time, 50 columns") << 50 << "2";
    }
    void terminalProgressInABatch() {
        QFETCH(int, columns);
        QFETCH(QString, jobs);
        if (QStandardPaths::findExecutable("script").isEmpty()) QSKIP("util-linux script is not installed");
        QDir().mkpath(path("tty-settings"));
        const QString out = path(QString("tty-out-%1").arg(jobs));
        QDir().mkpath(out);
        const QString command = QString("stty cols %1; '%2' --settings-dir '%3' --kind 0 -j %4 -o '%5' '%6' '%7'")
                                    .arg(columns)
                                    .arg(Cli(), path("tty-settings"), jobs, out, path("long.mp4"), path("long.mp4"));
        const ProgramRun run = RunProgram("script", {"-qec", command, "/dev/null"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        const QString screen = QString::fromUtf8(run.out);
        for (const char* file : {"1/2", "2/2"}) {
            QVERIFY2(QRegularExpression("(\\r|\\x1b\\[J|\\n)\\[" + QString(file) + "\\]  \\d+ %  00:00:\\d\\d of 00:00:20")
                         .match(screen)
                         .hasMatch(),
                     qPrintable(screen));
        }
        QVERIFY(screen.contains("Summary: 2 files, 2 converted"));
        // Every line drawn in place, its control sequences taken out, is narrower than the terminal.
        const QString plain = QString(screen).remove(QRegularExpression("\\x1b\\[\\d*[AJK]"));
        int drawn = 0;
        for (const QString& line : plain.split(QRegularExpression("[\\r\\n]"))) {
            if (!QRegularExpression("^(\\[\\d/\\d\\]  \\d+ %|Total: )").match(line).hasMatch()) continue;
            ++drawn;
            QVERIFY2(line.size() < columns, qPrintable(QString("%1 columns: %2").arg(line.size()).arg(line)));
        }
        QVERIFY(drawn > 2);
        if (jobs == "2") QVERIFY2(plain.contains("Total: "), qPrintable(plain));
    }

    // Ctrl-C in the middle of a batch converted one file at a time: the file being converted is
    // finished playable, no other file starts, the summary says so and the exit code is the
    // signal's.
    void signalStopsTheBatch() {
        QDir().mkpath(path("stop-out"));
        QDir().mkpath(path("stop-settings"));
        QProcess cli;
        cli.start(Cli(), {"--settings-dir", path("stop-settings"), "--progress", "json", "--progress-interval", "0.1", "--kind", "0",
                          "-j", "1", "-o", path("stop-out"), path("long.mp4"), path("clip.mp4")});
        QVERIFY(cli.waitForStarted());
        // Stopped once the file holds some of the input: a reading at the very start comes before
        // anything has reached the multiplexer.
        JsonProgressWatch progress(cli);
        QCOMPARE(progress.waitForPosition(1, 60000), QString());
        ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 130);
        QString bad;
        const QList<QJsonObject> lines = JsonLines(progress.output(), bad);
        QVERIFY(bad.isEmpty());
        const QList<QJsonObject> done = OfType(lines, "done");
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.front()["status"].toString(), QString("interrupted"));
        QCOMPARE(DecodeErrors(done.front()["output"].toString()), QString());
        const QJsonObject summary = OfType(lines, "summary").value(0);
        QCOMPARE(summary["not_started"].toInt(), 1);
        QCOMPARE(summary["exit"].toInt(), 130);
        QCOMPARE(QDir(path("stop-out")).entryList(QDir::Files).size(), 1);
    }

    // Converters on several machines share one settings folder: each reads it (waiting while a
    // save holds a file) and none writes it. Here four run at once while a save holds the video
    // settings for a moment; every output has the shared settings.
    void severalConvertersShareOneSettingsFolder() {
        const QString settings = path("shared");
        VideoSettings video;
        video.codec = 3;  // MPEG-4 Part 2
        AudioSettings audio;
        audio.channels = 1;
        ScalerSettings scaler;
        scaler.sizeMode = ScalerSettings::kSizeNamed;  // 352 × 288
        scaler.shape = 1;
        SaveFolder(settings, video, audio, scaler, 7);
        const QMap<QString, QString> before = FolderSnapshot(settings);
        QDir().mkpath(path("shared-out"));

        const int holder = ::open(QFile::encodeName(settings + "/videoconfig.cfg").constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX), 0);
        FileOpens opens(settings + "/videoconfig.cfg");
        QVERIFY2(opens.error().isEmpty(), qPrintable(opens.error()));
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < 4; ++i) {
            const QString input = path(QString("shared-out/in%1.mp4").arg(i));
            QVERIFY(QFile::copy(path("clip.mp4"), input));
            auto cli = std::make_unique<QProcess>();
            cli->start(Cli(), {"--settings-dir", settings, "--progress", "none", input});
            QVERIFY(cli->waitForStarted());
            runs.push_back(std::move(cli));
        }
        // A converter reads the file once when it is free; one more open than there are
        // converters means that one of them found it held and came back to it. Then the save is
        // over.
        const bool met = opens.waitFor(int(runs.size()) + 1, 60000);
        ::close(holder);
        QVERIFY2(met, qPrintable(QString("%1 opens while the file was held").arg(opens.count())));
        for (auto& cli : runs) {
            QVERIFY(cli->waitForFinished(120000));
            QVERIFY2(cli->exitCode() == 0, cli->readAllStandardError().constData());
        }
        const QStringList outputs = QDir(path("shared-out")).entryList({"in*_*.mp4"});
        QCOMPARE(outputs.size(), 4);
        for (const QString& name : outputs) {
            const MediaInfo info = Probe(path("shared-out/" + name));
            QVERIFY2(info.ok, qPrintable(info.error));
            QCOMPARE(info.stream("video")->codec, QString("mpeg4"));
            QCOMPARE(info.stream("video")->width, 352);
            QCOMPARE(info.stream("video")->height, 288);
            QCOMPARE(info.stream("audio")->codec, QString("aac"));
            QCOMPARE(info.stream("audio")->channels, 1);
            QCOMPARE(DecodeErrors(path("shared-out/" + name)), QString());
        }
        QCOMPARE(FolderSnapshot(settings), before);
    }

    // A settings file that exists but cannot be used stops the run instead of converting with
    // the defaults in its place, at once (only a file a save holds is waited for).
    void unusableSettingsFileStopsTheRun_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("a setting out of range") << "range";
        QTest::newRow("version byte") << "version";
        QTest::newRow("cut short") << "short";
        QTest::newRow("100 MB of zeros after the state") << "zeros";
    }
    void unusableSettingsFileStopsTheRun() {
        QFETCH(QString, damage);
        const QString settings = path("damaged-" + damage);
        SaveOtherSettings(settings);
        const QString file = settings + "/audioconfig.cfg";
        QByteArray bytes = ReadAll(file);
        if (damage == "range") bytes[9] = char(7);  // channels out of range, CRC now wrong too
        if (damage == "version") bytes[4] = char(bytes[4] + 1);
        if (damage == "short") bytes.chop(1);
        QVERIFY(WriteAll(file, bytes));
        if (damage == "zeros") QCOMPARE(::truncate(QFile::encodeName(file).constData(), bytes.size() + (100 << 20)), 0);
        const ProgramRun run = RunProgram(Cli(), {"--settings-dir", settings, path("clip.mp4"), path("damaged.avi")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(QString::fromUtf8(run.err).contains("mpegconv-cli: the settings file " + file + " cannot be used: "),
                 qPrintable(run.all()));
        QVERIFY(!QFile::exists(path("damaged.avi")));
        if (damage != "zeros") QCOMPARE(ReadAll(file), bytes);
        QFile::remove(file);
    }

    // Every file of a long batch gives back what it took: sixty short files convert under a limit
    // of 40 open descriptors, which a file that kept even one would exhaust before the end.
    void longBatchUnderALowDescriptorLimit() {
        constexpr int kFiles = 60;
        const QString folder = path("many");
        QDir().mkpath(folder + "/out");
        QVERIFY2(MakeClip("h264-aac.mp4", folder + "/c00.mp4", 0.2).isEmpty(), "clip");
        QStringList arguments{"--settings-dir", path("defaults"), "--progress", "none", "-o", folder + "/out"};
        QDir().mkpath(path("defaults"));
        for (int i = 0; i < kFiles; ++i) {
            const QString name = folder + QString("/c%1.mp4").arg(i, 2, 10, QChar('0'));
            if (i) QVERIFY(QFile::copy(folder + "/c00.mp4", name));
            arguments << name;
        }
        QProcess cli;
        cli.setChildProcessModifier([] {
            const rlimit low{40, 40};
            ::setrlimit(RLIMIT_NOFILE, &low);
        });
        cli.start(Cli(), arguments);
        // Within the test's own time limit: files that fail for want of descriptors each take
        // long to give up, which must end as a failure here rather than as the watchdog's abort.
        if (!cli.waitForFinished(240000)) {
            cli.kill();
            cli.waitForFinished();
            QFAIL(qPrintable("still converting after 240 s: " + QString::fromUtf8(cli.readAllStandardError()).right(2000)));
        }
        const QString err = QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError());
        QVERIFY2(cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0, qPrintable(err.right(3000)));
        QVERIFY2(err.contains(QString("Summary: %1 files, %1 converted").arg(kFiles)), qPrintable(err.right(3000)));
        const QFileInfoList outputs = QDir(folder + "/out").entryInfoList({"*.mpg"}, QDir::Files, QDir::Name);
        QCOMPARE(outputs.size(), kFiles);
        for (const QFileInfo& output : outputs) QVERIFY2(output.size() > 0, qPrintable(output.fileName()));
        // The last one as whole as the first.
        for (const QFileInfo& output : {outputs.front(), outputs.back()}) {
            const MediaInfo info = Probe(output.filePath());
            QVERIFY2(info.ok && info.stream("video") && info.stream("audio"), qPrintable(info.error));
        }
    }

    // --show-settings tells every rule break the run reports for the same settings: both take
    // them from the filters' own report. With --progress json the run's are of type "warning".
    void ruleBreaksAreTheRunsOwn_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("DVD at 640 x 480, 24 fps")
            << QStringList{"--kind", "dvd", "--size", "640x480", "--frame-rate", "24"}
            << QStringList{"Scaler: 640 × 480 breaks the DVD rules", "Scaler: 24 fps breaks the DVD rules"};
        QTest::newRow("VCD at 3000 kbit/s") << QStringList{"--kind", "vcd", "--video-kbps", "3000", "--rate-control", "variable"}
                                            << QStringList{"VCD"};
        QTest::newRow("MP4 as saved") << QStringList{"--kind", "mp4"} << QStringList{};
    }
    void ruleBreaksAreTheRunsOwn() {
        QFETCH(QStringList, options);
        QFETCH(QStringList, expected);
        QDir().mkpath(path("rules"));
        const ProgramRun shown = RunProgram(Cli(), QStringList{"--settings-dir", path("rules"), "--show-settings"} + options);
        QVERIFY2(shown.exitCode == 0, qPrintable(shown.all()));
        const QString text = QString::fromUtf8(shown.out);
        const QStringList told = text.section("Warnings:\n", 1).split('\n', Qt::SkipEmptyParts).replaceInStrings(QRegularExpression("^  "), "");
        for (const QString& warning : expected)
            QVERIFY2(told.filter(warning).size() > 0, qPrintable(warning + "\n---\n" + text));
        if (expected.isEmpty()) QVERIFY2(!text.contains("Warnings:"), qPrintable(text));

        const QString out = path("rules/" + QString(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9]+"), "_") + ".out");
        const ProgramRun run = RunProgram(Cli(), QStringList{"--settings-dir", path("rules"), "--progress", "json"} + options +
                                                     QStringList{path("clip.avi"), "--output", out});
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        QString bad;
        const QList<QJsonObject> lines = JsonLines(run.out, bad);
        QVERIFY2(bad.isEmpty(), qPrintable(bad));
        QStringList reported;
        for (const QJsonObject& o : OfType(lines, "warning")) reported << o["text"].toString().remove(QRegularExpression("^Warning: "));
        QVERIFY(!OfType(lines, "report").isEmpty());
        for (const QString& warning : reported) QVERIFY2(told.contains(warning), qPrintable(warning + "\n---\n" + text));
        QCOMPARE(reported.size() > 0, !expected.isEmpty());
    }

    // Four inputs, two at a time: two run together, each file gets its own progress and closing
    // line, the total counts them, one summary ends the run; inputs of one stem get two names.
    void fourInputsTwoAtATime() {
        QDir().mkpath(path("jobs/a"));
        QDir().mkpath(path("jobs/b"));
        QDir().mkpath(path("jobs/out"));
        QDir().mkpath(path("jobs-settings"));
        QVERIFY(QFile::copy(path("clip.mp4"), path("jobs/a/clip.mp4")));
        QVERIFY(QFile::copy(path("clip.mp4"), path("jobs/b/clip.mp4")));
        const ProgramRun run = RunProgram(Cli(), {"--settings-dir", path("jobs-settings"), "--kind", "0", "-j", "2", "--progress", "json",
                                                  "--progress-interval", "0.1", "-o", path("jobs/out"), path("long.mp4"),
                                                  path("jobs/a/clip.mp4"), path("jobs/b/clip.mp4"), path("clip.avi")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        QString bad;
        const QList<QJsonObject> lines = JsonLines(run.out, bad);
        QVERIFY2(bad.isEmpty(), qPrintable(bad));
        const QList<QJsonObject> done = OfType(lines, "done");
        QCOMPARE(done.size(), 4);
        QSet<QString> outputs;
        for (const QJsonObject& d : done) {
            QCOMPARE(d["status"].toString(), QString("complete"));
            outputs << d["output"].toString();
            QCOMPARE(DecodeErrors(d["output"].toString()), QString());
        }
        QCOMPARE(outputs.size(), 4);
        QCOMPARE(QDir(path("jobs/out")).entryList(QDir::Files).size(), 4);
        // The second file started before the first (the 20-second clip) was done.
        const auto at = [&](const QString& type, int file) {
            for (int i = 0; i < lines.size(); ++i)
                if (lines[i]["type"].toString() == type && lines[i]["file"].toInt() == file) return i;
            return -1;
        };
        QVERIFY(at("start", 2) >= 0 && at("start", 2) < at("done", 1));
        for (int file = 1; file <= 4; ++file) {
            const QList<QJsonObject> progress = OfType(lines, "progress", file);
            QVERIFY2(!progress.isEmpty(), qPrintable(QString::number(file)));
            QCOMPARE(progress.back()["files"].toInt(), 4);
        }
        const QList<QJsonObject> totals = OfType(lines, "total");
        QVERIFY(std::any_of(totals.begin(), totals.end(), [](const QJsonObject& t) { return t["running"].toInt() == 2; }));
        const QList<QJsonObject> summary = OfType(lines, "summary");
        QCOMPARE(summary.size(), 1);
        QCOMPARE(summary.front()["complete"].toInt(), 4);
        QVERIFY(lines.back()["type"].toString() == "summary");
    }

    // A second stop signal ends the program at once; the graph's description in the runtime
    // folder goes with it.
    void secondSignalLeavesNoGraphDescription() {
        QDir().mkpath(path("twice-settings"));
        QProcess cli;
        cli.start(Cli(), {"--settings-dir", path("twice-settings"), "--progress", "json", "--progress-interval", "0.1", "--kind", "0",
                          path("long.mp4"), "-o", path("twice.mpg")});
        QVERIFY(cli.waitForStarted());
        JsonProgressWatch progress(cli);
        QCOMPARE(progress.waitForProgress(60000), QString());
        const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/mpegconv";
        const QStringList mine{QString("FilterGraph * pid %1.dot").arg(QString::number(cli.processId(), 16).toUpper())};
        QTRY_VERIFY(!QDir(folder).entryList(mine, QDir::Files).isEmpty());
        // Two different signals, so that the second is not merged into the first while pending.
        ::kill(static_cast<pid_t>(cli.processId()), SIGTERM);
        ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
        QCOMPARE(QDir(folder).entryList(mine, QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(BatchTest)
#include "tst_batch.moc"
