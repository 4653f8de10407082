// SPDX-License-Identifier: GPL-2.0-or-later
// START pressed in the window, on a generated clip, gives a complete output file.
#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "pipeline/graph_reset.h"
#include "pipeline/settings_files.h"
#include "support/media.h"
#include "support/message_box_watch.h"
#include "support/test_support.h"

#include "filters/monikers.h"

#include <QApplication>
#include <QMessageBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {
// Presses START and returns the text of the error box it shows, at once or once the input has
// been examined; nothing when the run began instead. When neither comes, says so (as a text no
// box shows), so that the caller stops there.
std::optional<QString> ErrorBoxOfStart(TForm1& form) {
    MessageBoxWatch boxes;
    QTest::mouseClick(form.Button7, Qt::LeftButton);
    // Either a box comes (at once, or after the examination) or the run begins.
    if (!QTest::qWaitFor([&] { return boxes.seen() || form.Job().CurrentState() == ConversionJob::State::Running; }, 30000))
        return QString("(neither an error box nor a run within 30 s)");
    if (!boxes.seen()) return std::nullopt;
    return boxes.texts.front();
}
}  // namespace

class WindowEncodeTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        SetSettingsFolder(dir_.path().toStdString());
        QVERIFY(MakeClip("mjpeg-pcm.avi", dir_.filePath("clip.avi")).isEmpty());
    }

    void startEndsWithACompleteFile() {
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        form.Edit1->setText(dir_.filePath("clip.avi"));
        form.Edit2->setText(dir_.filePath("out.mpg"));
        QTest::mouseClick(form.Button7, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            form.Memo1->toPlainText().contains("EC_COMPLETE - All data from a particular stream has been rendered."),
            60000);

        const MediaInfo info = Probe(dir_.filePath("out.mpg"));
        QVERIFY2(info.ok, qPrintable(info.error));
        QCOMPARE(info.stream("video")->codec, QString("mpeg2video"));
        QCOMPARE(info.stream("video")->frames, 50LL);
        QCOMPARE(info.stream("audio")->codec, QString("mp2"));
        QVERIFY(DecodeErrors(dir_.filePath("out.mpg")).isEmpty());
    }

    void missingFilterStopsStartWithTheErrorBox_data() {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("input");
        QTest::newRow("file writer") << QString(moniker::Filesave.data()) << "clip.avi";
        QTest::newRow("file source") << QString(moniker::FileSource.data()) << "clip.avi";
        QTest::newRow("ASF reader") << QString(moniker::ASFFileSource.data()) << "clip.wmv";
    }
    void missingFilterStopsStartWithTheErrorBox() {
        QFETCH(QString, missing);
        QFETCH(QString, input);
        // A file that exists, so that the reader's absence is what stops START.
        if (!QFile::exists(dir_.filePath("clip.wmv"))) QVERIFY(QFile::copy(dir_.filePath("clip.avi"), dir_.filePath("clip.wmv")));
        FilterRegistry registry = MakeStandardRegistry();
        registry.Register(missing.toStdString(), {});  // a filter that cannot be made
        TForm1 form(registry);
        form.Edit1->setText(dir_.filePath(input));
        form.Edit2->setText(dir_.filePath("never.mpg"));

        const std::optional<QString> box = ErrorBoxOfStart(form);
        const bool appeared = box.has_value();
        const QString shown = box.value_or(QString());
        QVERIFY2(appeared, "no error box");
        QVERIFY(shown.contains("not available"));
        QVERIFY(!form.Timer1.Enabled());
        QCOMPARE(GST_STATE(form.FilterGraph.GraphManager()), GST_STATE_NULL);
        QVERIFY(!QFile::exists(dir_.filePath("never.mpg")));
    }

    void missingInputStopsStartWithItsReason() {
        // An input that cannot be opened ends START with the error box naming it and why; nothing
        // runs, so there is nothing to stop.
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        const QString missing = dir_.filePath("missing.avi");
        form.Edit1->setText(missing);
        form.Edit2->setText(dir_.filePath("missing-out.mpg"));
        const std::optional<QString> box = ErrorBoxOfStart(form);
        const bool appeared = box.has_value();
        const QString shown = box.value_or(QString());
        QVERIFY2(appeared, "no error box");
        QVERIFY2(shown.contains(missing) && shown.contains("not found"), qPrintable(shown));
        QVERIFY(!form.Timer1.Enabled());
        QVERIFY(!QFile::exists(dir_.filePath("missing-out.mpg")));
    }

    // START that cannot run ends with the error box naming why; nothing is left running, so
    // STOP has nothing to wait for.
    void startThatCannotRunShowsWhy_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("cause");
        QTest::newRow("output folder missing") << "clip.avi" << "nowhere/out.mpg" << "output folder does not exist";
        QTest::newRow("no output name") << "clip.avi" << "" << "No output file is named";
        QTest::newRow("no input name") << "" << "out-none.mpg" << "no input file is named";
        QTest::newRow("output is a folder") << "clip.avi" << "." << "folder";
        QTest::newRow("input that is no media file") << "noise.avi" << "out-noise.mpg" << "cannot be decoded";
    }
    void startThatCannotRunShowsWhy() {
        QVERIFY(WriteAll(dir_.filePath("noise.avi"), QByteArray(32 * 1024, '\x5a')));
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, cause);
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        form.Edit1->setText(input.isEmpty() ? QString() : dir_.filePath(input));
        form.Edit2->setText(output.isEmpty() ? QString() : output == "." ? dir_.path() : dir_.filePath(output));
        const std::optional<QString> box = ErrorBoxOfStart(form);
        const bool appeared = box.has_value();
        const QString shown = box.value_or(QString());
        QVERIFY2(appeared && shown.contains(cause), qPrintable(shown));
        QVERIFY(!form.Timer1.Enabled());
        QVERIFY(!form.Memo1->toPlainText().contains("EC_ERRORABORT"));
        QVERIFY(!EncodingRuns(form.FilterGraph));
        QTest::mouseClick(form.Button8, Qt::LeftButton);
        QVERIFY(!form.Timer1.Enabled());
    }

    void outputThatIsTheInputStopsStart() {
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        QFile::remove(dir_.filePath("alias.avi"));
        QVERIFY(QFile::link(dir_.filePath("clip.avi"), dir_.filePath("alias.avi")));
        const QByteArray before = ReadAll(dir_.filePath("clip.avi"));
        form.Edit1->setText(dir_.filePath("clip.avi"));
        form.Edit2->setText(dir_.filePath("alias.avi"));
        const std::optional<QString> box = ErrorBoxOfStart(form);
        const bool appeared = box.has_value();
        const QString shown = box.value_or(QString());
        QVERIFY2(appeared && shown.contains("is the input file"), qPrintable(shown));
        QVERIFY(!form.Timer1.Enabled());
        QCOMPARE(ReadAll(dir_.filePath("clip.avi")), before);
    }
};

QTEST_MAIN(WindowEncodeTest)
#include "tst_window_encode.moc"
