#pragma once

#include <optional>

class TransactionEngine;

// What the calibration window needs of the window that opens it: the
// engine every exchange runs in, and the choices shown there.
class CalibrationHost {
public:
    virtual ~CalibrationHost() = default;

    virtual TransactionEngine &engine() = 0;
    // No exchange runs; page changes are refused otherwise.
    virtual bool isIdle() const = 0;
    // Compensation on ("Вкл.") with the external sensor ("Внешн.").
    virtual bool externalColdJunctionSensorChosen() const = 0;
    // The range the selectors show, when both have a selection.
    virtual std::optional<int> selectedRangeCode() const = 0;
    // The output type item (0..2).
    virtual int selectedOutputType() const = 0;
};
