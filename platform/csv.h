#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// CSV as spreadsheets read it: fields separated by commas, quoted only when
// they hold a comma, a quote or a line end, lines ended with CR LF, UTF-8.
QString csvField(const QString &text);
QByteArray csvLine(const QStringList &fields);
