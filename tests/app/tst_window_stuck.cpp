// SPDX-License-Identifier: GPL-2.0-or-later
// The window around a run whose source stops answering its reads (a dead network mount, stood in
// for by a preloaded library that holds every read of the input): the log warns of the stall,
// STOP and closing the window end the run without freezing it, the log says the graph was
// abandoned, and the next START converts as usual.
#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "pipeline/settings_files.h"
#include "support/media.h"
#include "support/message_box_watch.h"
#include "support/test_support.h"
#include "support/window_run.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

constexpr int kGuardMs = 60000;  // far above the run's own bounds (a 2 s drain, a 5 s teardown)

}  // namespace

class WindowStuckTest : public QObject {
    Q_OBJECT
    WindowRoom room_;

    QString path(const QString& name) const { return room_.path(name); }

private slots:
    void initTestCase() {
        const QString failed = room_.setUp(true);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(MakeClip("mjpeg-pcm.avi", path("short.avi"), 1.0), QString());
        // What the preloaded library reads (see tests/preload/stalled_reads.cpp).
        qputenv("MPEGCONV_STALL_FILE", room_.longClip().toLocal8Bit());
        qputenv("MPEGCONV_STALL_TRIGGER", path("trigger").toLocal8Bit());
        qputenv("MPEGCONV_STALL_RELEASE", path("release").toLocal8Bit());
        qputenv("MPEGCONV_STALL_HELD", path("held").toLocal8Bit());
    }
    void cleanup() {
        QFile::remove(path("trigger"));
        QFile::remove(path("held"));
    }
    void cleanupTestCase() {
        // The threads left in the abandoned graphs may end with the test.
        QVERIFY(WriteAll(path("release"), {}));
    }

    void stuckRunEnds_data() {
        QTest::addColumn<bool>("closeWindow");  // else STOP
        QTest::newRow("STOP") << false;
        QTest::newRow("window closed") << true;
    }
    void stuckRunEnds() {
        QFETCH(bool, closeWindow);
        const QString output = path(QString("stuck-%1.mpg").arg(QTest::currentDataTag()).replace(' ', '-'));
        TForm1 form(room_.registry());
        form.show();
        MessageBoxWatch boxes;
        form.Job().SetStallWarningAfter(std::chrono::seconds(2));
        QVERIFY(StartRun(form, room_.longClip(), output));
        QCOMPARE(form.Job().CurrentState(), ConversionJob::State::Running);

        QVERIFY(WriteAll(path("trigger"), {}));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("held")), kGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(form.Memo1->toPlainText().contains("has not progressed"), kGuardMs);
        QVERIFY(form.Job().Busy());

        // The window keeps answering while the run ends: a timer of its own goes on ticking.
        int ticks = 0;
        QTimer alive;
        connect(&alive, &QTimer::timeout, [&ticks] { ++ticks; });
        alive.start(100);
        if (closeWindow) form.close();
        else QTest::mouseClick(form.Button8, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!form.Job().Busy(), kGuardMs);
        QVERIFY2(ticks > 10, qPrintable(QString::number(ticks)));

        QVERIFY(form.Job().LastAbandoned());
        QCOMPARE(form.Job().LastOutcome(), ConversionJob::Outcome::Stopped);
        const QString log = form.Memo1->toPlainText();
        QVERIFY2(log.contains("abandoned") && log.contains(output + ".part is incomplete"), qPrintable(log));
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('\n')));
        if (closeWindow) {
            QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), kGuardMs);
            return;
        }
        // The graph left behind takes nothing with it: the next START converts.
        QFile::remove(path("trigger"));
        QVERIFY(StartRun(form, path("short.avi"), path("after.mpg")));
        QTRY_VERIFY_WITH_TIMEOUT(!form.Job().Busy(), kGuardMs);
        QCOMPARE(form.Job().LastOutcome(), ConversionJob::Outcome::Completed);
        QVERIFY(DecodeErrors(path("after.mpg")).isEmpty());
    }
};

// The stand-in must be in the process before any library reads: the test starts itself again
// with it preloaded.
int main(int argc, char** argv) {
    const char* library = std::getenv("MPEGCONV_STALLED_READS");
    const char* preloaded = std::getenv("LD_PRELOAD");
    if (library && *library && (!preloaded || !std::strstr(preloaded, library))) {
        ::setenv("LD_PRELOAD", library, 1);
        ::execv("/proc/self/exe", argv);
        return 127;
    }
    QApplication app(argc, argv);
    WindowStuckTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_stuck.moc"
