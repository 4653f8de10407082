// The picture shown in the main window's corner, drawn at start instead of shipped as a file.
#pragma once

#include <QImage>
#include <QPixmap>

namespace mpegconv {

// A 64 x 64 picture in 24-bit colour on a white background: a strip of film with "MPEG" in its
// frame. Its corners are white, so the colour of the bottom-left pixel is the background colour.
QImage DrawLogo();

// The picture with every pixel of its bottom-left pixel's colour made transparent.
QPixmap TransparentPicture(const QImage& picture);

// Whether the logo's white is keyed out on a screen: only where it is drawn at the design's own
// density, 96 dots per inch on a device pixel ratio of 1.
bool LogoKeyedOut(double logicalDotsPerInch, double devicePixelRatio);

}  // namespace mpegconv
