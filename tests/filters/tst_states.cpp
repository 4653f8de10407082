// SPDX-License-Identifier: GPL-2.0-or-later
// Persisted states of the four configurable filters: layout at the documented offsets, round
// trips, refusal of every kind of damaged record without touching the filter, and the settings
// pages' validation.
#include "elements/elements.h"
#include "filters/audio_encoder/audio_encoder.h"
#include "filters/multiplexer/multiplexer.h"
#include "filters/state_codec.h"
#include "filters/video_encoder/video_encoder.h"
#include "filters/video_scaler/video_scaler.h"
#include "filter_states.h"

#include <QtTest>

#include <functional>

using namespace mpegconv;
using fuzz::SavedState;
using fuzz::Target;
using Bytes = std::vector<std::uint8_t>;

// Lets QTest carry a raw byte vector as a column type, which statesOfTheFirstReleaseLoad_data
// needs for its "record" column.
Q_DECLARE_METATYPE(Bytes)

namespace {

// The filter is owned through the shared pointer; persist points into that same filter, so it is
// only usable while filter is alive. roundTrip checks it before use.
struct Subject {
    std::shared_ptr<IBaseFilter> filter;
    IPersistStream* persist = nullptr;
};

// The filter of a row's name ("video", "audio", "scaler", "muxer").
Target TargetOf(const QString& which) {
    // Only these three names are matched; every other string, misspelt ones included, selects the
    // multiplexer.
    if (which == "video") return Target::Video;
    if (which == "audio") return Target::Audio;
    if (which == "scaler") return Target::Scaler;
    return Target::Muxer;
}

// A fresh filter of the named kind.
Subject Make(const QString& which) {
    Subject s;
    s.filter = fuzz::MakeFilter(TargetOf(which));
    // The persistence interface is looked up once here so that each test can save and load through
    // s.persist without querying again.
    s.persist = QueryInterface<IPersistStream>(s.filter.get());
    return s;
}

// Moves the filter away from every default so that a load that changes nothing is visible.
// Empty when the filter took the settings, else its refusal.
[[nodiscard]] QString SetNonDefault(const QString& which, IBaseFilter* filter) {
    // The casts are unchecked, so `which` must name the kind of filter passed in, as Make gives
    // it. Every value differs from the defaults that defaultsAtDocumentedOffsets reads, so a save
    // of these settings never equals a fresh filter's state.
    std::string refused;
    if (which == "video") {
        VideoSettings v;
        v.codec = 1; v.rateControl = 1; v.interlace = 1; v.aspect = 2;
        v.bitrateKbps = 2500; v.maxBitrateKbps = 4000; v.quantiser = 7; v.bFrames = 2; v.gop = 12; v.gpu = true;
        // SetSettings returns an empty string when it accepts the settings, which is why the
        // callers compare the result with an empty QString.
        refused = static_cast<MpegVideoEncoderFilter*>(filter)->SetSettings(v);
    } else if (which == "audio") {
        AudioSettings a;
        a.codec = 2; a.channels = 1; a.bitrateKbps = 128; a.sampleRate = 32000;
        refused = static_cast<MpegAudioEncoderFilter*>(filter)->SetSettings(a);
    } else if (which == "scaler") {
        ScalerSettings s;
        s.sizeMode = 1; s.shape = 1; s.deinterlace = 2; s.frameRate = 4; s.width = 352; s.height = 240;
        refused = static_cast<VideoScalerFilter*>(filter)->SetSettings(s);
    } else {
        // The multiplexer has a single setting, its output kind; 5 lies inside the 0..8 range that
        // muxerKind finds accepted.
        refused = static_cast<MultiplexerFilter*>(filter)->SetKind(5);
    }
    return QString::fromStdString(refused);
}

// Wraps the bytes in a MemoryStream and passes on Load's HRESULT unchanged, so callers can test it
// with S_OK, Failed or Succeeded.
HRESULT LoadBytes(IPersistStream* persist, const Bytes& bytes) {
    MemoryStream stream(bytes);
    return persist->Load(stream);
}

// Reads a little-endian unsigned value of `width` bytes (1 to 4) starting at `at`, going from the
// most significant byte down. For example, bytes 0x40 0x00 at offset 6 with width 2 give 0x0040 =
// 64. Nothing checks bounds, so at + width must not pass b.size().
std::uint32_t Le(const Bytes& b, std::size_t at, int width) {
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

// The four bytes of a magic at `at`.
QByteArray Tag(const Bytes& b, std::size_t at) { return QByteArray(reinterpret_cast<const char*>(b.data() + at), 4); }

// A record holding only the header the encoders and the scaler start with (magic, version 1,
// size), zero elsewhere.
Bytes Header(const char* magic, std::size_t size) {
    // All fields after the header stay zero, so the caller writes only the values it wants and
    // then reseals the CRC.
    Bytes b(size, 0);
    state::PutTag(b, 0, magic);
    state::Put16(b, 4, 1);
    // The size field is 16 bits wide, so a size above 65535 would be truncated here.
    state::Put16(b, 6, static_cast<std::uint16_t>(size));
    return b;
}

}  // namespace

class TestStates : public QObject {
    Q_OBJECT

private slots:
    // GStreamer must be initialised before the elements are registered, and registration must
    // succeed before any filter is made.
    void initTestCase() { gst_init(nullptr, nullptr); QVERIFY(mpegconv::RegisterElements()); }

