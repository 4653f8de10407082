// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's own GStreamer elements, registered together as the static plugin "mpegconv".
//
// Both programs call RegisterElements once right after gst_init, and so do the tests that build
// graphs with the filters; filter code never registers anything itself. Each element logs under
// its own debug category ("mpegconvpsmux", "mpegconvscale", ...): GST_DEBUG=mpegconv*:5 shows
// them at work.
#pragma once

namespace mpegconv {

// Registers the plugin and its elements (once per process; later calls only report the first
// result). gst_init must have run. False when GStreamer refuses the plugin or an element.
bool RegisterElements();

}  // namespace mpegconv
