/*
 * Converts the check's defaults between the settings file and a CheckSettings value. read() fills
 * one from the [Check] and [Lab] sections, handing the uncertainty budget to readBudget(); a value
 * that does not parse or is out of range leaves a default in place, and some of them also leave a
 * problem text to show. remember() reads the file again, keeps the settings it does not write as
 * they stand there, and writes only when something differs. The contribution texts and the
 * procedure list have to survive this round trip, so the code that writes them replaces the
 * separator ';' inside a name.
 */
#include "check/checksettings.h"

#include "platform/errors.h"
#include "platform/inifile.h"
#include "platform/numbers.h"
#include "platform/settingskeys.h"
#include "session/session.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace SettingsKeys;

// read() compares the unit with these two exactly; any other spelling leaves the tolerance at its
// default.
const QString kPercent = QStringLiteral("percent");
const QString kDegrees = QStringLiteral("degrees");

// Numbers in the file are written with a point, whatever the locale.
const QChar kPoint = QLatin1Char('.');

// For tolerances and reference points: at least one decimal and up to five.
QString numberText(double value) {
    return formatFloat(QStringLiteral("###0.0####"), value, kPoint);
}

// The budget's keys of [Check].
const QString kContribution = QStringLiteral("Contribution");
const QString kColdJunction = QStringLiteral("ColdJunction");
const QString kTwoDigits = QStringLiteral("TwoDigits");
const QString kOutputResolution = QStringLiteral("OutputResolution");

// For the budget's figures, which can be much smaller than a tolerance: up to ten decimals, none
// required.
QString figureText(double value) {
    return formatFloat(QStringLiteral("0.##########"), value, kPoint);
}

// Fills s.budget from the [Check] keys. A bad contribution line is left out and reported while the
// others still count; all the reports are joined into s.budgetProblem, and remember() does not
// rewrite the budget while that text is set.
void readBudget(const IniFile &ini, CheckSettings &s) {
    QStringList problems;
    // In the file's order: Contribution1, Contribution2, ...
    QList<std::pair<int, QString>> lines;
    for (const auto &[key, value] : ini.entries(Check)) {
        if (!key.startsWith(kContribution, Qt::CaseInsensitive))
            continue;
        // What follows the prefix must be a number. An empty value means a removed line, since
        // remember() empties surplus keys instead of deleting them.
        const auto number = tryStrToInt(key.mid(kContribution.size()));
        if (!number || value.trimmed().isEmpty())
            continue;
        lines.append({*number, value});
    }
    // Sorted as numbers, so that Contribution10 comes after Contribution2; the stable sort keeps
    // lines with an equal number in the order they were found.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[number, value] : lines) {
        QString why;
        if (const auto c = CheckSettings::contributionFromText(value, &why))
            s.budget.contributions.append(*c);
        else
            problems.append(
                    QStringLiteral("[%1] %2%3: %4").arg(Check, kContribution).arg(number).arg(why));
    }
    // An absent or empty key gives the fallback; otherwise only "1" is true, so "true" or "yes"
    // reads as false.
    auto flag = [&](const QString &key, bool fallback) {
        const QString v = ini.value(Check, key).value_or(QString()).trimmed();
        return v.isEmpty() ? fallback : v == QLatin1String("1");
    };
    s.budget.coldJunction = flag(kColdJunction, s.budget.coldJunction);
    s.budget.twoDigits = flag(kTwoDigits, s.budget.twoDigits);
    // An empty value keeps the default silently; a value that is not above 0 and at most 1 keeps
    // it too, but is reported.
    if (const QString v = ini.value(Check, kOutputResolution).value_or(QString()).trimmed();
        !v.isEmpty()) {
        const auto value = tryStrToFloat(v, kPoint);
        if (value && std::isfinite(*value) && *value > 0 && *value <= 1)
            s.budget.outputResolution = *value;
        else
            problems.append(QStringLiteral("[%1] %2: «%3» - не число больше 0 и до 1")
                                    .arg(Check, kOutputResolution, v));
    }
    s.budgetProblem = problems.join(QStringLiteral("; "));
}

} // namespace

