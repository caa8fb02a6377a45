#include "protocol/reply.h"

Reply Reply::decode(const QByteArray &bytes, const QString &decimalSeparator, bool moreWaiting) {
    Reply reply;
    if (bytes.isEmpty()) {
        reply.fault = QStringLiteral("пустой ответ");
        return reply;
    }
    if (bytes.at(0) != '!') {
        reply.fault = QStringLiteral("не начинается с «!»");
        return reply;
    }
    if (moreWaiting) {
        reply.fault = QStringLiteral("длиннее %1 байт").arg(MaxBytes);
        return reply;
    }
    const char last = bytes.back();
    if (last != '\r' && last != '\n') {
        reply.fault = QStringLiteral("без конца строки");
        return reply;
    }
    // Only the last byte is the line end: a CR before a final LF stays in
    // the payload, where it fails as a number or a result.
    const QByteArray kept = bytes.left(bytes.size() - 1);
    if (kept.contains('\0')) {
        reply.fault = QStringLiteral("с нулевым байтом");
        return reply;
    }
    reply.status = Status::Accepted;
    reply.text = QString::fromLatin1(kept);
    reply.payload = reply.text.mid(1).replace(QLatin1Char('.'), decimalSeparator);
    return reply;
}
