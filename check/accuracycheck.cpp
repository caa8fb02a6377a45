/*
 * Judges a transducer's accuracy at a list of reference temperatures and carries the result to and
 * from JSON. problem() vets the header, configuration and method first; then beginTable() opens a
 * run, evaluate() turns one point's readings into errors, uncertainties and a pass, and record()
 * stores it until verdict() can answer for the whole table. Tables are kept apart for the phases
 * before and after adjustment, and m_lastPhase says which one record(), nextPoint() and verdict()
 * work on. Figures are rounded as they are shown before they are compared, so a verdict can be
 * repeated from the printed protocol. fromJson() reruns evaluate() on the stored measurements and
 * does not take over the stored verdicts.
 */
#include "check/accuracycheck.h"

#include "catalogue/catalogue.h"
#include "check/checktableformat.h"
#include "device/outputcalibration.h"
#include "device/profile.h"
#include "journal/recordevent.h"
#include "platform/numbers.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

using Column = CheckTableFormat::Column;

// A reading further than this share of the sensor's range outside it is
// not a temperature (a garbled reply), whatever the transducer says.
constexpr double kReadingMarginShare = 0.1;

// Index into both m_tables and m_earlier: 0 before adjustment, 1 after it.
int slot(AccuracyCheck::Phase phase) {
    return phase == AccuracyCheck::Phase::AsFound ? 0 : 1;
}

// With the bench's offset from UTC, as the journal's times are.
QString timeText(const QDateTime &time) {
    // Qt::ISODate writes no offset for a plain local time, so the time is first turned into one
    // with a fixed offset: ten o'clock at UTC+3 then ends in T10:00:00+03:00. An invalid time
    // gives an empty string, which reads back as invalid.
    return time.isValid() ? time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate)
                          : QString();
}

// The mask keeps at least one decimal and at most three, so 25 is shown as 25.0.
QString degrees(double value, QChar separator) {
    return formatFloat(QStringLiteral("###0.0##"), value, separator);
}

// A figure as entered: every digit it has, none more, never an exponent.
QString asEntered(double value, QChar separator) {
    return formatFloat(QStringLiteral("0.##########"), value, separator);
}

// A reading as a message shows it; one far off is only said to be so.
QString readingText(Column column, double value, QChar separator) {
    constexpr double far = 1e7;
    // Keeps a garbled reply such as 3e38 from filling the message with dozens of digits.
    if (std::abs(value) < far)
        return CheckTableFormat::number(column, value, separator);
    return value > 0 ? QStringLiteral("больше 10000000") : QStringLiteral("меньше -10000000");
}

} // namespace

// Stores what it is given without checking it. Callers run problem() on the same three values
// first, as fromJson() does, because the arithmetic below relies on what it has ruled out.
AccuracyCheck::AccuracyCheck(const Header &header, const Configuration &configuration,
                             const Method &method, const QString &port)
    : m_header(header), m_configuration(configuration), m_method(method), m_port(port) {}

// Returns the first problem found, as a message for the user, or nullopt when a check can start.
// The cheap identity checks come first, and the reference points last because they need a range
// code already known to be valid.
std::optional<QString> AccuracyCheck::problem(const Header &header,
                                              const Configuration &configuration,
                                              const Method &method) {
    const QString serial = header.serialNumber.trimmed();
    if (serial.isEmpty())
        return QStringLiteral("Не указан заводской номер");
    if (const auto problem = serialNumberProblem(serial))
        return problem;
    if (!isValidRangeCode(configuration.rangeCode))
        return QStringLiteral("Конфигурация прибора неизвестна");
    // span() is a divisor in the percent figures and in expectedOutput(), so a check over an empty
    // working range could not be worked out.
    if (configuration.workingRangeEmpty())
        return QStringLiteral("Рабочий диапазон прибора пуст: проверять не в чем");
    if (const auto problem = toleranceProblem(method.tolerance))
        return problem;
    if (method.samples < 1 || method.samples > MaxSamples)
        return QStringLiteral("Число показаний в точке - от 1 до %1").arg(MaxSamples);
    // The resolution goes into the uncertainty of each point. A stored value that is not a number
    // arrives here as -1 from fromJson() and is refused by this test.
    if (!std::isfinite(method.readingResolution) || method.readingResolution <= 0)
        return QStringLiteral("Разрешение отсчёта должно быть больше нуля");
    if (const auto problem = ruleProblem(header, method))
        return problem;
    if (const auto problem = budgetProblem(method.budget))
        return problem;
    // No separator is passed in to this method, so points in its message are written with a
    // decimal dot.
    return checkReferences(method.references, configuration.rangeCode, QLatin1Char('.'));
}

// The simple rule can run without a registered standard. Under the guarded rule judged() would
// fail every point for want of U, so such a check is refused before it starts.
std::optional<QString> AccuracyCheck::ruleProblem(const Header &header, const Method &method) {
    // Without the standard's uncertainty there is no guard band to keep.
    if (method.rule == DecisionRule::Guarded && !header.standard)
        return QStringLiteral("%1 требует эталона из реестра: без его неопределённости "
                              "защитную полосу не определить")
                .arg(ruleName(DecisionRule::Guarded));
    return std::nullopt;
}

QString AccuracyCheck::protocolNumber() const {
    // An assigned number wins over the derived one. fromJson() sets the stored number for this
    // reason: a table read back keeps its number whatever the date is.
    if (!m_number.isEmpty())
        return m_number;
    QDate date = QDate::currentDate();
    // The derived number uses the day the last phase was finished. Until a table is finished it
    // uses today, so the number of an open check can change at midnight.
    if (m_lastPhase && table(*m_lastPhase) && table(*m_lastPhase)->finished.isValid())
        date = table(*m_lastPhase)->finished.date();
    QString number = date.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('-') +
                     m_header.serialNumber.trimmed();
    // With serial number 123 and sequence 2 the number is the eight-digit day followed by -123-2;
    // without a sequence it stops after the serial.
    if (m_sequence)
        number += QLatin1Char('-') + QString::number(*m_sequence);
    return number;
}

// Gives an upper bound for a tolerance in degrees over the whole catalogue, since
// toleranceProblem() is not told which sensor is configured.
double AccuracyCheck::widestSpan() {
    double widest = 0;
    for (const TablDat &range : TablDatTable)
        widest = std::max(widest, range.hi - range.lo);
    return widest;
}

std::optional<QString> AccuracyCheck::toleranceProblem(const Tolerance &tolerance) {
    // The finite test comes first because NaN compares false with everything and would slip
    // through the <= test alone.
    if (!std::isfinite(tolerance.value) || tolerance.value <= 0)
        return QStringLiteral("Допуск должен быть больше нуля");
    // Exactly 100 % is still accepted, as is a tolerance in degrees equal to the widest range.
    if (tolerance.unit == ToleranceUnit::PercentOfSpan && tolerance.value > 100)
        return QStringLiteral("Допуск больше 100 % рабочего диапазона");
    if (tolerance.unit == ToleranceUnit::Degrees && tolerance.value > widestSpan())
        return QStringLiteral("Допуск шире самого широкого диапазона датчика (%1 °C)")
                .arg(asEntered(widestSpan(), QLatin1Char('.')));
    return std::nullopt;
}

// The width of the configured working range in degrees, not of the sensor's full range. It must
// not be zero, which problem() sees to.
double AccuracyCheck::span() const {
    return m_configuration.workingMax - m_configuration.workingMin;
}

double AccuracyCheck::toleranceDegrees() const {
    const Tolerance &t = m_method.tolerance;
    // On a working range of 0 to 400 °C, 0.5 % is 400 * 0.5 / 100 = 2 °C. tolerancePercent() goes
    // the other way: 2 / 400 * 100 = 0.5 %.
    return t.unit == ToleranceUnit::Degrees ? t.value : t.value * span() / 100.0;
}

double AccuracyCheck::tolerancePercent() const {
    const Tolerance &t = m_method.tolerance;
    return t.unit == ToleranceUnit::PercentOfSpan ? t.value : t.value / span() * 100.0;
}

// Shows the tolerance as entered, with the working range's width and the same tolerance in the
// other unit. The converted figure is cut and not rounded: 2 °C of 300 °C is 0.666... %, and
// rounding that up would print a wider tolerance than the one in force.
QString AccuracyCheck::toleranceText(QChar separator) const {
    const Tolerance &t = m_method.tolerance;
    const QString width = QStringLiteral("%1 °C").arg(asEntered(span(), separator));
    if (t.unit == ToleranceUnit::Degrees)
        return QStringLiteral("±%1 °C, то есть ±%2 % рабочего диапазона (%3)")
                .arg(asEntered(t.value, separator),
                     CheckTableFormat::number(
                             Column::ErrorPercent,
                             CheckTableFormat::truncated(Column::ErrorPercent, tolerancePercent()),
                             separator),
                     width);
    return QStringLiteral("±%1 % рабочего диапазона (%2), то есть ±%3 °C")
            .arg(asEntered(t.value, separator), width,
                 CheckTableFormat::number(
                         Column::Error,
                         CheckTableFormat::truncated(Column::Error, toleranceDegrees()),
                         separator));
}

// Output errors are judged in percent of scale whatever unit the tolerance has, so one in degrees
// is converted through the working range: 2 °C over 400 °C gives 0.5 %. The converted limit is cut
// to the resolution of the errors compared with it; a percentage is used as entered.
double AccuracyCheck::outputLimit() const {
    const Tolerance &t = m_method.tolerance;
    return t.unit == ToleranceUnit::PercentOfSpan
                   ? t.value
                   : CheckTableFormat::truncated(Column::OutputError, tolerancePercent());
}

// Readings count as steady when they differ by no more than half the tolerance: for ±2 °C the
// limit is 1 °C. It is cut at the same column that spread() rounds to, so the two can be compared
// directly.
double AccuracyCheck::spreadLimit() const {
    return CheckTableFormat::truncated(Column::Error, toleranceDegrees() / 2.0);
}

double AccuracyCheck::spread(const QList<double> &readings) {
    if (readings.isEmpty())
        return 0;
    // minmax_element returns the end iterator for an empty list, which must not be dereferenced;
    // hence the early return above.
    const auto [low, high] = std::minmax_element(readings.begin(), readings.end());
    // Rounding removes the binary tail of the subtraction, which could otherwise push a spread
    // equal to the limit just above it.
    return CheckTableFormat::rounded(Column::Error, *high - *low);
}

