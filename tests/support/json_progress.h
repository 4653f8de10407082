// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line converter's JSON lines (--progress json): parsed after a run, and watched as
// they come for the tests that act in the middle of one (a stop signal once the position moves).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

class QProcess;

namespace mpegconv::testing {

// Every line of `out` as a JSON object; at the first line that is not one, stops and puts it in
// `bad`.
QList<QJsonObject> JsonLines(const QByteArray& out, QString& bad);
// The objects of one "type" (and, with `file` >= 1, of that file of a batch).
QList<QJsonObject> OfType(const QList<QJsonObject>& objects, const QString& type, int file = -1);

// Reads a running converter's standard output as it comes.
class JsonProgressWatch {
public:
    explicit JsonProgressWatch(QProcess& cli) : cli_(cli) {}

    // Waits until a progress reading has come while the converter still runs. Empty then, else
    // why not: the converter ended first, or no reading came within `timeoutMs`.
    [[nodiscard]] QString waitForProgress(int timeoutMs) { return waitFor(-1, timeoutMs); }
    // The same for a reading past `seconds` (>= 0) of the input.
    [[nodiscard]] QString waitForPosition(double seconds, int timeoutMs) { return waitFor(seconds, timeoutMs); }

    // Everything the converter has written to its standard output so far.
    const QByteArray& output();

private:
    QString waitFor(double seconds, int timeoutMs);
    // Reads what has come and the readings in the complete lines among it.
    void read();

    QProcess& cli_;
    QByteArray out_;
    qsizetype parsedUpTo_ = 0;
    bool anyReading_ = false;
    double furthest_ = -1;
};

}  // namespace mpegconv::testing
