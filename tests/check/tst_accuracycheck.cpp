// The accuracy check's arithmetic and data: verdicts at the tolerance's
// edge, settling, the expected output, the points, the tables and their JSON.
#include "check/accuracycheck.h"
#include "check/checktableformat.h"
#include "platform/numbers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <cmath>

namespace {

using Unit = AccuracyCheck::ToleranceUnit;

// TXA (K) -200 +1350, working range min..max, output 0 - 10 V unless said.
Configuration configuration(double min, double max, int outputType = 0) {
    // Fields not set here keep the defaults of Configuration. Range code 0 is the same one
    // refusedPoints() passes to referencesFromTexts(), so both work within -200 ... 1350 °C.
    Configuration c;
    c.rangeCode = 0;
    c.workingMin = min;
    c.workingMax = max;
    // The value picks the output's full scale. The rows of output_data() show the three in use: 0
    // is 0 - 10 V, 1 is 0 - 5 mA, 2 is 0 - 20 mA.
    c.outputType = outputType;
    return c;
}

// The lab's calibrator: U = 0.3 °C + 0.02 % of |t| (k = 2); its meter of
// the output 0.002 in meterUnit (none when empty).
ReferenceStandard calibrator(const QString &meterUnit = QStringLiteral("В")) {
    ReferenceStandard s;
    // The ids are fixed, not generated, so that two calls of calibrator() give equal standards.
    // uncertaintyInTheJson() relies on this when it compares what came back from the JSON with a
    // fresh calibrator().
    s.id = QUuid(QStringLiteral("6a1f0e0c-3d52-4c1b-9a55-0b7f2f1c0a01"));
    s.version = QUuid(QStringLiteral("6a1f0e0c-3d52-4c1b-9a55-0b7f2f1c0a02"));
    s.name = QStringLiteral("Калибратор КТ-500");
    s.serial = QStringLiteral("17");
    s.validUntil = QDate(2030, 1, 1);
    s.constant = 0.3;
    // A fraction, not a percentage: 0.0002 × 500 °C adds 0.1 °C to the constant 0.3, which makes U
    // = 0.4 °C at that point.
    s.perDegree = 0.0002;
    s.meterUnit = meterUnit;
    // The meter's uncertainty goes to 0 together with its unit, so that a standard without a meter
    // carries no figure for one. The output's U is then reported as missing and is not worked out
    // with a zero.
    s.meterUncertainty = meterUnit.isEmpty() ? 0 : 0.002;
    return s;
}

// Puts a check together from its three parts: header, configuration and method. The method's
// readingResolution is left at its default, which the uncertainty tests expect to be 0.01 °C. The
// reference list may stay at {0} in tests that only ask about readings or settling and record no
// table.
AccuracyCheck makeCheck(const Configuration &c, AccuracyCheck::Tolerance tolerance,
                        QList<double> references = {0}, bool output = false,
                        std::optional<ReferenceStandard> standard = std::nullopt,
                        AccuracyCheck::DecisionRule rule = AccuracyCheck::DecisionRule::Simple) {
    AccuracyCheck::Method method;
    method.tolerance = tolerance;
    method.references = references;
    method.outputCheck = output;
    method.rule = rule;
    AccuracyCheck::Header header;
    header.serialNumber = QStringLiteral("12345");
    header.standard = standard;
    return AccuracyCheck(header, c, method);
}

} // namespace

// Exercises AccuracyCheck through its public calls, mostly as tables of cases: Qt Test runs a slot
// named x_data() first and then x() once for each row it added, so the two must agree on column
// names and types. The usual path is makeCheck() for a check, evaluate() for a judged point, then
// beginTable() and record() to store it, and toJson() or CheckTableFormat to read it out. The
// class has no fields, so nothing carries over from one test to another, and a new case needs only
// a new row.
class TestAccuracyCheck : public QObject {
    Q_OBJECT
private slots:
    void verdictAtTheEdge_data();
    void verdictAtTheEdge();
    void shownIsJudged_data();
    void shownIsJudged();
    void notATemperature_data();
    void notATemperature();
    void notAnOutputReading_data();
    void notAnOutputReading();
    void toleranceNoTransducerNeeds_data();
    void toleranceNoTransducerNeeds();
    void settling_data();
    void settling();
    void output_data();
    void output();
    void defaultReferences_data();
    void defaultReferences();
    void refusedPoints_data();
    void refusedPoints();
    void tablesResumeAndVerdict();
    void serialNumbers_data();
    void serialNumbers();
    void uncertaintyAndRule_data();
    void uncertaintyAndRule();
    void outputUncertaintyAndRule_data();
    void outputUncertaintyAndRule();
    void ruleWithoutAStandard();
    void uncertaintyInTheJson();
    void figuresAlwaysPlain_data();
    void figuresAlwaysPlain();
};

void TestAccuracyCheck::verdictAtTheEdge_data() {
    // Columns have to be added before the first row, and a row's values must follow in the same
    // order and with exactly these types. Qt Test refuses an int where a double is declared, which
    // is why whole numbers are written as -200.0.
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<int>("unit");
    QTest::addColumn<double>("reference");
    QTest::addColumn<QList<double>>("readings");
    QTest::addColumn<double>("error");
    QTest::addColumn<double>("errorPercent");
    QTest::addColumn<bool>("pass");

    // The unit travels through the table as an int, and the test turns it back into a Unit.
    const int degrees = int(Unit::Degrees);
    const int percent = int(Unit::PercentOfSpan);
    // The percentage is taken of the working range, here 1350 - (-200) = 1550 °C, so an error of 2
    // °C is about 0.129 %. It is filled in for tolerances in °C too, though there the degrees
    // decide.
    QTest::newRow("°C: +2.00 against 2 passes")
            << -200.0 << 1350.0 << 2.0 << degrees << 100.0 << QList<double>{102.0} << 2.0
            << 2.0 / 1550 * 100 << true;
    QTest::newRow("°C: +2.01 fails") << -200.0 << 1350.0 << 2.0 << degrees << 100.0
                                     << QList<double>{102.01} << 2.01 << 2.01 / 1550 * 100 << false;
    QTest::newRow("°C: -2.00 passes") << -200.0 << 1350.0 << 2.0 << degrees << 100.0
                                      << QList<double>{98.0} << -2.0 << -2.0 / 1550 * 100 << true;
    QTest::newRow("°C: -2.01 fails")
            << -200.0 << 1350.0 << 2.0 << degrees << 100.0 << QList<double>{97.99} << -2.01
            << -2.01 / 1550 * 100 << false;
    // The mean of 101 and 103 is 102, an error of 2.0, which is on the limit. The reading of 103
    // alone would be 3 °C off and would fail.
    QTest::newRow("°C: the mean is judged, not a reading")
            << -200.0 << 1350.0 << 2.0 << degrees << 100.0 << QList<double>{101.0, 103.0} << 2.0
            << 2.0 / 1550 * 100 << true;
    // 0.5 % of 1550 is 7.75 °C.
    QTest::newRow("%: 7.75 against 0.5 % passes") << -200.0 << 1350.0 << 0.5 << percent << 500.0
                                                  << QList<double>{507.75} << 7.75 << 0.5 << true;
    // 7.76 / 1550 is 0.50065 %, which rounds to 0.501 % and so exceeds 0.5 %.
    QTest::newRow("%: 7.76 fails") << -200.0 << 1350.0 << 0.5 << percent << 500.0
                                   << QList<double>{507.76} << 7.76 << 7.76 / 1550 * 100 << false;
    // 0.7 % of 300 is 2.1 in decimals but not in binary: the error comes out
    // a hair above the tolerance, and the margin lets it pass.
    QTest::newRow("%: binary tails do not decide") << 0.0 << 300.0 << 0.7 << percent << 100.1
                                                   << QList<double>{102.2} << 2.1 << 0.7 << true;
    // The counterpart of the row before: 2.11 / 300 is 0.7033 %, so whatever slack absorbs binary
    // rounding must not stretch to a real excess of 0.01 °C.
    QTest::newRow("%: 0.01 more still fails") << 0.0 << 300.0 << 0.7 << percent << 100.1
                                              << QList<double>{102.21} << 2.11 << 2.11 / 3 << false;
}

