// SPDX-License-Identifier: GPL-2.0-or-later
// Where the tool's windows stand when they are shown: centred on their screen's free area (the
// main window, message boxes) or over the main window (the active-filters window).
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace mpegconv {

// The top-left corner that centres a frame of `size` on `area`.
QPoint CentredIn(const QRect& area, const QSize& size);

// Moves `window` (its frame) to the middle of its screen's free area; nothing without a screen.
void CentreOnScreen(QWidget* window);

}  // namespace mpegconv
