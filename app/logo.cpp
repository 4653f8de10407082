#include "app/logo.h"

#include <QBitmap>
#include <QFont>
#include <QPainter>

namespace mpegconv {

QImage DrawLogo() {
    QImage image(64, 64, QImage::Format_RGB888);
    image.fill(Qt::white);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);

    // The strip: a dark band with a row of sprocket holes along each edge. The holes stay white,
    // so they turn transparent together with the background.
    const QRect strip(4, 8, 56, 48);
    painter.fillRect(strip, QColor(40, 40, 48));
    for (int x = strip.left() + 3; x + 4 <= strip.right(); x += 8) {
        painter.fillRect(QRect(x, strip.top() + 2, 4, 4), Qt::white);
        painter.fillRect(QRect(x, strip.bottom() - 5, 4, 4), Qt::white);
    }

    // The frame: a light picture area that is not pure white, so it stays opaque.
    const QRect frame(8, 16, 48, 32);
    painter.fillRect(frame, QColor(214, 230, 250));
    painter.setPen(QColor(20, 70, 160));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));

    QFont font;
    font.setFamilies({"DejaVu Sans", "Liberation Sans", "Noto Sans"});
    font.setPixelSize(13);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(190, 20, 30));
    painter.drawText(frame, Qt::AlignCenter, QStringLiteral("MPEG"));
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
