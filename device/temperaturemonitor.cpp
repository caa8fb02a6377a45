/*
 * Polls two temperatures at a steady interval and keeps the recent samples. poll() opens the port
 * and hands a ReadTemperature operation to the engine, whose signals fill m_sample; the end of the
 * exchange reaches onEnded(), which records the sample and arms the timer for the next slot.
 * m_running says whether polling goes on, m_polling whether the exchange under way is the
 * monitor's own.
 */
#include "device/temperaturemonitor.h"
#include "platform/csv.h"

#include "device/operations.h"
#include "platform/errors.h"
#include "platform/serialport.h"

#include <QTimer>

TemperatureMonitor::TemperatureMonitor(TransactionEngine &engine, QObject *parent, int)
    : QObject(parent), m_engine(engine), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &TemperatureMonitor::poll);
}

TemperatureMonitor::~TemperatureMonitor() = default;

void TemperatureMonitor::start() {
    if (m_running)
        return;
    m_running = true;
    m_polls = 0;
    m_clock.start();
    poll();
}

void TemperatureMonitor::stop() {
    if (!m_running)
        return;
    m_timer->stop();
    // m_polling is left alone, so an exchange under way is still recorded by onEnded(), which then
    // schedules nothing.
    halt(StopCause::Asked, QString());
}

void TemperatureMonitor::halt(StopCause cause, const QString &reason) {
    m_running = false;
    m_timer->stop();
    emit stopped(cause, reason);
}

void TemperatureMonitor::poll() {
    if (!m_running || m_polling)
        return;
    ++m_polls;
    if (m_engine.running()) {
        // The line is busy with another exchange: this poll is skipped.
        record({QDateTime::currentDateTime(), false, 0, 0, Messages::LineBusy, portLabel()});
        scheduleNext();
        return;
    }
    try {
        if (!m_open || !m_open()) {
            halt(StopCause::PortUnavailable, Messages::WrongPort);
            return;
        }
    } catch (const PlatformError &error) {
        halt(StopCause::PortUnavailable, error.text());
        return;
    }

    auto read = std::make_unique<ReadTemperature>();
    // A fresh sample keeps a failed poll from carrying the previous poll's values.
    m_sample = TemperatureSample();
    m_sample.port = portLabel();
    connect(read.get(), &ReadTemperature::temperatureRead, this, [this](double value) {
        m_sample.temperature = value;
        emit temperatureRead(value);
    });
    connect(read.get(), &ReadTemperature::coldJunctionTemperatureRead, this, [this](double value) {
        m_sample.coldJunction = value;
        emit coldJunctionTemperatureRead(value);
    });
    // Set before begin(), which can report the end before it returns when the operation's start
    // throws; onEnded() would otherwise take that end for another's.
    m_polling = true;
    m_engine.begin(std::move(read));
}

void TemperatureMonitor::onEnded(const ExchangeResult &result) {
    if (!m_polling)
        return; // another's exchange
    m_polling = false;
    m_sample.time = QDateTime::currentDateTime();
    m_sample.ok = result.ok;
    m_sample.reason = result.message;
    record(m_sample);
    if (!m_running)
        return; // stopped while this poll ran
    if (result.portLost) {
        halt(StopCause::PortLost, result.message);
        return;
    }
    scheduleNext();
}

// Slots lie at multiples of the interval since start(), so delays do not add up. With 1000 ms and
// three polls done, 2400 elapsed gives a wait of 600; 5300 elapsed sets m_polls to 5 and waits 0,
// and the poll after that aims at 6000.
void TemperatureMonitor::scheduleNext() {
    const qint64 elapsed = m_clock.elapsed();
    qint64 due = m_polls * m_intervalMs;
    if (due < elapsed) {
        m_polls = elapsed / m_intervalMs; // the slots missed are skipped
        due = elapsed;
    }
    // The cap matters when the interval was lengthened meanwhile, which moves the due time far
    // ahead.
    m_timer->start(int(qMin<qint64>(due - elapsed, m_intervalMs)));
}

QString TemperatureMonitor::portLabel() const {
    const SerialPort &port = m_engine.port();
    const QString device = port.devicePath();
    return device == port.port() ? device : QStringLiteral("%1 (%2)").arg(port.port(), device);
}

QByteArray TemperatureMonitor::toCsv(const QList<TemperatureSample> &samples) {
    // The port comes last, so readers of the first columns are not disturbed.
    QByteArray csv = QStringLiteral("Время,Температура,Температура ХСП,Порт\r\n").toUtf8();
    for (const TemperatureSample &s : samples) {
        if (!s.ok)
            continue;
        csv += s.time.toString(Qt::ISODateWithMs).toUtf8() + ',' +
               QByteArray::number(s.temperature, 'g', 10) + ',' +
               QByteArray::number(s.coldJunction, 'g', 10) + ',' + csvField(s.port).toUtf8() +
               "\r\n";
    }
    return csv;
}

void TemperatureMonitor::record(const TemperatureSample &sample) {
    m_history.append(sample);
    // The age limit counts back from the sample just added; one exactly at the limit stays.
    const QDateTime oldest = sample.time.addMSecs(-m_historySpanMs);
    while (!m_history.isEmpty() && m_history.first().time < oldest)
        m_history.removeFirst();
    emit polled(sample);
}
