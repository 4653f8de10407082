// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/options.h"

#include <QString>

#include <algorithm>
#include <iterator>
#include <utility>

namespace mpegconv::cli {

namespace {

// Options of the converter itself (the settings' options come from their table), for the usage
// text's order and for the suggestion after a mistyped name.
const char* const kOwnOptions[] = {"output",  "output-dir",    "overwrite", "no-overwrite", "jobs",     "settings-dir",
                                   "progress", "progress-interval", "show-settings", "gpu",  "no-gpu", "version", "help",
                                   "skip-existing", "disc-image", "chapter-minutes"};

// The help of one option: its left column of 24, its words wrapped to 80 columns.
std::string HelpEntry(const std::string& left, const std::string& help) {
    constexpr std::size_t kColumn = 24, kWidth = 80;
    std::string text = left;
    // A left part shorter than 24 columns is padded out to the help column. A left part of 24 or
    // more gets a line of its own, and the help starts on the next line, indented 24. An empty
    // left part gives a line of help text alone.
    if (text.size() < kColumn) text.resize(kColumn, ' ');
    else text += "\n" + std::string(kColumn, ' ');
    // column counts the characters on the current output line, left column included, so the wrap
    // test below measures against the full width of 80.
    std::size_t column = kColumn;
    std::size_t at = 0;
    bool first = true;
    while (at < help.size()) {
        // Words are split on single spaces, so two spaces in a row give an empty word and an extra
        // space in the output. The last word runs to the end of the text.
        std::size_t space = help.find(' ', at);
        if (space == std::string::npos) space = help.size();
        const std::string word = help.substr(at, space - at);
        at = space + 1;
        // The first word of a line is never wrapped, so a word wider than the 56 columns right of
        // the help column is still placed and overruns the width. Example: at column 75 the word
        // "folder" needs 75 + 1 + 6 = 82 > 80 columns, so it starts a new line at column 24.
        if (!first && column + 1 + word.size() > kWidth) {
            text += "\n" + std::string(kColumn, ' ');
            column = kColumn;
            // Setting first again keeps the next line from starting with a space.
            first = true;
        }
        if (!first) text += ' ', ++column;
        text += word;
        column += word.size();
        first = false;
    }
    // An empty help never enters the loop and gives the padded left part and a newline.
    return text + "\n";
}

std::string Lower(std::string text) {
    // Only ASCII A to Z change; every other byte, the bytes of a UTF-8 letter included, passes
    // through as it is.
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// Levenshtein distance, where each insertion, deletion or substitution costs 1, kept in one row of
// b.size() + 1 cells instead of a full table. Example: "knd" and "kind" are 1 apart, by one
// insertion.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // diagonal holds the previous row's value at j - 1, saved before row[j] is overwritten,
        // because the substitution step needs it.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three terms: row[j] + 1 deletes from a, row[j - 1] + 1 inserts into it, and
            // diagonal substitutes a character or keeps a matching one.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A number in [lo, hi], in any form QString reads ("2.5", "1e1"); nothing when it is not one.
std::optional<double> NumberBetween(const std::string& value, double lo, double hi) {
    bool ok = false;
    const double number = QString::fromStdString(value).toDouble(&ok);
    // The range test is negated rather than written as number < lo || number > hi, so that a NaN,
    // which fails every comparison, is refused as well; both ends are inclusive.
    if (!ok || !(number >= lo && number <= hi)) return std::nullopt;
    return number;
}

// A refusal leaves options empty and help false, and carries kExitUsage with the message.
ParsedArguments Refused(std::string error) {
    ParsedArguments refused;
    refused.exitCode = kExitUsage;
    refused.error = std::move(error);
    return refused;
}

// An acceptance keeps exitCode at 0, help false and error empty.
ParsedArguments Accepted(Options options) {
    ParsedArguments accepted;
    accepted.options = std::move(options);
    return accepted;
}

}  // namespace

std::string Usage() {
    std::string text =
        "usage: mpegconv-cli [options] [--] INPUT [OUTPUT]\n"
        "       mpegconv-cli [options] [--] INPUT -o FILE\n"
        "       mpegconv-cli [options] [--] INPUT... [-o DIR]\n"
        "       mpegconv-cli [options] --kind dvd|svcd|vcd --disc-image PATH INPUT...\n"
        "       mpegconv-cli [options] --show-settings\n"
        "Converts each INPUT with the settings of the window's four pages as saved in\n"
        "the settings folder; the options below change them for this run only.\n"
        "Every name given is an input, except OUTPUT: a second name that does not exist\n"
        "yet. An existing file is never replaced through it; name it with -o FILE.\n"
        "Without -o each output goes beside its input: INPUT less its extension,\n"
        "_YYYYMMDD_HHMMSS and the kind's extension (with _2, _3 ... when taken).\n"
        "\n";
    // Each option's help goes through HelpEntry, so every description starts at column 24 and
    // wraps at 80.
    text += HelpEntry("  -o PATH", "the output file (one INPUT), or the folder for every output (an existing "
                                  "folder, or a name ending in /)");
    text += HelpEntry("  --output FILE", "the output file of one INPUT, even where a folder of that name exists");
    text += HelpEntry("  --output-dir DIR", "the folder for every output");
    text += HelpEntry("", "In a folder each output is named after its INPUT (clip.mp4 -> clip.mpg; "
                          "another clip.* -> clip.mp4.mpg), so that a rerun finds it.");
    text += HelpEntry("  --disc-image PATH", "convert every INPUT into the folder PATH.<kind>-work beside PATH, "
                                             "then make one disc of them, a title each, played in turn: a DVD as "
                                             "the folder PATH (VIDEO_TS) or as PATH.iso, an SVCD or VCD as "
                                             "PATH.cue and PATH.bin (needs dvdauthor, genisoimage, vcdimager); a "
                                             "rerun reuses the files already converted, -y converts them again "
                                             "and replaces the disc");
    text += HelpEntry("  --chapter-minutes M", "a DVD's chapter marks, one every M minutes (default 5; 0: none)");
    text += HelpEntry("  -y, --overwrite", "replace an existing output named with -o FILE (or --output)");
    text += HelpEntry("  -n, --no-overwrite", "never replace a file (the default; an existing output fails)");
    text += HelpEntry("  --skip-existing", "leave out an INPUT whose output exists (an output exists once "
                                           "complete: until then it is OUTPUT.part)");
    text += HelpEntry("  -j, --jobs N", "convert N inputs at once (default 2, 1 on a single core; each "
                                           "conversion plans for its share of the cores)");
    text += HelpEntry("  --settings-dir DIR", "where the settings files are (default: beside the executable when it "
                                              "may write there, else $XDG_CONFIG_HOME/mpegconv)");
    text += HelpEntry("  --show-settings", "print the settings a run would use, in words, with their rule breaks, "
                                           "and exit");
    text += HelpEntry("  --progress MODE", "auto (in place on a terminal, else a plain line every few seconds), plain, "
                                           "json (JSON lines on standard output), none");
    text += HelpEntry("  --progress-interval S", "seconds between progress lines (default: plain 5, json 1)");
    text += HelpEntry("  -v, --version", "print the version and exit");
    text += HelpEntry("  -h, --help", "print this help and exit");
    text += HelpEntry("  --", "the arguments after it are file names");
    text += "Messages, progress and the summary go to standard error; standard output\n"
            "carries only --progress json and --show-settings. Values are taken in any\n"
            "case (--kind DVD). \"-\" (standard input or output) is refused.\n";
    // pageNames is indexed by the SettingsPage value, so its enumerators must keep the order
    // Video, Audio, Scaler, Muxer, starting at 0.
    const char* pageNames[] = {"Video", "Audio", "Scaler", "Muxer"};
    // page starts empty, so the first setting always opens a heading. After that a heading is
    // written each time the page differs from the previous option's, so the options of one page
    // must come together in SettingOptions(), or their heading repeats.
    std::optional<SettingsPage> page;
    for (const SettingOption& option : SettingOptions()) {
        if (option.page != page) {
            // The GPU switches close the Video page: they are written when the page being left is
            // Video, just before the next page's heading.
            if (page == SettingsPage::Video)
                text += HelpEntry("  --gpu, --no-gpu", "use a VA-API encoder when one answers (default --gpu)");
            page = option.page;
            text += std::string("Settings of the ") + pageNames[static_cast<int>(option.page)] + " page, for this run only:\n";
        }
        text += HelpEntry(std::string("  --") + option.name + " " + option.values, option.help);
    }
    text +=
        "Exit code: 0 all converted, 1 a file failed, 2 bad usage, 3 an output ends\n"
        "early (damaged input), 128+N stopped by signal N (130 Ctrl-C, 143 SIGTERM,\n"
        "129 SIGHUP).\n";
    return text;
}

std::string Suggestion(const std::string& typed) {
    std::string name = typed;
    while (!name.empty() && name.front() == '-') name.erase(0, 1);
    name = Lower(name);
    // Dashes alone, such as "-" or "---", give no suggestion.
    if (name.empty()) return {};
    // The candidates are the converter's own long options first, then each setting's name in the
    // order SettingOptions() lists them.
    std::vector<std::string> names(std::begin(kOwnOptions), std::end(kOwnOptions));
    for (const SettingOption& option : SettingOptions()) names.push_back(option.name);
    std::string best;
    // bestDistance starts one above the largest distance accepted, which is max(2, length / 3).
    // Example: "knd" (3 characters) accepts up to 2 edits; a 16-character name accepts up to 5.
    std::size_t bestDistance = std::max<std::size_t>(2, name.size() / 3) + 1;
    for (const std::string& candidate : names) {
        std::size_t distance = EditDistance(name, candidate);
        // A prefix of one option only ("--show") is as good as a near miss.
        if (name.size() >= 3 && candidate.rfind(name, 0) == 0) distance = std::min<std::size_t>(distance, 1);
        // The strict comparison keeps the first candidate among equal distances, so own options
        // win ties over settings.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    return best.empty() ? std::string() : "--" + best;
}

ParsedArguments ParseOptions(const std::vector<std::string>& arguments) {
    Options options;
    bool optionsEnded = false;
    // Index 0 is the program name and is skipped.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string a = arguments[i];
        // A lone "-", an empty argument and anything not starting with a dash are taken as names,
        // and so is everything after "--".
        if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
            options.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;  // what follows are file names, even when they start with "-"
            continue;
        }
        // "--name=value" and "--name value" alike; "-j4" and "-oOUT" as "-j 4" and "-o OUT".
        std::optional<std::string> inlineValue;
        // The value runs from the first '=' to the end, so "--output=a=b" gives "a=b", and
        // "--output=" gives an empty value.
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            inlineValue = a.substr(a.find('=') + 1);
            a = a.substr(0, a.find('='));
        } else if (a.size() > 2 && a[1] != '-' && (a[1] == 'j' || a[1] == 'o')) {
            inlineValue = a.substr(2);
            a = a.substr(0, 2);
        }
        // Only a "--" option yields a name for the settings lookup; a short option yields an empty
        // name.
        const std::string name = a.rfind("--", 0) == 0 ? a.substr(2) : std::string();
        const SettingOption* setting = FindSettingOption(name);
        // takesValue must list every option that reads a value. An option that is handled below
        // but missing here gets no value, and its "--name=value" form is refused.
        const bool takesValue = setting || a == "--settings-dir" || a == "--progress" || a == "--progress-interval" ||
                                a == "-o" || a == "--output" || a == "--output-dir" || a == "-j" || a == "--jobs" ||
                                a == "--disc-image" || a == "--chapter-minutes";
        if (inlineValue && !takesValue) {
            return Refused(a + " takes no value");
        }
        std::string value;
        if (takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                return Refused(a + " needs a value");
            }
        }
        if (setting) {
            // Checked here, so that a bad value is refused before anything is read or converted.
            RunSettings scratch;
            const std::string why = ApplySetting(scratch, *setting, value);
            if (!why.empty()) {
                return Refused(why);
            }
            options.changes.emplace_back(setting, value);
        } else if (a == "--settings-dir") {
            options.settingsDir = value;
        } else if (a == "-o" || a == "--output") {
            options.output = value;
            options.outputGiven = true;
            options.outputIsFile = a == "--output";
        } else if (a == "--output-dir") {
            options.outputDir = value;
            options.outputDirGiven = true;
        } else if (a == "--disc-image") {
            options.discImage = value;
            options.discImageGiven = true;
        } else if (a == "--chapter-minutes") {
            // Fractions are allowed here, such as "2.5".
            const std::optional<double> minutes = NumberBetween(value, 0, 600);
            if (!minutes) return Refused("--chapter-minutes takes 0 to 600 minutes, not \"" + value + "\"");
            options.chapterMinutes = *minutes;
            options.chapterMinutesGiven = true;
        } else if (a == "-j" || a == "--jobs") {
            // Allowing at most three digits keeps stoi from overflowing and refuses signs, spaces
            // and empty values. Leading zeros pass, so "016" is 16, while "17" and "0" are
            // refused.
            const bool digits = !value.empty() && value.size() <= 3 &&
                                std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
            const int jobs = digits ? std::stoi(value) : 0;
            if (jobs < 1 || jobs > kMaxJobs) {
                return Refused(a + " takes 1 to " + std::to_string(kMaxJobs) + ", not \"" + value + "\"");
            }
            options.jobs = jobs;
        } else if (a == "--progress") {
            const std::string mode = Lower(value);
            if (mode == "auto") options.progress = ProgressMode::Auto;
            else if (mode == "plain") options.progress = ProgressMode::Plain;
            else if (mode == "json") options.progress = ProgressMode::Json;
            else if (mode == "none") options.progress = ProgressMode::None;
            else return Refused("--progress takes auto, plain, json or none, not \"" + value + "\"");
        } else if (a == "--progress-interval") {
            const std::optional<double> seconds = NumberBetween(value, 0.1, 3600);
            if (!seconds) return Refused("--progress-interval takes 0.1 to 3600 seconds, not \"" + value + "\"");
            options.progressInterval = *seconds;
        } else if (a == "--gpu") {
            options.gpu = true;
        } else if (a == "--no-gpu") {
            options.gpu = false;
        } else if (a == "-y" || a == "--overwrite" || a == "-n" || a == "--no-overwrite") {
            const Existing chosen = a == "-y" || a == "--overwrite" ? Existing::Replace : Existing::Never;
            // Keep means neither choice has been given yet. Repeating the same choice is accepted;
            // the opposite one is refused in either order.
            if (options.existing != Existing::Keep && options.existing != chosen) {
                return Refused("-y (--overwrite) and -n (--no-overwrite) cannot go together");
            }
            options.existing = chosen;
        } else if (a == "--skip-existing") {
            options.skipExisting = true;
        } else if (a == "--show-settings") {
            options.showSettings = true;
        } else if (a == "--version" || a == "-v") {
            options.version = true;
        } else if (a == "--help" || a == "-h") {
            // --help returns at once with no options and exit code 0, so arguments after it are
            // not checked, while a mistake before it is still refused first.
            ParsedArguments help;
            help.help = true;
            return help;
        } else {
            std::string error = "unknown option " + a;
            // The name passed to Suggestion is the one left after any "=value" was cut off.
            if (const std::string near = Suggestion(a); !near.empty()) error += " (did you mean " + near + "?)";
            return Refused(error);
        }
    }
    // --version and --show-settings need no input, and they skip all the checks below on output
    // and disc options.
    if (options.version || options.showSettings) return Accepted(std::move(options));
    // The checks run in this order, so with several mistakes only the first is reported.
    if (options.positional.empty()) {
        return Refused("no input file given");
    }
    if (options.outputGiven && options.outputDirGiven) {
        return Refused("-o (--output) and --output-dir cannot go together");
    }
    if (options.discImageGiven && (options.outputGiven || options.outputDirGiven)) {
        return Refused("--disc-image names where the disc goes; -o, --output and --output-dir cannot go with it");
    }
    if (options.discImageGiven && options.discImage.empty()) {
        return Refused("--disc-image needs the name of the image");
    }
    // chapterMinutes keeps its default of 5 when the option is absent. Giving it at all, even as
    // 5, requires --disc-image.
    if (options.chapterMinutesGiven && !options.discImageGiven) {
        return Refused("--chapter-minutes goes with --disc-image");
    }
    return Accepted(std::move(options));
}

}  // namespace mpegconv::cli
