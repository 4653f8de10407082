// SPDX-License-Identifier: GPL-2.0-or-later
// What the window says about an encoding: "Use GPU if possible" holds on a fresh settings folder
// (where no videoconfig.cfg exists and none may be created), the report of the filters is made
// from what they were really set to (a mono source gives mono at the mono rate), it is shown on
// the pages and not in the log, and the log keeps to the graph's events and the disc's rules.
#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/audio_encoder/audio_encoder.h"
#include "filters/filter_registry.h"
#include "filters/multiplexer/multiplexer.h"
#include "filters/video_encoder/video_encoder.h"
#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"
#include "support/media.h"
#include "support/modal_dialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

constexpr int kEncodeWaitMs = 120000;  // a guard against a hang, far above any encoding here

// The "Last encoding" text under the pages that `button` opens, null when there is none.
QString LastEncodingOn(QPushButton* button) {
    QString text;
    WithModalDialog([&] { button->click(); }, [&](QDialog* frame) {
        if (auto* last = frame->findChild<QLabel*>("LastEncoding")) text = last->text();
    });
    return text;
}

// Lines START or the report could add that are neither graph events nor disc warnings.
bool HasRoutineReport(const QString& log) {
    for (const QString& line : log.split('\n'))
        for (const char* start : {"Video encoder:", "Video:", "Audio encoder:", "Audio:", "Multiplexer:", "Scaler"})
            if (line.startsWith(start)) return true;
    return false;
}

// Saves a filter's state as the settings file the next START loads; true when saved.
[[nodiscard]] bool Store(const std::shared_ptr<IBaseFilter>& filter, std::string_view file) {
    return SaveSettings(QueryInterface<IPersistStream>(filter.get()), SettingsPath(file)).has_value();
}

}  // namespace

