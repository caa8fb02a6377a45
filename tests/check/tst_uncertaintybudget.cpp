// The laboratory's uncertainty budget, worked by hand: each distribution's
// divisor, ν_eff and k, the cold-junction term turning a point, the
// standard's drift, the output's own parts, the false-accept risk, U to two
// digits deciding as printed, and the budget kept through the table's JSON.
#include "check/accuracycheck.h"
#include "check/checktableformat.h"
#include "check/referencestandard.h"
#include "check/uncertaintybudget.h"

#include <QJsonArray>
#include <QTest>

#include <cmath>

namespace {

using Distribution = UncertaintyContribution::Distribution;
using Rule = AccuracyCheck::DecisionRule;

// The part of a reading's step of 0.01 °C: half a step, 0.005, taken as rectangular is 0.005 / √3
// = 0.01 / √12 = 0.00289 °C. It is in every combined figure worked out below.
const double kResolution = 0.01 / std::sqrt(12.0);

// TXA (K), working range 0 .. 1000 °C, output 0 - 10 V.
Configuration configuration() {
    Configuration c;
    c.rangeCode = 0;
    // The span of 1000 °C over 10 V sets two factors used below: 0.01 V for each °C of the output,
    // and 0.1 % of the range for each °C.
    c.workingMin = 0;
    c.workingMax = 1000;
    c.outputType = 0;
    return c;
}

// U = constant (k = 2 unless the certificate says otherwise), a meter of
// 0.002 V.
ReferenceStandard calibrator(double constant) {
    ReferenceStandard s;
    // Fixed ids, so that the same standard is the same in every table made from it.
    s.id = QUuid(QStringLiteral("6a1f0e0c-3d52-4c1b-9a55-0b7f2f1c0a01"));
    s.version = QUuid(QStringLiteral("6a1f0e0c-3d52-4c1b-9a55-0b7f2f1c0a02"));
    s.name = QStringLiteral("Калибратор КТ-500");
    s.serial = QStringLiteral("17");
    s.validUntil = QDate(2030, 1, 1);
    // perDegree is left alone and counts as zero, so U is the same at every temperature.
    s.constant = constant;
    s.meterUnit = QStringLiteral("В");
    s.meterUncertainty = 0.002;
    return s;
}

// The defaults are a certificate's usual terms: k = 2, the quantity counted once, and no degrees
// of freedom given, which means infinitely many. k divides the value in a normal distribution
// only; the others have divisors of their own.
UncertaintyContribution contribution(const QString &name, double value, Distribution d,
                                     double k = 2, double sensitivity = 1,
                                     std::optional<double> dof = std::nullopt) {
    UncertaintyContribution c;
    c.name = name;
    c.value = value;
    c.distribution = d;
    c.k = k;
    c.sensitivity = sensitivity;
    c.degreesOfFreedom = dof;
    return c;
}

// Builds a check with the single reference 500 °C. Bad input is not refused here:
// AccuracyCheck::problem is asked separately, which lets badContributionsNamed build a check with
// a faulty budget.
AccuracyCheck makeCheck(const ReferenceStandard &standard, const AccuracyCheck::Method::Budget &b,
                        Rule rule = Rule::Guarded, double tolerance = 1, bool output = false) {
    AccuracyCheck::Method method;
    method.tolerance = {tolerance, AccuracyCheck::ToleranceUnit::Degrees};
    method.references = {500};
    method.rule = rule;
    method.outputCheck = output;
    method.budget = b;
    AccuracyCheck::Header header;
    header.serialNumber = QStringLiteral("12345");
    header.standard = standard;
    return AccuracyCheck(header, configuration(), method);
}

AccuracyCheck::Method::Budget budget(QList<UncertaintyContribution> contributions = {}) {
    // newBudget turns the budget on. A default Budget means a check without one, and the tests use
    // that for the tables made before budgets.
    AccuracyCheck::Method::Budget b = AccuracyCheck::newBudget();
    b.contributions = contributions;
    // The day up to which a standard's drift is counted. Fixed, as otherwise the drift would grow
    // with the date of the run.
    b.day = QDate(2026, 1, 1);
    return b;
}

// NaN compares false and so is near nothing: a figure that could not be worked out fails the test.
bool near(double a, double b, double within = 1e-9) {
    return std::abs(a - b) < within;
}

} // namespace

