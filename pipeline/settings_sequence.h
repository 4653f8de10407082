// SPDX-License-Identifier: GPL-2.0-or-later
// What a settings button does: the slot's settings file into its live filter, the filter's pages,
// then the filter's state back into the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mpegconv {

class IBaseFilter;
class TFilter;

// Shows a filter's settings pages and returns once the user has closed them: true for OK, false
// for Cancel (or the dialog closed otherwise). `note`, when not empty, says on the pages that the
// settings file could not be read and what happens to it.
using ShowSettingsPages = std::function<bool(const std::shared_ptr<IBaseFilter>&, const std::string& note)>;
// Asks the user whether a settings file that could not be read may be replaced by the settings on
// the pages (the old file is kept beside it as NAME.bak); `problem` says what is wrong with it.
using ConfirmSettingsReplace = std::function<bool(const std::string& path, const std::string& problem)>;

// Runs the settings sequence on the filter that `slot` holds at the call:
// 1. loads `fileName` (in the settings folder) into it; a missing file loads nothing, a file a
//    save holds is waited for briefly;
// 2. shows its pages;
// 3. saves its state into `fileName`, replacing the file only when the save completes. With a
//    file that was taken (or none), confirmed or cancelled makes no difference.
// A settings file that is there but could not be taken (damaged, cut short, longer than a state,
// unreadable) still holds the user's settings, or what is left of them: the pages say so, Cancel
// leaves it byte for byte, and OK replaces it only when `confirmReplace` agrees, after a copy of
// it was kept as NAME.bak. One that nothing could replace anyway (held by a save, not a regular
// file, in a folder that cannot be entered) is said on the pages and never saved over.
// The filter is held for the whole sequence and it is that filter's state that is saved, even
// when a graph reset gave the slot a fresh instance while the pages were open: the fresh
// instance's initial state never overwrites what the user set.
// A slot without a live filter, or a filter that keeps no settings, shows nothing and leaves the
// file untouched. Returns nullopt when nothing was saved; otherwise the first byte written when
// `readKind` is set (0 for an empty state), else 0.
std::optional<std::uint8_t> RunSettingsSequence(const TFilter& slot, std::string_view fileName,
                                                const ShowSettingsPages& showPages,
                                                bool readKind = false,
                                                const ConfirmSettingsReplace& confirmReplace = {});

}  // namespace mpegconv
