/*
 * Drives each exchange with the transducer as a chain of steps: start() sends the first command,
 * and reply() reads the step, deals with the payload, moves the step on and sends the next
 * command. A reply that sends nothing ends the chain. Values go out as signals or stay in the
 * operation for its getters, and a payload that cannot be used is thrown as an error. The output
 * calibration also has recover(), which sends the closing command after a failure.
 */
#include "device/operations.h"

#include "device/outputcalibration.h"
#include "platform/errors.h"
#include "platform/numbers.h"
#include "platform/timer.h"

#include <cmath>

namespace {

const QString kSuccess = QStringLiteral("Калибровка завершена успешно!");
const QString kZeroFailed = QStringLiteral("Ошибка калибровки нуля!");
const QString kGainFailed = QStringLiteral("Ошибка калибровки усиления!");
const QString kBadReading =
        QStringLiteral("Введено недопустимое значение числа,\nповторите калибровку");

// Works on a copy of the table entry, so the parameters of one run do not get into the shared
// Komanda16.
Komanda withParams(Slot16 slot, const QString &params) {
    Komanda command = Komanda16[slot];
    command.SetParams(params);
    return command;
}

} // namespace

// Reading the configuration

QString ReadConfiguration::title() const {
    return QStringLiteral("Чтение конфигурации");
}

ReadConfiguration::ReadConfiguration(const Configuration &base)
    : Operation(opReadConfig), m_configuration(base) {}

void ReadConfiguration::start(TransactionEngine &engine) {
    engine.SendCommand(Komanda10[kReadRange]);
}

// Each case takes the answer to the command sent by the step before it. A value is converted
// before it is stored, so an exception leaves both the field and the step as they were, with the
// earlier fields already updated.
void ReadConfiguration::reply(TransactionEngine &engine, const QString &payload) {
    const QChar separator = engine.decimalSeparator();
    Configuration &c = m_configuration;
    switch (step()) {
    case 0:
        c.rangeCode = rangeCodeFromReply(payload);
        emit rangeRead(c.rangeCode);
        emit configurationKnown();
        setStep(1);
        engine.SendCommand(Komanda10[kReadCorrection]);
        break;
    case 1:
        c.coldJunctionCorrection = numberFromReply(payload, separator);
        emit correctionRead(c.coldJunctionCorrection);
        setStep(2);
        engine.SendCommand(Komanda10[kReadBreakLevel]);
        break;
    case 2: {
        // Checked before it is kept: a fraction too large to be a percent
        // leaves the configuration as it was.
        const double percent = numberFromReply(payload, separator) * 100.0;
        // A finite reply can still overflow when multiplied: 1e307 times 100 is infinite, while
        // 0.25 becomes 25 percent.
        if (!std::isfinite(percent))
            throw ConvertError(notANumberMessage(payload));
        c.breakLevel = percent;
        emit breakLevelRead(c.breakLevel);
        setStep(3);
        engine.SendCommand(Komanda10[kReadCompensation]);
        break;
    }
    case 3: {
        // The window keeps a code of 3 as reporting nothing; the command
        // line takes no value from it.
        const auto code = codeDigit(payload);
        if (!code || (*code == 3 && engine.replyRules() == ReplyRules::CommandLine))
            throw DeviceMessage{Messages::NotUnderstood,
                                QStringLiteral("нет такого режима компенсации")};
        const int mode = *code;
        // Code 0 turns compensation off and leaves the sensor from the base. Codes 1 and 2 turn it
        // on and name the sensor. Code 3 skips the block below, so neither field changes and no
        // signal goes out, but the chain still goes on.
        m_compensationReported = mode != 3;
        if (mode != 3) {
            c.compensation = mode != 0;
            if (mode != 0)
                c.sensor = mode == 1 ? ColdJunctionSensor::Internal : ColdJunctionSensor::External;
            emit compensationRead(mode);
        }
        setStep(4);
        engine.SendCommand(Komanda10[kReadWorkMin]);
        break;
    }
    case 4:
        c.workingMin = numberFromReply(payload, separator);
        emit workingMinRead(c.workingMin);
        setStep(5);
        engine.SendCommand(Komanda10[kReadWorkMax]);
        break;
    case 5:
        c.workingMax = numberFromReply(payload, separator);
        emit workingMaxRead(c.workingMax);
        setStep(6);
        engine.SendCommand(Komanda10[kReadOutputType]);
        break;
    case 6: {
        // There are three output types: the window shows the last for a code
        // of 3, which the command line would read as another type.
        const auto code = codeDigit(payload);
        if (!code || (*code == 3 && engine.replyRules() == ReplyRules::CommandLine))
            throw DeviceMessage{Messages::NotUnderstood, QStringLiteral("нет такого типа выхода")};
        c.outputType = qMin(*code, 2);
        // No command follows, so the exchange ends with this reply.
        emit outputTypeRead(c.outputType);
        break;
    }
    default:
        break;
    }
}

