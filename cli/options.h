// SPDX-License-Identifier: GPL-2.0-or-later
// The command line of the converter, read into options: what to convert, where to, and how.
//
// ParseOptions only reads the arguments: it opens no file, prints nothing and never ends the
// program; what the names mean once the files are looked at is decided by ResolveTargets
// (cli/targets.h), and the settings' values are checked against their settings here already, so
// that a mistake is refused before anything is read or converted.
#pragma once

#include "cli/run_settings.h"

#include <optional>
#include <string>
#include <vector>

namespace mpegconv::cli {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Complete, but shorter than the input: a damaged or cut input.
constexpr int kExitShortOutput = 3;
// Conversions at once (-j): at most.
constexpr int kMaxJobs = 16;

enum class ProgressMode { Auto, Plain, Json, None };
// What an existing output gets: kept (the run fails), replaced (-y), never replaced (-n).
enum class Existing { Keep, Replace, Never };

struct Options {
    bool gpu = true;
    Existing existing = Existing::Keep;
    bool skipExisting = false;
    bool showSettings = false;
    bool version = false;
    int jobs = 0;  // 0: the default
    ProgressMode progress = ProgressMode::Auto;
    double progressInterval = 0;  // 0: the mode's own
    // Names as the system gives them: bytes, whatever their encoding.
    std::string settingsDir;
    std::string output;       // -o: a file or a folder, decided by ResolveTargets; --output: a file
    bool outputGiven = false;
    bool outputIsFile = false;  // --output
    std::string outputDir;    // --output-dir
    bool outputDirGiven = false;
    std::vector<std::string> positional;
    SettingChanges changes;
    // --disc-image: the DVD folder or ISO image, or the VCD or SVCD cue and bin, made of the inputs.
    std::string discImage;
    bool discImageGiven = false;
    double chapterMinutes = 5;  // a DVD's chapter marks, one every so many minutes; 0: none
    bool chapterMinutesGiven = false;
};

// What the arguments ask for: options to run with, or the usage text (--help, exit code 0), or
// a mistake (exit code kExitUsage) with its message.
struct ParsedArguments {
    std::optional<Options> options;
    bool help = false;
    int exitCode = 0;
    std::string error;  // without the program's name: "unknown option --knd (did you mean --kind?)"
};

// The arguments with the program name first.
ParsedArguments ParseOptions(const std::vector<std::string>& arguments);

// The text of --help.
std::string Usage();

// The closest long option to a mistyped one ("--knd" -> "--kind"), or nothing when none is close.
std::string Suggestion(const std::string& typed);

}  // namespace mpegconv::cli
