// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/filter_slots.h"

#include "platform/filter_graph.h"

#include <stdexcept>
#include <string>

namespace mpegconv {

TFilter MakeSlot(std::string_view name) {
    for (const SlotDefinition& row : kSlotTable) {
        // Names must match a row exactly: "video" finds no row and throws.
        if (row.name == name) return TFilter(std::string(row.name), std::string(row.moniker));
    }
    throw std::logic_error("no filter slot named " + std::string(name));
}

void AttachSlotsAtLoad(const FilterSlots& slotSet, TFilterGraph& graph) {
    const std::array<TFilter*, 8> all = slotSet.InTableOrder();
    // Index i pairs a slot with its table row only because InTableOrder lists the slots in
    // kSlotTable's order; the two rows not attached at load are left alone.
    for (std::size_t i = 0; i < kSlotTable.size(); ++i) {
        if (kSlotTable[i].attachedAtLoad) all[i]->SetFilterGraph(&graph);
    }
}

namespace {

std::vector<std::unique_ptr<TFilter>> MakeSlots() {
    std::vector<std::unique_ptr<TFilter>> made;
    for (const SlotDefinition& row : kSlotTable) made.emplace_back(new TFilter(MakeSlot(row.name)));
    return made;
}

}  // namespace

// slots_ binds references to the heap filters held in owned_, so owned_ must be filled first; it
// is declared first, which fixes that order.
OwnedFilterSlots::OwnedFilterSlots()
    : owned_(MakeSlots()),
      slots_{*owned_[0], *owned_[1], *owned_[2], *owned_[3], *owned_[4], *owned_[5], *owned_[6], *owned_[7]} {}

void OwnedFilterSlots::AttachAtLoad(TFilterGraph& graph) { AttachSlotsAtLoad(slots_, graph); }

TFilter& OwnedFilterSlots::operator[](std::string_view name) {
    // Unlike MakeSlot, an unknown name here throws std::out_of_range.
    for (auto& slot : owned_) if (slot->Name() == name) return *slot;
    throw std::out_of_range("no filter slot named " + std::string(name));
}

}  // namespace mpegconv
