#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

class QTimer;
class Session;

// Reads the measured temperature ("#0" alone) a given number of times
// through a session, one reading every interval whatever the exchange's
// pacing, so the spread of the readings means the same in both. Each
// reading is an exchange of its own; the session is held in between, so
// nothing else takes the line.
class PointMeasurement : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultIntervalMs = 500;

    struct Outcome {
        bool ok = false; // every reading taken
        QList<double> readings;
        QString message;              // why not: the usual message
        bool shownByEngine = false;   // the engine has said it (its message signal)
        bool portUnavailable = false; // the port could not be opened
        bool portLost = false;        // the device went away
        std::optional<double> coldJunction; // "#4" after the last reading
    };

    explicit PointMeasurement(Session &session, QObject *parent = nullptr);
    ~PointMeasurement() override;

    void setInterval(int milliseconds);
    int interval() const { return m_intervalMs; }
    // The last reading's exchange reads the cold junction too ("#0" then
    // "#4"): one command more a point.
    void setColdJunction(bool read) { m_coldJunction = read; }

    // Starts the readings; false, with nothing sent, while the line is busy.
    bool start(int samples);
    bool running() const { return m_running; }
    // The readings of the run under way (or the last one) so far.
    const QList<double> &readings() const { return m_readings; }
    // Leaves the reading under way as it is (the program ends); no outcome.
    void abandon();

signals:
    void readingTaken(int sample, double degrees);
    void finished(const PointMeasurement::Outcome &outcome);

private:
    void readNext();
    void end(Outcome outcome);
    void releaseLine();

    Session &m_session;
    QTimer *m_timer;
    QElapsedTimer m_clock;
    int m_intervalMs = DefaultIntervalMs;
    int m_samples = 0;
    bool m_running = false;
    bool m_coldJunction = false;
    std::optional<double> m_coldJunctionRead;
    bool m_tookLine = false; // the line was nobody's at the start
    QList<double> m_readings;
    QMetaObject::Connection m_ended;
};
