/*
 * Drives one operation at a time over the serial port as a chain of commands and replies. begin()
 * calls the operation's start(), which sends a command; the timer, or in fast pacing the arrival
 * of data, leads to takeReply(), which decodes the bytes and passes the payload to the operation's
 * reply(). A step that sends nothing ends the exchange through complete(), which closes the port
 * and emits ended(). The port must be open before begin(), and m_inTick marks that a reply is
 * being handled.
 */
#include "device/transactionengine.h"

#include "platform/errors.h"
#include "platform/escapes.h"
#include "platform/numbers.h"
#include "platform/serialport.h"
#include "platform/timer.h"
#include "protocol/reply.h"

#include <QScopeGuard>
#include <QTimer>

bool Operation::recover(TransactionEngine &, bool) {
    return false;
}

TransactionEngine::TransactionEngine(SerialPort *port, Timer *timer, QObject *parent)
    : QObject(parent), m_port(port), m_timer(timer), m_gapTimer(new QTimer(this)),
      m_separator(systemDecimalSeparator()) {
    m_port->setParent(this);
    m_timer->setParent(this);
    m_timer->setEnabled(false);
    m_gapTimer->setSingleShot(true);
    m_gapTimer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &Timer::timeout, this, &TransactionEngine::TimerTimer);
    connect(m_gapTimer, &QTimer::timeout, this, [this] {
        if (m_nextCommand) {
            // The command is copied out and the slot emptied before the write, so from then on
            // waiting() depends on the reply timer alone.
            const Komanda command = *m_nextCommand;
            m_nextCommand.reset();
            writeCommand(command);
        }
    });
    connect(m_port, &SerialPort::lost, this, &TransactionEngine::onPortLost);
    connect(m_port, &SerialPort::readyRead, this, &TransactionEngine::onReadyRead);
}

