// SPDX-License-Identifier: GPL-2.0-or-later
// The conversion job's checks, as pure functions of names, files and examined streams: the rules
// that both faces show the user, without a window or a graph.
#include "pipeline/conversion_job.h"
#include "platform/stream_examiner.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace mpegconv;
using namespace mpegconv::testing;

// Checks the conversion job's name, input and stream rules by calling OutputNameForKind,
// OutputNameProblem, InputProblem and StreamsProblem directly with data rows. The files these rows
// name are made once, in initTestCase, inside a temporary folder that every row shares.
class ConversionJobChecksTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // The functions under test take std::string, and the expected values are built with
    // dir_.filePath, so both sides carry the same absolute folder prefix.
    std::string path(const QString& name) const { return dir_.filePath(name).toStdString(); }

private slots:
    // Rows below name these fixtures: "in.avi" is a usable input, "empty.avi" a zero-byte one,
    // "folder" a folder, and "alias.mpg" a link to the input.
    void initTestCase() {
        QVERIFY(WriteAll(dir_.filePath("in.avi"), "data"));
        QVERIFY(WriteAll(dir_.filePath("empty.avi"), {}));
        QDir().mkpath(dir_.filePath("folder"));
        // The link's name fits kind 0 by its extension, so only following the link to in.avi can
        // reveal that the output would overwrite the input.
        QVERIFY(QFile::link(dir_.filePath("in.avi"), dir_.filePath("alias.mpg")));
    }

    // A name without an extension gets the kind's; one with any extension, or a folder, keeps it.
    void outputNameForKind_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("written");
        QTest::newRow("bare, program stream") << "out" << 0 << "out.mpg";
        QTest::newRow("bare, AVI") << "out" << 5 << "out.avi";
        QTest::newRow("bare, MP4 AVC") << "out" << 8 << "out.mp4";
        // Only a dot in the last component counts as an extension; "my.films" is a folder, so the
        // kind's ".asf" is appended.
        QTest::newRow("dot in a folder name only") << "my.films/out" << 6 << "my.films/out.asf";
        QTest::newRow("an extension of the user's") << "out.vob" << 4 << "out.vob";
        // A mismatching extension is kept here and reported later by OutputNameProblem (see the
        // row "AVI name, MPEG kind").
        QTest::newRow("another kind's extension stays for the check") << "out.avi" << 0 << "out.avi";
        // Relies on the folder made in initTestCase: an existing folder keeps its name unchanged.
        QTest::newRow("a folder") << "folder" << 0 << "folder";
    }
    void outputNameForKind() {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(QString, written);
        // The kind column is an int, so it is narrowed to the std::uint8_t that the function
        // takes.
        QCOMPARE(QString::fromStdString(OutputNameForKind(path(name), std::uint8_t(kind))), dir_.filePath(written));
    }

    void outputNameProblem_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("problem");  // the start of the message; empty: no problem
        QTest::newRow("fits") << "out.mpg" << 2 << "";
        // The upper-case long spelling is accepted for kind 0, so the extension match here ignores
        // case.
        QTest::newRow("long spelling of the family") << "out.MPEG" << 0 << "";
        QTest::newRow("wmv for ASF") << "out.wmv" << 6 << "";
        QTest::newRow("m4v for MP4") << "out.m4v" << 7 << "";
        // The full prefix includes the absolute output path; the rest of the message is not
        // compared.
        QTest::newRow("AVI name, MPEG kind") << "out.avi" << 0 << "the output name " + dir_.filePath("out.avi") +
                                                                   " does not fit the output kind ";
        QTest::newRow("MPEG name, MP4 kind") << "out.mpg" << 8 << "the output name ";
        // The name alone fits kind 0, so the only problem left is that the output and the input
        // are the same file.
        QTest::newRow("the input through a link") << "alias.mpg" << 0 << "the output file is the input file: ";
        QTest::newRow("missing folder") << "nowhere/out.mpg" << 0 << "The output folder does not exist: ";
        QTest::newRow("a folder in its place") << "folder" << 0 << "The output is a folder, not a file: ";
    }
    void outputNameProblem() {
        QFETCH(QString, output);
        QFETCH(int, kind);
        QFETCH(QString, problem);
        // The input is always in.avi, so only the output name and the kind vary between rows.
        const QString found = QString::fromStdString(OutputNameProblem(path("in.avi"), path(output), std::uint8_t(kind)));
        // An expected empty problem needs an exactly empty result. Otherwise only the start of the
        // message is compared, and the whole message is printed when the check fails.
        if (problem.isEmpty()) QCOMPARE(found, QString());
        else QVERIFY2(found.startsWith(problem), qPrintable(found));
    }

    void inputProblem_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("problem");
        QTest::newRow("usable") << dir_.filePath("in.avi") << "";
        // An empty path gets its own message, distinct from a missing file.
        QTest::newRow("none named") << "" << "no input file is named";
        QTest::newRow("missing") << dir_.filePath("missing.avi") << "input file not found: ";
        QTest::newRow("empty") << dir_.filePath("empty.avi") << "input file is empty: ";
        QTest::newRow("folder") << dir_.filePath("folder") << "input is a folder, not a file: ";
        // A character device exists but is neither a folder nor a regular file, so it is reported
        // apart from the "folder" row.
        QTest::newRow("device") << "/dev/zero" << "input is not a regular file: ";
    }
    void inputProblem() {
        QFETCH(QString, input);
        QFETCH(QString, problem);
        // The input is passed as given, not through path(), so the empty row and /dev/zero reach
        // the function unchanged.
        const QString found = QString::fromStdString(InputProblem(input.toStdString()));
        if (problem.isEmpty()) QCOMPARE(found, QString());
        else QVERIFY2(found.startsWith(problem), qPrintable(found));
    }

    // A disc needs a picture; the other kinds take sound alone.
    void streamsProblem_data() {
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("problem");
        QTest::newRow("sound into VCD") << false << true << 2 << "the input has no picture, and a VCD needs one";
        QTest::newRow("sound into SVCD") << false << true << 3 << "the input has no picture, and a SVCD needs one";
        QTest::newRow("sound into DVD") << false << true << 4 << "the input has no picture, and a DVD needs one";
        QTest::newRow("sound into a program stream") << false << true << 0 << "";
        QTest::newRow("sound into MP4") << false << true << 7 << "";
        // Only a missing picture is refused for a disc; a picture without sound still passes.
        QTest::newRow("picture alone into DVD") << true << false << 4 << "";
        // With no stream at all, the message is the same whatever the kind is; kind 0 stands for
        // all of them here.
        QTest::newRow("nothing") << false << false << 0 << "the input holds neither picture nor sound";
    }
    void streamsProblem() {
        QFETCH(bool, video);
        QFETCH(bool, audio);
        QFETCH(int, kind);
        QFETCH(QString, problem);
        // The streams are set by hand and marked as known, in place of examining a real file.
        SourceStreams streams;
        streams.known = true;
        streams.hasVideo = video;
        streams.hasAudio = audio;
        // Only the start of the message is compared, so the file name passed here does not affect
        // the result.
        const QString found = QString::fromStdString(StreamsProblem(streams, std::uint8_t(kind), "in.wav"));
        if (problem.isEmpty()) QCOMPARE(found, QString());
        else QVERIFY2(found.startsWith(problem), qPrintable(found));
    }
};

// Runs without a GUI application object; none of these checks needs a window.
QTEST_GUILESS_MAIN(ConversionJobChecksTest)
#include "tst_conversion_job.moc"
