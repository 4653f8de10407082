// SPDX-License-Identifier: GPL-2.0-or-later
// The stream headers the program-stream multiplexer reads its rates from: the mux rate and the
// decoder buffer sizes it writes come from these.
#include "filters/ps_mux_element.h"
#include "support/media.h"

#include <gst/gst.h>

#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <vector>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

// Appends bit fields most significant bit first. It starts a new zero byte at each byte boundary,
// so an unfinished last byte is padded with zero bits. For example, Put(5,3) gives 0xA0, and a
// following Put(1,1) makes it 0xB0.
class BitWriter {
public:
    BitWriter& Put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
            ++used_;
        }
        return *this;
    }
    // Returns a copy, so it can be called at any point without disturbing further Puts.
    std::vector<std::uint8_t> Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    int used_ = 0;
};

// A sequence header (and an MPEG-2 sequence extension when `extension`), behind some bytes that
// come before it in a real buffer.
QByteArray SequenceHeader(std::uint32_t rate, std::uint32_t vbv, bool extension, std::uint32_t rateExt = 0,
                          std::uint32_t vbvExt = 0) {
    // 32+12+12+4+4+18+1+10+3 = 96 bits, exactly 12 bytes. This is a 720×576 header with aspect
    // code 2 and rate code 3, and the marker bit sits between the rate and the buffer size.
    BitWriter w;
    w.Put(0x000001B3, 32).Put(720, 12).Put(576, 12).Put(2, 4).Put(3, 4).Put(rate, 18).Put(1, 1).Put(vbv, 10).Put(0, 3);
    if (extension) {
        // The sequence extension: a start code, an identifier of 1, then fixed fields around the
        // 12-bit rate extension, a marker bit and the 8-bit buffer extension. That is 80 bits in
        // all, so it also ends on a byte boundary.
        w.Put(0x000001B5, 32).Put(1, 4).Put(0x48, 8).Put(1, 1).Put(1, 2).Put(0, 2).Put(0, 2).Put(rateExt, 12);
        w.Put(1, 1).Put(vbvExt, 8).Put(0, 1).Put(0, 2).Put(0, 5);
    }
    const std::vector<std::uint8_t> b = w.Bytes();
    // The fixed 8 bytes go in front, so a parser has to search for the start code rather than find
    // it at offset 0.
    return QByteArray("\x00\x00\x01\xB8\x00\x08\x00\x40", 8) + QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
}

QByteArray Hex(const char* text) { return QByteArray::fromHex(text); }

// Moves a stream later by `shift`; with `gap`, a gap event covers the time before it, as a
// demuxer or a decoder sends for a stream that starts late.
struct Delay {
    GstClockTime shift = 0;
    bool gap = false;
    // Ensures the gap event goes out once, ahead of the first buffer only.
    bool gapSent = false;
};

// On its first call with gap set, it pushes a gap event covering 0 up to shift downstream on the
// same pad, before the buffer goes on. It then moves the timestamps; invalid ones stay invalid.
// gst_buffer_make_writable may return a different buffer, so the probe info is pointed at it.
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