// Writing the configuration

QString WriteConfiguration::title() const {
    return QStringLiteral("Запись конфигурации");
}

WriteConfiguration::WriteConfiguration(const Configuration &configuration, QChar separator)
    : Operation(opWriteConfig), m_configuration(configuration) {
    // Each run has its own copies, so runs on several ports never share
    // parameters.
    const WriteParameters p = writeParameters(configuration, separator);
    // All seven commands are complete before start(), and reply() only sends them; a value that
    // cannot be formatted therefore shows up before the transducer has been changed at all.
    m_range = withParams(kWriteRange, p.range);
    m_correction = withParams(kWriteCorrection, p.correction);
    m_breakLevel = withParams(kWriteBreakLevel, p.breakLevel);
    m_workingMin = withParams(kWriteWorkMin, p.workingMin);
    m_workingMax = withParams(kWriteWorkMax, p.workingMax);
    m_outputType = withParams(kWriteOutputType, p.outputType);
    m_compensation = withParams(kWriteCompensation, p.compensation);
}

void WriteConfiguration::start(TransactionEngine &engine) {
    engine.SendCommand(m_compensation);
}

// The order must stay that of start() and reply(), because acknowledged() counts from the front of
// this list: 3 means that compensation, coldJunctionCorrection and breakLevel were accepted.
QStringList WriteConfiguration::parameterKeys() {
    return {QStringLiteral("compensation"), QStringLiteral("coldJunctionCorrection"),
            QStringLiteral("breakLevel"),   QStringLiteral("rangeCode"),
            QStringLiteral("workingMin"),   QStringLiteral("workingMax"),
            QStringLiteral("output")};
}

// The count is taken while step() still stands for the command just accepted: the reply to
// m_breakLevel arrives at step 2 and makes it 3. Each case then sends the command that follows.
void WriteConfiguration::reply(TransactionEngine &engine, const QString &) {
    // Only accepted replies get here: the command of this step went through.
    m_acknowledged = int(step()) + 1;
    switch (step()) {
    case 0:
        setStep(1);
        engine.SendCommand(m_correction);
        break;
    case 1:
        setStep(2);
        // Emitted once compensation and correction are accepted, with five commands still to go,
        // so a listener must not take it for the end of the write.
        emit configurationKnown();
        engine.SendCommand(m_breakLevel);
        break;
    case 2:
        setStep(3);
        engine.SendCommand(m_range);
        break;
    case 3:
        setStep(4);
        engine.SendCommand(m_workingMin);
        break;
    case 4:
        setStep(5);
        engine.SendCommand(m_workingMax);
        break;
    case 5:
        setStep(6);
        engine.SendCommand(m_outputType);
        break;
    default:
        break; // step 6: the last reply; the exchange ends
    }
}

// The range code alone

ReadRangeCode::ReadRangeCode() : Operation(opReadConfig) {}

QString ReadRangeCode::title() const {
    return QStringLiteral("Поиск прибора");
}

void ReadRangeCode::start(TransactionEngine &engine) {
    engine.SendCommand(Komanda10[kReadRange]);
}

// The only reply of this exchange. The range code stays -1 until a reply has been converted, which
// lets a caller tell that none was.
void ReadRangeCode::reply(TransactionEngine &, const QString &payload) {
    m_rangeCode = rangeCodeFromReply(payload);
}

