#pragma once

#include <QString>
#include <array>
#include <optional>

// One measuring range. Its position in the table is the range code by which
// the transducer stores sensor type and range together; the order is part
// of the device protocol.
struct TablDat {
    int typeIndex = 0;
    QString rangeText;
    QString signalText; // input signal for the gain calibration
    double lo = 0;
    double hi = 0;
};

// One thermocouple type and its consecutive rows of the range table.
struct Spravka {
    QString name;
    int firstRow = 0;
    int rowCount = 0;
};

constexpr int RangeCount = 41;
constexpr int SensorTypeCount = 12;

// The catalogue tables (catalogue/tables.cpp).
extern const std::array<TablDat, RangeCount> TablDatTable;
extern const std::array<Spravka, SensorTypeCount> SpravkaTable;

// The range code of a type and a range position within it; nullopt when
// either is out of the table.
std::optional<int> rangeCodeOf(int typeIndex, int rangeIndex);

bool isValidRangeCode(int rangeCode);
