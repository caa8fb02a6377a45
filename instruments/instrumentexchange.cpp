/*
 * Runs a list of steps against one instrument, driven by the line's signals and one timer. run()
 * opens the line or queues sendStep(), which sends commands until one needs a reply; onReceived(),
 * onTimeout() or onLineFailed() then moves on or ends the request through finish(). Listeners may
 * call run() or cancel() from inside a signal, so sendStep() and onReceived() compare m_generation
 * after emitting traffic(). m_skipReplies counts replies still owed to cancelled requests, and
 * m_outOfStep marks a line that the next run() must reopen.
 */
#include "instruments/instrumentexchange.h"

#include "platform/escapes.h"
#include "platform/numbers.h"

#include <QRegularExpression>
#include <QTimer>

namespace {

QString quoted(const QString &text) {
    return QStringLiteral("«%1»").arg(escapedText(text));
}

QString quoted(const QByteArray &bytes) {
    return QStringLiteral("«%1»").arg(escapedBytes(bytes));
}

// A terminal's prompt ("5522A>", ">"), alone or ahead of an echo.
const QRegularExpression &prompt() {
    // Anchored at the start, so a ">" after a comma or a quote inside an ordinary reply is not
    // taken for a prompt.
    static const QRegularExpression re(QStringLiteral("^\\s*[A-Za-z0-9_]*>\\s*"));
    return re;
}

} // namespace

InstrumentStep InstrumentStep::sent(const QByteArray &command) {
    InstrumentStep step;
    step.kind = Kind::Command;
    step.command = command;
    return step;
}

// An empty check accepts whatever readable reply comes.
InstrumentStep InstrumentStep::query(const QByteArray &command,
                                     std::function<QString(const QString &)> check,
                                     int timeoutMs) {
    InstrumentStep step;
    step.kind = Kind::Query;
    step.command = command;
    step.check = std::move(check);
    step.timeoutMs = timeoutMs;
    return step;
}

// after is never sent: it only names the setting in the message if the queue reports an error.
InstrumentStep InstrumentStep::errorQueue(const QByteArray &errorQuery, const QByteArray &after) {
    InstrumentStep step;
    step.kind = Kind::ErrorQueue;
    step.command = errorQuery;
    step.after = after;
    return step;
}

InstrumentExchange::InstrumentExchange(std::unique_ptr<InstrumentLine> line, int timeoutMs,
                                       QObject *parent)
    : QObject(parent), m_line(std::move(line)), m_timeoutMs(timeoutMs), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &InstrumentExchange::onTimeout);
    connect(m_line.get(), &InstrumentLine::opened, this, &InstrumentExchange::onOpened);
    connect(m_line.get(), &InstrumentLine::received, this, &InstrumentExchange::onReceived);
    connect(m_line.get(), &InstrumentLine::failed, this, &InstrumentExchange::onLineFailed);
    connect(m_line.get(), &InstrumentLine::garbage, this, &InstrumentExchange::onGarbage);
}

InstrumentExchange::~InstrumentExchange() {
    // m_line is destroyed after this body has run, and a signal it emitted while closing would
    // otherwise reach a partly destroyed exchange.
    disconnect(m_line.get(), nullptr, this, nullptr);
}

QString InstrumentExchange::name() const {
    return m_name ? m_name() : m_line->address();
}

