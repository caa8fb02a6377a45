#pragma once

#include "check/checkrunner.h"
#include "device/configuration.h"
#include "instruments/instrument.h"

#include <QObject>
#include <functional>
#include <optional>

class HookOutputMeter;
class HookReferenceSource;
class QTimer;
class Session;

// The accuracy check's sequence, for the window and the command line alike:
// the configuration read a check starts with, with its refusals; then each
// point: its reference set (by the bench's calibrator or reference hook, or
// by the engineer), the settle, the readings (CheckRunner), the output
// reading (the meter's or the output hook's, or typed), and a point whose readings did not settle
// tried again as the policy says. A view asks the engineer what the driver
// asks and shows what it says; it takes no step of its own.
//
// The reference comes from a ReferenceSource (the bench's calibrator, or
// the reference hook as one), the output reading from an OutputMeter (the
// meter, or the output hook); without either, from the engineer.
//
// A point:  measurePoint()
//           -> [a calibrator, at a table's start or after a fault:
//               identified, checked against the register, standby]
//           -> referenceHookStarted | sourceSetting | referenceWanted -> referenceSet()
//           -> [set, operate] -> the settle -> runner: pointStarted, readingTaken x N
//           -> [the meter | outputWanted -> giveOutput() / declineOutput()]
//           -> pointEnded | unsettled | pointStopped
//
// A calibrator goes to standby at the end of every table, on every fault
// or refusal, when a point is left (standbyEnded for each) and when the
// driver is destroyed; OPER follows only a setting it took.
//
// What the records get is the runner's: every try without a result, the
// hooks' and instruments' failures included, is recorded before a view
// hears of it.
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
    Session &session() { return m_session; }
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
    // The bench's calibrator in place of the reference hook, and its meter
    // in place of the output hook (not owned; nullptr: none). The address
    // goes into the records with the identity.
    void setReferenceSource(ReferenceSource *source, const QString &address = QString());
    void setOutputMeter(OutputMeter *meter, const QString &address = QString());
    ReferenceSource *referenceSource() const { return m_instrumentSource; }
    OutputMeter *outputMeter() const { return m_instrumentMeter; }
    // How the calibrator is wired to the transducer: thermocouple wire with
    // its internal reference junction, or copper wire with the junction's
    // temperature told (the transducer's own cold-junction reading, "#4").
    void setJunction(ReferenceSource::Junction junction) { m_junction = junction; }
    ReferenceSource::Junction junction() const { return m_junction; }
    // Puts the calibrator in standby now; true when a standby was sent
    // (standbyEnded follows), false without a calibrator.
    bool standby();
    bool standbyPending() const { return m_standbyPending; }
    // Why this calibrator cannot be the standard of a check with this
    // header on that day: the header's standard is another instrument, has
    // no identity, is past its date or retired. Nothing when it may.
    static std::optional<QString> identityProblem(const AccuracyCheck::Header &header,
                                                  const InstrumentIdentity &identity,
                                                  const QString &instrumentName,
                                                  const QDate &day);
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
        PreparingSource,      // the calibrator identified and put in standby
        SettingReference,     // the reference hook runs, or the calibrator is set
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
    // The calibrator is being set to the point's reference.
    void sourceSetting(int index, double reference);
    // A calibrator (and a meter) identified, accepted for the check: their
    // identities and addresses, as the check's header now holds them.
    void instrumentsIdentified(const QList<AccuracyCheck::BenchInstrument> &instruments);
    // A standby sent (standby(), a table's end, a fault, a stop) ended.
    void standbyEnded(bool ok, const QString &error);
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
    // What the instruments were asked last; their finished() answers it.
    enum class Request {
        None,
        Identify,
        IdentifyMeter,
        PrepareStandby,
        ColdJunction,
        Set,
        Operate,
        Configure,
        Read,
    };
    ReferenceSource *source() const;
    OutputMeter *meter() const;
    bool instrumentSource() const { return m_instrumentSource && source() == m_instrumentSource; }
    void prepareSource();
    void beginSetting();
    void readMeter();
    void leaveInstruments();
    void onSourceFinished(bool ok, const QString &error);
    void onMeterFinished(bool ok, const QString &error);
    void acceptInstruments();
    void readColdJunction();
    void setSource(double coldJunction);
    void afterTable();
    // Into a point's stage the line is taken (false when another tool has
    // it: the stage stays), out of them given back.
    bool setStage(Stage stage);
    void halt();
    void measureNow();
    void stop(const QString &reason, bool record);
    void onOutputNeeded(int index, double expected);
    void onPointEnded(const CheckRunner::PointEnd &end);
    void advance();

    Session &m_session;
    CheckRunner *m_runner;
    std::function<bool()> m_open;
    HookReferenceSource *m_referenceHook = nullptr;
    HookOutputMeter *m_outputHook = nullptr;
    ReferenceSource *m_instrumentSource = nullptr;
    OutputMeter *m_instrumentMeter = nullptr;
    QString m_sourceAddress;
    QString m_meterAddress;
    ReferenceSource::Junction m_junction = ReferenceSource::Junction::Internal;
    Request m_request = Request::None;
    Request m_meterRequest = Request::None;
    bool m_standbyPending = false;
    bool m_sourceReady = false; // identified and in standby for the table under way
    bool m_tableEnding = false; // tableMeasured waits for the standby
    std::optional<OutputMeter::Quantity> m_meterQuantity; // as last configured
    std::optional<double> m_reading;                      // the meter's, awaited
    std::optional<double> m_coldJunction;                 // "#4", for a copper wiring
    QTimer *m_settle;
    QTimer *m_next;
    int m_settleMs = 0;
    bool m_unattended = false;
    bool m_referenceAsked = false;
    bool m_continuous = false;
    Stage m_stage = Stage::Idle;
    QMetaObject::Connection m_readEnded;
    QMetaObject::Connection m_coldJunctionRead;
    int m_tries = 0; // at the point under way
};
