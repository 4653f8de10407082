// Where the scaler element puts the picture inside the output: the whole frame when stretching
// or when the shapes match, else a centred area of the source's display shape with black bars.
#include "filters/picture_scale_element.h"

#include <QtTest>

using namespace mpegconv;

Q_DECLARE_METATYPE(PictureArea)

class PictureScaleTest : public QObject {
    Q_OBJECT
private slots:
    void shownArea_data() {
        QTest::addColumn<QList<int>>("in");   // width, height, par n, par d
        QTest::addColumn<QList<int>>("out");  // width, height, par n, par d
        QTest::addColumn<bool>("borders");
        QTest::addColumn<bool>("interlaced");
        QTest::addColumn<PictureArea>("area");
        QTest::newRow("16:9 HD to a 16:9 PAL DVD") << QList<int>{1920, 1080, 1, 1} << QList<int>{720, 576, 64, 45} << true
                                                 << false << PictureArea{0, 0, 720, 576};
        QTest::newRow("16:9 into 4:3 square pixels: letterbox") << QList<int>{1280, 720, 1, 1} << QList<int>{640, 480, 1, 1}
                                                               << true << false << PictureArea{0, 60, 640, 360};
        QTest::newRow("4:3 into 16:9: pillarbox") << QList<int>{640, 480, 1, 1} << QList<int>{1280, 720, 1, 1} << true
                                                 << false << PictureArea{160, 0, 960, 720};
        QTest::newRow("stretched") << QList<int>{1280, 720, 1, 1} << QList<int>{640, 480, 1, 1} << false << false
                                   << PictureArea{0, 0, 640, 480};
        // 16:9 into a 4:3 PAL frame: 432 lines, 72 above; fields keep their parity (multiples of 4).
        QTest::newRow("16:9 into 4:3 PAL, interlaced") << QList<int>{1920, 1080, 1, 1} << QList<int>{720, 576, 16, 15}
                                                      << true << true << PictureArea{0, 72, 720, 432};
        QTest::newRow("odd result kept even") << QList<int>{1000, 562, 1, 1} << QList<int>{352, 288, 1, 1} << true
                                              << false << PictureArea{0, 45 / 2 * 2, 352, 198};
    }
    void shownArea() {
        QFETCH(QList<int>, in);
        QFETCH(QList<int>, out);
        QFETCH(bool, borders);
        QFETCH(bool, interlaced);
        QFETCH(PictureArea, area);
        const PictureArea got = ShownArea(in[0], in[1], in[2], in[3], out[0], out[1], out[2], out[3], borders, interlaced);
        QVERIFY2(got == area, qPrintable(QString("%1,%2 %3x%4").arg(got.x).arg(got.y).arg(got.width).arg(got.height)));
        QCOMPARE(got.width % 2, 0);
        QCOMPARE(got.height % (interlaced ? 4 : 2), 0);
        QCOMPARE(got.y % (interlaced ? 4 : 2), 0);
    }

    // A field of 203 lines (1080i to 406) would reach a chroma row past the plane: such pictures
    // are scaled as whole frames.
    void fieldsScaleApart_data() {
        QTest::addColumn<int>("in");
        QTest::addColumn<int>("out");
        QTest::addColumn<bool>("apart");
        QTest::newRow("1080 to 576") << 1080 << 576 << true;
        QTest::newRow("1080 to 406") << 1080 << 406 << false;
        QTest::newRow("486 to 576") << 486 << 576 << false;
        QTest::newRow("480 to 432") << 480 << 432 << true;
    }
    void fieldsScaleApart() {
        QFETCH(int, in);
        QFETCH(int, out);
        QFETCH(bool, apart);
        QCOMPARE(FieldsScaleApart(in, out), apart);
    }
};

QTEST_GUILESS_MAIN(PictureScaleTest)
#include "tst_picture_scale.moc"
