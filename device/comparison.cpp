/*
 * Builds the rows that set two configurations side by side, each row holding both texts and
 * whether they differ. compareConfigurations() does this for entries against a Configuration,
 * passing the numbers of both through one pattern so that only a visible difference counts.
 * compareProfiles() reuses it for two JSON profiles by turning the earlier one back into entries.
 * Where a profile cannot be read as a configuration, it lists the raw JSON keys instead. Nothing
 * is kept between calls.
 */
#include "device/comparison.h"

#include "catalogue/catalogue.h"
#include "device/profile.h"
#include "platform/numbers.h"

#include <QJsonArray>
#include <QJsonDocument>

QList<ComparisonRow> compareConfigurations(const ConfigurationEntries &w, const Configuration &d,
                                           bool compensationKnown, QChar separator) {
    QList<ComparisonRow> rows;
    const TablDat &windowRange = TablDatTable.at(size_t(w.rangeCode));
    const TablDat &deviceRange = TablDatTable.at(size_t(d.rangeCode));
    const QString windowType = SpravkaTable.at(size_t(windowRange.typeIndex)).name;
    const QString deviceType = SpravkaTable.at(size_t(deviceRange.typeIndex)).name;
    // The types are compared by index, not by name, so two ranges of one sensor type agree in this
    // row and differ only in the next.
    rows.append({QStringLiteral("Тип датчика"), windowType, deviceType,
                 windowRange.typeIndex != deviceRange.typeIndex});
    rows.append({QStringLiteral("Диапазон (град. С)"), windowRange.rangeText.trimmed(),
                 deviceRange.rangeText.trimmed(), w.rangeCode != d.rangeCode});

    // The entry is parsed and formatted again before it is compared, so notation does not count:
    // "100" and a stored 100.0 both become "100.0" under Pattern::Limit. The row still carries the
    // entry as it was typed.
    auto number = [&](const QString &field, const QString &entry, const QString &pattern,
                      double value) {
        const QString shown = formatFloat(pattern, value, separator);
        const auto typed = tryStrToFloat(entry, separator);
        const bool differs = !typed || formatFloat(pattern, *typed, separator) != shown;
        rows.append({field, entry, shown, differs});
    };
    number(QStringLiteral("Рабочий диапазон (град С), min"), w.workingMin, Pattern::Limit,
           d.workingMin);
    number(QStringLiteral("Рабочий диапазон (град С), max"), w.workingMax, Pattern::Limit,
           d.workingMax);
    number(QStringLiteral("Уровень сигнала \"Обрыв\" (%)"), w.breakLevel, Pattern::BreakLevel,
           d.breakLevel);
    number(QStringLiteral("Коррекция температуры хол. концов (град. С)"), w.coldJunctionCorrection,
           Pattern::Correction, d.coldJunctionCorrection);

    // Any item but 1 counts as on, as in configurationFromEntries(); the two must read the item
    // alike.
    const bool windowOn = w.compensationItem != 1;
    const QString deviceCompensation =
            compensationKnown ? compensationItemText(d.compensation) : QStringLiteral("неизвестно");
    // With the mode unknown, the value in d.compensation means nothing, so the row is marked as
    // differing whatever it holds.
    rows.append({QStringLiteral("Компенсация"), compensationItemText(windowOn), deviceCompensation,
                 !compensationKnown || windowOn != d.compensation});

    const QString windowSensor = sensorItemText(w.sensorItem == 0 ? ColdJunctionSensor::Internal
                                                                  : ColdJunctionSensor::External);
    // The sensor row is flagged only when both sides use a sensor. With the window on and the
    // transducer off, it shows a dash unflagged, since the compensation row already carries that
    // difference.
    const bool bothOn = compensationKnown && windowOn && d.compensation;
    const QString deviceSensor =
            compensationKnown && d.compensation ? sensorItemText(d.sensor) : QStringLiteral("—");
    rows.append({QStringLiteral("Подключение датчика холодных концов"), windowSensor, deviceSensor,
                 bothOn && (w.sensorItem == 0) != (d.sensor == ColdJunctionSensor::Internal)});

    const int windowOutput = qBound(0, w.outputItem, 2);
    rows.append({QStringLiteral("Тип выхода"), outputItemText(windowOutput),
                 outputItemText(d.outputType), windowOutput != d.outputType});
    return rows;
}

namespace {

// An empty object gives nullopt without being parsed. The caller therefore has to look at
// isEmpty() to tell an empty side from an unreadable one.
std::optional<Configuration> configurationOf(const QJsonObject &profile) {
    if (profile.isEmpty())
        return std::nullopt;
    return Profile::fromJson(QJsonDocument(profile).toJson()).configuration;
}

// Lets a stored configuration stand in for the window. The item numbers must mirror those
// configurationFromEntries() reads, or equal profiles would appear to differ.
ConfigurationEntries entriesOf(const Configuration &c, QChar separator) {
    ConfigurationEntries e;
    e.rangeCode = c.rangeCode;
    e.workingMin = formatFloat(Pattern::Limit, c.workingMin, separator);
    e.workingMax = formatFloat(Pattern::Limit, c.workingMax, separator);
    e.breakLevel = formatFloat(Pattern::BreakLevel, c.breakLevel, separator);
    e.coldJunctionCorrection =
            formatFloat(Pattern::Correction, c.coldJunctionCorrection, separator);
    e.compensationItem = c.compensation ? 0 : 1;
    e.sensorItem = c.sensor == ColdJunctionSensor::Internal ? 0 : 1;
    e.outputItem = c.outputType;
    return e;
}

QString jsonValueText(const QJsonValue &value) {
    if (value.isUndefined() || value.isNull())
        return QString();
    if (value.isString())
        return value.toString();
    // A JSON document holds an array or an object at its top, so a bare value is wrapped in an
    // array and the brackets are cut off: 12.5 becomes "[12.5]", six bytes, of which the middle
    // four are kept.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

QList<ComparisonRow> compareProfiles(const QJsonObject &before, const QJsonObject &after,
                                     QChar separator) {
    const auto b = configurationOf(before);
    const auto a = configurationOf(after);
    if (b && a)
        return compareConfigurations(entriesOf(*b, separator), *a, true, separator);
    // One side reads and the other is empty. The readable one is compared with itself, which gives
    // every row its text with no difference flagged, and the column of the empty side is then
    // cleared.
    if ((b && after.isEmpty()) || (a && before.isEmpty())) {
        const Configuration &only = b ? *b : *a;
        QList<ComparisonRow> rows =
                compareConfigurations(entriesOf(only, separator), only, true, separator);
        for (ComparisonRow &row : rows)
            (b ? row.device : row.window).clear();
        return rows;
    }
    // The union of the keys, those of before first: {a, c} against {b, c} gives a, c, b.
    QStringList keys = before.keys();
    for (const QString &key : after.keys()) {
        if (!before.contains(key))
            keys.append(key);
    }
    QList<ComparisonRow> rows;
    for (const QString &key : keys) {
        const QJsonValue x = before.value(key);
        const QJsonValue y = after.value(key);
        // A key missing on one side reads as undefined and so differs from a value on the other.
        // When a whole side is empty, nothing is flagged.
        rows.append({key, jsonValueText(x), jsonValueText(y),
                     !before.isEmpty() && !after.isEmpty() && x != y});
    }
    return rows;
}
