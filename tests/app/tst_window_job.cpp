// SPDX-License-Identifier: GPL-2.0-or-later
// The window over the conversion job: a run keeps its names and its status line whatever is
// pressed meanwhile, an existing output is replaced only when the user says so, the checks give
// the command line's messages, a sound-only input shows its progress, the two GPU boxes are one
// setting, SIGTERM / SIGHUP close the window as its close button does, and an output name that
// another conversion holds is refused.
#include "app/stop_signals.h"
#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "pipeline/conversion_job.h"
#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"
#include "platform/event_describer.h"
#include "support/media.h"
#include "support/message_box_watch.h"
#include "support/modal_dialog.h"
#include "support/pipeline_rig.h"
#include "support/test_support.h"
#include "support/window_run.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

constexpr int kEncodeWaitMs = 120000;  // a guard against a hang, far above any encoding here
constexpr const char* kCompleteLine = "EC_COMPLETE - All data from a particular stream has been rendered.";

double ShownPositionSeconds(const QString& line) {
    const QStringList parts = line.section("Position: ", 1).section(' ', 0, 0).split(':');
    if (parts.size() != 3) return -1;
    return parts[0].toDouble() * 3600 + parts[1].toDouble() * 60 + parts[2].toDouble();
}

// Drags the file onto the window and drops it there.
void Drop(QWidget* window, const QString& file) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    const QPoint spot(200, 110);
    QDragEnterEvent enter(spot, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDropEvent drop(QPointF(spot), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
}

}  // namespace

class WindowJobTest : public QObject {
    Q_OBJECT
    WindowRoom room_;

    QString path(const QString& name) const { return room_.path(name); }
    std::unique_ptr<TForm1> makeForm() { return room_.makeForm(); }
    // Presses STOP; true once the run has ended (within 10 s).
    [[nodiscard]] static bool stopAndWait(TForm1& form) {
        QTest::mouseClick(form.Button8, Qt::LeftButton);
        return QTest::qWaitFor([&] { return !form.Job().Busy(); }, 10000);
    }

private slots:
    void initTestCase() {
        const QString failed = room_.setUp(true);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(MakeClip("mjpeg-pcm.avi", path("clip.avi"), 1.0), QString());
        QCOMPARE(MakeClip("pcm.wav", path("tone.wav"), 3.0), QString());
    }
    void init() { QCOMPARE(StoreKind(0), QString()); }

    // Each START gives back what its run took: after six runs the window holds as many open
    // descriptors as after the first (a graph kept per run kept its bus's two sockets).
    void runsGiveBackTheirDescriptors() {
        auto form = makeForm();
        const auto openDescriptors = [] { return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size(); };
        qsizetype afterFirst = -1;
        for (int run = 1; run <= 6; ++run) {
            const QString output = path(QString("again-%1.mpg").arg(run));
            QVERIFY(StartRun(*form, path("clip.avi"), output));
            QTRY_VERIFY_WITH_TIMEOUT(!form->Job().Busy(), kEncodeWaitMs);
            QCOMPARE(form->Job().LastOutcome(), ConversionJob::Outcome::Completed);
            if (run == 1) afterFirst = openDescriptors();
            // Threads that ended a moment ago may still be closing what they had.
            else QTRY_COMPARE(openDescriptors(), afterFirst);
        }
    }

