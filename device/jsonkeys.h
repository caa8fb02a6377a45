#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// A key given twice in the top-level object of a JSON text that has already
// parsed, decoded (escapes read); nullopt when every key there is unique.
// QJsonDocument keeps one value of a repeated key without a word, so a
// file that says two things at once has to be caught on the text.
std::optional<QString> repeatedTopLevelKey(const QByteArray &json);
