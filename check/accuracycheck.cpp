#include "check/accuracycheck.h"

#include "catalogue/catalogue.h"
#include "check/checktableformat.h"
#include "device/outputcalibration.h"
#include "device/profile.h"
#include "journal/recordevent.h"
#include "platform/numbers.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

using Column = CheckTableFormat::Column;

// A reading further than this share of the sensor's range outside it is
// not a temperature (a garbled reply), whatever the transducer says.
constexpr double kReadingMarginShare = 0.1;

int slot(AccuracyCheck::Phase phase) {
    return phase == AccuracyCheck::Phase::AsFound ? 0 : 1;
}

// With the bench's offset from UTC, as the journal's times are.
QString timeText(const QDateTime &time) {
    return time.isValid() ? time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate)
                          : QString();
}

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
    if (std::abs(value) < far)
        return CheckTableFormat::number(column, value, separator);
    return value > 0 ? QStringLiteral("больше 10000000") : QStringLiteral("меньше -10000000");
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
    if (const auto problem = toleranceProblem(method.tolerance))
        return problem;
    if (method.samples < 1 || method.samples > MaxSamples)
        return QStringLiteral("Число показаний в точке - от 1 до %1").arg(MaxSamples);
    if (!std::isfinite(method.readingResolution) || method.readingResolution <= 0)
        return QStringLiteral("Разрешение отсчёта должно быть больше нуля");
    if (const auto problem = ruleProblem(header, method))
        return problem;
    return checkReferences(method.references, configuration.rangeCode, QLatin1Char('.'));
}

std::optional<QString> AccuracyCheck::ruleProblem(const Header &header, const Method &method) {
    // Without the standard's uncertainty there is no guard band to keep.
    if (method.rule == DecisionRule::Guarded && !header.standard)
        return QStringLiteral("%1 требует эталона из реестра: без его неопределённости "
                              "защитную полосу не определить")
                .arg(ruleName(DecisionRule::Guarded));
    return std::nullopt;
}

QString AccuracyCheck::protocolNumber() const {
    if (!m_number.isEmpty())
        return m_number;
    QDate date = QDate::currentDate();
    if (m_lastPhase && table(*m_lastPhase) && table(*m_lastPhase)->finished.isValid())
        date = table(*m_lastPhase)->finished.date();
    QString number = date.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('-') +
                     m_header.serialNumber.trimmed();
    if (m_sequence)
        number += QLatin1Char('-') + QString::number(*m_sequence);
    return number;
}

double AccuracyCheck::widestSpan() {
    double widest = 0;
    for (const TablDat &range : TablDatTable)
        widest = std::max(widest, range.hi - range.lo);
    return widest;
}

