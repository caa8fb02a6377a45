/*
 * Runs one command-and-reply exchange at a time over a serial port, driven by a timer. The port is
 * opened with openPort, then begin takes an Operation and starts it. SendCommand writes a command
 * and arms the timer; the tick reads what has arrived, decodes it and hands the payload to the
 * operation, which may send the next command. When nothing more is awaited, or on a failure that
 * is not recovered, complete closes the port and emits ended.
 */
#include "core/transactionengine.h"

#include "platform/errors.h"
#include "platform/numbers.h"
#include "platform/serialport.h"
#include "platform/timer.h"
#include "protocol/reply.h"

// The default gives up, so a failed tick ends the exchange; an override returns true to keep it
// running.
bool Operation::recover(TransactionEngine &, bool) {
    return false;
}

TransactionEngine::TransactionEngine(SerialPort *port, Timer *timer, QObject *parent)
    : QObject(parent), m_port(port), m_timer(timer), m_separator(systemDecimalSeparator()) {
    m_port->setParent(this);
    m_timer->setParent(this);
    m_timer->setEnabled(false);
    connect(m_timer, &Timer::timeout, this, &TransactionEngine::TimerTimer);
    connect(m_port, &SerialPort::lost, this, &TransactionEngine::onPortLost);
}

TransactionEngine::~TransactionEngine() = default;

bool TransactionEngine::openPort() {
    if (m_running)
        return false;
    m_port->open();
    if (m_port->connected())
        return true;
    emit message(Messages::WrongPort, MessageKind::Failure);
    m_port->close();
    return false;
}

// True means only that the operation was taken. When its start throws, the failure arrives through
// ended, before this returns.
bool TransactionEngine::begin(std::unique_ptr<Operation> operation) {
    if (m_running || !operation)
        return false;
    m_current = std::move(operation);
    step = 0;
    this->operation = m_current->kind();
    m_running = true;
    m_lastMessage.clear();
    emit started(m_current->kind());
    try {
        m_current->start(*this);
    } catch (const DeviceMessage &failure) {
        emit message(failure.text, MessageKind::Failure);
        complete(false, failure.text);
    } catch (const PlatformError &error) {
        emit message(error.text(), MessageKind::Failure);
        complete(false, error.text());
    }
    return true;
}

void TransactionEngine::SendCommand(const Komanda &command) {
    // Drops bytes left from an earlier reply, which the next tick would otherwise read as the
    // answer to this command.
    m_port->clearBuffer(true, true);
    m_port->write(command.buf, command.len);
    emit commandSent(command.text, QByteArray(command.buf, command.len));
    m_timer->setEnabled(true);
}

void TransactionEngine::setInterval(int milliseconds) {
    m_timer->setInterval(milliseconds);
}

void TransactionEngine::showResult(const QString &text) {
    m_lastMessage = text;
    emit message(text, MessageKind::Result);
}

void TransactionEngine::TimerTimer() {
    int n = m_port->inputCount();
    m_timer->setEnabled(false);
    if (!m_running)
        return;

    QString failure;
    try {
        if (n <= 0)
            throw DeviceMessage{Messages::NoLink};
        const bool moreWaiting = n > Reply::MaxBytes;
        QByteArray bytes(qMin(n, Reply::MaxBytes), '\0');
        // A short read trims the array, and a negative result leaves it empty.
        bytes.resize(qMax(0, m_port->read(bytes.data(), int(bytes.size()))));
        emit replyReceived(bytes);
        const Reply reply = Reply::decode(bytes, QString(m_separator), moreWaiting);
        if (reply.status != Reply::Status::Accepted)
            throw DeviceMessage{Messages::NotUnderstood};
        emit replyAccepted(reply.text);
        m_current->reply(*this, reply.payload);
        // The timer was stopped at the top of this tick, so it runs now only if the operation sent
        // another command.
        if (!m_timer->enabled())
            complete(m_current->succeeded(), m_lastMessage);
        return;
    } catch (const DeviceMessage &message) {
        failure = message.text;
    } catch (const PlatformError &error) {
        // A reply that cannot be used (a number that is not one) ends the
        // exchange like any other failure instead of leaving it hanging.
        failure = error.text();
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    }

    m_lastMessage = failure;
    emit message(failure, MessageKind::Failure);
    if (!m_running)
        return; // abandoned while the message was shown
    // The second argument tells a reply that was bad from none at all.
    if (m_current->recover(*this, n > 0))
        return;
    complete(false, m_lastMessage);
}

// Ends without emitting ended, unlike complete().
void TransactionEngine::abandon() {
    m_timer->setEnabled(false);
    if (m_port->connected())
        m_port->close();
    m_running = false;
}

void TransactionEngine::complete(bool ok, const QString &message, bool portLost) {
    m_timer->setEnabled(false);
    m_port->close();
    // Cleared before ended is emitted, so a receiver may begin the next exchange at once.
    m_running = false;
    const ExchangeResult result{m_current->kind(), ok, message, m_current->resultRefused(),
                                portLost};
    emit ended(result);
}

void TransactionEngine::onPortLost(const QString &text) {
    // A waiting exchange ends before the message is shown, so no tick runs
    // under it; a tick in progress ends by itself, its next reply missing.
    if (m_running && m_timer->enabled()) {
        // An enabled timer marks an exchange that waits for its reply; during a tick it is off,
        // and only the message below is sent.
        m_timer->setEnabled(false);
        m_lastMessage = text;
        complete(false, text, true);
    }
    emit message(text, MessageKind::Failure);
}