// Lets a contribution be a column of a QTest data table.
Q_DECLARE_METATYPE(UncertaintyContribution)

class TestUncertaintyBudget : public QObject {
    Q_OBJECT
private slots:
    void distributions_data();
    void distributions();
    void coverageFactor_data();
    void coverageFactor();
    void pointBudget_data();
    void pointBudget();
    void coldJunctionTurnsThePoint();
    void standardsDrift();
    void outputsOwnParts();
    void falseAcceptRisk_data();
    void falseAcceptRisk();
    void twoDigitsDecideAsPrinted();
    void budgetKeptInTheTable();
    void csvCarriesTheBudget();
    void badContributionsNamed_data();
    void badContributionsNamed();
};

void TestUncertaintyBudget::distributions_data() {
    QTest::addColumn<UncertaintyContribution>("c");
    QTest::addColumn<double>("standard");

    // The value is an expanded uncertainty and is divided by its own k: 0.2 / 2 here and 0.3 / 3
    // in the next row give the same 0.1.
    QTest::newRow("normal, k = 2") << contribution("n", 0.2, Distribution::Normal) << 0.1;
    QTest::newRow("normal, k = 3") << contribution("n", 0.3, Distribution::Normal, 3) << 0.1;
    QTest::newRow("rectangular: a / sqrt 3")
            << contribution("r", 0.2, Distribution::Rectangular) << 0.11547005383792516;
    QTest::newRow("triangular: a / sqrt 6")
            << contribution("t", 0.2, Distribution::Triangular) << 0.08164965809277261;
    // The smallest divisor of the three shapes, so the same ±0.2 weighs more here than as
    // rectangular or triangular.
    QTest::newRow("U-shaped: a / sqrt 2")
            << contribution("u", 0.2, Distribution::UShaped) << 0.1414213562373095;
    // 0.1 / √3 × 2 = 0.11547. standard() includes the sensitivity already, so whoever sums the
    // parts must not multiply by it again.
    QTest::newRow("a negative sensitivity counts by its size")
            << contribution("c", 0.1, Distribution::Rectangular, 2, -2) << 0.11547005383792516;
}

void TestUncertaintyBudget::distributions() {
    QFETCH(UncertaintyContribution, c);
    QFETCH(double, standard);
    // Far closer than near's default, as this is one division and one root. 17 digits show a
    // double exactly, so a miss can be read from the message.
    QVERIFY2(near(c.standard(), standard, 1e-15),
             qPrintable(QString::number(c.standard(), 'g', 17)));
}

// Student's t at 95.45 % as GUM's table G.2 gives it; ν_eff truncated.
void TestUncertaintyBudget::coverageFactor_data() {
    QTest::addColumn<QList<double>>("u");
    QTest::addColumn<QList<double>>("dof"); // 0: infinite
    QTest::addColumn<int>("nu");            // 0: infinite
    QTest::addColumn<double>("k");

    QTest::newRow("every term infinite: k = 2.00")
            << QList<double>{0.1, 0.2} << QList<double>{0, 0} << 0 << 2.0;
    // With one degree of freedom k is 13.97: a fixed 2 would make U about seven times too small.
    QTest::newRow("one term of 1 degree") << QList<double>{0.1} << QList<double>{1} << 1 << 13.97;
    QTest::newRow("one term of 2") << QList<double>{0.1} << QList<double>{2} << 2 << 4.53;
    QTest::newRow("one term of 10") << QList<double>{0.1} << QList<double>{10} << 10 << 2.28;
    QTest::newRow("one term of 100") << QList<double>{0.1} << QList<double>{100} << 100 << 2.03;
    // Five noisy readings (ν = 4) beside a good standard: ν_eff 7.8 -> 7.
    QTest::newRow("7.8 truncated to 7")
            << QList<double>{0.1, 0.06296221123633558} << QList<double>{4, 0} << 7 << 2.43;
    // The formula gives about 4 × 10⁸ here, and this counts as infinite: the result is empty and
    // not a huge number. In pointBudget 4411 is still given as a number.
    QTest::newRow("large ν_eff: 2.00")
            << QList<double>{0.01, 1.0} << QList<double>{4, 0} << 0 << 2.0;
}

