// SPDX-License-Identifier: GPL-2.0-or-later
// mpegconv-cli: the converter without a window, for batch use.
//
//   mpegconv-cli [options] [--] INPUT [OUTPUT]
//   mpegconv-cli [options] [--] INPUT... -o DIR
//
// Runs the same steps as START with the same settings files (changed for one run by options),
// file after file, prints each graph event, progress and a closing line per file, and exits 0
// once every output file is complete, non-zero with the cause otherwise.
#include "cli/converter.h"
#include "elements/elements.h"
#include "pipeline/conversion_job.h"

#include <QCoreApplication>

#include <gst/gst.h>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // GStreamer takes no options from the command line: every argument is the converter's, so a
    // file named "--gst-version" stays a file name.
    gst_init(nullptr, nullptr);
    // Without them the scaler and the MPEG kinds' multiplexer cannot be made: each run says so.
    if (!mpegconv::RegisterElements()) std::cerr << "GStreamer refused the converter's own elements.\n";
    QCoreApplication app(argc, argv);
    // The arguments as bytes: a file name that is not valid UTF-8 still names its file.
    const int code = mpegconv::cli::Run(std::vector<std::string>(argv, argv + argc));
    // A graph left to a thread stuck inside it: leave now, without the teardown of the libraries
    // that thread is still in.
    if (mpegconv::ConversionJob::LeftThreadsBehind()) {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        ::_exit(code);
    }
    return code;
}