// Judges one point on its readings and compares the verdict, the error in °C and the error in
// percent. The two errors are compared within 1e-9 because they come from binary arithmetic, and
// 17 digits are printed on failure because that many identify a double uniquely.
void TestAccuracyCheck::verdictAtTheEdge() {
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, tolerance);
    QFETCH(int, unit);
    QFETCH(double, reference);
    QFETCH(QList<double>, readings);

    const AccuracyCheck check =
            makeCheck(configuration(min, max), {tolerance, Unit(unit)}, {reference});
    const AccuracyCheck::Point p = check.evaluate(reference, readings);
    QTEST(p.pass, "pass");
    QFETCH(double, error);
    QFETCH(double, errorPercent);
    QVERIFY2(qAbs(p.error - error) < 1e-9, qPrintable(QString::number(p.error, 'g', 17)));
    QVERIFY2(qAbs(p.errorPercent - errorPercent) < 1e-9,
             qPrintable(QString::number(p.errorPercent, 'g', 17)));
    // evaluate() was given no output measurement, so the point must carry no output part at all,
    // not one filled with zeros.
    QVERIFY(!p.output);
}

// The error is judged as the tables show it: rounded half away from zero to
// its column's resolution, in the tolerance's own unit, against the
// tolerance as entered; the input and the output each get their verdict.
void TestAccuracyCheck::shownIsJudged_data() {
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<int>("unit");
    QTest::addColumn<double>("reference");
    QTest::addColumn<QList<double>>("readings");
    // The marker has to be negative because 0 is a real output type.
    QTest::addColumn<int>("outputType");  // -1: the output not checked
    QTest::addColumn<double>("measured"); // the output, V or mA
    QTest::addColumn<QString>("shown");   // the deciding column's figure
    QTest::addColumn<bool>("inputPass");
    QTest::addColumn<QString>("outputShown");
    QTest::addColumn<bool>("outputPass");

    const int degrees = int(Unit::Degrees);
    const int percent = int(Unit::PercentOfSpan);
    // Builds a row that judges the input alone. The output type is -1, the measured value 0.0 is
    // then not used, and the empty outputShown demands that the output error's cell be blank.
    const auto input = [&](const char *name, double tolerance, int unit, double reference,
                           QList<double> readings, const char *shown, bool pass) {
        QTest::newRow(name) << -200.0 << 1350.0 << tolerance << unit << reference << readings << -1
                            << 0.0 << QString(shown) << pass << QString() << false;
    };
    // The mean is 102.0004, so the raw error of 2.0004 is above the tolerance, but it is shown as
    // 2.000 and therefore passes.
    input("102.0 x4 and 102.002 against ±2 °C", 2, degrees, 100, {102, 102, 102, 102, 102.002},
          "2.000", true);
    // 7.751 / 1550 is 0.50006 %, shown as 0.500 %. With a tolerance in percent the column in °C
    // has no say, though 7.751 is more than the 7.75 °C that 0.5 % amounts to.
    input("7.751 °C against 0.5 % of 1550 °C", 0.5, percent, 500, {507.751}, "0.500", true);
    input("2.001 against ±2 °C", 2, degrees, 100, {102.001}, "2.001", false);
    input("on the limit", 2, degrees, 100, {102.0}, "2.000", true);
    input("just below", 2, degrees, 100, {101.999}, "1.999", true);
    input("a mean of 101.9995 is shown 102.000: on the limit", 2, degrees, 100, {101.999, 102.0},
          "2.000", true);
    input("a mean of 102.0005 is shown 102.001: out", 2, degrees, 100, {102.0, 102.001}, "2.001",
          false);
    // This row fixes the order of the steps. The mean 97.9995 is rounded first, to 98.000, and the
    // error taken from it is -2.000. Rounding the raw error of -2.0005 half away from zero would
    // give -2.001 and fail the point.
    input("negative on the limit: a mean of 97.9995 is shown 98.000", 2, degrees, 100,
          {98.0, 97.999}, "-2.000", true);
    input("negative, out", 2, degrees, 100, {97.999}, "-2.001", false);
    // 492.249 - 500 = -7.751 °C, which is -0.50006 % of 1550 °C. The sign stays in the figure,
    // while the verdict goes by its size.
    input("negative %: -7.751 °C is -0.500 %", 0.5, percent, 500, {492.249}, "-0.500", true);
    input("%: 7.76 °C is 0.501 %", 0.5, percent, 500, {507.76}, "0.501", false);
    // 99.9996 rounds to 100.000, so the error is exactly zero. A rounding that kept the sign of
    // the raw -0.0004 would print \"-0.000\".
    input("an error shown as zero has no sign", 2, degrees, 100, {99.9996}, "0.000", true);

    // 0 .. 1000 °C, 5 °C: the output's limit is 0.5 % of full scale.
    const auto output = [&](const char *name, double min, double max, double tolerance,
                            double reference, int outputType, double measured, const char *shown,
                            bool pass) {
        // The single reading equals the reference, so the input's error is 0.000 and it passes.
        // The verdict on the whole point then rests on the output.
        QTest::newRow(name) << min << max << tolerance << degrees << reference
                            << QList<double>{reference} << outputType << measured
                            << QString("0.000") << true << QString(shown) << pass;
    };
    // At 250 °C of 0 ... 1000 the output should be 2.5 V. The measured voltage is rounded to
    // 0.0001 V before the error is taken: (2.5500 - 2.5) / 10 V = 0.500 %.
    output("output: 2.55004 V is shown 2.5500, 0.500 %", 0, 1000, 5, 250, 0, 2.55004, "0.500",
           true);
    // Just 0.00001 V more rounds the other way, to 2.5501 V, and the error becomes 0.0501 / 10 =
    // 0.501 %, over the limit.
    output("output: 2.55005 V is shown 2.5501, 0.501 %", 0, 1000, 5, 250, 0, 2.55005, "0.501",
           false);
    output("output: negative on the limit", 0, 1000, 5, 250, 0, 2.45, "-0.500", true);
    // ±2 °C of 1550 is ±0.129032 %: the output is judged against 0.129.
    output("output, ±2 °C: 0.129 % of 20 mA", -200, 1350, 2, 575, 2, 10.0258, "0.129", true);
    // 575 °C is the middle of -200 ... 1350, so 10 mA of 20 are expected. An excess of 0.0259 mA
    // is 0.1295 % of full scale, which rounds to 0.130 against a limit of 0.129. The 0.0258 mA of
    // the row before is exactly 0.129 %.
    output("output, ±2 °C: 0.1295 % is shown 0.130", -200, 1350, 2, 575, 2, 10.0259, "0.130",
           false);
}

// Checks that the figure a reader sees, the verdict and the JSON agree for the same point. The
// printed cell is compared as text, so its number of decimals counts as well.
void TestAccuracyCheck::shownIsJudged() {
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, tolerance);
    QFETCH(int, unit);
    QFETCH(double, reference);
    QFETCH(QList<double>, readings);
    QFETCH(int, outputType);
    QFETCH(double, measured);
    const bool output = outputType >= 0;
    // qMax() turns the marker -1 into type 0, because the configuration needs a real output type
    // even when the output is not checked.
    const AccuracyCheck check = makeCheck(configuration(min, max, qMax(0, outputType)),
                                          {tolerance, Unit(unit)}, {reference}, output);
    const AccuracyCheck::Point p =
            check.evaluate(reference, readings, output ? std::optional(measured) : std::nullopt);

    using Column = CheckTableFormat::Column;
    // The column that decides follows the tolerance's unit: the error in °C for degrees, the error
    // in percent for a percentage of the span.
    const Column deciding = CheckTableFormat::decidingColumn(Unit(unit));
    QTEST(CheckTableFormat::cell(deciding, CheckTableFormat::View::Csv, p, 0,
                                 AccuracyCheck::Phase::AsFound, QLatin1Char('.')),
          "shown");
    QTEST(p.inputPass, "inputPass");
    QTEST(CheckTableFormat::cell(Column::OutputError, CheckTableFormat::View::Csv, p, 0,
                                 AccuracyCheck::Phase::AsFound, QLatin1Char('.')),
          "outputShown");
    QCOMPARE(bool(p.output), output);
    if (output)
        QTEST(p.output->pass, "outputPass");
    // A point passes when its input does and, if the output was measured, its output does too. An
    // output not measured does not count against the point.
    QCOMPARE(p.pass, p.inputPass && (!output || p.output->pass));

    // The JSON holds the figures shown.
    const QJsonObject json = [&] {
        // The check is const, so a copy takes the table. beginTable() has to come before record(),
        // since it opens the table that the point is added to.
        AccuracyCheck c = check;
        c.beginTable(AccuracyCheck::Phase::AsFound);
        c.record(p);
        return c.toJson(AccuracyCheck::Phase::AsFound).value("points").toArray().at(0).toObject();
    }();
    QFETCH(QString, shown);
    const QString key = deciding == Column::Error ? "error" : "errorPercent";
    // The expected number is read back from the printed text, so the JSON must hold the rounded
    // figure: 2.0 for the first row, not the raw 2.0004.
    QCOMPARE(json.value(key).toDouble(), shown.toDouble());
    QTEST(json.value("inputPass").toBool(), "inputPass");
    if (output) {
        QFETCH(QString, outputShown);
        QCOMPARE(json.value("output").toObject().value("errorPercent").toDouble(),
                 outputShown.toDouble());
        QTEST(json.value("output").toObject().value("pass").toBool(), "outputPass");
    }
}

