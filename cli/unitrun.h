#pragma once

#include "device/configuration.h"
#include "device/operations.h"
#include "device/temperaturemonitor.h"
#include "device/transactionengine.h"

#include <QObject>
#include <QPointer>
#include <QTextStream>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class Session;

// Exit statuses of the command line.
enum ExitStatus {
    ExitDone = 0,
    ExitDeviceFailed = 1, // no reply, refusal, a reply that cannot be used, device lost
    ExitUsage = 2,        // wrong usage, or a profile that fails its checks
    ExitDiffers = 3,      // the read-back differs from what was written
    ExitPortFailed = 4,   // the port cannot be opened
    ExitFailedCheck = 5,  // check: the transducer is out of tolerance ("не годен")
    ExitLogFailed = 6,    // the log (--log) could not be written
    ExitRecords = 7,      // records: the shared server or the local file could not be used
    ExitVerify = 8,       // records --verify: the journal is broken; --verify-file: not issued
    ExitProtocol = 9,     // check --pdf: the protocol could not be written (after the verdict)
    ExitRefused = 10,     // calibrate: the configuration read does not allow the calibration
};

// A window's message, which may span lines, as the command line says it.
QString oneLine(QString text);
// Opens the session's port for a run; the message when it cannot be
// (ExitPortFailed).
std::optional<QString> openRunPort(Session &session);

struct Request {
    enum class Command {
        Read,
        Write,
        Temperature,
        Reset
    };

    Command command = Command::Read;
    Pacing pacing = Pacing::Paced;
    int quietGapMs = TransactionEngine::DefaultQuietGapMs;
    bool json = false;
    bool verify = false;
    double watchSeconds = 0; // temperature again every so many seconds; 0 once
    Configuration profile;   // to write
};

// One command on one transducer: opens its port for each exchange, prints
// what the transducer answered, and ends with an exit status.
class UnitRun : public QObject {
    Q_OBJECT
public:
    // session: its port chosen (owned). prefix: put before every line
    // printed, so units running together can be told apart (their JSON
    // then goes on one line).
    UnitRun(const Request &request, Session *session, QTextStream &out, QTextStream &err,
            const QString &prefix = QString(), QObject *parent = nullptr);
    ~UnitRun() override;

    TransactionEngine &engine() { return *m_engine; }
    // How the port is named in messages.
    QString portLabel() const;

    void start();
    // Ctrl+C: the exchange is left as it is and the run ends.
    void interrupt();
    // A line of this unit did not reach the log: said now, and the run ends
    // with ExitLogFailed unless its own status is higher.
    void logNotWritten(const QString &message);
    int exitStatus() const { return m_exitStatus; }

signals:
    void finished(int exitStatus);

private:
    // Opens the port and begins the operation; then() runs after it ended well.
    void exchange(std::unique_ptr<Operation> operation, std::function<void()> then);
    void onEnded(const ExchangeResult &result);
    void finish(int status);
    void fail(int status, const QString &message);

    void read();
    void write();
    void verify(const Configuration &written);
    void readTemperature();
    void reset();
    void watchTemperature();

    void printConfiguration(const Configuration &configuration);
    void print(const QString &text);
    // What a write that stopped short has left in the transducer.
    QString writeProgress() const;
    // What a factory reset that failed did not do.
    QString resetFailure(const ExchangeResult &result) const;

    Request m_request;
    Session *m_session;
    TransactionEngine *m_engine; // the session's
    QTextStream &m_out;
    QTextStream &m_err;
    QString m_prefix;
    std::function<void()> m_then;
    int m_exitStatus = ExitDone;
    bool m_finished = false;
    bool m_logFailed = false;

    // The write and the factory reset begun, while the engine keeps them.
    QPointer<WriteConfiguration> m_writing;
    QPointer<FactoryReset> m_resetting;
    bool m_written = false; // every parameter acknowledged

    // --watch
    TemperatureMonitor *m_monitor = nullptr;
    bool m_pollFailed = false;
};
