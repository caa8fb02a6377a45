#pragma once

#include <optional>

// Thermoelectric voltage of the letter-designated thermocouple types
// (IEC 60584-1, the NIST ITS-90 reference functions) with the reference
// junction at 0 degC. Types B, E, J, K, N, R, S, T; 'L' is the GOST
// chromel-copel type, approximated (see the .cpp).
std::optional<double> thermocoupleMillivolts(char type, double celsius);

// The inverse, by bisection on the reference function within its range.
std::optional<double> thermocoupleCelsius(char type, double millivolts);

bool isSimulatedThermocouple(char type);