// A reading further outside the sensor's range than a tenth of its width
// is no temperature; TXA (K) -200 +1350: 155 °C each side.
void TestAccuracyCheck::notATemperature_data() {
    QTest::addColumn<QList<double>>("readings");
    QTest::addColumn<QString>("problem"); // empty: readings

    // %1 stands for the offending reading, printed with three decimals, while the limits of the
    // range have one.
    const QString outside = "показание %1 °C - не температура: оно вне диапазона датчика "
                            "(-200.0 ... 1350.0 °C) больше чем на 10 % его ширины";
    // The bound itself still counts as a temperature: 1350 + 155 = 1505.0 °C is taken.
    QTest::newRow("just inside above") << QList<double>{1504.9, 1505.0} << QString();
    // One bad reading is enough to refuse the list, and the message names that reading, not the
    // good one before it.
    QTest::newRow("just outside above") << QList<double>{1500.0, 1505.1} << outside.arg("1505.100");
    QTest::newRow("just inside below") << QList<double>{-355.0} << QString();
    QTest::newRow("just outside below") << QList<double>{-355.1} << outside.arg("-355.100");
    // A number this large would take some three hundred digits as a plain decimal, so the message
    // says only that it is above 10000000.
    QTest::newRow("a reply of !1e305") << QList<double>{1e305} << outside.arg("больше 10000000");
}

void TestAccuracyCheck::notATemperature() {
    QFETCH(QList<double>, readings);
    // The working range here is 0 ... 1000 °C, yet the limits expected are those of the sensor's
    // range, -200 ... 1350 °C. Narrowing the working range must not make a reading less plausible.
    const AccuracyCheck check = makeCheck(configuration(0, 1000), {2.0, Unit::Degrees});
    QTEST(check.readingProblem(readings, QLatin1Char('.')).value_or(QString()), "problem");
}

// An output reading off the 0 .. 10 V scale by more than the scale is none.
void TestAccuracyCheck::notAnOutputReading_data() {
    QTest::addColumn<double>("measured");
    QTest::addColumn<QString>("problem"); // empty: a reading
    // The scale is 10 V wide, so a reading may lie up to 10 V outside either end: from -10 V to 20
    // V, both included. The figure in the message has four decimals, the resolution of the output.
    const QString off = "показание выхода %1 В - не показание: оно вне шкалы 0 ... 10 В больше "
                        "чем на всю шкалу";
    QTest::newRow("twice the scale") << 20.0 << QString();
    QTest::newRow("above it") << 20.0001 << off.arg("20.0001");
    QTest::newRow("minus the scale") << -10.0 << QString();
    QTest::newRow("below it") << -10.0001 << off.arg("-10.0001");
    QTest::newRow("1.7e308, whose error would be infinite")
            << 1.7e308 << off.arg("больше 10000000");
}

void TestAccuracyCheck::notAnOutputReading() {
    QFETCH(double, measured);
    // The check has its output turned on and uses type 0, hence the volts in the expected
    // messages.
    const AccuracyCheck check = makeCheck(configuration(0, 1000), {2.0, Unit::Degrees}, {0}, true);
    QTEST(check.outputReadingProblem(measured, QLatin1Char('.')).value_or(QString()), "problem");
}

void TestAccuracyCheck::toleranceNoTransducerNeeds_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("problem"); // empty: taken

    const int degrees = int(Unit::Degrees);
    const int percent = int(Unit::PercentOfSpan);
    // The limit is the widest range among the sensors, not that of the configured one: 1800 °C is
    // taken although this sensor spans 1550 °C and the working range is 1000 °C.
    const QString wide = "Допуск шире самого широкого диапазона датчика (1800 °C)";
    QTest::newRow("°C: the widest range") << 1800.0 << degrees << QString();
    QTest::newRow("°C: wider") << 1800.001 << degrees << wide;
    QTest::newRow("°C: 1e308") << 1e308 << degrees << wide;
    // A tolerance as wide as the whole working range is still taken. The upper limits are
    // inclusive in both units, whereas zero is refused.
    QTest::newRow("%: 100") << 100.0 << percent << QString();
    QTest::newRow("%: above 100") << 100.001 << percent
                                  << QString("Допуск больше 100 % рабочего диапазона");
    QTest::newRow("zero") << 0.0 << percent << QString("Допуск должен быть больше нуля");
}

void TestAccuracyCheck::toleranceNoTransducerNeeds() {
    QFETCH(double, value);
    QFETCH(int, unit);
    QFETCH(QString, problem);
    const AccuracyCheck::Tolerance tolerance{value, Unit(unit)};
    // The tolerance is asked about twice, by itself and as part of a whole check. Both must give
    // the same text, so a caller that tests just the entered tolerance gets the answer the check
    // itself would give.
    QCOMPARE(AccuracyCheck::toleranceProblem(tolerance).value_or(QString()), problem);
    const AccuracyCheck check = makeCheck(configuration(0, 1000), tolerance);
    QCOMPARE(AccuracyCheck::problem(check.header(), check.configuration(), check.method())
                     .value_or(QString()),
             problem);
}

void TestAccuracyCheck::settling_data() {
    QTest::addColumn<QList<double>>("readings");
    QTest::addColumn<bool>("settled");
    // Tolerance 2 °C: the spread may reach 1 °C.
    QTest::newRow("spread of half the tolerance") << QList<double>{100.0, 101.0, 100.5} << true;
    // The spread is 101.01 - 100.0 = 1.01 °C, above the 1 °C allowed. Each reading would be
    // acceptable by itself; settling is about how far apart they lie.
    QTest::newRow("0.01 more") << QList<double>{100.0, 101.01, 100.5} << false;
    // The spread is measured between the largest and the smallest reading whatever their order.
    // Taking the last minus the first would give -1.5 here and wrongly look settled.
    QTest::newRow("largest first") << QList<double>{101.5, 100.0} << false;
    // A single reading has a spread of zero and therefore counts as settled. Waiting for several
    // readings is up to the caller.
    QTest::newRow("one reading") << QList<double>{150.0} << true;
}

void TestAccuracyCheck::settling() {
    QFETCH(QList<double>, readings);
    // The readings are compared with one another and not with a reference: 150 °C settles although
    // the check's only reference is 0 °C.
    const AccuracyCheck check = makeCheck(configuration(-200, 1350), {2.0, Unit::Degrees});
    QTEST(check.settled(readings), "settled");
}

void TestAccuracyCheck::output_data() {
    QTest::addColumn<int>("outputType");
    QTest::addColumn<double>("reference");
    QTest::addColumn<double>("measured");
    QTest::addColumn<double>("expected");
    QTest::addColumn<double>("errorPercent");
    QTest::addColumn<bool>("pass");

    // Working range 0 .. 1000 °C; tolerance 5 °C, that is 0.5 % of the span.
    QTest::newRow("0 - 10 V at a quarter") << 0 << 250.0 << 2.55 << 2.5 << 0.5 << true;
    // (2.551 - 2.5) / 10 V is 0.51 % of full scale, above the 0.5 % that the input's 5 °C
    // translates to.
    QTest::newRow("0 - 10 V 0.001 V more fails") << 0 << 250.0 << 2.551 << 2.5 << 0.51 << false;
    QTest::newRow("0 - 5 mA") << 1 << 250.0 << 1.25 << 1.25 << 0.0 << true;
    // Half of the range calls for 2.5 mA, and -0.03 mA of 5 mA is -0.6 %. The error is relative to
    // the full scale of the output type, so the same difference would weigh less at 20 mA.
    QTest::newRow("0 - 5 mA below") << 1 << 500.0 << 2.47 << 2.5 << -0.6 << false;
    QTest::newRow("0 - 20 mA") << 2 << 750.0 << 15.1 << 15.0 << 0.5 << true;
    // A reference may lie outside the working range as long as the sensor can measure it. The
    // expected output then stops at the end of the scale instead of going below zero, as an
    // unclamped -2 mA would.
    QTest::newRow("below the working range: clamped to 0")
            << 2 << -100.0 << 0.0 << 0.0 << 0.0 << true;
    // Without clamping, 1200 °C would call for 12 V, and a correct output near 10 V would be
    // judged 19.8 % low.
    QTest::newRow("above the working range: clamped to full scale")
            << 0 << 1200.0 << 10.02 << 10.0 << 0.2 << true;
}

