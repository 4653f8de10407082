// The same bad output (or input) gets the same message from both faces: the window (offscreen,
// its error box or, for a file the user chose to keep, its log) and the command-line converter (a
// child process, its standard error). Nothing is written in either.
#include "app/unit1.h"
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

using namespace mpegconv;
using namespace mpegconv::testing;

class BadOutputsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    std::unique_ptr<FilterRegistry> registry_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // The window's message for START with these names: its error box, else the log's last line.
    QString windowMessage(const QString& input, const QString& output) {
        TForm1 form(*registry_);
        form.show();
        MessageBoxWatch boxes;
        form.Edit1->setText(input);
        form.Edit2->setText(output);
        QTest::mouseClick(form.Button7, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return !form.Job().Busy(); }, 30000)) return "(still running)";
        if (form.Job().LastOutcome() != ConversionJob::Outcome::None) return "(started)";
        // The replace question (answered with its default, No) is no message.
        for (const QString& text : boxes.texts)
            if (!text.endsWith("Replace it?")) return text;
        return form.Memo1->toPlainText().section('\n', -1);
    }
    // The command-line converter's message: the first of its standard error's lines that carry
    // its name, less the name. --output names the output file even where a folder has its name.
    QString cliMessage(const QString& input, const QString& output, int* exitCode) {
        const ProgramRun run =
            RunProgram(CliProgram(), {"--settings-dir", dir_.path(), "--progress", "none", input, "--output", output});
        *exitCode = run.exitCode;
        const QStringList named = QString::fromUtf8(run.err).split('\n').filter(QRegularExpression("^mpegconv-cli: "));
        return named.value(0).remove(QRegularExpression("^mpegconv-cli: "));
    }

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        SetSettingsFolder(dir_.path().toStdString() + "/");
        registry_ = std::make_unique<FilterRegistry>(MakeStandardRegistry());
        QCOMPARE(MakeClip("mjpeg-pcm.avi", path("clip.avi"), 1.0), QString());
        QCOMPARE(MakeClip("pcm.wav", path("tone.wav"), 1.0), QString());
        QDir().mkpath(path("folder.mpg"));
        QVERIFY(QFile::link(path("clip.avi"), path("alias.mpg")));
        WriteAll(path("taken.mpg"), "keep me");
    }

    void sameMessageFromBothFaces_data() {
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
        StoreKind(kind);
        const QByteArray takenBefore = ReadAll(path("taken.mpg"));
        const QStringList before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        const QString shown = windowMessage(path(input), path(output));
        int exitCode = -1;
        const QString printed = cliMessage(path(input), path(output), &exitCode);
        QCOMPARE(shown, message);
        QCOMPARE(printed, message);
        QCOMPARE(exitCode, 1);
        // Nothing written, nothing replaced.
        QCOMPARE(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QCOMPARE(ReadAll(path("taken.mpg")), takenBefore);
    }
};

QTEST_MAIN(BadOutputsTest)
#include "tst_bad_outputs.moc"
