/*
 * COM9 keeps its plain name, COM10 gets the device prefix; no map applies.
 */
#include "platform/devicename.h"

QString comPortDevice(int number) {
    return number < 10 ? QStringLiteral("COM%1").arg(number)
                       : QStringLiteral("\\\\.\\COM%1").arg(number);
}

bool portMapApplies() {
    return false;
}
