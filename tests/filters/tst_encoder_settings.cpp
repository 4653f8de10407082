// SPDX-License-Identifier: GPL-2.0-or-later
// What the settings pages offer and what the filters report: every value a page offers survives
// a save and a load into a fresh filter, fields that do not apply are disabled, the GPU flag
// falls back to the software encoder and says so, and explicit settings that break a disc's
// rules are reported instead of being written silently.
#include "elements/elements.h"
#include "encode_harness.h"
#include "support/media.h"

#include <QTemporaryDir>
#include "support/test_support.h"

#include <QtTest>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

// Any name other than video, audio or scaler gives a multiplexer.
std::shared_ptr<IBaseFilter> Make(const QString& which) {
    if (which == "video") return MpegVideoEncoderFilter::Create();
    if (which == "audio") return MpegAudioEncoderFilter::Create();
    if (which == "scaler") return VideoScalerFilter::Create();
    return MultiplexerFilter::Create();
}

// Saves the filter's persisted state into a memory stream and returns the bytes written.
std::vector<std::uint8_t> Saved(IBaseFilter* f) {
    MemoryStream stream;
    QueryInterface<IPersistStream>(f)->Save(stream, true);
    return stream.bytes();
}

// Returns the first field with that label, or null when none has it.
const PropertyField* FieldOf(const PropertyPage& page, const QString& label) {
    for (const PropertyField& f : page.fields)
        if (QString::fromStdString(f.label) == label) return &f;
    return nullptr;
}

// The values a field offers: every choice, or the ends and the middle of its range.
std::vector<int> Offered(const PropertyField& f) {
    if (f.kind == PropertyField::Kind::Choice) {
        std::vector<int> all;
        for (int i = 0; i < int(f.choices.size()); ++i) all.push_back(i);
        return all;
    }
    if (f.kind == PropertyField::Kind::Flag) return {0, 1};
    // For a range, the midpoint is rounded down to even (the & binds after the division): with
    // minimum 1 and maximum 10 the values are 1, 4 and 10.
    return {f.minimum, (f.minimum + f.maximum) / 2 & ~1, f.maximum};
}

}  // namespace

class TestEncoderSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); QVERIFY(mpegconv::RegisterElements()); }

    // Each value a page takes comes back from a fresh filter that loads the saved state.
    void everyOfferedValueSurvivesSaveAndLoad_data() {
        QTest::addColumn<QString>("which");
        for (const char* w : {"video", "audio", "scaler", "muxer"}) QTest::newRow(w) << QString(w);
    }
    // For each field a page lets the user set, every offered value that is accepted is saved,
    // loaded into a new filter of the same kind, and read back through the new page's field of the
    // same label. Saving the new filter must give the very same bytes.
    void everyOfferedValueSurvivesSaveAndLoad() {
        QFETCH(QString, which);
        std::shared_ptr<IBaseFilter> filter = Make(which);
        const PropertyPage page = QueryInterface<ISpecifyPropertyPages>(filter.get())->GetPages().front();
        int taken = 0;
        for (const PropertyField& field : page.fields) {
            // Fields without a setter, or read only, are not offered to the user and are skipped.
            if (!field.set || field.readOnly) continue;
            for (int value : Offered(field)) {
                // A value may need others first (the maximum bit rate over the bit rate): skip refusals.
                if (!field.set(value).empty()) continue;
                ++taken;
                const std::vector<std::uint8_t> saved = Saved(filter.get());
                std::shared_ptr<IBaseFilter> fresh = Make(which);
                MemoryStream stream(saved);
                QCOMPARE(QueryInterface<IPersistStream>(fresh.get())->Load(stream), S_OK);
                const PropertyPage freshPage = QueryInterface<ISpecifyPropertyPages>(fresh.get())->GetPages().front();
                const PropertyField* again = FieldOf(freshPage, QString::fromStdString(field.label));
                QVERIFY(again);
                QVERIFY2(again->get() == field.get(),
                         qPrintable(QString::fromStdString(field.label) + " = " + QString::number(value)));
                QCOMPARE(Saved(fresh.get()), saved);
            }
        }
        // The count is a total over all values, not per field: read-only fields count in the
        // page's size but add nothing, so the other fields must make up for them.
        QVERIFY(taken >= int(page.fields.size()));
    }

    // enabledWhen follows the values shown on the page.
    void fieldsThatDoNotApplyAreDisabled_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("setLabel");  // a field to change first ("" for none)
        QTest::addColumn<int>("setValue");
        QTest::addColumn<bool>("enabled");
        // The kind column is set on the filter before the page is built; the setLabel and setValue
        // pair then changes one shown value.
        QTest::newRow("quantiser off with constant rate") << "video" << 0 << "Quantiser" << "" << 0 << false;
        QTest::newRow("quantiser on with constant quality") << "video" << 0 << "Quantiser" << "Rate control" << 2 << true;
        QTest::newRow("bit rate off with constant quality") << "video" << 0 << "Bit rate" << "Rate control" << 2 << false;
        QTest::newRow("maximum only with variable rate") << "video" << 0 << "Maximum bit rate" << "Rate control" << 1 << true;
        QTest::newRow("B-frames off for MPEG-2") << "video" << 0 << "B-frames" << "" << 0 << false;
        QTest::newRow("B-frames on for MP4 AVC") << "video" << 8 << "B-frames" << "" << 0 << true;
        QTest::newRow("B-frames on for explicit H.264 in MP4") << "video" << 7 << "B-frames" << "Codec" << 4 << true;
        QTest::newRow("AC-3 rates for automatic on DVD") << "audio" << 4 << "AC-3 bit rate" << "" << 0 << true;
        QTest::newRow("MP2 rates off for automatic on DVD") << "audio" << 4 << "MPEG-1 Layer II bit rate" << "" << 0 << false;
        QTest::newRow("MP2 rates for MP2 on DVD") << "audio" << 4 << "MPEG-1 Layer II bit rate" << "Codec" << 1 << true;
        QTest::newRow("MP2 rates for automatic on SVCD") << "audio" << 3 << "MPEG-1 Layer II bit rate" << "" << 0 << true;
        QTest::newRow("AAC rates for automatic on MP4") << "audio" << 7 << "AAC bit rate" << "" << 0 << true;
        QTest::newRow("custom width off when automatic") << "scaler" << 4 << "Width" << "" << 0 << false;
        QTest::newRow("custom width on when custom") << "scaler" << 4 << "Width" << "Output size" << 1 << true;
        QTest::newRow("shape off for same as source") << "scaler" << 4 << "Shape" << "Output size" << 2 << false;
    }
    // The shown values are each field's current value (0 for a field without a getter), with the
    // setLabel field replaced by setValue. enabledWhen thus sees the page as the user would have
    // edited it, without the filter being changed.
    void fieldsThatDoNotApplyAreDisabled() {
        QFETCH(QString, which);
        QFETCH(int, kind);
        QFETCH(QString, label);
        QFETCH(QString, setLabel);
        QFETCH(int, setValue);
        QFETCH(bool, enabled);
        std::shared_ptr<IBaseFilter> filter = Make(which);
        // The kind is set before the page is taken, since what a field offers and when it applies
        // depend on it.
        QueryInterface<IContainerKindTarget>(filter.get())->SetContainerKind(std::uint8_t(kind));
        const PropertyPage page = QueryInterface<ISpecifyPropertyPages>(filter.get())->GetPages().front();
        std::vector<int> shown;
        int target = -1;
        for (std::size_t i = 0; i < page.fields.size(); ++i) {
            const PropertyField& f = page.fields[i];
            shown.push_back(f.get ? f.get() : 0);
            if (QString::fromStdString(f.label) == setLabel) shown.back() = setValue;
            if (QString::fromStdString(f.label) == label) target = int(i);
        }
        QVERIFY(target >= 0);
        const PropertyField& f = page.fields[std::size_t(target)];
        // A field without enabledWhen counts as always enabled.
        QCOMPARE(!f.enabledWhen || f.enabledWhen(shown), enabled);
    }

    // This machine has no VA-API encoder: the GPU flag still encodes, in software, and says so.
    void gpuFlagFallsBackToSoftware() {
        // The rig is set to kind 0 and the flag turned on. The encoder must still accept it, work
        // in software, and say why in its report and on its page.
        EncodeRig rig;
        QVERIFY(rig.Valid());
        QCOMPARE(rig.SetKind(0), QString());
        VideoSettings v = rig.video->Settings();
        v.gpu = true;
        QCOMPARE(QString::fromStdString(rig.video->SetSettings(v)), QString());
        QVERIFY(!rig.video->GpuInUse());
        const std::vector<std::string> lines = rig.video->ReportLines();
        QCOMPARE(QString::fromStdString(lines.front()),
                 QString("Video encoder: avenc_mpeg2video (software; no VA-API encoder available)"));
        const QString status = QString::fromStdString(QueryInterface<ISpecifyPropertyPages>(rig.video.get())->GetPages().front().status());
        QVERIFY2(status.contains("software; no VA-API encoder available"), qPrintable(status));

        QTemporaryDir dir;
        ClipSpec clip;
        clip.seconds = 1;
        const QString out = dir.filePath("gpu.mpg");
        // A 1 s encode with the flag on must still give a decodable MPEG-2 stream.
        QCOMPARE(rig.Run(clip, out), QString());
        const MediaInfo info = Probe(out);
        QVERIFY(info.ok && info.stream("video"));
        QCOMPARE(info.stream("video")->codec, QString("mpeg2video"));
        QCOMPARE(DecodeErrors(out), QString());

        // With the flag off, the report gives a different reason for software.
        v.gpu = false;
        rig.video->SetSettings(v);
        QVERIFY(QString::fromStdString(rig.video->ReportLines().front()).contains("software; \"Use GPU if possible\" is off"));
    }

    // Automatic settings on a disc report nothing; explicit ones that break its rules are
    // reported (and the codecs a container cannot carry are replaced).
    void discRuleBreaksAreReported_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("warning");  // "" : no warning at all
        // Rows with an empty field change nothing: the kind's automatic settings must produce no
        // "Warning" text at all.
        QTest::newRow("VCD on automatic") << 2 << "video" << "" << 0 << "";
        QTest::newRow("DVD on automatic") << 4 << "audio" << "" << 0 << "";
        QTest::newRow("SVCD on automatic") << 3 << "scaler" << "" << 0 << "";
        QTest::newRow("VCD video 2000 kbit/s") << 2 << "video" << "bitrate" << 2000 << "2000 kbit/s breaks the VCD rules";
        QTest::newRow("DVD video 12000 kbit/s") << 4 << "video" << "bitrate" << 12000 << "breaks the DVD limit of 9800 kbit/s";
        QTest::newRow("VCD variable rate") << 2 << "video" << "rateControl" << 1 << "constant bit rate of 1150";
        QTest::newRow("DVD GOP 30") << 4 << "video" << "gop" << 30 << "GOP of 30 frames breaks the DVD rules";
        QTest::newRow("VCD 16:9") << 2 << "video" << "aspect" << 2 << "no 16:9";
        QTest::newRow("DVD MPEG-1 video") << 4 << "video" << "codec" << 1 << "MPEG-1 cannot go into DVD; MPEG-2 is written instead";
        QTest::newRow("MP4 MPEG-2 video") << 7 << "video" << "codec" << 2 << "MPEG-2 cannot go into MP4";
        QTest::newRow("VCD audio 128 kbit/s") << 2 << "audio" << "bitrate" << 128 << "128 kbit/s breaks the VCD rules (224";
        QTest::newRow("DVD audio 44.1 kHz") << 4 << "audio" << "rate" << 44100 << "44100 Hz breaks the DVD rules";
        QTest::newRow("SVCD AAC") << 3 << "audio" << "codec" << 3 << "AAC cannot go into SVCD";
        QTest::newRow("DVD AC-3 640 kbit/s") << 4 << "audio" << "ac3" << 640 << "breaks the DVD limit of 448";
        QTest::newRow("DVD 640x480") << 4 << "scaler" << "size" << 9 << "640 × 480 breaks the DVD rules";
        QTest::newRow("SVCD same size as source") << 3 << "scaler" << "size" << 2 << "keeps the source's size";
        QTest::newRow("DVD 30 fps") << 4 << "scaler" << "rate" << 5 << "30 fps breaks the DVD rules";
    }
    // Sets one explicit value on the filter picked by the row, then checks both the filter's
    // report and its page's status for the row's warning text.
    void discRuleBreaksAreReported() {
        QFETCH(int, kind);
        QFETCH(QString, which);
        QFETCH(QString, field);
        QFETCH(int, value);
        QFETCH(QString, warning);
        std::shared_ptr<IBaseFilter> filter = Make(which);
        QueryInterface<IContainerKindTarget>(filter.get())->SetContainerKind(std::uint8_t(kind));
        std::vector<std::string> lines;
        // The filter's concrete type picks which settings struct is edited; rows name only the
        // video, audio and scaler filters.
        if (auto* video = dynamic_cast<MpegVideoEncoderFilter*>(filter.get())) {
            VideoSettings s = video->Settings();
            if (field == "bitrate") s.bitrateKbps = std::uint32_t(value);
            if (field == "rateControl") s.rateControl = std::uint8_t(value);
            if (field == "gop") s.gop = std::uint16_t(value);
            if (field == "aspect") s.aspect = std::uint8_t(value);
            if (field == "codec") s.codec = std::uint8_t(value);
            QCOMPARE(QString::fromStdString(video->SetSettings(s)), QString());
            lines = video->ReportLines();
            // For a codec the container cannot carry, the codec in use must be the one the
            // automatic setting would pick for this kind.
            if (field == "codec") QCOMPARE(video->CodecInUse(), ResolveVideoCodec(VideoCodec::Auto, std::uint8_t(kind)));
        } else if (auto* audio = dynamic_cast<MpegAudioEncoderFilter*>(filter.get())) {
            AudioSettings s = audio->Settings();
            if (field == "bitrate") s.bitrateKbps = std::uint16_t(value);
            if (field == "rate") s.sampleRate = std::uint32_t(value);
            if (field == "codec") s.codec = std::uint8_t(value);
            // The AC-3 rows set the codec to 4 and the bit rate together, so the rate is judged
            // against the AC-3 limit.
            if (field == "ac3") { s.codec = 4; s.bitrateKbps = std::uint16_t(value); }
            QCOMPARE(QString::fromStdString(audio->SetSettings(s)), QString());
            lines = audio->ReportLines();
        } else if (auto* scaler = dynamic_cast<VideoScalerFilter*>(filter.get())) {
            ScalerSettings s = scaler->Settings();
            if (field == "size") s.sizeMode = std::uint8_t(value);
            if (field == "rate") s.frameRate = std::uint8_t(value);
            QCOMPARE(QString::fromStdString(scaler->SetSettings(s)), QString());
            lines = scaler->ReportLines();
        }
        const QString text = JoinedLines(lines);
        if (warning.isEmpty()) {
            QVERIFY2(!text.contains("Warning"), qPrintable(text));
        } else {
            // Both the "Warning: " prefix and the row's fragment must appear, so a warning about
            // some other setting does not satisfy the row.
            QVERIFY2(text.contains("Warning: ") && text.contains(warning), qPrintable(text));
        }
        // The page's status line says the same.
        const QString status = QString::fromStdString(QueryInterface<ISpecifyPropertyPages>(filter.get())->GetPages().front().status());
        QVERIFY2(warning.isEmpty() ? !status.contains("Warning") : status.contains(warning), qPrintable(status));
    }

    // An explicit disc-breaking value is written as set (and reported), not replaced.
    void explicitDiscBreakIsWrittenAsSet() {
        // On kind 2 the audio bit rate is set to 128, which the VCD rules do not allow. The file
        // must carry 128000 bit/s as set and not the disc's rate, while the video keeps the disc's
        // 352 width.
        EncodeRig rig;
        QVERIFY(rig.Valid());
        QCOMPARE(rig.SetKind(2), QString());
        AudioSettings a = rig.audio->Settings();
        a.bitrateKbps = 128;
        QCOMPARE(QString::fromStdString(rig.audio->SetSettings(a)), QString());
        QTemporaryDir dir;
        ClipSpec clip;
        clip.seconds = 1;
        const QString out = dir.filePath("vcd.mpg");
        QCOMPARE(rig.Run(clip, out), QString());
        const MediaInfo info = Probe(out);
        QVERIFY(info.ok && info.stream("audio"));
        QCOMPARE(info.stream("audio")->bitRate, 128000LL);
        QCOMPARE(info.stream("video")->width, 352);  // the rest stays on the disc's rules
    }
};

// main runs every slot of the class on a QCoreApplication.
QTEST_GUILESS_MAIN(TestEncoderSettings)
#include "tst_encoder_settings.moc"
