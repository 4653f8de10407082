// SPDX-License-Identifier: GPL-2.0-or-later
// A periodic timer whose ticks run on a thread of their own.
//
// Enabling starts a thread that calls OnTimer once per Interval, on absolute deadlines of the
// steady clock (no drift). Disabling stops and joins it: once SetEnabled(false) has returned, no
// tick runs or will run. Setting Enabled to the value it has does nothing, so a running timer keeps
// its phase. Destruction disables.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace mpegconv {

class TMultimediaTimer {
public:
    TMultimediaTimer() = default;
    ~TMultimediaTimer();
    TMultimediaTimer(const TMultimediaTimer&) = delete;
    TMultimediaTimer& operator=(const TMultimediaTimer&) = delete;

    // Milliseconds; both take effect at the next enabling. The interval is raised to at least the
    // resolution, and the resolution is clamped to 1..1000 ms.
    void SetInterval(unsigned ms) { interval_ = ms; }
    void SetResolution(unsigned ms) { resolution_ = ms; }
    unsigned Interval() const { return interval_; }
    unsigned Resolution() const { return resolution_; }

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    // Runs on the timer's thread, never on the thread that enabled it. Set before enabling.
    std::function<void()> OnTimer;

private:
    void run(unsigned periodMs);

    unsigned interval_ = 1000;
    unsigned resolution_ = 10;
    std::atomic<bool> enabled_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
};

}  // namespace mpegconv
