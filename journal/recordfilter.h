#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// Which events a listing shows; every condition that is set must hold.
struct RecordFilter {
    QString serial;
    QString kind;
    std::optional<QDateTime> since; // both ends included
    std::optional<QDateTime> until;
};

// A listing's end: "YYYY-MM-DD" or an ISO 8601 date and time, local time
// unless it carries an offset. A date alone is its first millisecond, or
// with endOfDay its last, so a day given as both ends is the whole day.
std::optional<QDateTime> parseRecordDate(const QString &text, bool endOfDay);
