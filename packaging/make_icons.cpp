// SPDX-License-Identifier: GPL-2.0-or-later
// make_icons: writes the application's icons from the logo the main window draws.
//
//   make_icons DIR NAME SIZE...
//
// Writes DIR/scalable/apps/NAME.svg and DIR/<n>x<n>/apps/NAME.png for each SIZE, laid out as the hicolor theme wants them, so the build installs DIR as it is. The SVG holds the
// logo's rectangles and its text as outlines, so it shows the same without the logo's font.
#include "app/logo.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace {

// A coordinate with at most three decimals and no trailing zeros ("10", "12.5").
QString Number(double value) {
    QString text = QString::number(value, 'f', 3);
    while (text.endsWith('0')) text.chop(1);
    if (text.endsWith('.')) text.chop(1);
    return text == "-0" ? "0" : text;
}

QString Colour(const QColor& colour) { return colour.name(QColor::HexRgb); }

// The path as SVG path data.
QString PathData(const QPainterPath& path) {
    QString data;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            data += "M" + Number(e.x) + " " + Number(e.y);
        } else if (e.isLineTo()) {
            data += "L" + Number(e.x) + " " + Number(e.y);
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            const QPainterPath::Element c2 = path.elementAt(i + 1), end = path.elementAt(i + 2);
            data += "C" + Number(e.x) + " " + Number(e.y) + " " + Number(c2.x) + " " + Number(c2.y) + " " +
                    Number(end.x) + " " + Number(end.y);
            i += 2;
        }
    }
    return data;
}

QString Svg() {
    QString svg;
    QTextStream out(&svg);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n"
        << "  <title>mpegconv</title>\n";
    // The first rectangle is the strip; the holes are cut out of it (even-odd), so the background
    // shows through them. The other rectangles lie on top.
    const std::vector<mpegconv::LogoRect> rects = mpegconv::LogoRects();
    auto box = [](const QRect& r) {
        return "M" + Number(r.x()) + " " + Number(r.y()) + "h" + Number(r.width()) + "v" + Number(r.height()) + "h-" +
               Number(r.width()) + "z";
    };
    QString strip = box(rects.front().rect), parts;
    for (std::size_t i = 1; i < rects.size(); ++i) {
        const QRect& r = rects[i].rect;
        if (!rects[i].colour.isValid()) {
            strip += box(r);
            continue;
        }
        parts += "  <rect x=\"" + Number(r.x()) + "\" y=\"" + Number(r.y()) + "\" width=\"" + Number(r.width()) +
                 "\" height=\"" + Number(r.height()) + "\" fill=\"" + Colour(rects[i].colour) + "\"/>\n";
    }
    out << "  <path fill=\"" << Colour(rects.front().colour) << "\" fill-rule=\"evenodd\" d=\"" << strip << "\"/>\n"
        << parts;
    const QPainterPath text = mpegconv::LogoTextOutline();
    out << "  <path fill=\"" << Colour(mpegconv::LogoTextColour()) << "\" fill-rule=\""
        << (text.fillRule() == Qt::OddEvenFill ? "evenodd" : "nonzero") << "\" d=\"" << PathData(text) << "\"/>\n"
        << "</svg>\n";
    return svg;
}

bool Write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    // Fonts need the application object; no window is ever shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_icons DIR NAME SIZE...\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);

    if (!Write(dir + "/scalable/apps/" + name + ".svg", Svg().toUtf8())) {
        std::fprintf(stderr, "make_icons: cannot write the SVG icon\n");
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 8 || size > 1024) {
            std::fprintf(stderr, "make_icons: not an icon size: %s\n", argv[i]);
            return 2;
        }
        QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
        icon.fill(Qt::transparent);
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.scale(size / 64.0, size / 64.0);
        mpegconv::PaintLogo(painter, Qt::transparent);
        painter.end();
        const QString path = QString("%1/%2x%2/apps/%3.png").arg(dir).arg(size).arg(name);
        QDir().mkpath(QFileInfo(path).path());
        if (!icon.save(path, "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
