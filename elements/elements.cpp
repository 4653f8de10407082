// SPDX-License-Identifier: GPL-2.0-or-later
#include "elements/elements.h"

#include "elements/element_names.h"
#include "elements/frame_clock_element.h"
#include "elements/picture_scale_element.h"
#include "elements/ps_mux_element.h"
#include "elements/sd_colour_element.h"
#include "elements/video_decoder_element.h"

#include <gst/gst.h>

namespace mpegconv {

namespace {

// One row per element: a new element is one more row.
struct ElementEntry {
    // Each row gives the factory name, the function returning the element's GType, and its rank.
    const char* name;
    GType (*type)();
    guint rank;
};
const ElementEntry kElements[] = {
    {kProgramStreamMuxer, &ProgramStreamMuxerType, GST_RANK_NONE},
    {kPictureScaler, &PictureScalerType, GST_RANK_NONE},
    {kSdColourConverter, &SdColourConverterType, GST_RANK_NONE},
    {kFrameClock, &FrameClockType, GST_RANK_NONE},
    // Above GStreamer's libav decoders (primary), so that decodebin takes it for its formats.
    {kVideoDecoder, &VideoDecoderType, GST_RANK_PRIMARY + 1},
};

gboolean InitPlugin(GstPlugin* plugin) {
    for (const ElementEntry& entry : kElements) {
        // Calling the type function here is what gets the GType. The first element GStreamer
        // refuses ends the loop and leaves the rest unregistered.
        if (!gst_element_register(plugin, entry.name, entry.rank, entry.type())) {
            GST_ERROR("the element %s cannot be registered", entry.name);
            return FALSE;
        }
    }
    return TRUE;
}

}  // namespace

bool RegisterElements() {
    // A function-local static runs the registration once, even with concurrent callers. Every
    // later call returns that first result, a failure included.
    static const bool registered =
        gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "mpegconv",
                                   "The converter's own elements: program-stream multiplexer, picture scaler, "
                                   "SD colour converter, frame clock, video decoder",
                                   &InitPlugin, MPEGCONV_VERSION, "GPL", "mpegconv", "mpegconv",
                                   "https://www.pellund.com/softwares.html") == TRUE;
    return registered;
}

}  // namespace mpegconv
