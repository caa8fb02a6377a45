/*
 * Turns the two measured outputs into the coefficient and offset of the calibration, with
 * compute() refusing readings for which offset() would fail.
 */
#include "device/outputcalibration.h"

#include "platform/numbers.h"

#include <cmath>
#include <limits>

namespace OutputCalibration {

OutputType outputType(int itemIndex) {
    switch (itemIndex) {
    case 1:
        return {QStringLiteral("0 - 5 mA"), 5, QStringLiteral("5")};
    case 2:
        return {QStringLiteral("0 - 20 mA"), 20, QStringLiteral("20")};
    default:
        // Latin B and no space, unlike the selector's caption.
        return {QStringLiteral("0 - 10B"), 10, QStringLiteral("10")};
    }
}

std::optional<Result> compute(double lowReading, double highReading, double fullScale) {
    // "$C" holds 13 characters: the two of the command and eleven of a
    // positive coefficient with a two-digit exponent.
    constexpr int maxCoefficientText = 11;

    // Written as negations so that a NaN reading is refused too.
    if (!(highReading > lowReading) || !(fullScale > 0))
        return std::nullopt;
    // On the 10 V scale, readings of 0.02 and 10.02 give 3072 * 10 / 10 = 3072.
    const double coefficient = Span * fullScale / (highReading - lowReading);
    if (!std::isfinite(coefficient) || coefficient <= 0)
        return std::nullopt;
    const QString text = formatExponent(coefficient);
    if (text.size() > maxCoefficientText)
        return std::nullopt;
    if (!offset(coefficient, lowReading, fullScale))
        return std::nullopt;
    return Result{coefficient, text};
}

std::optional<int> offset(double coefficient, double lowReading, double fullScale) {
    // With that coefficient, 205 - 3072 * 0.02 / 10 is 198.856, cut to 198.
    const double value = std::trunc(LowCode - coefficient * lowReading / fullScale);
    // Checked before the cast, which is undefined for a double outside the range of int.
    if (!std::isfinite(value) || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

} // namespace OutputCalibration
