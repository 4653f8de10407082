// SPDX-License-Identifier: GPL-2.0-or-later
// The graph component: activation, slots, unwiring, events and its exception.
#include "pipeline/filter_slots.h"
#include "platform/event_describer.h"
#include "platform/filter_graph.h"
#include "support/fake_filters.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtTest>

#include <algorithm>

#include <thread>

using namespace mpegconv;
using mpegconv::testing::CountingFactory;

namespace {

// Holds one TFilter per kSlotTable entry, in table order; attachAtLoad relies on all[i] matching
// kSlotTable[i].
struct Slots {
    std::vector<std::unique_ptr<TFilter>> all;
    Slots() {
        for (const auto& def : kSlotTable) {
            all.push_back(std::make_unique<TFilter>(std::string(def.name), std::string(def.moniker)));
        }
    }
    // Finds a slot by linear search; an unknown name throws logic_error, so a misspelt slot fails
    // the test instead of returning some other slot.
    TFilter& operator[](std::string_view name) {
        for (auto& slot : all) if (slot->Name() == name) return *slot;
        throw std::logic_error("no slot");
    }
    // Attaches only the entries marked attachedAtLoad; the expected lists below have six names,
    // without ASFFileSource.
    void attachAtLoad(TFilterGraph& graph) {
        for (std::size_t i = 0; i < kSlotTable.size(); ++i) {
            if (kSlotTable[i].attachedAtLoad) all[i]->SetFilterGraph(&graph);
        }
    }
};

// Keeps the order Filters() reports, which the tests compare as the order filters were added.
std::vector<std::string> Names(const TFilterGraph& graph) {
    std::vector<std::string> names;
    for (const auto& entry : graph.Filters()) names.push_back(entry.name);
    return names;
}

// False when the element has no such static pad, as well as when the pad is unlinked.
bool Linked(GstElement* element, const char* pad) {
    PadHandle p = PadHandle::adopt(gst_element_get_static_pad(element, pad));
    return p && gst_pad_is_linked(p.get());
}

}  // namespace

class FilterGraphTest : public QObject {
    Q_OBJECT
private slots:
    // GStreamer must be initialised before the factory or any test creates elements.
    void initTestCase() { gst_init(nullptr, nullptr); }

    void activationAddsAttachedSlotsUnderTheirNames() {
        CountingFactory factory;
        Slots slotSet;
        TFilterGraph graph(factory);
        slotSet.attachAtLoad(graph);
        // Attaching while inactive creates nothing: instances appear only on SetActive(true).
        QCOMPARE(factory.created, 0);  // inactive: only the attachment is recorded

        graph.SetActive(true);
        const std::vector<std::string> expected{"FileSource", "Video", "Audio", "Scaler", "Filesave", "Muxer"};
        QCOMPARE(Names(graph), expected);
        QCOMPARE(factory.created, 6);
        QVERIFY(slotSet["Video"].Query<IBaseFilter>() != nullptr);
        // ASFFileSource is not attached at load, so its slot has no instance to query.
        QCOMPARE(slotSet["ASFFileSource"].Query<IBaseFilter>(), nullptr);  // detached: no interface
        QCOMPARE(graph.FindFilterByName("Muxer"), slotSet["Muxer"].Instance());
        QCOMPARE(graph.FindFilterByName("Nothing"), nullptr);

        // The live graph is published while active (once the event loop turns: one file for
        // the whole activation), and withdrawn on deactivation.
        const QString published = QString::fromStdString(graph.PublishedFile());
        QVERIFY(QFileInfo(published).fileName().startsWith("FilterGraph "));
        // The process id is written in uppercase hex: pid 4660 gives a name ending in " pid
        // 1234.dot".
        QVERIFY(published.endsWith(
            QString(" pid %1.dot").arg(QString::number(QCoreApplication::applicationPid(), 16).toUpper())));
        // QTRY_VERIFY keeps turning the event loop until its timeout, since the file is written
        // only once the loop runs.
        QTRY_VERIFY(QFileInfo::exists(published));
        QFile description(published);
        QVERIFY(description.open(QIODevice::ReadOnly));
        QVERIFY(description.readAll().contains("digraph"));
        // The description is written under a ".part" name first; none may be left behind once the
        // final file exists.
        QVERIFY(!QFileInfo::exists(published + ".part"));

        graph.SetActive(false);
        QCOMPARE(graph.GraphManager(), nullptr);
        QCOMPARE(graph.CaptureBuilder(), nullptr);
        // Deactivation releases every instance the factory made, while the slots stay attached.
        QCOMPARE(factory.alive(), 0);
        QVERIFY(!QFileInfo::exists(published));
        QCOMPARE(slotSet["FileSource"].FilterGraph(), &graph);  // attachment survives
        QCOMPARE(slotSet["Video"].Query<IBaseFilter>(), nullptr);

        // Reactivation gives fresh instances.
        graph.SetActive(true);
        // Six from the first activation plus six fresh ones; alive stays at six because the old
        // ones were released.
        QCOMPARE(factory.created, 12);
        QCOMPARE(factory.alive(), 6);
    }

