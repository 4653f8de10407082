// SPDX-License-Identifier: GPL-2.0-or-later
// Multimedia timer: ticks run on the timer's own thread, stop for good once disabling returns,
// survive a repeated enable, and may disable the timer themselves.
#include "platform/multimedia_timer.h"
#include "support/thread_ends.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace mpegconv;
using namespace mpegconv::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 10000;  // generous: only a hung timer takes this long

// Counts ticks and remembers the thread of each. Thread ids may be reused by a later thread, so
// each tick also records how many ticks its thread had run: on one thread that is 1, 2, 3...
struct TickLog {
    std::atomic<int> count{0};
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::vector<int> ticksOnThread;

    std::function<void()> recorder()
    {
        return [this] {
            static thread_local int ticksHere = 0;
            {
                std::lock_guard lock(mutex);
                threads.push_back(std::this_thread::get_id());
                ticksOnThread.push_back(++ticksHere);
            }
            ++count;
        };
    }
    std::vector<std::thread::id> snapshot()
    {
        std::lock_guard lock(mutex);
        return threads;
    }
    // True when every tick so far ran on one and the same thread.
    bool oneThread()
    {
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < threads.size(); ++i)
            if (threads[i] != threads.front() || ticksOnThread[i] != int(i) + 1) return false;
        return true;
    }
};

}  // namespace

class TestMultimediaTimer : public QObject {
    Q_OBJECT

private slots:
    void ticksRunOnTheTimerThread();
    void noTickAfterDisabling();
    void enablingTwiceKeepsTheThread();
    void destructionWhileRunning();
    void tickCanDisableTheTimer();
};

void TestMultimediaTimer::ticksRunOnTheTimerThread()
{
    TickLog log;
    TMultimediaTimer timer;
    timer.SetInterval(5);
    timer.SetResolution(1);
    timer.OnTimer = log.recorder();

    QVERIFY(!timer.Enabled());
    timer.SetEnabled(true);
    QVERIFY(timer.Enabled());
    QTRY_VERIFY_WITH_TIMEOUT(log.count >= 3, kWaitMs);
    timer.SetEnabled(false);
    QVERIFY(!timer.Enabled());

    const auto threads = log.snapshot();
    QVERIFY(threads.size() >= 3);
    QVERIFY(threads.front() != std::this_thread::get_id());
    QVERIFY(log.oneThread());
}

void TestMultimediaTimer::noTickAfterDisabling()
{
    // A slow tick makes it likely that disabling lands while one is running; disabling must wait
    // for it. Several rounds also show that a disabled timer can be enabled again.
    std::atomic<int> count{0};
    std::atomic<bool> inTick{false};
    ThreadEnds ends;
    TMultimediaTimer timer;
    timer.SetInterval(1);
    timer.SetResolution(1);
    timer.OnTimer = [&] {
        ends.mark();
        inTick = true;
        std::this_thread::sleep_for(20ms);
        ++count;
        inTick = false;
    };

    for (int round = 0; round < 3; ++round) {
        const int before = count;
        timer.SetEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(count > before, kWaitMs);
        timer.SetEnabled(false);
        QVERIFY(!inTick);
        // Disabling returned after the tick thread had ended: nothing can tick after it.
        QCOMPARE(ends.ended.load(), round + 1);
    }
}

void TestMultimediaTimer::enablingTwiceKeepsTheThread()
{
    TickLog log;
    TMultimediaTimer timer;
    timer.SetInterval(5);
    timer.OnTimer = log.recorder();

    timer.SetEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(log.count >= 2, kWaitMs);
    const int before = log.count;
    timer.SetEnabled(true);
    QVERIFY(timer.Enabled());
    QTRY_VERIFY_WITH_TIMEOUT(log.count >= before + 2, kWaitMs);
    timer.SetEnabled(false);

    // A restarted timer would have run its later ticks on a new thread.
    QVERIFY(log.oneThread());

    // Disabling twice is as harmless.
    const int stopped = log.count;
    timer.SetEnabled(false);
    QVERIFY(!timer.Enabled());
    QCOMPARE(log.count.load(), stopped);
}

void TestMultimediaTimer::destructionWhileRunning()
{
    auto log = std::make_shared<TickLog>();
    ThreadEnds ends;
    auto timer = std::make_unique<TMultimediaTimer>();
    timer->SetInterval(1);
    timer->SetResolution(1);
    timer->OnTimer = [log, &ends] {
        ends.mark();
        std::this_thread::sleep_for(5ms);
        log->recorder()();
    };
    timer->SetEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(log->count >= 1, kWaitMs);

    timer.reset();  // joins: the callback (and the log it holds) is gone with the timer
    QCOMPARE(log.use_count(), 1L);
    QCOMPARE(ends.ended.load(), 1);  // the tick thread had ended when the destructor returned

    TMultimediaTimer neverEnabled;  // destroying a timer that never ran is harmless too
}

void TestMultimediaTimer::tickCanDisableTheTimer()
{
    std::atomic<int> count{0};
    std::atomic<bool> returned{false};
    ThreadEnds ends;
    TMultimediaTimer timer;
    timer.SetInterval(1);
    timer.SetResolution(1);
    timer.OnTimer = [&] {
        ends.mark();
        ++count;
        timer.SetEnabled(false);  // must not try to join its own thread
        returned = true;
    };

    timer.SetEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), kWaitMs);
    QVERIFY(!timer.Enabled());
    // The thread leaves its loop once the tick has returned; after its end the count is final.
    QTRY_COMPARE_WITH_TIMEOUT(ends.ended.load(), 1, kWaitMs);
    QCOMPARE(count.load(), 1);

    // Enabling again from outside starts a fresh thread that stops itself the same way.
    returned = false;
    timer.SetEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), kWaitMs);
    timer.SetEnabled(false);
    QCOMPARE(ends.ended.load(), 2);
    QCOMPARE(count.load(), 2);
}

QTEST_GUILESS_MAIN(TestMultimediaTimer)
#include "tst_multimedia_timer.moc"
