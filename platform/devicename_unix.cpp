/*
 * COM numbers start at one and ttyS numbers at zero: COM1 gives /dev/ttyS0.
 */
#include "platform/devicename.h"

QString comPortDevice(int number) {
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

bool portMapApplies() {
    return true;
}
