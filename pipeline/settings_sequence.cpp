// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/settings_sequence.h"

#include "pipeline/settings_files.h"
#include "platform/filter_graph.h"
#include "platform/filter_interfaces.h"

#include <sys/stat.h>

#include <cctype>
#include <string>

namespace mpegconv {

namespace {

// Whether a save could take the place of a file that was refused: a regular file (damaged or
// unreadable) can be replaced; a file a save holds, a link, a FIFO or a folder that cannot be
// entered cannot (saves refuse them), and no question is asked.
bool Replaceable(SettingsLoad outcome, const std::string& path) {
    struct stat entry {};
    return (outcome == SettingsLoad::Damaged || outcome == SettingsLoad::Unreadable) &&
           ::lstat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode);
}

std::string PagesNote(const std::string& path, const SettingsLoadResult& loaded) {
    std::string problem = SettingsLoadProblem(path, loaded);
    if (problem.empty()) return {};
    problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
    const std::string name = path.substr(path.rfind('/') + 1);
    if (!Replaceable(loaded.outcome, path)) return problem + ". The page shows the filter's current settings; nothing is saved.";
    return problem + ". The page shows the filter's current settings. Cancel leaves the file as it is; OK asks " +
           "before it is replaced (the old file is kept as " + name + ".bak).";
}

}  // namespace

std::optional<std::uint8_t> RunSettingsSequence(const TFilter& slot, std::string_view fileName,
                                                const ShowSettingsPages& showPages, bool readKind,
                                                const ConfirmSettingsReplace& confirmReplace) {
    // The pages keep dispatching events, so the graph may be reset while they are open; holding
    // the instance keeps the one the user edits alive and the one whose state is saved.
    const std::shared_ptr<IBaseFilter> filter = slot.Instance();
    IPersistStream* state = QueryInterface<IPersistStream>(filter.get());
    if (!state) return std::nullopt;

    const std::string path = SettingsPath(fileName);
    const SettingsLoadResult loaded = LoadSettingsWaiting(state, path);
    const bool confirmed = showPages ? showPages(filter, PagesNote(path, loaded)) : true;
    if (!loaded.Unusable()) return SaveSettings(state, path, readKind);

    // The file holds the user's settings, or what is left of them: only OK and the user's yes
    // replace it, and its bytes stay beside it.
    if (!confirmed || !Replaceable(loaded.outcome, path)) return std::nullopt;
    if (!confirmReplace || !confirmReplace(path, SettingsLoadProblem(path, loaded))) return std::nullopt;
    if (!KeepBackup(path)) return std::nullopt;
    return SaveSettings(state, path, readKind);
}

}  // namespace mpegconv
