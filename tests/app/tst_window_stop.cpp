// SPDX-License-Identifier: GPL-2.0-or-later
// The window around real encodings: progress moving, completion resetting the graph, STOP with and
// without an encoding, closing in the middle of one, and an input that aborts the graph.
#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "filters/multiplexer/multiplexer.h"
#include "pipeline/encode_start.h"
#include "pipeline/filter_slots.h"
#include "pipeline/progress.h"
#include "pipeline/settings_files.h"
#include "platform/event_describer.h"
#include "support/media.h"
#include "support/message_box_watch.h"
#include "support/pipeline_rig.h"
#include "support/thread_ends.h"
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

// What an update of the window reads now (the run's last reading once it has ended).
ProgressReading Reading(TForm1& form) { return form.Job().Snapshot(form.TickCount.load()).reading; }

// Readings as "ticks:position:frames" for a failure's message.
QString Describe(const std::vector<ProgressReading>& readings) {
    QStringList parts;
    for (const ProgressReading& r : readings)
        parts << QString("%1:%2:%3").arg(r.tickCount).arg(r.position.value_or(-1)).arg(r.frames.value_or(-1));
    return parts.join(' ');
}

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
// Empty when so, else what differs.
QString IdleWithFreshFilters(TForm1& form, const Instances& before) {
    if (!form.FilterGraph.Active()) return "the graph is not active";
    const auto after = AttachedInstances(form);
    std::set<std::string> attached;
    for (const auto& [name, instance] : after) {
        attached.insert(name);
        if (!instance) return QString::fromStdString(name) + " holds no filter";
        const auto old = before.find(name);
        if (old != before.end() && instance == old->second) return QString::fromStdString(name) + " holds its old filter";
    }
    if (GraphFilterNames(form) != attached) return "the graph holds other filters than the attached slots";
    return {};
}

// The HH:MM:SS.hh time after `label` in a status line
// ("Elapsed time: HH:MM:SS.hh    Position: HH:MM:SS.hh    Avg.FPS: ..."), in seconds.
double ShownSeconds(const QString& line, const QString& label) {
    const QStringList parts = line.section(label, 1).section(' ', 0, 0).split(':');
    if (parts.size() != 3) return -1;
    return parts[0].toDouble() * 3600 + parts[1].toDouble() * 60 + parts[2].toDouble();
}

double ShownPositionSeconds(const QString& line) { return ShownSeconds(line, "Position: "); }

}  // namespace

class WindowStopTest : public QObject {
    Q_OBJECT
    WindowRoom room_;

    QString path(const QString& name) const { return room_.path(name); }
    std::unique_ptr<TForm1> makeForm() { return room_.makeForm(); }

private slots:
    void initTestCase() {
        const QString failed = room_.setUp(true);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        // An AviSynth script goes through the AVI source; an AVI file stands in for its output.
        QCOMPARE(MakeClip("mjpeg-pcm.avi", path("script.avs"), 2.0), QString());
    }

    void progressMovesAndCompletionResets() {
        auto form = makeForm();
        const auto atLoad = AttachedInstances(*form);

        // The job's reading and what the window shows the moment the completion's reset has run.
        std::optional<ProgressReading> readingAtCompletion;
        QString lineAtCompletion;
        int barAtCompletion = -1;
        Instances afterCompletion;
        connect(&form->Job(), &ConversionJob::completed, this, [&] {
            readingAtCompletion = Reading(*form);
            lineAtCompletion = form->label1->text();
            barAtCompletion = form->ProgressBar1->value();
            afterCompletion = AttachedInstances(*form);
        });
        // The reading behind each update of the status line on the way, and every bar value.
        std::vector<ProgressReading> readings;
        QList<int> bars;
        QString shown;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, [&] {
            if (form->label1->text() != shown && form->Job().CurrentState() == ConversionJob::State::Running) {
                shown = form->label1->text();
                const ProgressReading reading = Reading(*form);
                if (reading.position && reading.frames && reading.tickCount > 0) readings.push_back(reading);
            }
            const int bar = form->ProgressBar1->value();
            if (bars.isEmpty() || bars.back() != bar) bars << bar;
        });
        sampler.start(5);

