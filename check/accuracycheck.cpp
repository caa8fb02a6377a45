#include "check/accuracycheck.h"

#include "catalogue/catalogue.h"
#include "device/outputcalibration.h"
#include "device/profile.h"
#include "journal/recordevent.h"
#include "platform/numbers.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

// An error equal to the tolerance is within it; the margin keeps the
// arithmetic's last bits from deciding (2.00 against 2 °C).
constexpr double kMargin = 1e-9;

int slot(AccuracyCheck::Phase phase) {
    return phase == AccuracyCheck::Phase::AsFound ? 0 : 1;
}

// Figures in the JSON: what the readings can tell, without the binary tail.
double rounded(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    const double r = std::round(value * scale) / scale;
    return r == 0 ? 0.0 : r;
}

QString degrees(double value, QChar separator) {
    return formatFloat(QStringLiteral("###0.0##"), value, separator);
}

} // namespace

AccuracyCheck::AccuracyCheck(const Header &header, const Configuration &configuration,
                             const Method &method, const QString &port)
    : m_header(header), m_configuration(configuration), m_method(method), m_port(port) {}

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
    if (configuration.workingRangeEmpty())
        return QStringLiteral("Рабочий диапазон прибора пуст: проверять не в чем");
    const Tolerance &t = method.tolerance;
    if (!std::isfinite(t.value) || t.value <= 0)
        return QStringLiteral("Допуск должен быть больше нуля");
    if (method.samples < 1 || method.samples > MaxSamples)
        return QStringLiteral("Число показаний в точке - от 1 до %1").arg(MaxSamples);
    return checkReferences(method.references, configuration.rangeCode, QLatin1Char('.'));
}

QString AccuracyCheck::protocolNumber() const {
    QDate date = QDate::currentDate();
    if (m_lastPhase && table(*m_lastPhase) && table(*m_lastPhase)->finished.isValid())
        date = table(*m_lastPhase)->finished.date();
    QString number = date.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('-') +
                     m_header.serialNumber.trimmed();
    if (m_sequence)
        number += QLatin1Char('-') + QString::number(*m_sequence);
    return number;
}

double AccuracyCheck::span() const {
    return m_configuration.workingMax - m_configuration.workingMin;
}

double AccuracyCheck::toleranceDegrees() const {
    const Tolerance &t = m_method.tolerance;
    return t.unit == ToleranceUnit::Degrees ? t.value : t.value * span() / 100.0;
}

double AccuracyCheck::tolerancePercent() const {
    const Tolerance &t = m_method.tolerance;
    return t.unit == ToleranceUnit::PercentOfSpan ? t.value : t.value / span() * 100.0;
}

bool AccuracyCheck::within(double error, double limit) const {
    return std::abs(error) <= limit + kMargin * span();
}

bool AccuracyCheck::settled(const QList<double> &readings) const {
    if (readings.isEmpty())
        return false;
    const auto [low, high] = std::minmax_element(readings.begin(), readings.end());
    return within(*high - *low, toleranceDegrees() / 2.0);
}

double AccuracyCheck::fullScale(int outputType) {
    return OutputCalibration::outputType(outputType).fullScale;
}

QString AccuracyCheck::outputUnit(int outputType) {
    return outputType == 1 || outputType == 2 ? QStringLiteral("мА") : QStringLiteral("В");
}

double AccuracyCheck::expectedOutput(double reference) const {
    const double full = fullScale(m_configuration.outputType);
    return std::clamp(full * (reference - m_configuration.workingMin) / span(), 0.0, full);
}

AccuracyCheck::Point AccuracyCheck::evaluate(double reference, const QList<double> &readings,
                                             std::optional<double> measuredOutput) const {
    Point p;
    p.reference = reference;
    p.readings = readings;
    double sum = 0;
    for (const double r : readings)
        sum += r;
    p.mean = readings.isEmpty() ? 0 : sum / double(readings.size());
    p.error = p.mean - reference;
    p.errorPercent = p.error / span() * 100.0;
    p.pass = within(p.error, toleranceDegrees());
    if (measuredOutput) {
        Output o;
        const double full = fullScale(m_configuration.outputType);
        o.expected = expectedOutput(reference);
        o.measured = *measuredOutput;
        o.errorPercent = (o.measured - o.expected) / full * 100.0;
        // The same margin, as a share of the output's span.
        o.pass = std::abs(o.errorPercent) <= tolerancePercent() + kMargin * 100.0;
        p.output = o;
        p.pass = p.pass && o.pass;
    }
    return p;
}

void AccuracyCheck::beginTable(Phase phase) {
    m_tables[slot(phase)] = Table();
    m_lastPhase = phase;
}

void AccuracyCheck::record(const Point &point) {
    if (!m_lastPhase)
        return;
    Table &t = *m_tables[slot(*m_lastPhase)];
    if (t.points.size() >= m_method.references.size())
        return;
    t.points.append(point);
    if (t.points.size() == m_method.references.size())
        t.finished = QDateTime::currentDateTime();
}

bool AccuracyCheck::complete(Phase phase) const {
    const auto &t = table(phase);
    return t && t->points.size() == m_method.references.size();
}

int AccuracyCheck::nextPoint() const {
    if (!m_lastPhase)
        return 0;
    return int(table(*m_lastPhase)->points.size());
}

