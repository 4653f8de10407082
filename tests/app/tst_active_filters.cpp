// SPDX-License-Identifier: GPL-2.0-or-later
// "Active Directshow filters" around an encoding: the list shows what the wiring added while the
// graph runs and only the slots after the reset; those added elements open pages of their own,
// modal to the list window alone; a name outside ASCII survives the round trip.
#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "pipeline/settings_files.h"
#include "support/media.h"
#include "support/modal_dialog.h"
#include "ui/unit2.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

const QStringList kSlotNames{"FileSource", "Video", "Audio", "Scaler", "Filesave", "Muxer"};

QStringList Listed(const TForm2& form2) {
    QStringList names;
    for (int i = 0; i < form2.ListBox1->count(); ++i) names << form2.ListBox1->item(i)->text();
    return names;
}

// Double-clicks `name` in the list; once a frame is up, runs `inside`, then closes it.
// Returns whether a frame appeared.
bool DoubleClick(TForm2& form2, const QString& name, const std::function<void(QDialog*)>& inside) {
    const auto found = form2.ListBox1->findItems(name, Qt::MatchExactly);
    if (found.size() != 1) return false;
    form2.ListBox1->setCurrentItem(found.front());
    return WithModalDialog([&] { form2.ListBox1DblClick(); }, inside);
}

}  // namespace

class ActiveFiltersTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        SetSettingsFolder(dir_.path().toStdString());
        // Long enough that the run still goes on when the added element's page is opened.
        QVERIFY(MakeClip("mjpeg-pcm.avi", dir_.filePath("clip.avi"), 20.0).isEmpty());
    }

    void listAroundAnEncoding() {
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        TForm2 form2(&form.FilterGraph, &form);
        form.SetForm2(&form2);
        form.show();
        form.Edit1->setText(dir_.filePath("clip.avi"));
        form.Edit2->setText(dir_.filePath("out.mpg"));

        // The list as the run begins (a short run may end before a poll).
        QStringList during;
        connect(&form.Job(), &ConversionJob::started, this, [&] {
            form.Button9Click();
            during = Listed(form2);
        });
        form.Button7Click();
        QTRY_VERIFY_WITH_TIMEOUT(form.Job().CurrentState() != ConversionJob::State::Examining, 30000);
        for (const QString& slot : kSlotNames) QVERIFY2(during.contains(slot), qPrintable(slot));
        QStringList added = during;
        for (const QString& slot : kSlotNames) added.removeAll(slot);
        QVERIFY2(!added.isEmpty(), qPrintable(during.join(", ")));

        // An element the wiring added has a page made from its properties; its frame belongs
        // to the list window, and the main window stays usable meanwhile. The encoding may end
        // while the frame is open: the frame stays on the old element until closed.
        int mainWindowClicks = 0;
        connect(form.Button9, &QPushButton::clicked, [&] { ++mainWindowClicks; });
        QVERIFY(DoubleClick(form2, added.front(), [&](QDialog* frame) {
            QCOMPARE(frame->windowTitle(), added.front());
            QCOMPARE(frame->parentWidget(), &form2);
            QCOMPARE(frame->windowModality(), Qt::WindowModal);
            QVERIFY(frame->findChild<QTabWidget*>()->count() >= 1);
            QTest::mouseClick(form.Button9, Qt::LeftButton);
            QCOMPARE(mainWindowClicks, 1);
            QTRY_VERIFY_WITH_TIMEOUT(form.Memo1->toPlainText().contains("EC_COMPLETE"), 60000);
        }));
        QTRY_VERIFY_WITH_TIMEOUT(form.Memo1->toPlainText().contains("EC_COMPLETE"), 60000);

        // The snapshot stays until the window is shown again; then only the slots are left.
        QCOMPARE(Listed(form2), during);
        QVERIFY(!DoubleClick(form2, added.front(), [](QDialog*) {}));
        form2.hide();
        form.Button9Click();
        QCOMPARE(Listed(form2), kSlotNames);
        form.SetForm2(nullptr);
    }

    // A filter named outside ASCII is listed under its name and found again by it.
    void nonAsciiNameSurvives() {
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        TForm2 form2(&form.FilterGraph, &form);
        const QString name = "Vidéo ✓ 日本";
        GstElement* element = gst_element_factory_make("identity", name.toUtf8().constData());
        QVERIFY(gst_bin_add(GST_BIN(form.FilterGraph.GraphManager()), element));
        form2.show();
        QVERIFY(Listed(form2).contains(name));
        QVERIFY(DoubleClick(form2, name, [&](QDialog* frame) { QCOMPARE(frame->windowTitle(), name); }));
    }
};

QTEST_MAIN(ActiveFiltersTest)
#include "tst_active_filters.moc"
