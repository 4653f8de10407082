// SPDX-License-Identifier: GPL-2.0-or-later
// Shared helpers for the tests.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace mpegconv::testing {

// The whole content of a file; empty when it cannot be read.
QByteArray ReadAll(const QString& path);
// Replaces a file's content; false when the file cannot be written (the caller checks it:
// QVERIFY(WriteAll(...))).
[[nodiscard]] bool WriteAll(const QString& path, const QByteArray& bytes);

// A folder's files (hidden ones too), each with its bytes and time of change: what "unchanged"
// means when a run must leave a folder as it was.
QMap<QString, QString> FolderSnapshot(const QString& folder);

// Lines (a report, a list of problems) as one text, a line each.
QString JoinedLines(const std::vector<std::string>& lines);

// A program run to its end (bounded), as the tests run the converter and the judging tools.
struct ProgramRun {
    int exitCode = -1;  // -1: did not start, did not finish in time, or crashed
    bool finished = false;  // it ended within the time (crashed or not)
    QByteArray out;
    QByteArray err;
    QString all() const { return QString::fromUtf8(out + err); }
};
// `environment` adds NAME=VALUE pairs to this process's environment.
ProgramRun RunProgram(const QString& program, const QStringList& arguments, const QString& workDir = {},
                      const QStringList& environment = {}, int timeoutMs = 300000);

// The command-line converter the build made (MPEGCONV_CLI, set by CTest), else "mpegconv-cli"
// from the PATH.
QString CliProgram();

}  // namespace mpegconv::testing
