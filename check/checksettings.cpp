#include "check/checksettings.h"

#include "platform/errors.h"
#include "platform/inifile.h"
#include "platform/numbers.h"
#include "platform/settingskeys.h"
#include "session/session.h"

#include <cmath>

namespace {

using namespace SettingsKeys;

const QString kPercent = QStringLiteral("percent");
const QString kDegrees = QStringLiteral("degrees");

// Numbers in the file are written with a point, whatever the locale.
const QChar kPoint = QLatin1Char('.');

QString numberText(double value) {
    return formatFloat(QStringLiteral("###0.0####"), value, kPoint);
}

} // namespace

CheckSettings CheckSettings::read(const Session &session) {
    CheckSettings s;
    IniFile ini(session.settingsFile());
    if (!ini.load())
        return s;
    auto text = [&](const QString &key) { return ini.value(Check, key).value_or(QString()); };
    s.header.verifier = text(Verifier);
    s.header.reference = text(Reference);
    s.header.conditions = text(Conditions);
    const auto tolerance = tryStrToFloat(text(Tolerance), kPoint);
    const QString unit = text(ToleranceUnit);
    if (tolerance && *tolerance > 0 && (unit == kPercent || unit == kDegrees)) {
        s.tolerance.value = *tolerance;
        s.tolerance.unit = unit == kPercent ? AccuracyCheck::ToleranceUnit::PercentOfSpan
                                            : AccuracyCheck::ToleranceUnit::Degrees;
    }
    QList<double> references;
    const QStringList points = text(Points).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &point : points) {
        const auto value = tryStrToFloat(point, kPoint);
        if (!value) {
            references.clear();
            break;
        }
        references.append(*value);
    }
    s.references = references;
    if (const auto samples = tryStrToInt(text(Samples));
        samples && *samples >= 1 && *samples <= AccuracyCheck::MaxSamples)
        s.samples = *samples;
    s.outputCheck = text(Output) == QLatin1String("1");
    if (const auto rule = AccuracyCheck::ruleFromKey(text(Rule)))
        s.rule = *rule;
    if (const QString resolution = text(ReadingResolution).trimmed(); !resolution.isEmpty()) {
        const auto value = tryStrToFloat(resolution, kPoint);
        if (value && std::isfinite(*value) && *value > 0)
            s.readingResolution = *value;
        else
            s.readingResolutionProblem =
                    QStringLiteral("[%1] %2: «%3» - не положительное число; взято %4")
                            .arg(Check, ReadingResolution, resolution,
                                 AccuracyCheck::readingResolutionText(
                                         AccuracyCheck::DefaultReadingResolution, kPoint));
    }
    s.referenceHook = text(ReferenceHook).trimmed();
    if (const auto settle = tryStrToFloat(text(Settle), kPoint);
        settle && *settle >= 0 && *settle <= 3600)
        s.settleMs = int(*settle * 1000);
    // Oldest first, each put before those after it: the file's order.
    const QStringList procedures = text(Procedures).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (auto it = procedures.crbegin(); it != procedures.crend(); ++it)
        s.procedures = withProcedure(s.procedures, *it);
    s.standard = text(Standard).trimmed();
    const AccuracyCheck::ConditionLimits defaults;
    auto limit = [&](const QString &key, double fallback, double low, double high) {
        const auto value = tryStrToFloat(text(key), kPoint);
        return value && *value >= low && *value <= high ? *value : fallback;
    };
    s.limits.ambientMin = limit(AmbientMin, defaults.ambientMin, -100, 100);
    s.limits.ambientMax = limit(AmbientMax, defaults.ambientMax, -100, 100);
    s.limits.humidityMin = limit(HumidityMin, defaults.humidityMin, 0, 100);
    s.limits.humidityMax = limit(HumidityMax, defaults.humidityMax, 0, 100);
    if (s.limits.ambientMin > s.limits.ambientMax) {
        s.limits.ambientMin = defaults.ambientMin;
        s.limits.ambientMax = defaults.ambientMax;
    }
    if (s.limits.humidityMin > s.limits.humidityMax) {
        s.limits.humidityMin = defaults.humidityMin;
        s.limits.humidityMax = defaults.humidityMax;
    }
    for (const QString &name : text(Require).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString key = name.trimmed().toLower();
        if (key.isEmpty() || s.required.contains(key))
            continue;
        if (!AccuracyCheck::requirementKeys().contains(key))
            s.requiredProblem =
                    QStringLiteral("[%1] %2: «%3» - неизвестное поле (известны: %4)")
                            .arg(Check, Require, name.trimmed(),
                                 AccuracyCheck::requirementKeys().join(QStringLiteral(", ")));
        else
            s.required.append(key);
    }
    if (const auto title = AccuracyCheck::titleFromKey(text(Title).trimmed()))
        s.header.title = *title;
    s.laboratory = ini.value(Lab, Name).value_or(QString()).trimmed();
    s.laboratoryAddress = ini.value(Lab, Address).value_or(QString()).trimmed();
    return s;
}