void TestAccuracyCheck::output() {
    QFETCH(int, outputType);
    QFETCH(double, reference);
    QFETCH(double, measured);

    const AccuracyCheck check =
            makeCheck(configuration(0, 1000, outputType), {5.0, Unit::Degrees}, {reference}, true);
    // The output is judged in percent even when the tolerance was entered in degrees: 5 °C of a
    // 1000 °C working range is 0.5 %.
    QCOMPARE(check.tolerancePercent(), 0.5);
    // The reference is passed as the only reading, which makes the input's error zero.
    const AccuracyCheck::Point p = check.evaluate(reference, {reference}, measured);
    QVERIFY(p.output);
    QFETCH(double, expected);
    QFETCH(double, errorPercent);
    QVERIFY2(qAbs(p.output->expected - expected) < 1e-12,
             qPrintable(QString::number(p.output->expected, 'g', 17)));
    QVERIFY2(qAbs(p.output->errorPercent - errorPercent) < 1e-9,
             qPrintable(QString::number(p.output->errorPercent, 'g', 17)));
    QTEST(p.output->pass, "pass");
    // The input is exact here, so the point is what its output is.
    QTEST(p.pass, "pass");
}

// The suggested points are the two ends of the working range and its quarters. For -200 ... 1350 a
// quarter is 387.5 °C, which gives 187.5, 575 and 962.5 in between.
void TestAccuracyCheck::defaultReferences_data() {
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<QList<double>>("points");
    QTest::newRow("factory range")
            << -200.0 << 1350.0 << QList<double>{-200, 187.5, 575, 962.5, 1350};
    // A quarter of 333 is 83.25 and three quarters are 249.75. Both are exact halves at the second
    // decimal and go up, to 83.3 and 249.8.
    QTest::newRow("rounded to 0.1") << 0.0 << 333.0 << QList<double>{0, 83.3, 166.5, 249.8, 333};
    // The raw points are -75.375, -50.25 and -25.125. The middle one is the telling case: half
    // away from zero gives -50.3, while rounding half up would give -50.2.
    QTest::newRow("negative quarter rounds away from zero")
            << -100.5 << 0.0 << QList<double>{-100.5, -75.4, -50.3, -25.1, 0};
}

void TestAccuracyCheck::defaultReferences() {
    QFETCH(double, min);
    QFETCH(double, max);
    QTEST(AccuracyCheck::defaultReferences(min, max), "points");
}

void TestAccuracyCheck::refusedPoints_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("error"); // empty: accepted

    // TXA (K) -200 +1350; the window's separator is a comma here.
    QTest::newRow("accepted") << QStringList{"-200", "0", "250,5", "1350"} << QString();
    // The last character is the letter O, not a zero. The message counts points from 1 and quotes
    // the text as it was typed.
    QTest::newRow("not a number") << QStringList{"0", "25O"}
                                  << QString("Точка 2: «25O» - не число");
    // The point is not accepted as a second way to write a decimal, even though \"2.5\" would be a
    // valid number elsewhere.
    QTest::newRow("a point where a comma is due")
            << QStringList{"0", "1", "2.5"} << QString("Точка 3: «2.5» - не число");
    QTest::newRow("outside the sensor's range")
            << QStringList{"0", "100", "1350,1"}
            << QString("Точка 3: 1350,1 °C вне диапазона датчика (-200,0 ... 1350,0 °C)");
    // Duplicates are found by value and not by text: \"100,0\" and \"100\" are the same
    // temperature. The message gives the positions of both.
    QTest::newRow("duplicate") << QStringList{"0", "100", "200", "100,0"}
                               << QString("Точка 4: 100,0 °C уже есть в точке 2");
    QTest::newRow("none") << QStringList{} << QString("Нет ни одной точки проверки");
    // Makes points 0, 10, 20 and so on. At 101 points the last is 1000 °C, still inside the range
    // and with no repeats, so the count is the one thing left to refuse.
    const auto points = [](int count) {
        QStringList rows;
        for (int i = 0; i < count; ++i)
            rows << QString::number(i * 10);
        return rows;
    };
    QTest::newRow("as many as a table takes") << points(AccuracyCheck::MaxPoints) << QString();
    QTest::newRow("one more than a table takes")
            << points(AccuracyCheck::MaxPoints + 1)
            << QString("Точек проверки 101, а в таблице их не больше 100");
}

void TestAccuracyCheck::refusedPoints() {
    QFETCH(QStringList, rows);
    QFETCH(QString, error);
    // The texts are parsed with the given separator for range code 0, the sensor range of
    // configuration().
    const auto references = AccuracyCheck::referencesFromTexts(rows, 0, QLatin1Char(','));
    QCOMPARE(references.error, error);
    // A refused list yields no values at all, not even those before the bad row, so a caller
    // cannot start a check on part of what was entered.
    QCOMPARE(references.values.size(), error.isEmpty() ? rows.size() : 0);
}

