/*
 * Cuts incoming bytes into reply lines: takeBytes() keeps an unfinished tail in m_pending until a
 * later call completes it.
 */
#include "instruments/instrumentline.h"

InstrumentLine::InstrumentLine(QString address, QObject *parent)
    : QObject(parent), m_address(std::move(address)) {}

void InstrumentLine::takeBytes(const QByteArray &bytes) {
    m_pending.append(bytes);
    for (;;) {
        const qsizetype end = m_pending.indexOf('\n');
        if (end < 0)
            break;
        QByteArray line = m_pending.left(end);
        // Removed before received() is emitted, so a handler never finds the same line still
        // pending.
        m_pending.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > MaxLineBytes) {
            m_pending.clear();
            emit garbage(QStringLiteral("ответ длиннее %1 байт").arg(MaxLineBytes));
            return;
        }
        emit received(line);
        // A handler may have closed the line.
        if (!isOpen())
            return;
    }
    // Bounds the buffer when no LF comes: 1024 bytes may wait, 1025 are dropped.
    if (m_pending.size() > MaxLineBytes) {
        m_pending.clear();
        emit garbage(QStringLiteral("ответ длиннее %1 байт без конца строки").arg(MaxLineBytes));
    }
}
