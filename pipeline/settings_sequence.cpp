#include "pipeline/settings_sequence.h"

#include "pipeline/settings_files.h"
#include "platform/filter_graph.h"
#include "platform/filter_interfaces.h"

#include <string>

namespace mpegconv {

std::optional<std::uint8_t> RunSettingsSequence(const TFilter& slot, std::string_view fileName,
                                                const ShowSettingsPages& showPages, bool readKind) {
    // The pages keep dispatching events, so the graph may be reset while they are open; holding
    // the instance keeps the one the user edits alive and the one whose state is saved.
    const std::shared_ptr<IBaseFilter> filter = slot.Instance();
    IPersistStream* state = QueryInterface<IPersistStream>(filter.get());
    if (!state) return std::nullopt;

    const std::string path = SettingsPath(fileName);
    LoadSettings(state, path);
    if (showPages) showPages(filter);
    return SaveSettings(state, path, readKind);
}

}  // namespace mpegconv
