#include "journal/recordfilter.h"

#include <QRegularExpression>

std::optional<QDateTime> parseRecordDate(const QString &text, bool endOfDay) {
    const QString trimmed = text.trimmed();
    static const QRegularExpression dateOnly(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (dateOnly.match(trimmed).hasMatch()) {
        const QDate date = QDate::fromString(trimmed, Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        if (endOfDay)
            return QDateTime(date.addDays(1), QTime(0, 0)).addMSecs(-1);
        return QDateTime(date, QTime(0, 0));
    }
    // ISO 8601 also allows a space between date and time.
    static const QRegularExpression dateTime(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2}[T ]\\d{2}:\\d{2}(:\\d{2}([.,]\\d{1,3})?)?"
                           "(Z|[+-]\\d{2}(:?\\d{2})?)?$"));
    if (!dateTime.match(trimmed).hasMatch())
        return std::nullopt;
    QString iso = trimmed;
    iso[10] = QLatin1Char('T');
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time;
}
