// SPDX-License-Identifier: GPL-2.0-or-later
// The stream headers the program-stream multiplexer reads its rates from: the mux rate and the
// decoder buffer sizes it writes come from these.
#include "elements/ps_stream_headers.h"

#include <QtTest>

#include <cstdint>
#include <vector>

using namespace mpegconv;

namespace {

// Packs values into bytes most significant bit first. A new zero byte is appended whenever the bit
// count reaches a byte boundary, so the unused trailing bits of the last byte stay zero.
class BitWriter {
public:
    // Writes the low `bits` bits of `value`, highest first, and returns itself so that calls
    // chain. For example, Put(3, 2).Put(1, 1) gives the single byte 0xE0.
    BitWriter& Put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
            ++used_;
        }
        return *this;
    }
    std::vector<std::uint8_t> Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    // Bits written so far; used_ % 8 is the position inside the last byte.
    int used_ = 0;
};

// A sequence header (and an MPEG-2 sequence extension when `extension`), behind some bytes that
// come before it in a real buffer.
QByteArray SequenceHeader(std::uint32_t rate, std::uint32_t vbv, bool extension, std::uint32_t rateExt = 0,
                          std::uint32_t vbvExt = 0) {
    BitWriter w;
    // This is 96 bits in all, so the header ends on a byte boundary and an extension start code
    // after it stays byte-aligned. The 18-bit rate and the 10-bit buffer size are the fields under
    // test.
    w.Put(0x000001B3, 32).Put(720, 12).Put(576, 12).Put(2, 4).Put(3, 4).Put(rate, 18).Put(1, 1).Put(vbv, 10).Put(0, 3);
    if (extension) {
        // The extension's 12-bit rate and 8-bit buffer-size fields are expected to sit above the
        // header's, as the "high bits" row shows. For example, rate 0x10 with extension 1 gives
        // ((1 << 18) | 0x10) × 400 = 104,864,000.
        w.Put(0x000001B5, 32).Put(1, 4).Put(0x48, 8).Put(1, 1).Put(1, 2).Put(0, 2).Put(0, 2).Put(rateExt, 12);
        w.Put(1, 1).Put(vbvExt, 8).Put(0, 1).Put(0, 2).Put(0, 5);
    }
    const std::vector<std::uint8_t> b = w.Bytes();
    // The 8-byte prefix needs its explicit length because it holds zero bytes that would end a
    // plain C string. The parser must scan past it to the 0x000001B3 start code.
    return QByteArray("\x00\x00\x01\xB8\x00\x08\x00\x40", 8) + QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
}

QByteArray Hex(const char* text) { return QByteArray::fromHex(text); }

}  // namespace

class PsStreamHeadersTest : public QObject {
    Q_OBJECT

private slots:
    void videoRates_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("found");
        QTest::addColumn<qint64>("maxBitrate");
        QTest::addColumn<qint64>("vbvBits");
        // Rates count in units of 400 bit/s and buffer sizes in units of 16384 bits. So 2875 × 400
        // = 1,150,000 and 20 × 16384 = 327,680. The DVD row gives 24500 × 400 = 9,800,000 and 112
        // × 16384 = 1,835,008.
        QTest::newRow("VCD, MPEG-1") << SequenceHeader(2875, 20, false) << true << qint64(1150000) << qint64(327680);
        QTest::newRow("DVD peak, MPEG-2") << SequenceHeader(24500, 112, true) << true << qint64(9800000) << qint64(1835008);
        QTest::newRow("high bits in the extension")
            << SequenceHeader(0x10, 5, true, 1, 1) << true << qint64(((1 << 18) | 0x10) * 400LL)
            << qint64(((1 << 10) | 5) * 16384LL);
        // An all-ones rate field (with an all-ones extension too, for MPEG-2) must come out as a
        // rate of 0, while the buffer size is still reported.
        QTest::newRow("variable rate, MPEG-1") << SequenceHeader(0x3FFFF, 20, false) << true << qint64(0) << qint64(327680);
        QTest::newRow("variable rate, MPEG-2") << SequenceHeader(0x3FFFF, 112, true, 0xFFF, 0) << true << qint64(0)
                                               << qint64(1835008);
        // This row holds start codes, but none of them is the sequence header's, so nothing is
        // found.
        QTest::newRow("no sequence header") << Hex("000001b8000800400000010000") << false << qint64(0) << qint64(0);
        // A sequence header start code followed by too few bytes for its fields must be refused
        // rather than read past the end.
        QTest::newRow("header cut short") << Hex("000001b3160240") << false << qint64(0) << qint64(0);
    }
    void videoRates() {
        QFETCH(QByteArray, stream);
        QFETCH(bool, found);
        QFETCH(qint64, maxBitrate);
        QFETCH(qint64, vbvBits);
        // An empty optional means no usable sequence header was found.
        const auto rates = ParseMpegVideoRates(reinterpret_cast<const std::uint8_t*>(stream.constData()), stream.size());
        QCOMPARE(rates.has_value(), found);
        // Rows without a header have nothing more to compare.
        if (!found) return;
        QCOMPARE(qint64(rates->maxBitrate), maxBitrate);
        QCOMPARE(qint64(rates->vbvBits), vbvBits);
    }

    void audioRates_data() {
        QTest::addColumn<bool>("ac3");
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<qint64>("bitrate");
        QTest::newRow("Layer II 224 kbit/s") << false << Hex("fffdb004") << qint64(224000);
        QTest::newRow("Layer II 384 kbit/s, with CRC") << false << Hex("fffce004") << qint64(384000);
        QTest::newRow("Layer III 128 kbit/s") << false << Hex("fffb9064") << qint64(128000);
        QTest::newRow("MPEG-2 half-rate Layer III 64 kbit/s") << false << Hex("fff38064") << qint64(64000);
        // Two leading zero bytes mean the parser must search forward for the frame sync rather
        // than expect it at offset 0.
        QTest::newRow("header after other bytes") << false << Hex("0000fffdb004") << qint64(224000);
        // The rows expecting 0 are those from which no bitrate can be taken, so 0 is the "none"
        // result both audio parsers share.
        QTest::newRow("free format") << false << Hex("fffd0004") << qint64(0);
        QTest::newRow("reserved version skipped") << false << Hex("ffedb004") << qint64(0);
        QTest::newRow("no header") << false << Hex("00112233") << qint64(0);
        QTest::newRow("AC-3 192 kbit/s") << true << Hex("0b77aaaa14") << qint64(192000);
        QTest::newRow("AC-3 448 kbit/s") << true << Hex("0b77aaaa1e") << qint64(448000);
        QTest::newRow("AC-3 640 kbit/s, 44.1 kHz") << true << Hex("0b77aaaa65") << qint64(640000);
        QTest::newRow("AC-3 reserved size code") << true << Hex("0b77aaaa3f") << qint64(0);
    }
    void audioRates() {
        QFETCH(bool, ac3);
        QFETCH(QByteArray, stream);
        QFETCH(qint64, bitrate);
        const auto* data = reinterpret_cast<const std::uint8_t*>(stream.constData());
        // The row's ac3 flag picks which parser reads the bytes. Both take a pointer and a length
        // and return a bitrate in bit/s.
        QCOMPARE(qint64(ac3 ? Ac3FrameBitrate(data, stream.size()) : MpegAudioFrameBitrate(data, stream.size())), bitrate);
    }
};

QTEST_GUILESS_MAIN(PsStreamHeadersTest)
#include "tst_ps_stream_headers.moc"