// A table goes on from the point that failed; the verdict is the last
// table's, once it is complete; the JSON is what the records keep.
void TestAccuracyCheck::tablesResumeAndVerdict() {
    // Follows one check through a failing table, a passing one and a second run of the latter. The
    // steps build on one another: counts and row positions further down depend on which tables
    // have been recorded by then.
    AccuracyCheck check = makeCheck(configuration(0, 1000), {2.0, Unit::Degrees}, {0, 500, 1000});
    QVERIFY(!AccuracyCheck::problem(check.header(), check.configuration(), check.method()));
    // With no table begun there is still a next point, the first one, but no verdict.
    QCOMPARE(check.nextPoint(), 0);
    QVERIFY(!check.verdict());

    check.beginTable(AccuracyCheck::Phase::AsFound);
    check.record(check.evaluate(0, {0.5, 0.7}));
    // The error of 3 °C fails this point, yet the table moves on: a recorded point counts as done
    // whether or not it passed.
    check.record(check.evaluate(500, {503.0}));
    QCOMPARE(check.nextPoint(), 2);
    // The failed point already settles how this table will end, but the verdict is withheld until
    // all three points are recorded.
    QVERIFY(!check.verdict()); // not complete
    check.record(check.evaluate(1000, {1000.0}));
    QVERIFY(check.complete(AccuracyCheck::Phase::AsFound));
    QCOMPARE(check.verdict(), std::optional<bool>(false));

    check.beginTable(AccuracyCheck::Phase::AsLeft);
    // Each reading is 1 °C high, within the tolerance of 2 °C, so the second table passes where
    // the first did not.
    for (const double r : {0.0, 500.0, 1000.0})
        check.record(check.evaluate(r, {r + 1.0}));
    QCOMPARE(check.verdict(), std::optional<bool>(true));
    QVERIFY(check.table(AccuracyCheck::Phase::AsFound)); // kept beside
    QCOMPARE(check.protocolNumber(),
             QDate::currentDate().toString("yyyyMMdd") + QStringLiteral("-12345"));
    // A sequence number is appended to the protocol number after the serial number.
    check.setSequence(3);
    QVERIFY(check.protocolNumber().endsWith("-12345-3"));

    const QJsonObject found = check.toJson(AccuracyCheck::Phase::AsFound);
    QCOMPARE(found.value("format").toString(), QString("vilan8-check"));
    QCOMPARE(found.value("version").toInt(), 1);
    QCOMPARE(found.value("serial").toString(), QString("12345"));
    QCOMPARE(found.value("phase").toString(), QString("found"));
    QCOMPARE(found.value("tolerance").toObject().value("unit").toString(), QString("C"));
    QCOMPARE(found.value("tolerance").toObject().value("value").toDouble(), 2.0);
    QCOMPARE(found.value("configuration").toObject().value("format").toString(),
             QString("vilan8-configuration"));
    QCOMPARE(found.value("configuration").toObject().value("workingMax").toDouble(), 1000.0);
    const QJsonArray points = found.value("points").toArray();
    QCOMPARE(points.size(), 3);
    const QJsonObject first = points.at(0).toObject();
    // The readings are kept as they were taken, alongside the figures derived from them: (0.5 +
    // 0.7) / 2 = 0.6 °C, which is 0.06 % of 1000 °C.
    QCOMPARE(first.value("readings").toArray(), QJsonArray({0.5, 0.7}));
    QCOMPARE(first.value("mean").toDouble(), 0.6);
    QCOMPARE(first.value("error").toDouble(), 0.6);
    QCOMPARE(first.value("errorPercent").toDouble(), 0.06);
    // isNull() is false for a key that is absent, so the JSON must carry \"output\" with an
    // explicit null when the output was not checked.
    QVERIFY(first.value("output").isNull());
    QCOMPARE(first.value("pass").toBool(), true);
    QCOMPARE(points.at(1).toObject().value("pass").toBool(), false);
    QCOMPARE(found.value("pass").toBool(), false);
    QCOMPARE(check.toJson(AccuracyCheck::Phase::AsLeft).value("pass").toBool(), true);

    // Both tables in one CSV under the check's particulars, a line a point,
    // the readings of a point in one field, every figure at its resolution.
    AccuracyCheck::Header header;
    header.serialNumber = "12345";
    header.verifier = "Петров";
    header.reference = "Эталон-1, №7";
    header.conditions = "20 °C";
    // The header is replaced after the tables were recorded, and the tables stay as they are. The
    // CSV prints these particulars together with the points measured earlier.
    check.setHeader(header);
    // The order of these lines is part of the format. The start comes from the first table and the
    // end from the last one, and a value is put in quotes when it contains the comma that
    // separates fields.
    QList<QByteArray> particulars{
            "Протокол," + check.protocolNumber().toUtf8(),
            "Заводской номер,12345",
            "Начало," + check.table(AccuracyCheck::Phase::AsFound)
                                ->started.toString("yyyy-MM-dd HH:mm:ss")
                                .toUtf8(),
            "Конец," + check.table(AccuracyCheck::Phase::AsLeft)
                               ->finished.toString("yyyy-MM-dd HH:mm:ss")
                               .toUtf8(),
            "Допуск,\"±2 °C, то есть ±0.200 % рабочего диапазона (1000 °C)\"",
            "Поверитель,Петров",
            "Эталон,\"Эталон-1, №7\"",
            "Условия,20 °C"};
    // Each table dated, under its title.
    for (const auto phase : {AccuracyCheck::Phase::AsFound, AccuracyCheck::Phase::AsLeft}) {
        const auto &table = check.table(phase);
        particulars.append((AccuracyCheck::phaseTitle(phase) + ": начата,").toUtf8() +
                           table->started.toString("yyyy-MM-dd HH:mm:ss").toUtf8());
        particulars.append((AccuracyCheck::phaseTitle(phase) + ": закончена,").toUtf8() +
                           table->finished.toString("yyyy-MM-dd HH:mm:ss").toUtf8());
    }
    // An empty line separates the particulars from the table's column titles.
    particulars.append("");
    const QByteArray plain = CheckTableFormat::csv(check);
    // The lines end in CR LF, so splitting at the line feed leaves a carriage return on each of
    // them, which the comparisons below include.
    const QList<QByteArray> csv = plain.split('\n');
    const qsizetype head = particulars.size();
    // After the particulars come one line of titles, six points (three in each table), and an
    // empty piece left by the final line feed.
    QCOMPARE(csv.size(), head + 1 + 6 + 1);
    for (qsizetype i = 0; i < head; ++i)
        QCOMPARE(csv.at(i), particulars.at(i) + '\r');
    QVERIFY(csv.at(head).startsWith("Таблица,Точка,\"Эталон, °C\""));
    QVERIFY(csv.at(head).endsWith(",Результат входа,Результат выхода,Результат\r"));
    // The readings share a field and are parted by a semicolon, which needs no quotes while the
    // comma separates fields. The three empty fields after 0.060 are the output's expected value,
    // measured value and error; the output's verdict is empty too.
    QCOMPARE(csv.at(head + 1),
             QByteArray("До регулировки,1,0.000,0.500;0.700,0.600,0.600,0.060,,,,в допуске,,в "
                        "допуске\r"));
    QVERIFY(csv.at(head + 2).endsWith(",вне допуска,,вне допуска\r"));
    // The first table takes rows head + 1 to head + 3, so the second begins at head + 4 with its
    // own numbering from 1.
    QVERIFY(csv.at(head + 4).startsWith("После регулировки,1,0.000,1.000,"));

    // For a spreadsheet with a decimal comma: the same, with ';', a comma
    // and a byte-order mark.
    const QByteArray excel = CheckTableFormat::csv(check, CheckTableFormat::CsvDialect::Excel);
    QVERIFY(excel.startsWith("\xEF\xBB\xBFПротокол;"));
    // The byte-order mark takes three bytes in UTF-8 and has to be skipped before the first line
    // can be compared.
    const QList<QByteArray> excelLines = excel.mid(3).split('\n');
    QCOMPARE(excelLines.size(), csv.size());
    // The same text was quoted in the other dialect. Here the comma no longer separates fields, so
    // the quotes go, and just the figure 0,200 takes the decimal comma.
    QCOMPARE(excelLines.at(4),
             QByteArray("Допуск;±2 °C, то есть ±0,200 % рабочего диапазона (1000 °C)\r"));
    QCOMPARE(excelLines.at(6), QByteArray("Эталон;Эталон-1, №7\r"));
    // Now the readings need quotes, because the semicolon between them is also the field
    // separator.
    QCOMPARE(excelLines.at(head + 1),
             QByteArray("До регулировки;1;0,000;\"0,500;0,700\";0,600;0,600;0,060;;;;в "
                        "допуске;;в допуске\r"));

    // Begun again, a table starts empty; the CSV keeps the earlier run, said
    // not to count, and the revision stands beside the number.
    check.beginTable(AccuracyCheck::Phase::AsLeft);
    // Starting the phase again resets its progress and withdraws the verdict: the new run is the
    // one that counts, and it is empty until points are recorded.
    QCOMPARE(check.nextPoint(), 0);
    QVERIFY(!check.verdict());
    check.record(check.evaluate(0, {0.1}));
    // A number set explicitly takes the place of the one formed from date, serial number and
    // sequence. The revision follows it after a comma, which is why the CSV puts the field in
    // quotes.
    check.setProtocolNumber("K7QX2M-0005");
    check.setRevision(1);
    const QList<QByteArray> rerun = CheckTableFormat::csv(check).split('\n');
    QCOMPARE(rerun.first(), QByteArray("Протокол,\"K7QX2M-0005, Изм. 1\"\r"));
    // There is one row more than before: three of the first table, three of the earlier run and
    // the single point of the new one.
    QCOMPARE(rerun.size(), csv.size() + 1);
    QVERIFY(rerun.at(head + 4).startsWith(
            "\"После регулировки, прогон 1 из 2 (не учитывается)\",1,0.000,1.000,"));
    // The earlier run keeps its three rows from head + 4, so the new run starts at head + 7. Its
    // first point shows the new reading of 0.1 °C, where the earlier run had 1.0.
    QVERIFY(rerun.at(head + 7).startsWith("\"После регулировки, прогон 2 из 2\",1,0.000,0.100,"));
}

// One rule for the check, the menu and --serial.
void TestAccuracyCheck::serialNumbers_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("problem"); // empty: taken
    QTest::newRow("digits") << QString("1234") << QString();
    // Spaces around the number are tolerated, whereas a space inside it is refused.
    QTest::newRow("spaces around") << QString("  A17-3  ") << QString();
    // The limit of 32 characters is inclusive.
    QTest::newRow("32 characters") << QString(32, 'x') << QString();
    QTest::newRow("33 characters") << QString(33, 'x') << "Заводской номер длиннее 32 символов";
    QTest::newRow("a space inside")
            << QString("12 34") << "В заводском номере не может быть пробелов";
    // The character with code 1 cannot be printed, so it gets a message of its own, different from
    // the one for spaces.
    QTest::newRow("a control character")
            << QString("12\x01") << "В заводском номере есть непечатаемые символы";
}

void TestAccuracyCheck::serialNumbers() {
    QFETCH(QString, serial);
    QFETCH(QString, problem);
    QCOMPARE(serialNumberProblem(serial).value_or(QString()), problem);
    AccuracyCheck::Header header;
    header.serialNumber = serial;
    // This check supplies just a valid configuration and method. Its own serial number plays no
    // part, because the header built above is the one passed to problem().
    const AccuracyCheck check = makeCheck(configuration(0, 1000), {2.0, Unit::Degrees}, {500});
    QCOMPARE(AccuracyCheck::problem(header, check.configuration(), check.method())
                     .value_or(QString()),
             problem);
}

