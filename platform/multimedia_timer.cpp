// SPDX-License-Identifier: GPL-2.0-or-later
// Periodic timer on a thread of its own.
#include "platform/multimedia_timer.h"

#include <algorithm>
#include <chrono>

namespace mpegconv {

TMultimediaTimer::~TMultimediaTimer()
{
    SetEnabled(false);
    // Still joinable only when destroyed from inside its own tick, which is not supported (the
    // tick's loop still needs the timer); detach so that at least std::thread does not terminate.
    if (thread_.joinable()) thread_.detach();
}

void TMultimediaTimer::SetEnabled(bool enabled)
{
    const bool onTimerThread = thread_.joinable() && std::this_thread::get_id() == thread_.get_id();

    if (!enabled) {
        enabled_ = false;
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopRequested_ = true;
        }
        wake_.notify_all();
        // From inside a tick the flag is enough: the loop ends when the tick returns. Otherwise
        // join, so no tick is running or can start once this returns. This also collects a thread
        // that stopped itself from a tick, whose last tick may still be finishing.
        if (!onTimerThread) thread_.join();
        return;
    }

    if (enabled_) return;  // already running: keep the thread, and with it the phase
    enabled_ = true;

    if (onTimerThread) {
        // Re-enabled from the tick that disabled it: the thread has not left its loop yet, so it
        // simply carries on (with the period it was started with).
        std::lock_guard lock(mutex_);
        stopRequested_ = false;
        return;
    }
    if (thread_.joinable()) thread_.join();  // a thread that stopped itself from a tick

    const unsigned resolution = std::clamp(resolution_, 1u, 1000u);
    const unsigned period = std::max(interval_, resolution);
    // Held while thread_ is assigned: run() takes the lock before its first tick, so a tick that
    // calls SetEnabled sees its own thread in thread_.
    std::lock_guard lock(mutex_);
    stopRequested_ = false;
    thread_ = std::thread(&TMultimediaTimer::run, this, period);
}

void TMultimediaTimer::run(unsigned periodMs)
{
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(periodMs));

    // Absolute deadlines: each one is the previous plus the period, so the time OnTimer takes and
    // the wake-up latency do not accumulate.
    auto deadline = Clock::now() + period;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (wake_.wait_until(lock, deadline, [this] { return stopRequested_; })) return;
        lock.unlock();
        if (OnTimer) OnTimer();
        lock.lock();
        if (stopRequested_) return;

        deadline += period;
        // Fallen behind by more than a period (a slow tick, a suspended machine): skip the missed
        // deadlines, staying on the same phase, instead of firing them all in a burst.
        if (const auto now = Clock::now(); now > deadline)
            deadline += ((now - deadline) / period + 1) * period;
    }
}

}  // namespace mpegconv
