// SPDX-License-Identifier: GPL-2.0-or-later
// The same bad output (or input) gets the same message from both faces: the window (offscreen,
// its error box or, for a file the user chose to keep, its log) and the command-line converter (a
// child process, its standard error). Nothing is written in either, nothing waits on a FIFO, and
// nothing is fetched over the network.
#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "pipeline/conversion_job.h"
#include "pipeline/settings_files.h"
#include "support/media.h"
#include "support/message_box_watch.h"
#include "support/pipeline_rig.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace mpegconv;
using namespace mpegconv::testing;

// Each row is checked against one expected text in two ways: through a shown TForm1 whose START
// button is clicked, and through the command-line program run as a child process. Afterwards the
// folder listing, taken.mpg, the FIFO and the loopback listener show that nothing was created or
// replaced, and that no connection was made.
class BadOutputsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Built once in initTestCase, after gst_init and RegisterElements, and shared by every
    // windowMessage call; it is held by pointer so that it can be made that late.
    std::unique_ptr<FilterRegistry> registry_;
    // Where the playlists and the address point: a connection here would be a fetch.
    int listener_ = -1;
    // Taken from getsockname after binding to port 0, so it is whatever free port the kernel
    // chose; the playlist and the address row both use it.
    int port_ = 0;
    // Unix-domain socket bound at socket.mpg, so that name exists in the folder as a socket; it is
    // never listened on.
    int socket_ = -1;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // The window's message for START with these names: its error box, else the log's last line.
    QString windowMessage(const QString& input, const QString& output) {
        // A fresh window for every call, so nothing from an earlier row carries over.
        TForm1 form(*registry_);
        form.show();
        // Made before the click, so every box raised during START is recorded in boxes.texts.
        MessageBoxWatch boxes;
        form.Edit1->setText(input);
        form.Edit2->setText(output);
        QTest::mouseClick(form.Button7, Qt::LeftButton);
        // Waits up to 30 s for the job to go idle; "(still running)" never equals an expected
        // message, so a job that hangs fails the row instead of blocking it.
        if (!QTest::qWaitFor([&] { return !form.Job().Busy(); }, 30000)) return "(still running)";
        // Any outcome other than None means a conversion actually ran, which none of these rows
        // may reach; "(started)" then fails the comparison.
        if (form.Job().LastOutcome() != ConversionJob::Outcome::None) return "(started)";
        // The replace question (answered with its default, No) is no message.
        for (const QString& text : boxes.texts)
            if (!text.endsWith("Replace it?")) return text;
        // section('\n', -1) is the text after the last newline, the log's final line; this is
        // where the message appears for the kept-output row, which shows no box of its own.
        return form.Memo1->toPlainText().section('\n', -1);
    }
    // The command-line converter's message: the first of its standard error's lines that carry
    // its name, less the name. --output names the output file even where a folder has its name.
    QString cliMessage(const QString& input, const QString& output, int* exitCode) {
        // --progress none keeps progress lines out of standard error, and --settings-dir points
        // the child at the same folder the window reads, including the kind set by StoreKind.
        const ProgramRun run =
            RunProgram(CliProgram(), {"--settings-dir", dir_.path(), "--progress", "none", input, "--output", output});
        *exitCode = run.exitCode;
        // Only lines starting with the program's name count; anything else printed to standard
        // error is ignored.
        const QStringList named = QString::fromUtf8(run.err).split('\n').filter(QRegularExpression("^mpegconv-cli: "));
        // value(0) gives an empty string when no line matched, so a missing message fails the
        // comparison as an empty text rather than by an out-of-range index.
        return named.value(0).remove(QRegularExpression("^mpegconv-cli: "));
    }

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        // The settings folder is given with a trailing slash, so names are presumably appended to
        // it as they are.
        SetSettingsFolder(dir_.path().toStdString() + "/");
        registry_ = std::make_unique<FilterRegistry>(MakeStandardRegistry());
        // MakeClip returns an empty string on success and the error text otherwise, so a failure
        // shows its reason.
        QCOMPARE(MakeClip("mjpeg-pcm.avi", path("clip.avi"), 1.0), QString());
        QCOMPARE(MakeClip("pcm.wav", path("tone.wav"), 1.0), QString());
        // A folder named like an output file, for the "folder in place of the file" row.
        QDir().mkpath(path("folder.mpg"));
        // alias.mpg is a symbolic link to the input, so the output names the input through a
        // different path.
        QVERIFY(QFile::link(path("clip.avi"), path("alias.mpg")));
        // taken.mpg's content is read before and after each row to prove it was not overwritten.
        QVERIFY(WriteAll(path("taken.mpg"), "keep me"));
        // Stays a FIFO across all rows; a writer opening it would wait for a reader, so a row that
        // finishes shows that nothing waited on it.
        QVERIFY(::mkfifo(path("fifo.mpg").toLocal8Bit().constData(), 0644) == 0);
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socketPath = path("socket.mpg").toLocal8Bit();
        // sun_path must also hold the terminating NUL that strcpy writes, hence size() strictly
        // less than the array's size.
        QVERIFY(socketPath.size() < static_cast<int>(sizeof address.sun_path));
        std::strcpy(address.sun_path, socketPath.constData());
        QVERIFY(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        // SOCK_NONBLOCK makes the accept at the end of each row return at once when nobody
        // connected.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        // sin_port is still zero from value-initialisation, so the kernel picks a free port;
        // backlog 8 holds any connection until the row's accept.
        QVERIFY(::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 && ::listen(listener_, 8) == 0);
        QVERIFY(::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length) == 0);
        port_ = ntohs(local.sin_port);
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(port_);
        const QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + base +
                                    "/segment0.ts\n#EXTINF:2.0,\nfile://" + path("clip.avi").toUtf8() +
                                    "\n#EXT-X-ENDLIST\n";
        QVERIFY(WriteAll(path("list.m3u8"), playlist));
        // The same content under a media extension. Its expected message is the playlist one, so
        // the refusal must rest on what the file holds, not on its name.
        QVERIFY(WriteAll(path("list-named-as-media.mp4"), playlist));
    }
    void cleanupTestCase() {
        if (socket_ >= 0) ::close(socket_);
        if (listener_ >= 0) ::close(listener_);
    }

    // Expected texts built with OutputNameProblem and ExistingOutputMessage come from the job's
    // own functions, so those rows follow its wording; the others spell the text out in full.
    void sameMessageFromBothFaces_data() {
        // Passed to StoreKind before each row: 0 for every row but the last, whose 2 goes with a
        // message naming a VCD.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");  // the job's own text
        const auto named = [this](const QString& n) { return path(n).toStdString(); };
        QTest::newRow("extension of another kind")
            << 0 << "clip.avi" << "wrong.avi"
            << QString::fromStdString(OutputNameProblem(named("clip.avi"), named("wrong.avi"), 0));
        QTest::newRow("output is the input") << 0 << "clip.avi" << "alias.mpg"
                                             << "the output file is the input file: " + path("alias.mpg");
        QTest::newRow("missing folder") << 0 << "clip.avi" << "nowhere/out.mpg"
                                        << "The output folder does not exist: " + path("nowhere");
        QTest::newRow("folder in place of the file") << 0 << "clip.avi" << "folder.mpg"
                                                     << "The output is a folder, not a file: " + path("folder.mpg");
        QTest::newRow("existing output kept") << 0 << "clip.avi" << "taken.mpg"
                                              << QString::fromStdString(ExistingOutputMessage(named("taken.mpg")));
        QTest::newRow("missing input") << 0 << "missing.avi" << "out.mpg" << "input file not found: " + path("missing.avi");
        QTest::newRow("FIFO in place of the output")
            << 0 << "clip.avi" << "fifo.mpg"
            << "The output is a FIFO, not a regular file: " + path("fifo.mpg") +
                   " (only a regular file, or a name not yet taken, is written)";
        QTest::newRow("socket in place of the output")
            << 0 << "clip.avi" << "socket.mpg"
            << "The output is a socket, not a regular file: " + path("socket.mpg") +
                   " (only a regular file, or a name not yet taken, is written)";
        const QString playlist = "input is a playlist, not a media file (the files or addresses it names are not "
                                 "followed; convert a media file it names instead): ";
        QTest::newRow("playlist input") << 0 << "list.m3u8" << "out.mpg" << playlist + path("list.m3u8");
        QTest::newRow("playlist named as a media file")
            << 0 << "list-named-as-media.mp4" << "out.mpg" << playlist + path("list-named-as-media.mp4");
        // port_ is already set here because initTestCase runs before any data function is called.
        const QString address = "http://127.0.0.1:" + QString::number(port_) + "/clip.mp4";
        QTest::newRow("network address input")
            << 0 << address << "out.mpg"
            << "only local files are read, not addresses (nothing is fetched over a network): " + address;
        QTest::newRow("disc kind from sound alone")
            << 2 << "tone.wav" << "tone-vcd.mpg"
            << "the input has no picture, and a VCD needs one (no authoring tool takes a disc file of sound alone): " +
                   path("tone.wav");
    }
    void sameMessageFromBothFaces() {
        QFETCH(int, kind);
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, message);
        // StoreKind returns an empty string on success; it is set for every row, so a kind stored
        // by one row never carries over to the next.
        QCOMPARE(StoreKind(kind), QString());
        const QByteArray takenBefore = ReadAll(path("taken.mpg"));
        // Entry names before the row; the same listing afterwards proves that neither face created
        // a file.
        const QStringList before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        // Addresses are passed unchanged; any other input is made an absolute name inside the
        // temporary folder.
        const QString inputName = input.contains("://") ? input : path(input);
        const QString shown = windowMessage(inputName, path(output));
        int exitCode = -1;
        const QString printed = cliMessage(inputName, path(output), &exitCode);
        QCOMPARE(shown, message);
        QCOMPARE(printed, message);
        // Every row is a refusal, and the command-line program must report it with exit code 1.
        QCOMPARE(exitCode, 1);
        // Nothing written, nothing replaced.
        QCOMPARE(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(ReadAll(path("taken.mpg")), takenBefore);
        struct stat fifo {};
        // The FIFO must still be a FIFO: not replaced by a regular file of the same name.
        QVERIFY(::stat(path("fifo.mpg").toLocal8Bit().constData(), &fifo) == 0 && S_ISFIFO(fifo.st_mode));
        // No connection waits to be accepted: nothing was fetched.
        const int fetch = ::accept(listener_, nullptr, nullptr);
        if (fetch >= 0) ::close(fetch);
        // A connection is closed before the check so a failing row does not leak it, and the next
        // row starts with an empty backlog.
        QVERIFY(fetch < 0);
    }
};

QTEST_MAIN(BadOutputsTest)
#include "tst_bad_outputs.moc"