        QVERIFY(StartRun(*form, room_.longClip(), path("complete.mpg")));
        QVERIFY(form->Timer1.Enabled());
        QTRY_VERIFY_WITH_TIMEOUT(barAtCompletion >= 0, kEncodeWaitMs);
        sampler.stop();

        // Position, frames and ticks never go back, and the position moves.
        QVERIFY2(readings.size() >= 3, qPrintable(Describe(readings)));
        for (std::size_t i = 1; i < readings.size(); ++i) {
            QVERIFY2(*readings[i].position >= *readings[i - 1].position, qPrintable(Describe(readings)));
            QVERIFY2(*readings[i].frames >= *readings[i - 1].frames, qPrintable(Describe(readings)));
            QVERIFY2(readings[i].tickCount >= readings[i - 1].tickCount, qPrintable(Describe(readings)));
        }
        QVERIFY(*readings.back().position > *readings.front().position);
        QVERIFY2(bars.size() >= 2 && std::is_sorted(bars.begin(), bars.end()), qPrintable(QString::number(bars.size())));

        // The log line, the timer off, the source slot still attached, fresh filters only.
        QVERIFY(form->Memo1->toPlainText().split('\n').contains(kCompleteLine));
        QVERIFY(!form->Timer1.Enabled());
        QCOMPARE(form->FileSource.FilterGraph(), &form->FilterGraph);
        QCOMPARE(IdleWithFreshFilters(*form, atLoad), QString());
        QCOMPARE(AttachedInstances(*form), afterCompletion);

        // The last reading is at the end of the input, not at the last tick before it, and the
        // window shows it.
        QVERIFY(readingAtCompletion && readingAtCompletion->position && readingAtCompletion->frames);
        QVERIFY2(qAbs(*readingAtCompletion->position / 1e7 - kLongClipSeconds) < 0.1,
                 qPrintable(QString::number(*readingAtCompletion->position)));
        QVERIFY2(qAbs(ShownPositionSeconds(lineAtCompletion) - kLongClipSeconds) < 0.1, qPrintable(lineAtCompletion));
        QCOMPARE(barAtCompletion, 100);

        // Messages posted before the timer went off are still handled, with the ended run's
        // filters: the ticks stay, the position and the frame count can only have grown. A tick
        // posted just before the timer went off may still be waiting at the completion, so the
        // tick count can be one past the reading then, and from there it stays.
        QCoreApplication::postEvent(form.get(), new TWMTimeMsgEvent);
        QCoreApplication::sendPostedEvents(form.get(), TWMTimeMsgEvent::kType);
        const ProgressReading late = Reading(*form);
        QVERIFY(late.position && late.frames);
        QVERIFY(late.tickCount >= readingAtCompletion->tickCount);
        QVERIFY(*late.position >= *readingAtCompletion->position);
        QVERIFY(*late.frames >= *readingAtCompletion->frames);
        QCOMPARE(form->label1->text().toStdString(), UpdateProgress(late).line.value_or(""));
        QCoreApplication::postEvent(form.get(), new TWMTimeMsgEvent);
        QCoreApplication::sendPostedEvents(form.get(), TWMTimeMsgEvent::kType);
        const ProgressReading later = Reading(*form);
        QCOMPARE(later.tickCount, late.tickCount);
        QCOMPARE(later.position, late.position);
        QCOMPARE(later.frames, late.frames);
        QCOMPARE(form->label1->text().toStdString(), UpdateProgress(later).line.value_or(""));
        QVERIFY(form->ProgressBar1->value() >= barAtCompletion);

