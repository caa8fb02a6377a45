/*
 * Turns chunks of input into signals: an empty chunk is the end, announced once, and whatever is
 * delivered after it is dropped.
 */
#include "platform/console.h"

void ConsoleInput::deliver(const QByteArray &bytes) {
    if (m_ended)
        return;
    if (!bytes.isEmpty()) {
        emit received(bytes);
        return;
    }
    m_ended = true;
    emit endReached();
}

ConsoleOutput::ConsoleOutput(Stream stream) : m_stream(stream) {
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}