std::optional<QString> CheckSettings::requirementProblem(const AccuracyCheck::Header &header,
                                                         bool ownLaboratory) const {
    if (!requiredProblem.isEmpty())
        return requiredProblem;
    AccuracyCheck::Header h = header;
    if (!ownLaboratory)
        h.laboratory = laboratory;
    return AccuracyCheck::requirementProblem(h, required);
}

QStringList CheckSettings::withProcedure(const QStringList &procedures, const QString &procedure) {
    // A ';' would split the name when read back.
    QString name = procedure.simplified();
    name.replace(QLatin1Char(';'), QLatin1Char(','));
    QStringList names = procedures;
    if (name.isEmpty())
        return names;
    names.removeAll(name);
    names.prepend(name);
    return names.mid(0, MaxProcedures);
}

void CheckSettings::remember(const Session &session) const {
    const CheckSettings onFile = read(session);
    CheckSettings kept = *this;
    kept.referenceHook = onFile.referenceHook;
    kept.settleMs = onFile.settleMs;
    kept.limits = onFile.limits;
    kept.readingResolution = onFile.readingResolution;
    kept.readingResolutionProblem = onFile.readingResolutionProblem;
    kept.required = onFile.required;
    kept.requiredProblem = onFile.requiredProblem;

    kept.header.serialNumber.clear();
    kept.header.verifier = kept.header.verifier.trimmed();
    kept.header.reference = kept.header.reference.trimmed();
    kept.header.conditions = kept.header.conditions.trimmed();
    if (session.role() != Session::Role::Window || onFile == kept)
        return;
    QStringList points;
    for (double reference : references)
        points.append(numberText(reference));
    const QList<QPair<QString, QString>> values{
            {Verifier, kept.header.verifier},
            {Reference, kept.header.reference},
            {Conditions, kept.header.conditions},
            {Tolerance, numberText(tolerance.value)},
            {ToleranceUnit,
             tolerance.unit == AccuracyCheck::ToleranceUnit::PercentOfSpan ? kPercent : kDegrees},
            {Points, points.join(QLatin1Char(','))},
            {Samples, QString::number(samples)},
            {Output, outputCheck ? QStringLiteral("1") : QStringLiteral("0")},
            {Procedures, kept.procedures.join(QLatin1Char(';'))},
            {Standard, kept.standard},
            {Rule, AccuracyCheck::ruleKey(rule)},
            {Title, AccuracyCheck::titleKey(kept.header.title)},
    };
    try {
        IniFile ini(session.settingsFile());
        for (const auto &[key, value] : values)
            ini.writeString(Check, key, value);
        ini.writeString(Lab, Name, kept.laboratory.trimmed());
        ini.writeString(Lab, Address, kept.laboratoryAddress.trimmed());
    } catch (const SettingsFileError &) {
    }
}