// Worked by hand. Working range 0 .. 1000 °C; the calibrator above;
// readings in steps of 0.01 °C: u(δ) = 0.01 / sqrt(12) = 0.0028868.
// At 500 °C: U(std) = 0.3 + 0.0002 × 500 = 0.4, u(std) = 0.2.
// Two readings 0.2 apart: s = 0.2 / sqrt(2) = 0.1414214 (n - 1), u(A) =
// s / sqrt(2) = 0.1; u = sqrt(0.04 + 0.0000083 + 0.01) = 0.2236254,
// 2u = 0.4472508, U = 0.448 °C (up), 0.0448 % of the span -> 0.045 %.
// Tolerance 2 °C: TUR = 2 / 0.448 = 4.464 -> 4.46; the guard band's edge
// 2 - 0.448 = 1.552 °C. Tolerance 0.2 %: TUR = 0.2 / 0.045 = 4.44; edge
// 0.155 %.
// One reading (u(A) = 0) at 1000 °C: U(std) = 0.5, u = sqrt(0.0625 +
// 0.0000083) = 0.2500167, 2u = 0.5000333, U = 0.501 (up, not 0.500);
// TUR = 2 / 0.501 = 3.992 -> 3.99 (cut), below 4.
// One reading at 500 °C: u = sqrt(0.04 + 0.0000083) = 0.2000208, U =
// 0.401 (up): not below a tolerance of 0.4 °C; TUR = 0.9975 -> 0.99.
void TestAccuracyCheck::uncertaintyAndRule_data() {
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<int>("unit");
    QTest::addColumn<double>("reference");
    QTest::addColumn<QList<double>>("readings");
    QTest::addColumn<double>("uStandard");
    QTest::addColumn<double>("uRepeatability");
    QTest::addColumn<double>("expanded");
    // U is also given as a percentage of the working range and rounded up to three decimals: 0.501
    // °C of 1000 °C is 0.0501 %, stated as 0.051 %.
    QTest::addColumn<double>("expandedPercent");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<bool>("simple");
    QTest::addColumn<bool>("guarded");
    QTest::addColumn<QString>("reason"); // the guarded rule's

    const int degrees = int(Unit::Degrees);
    const int percent = int(Unit::PercentOfSpan);
    const QString none;
    // The reason names the band only for a point that is within the tolerance but not within the
    // tolerance less U.
    const QString band = QStringLiteral("в защитной полосе");
    // Readings 0.1 either side of reference + error.
    const auto around = [](double at) { return QList<double>{at - 0.1, at + 0.1}; };
    QTest::newRow("°C: |error| = tolerance - U passes both")
            << 2.0 << degrees << 500.0 << around(501.552) << 0.2 << 0.1 << 0.448 << 0.045 << 4.46
            << true << true << none;
    // The mean is 501.553, so the error is 1.553 °C against an edge of 1.552 °C. It is still well
    // inside the full tolerance of 2 °C, so the two rules part here.
    QTest::newRow("°C: 0.001 above the band's edge: guarded fails")
            << 2.0 << degrees << 500.0 << around(501.553) << 0.2 << 0.1 << 0.448 << 0.045 << 4.46
            << true << false << band;
    // The error is negative, 498.449 - 500 = -1.551 °C, and its size is what is compared with the
    // edge of 1.552 °C.
    QTest::newRow("°C: 0.001 below it passes")
            << 2.0 << degrees << 500.0 << around(498.449) << 0.2 << 0.1 << 0.448 << 0.045 << 4.46
            << true << true << none;
    QTest::newRow("°C: at the tolerance: simple passes, guarded not")
            << 2.0 << degrees << 500.0 << around(498.0) << 0.2 << 0.1 << 0.448 << 0.045 << 4.46
            << true << false << band;
    // An error of 2.001 °C is out under either rule, so the guard band is not what failed it and
    // the reason stays empty.
    QTest::newRow("°C: beyond the tolerance both fail, no band to name")
            << 2.0 << degrees << 500.0 << around(502.001) << 0.2 << 0.1 << 0.448 << 0.045 << 4.46
            << false << false << none;
    // The error is 1.55 / 1000 = 0.155 %, equal to 0.2 - 0.045. With a tolerance in percent the
    // guard band is worked out in percent, from the figure already rounded up.
    QTest::newRow("%: |error| = tolerance - U, U in % rounded up")
            << 0.2 << percent << 500.0 << around(501.55) << 0.2 << 0.1 << 0.448 << 0.045 << 4.44
            << true << true << none;
    QTest::newRow("%: 0.001 % above: guarded fails (in °C it would pass)")
            << 0.2 << percent << 500.0 << around(501.56) << 0.2 << 0.1 << 0.448 << 0.045 << 4.44
            << true << false << band;
    // The error of 1.0 °C is below the edge of 2 - 0.501 = 1.499 °C, so the guarded rule passes
    // it. A ratio below 4 is reported but does not fail the point.
    QTest::newRow("TUR below 4: one reading, U rounded up, TUR cut")
            << 2.0 << degrees << 1000.0 << QList<double>{1001.0} << 0.25 << 0.0 << 0.501 << 0.051
            << 3.99 << true << true << none;
    // The error is zero and still cannot pass: 0.4 - 0.401 is negative, which leaves no room for
    // any error. The reason differs from the guard band's for that case.
    QTest::newRow("U not below the tolerance: guarded cannot pass")
            << 0.4 << degrees << 500.0 << QList<double>{500.0} << 0.2 << 0.0 << 0.401 << 0.041
            << 0.99 << true << false << QStringLiteral("U ≥ допуска");
}

// Evaluates the same readings under both rules. The budget is checked part by part on the simple
// check; the guarded one is then compared for its verdict, its reason and an equal U.
void TestAccuracyCheck::uncertaintyAndRule() {
    QFETCH(double, tolerance);
    QFETCH(int, unit);
    QFETCH(double, reference);
    QFETCH(QList<double>, readings);
    const AccuracyCheck::Tolerance t{tolerance, Unit(unit)};
    const Configuration c = configuration(0, 1000);
    const AccuracyCheck simple = makeCheck(c, t, {reference}, false, calibrator());
    const AccuracyCheck guarded =
            makeCheck(c, t, {reference}, false, calibrator(), AccuracyCheck::DecisionRule::Guarded);
    // The guarded rule is accepted at the start here because the header carries a standard.
    // ruleWithoutAStandard() covers the refusal.
    QVERIFY(!AccuracyCheck::problem(guarded.header(), c, guarded.method()));

    const AccuracyCheck::Point p = simple.evaluate(reference, readings);
    QVERIFY(p.uncertainty);
    const AccuracyCheck::Uncertainty &u = *p.uncertainty;
    QFETCH(double, uStandard);
    QFETCH(double, uRepeatability);
    // The standard's U is stated for k = 2, so half of it enters the budget: 0.4 °C becomes 0.2 °C
    // at 500 °C.
    QVERIFY(qAbs(u.standard - uStandard) < 1e-12);
    QVERIFY(qAbs(u.resolution - 0.01 / std::sqrt(12.0)) < 1e-12);
    QVERIFY2(qAbs(u.repeatability - uRepeatability) < 1e-9,
             qPrintable(QString::number(u.repeatability, 'g', 17)));
    // The combined figure is held unrounded in the point, hence the narrow margin. Only the
    // expanded U, its percentage and the ratio are compared as rounded figures.
    QVERIFY(qAbs(u.combined - std::sqrt(uStandard * uStandard + 0.01 * 0.01 / 12 +
                                        uRepeatability * uRepeatability)) < 1e-12);
    QTEST(u.expanded, "expanded");
    QTEST(u.expandedPercent, "expandedPercent");
    QTEST(u.ratio, "ratio");
    QTEST(p.inputPass, "simple");
    QVERIFY(p.inputReason.isEmpty());

    const AccuracyCheck::Point g = guarded.evaluate(reference, readings);
    QTEST(g.inputPass, "guarded");
    QCOMPARE(g.pass, g.inputPass);
    QTEST(g.inputReason, "reason");
    // The rule changes the verdict and not the measurement: U is the same whichever rule is used.
    QCOMPARE(g.uncertainty->expanded, u.expanded);
}

