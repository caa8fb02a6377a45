#pragma once

#include <QString>

// The device a port name "COMn" stands for when nothing maps it:
// /dev/ttyS<n-1> on Linux; on Windows the port itself, as \\.\COMn from
// COM10 on (the form every number takes there).
QString comPortDevice(int number);

// Whether the [Ports] section of the settings file maps port names to
// devices here. On Windows "COMn" is the device itself.
bool portMapApplies();
