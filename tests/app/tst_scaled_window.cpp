// SPDX-License-Identifier: GPL-2.0-or-later
// The windows on a screen with a device pixel ratio of 2 (QT_SCALE_FACTOR=2, as a 192 DPI
// display gives): the design's geometry holds in logical pixels, the logo keeps its white, and
// the active-filters lines stay 15 logical pixels apart.
#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "pipeline/settings_files.h"
#include "ui/unit2.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

using namespace mpegconv;

class ScaledWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir settings_;

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        SetSettingsFolder(settings_.path().toStdString());
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
    }

    void designHoldsAndTheLogoStaysWhite() {
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        TForm2 form2(&form.FilterGraph, &form);
        form.SetForm2(&form2);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.size(), QSize(389, 277));
        QCOMPARE(form.Image1->geometry(), QRect(318, 64, 64, 64));

        // Drawn opaque: the bottom-left pixel keeps its white.
        const QImage logo = form.Image1->pixmap().toImage();
        QCOMPARE(logo.pixelColor(0, logo.height() - 1), QColor(Qt::white));
        const QImage shown = form.grab().toImage();
        QCOMPARE(shown.devicePixelRatio(), 2.0);
        QCOMPARE(shown.pixelColor(318 * 2 + 1, (64 + 64) * 2 - 2), QColor(Qt::white));

        form.Button9Click();
        QCOMPARE(form2.size(), QSize(386, 238));
        QListWidget* list = form2.ListBox1;
        QVERIFY(list->count() >= 2);
        QCOMPARE(list->visualItemRect(list->item(1)).top() - list->visualItemRect(list->item(0)).top(), 15);
        form.SetForm2(nullptr);
    }
};

int main(int argc, char** argv) {
    // Before the application exists, as a desktop session sets it.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    ScaledWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scaled_window.moc"
