// mpegconv-cli: the converter without a window, for batch use.
//
//   mpegconv-cli [--kind N] [--gpu | --no-gpu] [--settings-dir DIR] [-y] [--] INPUT [OUTPUT]
//
// Runs the same steps as START with the same settings files, prints each graph event and a
// progress line, and exits 0 once the output file is complete, non-zero with the cause otherwise.
#include "cli/converter.h"

#include <QCoreApplication>

#include <gst/gst.h>

int main(int argc, char** argv) {
    // GStreamer takes no options from the command line: every argument is the converter's, so a
    // file named "--gst-version" stays a file name.
    gst_init(nullptr, nullptr);
    QCoreApplication app(argc, argv);
    return mpegconv::cli::Run(app.arguments());
}
