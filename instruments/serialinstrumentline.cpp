/*
 * Carries an instrument's commands and replies over a serial port. Outgoing commands get a newline
 * and go straight to SerialPort; incoming bytes are drained by readWaiting() and handed to the
 * base class's takeBytes(). open() does its work at once but reports it later, and a port lost
 * afterwards also ends in failed(). Pending bytes are dropped on open, close and loss, so an old
 * fragment is not joined to a new reply.
 */
#include "instruments/serialinstrumentline.h"

#include "platform/errors.h"

#include <QTimer>

SerialInstrumentLine::SerialInstrumentLine(const QString &address, const QString &port,
                                           const PortSettings &settings,
                                           const QString &deviceMapFile, QObject *parent)
    : InstrumentLine(address, parent), m_port(std::make_unique<SerialPort>()) {
    m_port->setPort(port, QStringLiteral("адрес прибора %1").arg(address));
    m_port->setSettings(settings);
    m_port->setDeviceMapFile(deviceMapFile);
    connectPort();
}

SerialInstrumentLine::SerialInstrumentLine(const QString &address,
                                           std::unique_ptr<SerialPort> port, QObject *parent)
    : InstrumentLine(address, parent), m_port(std::move(port)) {
    // The port keeps the settings it came with; none are applied here.
    connectPort();
}

SerialInstrumentLine::~SerialInstrumentLine() {
    // Cut first, so that closing the port raises no signal into an object being destroyed.
    disconnect(m_port.get(), nullptr, this, nullptr);
    m_port->close();
}

void SerialInstrumentLine::connectPort() {
    connect(m_port.get(), &SerialPort::readyRead, this, &SerialInstrumentLine::readWaiting);
    connect(m_port.get(), &SerialPort::lost, this, [this](const QString &text) {
        dropPending();
        emit failed(text);
    });
}

// A serial port opens at once or not at all; the answer still comes from
// the event loop, as a socket's does.
void SerialInstrumentLine::open(int) {
    QString error;
    try {
        m_port->open();
        // Bytes left in the port from before would otherwise be taken for the answer to the first
        // query.
        m_port->clearBuffer(true, true);
        dropPending();
    } catch (const PlatformError &e) {
        error = e.text();
    }
    if (error.isEmpty() && !m_port->connected())
        error = QStringLiteral("порт %1 не открылся").arg(m_port->port());
    QTimer::singleShot(0, this, [this, error] {
        if (error.isEmpty())
            emit opened();
        else
            emit failed(error);
    });
}

bool SerialInstrumentLine::isOpen() const {
    return m_port->connected();
}

void SerialInstrumentLine::close() {
    m_port->close();
    dropPending();
}

bool SerialInstrumentLine::send(const QByteArray &command) {
    if (!m_port->connected())
        return false;
    const QByteArray bytes = command + '\n';
    // The newline counts too: *IDN? makes 6 bytes, and a write of 5 is a failure.
    return m_port->write(bytes.constData(), int(bytes.size())) == bytes.size();
}

bool SerialInstrumentLine::sendNow(const QByteArray &command) {
    // SerialPort's write already waits until the bytes have left.
    return send(command);
}

void SerialInstrumentLine::readWaiting() {
    // Asked again on each turn, since the port may have been closed while the last bytes were
    // handled.
    while (m_port->connected()) {
        const int count = m_port->inputCount();
        if (count <= 0)
            break;
        QByteArray bytes(count, '\0');
        const int got = m_port->read(bytes.data(), count);
        if (got <= 0)
            break;
        bytes.truncate(got);
        takeBytes(bytes);
    }
}
