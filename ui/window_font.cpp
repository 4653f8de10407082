// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/window_font.h"

#include <QStringList>

namespace mpegconv {

// Builds the shared window font: families tried in order, at a fixed 12-pixel size.
QFont WindowFont() {
    QFont font;
    font.setFamilies({"Segoe UI", "Noto Sans", "Liberation Sans", "DejaVu Sans"});
    font.setPixelSize(12);
    return font;
}

}  // namespace mpegconv
