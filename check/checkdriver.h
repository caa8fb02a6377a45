#pragma once

#include "check/checkrunner.h"
#include "device/configuration.h"

#include <QObject>
#include <functional>
#include <optional>

class HookCommand;
class QTimer;
class Session;

// The accuracy check's sequence, for the window and the command line alike:
// the configuration read a check starts with, with its refusals; then each
// point: its reference set (by the bench's reference hook, or by the
// engineer), the settle, the readings (CheckRunner), the output reading
// (the output hook's, or typed), and a point whose readings did not settle
// tried again as the policy says. A view asks the engineer what the driver
// asks and shows what it says; it takes no step of its own.
//
// A point:  measurePoint()
//           -> referenceHookStarted | referenceWanted -> referenceSet()
//           -> the settle -> runner: pointStarted, readingTaken x N
//           -> [the output hook | outputWanted -> giveOutput() / declineOutput()]
//           -> pointEnded | unsettled | pointStopped
//
// What the records get is the runner's: every try without a result, the
// hooks' failures included, is recorded before a view hears of it.
class CheckDriver : public QObject {
    Q_OBJECT
public:
    // Why the configuration was not read.
    enum class ReadFailure {
        LineBusy,            // another exchange holds the line
        PortUnavailable,     // the port could not be opened
        ExchangeFailed,      // no reply, a refusal, the device lost
        UnknownCompensation, // a compensation mode there is none of
    };
    Q_ENUM(ReadFailure)

    // What follows a point whose readings did not settle.
    enum class Retry {
        Wait,    // the point stays open: measurePoint() or measureAgain()
        Again,   // unattended: measured again after the settle
        GivenUp, // unattended, the tries spent: the point stays open
    };
    Q_ENUM(Retry)

    // Unattended, a point is read at most this many times.
    static constexpr int UnattendedTries = 3;
    static constexpr int DefaultHookTimeoutMs = 60000;

    explicit CheckDriver(Session &session, QObject *parent = nullptr);
    // A point under way is left (abandon()), without signals.
    ~CheckDriver() override;

    CheckRunner &runner() { return *m_runner; }
    const CheckRunner &runner() const { return *m_runner; }

    // Opens the port for the configuration's read: false when it is not
    // connected (the engine has said so); may throw PlatformError. The
    // session's openPort() unless set.
    void setOpener(std::function<bool()> open) { m_open = std::move(open); }
    // The bench's commands, run with the reference as their last argument
    // (a point for the decimal separator): the reference hook sets the
    // reference; the first line of the output hook's standard output is the
    // output reading. The reason when the command cannot be split (none is
    // set then); an empty command sets none.
    std::optional<QString> setReferenceHook(const QString &command,
                                            int timeoutMs = DefaultHookTimeoutMs);
    std::optional<QString> setOutputHook(const QString &command,
                                         int timeoutMs = DefaultHookTimeoutMs);
    // The reference hook's program; empty when there is none.
    QString referenceHookProgram() const;
    // How long the readings wait after a reference is set.
    void setSettle(int milliseconds) { m_settleMs = milliseconds; }
    // The policy. Unattended: an unsettled point is measured again after
    // the settle, UnattendedTries in all; otherwise it waits (Retry::Wait).
    void setUnattended(bool unattended) { m_unattended = unattended; }
    // Without a reference hook: asked at each point (referenceWanted), or
    // taken as set when measurePoint() is called (the window's button),
    // the point then read at once.
    void setReferenceAsked(bool asked) { m_referenceAsked = asked; }
    // After a point measured the next one follows by itself, and
    // tableMeasured() after the last; otherwise each waits for
    // measurePoint().
    void setContinuous(bool continuous) { m_continuous = continuous; }

    // Reads the configuration a check is made against, on the port as the
    // opener opens it; its event names the header's unit and verifier.
    // configurationRead follows (out of the exchange's end), or
    // configurationNotRead.
    void readConfiguration(const AccuracyCheck::Header &header);
    bool reading() const { return m_stage == Stage::ReadingConfiguration; }

