// SPDX-License-Identifier: GPL-2.0-or-later
// The MPEG video encoder filter (slot "Video").
//
// Bin: ghost "sink" (raw video) -> videoconvert -> [videorate -> capsfilter] -> [capssetter] ->
// encoder -> capsfilter -> parser -> ghost "src" (elementary stream).
//
// The encoder is chosen from the codec setting; "automatic" follows the container kind given by
// SetContainerKind (0 MPEG-2 program stream -> MPEG-2, 1 MPEG-1 system stream -> MPEG-1, ...);
// an explicit codec the container cannot carry is replaced by the automatic one and reported.
// Rate control, bit rates and GOP are set on the encoder at each caps event, when the picture
// size and frame rate are known: "automatic" bit rates follow the disc's rules on VCD, SVCD and
// DVD and the picture size elsewhere; an explicit value that breaks a disc's rules is kept and
// reported (ReportLines, the page's status line).
// The caps filter after the encoder is fixed to the incoming size and rate at each caps event:
// the libav encoders derive their time base from it and refuse to open without it.
// MPEG-1/2 need a legal frame rate. The bin starts on the videorate path, so that caps queries
// accept any rate; each caps event then keeps videorate (with a fixed legal rate: 25 fps for an
// unknown rate, else the nearest MPEG rate) only when the incoming rate is not legal, and links
// videoconvert straight to the encoder otherwise.
// The libav encoders stamp their output wrongly, so each output buffer gets the PTS/DTS of its
// input frame back and the input segment replaces the encoder's. That repair pairs output and
// input frames in order, so B-frames (which reorder frames) are kept off for the libav encoders
// (MPEG-1, MPEG-2, MPEG-4 Part 2); the B-frame setting reaches x264enc only, which stamps
// reordered frames itself.
// Interlace reaches the MPEG-2/MPEG-4 encoders as interlaced DCT/ME and x264enc as interlaced
// coding (MPEG-1 has no interlaced coding). The display aspect (4:3 or 16:9) is written into the
// stream by giving the encoder the pixel aspect ratio that makes it (capssetter).
// The GPU flag asks for a VA-API encoder of the codec; it is used when installed and when it opens
// a device (reaches READY), else the software encoder runs. EncoderInUse and the report tell which.
//
// Settings, their plan and the persisted layout: video_encoder_plan.h. The settings page and the
// report lines: video_encoder_pages.cpp.
#pragma once

#include "filters/configurable_filter.h"
#include "filters/stream_start.h"
#include "filters/output_kinds.h"
#include "filters/state_codec.h"
#include "filters/video_encoder/video_encoder_plan.h"
#include "platform/property_pages.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mpegconv {