// An empty list is not settled, although spread() gives 0 for it. With a tolerance of 1 °C the
// readings 100.1, 100.4 and 99.9 spread by 0.5, exactly the limit, and are settled.
bool AccuracyCheck::settled(const QList<double> &readings) const {
    return !readings.isEmpty() && spread(readings) <= spreadLimit();
}

std::optional<QString> AccuracyCheck::readingProblem(const QList<double> &readings,
                                                     QChar separator) const {
    // Without a known range there is nothing to compare with, so no problem is reported. The test
    // also guards the table lookup that follows.
    if (!isValidRangeCode(m_configuration.rangeCode))
        return std::nullopt;
    const TablDat &range = TablDatTable.at(size_t(m_configuration.rangeCode));
    // The margin is taken from the sensor's whole range and not the working one. For a sensor
    // range of 0 to 400 °C it is 40, so readings from -40 to 440 °C are accepted, both ends
    // included.
    const double margin = kReadingMarginShare * (range.hi - range.lo);
    for (const double r : readings) {
        // NaN and infinite readings fail the finite test and are reported like those out of range.
        // The first bad reading ends the search.
        if (std::isfinite(r) && r >= range.lo - margin && r <= range.hi + margin)
            continue;
        return QStringLiteral("показание %1 °C - не температура: оно вне диапазона датчика "
                              "(%2 ... %3 °C) больше чем на 10 % его ширины")
                .arg(readingText(Column::Readings, r, separator), degrees(range.lo, separator),
                     degrees(range.hi, separator));
    }
    return std::nullopt;
}

std::optional<QString> AccuracyCheck::outputReadingProblem(double measured, QChar separator) const {
    const double full = fullScale(m_configuration.outputType);
    // The output may be off by one full scale at either end: with a full scale of 10, from -10 to
    // 20. This catches mistyped or garbled values, while the tolerance is judged in evaluate().
    if (std::isfinite(measured) && measured >= -full && measured <= 2 * full)
        return std::nullopt;
    const QString unit = outputUnit(m_configuration.outputType);
    return QStringLiteral("показание выхода %1 %2 - не показание: оно вне шкалы 0 ... %3 %2 "
                          "больше чем на всю шкалу")
            .arg(readingText(Column::OutputMeasured, measured, separator), unit,
                 asEntered(full, separator));
}

double AccuracyCheck::fullScale(int outputType) {
    return OutputCalibration::outputType(outputType).fullScale;
}

// These strings are compared with the meter's unit in outputUncertainty(), so their spelling
// decides whether an output uncertainty can be given at all.
QString AccuracyCheck::outputUnit(int outputType) {
    return outputType == 1 || outputType == 2 ? QStringLiteral("мА") : QStringLiteral("В");
}

double AccuracyCheck::expectedOutput(double reference) const {
    const double full = fullScale(m_configuration.outputType);
    // A straight line over the working range: for 0 to 400 °C and a full scale of 10, a reference
    // of 100 °C expects 2.5. The clamp matters because reference points may lie anywhere in the
    // sensor's range: 420 °C expects 10, not 10.5.
    return std::clamp(full * (reference - m_configuration.workingMin) / span(), 0.0, full);
}

namespace {

// The readings' standard deviation of the mean, as recorded (and read back
// from the JSON); one reading has no spread to tell.
double repeatabilityOf(const QList<double> &readings) {
    const qsizetype n = readings.size();
    // The sample deviation divides by n - 1, which would be zero for one reading.
    if (n < 2)
        return 0;
    double sum = 0;
    // The readings are rounded to their recorded digits before use, so the same figure comes out
    // when the table is read back.
    for (const double r : readings)
        sum += CheckTableFormat::rounded(Column::Readings, r);
    const double mean = sum / double(n);
    // For 100.0, 100.2 and 100.4 the mean is 100.2 and the squares add up to 0.08; 0.08 / 2 gives
    // a deviation of 0.2, and dividing by √3 leaves about 0.115.
    double squares = 0;
    for (const double r : readings)
        squares += std::pow(CheckTableFormat::rounded(Column::Readings, r) - mean, 2);
    return std::sqrt(squares / double(n - 1)) / std::sqrt(double(n));
}

// The budget's terms beside the three of checks made before: the
// standard's drift and the method's contributions, each times scale (the
// output's V or mA a °C); u, ν_eff and k of them all.
void expand(const AccuracyCheck::Method::Budget &budget, const ReferenceStandard &standard,
            AccuracyCheck::Uncertainty &u, double scale, std::size_t readings, Column column) {
    // On entry u must hold its standard, resolution, repeatability and meter parts already in the
    // target unit; scale is applied here to the drift and the contributions alone. Each term pairs
    // an uncertainty with its degrees of freedom, and a missing number means infinitely many.
    QList<Coverage::Term> terms{{u.standard, standard.certificateDegrees},
                                {u.resolution, std::nullopt},
                                {u.meter, std::nullopt}};
    // The count is unsigned, so readings - 1 would wrap to a huge number for 0, which
    // outputUncertainty() passes when repeatability is left out.
    if (readings > 1)
        terms.append({u.repeatability, double(readings - 1)});
    else
        terms.append({u.repeatability, std::nullopt});
    // Independent parts add as squares, so 0.3 and 0.4 make 0.5. The later parts join the same sum
    // before the root is taken.
    double squares = u.standard * u.standard + u.resolution * u.resolution +
                     u.repeatability * u.repeatability + u.meter * u.meter;
    // A budget with its own day gives the same drift whenever it is worked out again. Without one
    // the drift follows the current date.
    const QDate day = budget.day.isValid() ? budget.day : QDate::currentDate();
    if (const auto drift = standard.driftOn(day)) {
        u.drift = drift->standard() * scale;
        squares += u.drift * u.drift;
        terms.append({u.drift, std::nullopt});
    }
    // A part is appended for each contribution, in the budget's order, because budgetRows() finds
    // them again by index.
    for (const UncertaintyContribution &c : budget.contributions) {
        const double part = c.standard() * scale;
        u.contributions.append(part);
        squares += part * part;
        terms.append({part, c.degreesOfFreedom});
    }
    u.combined = std::sqrt(squares);
    // Without this choice k keeps the value that Uncertainty starts with, and the degrees stay
    // unset.
    if (budget.effectiveDegrees) {
        u.degrees = Coverage::effectiveDegrees(terms);
        u.k = Coverage::coverageFactor(u.degrees);
    }
    // Rounding goes up so that U is not understated. With two digits chosen, 0.1234 first becomes
    // 0.13, and the result is then rounded up to the column's resolution.
    const double expanded = u.k * u.combined;
    u.twoDigits = budget.twoDigits;
    u.expanded = CheckTableFormat::roundedUp(
            column, budget.twoDigits ? Coverage::roundedUpToTwoDigits(expanded) : expanded);
}

} // namespace

std::optional<AccuracyCheck::Uncertainty>
AccuracyCheck::inputUncertainty(double reference, const QList<double> &readings) const {
    if (!m_header.standard)
        return std::nullopt;
    Uncertainty u;
    u.standard = m_header.standard->standardAt(reference);
    // A reading is equally likely anywhere within its step.
    u.resolution = m_method.readingResolution / std::sqrt(12.0);
    u.repeatability = repeatabilityOf(readings);
    // The three parts must be filled in before this call, which combines them. Scale is 1 because
    // they are already in degrees.
    expand(m_method.budget, *m_header.standard, u, 1, std::size_t(readings.size()),
           Column::Uncertainty);
    // Derived from the U already rounded up and rounded up once more: 0.5 °C over a span of 400 °C
    // is 0.125 % before the column's rounding.
    const double percent = u.expanded / span() * 100;
    u.expandedPercent = CheckTableFormat::roundedUp(
            Column::ErrorPercent,
            m_method.budget.twoDigits ? Coverage::roundedUpToTwoDigits(percent) : percent);
    // The tolerance over U, both in the tolerance's unit. It is cut and not rounded so that the
    // ratio is not overstated: 2 °C over 0.3 °C is 6.66..., which must not turn into a better
    // figure.
    u.ratio = CheckTableFormat::truncated(Column::Ratio,
                                          m_method.tolerance.value / judgedUncertainty(u));
    return u;
}

std::optional<AccuracyCheck::Uncertainty>
AccuracyCheck::outputUncertainty(double reference, QString *missing,
                                 const QList<double> &readings) const {
    // Each way out without a result leaves its reason for the protocol. The pointer may be null
    // when the caller does not want it.
    auto none = [missing](const QString &why) -> std::optional<Uncertainty> {
        if (missing)
            *missing = why;
        return std::nullopt;
    };
    if (!m_header.standard)
        return none(QStringLiteral("нет эталона из реестра"));
    const ReferenceStandard &standard = *m_header.standard;
    const QString unit = outputUnit(m_configuration.outputType);
    // Written as a negated comparison so that a NaN is refused along with zero and negative
    // values.
    if (standard.meterUnit.isEmpty() || !(standard.meterUncertainty > 0))
        return none(QStringLiteral("у эталона нет измерителя выхода"));
    // No conversion is tried between volts and milliamperes: a meter for the other quantity cannot
    // vouch for this output.
    if (standard.meterUnit != unit)
        return none(QStringLiteral("измеритель эталона - в %1, выход - в %2")
                            .arg(standard.meterUnit, unit));
    // Turns degrees into output units: a full scale of 10 over a span of 400 °C is 0.025 per
    // degree, so 0.2 °C of the standard becomes 0.005 at the output.
    const double full = fullScale(m_configuration.outputType);
    // The temperature's uncertainty moves the output as the scale does.
    const double scale = full / span();
    Uncertainty u;
    // Halving takes the meter's stated figure as an expanded uncertainty with k = 2.
    u.meter = standard.meterUncertainty / 2;
    u.standard = standard.standardAt(reference) * scale;
    // Reading resolution and repeatability enter the output's budget only when effective degrees
    // are chosen. Otherwise n stays 0, and expand() gives the repeatability term no degrees of its
    // own.
    std::size_t n = 0;
    if (m_method.budget.effectiveDegrees) {
        u.resolution = m_method.budget.outputResolution / std::sqrt(12.0);
        u.repeatability = repeatabilityOf(readings) * scale;
        n = std::size_t(readings.size());
    }
    expand(m_method.budget, standard, u, scale, n, Column::OutputUncertainty);
    // Relative to the full output scale and not to the expected value, as the output error is, so
    // the two can be compared.
    const double percent = u.expanded / full * 100;
    u.expandedPercent = CheckTableFormat::roundedUp(
            Column::OutputError,
            m_method.budget.twoDigits ? Coverage::roundedUpToTwoDigits(percent) : percent);
    // Both figures are in percent of scale, whichever unit the tolerance was entered in.
    u.ratio = CheckTableFormat::truncated(Column::OutputRatio, outputLimit() / u.expandedPercent);
    return u;
}

