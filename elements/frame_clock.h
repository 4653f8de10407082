// SPDX-License-Identifier: GPL-2.0-or-later
// Times for decoded pictures, on the frame grid of their rate.
//
// Decoders hand some valid files' pictures over with times that are missing or repeated (an
// MPEG-2 program stream's B-frames: three pictures at one time after a hole of two frames; an
// AVI's B-frames from a DivX/Xvid encoder: one time twice), and containers with a coarse clock
// give every picture a time rounded to it (Matroska's 1 ms: 33, 34, 33 ms steps at 29.97 fps).
// The encoders and multiplexers downstream then drop, squeeze or refuse such pictures, or write
// the jitter into the output.
//
// The clock holds pictures whose time is not yet certain (missing, or not after the one before)
// until a later picture's time settles them, then spreads them between their neighbours. Each
// settled picture is put on the grid of the frame rate when it lies less than half a frame from
// the next grid point (jitter); a picture further off starts a new grid at its own time (a real
// gap, or a genuinely variable rate), which is kept. Without a frame rate the times are kept and
// only missing or repeated ones are filled in.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace mpegconv {

class FrameClock {
public:
    static constexpr std::int64_t kNoTime = -1;

    struct Stamp {
        std::int64_t pts = kNoTime;
        std::int64_t duration = kNoTime;
        bool operator==(const Stamp&) const = default;
    };

    // The pictures' rate; 0/x or x/0 when the stream has none. Frames already settled keep their
    // grid when the rate does not change.
    void SetFrameRate(int num, int den);
    // Forgets everything held and the grid (a flush).
    void Reset();
    // A new segment begins (call after settling what is held): its pictures continue the grid
    // when they come after the last one settled (a segment that only replaces the one before),
    // and start a grid of their own when they go back (a new timeline).
    void NewSegment() { segmentChanged_ = true; }
    // The stream broke (a buffer flagged as a discontinuity; call after settling what is held):
    // the next picture starts a grid of its own at its own time, whichever way it went.
    void NewTimeline();

    // The next picture in presentation order, with its time as it came (kNoTime when missing)
    // and its duration (kNoTime when unknown). Returns the times of the pictures this settles,
    // oldest first: usually pictures handed in earlier; this one too when kMaxHeld is reached.
    std::vector<Stamp> Push(std::int64_t pts, std::int64_t duration = kNoTime);
    // The end of the stream (or an event that must not overtake the pictures): settles every
    // picture still held.
    std::vector<Stamp> Finish();

    std::size_t Held() const { return held_.size(); }

    // Pictures held at most while their times stay uncertain (a stream without any time).
    static constexpr std::size_t kMaxHeld = 8;
    // How many frames a picture may be moved later than its own time to keep the grid (B-frames
    // whose times lag by one or two after a repeat); further behind, it leaves the grid.
    static constexpr std::int64_t kMaxLagFrames = 4;
    // A picture whose own time lies more than this many frames before the latest own time seen
    // starts a new timeline (joined streams, a broadcast capture that jumps back), as a segment
    // that goes back does; repeats and B-frames a frame or two late stay on the grid.
    static constexpr std::int64_t kMaxBackFrames = 4;

private:
    std::int64_t FrameDuration() const;
    std::int64_t GridTime(std::int64_t index) const;
    std::vector<Stamp> Settle(std::int64_t next);

    int rateNum_ = 0, rateDen_ = 0;
    std::deque<std::int64_t> held_;  // the held pictures' own times
    std::int64_t lastDuration_ = kNoTime;  // the latest duration a picture came with
    bool started_ = false;
    bool segmentChanged_ = false;
    std::int64_t origin_ = 0;  // the grid's time 0
    std::int64_t index_ = 0;   // the grid index of the last settled picture
    std::int64_t lastOut_ = kNoTime;
    std::int64_t lastIn_ = kNoTime;    // the latest own time seen on this timeline
    std::int64_t lastStep_ = kNoTime;  // without a rate: the latest step between settled pictures
};

}  // namespace mpegconv
