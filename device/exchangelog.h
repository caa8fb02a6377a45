#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class TransactionEngine;

// A log of what went over the line, one line per event:
//
//   2026-12-16 10:15:02.123 COM1 TX "$8\r\n"
//   2026-12-16 10:15:02.624 COM1 RX "!0A\r"
//   2026-12-16 10:15:03.125 COM1 ERR "Нет связи с прибором!"
//
// TX every command sent, RX every reply taken (whether accepted or not),
// ERR every failure message of an exchange.
class ExchangeLog : public QObject {
    Q_OBJECT
public:
    enum class Event {
        Sent,
        Received,
        Failure
    };

    explicit ExchangeLog(QObject *parent = nullptr);

    static QString line(const QDateTime &time, const QString &port, Event event,
                        const QString &escapedPayload);

    // Appends to the file from now on; false with the reason when it cannot
    // be opened. A line that cannot be written is reported by
    // fileWriteFailed(); the lines after it are still tried.
    bool openFile(const QString &path, QString *error);

    // Logs the engine's traffic under the name of its port at the time.
    void attach(TransactionEngine &engine);

    // Keeps the last so many lines in memory (none by default).
    void keepLines(int count);
    QStringList lines() const { return m_lines; }
    void clear();

signals:
    // Every line as it is logged.
    void logged(const QString &line);
    void cleared();
    // A line of this port did not reach the file (a full disk); once a port.
    void fileWriteFailed(const QString &port, const QString &reason);

private:
    void write(const QString &port, Event event, const QString &escapedPayload);

    QFile m_file;
    QSet<QString> m_failedPorts;
    QStringList m_lines;
    int m_keep = 0;
};
