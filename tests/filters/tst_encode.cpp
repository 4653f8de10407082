// SPDX-License-Identifier: GPL-2.0-or-later
// Real encodes through the filter bins, linked by hand: test sources -> Scaler -> Video ->
// Muxer <- Audio <- test source, Muxer -> Filesave. The written file is checked with ffprobe and
// decoded in full with ffmpeg.
#include "elements/elements.h"
#include "encode_harness.h"
#include "filters/file_source.h"
#include "support/gst_pipeline.h"
#include "support/media.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace mpegconv;
using namespace mpegconv::testing;

// Each encode runs the filters end to end and judges the file only with the external ffprobe and
// ffmpeg tools.
class TestEncode : public QObject {
    Q_OBJECT

private slots:
    // GStreamer must be initialised and the project's elements registered before any filter is
    // made. A QSKIP here skips every test in the class when the checking tools are absent.
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        if (QStandardPaths::findExecutable("ffprobe").isEmpty() || QStandardPaths::findExecutable("ffmpeg").isEmpty())
            QSKIP("ffprobe/ffmpeg are needed to check the output");
    }

    // Kind 0 expects MPEG-2 video with 48 kHz sound and kind 1 MPEG-1 video with 44.1 kHz. Only 15
    // fps on a system stream is expected to need rate conversion.
    void encodesPlayableFile_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("rateNum");
        QTest::addColumn<int>("rateDen");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("scaleWidth");  // 0: same as source
        QTest::addColumn<int>("scaleHeight");
        QTest::addColumn<QString>("videoCodec");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<bool>("rateConverted");

        QTest::newRow("program stream, 25 fps, scaled") << 0 << 25 << 1 << 50 << 352 << 288 << "mpeg2video" << 48000 << false;
        QTest::newRow("program stream, 29.97 fps") << 0 << 30000 << 1001 << 60 << 0 << 0 << "mpeg2video" << 48000 << false;
        QTest::newRow("system stream, 25 fps") << 1 << 25 << 1 << 50 << 0 << 0 << "mpeg1video" << 44100 << false;
        QTest::newRow("system stream, 15 fps converted") << 1 << 15 << 1 << 30 << 0 << 0 << "mpeg1video" << 44100 << true;
    }

    void encodesPlayableFile() {
        QFETCH(int, kind);
        QFETCH(int, rateNum);
        QFETCH(int, rateDen);
        QFETCH(int, frames);
        QFETCH(int, scaleWidth);
        QFETCH(int, scaleHeight);
        QFETCH(QString, videoCodec);
        QFETCH(int, sampleRate);
        QFETCH(bool, rateConverted);

        // The temporary folder and the written file go away when the test returns.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath("out.mpg");

        EncodeRig rig;
        QVERIFY(rig.Valid());
        // A width of 0 leaves the scaler as it is; otherwise size mode 1, the custom size, is set
        // with the row's width and height.
        if (scaleWidth) {
            ScalerSettings s = rig.scaler->Settings();
            s.sizeMode = 1;
            s.width = static_cast<std::uint16_t>(scaleWidth);
            s.height = static_cast<std::uint16_t>(scaleHeight);
            // SetSettings returns an empty string when it accepts the settings.
            QCOMPARE(QString::fromStdString(rig.scaler->SetSettings(s)), QString());
        }
        // The kind is set first, and only then is the muxer asked whether it has a container for
        // it.
        QCOMPARE(rig.SetKind(static_cast<std::uint8_t>(kind)), QString());
        QVERIFY(rig.muxer->ContainerAvailable());

        // 320×240 in whatever format the test source offers first; the sound at 44.1 kHz stereo.
        ClipSpec clip;
        clip.videoFormat.clear();
        clip.rateNum = rateNum;
        clip.rateDen = rateDen;
        // The clip length follows from frames and rate: 60 frames at 30000/1001 fps is 60 × 1001 /
        // 30000 = 2.002 s.
        const double seconds = frames * double(rateDen) / rateNum;
        clip.seconds = seconds;
        // These starting values stay put if the callback never runs, so the checks after Run would
        // then fail.
        long delivered = -1;
        std::int64_t position = 0;
        bool converted = false;
        // Run returns an empty string on success; the callback reads the frame count, the muxer's
        // position and the conversion flag from the live filters.
        const QString failure = rig.Run(clip, out, [&] {
            QCOMPARE(rig.video->GetNumNotDropped(&delivered), S_OK);
            QCOMPARE(rig.muxer->GetCurrentPosition(&position), S_OK);
            converted = rig.video->RateConversionInUse();
        });
        QCOMPARE(failure, QString());

        QCOMPARE(converted, rateConverted);
        // A converted rate changes how many frames reach the encoder, so the frame count is
        // compared only without conversion.
        if (!rateConverted) QCOMPARE(delivered, static_cast<long>(frames));
        // The position is in 100 ns units, so dividing by 1e7 gives seconds; it must be within 0.2
        // s of the clip's length.
        QVERIFY2(std::abs(position / 1e7 - seconds) < 0.2, qPrintable(QString::number(position / 1e7)));

        const MediaInfo info = Probe(out);
        QVERIFY2(info.ok, qPrintable(info.error));
        const StreamInfo* video = info.stream("video");
        const StreamInfo* audio = info.stream("audio");
        QVERIFY(video && audio);
        QCOMPARE(video->codec, videoCodec);
        QCOMPARE(audio->codec, QString("mp2"));
        QCOMPARE(audio->sampleRate, sampleRate);
        // Without scaling, the output keeps the clip's 320×240.
        QCOMPARE(video->width, scaleWidth ? scaleWidth : 320);
        QCOMPARE(video->height, scaleHeight ? scaleHeight : 240);
        QVERIFY2(std::abs(info.duration - seconds) < 0.2, qPrintable(QString::number(info.duration)));
        // DecodeErrors returns an empty string when ffmpeg decodes the whole file without errors.
        QCOMPARE(DecodeErrors(out), QString());
    }

    // Audio only (the one input requested) from a 3 s WAV file: the multiplexer asks the pipeline
    // that holds it for the source's duration.
    void muxerReportsSourceDuration() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString wav = dir.filePath("tone.wav");
        // 300 buffers of 441 samples at 44100 Hz is 132300 samples, exactly 3 s.
        QCOMPARE(GenerateFile("audiotestsrc num-buffers=300 samplesperbuffer=441 ! audio/x-raw,rate=44100 ! wavenc", wav),
                 QString());
        auto source = AviFileSourceFilter::Create();
        auto audio = MpegAudioEncoderFilter::Create();
        auto muxer = MultiplexerFilter::Create();
        auto writer = FileWriterFilter::Create();
        QVERIFY(source && audio && muxer && writer);
        QCOMPARE(source->Load(wav.toStdString(), nullptr), S_OK);
        QCOMPARE(writer->SetFileName(dir.filePath("out.mpg").toStdString(), nullptr), S_OK);

        ElementHandle pipeline = adoptElement(gst_pipeline_new("duration"));
        for (IBaseFilter* f : std::initializer_list<IBaseFilter*>{source.get(), audio.get(), muxer.get(), writer.get()})
            QVERIFY(gst_bin_add(GST_BIN(pipeline.get()), f->Element()));
        QVERIFY(LinkPads(source->Element(), "audio_0", audio->Element(), "sink"));
        // Only an audio input is requested, so the muxer has no video stream to wait for.
        PadHandle audioIn = muxer->RequestInput(StreamKind::Audio);
        QVERIFY(LinkPads(audio->Element(), "src", audioIn.get()));
        QVERIFY(LinkPads(muxer->Element(), "src", writer->Element(), "sink"));

        // Pausing prerolls the pipeline; the wait of up to 60 s makes the duration query run only
        // once all elements have settled.
        QCOMPARE(gst_element_set_state(pipeline.get(), GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE, true);
        QCOMPARE(gst_element_get_state(pipeline.get(), nullptr, nullptr, 60 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
        std::int64_t duration = 0;
        // Both queries run while paused, and their results are compared only after the pipeline is
        // set to NULL, so a failing QCOMPARE cannot return with the pipeline still running.
        const HRESULT hr = muxer->GetDuration(&duration);
        double seconds = 0;
        muxer->get_Duration(&seconds);
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        QCOMPARE(hr, S_OK);
        // 30000000 in 100 ns units is 3 s, matching the WAV; get_Duration reports the same in
        // seconds.
        QCOMPARE(duration, std::int64_t(30000000));
        QCOMPARE(seconds, 3.0);
    }
};

QTEST_GUILESS_MAIN(TestEncode)
#include "tst_encode.moc"
