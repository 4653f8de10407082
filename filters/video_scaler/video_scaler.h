// SPDX-License-Identifier: GPL-2.0-or-later
// The video scaler filter (slot "Scaler").
//
// Bin: ghost "sink" (raw video) -> videoconvert -> [deinterlace] -> mpegconvscale -> capsfilter
// (size, pixel aspect, scan, 4:2:0) -> [mpegconvsdcolour, disc kinds] -> [videorate -> capsfilter
// (rate)] -> identity -> ghost "src".
// Interlaced sources (PlanScaling): fields kept for a codec that codes them, scaled field by field
// and flagged in the source's order; otherwise deinterlaced by GStreamer's `deinterlace` with its
// yadif method, one frame out per frame in (the field that comes first, the other interpolated):
// of the methods on offer it came closest to a progressive original (35.7 dB against linear's
// 34.2, greedyh's 34.9, vfir's 34.5; ffmpeg's own yadif 35.8) at about twice linear's cost. A
// source that flags each frame (MPEG-2 from a camcorder) gets its field order from its first frame.
// The output format is planned (PlanScaling) at each caps event from the incoming caps, the
// settings and the output kind (SetContainerKind), before the caps reach the inner elements;
// videorate is linked in only when the planned rate differs from the incoming one. "Keep" fits
// the picture inside with black bars, "stretch" fills the frame.
//
// Settings, the plan and the persisted layout: video_scaler_plan.h. The settings page and the
// report lines: video_scaler_pages.cpp.
#pragma once

#include "filters/configurable_filter.h"
#include "filters/output_kinds.h"
#include "filters/state_codec.h"
#include "filters/video_scaler/video_scaler_plan.h"
#include "platform/property_pages.h"

#include <array>
#include <atomic>
#include <deque>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mpegconv {

// Settings, container kind, persistence and Stop come from ConfigurableFilter; with
// SetContainerKind, discs get their own size and rate on "automatic".
class VideoScalerFilter final : public ConfigurableFilter<ScalerSettings>, public ISpecifyPropertyPages {
public:
    static std::shared_ptr<VideoScalerFilter> Create();
    ~VideoScalerFilter() override;

    std::vector<PropertyPage> GetPages() override;

    // The caps the chain ends in, as text, once a stream arrived ("as the source" before).
    std::string OutputCaps() const;
    std::string LastError() const { return lastError_; }
    // Lines for the page and the command line: what the scaler does, the picture it gives once
    // a stream arrived, and where it breaks the disc's rules.
    std::vector<std::string> ReportLines() const;
    // Whether a stream has arrived and the scaler was set up for its picture.
    bool FormatKnown() const;
    // "Warning: ..." lines for the settings that break the disc's rules.
    std::vector<std::string> DiscRuleWarnings() const;

    // Bands of the picture scaled and converted at once; set by START before the graph runs,
    // kept across rebuilds.
    void SetThreads(unsigned threads);
    // The video encoder's codec and display aspect, which decide whether fields are kept and where
    // the bars go; set by START with the output kind, read at the next stream's format.
    void SetEncodingTarget(const EncodingTarget& target);

private:
    VideoScalerFilter();
    void Rebuild() override;
    void ApplyThreads();
    void UseRatePath(bool use);
    static GstPadProbeReturn OnSinkEvent(GstPad*, GstPadProbeInfo*, gpointer self);
    static GstPadProbeReturn OnOutput(GstPad*, GstPadProbeInfo*, gpointer self);
    static GstPadProbeReturn OnDeinterlaceInput(GstPad*, GstPadProbeInfo*, gpointer self);
    static GstPadProbeReturn OnDeinterlaceOutput(GstPad*, GstPadProbeInfo*, gpointer self);
    void SendHeldEvents();
    GstPadProbeReturn PlanFormat(GstPadProbeInfo* info, GstCaps* caps);
    ScalerPlan ApplyPlan(const VideoFormat& source, GstCaps* caps);
    void LearnFieldOrder(GstBuffer* buffer);

    GstPad* sinkGhost_ = nullptr;
    GstPad* srcGhost_ = nullptr;
    GstElement* convert_ = nullptr;
    GstElement* deinterlace_ = nullptr;
    unsigned threads_ = 1;
    GstElement* sizeCaps_ = nullptr;
    GstElement* sizeEnd_ = nullptr;  // the last element before the frame-rate section
    GstElement* rate_ = nullptr;
    GstElement* rateCaps_ = nullptr;
    GstElement* out_ = nullptr;
    std::atomic<bool> usingRatePath_{false};
    // The settings and kind the chain was built with (the streaming thread reads these).
    ScalerSettings chainSettings_;
    std::uint8_t chainKind_ = 0;
    PadProbe sinkProbe_;
    PadProbe outputProbe_;
    EncodingTarget target_;
    EncodingTarget chainTarget_;  // the streaming thread's copy, as chainKind_
    // A source flagging each frame whose fields are kept: its caps, and the events after them,
    // wait for the first frame's order (streaming thread only).
    CapsHandle orderPending_;
    std::vector<GstEvent*> held_;
    // Each deinterlaced frame leaves with the times of the frame that went in for it
    // (DeinterlaceStamps: by its own time; reset by a segment, caps, a flush or a break).
    PadProbe deinterlaceIn_, deinterlaceOut_;
    std::mutex stampLock_;
    DeinterlaceStamps stamps_;
    FieldOrder learnedOrder_ = FieldOrder::Unknown;
    bool mixedAsIs_ = false;  // its first frame was progressive: the caps stay mixed
    // The flags every picture leaves with: 0 as it came, 1 progressive, 2 top field first,
    // 3 bottom field first.
    std::atomic<int> outputScan_{0};
    mutable std::mutex formatLock_;
    std::string outputCaps_;
    bool haveSource_ = false;
    VideoFormat source_;
    std::string lastError_;
};

}  // namespace mpegconv
