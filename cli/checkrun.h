#pragma once

#include "check/accuracycheck.h"
#include "check/autocheck.h"
#include "check/benchinstruments.h"
#include "check/checkdriver.h"
#include "check/checktableformat.h"
#include "device/transactionengine.h"

#include <QJsonArray>
#include <QObject>
#include <QTextStream>
#include <QUuid>
#include <functional>
#include <optional>

class ConsoleInput;
class QTimer;
class Session;

struct CheckRequest {
    AccuracyCheck::Header header;
    AccuracyCheck::Phase phase = AccuracyCheck::Phase::AsFound;
    std::optional<QList<double>> references; // the window's defaults when none
    AccuracyCheck::Tolerance tolerance;
    int samples = 5;
    bool output = false;
    AccuracyCheck::DecisionRule rule = AccuracyCheck::DecisionRule::Simple;
    QString referenceHook; // empty: the engineer sets the reference
    QString outputHook;    // empty: the engineer types the output reading
    int settleMs = 0;
    int hookTimeoutMs = 60000;
    QString pdf;
    bool json = false;
    // The register's entry to use (its id or the start of it); empty: none.
    QString standardId;
    std::optional<AccuracyCheck::Authorisation> authorisation;
    // The as-left table of this check, begun on this bench: the header and
    // the method are the check's; those given must be the same.
    QUuid checkId;
    QStringList given; // the header's and the method's options given
    // --auto: both tables and the adjustment between them, with the
    // calibrator; --adjust.
    bool autoSequence = false;
    AutoCheck::Adjust adjust = AutoCheck::Adjust::OnFail;
    // --yes: no one to ask (the leads' move taken as done, a bench with no
    // terminal); terminal: standard input is one.
    bool yes = false;
    bool terminal = true;
    Pacing pacing = Pacing::Paced;
    int quietGapMs = TransactionEngine::DefaultQuietGapMs;
};

// "check": one table of the accuracy check on one transducer, driven by
// CheckDriver: its configuration read, then for each point the reference set
// (asked at the terminal, by the reference hook, or by the bench's
// calibrator), the readings, and with --output the output reading (typed, by
// the output hook, or by the bench's meter). With --auto, AutoCheck's whole
// sequence: both tables and the input calibration between them. This view
// asks on standard error, prints the table and the verdict (or its JSON),
// writes the protocol on request, and ends with 0 "годен", 5 "не годен", or
// the usual failure statuses; with a calibrator only once it has confirmed
// its standby (or the wait for it ran out).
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
    // under way and the table so far are recorded as aborted. A second one
    // while the calibrator's standby is awaited ends the wait.
    void interrupt();
    // The exchange log could not be written: said at once; the check goes
    // on and its status becomes ExitLogFailed unless its own is higher.
    void logNotWritten(const QString &message);

signals:
    void finished(int exitStatus);

private:
    // The settings file's calibrator and meter; why not.
    std::optional<QString> setUpInstruments();
    void startSequence();
    void onSequenceFinished(AutoCheck::Outcome outcome, const QString &message);
    void announce(AccuracyCheck::Phase phase);
    void printTable(AccuracyCheck::Phase phase);
    // The protocol on request, then the end with the verdict's status.
    void issue(bool pass);
    void onStandbyEnded(bool ok, const QString &error);
    void onConfigurationNotRead(CheckDriver::ReadFailure failure, const QString &message);
    void begin(const Configuration &configuration);
    void onPointEnded(const CheckRunner::PointEnd &end);
    void onUnsettled(const CheckRunner::PointEnd &end, CheckDriver::Retry retry, int tries);
    void askOutput(const QString &question);
    void report();

    // Asks on standard error and waits for a line from standard input.
    void ask(const QString &prompt, std::function<void(const QString &)> then);
    void onInput(const QByteArray &bytes);
    void onInputEnded();

    QString pointLabel(int index) const;
    // "точка 2 (500.0 °C): ", ahead of what ended it.
    QString pointPlace(int index) const;
    QString text(const QString &pattern, double value) const;
    QString figure(CheckTableFormat::Column column, double value) const;
    QString referenceText(double reference) const;
    QString toleranceLine() const;
    QString checkLine() const;
    std::optional<QString> headerProblem();
    QString ruleLines() const;
    std::optional<QString> differenceFromFirst(const AccuracyCheck &first) const;
    void note(const QString &line); // on standard error
    void endReadingsLine();
    void fail(int status, const QString &message);
    void finish(int status);
    bool m_logFailed = false;

    // The longest wait for the calibrator's standby at the end.
    static constexpr int StandbyWaitMs = 15000;

    CheckRequest m_request;
    Session *m_session;
    CheckDriver *m_driver;
    CheckRunner &m_runner;
    QTextStream &m_out;
    QTextStream &m_err;
    ConsoleInput *m_input = nullptr;
    QByteArray m_inputBuffer;
    std::function<void(const QString &)> m_lineWanted;
    bool m_readingsLine = false; // readings are being shown on a line
    bool m_finished = false;
    std::optional<AccuracyCheck> m_resumed; // the check whose as-left table this is
    BenchInstruments m_instruments;
    AutoCheck *m_auto = nullptr;
    QTimer *m_standbyWait = nullptr;
    int m_exitStatus = 0;           // once finished, until the standby is confirmed
    bool m_awaitingStandby = false;
    bool m_standardShown = false;
    QJsonArray m_jsonTables; // --auto --json: both tables, printed at the end
};
