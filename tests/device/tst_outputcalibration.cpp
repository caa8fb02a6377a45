/*
 * Checks the table of output types and the calibration worked out from two readings. The test
 * compute() runs once for each row of compute_data(): it passes the readings and full scale to the
 * library, then compares the coefficient, its text and the offset derived from it with the row.
 */
#include "device/outputcalibration.h"

#include <QTest>

using namespace OutputCalibration;

class TestOutputCalibration : public QObject {
    Q_OBJECT
private slots:
    void outputTypes();
    void compute_data();
    void compute();
};

void TestOutputCalibration::outputTypes() {
    QCOMPARE(outputType(0).reminder, QString("0 - 10B"));
    QCOMPARE(outputType(0).fullScale, 10.0);
    QCOMPARE(outputType(1).reminder, QString("0 - 5 mA"));
    QCOMPARE(outputType(1).defaultText, QString("5"));
    QCOMPARE(outputType(2).fullScale, 20.0);
    QCOMPARE(outputType(2).defaultText, QString("20"));
}

void TestOutputCalibration::compute_data() {
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("fullScale");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("offset");

    QTest::newRow("voltage 0.5 and 8") << 0.5 << 8.0 << 10.0 << true << "4.09600E+03" << 0;
    // The valid rows all fit an offset of 205 - coefficient * low / fullScale cut to an integer.
    // Here 15360 / 3.8 = 4042.105, and 205 - 242.53 = -37.53 becomes -37, where rounding would
    // give -38.
    QTest::newRow("current 0.3 and 4.1, offset truncated toward zero")
            << 0.3 << 4.1 << 5.0 << true << "4.04211E+03" << -37;
    QTest::newRow("ideal 20 mA") << 0.0 << 20.0 << 20.0 << true << "3.07200E+03" << 205;
    QTest::newRow("negative low reading") << -0.2 << 9.8 << 10.0 << true << "3.07200E+03" << 266;
    QTest::newRow("equal readings") << 2.0 << 2.0 << 10.0 << false << "" << 0;
    QTest::newRow("second below first") << 8.0 << 0.5 << 10.0 << false << "" << 0;
    // 30720 / 1e-98 is about 3.07E+102, so the row must be refused.
    QTest::newRow("three-digit exponent") << 0.0 << 1e-98 << 10.0 << false << "" << 0;
    QTest::newRow("offset beyond 32 bits") << 1e12 << 1e12 + 1 << 10.0 << false << "" << 0;
}

void TestOutputCalibration::compute() {
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, fullScale);
    QFETCH(bool, valid);
    const auto result = OutputCalibration::compute(low, high, fullScale);
    QCOMPARE(result.has_value(), valid);
    // A refused row has no result to dereference, so its text and offset are not read.
    if (!valid)
        return;
    QTEST(result->coefficientText, "text");
    QTEST(*offset(result->coefficient, low, fullScale), "offset");
    QCOMPARE(result->coefficient, 3072 * fullScale / (high - low));
}

QTEST_GUILESS_MAIN(TestOutputCalibration)
#include "tst_outputcalibration.moc"
