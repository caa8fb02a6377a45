#pragma once

#include "cli/unitrun.h"
#include "device/calibrationsetup.h"
#include "device/operations.h"

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTextStream>

class ConsoleInput;
class Session;

struct CalibrateRequest {
    CalibrationSetup::Target target = CalibrationSetup::Target::Input;
    CalibrationPhase phase = CalibrationPhase::Zero;
    bool yes = false; // the wiring is in place: no waiting for Enter
    Pacing pacing = Pacing::Paced;
    int quietGapMs = TransactionEngine::DefaultQuietGapMs;
};

// One calibration as the calibration window runs it: the configuration is
// read first (the window's is known before it opens), what to set on the
// source is said, and the same operation runs on the session's line. The
// output's two readings are lines of standard input.
class CalibrateRun : public QObject, public OutputReadings {
    Q_OBJECT
public:
    // session: its port chosen (owned).
    CalibrateRun(const CalibrateRequest &request, Session *session, QTextStream &out,
                 QTextStream &err, QObject *parent = nullptr);
    ~CalibrateRun() override;

    TransactionEngine &engine();

    void start();
    // Ctrl+C: the exchange is left as it is and the run ends.
    void interrupt();
    void logNotWritten(const QString &message);
    int exitStatus() const { return m_exitStatus; }

signals:
    void finished(int exitStatus);

private:
    void onEnded(const ExchangeResult &result);
    void prepare(const Configuration &configuration);
    void calibrate(const Configuration &configuration, const QString &applied);
    QString reading(int point, const QString &defaultText) override;
    // The next line of standard input to then(); nullopt at its end.
    void askLine(std::function<void(std::optional<QString>)> then);
    void onInput(const QByteArray &bytes);
    void onInputEnded();
    void finish(int status);
    void fail(int status, const QString &message);
    QString portLabel() const;

    CalibrateRequest m_request;
    Session *m_session;
    QTextStream &m_out;
    QTextStream &m_err;
    ConsoleInput *m_input = nullptr;
    QByteArray m_inputBuffer;
    std::function<void(std::optional<QString>)> m_lineWanted;
    QEventLoop *m_readingLoop = nullptr; // an output reading awaited inside the exchange
    bool m_interrupted = false;
    QPointer<ReadConfiguration> m_reading;
    QPointer<Operation> m_calibration;
    bool m_outputPending = false; // the output calibration begun and not closed
    int m_exitStatus = ExitDone;
    bool m_finished = false;
    bool m_logFailed = false;
};
