/*
 * Writes UTF-8 text to a C stream, choosing the way once, in the constructor. A file or pipe gets
 * the bytes through the stream; a console gets UTF-16 past it. Since a write may end inside a
 * character, the console path carries the cut bytes over to the next call.
 */
#include "platform/consolewriter.h"

#include <QString>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// Bytes at the end of text that begin a UTF-8 character not yet complete.
qsizetype cutCharacter(const QByteArray &text) {
    // A UTF-8 character has at most four bytes, so an incomplete one has at most three here.
    for (qsizetype back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text.at(text.size() - back));
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back
        const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        // Text ending in E2 82 stops at back 2 with length 3, so 2 bytes are held; a whole D0 9F
        // has length 2 and gives 0.
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

ConsoleWriter::ConsoleWriter(std::FILE *stream) : m_stream(stream) {
    DWORD mode = 0;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    m_console = handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
    // The C library would make each line feed a CR LF.
    if (!m_console)
        ::_setmode(::_fileno(stream), _O_BINARY);
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 ConsoleWriter::writeData(const char *data, qint64 size) {
    if (!m_console) {
        const size_t written = std::fwrite(data, 1, size_t(size), m_stream);
        std::fflush(m_stream);
        return written == size_t(size) ? size : -1;
    }
    QByteArray bytes = m_pending + QByteArray(data, size);
    const qsizetype cut = cutCharacter(bytes);
    m_pending = bytes.right(cut);
    bytes.chop(cut);
    const QString text = QString::fromUtf8(bytes);
    // Text still in the C stream's buffer must come out before what is written past it.
    std::fflush(m_stream);
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(m_stream)));
    const auto *chars = reinterpret_cast<const wchar_t *>(text.utf16());
    for (qsizetype done = 0; done < text.size();) {
        DWORD written = 0;
        const auto part = DWORD(qMin<qsizetype>(text.size() - done, 16 * 1024));
        if (!::WriteConsoleW(handle, chars + done, part, &written, nullptr) || written == 0)
            return -1;
        done += written;
    }
    // Held bytes count as written; otherwise the caller would see a short write.
    return size;
}
