// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/json_progress.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcess>
#include <QTest>

namespace mpegconv::testing {

// Empty pieces are skipped, so a trailing newline adds nothing. On a bad line, the objects parsed
// before it are returned; when every line parses, `bad` is left untouched.
QList<QJsonObject> JsonLines(const QByteArray& out, QString& bad) {
    QList<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty()) continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            bad = QString::fromUtf8(line);
            return objects;
        }
        objects << doc.object();
    }
    return objects;
}

// A negative `file` matches any object. With `file` 0, objects that have no "file" key also match,
// because toInt() gives 0 for a missing key.
QList<QJsonObject> OfType(const QList<QJsonObject>& objects, const QString& type, int file) {
    QList<QJsonObject> picked;
    for (const QJsonObject& o : objects)
        if (o["type"].toString() == type && (file < 0 || o["file"].toInt() == file)) picked << o;
    return picked;
}

// `parsedUpTo_` is the start of the first line not yet parsed, so a line split across two reads is
// parsed once, when its newline arrives. A line that is not JSON gives an empty object and is
// skipped. A reading without "position" counts as -1, which leaves `furthest_` unchanged.
void JsonProgressWatch::read() {
    out_ += cli_.readAllStandardOutput();
    for (qsizetype end = out_.indexOf('\n', parsedUpTo_); end >= 0; end = out_.indexOf('\n', parsedUpTo_)) {
        const QJsonObject object = QJsonDocument::fromJson(out_.mid(parsedUpTo_, end - parsedUpTo_)).object();
        parsedUpTo_ = end + 1;
        if (object.value("type").toString() != "progress") continue;
        anyReading_ = true;
        furthest_ = qMax(furthest_, object.value("position").toDouble(-1));
    }
}

// A negative `seconds` accepts any reading. Otherwise the position must be strictly greater: with
// seconds 2, a reading of exactly 2 is not enough.
QString JsonProgressWatch::waitFor(double seconds, int timeoutMs) {
    const auto reached = [&] { return anyReading_ && (seconds < 0 || furthest_ > seconds); };
    QTest::qWaitFor(
        [&] {
            read();
            return reached() || cli_.state() == QProcess::NotRunning;
        },
        timeoutMs);
    // A last read picks up the lines written just before the process exited.
    if (cli_.state() == QProcess::NotRunning) read();
    // The state check comes first, so a converter that ended counts as ended even if it had
    // reached the position.
    if (cli_.state() != QProcess::Running) return "the conversion ended before it could be interrupted";
    if (!reached()) return QString("no progress reading past %1 s within %2 ms").arg(seconds).arg(timeoutMs);
    return {};
}

// Reads first so that the buffer also holds data not yet read; later reads extend this same
// buffer.
const QByteArray& JsonProgressWatch::output() {
    read();
    return out_;
}

}  // namespace mpegconv::testing
