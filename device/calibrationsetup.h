#pragma once

#include "device/configuration.h"
#include "device/operations.h"

#include <QString>
#include <optional>

// What the engineer sets on the source for each calibration, and what the
// configuration must allow first: the same for the calibration window and
// the command line.
namespace CalibrationSetup {

enum class Target {
    Input,
    ColdJunction,
    Output
};

// "Установите аналог датчика согласно рисунку!"
QString wiringPrompt();
// The input's source: "0.0 mB" for the zero, the range's gain voltage for
// the gain ("75 mB" for range code 0); empty for a code outside the table.
QString inputSignal(CalibrationPhase phase, std::optional<int> rangeCode);
// The cold-junction sensor's current: "230 mkA", "330 mkA".
QString coldJunctionSignal(CalibrationPhase phase);
// The cold junction is calibrated only with compensation on and an
// external sensor.
bool coldJunctionAllowed(bool compensation, ColdJunctionSensor sensor);
// Said when it is not.
QString coldJunctionRefusal();

} // namespace CalibrationSetup
