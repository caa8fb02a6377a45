/*
 * Drives a multimeter over a text command line, one request at a time. identify(), configure() and
 * read() hand a list of steps to the InstrumentExchange, whose done signal brings the outcome to
 * onDone(), and that emits finished(). The step lambdas park what they parse in m_pendingIdentity
 * or m_reading, and onDone() publishes it only if the request succeeded. m_request ties this
 * together: start() sets it, onDone() or cancel() clears it, and a request made while it is set is
 * refused.
 */
#include "instruments/scpimeter.h"

#include "instruments/instrumentexchange.h"
#include "platform/escapes.h"
#include "platform/numbers.h"

#include <QTimer>

#include <cmath>

namespace {

const QByteArray errorQuery = QByteArrayLiteral("SYST:ERR?");

} // namespace

ScpiMeter::ScpiMeter(std::unique_ptr<InstrumentLine> line, int timeoutMs, QObject *parent)
    : OutputMeter(parent), m_address(line->address()) {
    // m_address was read in the initialiser list because the line is moved away here.
    m_exchange = std::make_unique<InstrumentExchange>(std::move(line), timeoutMs);
    // A function rather than a text: name() gains maker and model once identify() has succeeded.
    m_exchange->setName([this] { return name(); });
    connect(m_exchange.get(), &InstrumentExchange::done, this, &ScpiMeter::onDone);
    connect(m_exchange.get(), &InstrumentExchange::traffic, this, &Instrument::traffic);
}

ScpiMeter::~ScpiMeter() {
    // The exchange still exists while this body runs; a late done must not reach onDone() in a
    // half-destroyed meter.
    disconnect(m_exchange.get(), nullptr, this, nullptr);
}

QString ScpiMeter::name() const {
    if (m_identity)
        return QStringLiteral("мультиметр %1 %2 (%3)")
                .arg(m_identity->maker, m_identity->model, m_address);
    return QStringLiteral("мультиметр %1").arg(m_address);
}

bool ScpiMeter::busy() const {
    return m_request != Request::None;
}

void ScpiMeter::cancel() {
    m_exchange->cancel();
    m_request = Request::None;
}

std::optional<double> ScpiMeter::readingValue(const QString &reply, QString *why) {
    auto refuse = [&](const QString &text) -> std::optional<double> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    const QString text = reply.trimmed();
    const QString upper = text.toUpper();
    if (upper.contains(QLatin1String("NAN")) || upper.contains(QLatin1String("INF")))
        return refuse(QStringLiteral("не число"));
    const std::optional<double> value = tryStrToFloat(text, QLatin1Char('.'));
    if (!value || !std::isfinite(*value))
        return refuse(QStringLiteral("не число"));
    // The sign is dropped, so -9.9E+37 is refused as an overload just as +9.9E+37 is.
    if (std::fabs(*value) >= OverloadMark)
        return refuse(QStringLiteral("перегрузка: вход вне предела измерений"));
    return value;
}

void ScpiMeter::start(Request request, QList<InstrumentStep> steps) {
    m_request = request;
    m_exchange->run(steps);
}

void ScpiMeter::identify() {
    if (busy()) {
        // The refusal is emitted after identify() has returned, so the caller is not re-entered.
        // The text is built now, with the name as it is at this call.
        QTimer::singleShot(0, this, [this, text = QStringLiteral("%1 занят другим запросом").arg(name())] {
            emit finished(false, text);
        });
        return;
    }
    m_pendingIdentity.reset();
    start(Request::Identify,
          {InstrumentStep::query(QByteArrayLiteral("*IDN?"),
                                 [this](const QString &reply) -> QString {
                                     m_pendingIdentity = InstrumentIdentity::fromIdn(reply);
                                     if (!m_pendingIdentity)
                                         return QStringLiteral(
                                                 "не ответ на *IDN? (производитель,модель,номер,версия)");
                                     return QString();
                                 }),
           InstrumentStep::sent(QByteArrayLiteral("*CLS"))});
}

void ScpiMeter::configure(Quantity quantity) {
    if (busy()) {
        QTimer::singleShot(0, this, [this, text = QStringLiteral("%1 занят другим запросом").arg(name())] {
            emit finished(false, text);
        });
        return;
    }
    const QByteArray command = quantity == Quantity::Voltage ? QByteArrayLiteral("CONF:VOLT:DC")
                                                             : QByteArrayLiteral("CONF:CURR:DC");
    // CONF has no reply of its own, so the error queue is asked whether the meter took the
    // command.
    start(Request::Configure,
          {InstrumentStep::sent(command), InstrumentStep::errorQueue(errorQuery, command)});
}

void ScpiMeter::read() {
    if (busy()) {
        QTimer::singleShot(0, this, [this, text = QStringLiteral("%1 занят другим запросом").arg(name())] {
            emit finished(false, text);
        });
        return;
    }
    start(Request::Read,
          {InstrumentStep::query(QByteArrayLiteral("READ?"), [this](const QString &reply) {
              QString why;
              const std::optional<double> value = readingValue(reply, &why);
              if (!value)
                  return why;
              m_reading = *value;
              return QString();
          })});
}

void ScpiMeter::onDone(bool ok, const QString &error) {
    const Request request = m_request;
    // Cleared before the signals go out, so a slot may start the next request without finding the
    // meter busy.
    m_request = Request::None;
    if (request == Request::Identify) {
        // A failed identify() leaves the earlier identity in force.
        if (ok)
            m_identity = m_pendingIdentity;
        m_pendingIdentity.reset();
    }
    if (ok && request == Request::Read)
        emit readingTaken(m_reading);
    emit finished(ok, error);
}