        const MediaInfo info = Probe(path("complete.mpg"));
        QVERIFY2(info.ok, qPrintable(info.error));
        QVERIFY(qAbs(info.duration - kLongClipSeconds) < 1.0);
    }

    void aviSourceStaysAttachedAfterCompletion() {
        auto form = makeForm();
        // The filter that encodes, taken as the run begins (a short run may end before a poll).
        std::shared_ptr<IBaseFilter> used;
        connect(&form->Job(), &ConversionJob::started, this, [&] { used = form->AVIFilesource.Instance(); });
        QVERIFY(StartRun(*form, path("script.avs"), path("script.mpg")));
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
            QCOMPARE(IdleWithFreshFilters(*form, before), QString());
        }
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('\n')));
        QVERIFY(form->Memo1->toPlainText().isEmpty());
    }

    void stopMidEncodingLeavesAPlayableFile() {
        auto form = makeForm();
        MessageBoxWatch boxes;
        // MP4 writes its movie header at the end of the stream (then puts it first): without the
        // drain no player opens the file.
        QCOMPARE(StoreKind(7), QString());
        QVERIFY(StartRun(*form, room_.longClip(), path("stopped.mp4")));
        QCOMPARE(WaitForPosition(*form, 2.0, kEncodeWaitMs), QString());
        const double atClick = MuxerPosition(*form) / 1e7;
        QTest::mouseClick(form->Button8, Qt::LeftButton);
        // The drain reports back: the click returns at once, the run ends by itself.
        QVERIFY(!form->Timer1.Enabled());
        QTRY_VERIFY_WITH_TIMEOUT(!form->Job().Busy(), 10000);
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('\n')));

        QVERIFY(!form->Timer1.Enabled());
        QCOMPARE(IdleWithFreshFilters(*form, {}), QString());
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
        QVERIFY(StartRun(*form, path("script.avs"), path("after-stop.mpg")));
        QTRY_VERIFY_WITH_TIMEOUT(form->Memo1->toPlainText().contains(kCompleteLine), kEncodeWaitMs);
        QVERIFY(Probe(path("after-stop.mpg")).ok);
    }

    void closingDuringEncodingDeactivatesBeforeSaving() {
        const QString settings = path("close-ok/");
        QDir().mkpath(settings);
        SetSettingsFolder(settings.toStdString());
        QCOMPARE(StoreKind(7), QString());
        auto form = makeForm();
        QVERIFY(StartRun(*form, room_.longClip(), path("closed.mp4")));
        QCOMPARE(WaitForPosition(*form, 2.0, kEncodeWaitMs), QString());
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
        room_.useOwnSettingsFolder();
    }

    void closingWhenThePathsCannotBeWritten() {
        // A folder in the place of filesconfig.cfg makes the write fail, even for root.
        const QString settings = path("close-fails/");
        QDir().mkpath(settings + "filesconfig.cfg");
        SetSettingsFolder(settings.toStdString());
        auto form = makeForm();
        QVERIFY(StartRun(*form, room_.longClip(), path("closed-anyway.mpg")));
        QCOMPARE(WaitForPosition(*form, 1.0, kEncodeWaitMs), QString());

        bool activeAtBox = true;
        MessageBoxWatch boxes([&](QMessageBox*) { activeAtBox = form->FilterGraph.Active(); });
        form->close();
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 10000);
        QCOMPARE(boxes.texts, QStringList{"Unable to write to " + settings + "filesconfig.cfg"});
        QVERIFY(!activeAtBox);  // the graph had gone before the paths were written
        QVERIFY(!form->isVisible());
        room_.useOwnSettingsFolder();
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
        // The window's own tick, with the end of the thread that runs it watched.
        ThreadEnds tickThreads;
        form->Timer1.OnTimer = tickThreads.marking(form->Timer1.OnTimer);
        // The limit is reached within milliseconds on an idle machine: the run may have ended by
        // the time START returns, so its start is counted rather than looked for.
        QSignalSpy started(&form->Job(), &ConversionJob::started);
        QVERIFY(StartRun(*form, room_.longClip(), output));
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
        // Ended as a completion ends: no tick after it (the thread that ticked had ended when
        // the run's end returned), the graph idle with fresh filters.
        QVERIFY(!form->Timer1.Enabled());
        QVERIFY(tickThreads.allEnded());
        const std::uint32_t ticks = form->TickCount;
        QCOMPARE(IdleWithFreshFilters(*form, {}), QString());
        QVERIFY(!form->Job().Session().MediaSeeking);
        // The reason in the error box; still no tick by then.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 5000);
        QCOMPARE(form->TickCount.load(), ticks);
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
        QVERIFY(StartRun(*form, path("missing.mp4"), path("never.mpg")));
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts.front().contains(path("missing.mp4")), qPrintable(boxes.texts.front()));
        QVERIFY(!form->Timer1.Enabled());
        QCOMPARE(IdleWithFreshFilters(*form, {}), QString());
        QVERIFY(!QFile::exists(path("never.mpg")));
    }
};

QTEST_MAIN(WindowStopTest)
#include "tst_window_stop.moc"
