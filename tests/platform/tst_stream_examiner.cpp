// SPDX-License-Identifier: GPL-2.0-or-later
// What examining a file tells START about its picture, from files made the way cameras and
// encoders make them: its size, whether it is interlaced and whether it is MPEG-1/2 video (both
// decide how START shares the cores), and a file that is no media file.
#include "platform/stream_examiner.h"

#include "support/media.h"

#include <QTemporaryDir>
#include <QtTest>

#include <gst/gst.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace mpegconv;
using namespace mpegconv::testing;

class StreamExaminerTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(dir_.isValid());
    }
    // The examinations' pipelines close before the files they read go.
    void cleanupTestCase() { QVERIFY(ExaminationsClosed(std::chrono::seconds(10))); }

    void readsThePicture_data() {
        QTest::addColumn<QStringList>("video");  // ffmpeg's picture arguments
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("interlaced");
        QTest::addColumn<bool>("mpeg12");
        const QStringList tff{"-vf", "interlace=scan=tff,format=yuv420p", "-flags", "+ilme+ildct", "-top", "1"};
        QTest::newRow("MPEG-2 interlaced in a transport stream (a camcorder's)")
            << QStringList{"-c:v", "mpeg2video", "-b:v", "8M"} + tff + QStringList{"-f", "mpegts"} << "tff.ts" << true << true;
        QTest::newRow("MPEG-1 in a program stream")
            << QStringList{"-c:v", "mpeg1video", "-b:v", "2M", "-f", "mpeg"} << "mpeg1.mpg" << false << true;
        QTest::newRow("H.264 progressive with B-frames in MP4")
            << QStringList{"-c:v", "libx264", "-bf", "3", "-pix_fmt", "yuv420p"} << "bf.mp4" << false << false;
        QTest::newRow("H.264 interlaced in Matroska (AVCHD-like)")
            << QStringList{"-c:v", "libx264"} + tff << "tff.mkv" << true << false;
    }
    void readsThePicture() {
        QFETCH(QStringList, video);
        QFETCH(QString, name);
        const QString path = dir_.filePath(name);
        const QStringList source{"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=50:duration=1"};
        QCOMPARE(RunFfmpeg(source + video, path), QString());
        const SourceStreams streams = DiscoverStreams(path.toStdString());
        QVERIFY2(streams.known, streams.error.c_str());
        QVERIFY(streams.hasVideo);
        QCOMPARE(streams.width, 720);
        QCOMPARE(streams.height, 576);
        QTEST(streams.interlaced, "interlaced");
        QTEST(streams.mpeg12Video, "mpeg12");
    }

    // Results are kept for files examined again, but a file rewritten under the same name is
    // examined anew, even after other files were examined in between.
    void rewrittenFileExaminedAnew() {
        const QString path = dir_.filePath("rewritten.mkv"), other = dir_.filePath("other.mkv");
        const QStringList source{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1"};
        QCOMPARE(RunFfmpeg(source + QStringList{"-c:v", "mpeg2video"}, path), QString());
        QCOMPARE(RunFfmpeg(source + QStringList{"-c:v", "mpeg2video"}, other), QString());
        QVERIFY(DiscoverStreams(path.toStdString()).mpeg12Video);
        QVERIFY(DiscoverStreams(other.toStdString()).mpeg12Video);
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=1", "-c:v", "libx264"}, path),
                 QString());
        const SourceStreams again = DiscoverStreams(path.toStdString());
        QVERIFY(!again.mpeg12Video);
        QCOMPARE(again.width, 640);
        QCOMPARE(DiscoverStreams(other.toStdString()).width, 320);
    }

    // Bytes that are no media file: unknown, with a reason, and no picture claimed.
    void refusesNoise() {
        const QString path = dir_.filePath("noise.mpg");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\x5a'));
        file.close();
        const SourceStreams streams = DiscoverStreams(path.toStdString());
        QVERIFY(!streams.known);
        QVERIFY(!streams.error.empty());
        QVERIFY(!streams.interlaced && !streams.mpeg12Video);
    }

    // The pipeline of each examination closes (after its answer) on every outcome: a file found,
    // bytes that are no media file, no file at all. A pipeline left open would make every later
    // exit wait for it and leave without the libraries' teardown.
    void pipelinesCloseAfterTheAnswer() {
        const QString media = dir_.filePath("closing.mkv"), noise = dir_.filePath("closing.bin");
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v", "libx264"}, media),
                 QString());
        QFile file(noise);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\x17'));
        file.close();
        QVERIFY(DiscoverStreams(media.toStdString()).known);
        QVERIFY(!DiscoverStreams(noise.toStdString()).known);
        QVERIFY(!DiscoverStreams(dir_.filePath("absent.mkv").toStdString()).known);
        QVERIFY(ExaminationsClosed(std::chrono::seconds(10)));
    }

    // A file asked for while it is being examined (START's examination of a file examined ahead
    // of it) waits for that examination: one discoverer run, the same answer for both callers.
    void examinationUnderWayIsShared() {
        const QString path = dir_.filePath("shared.mp4");
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=1", "-c:v", "libx264"}, path),
                 QString());
        // Each discoverer run makes one uridecodebin; GStreamer's own log says so.
        static std::atomic<int> runs{0};
        runs = 0;
        const GstLogFunction count = [](GstDebugCategory*, GstDebugLevel, const gchar*, const gchar*, gint, GObject*,
                                        GstDebugMessage* message, gpointer) {
            if (std::strstr(gst_debug_message_get(message), "creating element \"uridecodebin\"")) ++runs;
        };
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(count, nullptr, nullptr);
        gst_debug_set_threshold_for_name("GST_ELEMENT_FACTORY", GST_LEVEL_INFO);
        SourceStreams ahead;
        std::thread examiner([&] { ahead = DiscoverStreams(path.toStdString()); });
        const SourceStreams start = DiscoverStreams(path.toStdString());
        examiner.join();
        gst_debug_set_threshold_for_name("GST_ELEMENT_FACTORY", GST_LEVEL_NONE);
        gst_debug_remove_log_function(count);
        gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
        QVERIFY(ahead.known && start.known);
        QCOMPARE(ahead.width, 640);
        QCOMPARE(start.width, 640);
        QCOMPARE(runs.load(), 1);
    }
};

QTEST_GUILESS_MAIN(StreamExaminerTest)
#include "tst_stream_examiner.moc"
