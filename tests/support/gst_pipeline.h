// SPDX-License-Identifier: GPL-2.0-or-later
// Pipelines built by hand in tests: making and linking elements, and running to the end.
#pragma once

#include <gst/gst.h>

#include <QString>

namespace mpegconv::testing {

// Makes an element of `factory`, adds it to `bin` and, when `caps` is given, sets it as the
// element's "caps" property (for capsfilter).
GstElement* AddElement(GstBin* bin, const char* factory, const char* caps = nullptr);

// Links `from`'s static pad `fromPad` to `to`; false when a pad is missing or the link fails.
bool LinkPads(GstElement* from, const char* fromPad, GstPad* to);
bool LinkPads(GstElement* from, const char* fromPad, GstElement* to, const char* toPad);

// Sets the pipeline PLAYING and waits for its end of stream; the error (message / details) when
// it fails, "no end of stream" when none comes within `timeout`, empty on success. The pipeline
// is left as it is, so that what it reached can still be read; the caller sets it to NULL.
QString RunToEos(GstElement* pipeline, GstClockTime timeout = 120 * GST_SECOND);

// Runs the launch line `launch` into a file sink writing `path` (a test's own temporary file),
// then stops it; the complaint as RunToEos gives it, empty on success.
QString GenerateFile(const QString& launch, const QString& path);

}  // namespace mpegconv::testing
