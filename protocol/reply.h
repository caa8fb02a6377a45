#pragma once

#include <QByteArray>
#include <QString>

// What one timer tick makes of the bytes waiting on the line.
struct Reply {
    enum class Status { NoReply, NotUnderstood, Accepted };

    // At most this many bytes are taken at a tick; the rest stay waiting
    // until the next command clears them.
    static constexpr int MaxBytes = 31;

    Status status = Status::NoReply;
    QString text;    // the bytes without the last one (the line end), up to a NUL
    QString payload; // text without its "!", every "." replaced by the separator

    // bytes: what was read at the tick (already capped at MaxBytes).
    static Reply decode(const QByteArray &bytes, const QString &decimalSeparator);
};
