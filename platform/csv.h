#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// CSV as spreadsheets read it: fields separated by commas, quoted only when
// they hold the separator, a quote or a line end, lines ended with CR LF,
// UTF-8. A spreadsheet in a locale whose decimal separator is the comma
// reads ';' as the field separator.
QString csvField(const QString &text, QChar separator = QLatin1Char(','));
QByteArray csvLine(const QStringList &fields, QChar separator = QLatin1Char(','));