void TestUncertaintyBudget::coverageFactor() {
    QFETCH(QList<double>, u);
    QFETCH(QList<double>, dof);
    // The rows write 0 for infinitely many degrees, since a column has no empty value. Here it
    // becomes an empty optional, the form Coverage takes.
    QList<Coverage::Term> terms;
    for (qsizetype i = 0; i < u.size(); ++i)
        terms.append({u.at(i), dof.at(i) > 0 ? std::optional(dof.at(i)) : std::nullopt});
    const auto degrees = Coverage::effectiveDegrees(terms);
    QTEST(degrees.value_or(0), "nu");
    // Takes the degrees just found, empty included, and gives k to two decimals, as the rows have
    // it.
    QTEST(Coverage::coverageFactor(degrees), "k");
}

// At 500 °C, tolerance 1 °C: the figures of a point through the check.
void TestUncertaintyBudget::pointBudget_data() {
    QTest::addColumn<double>("constant");
    QTest::addColumn<QList<UncertaintyContribution>>("contributions");
    QTest::addColumn<QList<double>>("readings");
    QTest::addColumn<double>("combined");
    QTest::addColumn<int>("nu"); // 0: infinite
    QTest::addColumn<double>("k");
    QTest::addColumn<double>("expanded");

    // u_A = 0.1414 (s = 0.3162, n = 5), u(std) = 0.089, u(res) = 0.00289:
    // u = 0.16712, ν_eff = 4 (u / u_A)^4 = 7.80 -> 7, k = 2.43, U = 0.407
    // (with k = 2 it would be 0.335).
    QTest::newRow("noisy readings, good standard: k 2.43")
            << 0.178 << QList<UncertaintyContribution>{}
            << QList<double>{499.8, 500.0, 500.2, 500.4, 499.6} << 0.16712071485405708 << 7 << 2.43
            << 0.407;
    // Every distribution: 0.15, 0.00289, 0.05, 0.11547, 0.08165, 0.07071,
    // and 0.5 × 0.3 / 3 = 0.05 of 10 degrees: u = 0.22915, ν_eff = 4411,
    // k = 2.00, U = 0.459.
    QTest::newRow("every distribution")
            << 0.3
            << QList<UncertaintyContribution>{contribution("normal", 0.1, Distribution::Normal),
                                              contribution("rectangular", 0.2,
                                                           Distribution::Rectangular),
                                              contribution("triangular", 0.2,
                                                           Distribution::Triangular),
                                              contribution("U", 0.1, Distribution::UShaped),
                                              contribution("normal, k 3, c -0.5, 10 degrees", 0.3,
                                                           Distribution::Normal, 3, -0.5, 10)}
            << QList<double>{500.0, 500.0, 500.0, 500.0, 500.0} << 0.2291469688504156 << 4411 << 2.0
            << 0.459;
    // The README's worked example: u = 0.23763, ν_eff = 31.9 -> 31, k = 2.08,
    // U = 0.4943 -> 0.495.
    QTest::newRow("the README's example")
            << 0.3
            << QList<UncertaintyContribution>{contribution("Компенсация холодного спая", 0.2,
                                                           Distribution::Rectangular),
                                              contribution("Провода и ЭДС", 0.05,
                                                           Distribution::Normal, 2, 1, 8)}
            << QList<double>{499.8, 500.0, 500.2, 500.4, 499.6} << 0.23762715894161676 << 31 << 2.08
            << 0.495;
}