// Picks the form of U that has the tolerance's unit, since judging and the ratio compare the two
// directly.
double AccuracyCheck::judgedUncertainty(const Uncertainty &u) const {
    return m_method.tolerance.unit == ToleranceUnit::Degrees ? u.expanded : u.expandedPercent;
}

namespace {

// The verdict by the rule of a figure rounded as shown against a limit as
// entered; judgedU and column in the limit's unit. reason: why the guarded
// rule fails what the limit alone would pass.
bool judged(AccuracyCheck::DecisionRule rule, double shown, double limit,
            const std::optional<double> &judgedU, Column column, QString *reason) {
    // Worked out under both rules, because the guarded one needs it to tell why it failed. With a
    // limit of 1 and U of 0.3 the edge is 0.7: an error of 0.6 passes, 0.8 fails as lying in the
    // guard band, and 1.2 fails with no extra reason.
    const bool within = std::abs(shown) <= limit;
    if (rule == AccuracyCheck::DecisionRule::Simple)
        return within;
    // An unknown U fails the point: the guarded rule does not fall back to the plain limit.
    if (!judgedU) {
        *reason = QStringLiteral("U не оценена");
        return false;
    }
    // Must come before the comparison below: with U equal to the limit the edge would be 0, and an
    // error shown as 0 would pass.
    if (*judgedU >= limit) {
        *reason = QStringLiteral("U ≥ допуска");
        return false;
    }
    // The shown figures are multiples of the column's resolution: the band's
    // edge cut to it changes no verdict and takes the binary tail off.
    const bool pass = std::abs(shown) <= CheckTableFormat::truncated(column, limit - *judgedU);
    // A reason is given only where the plain limit would have passed the point, since elsewhere
    // the error speaks for itself.
    if (!pass && within)
        *reason = QStringLiteral("в защитной полосе");
    return pass;
}

} // namespace

namespace {

// The guarded rule's acceptance limit, and a pass's false-accept risk.
void judgedLimits(AccuracyCheck::DecisionRule rule, double limit, double judgedU, double u,
                  double shown, bool pass, Column column, std::optional<double> &acceptance,
                  std::optional<double> &risk) {
    // The same expression as in judged(), so the limit printed is the one that decided. When U
    // reaches the limit there is no acceptance zone and the value stays unset.
    if (rule == AccuracyCheck::DecisionRule::Guarded && judgedU < limit)
        acceptance = CheckTableFormat::truncated(column, limit - judgedU);
    // The risk applies to accepted points only. It takes the combined standard uncertainty u and
    // not the expanded U, and shown, limit and u must share one unit.
    if (pass)
        risk = Coverage::falseAcceptRisk(shown, limit, u);
}

} // namespace

// Works out one point without storing it; record() does that. The live check and fromJson() can
// therefore share it and reach their verdicts by one route.
AccuracyCheck::Point AccuracyCheck::evaluate(double reference, const QList<double> &readings,
                                             std::optional<double> measuredOutput) const {
    Point p;
    p.reference = reference;
    p.readings = readings;
    double sum = 0;
    for (const double r : readings)
        sum += r;
    // An empty list gives a mean of 0 instead of a division by zero. That is no measurement, and
    // fromJson() turns such a point away before it gets here.
    p.mean = readings.isEmpty() ? 0 : sum / double(readings.size());
    // Each figure from the ones before it as shown, so the protocol adds up.
    p.error = CheckTableFormat::rounded(Column::Mean, p.mean) - reference;
    // With readings of 100.3 and 100.5 at a reference of 100 the mean is 100.4 and the error 0.4
    // °C, which is 0.1 % of a 400 °C span. The percentage starts from the error as rounded for
    // display.
    p.errorPercent = CheckTableFormat::rounded(Column::Error, p.error) / span() * 100.0;
    // The error in the tolerance's own unit, as shown, against the
    // tolerance as entered: no margin, the rounding has taken the binary
    // tail off.
    const Column deciding = CheckTableFormat::decidingColumn(m_method.tolerance.unit);
    // Needed before the verdict, because the guarded rule takes U off the limit.
    p.uncertainty = inputUncertainty(reference, readings);
    p.inputPass =
            judged(m_method.rule,
                   CheckTableFormat::rounded(deciding,
                                             deciding == Column::Error ? p.error : p.errorPercent),
                   m_method.tolerance.value,
                   p.uncertainty ? std::optional(judgedUncertainty(*p.uncertainty)) : std::nullopt,
                   deciding, &p.inputReason);
    p.pass = p.inputPass;
    // The risk and the acceptance limit need an uncertainty, so they stay empty without one. u is
    // turned into percent when the tolerance is in percent, to match the error and the limit
    // passed along with it.
    if (p.uncertainty) {
        const double judgedU = judgedUncertainty(*p.uncertainty);
        const double u = deciding == Column::Error ? p.uncertainty->combined
                                                   : p.uncertainty->combined / span() * 100;
        judgedLimits(m_method.rule, m_method.tolerance.value, judgedU, u,
                     CheckTableFormat::rounded(
                             deciding, deciding == Column::Error ? p.error : p.errorPercent),
                     p.inputPass, deciding, p.acceptance, p.risk);
    }
    // Without a measured output the point is judged on its temperature error alone.
    if (measuredOutput) {
        Output o;
        const double full = fullScale(m_configuration.outputType);
        o.expected = expectedOutput(reference);
        o.measured = *measuredOutput;
        // Measured less expected, both as shown, over the full scale: 2.52 against 2.5 on a scale
        // of 10 is an error of 0.2 %.
        o.errorPercent = (CheckTableFormat::rounded(Column::OutputMeasured, o.measured) -
                          CheckTableFormat::rounded(Column::OutputExpected, o.expected)) /
                         full * 100.0;
        // If no output uncertainty can be given, the reason is kept in uncertaintyMissing, and the
        // guarded rule then fails the output.
        o.uncertainty = outputUncertainty(reference, &o.uncertaintyMissing, readings);
        // The output is judged in percent of scale even when the tolerance is in degrees;
        // outputLimit() has done the conversion.
        o.pass = judged(
                m_method.rule, CheckTableFormat::rounded(Column::OutputError, o.errorPercent),
                outputLimit(),
                o.uncertainty ? std::optional(o.uncertainty->expandedPercent) : std::nullopt,
                Column::OutputError, &o.reason);
        if (o.uncertainty)
            judgedLimits(m_method.rule, outputLimit(), o.uncertainty->expandedPercent,
                         o.uncertainty->combined / full * 100,
                         CheckTableFormat::rounded(Column::OutputError, o.errorPercent), o.pass,
                         Column::OutputError, o.acceptance, o.risk);
        p.output = o;
        // A point passes only when both its temperature and its output do. inputPass still tells
        // the two apart.
        p.pass = p.pass && o.pass;
    }
    return p;
}

// Starts a new run of a phase. A current table with points is moved to the earlier runs first,
// while one without points is simply replaced. From here on record() writes to this phase.
void AccuracyCheck::beginTable(Phase phase) {
    std::optional<Table> &current = m_tables[slot(phase)];
    if (current && !current->points.isEmpty())
        m_earlier[slot(phase)].append(*current);
    current = Table();
    current->started = QDateTime::currentDateTime();
    m_lastPhase = phase;
}

// Puts a stored table in place without archiving the one it replaces. Restoring the table from
// before adjustment does not take m_lastPhase back from the one after it, so the two can be loaded
// in either order.
void AccuracyCheck::restoreTable(Phase phase, const Table &table) {
    m_tables[slot(phase)] = table;
    if (!m_lastPhase || phase == Phase::AsLeft)
        m_lastPhase = phase;
}

// Oldest first, with the current table last if it has any points. toJson() uses the length of this
// list as the run number.
QList<AccuracyCheck::Table> AccuracyCheck::runs(Phase phase) const {
    QList<Table> all = m_earlier[slot(phase)];
    const auto &current = table(phase);
    if (current && !current->points.isEmpty())
        all.append(*current);
    return all;
}

// Points offered before a table is begun or after it is full are dropped without a message. The
// point that fills the table also stamps its finish time, from which protocolNumber() takes its
// day.
void AccuracyCheck::record(const Point &point) {
    if (!m_lastPhase)
        return;
    // Both beginTable() and restoreTable() fill the slot before they set m_lastPhase, so a set
    // phase means there is a table to dereference.
    Table &t = *m_tables[slot(*m_lastPhase)];
    if (t.points.size() >= m_method.references.size())
        return;
    t.points.append(point);
    if (t.points.size() == m_method.references.size())
        t.finished = QDateTime::currentDateTime();
}

// Compared with the method's list of references, so a table not yet begun and one left halfway are
// both incomplete.
bool AccuracyCheck::complete(Phase phase) const {
    const auto &t = table(phase);
    return t && t->points.size() == m_method.references.size();
}

// Points are recorded in the order of the references, so the number already stored is the index of
// the next one. Once the table is full this equals the number of references and is no longer a
// valid index.
int AccuracyCheck::nextPoint() const {
    if (!m_lastPhase)
        return 0;
    return int(table(*m_lastPhase)->points.size());
}

bool AccuracyCheck::hasResults() const {
    // A table that was begun but has no point yet does not count.
    return std::any_of(m_tables.begin(), m_tables.end(),
                       [](const auto &t) { return t && !t->points.isEmpty(); });
}

std::optional<bool> AccuracyCheck::verdict() const {
    // There is no verdict before the last phase is complete. A begun table after adjustment
    // therefore leaves the question open, even if the one before adjustment was finished.
    if (!m_lastPhase || !complete(*m_lastPhase))
        return std::nullopt;
    const auto &points = table(*m_lastPhase)->points;
    return std::all_of(points.begin(), points.end(), [](const Point &p) { return p.pass; });
}

