#pragma once

#include "check/accuracycheck.h"
#include "check/checkdriver.h"
#include "device/calibrationstage.h"
#include "device/operations.h"

#include <QObject>
#include <QPointer>
#include <optional>

class QTimer;

// The whole check with the bench's calibrator, for the window and the
// command line alike: the configuration read, the table "До регулировки"
// measured point after point, the input calibration's zero and gain with
// the calibrator giving 0 mV and the range's calibration voltage (when as
// found failed, or always, as chosen), the table "После регулировки", and
// the end, whose protocol the view issues as it issues any. No typing after
// start() but the one confirmation that the leads were moved to the
// calibrator's voltage terminals and back (wiringWanted).
//
//   start() -> ReadingConfiguration -> AsFound -> [MovingLeads -> Adjusting
//           -> MovingLeads] -> AsLeft -> finished
//
// The points, their readings and their ends are the driver's signals; a
// view listens to both. The calibrator is in standby at every end.
class AutoCheck : public QObject {
    Q_OBJECT
public:
    enum class Adjust {
        OnFail, // the input calibrated when the table "До регулировки" failed
        Always,
        Never,
    };
    Q_ENUM(Adjust)

    enum class Step {
        Idle,
        ReadingConfiguration,
        AsFound,
        MovingLeads, // wiringWanted said what to move; confirmWiring() answers
        Adjusting,   // the input calibration, zero then gain
        AsLeft,
    };
    Q_ENUM(Step)

    enum class Outcome {
        Passed,    // both tables measured, "После регулировки" passed
        NotPassed, // both measured, it failed: "не годен"
        Failed,    // a fault or a refusal; the message says which
        Stopped,   // stop()
    };
    Q_ENUM(Outcome)

    // The driver has its calibrator (CheckDriver::setReferenceSource) and,
    // for the output, its meter; the sequence sets it continuous and
    // unattended.
    explicit AutoCheck(CheckDriver &driver, QObject *parent = nullptr);
    // A sequence under way is left: the driver's point abandoned, the
    // calibrator sent to standby (without finished()).
    ~AutoCheck() override;

    void setAdjust(Adjust adjust) { m_adjust = adjust; }
    Adjust adjust() const { return m_adjust; }
    // How long the calibrator's voltage settles before each calibration
    // phase is sent (after its own "*OPC?").
    void setCalibrationSettle(int milliseconds) { m_calibrationSettleMs = milliseconds; }

    // The check of this header and method (no references: the working
    // range's defaults); refused at once, with why, without a calibrator or
    // while a step is under way.
    std::optional<QString> start(const AccuracyCheck::Header &header,
                                 const AccuracyCheck::Method &method);
    // The leads are where wiringWanted said.
    void confirmWiring();
    // Leaves the sequence where it is: the point under way abandoned (its
    // try recorded), the calibrator in standby; finished(Stopped).
    void stop();

    Step step() const { return m_step; }
    bool running() const { return m_step != Step::Idle; }
    // The input was calibrated in this sequence.
    bool adjusted() const { return m_adjusted; }

    // The millivolts the calibrator gives for a calibration phase of a
    // range (0 for the zero, the range's gain voltage); none for a code
    // outside the table.
    static std::optional<double> calibrationMillivolts(CalibrationPhase phase, int rangeCode);
    // What to move before the calibration (toCalibration) and after it, for
    // a wiring.
    static QString leadsInstruction(ReferenceSource::Junction junction, bool toCalibration);

signals:
    void stepChanged(AutoCheck::Step step);
    // Move the leads as said, then confirmWiring().
    void wiringWanted(const QString &instruction);
    void calibrationStarted(CalibrationPhase phase, double millivolts);
    // ok: "00"; message: the transducer's, or why not.
    void calibrationEnded(CalibrationPhase phase, bool ok, const QString &message);
    void tableDone(AccuracyCheck::Phase phase, bool pass);
    // The sequence's end, the calibrator in standby (or its failure said).
    void finished(AutoCheck::Outcome outcome, const QString &message);

private:
    enum class Pending {
        None,
        Set,
        Operate,
        Standby,
    };

    void setStep(Step step);
    void onConfigurationRead(const Configuration &configuration);
    void onTableMeasured();
    void afterAsFound(bool pass);
    void beginTable(AccuracyCheck::Phase phase);
    void calibratePhase(CalibrationPhase phase);
    void onSourceFinished(bool ok, const QString &error);
    void sendCalibration();
    void onExchangeEnded(const ExchangeResult &result);
    void end(Outcome outcome, const QString &message);

    CheckDriver &m_driver;
    QPointer<CheckDriver> m_driverAlive; // the driver may go first
    Adjust m_adjust = Adjust::OnFail;
    int m_calibrationSettleMs = 1000;
    Step m_step = Step::Idle;
    AccuracyCheck::Header m_header;
    AccuracyCheck::Method m_method;
    bool m_adjusted = false;
    bool m_leadsAtCalibration = false;
    CalibrationStage m_calibration;
    Pending m_pending = Pending::None;
    QPointer<Operation> m_calibrating;
    QTimer *m_settle;
    std::optional<Outcome> m_ending; // waits for the standby
    QString m_endMessage;
    QList<QMetaObject::Connection> m_connections;
};
