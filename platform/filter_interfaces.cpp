// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/filter_interfaces.h"

#include "platform/gst_handles.h"

namespace mpegconv {

// Returns an empty string when there is no element or GStreamer reports no name; the adopted copy
// is freed once the string is built.
std::string IBaseFilter::QueryFilterInfo() const {
    GstElement* element = Element();
    if (!element) return {};
    GCharHandle name = GCharHandle::adopt(gst_element_get_name(element));
    return name ? std::string(name.get()) : std::string();
}

HRESULT IBaseFilter::Stop() {
    GstElement* element = Element();
    if (!element) return E_POINTER;
    // Only GST_STATE_CHANGE_FAILURE maps to E_FAIL, so an asynchronous change still returns S_OK.
    return gst_element_set_state(element, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE ? E_FAIL : S_OK;
}

}  // namespace mpegconv
