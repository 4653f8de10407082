// SPDX-License-Identifier: GPL-2.0-or-later
// Graph event texts: the quoted rows word for word, the form of every row, the set of codes that
// have a row, and the text of codes without one.
#include "platform/event_describer.h"

#include <QRegularExpression>
#include <QtTest>

#include <map>

using namespace mpegconv;

namespace {

// Every event with a row, by code.
const std::map<long, const char*> kNames = {
    {1, "EC_COMPLETE"}, {2, "EC_USERABORT"}, {3, "EC_ERRORABORT"}, {4, "EC_TIME"},
    {5, "EC_REPAINT"}, {6, "EC_STREAM_ERROR_STOPPED"}, {7, "EC_STREAM_ERROR_STILLPLAYING"},
    {8, "EC_ERROR_STILLPLAYING"}, {9, "EC_PALETTE_CHANGED"}, {10, "EC_VIDEO_SIZE_CHANGED"},
    {11, "EC_QUALITY_CHANGE"}, {12, "EC_SHUTTING_DOWN"}, {13, "EC_CLOCK_CHANGED"},
    {14, "EC_PAUSED"}, {16, "EC_OPENING_FILE"}, {17, "EC_BUFFERING_DATA"},
    {18, "EC_FULLSCREEN_LOST"}, {19, "EC_ACTIVATE"}, {20, "EC_NEED_RESTART"},
    {21, "EC_WINDOW_DESTROYED"}, {22, "EC_DISPLAY_CHANGED"}, {23, "EC_STARVATION"},
    {24, "EC_OLE_EVENT"}, {25, "EC_NOTIFY_WINDOW"}, {26, "EC_STREAM_CONTROL_STOPPED"},
    {27, "EC_STREAM_CONTROL_STARTED"}, {28, "EC_END_OF_SEGMENT"}, {29, "EC_SEGMENT_STARTED"},
    {31, "EC_DEVICE_LOST"}, {36, "EC_STEP_COMPLETE"}, {48, "EC_TIMECODE_AVAILABLE"},
    {49, "EC_EXTDEVICE_MODE_CHANGE"}, {80, "EC_GRAPH_CHANGED"}, {81, "EC_CLOCK_UNSET"},
    {83, "EC_VMR_RENDERDEVICE_SET"}, {257, "EC_DVD_DOMAIN_CHANGE"}, {258, "EC_DVD_TITLE_CHANGE"},
    {259, "EC_DVD_CHAPTER_START"}, {260, "EC_DVD_AUDIO_STREAM_CHANGE"},
    {261, "EC_DVD_SUBPICTURE_STREAM_CHANGE"}, {262, "EC_DVD_ANGLE_CHANGE"},
    {263, "EC_DVD_BUTTON_CHANGE"}, {264, "EC_DVD_VALID_UOPS_CHANGE"}, {265, "EC_DVD_STILL_ON"},
    {266, "EC_DVD_STILL_OFF"}, {267, "EC_DVD_CURRENT_TIME"}, {268, "EC_DVD_ERROR"},
    {269, "EC_DVD_WARNING"}, {270, "EC_DVD_CHAPTER_AUTOSTOP"}, {271, "EC_DVD_NO_FP_PGC"},
    {272, "EC_DVD_PLAYBACK_RATE_CHANGE"}, {273, "EC_DVD_PARENTAL_LEVEL_CHANGE"},
    {274, "EC_DVD_PLAYBACK_STOPPED"}, {275, "EC_DVD_ANGLES_AVAILABLE"},
    {276, "EC_DVD_PLAYPERIOD_AUTOSTOP"}, {277, "EC_DVD_BUTTON_AUTO_ACTIVATED"},
    {278, "EC_DVD_CMD_START"}, {279, "EC_DVD_CMD_END"}, {280, "EC_DVD_DISC_EJECTED"},
    {281, "EC_DVD_DISC_INSERTED"}, {282, "EC_DVD_CURRENT_HMSF_TIME"}, {283, "EC_DVD_KARAOKE_MODE"},
    {512, "EC_SNDDEV_IN_ERROR"}, {513, "EC_SNDDEV_OUT_ERROR"},
};

// Converts the describer's std::string to QString so QCOMPARE and startsWith can work on it.
QString describe(long code) { return QString::fromStdString(DescribeGraphEvent(code)); }

}  // namespace

// Declares the slots only; each one is defined below the class.
class TestEventDescriber : public QObject {
    Q_OBJECT

private slots:
    void exactRows_data();
    void exactRows();
    void everyRowHasItsNameAndOneSentence();
    void onlyTheTableCodesHaveRows();
    void unknownCodes_data();
    void unknownCodes();
};

