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
        if (m_connected)
            fail(QStringLiteral("связь с %1:%2 потеряна: %3")
                         .arg(m_host)
                         .arg(m_port)
                         .arg(m_socket->errorString()));
        else
            fail(QStringLiteral("не удалось подключиться к %1:%2: %3")
                         .arg(m_host)
                         .arg(m_port)
                         .arg(m_socket->errorString()));
    });
}

TcpInstrumentLine::~TcpInstrumentLine() {
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
}

void TcpInstrumentLine::open(int timeoutMs) {
    close();
    dropPending();
    m_connectTimer->start(timeoutMs);
    m_socket->connectToHost(m_host, m_port);
}

bool TcpInstrumentLine::isOpen() const {
    return m_connected && m_socket->state() == QAbstractSocket::ConnectedState;
}

void TcpInstrumentLine::close() {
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
    return m_socket->write(bytes) == bytes.size();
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
    // Only once per opening: the socket may report a loss more than once.
    const bool wasActive = m_connected || m_connectTimer->isActive() ||
                           m_socket->state() != QAbstractSocket::UnconnectedState;
    close();
    if (wasActive)
        emit failed(error);
}
