// SPDX-License-Identifier: GPL-2.0-or-later
// The video scaler's settings and the picture it makes of a source, apart from any GStreamer
// element.
//
// PlanScaling turns the settings, the output kind and the incoming format into the output size,
// pixel aspect and frame rate: on "automatic" a disc kind gets its disc's picture size and frame
// rate (PAL for 25/50 fps sources, NTSC otherwise), the other kinds keep the source's; a source
// larger than the kind's codec can describe is scaled down with its shape kept. TV sizes (352/480/
// 720 wide) get the pixel aspect of a 4:3 or 16:9 display (16:9 when the source is at least 1.55
// wide and the size allows it), other sizes square pixels. ScalerDiscProblems says where the
// result breaks a disc's rules. The bin (video_scaler.h) only applies the plan.
//
// Persisted state (32 bytes, little-endian):
//   off size field
//     0   4  magic "MPSC"
//     4   2  version = 1
//     6   2  size = 32
//     8   1  output size: 0 automatic, 1 custom (width × height below), 2 same as source,
//            3..11 the sizes of kScalerSizes (352×288 … 1920×1080)
//     9   1  shape: 0 keep with black bars, 1 stretch
//    10   1  deinterlace: 0 off, 1 automatic (interlaced sources the codec cannot code as fields),
//            2 on (every source)
//    11   1  frame rate: 0 automatic, 1 23.976, 2 24, 3 25, 4 29.97, 5 30, 6 50, 7 59.94, 8 60,
//            9 same as source
//    12   2  custom width (16..4096, even)
//    14   2  custom height (16..4096, even)
//    16  12  reserved, zero
//    28   4  CRC-32 of bytes 0..27
// Defaults: automatic, keep, automatic, automatic, 720×576 (deinterlacing was off by default
// before interlaced sources were planned for; saved states keep their own choice).
// States written before the sizes and "same as source" choices existed hold 0 or 1 in bytes 8
// and 0..8 in byte 11 and load unchanged; their 0 ("same as source" then) now means automatic,
// which is the same for every kind but the discs.
#pragma once

#include "filters/output_kinds.h"
#include "filters/setting_descriptor.h"
#include "filters/state_codec.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace mpegconv {

struct ScalerSize {
    int width, height;
    const char* label;
};
// The named sizes of size modes 3..11, in that order.
extern const std::array<ScalerSize, 9> kScalerSizes;
// "352 × 288".
std::string PictureSizeText(int width, int height);

struct ScalerRate {
    int num, den;  // 0/1: the source's
    const char* label;
};
// The frame-rate choices 0..9: automatic, the eight MPEG rates, same as source.
extern const std::array<ScalerRate, 10> kScalerRates;

struct ScalerSettings {
    static constexpr std::size_t kSize = 32;
    static constexpr std::uint8_t kSizeAutomatic = 0, kSizeCustom = 1, kSizeSource = 2, kSizeNamed = 3;
    static constexpr std::uint8_t kLastSizeMode = kSizeNamed + std::tuple_size_v<decltype(kScalerSizes)> - 1;
    static constexpr std::uint8_t kRateAutomatic = 0, kRateSource = 9;

    std::uint8_t sizeMode = 0;
    std::uint8_t shape = 0;
    std::uint8_t deinterlace = 1;
    std::uint8_t frameRate = 0;
    std::uint16_t width = 720;
    std::uint16_t height = 576;

    bool operator==(const ScalerSettings&) const = default;

    std::string Check() const;
    state::Bytes Encode() const;
    static HRESULT Decode(const state::Bytes& record, ScalerSettings& out);
};

// The settings one by one, in the order of the page (see setting_descriptor.h). The command line
// sets the output size as one value ("auto", "source", "720x576"), the width and height with it.
extern const SettingDescriptor<ScalerSettings> kOutputSizeSetting;
extern const SettingDescriptor<ScalerSettings> kWidthSetting;
extern const SettingDescriptor<ScalerSettings> kHeightSetting;
extern const SettingDescriptor<ScalerSettings> kShapeSetting;
extern const SettingDescriptor<ScalerSettings> kDeinterlaceSetting;
extern const SettingDescriptor<ScalerSettings> kFrameRateSetting;
const std::vector<const SettingDescriptor<ScalerSettings>*>& ScalerSettingList();

