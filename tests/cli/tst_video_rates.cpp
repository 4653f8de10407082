// SPDX-License-Identifier: GPL-2.0-or-later
// The video bit rate that was asked for is the one written, for every video codec and rate
// mode, through the command-line converter on a 20 s clip that needs more bits than it gets.
// The average within 5 %, and no second above the peak rate (constant: the rate, variable: the
// maximum) plus what the decoder's buffer holds, which is all a stream may run ahead.
#include "elements/elements.h"
#include "filters/video_encoder/video_encoder.h"
#include "pipeline/settings_files.h"
#include "support/media.h"
#include "support/test_support.h"

#include <gst/gst.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <deque>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

constexpr double kSeconds = 20.0;

struct Rates {
    double average = 0;     // kbit/s over the clip
    double peakSecond = 0;  // kbit/s, the busiest second (25 frames)
};

Rates VideoRates(const QString& file) {
    const QByteArray sizes =
        RunProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size", "-of", "csv=p=0", file}).out;
    Rates rates;
    std::deque<long long> window;
    long long total = 0, inWindow = 0;
    for (const QByteArray& line : sizes.split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const long long size = line.trimmed().toLongLong();
        total += size;
        window.push_back(size);
        inWindow += size;
        if (window.size() > 25) {
            inWindow -= window.front();
            window.pop_front();
        }
        if (window.size() == 25) rates.peakSecond = std::max(rates.peakSecond, inWindow * 8 / 1000.0);
    }
    rates.average = total * 8 / 1000.0 / kSeconds;
    return rates;
}

}  // namespace

class VideoRatesTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        QVERIFY(dir_.isValid());
        // Moving detail and grain: every codec needs more than the rates below.
        QCOMPARE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=480x272:rate=25:duration=20,noise=alls=8:allf=t", "-f",
                            "lavfi", "-i", "sine=frequency=440:duration=20", "-c:v", "libx264", "-preset", "ultrafast",
                            "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                           path("busy.mp4")),
                 QString());
    }

    void rates_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("codec");  // the video state's codec byte, 0: the kind's automatic one
        QTest::addColumn<int>("mode");   // 0 constant, 1 variable
        QTest::addColumn<int>("kbps");
        QTest::addColumn<int>("maxKbps");
        QTest::addColumn<int>("bufferKbit");  // the decoder's buffer the encoder is given
        // MPEG-1/2 get the 224 KiB buffer of their profiles, the others a second of the peak rate.
        const struct { const char* name; int kind; int codec; bool mpeg; } codecs[] = {
            {"MPEG-2", 0, 2, true}, {"MPEG-1", 1, 1, true}, {"MPEG-4 Part 2", 7, 3, false},
            {"H.264", 8, 4, false},  {"MS MPEG-4 v3", 6, 0, false},
        };
        for (const auto& c : codecs) {
            QTest::addRow("%s constant", c.name) << c.kind << c.codec << 0 << 1500 << 0 << (c.mpeg ? 1835 : 1500);
            QTest::addRow("%s variable", c.name) << c.kind << c.codec << 1 << 1500 << 2500 << (c.mpeg ? 1835 : 2500);
        }
        QTest::newRow("MPEG-4 Part 2 in AVI, constant") << 5 << 3 << 0 << 1500 << 0 << 1500;
    }
    void rates() {
        QFETCH(int, kind);
        QFETCH(int, codec);
        QFETCH(int, mode);
        QFETCH(int, kbps);
        QFETCH(int, maxKbps);
        QFETCH(int, bufferKbit);
        const QString settings = path(QString("settings-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
        QDir().mkpath(settings);
        auto video = MpegVideoEncoderFilter::Create();
        QVERIFY(video);
        VideoSettings chosen = video->Settings();
        chosen.codec = std::uint8_t(codec);
        chosen.rateControl = std::uint8_t(mode);
        chosen.bitrateKbps = std::uint32_t(kbps);
        chosen.maxBitrateKbps = std::uint32_t(maxKbps);
        QCOMPARE(QString::fromStdString(video->SetSettings(chosen)), QString());
        QVERIFY(SaveSettings(video.get(), (settings + "/videoconfig.cfg").toStdString()).has_value());

        const QString out = settings + "/out.bin";
        const ProgramRun cli = RunProgram(CliProgram(),
                                          {"--settings-dir", settings, "--no-gpu", "--kind", QString::number(kind),
                                           path("busy.mp4"), out});
        const QString log = cli.all();
        QVERIFY2(cli.exitCode == 0, qPrintable(log));

        const Rates rates = VideoRates(out);
        qInfo("set %d kbit/s%s: average %.0f kbit/s, busiest second %.0f kbit/s", kbps,
              mode ? qPrintable(QString(", at most %1").arg(maxKbps)) : " constant", rates.average, rates.peakSecond);
        QVERIFY2(std::abs(rates.average - kbps) <= 0.05 * kbps, qPrintable(QString::number(rates.average)));
        const double ceiling = (mode ? maxKbps : kbps) + bufferKbit;
        QVERIFY2(rates.peakSecond <= ceiling, qPrintable(QString::number(rates.peakSecond)));
        // The log says what was configured.
        QVERIFY2(log.contains(QString("%1 %2 kbit/s").arg(mode ? "variable" : "constant").arg(kbps)), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(VideoRatesTest)
#include "tst_video_rates.moc"
