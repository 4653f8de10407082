// SPDX-License-Identifier: GPL-2.0-or-later
// The last input and output paths, kept between runs in filesconfig.cfg (section "files").
#pragma once

#include <QString>

namespace mpegconv {

struct LastPaths {
    QString input;
    QString output;
};

// The paths of filesconfig.cfg; empty ones when the file, the section or a key is missing.
LastPaths RestoreLastPaths();

// Writes "input", then "output" (empty values too); every other line of the file stays as it
// was. Returns the full path of filesconfig.cfg when a write failed (the second is then not
// attempted), an empty string when both were written.
QString StoreLastPaths(const LastPaths& paths);

}  // namespace mpegconv
