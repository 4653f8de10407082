// SPDX-License-Identifier: GPL-2.0-or-later
// The picture shown in the main window's corner, drawn at start instead of shipped as a file. The
// same drawing gives the application's icons (packaging/make_icons.cpp) at any size.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>

class QPainter;

namespace mpegconv {

// A 64 x 64 picture in 24-bit colour on a white background: a strip of film with "MPEG" in its
// frame. Its corners are white, so the colour of the bottom-left pixel is the background colour.
QImage DrawLogo();

// Paints the logo into the square (0, 0, 64, 64) of the painter's coordinates (scale the painter
// for other sizes), leaving the background as it is. The sprocket holes are painted in `holes`:
// white in the window, where white turns transparent, or Qt::transparent for an icon.
void PaintLogo(QPainter& painter, const QColor& holes);

// The logo as filled shapes in the same coordinates, for drawings that cannot use its font (a
// scalable icon): each rectangle with its colour (holes have none), then "MPEG" as outlines.
struct LogoRect {
    QRect rect;
    QColor colour;  // invalid: a hole, showing the background
};
std::vector<LogoRect> LogoRects();
QPainterPath LogoTextOutline();
QColor LogoTextColour();

// The picture with every pixel of its bottom-left pixel's colour made transparent.
QPixmap TransparentPicture(const QImage& picture);

// Whether the logo's white is keyed out on a screen: only where it is drawn at the design's own
// density, 96 dots per inch on a device pixel ratio of 1.
bool LogoKeyedOut(double logicalDotsPerInch, double devicePixelRatio);

}  // namespace mpegconv