bool AccuracyCheck::hasResults() const {
    return std::any_of(m_tables.begin(), m_tables.end(),
                       [](const auto &t) { return t && !t->points.isEmpty(); });
}

std::optional<bool> AccuracyCheck::verdict() const {
    if (!m_lastPhase || !complete(*m_lastPhase))
        return std::nullopt;
    const auto &points = table(*m_lastPhase)->points;
    return std::all_of(points.begin(), points.end(), [](const Point &p) { return p.pass; });
}

QJsonObject AccuracyCheck::toJson(Phase phase) const {
    QJsonObject o;
    o.insert(QStringLiteral("format"), QStringLiteral("vilan8-check"));
    o.insert(QStringLiteral("version"), 1);
    o.insert(QStringLiteral("serial"), m_header.serialNumber.trimmed());
    o.insert(QStringLiteral("phase"), phaseKey(phase));
    o.insert(QStringLiteral("operator"), m_header.verifier);
    o.insert(QStringLiteral("reference"), m_header.reference);
    o.insert(QStringLiteral("conditions"), m_header.conditions);
    QJsonObject tolerance;
    tolerance.insert(QStringLiteral("value"), m_method.tolerance.value);
    tolerance.insert(QStringLiteral("unit"), m_method.tolerance.unit == ToleranceUnit::Degrees
                                                     ? QStringLiteral("C")
                                                     : QStringLiteral("%"));
    o.insert(QStringLiteral("tolerance"), tolerance);
    o.insert(QStringLiteral("configuration"), Profile::toObject(m_configuration));

    QJsonArray points;
    bool pass = true;
    const auto &t = table(phase);
    for (const Point &p : t ? t->points : QList<Point>()) {
        QJsonObject point;
        point.insert(QStringLiteral("reference"), p.reference);
        QJsonArray readings;
        for (const double r : p.readings)
            readings.append(r);
        point.insert(QStringLiteral("readings"), readings);
        point.insert(QStringLiteral("mean"), rounded(p.mean, 4));
        point.insert(QStringLiteral("error"), rounded(p.error, 4));
        point.insert(QStringLiteral("errorPercent"), rounded(p.errorPercent, 4));
        if (p.output) {
            QJsonObject output;
            output.insert(QStringLiteral("expected"), rounded(p.output->expected, 4));
            output.insert(QStringLiteral("measured"), p.output->measured);
            output.insert(QStringLiteral("errorPercent"), rounded(p.output->errorPercent, 4));
            point.insert(QStringLiteral("output"), output);
        } else {
            point.insert(QStringLiteral("output"), QJsonValue::Null);
        }
        point.insert(QStringLiteral("pass"), p.pass);
        pass = pass && p.pass;
        points.append(point);
    }
    o.insert(QStringLiteral("points"), points);
    o.insert(QStringLiteral("pass"), complete(phase) && pass);
    return o;
}

QList<double> AccuracyCheck::defaultReferences(double workingMin, double workingMax) {
    QList<double> points;
    for (const int share : {0, 25, 50, 75, 100})
        points.append(rounded(workingMin + (workingMax - workingMin) * share / 100.0, 1));
    return points;
}

std::optional<QString> AccuracyCheck::checkReferences(const QList<double> &references,
                                                      int rangeCode, QChar separator) {
    if (references.isEmpty())
        return QStringLiteral("Нет ни одной точки проверки");
    if (!isValidRangeCode(rangeCode))
        return QStringLiteral("Конфигурация прибора неизвестна");
    const TablDat &range = TablDatTable.at(size_t(rangeCode));
    for (qsizetype i = 0; i < references.size(); ++i) {
        const double value = references.at(i);
        if (!std::isfinite(value) || value < range.lo || value > range.hi)
            return QStringLiteral("Точка %1: %2 °C вне диапазона датчика (%3 ... %4 °C)")
                    .arg(i + 1)
                    .arg(degrees(value, separator), degrees(range.lo, separator),
                         degrees(range.hi, separator));
        if (const auto repeated = repeatedPoint(references.mid(0, i + 1), separator))
            return repeated;
    }
    return std::nullopt;
}

std::optional<QString> AccuracyCheck::repeatedPoint(const QList<double> &references,
                                                    QChar separator) {
    for (qsizetype i = 0; i < references.size(); ++i) {
        const double value = references.at(i);
        const auto first = references.indexOf(value);
        if (first < i)
            return QStringLiteral("Точка %1: %2 °C уже есть в точке %3")
                    .arg(i + 1)
                    .arg(degrees(value, separator))
                    .arg(first + 1);
    }
    return std::nullopt;
}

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
    return phase == Phase::AsFound ? QStringLiteral("found") : QStringLiteral("left");
}

QString AccuracyCheck::verdictText(bool pass) {
    return pass ? QStringLiteral("Годен") : QStringLiteral("Не годен");
}

QString AccuracyCheck::pointVerdictText(bool pass) {
    return pass ? QStringLiteral("в допуске") : QStringLiteral("вне допуска");
}

QString AccuracyCheck::unitText(ToleranceUnit unit) {
    return unit == ToleranceUnit::Degrees ? QStringLiteral("°C") : QStringLiteral("% диапазона");
}

QString AccuracyCheck::unsettledMessage() {
    return QStringLiteral("Показания не установились");
}