// The inverse of contributionFromText(): name, value, distribution and sensitivity, joined by ";
// ". A normal distribution carries its divisor, as in "normal:2". The name loses line breaks and
// its ';' become ',', otherwise it would be split into extra fields on reading.
QString CheckSettings::contributionText(const UncertaintyContribution &c) {
    QString distribution = UncertaintyContribution::distributionKey(c.distribution);
    if (c.distribution == UncertaintyContribution::Distribution::Normal)
        distribution += QLatin1Char(':') + figureText(c.k);
    QStringList fields{c.name.simplified().replace(QLatin1Char(';'), QLatin1Char(',')),
                       figureText(c.value), distribution, figureText(c.sensitivity)};
    // Written only when set: a missing fifth field is what reads back as no degrees of freedom.
    if (c.degreesOfFreedom)
        fields.append(figureText(*c.degreesOfFreedom));
    return fields.join(QStringLiteral("; "));
}

// Parses three to five fields. "Meter; 0.2; normal:2" gives value 0.2 and k 2, with the
// sensitivity and degrees of freedom left at the defaults of UncertaintyContribution. On failure
// nothing is returned and the reason goes to why, which may be null.
std::optional<UncertaintyContribution> CheckSettings::contributionFromText(const QString &text,
                                                                           QString *why) {
    const QStringList fields = text.split(QLatin1Char(';'));
    auto fail = [why](const QString &reason) -> std::optional<UncertaintyContribution> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (fields.size() < 3 || fields.size() > 5)
        return fail(QStringLiteral("«%1» - ожидается «название; значение; распределение[; "
                                   "чувствительность[; степени свободы]]»")
                            .arg(text.trimmed()));
    UncertaintyContribution c;
    c.name = fields.at(0).trimmed();
    const auto number = [&](int i) { return tryStrToFloat(fields.at(i).trimmed(), kPoint); };
    const auto value = number(1);
    if (!value)
        return fail(QStringLiteral("значение «%1» - не число").arg(fields.at(1).trimmed()));
    c.value = *value;
    QString distribution = fields.at(2).trimmed();
    // The k is cut off first, because distributionFromKey() is given the bare key; 7 is the length
    // of "normal:". Without a k the default one stays.
    if (distribution.startsWith(QLatin1String("normal:"))) {
        const auto k = tryStrToFloat(distribution.mid(7), kPoint);
        if (!k)
            return fail(QStringLiteral("k «%1» - не число").arg(distribution.mid(7)));
        c.k = *k;
        distribution = QStringLiteral("normal");
    }
    const auto known = UncertaintyContribution::distributionFromKey(distribution);
    if (!known)
        return fail(QStringLiteral("распределение «%1»: ожидается normal:k, rectangular, "
                                   "triangular или u-shaped")
                            .arg(fields.at(2).trimmed()));
    c.distribution = *known;
    if (fields.size() > 3) {
        const auto sensitivity = number(3);
        if (!sensitivity)
            return fail(
                    QStringLiteral("чувствительность «%1» - не число").arg(fields.at(3).trimmed()));
        c.sensitivity = *sensitivity;
    }
    if (fields.size() > 4) {
        const auto dof = number(4);
        if (!dof)
            return fail(
                    QStringLiteral("степени свободы «%1» - не число").arg(fields.at(4).trimmed()));
        c.degreesOfFreedom = *dof;
    }
    // Checked last, when every field is set: the figures may each be numbers and still not make a
    // valid contribution.
    if (const auto problem = c.problem())
        return fail(*problem);
    return c;
}

// Never fails: when the file cannot be loaded, the defaults are returned as they are.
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
    // Value and unit are taken together or not at all, so a number is never paired with a unit it
    // was not written for.
    if (tolerance && *tolerance > 0 && (unit == kPercent || unit == kDegrees)) {
        s.tolerance.value = *tolerance;
        s.tolerance.unit = unit == kPercent ? AccuracyCheck::ToleranceUnit::PercentOfSpan
                                            : AccuracyCheck::ToleranceUnit::Degrees;
    }
    QList<double> references;
    const QStringList points = text(Points).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &point : points) {
        const auto value = tryStrToFloat(point, kPoint);
        // One bad point drops the whole list, so that a check is not run over a table with a point
        // silently missing.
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
    // Given in seconds, up to an hour, and kept in milliseconds: 2.5 becomes 2500. The upper bound
    // also keeps the product within an int.
    if (const auto settle = tryStrToFloat(text(Settle), kPoint);
        settle && *settle >= 0 && *settle <= 3600)
        s.settleMs = int(*settle * 1000);
    // Oldest first, each put before those after it: the file's order.
    const QStringList procedures = text(Procedures).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // withProcedure() puts each name in front, so going backwards restores the order: for "A;B;C"
    // the list grows as C, then B C, then A B C.
    for (auto it = procedures.crbegin(); it != procedures.crend(); ++it)
        s.procedures = withProcedure(s.procedures, *it);
    s.standard = text(Standard).trimmed();
    const AccuracyCheck::ConditionLimits defaults;
    // A value that is missing, not a number or outside low to high gives the fallback.
    auto limit = [&](const QString &key, double fallback, double low, double high) {
        const auto value = tryStrToFloat(text(key), kPoint);
        return value && *value >= low && *value <= high ? *value : fallback;
    };
    s.limits.ambientMin = limit(AmbientMin, defaults.ambientMin, -100, 100);
    s.limits.ambientMax = limit(AmbientMax, defaults.ambientMax, -100, 100);
    s.limits.humidityMin = limit(HumidityMin, defaults.humidityMin, 0, 100);
    s.limits.humidityMax = limit(HumidityMax, defaults.humidityMax, 0, 100);
    // Each bound may be valid alone and the pair still be reversed, which no reading could
    // satisfy; both then go back to the defaults. The humidity pair is treated alike.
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
        // An unknown name is not just skipped: requirementProblem() returns this text for any
        // header until the setting is corrected. With several unknown names the last one is
        // reported.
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
    readBudget(ini, s);
    return s;
}

