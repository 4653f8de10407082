// SPDX-License-Identifier: GPL-2.0-or-later
// The figures and lines the converter reports: speed, time left, percentage from one reading,
// the clock and size texts, the exit code of a batch.
#include "cli/progress_report.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <csignal>

using namespace mpegconv::cli;

class ProgressReportTest : public QObject {
    Q_OBJECT

private slots:
    // Each row feeds one reading into Figures. A negative expected value means that figure must be
    // absent.
    void figures_data() {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("duration");  // < 0: not known
        QTest::addColumn<long>("frames");
        QTest::addColumn<double>("percent");   // < 0: none expected
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("eta");
        QTest::addColumn<double>("fps");
        // From this row: percent = 10/20 = 50; speed = position/elapsed = 10/5 = 2; ETA =
        // (20-10)/2 = 5 s; fps = frames/elapsed = 250/5 = 50.
        QTest::newRow("half way at twice real time") << 5.0 << 10.0 << 20.0 << 250L << 50.0 << 2.0 << 5.0 << 50.0;
        // 5 of 60 s is 8.33 %. Speed is 5/10 = 0.5, so the 55 s left take 55/0.5 = 110 s, and 125
        // frames over 10 s give 12.5 fps.
        QTest::newRow("slower than real time") << 10.0 << 5.0 << 60.0 << 125L << 100.0 / 12 << 0.5 << 110.0 << 12.5;
        QTest::newRow("no duration: no percentage, no ETA") << 4.0 << 8.0 << -1.0 << 200L << -1.0 << 2.0 << -1.0 << 50.0;
        QTest::newRow("zero duration counts as unknown") << 4.0 << 8.0 << 0.0 << 200L << -1.0 << 2.0 << -1.0 << 50.0;
        // After only 0.05 s no speed, ETA or fps is given, though the percentage is.
        QTest::newRow("too early to tell a speed") << 0.05 << 1.0 << 10.0 << 25L << 10.0 << -1.0 << -1.0 << -1.0;
        // With nothing encoded, fps is 0 but speed and ETA are absent.
        QTest::newRow("nothing encoded yet") << 1.0 << 0.0 << 10.0 << 0L << 0.0 << -1.0 << -1.0 << 0.0;
        // A position beyond the duration is held at 100 % with 0 s left. Speed and fps still use
        // the raw figures: 10.5/2 = 5.25 and 250/2 = 125.
        QTest::newRow("past the end is 100 %, no time left") << 2.0 << 10.5 << 10.0 << 250L << 100.0 << 5.25 << 0.0 << 125.0;
    }
    void figures() {
        QFETCH(double, elapsed);
        QFETCH(double, position);
        QFETCH(double, duration);
        QFETCH(long, frames);
        QFETCH(double, percent);
        QFETCH(double, speed);
        QFETCH(double, eta);
        QFETCH(double, fps);
        ProgressSample sample;
        sample.elapsed = elapsed;
        sample.position = position;
        // A negative table value leaves the duration unset; the zero row sets it to 0 to show zero
        // is treated as unknown.
        if (duration >= 0) sample.duration = duration;
        sample.frames = frames;
        const ProgressFigures f = Figures(sample);
        auto check = [](const std::optional<double>& got, double expected, const char* what) {
            if (expected < 0) {
                QVERIFY2(!got, what);
            } else {
                QVERIFY2(got, what);
                // The tolerance of 1e-9 allows for floating-point division. The message carries
                // the value actually received.
                QVERIFY2(qAbs(*got - expected) < 1e-9, qPrintable(QString("%1: %2").arg(what).arg(*got)));
            }
        };
        check(f.percent, percent, "percent");
        check(f.speed, speed, "speed");
        check(f.eta, eta, "eta");
        check(f.fps, fps, "fps");
    }

