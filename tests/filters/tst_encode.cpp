// Real encodes through the filter bins, linked by hand: test sources -> Scaler -> Video ->
// Muxer <- Audio <- test source, Muxer -> Filesave. The written file is checked with ffprobe and
// decoded in full with ffmpeg.
#include "filters/audio_encoder.h"
#include "filters/file_source.h"
#include "filters/file_writer.h"
#include "filters/multiplexer.h"
#include "filters/video_encoder.h"
#include "filters/video_scaler.h"
#include "platform/gst_handles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace mpegconv;

namespace {

struct Probe {
    QString videoCodec, audioCodec;
    int width = 0, height = 0, sampleRate = 0;
    double duration = 0;
};

Probe ProbeFile(const QString& file) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-show_streams", "-show_format", "-of", "json", file});
    ffprobe.waitForFinished(60000);
    const QJsonObject root = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    Probe p;
    for (const QJsonValue& v : root["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        if (s["codec_type"].toString() == "video") {
            p.videoCodec = s["codec_name"].toString();
            p.width = s["width"].toInt();
            p.height = s["height"].toInt();
        } else if (s["codec_type"].toString() == "audio") {
            p.audioCodec = s["codec_name"].toString();
            p.sampleRate = s["sample_rate"].toString().toInt();
        }
    }
    p.duration = root["format"].toObject()["duration"].toString().toDouble();
    return p;
}

// ffmpeg's complaints while decoding the whole file; empty for a clean file.
QString DecodeProblems(const QString& file) {
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", file, "-f", "null", "-"});
    ffmpeg.waitForFinished(120000);
    return QString::fromUtf8(ffmpeg.readAll()).trimmed();
}

GstElement* Add(GstElement* pipeline, const char* factory, const char* caps = nullptr) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    gst_bin_add(GST_BIN(pipeline), e);
    if (caps) {
        CapsHandle c = CapsHandle::adopt(gst_caps_from_string(caps));
        g_object_set(e, "caps", c.get(), nullptr);
    }
    return e;
}

bool LinkPads(GstElement* from, const char* fromPad, GstPad* to) {
    PadHandle src = PadHandle::adopt(gst_element_get_static_pad(from, fromPad));
    return src && to && gst_pad_link(src.get(), to) == GST_PAD_LINK_OK;
}

bool LinkPads(GstElement* from, const char* fromPad, GstElement* to, const char* toPad) {
    PadHandle sink = PadHandle::adopt(gst_element_get_static_pad(to, toPad));
    return LinkPads(from, fromPad, sink.get());
}

// Runs the pipeline to EOS; the error text when it fails or stalls.
QString RunToEos(GstElement* pipeline) {
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return "the pipeline refused to start";
    BusHandle bus = BusHandle::adopt(gst_element_get_bus(pipeline));
    const auto types = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    MessageHandle msg = MessageHandle::adopt(gst_bus_timed_pop_filtered(bus.get(), 300 * GST_SECOND, types));
    QString result;
    if (!msg) {
        result = "no EOS within the time allowed";
    } else if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR) {
        GError* raw = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(msg.get(), &raw, &debug);
        ErrorHandle error = ErrorHandle::adopt(raw);
        GCharHandle details = GCharHandle::adopt(debug);
        result = QString::fromUtf8(error->message) + " / " + QString::fromUtf8(details ? details.get() : "");
    }
    return result;
}

}  // namespace