    void attachAndDetachAreIdempotent() {
        CountingFactory factory;
        Slots slotSet;
        TFilterGraph graph(factory);
        slotSet.attachAtLoad(graph);
        graph.SetActive(true);
        const auto video = slotSet["Video"].Instance();

        slotSet["Video"].SetFilterGraph(&graph);
        // Attaching a slot that is already attached creates no second instance and keeps the
        // first.
        QCOMPARE(factory.created, 6);
        QCOMPARE(slotSet["Video"].Instance(), video);

        slotSet["ASFFileSource"].SetFilterGraph(&graph);
        slotSet["ASFFileSource"].SetFilterGraph(&graph);
        // Two attachments of ASFFileSource make one instance, 6 + 1 = 7, appended after the six
        // others.
        QCOMPARE(factory.created, 7);
        QCOMPARE(Names(graph).back(), std::string("ASFFileSource"));

        slotSet["FileSource"].SetFilterGraph(nullptr);
        // The detach takes alive from 7 to 6; the second detach changes nothing.
        QCOMPARE(factory.alive(), 6);
        slotSet["FileSource"].SetFilterGraph(nullptr);
        QCOMPARE(factory.alive(), 6);
        QCOMPARE(slotSet["FileSource"].Query<IBaseFilter>(), nullptr);
        QCOMPARE(graph.FindFilterByName("FileSource"), nullptr);
    }

    void unregisteredFilterLeavesItsSlotEmpty() {
        CountingFactory factory;
        // The factory refuses the Video moniker, so that slot stays attached but empty, and the
        // graph holds the other five.
        factory.unregistered.push_back(std::string(moniker::Video));
        Slots slotSet;
        TFilterGraph graph(factory);
        slotSet.attachAtLoad(graph);
        graph.SetActive(true);
        QCOMPARE(slotSet["Video"].FilterGraph(), &graph);
        QCOMPARE(slotSet["Video"].Query<IBaseFilter>(), nullptr);
        QCOMPARE(Names(graph).size(), std::size_t(5));
    }

    void unwireRemovesWhatNoSlotOwns() {
        CountingFactory factory;
        Slots slotSet;
        TFilterGraph graph(factory);
        slotSet.attachAtLoad(graph);
        graph.SetActive(true);

        // What a wiring would add: an element between two slot filters.
        auto added = std::make_shared<mpegconv::testing::PassThroughFilter>();
        QCOMPARE(graph.AddFilter(added, "decoder"), S_OK);
        // A second filter under a name already in the graph is refused with E_FAIL and not added.
        QCOMPARE(graph.AddFilter(std::make_shared<mpegconv::testing::PassThroughFilter>(), "decoder"), E_FAIL);
        GstElement* video = slotSet["Video"].Instance()->Element();
        GstElement* muxer = slotSet["Muxer"].Instance()->Element();
        QVERIFY(gst_element_link_pads(video, "src", added->Element(), "sink"));
        QVERIFY(gst_element_link_pads(added->Element(), "src", muxer, "sink"));
        QCOMPARE(Names(graph).back(), std::string("decoder"));

        // Unwiring drops every filter no slot owns and unlinks the pads that connected it, leaving
        // the slot filters in their order.
        graph.UnwireGraph();
        const std::vector<std::string> expected{"FileSource", "Video", "Audio", "Scaler", "Filesave", "Muxer"};
        QCOMPARE(Names(graph), expected);
        QVERIFY(!Linked(video, "src"));
        QVERIFY(!Linked(muxer, "sink"));
        // No parent means the element left the graph's bin; the test's shared_ptr is what still
        // keeps it.
        QCOMPARE(GST_OBJECT_PARENT(added->Element()), nullptr);
        // The added filter was not made by the factory, so the factory's count is unchanged.
        QCOMPARE(factory.alive(), 6);
    }

