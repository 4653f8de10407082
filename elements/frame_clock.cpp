// SPDX-License-Identifier: GPL-2.0-or-later
#include "elements/frame_clock.h"

#include <algorithm>

namespace mpegconv {

namespace {
constexpr std::int64_t kSecond = 1'000'000'000;
// Without a rate or any duration, a missing time is filled one PAL frame after the one before.
constexpr std::int64_t kFallbackDuration = kSecond / 25;
}  // namespace

void FrameClock::SetFrameRate(int num, int den) {
    if (num <= 0 || den <= 0) num = den = 0;
    if (num == rateNum_ && den == rateDen_) return;
    // A new rate continues from the last settled picture.
    if (started_) {
        origin_ = lastOut_;
        index_ = 0;
    }
    rateNum_ = num;
    rateDen_ = den;
}

void FrameClock::Reset() {
    held_.clear();
    started_ = segmentChanged_ = false;
    origin_ = index_ = 0;
    lastOut_ = lastStep_ = lastDuration_ = lastIn_ = kNoTime;
}

void FrameClock::NewTimeline() {
    // The rate and the durations seen stay; the grid and what was settled on it go.
    held_.clear();
    started_ = segmentChanged_ = false;
    origin_ = index_ = 0;
    lastOut_ = lastStep_ = lastIn_ = kNoTime;
}

std::int64_t FrameClock::FrameDuration() const {
    if (rateNum_ > 0) return (static_cast<__int128>(rateDen_) * kSecond * 2 + rateNum_) / (2 * rateNum_);
    if (lastStep_ > 0) return lastStep_;
    if (lastDuration_ > 0) return lastDuration_;
    return kFallbackDuration;
}

std::int64_t FrameClock::GridTime(std::int64_t index) const {
    // Exact from the grid's origin, so that 1001/30000 s steps do not drift.
    const __int128 offset = (static_cast<__int128>(index) * rateDen_ * kSecond * 2 + rateNum_) / (2 * rateNum_);
    return origin_ + static_cast<std::int64_t>(offset);
}

std::vector<FrameClock::Stamp> FrameClock::Push(std::int64_t pts, std::int64_t duration) {
    if (duration > 0) lastDuration_ = duration;
    if (pts < 0) pts = kNoTime;
    if (segmentChanged_ && pts != kNoTime) {
        if (started_ && held_.empty() && pts <= lastOut_) Reset();
        segmentChanged_ = false;
    }
    if (pts != kNoTime && lastIn_ != kNoTime && pts < lastIn_ - kMaxBackFrames * FrameDuration()) {
        // The times jumped back without a new segment: what is held ends the old timeline (on
        // its own times), and this picture begins a new one. Held back behind the old times
        // instead, the pictures would be stamped half a frame apart until they caught up.
        std::vector<Stamp> settled = Settle(kNoTime);
        NewTimeline();
        held_.push_back(pts);
        lastIn_ = pts;
        return settled;
    }
    if (pts != kNoTime && (lastIn_ == kNoTime || pts > lastIn_)) lastIn_ = pts;
    if (held_.empty()) {
        held_.push_back(pts);
        return {};
    }
    std::int64_t lastHeld = kNoTime;
    for (auto it = held_.rbegin(); it != held_.rend() && lastHeld == kNoTime; ++it) lastHeld = *it;
    if (pts == kNoTime || (lastHeld != kNoTime && pts <= lastHeld)) {
        // Not after the pictures held: its time, and theirs, wait for a later picture's.
        held_.push_back(pts);
        return held_.size() >= kMaxHeld ? Settle(kNoTime) : std::vector<Stamp>{};
    }
    std::vector<Stamp> settled = Settle(pts);
    held_.push_back(pts);
    return settled;
}

std::vector<FrameClock::Stamp> FrameClock::Finish() { return Settle(kNoTime); }

std::vector<FrameClock::Stamp> FrameClock::Settle(std::int64_t next) {
    const auto count = static_cast<std::int64_t>(held_.size());
    if (!count) return {};
    const std::int64_t d = FrameDuration();
    const bool grid = rateNum_ > 0;

    // Where the first held picture goes: where its own time (or the first time among the held)
    // puts it, but after the picture settled before and early enough for the held ones to fit
    // before `next`.
    std::int64_t fromOwn = kNoTime;
    for (std::int64_t i = 0; i < count; ++i) {
        if (held_[i] != kNoTime) {
            fromOwn = held_[i] - i * d;
            break;
        }
    }
    const std::int64_t fromNext = next != kNoTime ? next - count * d : kNoTime;
    const std::int64_t lowest = !started_ ? kNoTime : grid ? GridTime(index_ + 1) : lastOut_ + 1;
    std::int64_t first;
    bool leaveGrid = false;
    if (fromOwn != kNoTime) {
        first = fromOwn;
        // Held pictures that do not fit before the next one (jitter aside) begin earlier.
        if (fromNext != kNoTime && first - fromNext > d / 2) first = fromNext;
        if (lowest != kNoTime && first < lowest) {
            if (grid && lowest - first > kMaxLagFrames * d) {
                // Pictures keep coming faster than their rate says (a wrong rate in the source's
                // header): they follow their own times at most this far behind, half a frame
                // apart at least, rather than drift away from the sound.
                first = std::max(first, lastOut_ + d / 2);
                leaveGrid = true;
            } else {
                first = lowest;
            }
        }
    } else if (started_) {
        first = grid ? lowest : lastOut_ + d;
    } else {
        first = fromNext != kNoTime ? fromNext : 0;
    }
    first = std::max<std::int64_t>(first, 0);

    std::vector<Stamp> out;
    out.reserve(held_.size());
    if (grid) {
        std::int64_t index = 0;
        if (!started_ || leaveGrid) {
            origin_ = first;
        } else if (first - lowest < d / 2) {
            index = index_ + 1;  // jitter: the next point of the grid
        } else {
            // A gap: kept on the grid when it is a whole number of frames (to a quarter of one),
            // else the picture starts a grid of its own.
            const __int128 span = static_cast<__int128>(first - origin_) * rateNum_ * 2;
            const __int128 unit = static_cast<__int128>(rateDen_) * kSecond;
            const auto nearest = static_cast<std::int64_t>((span + unit) / (2 * unit));
            const std::int64_t off = first - GridTime(nearest);
            if (nearest > index_ && off < d / 4 && off > -d / 4) {
                index = nearest;
            } else {
                origin_ = first;
            }
        }
        for (std::int64_t j = 0; j < count; ++j)
            out.push_back({GridTime(index + j), GridTime(index + j + 1) - GridTime(index + j)});
        index_ = index + count - 1;
        lastOut_ = out.back().pts;
    } else {
        // No grid: the held pictures share the time up to the next one evenly.
        std::int64_t step = d;
        if (next != kNoTime && next > first) step = std::max<std::int64_t>(1, (next - first) / count);
        for (std::int64_t j = 0; j < count; ++j) out.push_back({first + j * step, step});
        if (count > 1) lastStep_ = step;
        else if (started_ && first > lastOut_) lastStep_ = first - lastOut_;
        lastOut_ = out.back().pts;
    }
    started_ = true;
    held_.clear();
    return out;
}

}  // namespace mpegconv
