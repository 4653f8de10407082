// The "Video", "Audio", "Scaler" and "Muxer" buttons: the settings file is loaded into the live
// filter, its pages are shown, and the state is saved back, whatever the user did in the pages;
// what is saved is what the next START encodes with.
#include "app/unit1.h"
#include "filters/filter_registry.h"
#include "filters/multiplexer.h"
#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"
#include "platform/filter_interfaces.h"
#include "platform/property_pages.h"
#include "support/media.h"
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
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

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

}  // namespace

class SettingsButtonsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString cfg(const char* name) const { return dir_.filePath(name); }

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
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
        WriteAll(cfg("muxerconfig.cfg"), "kept as it was");
        FilterRegistry registry = MakeStandardRegistry();
        registry.Unregister(moniker::Muxer);
        TForm1 form(registry);
        form.Edit2->setText("/out/movie.avi");
        QVERIFY(WithFrame([&] { form.Button6Click(); }).isNull());
        QCOMPARE(ReadAll(cfg("muxerconfig.cfg")), QByteArray("kept as it was"));
        QCOMPARE(form.Edit2->text(), QString("/out/movie.avi"));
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
