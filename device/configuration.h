#pragma once

#include <QChar>
#include <QString>
#include <optional>

// Number patterns of the configuration, for showing and for the line.
namespace Pattern {
inline const QString Limit = QStringLiteral("###0.0");       // range limits, working range shown
inline const QString Correction = QStringLiteral("0.0##");   // shown and sent
inline const QString BreakLevel = QStringLiteral("##0.0");   // percent shown, fraction sent
inline const QString WorkingMin = QStringLiteral("000.0##"); // sent
inline const QString WorkingMax = QStringLiteral("###0.0#"); // sent
inline const QString Temperature = QStringLiteral("##0.0#");
} // namespace Pattern

enum class ColdJunctionSensor {
    Internal,
    External
};

// The seven items the transducer stores, in the units the window shows.
struct Configuration {
    int rangeCode = 0;                 // row of the range table: sensor type and range
    double coldJunctionCorrection = 0; // degrees Celsius
    double breakLevel = 100;           // percent; the transducer keeps a fraction
    bool compensation = false;
    ColdJunctionSensor sensor = ColdJunctionSensor::Internal; // matters while compensation is on
    double workingMin = -200;                                 // degrees Celsius
    double workingMax = 1350;
    int outputType = 0; // 0 "0 - 10 В", 1 "0 - 5 mA", 2 "0 - 20 mA"

    // No temperature lies inside the working range: a transducer that
    // reports it holds a configuration nothing can be measured against.
    bool workingRangeEmpty() const { return !(workingMax > workingMin); }

    bool operator==(const Configuration &) const = default;
};

// The digit of "~" and "~C": 0 off, 1 on with the internal sensor, 2 with the external.
int compensationDigit(const Configuration &configuration);

// The items of the window's radio groups that show each value.
QString compensationItemText(bool on);             // "Вкл.", "Выкл."
QString sensorItemText(ColdJunctionSensor sensor); // "Внутр.", "Внешн."
QString outputItemText(int outputType);            // "0 - 10 В", "0 - 5 mA", "0 - 20 mA"

// The four values a write checks, in the order it checks them.
enum class CheckedValue {
    Correction,
    BreakLevel,
    WorkingMax,
    WorkingMin
};

struct CheckFailure {
    CheckedValue value;
    QString message;
};

// The checks before a write, in order: correction, break level, maximum,
// minimum; the first one that fails. The range code must be in the table.
std::optional<CheckFailure> checkConfiguration(const Configuration &configuration);

// The configuration as the window's entries hold it, before any check.
struct ConfigurationEntries {
    int rangeCode = 0; // of the selectors; must be in the table
    QString coldJunctionCorrection;
    QString breakLevel;
    QString workingMin;
    QString workingMax;
    int compensationItem = 1; // 0 "Вкл.", 1 "Выкл."
    int sensorItem = 0;       // 0 "Внутр.", 1 "Внешн."
    int outputItem = 0;
};

struct EntriesCheck {
    std::optional<Configuration> configuration;
    CheckFailure failure; // when there is no configuration
};

// Reads each number with the separator and checks it, in the order of
// checkConfiguration(); a text that is not a number fails at its turn.
EntriesCheck configurationFromEntries(const ConfigurationEntries &entries, QChar separator);

// The parameter of each write command, as the transducer takes it: the
// number formatted with the separator, then commas turned into points.
struct WriteParameters {
    QString compensation; // "~"
    QString correction;   // "$9"
    QString breakLevel;   // "$G", a fraction
    QString range;        // "$7", two upper-case hexadecimal digits
    QString workingMin;   // "$L"
    QString workingMax;   // "$N"
    QString outputType;   // "$K"
};

WriteParameters writeParameters(const Configuration &configuration, QChar separator);

// What the transducer is given when the configuration is written: each
// value as its parameter carries it (a break level of 25 % goes out as 0.3).
Configuration asWritten(const Configuration &configuration);

// Reading the replies of a configuration read (payloads as the engine
// hands them over, numbers with the separator).

// The range code of "$8": hexadecimal digits. Throws ConvertError for a text
// that is not a number, DeviceMessage for a code beyond the table.
int rangeCodeFromReply(const QString &payload);
// The code of "~C" and "#K": one digit, 0 to 3. nullopt for any other
// payload (another character, more of them, none), which the transducer
// does not send: a garbled reply is not taken for a value.
std::optional<int> codeDigit(const QString &payload);
// A decimal number, throwing ConvertError.
double numberFromReply(const QString &payload, QChar separator);
