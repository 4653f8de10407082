// SPDX-License-Identifier: GPL-2.0-or-later
// Reading an ended run's output back by its own headers, and an AVI's length by what its headers
// declare: real files written by ffmpeg, whole and damaged as a failed run leaves them.
#include "pipeline/output_check.h"
#include "support/media.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace mpegconv;
using namespace mpegconv::testing;

class OutputCheckTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

private slots:
    void initTestCase() {
        QVERIFY2(MakeClip("mpeg2.mpg", path("whole.mpg")).isEmpty(), "mpg");
        QVERIFY2(MakeClip("mjpeg-pcm.avi", path("whole.avi")).isEmpty(), "avi");
        QVERIFY2(MakeClip("wmv2-wma2.wmv", path("whole.asf")).isEmpty(), "asf");
        // ffmpeg writes the MP4 index after the media, as a multiplexer that was not finished
        // would never have.
        QVERIFY2(MakeClip("h264-aac.mp4", path("whole.mp4")).isEmpty(), "mp4");
        // One second of picture, two of sound.
        QVERIFY2(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                            "sine=duration=2", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-f", "avi"},
                           path("longer-sound.avi"))
                     .isEmpty(),
                 "avi with longer sound");
    }

    // What a run may leave: the whole file, nothing, the first bytes, a file of another kind.
    void readBack_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("keptBytes");  // -1 whole, -2 no file at all
        QTest::addColumn<QString>("problem");  // empty: reads back
        QTest::newRow("program stream") << "whole.mpg" << 0 << -1 << "";
        QTest::newRow("program stream as DVD") << "whole.mpg" << 4 << -1 << "";
        QTest::newRow("AVI") << "whole.avi" << 5 << -1 << "";
        QTest::newRow("ASF") << "whole.asf" << 6 << -1 << "";
        QTest::newRow("MP4") << "whole.mp4" << 7 << -1 << "";
        QTest::newRow("MP4 AVC") << "whole.mp4" << 8 << -1 << "";
        QTest::newRow("no file") << "whole.mpg" << 0 << -2 << "was not written";
        QTest::newRow("empty") << "whole.mpg" << 0 << 0 << "is empty";
        QTest::newRow("program stream: a pack header alone") << "whole.mpg" << 0 << 14 << "no picture or sound packet";
        QTest::newRow("AVI: headers without media") << "whole.avi" << 5 << 2048 << "no media";
        QTest::newRow("AVI: a RIFF head only") << "whole.avi" << 5 << 12 << "lists no stream";
        QTest::newRow("ASF: the header cut") << "whole.asf" << 6 << 600 << "cut short";
        QTest::newRow("MP4: media without its index") << "whole.mp4" << 7 << 20000 << "runs past the end";
        QTest::newRow("MP4 AVC: a few bytes") << "whole.mp4" << 8 << 6 << "cut short";
        QTest::newRow("an AVI named MP4") << "whole.avi" << 7 << -1 << "no MP4 file";
        QTest::newRow("an MP4 named MPEG") << "whole.mp4" << 1 << -1 << "pack header";
        QTest::newRow("an MP4 named AVI") << "whole.mp4" << 5 << -1 << "no AVI file";
        QTest::newRow("an MPEG named ASF") << "whole.mpg" << 6 << -1 << "no ASF file";
    }
    void readBack() {
        QFETCH(QString, file);
        QFETCH(int, kind);
        QFETCH(int, keptBytes);
        QFETCH(QString, problem);
        const QString written = path("written");
        QFile::remove(written);
        if (keptBytes != -2) QVERIFY(WriteAll(written, keptBytes == -1 ? ReadAll(path(file)) : ReadAll(path(file)).left(keptBytes)));
        const QString found = QString::fromStdString(WrittenOutputProblem(written.toStdString(), std::uint8_t(kind)));
        if (problem.isEmpty()) {
            QVERIFY2(found.isEmpty(), qPrintable(found));
            return;
        }
        QVERIFY2(found.contains(problem), qPrintable(found));
        QVERIFY2(found.endsWith(written), qPrintable(found));  // the file is named
    }

    void aviDeclaredLength_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("keptPercent");
        QTest::addColumn<double>("declared");  // the picture's length first; < 0: nothing declared
        QTest::addColumn<double>("longest");   // the longest stream's
        QTest::newRow("whole AVI") << "whole.avi" << 100 << 2.0 << 2.0;
        // The demultiplexer measures a cut AVI by the part it finds; its headers still say 2 s.
        QTest::newRow("AVI cut to a third, index lost") << "whole.avi" << 30 << 2.0 << 2.0;
        QTest::newRow("sound longer than the picture") << "longer-sound.avi" << 100 << 1.0 << 2.0;
        QTest::newRow("MP4") << "whole.mp4" << 100 << -1.0 << -1.0;
        QTest::newRow("AVI cut before its headers") << "whole.avi" << 0 << -1.0 << -1.0;
    }
    void aviDeclaredLength() {
        QFETCH(QString, file);
        QFETCH(int, keptPercent);
        QFETCH(double, declared);
        QFETCH(double, longest);
        const QByteArray whole = ReadAll(path(file));
        QVERIFY(WriteAll(path("declared"), whole.left(whole.size() * keptPercent / 100)));
        const std::string name = path("declared").toStdString();
        const std::pair<std::optional<std::int64_t>, double> lengths[] = {{AviDeclaredDuration(name), declared},
                                                                          {AviLongestStream(name), longest}};
        for (const auto& [found, seconds] : lengths) {
            QCOMPARE(found.has_value(), seconds >= 0);
            if (found) QVERIFY2(std::abs(*found / 1e7 - seconds) < 0.05, qPrintable(QString::number(*found / 1e7)));
        }
    }
};

QTEST_GUILESS_MAIN(OutputCheckTest)
#include "tst_output_check.moc"
