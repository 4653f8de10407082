// SPDX-License-Identifier: GPL-2.0-or-later
// Log texts of graph events.
#include "platform/event_describer.h"

#include "platform/byte_stream.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace mpegconv {
namespace {

// One row of the table: an event code and its whole log line, name included. The string_view
// points into a literal, so it stays valid for the whole program.
struct EventText {
    long code;
    std::string_view text;
};

// Sorted by code for the binary search below. The texts are the log's wording, quirks included:
// EC_TIMECODE_AVAILABLE has no blank before its hyphen.
constexpr std::array<EventText, 64> kEvents{{
    {0x01, "EC_COMPLETE - All data from a particular stream has been rendered."},
    {0x02, "EC_USERABORT - The user has terminated playback."},
    {0x03, "EC_ERRORABORT - An operation was aborted because of an error."},
    {0x04, "EC_TIME - A timer set on the reference clock has expired."},
    {0x05, "EC_REPAINT - A video renderer needs its current frame shown again."},
    {0x06, "EC_STREAM_ERROR_STOPPED - A stream has stopped because of an error."},
    {0x07, "EC_STREAM_ERROR_STILLPLAYING - An error has occurred in a stream. The stream is still playing."},
    {0x08, "EC_ERROR_STILLPLAYING - An asynchronous command to run the graph has failed."},
    {0x09, "EC_PALETTE_CHANGED - The video palette has changed."},
    {0x0A, "EC_VIDEO_SIZE_CHANGED - The native size of the video has changed."},
    {0x0B, "EC_QUALITY_CHANGE - The graph is dropping samples to keep up."},
    {0x0C, "EC_SHUTTING_DOWN - The graph is being torn down."},
    {0x0D, "EC_CLOCK_CHANGED - The reference clock of the graph has changed."},
    {0x0E, "EC_PAUSED - A request to pause the graph has completed."},
    {0x10, "EC_OPENING_FILE - The graph is opening a file."},
    {0x11, "EC_BUFFERING_DATA - The graph is buffering data or has stopped buffering."},
    {0x12, "EC_FULLSCREEN_LOST - The video window has left full-screen mode."},
    {0x13, "EC_ACTIVATE - A video window is being activated or deactivated."},
    {0x14, "EC_NEED_RESTART - A filter needs the graph to be restarted."},
    {0x15, "EC_WINDOW_DESTROYED - The video window is being destroyed."},
    {0x16, "EC_DISPLAY_CHANGED - The display mode has changed."},
    {0x17, "EC_STARVATION - A filter is not receiving enough data."},
    {0x18, "EC_OLE_EVENT - A filter is passing a text string to the application."},
    {0x19, "EC_NOTIFY_WINDOW - A window handle is being passed to the renderer."},
    {0x1A, "EC_STREAM_CONTROL_STOPPED - A pin has stopped under stream control."},
    {0x1B, "EC_STREAM_CONTROL_STARTED - A pin has started under stream control."},
    {0x1C, "EC_END_OF_SEGMENT - The end of a segment has been reached."},
    {0x1D, "EC_SEGMENT_STARTED - A new segment has started."},
    {0x1F, "EC_DEVICE_LOST - A device has been removed or has become available again."},
    {0x24, "EC_STEP_COMPLETE - A frame step has completed."},
    {0x30, "EC_TIMECODE_AVAILABLE- Sent by filter supporting timecode."},
    {0x31, "EC_EXTDEVICE_MODE_CHANGE - An external device has changed its mode."},
    {0x50, "EC_GRAPH_CHANGED - The filters or connections of the graph have changed."},
    {0x51, "EC_CLOCK_UNSET - The clock provider has been disconnected."},
    {0x53, "EC_VMR_RENDERDEVICE_SET - The video renderer has chosen its rendering device."},
    {0x101, "EC_DVD_DOMAIN_CHANGE - The DVD player has entered a new domain."},
    {0x102, "EC_DVD_TITLE_CHANGE - The current DVD title has changed."},
    {0x103, "EC_DVD_CHAPTER_START - A new DVD chapter has started."},
    {0x104, "EC_DVD_AUDIO_STREAM_CHANGE - The current DVD audio stream has changed."},
    {0x105, "EC_DVD_SUBPICTURE_STREAM_CHANGE - The current DVD subpicture stream has changed."},
    {0x106, "EC_DVD_ANGLE_CHANGE - The current DVD angle has changed."},
    {0x107, "EC_DVD_BUTTON_CHANGE - The DVD menu buttons have changed."},
    {0x108, "EC_DVD_VALID_UOPS_CHANGE - The allowed DVD user operations have changed."},
    {0x109, "EC_DVD_STILL_ON - A DVD still image has started."},
    {0x10A, "EC_DVD_STILL_OFF - A DVD still image has ended."},
    {0x10B, "EC_DVD_CURRENT_TIME - The DVD playback time has advanced."},
    {0x10C, "EC_DVD_ERROR - A DVD error has occurred."},
    {0x10D, "EC_DVD_WARNING - A DVD warning has been raised."},
    {0x10E, "EC_DVD_CHAPTER_AUTOSTOP - Playback has stopped at the end of a DVD chapter."},
    {0x10F, "EC_DVD_NO_FP_PGC - The DVD has no first-play program chain."},
    {0x110, "EC_DVD_PLAYBACK_RATE_CHANGE - The DVD playback rate has changed."},
    {0x111, "EC_DVD_PARENTAL_LEVEL_CHANGE - The DVD parental level has changed."},
    {0x112, "EC_DVD_PLAYBACK_STOPPED - DVD playback has stopped."},
    {0x113, "EC_DVD_ANGLES_AVAILABLE - The current DVD block offers several angles."},
    {0x114, "EC_DVD_PLAYPERIOD_AUTOSTOP - A requested DVD play period has ended."},
    {0x115, "EC_DVD_BUTTON_AUTO_ACTIVATED - A DVD menu button has activated itself."},
    {0x116, "EC_DVD_CMD_START - A DVD command has started."},
    {0x117, "EC_DVD_CMD_END - A DVD command has finished."},
    {0x118, "EC_DVD_DISC_EJECTED - The DVD has been ejected."},
    {0x119, "EC_DVD_DISC_INSERTED - A DVD has been inserted."},
    {0x11A, "EC_DVD_CURRENT_HMSF_TIME - The DVD playback time has advanced (hours, minutes, seconds, frames)."},
    {0x11B, "EC_DVD_KARAOKE_MODE - The DVD karaoke mode has changed."},
    {0x200, "EC_SNDDEV_IN_ERROR - An audio capture device has reported an error."},
    {0x201, "EC_SNDDEV_OUT_ERROR - An audio playback device has reported an error."},
}};

// Checked at compile time: codes must rise strictly, so an entry added out of order or twice fails
// the build instead of making lookups miss rows.
static_assert(std::ranges::is_sorted(kEvents, std::ranges::less{}, &EventText::code) &&
                  std::ranges::adjacent_find(kEvents, std::ranges::equal_to{}, &EventText::code) ==
                      kEvents.end(),
              "event table must be sorted by code without duplicates for the binary search");

}  // namespace

