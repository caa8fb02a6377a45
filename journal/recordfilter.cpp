/*
 * Decides whether an event meets a listing's conditions, and turns typed dates into the instants
 * those conditions compare. The same text gives a different instant for each end of a range, so
 * matches() can include both ends with plain comparisons.
 */
#include "journal/recordfilter.h"

#include "journal/recordevent.h"

#include <QRegularExpression>

bool RecordFilter::matches(const RecordEvent &event) const {
    const qint64 ms = event.time.toMSecsSinceEpoch();
    return (serial.isEmpty() || event.serial == serial) && (kind.isEmpty() || event.kind == kind) &&
           (!since || ms >= since->toMSecsSinceEpoch()) &&
           (!until || ms <= until->toMSecsSinceEpoch());
}

std::optional<QDateTime> parseRecordDate(const QString &text, bool endOfDay) {
    const QString trimmed = text.trimmed();
    static const QRegularExpression dateOnly(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (dateOnly.match(trimmed).hasMatch()) {
        const QDate date = QDate::fromString(trimmed, Qt::ISODate);
        // The pattern checks the shape alone: 2024-02-30 fits it but is no date.
        if (!date.isValid())
            return std::nullopt;
        // Stepping back from the next midnight gives 23:59:59.999, also on a day that a clock
        // change makes shorter or longer.
        if (endOfDay)
            return QDateTime(date.addDays(1), QTime(0, 0)).addMSecs(-1);
        return QDateTime(date, QTime(0, 0));
    }
    // ISO 8601 also allows a space between date and time.
    static const QRegularExpression dateTime(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2}[T ]\\d{2}:\\d{2}(:\\d{2}([.,](\\d{1,3}))?)?"
                           "(Z|[+-]\\d{2}(:?\\d{2})?)?$"));
    const QRegularExpressionMatch match = dateTime.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;
    QString iso = trimmed;
    iso[10] = QLatin1Char('T');
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    if (!endOfDay)
        return time;
    // An end takes in the whole minute, second or fraction typed.
    qint64 unitMs = 60000;
    // Group 3 is the fraction's digits and group 1 the seconds with it: 12:30 gains 59999 ms,
    // 12:30:05 gains 999, and 12:30:05.5 gains 99, ending at 05.599.
    if (match.capturedLength(3) > 0)
        unitMs = match.capturedLength(3) == 1 ? 100 : match.capturedLength(3) == 2 ? 10 : 1;
    else if (match.capturedLength(1) > 0)
        unitMs = 1000;
    return time.addMSecs(unitMs - 1);
}