// Temperature readout

QString ReadTemperature::title() const {
    return QStringLiteral("Чтение температуры");
}

ReadTemperature::ReadTemperature(Readout readout)
    : Operation(opReadTemperature), m_readout(readout) {}

void ReadTemperature::start(TransactionEngine &engine) {
    engine.SendCommand(Komanda10[kReadTemp]);
}

// Both replies are plain numbers, so one conversion serves both, and the step only decides which
// temperature it is.
void ReadTemperature::reply(TransactionEngine &engine, const QString &payload) {
    const double value = numberFromReply(payload, engine.decimalSeparator());
    if (step() == 0) {
        emit temperatureRead(value);
        // Returning with the step still 0 and nothing sent ends the exchange after "#0".
        if (m_readout == Readout::MeasuredOnly)
            return;
        setStep(1);
        engine.SendCommand(Komanda10[kReadColdTemp]);
    } else {
        emit coldJunctionTemperatureRead(value);
    }
}

// Calibrations and the factory reset, judged by "$0"

ResultCheckedOperation::ResultCheckedOperation(OperationKind kind, const Komanda &command,
                                               int firstInterval)
    : Operation(kind), m_command(command), m_firstInterval(firstInterval) {}

// The interval is set before the command is sent, because it is the reply to this very command
// that may take long.
void ResultCheckedOperation::start(TransactionEngine &engine) {
    if (m_firstInterval > 0)
        engine.setInterval(m_firstInterval);
    engine.SendCommand(m_command);
}

void ResultCheckedOperation::reply(TransactionEngine &engine, const QString &payload) {
    switch (step()) {
    case 0:
        m_commandAcknowledged = true;
        setStep(1);
        // The long wait was for the command alone; "$0" is asked and answered at the ordinary
        // pace.
        engine.setInterval(Interval::Reply);
        engine.SendCommand(Komanda10[kReadResult]);
        break;
    case 1:
        // Kept before it is judged, so resultCode() also gives the code of a refused result.
        m_resultCode = payload;
        if (payload == QLatin1String("00")) {
            engine.showResult(kSuccess);
            break;
        }
        // The exchange itself went well and only the outcome is bad. The mark must be set before
        // the throw, which leaves the method.
        setResultRefused();
        throw DeviceMessage{kind() == opInputZero || kind() == opColdJunctionZero ? kZeroFailed
                                                                                  : kGainFailed};
    default:
        break;
    }
}

// Running under opInputZero means that a refused result gives the zero calibration message, and
// that kind() alone does not tell a reset from an input zero calibration. The 0 leaves the
// engine's interval alone for the first command.
FactoryReset::FactoryReset() : ResultCheckedOperation(opInputZero, Komanda16[kFactoryReset], 0) {}

QString FactoryReset::title() const {
    return QStringLiteral("Восстановление заводских настроек");
}

QString CalibrateInput::title() const {
    return kind() == opInputZero ? QStringLiteral("Калибровка нуля входа")
                                 : QStringLiteral("Калибровка усиления входа");
}

QString CalibrateColdJunction::title() const {
    return kind() == opColdJunctionZero ? QStringLiteral("Калибровка нуля холодного спая")
                                        : QStringLiteral("Калибровка усиления холодного спая");
}

QString CalibrateOutput::title() const {
    return QStringLiteral("Калибровка выхода");
}

// The kind and the command are picked from the same phase and must stay paired: kind() later
// selects the title and the failure message, while the command decides what the transducer does.
CalibrateInput::CalibrateInput(CalibrationPhase phase)
    : ResultCheckedOperation(phase == CalibrationPhase::Zero ? opInputZero : opInputGain,
                             Komanda16[phase == CalibrationPhase::Zero ? kInputZero : kInputGain],
                             Interval::Calibration) {}