void TestEventDescriber::exactRows_data()
{
    QTest::addColumn<long>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("complete") << EC_COMPLETE
        << "EC_COMPLETE - All data from a particular stream has been rendered.";
    QTest::newRow("user abort") << EC_USERABORT << "EC_USERABORT - The user has terminated playback.";
    QTest::newRow("error abort") << EC_ERRORABORT
        << "EC_ERRORABORT - An operation was aborted because of an error.";
    QTest::newRow("stream error stopped") << EC_STREAM_ERROR_STOPPED
        << "EC_STREAM_ERROR_STOPPED - A stream has stopped because of an error.";
    QTest::newRow("stream error still playing") << EC_STREAM_ERROR_STILLPLAYING
        << "EC_STREAM_ERROR_STILLPLAYING - An error has occurred in a stream. The stream is still "
           "playing.";
    QTest::newRow("error still playing") << EC_ERROR_STILLPLAYING
        << "EC_ERROR_STILLPLAYING - An asynchronous command to run the graph has failed.";
    // Code 48 is the one row with no blank before the hyphen, so it is written out as a number and
    // checked word for word.
    QTest::newRow("timecode available, no blank before the hyphen") << 48L
        << "EC_TIMECODE_AVAILABLE- Sent by filter supporting timecode.";
}

void TestEventDescriber::exactRows()
{
    QFETCH(long, code);
    QFETCH(QString, text);
    QCOMPARE(describe(code), text);
}

void TestEventDescriber::everyRowHasItsNameAndOneSentence()
{
    // kNames is a std::map, so the rows are checked in ascending order of code and a failure names
    // the first bad one.
    for (const auto& [code, name] : kNames) {
        const QString text = describe(code);
        // For 48 the expected start is "EC_TIMECODE_AVAILABLE- "; every other row must start with
        // its name followed by " - ".
        const QString separator = code == 48 ? "- " : " - ";
        // The name and separator are escaped and matched literally; after them "\S" demands a
        // non-blank first character and "\.$" a closing full stop.
        const QRegularExpression form(
            "^" + QRegularExpression::escape(QString(name) + separator) + "\\S.*\\.$");
        QVERIFY2(form.match(text).hasMatch(), qPrintable(QString::number(code) + ": " + text));
    }
}

void TestEventDescriber::onlyTheTableCodesHaveRows()
{
    // Sweep well past the highest code, negatives included: exactly the 64 listed codes have a
    // row, and no two of them share a text.
    QSet<QString> texts;
    // 66,561 codes from -1024 to 65536, covering every listed code up to 513 with a wide margin on
    // both sides.
    for (long code = -0x400; code <= 0x10000; ++code) {
        const QString text = describe(code);
        // A code counts as known exactly when its text does not start with the unknown-event
        // prefix.
        const bool known = !text.startsWith("Unknow Graph Event");
        // A listed code without a row, or an unlisted code with one, fails here; the message gives
        // the code and the text it produced.
        QVERIFY2(known == kNames.contains(code), qPrintable(QString::number(code) + ": " + text));
        if (known) texts.insert(text);
    }
    QCOMPARE(kNames.size(), size_t(64));
    // QSet merges equal strings, so 64 entries means that no two known codes share a text.
    QCOMPARE(texts.size(), 64);
}

void TestEventDescriber::unknownCodes_data()
{
    QTest::addColumn<long>("code");
    QTest::addColumn<QString>("text");

    // Unknown codes are shown as "$" plus uppercase hex with no leading zeros: 0 stays "0", 0x1E
    // becomes "1E".
    QTest::newRow("0") << 0L << "Unknow Graph Event ($0)";
    QTest::newRow("0xF") << 0xFL << "Unknow Graph Event ($F)";
    QTest::newRow("0x1E") << 0x1EL << "Unknow Graph Event ($1E)";
    QTest::newRow("0x20") << 0x20L << "Unknow Graph Event ($20)";
    QTest::newRow("0xABCDE") << 0xABCDEL << "Unknow Graph Event ($ABCDE)";
    // -1 is shown through its low 32 bits, "FFFFFFFF", even where long is 64 bits wide.
    QTest::newRow("-1 as 32 bits") << -1L << "Unknow Graph Event ($FFFFFFFF)";
}

void TestEventDescriber::unknownCodes()
{
    QFETCH(long, code);
    QFETCH(QString, text);
    QCOMPARE(describe(code), text);
}

QTEST_GUILESS_MAIN(TestEventDescriber)
#include "tst_event_describer.moc"