namespace {

// A day that is not set is written as null, and budgetFromJson() leaves such a day unset.
QJsonObject budgetJson(const AccuracyCheck::Method::Budget &b) {
    QJsonArray contributions;
    for (const UncertaintyContribution &c : b.contributions)
        contributions.append(c.toJson());
    return {{QStringLiteral("contributions"), contributions},
            {QStringLiteral("effectiveDegrees"), b.effectiveDegrees},
            {QStringLiteral("outputResolution"), b.outputResolution},
            {QStringLiteral("twoDigits"), b.twoDigits},
            {QStringLiteral("coldJunction"), b.coldJunction},
            {QStringLiteral("day"),
             b.day.isValid() ? QJsonValue(b.day.toString(Qt::ISODate)) : QJsonValue()}};
}

// Expects a non-null why, since it is written to directly. The first contribution that cannot be
// read rejects the whole budget, because leaving it out would understate U.
std::optional<AccuracyCheck::Method::Budget> budgetFromJson(const QJsonObject &o, QString *why) {
    AccuracyCheck::Method::Budget b;
    for (const QJsonValue c : o.value(QLatin1String("contributions")).toArray()) {
        const auto read = UncertaintyContribution::fromJson(c.toObject(), why);
        if (!read)
            return std::nullopt;
        b.contributions.append(*read);
    }
    // Absent switches read as false and an absent output resolution takes the default, so shorter
    // budgets remain readable.
    b.effectiveDegrees = o.value(QLatin1String("effectiveDegrees")).toBool();
    b.outputResolution = o.value(QLatin1String("outputResolution"))
                                 .toDouble(AccuracyCheck::DefaultOutputResolution);
    b.twoDigits = o.value(QLatin1String("twoDigits")).toBool();
    b.coldJunction = o.value(QLatin1String("coldJunction")).toBool();
    // A day that is not a string counts as not given. One that is given but does not parse is an
    // error, since falling back to today would change the drift.
    if (const QJsonValue day = o.value(QLatin1String("day")); day.isString()) {
        const auto date = ReferenceStandard::dateFrom(day.toString());
        if (!date) {
            *why = QStringLiteral("день «%1» - не дата").arg(day.toString());
            return std::nullopt;
        }
        b.day = *date;
    }
    return b;
}

// A point's (or its output's) figures of the budget: k, ν_eff (null:
// infinite), the drift's and the contributions' parts, the guarded rule's
// acceptance limit and a pass's false-accept risk, %.
void insertBudgetFigures(QJsonObject &o, const std::optional<AccuracyCheck::Uncertainty> &u,
                         const std::optional<double> &acceptance, const std::optional<double> &risk,
                         Column deciding) {
    const auto part = [](double value) {
        return CheckTableFormat::rounded(Column::UncertaintyCombined, value);
    };
    // The array is written even without an uncertainty, and is then empty; the single figures
    // become null.
    QJsonArray contributions;
    if (u)
        for (const double c : u->contributions)
            contributions.append(part(c));
    o.insert(QStringLiteral("k"), u ? QJsonValue(u->k) : QJsonValue());
    o.insert(QStringLiteral("dof"), u && u->degrees ? QJsonValue(*u->degrees) : QJsonValue());
    o.insert(QStringLiteral("uncertaintyDrift"), u ? QJsonValue(part(u->drift)) : QJsonValue());
    o.insert(QStringLiteral("uncertaintyContributions"), contributions);
    o.insert(QStringLiteral("acceptance"),
             acceptance ? QJsonValue(CheckTableFormat::rounded(deciding, *acceptance))
                        : QJsonValue());
    // The risk is held as a fraction and written in percent: 0.012 becomes 1.2.
    o.insert(QStringLiteral("risk"),
             risk ? QJsonValue(CheckTableFormat::rounded(Column::Risk, *risk * 100))
                  : QJsonValue());
}

} // namespace

// Writes one phase as a self-contained table: header, method, configuration and points. Derived
// figures are stored rounded, for other readers of the file; fromJson() takes the measured values
// and computes the rest again. A phase that was not begun gives a table without points and with a
// negative verdict.
QJsonObject AccuracyCheck::toJson(Phase phase) const {
    QJsonObject o;
    o.insert(QStringLiteral("format"), QStringLiteral("vilan8-check"));
    o.insert(QStringLiteral("version"), 1);
    o.insert(QStringLiteral("serial"), m_header.serialNumber.trimmed());
    o.insert(QStringLiteral("phase"), phaseKey(phase));
    o.insert(QStringLiteral("operator"), m_header.verifier);
    o.insert(QStringLiteral("reference"), m_header.reference);
    o.insert(QStringLiteral("conditions"), m_header.conditions);
    o.insert(QStringLiteral("customer"), m_header.customer);
    o.insert(QStringLiteral("procedure"), m_header.procedure);
    // Null stands for a condition that was not measured, which a zero could not tell from a real 0
    // °C. fromJson() accepts numbers only and leaves the value unset otherwise.
    o.insert(QStringLiteral("ambient"),
             m_header.ambient ? QJsonValue(*m_header.ambient) : QJsonValue::Null);
    o.insert(QStringLiteral("humidity"),
             m_header.humidity ? QJsonValue(*m_header.humidity) : QJsonValue::Null);
    o.insert(QStringLiteral("conditionsReason"), m_header.conditionsReason);
    o.insert(QStringLiteral("conditionLimits"),
             QJsonObject{{QStringLiteral("ambientMin"), m_limits.ambientMin},
                         {QStringLiteral("ambientMax"), m_limits.ambientMax},
                         {QStringLiteral("humidityMin"), m_limits.humidityMin},
                         {QStringLiteral("humidityMax"), m_limits.humidityMax}});
    o.insert(QStringLiteral("laboratory"),
             QJsonObject{{QStringLiteral("name"), m_header.laboratory},
                         {QStringLiteral("address"), m_header.laboratoryAddress}});
    o.insert(QStringLiteral("standard"),
             m_header.standard ? QJsonValue(m_header.standard->toJson()) : QJsonValue::Null);
    // The report's items of the item and the work.
    o.insert(QStringLiteral("received"),
             m_header.received.isValid()
                     ? QJsonValue(m_header.received.toString(Qt::ISODate))
                     : QJsonValue::Null);
    o.insert(QStringLiteral("itemCondition"), m_header.itemCondition);
    o.insert(QStringLiteral("customerContact"), m_header.customerContact);
    // The unspecified place has an empty key, so null is written and the reader keeps its default.
    o.insert(QStringLiteral("place"), m_header.place == Place::Unspecified
                                              ? QJsonValue::Null
                                              : QJsonValue(placeKey(m_header.place)));
    o.insert(QStringLiteral("siteAddress"), m_header.siteAddress);
    o.insert(QStringLiteral("deviations"), m_header.deviations);
    o.insert(QStringLiteral("providers"), m_header.providers);
    o.insert(QStringLiteral("title"), titleKey(m_header.title));
    o.insert(QStringLiteral("ruleAgreed"), m_header.ruleAgreed);
    if (!m_header.instruments.isEmpty()) {
        QJsonArray instruments;
        for (const BenchInstrument &instrument : m_header.instruments)
            instruments.append(instrument.toJson());
        o.insert(QStringLiteral("instruments"), instruments);
    }
    o.insert(QStringLiteral("authorised"),
             m_authorisation
                     ? QJsonValue(QJsonObject{{QStringLiteral("name"), m_authorisation->name},
                                              {QStringLiteral("role"), m_authorisation->role}})
                     : QJsonValue::Null);
    // Adjustment lies between the two phases, so it goes with the table after it. A list that is
    // known but empty is still written, as an empty array, and so differs from one that was not
    // set.
    if (phase == Phase::AsLeft && m_adjustment) {
        QJsonArray adjustment;
        for (const Adjustment &a : *m_adjustment)
            adjustment.append(
                    QJsonObject{{QStringLiteral("kind"), a.kind},
                                {QStringLiteral("steps"), QJsonArray::fromStringList(a.steps)},
                                {QStringLiteral("time"), timeText(a.time)},
                                {QStringLiteral("failed"), a.failed}});
        o.insert(QStringLiteral("adjustment"), adjustment);
    }
    const auto figure = [](Column column, double value) {
        return CheckTableFormat::rounded(column, value);
    };
    const auto part = [](double value) {
        return CheckTableFormat::rounded(Column::UncertaintyCombined, value);
    };
    const auto textOrNull = [](const QString &text) {
        return text.isEmpty() ? QJsonValue() : QJsonValue(text);
    };
    QJsonObject tolerance;
    tolerance.insert(QStringLiteral("value"), m_method.tolerance.value);
    tolerance.insert(QStringLiteral("unit"), m_method.tolerance.unit == ToleranceUnit::Degrees
                                                     ? QStringLiteral("C")
                                                     : QStringLiteral("%"));
    o.insert(QStringLiteral("tolerance"), tolerance);
    o.insert(QStringLiteral("configuration"), Profile::toObject(m_configuration));
    o.insert(QStringLiteral("number"), protocolNumber());
    o.insert(QStringLiteral("port"), m_port);
    o.insert(QStringLiteral("samples"), m_method.samples);
    o.insert(QStringLiteral("outputCheck"), m_method.outputCheck);
    QJsonArray references;
    for (const double r : m_method.references)
        references.append(r);
    o.insert(QStringLiteral("references"), references);
    o.insert(QStringLiteral("rule"), ruleKey(m_method.rule));
    o.insert(QStringLiteral("readingResolution"), m_method.readingResolution);
    // A budget equal to the default one is left out, and the reader then keeps that same default.
    if (m_method.budget != Method::Budget())
        o.insert(QStringLiteral("budget"), budgetJson(m_method.budget));
    o.insert(QStringLiteral("standard"),
             m_header.standard ? QJsonValue(m_header.standard->toJson()) : QJsonValue());
    if (!m_header.instruments.isEmpty()) {
        QJsonArray instruments;
        for (const BenchInstrument &instrument : m_header.instruments)
            instruments.append(instrument.toJson());
        o.insert(QStringLiteral("instruments"), instruments);
    }
    const auto &run = table(phase);
    o.insert(QStringLiteral("run"), int(runs(phase).size()));
    o.insert(QStringLiteral("started"), run ? timeText(run->started) : QString());
    o.insert(QStringLiteral("finished"), run ? timeText(run->finished) : QString());

    QJsonArray points;
    // Starts true and is cleared by the first failing point; completeness is taken into account at
    // the end.
    bool pass = true;
    const auto &t = table(phase);
    // An empty list stands in for a phase that has no table.
    for (const Point &p : t ? t->points : QList<Point>()) {
        QJsonObject point;
        point.insert(QStringLiteral("reference"), p.reference);
        QJsonArray readings;
        for (const double r : p.readings)
            readings.append(figure(Column::Readings, r));
        point.insert(QStringLiteral("readings"), readings);
        point.insert(QStringLiteral("mean"), figure(Column::Mean, p.mean));
        point.insert(QStringLiteral("error"), figure(Column::Error, p.error));
        point.insert(QStringLiteral("errorPercent"), figure(Column::ErrorPercent, p.errorPercent));
        if (p.output) {
            QJsonObject output;
            output.insert(QStringLiteral("expected"),
                          figure(Column::OutputExpected, p.output->expected));
            output.insert(QStringLiteral("measured"),
                          figure(Column::OutputMeasured, p.output->measured));
            output.insert(QStringLiteral("errorPercent"),
                          figure(Column::OutputError, p.output->errorPercent));
            output.insert(QStringLiteral("pass"), p.output->pass);
            const auto &u = p.output->uncertainty;
            output.insert(QStringLiteral("U"),
                          u ? QJsonValue(figure(Column::OutputUncertainty, u->expanded))
                            : QJsonValue());
            output.insert(QStringLiteral("UPercent"),
                          u ? QJsonValue(figure(Column::OutputError, u->expandedPercent))
                            : QJsonValue());
            output.insert(QStringLiteral("TUR"),
                          u ? QJsonValue(figure(Column::OutputRatio, u->ratio)) : QJsonValue());
            output.insert(
                    QStringLiteral("uncertainty"),
                    u ? QJsonValue(QJsonObject{{QStringLiteral("meter"), part(u->meter)},
                                               {QStringLiteral("standard"), part(u->standard)},
                                               {QStringLiteral("combined"), part(u->combined)}})
                      : QJsonValue());
            // Either the uncertainty or the reason for its absence is written, and the other is
            // null.
            output.insert(QStringLiteral("uncertaintyMissing"),
                          u ? QJsonValue() : QJsonValue(p.output->uncertaintyMissing));
            output.insert(QStringLiteral("reason"), textOrNull(p.output->reason));
            // The budget's own figures appear only in checks that have a budget, so tables without
            // one keep their simpler form.
            if (hasBudget())
                insertBudgetFigures(output, u, p.output->acceptance, p.output->risk,
                                    Column::OutputError);
            point.insert(QStringLiteral("output"), output);
        } else {
            point.insert(QStringLiteral("output"), QJsonValue::Null);
        }
        const auto &u = p.uncertainty;
        point.insert(QStringLiteral("U"),
                     u ? QJsonValue(figure(Column::Uncertainty, u->expanded)) : QJsonValue());
        point.insert(QStringLiteral("UPercent"),
                     u ? QJsonValue(figure(Column::ErrorPercent, u->expandedPercent))
                       : QJsonValue());
        point.insert(QStringLiteral("TUR"),
                     u ? QJsonValue(figure(Column::Ratio, u->ratio)) : QJsonValue());
        point.insert(QStringLiteral("uncertainty"),
                     u ? QJsonValue(QJsonObject{
                                 {QStringLiteral("standard"), part(u->standard)},
                                 {QStringLiteral("resolution"), part(u->resolution)},
                                 {QStringLiteral("repeatability"), part(u->repeatability)},
                                 {QStringLiteral("combined"), part(u->combined)}})
                       : QJsonValue());
        point.insert(QStringLiteral("inputReason"), textOrNull(p.inputReason));
        // The acceptance limit is rounded in the column that decided the point, degrees or percent
        // according to the tolerance's unit.
        if (hasBudget())
            insertBudgetFigures(point, u, p.acceptance, p.risk,
                                CheckTableFormat::decidingColumn(m_method.tolerance.unit));
        if (p.coldJunction)
            point.insert(QStringLiteral("coldJunction"),
                         figure(Column::ColdJunction, *p.coldJunction));
        point.insert(QStringLiteral("inputPass"), p.inputPass);
        point.insert(QStringLiteral("pass"), p.pass);
        pass = pass && p.pass;
        points.append(point);
    }
    o.insert(QStringLiteral("points"), points);
    // The running result is still true for an empty or half-filled table, so completeness is
    // required as well.
    o.insert(QStringLiteral("pass"), complete(phase) && pass);
    return o;
}

