/*
 * Sets the window's entries against the transducer's configuration and returns one row per item,
 * in a fixed order. Type and range are compared by their codes, numbers by their displayed text,
 * and the compensation and sensor rows also depend on whether the transducer named its mode.
 */
#include "core/comparison.h"

#include "catalogue/catalogue.h"
#include "platform/numbers.h"

QList<ComparisonRow> compareConfigurations(const ConfigurationEntries &w, const Configuration &d,
                                           bool compensationKnown, QChar separator) {
    QList<ComparisonRow> rows;
    // Both range codes are used as indexes and must lie within TablDatTable; the range found there
    // leads on to the sensor type.
    const TablDat &windowRange = TablDatTable.at(size_t(w.rangeCode));
    const TablDat &deviceRange = TablDatTable.at(size_t(d.rangeCode));
    const QString windowType = SpravkaTable.at(size_t(windowRange.typeIndex)).name;
    const QString deviceType = SpravkaTable.at(size_t(deviceRange.typeIndex)).name;
    rows.append({QStringLiteral("Тип датчика"), windowType, deviceType,
                 windowRange.typeIndex != deviceRange.typeIndex});
    rows.append({QStringLiteral("Диапазон (град. С)"), windowRange.rangeText.trimmed(),
                 deviceRange.rangeText.trimmed(), w.rangeCode != d.rangeCode});

    auto number = [&](const QString &field, const QString &entry, const QString &pattern,
                      double value) {
        const QString shown = formatFloat(pattern, value, separator);
        const auto typed = tryStrToFloat(entry, separator);
        // The typed number goes through the same pattern as the transducer's, so 5 and 5,0 agree
        // when the separator is a comma, and digits the pattern drops make no difference.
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

    // Item 1 means off; any other value counts as on.
    const bool windowOn = w.compensationItem != 1;
    // With the mode unknown the row is marked as differing, since agreement cannot be shown.
    const QString deviceCompensation =
            compensationKnown ? compensationItemText(d.compensation) : QStringLiteral("неизвестно");
    rows.append({QStringLiteral("Компенсация"), compensationItemText(windowOn), deviceCompensation,
                 !compensationKnown || windowOn != d.compensation});

    const QString windowSensor = sensorItemText(w.sensorItem == 0 ? ColdJunctionSensor::Internal
                                                                  : ColdJunctionSensor::External);
    const bool bothOn = compensationKnown && windowOn && d.compensation;
    // The dash appears when the transducer's compensation is off or unknown; bothOn is then false
    // and the row does not count as a difference.
    const QString deviceSensor =
            compensationKnown && d.compensation ? sensorItemText(d.sensor) : QStringLiteral("—");
    rows.append({QStringLiteral("Подключение датчика холодных концов"), windowSensor, deviceSensor,
                 bothOn && (w.sensorItem == 0) != (d.sensor == ColdJunctionSensor::Internal)});

    // Keeps the item within 0 to 2: -1 is treated as 0, and 3 as 2.
    const int windowOutput = qBound(0, w.outputItem, 2);
    rows.append({QStringLiteral("Тип выхода"), outputItemText(windowOutput),
                 outputItemText(d.outputType), windowOutput != d.outputType});
    return rows;
}
