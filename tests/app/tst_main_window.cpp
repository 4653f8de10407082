// SPDX-License-Identifier: GPL-2.0-or-later
// The main window as it comes up: its controls and their places, what FormCreate sets up, the
// refusal to work without the video encoder, and the list of the graph's filters.
#include "app/cursor_table.h"
#include "app/logo.h"
#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"
#include "platform/fpu.h"
#include "support/message_box_watch.h"
#include "support/test_support.h"
#include "ui/unit2.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <clocale>
#include <memory>
#include <thread>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

// Text shown by a button, label or line edit; a null QString for any other widget, such as the
// image or the memo.
QString CaptionOf(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    return QString();
}

// The next widget after `w` in the focus chain that Tab stops at.
QWidget* NextTabStop(QWidget* w) {
    // Walks the focus chain starting after w and gives up on coming back to w, so a chain without
    // another stop cannot loop forever; widgets that take no Tab focus, or are disabled, are
    // passed over.
    for (QWidget* n = w->nextInFocusChain(); n && n != w; n = n->nextInFocusChain())
        if ((n->focusPolicy() & Qt::TabFocus) && n->isEnabled()) return n;
    return nullptr;
}

}  // namespace

// One window, built in initTestCase under a German default locale, is shared by most test
// functions; those needing another registry or settings folder build their own window and restore
// what they changed.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        QVERIFY(settings_.isValid());
        // All settings files of the shared window live in this temporary folder, so a developer's
        // own settings are never read or written.
        SetSettingsFolder(settings_.path().toStdString() + "/");
        // A decimal comma before the window comes up: FormCreate must put "." back.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Starts from the default control word, so formCreateEnvironment can see that building the
        // window set kWindowFpuControlWord.
        SetFpuControlWord(kDefaultFpuControlWord);
        registry_ = std::make_unique<FilterRegistry>(MakeStandardRegistry());
        // The watch covers the constructor only: with the standard registry, building the window
        // must raise no box at all.
        MessageBoxWatch watch;
        form_ = std::make_unique<TForm1>(*registry_);
        QVERIFY2(!watch.seen(), qPrintable("unexpected message: " + watch.first.text));
    }

    // Destroys the window once the last test function has run, while the registry it was built
    // from still exists.
    void cleanupTestCase() { form_.reset(); }

    void window() {
        TForm1& form = *form_;
        QCOMPARE(form.windowTitle(), QString("mpegconv"));
        QCOMPARE(form.size(), QSize(389, 277));
        QCOMPARE(form.minimumSize(), QSize(389, 277));
        // Minimum and maximum equal to the size: the window cannot be resized.
        QCOMPARE(form.maximumSize(), QSize(389, 277));
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QCOMPARE(form.font().pixelSize(), 12);
        QCOMPARE(form.font().families().value(0), QString("Segoe UI"));
        QVERIFY(form.acceptDrops());
    }

    void controls_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("geometry");
        // Label2 sizes itself to its caption: its width is checked against the text.
        const int autoWidth = -1;
        // A null caption (QString()) skips the caption check; "" is an empty, non-null string, so
        // for Edit1, Edit2 and label1 an empty text is required.
        QTest::newRow("Image1") << QString() << QRect(318, 64, 64, 64);
        QTest::newRow("Label2") << "Pellund" << QRect(326, 140, autoWidth, 15);
        QTest::newRow("Memo1") << QString() << QRect(2, 172, 384, 65);
        QTest::newRow("ProgressBar1") << QString() << QRect(2, 258, 384, 16);
        QTest::newRow("Edit1") << "" << QRect(2, 8, 306, 23);
        QTest::newRow("Edit2") << "" << QRect(2, 32, 306, 23);
        QTest::newRow("Button1") << "Input File" << QRect(312, 8, 75, 21);
        QTest::newRow("Button2") << "Output File" << QRect(312, 32, 75, 21);
        QTest::newRow("Button3") << "Video" << QRect(2, 64, 65, 25);
        QTest::newRow("Button4") << "Audio" << QRect(82, 64, 65, 25);
        QTest::newRow("Button5") << "Scaler" << QRect(162, 64, 65, 25);
        QTest::newRow("Button6") << "Muxer" << QRect(242, 64, 65, 25);
        QTest::newRow("Button7") << "START" << QRect(2, 136, 75, 25);
        QTest::newRow("Button8") << "STOP" << QRect(118, 136, 75, 25);
        QTest::newRow("label1") << "" << QRect(2, 240, 384, 16);
        QTest::newRow("CheckBox1") << "Use GPU if possible" << QRect(3, 104, 150, 17);
        QTest::newRow("Button9") << "Filter check" << QRect(232, 136, 75, 25);
    }

    void controls() {
        QFETCH(QString, caption);
        QFETCH(QRect, geometry);
        // The row's tag is the widget's objectName, so every row names a control that must exist
        // under that exact name.
        auto* w = form_->findChild<QWidget*>(QTest::currentDataTag());
        QVERIFY(w);
        // Each control sits directly on the window, not inside a container, so its geometry is in
        // the window's coordinates.
        QCOMPARE(w->parentWidget(), form_.get());
        if (!caption.isNull()) QCOMPARE(CaptionOf(w), caption);
        if (geometry.width() < 0) {
            // With a caption 40 pixels wide the width must be between 40 and 44; the expected
            // rectangle then takes the actual width, so only x, y and height are compared exactly.
            const int textWidth = w->fontMetrics().horizontalAdvance(CaptionOf(w));
            QVERIFY(w->width() >= textWidth && w->width() <= textWidth + 4);
            geometry.setWidth(w->width());
        }
        QCOMPARE(w->geometry(), geometry);
    }

    void controlSettings() {
        TForm1& form = *form_;
        QVERIFY(form.Memo1->isReadOnly());
        QCOMPARE(form.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(form.ProgressBar1->minimum(), 0);
        QCOMPARE(form.ProgressBar1->maximum(), 100);
        QVERIFY(!form.ProgressBar1->isTextVisible());
        QCOMPARE(form.label1->frameShape(), QFrame::Panel);
        QCOMPARE(form.label1->frameShadow(), QFrame::Sunken);
        QVERIFY(form.CheckBox1->isChecked());
        QVERIFY(form.Label2->font().underline());
        QCOMPARE(form.Label2->palette().color(QPalette::WindowText), QColor(Qt::blue));
        QVERIFY(!form.Image1->pixmap().isNull());
        QCOMPARE(form.Timer1.Interval(), 100u);
        QCOMPARE(form.Timer1.Resolution(), 10u);
        // The timer is set up but not running while no conversion is going on.
        QVERIFY(!form.Timer1.Enabled());
    }

    void tabOrder() {
        const QStringList chain{"Edit1",   "Edit2",   "Button1", "Button2", "Button3",
                                "Button4", "Button5", "Button6", "Button7", "Button8",
                                "Memo1",   "CheckBox1", "Button9"};
        // i + 1 < size stops one short, so the last widget in the list, Button9, has no successor
        // checked.
        for (int i = 0; i + 1 < chain.size(); ++i) {
            auto* w = form_->findChild<QWidget*>(chain[i]);
            QVERIFY(w);
            QWidget* next = NextTabStop(w);
            QVERIFY(next);
            QCOMPARE(next->objectName(), chain[i + 1]);
        }
    }

    void formCreateEnvironment() {
        QCOMPARE(QLocale().decimalPoint(), QString("."));
        // The C library's locale must give "." too, not only Qt's, despite the German default set
        // in initTestCase.
        QCOMPARE(QString(std::localeconv()->decimal_point), QString("."));
#if defined(__i386__) || defined(__x86_64__)
        // Bit 6 of the x87 control word is reserved and always reads back as 1.
        QCOMPARE(FpuControlWord() & ~0x40u, unsigned(kWindowFpuControlWord));
#endif
        // The logo's white is keyed out at 96 DPI only.
        const bool at96 = LogoKeyedOut(form_->screen()->logicalDotsPerInch(), form_->screen()->devicePixelRatio());
        const QImage logo = form_->Image1->pixmap().toImage();
        // The bottom-left corner is transparent exactly when the white is keyed out; the centre
        // stays opaque either way.
        QCOMPARE(logo.pixelColor(0, logo.height() - 1).alpha() == 0, at96);
        QCOMPARE(logo.pixelColor(logo.width() / 2, logo.height() / 2).alpha(), 255);
    }

    // The density the logo is drawn at is the logical one times the device pixel ratio.
    void logoKeyedOutAtTheDesignDensityOnly_data() {
        QTest::addColumn<double>("dpi");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<bool>("keyedOut");
        QTest::newRow("96 DPI") << 96.0 << 1.0 << true;
        // Density is dpi times ratio: 96 × 2 = 192 and 96 × 1.25 = 120, neither of which is the
        // design density, so the white stays.
        QTest::newRow("96 DPI, ratio 2") << 96.0 << 2.0 << false;
        QTest::newRow("96 DPI, ratio 1.25") << 96.0 << 1.25 << false;
        QTest::newRow("120 DPI") << 120.0 << 1.0 << false;
        QTest::newRow("144 DPI") << 144.0 << 1.0 << false;
        // Expected keyed out as well, so a density a little under 96 still counts as the design
        // density.
        QTest::newRow("95.9 DPI") << 95.9 << 1.0 << true;
    }
    void logoKeyedOutAtTheDesignDensityOnly() {
        QFETCH(double, dpi);
        QFETCH(double, ratio);
        QFETCH(bool, keyedOut);
        QCOMPARE(LogoKeyedOut(dpi, ratio), keyedOut);
    }

    void cursorTableFollowsTheDisplay() {
        TForm1& form = *form_;
        QCOMPARE(form.Label2->cursor().shape(), Qt::PointingHandCursor);
        // Spoil the table and the label's cursor; a display change rebuilds both.
        ScreenCursors()[crHelp] = Qt::CrossCursor;
        ScreenCursors()[crDrag] = Qt::CrossCursor;
        form.Label2->setCursor(Qt::IBeamCursor);
        form.WMDisplayChange();
        QCOMPARE(ScreenCursor(crHelp), DefaultCursorTable().at(crHelp));
        // Every system cursor slot must hold its shape from kSystemCursors again.
        for (const auto& [slot, shape] : kSystemCursors) QCOMPARE(ScreenCursor(slot), shape);
        QCOMPARE(form.Label2->cursor().shape(), Qt::PointingHandCursor);
    }

    void timerTickPostsTimeMessage() {
        TForm1& form = *form_;
        int tag = 0;
        struct Spy : QObject {
            int* tag;
            explicit Spy(int* t) : tag(t) {}
            // Records the tag of each time message and returns false, so the event still reaches
            // the form.
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == TWMTimeMsgEvent::kType) *tag = static_cast<TWMTimeMsgEvent*>(e)->Tag();
                return false;
            }
        } spy(&tag);
        form.installEventFilter(&spy);
        const std::uint32_t before = form.TickCount.load();
        // Timer1Timer runs on another thread; after join, TickCount has gone up once and the
        // posted event waits in the queue.
        std::thread tick([&] { form.Timer1Timer(); });
        tick.join();
        QCOMPARE(form.TickCount.load(), before + 1);
        // QTRY_COMPARE spins the event loop until the posted event is delivered to the form and
        // seen by the spy.
        QTRY_COMPARE(tag, 999);
        // Pins the event type's number so that it cannot drift.
        QCOMPARE(int(TWMTimeMsgEvent::kType), 8235);
        form.removeEventFilter(&spy);
    }

    void dragAcceptsLocalFiles_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("local file") << QList<QUrl>{QUrl::fromLocalFile("/tmp/a.avi")} << true;
        QTest::newRow("web address") << QList<QUrl>{QUrl("https://example.org/a.avi")} << false;
        QTest::newRow("no addresses") << QList<QUrl>{} << false;
    }

    void dragAcceptsLocalFiles() {
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, accepted);
        QMimeData data;
        // Without addresses the drag still carries data, plain text, which must be refused.
        if (urls.isEmpty())
            data.setText("some text");
        else
            data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Cleared first, so only the form's drag handler can accept the event.
        enter.setAccepted(false);
        QCoreApplication::sendEvent(form_.get(), &enter);
        QCOMPARE(enter.isAccepted(), accepted);
    }

    void slotsHoldTheirFilters() {
        TForm1& form = *form_;
        QVERIFY(form.FilterGraph.Active());
        const auto all = form.Slots();
        // Slots() is in the same order as kSlotTable, so index i pairs each slot with its row.
        for (std::size_t i = 0; i < kSlotTable.size(); ++i) {
            const TFilter& slot = *all[i];
            QCOMPARE(slot.Name(), std::string(kSlotTable[i].name));
            QCOMPARE(slot.BaseFilter(), std::string(kSlotTable[i].moniker));
            const bool attached = kSlotTable[i].attachedAtLoad;
            // A slot attached at load has both the form's graph and an instance; any other slot
            // has neither.
            QCOMPARE(slot.FilterGraph() == &form.FilterGraph, attached);
            QCOMPARE(slot.Instance() != nullptr, attached);
        }
    }

    void filterListShowsTheGraph() {
        TForm1& form = *form_;
        TForm2 form2(&form.FilterGraph, &form);
        form.SetForm2(&form2);
        // Detaches the list window from the form before form2 is destroyed at the end of this
        // scope, even when a failing QCOMPARE returns early.
        auto cleanup = qScopeGuard([&] { form.SetForm2(nullptr); });
        QCOMPARE(form2.windowTitle(), QString("Active Directshow filters"));
        QCOMPARE(form2.size(), QSize(386, 238));
        // The list fills the whole window.
        QCOMPARE(form2.ListBox1->geometry(), form2.rect());
        QCOMPARE(form2.ListBox1->selectionMode(), QAbstractItemView::SingleSelection);

        QStringList names;
        auto listed = [&] {
            QStringList shown;
            for (int i = 0; i < form2.ListBox1->count(); ++i) shown << form2.ListBox1->item(i)->text();
            return shown;
        };
        const QStringList expected{"FileSource", "Video", "Audio", "Scaler", "Filesave", "Muxer"};

        form.Button9Click();
        QVERIFY(form2.isVisible());
        QCOMPARE(listed(), expected);
        // Lines 15 pixels apart, as designed.
        for (int i = 1; i < form2.ListBox1->count(); ++i)
            QCOMPARE(form2.ListBox1->visualItemRect(form2.ListBox1->item(i)).top() -
                         form2.ListBox1->visualItemRect(form2.ListBox1->item(i - 1)).top(),
                     TForm2::kLineHeight);
        QCOMPARE(TForm2::kLineHeight, 15);

        // Already shown: brought to the front only, the list is not refilled.
        form2.ListBox1->addItem("marker");
        form.Button9Click();
        QCOMPARE(listed(), expected + QStringList{"marker"});

        // Hidden and shown again: a fresh list.
        form2.close();
        QVERIFY(!form2.isVisible());
        form.Button9Click();
        QCOMPARE(listed(), expected);
    }

    void doubleClickOpensThePagesOfTheListedFilter() {
        TForm1& form = *form_;
        TForm2 form2(&form.FilterGraph, &form);
        form2.show();
        form2.ListBox1->addItem("NoSuchFilter");

        QString title;
        QWidget* owner = nullptr;
        Qt::WindowModality modality = Qt::NonModal;
        // ListBox1DblClick does not return while its frame is open, so this timer, which keeps
        // firing meanwhile, records the frame and rejects it to let the call return.
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            auto* frame = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!frame) return;
            title = frame->windowTitle();
            owner = frame->parentWidget();
            modality = frame->windowModality();
            frame->reject();
        });
        poll.start();

        // A name the graph does not hold opens nothing.
        form2.ListBox1->setCurrentRow(form2.ListBox1->count() - 1);
        form2.ListBox1DblClick();
        // title stays null because no frame appeared for the poll to record.
        QVERIFY(title.isNull());

        // Nothing selected: nothing happens.
        form2.ListBox1->clearSelection();
        form2.ListBox1DblClick();
        QVERIFY(title.isNull());

        // The encoder has settings pages: they open modal to the list window alone.
        const auto found = form2.ListBox1->findItems("Video", Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        form2.ListBox1->setCurrentItem(found.front());
        form2.ListBox1DblClick();
        QCOMPARE(title, QString("Video"));
        QCOMPARE(owner, &form2);
        QCOMPARE(modality, Qt::WindowModal);
    }

    // Return on a line opens its pages, as a double-click does.
    void returnOnALineOpensItsPages_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }
    void returnOnALineOpensItsPages() {
        QFETCH(int, key);
        TForm1& form = *form_;
        TForm2 form2(&form.FilterGraph, &form);
        form2.show();
        const auto found = form2.ListBox1->findItems("Audio", Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        form2.ListBox1->setCurrentItem(found.front());
        QString title;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            auto* frame = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!frame) return;
            title = frame->windowTitle();
            frame->reject();
        });
        poll.start();
        // The key is sent to the list itself, with the Audio line current.
        QTest::keyClick(form2.ListBox1, Qt::Key(key));
        QCOMPARE(title, QString("Audio"));
    }

    // Without the video encoder the window says so, is still built to the end, and the program
    // then leaves on its own.
    void missingEncoderEndsTheProgram() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString files = folder.filePath("filesconfig.cfg");
        // A comment line, CRLF line ends, and spaces around "=" on one line but not the other: the
        // reader must cope with all of them.
        const QByteArray content =
            "; last conversion\r\n[Files]\r\ninput = /media/clips/holiday 2019.avi\r\n"
            "output=/media/out/holiday.mpg\r\n";
        QVERIFY(WriteAll(files, content));
        // An old modification time: if the window wrote the file back, even unchanged, the time
        // would differ.
        const QDateTime stamp(QDate(2001, 2, 3), QTime(4, 5, 6));
        {
            QFile f(files);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        SetSettingsFolder(folder.path().toStdString() + "/");
        // Puts the shared settings folder back for the test functions that follow, whether this
        // one passes or fails.
        auto restore = qScopeGuard([&] { SetSettingsFolder(settings_.path().toStdString() + "/"); });

        FilterRegistry registry = MakeStandardRegistry();
        // An empty entry for the video encoder's moniker, so the Video slot cannot make its
        // filter.
        registry.Register(moniker::Video, {});  // a filter that cannot be made

        std::unique_ptr<TForm1> form;
        {
            MessageBoxWatch watch;
            form = std::make_unique<TForm1>(registry);
            QVERIFY(watch.seen());
            QCOMPARE(watch.first.title, QString("Error"));
            QCOMPARE(watch.first.text, QString("MPEG Encoder is not available, so this program can not be used!"));
            QCOMPARE(watch.first.icon, QMessageBox::Critical);
            QCOMPARE(watch.first.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(watch.first.ownerName, QString("Form1"));
            QCOMPARE(watch.first.fontPixels, 12);
            QCOMPARE(watch.first.fontFamily, QString("Segoe UI"));
            // Its owner is not on the screen yet: the box stands in the screen's middle.
            QVERIFY(!watch.first.screenArea.isEmpty());
            // The box's centre must be within 2 pixels (Manhattan distance) of the screen area's
            // centre.
            const QPoint offset = watch.first.frame.center() - watch.first.screenArea.center();
            QVERIFY2(offset.manhattanLength() <= 2,
                     qPrintable(QString("box at %1,%2").arg(watch.first.frame.x()).arg(watch.first.frame.y())));
        }
        // The window is built to the end: Video has no instance, yet the file names were still
        // read into the edits.
        QVERIFY(!form->Video.Instance());
        QCOMPARE(form->Edit1->text(), QString("/media/clips/holiday 2019.avi"));
        QCOMPARE(form->Edit2->text(), QString("/media/out/holiday.mpg"));

        // After 10 s the guard leaves the loop with 1 and marks the run as stuck, so a window that
        // never quits fails instead of hanging the test.
        bool stuck = false;
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [&] {
            stuck = true;
            QCoreApplication::exit(1);
        });
        guard.start(10000);
        // Returns when the application quits by itself; 0 shows that it did not leave through the
        // guard.
        const int result = QCoreApplication::exec();
        guard.stop();
        QVERIFY2(!stuck, "the application did not leave on its own");
        QCOMPARE(result, 0);

        // Content and modification time are both unchanged: leaving neither rewrote nor touched
        // the files settings.
        QCOMPARE(ReadAll(files), content);
        QCOMPARE(QFileInfo(files).lastModified(), stamp);
    }

private:
    // Members are destroyed in reverse order: form_ first, then the registry, then the settings
    // folder.
    QTemporaryDir settings_;
    std::unique_ptr<FilterRegistry> registry_;
    std::unique_ptr<TForm1> form_;
};

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
