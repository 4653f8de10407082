// SPDX-License-Identifier: GPL-2.0-or-later
// The window around real encodings: progress moving, completion resetting the graph, STOP with and
// without an encoding, closing in the middle of one, and an input that aborts the graph.
#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "filters/multiplexer.h"
#include "pipeline/encode_start.h"
#include "pipeline/filter_slots.h"
#include "pipeline/progress.h"
#include "pipeline/settings_files.h"
#include "platform/event_describer.h"
#include "support/media.h"
#include "support/message_box_watch.h"
#include "support/pipeline_rig.h"
#include "support/window_run.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

constexpr int kEncodeWaitMs = 120000;  // a guard against a hang, far above any encoding here
constexpr const char* kCompleteLine = "EC_COMPLETE - All data from a particular stream has been rendered.";
constexpr const char* kAbortLine = "EC_ERRORABORT - An operation was aborted because of an error.";

// The position (100 ns) that the form's last START has reached (its last reading once it ended),
// -1 without one.
std::int64_t MuxerPosition(TForm1& form) { return form.Job().Snapshot(1).reading.position.value_or(-1); }

// The slots attached to the form's graph, with the filter each holds (kept alive here, so that a
// new instance can never take an old one's address).
using Instances = std::map<std::string, std::shared_ptr<IBaseFilter>>;
Instances AttachedInstances(TForm1& form) {
    Instances instances;
    for (TFilter* slot : form.Slots())
        if (slot->FilterGraph() == &form.FilterGraph) instances[slot->Name()] = slot->Instance();
    return instances;
}

// The names of the filters in the form's graph.
std::set<std::string> GraphFilterNames(TForm1& form) {
    std::set<std::string> names;
    for (const auto& entry : form.FilterGraph.Filters()) names.insert(entry.name);
    return names;
}

// Active and idle: exactly the attached slots' filters, each a new instance compared to `before`.
void VerifyIdleWithFreshFilters(TForm1& form, const Instances& before) {
    QVERIFY(form.FilterGraph.Active());
    const auto after = AttachedInstances(form);
    std::set<std::string> attached;
    for (const auto& [name, instance] : after) {
        attached.insert(name);
        QVERIFY2(instance, name.c_str());
        const auto old = before.find(name);
        if (old != before.end()) QVERIFY2(instance != old->second, name.c_str());
    }
    QCOMPARE(GraphFilterNames(form), attached);
}

// The HH:MM:SS.hh time after `label` in a status line
// ("Elapsed time: HH:MM:SS.hh    Position: HH:MM:SS.hh    Avg.FPS: ..."), in seconds.
double ShownSeconds(const QString& line, const QString& label) {
    const QStringList parts = line.section(label, 1).section(' ', 0, 0).split(':');
    if (parts.size() != 3) return -1;
    return parts[0].toDouble() * 3600 + parts[1].toDouble() * 60 + parts[2].toDouble();
}

double ShownPositionSeconds(const QString& line) { return ShownSeconds(line, "Position: "); }

// The frame count behind a line: the average rate times the elapsed time.
double ShownFrames(const QString& line) {
    return line.section("Avg.FPS: ", 1).toDouble() * ShownSeconds(line, "Elapsed time: ");
}

}  // namespace

class WindowStopTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    std::unique_ptr<FilterRegistry> registry_;
    QString longClip_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    std::unique_ptr<TForm1> makeForm() {
        auto form = std::make_unique<TForm1>(*registry_);
        form->show();
        return form;
    }
    // Waits until the encoding has reached `seconds` of the input, still running.
    static void waitForPosition(TForm1& form, double seconds) {
        QTRY_VERIFY_WITH_TIMEOUT(MuxerPosition(form) >= seconds * 1e7 ||
                                     form.Memo1->toPlainText().contains(kCompleteLine),
                                 kEncodeWaitMs);
        QVERIFY2(!form.Memo1->toPlainText().contains(kCompleteLine),
                 "the encoding ended before it could be interrupted; the clip is too short for this machine");
    }

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        SetSettingsFolder(dir_.path().toStdString() + "/");
        registry_ = std::make_unique<FilterRegistry>(MakeStandardRegistry());
        QString complaint;
        longClip_ = LongClip(dir_.path(), &complaint);
        QVERIFY2(!longClip_.isEmpty(), qPrintable(complaint));
        // An AviSynth script goes through the AVI source; an AVI file stands in for its output.
        QCOMPARE(MakeClip("mjpeg-pcm.avi", path("script.avs"), 2.0), QString());
    }

    void progressMovesAndCompletionResets() {
        auto form = makeForm();
        const auto atLoad = AttachedInstances(*form);

        // What the window shows the moment the completion's reset has run.
        QString lineAtCompletion;
        int barAtCompletion = -1;
        Instances afterCompletion;
        connect(&form->Job(), &ConversionJob::completed, this, [&] {
            lineAtCompletion = form->label1->text();
            barAtCompletion = form->ProgressBar1->value();
            afterCompletion = AttachedInstances(*form);
        });
        // Every distinct line and bar value on the way.
        QStringList lines;
        QList<int> bars;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, [&] {
            const QString line = form->label1->text();
            if (!line.isEmpty() && (lines.isEmpty() || lines.back() != line)) lines << line;
            const int bar = form->ProgressBar1->value();
            if (bars.isEmpty() || bars.back() != bar) bars << bar;
        });
        sampler.start(5);

        StartRun(*form, longClip_, path("complete.mpg"));
        QVERIFY(form->Timer1.Enabled());
        QTRY_VERIFY_WITH_TIMEOUT(barAtCompletion >= 0, kEncodeWaitMs);
        sampler.stop();

        QVERIFY2(lines.size() >= 3, qPrintable(lines.join('\n')));
        for (int i = 1; i < lines.size(); ++i) {
            QVERIFY2(ShownPositionSeconds(lines[i]) >= ShownPositionSeconds(lines[i - 1]), qPrintable(lines[i]));
            QVERIFY(lines[i].section("    ", 0, 0) >= lines[i - 1].section("    ", 0, 0));  // elapsed
        }
        QVERIFY(ShownPositionSeconds(lines.back()) > ShownPositionSeconds(lines.front()));
        QVERIFY2(bars.size() >= 2 && std::is_sorted(bars.begin(), bars.end()), qPrintable(QString::number(bars.size())));

        // The log line, the timer off, the source slot still attached, fresh filters only.
        QVERIFY(form->Memo1->toPlainText().split('\n').contains(kCompleteLine));
        QVERIFY(!form->Timer1.Enabled());
        QCOMPARE(form->FileSource.FilterGraph(), &form->FilterGraph);
        VerifyIdleWithFreshFilters(*form, atLoad);
        QCOMPARE(AttachedInstances(*form), afterCompletion);

        // Messages posted before the timer went off are still handled, with the ended run's
        // filters: the elapsed time stays, the position and the frame count can only have grown.
        // A tick posted just before the timer went off may still be waiting at the completion,
        // so the elapsed time can be one tick past the line shown then, and from there it stays.
        QVERIFY(lineAtCompletion.startsWith("Elapsed time: "));
        // The last line is at the end of the input, not at the last tick before it.
        QVERIFY2(qAbs(ShownPositionSeconds(lineAtCompletion) - kLongClipSeconds) < 0.1, qPrintable(lineAtCompletion));
        QCOMPARE(barAtCompletion, 100);
        QCoreApplication::postEvent(form.get(), new TWMTimeMsgEvent);
        QCoreApplication::sendPostedEvents(form.get(), TWMTimeMsgEvent::kType);
        const QString late = form->label1->text();
        QVERIFY2(late.section("    ", 0, 0) >= lineAtCompletion.section("    ", 0, 0), qPrintable(late));
        QCoreApplication::postEvent(form.get(), new TWMTimeMsgEvent);
        QCoreApplication::sendPostedEvents(form.get(), TWMTimeMsgEvent::kType);
        QCOMPARE(form->label1->text().section("    ", 0, 0), late.section("    ", 0, 0));
        QVERIFY2(ShownPositionSeconds(late) >= ShownPositionSeconds(lineAtCompletion), qPrintable(late));
        QVERIFY(form->ProgressBar1->value() >= barAtCompletion);
        // The rate is frames over elapsed time, so a late tick may lower it; the frame count behind
        // it cannot fall (half a frame allowed for the rate's two decimals).
        QVERIFY2(ShownFrames(late) >= ShownFrames(lineAtCompletion) - 0.5,
                 qPrintable(lineAtCompletion + " / " + late));

        const MediaInfo info = Probe(path("complete.mpg"));
        QVERIFY2(info.ok, qPrintable(info.error));
        QVERIFY(qAbs(info.duration - kLongClipSeconds) < 1.0);
    }

    void aviSourceStaysAttachedAfterCompletion() {
        auto form = makeForm();
        // The filter that encodes, taken as the run begins (a short run may end before a poll).
        std::shared_ptr<IBaseFilter> used;
        connect(&form->Job(), &ConversionJob::started, this, [&] { used = form->AVIFilesource.Instance(); });
        StartRun(*form, path("script.avs"), path("script.mpg"));
        QCOMPARE(form->AVIFilesource.FilterGraph(), &form->FilterGraph);
        QVERIFY(used);
        QTRY_VERIFY_WITH_TIMEOUT(form->Memo1->toPlainText().contains(kCompleteLine), kEncodeWaitMs);

        QCOMPARE(form->AVIFilesource.FilterGraph(), &form->FilterGraph);
        QVERIFY(form->AVIFilesource.Instance());
        QVERIFY(form->AVIFilesource.Instance() != used);
        QVERIFY(GraphFilterNames(*form).count("AVIFilesource"));
        QVERIFY(!GraphFilterNames(*form).count("FileSource"));
    }

    void stopWithNothingRunningTwice() {
        auto form = makeForm();
        MessageBoxWatch boxes;
        for (int round = 0; round < 2; ++round) {
            const auto before = AttachedInstances(*form);
            QTest::mouseClick(form->Button8, Qt::LeftButton);
            VerifyIdleWithFreshFilters(*form, before);
        }
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('\n')));
        QVERIFY(form->Memo1->toPlainText().isEmpty());
    }

    void stopMidEncodingLeavesAPlayableFile() {
        auto form = makeForm();
        MessageBoxWatch boxes;
        // MP4 writes its movie header at the end of the stream (then puts it first): without the
        // drain no player opens the file.
        StoreKind(7);
        StartRun(*form, longClip_, path("stopped.mp4"));
        waitForPosition(*form, 2.0);
        const double atClick = MuxerPosition(*form) / 1e7;
        QTest::mouseClick(form->Button8, Qt::LeftButton);
        // The drain reports back: the click returns at once, the run ends by itself.
        QVERIFY(!form->Timer1.Enabled());
        QTRY_VERIFY_WITH_TIMEOUT(!form->Job().Busy(), 10000);
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('\n')));

        QVERIFY(!form->Timer1.Enabled());
        VerifyIdleWithFreshFilters(*form, {});
        // STOP is no completion: the drained end is not logged as one.
        QVERIFY(!form->Memo1->toPlainText().contains(kCompleteLine));

        // The file holds what was encoded up to the drained end: at least what had reached the
        // multiplexer at the click, far from the whole clip, and it decodes without a complaint.
        const double drained = MuxerPosition(*form) / 1e7;
        QFile::remove(QString::fromStdString(SettingsPath(kMuxerConfig)));
        // A stopped run's part keeps its work name; the output's name is for complete files.
        QVERIFY(!QFile::exists(path("stopped.mp4")));
        const QString part = path("stopped.mp4.part");
        const MediaInfo info = Probe(part);
        QVERIFY2(info.ok, qPrintable(info.error));
        QVERIFY(info.stream("video") && info.stream("audio"));
        QVERIFY2(info.duration >= atClick - 0.5 && info.duration <= drained + 0.5,
                 qPrintable(QString("duration %1, position at STOP %2, after the drain %3")
                                .arg(info.duration).arg(atClick).arg(drained)));
        QVERIFY(info.duration < kLongClipSeconds - 5);
        QCOMPARE(DecodeErrors(part), QString());
        // The log says where it stopped, which file holds the part and that it plays, and that
        // the next START writes the output anew; the status line shows that place.
        const QString stoppedAt = QString::fromStdString(FormatTime(*SplitSeconds(drained)));
        const QStringList log = form->Memo1->toPlainText().split('\n');
        QVERIFY2(log.contains("Stopped at " + stoppedAt + ": " + part + " is finished there and plays."), qPrintable(log.join('\n')));
        QVERIFY2(log.contains("START writes " + path("stopped.mp4") + " anew (and replaces " + part + ")."),
                 qPrintable(log.join('\n')));
        QCOMPARE(ShownPositionSeconds(form->label1->text()), ShownPositionSeconds("Position: " + stoppedAt));

        // The window is ready for the next START.
        StartRun(*form, path("script.avs"), path("after-stop.mpg"));
        QTRY_VERIFY_WITH_TIMEOUT(form->Memo1->toPlainText().contains(kCompleteLine), kEncodeWaitMs);
        QVERIFY(Probe(path("after-stop.mpg")).ok);
    }

    void closingDuringEncodingDeactivatesBeforeSaving() {
        const QString settings = path("close-ok/");
        QDir().mkpath(settings);
        SetSettingsFolder(settings.toStdString());
        StoreKind(7);
        auto form = makeForm();
        StartRun(*form, longClip_, path("closed.mp4"));
        waitForPosition(*form, 2.0);
        // The close waits for the drain, and comes back by itself once the file is finished.
        form->close();
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 10000);
        QVERIFY(!form->FilterGraph.Active());
        QVERIFY(QFile::exists(settings + "filesconfig.cfg"));
        QFile config(settings + "filesconfig.cfg");
        QVERIFY(config.open(QIODevice::ReadOnly));
        QVERIFY(config.readAll().contains(QFile::encodeName(path("closed.mp4"))));
        // Drained before the graph went: the part is complete as far as it goes, under its work name.
        QVERIFY(!QFile::exists(path("closed.mp4")));
        const MediaInfo info = Probe(path("closed.mp4.part"));
        QVERIFY2(info.ok, qPrintable(info.error));
        QVERIFY(info.duration > 1.0);
        QCOMPARE(DecodeErrors(path("closed.mp4.part")), QString());
        SetSettingsFolder(dir_.path().toStdString() + "/");
    }

    void closingWhenThePathsCannotBeWritten() {
        // A folder in the place of filesconfig.cfg makes the write fail, even for root.
        const QString settings = path("close-fails/");
        QDir().mkpath(settings + "filesconfig.cfg");
        SetSettingsFolder(settings.toStdString());
        auto form = makeForm();
        StartRun(*form, longClip_, path("closed-anyway.mpg"));
        waitForPosition(*form, 1.0);

        bool activeAtBox = true;
        MessageBoxWatch boxes([&](QMessageBox*) { activeAtBox = form->FilterGraph.Active(); });
        form->close();
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 10000);
        QCOMPARE(boxes.texts, QStringList{"Unable to write to " + settings + "filesconfig.cfg"});
        QVERIFY(!activeAtBox);  // the graph had gone before the paths were written
        QVERIFY(!form->isVisible());
        SetSettingsFolder(dir_.path().toStdString() + "/");
    }

    // A write that fails in the middle of the run (a full disk; here the process's file size
    // limit, which holds for root as well) ends the run as completion does: timer off, graph reset,
    // the reason in the error box, and the log names the incomplete file.
    void failureDuringTheRunEndsIt() {
        auto form = makeForm();
        MessageBoxWatch boxes;
        const QString output = path("cut-short.mpg");
        constexpr rlim_t kLimit = 256 * 1024;
        struct rlimit before {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        // Past the limit a write fails with EFBIG instead of ending the process.
        const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = before;
        limited.rlim_cur = kLimit;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const auto restoreLimit = [&] {
            ::setrlimit(RLIMIT_FSIZE, &before);
            ::signal(SIGXFSZ, oldHandler);
        };
        auto restore = qScopeGuard(restoreLimit);
        // The limit is reached within milliseconds on an idle machine: the run may have ended by
        // the time START returns, so its start is counted rather than looked for.
        QSignalSpy started(&form->Job(), &ConversionJob::started);
        StartRun(*form, longClip_, output);
        QCOMPARE(started.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!form->Job().Busy(), kEncodeWaitMs);
        restoreLimit();
        restore.dismiss();

        QCOMPARE(form->Job().LastOutcome(), ConversionJob::Outcome::Failed);
        const QStringList log = form->Memo1->toPlainText().split('\n');
        const int at = log.indexOf(kAbortLine);
        QVERIFY2(at >= 0 && at + 1 < log.size(), qPrintable(log.join('\n')));
        QVERIFY2(log[at + 1].startsWith("    filesink: "), qPrintable(log[at + 1]));
        // Nothing is left under the output's name, nor under its work name.
        QVERIFY2(log.contains("Nothing is written to " + output + ": the incomplete output is removed."),
                 qPrintable(log.join('\n')));
        QVERIFY(!QFile::exists(output));
        QVERIFY(!QFile::exists(output + ".part"));
        // Ended as a completion ends: no tick after it, the graph idle with fresh filters.
        QVERIFY(!form->Timer1.Enabled());
        const std::uint32_t ticks = form->TickCount;
        QTest::qWait(300);
        QCOMPARE(form->TickCount.load(), ticks);
        VerifyIdleWithFreshFilters(*form, {});
        QVERIFY(!form->Job().Session().MediaSeeking);
        // The reason in the error box.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 5000);
        QVERIFY2(boxes.texts.front().startsWith("filesink: "), qPrintable(boxes.texts.front()));
        QVERIFY(QFileInfo(output).size() <= qint64(kLimit));

        // START works again, and STOP with nothing running leaves the log as it is.
        const QString logAfter = form->Memo1->toPlainText();
        QTest::mouseClick(form->Button8, Qt::LeftButton);
        QCOMPARE(form->Memo1->toPlainText(), logAfter);
    }

    void missingInputLeavesTheGraphIdle() {
        auto form = makeForm();
        MessageBoxWatch boxes;
        StartRun(*form, path("missing.mp4"), path("never.mpg"));
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts.front().contains(path("missing.mp4")), qPrintable(boxes.texts.front()));
        QVERIFY(!form->Timer1.Enabled());
        VerifyIdleWithFreshFilters(*form, {});
        QVERIFY(!QFile::exists(path("never.mpg")));
    }
};

QTEST_MAIN(WindowStopTest)
#include "tst_window_stop.moc"