void TestUncertaintyBudget::pointBudget() {
    QFETCH(double, constant);
    QFETCH(QList<UncertaintyContribution>, contributions);
    QFETCH(QList<double>, readings);
    const AccuracyCheck check =
            makeCheck(calibrator(constant), budget(contributions), Rule::Simple, 2);
    // A row with input the check would refuse stops here, with no figures compared.
    QVERIFY(!AccuracyCheck::problem(check.header(), check.configuration(), check.method()));
    const AccuracyCheck::Point p = check.evaluate(500, readings);
    QVERIFY(p.uncertainty);
    QFETCH(double, combined);
    // The combined figure is kept unrounded, so it is compared closely; k and U are rounded values
    // and are compared as such.
    QVERIFY2(near(p.uncertainty->combined, combined, 1e-12),
             qPrintable(QString::number(p.uncertainty->combined, 'g', 17)));
    QFETCH(int, nu);
    QCOMPARE(p.uncertainty->degrees.value_or(0), nu);
    QTEST(p.uncertainty->k, "k");
    QTEST(p.uncertainty->expanded, "expanded");
    // One part for each contribution of the budget. The standard, the resolution and the
    // repeatability have fields of their own and are not in this list, which is empty in the first
    // row.
    QCOMPARE(p.uncertainty->contributions.size(), contributions.size());
}

// Error 0.65 °C, tolerance 1 °C, guarded. Without the cold junction: u =
// sqrt(0.15² + 0.00289²) = 0.15003, U = 0.301, accepted up to 0.699. With
// ±0.2 °C rectangular: u = 0.18932, U = 0.379, accepted up to 0.621.
void TestUncertaintyBudget::coldJunctionTurnsThePoint() {
    // Equal readings, so the repeatability is zero and only the cold junction differs between the
    // two checks.
    const QList<double> readings(5, 500.65);
    const AccuracyCheck without = makeCheck(calibrator(0.3), budget());
    const AccuracyCheck::Point before = without.evaluate(500, readings);
    // 2 × 0.15003 = 0.30006 is rounded up to 0.301. The guarded limit is the tolerance less this
    // rounded U, 1 - 0.301 = 0.699, and 0.65 is within it.
    QCOMPARE(before.uncertainty->expanded, 0.301);
    QCOMPARE(before.acceptance.value(), 0.699);
    QVERIFY(before.inputPass);

    const AccuracyCheck with = makeCheck(
            calibrator(0.3),
            budget({contribution("Компенсация холодного спая", 0.2, Distribution::Rectangular)}));
    const AccuracyCheck::Point after = with.evaluate(500, readings);
    QCOMPARE(after.uncertainty->expanded, 0.379);
    // 2 × 0.18932 = 0.37864 becomes 0.379, and 1 - 0.379 = 0.621 is now less than the error of
    // 0.65.
    QCOMPARE(after.acceptance.value(), 0.621);
    QVERIFY(!after.inputPass);
    // The error is still within the tolerance of 1 °C but above 0.621. The reason tells this case
    // from an error beyond the tolerance.
    QCOMPARE(after.inputReason, QStringLiteral("в защитной полосе"));
    // The risk is that of a false acceptance, so a point that is not accepted has none.
    QVERIFY(!after.risk);
}