// Rebuilds a check from what toJson() wrote, or returns nullopt with the reason. Both phase and
// error may be null. Absent texts read as empty and pass; values that are present but not
// understood are refused, because a guess could change the verdict or what the protocol says.
std::optional<AccuracyCheck> AccuracyCheck::fromJson(const QJsonObject &o, Phase *phase,
                                                     QString *error) {
    auto fail = [error](const QString &why) -> std::optional<AccuracyCheck> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // The format mark is tested first, so that an unrelated JSON file gets a clear message and not
    // a complaint about its missing serial number.
    if (o.value(QLatin1String("format")).toString() != QLatin1String("vilan8-check"))
        return fail(QStringLiteral("это не таблица проверки"));
    Header header;
    header.serialNumber = o.value(QLatin1String("serial")).toString();
    header.verifier = o.value(QLatin1String("operator")).toString();
    header.reference = o.value(QLatin1String("reference")).toString();
    header.conditions = o.value(QLatin1String("conditions")).toString();
    header.customer = o.value(QLatin1String("customer")).toString();
    header.procedure = o.value(QLatin1String("procedure")).toString();
    // Null, absent and text values leave the optional unset, which means not measured.
    if (const QJsonValue v = o.value(QLatin1String("ambient")); v.isDouble())
        header.ambient = v.toDouble();
    if (const QJsonValue v = o.value(QLatin1String("humidity")); v.isDouble())
        header.humidity = v.toDouble();
    header.conditionsReason = o.value(QLatin1String("conditionsReason")).toString();
    const QJsonObject laboratory = o.value(QLatin1String("laboratory")).toObject();
    header.laboratory = laboratory.value(QLatin1String("name")).toString();
    header.laboratoryAddress = laboratory.value(QLatin1String("address")).toString();
    // Tables written before these items were kept have none of them.
    if (const QJsonValue v = o.value(QLatin1String("received")); v.isString()) {
        header.received = QDate::fromString(v.toString(), Qt::ISODate);
        if (!header.received.isValid())
            return fail(QStringLiteral("дата получения «%1» в таблице не читается")
                                .arg(v.toString()));
    }
    header.itemCondition = o.value(QLatin1String("itemCondition")).toString();
    header.customerContact = o.value(QLatin1String("customerContact")).toString();
    // Null or absent keeps the default place, while an unknown key is an error.
    if (const QJsonValue v = o.value(QLatin1String("place")); v.isString()) {
        const auto place = placeFromKey(v.toString());
        if (!place)
            return fail(QStringLiteral("место проведения «%1» неизвестно").arg(v.toString()));
        header.place = *place;
    }
    header.siteAddress = o.value(QLatin1String("siteAddress")).toString();
    header.deviations = o.value(QLatin1String("deviations")).toString();
    header.providers = o.value(QLatin1String("providers")).toString();
    if (const QJsonValue v = o.value(QLatin1String("title")); v.isString()) {
        const auto title = titleFromKey(v.toString());
        if (!title)
            return fail(QStringLiteral("заголовок протокола «%1» неизвестен").arg(v.toString()));
        header.title = *title;
    }
    header.ruleAgreed = o.value(QLatin1String("ruleAgreed")).toBool();
    if (const QJsonValue v = o.value(QLatin1String("standard")); v.isObject()) {
        QString why;
        header.standard = ReferenceStandard::fromJson(v.toObject(), &why);
        if (!header.standard)
            return fail(QStringLiteral("эталон в таблице: %1").arg(why));
    }
    // The configuration is turned back into JSON text so that it can be read by the same code as a
    // profile, whose error message is passed on.
    const Profile::Loaded loaded = Profile::fromJson(
            QJsonDocument(o.value(QLatin1String("configuration")).toObject()).toJson());
    if (!loaded.configuration)
        return fail(QStringLiteral("конфигурация прибора в таблице: %1").arg(loaded.error));
    const Configuration *configuration = &*loaded.configuration;
    Method method;
    const QJsonObject tolerance = o.value(QLatin1String("tolerance")).toObject();
    method.tolerance.value = tolerance.value(QLatin1String("value")).toDouble();
    // Any unit other than "C" is read as percent.
    method.tolerance.unit = tolerance.value(QLatin1String("unit")).toString() == QLatin1String("C")
                                    ? ToleranceUnit::Degrees
                                    : ToleranceUnit::PercentOfSpan;
    // An absent count reads as 0, which problem() then refuses.
    method.samples = o.value(QLatin1String("samples")).toInt();
    method.outputCheck = o.value(QLatin1String("outputCheck")).toBool();
    for (const QJsonValue r : o.value(QLatin1String("references")).toArray())
        method.references.append(r.toDouble());
    // Checks made before the rule was chosen were simple, at 0.01 °C.
    const QJsonValue rule = o.value(QLatin1String("rule"));
    // Absent differs from null here: an absent rule keeps the default, while null reads as an
    // empty key and is refused as unknown.
    if (!rule.isUndefined()) {
        const auto known = ruleFromKey(rule.toString());
        if (!known)
            return fail(QStringLiteral("правило принятия решения «%1» неизвестно")
                                .arg(rule.toString()));
        method.rule = *known;
    }
    const QJsonValue resolution = o.value(QLatin1String("readingResolution"));
    if (!resolution.isUndefined())
        method.readingResolution = resolution.toDouble(-1);
    if (const QJsonValue budget = o.value(QLatin1String("budget")); budget.isObject()) {
        QString why;
        const auto read = budgetFromJson(budget.toObject(), &why);
        if (!read)
            return fail(QStringLiteral("бюджет неопределённости в таблице: %1").arg(why));
        method.budget = *read;
    }
    const QJsonValue standard = o.value(QLatin1String("standard"));
    if (standard.isObject()) {
        QString why;
        header.standard = ReferenceStandard::fromJson(standard.toObject(), &why);
        if (!header.standard)
            return fail(QStringLiteral("эталон в таблице: %1").arg(why));
    }
    // An absent list reads as an empty array and adds nothing. One unreadable instrument rejects
    // the table.
    for (const QJsonValue v : o.value(QLatin1String("instruments")).toArray()) {
        const auto instrument = BenchInstrument::fromJson(v.toObject());
        if (!instrument)
            return fail(QStringLiteral("прибор стенда в таблице без изготовителя и модели"));
        header.instruments.append(*instrument);
    }
    // A stored table has to meet the same conditions as a new check. This runs before anything is
    // computed, because evaluate() relies on a valid range code and a span that is not zero.
    if (const auto problem = AccuracyCheck::problem(header, *configuration, method))
        return fail(*problem);
    // Any phase other than the key for after adjustment is taken as before it.
    const Phase tablePhase = o.value(QLatin1String("phase")).toString() == phaseKey(Phase::AsLeft)
                                     ? Phase::AsLeft
                                     : Phase::AsFound;
    AccuracyCheck check(header, *configuration, method, o.value(QLatin1String("port")).toString());
    check.setProtocolNumber(o.value(QLatin1String("number")).toString());
    check.freezeHeader();
    if (const QJsonObject limits = o.value(QLatin1String("conditionLimits")).toObject();
        !limits.isEmpty()) {
        ConditionLimits l;
        // Each limit missing from the object keeps its own default, so a partly filled object is
        // accepted.
        l.ambientMin = limits.value(QLatin1String("ambientMin")).toDouble(l.ambientMin);
        l.ambientMax = limits.value(QLatin1String("ambientMax")).toDouble(l.ambientMax);
        l.humidityMin = limits.value(QLatin1String("humidityMin")).toDouble(l.humidityMin);
        l.humidityMax = limits.value(QLatin1String("humidityMax")).toDouble(l.humidityMax);
        check.setConditionLimits(l);
    }
    // An authorisation written as null turns into an empty object here and is skipped.
    if (const QJsonObject a = o.value(QLatin1String("authorised")).toObject(); !a.isEmpty())
        check.setAuthorisation(Authorisation{a.value(QLatin1String("name")).toString(),
                                             a.value(QLatin1String("role")).toString()});
    // An empty array is passed on too, so the difference between an empty list and an unset one
    // survives a round trip.
    if (const QJsonValue v = o.value(QLatin1String("adjustment")); v.isArray()) {
        QList<Adjustment> adjustment;
        for (const QJsonValue item : v.toArray()) {
            const QJsonObject a = item.toObject();
            Adjustment step;
            step.kind = a.value(QLatin1String("kind")).toString();
            for (const QJsonValue s : a.value(QLatin1String("steps")).toArray())
                step.steps.append(s.toString());
            step.time =
                    QDateTime::fromString(a.value(QLatin1String("time")).toString(), Qt::ISODate);
            step.failed = a.value(QLatin1String("failed")).toBool();
            adjustment.append(step);
        }
        check.setAdjustment(adjustment);
    }
    Table table;
    table.started =
            QDateTime::fromString(o.value(QLatin1String("started")).toString(), Qt::ISODate);
    table.finished =
            QDateTime::fromString(o.value(QLatin1String("finished")).toString(), Qt::ISODate);
    const QJsonArray points = o.value(QLatin1String("points")).toArray();
    // Fewer points than references is an unfinished check and is accepted. More would index past
    // the end of the references below.
    if (points.size() > method.references.size())
        return fail(QStringLiteral("в таблице больше точек, чем в методике"));
    // The figures are worked out again from what was measured: the same
    // arithmetic gives the same verdict.
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QJsonObject p = points.at(i).toObject();
        QList<double> readings;
        for (const QJsonValue r : p.value(QLatin1String("readings")).toArray())
            readings.append(r.toDouble());
        const QJsonValue output = p.value(QLatin1String("output"));
        // An output is required only when the method checks it, but one that is present is
        // evaluated either way. The number in the message counts from 1.
        if (readings.isEmpty() || (method.outputCheck && !output.isObject()))
            return fail(QStringLiteral("точка %1 таблицы неполна").arg(i + 1));
        // The reference comes from the method's list by position, so the reference stored in the
        // point itself is not read.
        table.points.append(check.evaluate(
                method.references.at(i), readings,
                output.isObject()
                        ? std::optional(
                                  output.toObject().value(QLatin1String("measured")).toDouble())
                        : std::nullopt));
        // evaluate() does not deal with the cold-junction temperature, so it is added to the
        // finished point.
        if (const QJsonValue cold = p.value(QLatin1String("coldJunction")); cold.isDouble())
            table.points.last().coldJunction = cold.toDouble();
    }
    check.restoreTable(tablePhase, table);
    if (phase)
        *phase = tablePhase;
    return check;
}

