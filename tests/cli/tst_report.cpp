// SPDX-License-Identifier: GPL-2.0-or-later
// What the converter prints about the filters: made once the source's formats are known, so that
// a mono source is reported as the mono encoding it gets, and on a fresh settings folder the GPU
// choice of the command line holds without a settings file being created.
#include "support/media.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace mpegconv::testing;

class ReportTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

private slots:
    void initTestCase() {
        // An MPEG file with mono Layer II sound at 128 kbit/s.
        QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "mpeg2video", "-b:v", "2M",
                           "-c:a", "mp2", "-ac", "1", "-b:a", "128k", "-f", "mpeg"},
                          path("mono.mpg"))
                      .isEmpty());
    }

    void reportSaysWhatIsEncoded_data() {
        QTest::addColumn<QString>("gpu");
        QTest::addColumn<QString>("encoder");
        QTest::newRow("--gpu") << "--gpu" << "Video encoder: avenc_mpeg2video (software; no VA-API encoder available)";
        QTest::newRow("--no-gpu") << "--no-gpu" << "Video encoder: avenc_mpeg2video (software; \"Use GPU if possible\" is off)";
    }
    void reportSaysWhatIsEncoded() {
        QFETCH(QString, gpu);
        QFETCH(QString, encoder);
        QTemporaryDir settings;
        const QString output = path("out" + gpu + ".mpg");
        const ProgramRun run = RunProgram(CliProgram(),
                                          {"--settings-dir", settings.path(), gpu, "-y", path("mono.mpg"), "-o", output});
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        const QStringList lines = QString::fromUtf8(run.err).split('\n');
        QVERIFY2(lines.contains(encoder), qPrintable(run.all()));
        QVERIFY2(lines.contains("Audio: 128 kbit/s, 48000 Hz, mono"), qPrintable(run.all()));
        QVERIFY2(lines.filter(QRegularExpression("^Video: MPEG-2, 320 × 240 at 25 fps, constant \\d+ kbit/s, GOP 15,")).size() == 1,
                 qPrintable(run.all()));
        // The report once, before the end of the encoding.
        QCOMPARE(lines.filter("Audio encoder:").size(), 1);
        const qsizetype complete = lines.indexOf(QRegularExpression("^EC_COMPLETE .*"));
        QVERIFY2(complete > 0 && lines.indexOf(encoder) < complete, qPrintable(run.all()));
        QVERIFY(!QFile::exists(settings.filePath("videoconfig.cfg")));

        const MediaInfo info = Probe(output);
        QVERIFY2(info.ok, qPrintable(info.error));
        QCOMPARE(info.stream("audio")->channels, 1);
        QCOMPARE(info.stream("audio")->bitRate, 128000LL);
    }
};

QTEST_GUILESS_MAIN(ReportTest)
#include "tst_report.moc"
