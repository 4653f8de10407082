// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/last_paths.h"

#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"
#include "platform/ini_file.h"

namespace mpegconv {

namespace {
// Both keys live in this one section.
constexpr const char* kSection = "files";
}

LastPaths RestoreLastPaths() {
    const std::string file = SettingsPath(kFilesConfig);
    // A missing file, section or key reads as the "" default, so either path may come back empty.
    return {QString::fromStdString(ini::ReadString(file, kSection, "input", "")),
            QString::fromStdString(ini::ReadString(file, kSection, "output", ""))};
}

// Hands back the file's path on failure, for the caller to name in its message; an empty string
// means both keys were written.
QString StoreLastPaths(const LastPaths& paths) {
    const std::string file = SettingsPath(kFilesConfig);
    MakeSettingsFolder();  // on the first save, the folder may not exist yet
    // The || stops at the first failure, so a failed "input" write leaves "output" untouched.
    if (!ini::WriteString(file, kSection, "input", paths.input.toStdString()) ||
        !ini::WriteString(file, kSection, "output", paths.output.toStdString())) {
        return QString::fromStdString(file);
    }
    return {};
}

}  // namespace mpegconv