    void texts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // 3725.4 s is 1 h 2 min 5.4 s, so the clock drops the fraction. 59.6 rounds up into a
        // whole minute, and the hours field widens past two digits.
        QTest::newRow("clock") << QString::fromStdString(Clock(3725.4)) << "01:02:05";
        QTest::newRow("clock rounds") << QString::fromStdString(Clock(59.6)) << "00:01:00";
        QTest::newRow("clock past 99 hours") << QString::fromStdString(Clock(360000)) << "100:00:00";
        QTest::newRow("no clock") << QString::fromStdString(Clock(std::nullopt)) << "--:--:--";
        QTest::newRow("bytes") << QString::fromStdString(Size(999)) << "999 bytes";
        // Size steps by 1000, not 1024: 418000 bytes is 418 kB. Megabytes get one decimal (9593856
        // gives 9.6) and gigabytes two (4.70).
        QTest::newRow("kilobytes") << QString::fromStdString(Size(418000)) << "418 kB";
        QTest::newRow("megabytes") << QString::fromStdString(Size(9593856)) << "9.6 MB";
        QTest::newRow("gigabytes") << QString::fromStdString(Size(4700000000LL)) << "4.70 GB";
        // This sample gives 12/30 = 40 %, speed 12/4 = 3.00x, ETA (30-12)/3 = 6 s and 300/4 = 75.0
        // fps.
        ProgressSample s;
        s.elapsed = 4;
        s.position = 12;
        s.duration = 30;
        s.frames = 300;
        // The "[n/total]" prefix appears only in a batch; the next row, with one file, has none.
        QTest::newRow("terminal line in a batch") << QString::fromStdString(TerminalLine(s, 2, 5))
                                                 << "[2/5]  40 %  00:00:12 of 00:00:30  3.00x real time  ETA 00:00:06  300 frames 75.0 fps";
        QTest::newRow("terminal line of one file") << QString::fromStdString(TerminalLine(s, 1, 1))
                                                  << "40 %  00:00:12 of 00:00:30  3.00x real time  ETA 00:00:06  300 frames 75.0 fps";
        // The plain line names only the file, without its folder.
        QTest::newRow("plain line") << QString::fromStdString(PlainLine("/videos/a b.mp4", s))
                                    << "a b.mp4: 40 % (00:00:12 of 00:00:30), 3.00x real time, ETA 00:00:06, 300 frames at 75.0 fps";
        ProgressSample sized = s;
        // The bit rate uses the media position, not the elapsed time: 3,000,000 bytes × 8 over 12
        // s is 2000 kbit/s.
        sized.bytes = 3000000;  // 24 Mbit over 12 s of media
        QTest::newRow("terminal line with the output's size")
            << QString::fromStdString(TerminalLine(sized, 2, 5))
            << "[2/5]  40 %  00:00:12 of 00:00:30  3.00x real time  ETA 00:00:06  300 frames 75.0 fps  3.0 MB 2000 kbit/s";
        QTest::newRow("plain line with the output's size")
            << QString::fromStdString(PlainLine("a.mp4", sized))
            << "a.mp4: 40 % (00:00:12 of 00:00:30), 3.00x real time, ETA 00:00:06, 300 frames at 75.0 fps, 3.0 MB at 2000 kbit/s";
        // On a narrow terminal the line keeps whole figures, the first ones, in fewer columns
        // than the terminal has (a full line would wrap and could not be redrawn in place).
        QTest::newRow("terminal line in 80 columns")
            << QString::fromStdString(TerminalLine(sized, 2, 5, 80))
            << "[2/5]  40 %  00:00:12 of 00:00:30  3.00x real time  ETA 00:00:06";
        // "[2/5]  40 %  00:00:12 of 00:00:30" is 33 characters. Adding the speed would reach 50,
        // so in 40 columns the line stops after the media clock.
        QTest::newRow("terminal line in 40 columns")
            << QString::fromStdString(TerminalLine(sized, 2, 5, 40)) << "[2/5]  40 %  00:00:12 of 00:00:30";
        QTest::newRow("terminal line in 10 columns") << QString::fromStdString(TerminalLine(sized, 2, 5, 10)) << "[2/5]";
        // When not even the prefix fits, the prefix itself is cut to 3 characters, one fewer than
        // the width.
        QTest::newRow("terminal line in 4 columns") << QString::fromStdString(TerminalLine(sized, 2, 5, 4)) << "[2/";
        // The arguments are done, failed, files, running and elapsed seconds; 65 s shows as
        // 00:01:05.
        QTest::newRow("total line") << QString::fromStdString(TotalLine(3, 1, 8, 2, 65)) << "Total: 3 of 8 files done  2 running  1 failed  00:01:05";
        QTest::newRow("total line in 40 columns")
            << QString::fromStdString(TotalLine(3, 0, 8, 2, 65, 40)) << "Total: 3 of 8 files done  2 running";
        // The cut text is 19 characters for a width of 20: 16 kept characters and "...".
        QTest::newRow("cut line") << QString::fromStdString(FitWidth("Converting /a/very/long/name.mp4", 20)) << "Converting /a/ve...";
        ProgressSample unknown;
        // A default sample shows zero for the position and frames and "--" for every figure that
        // cannot be known.
        QTest::newRow("plain line knowing nothing") << QString::fromStdString(PlainLine("a.mp4", unknown))
                                                    << "a.mp4: -- % (00:00:00 of --:--:--), --x real time, ETA --:--:--, 0 frames at -- fps";
        // Judging by the closing line, the numbers are the exit code, the size in bytes, the media
        // seconds and the run seconds. 30/12.5 gives 2.40x, and 1234567 bytes gives 1.2 MB.
        FileResult done{"in.mp4", "/out/in.mpg", FileStatus::Complete, 0, 1234567, 30.0, 12.5, {}, {}};
        QTest::newRow("closing line") << QString::fromStdString(ClosingLine(done))
                                      << "Done: /out/in.mpg, 1.2 MB, 00:00:30.00 of media in 00:00:12.50 (2.40x real time)";
        // A failed line names the input and the reason; the -1 size and the empty output are not
        // shown.
        FileResult failed{"in.mp4", {}, FileStatus::Failed, 1, -1, 0, 0, "input file not found: in.mp4", {}};
        QTest::newRow("closing line of a failure") << QString::fromStdString(ClosingLine(failed))
                                                   << "Failed: in.mp4: input file not found: in.mp4";
        // A skipped line names the existing output rather than repeating the stored reason text.
        FileResult skipped{"in.mp4", "/out/in.mpg", FileStatus::Skipped, 0, 1234567, 0, 0, "the output exists already", {}};
        QTest::newRow("closing line of a skipped file") << QString::fromStdString(ClosingLine(skipped))
                                                        << "Skipped: in.mp4: /out/in.mpg exists already";
    }
    void texts() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    // JSON lines hold numbers in seconds and null for what is not known.
    void jsonLines() {
        // At 0.1 s elapsed, with no duration and no bytes, every figure that depends on those must
        // be null.
        ProgressSample s;
        s.elapsed = 0.1;
        s.position = 1.23456;
        s.frames = 31;
        const QJsonObject early = QJsonDocument::fromJson(JsonProgress(3, "in \"1\".mp4", s)).object();
        QCOMPARE(early["type"].toString(), QString("progress"));
        QCOMPARE(early["file"].toInt(), 3);
        // The quotes in the name must survive the JSON encoding and parsing unchanged.
        QCOMPARE(early["input"].toString(), QString("in \"1\".mp4"));
        // The position is rounded to three decimals: 1.23456 becomes 1.235.
        QCOMPARE(early["position"].toDouble(), 1.235);
        QCOMPARE(early["frames"].toInt(), 31);
        // Without a file count argument, the count is 1.
        QCOMPARE(early["files"].toInt(), 1);
        for (const char* unknown : {"duration", "percent", "eta", "fps", "speed", "size", "bitrate"})
            QVERIFY2(early[unknown].isNull(), unknown);
        s.bytes = 250000;
        s.elapsed = 1;
        const QJsonObject sized = QJsonDocument::fromJson(JsonProgress(3, "in.mp4", s, 7)).object();
        QCOMPARE(sized["files"].toInt(), 7);
        QCOMPARE(sized["size"].toInteger(), 250000);
        QCOMPARE(sized["bitrate"].toDouble(), 1620.0);  // 2 Mbit over 1.235 s
        // The progress text holds no newline, so each report stays a single line of output.
        QVERIFY(!JsonProgress(1, "a", s).contains('\n'));

        // Fields are input, output, status, exit, size, media duration, run time, reason. A Short
        // status is written as "short" with its own exit code 3.
        const QJsonObject done =
            QJsonDocument::fromJson(JsonClosing(2, {"a.mp4", "a.mpg", FileStatus::Short, 3, 5000, 4.5, 1.25, "ends at 4.5 s", {}})).object();
        QCOMPARE(done["type"].toString(), QString("done"));
        QCOMPARE(done["status"].toString(), QString("short"));
        QCOMPARE(done["exit"].toInt(), 3);
        QCOMPARE(done["size"].toInteger(), 5000);
        QCOMPARE(done["duration"].toDouble(), 4.5);
        QCOMPARE(done["reason"].toString(), QString("ends at 4.5 s"));
        // A file that failed before any reading has no length: null, not 0.
        const QJsonObject failed =
            QJsonDocument::fromJson(JsonClosing(1, {"b.mp4", {}, FileStatus::Failed, 1, -1, std::nullopt, 0.2, "not found", {}})).object();
        // An empty output, a size of -1 and a missing duration all become null.
        QVERIFY(failed["duration"].isNull());
        QVERIFY(failed["size"].isNull());
        QVERIFY(failed["output"].isNull());
        // JsonTotal takes its arguments in the same order as TotalLine.
        const QJsonObject total = QJsonDocument::fromJson(JsonTotal(3, 1, 8, 2, 65)).object();
        QCOMPARE(total["type"].toString(), QString("total"));
        QCOMPARE(total["done"].toInt(), 3);
        QCOMPARE(total["failed"].toInt(), 1);
        QCOMPARE(total["files"].toInt(), 8);
        QCOMPARE(total["running"].toInt(), 2);
    }

    void batchExitCode_data() {
        QTest::addColumn<QList<int>>("statuses");  // FileStatus values
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("expected");
        // The statuses travel through the table as ints because the column is a QList<int>;
        // batchExitCode casts them back.
        const int c = int(FileStatus::Complete), s = int(FileStatus::Short), f = int(FileStatus::Failed),
                  i = int(FileStatus::Interrupted), k = int(FileStatus::Skipped);
        // Precedence shown by the rows: a signal gives 128 plus its number (SIGINT 2 gives 130,
        // SIGTERM 15 gives 143, SIGHUP 1 gives 129). Otherwise a failure gives 1, a short file 3,
        // and anything else 0.
        QTest::newRow("all complete") << QList<int>{c, c, c} << 0 << 0;
        QTest::newRow("one short") << QList<int>{c, s, c} << 0 << 3;
        QTest::newRow("a failure outweighs a short one") << QList<int>{s, f, c} << 0 << 1;
        QTest::newRow("nothing to convert") << QList<int>{} << 0 << 0;
        QTest::newRow("skipped files are no failure") << QList<int>{k, c, k} << 0 << 0;
        // A skipped file neither counts as a failure nor hides one from another file.
        QTest::newRow("skipped files hide no failure") << QList<int>{k, f} << 0 << 1;
        QTest::newRow("Ctrl-C") << QList<int>{c, i} << SIGINT << 130;
        QTest::newRow("SIGTERM") << QList<int>{i} << SIGTERM << 143;
        QTest::newRow("SIGHUP") << QList<int>{c, f, i} << SIGHUP << 129;
    }
    void batchExitCode() {
        QFETCH(QList<int>, statuses);
        QFETCH(int, signalNumber);
        QFETCH(int, expected);
        std::vector<FileResult> results;
        for (int status : statuses) {
            // Only the status is set; BatchExitCode is expected to look at nothing else.
            FileResult r;
            r.status = static_cast<FileStatus>(status);
            results.push_back(r);
        }
        QCOMPARE(BatchExitCode(results, signalNumber), expected);
    }

    void summary() {
        // Four results against a batch of five files, so one file counts as not started.
        std::vector<FileResult> results{{"a.mp4", "a.mpg", FileStatus::Complete, 0, 10, 1, 1, {}, {}},
                                        {"b.mp4", {}, FileStatus::Failed, 1, -1, 0, 0, "input file not found: b.mp4", {}},
                                        {"d.mp4", "d.mpg", FileStatus::Skipped, 0, 10, 0, 0, "the output exists already", {}},
                                        {"c.mp4", "c.mpg", FileStatus::Interrupted, 130, 10, 1, 1, "interrupted", {}}};
        // The arguments are the file count, the exit code and the elapsed seconds; 3.5 s is
        // written with hundredths as 00:00:03.50.
        const QString text = QString::fromStdString(SummaryText(results, 5, 130, 3.5));
        // Only failed and interrupted files get a detail line with their reason. An interrupted
        // file counts as "stopped", and a skipped one is counted but not listed.
        QCOMPARE(text, QString("Summary: 5 files, 1 converted, 1 failed, 1 stopped, 1 skipped (output exists), 1 not started "
                               "in 00:00:03.50; exit code 130\n"
                               "  failed: b.mp4: input file not found: b.mp4\n"
                               "  interrupted: c.mp4: interrupted\n"));
        // The JSON summary carries the same counts, including the derived not_started of 5 - 4 =
        // 1.
        const QJsonObject json = QJsonDocument::fromJson(JsonSummary(results, 5, 130, 3.5)).object();
        QCOMPARE(json["files"].toInt(), 5);
        QCOMPARE(json["skipped"].toInt(), 1);
        QCOMPARE(json["complete"].toInt(), 1);
        QCOMPARE(json["failed"].toInt(), 1);
        QCOMPARE(json["interrupted"].toInt(), 1);
        QCOMPARE(json["not_started"].toInt(), 1);
        QCOMPARE(json["exit"].toInt(), 130);
    }
};

QTEST_GUILESS_MAIN(ProgressReportTest)
#include "tst_progress_report.moc"
