// SPDX-License-Identifier: GPL-2.0-or-later
// What the names on the command line mean once the files are looked at: the inputs, and the
// output file or folder; then the name each input's output gets.
#pragma once

#include "cli/options.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mpegconv::cli {

// What the names mean once the files are looked at.
struct Targets {
    std::vector<std::string> inputs;
    std::string outputFile;  // one input's output, named
    bool outputFileFromOption = false;  // -o FILE: -y may replace it
    std::string outputDir;
    std::vector<std::string> notes;
};

// What the arguments name, decided by what exists; the reason when they cannot be used. The
// meaning of the names never depends on how many a shell's pattern matched: every name is an
// input, except a second of two that does not exist yet, which is the output.
std::optional<Targets> ResolveTargets(const Options& options, std::string& error);

// Whether anything is there (a link too, even a broken one); whether a folder is (links followed).
bool Exists(const std::string& path);
bool IsFolder(const std::string& path);

// An absolute name, made from the bytes given and the current folder.
std::string AbsolutePath(const std::string& path);

// The output of one input: the name the job tries first, and the ones it tries when that one is
// being written by another run (or, for a stamped proposal, exists).
struct OutputPlan {
    std::string name;
    std::function<std::string(int)> alternative;
    bool existingIsTaken = false;
};

// The plans of a run's inputs. With -o DIR the names are fixed by the inputs alone, so that a
// rerun finds its outputs; without an output name each gets the stamped proposal beside its input.
std::vector<OutputPlan> PlanOutputs(const Targets& targets, const std::vector<std::string>& inputs, std::uint8_t kind);

}  // namespace mpegconv::cli
