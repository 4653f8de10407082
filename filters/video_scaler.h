// The video scaler filter (slot "Scaler").
//
// Bin: ghost "sink" (raw video) -> videoconvert -> [deinterlace] -> mpegconvscale -> capsfilter
// (size, pixel aspect, 4:2:0) -> [mpegconvsdcolour, disc kinds] -> [videorate -> capsfilter
// (rate)] -> identity -> ghost "src".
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
#include "filters/video_scaler_plan.h"
#include "platform/property_pages.h"

#include <array>
#include <atomic>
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

private:
    VideoScalerFilter();
    void Rebuild() override;
    void ApplyThreads();
    void UseRatePath(bool use);
    static GstPadProbeReturn OnSinkEvent(GstPad*, GstPadProbeInfo*, gpointer self);

    GstPad* sinkGhost_ = nullptr;
    GstPad* srcGhost_ = nullptr;
    GstElement* convert_ = nullptr;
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
    mutable std::mutex formatLock_;
    std::string outputCaps_;
    bool haveSource_ = false;
    VideoFormat source_;
    std::string lastError_;
};

}  // namespace mpegconv
