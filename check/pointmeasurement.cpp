/*
 * Takes a series of temperature readings as a loop driven by signals: start() claims the line and
 * calls readNext(), which opens the port and begins one exchange; when that ends, its handler
 * either finishes the series or arms the timer that calls readNext() again. A series that
 * completes or fails goes through end(), which emits finished(); abandon() and the destructor
 * leave without it.
 */
#include "check/pointmeasurement.h"

#include "device/operations.h"
#include "platform/errors.h"
#include "session/session.h"

#include <QTimer>

PointMeasurement::PointMeasurement(Session &session, QObject *parent)
    : QObject(parent), m_session(session), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    // A coarse timer, Qt's default, may be off by 5 %, 25 ms on a 500 ms interval.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &PointMeasurement::readNext);
}

PointMeasurement::~PointMeasurement() {
    if (m_running)
        releaseLine();
}

// The check's driver may hold the line for the whole point already.
void PointMeasurement::releaseLine() {
    // Only a line this object took is given back; one already held as Check stays with its holder.
    if (m_tookLine)
        m_session.releaseLine(Session::LineOwner::Check);
    m_tookLine = false;
}

void PointMeasurement::setInterval(int milliseconds) {
    m_intervalMs = qMax(0, milliseconds);
}

// A port that cannot be opened is no refusal: readNext() then runs end() inside this call, so
// finished() may come out before start() returns true.
bool PointMeasurement::start(int samples) {
    using LineOwner = Session::LineOwner;
    if (m_running || samples < 1 || m_session.engine().running())
        return false;
    const LineOwner owner = m_session.lineOwner();
    if (owner != LineOwner::Nobody && owner != LineOwner::Check)
        return false;
    m_tookLine = owner == LineOwner::Nobody;
    m_session.takeLine(LineOwner::Check);
    m_running = true;
    m_samples = samples;
    m_readings.clear();
    m_coldJunctionRead.reset();
    m_clock.start();
    readNext();
    return true;
}

void PointMeasurement::abandon() {
    if (!m_running)
        return;
    m_timer->stop();
    m_running = false;
    // The handler goes before the engine is told, so a signal sent while abandoning is not taken
    // for the end of an exchange.
    disconnect(m_ended);
    m_session.engine().abandon();
    releaseLine();
}

void PointMeasurement::end(Outcome outcome) {
    m_timer->stop();
    // State is settled before the signal: a slot on finished() finds the object idle and a line
    // taken here already released.
    m_running = false;
    releaseLine();
    outcome.readings = m_readings;
    if (outcome.ok)
        outcome.coldJunction = m_coldJunctionRead;
    emit finished(outcome);
}

void PointMeasurement::readNext() {
    if (!m_running)
        return;
    try {
        if (!m_session.openPort()) {
            Outcome failed;
            failed.message = Messages::WrongPort;
            failed.shownByEngine = true;
            failed.portUnavailable = true;
            end(failed);
            return;
        }
    } catch (const PlatformError &error) {
        Outcome failed;
        failed.message = error.text();
        failed.portUnavailable = true;
        end(failed);
        return;
    }

    const bool last = m_readings.size() + 1 >= m_samples;
    auto read = std::make_unique<ReadTemperature>(last && m_coldJunction
                                                          ? ReadTemperature::Readout::Both
                                                          : ReadTemperature::Readout::MeasuredOnly);
    connect(read.get(), &ReadTemperature::temperatureRead, this, [this](double value) {
        m_readings.append(value);
        emit readingTaken(int(m_readings.size()) - 1, value);
    });
    connect(read.get(), &ReadTemperature::coldJunctionTemperatureRead, this,
            [this](double value) { m_coldJunctionRead = value; });
    m_ended = connect(
            &m_session, &Session::exchangeEnded, this,
            [this](const ExchangeResult &result) {
                if (!m_running)
                    return; // abandoned
                if (!result.ok) {
                    Outcome failed;
                    failed.message = result.message;
                    failed.shownByEngine = true;
                    failed.portLost = result.portLost;
                    end(failed);
                    return;
                }
                if (m_readings.size() >= m_samples) {
                    Outcome done;
                    done.ok = true;
                    end(done);
                    return;
                }
                // Reading k is due k intervals after the first; one that ran
                // late (a paced reply takes the interval itself) starts the
                // next at once.
                const qint64 due = qint64(m_readings.size()) * m_intervalMs;
                // With 500 ms and 2 readings taken, the third is due at 1000 ms: at 620 ms elapsed
                // the wait is 380, at 1100 it is 0. Counting from the start keeps delays from
                // adding up.
                m_timer->start(int(qMax<qint64>(0, due - m_clock.elapsed())));
            },
            Qt::SingleShotConnection);
    // Comes last, because the move empties read and the connections above need its pointer.
    m_session.begin(std::move(read), Session::LineOwner::Check);
}