bool TransactionEngine::waiting() const {
    return m_timer->enabled() || m_nextCommand.has_value();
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

bool TransactionEngine::begin(std::unique_ptr<Operation> operation) {
    if (m_running || !operation)
        return false;
    m_current = std::move(operation);
    m_running = true;
    m_lastMessage.clear();
    emit started(m_current->kind());
    try {
        m_current->start(*this);
    } catch (const DeviceMessage &failure) {
        // A start that throws ends the exchange here, so ended() arrives before begin() returns,
        // and begin() still returns true.
        emit message(failure.text, MessageKind::Failure);
        complete(false, failure.text);
    } catch (const PlatformError &error) {
        emit message(error.text(), MessageKind::Failure);
        complete(false, error.text());
    }
    return true;
}

void TransactionEngine::SendCommand(const Komanda &command) {
    // Only a command sent while a reply is handled waits for the gap, 5 ms by default; the first
    // one of an exchange begun outside a tick goes out at once.
    if (m_pacing == Pacing::Fast && m_inTick) {
        // A quick reply does not rush the transducer into the next command.
        m_nextCommand = command;
        m_gapTimer->start(m_quietGapMs);
        return;
    }
    writeCommand(command);
}

void TransactionEngine::writeCommand(const Komanda &command) {
    // Leftover bytes must go before the write, or takeReply() would read them as this command's
    // reply.
    m_port->clearBuffer(true, true);
    m_port->write(command.buf, command.len);
    m_lastCommand = command.text.left(command.paramPos - 1); // named without its parameters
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
    takeReply(0);
}

void TransactionEngine::onReadyRead() {
    // The timer is off during the quiet gap, so bytes that come then are left for writeCommand()
    // to clear.
    if (m_pacing != Pacing::Fast || m_inTick || !m_running || !m_timer->enabled())
        return;
    // Taken as soon as a line end is in: the reply up to it, the rest being
    // stray bytes the next command clears. More than a reply can hold with
    // no line end is taken at once too, to be refused.
    const QByteArray waiting = m_port->peek(Reply::MaxBytes + 1);
    for (int i = 0; i < qMin<int>(int(waiting.size()), Reply::MaxBytes); ++i) {
        if (waiting.at(i) == '\r' || waiting.at(i) == '\n') {
            // With a reply of !05, carriage return and line feed, four bytes are taken and the
            // line feed stays behind.
            takeReply(i + 1);
            return;
        }
    }
    if (waiting.size() > Reply::MaxBytes)
        takeReply(0);
}

void TransactionEngine::takeReply(int takeBytes) {
    m_inTick = true;
    // Cleared on every way out, since onReadyRead() ignores data while m_inTick is set.
    const auto leaveTick = qScopeGuard([this] { m_inTick = false; });
    int n = takeBytes > 0 ? takeBytes : m_port->inputCount();
    // Stopped before any signal goes out, so a listener that shows a message modally gets no
    // second tick for the same reply.
    m_timer->setEnabled(false);
    if (!m_running)
        return;

    QString failure;
    QByteArray bytes;
    try {
        if (n <= 0)
            throw DeviceMessage{Messages::NoLink};
        const bool moreWaiting = n > Reply::MaxBytes;
        bytes.resize(qMin(n, Reply::MaxBytes));
        bytes.resize(qMax(0, m_port->read(bytes.data(), int(bytes.size()))));
        emit replyReceived(bytes);
        const Reply reply = Reply::decode(bytes, QString(m_separator), moreWaiting);
        if (reply.status != Reply::Status::Accepted)
            throw DeviceMessage{Messages::NotUnderstood, reply.fault};
        emit replyAccepted(reply.text);
        m_current->reply(*this, reply.payload);
        // A step that continued has started the timer or queued a command; if neither holds, the
        // operation has finished.
        if (!waiting())
            complete(m_current->succeeded(), m_lastMessage);
        return;
    } catch (const DeviceMessage &message) {
        failure = failureText(message, bytes);
    } catch (const ConvertError &error) {
        // A reply that cannot be used (a number that is not one) ends the
        // exchange like any other failure instead of leaving it hanging.
        failure = failureText({error.text(), QStringLiteral("недопустимое число")}, bytes);
    } catch (const PlatformError &error) {
        failure = error.text();
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    }

    m_lastMessage = failure;
    emit message(failure, MessageKind::Failure);
    if (!m_running)
        return; // abandoned while the message was shown
    if (m_current->recover(*this, n > 0))
        return;
    complete(false, m_lastMessage);
}

QString TransactionEngine::failureText(const DeviceMessage &failure,
                                       const QByteArray &reply) const {
    // Failures without a fault, such as no reply at all, keep the plain text under both rules.
    if (m_replyRules != ReplyRules::CommandLine || failure.fault.isEmpty())
        return failure.text;
    QByteArray shown = reply;
    if (shown.endsWith('\r') || shown.endsWith('\n'))
        shown.chop(1);
    return QStringLiteral("ответ на «%1»: «%2» - %3")
            .arg(escapedText(m_lastCommand), escapedBytes(shown), failure.fault);
}

void TransactionEngine::abandon() {
    m_timer->setEnabled(false);
    m_gapTimer->stop();
    m_nextCommand.reset();
    if (m_port->connected())
        m_port->close();
    // takeReply() checks this after its failure message and then neither recovers nor reports an
    // end.
    m_running = false;
}

void TransactionEngine::interrupt(const QString &message) {
    if (!m_running)
        return;
    m_lastMessage = message;
    complete(false, message, false, true);
}

void TransactionEngine::complete(bool ok, const QString &message, bool portLost,
                                 bool interrupted) {
    m_timer->setEnabled(false);
    m_gapTimer->stop();
    m_nextCommand.reset();
    m_port->close();
    m_running = false;
    // Built before ended() goes out, because a listener may call begin(), which replaces m_current
    // and clears m_lastMessage, to which message may refer.
    const ExchangeResult result{m_current->kind(), ok, message, m_current->resultRefused(),
                                portLost, interrupted};
    emit ended(result);
}

// With no exchange waiting only the message goes out; otherwise portLost in the result lets a
// listener such as TemperatureMonitor stop instead of trying again.
void TransactionEngine::onPortLost(const QString &text) {
    // A waiting exchange ends before the message is shown, so no tick runs
    // under it; a tick in progress ends by itself, its next reply missing.
    if (m_running && waiting()) {
        m_timer->setEnabled(false);
        m_lastMessage = text;
        complete(false, text, true);
    }
    emit message(text, MessageKind::Failure);
}