// Settings, container kind, persistence and Stop come from ConfigurableFilter; SetContainerKind
// drives the automatic codec and the kind's bit-rate cap.
class MpegVideoEncoderFilter final : public ConfigurableFilter<VideoSettings>,
                                     public ISpecifyPropertyPages,
                                     public IAMDroppedFrames,
                                     public IStreamStartShared {
public:
    // Null when the encoders of the default chain (or the converters) are not installed.
    static std::shared_ptr<MpegVideoEncoderFilter> Create();
    ~MpegVideoEncoderFilter() override;

    // ISpecifyPropertyPages
    std::vector<PropertyPage> GetPages() override;

    // IAMDroppedFrames: frames are never dropped on purpose; "not dropped" counts the buffers that
    // left the encoder since the chain was built or last flushed; a stop keeps the count, so
    // progress read after the end of an encoding still sees it.
    HRESULT GetNumDropped(long* dropped) override;
    HRESULT GetNumNotDropped(long* notDropped) override;

    // The codec and GStreamer encoder factory of the current chain (e.g. "avenc_mpeg2video").
    VideoCodec CodecInUse() const { return codecInUse_; }
    std::string EncoderInUse() const { return encoderInUse_; }
    // Whether videorate is currently in the chain.
    bool RateConversionInUse() const { return usingRatePath_; }
    // Why the chain could not be built, empty when it was.
    std::string LastError() const { return lastError_; }
    // Whether the encoder is a VA-API one.
    bool GpuInUse() const { return gpuInUse_; }
    // Lines for the page and the command line: which encoder runs and why, how it is set (with
    // the rate and GOP it was given once a stream's picture is known), and every problem.
    std::vector<std::string> ReportLines() const;
    // Whether a stream has arrived and the encoder was set up for its picture.
    bool FormatKnown() const;
    // "Warning: ..." lines for the settings that break the disc's rules.
    std::vector<std::string> DiscRuleWarnings() const;

    // Tells `aligner` where the first encoded frame lies (or that none came).
    void SetStartAligner(std::shared_ptr<StreamStartAligner> aligner) override;

    // Whether the MPEG-1/2/4 encoders cut each picture into slices encoded on every core; set
    // by START before the graph runs, kept across rebuilds.
    void SetSliceThreads(bool slices);

private:
    MpegVideoEncoderFilter();
    void Rebuild() override;
    void ApplySliceThreads();
    // Sets rate control, GOP, B-frames and interlace for a picture of that size and rate.
    void ConfigureEncoder(int width, int height, double fps, bool fields = false) const;
    // Switches conv -> encoder between the direct link and the videorate path.
    void UseRatePath(bool use);
    VideoCodec writtenCodec() const;

    static GstPadProbeReturn OnSinkEvent(GstPad*, GstPadProbeInfo*, gpointer self);
    static GstPadProbeReturn OnFirstFrame(GstPad*, GstPadProbeInfo*, gpointer self);
    static GstPadProbeReturn OnEncoderInput(GstPad*, GstPadProbeInfo*, gpointer self);
    static GstPadProbeReturn OnEncoderOutput(GstPad*, GstPadProbeInfo*, gpointer self);

    GstPad* sinkGhost_ = nullptr;
    GstPad* srcGhost_ = nullptr;
    GstElement* convert_ = nullptr;
    GstElement* rate_ = nullptr;
    GstElement* rateCaps_ = nullptr;
    GstElement* encoder_ = nullptr;
    bool sliceThreads_ = false;
    GstElement* encCaps_ = nullptr;
    GstElement* aspect_ = nullptr;  // capssetter, only with an explicit display aspect
    GstElement* head_ = nullptr;    // what follows the videorate section
    // The settings and kind the chain was built with (the streaming thread reads these).
    VideoSettings chainSettings_;
    std::uint8_t chainKind_ = 0;
    // Why the software encoder runs although the GPU flag is on ("no VA-API encoder available"),
    // or "VA-API" when the GPU encoder runs.
    std::string gpuNote_;
    bool gpuInUse_ = false;
    std::string codecCaps_;
    std::atomic<bool> usingRatePath_{false};
    VideoCodec codecInUse_ = VideoCodec::Mpeg2;
    std::string encoderInUse_;
    std::string lastError_;
    bool restamp_ = true;
    // The picture the encoder was last set up for (written on the streaming thread).
    // How the picture arrives: `fields` 0 progressive, 1 fields top first, 2 bottom first, 3
    // fields whose order each frame flags; `codedWhole`: fields the codec cannot keep, coded as
    // whole frames.
    struct Picture { int width = 0, height = 0; double fps = 0; int fields = 0; bool codedWhole = false; };
    mutable std::mutex pictureLock_;
    std::optional<Picture> picture_;

    PadProbe sinkProbe_;
    PadProbe startProbe_;  // present while an aligner waits for the first frame
    std::mutex alignerLock_;
    std::shared_ptr<StreamStartAligner> aligner_;
    GstSegment startSegment_{};
    GstClockTime firstPts_ = GST_CLOCK_TIME_NONE;
    void ReportPictureStart();  // with alignerLock_ held
    PadProbe inputProbe_;
    PadProbe outputProbe_;

    std::atomic<long> delivered_{0};
    // Input timestamps waiting for their encoded frame (ring, no allocation while streaming).
    struct Stamp { GstClockTime pts; GstClockTime duration; };
    static constexpr std::size_t kRing = 64;
    std::mutex stampLock_;
    Stamp stamps_[kRing]{};
    std::size_t stampHead_ = 0, stampCount_ = 0;
    GstClockTime lastPts_ = GST_CLOCK_TIME_NONE, lastDuration_ = GST_CLOCK_TIME_NONE;
    GstSegment inputSegment_{};
    bool haveInputSegment_ = false;
};

}  // namespace mpegconv
