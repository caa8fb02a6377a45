#include "protocol/reply.h"

Reply Reply::decode(const QByteArray &bytes, const QString &decimalSeparator, bool moreWaiting) {
    Reply reply;
    if (bytes.isEmpty() || bytes.at(0) != '!' || moreWaiting)
        return reply;
    const char last = bytes.back();
    if (last != '\r' && last != '\n')
        return reply;
    // Only the last byte is the line end: a CR before a final LF stays in
    // the payload, where it fails as a number or a result.
    const QByteArray kept = bytes.left(bytes.size() - 1);
    if (kept.contains('\0'))
        return reply;
    reply.status = Status::Accepted;
    reply.text = QString::fromLatin1(kept);
    reply.payload = reply.text.mid(1).replace(QLatin1Char('.'), decimalSeparator);
    return reply;
}
