// SPDX-License-Identifier: GPL-2.0-or-later
// Setting element properties by name from text, only when the element has them.
//
// Encoders of different plugins name and type their knobs differently (bit/s vs kbit/s, enum vs
// int); setting through gst_util_set_object_arg converts from text for any property type and the
// existence check keeps one code path for elements that lack a knob.
#pragma once

#include <gst/gst.h>

#include <string>

namespace mpegconv {

inline bool HasProperty(GstElement* element, const char* name) {
    return element && g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

inline bool SetPropertyText(GstElement* element, const char* name, const std::string& value) {
    if (!HasProperty(element, name)) return false;
    gst_util_set_object_arg(G_OBJECT(element), name, value.c_str());
    return true;
}

inline bool SetPropertyInt(GstElement* element, const char* name, long long value) {
    return SetPropertyText(element, name, std::to_string(value));
}

}  // namespace mpegconv
