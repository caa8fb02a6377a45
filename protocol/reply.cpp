#include "protocol/reply.h"

Reply Reply::decode(const QByteArray &bytes, const QString &decimalSeparator) {
    Reply reply;
    if (bytes.isEmpty())
        return reply;
    if (bytes.at(0) != '!') {
        reply.status = Status::NotUnderstood;
        return reply;
    }
    reply.status = Status::Accepted;
    // The last byte is taken for the line end and dropped, whatever it is.
    QByteArray kept = bytes.left(bytes.size() - 1);
    const int nul = kept.indexOf('\0');
    if (nul >= 0)
        kept.truncate(nul);
    reply.text = QString::fromLatin1(kept);
    reply.payload = reply.text.mid(1).replace(QLatin1Char('.'), decimalSeparator);
    return reply;
}
