// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/media_kind.h"

#include "platform/gst_handles.h"

#include <cstring>

namespace mpegconv {

namespace {

// Sorts GStreamer caps into MediaKind bitmasks. A caps structure counts as a container when its
// name is in the list, or when it is video/mpeg with a true systemstream field. MediaKindsOfCaps
// ORs one kind per structure; KindsOfPad feeds it a pad's caps. DecodedKinds maps kinds that need
// decoding to the raw kinds a decoder yields. SetVideoDecoderThreads tunes decoders picked out by
// their factory's class string.
bool IsContainerName(const char* name, const GstStructure* s) {
    static const char* const containers[] = {
        "video/mpegts", "video/quicktime", "video/x-msvideo", "video/x-ms-asf", "video/x-matroska",
        "video/webm", "application/ogg", "video/x-flv", "audio/x-wav", "application/mxf",
    };
    for (const char* c : containers) if (std::strcmp(name, c) == 0) return true;
    gboolean system = FALSE;
    // A video/mpeg without a true systemstream field is not a container, so the caller's prefix
    // test counts it as encoded video.
    return std::strcmp(name, "video/mpeg") == 0 && gst_structure_get_boolean(s, "systemstream", &system) && system;
}

}  // namespace

unsigned MediaKindsOfCaps(const GstCaps* caps, bool forOutput) {
    // Empty caps on an output read as bytes, so a decoder goes after it; on an input they accept
    // nothing.
    if (!caps || gst_caps_is_empty(caps)) return forOutput ? unsigned(kBytes) : 0u;
    if (gst_caps_is_any(caps)) {
        return forOutput ? unsigned(kBytes) : kBytes | kRawVideo | kRawAudio | kEncodedVideo | kEncodedAudio | kMuxed;
    }
    unsigned kinds = 0;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        const char* name = gst_structure_get_name(s);
        // Each structure adds one kind; for example, video/x-raw plus audio/mpeg gives kRawVideo |
        // kEncodedAudio.
        if (std::strcmp(name, "video/x-raw") == 0) kinds |= kRawVideo;
        else if (std::strcmp(name, "audio/x-raw") == 0) kinds |= kRawAudio;
        else if (IsContainerName(name, s)) kinds |= forOutput ? kMuxed | kBytes : kMuxed;
        else if (g_str_has_prefix(name, "video/") || g_str_has_prefix(name, "image/")) kinds |= kEncodedVideo;
        else if (g_str_has_prefix(name, "audio/")) kinds |= kEncodedAudio;
        else kinds |= kBytes;
    }
    return kinds;
}

unsigned KindsOfPad(GstPad* pad, bool forOutput) {
    CapsHandle caps = CapsHandle::adopt(gst_pad_get_current_caps(pad));
    // Current caps are null until negotiation, so the pad is queried unfiltered instead.
    if (!caps) caps = CapsHandle::adopt(gst_pad_query_caps(pad, nullptr));
    return MediaKindsOfCaps(caps.get(), forOutput);
}

unsigned DecodedKinds(unsigned kinds) {
    unsigned decoded = 0;
    // Bytes may hold either stream, so both raw kinds are possible.
    if (kinds & kBytes) decoded |= kRawVideo | kRawAudio;
    if (kinds & kEncodedVideo) decoded |= kRawVideo;
    if (kinds & kEncodedAudio) decoded |= kRawAudio;
    return decoded;
}

void SetVideoDecoderThreads(GstElement* element, int threads) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    // Substring match on the class string, so "Codec/Decoder/Video" passes.
    if (!klass || !std::strstr(klass, "Decoder") || !std::strstr(klass, "Video")) return;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads"))
        g_object_set(element, "max-threads", threads, nullptr);
}

}  // namespace mpegconv
