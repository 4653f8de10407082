// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/targets.h"

#include "pipeline/output_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>

namespace mpegconv::cli {

namespace {

// Why a folder named for the outputs cannot take them; empty when it can.
std::string OutputFolderProblem(const std::string& folder) {
    // stat follows links, so a link to a folder is accepted.
    if (IsFolder(folder)) return {};
    if (Exists(folder)) return "the output folder " + folder + " is not a folder (a file of that name exists)";
    return "the output folder does not exist: " + folder;
}

// "-" names standard input or output; a converter that examines its input before reading it and
// finishes its output by writing its index at the front cannot take either.
constexpr const char* kStandardStreams =
    "\"-\" (standard input or output) cannot be converted: the input is read more than once and "
    "the output is rewritten at its end; save the stream to a file first (a file named - is ./-)";

}  // namespace

bool Exists(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling link still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<Targets> ResolveTargets(const Options& options, std::string& error) {
    Targets targets;
    // A "-" anywhere among the inputs is refused before anything else is checked.
    for (const std::string& name : options.positional) {
        if (name == "-") {
            error = kStandardStreams;
            return std::nullopt;
        }
    }
    if ((options.outputGiven && options.output == "-") || (options.outputDirGiven && options.outputDir == "-")) {
        error = kStandardStreams;
        return std::nullopt;
    }
    targets.inputs = options.positional;
    // An output folder option takes precedence over -o.
    if (options.outputDirGiven) {
        if (const std::string why = OutputFolderProblem(options.outputDir); !why.empty()) {
            error = why;
            return std::nullopt;
        }
        targets.outputDir = options.outputDir;
    } else if (options.outputGiven) {
        const std::string& named = options.output;
        if (named.empty()) {
            error = "-o names nothing";
            return std::nullopt;
        }
        // An output explicitly named as a file needs exactly one input.
        if (options.outputIsFile && targets.inputs.size() != 1) {
            error = "--output names the output of one input; several go into a folder (-o DIR)";
            return std::nullopt;
        }
        if (options.outputIsFile) {
            targets.outputFile = named;
            targets.outputFileFromOption = true;
        } else if (IsFolder(named) || named.back() == '/') {
            if (const std::string why = OutputFolderProblem(named); !why.empty()) {
                error = why;
                return std::nullopt;
            }
            targets.outputDir = named;
        } else if (targets.inputs.size() == 1) {
            targets.outputFile = named;
            targets.outputFileFromOption = true;
        } else {
            error = Exists(named) ? named + " is not a folder: with several inputs, -o names the folder for their outputs"
                                  : "the output folder does not exist: " + named +
                                        " (with several inputs, -o names the folder for their outputs)";
            return std::nullopt;
        }
    } else if (targets.inputs.size() == 2 && !options.discImageGiven) {
        if (!Exists(targets.inputs[1])) {
            targets.outputFile = targets.inputs[1];
            targets.inputs.pop_back();
        } else {
            targets.notes.push_back(targets.inputs[1] + " exists, so it is converted as an input and not replaced (name "
                                    "an output with -o FILE)");
        }
    }
    return targets;
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::string folder;
    // If getcwd fails, the folder is empty and the result is rooted at "/".
    if (char* cwd = ::getcwd(nullptr, 0)) {
        folder = cwd;
        std::free(cwd);
    }
    std::string rest = path;
    while (rest.rfind("./", 0) == 0) rest.erase(0, 2);
    return (folder == "/" ? "" : folder) + "/" + rest;
}

std::vector<OutputPlan> PlanOutputs(const Targets& targets, const std::vector<std::string>& inputs, std::uint8_t kind) {
    std::vector<OutputPlan> plans(inputs.size());
    if (!targets.outputFile.empty()) {
        // A single named output file gets no alternative: only the first plan is named.
        plans.front().name = AbsolutePath(targets.outputFile);
        return plans;
    }
    if (targets.outputDir.empty()) {
        // One stamp is shared by every input's proposed name.
        const std::string stamp = DateTimeStampNow();
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::string proposed = ProposedOutputName(inputs[i], kind, stamp);
            plans[i].name = proposed;
            plans[i].alternative = [proposed](int n) { return NumberedOutputName(proposed, n); };
            plans[i].existingIsTaken = true;
        }
        return plans;
    }
    std::string folder = AbsolutePath(targets.outputDir);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::vector<int> chosen;
    const std::vector<std::string> names = FolderOutputNames(inputs, folder, kind, &chosen);
    // Shared by every alternative: the names this run assigns, plus its inputs, so no candidate
    // overwrites an input or another output of the run.
    const auto runNames = std::make_shared<std::set<std::string>>(names.begin(), names.end());
    runNames->insert(inputs.begin(), inputs.end());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        plans[i].name = names[i];
        // Another converter writes this name now, or made it from another input: the input's
        // n-th next candidate among those this run leaves free.
        plans[i].alternative = [input = inputs[i], folder, kind, runNames, first = chosen[i]](int n) {
            int found = 0;
            // Searches at most 1000 candidates after the chosen one and returns the n-th free one;
            // if fewer than n are free, the result is an empty string.
            for (int candidate = first + 1; candidate <= first + 1000; ++candidate) {
                std::string name = FolderOutputCandidate(input, folder, kind, candidate);
                if (!runNames->count(name) && ++found == n) return name;
            }
            return std::string();
        };
    }
    return plans;
}

}  // namespace mpegconv::cli
