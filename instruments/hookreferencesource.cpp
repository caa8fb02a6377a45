/*
 * Sets a reference by running an external command with the number as its argument; the command's
 * end becomes finished(). identify(), operate() and standby() run nothing and end through
 * finishLater() on the next pass of the event loop. Both paths share m_busy, which admits one
 * request at a time, and m_request, whose change makes a pending deferred finish void.
 */
#include "instruments/hookreferencesource.h"

#include "platform/hookcommand.h"
#include "platform/numbers.h"

#include <QTimer>

HookReferenceSource::HookReferenceSource(QObject *parent)
    : ReferenceSource(parent), m_hook(new HookCommand(this)) {
    connect(m_hook, &HookCommand::finished, this,
            [this](bool ok, const QString &, const QString &error) {
                m_busy = false;
                ++m_request;
                emit finished(ok, error);
            });
}

HookReferenceSource::~HookReferenceSource() = default;

std::optional<QString> HookReferenceSource::setCommand(const QString &command, int timeoutMs) {
    m_hook->setTimeout(timeoutMs);
    return m_hook->setCommand(command);
}

QString HookReferenceSource::program() const {
    return m_hook->program();
}

// At least one decimal and at most three, so 100 becomes "100.0".
QString HookReferenceSource::argument(double value) {
    return formatFloat(QStringLiteral("###0.0##"), value, QLatin1Char('.'));
}

QString HookReferenceSource::name() const {
    return QStringLiteral("команда %1").arg(program());
}

bool HookReferenceSource::busy() const {
    return m_busy;
}

void HookReferenceSource::cancel() {
    m_hook->stop();
    m_busy = false;
    // A finish already queued by finishLater() now finds another number and emits nothing.
    ++m_request;
}

void HookReferenceSource::finishLater(bool ok, const QString &error) {
    if (busy()) {
        emit finished(false, QStringLiteral("%1: занята").arg(name()));
        return;
    }
    m_busy = true;
    const quint64 request = ++m_request;
    QTimer::singleShot(0, this, [this, request, ok, error] {
        if (request != m_request)
            return;
        m_busy = false;
        emit finished(ok, error);
    });
}

void HookReferenceSource::identify() {
    finishLater(true);
}

std::optional<QString> HookReferenceSource::thermocoupleLetter(const QString &catalogueType) const {
    // The hook is given degrees: whatever it drives knows its type.
    return catalogueType;
}

void HookReferenceSource::run(double value) {
    if (busy()) {
        emit finished(false, QStringLiteral("%1: занята").arg(name()));
        return;
    }
    m_busy = true;
    ++m_request;
    m_hook->run({argument(value)});
}

// The type and junction are dropped: the command gets a bare number, with nothing to tell degrees
// from the millivolts of setVoltage().
void HookReferenceSource::setTemperature(const QString &, Junction, double, double celsius) {
    run(celsius);
}

void HookReferenceSource::setVoltage(double millivolts) {
    run(millivolts);
}

void HookReferenceSource::operate() {
    m_operating = true;
    finishLater(true);
}

void HookReferenceSource::standby() {
    // Has to come first: with a command still running, finishLater() would report busy instead of
    // success.
    cancel();
    m_operating = false;
    finishLater(true);
}
