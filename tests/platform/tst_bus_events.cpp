// SPDX-License-Identifier: GPL-2.0-or-later
// Bus messages into graph events: which message makes which code, which carry a reason, and which
// make no event at all.
#include "platform/bus_events.h"
#include "platform/event_describer.h"

#include <QtTest>

using namespace mpegconv;

namespace {

// One value per bus message the test can build; Error, Warning and StateChangeWarning differ only
// in the GError domain and code, and the two buffering kinds only in the percentage.
enum class Kind {
    PipelineEos, SinkEos, Error, Warning, StateChangeWarning, ClockLost, NewClock,
    BufferingLow, BufferingFull, StateChanged, StreamStart, AsyncDone,
};

}  // namespace

// Registers Kind with Qt's meta-type system so that QTest::addColumn<Kind> and QFETCH can carry it
// in data rows.
Q_DECLARE_METATYPE(Kind)

class TestBusEvents : public QObject {
    Q_OBJECT
    ElementHandle pipeline_;
    // Handed to the pipeline by gst_bin_add in initTestCase, so the bin holds it and the test
    // never unrefs it; it names the sink "Filesave", which prefixes the expected reasons.
    GstElement* sink_ = nullptr;

    // A message of `kind`, posted (as GStreamer would) by the pipeline or by its sink.
    MessageHandle make(Kind kind) {
        // Which object posts a message matters: an end of stream from the pipeline makes
        // EC_COMPLETE, the same message from the sink makes no event.
        GstObject* pipeline = GST_OBJECT(pipeline_.get());
        GstObject* sink = GST_OBJECT(sink_);
        // Obtained on every call, though only ClockLost and NewClock use it.
        const ClockHandle clock = ClockHandle::adopt(gst_system_clock_obtain());
        // Builds a GError from literal text; gst_message_new_error and gst_message_new_warning
        // copy the GError, so the handle may free it when the case returns.
        auto error = [](GQuark domain, gint code, const char* text) {
            return ErrorHandle::adopt(g_error_new_literal(domain, code, text));
        };
        switch (kind) {
        case Kind::PipelineEos: return MessageHandle::adopt(gst_message_new_eos(pipeline));
        case Kind::SinkEos: return MessageHandle::adopt(gst_message_new_eos(sink));
        case Kind::Error: {
            auto e = error(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, "Could not open file \"x.avi\" for reading.");
            // The debug text has two lines, a source location and "No such file"; the expected
            // reason keeps only the last one, as "(No such file)" after the message.
            return MessageHandle::adopt(gst_message_new_error(sink, e.get(), "gstfilesrc.c(536): gst_file_src_start (): /GstPipeline:FilterGraph\nNo such file"));
        }
        case Kind::Warning: {
            auto e = error(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "Corrupt frame skipped.");
            // No debug text, so the expected reason ends with the message and has no parenthesised
            // part.
            return MessageHandle::adopt(gst_message_new_warning(sink, e.get(), nullptr));
        }
        case Kind::StateChangeWarning: {
            // The core state-change code picks EC_ERROR_STILLPLAYING, where the stream-decode
            // warning above picks EC_STREAM_ERROR_STILLPLAYING.
            auto e = error(GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE, "Could not change to PLAYING.");
            return MessageHandle::adopt(gst_message_new_warning(sink, e.get(), nullptr));
        }
        case Kind::ClockLost: return MessageHandle::adopt(gst_message_new_clock_lost(pipeline, clock.get()));
        case Kind::NewClock: return MessageHandle::adopt(gst_message_new_new_clock(pipeline, clock.get()));
        // 40 percent is below full, so the expected param1 is 1; the 100 percent message below
        // expects 0.
        case Kind::BufferingLow: return MessageHandle::adopt(gst_message_new_buffering(sink, 40));
        case Kind::BufferingFull: return MessageHandle::adopt(gst_message_new_buffering(sink, 100));
        case Kind::StateChanged:
            return MessageHandle::adopt(gst_message_new_state_changed(pipeline, GST_STATE_PAUSED, GST_STATE_PLAYING,
                                                                      GST_STATE_VOID_PENDING));
        case Kind::StreamStart: return MessageHandle::adopt(gst_message_new_stream_start(sink));
        case Kind::AsyncDone: return MessageHandle::adopt(gst_message_new_async_done(pipeline, GST_CLOCK_TIME_NONE));
        }
        // Reached only for a Kind missing from the switch; the empty handle then fails
        // QVERIFY(message) in mapping.
        return {};
    }

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        // The pipeline's name "FilterGraph" is the one reasons carry when the pipeline itself
        // posts an error.
        pipeline_ = adoptElement(gst_pipeline_new("FilterGraph"));
        sink_ = gst_element_factory_make("fakesink", "Filesave");
        QVERIFY(sink_);
        QVERIFY(gst_bin_add(GST_BIN(pipeline_.get()), sink_));
    }

    void mapping_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<long>("code");    // 0: no event
        QTest::addColumn<long>("param1");
        QTest::addColumn<QString>("reason");

        QTest::newRow("end of the whole pipeline") << Kind::PipelineEos << EC_COMPLETE << 0L << "";
        QTest::newRow("end of one sink only") << Kind::SinkEos << 0L << 0L << "";
        QTest::newRow("error") << Kind::Error << EC_ERRORABORT << long(E_FAIL)
                               << "Filesave: Could not open file \"x.avi\" for reading. (No such file)";
        QTest::newRow("warning") << Kind::Warning << EC_STREAM_ERROR_STILLPLAYING << long(E_FAIL)
                                 << "Filesave: Corrupt frame skipped.";
        QTest::newRow("warning of a state change") << Kind::StateChangeWarning << EC_ERROR_STILLPLAYING
                                                    << long(E_FAIL) << "Filesave: Could not change to PLAYING.";
        QTest::newRow("clock lost") << Kind::ClockLost << EC_CLOCK_CHANGED << 0L << "";
        QTest::newRow("new clock") << Kind::NewClock << EC_CLOCK_CHANGED << 0L << "";
        QTest::newRow("buffering below 100 %") << Kind::BufferingLow << EC_BUFFERING_DATA << 1L << "";
        QTest::newRow("buffering done") << Kind::BufferingFull << EC_BUFFERING_DATA << 0L << "";
        QTest::newRow("state change") << Kind::StateChanged << 0L << 0L << "";
        QTest::newRow("stream start") << Kind::StreamStart << 0L << 0L << "";
        QTest::newRow("async done") << Kind::AsyncDone << 0L << 0L << "";
    }

    void mapping() {
        QFETCH(Kind, kind);
        QFETCH(long, code);
        QFETCH(long, param1);
        QFETCH(QString, reason);
        const MessageHandle message = make(kind);
        QVERIFY(message);
        // The pipeline is passed so the mapping can tell the pipeline's own end of stream from one
        // posted by an element inside it.
        const auto event = GraphEventFromMessage(message.get(), pipeline_.get());
        // A zero code in the row means no event may be made; any other code means one must be.
        QCOMPARE(event.has_value(), code != 0);
        if (!event) return;
        QCOMPARE(event->code, code);
        // param1 is cast to long so that QCOMPARE compares two values of the same type.
        QCOMPARE(long(event->param1), param1);
        // The reason, with the last line of the details only: source locations stay out of the log.
        QCOMPARE(QString::fromStdString(event->reason), reason);
        // Every event made here has its own row in the event table.
        QVERIFY(!QString::fromStdString(DescribeGraphEvent(event->code)).startsWith("Unknow"));
    }
};

QTEST_GUILESS_MAIN(TestBusEvents)
#include "tst_bus_events.moc"
