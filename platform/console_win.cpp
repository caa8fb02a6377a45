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

void readForever() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        char buffer[4096];
        DWORD got = 0;
        const bool ok = ::ReadFile(input, buffer, sizeof buffer, &got, nullptr) != 0;
        const QByteArray bytes(buffer, ok ? int(got) : 0);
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
        QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection, Q_ARG(QByteArray, QByteArray()));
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
