// SPDX-License-Identifier: GPL-2.0-or-later
// Common ground of the eight filters: each owns one GstBin over real GStreamer elements.
//
// The bin is held ref-sunk for the filter's whole life; the graph adds it to its pipeline (which
// takes a reference of its own) and removes it again on teardown. Inner elements are built and
// torn down while the bin is in the NULL state; ghost pads stay on the bin and are retargeted.
#pragma once

#include "filters/output_kinds.h"
#include "platform/filter_interfaces.h"
#include "platform/gst_handles.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace mpegconv {

// Whether a GStreamer element factory is installed.
bool FactoryExists(const char* factory);
// Whether all of them are.
bool FactoriesExist(std::initializer_list<const char*> factories);

// "Automatic" resolved against the kind with the encoders GStreamer has (output_kinds.h).
inline VideoCodec ResolveVideoCodec(VideoCodec chosen, std::uint8_t kind) {
    return ResolveVideoCodec(chosen, kind, &FactoryExists);
}
inline AudioCodec ResolveAudioCodec(AudioCodec chosen, std::uint8_t kind) {
    return ResolveAudioCodec(chosen, kind, &FactoryExists);
}

class FilterBase : public IBaseFilter {
public:
    GstElement* Element() const override { return bin_.get(); }

protected:
    explicit FilterBase(const char* binName);
    ~FilterBase() override;

    GstBin* Bin() const { return GST_BIN(bin_.get()); }
    // True while the bin is (and is heading to) NULL, when its inner chain may be rebuilt.
    bool IsIdle() const;

    // Makes an element, adds it to the bin and remembers it as part of the inner chain.
    // Null when the factory is missing.
    GstElement* AddInner(const char* factory, const char* name = nullptr);
    // Removes every element added through AddInner (the bin must be idle).
    void ClearInner();
    // Links a chain of inner elements in order; false when one link fails.
    static bool LinkChain(std::initializer_list<GstElement*> chain);

    // A ghost pad without target, added to the bin.
    GstPad* AddGhost(const char* name, GstPadDirection direction);
    // Points a ghost pad at `element`'s static pad `padName` (null element: no target).
    static bool Retarget(GstPad* ghost, GstElement* element, const char* padName);
    // Links `before` to `after` either directly or through the optional section `first` .. `last`
    // (already linked inside), undoing the other way. Links unchecked: the caps are settled by the
    // stream that follows.
    static void SwitchSection(GstElement* before, GstElement* first, GstElement* last, GstElement* after,
                              bool through);

private:
    ElementHandle bin_;
    std::vector<ElementHandle> inner_;
};

}  // namespace mpegconv
