// SPDX-License-Identifier: GPL-2.0-or-later
// Where the picture starts, for a sound that must start with it.
//
// AVI files carry no start times: each stream plays from the file's first instant. When a
// source's picture starts later than its sound (a WMV's first frame at 43 ms, an MKV's sound
// that begins with its encoder's priming), the sound of an AVI would come early by that much.
// The video encoder tells where its first frame lies; the audio encoder waits for that (on its
// own streaming thread, bounded) and trims or pads its input so that it starts there too.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace mpegconv {

class StreamStartAligner {
public:
    // The running time of the first picture; later calls change nothing.
    void PictureStarts(GstClockTime runningTime);
    // The picture branch ended without a frame (a file without picture).
    void PictureAbsent();
    // The picture's start once known; nothing when there is no picture, when `limit` passes
    // first, or when `abandon` turns true (the waiting pad is being shut down).
    std::optional<GstClockTime> WaitForPicture(std::chrono::milliseconds limit, GstPad* abandonWhenFlushing);

private:
    enum class State { Unknown, Known, Absent };
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Unknown;
    GstClockTime start_ = GST_CLOCK_TIME_NONE;
};

// The encoders that take part: null detaches them (every kind but AVI).
class IStreamStartShared {
public:
    virtual ~IStreamStartShared() = default;
    virtual void SetStartAligner(std::shared_ptr<StreamStartAligner> aligner) = 0;
};

}  // namespace mpegconv
