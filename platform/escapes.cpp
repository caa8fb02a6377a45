/*
 * Renders bytes or text with ASCII control characters as backslash escapes, through one shared
 * loop.
 */
#include "platform/escapes.h"

namespace {

// Control characters, quotes and backslashes escaped; with asciiOnly also
// everything beyond ASCII, as \xHH of its code (bytes decoded as Latin-1).
QString escaped(QStringView text, bool asciiOnly) {
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        // Doubled so that a literal backslash followed by n stays distinct from an escaped line
        // feed.
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'"':
            out += QLatin1String("\\\"");
            break;
        default:
            // Code 5 gives \x05, padded to two digits; without asciiOnly, Cyrillic letters pass
            // unchanged.
            if (c < 0x20 || c == 0x7F || (asciiOnly && c > 0x7F))
                out += QStringLiteral("\\x%1").arg(
                        QString::number(c, 16).toUpper().rightJustified(2, u'0'));
            else
                out += ch;
        }
    }
    return out;
}

} // namespace

QString escapedBytes(const QByteArray &bytes) {
    // Latin-1 maps each byte to the character of equal code, so two hex digits suffice: 0xE9
    // becomes \xE9.
    return escaped(QString::fromLatin1(bytes), true);
}

QString escapedText(const QString &text) {
    return escaped(text, false);
}
