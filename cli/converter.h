// The command-line converter's work, apart from its entry point.
#pragma once

#include <QStringList>

namespace mpegconv::cli {

// Parses the arguments (the program name first), converts, and returns the exit code.
int Run(const QStringList& arguments);

}  // namespace mpegconv::cli