class WindowReportTest : public QObject {
    Q_OBJECT
    QTemporaryDir media_;

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        QVERIFY(MakeClip("mjpeg-pcm.avi", media_.filePath("clip.avi"), 1.0).isEmpty());
        // Long enough that a run from it is still going when a page is opened.
        QVERIFY(MakeClip("mjpeg-pcm.avi", media_.filePath("long.avi"), 30.0).isEmpty());
        // An MPEG file with mono Layer II sound at 128 kbit/s.
        QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "mpeg2video", "-b:v", "2M",
                           "-c:a", "mp2", "-ac", "1", "-b:a", "128k", "-f", "mpeg"},
                          media_.filePath("mono.mpg"))
                      .isEmpty());
    }

    // A fresh settings folder: the box decides the first START as it decides every later one,
    // and the settings file it writes into is still not created.
    void gpuBoxHoldsOnAFreshSettingsFolder_data() {
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("said");
        QTest::newRow("ticked") << true << "Video encoder: avenc_mpeg2video (software; no VA-API encoder available)";
        QTest::newRow("cleared") << false << "Video encoder: avenc_mpeg2video (software; \"Use GPU if possible\" is off)";
    }
    void gpuBoxHoldsOnAFreshSettingsFolder() {
        QFETCH(bool, ticked);
        QFETCH(QString, said);
        QTemporaryDir settings;
        SetSettingsFolder(settings.path().toStdString());
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        QVERIFY(form.CheckBox1->isChecked());
        form.CheckBox1->setChecked(ticked);
        form.Edit1->setText(media_.filePath("clip.avi"));
        form.Edit2->setText(settings.filePath("out.mpg"));

        // The encoder as the run begins (a short run may end before a poll).
        bool timerOn = false;
        std::optional<bool> gpu;
        connect(&form.Job(), &ConversionJob::started, this, [&] {
            timerOn = form.Timer1.Enabled();
            if (const auto* encoder = dynamic_cast<const MpegVideoEncoderFilter*>(form.Video.Instance().get()))
                gpu = encoder->Settings().gpu;
        });
        QTest::mouseClick(form.Button7, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(form.Job().CurrentState() != ConversionJob::State::Examining, 30000);
        QVERIFY(timerOn);
        QCOMPARE(gpu, std::optional<bool>(ticked));
        QVERIFY(!QFile::exists(settings.filePath("videoconfig.cfg")));
        QTRY_VERIFY_WITH_TIMEOUT(form.Memo1->toPlainText().contains("EC_COMPLETE"), kEncodeWaitMs);
        QVERIFY(!QFile::exists(settings.filePath("videoconfig.cfg")));

        const QString last = LastEncodingOn(form.Button3);
        QVERIFY2(last.contains(said), qPrintable(last));
    }

    // The report is made from what the filters were set to for the source: a mono source is
    // encoded in mono at the mono rate, and the Audio page says so after the encoding, where the
    // log does not.
    void reportSaysWhatWasEncoded() {
        QTemporaryDir settings;
        SetSettingsFolder(settings.path().toStdString());
        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        form.Edit1->setText(media_.filePath("mono.mpg"));
        form.Edit2->setText(settings.filePath("mono-out.mpg"));
        QTest::mouseClick(form.Button7, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(form.Job().CurrentState() != ConversionJob::State::Examining, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(form.Memo1->toPlainText().contains("EC_COMPLETE"), kEncodeWaitMs);

        const MediaInfo info = Probe(settings.filePath("mono-out.mpg"));
        QVERIFY2(info.ok, qPrintable(info.error));
        const StreamInfo* sound = info.stream("audio");
        QVERIFY(sound);
        QCOMPARE(sound->codec, QString("mp2"));
        QCOMPARE(sound->channels, 1);
        QCOMPARE(sound->sampleRate, 48000);
        QCOMPARE(sound->bitRate, 128000LL);

        const QString log = form.Memo1->toPlainText();
        QVERIFY2(!HasRoutineReport(log), qPrintable(log));
        const QString audio = LastEncodingOn(form.Button4);
        QVERIFY2(audio.contains("Audio: 128 kbit/s, 48000 Hz, mono"), qPrintable(audio));
        QVERIFY2(!audio.contains("224"), qPrintable(audio));
        const QString video = LastEncodingOn(form.Button3);
        QVERIFY2(video.contains("Video: MPEG-2, 320 × 240 at 25 fps, constant "), qPrintable(video));
        QVERIFY2(video.contains("GOP 15"), qPrintable(video));
        QVERIFY2(LastEncodingOn(form.Button6).contains("Multiplexer: "), "no multiplexer line");
        QVERIFY2(LastEncodingOn(form.Button5).contains("Scaler output: 320 × 240"), "no scaler output line");

        // The next START starts a new report: until it ends, the pages show their live filter only.
        // (A long input: a short one may end, and be reported, before the page opens.)
        form.Edit1->setText(media_.filePath("long.avi"));
        form.Edit2->setText(settings.filePath("long-out.mpg"));
        QTest::mouseClick(form.Button7, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(form.Job().CurrentState() != ConversionJob::State::Examining, 30000);
        QCOMPARE(form.Job().CurrentState(), ConversionJob::State::Running);
        QVERIFY(LastEncodingOn(form.Button4).isNull());
        form.Button8Click();
    }

    // START puts into the log only the settings that break the disc's rules; other problems of a
    // setting are on the pages.
    void logKeepsOnlyDiscRuleWarnings_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("audioCodec");
        QTest::addColumn<int>("audioKbps");
        QTest::addColumn<QString>("logged");  // "" : nothing but graph events
        QTest::newRow("VCD with 128 kbit/s sound") << 2 << 0 << 128 << "Warning: Audio: 128 kbit/s breaks the VCD rules (224 kbit/s).";
        QTest::newRow("SVCD with AAC") << 3 << 3 << 0 << "Warning: Audio: AAC cannot go into SVCD; MPEG-1 Layer II is written instead.";
        QTest::newRow("DVD on automatic") << 4 << 0 << 0 << "";
        QTest::newRow("program stream with AAC") << 0 << 3 << 0 << "";
        QTest::newRow("AVI with a rate Layer III lacks") << 5 << 0 << 384 << "";
    }
    void logKeepsOnlyDiscRuleWarnings() {
        QFETCH(int, kind);
        QFETCH(int, audioCodec);
        QFETCH(int, audioKbps);
        QFETCH(QString, logged);
        QTemporaryDir settings;
        SetSettingsFolder(settings.path().toStdString());
        auto muxer = MultiplexerFilter::Create();
        QCOMPARE(QString::fromStdString(muxer->SetKind(std::uint8_t(kind))), QString());
        QVERIFY(Store(muxer, kMuxerConfig));
        auto audio = MpegAudioEncoderFilter::Create();
        AudioSettings sound;
        sound.codec = std::uint8_t(audioCodec);
        sound.bitrateKbps = std::uint16_t(audioKbps);
        QCOMPARE(QString::fromStdString(audio->SetSettings(sound)), QString());
        QVERIFY(Store(audio, kAudioConfig));

        FilterRegistry registry = MakeStandardRegistry();
        TForm1 form(registry);
        form.Edit1->setText(media_.filePath("clip.avi"));
        form.Edit2->setText(settings.filePath("out"));
        // The log right after START, before any graph event.
        QString log;
        bool timerOn = false;
        connect(&form.Job(), &ConversionJob::started, this, [&] {
            log = form.Memo1->toPlainText();
            timerOn = form.Timer1.Enabled();
        });
        QTest::mouseClick(form.Button7, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(form.Job().CurrentState() != ConversionJob::State::Examining, 30000);
        QVERIFY(timerOn);
        form.Button8Click();
        QTRY_VERIFY_WITH_TIMEOUT(!form.Job().Busy(), 10000);
        QCOMPARE(log, logged);
        // The pages still tell the whole story.
        const QString page = LastEncodingOn(form.Button4);
        QVERIFY2(page.contains("Audio encoder: "), qPrintable(page));
        if (audioKbps == 384) QVERIFY2(page.contains("384 kbit/s is not a MPEG-1 Layer III rate"), qPrintable(page));
        if (audioCodec == 3) QVERIFY2(page.contains("AAC cannot go into "), qPrintable(page));
    }
};

QTEST_MAIN(WindowReportTest)
#include "tst_window_report.moc"
