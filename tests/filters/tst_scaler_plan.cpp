// The scaler's plan for pictures larger than the kind's codec can describe: "automatic" and
// "same as source" scale them down with their shape kept, explicit sizes are refused.
#include "filters/video_scaler.h"

#include <QtTest>

using namespace mpegconv;

class ScalerPlanTest : public QObject {
    Q_OBJECT

private slots:
    void oversizedSources_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("sizeMode");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("planWidth");  // 0: the source's size
        QTest::addColumn<int>("planHeight");
        QTest::newRow("4K into MPEG-2, automatic") << 0 << 0 << 4096 << 2304 << 4094 << 2302;
        QTest::newRow("4K into MPEG-2, same as source") << 0 << 2 << 4096 << 2304 << 4094 << 2302;
        QTest::newRow("portrait into MPEG-1") << 1 << 0 << 4000 << 5000 << 3274 << 4094;
        QTest::newRow("full HD into MPEG-2 stays") << 0 << 0 << 1920 << 1080 << 0 << 0;
        QTest::newRow("4094 wide into MPEG-2 stays") << 0 << 0 << 4094 << 2160 << 0 << 0;
        QTest::newRow("4K into H.264 stays") << 8 << 0 << 4096 << 2304 << 0 << 0;
        QTest::newRow("4K into MPEG-4 Part 2 stays") << 7 << 0 << 4096 << 2304 << 0 << 0;
    }
    void oversizedSources() {
        QFETCH(int, kind);
        QFETCH(int, sizeMode);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, planWidth);
        QFETCH(int, planHeight);
        ScalerSettings settings;
        settings.sizeMode = std::uint8_t(sizeMode);
        VideoFormat source;
        source.width = width;
        source.height = height;
        source.rateN = 25;
        source.rateD = 1;
        const ScalerPlan plan = PlanScaling(settings, std::uint8_t(kind), source);
        QCOMPARE(plan.width, planWidth);
        QCOMPARE(plan.height, planHeight);
        QCOMPARE(plan.shrunk, planWidth != 0);
        if (plan.shrunk) QCOMPARE(plan.parN, plan.parD);  // square pixels stay square
    }

    void explicitSizes_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("refused");
        QTest::newRow("4096 wide into MPEG-2") << 0 << 4096 << 2304 << true;
        QTest::newRow("4096 high into VCD's MPEG-1") << 2 << 1024 << 4096 << true;
        QTest::newRow("4094 into MPEG-2") << 0 << 4094 << 2302 << false;
        QTest::newRow("4096 into H.264") << 8 << 4096 << 4096 << false;
    }
    void explicitSizes() {
        QFETCH(int, kind);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, refused);
        ScalerSettings settings;
        settings.sizeMode = ScalerSettings::kSizeCustom;
        settings.width = std::uint16_t(width);
        settings.height = std::uint16_t(height);
        const std::string problem = PictureSizeProblem(settings, std::uint8_t(kind));
        QCOMPARE(!problem.empty(), refused);
        if (refused) QVERIFY2(problem.find(std::to_string(width)) != std::string::npos, problem.c_str());
    }
};

QTEST_GUILESS_MAIN(ScalerPlanTest)
#include "tst_scaler_plan.moc"
