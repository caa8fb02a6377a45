#pragma once

#include <optional>

// What the calibrator puts on the transducer's input.
struct SourcedSignal {
    enum class Kind { Open, Thermocouple, Millivolts };
    Kind kind = Kind::Open;
    double value = 0.0; // degC at the TC terminals, or mV at the normal terminals
    char type = 'K';
    // The reference junction told to the calibrator; none: its internal one,
    // with thermocouple wire up to the transducer's terminals.
    std::optional<double> externalReference;
};

// What the transducer drives on its analog output.
struct AnalogOutput {
    bool current = false; // milliamperes, else volts
    double value = 0.0;
};