std::optional<QString> AccuracyCheck::toleranceProblem(const Tolerance &tolerance) {
    if (!std::isfinite(tolerance.value) || tolerance.value <= 0)
        return QStringLiteral("Допуск должен быть больше нуля");
    if (tolerance.unit == ToleranceUnit::PercentOfSpan && tolerance.value > 100)
        return QStringLiteral("Допуск больше 100 % рабочего диапазона");
    if (tolerance.unit == ToleranceUnit::Degrees && tolerance.value > widestSpan())
        return QStringLiteral("Допуск шире самого широкого диапазона датчика (%1 °C)")
                .arg(asEntered(widestSpan(), QLatin1Char('.')));
    return std::nullopt;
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

double AccuracyCheck::outputLimit() const {
    const Tolerance &t = m_method.tolerance;
    return t.unit == ToleranceUnit::PercentOfSpan
                   ? t.value
                   : CheckTableFormat::truncated(Column::OutputError, tolerancePercent());
}

double AccuracyCheck::spreadLimit() const {
    return CheckTableFormat::truncated(Column::Error, toleranceDegrees() / 2.0);
}

double AccuracyCheck::spread(const QList<double> &readings) {
    if (readings.isEmpty())
        return 0;
    const auto [low, high] = std::minmax_element(readings.begin(), readings.end());
    return CheckTableFormat::rounded(Column::Error, *high - *low);
}

bool AccuracyCheck::settled(const QList<double> &readings) const {
    return !readings.isEmpty() && spread(readings) <= spreadLimit();
}

std::optional<QString> AccuracyCheck::readingProblem(const QList<double> &readings,
                                                     QChar separator) const {
    if (!isValidRangeCode(m_configuration.rangeCode))
        return std::nullopt;
    const TablDat &range = TablDatTable.at(size_t(m_configuration.rangeCode));
    const double margin = kReadingMarginShare * (range.hi - range.lo);
    for (const double r : readings) {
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

QString AccuracyCheck::outputUnit(int outputType) {
    return outputType == 1 || outputType == 2 ? QStringLiteral("мА") : QStringLiteral("В");
}

double AccuracyCheck::expectedOutput(double reference) const {
    const double full = fullScale(m_configuration.outputType);
    return std::clamp(full * (reference - m_configuration.workingMin) / span(), 0.0, full);
}

std::optional<AccuracyCheck::Uncertainty>
AccuracyCheck::inputUncertainty(double reference, const QList<double> &readings) const {
    if (!m_header.standard)
        return std::nullopt;
    Uncertainty u;
    u.standard = m_header.standard->expandedAt(reference) / 2;
    // A reading is equally likely anywhere within its step.
    u.resolution = m_method.readingResolution / std::sqrt(12.0);
    // The readings as recorded (and read back from the JSON); one reading
    // has no spread to tell.
    const qsizetype n = readings.size();
    if (n > 1) {
        double sum = 0;
        for (const double r : readings)
            sum += CheckTableFormat::rounded(Column::Readings, r);
        const double mean = sum / double(n);
        double squares = 0;
        for (const double r : readings)
            squares += std::pow(CheckTableFormat::rounded(Column::Readings, r) - mean, 2);
        u.repeatability = std::sqrt(squares / double(n - 1)) / std::sqrt(double(n));
    }
    u.combined = std::sqrt(u.standard * u.standard + u.resolution * u.resolution +
                           u.repeatability * u.repeatability);
    u.expanded = CheckTableFormat::roundedUp(Column::Uncertainty, 2 * u.combined);
    u.expandedPercent =
            CheckTableFormat::roundedUp(Column::ErrorPercent, u.expanded / span() * 100);
    u.ratio = CheckTableFormat::truncated(Column::Ratio,
                                          m_method.tolerance.value / judgedUncertainty(u));
    return u;
}

std::optional<AccuracyCheck::Uncertainty> AccuracyCheck::outputUncertainty(double reference,
                                                                           QString *missing) const {
    auto none = [missing](const QString &why) -> std::optional<Uncertainty> {
        if (missing)
            *missing = why;
        return std::nullopt;
    };
    if (!m_header.standard)
        return none(QStringLiteral("нет эталона из реестра"));
    const ReferenceStandard &standard = *m_header.standard;
    const QString unit = outputUnit(m_configuration.outputType);
    if (standard.meterUnit.isEmpty() || !(standard.meterUncertainty > 0))
        return none(QStringLiteral("у эталона нет измерителя выхода"));
    if (standard.meterUnit != unit)
        return none(QStringLiteral("измеритель эталона - в %1, выход - в %2")
                            .arg(standard.meterUnit, unit));
    const double full = fullScale(m_configuration.outputType);
    Uncertainty u;
    u.meter = standard.meterUncertainty / 2;
    // The temperature's uncertainty moves the output as the scale does.
    u.standard = standard.expandedAt(reference) / 2 * full / span();
    u.combined = std::sqrt(u.meter * u.meter + u.standard * u.standard);
    u.expanded = CheckTableFormat::roundedUp(Column::OutputUncertainty, 2 * u.combined);
    u.expandedPercent = CheckTableFormat::roundedUp(Column::OutputError, u.expanded / full * 100);
    u.ratio = CheckTableFormat::truncated(Column::OutputRatio, outputLimit() / u.expandedPercent);
    return u;
}

double AccuracyCheck::judgedUncertainty(const Uncertainty &u) const {
    return m_method.tolerance.unit == ToleranceUnit::Degrees ? u.expanded : u.expandedPercent;
}

namespace {

// The verdict by the rule of a figure rounded as shown against a limit as
// entered; judgedU and column in the limit's unit. reason: why the guarded
// rule fails what the limit alone would pass.
bool judged(AccuracyCheck::DecisionRule rule, double shown, double limit,
            const std::optional<double> &judgedU, Column column, QString *reason) {
    const bool within = std::abs(shown) <= limit;
    if (rule == AccuracyCheck::DecisionRule::Simple)
        return within;
    if (!judgedU) {
        *reason = QStringLiteral("U не оценена");
        return false;
    }
    if (*judgedU >= limit) {
        *reason = QStringLiteral("U ≥ допуска");
        return false;
    }
    // The shown figures are multiples of the column's resolution: the band's
    // edge cut to it changes no verdict and takes the binary tail off.
    const bool pass = std::abs(shown) <= CheckTableFormat::truncated(column, limit - *judgedU);
    if (!pass && within)
        *reason = QStringLiteral("в защитной полосе");
    return pass;
}

} // namespace

AccuracyCheck::Point AccuracyCheck::evaluate(double reference, const QList<double> &readings,
                                             std::optional<double> measuredOutput) const {
    Point p;
    p.reference = reference;
    p.readings = readings;
    double sum = 0;
    for (const double r : readings)
        sum += r;
    p.mean = readings.isEmpty() ? 0 : sum / double(readings.size());
    // Each figure from the ones before it as shown, so the protocol adds up.
    p.error = CheckTableFormat::rounded(Column::Mean, p.mean) - reference;
    p.errorPercent = CheckTableFormat::rounded(Column::Error, p.error) / span() * 100.0;
    // The error in the tolerance's own unit, as shown, against the
    // tolerance as entered: no margin, the rounding has taken the binary
    // tail off.
    const Column deciding = CheckTableFormat::decidingColumn(m_method.tolerance.unit);
    p.uncertainty = inputUncertainty(reference, readings);
    p.inputPass =
            judged(m_method.rule,
                   CheckTableFormat::rounded(deciding,
                                             deciding == Column::Error ? p.error : p.errorPercent),
                   m_method.tolerance.value,
                   p.uncertainty ? std::optional(judgedUncertainty(*p.uncertainty)) : std::nullopt,
                   deciding, &p.inputReason);
    p.pass = p.inputPass;
    if (measuredOutput) {
        Output o;
        const double full = fullScale(m_configuration.outputType);
        o.expected = expectedOutput(reference);
        o.measured = *measuredOutput;
        o.errorPercent = (CheckTableFormat::rounded(Column::OutputMeasured, o.measured) -
                          CheckTableFormat::rounded(Column::OutputExpected, o.expected)) /
                         full * 100.0;
        o.uncertainty = outputUncertainty(reference, &o.uncertaintyMissing);
        o.pass = judged(
                m_method.rule, CheckTableFormat::rounded(Column::OutputError, o.errorPercent),
                outputLimit(),
                o.uncertainty ? std::optional(o.uncertainty->expandedPercent) : std::nullopt,
                Column::OutputError, &o.reason);
        p.output = o;
        p.pass = p.pass && o.pass;
    }
    return p;
}

void AccuracyCheck::beginTable(Phase phase) {
    std::optional<Table> &current = m_tables[slot(phase)];
    if (current && !current->points.isEmpty())
        m_earlier[slot(phase)].append(*current);
    current = Table();
    current->started = QDateTime::currentDateTime();
    m_lastPhase = phase;
}

void AccuracyCheck::restoreTable(Phase phase, const Table &table) {
    m_tables[slot(phase)] = table;
    if (!m_lastPhase || phase == Phase::AsLeft)
        m_lastPhase = phase;
}

QList<AccuracyCheck::Table> AccuracyCheck::runs(Phase phase) const {
    QList<Table> all = m_earlier[slot(phase)];
    const auto &current = table(phase);
    if (current && !current->points.isEmpty())
        all.append(*current);
    return all;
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
    o.insert(QStringLiteral("customer"), m_header.customer);
    o.insert(QStringLiteral("procedure"), m_header.procedure);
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
    bool pass = true;
    const auto &t = table(phase);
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
            output.insert(QStringLiteral("uncertaintyMissing"),
                          u ? QJsonValue() : QJsonValue(p.output->uncertaintyMissing));
            output.insert(QStringLiteral("reason"), textOrNull(p.output->reason));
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
        point.insert(QStringLiteral("inputPass"), p.inputPass);
        point.insert(QStringLiteral("pass"), p.pass);
        pass = pass && p.pass;
        points.append(point);
    }
    o.insert(QStringLiteral("points"), points);
    o.insert(QStringLiteral("pass"), complete(phase) && pass);
    return o;
}

std::optional<AccuracyCheck> AccuracyCheck::fromJson(const QJsonObject &o, Phase *phase,
                                                     QString *error) {
    auto fail = [error](const QString &why) -> std::optional<AccuracyCheck> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (o.value(QLatin1String("format")).toString() != QLatin1String("vilan8-check"))
        return fail(QStringLiteral("это не таблица проверки"));
    Header header;
    header.serialNumber = o.value(QLatin1String("serial")).toString();
    header.verifier = o.value(QLatin1String("operator")).toString();
    header.reference = o.value(QLatin1String("reference")).toString();
    header.conditions = o.value(QLatin1String("conditions")).toString();
    header.customer = o.value(QLatin1String("customer")).toString();
    header.procedure = o.value(QLatin1String("procedure")).toString();
    if (const QJsonValue v = o.value(QLatin1String("ambient")); v.isDouble())
        header.ambient = v.toDouble();
    if (const QJsonValue v = o.value(QLatin1String("humidity")); v.isDouble())
        header.humidity = v.toDouble();
    header.conditionsReason = o.value(QLatin1String("conditionsReason")).toString();
    const QJsonObject laboratory = o.value(QLatin1String("laboratory")).toObject();
    header.laboratory = laboratory.value(QLatin1String("name")).toString();
    header.laboratoryAddress = laboratory.value(QLatin1String("address")).toString();
    if (const QJsonValue v = o.value(QLatin1String("standard")); v.isObject()) {
        QString why;
        header.standard = ReferenceStandard::fromJson(v.toObject(), &why);
        if (!header.standard)
            return fail(QStringLiteral("эталон в таблице: %1").arg(why));
    }
    const Profile::Loaded loaded = Profile::fromJson(
            QJsonDocument(o.value(QLatin1String("configuration")).toObject()).toJson());
    if (!loaded.configuration)
        return fail(QStringLiteral("конфигурация прибора в таблице: %1").arg(loaded.error));
    const Configuration *configuration = &*loaded.configuration;
    Method method;
    const QJsonObject tolerance = o.value(QLatin1String("tolerance")).toObject();
    method.tolerance.value = tolerance.value(QLatin1String("value")).toDouble();
    method.tolerance.unit = tolerance.value(QLatin1String("unit")).toString() == QLatin1String("C")
                                    ? ToleranceUnit::Degrees
                                    : ToleranceUnit::PercentOfSpan;
    method.samples = o.value(QLatin1String("samples")).toInt();
    method.outputCheck = o.value(QLatin1String("outputCheck")).toBool();
    for (const QJsonValue r : o.value(QLatin1String("references")).toArray())
        method.references.append(r.toDouble());
    // Checks made before the rule was chosen were simple, at 0.01 °C.
    const QJsonValue rule = o.value(QLatin1String("rule"));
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
    const QJsonValue standard = o.value(QLatin1String("standard"));
    if (standard.isObject()) {
        QString why;
        header.standard = ReferenceStandard::fromJson(standard.toObject(), &why);
        if (!header.standard)
            return fail(QStringLiteral("эталон в таблице: %1").arg(why));
    }
    for (const QJsonValue v : o.value(QLatin1String("instruments")).toArray()) {
        const auto instrument = BenchInstrument::fromJson(v.toObject());
        if (!instrument)
            return fail(QStringLiteral("прибор стенда в таблице без изготовителя и модели"));
        header.instruments.append(*instrument);
    }
    if (const auto problem = AccuracyCheck::problem(header, *configuration, method))
        return fail(*problem);
    const Phase tablePhase = o.value(QLatin1String("phase")).toString() == phaseKey(Phase::AsLeft)
                                     ? Phase::AsLeft
                                     : Phase::AsFound;
    AccuracyCheck check(header, *configuration, method, o.value(QLatin1String("port")).toString());
    check.setProtocolNumber(o.value(QLatin1String("number")).toString());
    check.freezeHeader();
    if (const QJsonObject limits = o.value(QLatin1String("conditionLimits")).toObject();
        !limits.isEmpty()) {
        ConditionLimits l;
        l.ambientMin = limits.value(QLatin1String("ambientMin")).toDouble(l.ambientMin);
        l.ambientMax = limits.value(QLatin1String("ambientMax")).toDouble(l.ambientMax);
        l.humidityMin = limits.value(QLatin1String("humidityMin")).toDouble(l.humidityMin);
        l.humidityMax = limits.value(QLatin1String("humidityMax")).toDouble(l.humidityMax);
        check.setConditionLimits(l);
    }
    if (const QJsonObject a = o.value(QLatin1String("authorised")).toObject(); !a.isEmpty())
        check.setAuthorisation(Authorisation{a.value(QLatin1String("name")).toString(),
                                             a.value(QLatin1String("role")).toString()});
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
        if (readings.isEmpty() || (method.outputCheck && !output.isObject()))
            return fail(QStringLiteral("точка %1 таблицы неполна").arg(i + 1));
        table.points.append(check.evaluate(
                method.references.at(i), readings,
                output.isObject()
                        ? std::optional(
                                  output.toObject().value(QLatin1String("measured")).toDouble())
                        : std::nullopt));
    }
    check.restoreTable(tablePhase, table);
    if (phase)
        *phase = tablePhase;
    return check;
}

QString AccuracyCheck::adjustmentText() const {
    if (!m_adjustment || m_adjustment->isEmpty())
        return QStringLiteral("не записана");
    QStringList parts;
    for (const Adjustment &a : *m_adjustment) {
        QString title = QStringLiteral("Калибровка");
        if (a.kind == RecordKind::CalibrateInput)
            title = QStringLiteral("Калибровка входа");
        else if (a.kind == RecordKind::CalibrateColdJunction)
            title = QStringLiteral("Калибровка холодного спая");
        else if (a.kind == RecordKind::CalibrateOutput)
            title = QStringLiteral("Калибровка выхода");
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
    for (const int share : {0, 25, 50, 75, 100})
        points.append(roundToDecimals(workingMin + (workingMax - workingMin) * share / 100.0, 1));
    return points;
}

std::optional<QString> AccuracyCheck::checkReferences(const QList<double> &references,
                                                      int rangeCode, QChar separator) {
    if (references.isEmpty())
        return QStringLiteral("Нет ни одной точки проверки");
    if (const auto problem = pointCountProblem(references.size()))
        return problem;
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

QString AccuracyCheck::pointVerdictText(bool pass, const QString &reason) {
    return reason.isEmpty() ? pointVerdictText(pass)
                            : QStringLiteral("%1 (%2)").arg(pointVerdictText(pass), reason);
}

QString AccuracyCheck::ruleName(DecisionRule rule) {
    return rule == DecisionRule::Simple ? QStringLiteral("Простое принятие")
                                        : QStringLiteral("Принятие с защитной полосой");
}

QString AccuracyCheck::ruleSentence(DecisionRule rule) {
    return rule == DecisionRule::Simple
                   ? QStringLiteral("точка в допуске, когда её погрешность по модулю не больше "
                                    "допуска; неопределённость измерения при этом не учитывается.")
                   : QStringLiteral("точка в допуске, только когда её погрешность по модулю не "
                                    "больше допуска, уменьшенного на расширенную "
                                    "неопределённость U; при U не меньше допуска точка в "
                                    "допуске быть не может.");
}

QString AccuracyCheck::ruleKey(DecisionRule rule) {
    return rule == DecisionRule::Simple ? QStringLiteral("simple") : QStringLiteral("guarded");
}

QString AccuracyCheck::readingResolutionText(double resolution, QChar separator) {
    return QStringLiteral("%1 °C").arg(asEntered(resolution, separator));
}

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

QJsonObject AccuracyCheck::BenchInstrument::toJson() const {
    QJsonObject o = identity.toJson();
    o.insert(QStringLiteral("role"), role);
    o.insert(QStringLiteral("address"), address);
    if (!wiring.isEmpty())
        o.insert(QStringLiteral("wiring"), wiring);
    return o;
}

std::optional<AccuracyCheck::BenchInstrument>
AccuracyCheck::BenchInstrument::fromJson(const QJsonObject &object) {
    const auto identity = InstrumentIdentity::fromJson(object);
    if (!identity)
        return std::nullopt;
    return BenchInstrument{object.value(QLatin1String("role")).toString(), *identity,
                           object.value(QLatin1String("address")).toString(),
                           object.value(QLatin1String("wiring")).toString()};
}

QString AccuracyCheck::BenchInstrument::description() const {
    QString text = (role == QLatin1String("meter") ? QStringLiteral("Мультиметр: ")
                                                   : QStringLiteral("Калибратор: ")) +
                   identity.text();
    if (!address.isEmpty())
        text += QStringLiteral(" (%1)").arg(address);
    if (wiring == QLatin1String("thermocouple"))
        text += QStringLiteral(", термоэлектродный провод, холодный спай калибратора");
    else if (wiring == QLatin1String("copper"))
        text += QStringLiteral(", медный провод, температура холодного спая по прибору");
    return text;
}