std::optional<int> InstrumentExchange::errorCode(const QString &reply) {
    const qsizetype comma = reply.indexOf(QLatin1Char(','));
    // Refuses a reply without a comma and one that starts with it, where there is no code to read.
    if (comma <= 0)
        return std::nullopt;
    const QString code = reply.left(comma).trimmed();
    // Signs are allowed because codes come as "+0" or "-113": "-113,\"Undefined header\"" gives
    // -113.
    for (const QChar c : code)
        if (!(c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-')) || c.unicode() > 127)
            return std::nullopt;
    return tryStrToInt(code);
}

void InstrumentExchange::run(const QList<InstrumentStep> &steps) {
    // Makes a step queued by an earlier, cancelled run() recognisable as stale.
    ++m_generation;
    m_steps = steps;
    m_index = 0;
    m_running = true;
    m_awaiting = false;
    // A line that is open and in step is reused, and m_skipReplies is kept: replies owed to a
    // cancelled request can still arrive on it.
    if (m_line->isOpen() && !m_outOfStep) {
        // Step on from the event loop: done() never comes inside run().
        QTimer::singleShot(0, this, [this, generation = m_generation] {
            if (m_running && generation == m_generation)
                sendStep();
        });
        return;
    }
    m_opening = true;
    // Replies owed on the old connection are not expected on the new one; a count left over would
    // swallow good answers.
    m_skipReplies = 0;
    m_outOfStep = false;
    m_line->close();
    m_line->open(m_timeoutMs);
}

void InstrumentExchange::cancel() {
    if (!m_running)
        return;
    // Stops the step queued by run(), and tells a sendStep() or onReceived() further up the stack
    // that its request is gone.
    ++m_generation;
    m_running = false;
    m_opening = false;
    m_timer->stop();
    // The instrument will probably still answer the query already sent. Counting that reply lets
    // onReceived() drop it instead of giving it to the next request.
    if (m_awaiting)
        ++m_skipReplies;
    m_awaiting = false;
    m_errorReads = 0;
    m_firstError.clear();
    m_steps.clear();
}

// Neither the timer nor m_awaiting is touched, and m_outOfStep is not consulted, so this works
// after a failed request too.
bool InstrumentExchange::sendAside(const QByteArray &command) {
    if (!m_line->isOpen() || !m_line->send(command))
        return false;
    emit traffic(QString::fromLatin1(command), true);
    return true;
}

bool InstrumentExchange::sendNow(const QByteArray &command) {
    if (!m_line->isOpen() || !m_line->sendNow(command))
        return false;
    emit traffic(QString::fromLatin1(command), true);
    return true;
}

void InstrumentExchange::onOpened() {
    // An opening whose request was cancelled ends here without sending anything.
    if (!m_opening)
        return;
    m_opening = false;
    if (m_running)
        sendStep();
}

void InstrumentExchange::sendStep() {
    const quint64 generation = m_generation;
    // Plain commands go out one after another in this loop; a query or error queue step leaves it
    // to wait. For a command followed by a query, both are sent in one call and m_index stops at
    // 1.
    while (m_running && m_index < m_steps.size()) {
        // A copy, because a failing send or a listener can clear m_steps while the step is still
        // in use.
        const InstrumentStep step = m_steps.at(m_index);
        // Only the first read of a queue clears the error; the repeated reads must keep it.
        if (step.kind == InstrumentStep::Kind::ErrorQueue && m_errorReads == 0)
            m_firstError.clear();
        const bool sent = m_line->send(step.command);
        // A line that failed while sending has ended the request already,
        // and a listener may have started another.
        if (!m_running || generation != m_generation)
            return;
        // The line refused the command without reporting failed(), so the request has to be ended
        // here or done() would not come.
        if (!sent) {
            finish(false, QStringLiteral("%1: команда %2 не передана").arg(name(), quoted(step.command)));
            return;
        }
        emit traffic(QString::fromLatin1(step.command), true);
        if (!m_running || generation != m_generation)
            return;
        if (step.kind == InstrumentStep::Kind::Command) {
            ++m_index;
            continue;
        }
        m_awaiting = true;
        m_timer->start(step.timeoutMs > 0 ? step.timeoutMs : m_timeoutMs);
        return;
    }
    // Reached when the steps run out, so an empty list succeeds as well.
    if (m_running)
        finish(true, QString());
}

QString InstrumentExchange::replyFault(const QString &reply) const {
    // Only printable ASCII passes. Bytes were decoded as Latin-1, one character each, so a tab or
    // a byte such as 0xB0 is caught here.
    for (const QChar c : reply)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7f)
            return QStringLiteral("неразборчивый ответ %1").arg(quoted(reply));
    return QString();
}

void InstrumentExchange::onReceived(const QByteArray &bytes) {
    const QString reply = QString::fromLatin1(bytes);
    const quint64 generation = m_generation;
    emit traffic(reply, false);
    if (generation != m_generation) {
        // A listener cancelled the request this reply was owed to.
        if (m_skipReplies > 0)
            --m_skipReplies;
        return;
    }
    if (m_outOfStep)
        return;
    // Replies are matched to queries by order alone, so the first ones to arrive belong to the
    // cancelled requests.
    if (m_skipReplies > 0) {
        --m_skipReplies;
        return;
    }
    if (!m_running || !m_awaiting) {
        // Nothing asked: an instrument out of step with us (or echoing).
        // Its next answer could not be trusted, so the line starts afresh.
        if (m_running)
            outOfStep(QStringLiteral("%1: ответ без запроса %2").arg(name(), quoted(reply)));
        return;
    }
    m_timer->stop();
    m_awaiting = false;
    // A copy, since finish() clears m_steps while onErrorReply() still holds a reference to the
    // step.
    const InstrumentStep step = m_steps.at(m_index);
    const QString sent = QString::fromLatin1(step.command);

    // Tested before the reply's content: an echo is printable text, and a query's check would
    // reject it with a misleading reason.
    if (const QString echo = terminalMode(reply, sent); !echo.isEmpty()) {
        outOfStep(echo);
        return;
    }
    if (const QString fault = replyFault(reply); !fault.isEmpty()) {
        outOfStep(QStringLiteral("%1: на %2 %3").arg(name(), quoted(sent), fault));
        return;
    }
    if (step.kind == InstrumentStep::Kind::ErrorQueue) {
        onErrorReply(step, reply);
        return;
    }
    // A refused value ends the request with finish(), not outOfStep(): the reply was readable and
    // came in its turn, so the line stays usable.
    if (step.check) {
        if (const QString why = step.check(reply.trimmed()); !why.isEmpty()) {
            finish(false, QStringLiteral("%1: на %2 ответ %3 — %4")
                                  .arg(name(), quoted(sent), quoted(reply), why));
            return;
        }
    }
    ++m_index;
    sendStep();
}

// An echo of the command, or a prompt: a serial port in the terminal mode
// of its instrument.
QString InstrumentExchange::terminalMode(const QString &reply, const QString &sent) const {
    QString unprompted = reply;
    const QRegularExpressionMatch p = prompt().match(reply);
    if (p.hasMatch())
        unprompted = reply.mid(p.capturedLength());
    // With "*IDN?" sent, both "*IDN?" and "5522A>*IDN?" count as echoes, and a bare "5522A>" as a
    // prompt. A prompt followed by other text is left to the later checks.
    if (unprompted.trimmed().compare(sent, Qt::CaseInsensitive) != 0 &&
        !(p.hasMatch() && unprompted.trimmed().isEmpty()))
        return QString();
    QString text = QStringLiteral("%1 повторяет команды и выводит приглашение (%2): порт прибора "
                                  "в режиме терминала")
                           .arg(name(), quoted(reply));
    if (!m_terminalHint.isEmpty())
        text += QStringLiteral(". ") + m_terminalHint;
    return text;
}

// The queue is read until it says no error; the first error it gave fails
// the setting it followed.
void InstrumentExchange::onErrorReply(const InstrumentStep &step, const QString &reply) {
    const std::optional<int> code = errorCode(reply);
    if (!code) {
        finish(false, QStringLiteral("%1: на %2 ответ не по форме «код,текст»: %3")
                              .arg(name(), quoted(step.command), quoted(reply)));
        return;
    }
    // Replies of -113, -222 and 0 make three reads, and the setting fails with the -113 text.
    // m_index stays put meanwhile, so sendStep() repeats the same query; the 32nd non-zero reply
    // gives up.
    if (*code != 0) {
        if (m_firstError.isEmpty())
            m_firstError = reply.trimmed();
        if (++m_errorReads >= MaxErrorReads) {
            finish(false, QStringLiteral("%1: очередь ошибок не пустеет после %2 чтений (%3)")
                                  .arg(name())
                                  .arg(MaxErrorReads)
                                  .arg(quoted(reply)));
            return;
        }
        sendStep(); // the same query again
        return;
    }
    // Zeroed before moving on, so that the next error queue step starts with a clean first error.
    m_errorReads = 0;
    if (!m_firstError.isEmpty()) {
        const QString error = m_firstError;
        finish(false, QStringLiteral("%1 отклонил %2: %3").arg(name(), quoted(step.after), error));
        return;
    }
    ++m_index;
    sendStep();
}

void InstrumentExchange::onLineFailed(const QString &error) {
    m_opening = false;
    // The line is closed by now, so nothing is owed on it; without a running request there is also
    // nobody to tell.
    m_skipReplies = 0;
    if (!m_running)
        return;
    m_timer->stop();
    m_awaiting = false;
    finish(false, QStringLiteral("%1: %2").arg(name(), error));
}

void InstrumentExchange::onTimeout() {
    if (!m_running || !m_awaiting)
        return;
    m_awaiting = false;
    // The reference is good only until finish() clears m_steps; the message is built before that.
    const InstrumentStep &step = m_steps.at(m_index);
    const int ms = step.timeoutMs > 0 ? step.timeoutMs : m_timeoutMs;
    outOfStep(QStringLiteral("%1 не ответил на %2 за %3 мс")
                      .arg(name(), quoted(step.command))
                      .arg(ms));
}

void InstrumentExchange::onGarbage(const QString &what) {
    if (m_running)
        outOfStep(QStringLiteral("%1: %2").arg(name(), what));
    else
        m_outOfStep = true;
}

void InstrumentExchange::outOfStep(const QString &error) {
    // Set before finish(), because a listener of done() may call run() at once, and run() must see
    // the flag to reopen the line.
    m_outOfStep = true;
    m_skipReplies = 0;
    finish(false, error);
}

void InstrumentExchange::finish(bool ok, const QString &error) {
    m_running = false;
    m_awaiting = false;
    m_errorReads = 0;
    m_firstError.clear();
    m_timer->stop();
    m_steps.clear();
    // Emitted last, with the state already reset, so a listener can start the next request from
    // inside it.
    emit done(ok, error);
}
