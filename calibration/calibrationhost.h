#pragma once

#include <optional>

// What the calibration window needs of the window that opens it: the
// choices its controls show. The exchanges themselves go through the
// session.
class CalibrationHost {
public:
    virtual ~CalibrationHost() = default;

    // Compensation on ("Вкл.") with the external sensor ("Внешн.").
    virtual bool externalColdJunctionSensorChosen() const = 0;
    // The range the selectors show, when both have a selection.
    virtual std::optional<int> selectedRangeCode() const = 0;
    // The output type item (0..2).
    virtual int selectedOutputType() const = 0;
};
