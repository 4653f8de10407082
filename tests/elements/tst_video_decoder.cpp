// SPDX-License-Identifier: GPL-2.0-or-later
// The video decoder's first-picture mode, which the examination uses: one picture comes out, the
// same picture with the same caps as the first of a whole decode, from streams whose reordering
// holds the first picture back (H.264 with B-frames, HEVC) and from interlaced MPEG-2.
#include "elements/element_names.h"
#include "elements/elements.h"
#include "support/gst_pipeline.h"
#include "support/media.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

// What reached the sink: how many pictures, and the first one's caps, time and luma.
struct Seen {
    // Counts every buffer that reaches the sink; the other fields describe only the first one.
    int pictures = 0;
    QString caps;
    // Stays GST_CLOCK_TIME_NONE when no picture arrived.
    GstClockTime time = GST_CLOCK_TIME_NONE;
    // An MD5 of the first picture's luma, hashed row by row over the visible width so that stride
    // padding never enters it.
    QByteArray luma;
};

// A buffer probe on the sink's pad. The post-increment counts every buffer but returns at once
// after the first, so only the first picture's caps, PTS and luma are recorded. Every buffer is
// let through.
GstPadProbeReturn Count(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* seen = static_cast<Seen*>(data);
    if (seen->pictures++ > 0) return GST_PAD_PROBE_OK;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // A new reference, released once the caps have served for the text and the frame mapping.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    gchar* text = gst_caps_to_string(caps);
    seen->caps = QString::fromUtf8(text);
    g_free(text);
    GstVideoInfo video;
    GstVideoFrame frame;
    // If the caps don't describe a video frame or the buffer can't be mapped, luma stays empty.
    if (gst_video_info_from_caps(&video, caps) && gst_video_frame_map(&frame, &video, buffer, GST_MAP_READ)) {
        QCryptographicHash hash(QCryptographicHash::Md5);
        const auto* rows = static_cast<const char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        for (int r = 0; r < GST_VIDEO_FRAME_HEIGHT(&frame); ++r)
            hash.addData(QByteArrayView(rows + r * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), GST_VIDEO_FRAME_WIDTH(&frame)));
        seen->luma = hash.result();
        gst_video_frame_unmap(&frame);
    }
    gst_caps_unref(caps);
    seen->time = GST_BUFFER_PTS(buffer);
    return GST_PAD_PROBE_OK;
}

// Decodes `path` through `demuxAndParse` into our decoder, whole or first picture only.
Seen Decode(const QString& path, const QString& demuxAndParse, bool firstPicture, QString* error) {
    Seen seen;
    // With sync=false, the sink takes buffers as they come rather than at their timestamps.
    // first-picture is the only setting that differs between a test's two decodes.
    const QString launch = QString("filesrc location=\"%1\" ! %2 ! %3 name=decoder first-picture=%4 max-threads=1 ! "
                                   "fakesink name=sink sync=false")
                               .arg(path, demuxAndParse, kVideoDecoder, firstPicture ? "true" : "false");
    GError* failure = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.toUtf8().constData(), &failure);
    // gst_parse_launch can return a pipeline and also set an error, so either one counts as
    // failure and whatever came back is freed.
    if (!pipeline || failure) {
        *error = failure ? failure->message : "no pipeline";
        if (failure) g_error_free(failure);
        if (pipeline) gst_object_unref(pipeline);
        return seen;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    // `seen` lives on this stack frame. The pipeline is set to NULL before returning, so the probe
    // never runs after `seen` is gone.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &Count, &seen, nullptr);
    // Drops the references taken by the lookups; the probe stays attached to the pad.
    gst_object_unref(pad);
    gst_object_unref(sink);
    *error = RunToEos(pipeline);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return seen;
}

}  // namespace

// Each row has ffmpeg write a clip into dir_, then decodes it whole and in first-picture mode and
// compares what the sink saw.
class VideoDecoderTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(RegisterElements());
        QVERIFY(dir_.isValid());
    }

    void firstPicture_data() {
        QTest::addColumn<QStringList>("make");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("demuxAndParse");
        // One second at 25 pictures per second gives 25 pictures; the MPEG-2 row's 50 per second
        // gives 50.
        const QStringList source{"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=1"};
        QTest::newRow("H.264 with B-frames in MP4")
            << source + QStringList{"-c:v", "libx264", "-bf", "3", "-b-pyramid", "normal", "-pix_fmt", "yuv420p"}
            << "bf.mp4" << "qtdemux ! h264parse";
        QTest::newRow("HEVC in Matroska")
            << source + QStringList{"-c:v", "libx265", "-x265-params", "log-level=0:bframes=4", "-pix_fmt", "yuv420p"}
            << "hevc.mkv" << "matroskademux ! h265parse";
        QTest::newRow("MPEG-2 interlaced in a transport stream")
            << QStringList{"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=50:duration=1", "-vf",
                           "interlace=scan=tff,format=yuv420p", "-c:v", "mpeg2video", "-bf", "2", "-flags", "+ilme+ildct",
                           "-top", "1", "-f", "mpegts"}
            << "tff.ts" << "tsdemux ! mpegvideoparse";
    }
    void firstPicture() {
        QFETCH(QStringList, make);
        QFETCH(QString, file);
        QFETCH(QString, demuxAndParse);
        const QString path = dir_.filePath(file);
        QCOMPARE(RunFfmpeg(make, path), QString());
        QString error;
        const Seen whole = Decode(path, demuxAndParse, false, &error);
        QCOMPARE(error, QString());
        // More than 20 pictures shows that the whole decode ran through rather than stopping
        // early.
        QVERIFY2(whole.pictures > 20, qPrintable(QString("%1 pictures").arg(whole.pictures)));
        const Seen first = Decode(path, demuxAndParse, true, &error);
        QCOMPARE(error, QString());
        // First-picture mode must give exactly one picture, with the same caps, timestamp and luma
        // as the whole decode's first. That makes it the same picture in presentation order.
        QCOMPARE(first.pictures, 1);
        QCOMPARE(first.caps, whole.caps);
        QCOMPARE(first.time, whole.time);
        // Compared as hex so that a mismatch prints readably.
        QCOMPARE(first.luma.toHex(), whole.luma.toHex());
    }
};

QTEST_GUILESS_MAIN(VideoDecoderTest)
#include "tst_video_decoder.moc"
