#pragma once

#include <QByteArray>
#include <QString>

// Bytes as one line of text: printable ASCII as it is, \r \n \t \\ \" and
// \xHH for the rest.
QString escapedBytes(const QByteArray &bytes);

// Text as one line: control characters, quotes and backslashes escaped,
// letters of any alphabet kept.
QString escapedText(const QString &text);
