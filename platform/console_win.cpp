#include "platform/console.h"

#include <QMutex>

#include <thread>
#include <windows.h>

namespace {

// A console handle cannot be waited on by Qt's event loop: one thread reads
// standard input for the process, for whichever ConsoleInput is there.
QMutex readerLock;
ConsoleInput *current = nullptr;
bool inputEnded = false;

// What comes next; nothing at the end. A console is read as the letters
// typed (its code page is not the program's), and Ctrl+Z at the start of a
// line ends it as it ends a file. Lines end in LF alone, as on Linux.
QByteArray readSome(HANDLE input) {
    QByteArray bytes;
    DWORD mode = 0;
    if (::GetConsoleMode(input, &mode)) {
        wchar_t letters[2048];
        DWORD got = 0;
        if (!::ReadConsoleW(input, letters, 2048, &got, nullptr) || got == 0 ||
            letters[0] == L'\x1a')
            return {};
        bytes = QString::fromWCharArray(letters, int(got)).toLocal8Bit();
    } else {
        char buffer[4096];
        DWORD got = 0;
        if (!::ReadFile(input, buffer, sizeof buffer, &got, nullptr) || got == 0)
            return {};
        bytes = QByteArray(buffer, int(got));
    }
    bytes.replace("\r\n", "\n");
    return bytes;
}

void readForever() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        const QByteArray bytes = readSome(input);
        QMutexLocker locker(&readerLock);
        if (current)
            QMetaObject::invokeMethod(current, "deliver", Qt::QueuedConnection,
                                      Q_ARG(QByteArray, bytes));
        if (bytes.isEmpty()) {
            inputEnded = true;
            return;
        }
    }
}

} // namespace

struct ConsoleInput::Reader {};

bool standardInputIsInteractive() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

ConsoleInput::ConsoleInput(QObject *parent) : QObject(parent) {
    static const bool started = [] {
        std::thread(readForever).detach();
        return true;
    }();
    Q_UNUSED(started);
    QMutexLocker locker(&readerLock);
    current = this;
    if (inputEnded)
        QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection,
                                  Q_ARG(QByteArray, QByteArray()));
}

ConsoleInput::~ConsoleInput() {
    QMutexLocker locker(&readerLock);
    if (current == this)
        current = nullptr;
}

void ConsoleInput::discardTyped() {
    if (standardInputIsInteractive())
        ::FlushConsoleInputBuffer(::GetStdHandle(STD_INPUT_HANDLE));
}

qint64 ConsoleOutput::writeData(const char *data, qint64 size) {
    const HANDLE handle =
            ::GetStdHandle(m_stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        // QTextStream hands over whole texts: no letter is cut in two here.
        const QString text = QString::fromUtf8(data, size);
        DWORD written = 0;
        for (qsizetype at = 0; at < text.size(); at += written) {
            if (!::WriteConsoleW(handle, reinterpret_cast<const wchar_t *>(text.utf16()) + at,
                                 DWORD(text.size() - at), &written, nullptr) ||
                written == 0)
                return -1;
        }
        return size;
    }
    qint64 done = 0;
    while (done < size) {
        DWORD written = 0;
        if (!::WriteFile(handle, data + done, DWORD(size - done), &written, nullptr) ||
            written == 0)
            return done > 0 ? done : -1;
        done += written;
    }
    return size;
}