    // Where the driver's sequence stands. From SettingReference to
    // Measuring a point is under way and the check holds the session's line.
    enum class Stage {
        Idle,
        ReadingConfiguration, // the read a check starts with
        SettingReference,     // the reference hook runs
        AwaitingReference,    // the engineer sets it (referenceWanted)
        Settling,             // the settle after the reference was set
        Measuring,            // the readings, then the output's
    };
    Q_ENUM(Stage)
    Stage stage() const { return m_stage; }
    static bool pointStage(Stage stage);
    // "прибор сообщил режим компенсации, которого нет (ответ на ~C)"
    static QString unknownCompensationMessage();

    // Measures the next point of the table begun last, from its reference;
    // nothing while a point is under way.
    void measurePoint();
    // The engineer has set the reference asked for (after referenceWanted).
    void referenceSet();
    // Reads the open point again at once, the reference as it is (after
    // unsettled with Retry::Wait, the engineer having waited).
    void measureAgain();
    // The output reading typed: a number with the session's decimal
    // separator or a point. False when it is not one: still awaited.
    bool giveOutput(const QString &typed);
    // No output reading: the point stays open (pointEnded, Declined).
    void declineOutput();
    // From measurePoint() to the point's end: the hook, the settle, the
    // readings, the output reading.
    bool pointUnderWay() const { return pointStage(m_stage); }
    // Leaves the point under way: the hooks ended, the settle and the next
    // point forgotten, the readings left (CheckRunner::abandon(), which
    // records the try). No signal of the point's end.
    void abandon();

signals:
    void configurationRead(const Configuration &configuration);
    // shownByEngine: the engine's message signal has said it.
    void configurationNotRead(CheckDriver::ReadFailure failure, const QString &message,
                              bool shownByEngine);
    void stageChanged(CheckDriver::Stage stage);
    void pointUnderWayChanged(bool underWay);
    void referenceHookStarted(int index, double reference);
    // Set the reference by hand, then referenceSet().
    void referenceWanted(int index, double reference);
    // expected: in AccuracyCheck::outputUnit(). giveOutput() or
    // declineOutput() answers.
    void outputWanted(int index, double expected);
    // A try that ended measured, failed or declined (the runner's).
    void pointEnded(const CheckRunner::PointEnd &end);
    // A try whose readings did not settle; tries: at this point so far.
    void unsettled(const CheckRunner::PointEnd &end, CheckDriver::Retry retry, int tries);
    // The try stopped before the runner's end: a hook failed or gave no
    // number (recorded), or the point could not be measured (the reason,
    // nothing sent).
    void pointStopped(const QString &reason);
    // Continuous: every point of the table measured.
    void tableMeasured();

private:
    HookCommand *makeHook(const QString &command, int timeoutMs, std::optional<QString> *problem);
    // Into a point's stage the line is taken (false when another tool has
    // it: the stage stays), out of them given back.
    bool setStage(Stage stage);
    void halt();
    void measureNow();
    void stop(const QString &reason, bool record);
    void onReferenceHook(bool ok, const QString &error);
    void onOutputNeeded(int index, double expected);
    void onOutputHook(bool ok, const QString &output, const QString &error);
    void onPointEnded(const CheckRunner::PointEnd &end);
    void advance();

    Session &m_session;
    CheckRunner *m_runner;
    std::function<bool()> m_open;
    HookCommand *m_referenceHook = nullptr;
    HookCommand *m_outputHook = nullptr;
    QTimer *m_settle;
    QTimer *m_next;
    int m_settleMs = 0;
    bool m_unattended = false;
    bool m_referenceAsked = false;
    bool m_continuous = false;
    Stage m_stage = Stage::Idle;
    QMetaObject::Connection m_readEnded;
    int m_tries = 0; // at the point under way
};
