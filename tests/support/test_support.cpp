// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

namespace mpegconv::testing {

// An unreadable file and an empty file both give an empty array.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Truncate drops old content longer than `bytes`. A short write or a failed flush gives false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

// Lines are joined with '\n' and no trailing newline; an empty vector gives an empty string.
QString JoinedLines(const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& line : lines) list << QString::fromStdString(line);
    return list.join('\n');
}

ProgramRun RunProgram(const QString& program, const QStringList& arguments, const QString& workDir,
                      const QStringList& environment, int timeoutMs) {
    QProcess process;
    if (!workDir.isEmpty()) process.setWorkingDirectory(workDir);
    if (!environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Each pair is split at its first '=', so "A=b=c" sets A to "b=c", and a pair without '='
        // sets an empty value.
        for (const QString& pair : environment) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
        process.setProcessEnvironment(env);
    }
    process.start(program, arguments);
    ProgramRun run;
    // A program that never started returns with `finished` false and `exitCode` -1.
    if (!process.waitForStarted(10000)) return run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.finished = true;
    // A crash leaves `exitCode` at -1, yet `finished` is true and both outputs are still read.
    if (process.exitStatus() == QProcess::NormalExit) run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QString CliProgram() { return qEnvironmentVariable("MPEGCONV_CLI", "mpegconv-cli"); }

// Only the folder's own files are listed, not subfolders. Each value is the file's bytes in hex,
// then "@" and its change time in milliseconds. An unreadable file has an empty hex part.
QMap<QString, QString> FolderSnapshot(const QString& folder) {
    QMap<QString, QString> files;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        files[f.fileName()] = QString::fromLatin1(ReadAll(f.filePath()).toHex()) + "@" +
                              QString::number(f.lastModified().toMSecsSinceEpoch());
    }
    return files;
}

}  // namespace mpegconv::testing
