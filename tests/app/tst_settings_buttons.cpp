// SPDX-License-Identifier: GPL-2.0-or-later
// The "Video", "Audio", "Scaler" and "Muxer" buttons: the settings file is loaded into the live
// filter, its pages are shown, and the state is saved back, whatever the user did in the pages;
// what is saved is what the next START encodes with.
#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "filters/multiplexer/multiplexer.h"
#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"
#include "platform/filter_interfaces.h"
#include "platform/property_pages.h"
#include "support/media.h"
#include "support/message_box_watch.h"
#include "support/modal_dialog.h"
#include "support/test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

#include <functional>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

// Runs `press`; once the property frame is up, runs `inside` on it, then cancels it if it is
// still open. Returns the frame's caption, null when no frame appeared.
QString WithFrame(const std::function<void()>& press, const std::function<void(QDialog*)>& inside = {}) {
    QString caption;
    WithModalDialog(press, [&](QDialog* dialog) {
        if (dialog->objectName() != "PropertyFrame") return;
        caption = dialog->windowTitle();
        if (inside) inside(dialog);
    });
    return caption;
}

QSpinBox* SpinOf(QDialog* frame, const QString& label) {
    QWidget* editor = EditorOf(frame, label);
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) return spin;
    return editor ? editor->findChild<QSpinBox*>() : nullptr;
}

void Press(QDialog* frame, QDialogButtonBox::StandardButton which) {
    frame->findChild<QDialogButtonBox*>()->button(which)->click();
}


QByteArray StateOf(const std::shared_ptr<IBaseFilter>& filter) {
    MemoryStream stream;
    if (auto* state = QueryInterface<IPersistStream>(filter.get())) state->Save(stream, false);
    return QByteArray(reinterpret_cast<const char*>(stream.bytes().data()), qsizetype(stream.bytes().size()));
}

// The value a field named `label` shows for `filter` (through the filter's own pages).
int FieldValue(const std::shared_ptr<IBaseFilter>& filter, const std::string& label) {
    auto* pages = QueryInterface<ISpecifyPropertyPages>(filter.get());
    if (!pages) return -1;
    for (const PropertyPage& page : pages->GetPages())
        for (const PropertyField& field : page.fields)
            if (field.label == label && field.get) return field.get();
    return -1;
}

// The video encoder's settings file as the user left it: 2500 kbit/s.
QByteArray SavedVideoState(FilterRegistry& registry) {
    std::shared_ptr<IBaseFilter> video = registry.CreateFilter(std::string(moniker::Video));
    auto* pages = QueryInterface<ISpecifyPropertyPages>(video.get());
    for (const PropertyPage& page : pages ? pages->GetPages() : std::vector<PropertyPage>{})
        for (const PropertyField& field : page.fields)
            if (field.label == "Bit rate" && field.set) field.set(2500);
    if (FieldValue(video, "Bit rate") != 2500) return {};
    return StateOf(video);
}

// The bytes of a state, damaged the way a disk, an editor or an older version leaves it.
QByteArray Damaged(QByteArray state, const QString& damage) {
    if (damage == "one byte changed") state[13] = char(state[13] ^ 0x02);  // the bit rate's, still a valid rate
    if (damage == "version byte") state[4] = char(state[4] + 1);
    if (damage == "cut short") state.chop(10);
    if (damage == "bytes after the state") state.append(QByteArray(100, '\0'));
    return state;
}

}  // namespace

class SettingsButtonsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString cfg(const char* name) const { return dir_.filePath(name); }

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        SetSettingsFolder(dir_.path().toStdString());
        // Noise keeps the encoder from undershooting the rate it is given.
        const QStringList noisy{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2,noise=alls=30:allf=t+u",
                                "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
                                "-c:v", "mjpeg", "-q:v", "3", "-c:a", "pcm_s16le", "-f", "avi"};
        QVERIFY(RunFfmpeg(noisy, dir_.filePath("clip.avi")).isEmpty());
    }
    void init() {
        for (const char* name : {"videoconfig.cfg", "audioconfig.cfg", "scalerconfig.cfg", "muxerconfig.cfg"})
            QFile::remove(cfg(name));
    }

    // The first press without a settings file shows the filter's own state and creates the
    // file with it; only "Muxer" touches the output name.
    void firstPressCreatesTheFile_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("edit2After");
        QTest::newRow("Video") << "Button3" << "videoconfig.cfg" << "/out/movie.avi";
        QTest::newRow("Audio") << "Button4" << "audioconfig.cfg" << "/out/movie.avi";
        QTest::newRow("Scaler") << "Button5" << "scalerconfig.cfg" << "/out/movie.avi";
        QTest::newRow("Muxer") << "Button6" << "muxerconfig.cfg" << "/out/movie.mpg";
    }
    void firstPressCreatesTheFile() {
        QFETCH(QString, button);
        QFETCH(QString, file);
        QFETCH(QString, edit2After);
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        form.Edit2->setText("/out/movie.avi");
        auto* b = form.findChild<QPushButton*>(button);
        const QString slot = QTest::currentDataTag();
        const TFilter* filter = nullptr;
        for (TFilter* s : form.Slots())
            if (QString::fromStdString(s->Name()) == slot) filter = s;
        QVERIFY(filter);
        const QByteArray initial = StateOf(filter->Instance());

        QCOMPARE(WithFrame([&] { QTest::mouseClick(b, Qt::LeftButton); }), slot);
        QCOMPARE(ReadAll(dir_.filePath(file)), initial);
        QCOMPARE(form.Edit2->text(), edit2After);
    }

    // Cancelling still saves the state as loaded and still gives the output the kind's extension.
    void muxerCancelledStillSavesAndRenames() {
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        form.Edit2->setText("/out/movie.avi");
        WithFrame([&] { form.Button6Click(); }, [](QDialog* frame) {
            auto* kind = qobject_cast<QComboBox*>(EditorOf(frame, "Output kind"));
            QVERIFY(kind);
            kind->setCurrentIndex(5);
            Press(frame, QDialogButtonBox::Cancel);
        });
        QCOMPARE(ReadAll(cfg("muxerconfig.cfg")).left(1), QByteArray(1, '\0'));
        QCOMPARE(form.Edit2->text(), QString("/out/movie.mpg"));

        // Confirmed: the new kind is saved and named; an empty output stays empty.
        WithFrame([&] { form.Button6Click(); }, [](QDialog* frame) {
            qobject_cast<QComboBox*>(EditorOf(frame, "Output kind"))->setCurrentIndex(6);
            Press(frame, QDialogButtonBox::Ok);
        });
        QCOMPARE(ReadAll(cfg("muxerconfig.cfg")).left(1), QByteArray(1, '\6'));
        QCOMPARE(form.Edit2->text(), QString("/out/movie.asf"));
        form.Edit2->clear();
        WithFrame([&] { form.Button6Click(); });
        QCOMPARE(form.Edit2->text(), QString());
        QCOMPARE(ReadAll(cfg("muxerconfig.cfg")).left(1), QByteArray(1, '\6'));
    }

    // Without the multiplexer the button shows nothing and changes nothing.
    void muxerMissingChangesNothing() {
        QVERIFY(WriteAll(cfg("muxerconfig.cfg"), "kept as it was"));
        FilterRegistry registry = MakeStandardRegistry();
        registry.Register(moniker::Muxer, {});  // a filter that cannot be made
        TForm1 form(registry);
        form.Edit2->setText("/out/movie.avi");
        QVERIFY(WithFrame([&] { form.Button6Click(); }).isNull());
        QCOMPARE(ReadAll(cfg("muxerconfig.cfg")), QByteArray("kept as it was"));
        QCOMPARE(form.Edit2->text(), QString("/out/movie.avi"));
    }

    // A settings file that cannot be read is said on the page and survives it: Cancel leaves it
    // byte for byte, and so does OK unless the user agrees to replace it, which keeps the old
    // bytes as videoconfig.cfg.bak.
    void damagedFileSurvivesThePage_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("close");   // Cancel, or OK with the answer to the question
        QTest::newRow("one byte changed, Cancel") << "one byte changed" << "Cancel";
        QTest::newRow("version byte, Cancel") << "version byte" << "Cancel";
        QTest::newRow("cut short, Cancel") << "cut short" << "Cancel";
        QTest::newRow("bytes after the state, Cancel") << "bytes after the state" << "Cancel";
        QTest::newRow("one byte changed, OK, not replaced") << "one byte changed" << "OK No";
        QTest::newRow("one byte changed, OK, replaced") << "one byte changed" << "OK Yes";
    }
    void damagedFileSurvivesThePage() {
        QFETCH(QString, damage);
        QFETCH(QString, close);
        FilterRegistry registry = MakeStandardRegistry();
        const QByteArray saved = SavedVideoState(registry);
        QVERIFY(!saved.isEmpty());
        const QByteArray damaged = Damaged(saved, damage);
        QVERIFY(WriteAll(cfg("videoconfig.cfg"), damaged));
        QFile::remove(cfg("videoconfig.cfg.bak"));
        TForm1 form(registry);

        QString note;
        int edited = -1;
        const bool replace = close == "OK Yes";
        MessageBoxWatch question([&](QMessageBox* box) {
            box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        WithFrame([&] { form.Button3Click(); }, [&](QDialog* frame) {
            auto* label = frame->findChild<QLabel*>("FileNote");
            note = label && label->isVisible() ? label->text() : QString();
            QSpinBox* rate = SpinOf(frame, "Bit rate");
            QVERIFY(rate);
            rate->setValue(3000);
            edited = 3000;
            Press(frame, close == "Cancel" ? QDialogButtonBox::Cancel : QDialogButtonBox::Ok);
        });
        QCOMPARE(edited, 3000);
        QVERIFY2(note.startsWith("The settings file " + cfg("videoconfig.cfg") + " cannot be used: "), qPrintable(note));
        QVERIFY2(note.contains("Cancel leaves the file as it is"), qPrintable(note));
        // Asked only after OK.
        QCOMPARE(question.texts.size(), close == "Cancel" ? 0 : 1);
        if (replace) {
            QCOMPARE(ReadAll(cfg("videoconfig.cfg.bak")), damaged);
            std::shared_ptr<IBaseFilter> fresh = registry.CreateFilter(std::string(moniker::Video));
            QVERIFY(LoadSettings(QueryInterface<IPersistStream>(fresh.get()), SettingsPath(kVideoConfig)));
            QCOMPARE(FieldValue(fresh, "Bit rate"), 3000);
        } else {
            QCOMPARE(ReadAll(cfg("videoconfig.cfg")), damaged);
            QVERIFY(!QFile::exists(cfg("videoconfig.cfg.bak")));
        }
    }

    // START does not encode with settings other than the user's: a settings file that cannot be
    // used, or a settings folder that cannot be entered, stops it with the reason, and nothing is
    // written.
    void startRefusesUnusableSettings_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("message");
        QTest::newRow("damaged video settings") << "damaged" << "The settings file %1/videoconfig.cfg cannot be used: ";
        QTest::newRow("a file in the folder's place") << "folder" << "The settings folder %1/ cannot be entered: Not a directory";
    }
    void startRefusesUnusableSettings() {
        QFETCH(QString, what);
        QFETCH(QString, message);
        FilterRegistry registry = MakeStandardRegistry();
        QString folder = dir_.path();
        if (what == "damaged") {
            QVERIFY(WriteAll(cfg("videoconfig.cfg"), Damaged(SavedVideoState(registry), "version byte")));
        } else {
            folder = dir_.filePath("settings-file");
            QVERIFY(WriteAll(folder, "a file where the folder should be"));
            SetSettingsFolder(folder.toStdString());
        }
        const auto restore = qScopeGuard([&] { SetSettingsFolder(dir_.path().toStdString()); });
        const QByteArray before = what == "damaged" ? ReadAll(cfg("videoconfig.cfg")) : QByteArray();
        TForm1 form(registry);
        form.show();
        MessageBoxWatch boxes;
        form.Edit1->setText(dir_.filePath("clip.avi"));
        form.Edit2->setText(dir_.filePath("refused.mpg"));
        QTest::mouseClick(form.Button7, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(boxes.seen(), 30000);
        QVERIFY2(boxes.texts.front().startsWith(message.arg(folder)), qPrintable(boxes.texts.front()));
        QTRY_VERIFY(!form.Job().Busy());
        QVERIFY(!QFile::exists(dir_.filePath("refused.mpg")));
        if (what == "damaged") QCOMPARE(ReadAll(cfg("videoconfig.cfg")), before);
    }

    // A graph reset while the Video pages are open: the file receives what the user set on the
    // instance being edited, not the fresh instance's initial state.
    void resetWhileTheVideoPagesAreOpen() {
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        std::shared_ptr<IBaseFilter> edited;
        WithFrame([&] { form.Button3Click(); }, [&](QDialog* frame) {
            edited = form.Video.Instance();
            QSpinBox* rate = SpinOf(frame, "Bit rate");
            QVERIFY(rate);
            rate->setValue(1234);
            Press(frame, QDialogButtonBox::Apply);
            form.Button8Click();  // STOP: the graph is reset, the slot gets a fresh encoder
            QVERIFY(form.Video.Instance() != edited);
            Press(frame, QDialogButtonBox::Ok);
        });
        QVERIFY(edited);
        QCOMPARE(FieldValue(edited, "Bit rate"), 1234);
        QCOMPARE(ReadAll(cfg("videoconfig.cfg")), StateOf(edited));
        QVERIFY(ReadAll(cfg("videoconfig.cfg")) != StateOf(form.Video.Instance()));
        // The next START loads the file, so the fresh instance then holds the user's setting.
        std::shared_ptr<IBaseFilter> fresh = registry.CreateFilter(std::string(moniker::Video));
        QVERIFY(LoadSettings(QueryInterface<IPersistStream>(fresh.get()), SettingsPath(kVideoConfig)));
        QCOMPARE(FieldValue(fresh, "Bit rate"), 1234);
    }

    // Settings made through the pages are what START encodes with: AVI, at a low rate and then
    // at a high one. (On a two-second clip the encoder's rate control does not reach a high
    // target, so the high run is compared with the low one rather than with its target.)
    void pagesDecideTheNextEncoding() {
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        form.Edit1->setText(dir_.filePath("clip.avi"));
        WithFrame([&] { form.Button6Click(); }, [](QDialog* frame) {
            qobject_cast<QComboBox*>(EditorOf(frame, "Output kind"))->setCurrentIndex(5);
            Press(frame, QDialogButtonBox::Ok);
        });

        auto encodeAt = [&](int kbps) -> long long {
            const QString output = dir_.filePath(QString("paged%1").arg(kbps));
            form.Edit2->setText(output + ".mpg");
            // Muxer again (cancelled): the kind is already stored, the name takes its extension.
            WithFrame([&] { form.Button6Click(); });
            if (form.Edit2->text() != output + ".avi") return -1;
            WithFrame([&] { form.Button3Click(); }, [&](QDialog* frame) {
                SpinOf(frame, "Bit rate")->setValue(kbps);
                Press(frame, QDialogButtonBox::Ok);
            });
            form.Memo1->clear();
            QTest::mouseClick(form.Button7, Qt::LeftButton);
            if (!QTest::qWaitFor([&] { return form.Memo1->toPlainText().contains("EC_COMPLETE"); }, 60000))
                return -2;
            const MediaInfo info = Probe(output + ".avi");
            const StreamInfo* video = info.stream("video");
            if (!info.ok || info.format != "avi" || !video || video->codec != "mpeg4") {
                qWarning() << info.error << info.format << (video ? video->codec : QString());
                return -3;
            }
            return video->bitRate;
        };

        const long long low = encodeAt(300);
        QVERIFY2(low > 0 && low <= 300 * 1300, qPrintable(QString::number(low)));
        const long long high = encodeAt(1500);
        QVERIFY2(high > low * 3 / 2, qPrintable(QString("%1 after %2").arg(high).arg(low)));
    }
};

QTEST_MAIN(SettingsButtonsTest)
#include "tst_settings_buttons.moc"
