// SPDX-License-Identifier: GPL-2.0-or-later
// The font of the tool's windows: "Segoe UI" at 12 pixels (9 points at 96 DPI), with the fonts
// that stand in for it where it is not installed.
#pragma once

#include <QFont>

namespace mpegconv {

QFont WindowFont();

}  // namespace mpegconv
