// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/stream_start.h"

namespace mpegconv {

// Only the first report while the state is Unknown counts. The state and start are stored under
// the lock and notified after it, so a woken waiter sees Known and the start together.
void StreamStartAligner::PictureStarts(GstClockTime runningTime) {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Unknown) return;
        state_ = State::Known;
        start_ = runningTime;
    }
    changed_.notify_all();
}

// Like PictureStarts, ignored once either outcome is recorded.
void StreamStartAligner::PictureAbsent() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Unknown) return;
        state_ = State::Absent;
    }
    changed_.notify_all();
}

std::optional<GstClockTime> StreamStartAligner::WaitForPicture(std::chrono::milliseconds limit, GstPad* abandonWhenFlushing) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    // Short steps: a pad being deactivated is flushing before it waits for this thread.
    while (state_ == State::Unknown && std::chrono::steady_clock::now() < deadline) {
        if (abandonWhenFlushing && GST_PAD_IS_FLUSHING(abandonWhenFlushing)) return std::nullopt;
        // Wakes at least every 10 ms to recheck the state, the deadline and the pad, even without
        // a notify.
        changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
    // Absent, a timeout and a flushing pad all give nothing.
    if (state_ != State::Known) return std::nullopt;
    return start_;
}

}  // namespace mpegconv