    void exceptionText_data() {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // The text is the reason, then " ($", the code's 32 bits in uppercase hex, then ").";
        // E_FAIL gives 80004005.
        QTest::newRow("unspecified") << "Unspecified error" << int(E_FAIL) << "Unspecified error ($80004005).";
        QTest::newRow("not found") << "x" << int(VFW_E_NOT_FOUND) << "x ($80040216).";
        // Small codes are not padded: 0x1F appears as "1F".
        QTest::newRow("small code") << "y" << 0x1F << "y ($1F).";
    }
    void exceptionText() {
        QFETCH(QString, reason);
        QFETCH(int, code);
        QFETCH(QString, text);
        EDirectShowException error(reason.toStdString(), code);
        QCOMPARE(QString(error.what()), text);
        QCOMPARE(error.code(), code);
    }

    // A graph that cannot start raises the first element's reason, and its log gets that one
    // error, not one per element that stopped because of it.
    void failedRunRaisesWithItsReasonAndLogsOnce() {
        CountingFactory factory;
        TFilterGraph graph(factory);
        graph.SetActive(true);
        std::vector<long> codes;
        std::string reason;
        // Records every code and copies the first reason given through p2, which points at a
        // std::string.
        graph.OnDSEvent = [&](TFilterGraph*, long code, std::intptr_t, std::intptr_t p2) {
            codes.push_back(code);
            if (p2 && reason.empty()) reason = *reinterpret_cast<const std::string*>(p2);
        };
        // A source whose file does not exist fails when the graph starts.
        auto source = std::make_shared<mpegconv::testing::PassThroughFilter>();
        // A file source with a path that cannot exist, placed inside the pass-through bin, makes
        // starting the graph fail.
        GstElement* filesrc = gst_element_factory_make("filesrc", "reader");
        g_object_set(filesrc, "location", "/nonexistent/clip.avi", nullptr);
        gst_bin_add(GST_BIN(source->Element()), filesrc);
        QCOMPARE(graph.AddFilter(source, "FileSource"), S_OK);
        QString raised;
        try {
            graph.RunGraph();
        } catch (const EDirectShowException& error) {
            raised = error.what();
        }
        QVERIFY2(raised.contains("/nonexistent/clip.avi"), qPrintable(raised));
        // The failed start posted its messages before it returned; an end of stream posted now
        // reaches the handler after all of them.
        GstElement* pipeline = GST_ELEMENT(graph.GraphManager());
        // This end of stream is a marker: once it has arrived as EC_COMPLETE, every error from the
        // failed start has been handled, so the count below is final.
        gst_element_post_message(pipeline, gst_message_new_eos(GST_OBJECT(pipeline)));
        QTRY_VERIFY(std::count(codes.begin(), codes.end(), EC_COMPLETE) == 1);
        QCOMPARE(std::count(codes.begin(), codes.end(), EC_ERRORABORT), 1L);
        QVERIFY2(reason.find("/nonexistent/clip.avi") != std::string::npos, reason.c_str());
    }

