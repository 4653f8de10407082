// SPDX-License-Identifier: GPL-2.0-or-later
// A short, seeded run of the state fuzz checks (filter_states.h) for the four configurable
// filters: random bytes of random length, and valid records with a few bytes changed, cut or
// extended, half of them with their CRC made right again so that the range checks are reached.
#include "elements/elements.h"
#include "filter_states.h"

#include <QtTest>

#include <random>

using namespace mpegconv;
using namespace mpegconv::fuzz;
using Bytes = std::vector<std::uint8_t>;

Q_DECLARE_METATYPE(mpegconv::fuzz::Target)

class TestStateFuzz : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); QVERIFY(mpegconv::RegisterElements()); }

    void loadSurvivesAnyBytes_data() {
        QTest::addColumn<Target>("target");
        QTest::addColumn<uint>("seed");
        QTest::newRow("video") << Target::Video << 1u;
        QTest::newRow("audio") << Target::Audio << 2u;
        QTest::newRow("scaler") << Target::Scaler << 3u;
        QTest::newRow("muxer") << Target::Muxer << 4u;
    }
    void loadSurvivesAnyBytes() {
        QFETCH(Target, target);
        QFETCH(uint, seed);
        std::mt19937 random(seed);
        std::shared_ptr<IBaseFilter> filter = MakeFilter(target);
        QVERIFY(filter);
        const std::size_t size = RecordSize(target);
        auto check = [&](const Bytes& input) {
            std::string failure = CheckLoad(target, filter.get(), input.data(), input.size());
            if (failure.empty()) failure = CheckRecord(target, input.data(), input.size());
            if (!failure.empty()) {
                QString hex;
                for (std::uint8_t b : input) hex += QString::asprintf("%02x", b);
                QFAIL(qPrintable(QString::fromStdString(failure) + " for " + hex));
            }
        };

        // Random bytes: almost all refused (magic, size, CRC).
        for (int i = 0; i < 1500; ++i) {
            Bytes input(random() % (2 * size + 1));
            for (auto& b : input) b = static_cast<std::uint8_t>(random());
            check(input);
        }

        // Valid records, changed a little: these reach every range check.
        const std::vector<Bytes> seeds = ValidRecords(target);
        QVERIFY(!seeds.empty());
        int taken = 0, refused = 0;
        for (int i = 0; i < 1500; ++i) {
            Bytes input = seeds[random() % seeds.size()];
            const int edits = 1 + int(random() % 3);
            for (int e = 0; e < edits; ++e) {
                const std::size_t at = random() % input.size();
                switch (random() % 4) {
                case 0: input[at] = static_cast<std::uint8_t>(random()); break;
                case 1: input[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
                case 2: input[at] = static_cast<std::uint8_t>(input[at] + 1); break;
                default: input[at] = 0; break;
                }
            }
            if (random() % 2) Reseal(target, input);
            if (random() % 10 == 0) input.resize(random() % (2 * size));
            check(input);
            auto* persist = QueryInterface<IPersistStream>(filter.get());
            MemoryStream again(input);
            (Succeeded(persist->Load(again)) ? taken : refused)++;
        }
        // Both outcomes were exercised.
        QVERIFY2(taken > 50 && refused > 50, qPrintable(QString("%1 taken, %2 refused").arg(taken).arg(refused)));
    }
};

QTEST_GUILESS_MAIN(TestStateFuzz)
#include "tst_state_fuzz.moc"
