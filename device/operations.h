#pragma once

// Every operation the transducer supports, each a chain of commands run by
// the TransactionEngine. Views start one with engine.begin() and listen to
// its signals and the engine's.

#include "device/configuration.h"
#include "device/transactionengine.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// "$8" "#8" "#9" "~C" "$H" "$M" "#K", one per reply; each value is reported
// as it arrives, so a read that stops half-way has reported the values it got.
// "~C" and "#K" are answered with one digit 0 to 3; any other reply to them
// is not understood.
class ReadConfiguration : public Operation {
    Q_OBJECT
public:
    QString title() const override;
    // base: kept where the transducer tells nothing (the sensor while
    // compensation is off, both after a compensation code of 3).
    explicit ReadConfiguration(const Configuration &base = Configuration());

    // The base with every value read so far.
    Configuration configuration() const { return m_configuration; }
    // False until "~C" was answered, and after a code of 3.
    bool compensationReported() const { return m_compensationReported; }

    void start(TransactionEngine &engine) override;
    void reply(TransactionEngine &engine, const QString &payload) override;

signals:
    void rangeRead(int rangeCode);
    void correctionRead(double degrees);
    void breakLevelRead(double percent);
    // 0 off, 1 on with the internal sensor, 2 with the external; a code of
    // 3 reports nothing.
    void compensationRead(int mode);
    void workingMinRead(double degrees);
    void workingMaxRead(double degrees);
    // 0..2; a code of 3 is the last item.
    void outputTypeRead(int item);

private:
    Configuration m_configuration;
    bool m_compensationReported = false;
};

// "~" "$9" "$G" "$7" "$L" "$N" "$K", each after the previous one was accepted.
class WriteConfiguration : public Operation {
    Q_OBJECT
public:
    QString title() const override;
    // The parameters are formatted here, before any port is opened. The
    // configuration must have passed checkConfiguration().
    WriteConfiguration(const Configuration &configuration, QChar separator);

    // The values as the parameters carry them.
    Configuration written() const { return asWritten(m_configuration); }

    // The profile keys of the seven commands, in the order they are sent.
    static QStringList parameterKeys();
    // How many of them the transducer acknowledged: an exchange that stops
    // short leaves it holding those and its old values of the rest.
    int acknowledged() const { return m_acknowledged; }

    void start(TransactionEngine &engine) override;
    void reply(TransactionEngine &engine, const QString &payload) override;

private:
    Configuration m_configuration;
    Komanda m_compensation, m_correction, m_breakLevel, m_range, m_workingMin, m_workingMax,
            m_outputType;
    int m_acknowledged = 0;
};

// "$8" alone: the transducer's range code; it tells a transducer is on a port.
class ReadRangeCode : public Operation {
    Q_OBJECT
public:
    QString title() const override;
    ReadRangeCode();

    int rangeCode() const { return m_rangeCode; }

    void start(TransactionEngine &engine) override;
    void reply(TransactionEngine &engine, const QString &payload) override;

private:
    int m_rangeCode = -1;
};

// "#0" then "#4": the measured and the cold-junction temperature; or "#0"
// alone, as the accuracy check reads it again and again.
class ReadTemperature : public Operation {
    Q_OBJECT
public:
    enum class Readout {
        Both,
        MeasuredOnly
    };

    QString title() const override;
    explicit ReadTemperature(Readout readout = Readout::Both);

    void start(TransactionEngine &engine) override;
    void reply(TransactionEngine &engine, const QString &payload) override;

signals:
    void temperatureRead(double degrees);
    void coldJunctionTemperatureRead(double degrees);

private:
    Readout m_readout;
};

// A command whose outcome is asked with "$0" one reply interval after its reply: "00"
// is success, anything else the failure message of the operation.
class ResultCheckedOperation : public Operation {
    Q_OBJECT
public:
    void start(TransactionEngine &engine) override;
    void reply(TransactionEngine &engine, const QString &payload) override;

    // The command itself was acknowledged, so its outcome was asked for.
    bool commandAcknowledged() const { return m_commandAcknowledged; }
    // The payload of the reply to "$0", once one was accepted.
    std::optional<QString> resultCode() const { return m_resultCode; }
    // What the engineer set on the source ("75 mB"), for the record.
    QString applied() const { return m_applied; }
    void setApplied(const QString &applied) { m_applied = applied; }
    // More for the record: the source that applied it, and its value.
    QJsonObject sourceDetails() const { return m_sourceDetails; }
    void setSourceDetails(const QJsonObject &details) { m_sourceDetails = details; }

protected:
    // firstInterval: the wait for the command's own reply; 0 keeps the interval.
    ResultCheckedOperation(OperationKind kind, const Komanda &command, int firstInterval);

private:
    Komanda m_command;
    int m_firstInterval;
    bool m_commandAcknowledged = false;
    std::optional<QString> m_resultCode;
    QString m_applied;
    QJsonObject m_sourceDetails;
};

// "$F": the factory settings. Runs as the input zero calibration after "$1".
class FactoryReset : public ResultCheckedOperation {
    Q_OBJECT
public:
    QString title() const override;
    FactoryReset();
};

enum class CalibrationPhase {
    Zero,
    Gain
};

// "$1" (zero) or "$2" (gain) with 3 s for the transducer to work.
class CalibrateInput : public ResultCheckedOperation {
    Q_OBJECT
public:
    QString title() const override;
    explicit CalibrateInput(CalibrationPhase phase);
};

// "$3" (zero) or "$4" (gain) with 3 s for the transducer to work.
class CalibrateColdJunction : public ResultCheckedOperation {
    Q_OBJECT
public:
    QString title() const override;
    explicit CalibrateColdJunction(CalibrationPhase phase);
};

// Where the output calibration gets the two values the engineer measured.
class OutputReadings {
public:
    virtual ~OutputReadings() = default;
    // point 0: at the lower code, 1: at the upper. The text as typed, or
    // defaultText when the engineer declines.
    virtual QString reading(int point, const QString &defaultText) = 0;
};

// "$A0CD", reading, "$ACCD", reading, "$C" coefficient, "$D" offset, "$B".
// After a failure with a reply on the line, "$B" closes the calibration
// and the run ends unfinished. A transducer that refuses "$B" three times
// in a row is left in calibration: the run ends without closed().
class CalibrateOutput : public Operation {
    Q_OBJECT
public:
    QString title() const override;
    // outputType: the output type item (0..2) that sets the full scale.
    CalibrateOutput(int outputType, OutputReadings &readings);

    bool succeeded() const override { return m_succeeded; }
    int outputType() const { return m_outputType; }
    // Ended without the calibration's own end: closed by "$B" after a
    // failure, or given up after "$B" was refused.
    bool unfinished() const { return m_unfinished; }

    double outputCalMin = 0;
    double outputCalFullScale = 0;
    double outputCalCoefficient = 0;
    // For the record: the readings as typed, and what was sent.
    QStringList readingTexts;
    QString coefficientText;
    std::optional<int> offset;

    void start(TransactionEngine &engine) override;
    void reply(TransactionEngine &engine, const QString &payload) override;
    bool recover(TransactionEngine &engine, bool replyArrived) override;

signals:
    // The transducer acknowledged the end of the calibration ("$B"),
    // whether it succeeded or not.
    void closed();

private:
    double reading(int point, const QString &defaultText, QChar separator);

    int m_outputType;
    OutputReadings &m_readings;
    bool m_succeeded = false;
    bool m_unfinished = false;
    int m_refusedEnds = 0; // "$B" refused in a row
};