// The Delay is passed by pointer, not copied, so it must outlive the pipeline. RunMux's local
// Delays do, because the pipeline is released before RunMux returns.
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
    RegisterProgramStreamMuxer();
    // With no sound file, an appsrc with Layer II caps stands in and ends before any buffer.
    // Otherwise the file goes through a parser.
    const QString sound = in.audio.isEmpty()
                              ? "appsrc name=silent caps=audio/mpeg,mpegversion=1,layer=2,rate=48000,channels=2 format=time"
                              : "filesrc name=asrc ! mpegaudioparse name=aparse";
    // Requests one video and one audio pad on the muxer, which runs with format=vob.
    const QString description = "filesrc name=vsrc ! mpegvideoparse name=vparse ! mux.video_%u " + sound +
                                " ! mux.audio_%u mpegconvpsmux name=mux format=vob ! filesink name=out";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    // On a parse failure the run carries the message and ended stays false.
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
    // Only the sound delay brings a gap event. The video probe is always added; a shift of 0
    // leaves its timestamps as they were.
    Delay audioDelay{static_cast<GstClockTime>(audioLate * GST_SECOND), true};
    Delay videoDelay{static_cast<GstClockTime>(videoLate * GST_SECOND), false};
    DelayAfter(pipeline, "vparse", &videoDelay);
    if (in.audio.isEmpty()) {
        GstElement* silent = gst_bin_get_by_name(GST_BIN(pipeline), "silent");
        GstFlowReturn flow = GST_FLOW_OK;
        // End of stream is signalled before PLAYING, so that input ends without ever carrying
        // data.
        g_signal_emit_by_name(silent, "end-of-stream", &flow);
        gst_object_unref(silent);
    } else {
        set("asrc", in.audio);
        // The sound probe is added only when the sound is late, so no gap event is sent otherwise.
        if (audioLate > 0) DelayAfter(pipeline, "aparse", &audioDelay);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    const auto wanted = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    // Waits up to 30 s. If neither message arrives, ended is false and error is empty, so the test
    // fails with an empty message.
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
            // Any end of stream that arrives after the error is recorded, so the tests can reject
            // it.
            run.ended = late != nullptr;
            if (late) gst_message_unref(late);
        }
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    // The pipeline is set to NULL before the last reference is dropped, which stops all streaming
    // first.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return run;
}

}  // namespace

class PsMuxHeadersTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Both inputs are built once and shared by every test. Two seconds at 25 fps is the 50 frames
    // that inputThatEndsWithoutData counts.
    Streams streams_;

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        streams_ = {dir_.filePath("picture.m2v"), dir_.filePath("sound.mp2")};
        // No B-frames. The bufsize of 1835008 is 112 × 16384 bits, the same buffer size as the DVD
        // row.
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-c:v", "mpeg2video", "-bf", "0",
                            "-b:v", "1M", "-maxrate", "1M", "-bufsize", "1835008", "-f", "mpeg2video"},
                           streams_.video),
                 QString());
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=2", "-ac", "2", "-c:a", "mp2",
                            "-b:a", "224k", "-f", "mp2"},
                           streams_.audio),
                 QString());
    }

    void videoRates_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("found");
        QTest::addColumn<qint64>("maxBitrate");
        QTest::addColumn<qint64>("vbvBits");
        // Expected values: 2875 × 400 = 1 150 000 bit/s and 20 × 16384 = 327 680 bits.
        QTest::newRow("VCD, MPEG-1") << SequenceHeader(2875, 20, false) << true << qint64(1150000) << qint64(327680);
        // Expected values: 24500 × 400 = 9 800 000 and 112 × 16384 = 1 835 008.
        QTest::newRow("DVD peak, MPEG-2") << SequenceHeader(24500, 112, true) << true << qint64(9800000) << qint64(1835008);
        // The extension's bits sit above the header's. A rate extension of 1 adds 1<<18, giving
        // (262144+16) × 400 = 104 864 000. A buffer extension of 1 adds 1<<10, giving 1029 × 16384
        // = 16 859 136.
        QTest::newRow("high bits in the extension")
            << SequenceHeader(0x10, 5, true, 1, 1) << true << qint64(((1 << 18) | 0x10) * 400LL)
            << qint64(((1 << 10) | 5) * 16384LL);
        // An all-ones rate is expected to read as a maximum of 0, while the buffer size is still
        // read. The MPEG-2 row has its extension rate all ones as well.
        QTest::newRow("variable rate, MPEG-1") << SequenceHeader(0x3FFFF, 20, false) << true << qint64(0) << qint64(327680);
        QTest::newRow("variable rate, MPEG-2") << SequenceHeader(0x3FFFF, 112, true, 0xFFF, 0) << true << qint64(0)
                                               << qint64(1835008);
        QTest::newRow("no sequence header") << Hex("000001b8000800400000010000") << false << qint64(0) << qint64(0);
        QTest::newRow("header cut short") << Hex("000001b3160240") << false << qint64(0) << qint64(0);
    }
    void videoRates() {
        QFETCH(QByteArray, stream);
        QFETCH(bool, found);
        QFETCH(qint64, maxBitrate);
        QFETCH(qint64, vbvBits);
        // The parser takes a pointer and a length and returns an empty optional when it finds no
        // complete header.
        const auto rates = ParseMpegVideoRates(reinterpret_cast<const std::uint8_t*>(stream.constData()), stream.size());
        QCOMPARE(rates.has_value(), found);
        if (!found) return;
        QCOMPARE(qint64(rates->maxBitrate), maxBitrate);
        QCOMPARE(qint64(rates->vbvBits), vbvBits);
    }

    void audioRates_data() {
        QTest::addColumn<bool>("ac3");
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<qint64>("bitrate");
        QTest::newRow("Layer II 224 kbit/s") << false << Hex("fffdb004") << qint64(224000);
        QTest::newRow("Layer II 384 kbit/s, with CRC") << false << Hex("fffce004") << qint64(384000);
        QTest::newRow("Layer III 128 kbit/s") << false << Hex("fffb9064") << qint64(128000);
        QTest::newRow("MPEG-2 half-rate Layer III 64 kbit/s") << false << Hex("fff38064") << qint64(64000);
        QTest::newRow("header after other bytes") << false << Hex("0000fffdb004") << qint64(224000);
        QTest::newRow("free format") << false << Hex("fffd0004") << qint64(0);
        QTest::newRow("reserved version skipped") << false << Hex("ffedb004") << qint64(0);
        QTest::newRow("no header") << false << Hex("00112233") << qint64(0);
        QTest::newRow("AC-3 192 kbit/s") << true << Hex("0b77aaaa14") << qint64(192000);
        QTest::newRow("AC-3 448 kbit/s") << true << Hex("0b77aaaa1e") << qint64(448000);
        QTest::newRow("AC-3 640 kbit/s, 44.1 kHz") << true << Hex("0b77aaaa65") << qint64(640000);
        QTest::newRow("AC-3 reserved size code") << true << Hex("0b77aaaa3f") << qint64(0);
    }
    void audioRates() {
        QFETCH(bool, ac3);
        QFETCH(QByteArray, stream);
        QFETCH(qint64, bitrate);
        const auto* data = reinterpret_cast<const std::uint8_t*>(stream.constData());
        // Picks the parser by the ac3 column. A result of 0 is expected for free format, the
        // reserved version, no header and the reserved size code.
        QCOMPARE(qint64(ac3 ? Ac3FrameBitrate(data, stream.size()) : MpegAudioFrameBitrate(data, stream.size())), bitrate);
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
        // Each row writes its own file, named from its data tag.
        const QString out = dir_.filePath(QString("starts-%1.mpg").arg(QTest::currentDataTag()).replace(' ', '_'));
        const MuxRun run = RunMux(streams_, out, audioLate, videoLate);
        QVERIFY2(run.ended && run.error.isEmpty(), qPrintable(run.error));
        const MediaInfo info = Probe(out);
        QVERIFY2(info.ok, qPrintable(info.error));
        QVERIFY(info.stream("video") && info.stream("audio"));
        // Compares the audio start minus the video start with audioLate − videoLate. The third row
        // expects −0.8, sound 0.8 s before the picture, within 0.03 s.
        const double lead = info.stream("audio")->start - info.stream("video")->start;
        QVERIFY2(std::abs(lead - (audioLate - videoLate)) < 0.03, qPrintable(QString::number(lead)));
        const QString errors = DecodeErrors(out);
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
    }

    void inputThatEndsWithoutData() {
        const QString out = dir_.filePath("picture-only.mpg");
        // An empty sound name takes RunMux's appsrc path.
        const MuxRun run = RunMux({streams_.video, {}}, out, 0, 0);
        QVERIFY2(run.ended && run.error.isEmpty(), qPrintable(run.error));
        const MediaInfo info = Probe(out);
        QVERIFY(info.stream("video") && !info.stream("audio"));
        // All 50 frames of the two-second picture must be there.
        QCOMPARE(info.stream("video")->frames, 50LL);
    }

    // A file writer that fails: its error, and no end of stream that would read as success.
    void failedWriteEndsWithTheWritersError() {
        // Every write to /dev/full fails for lack of space. The run must carry an error and no end
        // of stream.
        const MuxRun run = RunMux(streams_, "/dev/full", 0, 0);
        QVERIFY2(!run.error.isEmpty(), "no error");
        QVERIFY(!run.ended);
    }
};

QTEST_GUILESS_MAIN(PsMuxHeadersTest)
#include "tst_ps_mux.moc"
