// mpegconv-cli: the converter without a window, for batch use.
//
//   mpegconv-cli [--kind N] [--gpu | --no-gpu] [--settings-dir DIR] INPUT [OUTPUT]
//
// Runs the same steps as START with the same settings files, prints each graph event and a
// progress line, and exits 0 once the output file is complete, non-zero with the cause otherwise.
#include "cli/converter.h"

#include <QCoreApplication>

#include <gst/gst.h>

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    QCoreApplication app(argc, argv);
    return mpegconv::cli::Run(app.arguments());
}
