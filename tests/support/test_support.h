// Shared helpers for the tests.
#pragma once

#include <QByteArray>
#include <QString>

namespace mpegconv::testing {

// The whole content of a file; empty when it cannot be read.
QByteArray ReadAll(const QString& path);
// Replaces a file's content; fails the running test when the file cannot be written.
void WriteAll(const QString& path, const QByteArray& bytes);

}  // namespace mpegconv::testing