// 0.1 °C a year, rectangular, from 2025-01-01 to the check's 2026-01-01:
// 0.1 × 365 / 365.25 = 0.09993 °C, u = 0.05770; with u(std) 0.15, U = 0.322.
// A certificate of 10 degrees gives u(std) = 0.3 / 2.28 and ν_eff 10.
void TestUncertaintyBudget::standardsDrift() {
    ReferenceStandard drifting = calibrator(0.3);
    // The drift is counted from the certificate's date up to the day asked for, so it needs this
    // date as well as the rate.
    drifting.certificateDate = QDate(2025, 1, 1);
    drifting.driftPerYear = 0.1;
    QVERIFY(!drifting.problem());
    const auto drift = drifting.driftOn(QDate(2026, 1, 1));
    QVERIFY(drift);
    QVERIFY(near(drift->value, 0.0999315537303217));
    const AccuracyCheck::Point p =
            makeCheck(drifting, budget()).evaluate(500, QList<double>(5, 500));
    // The point takes the day from the budget, 2026-01-01, and divides the drift by √3: 0.09993 /
    // √3 = 0.05770.
    QVERIFY(near(p.uncertainty->drift, 0.057695509446738784));
    QCOMPARE(p.uncertainty->expanded, 0.322);
    // Before the certificate's date nothing has drifted.
    QCOMPARE(drifting.driftOn(QDate(2024, 6, 1))->value, 0.0);

    ReferenceStandard tenDegrees = calibrator(0.3);
    tenDegrees.certificateDegrees = 10;
    const AccuracyCheck::Point q =
            makeCheck(tenDegrees, budget()).evaluate(500, QList<double>(5, 500));
    // With 10 degrees the certificate's own k is 2.28 and not 2, so its U of 0.3 is divided by
    // that: u = 0.1316 °C.
    QVERIFY(near(q.uncertainty->standard, 0.3 / 2.28));
    // The resolution adds so little that ν_eff is 10.01, cut to 10. k is then 2.28 again and k u =
    // 0.30007, rounded up to 0.301.
    QCOMPARE(q.uncertainty->degrees.value_or(0), 10);
    QCOMPARE(q.uncertainty->k, 2.28);
    QCOMPARE(q.uncertainty->expanded, 0.301);

    // Through the JSON, as the register keeps it; an entry without the
    // terms writes none of them.
    QString why;
    const auto back = ReferenceStandard::fromJson(drifting.toJson(), &why);
    QVERIFY2(back, qPrintable(why));
    // All fields are compared, so a term left out on writing or reading shows here.
    QCOMPARE(*back, drifting);
    QVERIFY(!calibrator(0.3).toJson().contains(QStringLiteral("certificateTerms")));
    drifting.certificate = QStringLiteral("345/26");
    QCOMPARE(ReferenceStandard::fromJson(drifting.toJson())->certificate, drifting.certificate);
}

// Output 0 - 10 V at 500 °C, U(std) 0.4 °C: 0.002 V; meter 0.001 V; its
// reading's step 0.0001 / sqrt 12; the readings' u_A = 0.03742 °C × 0.01.
// u = 0.0022673 V, U = 0.0046 V (before: 2 × 0.0022361 -> 0.0045).
void TestUncertaintyBudget::outputsOwnParts() {
    const QList<double> readings{500.0, 500.1, 500.2, 500.1, 500.0};
    // A default Budget: the output is reckoned with the standard and the meter only, and with k =
    // 2.
    AccuracyCheck::Method::Budget old;
    const AccuracyCheck before = makeCheck(calibrator(0.4), old, Rule::Simple, 1, true);
    const AccuracyCheck::Point b = before.evaluate(500, readings, 5.0);
    // √(0.002² + 0.001²) = 0.0022361 V, where 0.002 is the standard's 0.2 °C × 0.01 and 0.001 is
    // half the meter's 0.002. Doubled it is 0.00447, rounded up to 0.0045: volts keep four
    // decimals.
    QCOMPARE(b.output->uncertainty->expanded, 0.0045);
    QCOMPARE(b.output->uncertainty->resolution, 0.0);
    QCOMPARE(b.output->uncertainty->repeatability, 0.0);

    const AccuracyCheck after = makeCheck(calibrator(0.4), budget(), Rule::Simple, 1, true);
    const AccuracyCheck::Point a = after.evaluate(500, readings, 5.0);
    const AccuracyCheck::Uncertainty &u = *a.output->uncertainty;
    QVERIFY(near(u.resolution, 0.0001 / std::sqrt(12.0), 1e-15));
    // The scatter is that of the temperature readings, as there is one measured output only. The
    // slope, 10 V over 1000 °C, turns it into volts.
    QVERIFY(near(u.repeatability, 0.037416573867738806 * 0.01, 1e-12));
    QVERIFY(near(u.combined, 0.0022673405860905256, 1e-12));
    // The readings' 4 degrees weigh little beside the other parts: ν_eff comes to over 5000, so k
    // stays 2.00.
    QCOMPARE(u.k, 2.0);
    QCOMPARE(u.expanded, 0.0046);
    // Of the output's span: 0.0046 V of 10 V is 0.046 %.
    QCOMPARE(u.expandedPercent, 0.046);
}

