// SPDX-License-Identifier: GPL-2.0-or-later
// The program-stream multiplexer element: the rates and buffer sizes its packs announce, fed
// directly through GstHarness; and its timing with real streams through a pipeline, judged by
// ffprobe and ffmpeg.
#include "elements/elements.h"
#include "elements/ps_mux_element.h"
#include "support/media.h"

#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <vector>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

// The first bytes of an MPEG-2 picture stream: a sequence header with its extension (peak rate in
// 400 bit/s, buffer size in 16 kbit), then a picture start; `header` false: the picture alone.
QByteArray PictureStream(bool header, std::uint32_t rate, std::uint32_t vbv) {
    QByteArray bytes;
    if (header) {
        const std::uint8_t sequence[] = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x33,
                                         static_cast<std::uint8_t>(rate >> 10), static_cast<std::uint8_t>(rate >> 2),
                                         static_cast<std::uint8_t>(((rate & 3) << 6) | 0x20 | ((vbv >> 5) & 0x1F)),
                                         static_cast<std::uint8_t>((vbv & 0x1F) << 3)};
        // Extension: profile/level 0x48, progressive, 4:2:0, no high bits for size, rate or buffer.
        const std::uint8_t extension[] = {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
        bytes.append(reinterpret_cast<const char*>(sequence), sizeof sequence);
        bytes.append(reinterpret_cast<const char*>(extension), sizeof extension);
    }
    const std::uint8_t picture[] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8};
    bytes.append(reinterpret_cast<const char*>(picture), sizeof picture);
    bytes.append(QByteArray(2000, '\x55'));
    return bytes;
}

std::uint32_t Bits(const QByteArray& bytes, qsizetype from, int firstBit, int count) {
    std::uint32_t value = 0;
    for (int i = firstBit; i < firstBit + count; ++i) {
        const qsizetype byte = from + i / 8;
        const int bit = byte < bytes.size() ? (static_cast<std::uint8_t>(bytes[byte]) >> (7 - i % 8)) & 1 : 0;
        value = (value << 1) | static_cast<std::uint32_t>(bit);
    }
    return value;
}

// What the first pack announces: its mux rate (50 byte/s units) and the picture stream's buffer
// bound from the system header (bytes); -1 where a header is missing.
struct PackHeaders {
    qint64 muxRate = -1;
    qint64 videoBuffer = -1;
};
PackHeaders ReadPackHeaders(const QByteArray& stream) {
    PackHeaders found;
    const qsizetype pack = stream.indexOf(QByteArray("\x00\x00\x01\xBA", 4));
    if (pack >= 0) {
        const bool mpeg2 = Bits(stream, pack + 4, 0, 2) == 1;
        found.muxRate = Bits(stream, pack + 4, mpeg2 ? 48 : 41, 22);
    }
    const qsizetype system = stream.indexOf(QByteArray("\x00\x00\x01\xBB", 4));
    if (system >= 0) {
        const qsizetype end = system + 6 + Bits(stream, system + 4, 0, 16);
        for (qsizetype at = system + 12; at + 3 <= end && at + 3 <= stream.size(); at += 3) {
            if (static_cast<std::uint8_t>(stream[at]) != 0xE0) continue;
            const bool kilobytes = Bits(stream, at + 1, 2, 1);
            found.videoBuffer = qint64(Bits(stream, at + 1, 3, 13)) * (kilobytes ? 1024 : 128);
        }
    }
    return found;
}

// Moves a stream later by `shift`; with `gap`, a gap event covers the time before it, as a
// demuxer or a decoder sends for a stream that starts late.
struct Delay {
    GstClockTime shift = 0;
    bool gap = false;
    bool gapSent = false;
};

GstPadProbeReturn DelayStream(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* delay = static_cast<Delay*>(data);
    if (delay->gap && !delay->gapSent) {
        delay->gapSent = true;
        gst_pad_push_event(pad, gst_event_new_gap(0, delay->shift));
    }
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    if (GST_BUFFER_PTS_IS_VALID(buffer)) GST_BUFFER_PTS(buffer) += delay->shift;
    if (GST_BUFFER_DTS_IS_VALID(buffer)) GST_BUFFER_DTS(buffer) += delay->shift;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

void DelayAfter(GstElement* pipeline, const char* element, Delay* delay) {
    GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), element);
    GstPad* src = gst_element_get_static_pad(e, "src");
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, &DelayStream, delay, nullptr);
    gst_object_unref(src);
    gst_object_unref(e);
}

