#include "device/jsonkeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace {

// The text of a JSON string token, its escapes read by Qt's own parser.
QString decodedString(const QByteArray &token) {
    const QJsonDocument document = QJsonDocument::fromJson('[' + token + ']');
    return document.array().at(0).toString();
}

} // namespace

std::optional<QString> repeatedTopLevelKey(const QByteArray &json) {
    QSet<QString> seen;
    int depth = 0;
    qsizetype i = 0;
    const qsizetype size = json.size();
    while (i < size) {
        const char c = json.at(i);
        if (c == '{' || c == '[') {
            ++depth;
            ++i;
        } else if (c == '}' || c == ']') {
            --depth;
            ++i;
        } else if (c == '"') {
            const qsizetype start = i++;
            while (i < size && json.at(i) != '"')
                i += json.at(i) == '\\' ? 2 : 1;
            ++i; // the closing quote
            if (depth != 1)
                continue;
            // A string in the top-level object is a key when a colon follows.
            qsizetype next = i;
            while (next < size && (json.at(next) == ' ' || json.at(next) == '\t' ||
                                   json.at(next) == '\n' || json.at(next) == '\r'))
                ++next;
            if (next >= size || json.at(next) != ':')
                continue;
            const QString key = decodedString(json.mid(start, i - start));
            if (seen.contains(key))
                return key;
            seen.insert(key);
        } else {
            ++i;
        }
    }
    return std::nullopt;
}
