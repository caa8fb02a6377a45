#include "check/checksettings.h"

#include "platform/errors.h"
#include "platform/inifile.h"
#include "platform/numbers.h"
#include "session/session.h"

namespace {

const QString kCheck = QStringLiteral("Check");
const QString kVerifier = QStringLiteral("Verifier");
const QString kReference = QStringLiteral("Reference");
const QString kConditions = QStringLiteral("Conditions");
const QString kTolerance = QStringLiteral("Tolerance");
const QString kToleranceUnit = QStringLiteral("ToleranceUnit");
const QString kPoints = QStringLiteral("Points");
const QString kSamples = QStringLiteral("Samples");
const QString kOutput = QStringLiteral("Output");
const QString kReferenceHook = QStringLiteral("ReferenceHook");
const QString kSettle = QStringLiteral("Settle");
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
    auto text = [&](const QString &key) { return ini.value(kCheck, key).value_or(QString()); };
    s.header.verifier = text(kVerifier);
    s.header.reference = text(kReference);
    s.header.conditions = text(kConditions);
    const auto tolerance = tryStrToFloat(text(kTolerance), kPoint);
    const QString unit = text(kToleranceUnit);
    if (tolerance && *tolerance > 0 && (unit == kPercent || unit == kDegrees)) {
        s.tolerance.value = *tolerance;
        s.tolerance.unit = unit == kPercent ? AccuracyCheck::ToleranceUnit::PercentOfSpan
                                            : AccuracyCheck::ToleranceUnit::Degrees;
    }
    QList<double> references;
    const QStringList points = text(kPoints).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &point : points) {
        const auto value = tryStrToFloat(point, kPoint);
        if (!value) {
            references.clear();
            break;
        }
        references.append(*value);
    }
    s.references = references;
    if (const auto samples = tryStrToInt(text(kSamples));
        samples && *samples >= 1 && *samples <= AccuracyCheck::MaxSamples)
        s.samples = *samples;
    s.outputCheck = text(kOutput) == QLatin1String("1");
    s.referenceHook = text(kReferenceHook).trimmed();
    if (const auto settle = tryStrToFloat(text(kSettle), kPoint);
        settle && *settle >= 0 && *settle <= 3600)
        s.settleMs = int(*settle * 1000);
    return s;
}

void CheckSettings::remember(const Session &session) const {
    const CheckSettings onFile = read(session);
    CheckSettings kept = *this;
    kept.referenceHook = onFile.referenceHook;
    kept.settleMs = onFile.settleMs;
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
            {kVerifier, kept.header.verifier},
            {kReference, kept.header.reference},
            {kConditions, kept.header.conditions},
            {kTolerance, numberText(tolerance.value)},
            {kToleranceUnit,
             tolerance.unit == AccuracyCheck::ToleranceUnit::PercentOfSpan ? kPercent : kDegrees},
            {kPoints, points.join(QLatin1Char(','))},
            {kSamples, QString::number(samples)},
            {kOutput, outputCheck ? QStringLiteral("1") : QStringLiteral("0")},
    };
    try {
        IniFile ini(session.settingsFile());
        for (const auto &[key, value] : values)
            ini.writeString(kCheck, key, value);
    } catch (const SettingsFileError &) {
    }
}