void TestUncertaintyBudget::falseAcceptRisk_data() {
    QTest::addColumn<double>("error");
    QTest::addColumn<double>("risk"); // %
    // Tolerance 1 °C, u 0.1 °C.
    QTest::newRow("at the tolerance (simple rule's limit): 50 %") << 1.0 << 50.0;
    // The limit is (1 - 0.8) / 0.1 = 2 standard uncertainties away, and 2.275 % of a normal
    // distribution lies beyond that on one side. The other limit is 18 away and adds nothing.
    QTest::newRow("at the guarded limit, k = 2: 2.3 %") << 0.8 << 2.275;
    QTest::newRow("at the guarded limit, the other side") << -0.8 << 2.275;
    // Both limits are ten standard uncertainties away.
    QTest::newRow("at the middle: nothing to speak of") << 0.0 << 0.0;
}

void TestUncertaintyBudget::falseAcceptRisk() {
    QFETCH(double, error);
    QFETCH(double, risk);
    // The function gives a fraction and the rows hold per cent. They are written to three
    // decimals, hence the 0.001 below.
    const double got = Coverage::falseAcceptRisk(error, 1, 0.1) * 100;
    QVERIFY2(near(got, risk, 0.001), qPrintable(QString::number(got, 'g', 10)));

    // Through a point: u = 0.1 (U = 0.2 from a standard of 0.19975 °C at k =
    // 2, the resolution's part inside it): at error 0.8 the risk reads 2.3.
    const AccuracyCheck check = makeCheck(
            calibrator(2 * std::sqrt(0.01 - kResolution * kResolution)), budget(), Rule::Simple);
    // One reading has no scatter to add, so u stays at 0.1. The simple rule matters for the row
    // with error 1.0: it is accepted at the tolerance itself and so has a risk to print, while the
    // guarded rule would turn it down.
    const AccuracyCheck::Point p = check.evaluate(500, {500 + error});
    QVERIFY(near(p.uncertainty->combined, 0.1, 1e-12));
    QCOMPARE(CheckTableFormat::number(CheckTableFormat::Column::Risk, *p.risk * 100, '.'),
             QString::number(risk, 'f', 1));
}

// k u = 0.23007: to the column, 0.231 accepts up to 0.769; to two digits,
// 0.24 accepts up to 0.76, and an error of 0.765 fails as the paper says.
void TestUncertaintyBudget::twoDigitsDecideAsPrinted() {
    // An error between the two limits, 0.76 and 0.769, so the rounding of U alone changes the
    // verdict.
    const QList<double> readings{500.765};
    const AccuracyCheck columns = makeCheck(calibrator(0.23), budget());
    const AccuracyCheck::Point c = columns.evaluate(500, readings);
    QCOMPARE(c.uncertainty->expanded, 0.231);
    QVERIFY(c.inputPass);

    AccuracyCheck::Method::Budget b = budget();
    // Off unless asked for, as the check before this one shows.
    b.twoDigits = true;
    const AccuracyCheck two = makeCheck(calibrator(0.23), b);
    const AccuracyCheck::Point t = two.evaluate(500, readings);
    // 0.23007 goes up to 0.24 and not to the nearer 0.23. The limit and the verdict come from this
    // rounded figure, so the paper and the decision cannot differ.
    QCOMPARE(t.uncertainty->expanded, 0.24);
    QCOMPARE(t.acceptance.value(), 0.76);
    QVERIFY(!t.inputPass);
    using Column = CheckTableFormat::Column;
    // U is printed with the two digits it has, without a zero to fill the column; the limit below
    // keeps its three decimals.
    QCOMPARE(CheckTableFormat::cell(Column::Uncertainty, CheckTableFormat::View::Terminal, t, 0,
                                    AccuracyCheck::Phase::AsFound, ','),
             QStringLiteral("0,24"));
    QCOMPARE(CheckTableFormat::cell(Column::Acceptance, CheckTableFormat::View::Terminal, t, 0,
                                    AccuracyCheck::Phase::AsFound, ','),
             QStringLiteral("0,760"));
}

