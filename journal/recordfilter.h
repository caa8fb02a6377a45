#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

struct RecordEvent;

// Which events a listing shows; every condition that is set must hold.
struct RecordFilter {
    QString serial;
    QString kind;
    std::optional<QDateTime> since; // both ends included
    std::optional<QDateTime> until;

    // What a store's query selects, for events held elsewhere.
    bool matches(const RecordEvent &event) const;
};

// A listing's end: "YYYY-MM-DD" or an ISO 8601 date and time, local time
// unless it carries an offset. What is typed is its first millisecond, or
// with endOfDay its last: a day, minute or second given as both ends is the
// whole of it.
std::optional<QDateTime> parseRecordDate(const QString &text, bool endOfDay);
