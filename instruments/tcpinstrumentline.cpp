#include "instruments/tcpinstrumentline.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

// Longest wait for the last command to leave (the standby when letting go).
constexpr int flushTimeoutMs = 1000;

} // namespace

TcpInstrumentLine::TcpInstrumentLine(const QString &address, const QString &host, quint16 port,
                                     QObject *parent)
    : InstrumentLine(address, parent), m_host(host), m_port(port),
      m_socket(new QTcpSocket(this)), m_connectTimer(new QTimer(this)) {
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("не удалось подключиться к %1:%2 за %3 мс")
                     .arg(m_host)
                     .arg(m_port)
                     .arg(m_connectTimer->interval()));
    });
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        m_connectTimer->stop();
        m_connected = true;
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit opened();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { takeBytes(m_socket->readAll()); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        const QString text =
                (m_connected ? QStringLiteral("связь с %1:%2 потеряна: %3")
                             : QStringLiteral("не удалось подключиться к %1:%2: %3"))
                        .arg(m_host)
                        .arg(m_port)
                        .arg(m_socket->errorString());
        // A refusal inside connectToHost() (Windows reports one there) is
        // told from the event loop, as every other answer to open().
        if (m_opening) {
            QTimer::singleShot(0, this, [this, text, attempt = m_attempt] {
                if (attempt == m_attempt)
                    fail(text);
            });
            return;
        }
        fail(text);
    });
}

TcpInstrumentLine::~TcpInstrumentLine() {
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
}

void TcpInstrumentLine::open(int timeoutMs) {
    close();
    dropPending();
    ++m_attempt;
    m_connectTimer->start(timeoutMs);
    m_opening = true;
    m_socket->connectToHost(m_host, m_port);
    m_opening = false;
}

bool TcpInstrumentLine::isOpen() const {
    return m_connected && m_socket->state() == QAbstractSocket::ConnectedState;
}

void TcpInstrumentLine::close() {
    ++m_attempt; // what the socket still had to say is not this line's news now
    m_connectTimer->stop();
    m_connected = false;
    // abort(): no disconnected() or error from a close asked for.
    const QSignalBlocker blocker(m_socket);
    m_socket->abort();
    dropPending();
}

bool TcpInstrumentLine::send(const QByteArray &command) {
    if (!isOpen())
        return false;
    const QByteArray bytes = command + '\n';
    if (m_socket->write(bytes) != bytes.size())
        return false;
    // Out now, not at the next turn of the event loop.
    m_socket->flush();
    return true;
}

bool TcpInstrumentLine::sendNow(const QByteArray &command) {
    if (!send(command))
        return false;
    while (m_socket->bytesToWrite() > 0)
        if (!m_socket->waitForBytesWritten(flushTimeoutMs))
            return false;
    return true;
}

void TcpInstrumentLine::fail(const QString &error) {
    // Once per opening: the socket may report a loss more than once.
    if (m_failedAttempt == m_attempt)
        return;
    m_failedAttempt = m_attempt;
    close();
    emit failed(error);
}
