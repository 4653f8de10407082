// SPDX-License-Identifier: GPL-2.0-or-later
// How the window ends a run whose graph reports completion: whole and silent only when the output
// reads back and holds the input; short with the warning in the log; a failure with its reason in
// the error box when the file is gone, however the graph reports its end.
#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "pipeline/conversion_job.h"
#include "pipeline/settings_files.h"
#include "support/media.h"
#include "support/message_box_watch.h"
#include "support/pipeline_rig.h"
#include "support/test_support.h"
#include "support/window_run.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using namespace mpegconv;
using namespace mpegconv::testing;

class WindowOutcomesTest : public QObject {
    Q_OBJECT
    WindowRoom room_;

    QString path(const QString& name) const { return room_.path(name); }

private slots:
    void initTestCase() {
        const QString failed = room_.setUp(false);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY2(MakeClip("mjpeg-pcm.avi", path("clip.avi")).isEmpty(), "avi");
        QVERIFY2(MakeClip("wmv2-wma2.wmv", path("clip.wmv"), 3.05).isEmpty(), "wmv");
        // The index gone and a chunk header at 40 % broken: the demultiplexer stops at 0.80 s of
        // the 2 s that the headers declare (and that ffmpeg decodes).
        const QByteArray avi = ReadAll(path("clip.avi"));
        QByteArray broken = avi.left(avi.indexOf("idx1"));
        int at = avi.indexOf("movi") + 4;
        for (int chunk = 0; chunk < 55; ++chunk) {
            quint32 size = 0;
            std::memcpy(&size, avi.constData() + at + 4, 4);
            at += 8 + int(size) + int(size & 1);
        }
        broken.replace(at, 8, QByteArray(8, '\xff'));
        QVERIFY(WriteAll(path("broken-chunk.avi"), broken));
        // A bad sector in a WMV.
        QByteArray wmv = ReadAll(path("clip.wmv"));
        wmv.replace(wmv.size() / 2 - 16384, 32768, QByteArray(32768, '\0'));
        QVERIFY(WriteAll(path("zeroed.wmv"), wmv));
    }

    void endOfARun_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("removeOutput");  // the output's folder emptied once the run began
        QTest::addColumn<QString>("logLine");     // a line the log must hold
        QTest::addColumn<QString>("box");         // the error box's text; empty: no box
        QTest::newRow("bad sector in a WMV into MP4 AVC") << "zeroed.wmv" << 8 << false
                                                          << "EC_COMPLETE - All data" << "";
        QTest::newRow("AVI that stops at a broken chunk") << "broken-chunk.avi" << 0 << false
                                                          << "of the input's 2.00 s: the input may be damaged" << "";
        QTest::newRow("output removed while written") << "clip.avi" << 0 << true << "Nothing is written to"
                                                      << "the output file was not written";
        QTest::newRow("MP4 removed while written") << "clip.avi" << 7 << true << "Nothing is written to"
                                                   << "the output file was not written";
    }
    void endOfARun() {
        QFETCH(QString, input);
        QFETCH(int, kind);
        QFETCH(bool, removeOutput);
        QFETCH(QString, logLine);
        QFETCH(QString, box);
        QCOMPARE(StoreKind(kind), QString());
        const QString folder = path(QString("out%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        QVERIFY(QDir().mkpath(folder));
        TForm1 form(room_.registry());
        form.show();
        if (removeOutput) {
            // Whatever the file being written is called, it goes as soon as the graph runs.
            connect(&form.Job(), &ConversionJob::started, this, [folder] {
                for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) QFile::remove(folder + "/" + name);
            });
        }
        MessageBoxWatch boxes;
        QVERIFY(StartRun(form, path(input), folder + "/out"));
        QTRY_VERIFY_WITH_TIMEOUT(!form.Job().Busy(), 120000);
        const QString log = form.Memo1->toPlainText();
        QVERIFY2(log.contains(logLine), qPrintable(log));
        if (box.isEmpty()) {
            QVERIFY2(!boxes.seen(), qPrintable(boxes.texts.join('\n')));
            const MediaInfo written = Probe(QString::fromStdString(form.Job().Output()));
            QVERIFY2(written.ok && written.stream("video") && written.stream("audio"), qPrintable(written.error));
            return;
        }
        QTRY_VERIFY(boxes.seen());
        QVERIFY2(boxes.texts.front().contains(box), qPrintable(boxes.texts.front()));
        QCOMPARE(form.Job().LastOutcome(), ConversionJob::Outcome::Failed);
    }
};

QTEST_MAIN(WindowOutcomesTest)
#include "tst_window_outcomes.moc"