    void unexplainedFailureRaises() {
        CountingFactory factory;
        // An inactive graph has no pipeline, so each operation fails without a reason of its own.
        TFilterGraph graph(factory);  // inactive: there is nothing to run or stop
        // Pointers to members let one loop check RunGraph, StopGraph and UnwireGraph against the
        // same text.
        for (auto operation : {&TFilterGraph::RunGraph, &TFilterGraph::StopGraph, &TFilterGraph::UnwireGraph}) {
            try {
                (graph.*operation)();
                QFAIL("no exception");
            } catch (const EDirectShowException& error) {
                QCOMPARE(QString(error.what()), QString("Catastrophic failure ($8000FFFF)."));
            }
        }
    }

    void eventsReachTheHandlerOnItsThreadAndAResetDropsTheRest() {
        CountingFactory factory;
        Slots slotSet;
        TFilterGraph graph(factory);
        slotSet.attachAtLoad(graph);
        graph.SetActive(true);

        std::vector<long> codes;
        std::vector<std::string> reasons;
        bool onOwnThread = true;
        // Each call also checks that it runs on the graph's thread and that the sender is this
        // graph.
        graph.OnDSEvent = [&](TFilterGraph* sender, long code, std::intptr_t, std::intptr_t p2) {
            onOwnThread = onOwnThread && QThread::currentThread() == graph.thread() && sender == &graph;
            codes.push_back(code);
            reasons.push_back(p2 ? *reinterpret_cast<const std::string*>(p2) : std::string());
            // Deactivating and reactivating on EC_COMPLETE throws away the events still queued, so
            // the new-clock message that follows never arrives.
            if (code == EC_COMPLETE) { graph.SetActive(false); graph.SetActive(true); }
        };

        GstElement* pipeline = GST_ELEMENT(graph.GraphManager());
        // Messages are posted from another thread; the handler must still run on the graph's
        // thread.
        std::thread poster([pipeline] {
            GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "no decoder for this stream");
            gst_element_post_message(pipeline, gst_message_new_error(GST_OBJECT(pipeline), error, nullptr));
            g_error_free(error);
            gst_element_post_message(pipeline, gst_message_new_eos(GST_OBJECT(pipeline)));
            gst_element_post_message(pipeline, gst_message_new_new_clock(GST_OBJECT(pipeline), nullptr));
        });
        // Joining first guarantees all three messages were posted before the wait begins.
        poster.join();
        QTRY_COMPARE(codes.size(), std::size_t(2));
        // One more turn of the event loop gives a third event the chance to arrive, so the
        // comparison below would catch it.
        QCoreApplication::processEvents();
        QCOMPARE(codes, (std::vector<long>{EC_ERRORABORT, EC_COMPLETE}));  // the clock event went with the old graph
        // The pipeline posted the error, so its name "FilterGraph" prefixes the reason.
        QCOMPARE(reasons.front(), std::string("FilterGraph: no decoder for this stream"));
        QVERIFY(onOwnThread);
    }

    void handlerErrorEndsTheDrain() {
        CountingFactory factory;
        TFilterGraph graph(factory);
        graph.SetActive(true);
        int calls = 0;
        QString shown;
        graph.OnDSEvent = [&](TFilterGraph*, long, std::intptr_t, std::intptr_t) {
            ++calls;
            // The handler fails on every call, so each drain ends at its first event.
            throw EDirectShowException("Unspecified error", E_FAIL);
        };
        // The exception goes to OnEventError, whose text has the same form as in exceptionText.
        graph.OnEventError = [&](const std::exception& e) { shown = e.what(); };
        GstElement* pipeline = GST_ELEMENT(graph.GraphManager());
        gst_element_post_message(pipeline, gst_message_new_eos(GST_OBJECT(pipeline)));
        gst_element_post_message(pipeline, gst_message_new_eos(GST_OBJECT(pipeline)));
        // The drain stops at the handler's exception, leaving the second end of stream queued.
        graph.DrainEvents();
        QCOMPARE(shown, QString("Unspecified error ($80004005)."));
        QCOMPARE(calls, 1);  // the second event waits for the next notification
        // The second event comes with the next notification, through the event loop that
        // QTRY_COMPARE turns.
        QTRY_COMPARE(calls, 2);
    }
};

QTEST_GUILESS_MAIN(FilterGraphTest)
#include "tst_filter_graph.moc"
