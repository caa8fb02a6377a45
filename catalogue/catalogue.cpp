/*
 * Turns a sensor type and a position within it into a range code, the index into TablDatTable, and
 * checks such codes.
 */
#include "catalogue/catalogue.h"

std::optional<int> rangeCodeOf(int typeIndex, int rangeIndex) {
    if (typeIndex < 0 || typeIndex >= SensorTypeCount)
        return std::nullopt;
    const Spravka &type = SpravkaTable[typeIndex];
    if (rangeIndex < 0 || rangeIndex >= type.rowCount)
        return std::nullopt;
    // With firstRow 5, position 2 gives code 7.
    return type.firstRow + rangeIndex;
}

bool isValidRangeCode(int rangeCode) {
    return rangeCode >= 0 && rangeCode < RangeCount;
}
