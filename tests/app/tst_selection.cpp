// SPDX-License-Identifier: GPL-2.0-or-later
// Choosing the input and output: the two file dialogs behind "Input File" and "Output File", and
// files dropped on the window.
#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "filters/multiplexer/multiplexer.h"
#include "pipeline/filter_slots.h"
#include "pipeline/output_name.h"
#include "pipeline/settings_files.h"
#include "support/modal_dialog.h"
#include "support/test_support.h"
#include "ui/file_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

// Runs `action`, and once a file dialog is up, `inside` on it; a dialog still open afterwards is
// cancelled. Returns whether a dialog appeared.
bool WithFileDialog(const std::function<void()>& action, const std::function<void(QFileDialog*)>& inside) {
    return testing::WithModalDialog(action, [&](QDialog* dialog) {
        if (auto* files = qobject_cast<QFileDialog*>(dialog)) inside(files);
    });
}

QLineEdit* NameBox(QFileDialog* dialog) { return dialog->findChild<QLineEdit*>("fileNameEdit"); }

void Confirm(QFileDialog* dialog, const QString& name) {
    NameBox(dialog)->setText(name);
    QMetaObject::invokeMethod(dialog, "accept");
}

// Drags the files onto an empty spot of the window and drops them there; true when the window
// took both the drag and the drop.
[[nodiscard]] bool Drop(QWidget* window, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    const QPoint spot(200, 110);
    QDragEnterEvent enter(spot, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(spot), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

// Writes a multiplexer state of `kind` into muxerconfig.cfg; true when written.
[[nodiscard]] bool StoreMuxerKind(std::uint8_t kind) {
    auto muxer = MultiplexerFilter::Create();
    return muxer->SetKind(kind).empty() && SaveSettings(muxer.get(), SettingsPath(kMuxerConfig), false);
}

}  // namespace

class SelectionTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QTemporaryDir media_;

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        SetSettingsFolder(dir_.path().toStdString());
        QDir(media_.path()).mkdir("video");
        QVERIFY(WriteAll(media_.filePath("video/out.mpg"), {}));
    }
    void init() { QFile::remove(dir_.filePath("muxerconfig.cfg")); }

    // The two dialogs through a run: titles, rows, the default extension, where each one starts,
    // and cancels that change nothing.
    void dialogs() {
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        form.Edit1->setText(media_.filePath("video/typed.avi"));
        const QString video = media_.filePath("video");

        // Nothing returned yet: the output dialog gets no folder, whatever Edit1 holds.
        QVERIFY(WithFileDialog([&] { form.Button2Click(); }, [&](QFileDialog* d) {
            QCOMPARE(d, form.SaveDialog1);
            QCOMPARE(d->windowTitle(), QString("Select OUTPUT Video File"));
        }));
        QVERIFY(form.SaveDialog1->InitialDir.isEmpty());
        QCOMPARE(form.Edit2->text(), QString());

        // An input at the root makes the root the output dialog's folder.
        QVERIFY(WithFileDialog([&] { form.Button1Click(); }, [&](QFileDialog* d) {
            QCOMPARE(d, form.OpenDialog);
            QCOMPARE(d->windowTitle(), QString("Select INPUT Video File"));
            QCOMPARE(d->selectedNameFilter(), QString("AVI Files (*.avi)"));
            Confirm(d, "/mpegconv-no-such-clip.avi");
        }));
        QCOMPARE(form.Edit1->text(), QString("/mpegconv-no-such-clip.avi"));
        QVERIFY(WithFileDialog([&] { form.Button2Click(); }, [&](QFileDialog* d) {
            QCOMPARE(d->directory().absolutePath(), QString("/"));
        }));
        QCOMPARE(form.SaveDialog1->InitialDir, QString("/"));

        // A name typed without an extension gets "avi"; the file need not exist; the row chosen
        // is kept for the next opening.
        QVERIFY(WithFileDialog([&] { form.Button1Click(); }, [&](QFileDialog* d) {
            auto* types = d->findChild<QComboBox*>("fileTypeCombo");
            types->setCurrentIndex(1);
            emit types->activated(1);
            emit types->textActivated(types->itemText(1));
            Confirm(d, video + "/new clip");
        }));
        QCOMPARE(form.Edit1->text(), video + "/new clip.avi");

        // The output dialog opens in the input's folder; an existing file is taken without a
        // question.
        QVERIFY(WithFileDialog([&] { form.Button2Click(); }, [&](QFileDialog* d) {
            QCOMPARE(d->directory().absolutePath(), video);
            Confirm(d, "out.mpg");
            QVERIFY(!d->isVisible());
        }));
        QCOMPARE(form.SaveDialog1->InitialDir, video);
        QCOMPARE(form.Edit2->text(), video + "/out.mpg");

        // Each dialog starts on the file it returned last; a cancel leaves the boxes alone.
        QVERIFY(WithFileDialog([&] { form.Button1Click(); }, [&](QFileDialog* d) {
            QCOMPARE(d->selectedNameFilter(), QString("MPEG Files (*.mpg; *.mpeg)"));
            QCOMPARE(d->directory().absolutePath(), video);
            QCOMPARE(NameBox(d)->text(), QString("new clip.avi"));
            NameBox(d)->setText("something else.avi");
            d->reject();
        }));
        QCOMPARE(form.Edit1->text(), video + "/new clip.avi");
        QCOMPARE(form.OpenDialog->FileName(), video + "/new clip.avi");
        QVERIFY(WithFileDialog([&] { form.Button2Click(); }, [&](QFileDialog* d) {
            QCOMPARE(NameBox(d)->text(), QString("out.mpg"));
            d->reject();
        }));
        QCOMPARE(form.Edit2->text(), video + "/out.mpg");
    }

    // A drop takes the first file whole and proposes a stamped name with the live
    // multiplexer's extension.
    void dropProposesAStampedName_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("base");  // the proposal before "_<stamp>.mpg"
        const QString m = "/media/clips/";
        QTest::newRow("three files: the first counts") << QStringList{m + "take.avi", m + "b.avi", m + "c.avi"}
                                                       << m + "take";
        QTest::newRow("no extension") << QStringList{m + "take"} << m + "take";
        QTest::newRow("dotted folder") << QStringList{"/media/clips.avi/take.avi"} << "/media/clips.avi/take";
        QTest::newRow("trailing dot") << QStringList{m + "take."} << m + "take";
        const QString longName = m + QString(300, QChar(0x00E9)) + ".avi";  // longer than 254
        QTest::newRow("long non-ASCII path, taken whole") << QStringList{longName} << longName.chopped(4);
    }
    void dropProposesAStampedName() {
        QFETCH(QStringList, files);
        QFETCH(QString, base);
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        QList<QUrl> urls;
        for (const QString& f : files) urls << QUrl::fromLocalFile(f);

        const QString before = QString::fromStdString(DateTimeStampNow());
        QVERIFY(Drop(&form, urls));
        const QString after = QString::fromStdString(DateTimeStampNow());

        QCOMPARE(form.Edit1->text(), files.front());
        const QString proposed = form.Edit2->text();
        QVERIFY2(proposed.startsWith(base + "_") && proposed.endsWith(".mpg"), qPrintable(proposed));
        const QString stamp = proposed.mid(base.size() + 1).chopped(4);
        QCOMPARE(stamp.size(), 15);
        QVERIFY2(stamp >= before && stamp <= after, qPrintable(stamp));
    }

    // The live multiplexer decides, not muxerconfig.cfg: at start-up its own initial kind,
    // after the Muxer button has loaded the file, the stored kind.
    void dropUsesTheLiveMultiplexersKind() {
        QVERIFY(StoreMuxerKind(5));
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        QVERIFY(Drop(&form, {QUrl::fromLocalFile("/media/take.avi")}));
        QVERIFY2(form.Edit2->text().endsWith(".mpg"), qPrintable(form.Edit2->text()));

        QTimer::singleShot(0, [] {
            QTRY_VERIFY(qobject_cast<QDialog*>(QApplication::activeModalWidget()));
            QApplication::activeModalWidget()->close();
        });
        form.Button6Click();
        QVERIFY(Drop(&form, {QUrl::fromLocalFile("/media/take.avi")}));
        QVERIFY2(form.Edit2->text().endsWith(".avi"), qPrintable(form.Edit2->text()));
    }

    // Without a multiplexer the input is still taken and the output stays as it was.
    void dropWithoutMultiplexerKeepsTheOutput() {
        FilterRegistry registry = MakeStandardRegistry();
        registry.Register(moniker::Muxer, {});  // a filter that cannot be made
        TForm1 form(registry);
        QVERIFY(!form.Muxer.Instance());
        form.Edit2->setText("/out/kept.mpg");
        QVERIFY(Drop(&form, {QUrl::fromLocalFile("/media/take.avi")}));
        QCOMPARE(form.Edit1->text(), QString("/media/take.avi"));
        QCOMPARE(form.Edit2->text(), QString("/out/kept.mpg"));
    }

    // The window comes to the front after a drop.
    void dropBringsTheWindowToTheFront() {
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        form.show();
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &other);
        QVERIFY(Drop(&form, {QUrl::fromLocalFile("/media/take.avi")}));
        QTRY_COMPARE(QApplication::activeWindow(), &form);
    }
};

QTEST_MAIN(SelectionTest)
#include "tst_selection.moc"
