/*
 * Takes readings by running an external command, and answers identify() and configure() without
 * running anything. read() starts the command with the last setReference() value, and onHook()
 * turns its output into readingTaken() and finished(). m_busy admits one request at a time, while
 * m_request numbers them so that a deferred finish can tell it is out of date.
 */
#include "instruments/hookoutputmeter.h"

#include "instruments/hookreferencesource.h"
#include "platform/hookcommand.h"
#include "platform/numbers.h"

#include <QTimer>

HookOutputMeter::HookOutputMeter(QObject *parent)
    : OutputMeter(parent), m_hook(new HookCommand(this)) {
    connect(m_hook, &HookCommand::finished, this, &HookOutputMeter::onHook);
}

HookOutputMeter::~HookOutputMeter() = default;

std::optional<QString> HookOutputMeter::setCommand(const QString &command, int timeoutMs) {
    m_hook->setTimeout(timeoutMs);
    return m_hook->setCommand(command);
}

QString HookOutputMeter::program() const {
    return m_hook->program();
}

QString HookOutputMeter::name() const {
    return QStringLiteral("команда %1").arg(program());
}

bool HookOutputMeter::busy() const {
    return m_busy;
}

void HookOutputMeter::cancel() {
    m_hook->stop();
    m_busy = false;
    ++m_request;
}

void HookOutputMeter::finishLater() {
    if (busy()) {
        emit finished(false, QStringLiteral("%1: занята").arg(name()));
        return;
    }
    m_busy = true;
    const quint64 request = ++m_request;
    QTimer::singleShot(0, this, [this, request] {
        // If cancel() came in between, the numbers differ, say 5 captured against 6 now, and
        // nothing is emitted.
        if (request != m_request)
            return;
        m_busy = false;
        emit finished(true, QString());
    });
}

void HookOutputMeter::identify() {
    finishLater();
}

void HookOutputMeter::configure(Quantity) {
    finishLater();
}

void HookOutputMeter::read() {
    if (busy()) {
        emit finished(false, QStringLiteral("%1: занята").arg(name()));
        return;
    }
    m_busy = true;
    ++m_request;
    m_hook->run({HookReferenceSource::argument(m_reference)});
}

void HookOutputMeter::onHook(bool ok, const QString &output, const QString &error) {
    // Cleared before any signal, so a slot may call read() again.
    m_busy = false;
    ++m_request;
    if (!ok) {
        emit finished(false, error);
        return;
    }
    const QString first = output.section(QLatin1Char('\n'), 0, 0).trimmed();
    const auto value = tryStrToFloat(first, QLatin1Char('.'));
    if (!value) {
        // A line of any length could come: the message shows its start.
        constexpr qsizetype shown = 60;
        // 60 characters are shown whole; 61 become the first 60 and an ellipsis.
        const QString start =
                first.size() > shown ? first.left(shown) + QStringLiteral("…") : first;
        emit finished(false, QStringLiteral("команда %1: первая строка вывода «%2» - не число с точкой")
                                     .arg(program(), start));
        return;
    }
    // The reading goes out before finished(), so a listener has the value when the request ends.
    emit readingTaken(*value);
    emit finished(true, QString());
}