// Output 0 - 10 V over 0 .. 1000 °C, tolerance 0.2 % (the output's limit).
// At 500 °C: u(std) = 0.2 °C -> 0.2 × 10 / 1000 = 0.002 V; the meter's
// 0.002 / 2 = 0.001 V; u = sqrt(0.000004 + 0.000001) = 0.0022361 V, 2u =
// 0.0044721, U = 0.0045 V (up), 0.045 % of full scale; TUR = 0.2 / 0.045 =
// 4.44; the band's edge 0.155 %, that is 5.0155 V against 5 V expected.
void TestAccuracyCheck::outputUncertaintyAndRule_data() {
    QTest::addColumn<QString>("meterUnit");
    QTest::addColumn<double>("measured");
    QTest::addColumn<double>("expanded"); // -1: not worked out
    QTest::addColumn<QString>("missing");
    QTest::addColumn<bool>("simple");
    QTest::addColumn<bool>("guarded");
    QTest::addColumn<QString>("reason");

    QTest::newRow("at the band's edge")
            << "В" << 5.0155 << 0.0045 << QString() << true << true << QString();
    QTest::newRow("0.0001 V above it")
            << "В" << 5.0156 << 0.0045 << QString() << true << false << "в защитной полосе";
    // The meter measures another quantity than the output delivers, so its uncertainty cannot be
    // used. The output is exactly right at 5.0 V; the simple rule passes it, while the guarded
    // rule fails it because it has no U to subtract.
    QTest::newRow("a meter of milliamperes on a volts output")
            << "мА" << 5.0 << -1.0 << "измеритель эталона - в мА, выход - в В" << true << false
            << "U не оценена";
    // An empty unit makes calibrator() return a standard without a meter. The outcome matches the
    // row above except for the stated cause.
    QTest::newRow("no meter") << "" << 5.0 << -1.0 << "у эталона нет измерителя выхода" << true
                              << false << "U не оценена";
}

void TestAccuracyCheck::outputUncertaintyAndRule() {
    QFETCH(QString, meterUnit);
    QFETCH(double, measured);
    QFETCH(double, expanded);
    const AccuracyCheck::Tolerance t{0.2, Unit::PercentOfSpan};
    // The input is exact, its U well inside the tolerance.
    const QList<double> readings{500.0};
    // The same measurement is judged under each rule in turn, so a difference between the two
    // verdicts comes from the rule alone.
    for (const auto rule :
         {AccuracyCheck::DecisionRule::Simple, AccuracyCheck::DecisionRule::Guarded}) {
        const AccuracyCheck check =
                makeCheck(configuration(0, 1000, 0), t, {500}, true, calibrator(meterUnit), rule);
        const AccuracyCheck::Point p = check.evaluate(500, readings, measured);
        // Holds for the guarded rule as well: one reading gives U = 0.401 °C, or 0.041 %, and the
        // zero error is below 0.2 - 0.041 = 0.159 %.
        QVERIFY(p.inputPass);
        QVERIFY(p.output);
        const AccuracyCheck::Output &o = *p.output;
        // The marker -1 stands for an output whose U could not be worked out. The point must then
        // have no uncertainty at all, and the cause is given in uncertaintyMissing.
        QCOMPARE(o.uncertainty.has_value(), expanded >= 0);
        if (o.uncertainty) {
            QVERIFY(qAbs(o.uncertainty->meter - 0.001) < 1e-15);
            QVERIFY(qAbs(o.uncertainty->standard - 0.002) < 1e-15);
            QCOMPARE(o.uncertainty->expanded, expanded);
            QCOMPARE(o.uncertainty->expandedPercent, 0.045);
            QCOMPARE(o.uncertainty->ratio, 4.44);
        }
        // The cause is recorded under the simple rule too, where it does not affect the verdict.
        QTEST(o.uncertaintyMissing, "missing");
        const bool guarded = rule == AccuracyCheck::DecisionRule::Guarded;
        QTEST(o.pass, guarded ? "guarded" : "simple");
        QCOMPARE(p.pass, o.pass);
        if (guarded)
            QTEST(o.reason, "reason");
        else
            QVERIFY(o.reason.isEmpty());
    }
}

// No U without a standard (none is counted as 0): the simple rule judges as
// ever, the guarded one is refused at the start.
void TestAccuracyCheck::ruleWithoutAStandard() {
    const Configuration c = configuration(0, 1000);
    const AccuracyCheck simple = makeCheck(c, {2.0, Unit::Degrees}, {500}, true);
    // Both parts sit on the limit: 2.0 °C for the input, and (5.02 - 5) / 10 V = 0.2 % for the
    // output, which is what 2 °C of 1000 °C comes to.
    const AccuracyCheck::Point p = simple.evaluate(500, {502.0}, 5.02);
    QVERIFY(!p.uncertainty);
    QVERIFY(p.inputPass);
    QVERIFY(!p.output->uncertainty);
    QCOMPARE(p.output->uncertaintyMissing, QString("нет эталона из реестра"));
    QVERIFY(p.output->pass);

    AccuracyCheck::Method method = simple.method();
    method.rule = AccuracyCheck::DecisionRule::Guarded;
    QCOMPARE(AccuracyCheck::problem(simple.header(), c, method).value_or(QString()),
             QString("Принятие с защитной полосой требует эталона из реестра: без его "
                     "неопределённости защитную полосу не определить"));
    // Back to the simple rule, so that the missing standard no longer stands in the way and the
    // refusal expected below is that of the resolution.
    method.rule = AccuracyCheck::DecisionRule::Simple;
    // NaN is there because it compares false with everything: a test for \"less than or equal to
    // zero\" would let it through.
    for (const double bad : {0.0, -0.01, qQNaN()}) {
        method.readingResolution = bad;
        QCOMPARE(AccuracyCheck::problem(simple.header(), c, method).value_or(QString()),
                 QString("Разрешение отсчёта должно быть больше нуля"));
    }
}

