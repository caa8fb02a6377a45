#pragma once

#include "device/transactionengine.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <functional>

class QTimer;

// One poll of both temperatures: the values, or why there are none.
struct TemperatureSample {
    QDateTime time;
    bool ok = false;
    double temperature = 0; // degrees Celsius
    double coldJunction = 0;
    QString reason; // when not ok
    QString port;   // the port polled: "COM2 (/dev/ttyUSB0)"
};

// Reads both temperatures ("#0" then "#4") again and again through the
// engine, one poll every interval (a poll that runs late starts the next at
// once), keeping the last hour. A poll that fails leaves a gap and polling
// goes on, unless the port itself is gone.
class TemperatureMonitor : public QObject {
    Q_OBJECT
public:
    enum class StopCause {
        Asked,           // stop() was called
        PortUnavailable, // the port could not be opened for a poll
        PortLost,        // the device went away during a poll
    };

    // Hears each poll's end from the engine itself.
    explicit TemperatureMonitor(TransactionEngine &engine, QObject *parent = nullptr)
        : TemperatureMonitor(engine, &engine, &TransactionEngine::ended, parent) {}
    // Hears each poll's end from ends, the owner of the engine that tells
    // it after recording it (the session): the monitor never depends on
    // the order in which the engine's listeners were connected.
    template <typename Ends>
    TemperatureMonitor(TransactionEngine &engine, const Ends *ends,
                       void (Ends::*ended)(const ExchangeResult &), QObject *parent = nullptr)
        : TemperatureMonitor(engine, parent, 0) {
        connect(ends, ended, this, &TemperatureMonitor::onEnded);
    }
    ~TemperatureMonitor() override;

    // Opens the port for each poll: false when it is not connected (the
    // engine has said so); throws PlatformError when it cannot be opened.
    void setOpener(std::function<bool()> open) { m_open = std::move(open); }
    void setInterval(int milliseconds) { m_intervalMs = qMax(1, milliseconds); }
    int interval() const { return m_intervalMs; }
    void setHistorySpan(qint64 milliseconds) { m_historySpanMs = milliseconds; }

    void start();
    // Stops after the poll that runs now; its result still comes.
    void stop();
    bool running() const { return m_running; }

    const QList<TemperatureSample> &history() const { return m_history; }

    // "Время,Температура,Температура ХСП,Порт" and a line a sample with
    // values (local time, ISO 8601 with milliseconds; points in numbers).
    static QByteArray toCsv(const QList<TemperatureSample> &samples);
    // The port the engine polls, with its device: "COM2 (/dev/ttyUSB0)".
    QString portLabel() const;

signals:
    void temperatureRead(double degrees);
    void coldJunctionTemperatureRead(double degrees);
    void polled(const TemperatureSample &sample);
    void stopped(TemperatureMonitor::StopCause cause, const QString &reason);

private:
    TemperatureMonitor(TransactionEngine &engine, QObject *parent, int);
    void onEnded(const ExchangeResult &result);
    void poll();
    void scheduleNext();
    void record(const TemperatureSample &sample);
    void halt(StopCause cause, const QString &reason);

    TransactionEngine &m_engine;
    std::function<bool()> m_open;
    QTimer *m_timer;
    QElapsedTimer m_clock;
    int m_intervalMs = 1000;
    qint64 m_historySpanMs = 3600 * 1000;
    qint64 m_polls = 0;
    bool m_running = false;
    bool m_polling = false;
    TemperatureSample m_sample; // the poll under way
    QList<TemperatureSample> m_history;
};