// How a picture's lines were taken: all at once, or as two fields of alternate lines taken a
// field period apart (every frame, or only the frames flagged so).
enum class ScanKind : std::uint8_t { Progressive, Interlaced, Mixed };
enum class FieldOrder : std::uint8_t { Unknown, TopFirst, BottomFirst };

// What arrives at the scaler.
struct VideoFormat {
    int width = 0, height = 0;
    int parN = 1, parD = 1;
    int rateN = 0, rateD = 1;  // 0/1: unknown or variable
    ScanKind scan = ScanKind::Progressive;
    FieldOrder order = FieldOrder::Unknown;  // of an interlaced source; mixed ones flag each frame
};

// What the video encoder will do with the picture, as far as the scaler's plan depends on it.
struct EncodingTarget {
    VideoCodec codec = VideoCodec::Auto;  // automatic: the kind's own
    std::uint8_t aspect = 0;              // display aspect: 0 as the picture, 1 4:3, 2 16:9
    bool gpu = false;                     // a VA-API encoder will run: it codes no fields
    bool operator==(const EncodingTarget&) const = default;
};


// What the scaler makes of it.
struct ScalerPlan {
    int width = 0, height = 0;   // 0: as the source
    int parN = 1, parD = 1;      // meaningful with a size
    int rateN = 0, rateD = 1;    // 0: as the source
    bool convertRate = false;    // videorate needed
    bool shrunk = false;         // the source was too big for the kind's codec and was scaled down
    // Interlaced sources: fields kept (the codec codes them, in the source's order), or
    // deinterlaced to one frame per frame, or (deinterlacing off, a codec without fields) coded
    // as whole frames. "On" deinterlaces every source.
    bool deinterlace = false;
    bool fieldsKept = false;
    bool codedWhole = false;
    FieldOrder order = FieldOrder::Unknown;  // of the fields kept, or the field each frame is made from
    std::string caps;            // the size and scan caps (without frame rate)
};
ScalerPlan PlanScaling(const ScalerSettings& settings, std::uint8_t kind, const VideoFormat& source,
                       const EncodingTarget& target = {});
// How the plan writes an interlaced source (", interlaced, top field first", ", deinterlaced" ...);
// empty for a progressive one left as it is.
std::string ScanText(const ScalerPlan& plan);
// What the plan gives a source, as the report says it: "720 × 576, pixel aspect 16:15, 25/1 fps".
std::string ScalerOutputText(const ScalerPlan& plan, const VideoFormat& source);

// The largest picture side the kind's automatic codec can carry: MPEG-1/2 sequence headers
// hold 12 bits (4095; the even 4094 for 4:2:0), the others take what this tool offers.
int MaxPictureSide(std::uint8_t kind);
// Why an explicit output size cannot go into the kind (empty when it can): such a size is
// refused, where "automatic" and "same as source" are scaled down to fit.
std::string PictureSizeProblem(const ScalerSettings& settings, std::uint8_t kind);

// Where the settings break the rules of a disc kind (empty when they do not, or for other kinds).
// With a source format the actual output is judged, else the settings alone.
std::vector<std::string> ScalerDiscProblems(const ScalerSettings& settings, std::uint8_t kind,
                                            const VideoFormat* source, const EncodingTarget& target = {});

// The times of the frames a deinterlacer puts out, taken from the frames that went in: GStreamer's
// `deinterlace` stamps its first frame after a start a frame late and its last with the time of
// the one before. Each frame out takes the input at its own time (older inputs, which did not come
// out, are dropped); the first after a reset takes the oldest input, and a repeat of the previous
// frame's time the next one. A frame that matches none keeps its own time, so that a frame lost or
// added cannot shift every later one. Times in ns, -1 for none.
class DeinterlaceStamps {
public:
    struct Stamp {
        std::int64_t pts = -1;
        std::int64_t duration = -1;
        bool operator==(const Stamp&) const = default;
    };
    // A segment, caps, a flush: the times held belong to a stream that is over.
    void Reset();
    // A frame going in; `discont` when it is flagged as a break (it resets first).
    void In(Stamp stamp, bool discont = false);
    // The times for a frame coming out with its own time `ownPts`; none: it keeps its own.
    std::optional<Stamp> Out(std::int64_t ownPts);

    // Inputs held at most (none should stay; a frame that never comes out cannot grow it).
    static constexpr std::size_t kMaxHeld = 64;

private:
    std::deque<Stamp> queue_;
    bool fresh_ = true;
    std::int64_t lastOwn_ = -1;
};

}  // namespace mpegconv
