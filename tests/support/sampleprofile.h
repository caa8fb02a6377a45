#pragma once

#include <QByteArray>

// A profile that passes every check and differs from the factory values
// in every item: TЖК (J) -100 +760, compensation on with the external sensor.
inline const QByteArray kProfile = R"json({
    "format": "vilan8-configuration", "version": 1,
    "sensor": "T\u0416\u041a (J)", "range": "-100 +760", "rangeCode": 23,
    "workingMin": -50, "workingMax": 700, "breakLevel": 110,
    "coldJunctionCorrection": -1.5, "compensation": "on",
    "coldJunctionSensor": "external", "output": "0-5mA"
})json";
