// SPDX-License-Identifier: GPL-2.0-or-later
// The factory names of the tool's own GStreamer elements (registered by RegisterElements in
// elements/elements.h). Kept apart from the elements so that the output-kind table and the plans
// can name them without GStreamer.
#pragma once

namespace mpegconv {

inline constexpr const char* kProgramStreamMuxer = "mpegconvpsmux";
inline constexpr const char* kPictureScaler = "mpegconvscale";
inline constexpr const char* kSdColourConverter = "mpegconvsdcolour";
inline constexpr const char* kFrameClock = "mpegconvframeclock";
inline constexpr const char* kVideoDecoder = "mpegconvvideodec";

}  // namespace mpegconv
