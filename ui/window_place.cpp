// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/window_place.h"

#include <QScreen>
#include <QWidget>

namespace mpegconv {

// Centres a window's frame on its screen's free area by halving the leftover space per axis; a
// 1920-wide area and 400-wide frame give x = 760.
QPoint CentredIn(const QRect& area, const QSize& size) {
    return {area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2};
}

void CentreOnScreen(QWidget* window) {
    const QScreen* screen = window ? window->screen() : nullptr;
    if (!screen) return;
    // The frame size, not the client size, so borders and title bar count.
    window->move(CentredIn(screen->availableGeometry(), window->frameGeometry().size()));
}

}  // namespace mpegconv
