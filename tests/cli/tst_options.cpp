// SPDX-License-Identifier: GPL-2.0-or-later
// The converter's command line read in-process: what each form of argument gives, every refusal
// with its message and exit code, and the settings' options (their values back as
// --show-settings writes them, the rules across settings, the bit rate that carries the maximum).
#include "cli/options.h"
#include "cli/run_settings.h"

#include <QtTest>

#include <gst/gst.h>

using namespace mpegconv;
using namespace mpegconv::cli;

namespace {

// Builds the argument vector as a program would receive it: the program name first, then the line
// split at spaces with empty parts dropped. The token '' becomes an empty argument, so "''" gives
// {"mpegconv-cli", ""}. No single argument can hold a space.
std::vector<std::string> Arguments(const QString& line) {
    std::vector<std::string> arguments{"mpegconv-cli"};
    for (const QString& a : line.split(' ', Qt::SkipEmptyParts)) arguments.push_back(a == "''" ? std::string() : a.toStdString());
    return arguments;
}

// The options that differ from a bare run, in a fixed order.
QString Summary(const Options& o) {
    QStringList parts;
    // Names are joined with commas, so an empty name still shows as "inputs=" with nothing after
    // it.
    if (!o.positional.empty()) {
        QStringList names;
        for (const std::string& p : o.positional) names << QString::fromStdString(p);
        parts << "inputs=" + names.join(',');
    }
    // outputIsFile tells the two output spellings apart: "-oout.mpg" shows as output=out.mpg,
    // while "--output d" shows as output-file=d.
    if (o.outputGiven) parts << QString(o.outputIsFile ? "output-file=" : "output=") + QString::fromStdString(o.output);
    if (o.outputDirGiven) parts << "output-dir=" + QString::fromStdString(o.outputDir);
    // Existing has a third, default value that adds nothing. Only Replace and Never are spelled
    // out.
    if (o.existing == Existing::Replace) parts << "replace";
    if (o.existing == Existing::Never) parts << "never-replace";
    if (o.skipExisting) parts << "skip-existing";
    // A jobs count of 0 stands for "not given", since the parser refuses 0 as a value.
    if (o.jobs) parts << QString("jobs=%1").arg(o.jobs);
    // The mode is shown as its number, so "--progress JSON" appears as progress=2.
    if (o.progress != ProgressMode::Auto) parts << QString("progress=%1").arg(int(o.progress));
    // Zero means no interval was given. Otherwise QString::arg prints the double as typed, e.g.
    // 0.5.
    if (o.progressInterval) parts << QString("interval=%1").arg(o.progressInterval);
    // A bare run has the GPU on, so only a final --no-gpu shows here.
    if (!o.gpu) parts << "no-gpu";
    if (!o.settingsDir.empty()) parts << "settings=" + QString::fromStdString(o.settingsDir);
    if (o.showSettings) parts << "show-settings";
    if (o.version) parts << "version";
    // The chapter length is shown whenever a disc image is given, so its default of 5 appears even
    // when no --chapter-minutes was passed.
    if (o.discImageGiven) parts << QString("disc=%1 chapters=%2").arg(QString::fromStdString(o.discImage)).arg(o.chapterMinutes);
    // Setting options stay in command-line order with the value text as typed: "--kind=DVD" shows
    // kind:DVD, not a lower-case or numeric form.
    for (const auto& [option, value] : o.changes) parts << QString::fromStdString(option->name + ":" + value);
    return parts.join(' ');
}

// Applies options given as "--name value ..." to `settings`; the refusal, if any.
std::string Change(RunSettings& settings, const QString& line) {
    // A dummy input is appended so the parse never stops at "no input file given". A parse refusal
    // returns before anything touches `settings`. An empty string from ApplyChanges means every
    // change was taken.
    const ParsedArguments parsed = ParseOptions(Arguments(line + " in.mp4"));
    if (!parsed.options) return parsed.error;
    return ApplyChanges(settings, parsed.options->changes);
}

// The result of FindSettingOption is dereferenced unchecked, so `name` must be a known setting
// option. The text comes back in the form --show-settings writes.
std::string ValueOf(const RunSettings& settings, const char* name) {
    return SettingValue(settings, *FindSettingOption(name));
}

}  // namespace

class TestOptions : public QObject {
    Q_OBJECT

private slots:
    // GStreamer is set up once before the first test. The null arguments give it no command line
    // to read.
    void initTestCase() { gst_init(nullptr, nullptr); }