// The budget goes with the table and comes back with the same figures; a
// table without one reads back as checks made before it.
void TestUncertaintyBudget::budgetKeptInTheTable() {
    AccuracyCheck::Method::Budget b =
            budget({contribution("Компенсация холодного спая", 0.2, Distribution::Rectangular),
                    contribution("Провода", 0.05, Distribution::Normal, 2, 1, 8)});
    // Set to what is not the default, so that losing it on the way would show when the budgets are
    // compared.
    b.twoDigits = true;
    AccuracyCheck check = makeCheck(calibrator(0.3), b, Rule::Guarded, 1, true);
    // Opens the table that record puts the point into.
    check.beginTable(AccuracyCheck::Phase::AsFound);
    AccuracyCheck::Point p = check.evaluate(500, {500.1, 500.2, 500.1}, 5.01);
    // The cold junction is not an argument of evaluate: it is set on the finished point and must
    // be there before record.
    p.coldJunction = 23.4;
    check.record(p);
    const QJsonObject json = check.toJson(AccuracyCheck::Phase::AsFound);
    const QJsonObject point = json.value("points").toArray().at(0).toObject();
    QCOMPARE(point.value("coldJunction").toDouble(), 23.4);
    QCOMPARE(point.value("k").toDouble(), p.uncertainty->k);
    QCOMPARE(point.value("U").toDouble(), p.uncertainty->expanded);

    QString why;
    const auto back = AccuracyCheck::fromJson(json, nullptr, &why);
    QVERIFY2(back, qPrintable(why));
    QCOMPARE(back->method().budget, b);
    // Writing again what was read must give the same JSON. This covers the fields the test does
    // not name, the points' figures among them.
    QCOMPARE(back->toJson(AccuracyCheck::Phase::AsFound), json);

    // The same table without its budget: k = 2, no output parts, no "#4".
    QJsonObject before = json;
    before.remove("budget");
    const auto old = AccuracyCheck::fromJson(before, nullptr, &why);
    QVERIFY2(old, qPrintable(why));
    // A missing key reads as a default Budget, which is how hasBudget comes to be false.
    QCOMPARE(old->method().budget, AccuracyCheck::Method::Budget());
    const AccuracyCheck::Point q = old->table(AccuracyCheck::Phase::AsFound)->points.at(0);
    QCOMPARE(q.uncertainty->k, 2.0);
    QVERIFY(!old->hasBudget());
    // The key is not written back either, so an old table read and saved does not gain a budget.
    QVERIFY(!old->toJson(AccuracyCheck::Phase::AsFound).contains("budget"));
}