QString AccuracyCheck::adjustmentText() const {
    // An adjustment that was not set and one that is empty read the same here, although the JSON
    // keeps them apart.
    if (!m_adjustment || m_adjustment->isEmpty())
        return QStringLiteral("не записана");
    QStringList parts;
    for (const Adjustment &a : *m_adjustment) {
        // A kind that matches none of the three keeps this general title, so its steps are still
        // shown.
        QString title = QStringLiteral("Калибровка");
        if (a.kind == RecordKind::CalibrateInput)
            title = QStringLiteral("Калибровка входа");
        else if (a.kind == RecordKind::CalibrateColdJunction)
            title = QStringLiteral("Калибровка холодного спая");
        else if (a.kind == RecordKind::CalibrateOutput)
            title = QStringLiteral("Калибровка выхода");
        // One entry reads as title, steps, a failure note if there is one, then the time, as in
        // "Калибровка входа: ..., 14:05"; entries are joined with semicolons.
        QStringList words = a.steps;
        if (a.failed)
            words.append(QStringLiteral("не удалась"));
        words.append(a.time.toString(QStringLiteral("hh:mm")));
        parts.append(title + QStringLiteral(": ") + words.join(QStringLiteral(", ")));
    }
    return parts.join(QStringLiteral("; "));
}

std::optional<AccuracyCheck::Authorisation>
AccuracyCheck::authorisationFromText(const QString &text, QString *error) {
    // The first comma divides name from position, so "A, b, c" gives the name "A" and the position
    // "b, c". A text that starts with a comma has no name and fails below, as does one with
    // nothing but spaces after the comma.
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    Authorisation a;
    if (comma > 0) {
        a.name = text.left(comma).trimmed();
        a.role = text.mid(comma + 1).trimmed();
    }
    if (a.name.isEmpty() || a.role.isEmpty()) {
        if (error)
            *error = QStringLiteral("утвердивший протокол: нужны имя и должность через запятую "
                                    "(«Иванов И. И., начальник лаборатории»)");
        return std::nullopt;
    }
    return a;
}

// Names each measured condition that lies outside its limits. The limits themselves count as
// inside: for 15 to 25 °C, 25 is accepted and 25.1 is not. Conditions that were not measured are
// passed over.
QStringList AccuracyCheck::conditionsOutside(const Header &header, const ConditionLimits &limits) {
    const QChar comma = QLatin1Char(',');
    QStringList outside;
    if (header.ambient &&
        (*header.ambient < limits.ambientMin || *header.ambient > limits.ambientMax))
        outside.append(QStringLiteral("температура воздуха %1 °C вне %2…%3 °C")
                               .arg(asEntered(*header.ambient, comma),
                                    asEntered(limits.ambientMin, comma),
                                    asEntered(limits.ambientMax, comma)));
    if (header.humidity &&
        (*header.humidity < limits.humidityMin || *header.humidity > limits.humidityMax))
        outside.append(QStringLiteral("влажность %1 % вне %2…%3 %")
                               .arg(asEntered(*header.humidity, comma),
                                    asEntered(limits.humidityMin, comma),
                                    asEntered(limits.humidityMax, comma)));
    return outside;
}

// Impossible values are refused outright, whereas possible ones outside the limits are allowed
// once a reason is given. The finite tests have to come first, because NaN compares false with
// both limits and conditionsOutside() would take it as inside.
std::optional<QString> AccuracyCheck::conditionsProblem(const Header &header,
                                                        const ConditionLimits &limits) {
    if (header.ambient && (!std::isfinite(*header.ambient) || std::abs(*header.ambient) > 100))
        return QStringLiteral("Температура воздуха: не число от -100 до 100 °C");
    if (header.humidity &&
        (!std::isfinite(*header.humidity) || *header.humidity < 0 || *header.humidity > 100))
        return QStringLiteral("Влажность: не число от 0 до 100 %");
    const QStringList outside = conditionsOutside(header, limits);
    if (!outside.isEmpty() && header.conditionsReason.trimmed().isEmpty())
        return QStringLiteral("Условия вне пределов (%1): проверка начинается только с указанием "
                              "причины")
                .arg(outside.join(QStringLiteral("; ")));
    return std::nullopt;
}

QString AccuracyCheck::closingStatement() {
    return QStringLiteral("Результаты относятся только к проверенному преобразователю.");
}

QList<double> AccuracyCheck::defaultReferences(double workingMin, double workingMax) {
    QList<double> points;
    // Five points at equal steps from end to end: a working range of 10 to 60 °C gives 10, 22.5,
    // 35, 47.5 and 60. They are rounded to one decimal.
    for (const int share : {0, 25, 50, 75, 100})
        points.append(roundToDecimals(workingMin + (workingMax - workingMin) * share / 100.0, 1));
    return points;
}

std::optional<QString> AccuracyCheck::checkReferences(const QList<double> &references,
                                                      int rangeCode, QChar separator) {
    if (references.isEmpty())
        return QStringLiteral("Нет ни одной точки проверки");
    // Refusing too long a list here bounds the loop below, which searches the list again for each
    // point.
    if (const auto problem = pointCountProblem(references.size()))
        return problem;
    if (!isValidRangeCode(rangeCode))
        return QStringLiteral("Конфигурация прибора неизвестна");
    const TablDat &range = TablDatTable.at(size_t(rangeCode));
    for (qsizetype i = 0; i < references.size(); ++i) {
        const double value = references.at(i);
        // The bounds are those of the sensor, with both ends allowed, so a point may lie outside
        // the working range; expectedOutput() clamps for such points.
        if (!std::isfinite(value) || value < range.lo || value > range.hi)
            return QStringLiteral("Точка %1: %2 °C вне диапазона датчика (%3 ... %4 °C)")
                    .arg(i + 1)
                    .arg(degrees(value, separator), degrees(range.lo, separator),
                         degrees(range.hi, separator));
        // Looking at the points up to this one makes the message name the first faulty row from
        // the top, whether its fault is the range or a repeat.
        if (const auto repeated = repeatedPoint(references.mid(0, i + 1), separator))
            return repeated;
    }
    return std::nullopt;
}