    // 0xCBF43926 is the published check value of the standard CRC-32 (the zlib polynomial) over
    // the nine ASCII digits. The length of 9 leaves out the string's terminating NUL.
    void crcIsIeee() {
        const char text[] = "123456789";
        QCOMPARE(state::Crc32(reinterpret_cast<const std::uint8_t*>(text), 9), 0xCBF43926u);
    }

    // The defaults, read back at the offsets the headers document.
    void defaultsAtDocumentedOffsets() {
        // SavedState of a freshly made filter gives the default record, with no settings applied.
        const Bytes video = SavedState(Make("video").persist);
        QCOMPARE(video.size(), std::size_t(64));
        QCOMPARE(Tag(video, 0), QByteArray("MPVE"));
        QCOMPARE(Le(video, 4, 2), 1u);
        QCOMPARE(Le(video, 6, 2), 64u);
        QCOMPARE(Le(video, 8, 4), 0u);  // automatic, constant, progressive, automatic aspect
        QCOMPARE(Le(video, 12, 4), 0u);  // automatic bit rates
        QCOMPARE(Le(video, 16, 4), 0u);
        // Byte 20 holds the quantiser, which defaults to 4; byte 21 holds the B-frame count.
        QCOMPARE(Le(video, 20, 1), 4u);
        QCOMPARE(Le(video, 21, 1), 0u);
        QCOMPARE(Le(video, 22, 2), 0u);  // automatic GOP
        QCOMPARE(Le(video, 40, 1), 1u);  // GPU on, as the window's box starts

        // The audio record is 32 bytes long, and its last four bytes hold the CRC of the first 28.
        const Bytes audio = SavedState(Make("audio").persist);
        QCOMPARE(audio.size(), std::size_t(32));
        QCOMPARE(Tag(audio, 0), QByteArray("MPAE"));
        QCOMPARE(Le(audio, 6, 2), 32u);
        QCOMPARE(Le(audio, 10, 2), 0u);  // automatic bit rate
        // Bytes 12..15 are the sample-rate field, which is 0 by default.
        QCOMPARE(Le(audio, 12, 4), 0u);
        QCOMPARE(Le(audio, 28, 4), state::Crc32(audio.data(), 28));

        const Bytes scaler = SavedState(Make("scaler").persist);
        QCOMPARE(Tag(scaler, 0), QByteArray("MPSC"));
        // The two-byte read covers both the size-mode byte at 8 and the shape byte at 9 at once.
        QCOMPARE(Le(scaler, 8, 2), 0u);   // automatic size, shape kept
        QCOMPARE(Le(scaler, 10, 1), 1u);  // deinterlacing automatic
        QCOMPARE(Le(scaler, 11, 1), 0u);  // automatic frame rate
        QCOMPARE(Le(scaler, 12, 2), 720u);
        QCOMPARE(Le(scaler, 14, 2), 576u);

        // The multiplexer's layout differs from the others: the kind byte comes first, the magic
        // is at 4, the version at 8, the size at 10, and the CRC at 12 covers the first 12 bytes.
        const Bytes muxer = SavedState(Make("muxer").persist);
        QCOMPARE(muxer.size(), std::size_t(16));
        QCOMPARE(Le(muxer, 0, 1), 0u);
        QCOMPARE(Tag(muxer, 4), QByteArray("MPMX"));
        QCOMPARE(Le(muxer, 8, 2), 1u);
        QCOMPARE(Le(muxer, 10, 2), 16u);
        QCOMPARE(Le(muxer, 12, 4), state::Crc32(muxer.data(), 12));
    }

