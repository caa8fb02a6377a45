#pragma once

#include "check/accuracycheck.h"
#include "check/checkrunner.h"
#include "device/transactionengine.h"

#include <QObject>
#include <QTextStream>
#include <functional>
#include <optional>

class HookCommand;
class QSocketNotifier;
class QTimer;
class Session;

struct CheckRequest {
    AccuracyCheck::Header header;
    AccuracyCheck::Phase phase = AccuracyCheck::Phase::AsFound;
    std::optional<QList<double>> references; // the window's defaults when none
    AccuracyCheck::Tolerance tolerance;
    int samples = 5;
    bool output = false;
    QString referenceHook; // empty: the engineer sets the reference
    QString outputHook;    // empty: the engineer types the output reading
    int settleMs = 0;
    int hookTimeoutMs = 60000;
    QString pdf;
    bool json = false;
    Pacing pacing = Pacing::Paced;
    int quietGapMs = TransactionEngine::DefaultQuietGapMs;
};

// "check": one table of the accuracy check on one transducer. Reads its
// configuration, then for each point has the reference set (by the engineer
// at the terminal, or by the reference hook), measures it, and with
// --output has the output reading typed or given by the output hook. Prints
// the table and the verdict (or its JSON), writes the protocol on request,
// and ends with 0 "годен", 5 "не годен", or the usual failure statuses.
class CheckRun : public QObject {
    Q_OBJECT
public:
    // session: its port chosen (owned).
    CheckRun(const CheckRequest &request, Session *session, QTextStream &out, QTextStream &err,
             QObject *parent = nullptr);
    ~CheckRun() override;

    TransactionEngine &engine();
    void start();
    // Ctrl+C: the exchange and any hook are left and the run ends; the try
    // under way and the table so far are recorded as aborted.
    void interrupt();
    // The exchange log could not be written: said at once; the check goes
    // on and its status becomes ExitLogFailed unless its own is higher.
    void logNotWritten(const QString &message);

signals:
    void finished(int exitStatus);

private:
    void readConfiguration();
    void begin(const Configuration &configuration);
    void nextPoint();
    void setReference(double reference);
    void measure();
    void onPointEnded(const CheckRunner::PointEnd &end);
    void onOutputNeeded(int index, double expected);
    void askOutput(const QString &question);
    void report();

    // The hook's run; then() gets its standard output.
    void runHook(HookCommand *hook, double reference, std::function<void(const QString &)> then);
    // Asks on standard error and waits for a line from standard input.
    void ask(const QString &prompt, std::function<void(const QString &)> then);
    void onInput();

    QString pointLabel(int index) const;
    QString text(const QString &pattern, double value) const;
    void note(const QString &line); // on standard error
    void endReadingsLine();
    void fail(int status, const QString &message);
    void finish(int status);
    bool m_logFailed = false;

    CheckRequest m_request;
    Session *m_session;
    CheckRunner *m_runner;
    QTextStream &m_out;
    QTextStream &m_err;
    HookCommand *m_referenceHook = nullptr;
    HookCommand *m_outputHook = nullptr;
    QTimer *m_settle;
    QSocketNotifier *m_input = nullptr;
    QByteArray m_inputBuffer;
    std::function<void(const QString &)> m_lineWanted;
    bool m_readingsLine = false; // readings are being shown on a line
    int m_tries = 0;             // of the point under way, for an unsettled one
    bool m_finished = false;
};
