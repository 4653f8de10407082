// SPDX-License-Identifier: GPL-2.0-or-later
// The settings pages as the main window's buttons open them: automatic values read "Automatic",
// the texts that depend on the output kind follow the kind chosen, the frame has the window's
// font and gives its first field the keyboard, the Audio page shows one bit-rate row (the
// chosen codec's), tips are on their fields, and Return presses the focused button.
#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "filters/multiplexer/multiplexer.h"
#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"
#include "support/modal_dialog.h"
#include "support/test_support.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

// Presses `button`; once the frame is up, runs `inside` on it, then cancels it if still open.
void WithPages(QPushButton* button, const std::function<void(QDialog*)>& inside) {
    QVERIFY(WithModalDialog([&] { button->click(); }, inside));
}

QPushButton* ButtonNamed(TForm1& form, const QString& caption) {
    for (QPushButton* b : {form.Button3, form.Button4, form.Button5, form.Button6})
        if (b->text() == caption) return b;
    return nullptr;
}

// The captions of the rows the frame shows (hidden rows left out).
QStringList ShownCaptions(QDialog* frame) {
    QStringList captions;
    for (auto* form : frame->findChildren<QFormLayout*>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem* caption = form->itemAt(row, QFormLayout::LabelRole);
            auto* text = caption ? qobject_cast<QLabel*>(caption->widget()) : nullptr;
            if (text && text->isVisibleTo(frame)) captions << text->text();
        }
    }
    return captions;
}

QString StatusOf(QDialog* frame) {
    auto* status = frame->findChild<QLabel*>("PageStatus");
    return status ? status->text() : QString();
}

}  // namespace

class SettingsPagesTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    std::unique_ptr<FilterRegistry> registry_;

    // Stores `kind` as the output kind the next START writes, as the Muxer button would.
    // Empty when stored, else why not.
    [[nodiscard]] QString ChooseKind(int kind) {
        auto muxer = MultiplexerFilter::Create();
        if (const std::string refused = muxer->SetKind(std::uint8_t(kind)); !refused.empty()) return QString::fromStdString(refused);
        if (!SaveSettings(QueryInterface<IPersistStream>(muxer.get()), SettingsPath(kMuxerConfig)).has_value())
            return "the multiplexer's settings cannot be saved";
        return {};
    }

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        SetSettingsFolder(dir_.path().toStdString());
        registry_ = std::make_unique<FilterRegistry>(MakeStandardRegistry());
    }
    void init() {
        for (const char* name : {"videoconfig.cfg", "audioconfig.cfg", "scalerconfig.cfg", "muxerconfig.cfg"})
            QFile::remove(dir_.filePath(name));
    }

    // A value that means "chosen automatically" says so; the arrows step from it to the least
    // value a user may set, and back.
    void automaticValuesReadAutomatic_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("leastManual");
        QTest::addColumn<QString>("range");
        QTest::newRow("bit rate") << "Bit rate" << 100 << "(Automatic, or 100 to 50000 kbit/s)";
        QTest::newRow("maximum bit rate") << "Maximum bit rate" << 100 << "(Automatic, or 100 to 80000 kbit/s)";
        QTest::newRow("GOP length") << "GOP length" << 1 << "(Automatic, or 1 to 300 frames)";
    }
    void automaticValuesReadAutomatic() {
        QFETCH(QString, label);
        QFETCH(int, leastManual);
        QFETCH(QString, range);
        TForm1 form(*registry_);
        WithPages(form.Button3, [&](QDialog* frame) {
            QWidget* row = EditorOf(frame, label);
            QVERIFY(row);
            auto* spin = row->findChild<QSpinBox*>();
            QVERIFY(spin);
            QCOMPARE(spin->value(), 0);
            QCOMPARE(spin->text(), QString("Automatic"));
            QCOMPARE(row->findChild<QLabel*>("Range")->text(), range);
            spin->stepUp();
            QCOMPARE(spin->value(), leastManual);
            spin->stepDown();
            QCOMPARE(spin->text(), QString("Automatic"));
        });
    }

    // The pages name what "automatic" picks for the kind the Muxer page holds, before any START.
    void automaticFollowsTheChosenKind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("automatic");
        QTest::newRow("AVI video") << 5 << "Video" << "Automatic (MPEG-4 Part 2 for AVI)";
        QTest::newRow("MP4 AVC video") << 8 << "Video" << "Automatic (H.264 for MP4 AVC)";
        QTest::newRow("VCD video") << 2 << "Video" << "Automatic (MPEG-1 for VCD)";
        QTest::newRow("AVI sound") << 5 << "Audio" << "Automatic (MPEG-1 Layer III for AVI)";
        QTest::newRow("DVD sound") << 4 << "Audio" << "Automatic (AC-3 for DVD)";
        QTest::newRow("program stream sound") << 0 << "Audio" << "Automatic (MPEG-1 Layer II for MPEG-2 program stream)";
    }
    void automaticFollowsTheChosenKind() {
        QFETCH(int, kind);
        QFETCH(QString, button);
        QFETCH(QString, automatic);
        QCOMPARE(ChooseKind(kind), QString());
        TForm1 form(*registry_);
        WithPages(ButtonNamed(form, button), [&](QDialog* frame) {
            auto* codec = qobject_cast<QComboBox*>(EditorOf(frame, "Codec"));
            QVERIFY(codec);
            QCOMPARE(codec->itemText(0), automatic);
        });
    }

    // The Muxer page's status follows the kind shown, before it is applied.
    void muxerStatusFollowsTheKindShown() {
        TForm1 form(*registry_);
        WithPages(form.Button6, [&](QDialog* frame) {
            auto* kind = qobject_cast<QComboBox*>(EditorOf(frame, "Output kind"));
            QVERIFY(kind);
            QVERIFY2(StatusOf(frame).contains("MPEG-2 video, MPEG-1 Layer II sound"), qPrintable(StatusOf(frame)));
            kind->setCurrentIndex(5);
            QVERIFY2(StatusOf(frame).contains("Container: avimux"), qPrintable(StatusOf(frame)));
            QVERIFY2(StatusOf(frame).contains("MPEG-4 Part 2 video, MPEG-1 Layer III sound"), qPrintable(StatusOf(frame)));
            kind->setCurrentIndex(2);
            QVERIFY2(StatusOf(frame).contains("VCD: MPEG-1 352 × 288"), qPrintable(StatusOf(frame)));
        });
    }

    // The frames speak in the main window's font and put the keyboard on their first field.
    void frameHasTheWindowsFontAndFocusOnTheFirstField_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("first");
        QTest::newRow("Video") << "Video" << "Codec";
        QTest::newRow("Audio") << "Audio" << "Codec";
        QTest::newRow("Scaler") << "Scaler" << "Output size";
        QTest::newRow("Muxer") << "Muxer" << "Output kind";
    }
    void frameHasTheWindowsFontAndFocusOnTheFirstField() {
        QFETCH(QString, button);
        QFETCH(QString, first);
        TForm1 form(*registry_);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        WithPages(ButtonNamed(form, button), [&](QDialog* frame) {
            QCOMPARE(frame->font().families(), form.font().families());
            QCOMPARE(frame->font().pixelSize(), form.font().pixelSize());
            QCOMPARE(frame->findChild<QLabel*>("PageStatus")->font().pixelSize(), form.font().pixelSize());
            QCOMPARE(frame->focusWidget(), EditorOf(frame, first));
        });
    }

    // One bit-rate row: the one of the codec chosen, or of the one "automatic" picks; it changes
    // with the codec shown.
    void oneBitRateRowForTheCodec_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("codecShown");
        QTest::addColumn<QString>("row");
        QTest::newRow("automatic on the program stream") << 0 << 0 << "MPEG-1 Layer II bit rate";
        QTest::newRow("automatic on DVD") << 4 << 0 << "AC-3 bit rate";
        QTest::newRow("automatic on MP4") << 7 << 0 << "AAC bit rate";
        QTest::newRow("automatic on ASF") << 6 << 0 << "WMA 2 bit rate";
        QTest::newRow("Layer III chosen on AVI") << 5 << 2 << "MPEG-1 Layer III bit rate";
        QTest::newRow("AAC chosen where it cannot go") << 2 << 3 << "MPEG-1 Layer II bit rate";
    }
    void oneBitRateRowForTheCodec() {
        QFETCH(int, kind);
        QFETCH(int, codecShown);
        QFETCH(QString, row);
        QCOMPARE(ChooseKind(kind), QString());
        TForm1 form(*registry_);
        WithPages(form.Button4, [&](QDialog* frame) {
            qobject_cast<QComboBox*>(EditorOf(frame, "Codec"))->setCurrentIndex(codecShown);
            const QStringList rates = ShownCaptions(frame).filter("bit rate");
            QCOMPARE(rates, QStringList{row});
        });
    }

    // Each tip a page gives is on its field when the frame shows it.
    void tipsAreOnTheirFields_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("tip");
        QTest::newRow("output kind") << "Muxer" << "Output kind" << "VCD, SVCD and DVD set the picture size";
        QTest::newRow("video bit rate") << "Video" << "Bit rate" << "Automatic: the disc's rate";
        QTest::newRow("GPU") << "Video" << "Use the GPU encoder when available (VA-API)" << "Use GPU if possible";
        QTest::newRow("sound codec") << "Audio" << "Codec" << "Discs take Layer II";
        QTest::newRow("scaler size") << "Scaler" << "Output size" << "Discs take only their own sizes";
    }
    void tipsAreOnTheirFields() {
        QFETCH(QString, button);
        QFETCH(QString, label);
        QFETCH(QString, tip);
        TForm1 form(*registry_);
        WithPages(ButtonNamed(form, button), [&](QDialog* frame) {
            QWidget* editor = EditorOf(frame, label);
            QVERIFY(editor);
            QVERIFY2(editor->toolTip().contains(tip), qPrintable(editor->toolTip()));
        });
    }

    // Return on a focused button presses it, in the frame as in the main window.
    void returnPressesTheFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }
    void returnPressesTheFocusedButton() {
        QFETCH(int, key);
        TForm1 form(*registry_);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The frame: Cancel focused, Return closes it without handing anything over.
        bool closedByKey = false;
        WithPages(form.Button3, [&](QDialog* frame) {
            QWidget* rate = EditorOf(frame, "Rate control");
            qobject_cast<QComboBox*>(rate)->setCurrentIndex(1);
            QPushButton* cancel = frame->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
            cancel->setFocus();
            QTest::keyClick(cancel, Qt::Key(key));
            closedByKey = !frame->isVisible();
        });
        QVERIFY(closedByKey);
        const QByteArray saved = ReadAll(dir_.filePath("videoconfig.cfg"));
        QCOMPARE(saved.size(), 64);
        QCOMPARE(int(saved[9]), 0);  // the rate control shown was not handed over
        // The main window: a focused button is clicked, as Space clicks it.
        int clicks = 0;
        connect(form.Button8, &QPushButton::clicked, this, [&] { ++clicks; });
        form.Button8->setFocus();
        QTest::keyClick(form.Button8, Qt::Key(key));
        QCOMPARE(clicks, 1);
        QTest::keyClick(form.Button8, Qt::Key_Space);
        QCOMPARE(clicks, 2);
        // A focused settings button opens its frame on Return.
        form.Button4->setFocus();
        QString title;
        QVERIFY(WithModalDialog([&] { QTest::keyClick(form.Button4, Qt::Key(key)); },
                                [&](QDialog* frame) { title = frame->windowTitle(); }));
        QCOMPARE(title, QString("Audio"));
    }
};

QTEST_MAIN(SettingsPagesTest)
#include "tst_settings_pages.moc"
