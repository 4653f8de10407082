// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/filter_base.h"

namespace mpegconv {

namespace {
// The settings' texts name the codec a run really gets: the encoders GStreamer has.
const bool kInstalledCheckSet = (SetInstalledCheck(&FactoryExists), true);
}  // namespace

bool FactoryExists(const char* factory) {
    GstElementFactory* f = gst_element_factory_find(factory);
    if (!f) return false;
    PluginFeatureHandle::adopt(GST_PLUGIN_FEATURE(f));  // drops the reference find gave us
    return true;
}

// Stops at the first missing factory; an empty list yields true.
bool FactoriesExist(std::initializer_list<const char*> factories) {
    for (const char* f : factories)
        if (!FactoryExists(f)) return false;
    return true;
}

FilterBase::FilterBase(const char* binName) : bin_(adoptElement(gst_bin_new(binName))) {}

FilterBase::~FilterBase() {
    // A bin still in a running pipeline keeps streaming; our probes and callbacks die with the
    // derived object, so the inner elements must stop before they go.
    if (bin_ && !GST_OBJECT_PARENT(bin_.get())) gst_element_set_state(bin_.get(), GST_STATE_NULL);
}

// The zero timeout returns the current state and any pending change at once. NULL with nothing
// pending, or with NULL pending, counts as idle; NULL with READY pending does not.
bool FilterBase::IsIdle() const {
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(bin_.get(), &current, &pending, 0);
    return current == GST_STATE_NULL &&
           (pending == GST_STATE_VOID_PENDING || pending == GST_STATE_NULL);
}

// Null comes back both for a missing factory and for a bin that refuses the element. Only elements
// added here land in inner_; the multiplexer's queues go into the bin directly and are not
// tracked.
GstElement* FilterBase::AddInner(const char* factory, const char* name) {
    ElementHandle e = makeElement(factory, name);
    if (!e) return nullptr;
    if (!gst_bin_add(Bin(), e.get())) return nullptr;
    inner_.push_back(e);
    return e.get();
}

// Each element is set to NULL before it leaves the bin. inner_ keeps its own handles, so every
// pointer stays valid until the clear at the end.
void FilterBase::ClearInner() {
    for (ElementHandle& e : inner_) {
        gst_element_set_state(e.get(), GST_STATE_NULL);
        gst_bin_remove(Bin(), e.get());
    }
    inner_.clear();
}

// A null entry fails the whole chain, so callers may pass AddInner results unchecked. Links made
// before a failure stay in place, and a one-element chain links nothing and returns true.
bool FilterBase::LinkChain(std::initializer_list<GstElement*> chain) {
    GstElement* previous = nullptr;
    for (GstElement* e : chain) {
        if (!e) return false;
        if (previous && !gst_element_link(previous, e)) return false;
        previous = e;
    }
    return true;
}

GstPad* FilterBase::AddGhost(const char* name, GstPadDirection direction) {
    GstPad* ghost = gst_ghost_pad_new_no_target(name, direction);
    gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(bin_.get(), ghost);  // the bin owns the (floating) pad from here
    return ghost;
}

// With a null element, padName is ignored and the target is cleared. A missing static pad returns
// false and leaves the old target in place.
bool FilterBase::Retarget(GstPad* ghost, GstElement* element, const char* padName) {
    if (!element) return gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), nullptr);
    PadHandle pad = PadHandle::adopt(gst_element_get_static_pad(element, padName));
    return pad && gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), pad.get());
}

// Every element must have static pads named src and sink. Switching in unlinks before from after
// and routes through first..last; switching out unlinks the section's two ends and joins before to
// after directly.
void FilterBase::SwitchSection(GstElement* before, GstElement* first, GstElement* last, GstElement* after,
                               bool through) {
    PadHandle beforeOut = PadHandle::adopt(gst_element_get_static_pad(before, "src"));
    PadHandle firstIn = PadHandle::adopt(gst_element_get_static_pad(first, "sink"));
    PadHandle lastOut = PadHandle::adopt(gst_element_get_static_pad(last, "src"));
    PadHandle afterIn = PadHandle::adopt(gst_element_get_static_pad(after, "sink"));
    if (through) {
        gst_pad_unlink(beforeOut.get(), afterIn.get());
        gst_pad_link_full(beforeOut.get(), firstIn.get(), GST_PAD_LINK_CHECK_NOTHING);
        gst_pad_link_full(lastOut.get(), afterIn.get(), GST_PAD_LINK_CHECK_NOTHING);
    } else {
        gst_pad_unlink(beforeOut.get(), firstIn.get());
        gst_pad_unlink(lastOut.get(), afterIn.get());
        gst_pad_link_full(beforeOut.get(), afterIn.get(), GST_PAD_LINK_CHECK_NOTHING);
    }
}

}  // namespace mpegconv
