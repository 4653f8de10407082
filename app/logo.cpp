// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/logo.h"

#include <QBitmap>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

namespace mpegconv {

namespace {

// The strip: a dark band with a row of sprocket holes along each edge.
const QRect kStrip(4, 8, 56, 48);
// The frame: a light picture area that is not pure white, so it stays opaque in the window.
const QRect kFrame(8, 16, 48, 32);
const QString kText = QStringLiteral("MPEG");

QFont LogoFont() {
    QFont font;
    font.setFamilies({"DejaVu Sans", "Liberation Sans", "Noto Sans"});
    font.setPixelSize(13);
    font.setBold(true);
    return font;
}

}  // namespace

std::vector<LogoRect> LogoRects() {
    std::vector<LogoRect> rects{{kStrip, QColor(40, 40, 48)}};
    for (int x = kStrip.left() + 3; x + 4 <= kStrip.right(); x += 8) {
        rects.push_back({QRect(x, kStrip.top() + 2, 4, 4), QColor()});
        rects.push_back({QRect(x, kStrip.bottom() - 5, 4, 4), QColor()});
    }
    rects.push_back({kFrame, QColor(214, 230, 250)});
    // The frame's one-pixel border, as four bars.
    const QColor border(20, 70, 160);
    rects.push_back({QRect(kFrame.left(), kFrame.top(), kFrame.width(), 1), border});
    rects.push_back({QRect(kFrame.left(), kFrame.bottom(), kFrame.width(), 1), border});
    rects.push_back({QRect(kFrame.left(), kFrame.top(), 1, kFrame.height()), border});
    rects.push_back({QRect(kFrame.right(), kFrame.top(), 1, kFrame.height()), border});
    return rects;
}

QColor LogoTextColour() { return QColor(190, 20, 30); }

QPainterPath LogoTextOutline() {
    // Placed as drawText centres it: the advance across the frame, the line height down it.
    const QFont font = LogoFont();
    const QFontMetricsF metrics(font);
    const QPointF baseline(kFrame.x() + (kFrame.width() - metrics.horizontalAdvance(kText)) / 2,
                           kFrame.y() + (kFrame.height() - metrics.height()) / 2 + metrics.ascent());
    QPainterPath path;
    path.addText(baseline, font, kText);
    return path;
}

void PaintLogo(QPainter& painter, const QColor& holes) {
    for (const LogoRect& part : LogoRects()) {
        if (part.colour.isValid()) {
            painter.fillRect(part.rect, part.colour);
        } else {
            // A transparent hole must replace the strip's colour, not blend over it.
            const QPainter::CompositionMode mode = painter.compositionMode();
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(part.rect, holes);
            painter.setCompositionMode(mode);
        }
    }
    painter.setFont(LogoFont());
    painter.setPen(LogoTextColour());
    painter.drawText(kFrame, Qt::AlignCenter, kText);
}

QImage DrawLogo() {
    QImage image(64, 64, QImage::Format_RGB888);
    image.fill(Qt::white);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The holes stay white, so they turn transparent together with the background.
    PaintLogo(painter, Qt::white);
    painter.end();
    return image;
}

QPixmap TransparentPicture(const QImage& picture) {
    QPixmap pixmap = QPixmap::fromImage(picture);
    if (picture.isNull()) return pixmap;
    const QColor key = picture.pixelColor(0, picture.height() - 1);
    pixmap.setMask(pixmap.createMaskFromColor(key, Qt::MaskInColor));
    return pixmap;
}

bool LogoKeyedOut(double logicalDotsPerInch, double devicePixelRatio) {
    return qRound(logicalDotsPerInch * devicePixelRatio) == 96;
}

}  // namespace mpegconv
