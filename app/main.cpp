// mpegconv: converts a media file into an MPEG file through a fixed filter graph.
#include "app/unit1.h"
#include "filters/filter_registry.h"
#include "pipeline/settings_files.h"
#include "ui/unit2.h"

#include <QApplication>

#include <gst/gst.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    gst_init(&argc, &argv);
    // The settings files live next to the executable.
    mpegconv::SetSettingsFolder(QCoreApplication::applicationDirPath().toStdString() + "/");

    mpegconv::FilterRegistry registry = mpegconv::MakeStandardRegistry();
    int result = 0;
    {
        mpegconv::TForm1 form1(registry);
        mpegconv::TForm2 form2(&form1.FilterGraph, &form1);
        form1.SetForm2(&form2);
        form1.show();
        result = app.exec();
        // The windows go here, in reverse order; the graph deactivates as Form1 goes.
    }
    return result;
}