// The rule, the resolution, the standard, U and TUR go into the JSON and
// come back; a table of before them reads as simple at 0.01 °C.
void TestAccuracyCheck::uncertaintyInTheJson() {
    AccuracyCheck check = makeCheck(configuration(0, 1000, 0), {0.2, Unit::PercentOfSpan}, {500},
                                    true, calibrator(), AccuracyCheck::DecisionRule::Guarded);
    check.beginTable(AccuracyCheck::Phase::AsFound);
    // The mean is 501.55 °C, an error of 0.155 %, just on the guard band's edge, so the input
    // passes. The output's 0.156 % is just past the same edge and fails the point and the table.
    check.record(check.evaluate(500, {501.45, 501.65}, 5.0156));
    const QJsonObject json = check.toJson(AccuracyCheck::Phase::AsFound);
    QCOMPARE(json.value("rule").toString(), QString("guarded"));
    QCOMPARE(json.value("readingResolution").toDouble(), 0.01);
    QCOMPARE(json.value("standard").toObject(), calibrator().toJson());
    const QJsonObject point = json.value("points").toArray().at(0).toObject();
    QCOMPARE(point.value("U").toDouble(), 0.448);
    QCOMPARE(point.value("UPercent").toDouble(), 0.045);
    QCOMPARE(point.value("TUR").toDouble(), 4.44);
    const QJsonObject parts = point.value("uncertainty").toObject();
    QCOMPARE(parts.value("standard").toDouble(), 0.2);
    // The parts of U are written with four decimals: 0.0028868 becomes 0.0029 and 0.2236254
    // becomes 0.2236. U itself was worked out from the unrounded parts.
    QCOMPARE(parts.value("resolution").toDouble(), 0.0029);
    QCOMPARE(parts.value("repeatability").toDouble(), 0.1);
    QCOMPARE(parts.value("combined").toDouble(), 0.2236);
    QVERIFY(point.value("inputReason").isNull());
    QCOMPARE(point.value("inputPass").toBool(), true);
    const QJsonObject output = point.value("output").toObject();
    QCOMPARE(output.value("U").toDouble(), 0.0045);
    QCOMPARE(output.value("UPercent").toDouble(), 0.045);
    QCOMPARE(output.value("TUR").toDouble(), 4.44);
    QVERIFY(output.value("uncertaintyMissing").isNull());
    QCOMPARE(output.value("reason").toString(), QString("в защитной полосе"));
    QCOMPARE(json.value("pass").toBool(), false);

    // The CSV: the standard, the rule and the resolution among the
    // particulars, the parts of U, U and TUR in the row.
    const QList<QByteArray> csv = CheckTableFormat::csv(check).split('\n');
    // Eight particulars come first, numbered 0 to 7, and keep their lines although most were left
    // empty in this check. The three lines about the standard, the rule and the resolution follow
    // them; a check without a standard has none of these.
    QVERIFY2(csv.at(8).startsWith("Эталон из реестра,\""), csv.at(8).constData());
    QCOMPARE(csv.at(9), QByteArray("Правило принятия решения,\"Принятие с защитной полосой — точка "
                                   "в допуске, только когда её погрешность по модулю не больше "
                                   "допуска, уменьшенного на расширенную неопределённость U; при "
                                   "U не меньше допуска точка в допуске быть не может.\"\r"));
    QCOMPARE(csv.at(10), QByteArray("Разрешение отсчёта,0.01 °C\r"));
    QVERIFY(csv.at(11).startsWith("До регулировки: начата,"));
    QVERIFY(csv.at(12).startsWith("До регулировки: закончена,"));
    QVERIFY(csv.at(14).contains("\"u повторяемости, °C\",\"u суммарная, °C\",\"U (k = 2), "
                                "°C\",TUR,"));
    // In order after the error of 0.155 %: the standard's, the resolution's and the
    // repeatability's part, their combination, U and TUR; then the output as expected, measured,
    // error, U and TUR; then the three verdicts. The failed output has its reason in brackets,
    // while the overall verdict does not repeat it.
    QCOMPARE(csv.at(15), QByteArray("До регулировки,1,500.000,501.450;501.650,501.550,1.550,0.155,"
                                    "0.2000,0.0029,0.1000,0.2236,0.448,4.44,5.0000,5.0156,0.156,"
                                    "0.0045,4.44,в допуске,вне допуска (в защитной полосе),вне "
                                    "допуска\r"));

    AccuracyCheck::Phase phase;
    QString error;
    const auto back = AccuracyCheck::fromJson(json, &phase, &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(back->method().rule, AccuracyCheck::DecisionRule::Guarded);
    QCOMPARE(back->header().standard, std::optional(calibrator()));
    // The check read back must write the same JSON, so nothing that is stored may be lost or
    // rounded a second time with a different result.
    QCOMPARE(back->toJson(AccuracyCheck::Phase::AsFound), json);

    // A table of before: no keys; nothing worked out, the simple rule.
    QJsonObject older = json;
    // Only the keys at the top level are removed. The points in this JSON still hold their U, TUR
    // and guarded verdicts, which matters for what is expected below.
    for (const char *key : {"rule", "readingResolution", "standard"})
        older.remove(key);
    const auto old = AccuracyCheck::fromJson(older, &phase, &error);
    QVERIFY2(old, qPrintable(error));
    QCOMPARE(old->method().rule, AccuracyCheck::DecisionRule::Simple);
    QCOMPARE(old->method().readingResolution, 0.01);
    const QJsonObject oldPoint =
            old->toJson(AccuracyCheck::Phase::AsFound).value("points").toArray().at(0).toObject();
    // The figures are gone although the points still contained them, so reading a table works its
    // points out anew from the readings instead of trusting the stored results. With no standard
    // there is nothing to derive U from.
    for (const char *key : {"U", "UPercent", "TUR", "uncertainty"})
        QVERIFY2(oldPoint.value(key).isNull(), key);
    // The stored verdict was a failure under the guarded rule. Judged by the simple rule, the
    // output's 0.156 % is within 0.2 %, and the point passes.
    QCOMPARE(oldPoint.value("pass").toBool(), true);

    // A guarded check cannot lose its standard on the way.
    QJsonObject lost = json;
    // An explicit null this time, with the rule still guarded. Reading applies the same demand for
    // a standard as starting a check does, and the message comes back through error.
    lost.insert("standard", QJsonValue());
    QVERIFY(!AccuracyCheck::fromJson(lost, &phase, &error));
    QVERIFY2(error.contains("требует эталона"), qPrintable(error));
}

void TestAccuracyCheck::figuresAlwaysPlain_data() {
    QTest::addColumn<Configuration>("configuration");
    QTest::addColumn<double>("scale"); // of the standard's figures: 1 is the register's largest
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QList<double>>("references");
    QTest::newRow("largest, the whole range, V")
            << configuration(-200, 1350, 0) << 1.0 << "В" << QList<double>{-200, 0, 1350};
    // A narrow working range drives the percentages up: with a span of 1 °C, each degree of U is
    // 100 % of it.
    QTest::newRow("largest, a 1 °C range, mA")
            << configuration(0, 1, 1) << 1.0 << "мА" << QList<double>{0, 1};
    // The opposite extreme, where number formatting tends to switch to forms such as 1e-12.
    QTest::newRow("tiny, V") << configuration(0, 1000, 0) << 1e-12 << "В"
                             << QList<double>{0, 1000};
}

// With the largest figures the register takes (and the tiniest), every
// figure of a check is a number written as a plain decimal: in its JSON,
// in the CSV and in the cells of the terminal and the protocol.
void TestAccuracyCheck::figuresAlwaysPlain() {
    // The fetched variable hides the helper function of the same name for the rest of this test.
    QFETCH(Configuration, configuration);
    QFETCH(double, scale);
    QFETCH(QString, unit);
    QFETCH(QList<double>, references);
    ReferenceStandard standard = calibrator(unit);
    standard.constant = ReferenceStandard::MaxConstant * scale;
    standard.perDegree = ReferenceStandard::MaxPerDegree * scale;
    standard.meterUncertainty = ReferenceStandard::MaxMeter * scale;
    // The register's own check must accept these figures, otherwise the test would cover a
    // standard that could not occur.
    QVERIFY(!standard.problem());
    // The tolerance of 0.001 °C is tiny beside the largest U, which pushes TUR towards zero. That
    // is a second source of extreme figures.
    AccuracyCheck check = makeCheck(configuration, {0.001, Unit::Degrees}, references, true,
                                    standard, AccuracyCheck::DecisionRule::Guarded);
    check.beginTable(AccuracyCheck::Phase::AsFound);
    // The two readings lie 0.5 °C either side of the reference, so the error is zero while the
    // repeatability is not: s = 0.7071, u(A) = 0.5 °C. The output of 4.0 is on the scale of both
    // types used here, 10 V and 5 mA.
    for (const double r : references)
        check.record(check.evaluate(r, {r + 0.5, r - 0.5}, 4.0));
    const QJsonObject json = check.toJson(AccuracyCheck::Phase::AsFound);
    for (const QJsonValue &value : json.value("points").toArray()) {
        const QJsonObject point = value.toObject();
        const QJsonObject output = point.value("output").toObject();
        // Both conditions are needed: isDouble() rejects a figure that is null or missing, and
        // isfinite() rejects an infinity, which a QJsonValue can hold but JSON text cannot
        // express.
        for (const QJsonValue &figure : {point.value("U"), point.value("UPercent"),
                                         point.value("TUR"), output.value("U"),
                                         output.value("UPercent"), output.value("TUR")})
            QVERIFY2(figure.isDouble() && std::isfinite(figure.toDouble()),
                     QJsonDocument(point).toJson().constData());
    }
    // Outside its strings, no digit of the text is followed by an exponent.
    static const QRegularExpression strings(R"("(?:[^"\\]|\\.)*")");
    // A digit before an \"e\" is enough here because the strings are taken out first. Otherwise
    // the standard's id would match, since it contains \"0e0\".
    static const QRegularExpression exponent(R"([0-9.][eE])");
    // Qt may write very large or small numbers with an exponent, so its text is passed through
    // plainJsonNumbers() before it is examined.
    const QString text =
            QString::fromUtf8(plainJsonNumbers(QJsonDocument(json).toJson(QJsonDocument::Compact)));
    QVERIFY2(!QString(text).remove(strings).contains(exponent), qPrintable(text));
    // Writing the numbers out in full must not change them: the text parsed again has to equal the
    // original object.
    QCOMPARE(QJsonDocument::fromJson(text.toUtf8()).object(), json);

    // For the CSV and the cells the strings are not removed, so the pattern is stricter and wants
    // a digit after the \"e\", with or without a sign. It also finds \"inf\" and \"nan\" as whole
    // words in either case.
    static const QRegularExpression notPlain(R"([0-9.][eE][-+]?[0-9]|\b(inf|nan)\b)",
                                             QRegularExpression::CaseInsensitiveOption);
    const QString csv = QString::fromUtf8(CheckTableFormat::csv(check));
    QVERIFY2(!csv.contains(notPlain), qPrintable(csv));
    using View = CheckTableFormat::View;
    // The cells are formatted separately for each view, so both are walked column by column and
    // point by point, with a decimal comma this time.
    for (const View view : {View::Terminal, View::Protocol}) {
        const auto &points = check.table(AccuracyCheck::Phase::AsFound)->points;
        for (qsizetype i = 0; i < points.size(); ++i)
            for (const auto column : CheckTableFormat::columns(view, true, true)) {
                const QString cell = CheckTableFormat::cell(column, view, points.at(i), int(i),
                                                            AccuracyCheck::Phase::AsFound, ',');
                QVERIFY2(!cell.contains(notPlain), qPrintable(cell));
            }
    }
}

// Runs the tests without creating an application object, so nothing tested here may depend on one
// or on an event loop. The moc file is included after it because the Q_OBJECT class is declared in
// this source and not in a header.
QTEST_APPLESS_MAIN(TestAccuracyCheck)
#include "tst_accuracycheck.moc"
