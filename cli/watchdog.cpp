// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/watchdog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mpegconv::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Without a heartbeat for this long the loop is held: longer than the stall check (30 s), so that
// the check ends a run whose loop still turns.
constexpr std::chrono::seconds kSilentLoop{40};
// After a stop signal, the loop must answer sooner: the drain it starts is itself bounded.
constexpr std::chrono::seconds kSilentAfterSignal{5};

}  // namespace

// The state shared by the watching thread and the callers, reached through one pointer so that the
// thread's lambda can hold it; the destructor joins the thread before deleting it.
struct Watchdog::State {
    const volatile sig_atomic_t& stopSignal;
    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    std::vector<std::string> outputs;  // of the conversions running
    // Steady-clock ticks of the latest beat, atomic so that Beat() can store it without the mutex
    // while the watcher reads it.
    std::atomic<Clock::rep> lastBeat{0};
    std::thread thread;

    explicit State(const volatile sig_atomic_t& signal) : stopSignal(signal) {}

    void run() {
        std::unique_lock lock(mutex);
        std::optional<Clock::time_point> signalSeen;
        while (!quit) {
            // The wait gives up the mutex, so Arm and Disarm are not kept out during the 250 ms
            // between checks.
            wake.wait_for(lock, std::chrono::milliseconds(250));
            if (outputs.empty()) continue;
            const Clock::time_point now = Clock::now();
            const Clock::time_point beat{Clock::duration(lastBeat.load())};
            const int signalNumber = stopSignal;
            // The first check that sees the signal fixes the time it is counted from. With the
            // last beat at 0 s and the signal seen at 10 s, the loop counts as held after 15 s.
            if (signalNumber && !signalSeen) signalSeen = now;
            const bool held = signalNumber
                                  ? now - std::max(beat, *signalSeen) > kSilentAfterSignal
                                  : now - beat > kSilentLoop;
            if (!held) continue;
            // The silence reported is counted from the last beat, even after a signal.
            const long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now - beat).count());
            // Only async-signal-safe calls from here: another thread holds the libraries.
            std::string named;
            for (const std::string& output : outputs) named += (named.empty() ? "" : ", ") + output;
            char text[4096];
            const int length = std::snprintf(
                text, sizeof text,
                "mpegconv-cli: the conversion has not answered for %ld s (its graph is stuck in a read or a "
                "write that never returns); abandoned: %s %s incomplete\n",
                seconds, named.c_str(), outputs.size() == 1 ? "is" : "are");
            // snprintf returns the length it would have written, so a longer text is cut to the
            // buffer less its terminator.
            if (length > 0) {
                [[maybe_unused]] const ssize_t written =
                    ::write(STDERR_FILENO, text, static_cast<std::size_t>(std::min<int>(length, sizeof text - 1)));
            }
            ::_exit(signalNumber ? 128 + signalNumber : 1);
        }
    }
};

Watchdog::Watchdog(const volatile sig_atomic_t& stopSignal) : state_(new State(stopSignal)) {
    state_->thread = std::thread([s = state_] { s->run(); });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(state_->mutex);
        state_->quit = true;
    }
    state_->wake.notify_all();
    state_->thread.join();
    delete state_;
}

void Watchdog::Arm(const std::string& output) {
    // Beats first, so that the silence counts from now and not from an earlier conversion's beat,
    // or from the zero the clock starts at.
    Beat();
    std::lock_guard lock(state_->mutex);
    state_->outputs.push_back(output);
}

void Watchdog::Disarm(const std::string& output) {
    std::lock_guard lock(state_->mutex);
    auto& outputs = state_->outputs;
    // Removes one entry of that name, so an output armed twice stays watched until it is disarmed
    // twice.
    if (const auto it = std::find(outputs.begin(), outputs.end(), output); it != outputs.end()) outputs.erase(it);
}

void Watchdog::Beat() { state_->lastBeat.store(Clock::now().time_since_epoch().count()); }

}  // namespace mpegconv::cli