std::optional<QString> AccuracyCheck::pointCountProblem(qsizetype count) {
    if (count > MaxPoints)
        return QStringLiteral("Точек проверки %1, а в таблице их не больше %2")
                .arg(count)
                .arg(MaxPoints);
    return std::nullopt;
}

std::optional<QString> AccuracyCheck::repeatedPoint(const QList<double> &references,
                                                    QChar separator) {
    for (qsizetype i = 0; i < references.size(); ++i) {
        const double value = references.at(i);
        // indexOf() finds the earliest exact match, so a point that finds an index before its own
        // is a repeat. For 0, 50, 0 the third point finds index 0, and the message says that point
        // 3 is already in point 1.
        const auto first = references.indexOf(value);
        if (first < i)
            return QStringLiteral("Точка %1: %2 °C уже есть в точке %3")
                    .arg(i + 1)
                    .arg(degrees(value, separator))
                    .arg(first + 1);
    }
    return std::nullopt;
}

// All or nothing: values are filled only when each row parses and the whole list passes
// checkReferences(). Otherwise the list is empty and error names the row, so a caller cannot go on
// with part of the points.
AccuracyCheck::References AccuracyCheck::referencesFromTexts(const QStringList &rows, int rangeCode,
                                                             QChar separator) {
    References result;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const auto value = tryStrToFloat(rows.at(i), separator);
        if (!value) {
            result.values.clear();
            result.error = QStringLiteral("Точка %1: «%2» - не число")
                                   .arg(i + 1)
                                   .arg(rows.at(i).trimmed());
            return result;
        }
        result.values.append(*value);
    }
    if (const auto error = checkReferences(result.values, rangeCode, separator)) {
        result.values.clear();
        result.error = *error;
    }
    return result;
}

QString AccuracyCheck::phaseTitle(Phase phase) {
    return phase == Phase::AsFound ? QStringLiteral("До регулировки")
                                   : QStringLiteral("После регулировки");
}

QString AccuracyCheck::phaseKey(Phase phase) {
    // Stored in the tables and compared again in fromJson(); a changed key would make saved tables
    // after adjustment read as the ones before it.
    return phase == Phase::AsFound ? QStringLiteral("found") : QStringLiteral("left");
}

QString AccuracyCheck::verdictText(bool pass) {
    return pass ? QStringLiteral("Годен") : QStringLiteral("Не годен");
}

QString AccuracyCheck::pointVerdictText(bool pass) {
    return pass ? QStringLiteral("в допуске") : QStringLiteral("вне допуска");
}

QString AccuracyCheck::pointVerdictText(bool pass, const QString &reason) {
    // With a reason the text becomes, for example, "вне допуска (в защитной полосе)".
    return reason.isEmpty() ? pointVerdictText(pass)
                            : QStringLiteral("%1 (%2)").arg(pointVerdictText(pass), reason);
}

QString AccuracyCheck::ruleName(DecisionRule rule) {
    return rule == DecisionRule::Simple ? QStringLiteral("Простое принятие")
                                        : QStringLiteral("Принятие с защитной полосой");
}

QString AccuracyCheck::ruleSentence(DecisionRule rule) {
    // Puts into words what judged() does, so a change to either rule there has to be made here
    // too.
    return rule == DecisionRule::Simple
                   ? QStringLiteral("точка в допуске, когда её погрешность по модулю не больше "
                                    "допуска; неопределённость измерения при этом не учитывается.")
                   : QStringLiteral("точка в допуске, только когда её погрешность по модулю не "
                                    "больше допуска, уменьшенного на расширенную "
                                    "неопределённость U; при U не меньше допуска точка в "
                                    "допуске быть не может.");
}

QString AccuracyCheck::ruleKey(DecisionRule rule) {
    // These keys are stored in tables and must stay in step with ruleFromKey().
    return rule == DecisionRule::Simple ? QStringLiteral("simple") : QStringLiteral("guarded");
}

QString AccuracyCheck::readingResolutionText(double resolution, QChar separator) {
    return QStringLiteral("%1 °C").arg(asEntered(resolution, separator));
}

// An unknown key gives nullopt and not a default, since choosing a rule here could turn a failed
// point into a passed one.
std::optional<AccuracyCheck::DecisionRule> AccuracyCheck::ruleFromKey(const QString &key) {
    if (key == QLatin1String("simple"))
        return DecisionRule::Simple;
    if (key == QLatin1String("guarded"))
        return DecisionRule::Guarded;
    return std::nullopt;
}

QString AccuracyCheck::unitText(ToleranceUnit unit) {
    return unit == ToleranceUnit::Degrees ? QStringLiteral("°C")
                                          : QStringLiteral("% рабочего диапазона");
}

QString AccuracyCheck::unsettledMessage() {
    return QStringLiteral("Показания не установились");
}

// The report's items of the item and the work.

const QStringList &AccuracyCheck::requirementKeys() {
    // The order here is the order in which missing items are listed to the user.
    static const QStringList keys{
            QStringLiteral("laboratory"), QStringLiteral("customer"),
            QStringLiteral("contact"),    QStringLiteral("method"),
            QStringLiteral("received"),   QStringLiteral("condition"),
            QStringLiteral("place"),      QStringLiteral("deviations"),
            QStringLiteral("providers"),  QStringLiteral("rule-agreed")};
    return keys;
}

QString AccuracyCheck::requirementName(const QString &key) {
    static const QHash<QString, QString> names{
            {QStringLiteral("laboratory"), QStringLiteral("лаборатория")},
            {QStringLiteral("customer"), QStringLiteral("заказчик")},
            {QStringLiteral("contact"), QStringLiteral("контакт заказчика")},
            {QStringLiteral("method"), QStringLiteral("методика")},
            {QStringLiteral("received"), QStringLiteral("дата получения")},
            {QStringLiteral("condition"), QStringLiteral("состояние при получении")},
            {QStringLiteral("place"), QStringLiteral("место проведения работ")},
            {QStringLiteral("deviations"), QStringLiteral("отступления от методики")},
            {QStringLiteral("providers"), QStringLiteral("внешние поставщики")},
            {QStringLiteral("rule-agreed"),
             QStringLiteral("согласие заказчика с правилом принятия решения")}};
    // A key without a name is shown as it is.
    return names.value(key, key);
}

QStringList AccuracyCheck::missingRequired(const Header &h, const QStringList &required) {
    // Text made of spaces alone counts as missing.
    const auto blank = [](const QString &text) { return text.trimmed().isEmpty(); };
    const QHash<QString, bool> missing{
            {QStringLiteral("laboratory"), blank(h.laboratory)},
            {QStringLiteral("customer"), blank(h.customer)},
            {QStringLiteral("contact"), blank(h.customerContact)},
            {QStringLiteral("method"), blank(h.procedure)},
            {QStringLiteral("received"), !h.received.isValid()},
            {QStringLiteral("condition"), blank(h.itemCondition)},
            {QStringLiteral("place"), h.place == Place::Unspecified},
            {QStringLiteral("deviations"), blank(h.deviations)},
            {QStringLiteral("providers"), blank(h.providers)},
            {QStringLiteral("rule-agreed"), !h.ruleAgreed}};
    QStringList names;
    // Going through the known keys fixes the order of the result and names each item once, however
    // the required list is arranged. Required keys that are not known have no effect.
    for (const QString &key : requirementKeys())
        if (required.contains(key) && missing.value(key))
            names.append(requirementName(key));
    return names;
}

// Joins all missing items into one message, so they can be filled in together and not one attempt
// at a time.
std::optional<QString> AccuracyCheck::requirementProblem(const Header &header,
                                                         const QStringList &required) {
    const QStringList missing = missingRequired(header, required);
    if (missing.isEmpty())
        return std::nullopt;
    return QStringLiteral("Не указано то, без чего стенд не начинает проверку ([Check] Require): "
                          "%1")
            .arg(missing.join(QStringLiteral(", ")));
}

// Today is passed in, so the result does not depend on the clock. An item received today is
// accepted, and a date that is not set is no problem here; requirementProblem() covers it when the
// date is required.
std::optional<QString> AccuracyCheck::itemsProblem(const Header &header, const QDate &today) {
    if (header.place == Place::OnSite && header.siteAddress.trimmed().isEmpty())
        return QStringLiteral("Место проведения работ - у заказчика: укажите адрес");
    if (header.received.isValid() && header.received > today)
        return QStringLiteral("Дата получения %1 - позже сегодняшней")
                .arg(header.received.toString(QStringLiteral("dd.MM.yyyy")));
    return std::nullopt;
}

QString AccuracyCheck::titleText(Title title) {
    // There is no default branch, so a compiler that checks switches can point out a title added
    // later. Check and any stray value fall through to the return at the end.
    switch (title) {
    case Title::Verification:
        return QStringLiteral("Протокол поверки преобразователя Вилан-8");
    case Title::Calibration:
        return QStringLiteral("Протокол калибровки преобразователя Вилан-8");
    case Title::ErrorCheck:
        return QStringLiteral("Протокол проверки погрешности преобразователя Вилан-8");
    case Title::Check:
        break;
    }
    return QStringLiteral("Протокол проверки точности преобразователя Вилан-8");
}

QString AccuracyCheck::titleKey(Title title) {
    switch (title) {
    case Title::Verification:
        return QStringLiteral("verification");
    case Title::Calibration:
        return QStringLiteral("calibration");
    case Title::ErrorCheck:
        return QStringLiteral("error");
    case Title::Check:
        break;
    }
    return QStringLiteral("check");
}

std::optional<AccuracyCheck::Title> AccuracyCheck::titleFromKey(const QString &key) {
    // Searching through titleKey() leaves one place where keys are spelled, so the two directions
    // cannot drift apart.
    for (const Title title : AllTitles)
        if (titleKey(title) == key)
            return title;
    return std::nullopt;
}

QString AccuracyCheck::placeKey(Place place) {
    switch (place) {
    case Place::Laboratory:
        return QStringLiteral("laboratory");
    case Place::OnSite:
        return QStringLiteral("site");
    case Place::Unspecified:
        break;
    }
    // The empty key means that no place was given. placeFromKey() turns it back into Unspecified,
    // not into an error.
    return QString();
}

std::optional<AccuracyCheck::Place> AccuracyCheck::placeFromKey(const QString &key) {
    for (const Place place : {Place::Unspecified, Place::Laboratory, Place::OnSite})
        if (placeKey(place) == key)
            return place;
    return std::nullopt;
}