    // What a command line is read as, or why it is refused (exit code 2); --help: exit code 0.
    void commandLines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expected");  // the summary of the options, "help", or the error
        // Rows with exit code 0 expect either "help" or a Summary of the parsed options, written
        // in Summary's fixed order and not in command-line order.
        QTest::newRow("one input") << "a.mp4" << 0 << "inputs=a.mp4";
        QTest::newRow("input and output") << "a.mp4 b.mpg" << 0 << "inputs=a.mp4,b.mpg";
        // Once "--" appears, every later token is a name, even those that begin with dashes.
        QTest::newRow("names after --") << "-- -x.mp4 --kind" << 0 << "inputs=-x.mp4,--kind";
        QTest::newRow("dash is a name") << "-" << 0 << "inputs=-";
        QTest::newRow("empty name") << "''" << 0 << "inputs=";
        QTest::newRow("value after =") << "--kind=DVD a" << 0 << "inputs=a kind:DVD";
        QTest::newRow("value apart") << "a --video-kbps 8000 --kind 4" << 0 << "inputs=a video-kbps:8000 kind:4";
        // Short options accept their value joined on. The summary still puts output before jobs
        // although -j came first.
        QTest::newRow("joined short values") << "-j4 -oout.mpg a" << 0 << "inputs=a output=out.mpg jobs=4";
        QTest::newRow("--output is a file") << "--output d a" << 0 << "inputs=a output-file=d";
        QTest::newRow("output folder") << "--output-dir d a b" << 0 << "inputs=a,b output-dir=d";
        // Both spellings mean replace, and giving it twice is no error.
        QTest::newRow("replace, twice") << "-y --overwrite a" << 0 << "inputs=a replace";
        QTest::newRow("never replace") << "-n a --skip-existing" << 0 << "inputs=a never-replace skip-existing";
        QTest::newRow("progress") << "--progress JSON --progress-interval 0.5 a" << 0 << "inputs=a progress=2 interval=0.5";
        QTest::newRow("gpu flags, last wins") << "--no-gpu --gpu --no-gpu a" << 0 << "inputs=a no-gpu";
        QTest::newRow("settings folder") << "--settings-dir=/srv/s a" << 0 << "inputs=a settings=/srv/s";
        // --show-settings and -v let the parse succeed without any input file.
        QTest::newRow("show settings needs no input") << "--show-settings --size 720X576" << 0 << "show-settings size:720X576";
        QTest::newRow("version needs no input") << "-v" << 0 << "version";
        QTest::newRow("help") << "a -h" << 0 << "help";
        // --help wins when it precedes a bad option. In the reverse order (the "mistake before
        // help" row), the bad option is reported with exit code 2.
        QTest::newRow("help before a mistake") << "--help --knd" << 0 << "help";
        // With a disc image, every positional name is an input rather than the last one being an
        // output.
        QTest::newRow("disc: every name an input") << "--disc-image d.iso a b" << 0 << "inputs=a,b disc=d.iso chapters=5";
        QTest::newRow("disc with chapters") << "--chapter-minutes=2.5 --disc-image d a" << 0 << "inputs=a disc=d chapters=2.5";

