// SPDX-License-Identifier: GPL-2.0-or-later
// The time message in the window: what it reads from the session, what it writes into the status
// line and the bar, which messages it ignores, and the ticks that the timer posts.
#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "pipeline/encode_start.h"
#include "pipeline/settings_files.h"
#include "platform/fpu.h"
#include "support/thread_ends.h"

#include <QLabel>
#include <QScopeGuard>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

// What the multiplexer and the video encoder answer, set by each test.
struct FakeReadings : IMediaSeeking, IMediaPosition, IAMDroppedFrames {
    std::int64_t position = 0;
    std::int64_t duration = 0;
    double seconds = 0;
    long frames = 0;
    std::thread::id readOn;

    HRESULT GetCurrentPosition(std::int64_t* p) override {
        readOn = std::this_thread::get_id();
        *p = position;
        return S_OK;
    }
    HRESULT GetDuration(std::int64_t* d) override { *d = duration; return S_OK; }
    HRESULT get_Duration(double* s) override { *s = seconds; return S_OK; }
    HRESULT GetNumDropped(long* d) override { *d = 0; return S_OK; }
    HRESULT GetNumNotDropped(long* n) override { *n = frames; return S_OK; }
};

constexpr const char* kExampleLine =
    "Elapsed time: 00:02:03.40    Position: 00:04:06.80    Avg.FPS: 50.00";

}  // namespace

class TestProgressWindow : public QObject {
    Q_OBJECT
    QTemporaryDir settings_;
    std::unique_ptr<FilterRegistry> registry_;
    std::unique_ptr<TForm1> form_;
    FakeReadings fake_;

    // A message as the timer posts it, handled the way the window's loop handles it.
    void deliver(int tag = TWMTimeMsgEvent::kTag) {
        QCoreApplication::postEvent(form_.get(), new TWMTimeMsgEvent(tag));
        QCoreApplication::sendPostedEvents(form_.get(), TWMTimeMsgEvent::kType);
    }
    void setShown(const QString& line, int bar) {
        form_->label1->setText(line);
        form_->ProgressBar1->setValue(bar);
    }

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        SetSettingsFolder(settings_.path().toStdString() + "/");
        registry_ = std::make_unique<FilterRegistry>(MakeStandardRegistry());
        form_ = std::make_unique<TForm1>(*registry_);
    }

    void init() {
        fake_ = FakeReadings{};
        fake_.position = 2468000000;
        fake_.duration = 4936000000;
        fake_.seconds = 493.6;
        fake_.frames = 6170;
        EncodeSession& session = form_->Session();
        session.Release();
        session.MediaSeeking = &fake_;
        session.MediaPosition = &fake_;
        session.DroppedFrames = &fake_;
        form_->TickCount = 1234;
        form_->AVIFilesource.SetFilterGraph(nullptr);
        setShown("before", 7);
    }

    void cleanupTestCase() { form_.reset(); }

    void update_data() {
        QTest::addColumn<int>("tag");
        QTest::addColumn<bool>("aviSource");
        QTest::addColumn<quint32>("ticks");
        QTest::addColumn<qint64>("duration");  // IMediaSeeking
        QTest::addColumn<double>("seconds");   // IMediaPosition
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("bar");

        QTest::newRow("the example") << 999 << false << 1234u << qint64(4936000000) << 0.0 << kExampleLine << 50;
        QTest::newRow("AVI source: seconds from IMediaPosition")
            << 999 << true << 1234u << qint64(0) << 493.6 << kExampleLine << 50;
        QTest::newRow("another tag is ignored") << 998 << false << 1234u << qint64(4936000000) << 0.0 << "before" << 7;
        QTest::newRow("no ticks: nothing changes") << 999 << false << 0u << qint64(4936000000) << 0.0 << "before" << 7;
        QTest::newRow("zero duration: the line, the bar stays")
            << 999 << false << 1234u << qint64(0) << 0.0 << kExampleLine << 7;
        QTest::newRow("104 %: a full bar") << 999 << false << 1234u << qint64(2373076923) << 0.0 << kExampleLine << 100;
    }

    void update() {
        QFETCH(int, tag);
        QFETCH(bool, aviSource);
        QFETCH(quint32, ticks);
        QFETCH(qint64, duration);
        QFETCH(double, seconds);
        QFETCH(QString, line);
        QFETCH(int, bar);
        if (aviSource) form_->AVIFilesource.SetFilterGraph(&form_->FilterGraph);
        form_->TickCount = ticks;
        fake_.duration = duration;
        fake_.seconds = seconds;
        deliver(tag);
        QCOMPARE(form_->label1->text(), line);
        QCOMPARE(form_->ProgressBar1->value(), bar);
    }

    void emptySessionMembers() {
        // Without the multiplexer's seeking or the encoder's frame count nothing is shown; without
        // IMediaPosition (AVI source attached) the line is, and the bar stays.
        EncodeSession& session = form_->Session();
        session.MediaSeeking = nullptr;
        deliver();
        QCOMPARE(form_->label1->text(), QString("before"));

        session.MediaSeeking = &fake_;
        session.DroppedFrames = nullptr;
        deliver();
        QCOMPARE(form_->label1->text(), QString("before"));

        session.DroppedFrames = &fake_;
        session.MediaPosition = nullptr;
        form_->AVIFilesource.SetFilterGraph(&form_->FilterGraph);
        deliver();
        QCOMPARE(form_->label1->text(), QString(kExampleLine));
        QCOMPARE(form_->ProgressBar1->value(), 7);
    }

    void updateLeavesTheDefaultControlWord() {
#if defined(__i386__) || defined(__x86_64__)
        // Bit 6 of the x87 control word is reserved and reads back as 1.
        SetWindowFpuEnvironment();
        form_->Session().MediaSeeking = nullptr;
        deliver();
        QCOMPARE(FpuControlWord() & ~0x40u, unsigned(kWindowFpuControlWord));
        form_->Session().MediaSeeking = &fake_;
        form_->TickCount = 0;  // the update ends before the line, after the time split
        deliver();
        QCOMPARE(FpuControlWord() & ~0x40u, unsigned(kDefaultFpuControlWord));
#else
        QSKIP("no x87 unit on this machine");
#endif
    }

    void timerTicksReachTheWindow() {
        // Each tick counts and posts from the timer's thread; the update reads the graph on the
        // window's thread; disabling stops the count.
        form_->TickCount = 0;
        fake_.readOn = {};
        // The window's own tick, with the end of the thread that runs it watched.
        ThreadEnds ends;
        const auto windowTick = form_->Timer1.OnTimer;
        form_->Timer1.OnTimer = ends.marking(windowTick);
        const auto restore = qScopeGuard([&] { form_->Timer1.OnTimer = windowTick; });
        form_->Timer1.SetEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(form_->TickCount >= 3 && form_->label1->text() != "before", 10000);
        form_->Timer1.SetEnabled(false);
        const std::uint32_t stopped = form_->TickCount;
        QCOMPARE(fake_.readOn, std::this_thread::get_id());
        QVERIFY(form_->label1->text().startsWith("Elapsed time: 00:00:"));
        // The tick thread had ended when disabling returned: the count it left is final.
        QCOMPARE(ends.marked.load(), 1);
        QVERIFY(ends.allEnded());
        QCOMPARE(form_->TickCount.load(), stopped);
    }
};

QTEST_MAIN(TestProgressWindow)
#include "tst_progress_window.moc"
