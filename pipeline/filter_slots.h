// SPDX-License-Identifier: GPL-2.0-or-later
// The eight filter slots of the main window, their settings files, and how a set of slots is made.
//
// The window owns its slots as members of its own; the command-line converter and the tests own
// them through OwnedFilterSlots. Both make each slot from its row of kSlotTable (MakeSlot) and
// attach the same six at load (AttachSlotsAtLoad).
#pragma once

#include "filters/monikers.h"

#include <array>
#include <memory>
#include <string_view>
#include <vector>

namespace mpegconv {

class TFilter;
class TFilterGraph;

struct SlotDefinition {
    std::string_view name;
    std::string_view moniker;
    bool attachedAtLoad;
    std::string_view settingsFile;  // empty: the filter keeps no settings
};

constexpr std::string_view kVideoConfig = "videoconfig.cfg";
constexpr std::string_view kAudioConfig = "audioconfig.cfg";
constexpr std::string_view kScalerConfig = "scalerconfig.cfg";
constexpr std::string_view kMuxerConfig = "muxerconfig.cfg";
constexpr std::string_view kFilesConfig = "filesconfig.cfg";

// In the order the window's design creates them; the six attached at load are attached in this
// order.
constexpr std::array<SlotDefinition, 8> kSlotTable{{
    {"FileSource", moniker::FileSource, true, ""},
    {"Video", moniker::Video, true, kVideoConfig},
    {"Audio", moniker::Audio, true, kAudioConfig},
    {"Scaler", moniker::Scaler, true, kScalerConfig},
    {"Filesave", moniker::Filesave, true, ""},
    {"Muxer", moniker::Muxer, true, kMuxerConfig},
    {"ASFFileSource", moniker::ASFFileSource, false, ""},
    {"AVIFilesource", moniker::AVIFilesource, false, ""},
}};

// The eight slots of one owner, by name.
struct FilterSlots {
    TFilter& FileSource;
    TFilter& Video;
    TFilter& Audio;
    TFilter& Scaler;
    TFilter& Filesave;
    TFilter& Muxer;
    TFilter& ASFFileSource;
    TFilter& AVIFilesource;

    // The slots in the order of kSlotTable.
    std::array<TFilter*, 8> InTableOrder() const {
        return {&FileSource, &Video, &Audio, &Scaler, &Filesave, &Muxer, &ASFFileSource, &AVIFilesource};
    }
};

// The slot of that name, made from its row of kSlotTable (std::logic_error for another name).
TFilter MakeSlot(std::string_view name);
// Attaches the slots that a new window attaches, in their order; the graph stays as it is.
void AttachSlotsAtLoad(const FilterSlots& slotSet, TFilterGraph& graph);

// The eight slots owned together, for users without a window (the command-line converter,
// tests).
class OwnedFilterSlots {
public:
    OwnedFilterSlots();
    // Attaches the slots that a new window attaches, in their order.
    void AttachAtLoad(TFilterGraph& graph);
    FilterSlots& Slots() { return slots_; }
    TFilter& operator[](std::string_view name);

private:
    std::vector<std::unique_ptr<TFilter>> owned_;
    FilterSlots slots_;
};

}  // namespace mpegconv
