// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line converter's work, apart from its entry point.
#pragma once

#include <string>
#include <vector>

namespace mpegconv::cli {

// Parses the arguments (the program name first; bytes as the system gives them, so that any file
// name opens), converts, and returns the exit code.
int Run(const std::vector<std::string>& arguments);

}  // namespace mpegconv::cli