    void roundTrip_data() {
        QTest::addColumn<QString>("which");
        for (const char* w : {"video", "audio", "scaler", "muxer"}) QTest::newRow(w) << QString(w);
    }
    // Save is called with dirty-clearing on, so IsDirty turns from S_OK to S_FALSE. A second,
    // fresh filter must then reproduce the saved bytes exactly after Load, and must not be left
    // dirty by it.
    void roundTrip() {
        QFETCH(QString, which);
        Subject a = Make(which);
        QVERIFY(a.persist);
        QCOMPARE(SetNonDefault(which, a.filter.get()), QString());
        QCOMPARE(a.persist->IsDirty(), S_OK);
        MemoryStream stream;
        QCOMPARE(a.persist->Save(stream, true), S_OK);
        QCOMPARE(a.persist->IsDirty(), S_FALSE);

        Subject b = Make(which);
        const Bytes defaults = SavedState(b.persist);
        // If the non-default record equalled the defaults, a Load that did nothing would still
        // pass the comparison that follows.
        QVERIFY(defaults != stream.bytes());
        QCOMPARE(LoadBytes(b.persist, stream.bytes()), S_OK);
        QCOMPARE(SavedState(b.persist), stream.bytes());
        QCOMPARE(b.persist->IsDirty(), S_FALSE);
    }

    // Each row damages a valid non-default record; the load must fail and leave the filter as it was.
    void refusesDamagedRecord_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("offset");  // -1: cut the record one byte short
        QTest::addColumn<int>("width");
        QTest::addColumn<uint>("value");
        QTest::addColumn<bool>("reseal");  // false: the CRC no longer matches

