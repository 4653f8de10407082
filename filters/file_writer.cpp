// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/file_writer.h"

namespace mpegconv {

// Returns null when no filesink factory is installed, so CreateFilter hands back null for the
// Filesave moniker instead of a bin with nothing inside.
std::shared_ptr<FileWriterFilter> FileWriterFilter::Create() {
    if (!FactoryExists("filesink")) return nullptr;
    return std::shared_ptr<FileWriterFilter>(new FileWriterFilter());
}

FileWriterFilter::FileWriterFilter() : FilterBase("Filesave") {
    GstPad* sink = AddGhost("sink", GST_PAD_SINK);
    filesink_ = AddInner("filesink", "filesink");
    Retarget(sink, filesink_, "sink");
}

HRESULT FileWriterFilter::SetFileName(const std::string& fileName, const void*) {
    GstState state = GST_STATE_NULL;
    gst_element_get_state(filesink_, &state, nullptr, 0);
    // The state is read with a zero timeout, so no wait happens: NULL or READY accepts a new name,
    // while PAUSED and PLAYING refuse it and leave the stored name as it was.
    if (state > GST_STATE_READY) return E_UNEXPECTED;
    // An empty name clears location to NULL, while file_ still stores the empty string.
    g_object_set(filesink_, "location", fileName.empty() ? nullptr : fileName.c_str(), nullptr);
    file_ = fileName;
    return S_OK;
}

GstPad* FileWriterFilter::InputPad(MediaKind kind) {
    if (kind != kMuxed) return nullptr;
    GstPad* sink = gst_element_get_static_pad(Element(), "sink");
    if (!sink) return nullptr;
    // The bin holds the pad; hand out a borrowed pointer, and only while it is free.
    PadHandle owned = PadHandle::adopt(sink);
    return gst_pad_is_linked(sink) ? nullptr : sink;
}

}  // namespace mpegconv