struct MuxRun {
    bool ended = false;    // end of stream reached the bus
    QString error;         // the first error message
};

struct Streams {
    QString video;  // an MPEG-2 elementary stream
    QString audio;  // a Layer II stream; empty: a sound input that ends without data
};

// Multiplexes the two elementary streams with the element, the sound starting `audioLate`
// seconds late after a gap, or the picture `videoLate` seconds late.
MuxRun RunMux(const Streams& in, const QString& output, double audioLate, double videoLate) {
    MuxRun run;
    const QString sound = in.audio.isEmpty()
                              ? "appsrc name=silent caps=audio/mpeg,mpegversion=1,layer=2,rate=48000,channels=2 format=time"
                              : "filesrc name=asrc ! mpegaudioparse name=aparse";
    const QString description = "filesrc name=vsrc ! mpegvideoparse name=vparse ! mux.video_%u " + sound +
                                " ! mux.audio_%u mpegconvpsmux name=mux format=vob ! filesink name=out";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline) {
        run.error = error ? error->message : "no pipeline";
        if (error) g_error_free(error);
        return run;
    }
    const auto set = [&](const char* name, const QString& location) {
        GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), name);
        g_object_set(e, "location", location.toUtf8().constData(), nullptr);
        gst_object_unref(e);
    };
    set("out", output);
    set("vsrc", in.video);
    Delay audioDelay{static_cast<GstClockTime>(audioLate * GST_SECOND), true};
    Delay videoDelay{static_cast<GstClockTime>(videoLate * GST_SECOND), false};
    DelayAfter(pipeline, "vparse", &videoDelay);
    if (in.audio.isEmpty()) {
        GstElement* silent = gst_bin_get_by_name(GST_BIN(pipeline), "silent");
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(silent, "end-of-stream", &flow);
        gst_object_unref(silent);
    } else {
        set("asrc", in.audio);
        if (audioLate > 0) DelayAfter(pipeline, "aparse", &audioDelay);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    const auto wanted = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    if (GstMessage* message = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, wanted)) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
            run.ended = true;
        } else {
            GError* failure = nullptr;
            gst_message_parse_error(message, &failure, nullptr);
            run.error = QString::fromUtf8(failure->message);
            g_error_free(failure);
            // After an error, wait a little for an end of stream that must not come.
            GstMessage* late = gst_bus_timed_pop_filtered(bus, GST_SECOND, GST_MESSAGE_EOS);
            run.ended = late != nullptr;
            if (late) gst_message_unref(late);
        }
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return run;
}

}  // namespace

class PsMuxHeadersTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    Streams streams_;

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(RegisterElements());
        streams_ = {dir_.filePath("picture.m2v"), dir_.filePath("sound.mp2")};
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "mpeg2video", "-bf", "0",
                            "-b:v", "1M", "-maxrate", "1M", "-bufsize", "1835008", "-f", "mpeg2video"},
                           streams_.video),
                 QString());
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=2", "-ac", "2", "-c:a", "mp2",
                            "-b:a", "224k", "-f", "mp2"},
                           streams_.audio),
                 QString());
    }

    // The first pack of a picture stream fed directly: the mux rate follows the peak rate the
    // sequence header declares (plus 5 % and 10 kbit/s for the packs' own headers) unless the
    // property sets it, and the buffer bound is the declared buffer size plus 6 KiB. A stream
    // without a sequence header gets generous values, never zero.
    void packHeaders_data() {
        QTest::addColumn<bool>("sequenceHeader");
        QTest::addColumn<int>("rate");  // 400 bit/s
        QTest::addColumn<int>("vbv");   // 16 kbit
        QTest::addColumn<int>("muxRateProperty");
        QTest::addColumn<qint64>("muxRate");      // 50 byte/s
        QTest::addColumn<qint64>("videoBuffer");  // bytes
        QTest::newRow("DVD peak") << true << 24500 << 112 << 0 << qint64(25750) << qint64(235520);
        QTest::newRow("low rate, small buffer") << true << 2875 << 20 << 0 << qint64(3044) << qint64(47104);
        QTest::newRow("mux rate set") << true << 24500 << 112 << 10080000 << qint64(25200) << qint64(235520);
        QTest::newRow("no sequence header") << false << 0 << 0 << 0 << qint64(39400) << qint64(235520);
    }
    void packHeaders() {
        QFETCH(bool, sequenceHeader);
        QFETCH(int, rate);
        QFETCH(int, vbv);
        QFETCH(int, muxRateProperty);
        QFETCH(qint64, muxRate);
        QFETCH(qint64, videoBuffer);
        GstHarness* h = gst_harness_new_with_padnames(kProgramStreamMuxer, "video_%u", "src");
        g_object_set(h->element, "format", "vob", "mux-rate", muxRateProperty, nullptr);
        gst_harness_set_src_caps_str(h, "video/mpeg,mpegversion=2,systemstream=false,width=720,height=576,framerate=25/1");
        const QByteArray picture = PictureStream(sequenceHeader, std::uint32_t(rate), std::uint32_t(vbv));
        GstBuffer* buffer = gst_buffer_new_memdup(picture.constData(), gsize(picture.size()));
        GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = 0;
        GST_BUFFER_DURATION(buffer) = 40 * GST_MSECOND;
        QCOMPARE(gst_harness_push(h, buffer), GST_FLOW_OK);
        QVERIFY(gst_harness_push_event(h, gst_event_new_eos()));
        // Every pack comes out before the end of the stream.
        bool ended = false;
        while (!ended) {
            GstEvent* event = gst_harness_pull_event(h);
            QVERIFY2(event, "no end of stream");
            ended = GST_EVENT_TYPE(event) == GST_EVENT_EOS;
            gst_event_unref(event);
        }
        QByteArray out;
        while (GstBuffer* pack = gst_harness_try_pull(h)) {
            GstMapInfo map;
            QVERIFY(gst_buffer_map(pack, &map, GST_MAP_READ));
            out.append(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
            gst_buffer_unmap(pack, &map);
            gst_buffer_unref(pack);
        }
        gst_harness_teardown(h);
        QVERIFY(out.contains(picture.left(12)));  // the stream is in the packs as it came
        const PackHeaders headers = ReadPackHeaders(out);
        QCOMPARE(headers.muxRate, muxRate);
        QCOMPARE(headers.videoBuffer, videoBuffer);
    }

    // The element's own timing with hand-fed streams: where the streams start relative to each
    // other must survive the multiplexing, whatever comes first.
    void streamStarts_data() {
        QTest::addColumn<double>("audioLate");
        QTest::addColumn<double>("videoLate");
        QTest::newRow("together") << 0.0 << 0.0;
        QTest::newRow("sound after a gap") << 0.3 << 0.0;
        QTest::newRow("sound leads by more than the buffering time") << 0.0 << 0.8;
    }
    void streamStarts() {
        QFETCH(double, audioLate);
        QFETCH(double, videoLate);
        const QString out = dir_.filePath(QString("starts-%1.mpg").arg(QTest::currentDataTag()).replace(' ', '_'));
        const MuxRun run = RunMux(streams_, out, audioLate, videoLate);
        QVERIFY2(run.ended && run.error.isEmpty(), qPrintable(run.error));
        const MediaInfo info = Probe(out);
        QVERIFY2(info.ok, qPrintable(info.error));
        QVERIFY(info.stream("video") && info.stream("audio"));
        const double lead = info.stream("audio")->start - info.stream("video")->start;
        QVERIFY2(std::abs(lead - (audioLate - videoLate)) < 0.03, qPrintable(QString::number(lead)));
        const QString errors = DecodeErrors(out);
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
    }

    void inputThatEndsWithoutData() {
        const QString out = dir_.filePath("picture-only.mpg");
        const MuxRun run = RunMux({streams_.video, {}}, out, 0, 0);
        QVERIFY2(run.ended && run.error.isEmpty(), qPrintable(run.error));
        const MediaInfo info = Probe(out);
        QVERIFY(info.stream("video") && !info.stream("audio"));
        QCOMPARE(info.stream("video")->frames, 50LL);
    }

    // A file writer that fails: its error, and no end of stream that would read as success.
    void failedWriteEndsWithTheWritersError() {
        const MuxRun run = RunMux(streams_, "/dev/full", 0, 0);
        QVERIFY2(!run.error.isEmpty(), "no error");
        QVERIFY(!run.ended);
    }
};

QTEST_GUILESS_MAIN(PsMuxHeadersTest)
#include "tst_ps_mux.moc"
