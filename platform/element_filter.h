// SPDX-License-Identifier: GPL-2.0-or-later
// A bare element of the graph (one that the wiring added: a decoder bin, a queue, a converter)
// seen as a filter.
//
// Such an element has no settings pages of its own, so its page is made from its GObject
// properties: every readable property of a kind the page can show (booleans, integers, unsigned
// integers, 64-bit integers, floating-point numbers, enumerations, strings; other kinds as a line of
// text when they can be written out). A property is read-only on the page when it cannot be
// written, can be set only at construction, or cannot be changed in the element's current state.
#pragma once

#include "platform/filter_interfaces.h"
#include "platform/gst_handles.h"

#include <vector>

namespace mpegconv {

class ElementFilter final : public IBaseFilter, public ISpecifyPropertyPages {
public:
    explicit ElementFilter(GstElement* element) : element_(ElementHandle::share(element)) {}
    GstElement* Element() const override { return element_.get(); }

    // One page, titled with the element's kind, holding a field per shown property in the
    // order GObject lists them.
    std::vector<PropertyPage> GetPages() override;

private:
    ElementHandle element_;
};

// Whether a property of `element` may be changed now. A property that declares no state in
// which it may change is taken as changeable only while the element is stopped (NULL or READY);
// a controllable one may change at any time.
bool PropertyChangeableNow(GstElement* element, const GParamSpec* spec);

}  // namespace mpegconv