QString AccuracyCheck::revisionText() const {
    // Revision 0 is a protocol as first issued and has no revision line.
    if (m_revision <= 0)
        return QString();
    QString text = QStringLiteral("Изм. %1 от %2").arg(m_revision).arg(
            m_issue.time.isValid() ? m_issue.time.toString(QStringLiteral("dd.MM.yyyy"))
                                   : QStringLiteral("(дата не записана)"));
    QStringList parts;
    // Zero is a valid value and names the first issue as the one replaced; a negative one means
    // nothing is replaced. Revision 2 replacing 1 reads "Изм. 2 от ...: заменяет № ..., Изм. 1;
    // причина: ...".
    if (m_issue.replaces >= 0)
        parts.append(QStringLiteral("заменяет № %1, Изм. %2")
                             .arg(protocolNumber())
                             .arg(m_issue.replaces));
    // A reason is part of every revision line, and a blank one is reported as not given.
    parts.append(QStringLiteral("причина: %1")
                         .arg(m_issue.reason.trimmed().isEmpty() ? QStringLiteral("не указана")
                                                                 : m_issue.reason.trimmed()));
    if (!m_issue.changed.isEmpty())
        parts.append(QStringLiteral("изменено: %1").arg(m_issue.changed.join(QStringLiteral(", "))));
    return text + QStringLiteral(": ") + parts.join(QStringLiteral("; "));
}

// The laboratory's budget

AccuracyCheck::Method::Budget AccuracyCheck::newBudget() {
    // The starting budget for new checks, which counts effective degrees and the cold junction. It
    // is separate from a default Budget, which is what a table without a stored budget gets when
    // it is read.
    Method::Budget b;
    b.effectiveDegrees = true;
    b.coldJunction = true;
    return b;
}

std::optional<QString> AccuracyCheck::budgetProblem(const Method::Budget &budget) {
    for (const UncertaintyContribution &c : budget.contributions)
        if (const auto why = c.problem())
            return QStringLiteral("Бюджет неопределённости: %1").arg(*why);
    // Checked even when the method measures no output, so a budget that passes can be used for
    // either kind of check.
    if (!std::isfinite(budget.outputResolution) || budget.outputResolution <= 0 ||
        budget.outputResolution > ReferenceStandard::MaxMeter)
        return QStringLiteral("Бюджет неопределённости: разрешение отсчёта выхода - не число "
                              "больше 0 и до %1")
                .arg(ReferenceStandard::MaxMeter);
    return std::nullopt;
}

// Lists the parts of the temperature's uncertainty: the standard, its drift if any, the reading
// step, repeatability, then the laboratory's contributions. Without a standard no uncertainty
// exists and the list is empty.
QList<AccuracyCheck::BudgetRow> AccuracyCheck::budgetRows(QChar separator) const {
    QList<BudgetRow> rows;
    if (!m_header.standard)
        return rows;
    const ReferenceStandard &standard = *m_header.standard;
    QList<const Uncertainty *> figures;
    // Points from both phases are pooled, so a row's smallest and largest figures cover the whole
    // check.
    for (const Phase phase : {Phase::AsFound, Phase::AsLeft})
        if (const auto &t = table(phase))
            for (const Point &p : t->points)
                if (p.uncertainty)
                    figures.append(&*p.uncertainty);
    // Each row's u over the points: smallest and largest.
    const auto over = [&figures](BudgetRow row, const auto &of) {
        // The first figure sets both ends; starting from 0 would leave the smallest at 0. With no
        // figures yet the row keeps the values it came with.
        bool first = true;
        for (const Uncertainty *u : figures) {
            const double value = of(*u);
            row.smallest = first ? value : std::min(row.smallest, value);
            row.largest = first ? value : std::max(row.largest, value);
            first = false;
        }
        return row;
    };
    const QString normal = QStringLiteral("нормальное (k = %1)");
    BudgetRow s;
    s.name = QStringLiteral("Эталон");
    s.distribution = normal.arg(asEntered(standard.coverageK(), separator));
    s.value = QStringLiteral("%1 °C + %2·|t|")
                      .arg(asEntered(standard.constant, separator),
                           asEntered(standard.perDegree, separator));
    s.degrees = standard.certificateDegrees;
    rows.append(over(s, [](const Uncertainty &u) { return u.standard; }));
    // The same choice of day as in expand(), so the row describes the drift that went into the
    // points.
    const QDate day = m_method.budget.day.isValid() ? m_method.budget.day : QDate::currentDate();
    if (const auto drift = standard.driftOn(day)) {
        BudgetRow d;
        d.name = drift->name;
        d.distribution = UncertaintyContribution::distributionText(*drift, separator);
        d.value = QStringLiteral("%1 °C").arg(
                formatFloat(QStringLiteral("0.0###"), drift->value, separator));
        rows.append(over(d, [](const Uncertainty &u) { return u.drift; }));
    }
    BudgetRow r;
    r.name = QStringLiteral("Разрешение отсчёта");
    r.distribution = UncertaintyContribution::distributionName(
            UncertaintyContribution::Distribution::Rectangular);
    r.value = readingResolutionText(m_method.readingResolution, separator);
    rows.append(over(r, [](const Uncertainty &u) { return u.resolution; }));
    BudgetRow a;
    a.name = QStringLiteral("Повторяемость показаний");
    a.distribution = QStringLiteral("тип A, s/√n");
    a.value = QStringLiteral("n = %1").arg(m_method.samples);
    // One reading gives no degrees of freedom, and the row then leaves them unset, as expand()
    // does for its term.
    if (m_method.samples > 1)
        a.degrees = m_method.samples - 1;
    rows.append(over(a, [](const Uncertainty &u) { return u.repeatability; }));
    for (qsizetype i = 0; i < m_method.budget.contributions.size(); ++i) {
        const UncertaintyContribution &c = m_method.budget.contributions.at(i);
        BudgetRow row;
        row.name = c.name;
        row.distribution = UncertaintyContribution::distributionText(c, separator);
        row.value = QStringLiteral("%1 °C").arg(asEntered(c.value, separator));
        row.sensitivity = c.sensitivity;
        row.degrees = c.degreesOfFreedom;
        // The index is copied into the lambda. A point whose uncertainty holds fewer parts than
        // the budget counts as 0 and is not read past its end.
        rows.append(over(row, [i](const Uncertainty &u) {
            return i < u.contributions.size() ? u.contributions.at(i) : 0.0;
        }));
    }
    return rows;
}

AccuracyCheck::CoverageRange AccuracyCheck::coverageRange() const {
    CoverageRange range;
    // Infinite degrees sort above any number of them.
    const auto fewer = [](std::optional<int> a, std::optional<int> b) {
        // So 5 is fewer than none, none is not fewer than 5, and two infinite values are equal.
        return a && (!b || *a < *b);
    };
    for (const Phase phase : {Phase::AsFound, Phase::AsLeft}) {
        const auto &t = table(phase);
        for (const Point &p : t ? t->points : QList<Point>()) {
            // A point can carry two uncertainties, for temperature and for output, and each has
            // its own k. A null pointer marks one that is absent.
            for (const Uncertainty *u :
                 {p.uncertainty ? &*p.uncertainty : nullptr,
                  p.output && p.output->uncertainty ? &*p.output->uncertainty : nullptr}) {
                if (!u)
                    continue;
                // The first figure sets all four ends, so the range's starting values do not take
                // part in the comparison.
                if (!range.any) {
                    range.fewestDegrees = range.mostDegrees = u->degrees;
                    range.smallestK = range.largestK = u->k;
                    range.any = true;
                    continue;
                }
                if (fewer(u->degrees, range.fewestDegrees))
                    range.fewestDegrees = u->degrees;
                // The arguments are swapped to find the largest, which lets infinite degrees win
                // over any number.
                if (fewer(range.mostDegrees, u->degrees))
                    range.mostDegrees = u->degrees;
                range.smallestK = std::min(range.smallestK, u->k);
                range.largestK = std::max(range.largestK, u->k);
            }
        }
    }
    return range;
}

QString AccuracyCheck::coverageSentence(QChar separator) const {
    const CoverageRange range = coverageRange();
    const auto k = [separator](double value) {
        return formatFloat(QStringLiteral("0.00"), value, separator);
    };
    const double fixed = 2;
    // Checks without a budget state k = 2.00. With one, k can differ from point to point, and then
    // the two ends are given, as in "2.00…2.13"; equal ends are written once.
    const QString factors =
            !hasBudget() ? k(fixed)
            : range.smallestK == range.largestK
                    ? k(range.smallestK)
                    : QStringLiteral("%1…%2").arg(k(range.smallestK), k(range.largestK));
    return QStringLiteral("расширенная неопределённость при k = %1, вероятность охвата около 95 %")
            .arg(factors);
}

QJsonObject AccuracyCheck::BenchInstrument::toJson() const {
    // The role, address and wiring share one flat object with the identity's own keys, so a name
    // used by both would overwrite the identity's value.
    QJsonObject o = identity.toJson();
    o.insert(QStringLiteral("role"), role);
    o.insert(QStringLiteral("address"), address);
    // Left out when empty, which fromJson() reads back as an empty string.
    if (!wiring.isEmpty())
        o.insert(QStringLiteral("wiring"), wiring);
    return o;
}

std::optional<AccuracyCheck::BenchInstrument>
AccuracyCheck::BenchInstrument::fromJson(const QJsonObject &object) {
    const auto identity = InstrumentIdentity::fromJson(object);
    // The identity alone is required; a missing role, address or wiring becomes an empty string.
    if (!identity)
        return std::nullopt;
    return BenchInstrument{object.value(QLatin1String("role")).toString(), *identity,
                           object.value(QLatin1String("address")).toString(),
                           object.value(QLatin1String("wiring")).toString()};
}

QString AccuracyCheck::BenchInstrument::description() const {
    // Any role other than "meter" is described as a calibrator.
    QString text = (role == QLatin1String("meter") ? QStringLiteral("Мультиметр: ")
                                                   : QStringLiteral("Калибратор: ")) +
                   identity.text();
    if (!address.isEmpty())
        text += QStringLiteral(" (%1)").arg(address);
    // An empty or unknown wiring adds nothing to the text.
    if (wiring == QLatin1String("thermocouple"))
        text += QStringLiteral(", термоэлектродный провод, холодный спай калибратора");
    else if (wiring == QLatin1String("copper"))
        text += QStringLiteral(", медный провод, температура холодного спая по прибору");
    return text;
}
