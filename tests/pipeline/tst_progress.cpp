// SPDX-License-Identifier: GPL-2.0-or-later
// The progress update as pure functions: the status line, the rate, the bar, and which of them
// an update shows when a reading is missing or divides by zero.
#include "pipeline/progress.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <cstdlib>

using namespace mpegconv;

namespace {

// Ticks are tenths of a second and positions are 100 ns units: 1234 ticks print as 00:02:03.40,
// 2468000000 as 00:04:06.80, and 6170 frames over 123.4 s give 50.00 per second.
constexpr const char* kExampleLine =
    "Elapsed time: 00:02:03.40    Position: 00:04:06.80    Avg.FPS: 50.00";

// The reading behind kExampleLine; its duration is twice its position, so the bar it yields sits
// at 50.
ProgressReading Example() {
    ProgressReading reading;
    reading.tickCount = 1234;
    reading.position = 2468000000;
    reading.frames = 6170;
    reading.duration100ns = 4936000000;
    return reading;
}

}  // namespace

Q_DECLARE_METATYPE(ProgressReading)

class TestProgress : public QObject {
    Q_OBJECT

private slots:
    void statusLine_data();
    void statusLine();
    void rate_data();
    void rate();
    void bar_data();
    void bar();
    void update_data();
    void update();
    void commaLocaleStillWritesAPoint();
    void shortOutput_data();
    void shortOutput();
};

void TestProgress::statusLine_data() {
    QTest::addColumn<uint>("ticks");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<long>("frames");
    QTest::addColumn<QString>("line");  // empty: no line at all

    QTest::newRow("the example") << 1234u << qint64(2468000000) << 6170L << kExampleLine;
    // 37254560000 is 3725.456 s: 1 h, 2 min and 5 s are truncated from it, and .456 rounds to .46;
    // 10 ticks with 0 frames give 0.00.
    QTest::newRow("hours, minutes, seconds truncated, hundredths rounded")
        << 10u << qint64(37254560000) << 0L
        << "Elapsed time: 00:00:01.00    Position: 01:02:05.46    Avg.FPS: 0.00";
    // 0.125 s lies halfway between .12 and .13, and the even hundredth wins.
    QTest::newRow("hundredths tie to even: 0.125 s is .12")
        << 10u << qint64(1250000) << 25L
        << "Elapsed time: 00:00:01.00    Position: 00:00:00.12    Avg.FPS: 25.00";
    // 59.996 s rounds up to 60.00, which must appear as 01:00.00 and never as 00:60.00.
    QTest::newRow("hundredths reaching 100 carry into the second")
        << 10u << qint64(599960000) << 25L
        << "Elapsed time: 00:00:01.00    Position: 00:01:00.00    Avg.FPS: 25.00";
    // 3600000 ticks are 360000 s, and 9000000 frames over them give 25.00; the hour field is not
    // held to two digits.
    QTest::newRow("100 hours take three digits")
        << 3600000u << qint64(3600000000000) << 9000000L
        << "Elapsed time: 100:00:00.00    Position: 100:00:00.00    Avg.FPS: 25.00";
    // 4294967295 ticks are 429496729.5 s, which is 119304 h 38 min 49.5 s.
    QTest::newRow("the largest tick count: hours keep counting past a day")
        << 4294967295u << qint64(0) << 0L
        << "Elapsed time: 119304:38:49.50    Position: 00:00:00.00    Avg.FPS: 0.00";
    QTest::newRow("no ticks yet: the rate would divide by zero") << 0u << qint64(2468000000) << 6170L << "";
    // 21474836480000000 in 100 ns units is 2^31 seconds, one past the largest signed 32-bit count,
    // so no line is made.
    QTest::newRow("a position beyond the 32-bit seconds") << 10u << qint64(21474836480000000) << 1L << "";
}

void TestProgress::statusLine() {
    QFETCH(uint, ticks);
    QFETCH(qint64, position);
    QFETCH(long, frames);
    QFETCH(QString, line);
    const auto made = StatusLine(ticks, position, frames);
    // Whether a line exists must match whether one was expected, so the empty-string rows check
    // that none is produced.
    QCOMPARE(made.has_value(), !line.isEmpty());
    if (made) QCOMPARE(QString::fromStdString(*made), line);
}

