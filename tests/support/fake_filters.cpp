// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/fake_filters.h"

#include <algorithm>

namespace mpegconv::testing {

// The identity element does the work; the bin's ghost pads "sink" and "src" point at the
// identity's own pads, so callers can link the bin like a single element without knowing what is
// inside it.
PassThroughFilter::PassThroughFilter() : bin_(adoptElement(gst_bin_new(nullptr))) {
    GstElement* identity = gst_element_factory_make("identity", nullptr);
    gst_bin_add(GST_BIN(bin_.get()), identity);
    // gst_element_get_static_pad returns a new reference, which PadHandle::adopt takes over; the
    // ghost pads made below point at these pads as their targets.
    PadHandle sink = PadHandle::adopt(gst_element_get_static_pad(identity, "sink"));
    PadHandle src = PadHandle::adopt(gst_element_get_static_pad(identity, "src"));
    gst_element_add_pad(bin_.get(), gst_ghost_pad_new("sink", sink.get()));
    gst_element_add_pad(bin_.get(), gst_ghost_pad_new("src", src.get()));
}

std::shared_ptr<IBaseFilter> CountingFactory::CreateFilter(const std::string& moniker) {
    // A moniker listed in unregistered yields nullptr and counts as neither created nor alive.
    if (std::find(unregistered.begin(), unregistered.end(), moniker) != unregistered.end()) return nullptr;
    auto filter = std::make_shared<PassThroughFilter>();
    // Only weak pointers are kept, so the factory never keeps a filter alive itself; expired
    // entries are never removed, and alive() skips them.
    made_.push_back(filter);
    ++created;
    return filter;
}

int CountingFactory::alive() const {
    // Counts the filters that something outside the factory still holds. For example, after three
    // filters are made and one is released, created stays 3 and this returns 2.
    return static_cast<int>(std::count_if(made_.begin(), made_.end(),
                                          [](const auto& w) { return !w.expired(); }));
}

BytesState::BytesState() : bin_(adoptElement(gst_bin_new(nullptr))) {}

HRESULT BytesState::Load(IStream& stream) {
    // Counted before the refusal check, so refused calls count too.
    ++loads;
    if (refuseLoad) return VFW_E_INVALID_FILE_FORMAT;
    std::vector<std::uint8_t> loaded;
    std::uint8_t chunk[256];
    std::uint32_t read = 0;
    // Reads in 256-byte pieces until a read comes back short. For example, 600 bytes take reads of
    // 256, 256 and 88; exactly 512 bytes take a third read that returns 0.
    do {
        stream.Read(chunk, sizeof chunk, &read);
        loaded.insert(loaded.end(), chunk, chunk + read);
    } while (read == sizeof chunk);
    // bytes is replaced only after the whole stream has been read; a refused load leaves it as it
    // was.
    bytes = std::move(loaded);
    return S_OK;
}

HRESULT BytesState::Save(IStream& stream, bool) {
    // The write is capped at the bytes held and STG_E_WRITEFAULT is returned whatever Write did.
    // For example, failSaveAfter 10 with 4 bytes held writes 4 and then fails. clearDirty is
    // ignored.
    if (failSaveAfter >= 0) {
        const auto n = std::min<std::size_t>(failSaveAfter, bytes.size());
        stream.Write(bytes.data(), static_cast<std::uint32_t>(n), nullptr);
        return STG_E_WRITEFAULT;
    }
    return stream.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr);
}

}  // namespace mpegconv::testing