// What a header lacks of the required fields, or nothing. Unless ownLaboratory is set, the
// laboratory of these settings is judged in place of the header's own.
std::optional<QString> CheckSettings::requirementProblem(const AccuracyCheck::Header &header,
                                                         bool ownLaboratory) const {
    if (!requiredProblem.isEmpty())
        return requiredProblem;
    AccuracyCheck::Header h = header;
    if (!ownLaboratory)
        h.laboratory = laboratory;
    return AccuracyCheck::requirementProblem(h, required);
}

// Returns the list with this name first, at most MaxProcedures long. A name already present moves
// to the front instead of appearing twice, the last ones drop off when the list is full, and a
// blank name changes nothing.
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
    // These are not written below, so they are taken from the file; otherwise a difference in them
    // alone would count as a change.
    kept.referenceHook = onFile.referenceHook;
    kept.settleMs = onFile.settleMs;
    kept.limits = onFile.limits;
    kept.readingResolution = onFile.readingResolution;
    kept.readingResolutionProblem = onFile.readingResolutionProblem;
    kept.required = onFile.required;
    kept.requiredProblem = onFile.requiredProblem;

    // read() does not fill the serial number, so leaving it in would make the comparison below
    // find a difference for every unit.
    kept.header.serialNumber.clear();
    kept.header.verifier = kept.header.verifier.trimmed();
    kept.header.reference = kept.header.reference.trimmed();
    kept.header.conditions = kept.header.conditions.trimmed();
    // Only the window stores its settings; a run in another role leaves the file untouched.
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
    // The budget as the window's dialog left it; a key no longer used is
    // emptied, which reads as none.
    QList<QPair<QString, QString>> budgetValues{
            {kColdJunction, budget.coldJunction ? QStringLiteral("1") : QStringLiteral("0")},
            {kTwoDigits, budget.twoDigits ? QStringLiteral("1") : QStringLiteral("0")},
            {kOutputResolution, figureText(budget.outputResolution)}};
    // While some budget line could not be read, the budget in memory lacks it, and writing would
    // lose the user's text; the budget keys then stay as they are.
    const bool budgetChanged = onFile.budget != budget && budgetProblem.isEmpty();
    if (budgetChanged) {
        // Contributions are numbered afresh from 1. If the file had three and two are left,
        // Contribution1 and Contribution2 are rewritten and Contribution3 is emptied below;
        // without that it would return at the next read.
        int count = 0;
        for (const UncertaintyContribution &c : budget.contributions)
            budgetValues.append({kContribution + QString::number(++count), contributionText(c)});
        IniFile current(session.settingsFile());
        if (current.load())
            for (const auto &[key, value] : current.entries(Check))
                if (key.startsWith(kContribution, Qt::CaseInsensitive) &&
                    tryStrToInt(key.mid(kContribution.size())).value_or(0) > count)
                    budgetValues.append({key, QString()});
    }
    try {
        IniFile ini(session.settingsFile());
        for (const auto &[key, value] : values)
            ini.writeString(Check, key, value);
        if (budgetChanged)
            for (const auto &[key, value] : budgetValues)
                ini.writeString(Check, key, value);
        ini.writeString(Lab, Name, kept.laboratory.trimmed());
        ini.writeString(Lab, Address, kept.laboratoryAddress.trimmed());
    } catch (const SettingsFileError &) {
    }
}