        // Every row carries one edit: `width` bytes of `value`, written little-endian at `offset`,
        // or a one-byte cut when offset is -1.
        auto row = [](const char* name, const char* which, int offset, int width, uint value, bool reseal) {
            QTest::newRow(name) << QString(which) << offset << width << value << reseal;
        };
        for (const char* w : {"video", "audio", "scaler", "muxer"}) {
            // The multiplexer's header starts four bytes later, so its magic is at 4 and its
            // version at 8. The size field always follows the version at version + 2.
            const int magic = QString(w) == "muxer" ? 4 : 0;
            const int version = QString(w) == "muxer" ? 8 : 4;
            row(qPrintable(QString(w) + ": short"), w, -1, 0, 0, false);
            // Only the first byte of the magic is replaced with 'X', and the record is resealed,
            // so the magic check alone can refuse it.
            row(qPrintable(QString(w) + ": bad magic"), w, magic, 1, 'X', true);
            row(qPrintable(QString(w) + ": wrong version"), w, version, 2, 2, true);
            // 48 matches none of the record sizes (64 video, 32 audio and scaler, 16 multiplexer),
            // and resealing keeps the CRC right.
            row(qPrintable(QString(w) + ": wrong size field"), w, version + 2, 2, 48, true);
        }
        // Without a reseal the changed byte leaves the stored CRC wrong. SetNonDefault wrote 2500
        // at 12, so its low byte is not 0x77 and the edit really changes the record.
        row("video: flipped byte breaks CRC", "video", 12, 1, 0x77, false);
        row("video: codec 5", "video", 8, 1, 5, true);
        row("video: rate control 3", "video", 9, 1, 3, true);
        row("video: bit rate 99", "video", 12, 4, 99, true);
        // SetNonDefault set the average to 2500, so a maximum of 2000 lies below it even though
        // 2000 is a normal rate on its own.
        row("video: max below bit rate", "video", 16, 4, 2000, true);
        row("video: max 80001", "video", 16, 4, 80001, true);
        row("video: quantiser 1", "video", 20, 1, 1, true);
        row("video: B-frames 3", "video", 21, 1, 3, true);
        row("video: GOP 301", "video", 22, 2, 301, true);
        // The GPU byte may only be 0 or 1. The CRC skips byte 40, so this row is refused by the
        // range check and not by the reseal.
        row("video: GPU flag 2", "video", 40, 1, 2, true);
        // Reserved bytes must be zero, and one is tested near each end of the reserved area.
        row("video: reserved 24", "video", 24, 1, 1, true);
        row("video: reserved 59", "video", 59, 1, 1, true);
        row("audio: flipped byte breaks CRC", "audio", 10, 1, 0x55, false);
        row("audio: codec 5", "audio", 8, 1, 5, true);
        row("audio: channels 3", "audio", 9, 1, 3, true);
        row("audio: MP3 at 384 kbit/s", "audio", 10, 2, 384, true);
        row("audio: 31 kbit/s", "audio", 10, 2, 31, true);
        row("audio: 22050 Hz", "audio", 12, 4, 22050, true);
        row("audio: reserved 27", "audio", 27, 1, 1, true);
        row("scaler: flipped byte breaks CRC", "scaler", 12, 1, 0x11, false);
        row("scaler: deinterlace 3", "scaler", 10, 1, 3, true);
        row("scaler: frame rate 10", "scaler", 11, 1, 10, true);
        row("scaler: size mode 12", "scaler", 8, 1, 12, true);
        row("scaler: odd width", "scaler", 12, 2, 353, true);
        row("scaler: height 14", "scaler", 14, 2, 14, true);
        row("scaler: width 4098", "scaler", 12, 2, 4098, true);
        row("scaler: reserved 16", "scaler", 16, 1, 1, true);
        // Byte 0 is the kind, 5 after SetNonDefault; writing 1 without a reseal leaves the CRC
        // wrong.
        row("muxer: flipped byte breaks CRC", "muxer", 0, 1, 1, false);
        row("muxer: reserved 2", "muxer", 2, 1, 1, true);
    }
    void refusesDamagedRecord() {
        QFETCH(QString, which);
        QFETCH(int, offset);
        QFETCH(int, width);
        QFETCH(uint, value);
        QFETCH(bool, reseal);

        Subject s = Make(which);
        QCOMPARE(SetNonDefault(which, s.filter.get()), QString());
        const Bytes before = SavedState(s.persist);
        Bytes record = before;
        if (offset < 0) {
            // Dropping the last byte cuts the record one byte short, so the size check, and the
            // CRC at the end, see a record that is too short.
            record.pop_back();
        } else {
            // The value is written little-endian, low byte first: for example 301 with width 2
            // gives 0x2D then 0x01.
            for (int i = 0; i < width; ++i) record[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
            // The CRC is recomputed so that the damaged field, not a CRC mismatch, is what Load
            // must refuse.
            if (reseal) fuzz::Reseal(TargetOf(which), record);
        }
        // This guards each row: an edit that left the bytes as they were would test an intact
        // record.
        QVERIFY(record != before);
        QVERIFY(Failed(LoadBytes(s.persist, record)));
        // An equal saved state shows that the refused Load applied no part of the record.
        QCOMPARE(SavedState(s.persist), before);
    }

    // Records as the first release wrote its defaults (explicit 6000/9000 kbit/s, GOP 15, audio
    // 224 kbit/s, scaler "same as source" = 0) still load, and save back byte for byte.
    void statesOfTheFirstReleaseLoad_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<Bytes>("record");
        // Only the fields these records set are non-zero: explicit average and peak at 12 and 16,
        // quantiser 4 at 20, and GOP 15 at 22. Every other field stays zero.
        Bytes video = Header("MPVE", 64);
        state::Put32(video, 12, 6000);
        state::Put32(video, 16, 9000);
        state::Put8(video, 20, 4);
        state::Put16(video, 22, 15);
        fuzz::Reseal(Target::Video, video);
        Bytes audio = Header("MPAE", 32);
        state::Put16(audio, 10, 224);
        fuzz::Reseal(Target::Audio, audio);
        // A scaler size mode of 0 is left in place; only the 720×576 size is written, at 12 and
        // 14.
        Bytes scaler = Header("MPSC", 32);
        state::Put16(scaler, 12, 720);
        state::Put16(scaler, 14, 576);
        fuzz::Reseal(Target::Scaler, scaler);
        QTest::newRow("video") << "video" << video;
        QTest::newRow("audio") << "audio" << audio;
        QTest::newRow("scaler") << "scaler" << scaler;
    }
    void statesOfTheFirstReleaseLoad() {
        QFETCH(QString, which);
        QFETCH(Bytes, record);
        Subject s = Make(which);
        QCOMPARE(LoadBytes(s.persist, record), S_OK);
        // The byte-for-byte match shows that Load keeps these explicit values as they are and does
        // not turn them into the automatic zeros.
        QCOMPARE(SavedState(s.persist), record);
    }

