#pragma once

#include <QString>
#include <optional>

// Port names of the form "COM" + a decimal number. Every place that needs
// the number of a port name reads it here, so the window, the serial layer
// and the command line agree on what is a COM port.

// The number of "COMn" (letters in any case, n all ASCII digits, 1 or
// more, within 32 bits); nullopt for anything else ("COM", "COM 3",
// "COM0", "ttyUSB0").
std::optional<int> comPortNumber(const QString &name);

// "COM" + number in decimal without leading zeros.
QString comPortName(int number);

// Why a device name cannot be given to the serial layer, in words for the
// user ("имя пустое", "в нём управляющий символ \x00"); empty when it can.
// The serial layer makes a lock file from the name: an empty one names the
// device folder itself, and a NUL cuts the lock file's name short, which
// leaves a stale lock behind that the next run trips over.
QString deviceNameFault(const QString &device);
