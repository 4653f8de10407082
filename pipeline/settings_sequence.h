// What a settings button does: the slot's settings file into its live filter, the filter's pages,
// then the filter's state back into the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace mpegconv {

class IBaseFilter;
class TFilter;

// Shows a filter's settings pages and returns once the user has closed them.
using ShowSettingsPages = std::function<void(const std::shared_ptr<IBaseFilter>&)>;

// Runs the settings sequence on the filter that `slot` holds at the call:
// 1. loads `fileName` (in the settings folder) into it; a missing, locked or refused file loads
//    nothing and the sequence goes on;
// 2. shows its pages (confirmed or cancelled makes no difference);
// 3. saves its state into `fileName`, replacing the file only when the save completes.
// The filter is held for the whole sequence and it is that filter's state that is saved, even
// when a graph reset gave the slot a fresh instance while the pages were open: the fresh
// instance's initial state never overwrites what the user set.
// A slot without a live filter, or a filter that keeps no settings, shows nothing and leaves the
// file untouched. Returns nullopt when nothing was saved; otherwise the first byte written when
// `readKind` is set (0 for an empty state), else 0.
std::optional<std::uint8_t> RunSettingsSequence(const TFilter& slot, std::string_view fileName,
                                                const ShowSettingsPages& showPages,
                                                bool readKind = false);

}  // namespace mpegconv
