// SPDX-License-Identifier: GPL-2.0-or-later
// How START shares the cores between decoding and the picture chain, from the estimated costs
// of typical jobs.
#include "pipeline/thread_plan.h"

#include <QtTest>

using namespace mpegconv;

class ThreadPlanTest : public QObject {
    Q_OBJECT

private slots:
    void sharesTheCores_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("megabitsPerSecond");
        QTest::addColumn<int>("outputWidth");
        QTest::addColumn<int>("outputHeight");
        QTest::addColumn<unsigned>("cores");
        QTest::addColumn<int>("decoderThreads");
        QTest::addColumn<bool>("encoderSlices");
        QTest::addColumn<int>("scalerThreads");
        QTest::addColumn<bool>("decoupled");
        // Two cores: one thread for each half (spreading measured slower), unless decoding costs
        // over twice the picture chain: HD to an SD disc gets three frame threads and the encoder
        // apart from the scaler; with nothing to scale, two frame threads.
        QTest::newRow("720p H.264 at 2.8 Mbit/s to 720p MPEG-2") << 1280 << 720 << 2.8 << 1280 << 720 << 2u << 1 << false << 1 << false;
        QTest::newRow("720p at 4.2 Mbit/s to 720p, 2 cores") << 1280 << 720 << 4.2 << 1280 << 720 << 2u << 1 << false << 1 << false;
        QTest::newRow("720p at 2.8 Mbit/s to 576p, 2 cores") << 1280 << 720 << 2.8 << 720 << 576 << 2u << 1 << false << 1 << false;
        QTest::newRow("1080p at 10 Mbit/s to DVD, 2 cores") << 1920 << 1080 << 10.0 << 720 << 576 << 2u << 3 << false << 1 << true;
        QTest::newRow("1080p at 20 Mbit/s to VCD, 2 cores") << 1920 << 1080 << 20.0 << 352 << 288 << 2u << 3 << false << 1 << true;
        QTest::newRow("720p at 4.2 Mbit/s to 576p, 2 cores") << 1280 << 720 << 4.2 << 720 << 576 << 2u << 1 << false << 1 << false;
        QTest::newRow("1080p at 40 Mbit/s to 1080p, 2 cores") << 1920 << 1080 << 40.0 << 1920 << 1080 << 2u << 2 << false << 1 << false;
        QTest::newRow("1080p at 10 Mbit/s to 1080p, 2 cores") << 1920 << 1080 << 10.0 << 1920 << 1080 << 2u << 1 << false << 1 << false;
        QTest::newRow("320x240 at 0.3 Mbit/s to 720p, 2 cores") << 320 << 240 << 0.3 << 1280 << 720 << 2u << 1 << false << 1 << false;
        // More cores: the half that costs clearly more takes those beyond the two.
        QTest::newRow("720p at 2.6 Mbit/s to 720p, 4 cores") << 1280 << 720 << 2.6 << 1280 << 720 << 4u << 1 << false << 1 << false;
        QTest::newRow("720p at 4 Mbit/s to 720p, 4 cores") << 1280 << 720 << 4.0 << 1280 << 720 << 4u << 3 << false << 1 << false;
        QTest::newRow("1080p at 10 Mbit/s to DVD, 8 cores") << 1920 << 1080 << 10.0 << 720 << 576 << 8u << 7 << false << 1 << false;
        QTest::newRow("320x240 at 0.3 Mbit/s to 720p, 4 cores") << 320 << 240 << 0.3 << 1280 << 720 << 4u << 1 << true << 4 << false;
        QTest::newRow("576p at 1 Mbit/s to 576p, 4 cores") << 720 << 576 << 1.0 << 720 << 576 << 4u << 1 << true << 4 << false;
        QTest::newRow("one core") << 1920 << 1080 << 10.0 << 720 << 576 << 1u << 1 << false << 1 << false;
        QTest::newRow("1080p to DVD, 3 cores") << 1920 << 1080 << 10.0 << 720 << 576 << 3u << 2 << false << 1 << false;
    }
    void sharesTheCores() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, megabitsPerSecond);
        QFETCH(int, outputWidth);
        QFETCH(int, outputHeight);
        QFETCH(unsigned, cores);
        QFETCH(int, decoderThreads);
        QFETCH(bool, encoderSlices);
        QFETCH(int, scalerThreads);
        QFETCH(bool, decoupled);
        const double decode = DecodeCost(width, height, megabitsPerSecond * 1e6 / 25);
        const double picture = PictureChainCost(width, height, outputWidth, outputHeight);
        const ThreadPlan plan =
            PlanThreads(decode, picture, cores, ScalerCost(width, height, outputWidth, outputHeight));
        const QString costs = QString("decoding %1 ms, picture chain %2 ms").arg(decode).arg(picture);
        QVERIFY2(plan.decoderThreads == decoderThreads, qPrintable(costs));
        QVERIFY2(plan.encoderSlices == encoderSlices, qPrintable(costs));
        QVERIFY2(plan.scalerThreads == scalerThreads, qPrintable(costs));
        QVERIFY2(plan.encoderDecoupled == decoupled, qPrintable(costs));
    }

    // Interlaced and MPEG-2 sources (a camcorder's): MPEG-2 decodes cheaply while the picture
    // chain scales fields or deinterlaces, so on two cores the encoder gets a thread apart from
    // the scaler when the scaler's part is a fair share of the chain.
    void interlacedSourcesSplitThePictureChain_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("megabitsPerSecond");
        QTest::addColumn<bool>("mpeg2");
        QTest::addColumn<int>("fields");  // FieldWork
        QTest::addColumn<int>("outputWidth");
        QTest::addColumn<int>("outputHeight");
        QTest::addColumn<int>("decoderThreads");
        QTest::addColumn<bool>("decoupled");
        const int kept = int(FieldWork::FieldsKept), deinterlaced = int(FieldWork::Deinterlaced), none = int(FieldWork::None);
        QTest::newRow("1080i MPEG-2 at 20 Mbit/s to DVD, fields kept") << 1920 << 1080 << 20.0 << true << kept << 720 << 576 << 1 << true;
        QTest::newRow("1080i MPEG-2 at 20 Mbit/s to VCD, deinterlaced") << 1920 << 1080 << 20.0 << true << deinterlaced << 352 << 288 << 1 << true;
        QTest::newRow("576i MPEG-2 at 8 Mbit/s to VCD, deinterlaced") << 720 << 576 << 8.0 << true << deinterlaced << 352 << 288 << 1 << true;
        // Nothing for the scaler to do, or too little: the split would leave a thread idle.
        QTest::newRow("576i MPEG-2 at 8 Mbit/s to DVD, as it is") << 720 << 576 << 8.0 << true << kept << 720 << 576 << 1 << false;
        QTest::newRow("576p MPEG-2 at 6 Mbit/s to 720p") << 720 << 576 << 6.0 << true << none << 1280 << 720 << 1 << false;
        // Interlaced H.264 (AVCHD) decodes dearly: the decoder takes frame threads as progressive
        // HD to a disc does.
        QTest::newRow("1080i H.264 at 17 Mbit/s to DVD, fields kept") << 1920 << 1080 << 17.0 << false << kept << 720 << 576 << 3 << true;
    }
    void interlacedSourcesSplitThePictureChain() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, megabitsPerSecond);
        QFETCH(bool, mpeg2);
        QFETCH(int, fields);
        QFETCH(int, outputWidth);
        QFETCH(int, outputHeight);
        QFETCH(int, decoderThreads);
        QFETCH(bool, decoupled);
        const auto work = static_cast<FieldWork>(fields);
        const double decode =
            DecodeCost(width, height, megabitsPerSecond * 1e6 / 25, mpeg2 ? SourceCoding::Mpeg12 : SourceCoding::Other);
        const double picture = PictureChainCost(width, height, outputWidth, outputHeight, work);
        const ThreadPlan plan =
            PlanThreads(decode, picture, 2, ScalerCost(width, height, outputWidth, outputHeight, work));
        const QString costs = QString("decoding %1 ms, picture chain %2 ms").arg(decode).arg(picture);
        QVERIFY2(plan.decoderThreads == decoderThreads, qPrintable(costs));
        QVERIFY2(plan.encoderDecoupled == decoupled, qPrintable(costs));
        QVERIFY2(!plan.encoderSlices && plan.scalerThreads == 1, qPrintable(costs));
        // One job per core (-j 2 on two cores) splits nothing.
        QCOMPARE(PlanThreads(decode, picture, 1, ScalerCost(width, height, outputWidth, outputHeight, work)), ThreadPlan{});
    }

    // A source whose picture could not be examined has no cost: one thread each.
    void unknownCostsKeepOneThreadEach() {
        QCOMPARE(PlanThreads(0, PictureChainCost(0, 0, 0, 0), 2), ThreadPlan{});
        QCOMPARE(PlanThreads(DecodeCost(1280, 720, 1e5), 0, 2), ThreadPlan{});
    }

    // Several conversions at once (-j) each plan for their share of the cores, never for none.
    void eachJobCountsItsShare_data() {
        QTest::addColumn<unsigned>("jobs");
        QTest::addColumn<unsigned>("cores");
        QTest::addColumn<unsigned>("share");
        QTest::newRow("one job") << 1u << 8u << 8u;
        QTest::newRow("two jobs on eight cores") << 2u << 8u << 4u;
        QTest::newRow("three jobs on eight cores") << 3u << 8u << 2u;
        QTest::newRow("two jobs on two cores") << 2u << 2u << 1u;
        QTest::newRow("more jobs than cores") << 4u << 2u << 1u;
        QTest::newRow("zero taken as one") << 0u << 4u << 4u;
    }
    void eachJobCountsItsShare() {
        QFETCH(unsigned, jobs);
        QFETCH(unsigned, cores);
        QFETCH(unsigned, share);
        SetConcurrentJobs(jobs);
        QCOMPARE(CoresPerJob(cores), share);
        SetConcurrentJobs(1);
    }
};

QTEST_GUILESS_MAIN(ThreadPlanTest)
#include "tst_thread_plan.moc"