    void startDuringARunLeavesItAlone() {
        auto form = makeForm();
        QVERIFY(StartRun(*form, room_.longClip(), path("first.mpg")));
        QCOMPARE(WaitForPosition(*form, 1.0, kEncodeWaitMs), QString());
        QTRY_VERIFY(!form->label1->text().isEmpty());
        const QString log = form->Memo1->toPlainText();

        MessageBoxWatch boxes;
        QVERIFY(StartRun(*form, path("clip.avi"), path("second.mpg")));
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts.front().startsWith("a conversion is running: " + room_.longClip() + " into " + path("first.mpg")),
                 qPrintable(boxes.texts.front()));
        // The run goes on with its log, its timer and its status line.
        QCOMPARE(form->Job().CurrentState(), ConversionJob::State::Running);
        QVERIFY(form->Timer1.Enabled());
        QCOMPARE(form->Memo1->toPlainText(), log);
        const QString line = form->label1->text();
        QVERIFY(!line.isEmpty());
        QTRY_VERIFY(form->label1->text() != line);
        QVERIFY(!QFile::exists(path("second.mpg")));
        QVERIFY(stopAndWait(*form));
    }

    // While a run lasts, its names stay in the fields: a drop and the file buttons are refused
    // with the reason, and a kind chosen on the Muxer page is kept for the next START.
    void namesOfARunStay_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("drop") << "drop";
        QTest::newRow("input button") << "Button1";
        QTest::newRow("output button") << "Button2";
        QTest::newRow("Muxer's kind") << "Button6";
    }
    void namesOfARunStay() {
        QFETCH(QString, action);
        auto form = makeForm();
        const QString output = path("running-" + action + ".mpg");
        QVERIFY(StartRun(*form, room_.longClip(), output));
        QCOMPARE(WaitForPosition(*form, 0.5, kEncodeWaitMs), QString());
        MessageBoxWatch boxes;
        if (action == "drop") {
            Drop(form.get(), path("clip.avi"));
        } else if (action == "Button1") {
            QTest::mouseClick(form->Button1, Qt::LeftButton);
        } else if (action == "Button2") {
            QTest::mouseClick(form->Button2, Qt::LeftButton);
        } else {
            WithModalDialog([&] { form->Button6Click(); }, [](QDialog* frame) {
                if (frame->objectName() != "PropertyFrame") return;
                qobject_cast<QComboBox*>(EditorOf(frame, "Output kind"))->setCurrentIndex(5);
                frame->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            });
        }
        QCOMPARE(form->Edit1->text(), room_.longClip());
        QCOMPARE(form->Edit2->text(), output);
        if (action == "Button6") {
            QVERIFY(boxes.texts.isEmpty());
            QVERIFY2(form->Memo1->toPlainText().contains("saved for the next START; the running conversion keeps " + output),
                     qPrintable(form->Memo1->toPlainText()));
        } else {
            QCOMPARE(boxes.texts.size(), 1);
            QVERIFY(boxes.texts.front().startsWith("a conversion is running: "));
        }
        QVERIFY(form->Job().Busy());
        QVERIFY(stopAndWait(*form));
        // Once the run has ended the fields are the user's again.
        QVERIFY(!form->Edit2->isReadOnly());
    }

    void existingOutputIsReplacedOnlyWhenTheUserSaysSo() {
        auto form = makeForm();
        const QString output = path("taken.mpg");
        QVERIFY(WriteAll(output, "keep me"));
        {
            // The question defaults to No: Enter (or Escape) keeps the file.
            bool defaultIsNo = false;
            MessageBoxWatch kept([&](QMessageBox* box) {
                defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
                QTest::keyClick(box, Qt::Key_Return);
            });
            QVERIFY(StartRun(*form, path("clip.avi"), output));
            QCOMPARE(kept.texts.size(), 1);
            QVERIFY2(kept.texts.front().contains(output) && kept.texts.front().contains("Replace it?"), qPrintable(kept.texts.front()));
            QVERIFY(defaultIsNo);
            QVERIFY(!form->Job().Busy());
            QCOMPARE(ReadAll(output), QByteArray("keep me"));
            QVERIFY(form->Memo1->toPlainText().contains(QString::fromStdString(ExistingOutputMessage(output.toStdString()))));
        }
        MessageBoxWatch replaced([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        QVERIFY(StartRun(*form, path("clip.avi"), output));
        QCOMPARE(replaced.texts.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!form->Job().Busy(), kEncodeWaitMs);
        QCOMPARE(form->Job().LastOutcome(), ConversionJob::Outcome::Completed);
        QVERIFY(Probe(output).ok);
    }

    // An output whose name another conversion holds (here the test holds its work file's lock,
    // as a running converter does) is refused with the reason; what that conversion writes is
    // left alone. Once the name is free, START writes it, replacing a part a stopped run left.
    void outputHeldByAnotherConversionIsRefused() {
        auto form = makeForm();
        const QString output = path("held.mpg");
        const QString part = output + ".part";
        QVERIFY(WriteAll(part, "being written"));
        const int holder = ::open(QFile::encodeName(part).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX), 0);
        {
            MessageBoxWatch boxes;
            QVERIFY(StartRun(*form, path("clip.avi"), output));
            QTRY_COMPARE(boxes.texts.size(), 1);
            QVERIFY2(boxes.texts.front().contains("another conversion is writing " + output), qPrintable(boxes.texts.front()));
            QVERIFY(!form->Job().Busy());
            QCOMPARE(ReadAll(part), QByteArray("being written"));
            QVERIFY(!QFile::exists(output));
        }
        ::close(holder);
        MessageBoxWatch none;
        QVERIFY(StartRun(*form, path("clip.avi"), output));
        QTRY_VERIFY_WITH_TIMEOUT(!form->Job().Busy(), kEncodeWaitMs);
        QVERIFY2(none.texts.isEmpty(), qPrintable(none.texts.join('\n')));
        QCOMPARE(form->Job().LastOutcome(), ConversionJob::Outcome::Completed);
        QVERIFY(!QFile::exists(part));
        QCOMPARE(DecodeErrors(output), QString());
    }

    void nameWithoutExtensionGetsTheKinds() {
        auto form = makeForm();
        QCOMPARE(StoreKind(5), QString());
        MessageBoxWatch boxes;
        QVERIFY(StartRun(*form, path("clip.avi"), path("bare")));
        QTRY_VERIFY_WITH_TIMEOUT(!form->Job().Busy(), kEncodeWaitMs);
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('\n')));
        QVERIFY(!QFile::exists(path("bare")));
        QVERIFY(Probe(path("bare.avi")).format.contains("avi"));
        QCOMPARE(form->Edit2->text(), path("bare.avi"));
    }

    // A sound-only input: its progress comes from its sound, and the last line is at its end.
    void soundOnlyInputShowsProgress() {
        auto form = makeForm();
        QVERIFY(StartRun(*form, path("tone.wav"), path("tone.mpg")));
        QTRY_VERIFY_WITH_TIMEOUT(form->Memo1->toPlainText().contains(kCompleteLine), kEncodeWaitMs);
        QTRY_VERIFY(!form->Job().Busy());
        const QString line = form->label1->text();
        QVERIFY2(line.startsWith("Elapsed time: "), qPrintable(line));
        QVERIFY2(qAbs(ShownPositionSeconds(line) - 3.0) < 0.1, qPrintable(line));
        QCOMPARE(form->ProgressBar1->value(), 100);
    }

    // "Use GPU if possible" and the Video page's GPU flag show one setting, either way round.
    void theTwoGpuBoxesAreOneSetting() {
        QFile::remove(QString::fromStdString(SettingsPath(kVideoConfig)));
        auto form = makeForm();
        QVERIFY(form->CheckBox1->isChecked());
        form->CheckBox1->setChecked(false);
        // What the page's flag shows (-1: no flag on the page); `tickOnPage` is then set and saved.
        const auto pageShows = [&](std::optional<bool> tickOnPage) {
            int shown = -1;
            WithModalDialog([&] { QTest::mouseClick(form->Button3, Qt::LeftButton); }, [&](QDialog* frame) {
                auto* flag = qobject_cast<QCheckBox*>(EditorOf(frame, "Use the GPU encoder when available (VA-API)"));
                if (!flag) return;
                shown = flag->isChecked() ? 1 : 0;
                if (tickOnPage) flag->setChecked(*tickOnPage);
                frame->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            });
            return shown;
        };
        // Without a settings file, then with the one the page saved.
        QCOMPARE(pageShows(std::nullopt), 0);
        QCOMPARE(ReadGpuFlag(), std::optional<bool>(false));
        form->CheckBox1->setChecked(true);
        QCOMPARE(ReadGpuFlag(), std::optional<bool>(true));
        QCOMPARE(pageShows(false), 1);
        QVERIFY(!form->CheckBox1->isChecked());
        // A new window shows what was saved.
        form.reset();
        auto again = makeForm();
        QVERIFY(!again->CheckBox1->isChecked());
        QFile::remove(QString::fromStdString(SettingsPath(kVideoConfig)));
    }

    // A logout's SIGTERM or a closed terminal's SIGHUP closes the window as its close button does:
    // the MP4 being written gets its index and plays.
    void stopSignalClosesTheWindowWithTheFileFinished_data() {
        QTest::addColumn<int>("stopSignal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void stopSignalClosesTheWindowWithTheFileFinished() {
        QFETCH(int, stopSignal);
        QCOMPARE(StoreKind(7), QString());
        auto form = makeForm();
        CloseOnStopSignals closer(form.get());
        QSignalSpy received(&closer, &CloseOnStopSignals::received);
        const QString output = path(QString("signalled-%1.mp4").arg(stopSignal));
        QVERIFY(StartRun(*form, room_.longClip(), output));
        QCOMPARE(WaitForPosition(*form, 2.0, kEncodeWaitMs), QString());
        QCOMPARE(::raise(stopSignal), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 10000);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.front().front().toInt(), stopSignal);
        QVERIFY(!form->FilterGraph.Active());
        // Stopped, not complete: the part keeps its work name.
        QVERIFY(!QFile::exists(output));
        const QString part = output + ".part";
        const MediaInfo info = Probe(part);
        QVERIFY2(info.ok, qPrintable(info.error));
        QVERIFY(info.duration > 1.0 && info.duration < kLongClipSeconds - 5);
        QCOMPARE(DecodeErrors(part), QString());
    }
};

QTEST_MAIN(WindowJobTest)
#include "tst_window_job.moc"