CalibrateColdJunction::CalibrateColdJunction(CalibrationPhase phase)
    : ResultCheckedOperation(
              phase == CalibrationPhase::Zero ? opColdJunctionZero : opColdJunctionGain,
              Komanda16[phase == CalibrationPhase::Zero ? kColdJunctionZero : kColdJunctionGain],
              Interval::Calibration) {}

// Output calibration

CalibrateOutput::CalibrateOutput(int outputType, OutputReadings &readings)
    : Operation(opOutputCal), m_outputType(outputType), m_readings(readings) {}

// Hexadecimal 0CD is 205, the LowCode used by the arithmetic in OutputCalibration; the two must
// change together.
void CalibrateOutput::start(TransactionEngine &engine) {
    engine.SendCommand(withParams(kDriveOutput, QStringLiteral("0CD")));
}

// The text is recorded before it is converted, so readingTexts also holds an entry that was
// rejected.
double CalibrateOutput::reading(int point, const QString &defaultText, QChar separator) {
    const QString text = m_readings.reading(point, defaultText);
    readingTexts.append(text);
    const auto value = tryStrToFloat(text, separator);
    if (!value)
        throw DeviceMessage{kBadReading};
    return *value;
}

void CalibrateOutput::reply(TransactionEngine &engine, const QString &) {
    const QChar separator = engine.decimalSeparator();
    switch (step()) {
    case 0:
        setStep(1);
        // The output now stands at the lower code, so this reading has to be taken before the next
        // command drives it to CCD, which is 3277 or HighCode.
        outputCalMin = reading(0, QStringLiteral("0"), separator);
        engine.SendCommand(withParams(kDriveOutput, QStringLiteral("CCD")));
        break;
    case 1: {
        setStep(2);
        const auto type = OutputCalibration::outputType(m_outputType);
        outputCalFullScale = type.fullScale;
        const double high = reading(1, type.defaultText, separator);
        // Readings that give no usable coefficient are as wrong as a text
        // that is not a number: nothing infinite or overlong is sent.
        const auto result = OutputCalibration::compute(outputCalMin, high, outputCalFullScale);
        if (!result)
            throw DeviceMessage{kBadReading};
        // The unrounded coefficient is kept for the offset in the next step; the text is what the
        // transducer receives.
        outputCalCoefficient = result->coefficient;
        coefficientText = result->coefficientText;
        engine.SendCommand(withParams(kWriteCoefficient, result->coefficientText));
        break;
    }
    case 2: {
        setStep(3);
        // Uses the same three numbers that compute() has already tried, so the offset is expected
        // to exist; it is sent as a decimal integer.
        const auto zero =
                OutputCalibration::offset(outputCalCoefficient, outputCalMin, outputCalFullScale);
        if (!zero)
            throw DeviceMessage{kBadReading};
        offset = zero;
        engine.SendCommand(withParams(kWriteOffset, QString::number(*zero)));
        break;
    }
    case 3:
        setStep(4);
        engine.SendCommand(Komanda16[kEndOutputCal]);
        break;
    // Success is declared only here, once "$B" is accepted, and not when the coefficient and
    // offset are.
    case 4:
        m_succeeded = true;
        engine.showResult(kSuccess);
        emit closed();
        break;
    // Reached only through recover(): the transducer has accepted "$B", but the calibration was
    // cut short or its first "$B" was refused.
    case 10:
        m_unfinished = true;
        engine.showResult(QStringLiteral("Калибровка не завершена!"));
        emit closed();
        break;
    default:
        break;
    }
}

// Returns true when it has sent another command and the exchange goes on, false when the run is to
// end. Without a reply nothing more is sent.
bool CalibrateOutput::recover(TransactionEngine &engine, bool replyArrived) {
    if (!replyArrived)
        return false;
    // Steps 4 and 10 judge the reply to "$B".
    if ((step() == 4 || step() == 10) && ++m_refusedEnds >= 3) {
        m_unfinished = true;
        engine.showResult(QStringLiteral("Калибровка не завершена!"));
        return false;
    }
    // Leaving step 4 for 10 means that a "$B" accepted on a retry still ends the run as
    // unfinished.
    setStep(10);
    engine.SendCommand(Komanda16[kEndOutputCal]);
    return true;
}