// Looks the code up in the table and, if no row matches, builds a line with the code in
// hexadecimal.
std::string DescribeGraphEvent(long code)
{
    // lower_bound projects each row onto its code and returns the first row whose code is not
    // below the one asked for. A code of 0x0F lands on the 0x10 row.
    const auto it = std::ranges::lower_bound(kEvents, code, std::ranges::less{}, &EventText::code);
    // The equality test is needed because lower_bound also returns a row for codes that are
    // absent, as in the 0x0F example, which then falls through to the unknown text.
    if (it != kEvents.end() && it->code == code) return std::string(it->text);

    // Event codes are 32-bit values: a negative code shows as its 32-bit pattern ($FFFFFFFF for
    // -1); only codes beyond 32 bits need the full width of long.
    unsigned long long bits = static_cast<unsigned long long>(code);
    // Codes from INT32_MIN up to UINT32_MAX are cut to their low 32 bits, so -1 becomes FFFFFFFF.
    // A code outside that range keeps the full 64-bit pattern of the conversion: -0x100000000
    // becomes FFFFFFFF00000000.
    if (const long long c = code; c >= INT32_MIN && c <= static_cast<long long>(UINT32_MAX))
        bits = static_cast<std::uint32_t>(code);
    // The hexadecimal digits come from HexCode, and the "$" is written before them.
    return "Unknow Graph Event ($" + HexCode(bits) + ")";
}

}  // namespace mpegconv
