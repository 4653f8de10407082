// SPDX-License-Identifier: GPL-2.0-or-later
// Tells when the threads that run a callback have ended, for tests that must show that nothing
// runs any more without waiting a fixed time for it.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

namespace mpegconv::testing {

// A thread that calls mark() is counted once; its end is counted when it exits (a thread-local
// object is destroyed as its thread exits, before a join of that thread returns). Once every
// marked thread has ended, none of them can run the callback again, so a count read then is final.
struct ThreadEnds {
    std::atomic<int> marked{0};
    std::atomic<int> ended{0};

    void mark()
    {
        struct Mark {
            ThreadEnds* owner = nullptr;
            ~Mark() { if (owner) ++owner->ended; }
        };
        static thread_local Mark here;
        if (here.owner == this) return;
        // A thread marked for another (now gone) owner is counted afresh for this one.
        here.owner = this;
        ++marked;
    }
    bool allEnded() const { return ended.load() == marked.load(); }

    // `callback`, marking the thread that runs it each time.
    std::function<void()> marking(std::function<void()> callback)
    {
        return [this, callback = std::move(callback)] {
            mark();
            if (callback) callback();
        };
    }
};

}  // namespace mpegconv::testing