// The CSV: the budget once under the particulars, the coverage, and each
// point's budget columns; a check without the budget has none of them.
void TestUncertaintyBudget::csvCarriesTheBudget() {
    AccuracyCheck check = makeCheck(
            calibrator(0.3),
            budget({contribution("Компенсация холодного спая", 0.2, Distribution::Rectangular)}));
    check.beginTable(AccuracyCheck::Phase::AsFound);
    // The error is 0.65 °C, U is 0.379 and the guarded limit 0.621, as in
    // coldJunctionTurnsThePoint. The ratio of tolerance to U is 1 / 0.379 = 2.638, printed as
    // 2.63: cut, not rounded.
    AccuracyCheck::Point p = check.evaluate(500, {500.65, 500.65});
    p.coldJunction = 22.5;
    check.record(p);
    const QString csv = QString::fromUtf8(CheckTableFormat::csv(check));
    // Fields with a comma inside are in quotes, as CSV needs. The last text starts with the line
    // break, so it can only match at the beginning of a row.
    for (const char *line :
         {"Составляющая,Распределение,Значение,c,ν,\"u наим., °C\",\"u наиб., °C\"",
          "Компенсация холодного спая,равномерное,0.2 °C,1,∞,0.1155,0.1155",
          "Эталон,нормальное (k = 2),0.3 °C + 0·|t|,1,∞,0.1500,0.1500",
          "Повторяемость показаний,\"тип A, s/√n\",n = 5,1,4,0.0000,0.0000",
          "Охват,\"расширенная неопределённость при k = 2.00, вероятность охвата около 95 %; ν эфф "
          "∞; k 2.00\"",
          "\r\nДо регулировки,1,500.000,500.650;500.650,500.650,0.650,0.065,22.500,"})
        QVERIFY2(csv.contains(QString::fromUtf8(line)), qPrintable(line + ("\n" + csv)));
    // The headings are compared as one run, which fixes their order as well as their presence.
    QVERIFY2(csv.contains("\"U, °C\",\"U, % рабочего диапазона\",k,ν эфф,TUR,Предел приёмки (в "
                          "единицах допуска),\"Риск ложной приёмки, %\""),
             qPrintable(csv));
    // The point's figures: U 0.379, 0.038 %, k 2.00, ν ∞, limit 0.621, not accepted: no risk.
    QVERIFY2(csv.contains(",0.379,0.038,2.00,∞,2.63 < 4,0.621,,"), qPrintable(csv));

    AccuracyCheck old = makeCheck(calibrator(0.3), AccuracyCheck::Method::Budget());
    old.beginTable(AccuracyCheck::Phase::AsFound);
    old.record(old.evaluate(500, {500.65, 500.65}));
    const QString before = QString::fromUtf8(CheckTableFormat::csv(old));
    // One word from each part the budget adds: its title, the column of degrees and the line on
    // coverage.
    QVERIFY(!before.contains("Бюджет") && !before.contains("ν эфф") && !before.contains("Охват"));
}

void TestUncertaintyBudget::badContributionsNamed_data() {
    QTest::addColumn<UncertaintyContribution>("c");
    QTest::addColumn<QString>("named");
    // With a blank name the text cannot say which contribution is meant; the rows after it expect
    // the name in the refusal or the field at fault.
    QTest::newRow("no name") << contribution(" ", 0.1, Distribution::Rectangular) << "нет названия";
    QTest::newRow("value not a number")
            << contribution("ХС", std::nan(""), Distribution::Rectangular) << "«ХС»: значение";
    // A finite number, so a test for NaN and infinity would let it through: the value has an upper
    // limit as well.
    QTest::newRow("value beyond any budget")
            << contribution("ХС", 1e308, Distribution::Rectangular) << "«ХС»: значение";
    QTest::newRow("negative value")
            << contribution("ХС", -0.1, Distribution::Rectangular) << "«ХС»: значение";
    // k is tried with a normal distribution, the one that divides by it.
    QTest::newRow("k below 1") << contribution("ХС", 0.1, Distribution::Normal, 0.5) << "k = 0,5";
    QTest::newRow("sensitivity infinite")
            << contribution("ХС", 0.1, Distribution::Rectangular, 2, INFINITY)
            << "чувствительности";
    QTest::newRow("degrees below 1")
            << contribution("ХС", 0.1, Distribution::Rectangular, 2, 1, 0.5) << "степеней свободы";
}

void TestUncertaintyBudget::badContributionsNamed() {
    QFETCH(UncertaintyContribution, c);
    QFETCH(QString, named);
    // problem gives the reason, or nothing when the contribution is good.
    const auto why = c.problem();
    QVERIFY(why);
    QVERIFY2(why->contains(named), qPrintable(*why));
    // The same contribution inside an otherwise good check: the check must refuse it and keep the
    // text that says what is wrong.
    AccuracyCheck::Method::Budget b = budget({c});
    const AccuracyCheck check = makeCheck(calibrator(0.3), b);
    const auto refused =
            AccuracyCheck::problem(check.header(), check.configuration(), check.method());
    QVERIFY(refused);
    QVERIFY2(refused->contains(named), qPrintable(*refused));
}

// The same kind of main as a test without a display needs: a QCoreApplication and the slots above
// run in turn.
QTEST_GUILESS_MAIN(TestUncertaintyBudget)
#include "tst_uncertaintybudget.moc"
