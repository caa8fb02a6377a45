/*
 * Hands bytes unchanged to the C stream and flushes after each write, so none linger in its
 * buffer; a short write gives -1.
 */
#include "platform/consolewriter.h"

ConsoleWriter::ConsoleWriter(std::FILE *stream) : m_stream(stream) {
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 ConsoleWriter::writeData(const char *data, qint64 size) {
    const size_t written = std::fwrite(data, 1, size_t(size), m_stream);
    std::fflush(m_stream);
    return written == size_t(size) ? size : -1;
}
