/*
 * Carries a configuration between three forms: the text of the window's entries, the numbers of
 * Configuration, and the parameter text of the write commands. The four check helpers are shared
 * by checkConfiguration(), which takes finished numbers, and configurationFromEntries(), which
 * parses as it goes, so both apply the same limits in the same order. asWritten() runs the output
 * of writeParameters() back into numbers to show what rounding leaves. The functions at the end
 * read replies, and a payload that does not fit ends in an exception or nullopt, not in a default
 * value.
 */
#include "device/configuration.h"

#include "catalogue/catalogue.h"
#include "device/transactionengine.h"
#include "platform/errors.h"
#include "platform/escapes.h"
#include "platform/numbers.h"

#include <QStringList>

namespace {

QString lineNumber(const QString &pattern, double value, QChar separator) {
    // Only a comma is replaced, so the separator is expected to be a comma or a point; with a
    // point the text stays as formatted.
    return formatFloat(pattern, value, separator).replace(QLatin1Char(','), QLatin1Char('.'));
}

// The limits themselves pass: 9 and -9 are accepted, 9.1 is not.
std::optional<CheckFailure> checkCorrection(double value) {
    if (value > 9 || value < -9)
        return CheckFailure{
                CheckedValue::Correction,
                QStringLiteral("Значение коррекции температуры\nвне допустимого диапазона!")};
    return std::nullopt;
}

std::optional<CheckFailure> checkBreakLevel(double value) {
    if (value > 120 || value < 0)
        return CheckFailure{CheckedValue::BreakLevel,
                            QStringLiteral("Значение сигнала обрыв\nвне допустимого диапазона!")};
    return std::nullopt;
}

// The limits come from the selected row of the range table, so the same maximum may pass for one
// range code and fail for another.
std::optional<CheckFailure> checkMaximum(double value, const TablDat &range) {
    if (value > range.hi || value < range.lo)
        return CheckFailure{
                CheckedValue::WorkingMax,
                QStringLiteral("Верхнее значение диапазона \nвне допустимого диапазона датчика!")};
    return std::nullopt;
}

// The upper limit is the working maximum, not range.hi. As the maximum has been checked against
// range.hi beforehand, the minimum cannot exceed it either. A minimum equal to the maximum passes.
std::optional<CheckFailure> checkMinimum(double value, double maximum, const TablDat &range) {
    if (value > maximum || value < range.lo)
        return CheckFailure{
                CheckedValue::WorkingMin,
                QStringLiteral("Нижнее значение диапазона \nвне допустимого диапазона датчика!")};
    return std::nullopt;
}

} // namespace

int compensationDigit(const Configuration &configuration) {
    // Off hides the sensor: the digit 0 is the same for both, so the choice of sensor does not
    // reach the transducer while compensation is off.
    if (!configuration.compensation)
        return 0;
    return configuration.sensor == ColdJunctionSensor::Internal ? 1 : 2;
}

QString compensationItemText(bool on) {
    return on ? QStringLiteral("Вкл.") : QStringLiteral("Выкл.");
}

QString sensorItemText(ColdJunctionSensor sensor) {
    return sensor == ColdJunctionSensor::Internal ? QStringLiteral("Внутр.")
                                                  : QStringLiteral("Внешн.");
}

QString outputItemText(int outputType) {
    static const QStringList items{QStringLiteral("0 - 10 В"), QStringLiteral("0 - 5 mA"),
                                   QStringLiteral("0 - 20 mA")};
    // Clamped, so a number below 0 shows the first text and one above 2 the last.
    return items.value(qBound(0, outputType, 2));
}

std::optional<CheckFailure> checkConfiguration(const Configuration &c) {
    const TablDat &range = TablDatTable.at(size_t(c.rangeCode));
    if (auto failure = checkCorrection(c.coldJunctionCorrection))
        return failure;
    if (auto failure = checkBreakLevel(c.breakLevel))
        return failure;
    if (auto failure = checkMaximum(c.workingMax, range))
        return failure;
    // The minimum comes last because its check relies on a maximum already found to be within the
    // range. Its result is also that of the whole check: nullopt when all four pass.
    return checkMinimum(c.workingMin, c.workingMax, range);
}