void TestProgress::rate_data() {
    QTest::addColumn<long>("frames");
    QTest::addColumn<uint>("ticks");
    QTest::addColumn<QString>("text");

    // The rate is frames times ten over ticks: 1 frame in 3 ticks is 3.33 frames per second, and 2
    // in 3 rounds to 6.67.
    QTest::newRow("two decimals") << 1L << 3u << "3.33";
    QTest::newRow("rounded") << 2L << 3u << "6.67";
    QTest::newRow("nothing delivered yet") << 0L << 7u << "0.00";
    QTest::newRow("negative count") << -5L << 2u << "-25.00";
    // 1234567891 frames over 100 ticks are 123456789.1 per second, still printed in fixed form
    // with two decimals.
    QTest::newRow("ten digits, one of them a decimal") << 1234567891L << 100u << "123456789.10";
    QTest::newRow("ten integer digits") << 123456789L << 1u << "1234567890.00";
    // 2147483647 frames in one tick are 21474836470 per second; at eleven integer digits the text
    // turns to an exponent with ten significant digits.
    QTest::newRow("eleven integer digits switch to an exponent") << 2147483647L << 1u << "2.147483647E+10";
}

void TestProgress::rate() {
    QFETCH(long, frames);
    QFETCH(uint, ticks);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FormatRate(frames, ticks)), text);
}

void TestProgress::bar_data() {
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("position");

    // The bar rounds half to even and is clamped to 0..100, so 50.5 drops to 50 while 51.5 rises
    // to 52.
    QTest::newRow("50.5 ties to even, down") << 50.5 << 50;
    QTest::newRow("51.5 ties to even, up") << 51.5 << 52;
    QTest::newRow("0.5 ties to empty") << 0.5 << 0;
    QTest::newRow("99.5 ties to full") << 99.5 << 100;
    QTest::newRow("past the end: full") << 104.0 << 100;
    QTest::newRow("far past the end: full") << 1e12 << 100;
    QTest::newRow("below the start: empty") << -3.0 << 0;
}

void TestProgress::bar() {
    QFETCH(double, percent);
    QFETCH(int, position);
    QCOMPARE(BarPosition(percent), position);
}

void TestProgress::update_data() {
    QTest::addColumn<ProgressReading>("reading");
    QTest::addColumn<QString>("line");  // empty: the line stays
    QTest::addColumn<int>("bar");       // -1: the bar stays

    // The line is the example's and the bar 50, from 246.8 s of 493.6 s.
    QTest::newRow("the example") << Example() << kExampleLine << 50;

    ProgressReading avi = Example();
    avi.aviSourceAttached = true;
    avi.duration100ns.reset();
    // With an AVI source the bar is taken from durationSeconds: 246.8 s of 493.6 s is again 50.
    avi.durationSeconds = 493.6;
    QTest::newRow("AVI source: duration in seconds") << avi << kExampleLine << 50;

    ProgressReading aviWithoutPosition = avi;
    aviWithoutPosition.durationSeconds.reset();
    QTest::newRow("AVI source without IMediaPosition: the bar stays") << aviWithoutPosition << kExampleLine << -1;

    ProgressReading aviAskedWrongly = Example();
    aviAskedWrongly.aviSourceAttached = true;
    // duration100ns is still set here, yet with aviSourceAttached it is not used, so without
    // seconds there is no bar.
    QTest::newRow("AVI source reads seconds, not the seeking duration") << aviAskedWrongly << kExampleLine << -1;

    ProgressReading noSeeking = Example();
    noSeeking.position.reset();
    QTest::newRow("no IMediaSeeking: nothing shown") << noSeeking << "" << -1;

    ProgressReading noFrames = Example();
    noFrames.frames.reset();
    QTest::newRow("no IAMDroppedFrames: nothing shown") << noFrames << "" << -1;

    ProgressReading noTicks = Example();
    noTicks.tickCount = 0;
    QTest::newRow("no ticks: nothing shown") << noTicks << "" << -1;

    ProgressReading zeroDuration = Example();
    zeroDuration.duration100ns = 0;
    // The line needs no duration and still appears, but the bar would divide by zero and is left
    // as it was.
    QTest::newRow("zero duration: the line, not the bar") << zeroDuration << kExampleLine << -1;

    ProgressReading zeroSeconds = avi;
    zeroSeconds.durationSeconds = 0.0;
    QTest::newRow("zero seconds: the line, not the bar") << zeroSeconds << kExampleLine << -1;

    ProgressReading past = Example();
    // 2468000000 / 2373076923 is 1.04, and the clamp turns that into a full bar.
    past.duration100ns = 2373076923;  // the position is 104 % of it
    QTest::newRow("past the duration: full bar") << past << kExampleLine << 100;
}

