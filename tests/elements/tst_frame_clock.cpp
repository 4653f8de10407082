// SPDX-License-Identifier: GPL-2.0-or-later
// Decoded pictures' times put on the frame grid: missing and repeated times filled in from their
// neighbours, a coarse container clock's jitter snapped to whole frames, real gaps and variable
// rates kept, no picture lost. The logic by table, then the element with GstHarness.
#include "elements/elements.h"
#include "elements/frame_clock.h"
#include "elements/frame_clock_element.h"

#include <QtTest>

#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <cmath>

using namespace mpegconv;

namespace {
constexpr std::int64_t kMs = 1'000'000;

std::vector<FrameClock::Stamp> Run(FrameClock& clock, const QList<double>& inputMs) {
    std::vector<FrameClock::Stamp> out;
    for (double ms : inputMs) {
        const auto settled = clock.Push(ms < 0 ? FrameClock::kNoTime : std::llround(ms * kMs));
        out.insert(out.end(), settled.begin(), settled.end());
    }
    const auto rest = clock.Finish();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

QString Times(const std::vector<FrameClock::Stamp>& stamps) {
    QStringList list;
    for (const auto& s : stamps) list << QString::number(double(s.pts) / kMs, 'f', 3);
    return list.join(' ');
}
}  // namespace

class FrameClockTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(RegisterElements());
    }

    void times_data() {
        QTest::addColumn<int>("rateNum");  // 0: the stream has no rate
        QTest::addColumn<int>("rateDen");
        QTest::addColumn<QList<double>>("in");        // ms as they came; -1 for a missing time
        QTest::addColumn<QList<double>>("expected");  // ms
        QTest::newRow("program stream B-frames: three at one time after a hole")
            << 25 << 1 << QList<double>{900, 940, 1060, 1060, 1060, 1100, 1140}
            << QList<double>{900, 940, 980, 1020, 1060, 1100, 1140};
        QTest::newRow("AVI B-frames: one time twice, the rest a frame late")
            << 25 << 1 << QList<double>{400, 440, 440, 480, 520} << QList<double>{400, 440, 480, 520, 560};
        QTest::newRow("a repeat at the start") << 25 << 1 << QList<double>{540, 540, 620, 660}
                                              << QList<double>{540, 580, 620, 660};
        QTest::newRow("missing times filled") << 25 << 1 << QList<double>{0, 40, -1, -1, 160, 200}
                                             << QList<double>{0, 40, 80, 120, 160, 200};
        QTest::newRow("first picture without a time") << 25 << 1 << QList<double>{-1, 40, 80}
                                                     << QList<double>{0, 40, 80};
        QTest::newRow("Matroska's 1 ms clock at 29.97")
            << 30000 << 1001 << QList<double>{0, 33, 67, 100, 133, 167, 200, 234, 267}
            << QList<double>{0, 33.367, 66.733, 100.1, 133.467, 166.833, 200.2, 233.567, 266.933};
        QTest::newRow("a gap of whole frames stays on the grid")
            << 30000 << 1001 << QList<double>{1000, 1033, 1067, 1200, 1234}
            << QList<double>{1000, 1033.367, 1066.733, 1200.2, 1233.567};
        QTest::newRow("a picture off the grid starts its own") << 25 << 1 << QList<double>{0, 40, 80, 150, 190}
                                                               << QList<double>{0, 40, 80, 150, 190};
        QTest::newRow("pictures denser than their rate are spaced, none squeezed")
            << 25 << 1 << QList<double>{0, 40, 41, 42, 160} << QList<double>{0, 40, 80, 120, 160};
        QTest::newRow("without a rate: times kept, a missing one filled")
            << 0 << 0 << QList<double>{0, 40, 80, -1, 160, 220} << QList<double>{0, 40, 80, 120, 160, 220};
        QList<double> jump;
        for (double ms : {99880, 99920, 99960}) jump << ms;
        for (int i = 0; i < 12; ++i) jump << 90000 + 40.0 * i;
        QTest::newRow("a jump back 10 s without a new segment starts a new timeline") << 25 << 1 << jump << jump;
        QTest::newRow("a jump back of a few frames is a repeat on the grid")
            << 25 << 1 << QList<double>{0, 40, 80, 120, 40, 200} << QList<double>{0, 40, 80, 120, 160, 200};
        QList<double> none, grid;
        for (int i = 0; i < 70; ++i) {
            none << -1;
            grid << 40.0 * i;
        }
        QTest::newRow("a stream without any time") << 25 << 1 << none << grid;
    }
    void times() {
        QFETCH(int, rateNum);
        QFETCH(int, rateDen);
        QFETCH(QList<double>, in);
        QFETCH(QList<double>, expected);
        FrameClock clock;
        clock.SetFrameRate(rateNum, rateDen);
        const auto out = Run(clock, in);
        QCOMPARE(clock.Held(), std::size_t(0));
        QCOMPARE(out.size(), std::size_t(expected.size()));
        for (std::size_t i = 0; i < out.size(); ++i) {
            QVERIFY2(std::llabs(out[i].pts - std::llround(expected[int(i)] * kMs)) <= kMs / 1000, qPrintable(Times(out)));
            QVERIFY2(out[i].duration > 0, qPrintable(Times(out)));
            if (i && expected[int(i)] > expected[int(i) - 1])
                QVERIFY2(out[i].pts >= out[i - 1].pts + out[i - 1].duration || rateNum == 0, qPrintable(Times(out)));
        }
    }

    // A segment that replaces the one before (a Matroska picture whose first segment starts at
    // its first frame, then one from zero) keeps the grid; one that goes back starts its own.
    void segments_data() {
        QTest::addColumn<QList<double>>("before");
        QTest::addColumn<QList<double>>("after");
        QTest::addColumn<QList<double>>("expected");
        QTest::newRow("replaced") << QList<double>{21} << QList<double>{54, 88, 121}
                                  << QList<double>{21, 54.367, 87.733, 121.1};
        QTest::newRow("a new timeline") << QList<double>{500, 533} << QList<double>{0, 33, 67}
                                        << QList<double>{500, 533.367, 0, 33.367, 66.733};
    }
    void segments() {
        QFETCH(QList<double>, before);
        QFETCH(QList<double>, after);
        QFETCH(QList<double>, expected);
        FrameClock clock;
        clock.SetFrameRate(30000, 1001);
        auto out = Run(clock, before);
        clock.NewSegment();
        const auto rest = Run(clock, after);
        out.insert(out.end(), rest.begin(), rest.end());
        QCOMPARE(out.size(), std::size_t(expected.size()));
        for (std::size_t i = 0; i < out.size(); ++i)
            QVERIFY2(std::llabs(out[i].pts - std::llround(expected[int(i)] * kMs)) <= kMs / 1000, qPrintable(Times(out)));
    }

    // Pictures twice as dense as the rate their caps state: spaced on the grid while they are at
    // most a few frames behind their own times, then they follow their own times, so the picture
    // stays within a few frames of the sound.
    void denserThanItsRate() {
        FrameClock clock;
        clock.SetFrameRate(25, 1);
        QList<double> in;
        for (int i = 0; i < 100; ++i) in << 20.0 * i;
        const auto out = Run(clock, in);
        QCOMPARE(out.size(), std::size_t(100));
        for (std::size_t i = 1; i < out.size(); ++i) QVERIFY2(out[i].pts >= out[i - 1].pts + 20 * kMs, qPrintable(Times(out)));
        QVERIFY2(out.back().pts - 1980 * kMs <= (FrameClock::kMaxLagFrames + 1) * 40 * kMs, qPrintable(Times(out)));
    }

    // 29.97 over a long run: the grid is exact from its origin, so a thousand frames later the
    // times are still within a nanosecond of n x 1001/30000 s.
    void noDrift() {
        FrameClock clock;
        clock.SetFrameRate(30000, 1001);
        QList<double> in;
        for (int i = 0; i < 3000; ++i) in << std::round(i * 1001.0 / 30.0);  // 1 ms clock
        const auto out = Run(clock, in);
        QCOMPARE(out.size(), std::size_t(3000));
        QVERIFY(std::llabs(out.back().pts - std::llround(2999 * 1001e9 / 30000)) <= 1);
    }

    // The element: pictures out in order with the settled times, held ones released by the end
    // of the stream, and forgotten by a flush.
    void element() {
        GstHarness* h = gst_harness_new(kFrameClock);
        gst_harness_set_src_caps_str(h, "video/x-raw,format=I420,width=16,height=16,framerate=25/1");
        const QList<int> inMs{900, 940, 1060, 1060, 1060, 1100};
        for (int i = 0; i < inMs.size(); ++i) {
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16 * 16 * 3 / 2, nullptr);
            GST_BUFFER_PTS(buffer) = GstClockTime(inMs[i]) * GST_MSECOND;
            GST_BUFFER_OFFSET(buffer) = i;
            QCOMPARE(gst_harness_push(h, buffer), GST_FLOW_OK);
        }
        // The last picture waits for a later one to be sure of its time.
        QCOMPARE(gst_harness_buffers_in_queue(h), 5u);
        QVERIFY(gst_harness_push_event(h, gst_event_new_eos()));
        QCOMPARE(gst_harness_buffers_in_queue(h), 6u);
        for (int i = 0; i < 6; ++i) {
            GstBuffer* buffer = gst_harness_pull(h);
            QCOMPARE(GST_BUFFER_OFFSET(buffer), guint64(i));
            QCOMPARE(GST_BUFFER_PTS(buffer), (900 + 40 * GstClockTime(i)) * GST_MSECOND);
            QCOMPARE(GST_BUFFER_DURATION(buffer), 40 * GST_MSECOND);
            gst_buffer_unref(buffer);
        }
        gst_harness_teardown(h);
    }

    // A picture flagged as a break starts a new timeline: one frame back stays where it is,
    // where without the flag it would be a repeat moved onto the grid.
    void discontStartsTimeline() {
        GstHarness* h = gst_harness_new(kFrameClock);
        gst_harness_set_src_caps_str(h, "video/x-raw,format=I420,width=16,height=16,framerate=25/1");
        for (int ms : {0, 40, 80, -60, 100}) {
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16 * 16 * 3 / 2, nullptr);
            GST_BUFFER_PTS(buffer) = GstClockTime(std::abs(ms)) * GST_MSECOND;
            if (ms < 0) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
            QCOMPARE(gst_harness_push(h, buffer), GST_FLOW_OK);
        }
        QVERIFY(gst_harness_push_event(h, gst_event_new_eos()));
        QList<double> out;
        while (gst_harness_buffers_in_queue(h)) {
            GstBuffer* buffer = gst_harness_pull(h);
            out << double(GST_BUFFER_PTS(buffer) / GST_MSECOND);
            gst_buffer_unref(buffer);
        }
        QCOMPARE(out, (QList<double>{0, 40, 80, 60, 100}));
        gst_harness_teardown(h);
    }

    // Downstream's refusal reaches upstream even on pushes that only add a picture to those
    // held, so that a flush or the end stops the source's thread.
    void refusalHandedBack() {
        GstHarness* h = gst_harness_new(kFrameClock);
        gst_harness_set_src_caps_str(h, "video/x-raw,format=I420,width=16,height=16,framerate=25/1");
        auto push = [h](int ms) {
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16 * 16 * 3 / 2, nullptr);
            GST_BUFFER_PTS(buffer) = GstClockTime(ms) * GST_MSECOND;
            return gst_harness_push(h, buffer);
        };
        QCOMPARE(push(0), GST_FLOW_OK);  // held until the next time settles it
        gst_pad_set_active(h->sinkpad, FALSE);
        QCOMPARE(push(40), GST_FLOW_FLUSHING);  // settles 0, which downstream refuses
        QCOMPARE(push(40), GST_FLOW_FLUSHING);  // a repeat, only held: still refused
        QCOMPARE(push(80), GST_FLOW_FLUSHING);
        gst_harness_teardown(h);
    }

    void flushForgetsHeld() {
        GstHarness* h = gst_harness_new(kFrameClock);
        gst_harness_set_src_caps_str(h, "video/x-raw,format=I420,width=16,height=16,framerate=25/1");
        for (int ms : {0, 40, 40}) {
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16 * 16 * 3 / 2, nullptr);
            GST_BUFFER_PTS(buffer) = GstClockTime(ms) * GST_MSECOND;
            gst_harness_push(h, buffer);
        }
        QCOMPARE(gst_harness_buffers_in_queue(h), 1u);
        gst_buffer_unref(gst_harness_pull(h));
        gst_harness_push_event(h, gst_event_new_flush_start());
        gst_harness_push_event(h, gst_event_new_flush_stop(TRUE));
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        gst_harness_push_event(h, gst_event_new_segment(&segment));
        for (int ms : {500, 540}) {
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16 * 16 * 3 / 2, nullptr);
            GST_BUFFER_PTS(buffer) = GstClockTime(ms) * GST_MSECOND;
            gst_harness_push(h, buffer);
        }
        gst_harness_push_event(h, gst_event_new_eos());
        // The two held before the flush are gone; the new ones keep their own times.
        QCOMPARE(gst_harness_buffers_in_queue(h), 2u);
        GstBuffer* first = gst_harness_pull(h);
        QCOMPARE(GST_BUFFER_PTS(first), 500 * GST_MSECOND);
        gst_buffer_unref(first);
        gst_harness_teardown(h);
    }
};

QTEST_GUILESS_MAIN(FrameClockTest)
#include "tst_frame_clock.moc"
