#pragma once

#include <QByteArray>
#include <QString>

// What one timer tick makes of the bytes waiting on the line.
//
// A reply is taken whole as a sound transducer sends it: "!", the payload,
// one line-end byte (CR or LF). Anything else is not understood: a first
// byte other than "!", a last byte that is no line end (a reply cut off at
// the tick), a NUL inside (garbled on the line), or more bytes waiting than
// a reply may have.
struct Reply {
    enum class Status {
        NotUnderstood,
        Accepted
    };

    // At most this many bytes are taken at a tick; the rest stay waiting
    // until the next command clears them.
    static constexpr int MaxBytes = 31;

    Status status = Status::NotUnderstood;
    QString text;    // the bytes without the line end
    QString payload; // text without its "!", every "." replaced by the separator
    QString fault;   // not understood: what is wrong with it, in words

    // bytes: what was read at the tick (at most MaxBytes); moreWaiting: bytes
    // beyond those were waiting too.
    static Reply decode(const QByteArray &bytes, const QString &decimalSeparator,
                        bool moreWaiting = false);
};