void TestProgress::update() {
    QFETCH(ProgressReading, reading);
    QFETCH(QString, line);
    QFETCH(int, bar);
    const ProgressUpdate made = UpdateProgress(reading);
    // An empty expected line means the update must carry none; a bar of -1 means it must carry no
    // bar.
    QCOMPARE(made.line.has_value(), !line.isEmpty());
    if (made.line) QCOMPARE(QString::fromStdString(*made.line), line);
    QCOMPARE(made.bar.value_or(-1), bar);
}

void TestProgress::commaLocaleStillWritesAPoint() {
    // A German locale built for this test alone: the machine may have none installed.
    QTemporaryDir locales;
    QVERIFY(locales.isValid());
    QProcess localedef;
    // localedef builds the de_DE source with UTF-8 into the temporary folder; if it cannot run,
    // the test is skipped rather than failed.
    localedef.start("localedef", {"-i", "de_DE", "-f", "UTF-8", locales.filePath("de_DE.UTF-8")});
    if (!localedef.waitForFinished(60000) || localedef.exitStatus() != QProcess::NormalExit)
        QSKIP("localedef is not available to build a comma-decimal locale");
    // LOCPATH makes the C library look for locales in the temporary folder, so setlocale can find
    // the one just built.
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!set) QSKIP("the comma-decimal locale could not be loaded");
    // The locale must really use a comma, or the point checks below would pass without testing
    // anything.
    QCOMPARE(QString(std::localeconv()->decimal_point), QString(","));

    // 250 frames over 100 ticks (10 s) are 25 per second, which must keep a decimal point under
    // this locale.
    QCOMPARE(QString::fromStdString(FormatRate(250, 100)), QString("25.00"));
    ProgressReading reading = Example();
    // 3085 frames over the example's 123.4 s are 25.00 per second, checked here through the full
    // update.
    reading.frames = 3085;
    const ProgressUpdate made = UpdateProgress(reading);
    QVERIFY(made.line);
    QVERIFY2(QString::fromStdString(*made.line).endsWith("Avg.FPS: 25.00"), made.line->c_str());

    // The C locale is restored and LOCPATH dropped so that later tests run under the usual
    // settings.
    std::setlocale(LC_ALL, "C");
    qunsetenv("LOCPATH");
}

void TestProgress::shortOutput_data() {
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<bool>("warned");
    QTest::newRow("whole") << qint64(40000000) << qint64(40000000) << false;
    QTest::newRow("a frame short") << qint64(39600000) << qint64(40000000) << false;
    // 3.5 s of 4 s is exactly half a second short, and at that boundary no warning is given.
    QTest::newRow("exactly half a second short") << qint64(35000000) << qint64(40000000) << false;
    // 1.76 s of 4 s warns, and the text names both times with two decimals.
    QTest::newRow("cut at 1.76 s of 4 s") << qint64(17600000) << qint64(40000000) << true;
    // A zero duration counts as unknown and gives no warning.
    QTest::newRow("duration unknown") << qint64(17600000) << qint64(0) << false;
}

void TestProgress::shortOutput() {
    QFETCH(qint64, position);
    QFETCH(qint64, duration);
    QFETCH(bool, warned);
    const auto warning = ShortOutputWarning(position, duration);
    QCOMPARE(warning.has_value(), warned);
    // The warning text must name the reached position and the full duration, as 1.76 s and 4.00 s.
    if (warned) QVERIFY2(warning->find("1.76 s") != std::string::npos && warning->find("4.00 s") != std::string::npos, warning->c_str());
}

QTEST_GUILESS_MAIN(TestProgress)
#include "tst_progress.moc"
