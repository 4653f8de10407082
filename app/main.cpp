// SPDX-License-Identifier: GPL-2.0-or-later
// mpegconv: converts a media file into an MPEG file through a fixed filter graph.
//
//   mpegconv [FILE]        FILE becomes the input, as if it had been dropped on the window
//   mpegconv --version
#include "app/stop_signals.h"
#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "pipeline/settings_files.h"
#include "ui/unit2.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>

#include <gst/gst.h>

#include <unistd.h>

#include <cstdio>

#ifndef MPEGCONV_VERSION
#define MPEGCONV_VERSION "unknown"
#endif

namespace {

void DescribeArguments(QCommandLineParser& parser) {
    QCoreApplication::setApplicationName("mpegconv");
    QCoreApplication::setApplicationVersion(MPEGCONV_VERSION);
    parser.setApplicationDescription("Converts a media file into an MPEG-encoded file.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument("FILE", "A file to convert, taken as if dropped on the window.", "[FILE]");
}

// --version and --help answer without a display, so they work on a server too.
bool AsksForTextOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--") return false;
        if (a == "--version" || a == "-v" || a == "--help" || a == "-h" || a == "--help-all") return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (AsksForTextOnly(argc, argv)) {
        QCoreApplication core(argc, argv);
        QCommandLineParser parser;
        DescribeArguments(parser);
        parser.process(core);  // prints and exits
        return 0;
    }
    QApplication app(argc, argv);
    gst_init(&argc, &argv);
    // Without them the scaler and the MPEG kinds' multiplexer cannot be made: the window says so.
    if (!mpegconv::RegisterElements()) std::fprintf(stderr, "GStreamer refused the converter's own elements.\n");
    QCommandLineParser parser;
    DescribeArguments(parser);
    parser.process(app);

    // The settings files live next to the executable, or in the user's configuration folder when
    // the program may not write there (an installed copy).
    mpegconv::SetSettingsFolder(mpegconv::DefaultSettingsFolder());

    mpegconv::FilterRegistry registry = mpegconv::MakeStandardRegistry();
    int result = 0;
    {
        mpegconv::TForm1 form1(registry);
        mpegconv::TForm2 form2(&form1.FilterGraph, &form1);
        form1.SetForm2(&form2);
        // A logout's SIGTERM or a closed terminal's SIGHUP closes the window as its close button
        // does: a running conversion is finished first.
        mpegconv::CloseOnStopSignals stopSignals(&form1);
        form1.show();
        // A file handed over by a file manager ("Open with") or a shell takes the drop's way.
        if (!parser.positionalArguments().isEmpty())
            form1.wmdropfiles({QFileInfo(parser.positionalArguments().front()).absoluteFilePath()});
        result = app.exec();
        // A graph left to a thread stuck inside it: leave now, without the teardown of the
        // libraries that thread is still in.
        if (mpegconv::ConversionJob::LeftThreadsBehind()) {
            std::fflush(nullptr);
            ::_exit(result);
        }
        // The windows go here, in reverse order; the graph deactivates as Form1 goes.
    }
    return result;
}
