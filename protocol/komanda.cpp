/*
 * Keeps a command's text and its line bytes in step: the constructor and SetParams() both go
 * through build(), which refills buf whole.
 */
#include "protocol/komanda.h"

#include "platform/errors.h"

#include <cstring>

Komanda::Komanda(const QString &baseText) {
    build(baseText);
    // For "$7" this gives 3, so left(2) in SetParams() keeps the base and drops the parameters set
    // before.
    paramPos = text.size() + 1;
}

void Komanda::SetParams(const QString &params) {
    const QString newText = text.left(paramPos - 1) + params;
    if (newText.size() > MaxTextLength) {
        throw PlatformError(
                QStringLiteral("Команда «%1» длиннее %2 символов и не может быть передана")
                        .arg(newText)
                        .arg(MaxTextLength));
    }
    build(newText);
}

void Komanda::build(const QString &newText) {
    text = newText;
    const QByteArray bytes = newText.toLatin1();
    std::memset(buf, 0, sizeof buf);
    std::memcpy(buf, bytes.constData(), bytes.size());
    buf[bytes.size()] = '\r';
    buf[bytes.size() + 1] = '\n';
    len = bytes.size() + 2;
}
