// SPDX-License-Identifier: GPL-2.0-or-later
// How the connection logic reads caps: raw, encoded, multiplexed or plain bytes, for an output
// (what it gives) and for an input (what it takes), and what a decoder makes of each.
#include "platform/gst_handles.h"
#include "platform/media_kind.h"

#include <QtTest>

using namespace mpegconv;

class MediaKindTest : public QObject {
    Q_OBJECT

private slots:
    // GStreamer must be initialised before gst_caps_from_string is used.
    void initTestCase() { gst_init(nullptr, nullptr); }

    void kindsOfCaps_data() {
        QTest::addColumn<QString>("caps");
        QTest::addColumn<bool>("forOutput");
        QTest::addColumn<uint>("kinds");
        // A container on an output counts both as multiplexed and as bytes, while the same caps on
        // an input count only as multiplexed.
        const uint muxedOutput = kMuxed | kBytes;
        // All six kinds together, the result expected for ANY on an input.
        const uint everything = kBytes | kRawVideo | kRawAudio | kEncodedVideo | kEncodedAudio | kMuxed;
        QTest::newRow("raw video") << "video/x-raw,format=I420" << true << uint(kRawVideo);
        QTest::newRow("raw audio") << "audio/x-raw" << true << uint(kRawAudio);
        // When caps have several structures, the result joins the kinds of each of them.
        QTest::newRow("raw video or audio") << "video/x-raw; audio/x-raw" << false << uint(kRawVideo | kRawAudio);
        QTest::newRow("H.264") << "video/x-h264" << true << uint(kEncodedVideo);
        QTest::newRow("JPEG pictures") << "image/jpeg" << true << uint(kEncodedVideo);
        // The same media type gives encoded video when systemstream is false and a container when
        // it is true.
        QTest::newRow("MPEG video elementary stream") << "video/mpeg,mpegversion=2,systemstream=false" << true << uint(kEncodedVideo);
        QTest::newRow("MPEG audio") << "audio/mpeg,mpegversion=1" << true << uint(kEncodedAudio);
        QTest::newRow("MPEG system stream out: a demuxer can take it") << "video/mpeg,systemstream=true" << true << muxedOutput;
        QTest::newRow("MP4 container out") << "video/quicktime" << true << muxedOutput;
        QTest::newRow("MP4 container in") << "video/quicktime" << false << uint(kMuxed);
        QTest::newRow("WAV in") << "audio/x-wav" << false << uint(kMuxed);
        // A type the function does not recognise, on an output, falls back to plain bytes.
        QTest::newRow("a libav multiplexer's own type: bytes") << "application/x-gst-av-dvd" << true << uint(kBytes);
        QTest::newRow("ANY out: bytes") << "ANY" << true << uint(kBytes);
        QTest::newRow("ANY in: everything") << "ANY" << false << everything;
        QTest::newRow("EMPTY out: bytes") << "EMPTY" << true << uint(kBytes);
        // EMPTY on an input accepts nothing, so the expected result is 0.
        QTest::newRow("EMPTY in: nothing") << "EMPTY" << false << 0u;
    }
    void kindsOfCaps() {
        QFETCH(QString, caps);
        QFETCH(bool, forOutput);
        CapsHandle parsed = CapsHandle::adopt(gst_caps_from_string(caps.toUtf8().constData()));
        QVERIFY(parsed);
        QTEST(MediaKindsOfCaps(parsed.get(), forOutput), "kinds");
    }

    void decodedKinds_data() {
        QTest::addColumn<uint>("kinds");
        QTest::addColumn<uint>("decoded");
        // Plain bytes may decode into either raw kind.
        QTest::newRow("bytes: either") << uint(kBytes) << uint(kRawVideo | kRawAudio);
        QTest::newRow("encoded video") << uint(kEncodedVideo) << uint(kRawVideo);
        QTest::newRow("encoded audio") << uint(kEncodedAudio) << uint(kRawAudio);
        QTest::newRow("raw: nothing to decode") << uint(kRawVideo | kRawAudio) << 0u;
        // A container's kinds decode through their bytes bit, the same as the first row.
        QTest::newRow("a container out: through its bytes") << uint(kMuxed | kBytes) << uint(kRawVideo | kRawAudio);
    }
    void decodedKinds() {
        QFETCH(uint, kinds);
        QTEST(DecodedKinds(kinds), "decoded");
    }
};

QTEST_GUILESS_MAIN(MediaKindTest)
#include "tst_media_kind.moc"
