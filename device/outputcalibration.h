#pragma once

#include <QString>
#include <optional>

// The arithmetic of the output calibration: the transducer drives two raw
// output codes, the engineer measures the output at each, and from the two
// readings come the coefficient (raw codes per full output range) and the
// offset (the raw code at which the output is zero).
namespace OutputCalibration {

constexpr int LowCode = 205;   // "0CD"
constexpr int HighCode = 3277; // "CCD"
constexpr int Span = HighCode - LowCode;

struct OutputType {
    QString reminder;    // as the reminder names it
    double fullScale;    // volts or milliamperes
    QString defaultText; // default of the second reading
};

// By the item index of the output type selector (0, 1, 2); anything else
// counts as the first item.
OutputType outputType(int itemIndex);

struct Result {
    double coefficient;      // unrounded
    QString coefficientText; // exponent form with a point, fits the command
};

// The offset for a coefficient: 205 - coefficient * lowReading / fullScale
// truncated toward zero; nullopt beyond a 32-bit integer.
std::optional<int> offset(double coefficient, double lowReading, double fullScale);

// nullopt for readings that give no usable calibration: equal readings,
// a second reading below the first, a coefficient whose text would not fit
// the command, or an offset beyond a 32-bit integer (offset() then gives
// the offset).
std::optional<Result> compute(double lowReading, double highReading, double fullScale);

} // namespace OutputCalibration