    // The tool writes byte 40 of a saved video state directly; the CRC ignores it.
    void videoGpuByteFlipsOnlyTheFlag() {
        // The record is not resealed after byte 40 changes. The Load still succeeds, which holds
        // only because the CRC leaves that byte out, and the resave reproduces the same stored
        // CRC.
        Subject a = Make("video");
        QCOMPARE(SetNonDefault("video", a.filter.get()), QString());
        Bytes record = SavedState(a.persist);
        const VideoSettings original = static_cast<MpegVideoEncoderFilter*>(a.filter.get())->Settings();
        QCOMPARE(record[40], std::uint8_t(1));
        record[40] = 0;

        Subject b = Make("video");
        QCOMPARE(LoadBytes(b.persist, record), S_OK);
        VideoSettings expected = original;
        expected.gpu = false;
        // Every other setting must survive unchanged; only gpu may differ from what SetNonDefault
        // set.
        QVERIFY(static_cast<MpegVideoEncoderFilter*>(b.filter.get())->Settings() == expected);
        QCOMPARE(SavedState(b.persist), record);
    }

    void muxerKind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("accepted");
        // Kinds 0 to 8 are accepted, while 9 and 255 stand for values past the end of the range.
        for (int k = 0; k <= 8; ++k) QTest::addRow("kind %d", k) << k << true;
        QTest::newRow("kind 9") << 9 << false;
        QTest::newRow("kind 255") << 255 << false;
    }
    void muxerKind() {
        QFETCH(int, kind);
        QFETCH(bool, accepted);
        auto muxer = MultiplexerFilter::Create();
        // Starting from kind 3, not the default kind 0, keeps a refused load of kind 0 apart from
        // a load that was accepted.
        QVERIFY(muxer->SetKind(3).empty());
        Bytes record = SavedState(muxer.get());
        record[0] = static_cast<std::uint8_t>(kind);
        // Resealing after the kind byte changes means that only the kind's range decides the
        // outcome.
        fuzz::Reseal(Target::Muxer, record);
        const HRESULT hr = LoadBytes(muxer.get(), record);
        QCOMPARE(Succeeded(hr), accepted);
        // On refusal the kind, the saved byte and the container in use must all still be those of
        // kind 3.
        QCOMPARE(int(muxer->Kind()), accepted ? kind : 3);
        QCOMPARE(int(SavedState(muxer.get())[0]), accepted ? kind : 3);
        QCOMPARE(QString::fromStdString(muxer->ContainerInUse()),
                 QString(KindInfo(static_cast<std::uint8_t>(accepted ? kind : 3)).container));
    }

    // Page setters validate like Load: refused values leave the filter as it was.
    void pageSetters_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("accepted");
        // For list fields, such as codec, the audio bit rates, the sample rate, the output size,
        // the frame rate and the output kind, `value` is an index into the field's list; elsewhere
        // it is the number itself.
        QTest::newRow("video bit rate 99") << "video" << "Bit rate" << 99 << false;
        QTest::newRow("video bit rate 50000") << "video" << "Bit rate" << 50000 << true;
        QTest::newRow("video maximum 50") << "video" << "Maximum bit rate" << 50 << false;
        // The default average is automatic (0), so a maximum of 5000 has no average to fall below
        // and is accepted, while 50 is refused.
        QTest::newRow("video maximum 5000, automatic average") << "video" << "Maximum bit rate" << 5000 << true;
        QTest::newRow("video GOP 301") << "video" << "GOP length" << 301 << false;
        QTest::newRow("video GOP 30") << "video" << "GOP length" << 30 << true;
        QTest::newRow("video bit rate 1") << "video" << "Bit rate" << 1 << false;
        QTest::newRow("video codec 5") << "video" << "Codec" << 5 << false;
        QTest::newRow("audio MP2 list past its end") << "audio" << "MPEG-1 Layer II bit rate" << 15 << false;
        QTest::newRow("audio MP2 128 kbit/s") << "audio" << "MPEG-1 Layer II bit rate" << 8 << true;
        QTest::newRow("audio sample rate 48k") << "audio" << "Sample rate" << 3 << true;
        QTest::newRow("scaler odd width") << "scaler" << "Width" << 351 << false;
        QTest::newRow("scaler width 352") << "scaler" << "Width" << 352 << true;
        QTest::newRow("scaler DVD NTSC size") << "scaler" << "Output size" << 8 << true;
        QTest::newRow("scaler size past the list") << "scaler" << "Output size" << 12 << false;
        QTest::newRow("scaler same rate as source") << "scaler" << "Frame rate" << 9 << true;
        QTest::newRow("muxer kind 9") << "muxer" << "Output kind" << 9 << false;
        QTest::newRow("muxer kind 8") << "muxer" << "Output kind" << 8 << true;
    }
    void pageSetters() {
        QFETCH(QString, which);
        QFETCH(QString, label);
        QFETCH(int, value);
        QFETCH(bool, accepted);
        Subject s = Make(which);
        // Only the first page is searched. If two fields had the same label, the loop would keep
        // the last one.
        auto* pages = QueryInterface<ISpecifyPropertyPages>(s.filter.get());
        QVERIFY(pages);
        const std::vector<PropertyPage> list = pages->GetPages();
        QVERIFY(!list.empty());
        const PropertyField* field = nullptr;
        for (const PropertyField& f : list.front().fields)
            if (QString::fromStdString(f.label) == label) field = &f;
        QVERIFY2(field, qPrintable(label));
        const Bytes before = SavedState(s.persist);
        // set returns an empty string on acceptance, as SetSettings does. An accepted value must
        // read back through get and mark the filter dirty.
        const std::string refusal = field->set(value);
        QCOMPARE(refusal.empty(), accepted);
        if (accepted) {
            QCOMPARE(field->get(), value);
            QCOMPARE(s.persist->IsDirty(), S_OK);
        } else {
            // A refused value must leave the saved state byte for byte as it was before.
            QCOMPARE(SavedState(s.persist), before);
        }
    }

    void muxerPageNamesTheKinds() {
        auto muxer = MultiplexerFilter::Create();
        const std::vector<PropertyPage> pages = muxer->GetPages();
        // The kind field is the first field on the first page. Its nine choices are indexed by
        // kind, so they match the 0..8 range that muxerKind accepts.
        const PropertyField& kind = pages.front().fields.front();
        QCOMPARE(kind.choices.size(), std::size_t(9));
        QCOMPARE(QString::fromStdString(kind.choices[0]), QString("MPEG-2 Program Stream (.mpg)"));
        QCOMPARE(QString::fromStdString(kind.choices[1]), QString("MPEG-1 System Stream (.mpg)"));
        QCOMPARE(QString::fromStdString(kind.choices[8]), QString("MP4 AVC (.mp4)"));
    }
};

QTEST_GUILESS_MAIN(TestStates)
#include "tst_states.moc"
