/*
 * Converts between COM port names and numbers and finds faults in device names by text tests
 * alone, without touching a device.
 */
#include "platform/portname.h"

#include <limits>

std::optional<int> comPortNumber(const QString &name) {
    if (name.size() <= 3 || !name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return std::nullopt;
    qint64 number = 0;
    for (qsizetype i = 3; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        number = number * 10 + (c.unicode() - '0');
        // Checked after each digit, so the qint64 cannot overflow however long the name is.
        if (number > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    // "COM000" ends here, while "COM007" gives 7, which comPortName() writes as "COM7".
    if (number < 1)
        return std::nullopt;
    return int(number);
}

QString comPortName(int number) {
    return QStringLiteral("COM%1").arg(number);
}

QString deviceNameFault(const QString &device) {
    if (device.isEmpty())
        return QStringLiteral("имя пустое");
    for (const QChar c : device) {
        // The first control character decides: a line feed (10) becomes "a", "A", then "0A".
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("в нём управляющий символ \\x%1")
                    .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0'));
    }
    return QString();
}
