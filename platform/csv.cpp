/*
 * Builds one CSV record as bytes, quoting fields one by one before the joined line is encoded as
 * UTF-8.
 */
#include "platform/csv.h"

QString csvField(const QString &text, QChar separator) {
    if (!text.contains(separator) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    // Inner quotes are doubled, so a"b becomes "a""b"; replace() edits in place, hence the copy.
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

QByteArray csvLine(const QStringList &fields, QChar separator) {
    QStringList quoted;
    for (const QString &f : fields)
        quoted.append(csvField(f, separator));
    return quoted.join(separator).toUtf8() + "\r\n";
}