class TestEncode : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        if (QStandardPaths::findExecutable("ffprobe").isEmpty() || QStandardPaths::findExecutable("ffmpeg").isEmpty())
            QSKIP("ffprobe/ffmpeg are needed to check the output");
    }

    void encodesPlayableFile_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("framerate");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("scaleWidth");  // 0: same as source
        QTest::addColumn<int>("scaleHeight");
        QTest::addColumn<QString>("videoCodec");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<bool>("rateConverted");

        QTest::newRow("program stream, 25 fps, scaled") << 0 << "25/1" << 50 << 352 << 288 << "mpeg2video" << 48000 << false;
        QTest::newRow("program stream, 29.97 fps") << 0 << "30000/1001" << 60 << 0 << 0 << "mpeg2video" << 48000 << false;
        QTest::newRow("system stream, 25 fps") << 1 << "25/1" << 50 << 0 << 0 << "mpeg1video" << 44100 << false;
        QTest::newRow("system stream, 15 fps converted") << 1 << "15/1" << 30 << 0 << 0 << "mpeg1video" << 44100 << true;
    }

    void encodesPlayableFile() {
        QFETCH(int, kind);
        QFETCH(QString, framerate);
        QFETCH(int, frames);
        QFETCH(int, scaleWidth);
        QFETCH(int, scaleHeight);
        QFETCH(QString, videoCodec);
        QFETCH(int, sampleRate);
        QFETCH(bool, rateConverted);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath("out.mpg");

        auto scaler = VideoScalerFilter::Create();
        auto video = MpegVideoEncoderFilter::Create();
        auto audio = MpegAudioEncoderFilter::Create();
        auto muxer = MultiplexerFilter::Create();
        auto writer = FileWriterFilter::Create();
        QVERIFY(scaler && video && audio && muxer && writer);
        if (scaleWidth) {
            ScalerSettings s = scaler->Settings();
            s.sizeMode = 1;
            s.width = static_cast<std::uint16_t>(scaleWidth);
            s.height = static_cast<std::uint16_t>(scaleHeight);
            QCOMPARE(QString::fromStdString(scaler->SetSettings(s)), QString());
        }
        QCOMPARE(QString::fromStdString(muxer->SetKind(static_cast<std::uint8_t>(kind))), QString());
        video->SetContainerKind(static_cast<std::uint8_t>(kind));
        audio->SetContainerKind(static_cast<std::uint8_t>(kind));
        QVERIFY(muxer->ContainerAvailable());
        QCOMPARE(writer->SetFileName(out.toStdString(), nullptr), S_OK);

        ElementHandle pipeline = adoptElement(gst_pipeline_new("encode"));
        GstElement* vsrc = Add(pipeline.get(), "videotestsrc");
        g_object_set(vsrc, "num-buffers", frames, nullptr);
        const QString vcapsText = "video/x-raw,width=320,height=240,framerate=" + framerate;
        GstElement* vcaps = Add(pipeline.get(), "capsfilter", vcapsText.toUtf8().constData());
        GstElement* asrc = Add(pipeline.get(), "audiotestsrc");
        // 441 samples per buffer at 44.1 kHz: 100 buffers a second, so the audio ends with the video.
        const double seconds = frames / (framerate == "30000/1001" ? 30000.0 / 1001 : framerate.section('/', 0, 0).toDouble());
        g_object_set(asrc, "samplesperbuffer", 441, "num-buffers", static_cast<int>(seconds * 100 + 0.5), nullptr);
        GstElement* acaps = Add(pipeline.get(), "capsfilter", "audio/x-raw,rate=44100,channels=2");
        for (IBaseFilter* f : std::initializer_list<IBaseFilter*>{scaler.get(), video.get(), audio.get(), muxer.get(), writer.get()})
            QVERIFY(gst_bin_add(GST_BIN(pipeline.get()), f->Element()));

        QVERIFY(gst_element_link(vsrc, vcaps));
        QVERIFY(gst_element_link(asrc, acaps));
        QVERIFY(LinkPads(vcaps, "src", scaler->Element(), "sink"));
        QVERIFY(LinkPads(scaler->Element(), "src", video->Element(), "sink"));
        PadHandle videoIn = muxer->RequestInput(StreamKind::Video);
        PadHandle audioIn = muxer->RequestInput(StreamKind::Audio);
        QVERIFY(LinkPads(video->Element(), "src", videoIn.get()));
        QVERIFY(LinkPads(acaps, "src", audio->Element(), "sink"));
        QVERIFY(LinkPads(audio->Element(), "src", audioIn.get()));
        QVERIFY(LinkPads(muxer->Element(), "src", writer->Element(), "sink"));

        const QString failure = RunToEos(pipeline.get());
        long delivered = -1;
        QCOMPARE(video->GetNumNotDropped(&delivered), S_OK);
        std::int64_t position = 0;
        QCOMPARE(muxer->GetCurrentPosition(&position), S_OK);
        const bool converted = video->RateConversionInUse();
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        QCOMPARE(failure, QString());

        QCOMPARE(converted, rateConverted);
        if (!rateConverted) QCOMPARE(delivered, static_cast<long>(frames));
        QVERIFY2(std::abs(position / 1e7 - seconds) < 0.2, qPrintable(QString::number(position / 1e7)));

        const Probe p = ProbeFile(out);
        QCOMPARE(p.videoCodec, videoCodec);
        QCOMPARE(p.audioCodec, QString("mp2"));
        QCOMPARE(p.sampleRate, sampleRate);
        QCOMPARE(p.width, scaleWidth ? scaleWidth : 320);
        QCOMPARE(p.height, scaleHeight ? scaleHeight : 240);
        QVERIFY2(std::abs(p.duration - seconds) < 0.2, qPrintable(QString::number(p.duration)));
        QCOMPARE(DecodeProblems(out), QString());
    }

    // Audio only (the one input requested) from a 3 s WAV file: the multiplexer asks the pipeline
    // that holds it for the source's duration.
    void muxerReportsSourceDuration() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString wav = dir.filePath("tone.wav");
        {
            ElementHandle gen = adoptElement(gst_parse_launch(
                ("audiotestsrc num-buffers=300 samplesperbuffer=441 ! audio/x-raw,rate=44100 ! wavenc ! filesink location=\"" +
                 wav + "\"").toUtf8().constData(), nullptr));
            QVERIFY(gen);
            QCOMPARE(RunToEos(gen.get()), QString());
            gst_element_set_state(gen.get(), GST_STATE_NULL);
        }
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
        PadHandle audioIn = muxer->RequestInput(StreamKind::Audio);
        QVERIFY(LinkPads(audio->Element(), "src", audioIn.get()));
        QVERIFY(LinkPads(muxer->Element(), "src", writer->Element(), "sink"));

        QCOMPARE(gst_element_set_state(pipeline.get(), GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE, true);
        QCOMPARE(gst_element_get_state(pipeline.get(), nullptr, nullptr, 60 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
        std::int64_t duration = 0;
        const HRESULT hr = muxer->GetDuration(&duration);
        double seconds = 0;
        muxer->get_Duration(&seconds);
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        QCOMPARE(hr, S_OK);
        QCOMPARE(duration, std::int64_t(30000000));
        QCOMPARE(seconds, 3.0);
    }
};

QTEST_GUILESS_MAIN(TestEncode)
#include "tst_encode.moc"