        // From here on every row is a refusal with exit code 2, and the message is compared
        // character for character.
        QTest::newRow("no input") << "--kind dvd" << 2 << "no input file given";
        QTest::newRow("mistake before help") << "--knd --help" << 2 << "unknown option --knd (did you mean --kind?)";
        // A prefix of exactly one option gets that option as the suggestion; an option with
        // nothing close, as in "--zzzzzzzz", gets none.
        QTest::newRow("prefix of one option") << "--show a" << 2 << "unknown option --show (did you mean --show-settings?)";
        QTest::newRow("near skip-existing") << "--skip-exsting a" << 2
                                            << "unknown option --skip-exsting (did you mean --skip-existing?)";
        QTest::newRow("nothing near") << "--zzzzzzzz a" << 2 << "unknown option --zzzzzzzz";
        QTest::newRow("short unknown") << "-q a" << 2 << "unknown option -q";
        QTest::newRow("value missing") << "a --kind" << 2 << "--kind needs a value";
        QTest::newRow("flag with a value") << "--gpu=1 a" << 2 << "--gpu takes no value";
        // The message names the option as it was typed, so "--jobs" and "-j" give different texts
        // for the same rule.
        QTest::newRow("jobs 0") << "--jobs=0 a" << 2 << "--jobs takes 1 to 16, not \"0\"";
        QTest::newRow("jobs 17") << "-j 17 a" << 2 << "-j takes 1 to 16, not \"17\"";
        QTest::newRow("jobs word") << "-jfour a" << 2 << "-j takes 1 to 16, not \"four\"";
        QTest::newRow("progress mode") << "--progress loud a" << 2 << "--progress takes auto, plain, json or none, not \"loud\"";
        QTest::newRow("progress interval") << "--progress-interval 0.01 a" << 2
                                           << "--progress-interval takes 0.1 to 3600 seconds, not \"0.01\"";
        QTest::newRow("replace and never") << "-y -n a" << 2 << "-y (--overwrite) and -n (--no-overwrite) cannot go together";
        QTest::newRow("output and folder") << "-o x --output-dir d a" << 2 << "-o (--output) and --output-dir cannot go together";
        QTest::newRow("disc and an output") << "--disc-image d.iso -o x a" << 2
                                            << "--disc-image names where the disc goes; -o, --output and --output-dir cannot go with it";
        // An empty value after "=" counts as a missing name, not as an empty image name.
        QTest::newRow("disc unnamed") << "--disc-image= a" << 2 << "--disc-image needs the name of the image";
        QTest::newRow("chapters alone") << "--chapter-minutes 5 a" << 2 << "--chapter-minutes goes with --disc-image";
        QTest::newRow("chapters negative") << "--disc-image d --chapter-minutes -1 a" << 2
                                           << "--chapter-minutes takes 0 to 600 minutes, not \"-1\"";
        // Setting options are checked while the command line is read, and each message lists the
        // accepted values.
        QTest::newRow("kind") << "--kind 9 a" << 2
                              << "--kind takes 0 to 8 or mpeg2-ps, mpeg1-system, vcd, svcd, dvd, avi, asf, mp4, mp4-avc, not \"9\"";
        QTest::newRow("codec") << "--video-codec h265 a" << 2 << "--video-codec takes auto, mpeg1, mpeg2, mpeg4, h264, not \"h265\"";
        QTest::newRow("bit rate below") << "--video-kbps 99 a" << 2 << "--video-kbps takes auto or 100 to 50000, not \"99\"";
        // A value after "=" that starts with a dash is taken as the value and judged by the range,
        // not read as another option.
        QTest::newRow("bit rate sign") << "--video-kbps=-1 a" << 2 << "--video-kbps takes auto or 100 to 50000, not \"-1\"";
        QTest::newRow("no automatic quantiser") << "--quantiser auto a" << 2 << "--quantiser takes 2 to 31, not \"auto\"";
        QTest::newRow("odd width") << "--size 721x576 a" << 2
                                   << "--size takes auto, source or WIDTHxHEIGHT (even, 16 to 4096), not \"721x576\"";
        QTest::newRow("size too large") << "--size 4098x16 a" << 2
                                        << "--size takes auto, source or WIDTHxHEIGHT (even, 16 to 4096), not \"4098x16\"";
        QTest::newRow("frame rate") << "--frame-rate 61 a" << 2
                                    << "--frame-rate takes auto, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60, source, not \"61\"";
        QTest::newRow("sample rate") << "--sample-rate 22050 a" << 2
                                     << "--sample-rate takes auto, 32000, 44100, 48000, not \"22050\"";
    }
    void commandLines() {
        QFETCH(QString, line);
        QFETCH(int, exitCode);
        QFETCH(QString, expected);
        // A parse ends in exactly one of three ways: help with no options, options with an empty
        // error, or an error text with no options.
        const ParsedArguments parsed = ParseOptions(Arguments(line));
        QCOMPARE(parsed.exitCode, exitCode);
        if (parsed.help) {
            QCOMPARE(QString("help"), expected);
            QVERIFY(!parsed.options);
        } else if (parsed.options) {
            QVERIFY(parsed.error.empty());
            QCOMPARE(Summary(*parsed.options), expected);
        } else {
            QCOMPARE(QString::fromStdString(parsed.error), expected);
        }
    }

    // Every value an option lists in --help, given back as --show-settings writes it, sets the
    // same setting again: the values, the words and the settings stay one.
    void valuesComeBackAsGiven() {
        // Each part of the "|"-separated value list in --help is expanded into concrete values. A
        // part of the form "A-B" starting with a digit is a range; words such as mpeg2-ps start
        // with a letter and are kept whole.
        for (const SettingOption& option : SettingOptions()) {
            std::vector<std::string> values;
            for (const QString& part : QString::fromStdString(option.values).split('|')) {
                const QStringList range = part.split('-');
                if (range.size() == 2 && !range[0].isEmpty() && range[0].at(0).isDigit()) {
                    // Three points of the range are tried: least, midpoint rounded down to even,
                    // and most. For 100-50000 these are 100, 25050 and 50000. For 1-2 the midpoint
                    // 1 rounds to 0, and std::max lifts it back to 1.
                    const int least = range[0].toInt(), most = range[1].toInt();
                    for (int v : {least, (least + most) / 2 & ~1, most}) values.push_back(std::to_string(std::max(v, least)));
                } else if (part == "WxH") {
                    // WxH stands for a free size. These three cover a common size, a size outside
                    // any list, and the extremes of 16 and 4096.
                    for (const char* size : {"720x576", "722x400", "16x4096"}) values.push_back(size);
                } else {
                    values.push_back(part.toStdString());
                }
            }
            for (const std::string& value : values) {
                RunSettings settings;
                // Every listed value must be accepted; otherwise the refusal text becomes the
                // failure message.
                const std::string why = ApplySetting(settings, option, value);
                QVERIFY2(why.empty(), why.c_str());
                RunSettings again;
                // Writing the setting back and applying that text to fresh settings must give the
                // same video, audio, scaler and kind. The failure names the option and the value
                // that broke the round trip.
                QVERIFY(ApplySetting(again, option, SettingValue(settings, option)).empty());
                QVERIFY2(again.video == settings.video && again.audio == settings.audio && again.scaler == settings.scaler &&
                             again.kind == settings.kind,
                         (option.name + " " + value).c_str());
                QVERIFY(!SettingInWords(settings, option).empty());
            }
        }
    }

    // Options that meet other settings: applied together, then judged by the settings' checks.
    void settingsTogether_data() {
        // The saved options must be accepted on their own. An empty refusal means the line must be
        // accepted, and an empty option name means no value is read back.
        QTest::addColumn<QString>("saved");    // options applied first, as a saved state
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("value");
        // With a saved variable rate and a 6000 maximum, a larger bit rate of 8000 lifts the
        // maximum to 8000. A smaller rate of 4000, in the next row, leaves it at 6000.
        QTest::newRow("bit rate carries the maximum") << "--rate-control variable --max-kbps 6000" << "--video-kbps 8000" << ""
                                                      << "max-kbps" << "8000";
        QTest::newRow("bit rate under the maximum") << "--rate-control variable --max-kbps 6000" << "--video-kbps 4000" << ""
                                                    << "max-kbps" << "6000";
        QTest::newRow("automatic maximum stays") << "" << "--video-kbps 8000" << "" << "max-kbps" << "auto";
        // Given in one line with nothing saved before, a maximum below the bit rate is refused
        // rather than raised.
        QTest::newRow("maximum given below the bit rate")
            << "" << "--max-kbps 6000 --video-kbps 8000" << "these settings cannot be used together: The maximum bit rate "
                                                            "must be automatic, or at least the bit rate and at most 80000 kbit/s."
            << "" << "";
        QTest::newRow("audio rate beyond the codec's")
            << "" << "--audio-codec mp3 --audio-kbps 384"
            << "these settings cannot be used together: The bit rate must be automatic or 32 to 320 kbit/s for MPEG-1 Layer III."
            << "" << "";
        // A rate that suited the saved codec is judged again when only the codec changes: 512 is
        // past the 384 limit of MPEG-1 Layer II.
        QTest::newRow("saved rate, new codec")
            << "--audio-kbps 512 --audio-codec aac" << "--audio-codec mp2"
            << "these settings cannot be used together: The bit rate must be automatic or 32 to 384 kbit/s for MPEG-1 Layer II."
            << "" << "";
        // An upper-case X is accepted, and the size is written back with a lower-case x.
        QTest::newRow("listed size by name") << "" << "--size 720X480" << "" << "size" << "720x480";
        QTest::newRow("other size") << "" << "--size 722x400" << "" << "size" << "722x400";
        // The number 8 is written back as the ninth name in the kind list, mp4-avc.
        QTest::newRow("kind by number") << "" << "--kind 8" << "" << "kind" << "mp4-avc";
        QTest::newRow("words in any case") << "" << "--deinterlace On --aspect 16:9" << "" << "deinterlace" << "on";
    }
    void settingsTogether() {
        QFETCH(QString, saved);
        QFETCH(QString, line);
        QFETCH(QString, refusal);
        QFETCH(QString, option);
        QFETCH(QString, value);
        // The same settings object receives both lines, so the saved options stay in force when
        // the second line is judged.
        RunSettings settings;
        if (!saved.isEmpty()) QCOMPARE(Change(settings, saved), std::string());
        QCOMPARE(QString::fromStdString(Change(settings, line)), refusal);
        if (!option.isEmpty()) QCOMPARE(QString::fromStdString(ValueOf(settings, option.toUtf8().constData())), value);
    }

    // The usage text lists every option, own and settings', each once.
    void usageListsEveryOption() {
        // Each setting option must appear exactly once as "  --name values", so both a missing
        // entry and a duplicate fail.
        const QString usage = QString::fromStdString(Usage());
        for (const SettingOption& option : SettingOptions()) {
            const QString entry = QString::fromStdString("  --" + option.name + " " + option.values);
            QCOMPARE(usage.count(entry), 1);
        }
        // The converter's own options only need to appear, in the exact spelling given.
        for (const char* own : {"--output FILE", "--output-dir DIR", "--skip-existing", "--jobs N", "--settings-dir DIR",
                                "--show-settings", "--progress MODE", "--progress-interval S", "--version", "--gpu, --no-gpu"})
            QVERIFY2(usage.contains(own), own);
    }
};

// Runs the test slots in order without a GUI application.
QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