// Parsing and checking alternate value by value, so the failure reported is the first in order,
// not the first of its kind: with "12" as correction and "abc" as break level, the message is that
// the correction is out of range.
EntriesCheck configurationFromEntries(const ConfigurationEntries &entries, QChar separator) {
    const TablDat &range = TablDatTable.at(size_t(entries.rangeCode));
    auto fail = [](CheckedValue value, const QString &message) {
        return EntriesCheck{std::nullopt, CheckFailure{value, message}};
    };
    auto failed = [](const CheckFailure &failure) { return EntriesCheck{std::nullopt, failure}; };

    Configuration c;
    c.rangeCode = entries.rangeCode;

    const auto correction = tryStrToFloat(entries.coldJunctionCorrection, separator);
    if (!correction)
        return fail(CheckedValue::Correction,
                    QStringLiteral("Неверно введено значение Коррекции\nтемпературы хол. концов!"));
    if (auto failure = checkCorrection(*correction))
        return failed(*failure);

    const auto breakLevel = tryStrToFloat(entries.breakLevel, separator);
    if (!breakLevel)
        return fail(CheckedValue::BreakLevel,
                    QStringLiteral("Неверно введено значение уровня\nсигнала обрыв!"));
    if (auto failure = checkBreakLevel(*breakLevel))
        return failed(*failure);

    const auto maximum = tryStrToFloat(entries.workingMax, separator);
    if (!maximum)
        return fail(CheckedValue::WorkingMax,
                    QStringLiteral("Неверно введено верхнее значение диапазона!"));
    if (auto failure = checkMaximum(*maximum, range))
        return failed(*failure);

    const auto minimum = tryStrToFloat(entries.workingMin, separator);
    if (!minimum)
        return fail(CheckedValue::WorkingMin,
                    QStringLiteral("Неверно введено нижнее значение диапазона!"));
    if (auto failure = checkMinimum(*minimum, *maximum, range))
        return failed(*failure);

    // The numbers are filled in only after all four have passed; each earlier return carries a
    // failure and no configuration.
    c.coldJunctionCorrection = *correction;
    c.breakLevel = *breakLevel;
    c.workingMax = *maximum;
    c.workingMin = *minimum;
    // Items other than the expected ones are not errors here: a compensation item of -1 counts as
    // on, a sensor item of -1 as external, and an output item of -1 becomes 0.
    c.compensation = entries.compensationItem != 1;
    c.sensor =
            entries.sensorItem == 0 ? ColdJunctionSensor::Internal : ColdJunctionSensor::External;
    c.outputType = qBound(0, entries.outputItem, 2);
    // The failure is left value-initialised, and its value then equals CheckedValue::Correction.
    // Callers have to test configuration before they look at failure.
    return EntriesCheck{c, {}};
}

WriteParameters writeParameters(const Configuration &c, QChar separator) {
    WriteParameters p;
    p.compensation = QString::number(compensationDigit(c));
    p.correction = lineNumber(Pattern::Correction, c.coldJunctionCorrection, separator);
    // The percentage becomes a fraction first and is rounded after, so the one decimal of the
    // pattern leaves steps of ten percent: 54 % is 0.54 and goes out as "0.5".
    p.breakLevel = lineNumber(Pattern::BreakLevel, c.breakLevel * 0.01, separator);
    // Padded with a zero to two digits in base 16, then put in upper case: 10 gives "0a" and then
    // "0A".
    p.range = QStringLiteral("%1").arg(c.rangeCode, 2, 16, QLatin1Char('0')).toUpper();
    p.workingMin = lineNumber(Pattern::WorkingMin, c.workingMin, separator);
    p.workingMax = lineNumber(Pattern::WorkingMax, c.workingMax, separator);
    p.outputType = QString::number(c.outputType);
    return p;
}

// Starts from a copy because the range code, compensation, sensor and output type are not rounded;
// only the four decimal values are replaced. A break level of 25 % comes back as 30 %.
Configuration asWritten(const Configuration &c) {
    // The parameters always carry points after lineNumber(), so they are read back with a point,
    // whatever separator the window uses.
    const QChar point = QLatin1Char('.');
    const WriteParameters p = writeParameters(c, point);
    Configuration written = c;
    written.coldJunctionCorrection = strToFloat(p.correction, point);
    written.breakLevel = strToFloat(p.breakLevel, point) * 100.0;
    written.workingMin = strToFloat(p.workingMin, point);
    written.workingMax = strToFloat(p.workingMax, point);
    return written;
}

int rangeCodeFromReply(const QString &payload) {
    // The "0x" prefix makes the digits read as hexadecimal: "0A" gives 10.
    const auto code = tryStrToInt(QStringLiteral("0x") + payload);
    if (!code)
        throw ConvertError(
                QStringLiteral("«%1» — недопустимое целое число").arg(escapedText(payload)));
    const int rangeCode = *code;
    // Checked here so that callers can use the code as an index into the range table. The message
    // names the payload as received and its decimal value, for instance FF and 255.
    if (!isValidRangeCode(rangeCode)) {
        throw DeviceMessage{QStringLiteral("Прибор сообщил код диапазона %1 (%2), которого нет "
                                           "в справочнике датчиков.")
                                    .arg(escapedText(payload))
                                    .arg(rangeCode),
                            QStringLiteral("нет такого кода диапазона")};
    }
    return rangeCode;
}

std::optional<int> codeDigit(const QString &payload) {
    // The size is tested first, so at(0) is reached only when there is exactly one character.
    if (payload.size() != 1 || payload.at(0) < QLatin1Char('0') || payload.at(0) > QLatin1Char('3'))
        return std::nullopt;
    return payload.at(0).unicode() - '0';
}

double numberFromReply(const QString &payload, QChar separator) {
    return strToFloat(payload, separator);
}
