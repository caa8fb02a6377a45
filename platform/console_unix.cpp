/*
 * Reads standard input when the event loop finds it readable and passes each chunk to deliver;
 * output goes straight to the descriptor. An empty chunk stands for both end and failure.
 */
#include "platform/console.h"

#include <QSocketNotifier>

#include <cerrno>
#include <termios.h>
#include <unistd.h>

struct ConsoleInput::Reader {
    QSocketNotifier notifier{STDIN_FILENO, QSocketNotifier::Read};
};

bool standardInputIsInteractive() {
    return ::isatty(STDIN_FILENO) != 0;
}

ConsoleInput::ConsoleInput(QObject *parent)
    : QObject(parent), m_reader(std::make_unique<Reader>()) {
    connect(&m_reader->notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Nothing was lost here: the notifier fires again while input waits.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {
            // A descriptor at its end stays readable, so an enabled notifier would keep firing.
            m_reader->notifier.setEnabled(false);
            deliver({});
            return;
        }
        deliver(QByteArray(buffer, n));
    });
}

ConsoleInput::~ConsoleInput() = default;

void ConsoleInput::discardTyped() {
    ::tcflush(STDIN_FILENO, TCIFLUSH);
}

qint64 ConsoleOutput::writeData(const char *data, qint64 size) {
    const int fd = m_stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
    qint64 written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size_t(size - written));
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes already written are reported as a short count; -1 means that none went out.
        if (n <= 0)
            return written > 0 ? written : -1;
        written += n;
    }
    return written;
}
