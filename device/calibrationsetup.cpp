/*
 * Supplies the texts of each calibration step and the condition for the cold junction, as
 * functions that keep no state; the caller acts on a refusal.
 */
#include "device/calibrationsetup.h"

#include "catalogue/catalogue.h"

namespace CalibrationSetup {

QString wiringPrompt() {
    return QStringLiteral("Установите аналог датчика согласно рисунку!");
}

QString inputSignal(CalibrationPhase phase, std::optional<int> rangeCode) {
    if (phase == CalibrationPhase::Zero)
        return QStringLiteral("0.0 mB");
    // The sign is tested before the cast, because -1 turned into size_t would be a huge index. A
    // missing code gives an empty string as well.
    if (!rangeCode || *rangeCode < 0 || size_t(*rangeCode) >= TablDatTable.size())
        return QString();
    return TablDatTable[size_t(*rangeCode)].signalText;
}

QString coldJunctionSignal(CalibrationPhase phase) {
    return phase == CalibrationPhase::Zero ? QStringLiteral("230 mkA")
                                           : QStringLiteral("330 mkA");
}

bool coldJunctionAllowed(bool compensation, ColdJunctionSensor sensor) {
    return compensation && sensor == ColdJunctionSensor::External;
}

QString coldJunctionRefusal() {
    return QStringLiteral(
            "Для калибровки входа ХСП\nсконфигурируйте прибор для работы с внешним датчиком!");
}

} // namespace CalibrationSetup
