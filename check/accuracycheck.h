#pragma once

#include "device/configuration.h"
#include "journal/recordevent.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

// The accuracy check of one transducer: the reference applied at several
// points of the range against what the transducer measured, before the
// adjustment (as found) and after it (as left), with the verdict. Plain
// data and arithmetic; CheckRunner measures the points through a session,
// CheckDriver runs the sequence, CheckTableFormat renders the table.
//
// The method (tolerance, points, readings a point, output check) and the
// configuration are fixed for the check's life: a check that needs other
// ones is a new check, so one protocol never mixes two set-ups.
class AccuracyCheck {
public:
    enum class Phase {
        AsFound, // "До регулировки"
        AsLeft,  // "После регулировки"
    };

    enum class ToleranceUnit {
        Degrees,       // "°C"
        PercentOfSpan, // "% диапазона": of the working range's span
    };

    struct Tolerance {
        double value = 0.5;
        ToleranceUnit unit = ToleranceUnit::PercentOfSpan;
        bool operator==(const Tolerance &) const = default;
    };

    struct Header {
        QString serialNumber; // "Заводской номер": required, up to 32 characters
        QString verifier;     // "Поверитель"
        QString reference;    // "Эталон": the reference instrument
        QString conditions;   // "Условия"
        bool operator==(const Header &) const = default;
    };

    struct Method {
        Tolerance tolerance;
        QList<double> references; // °C, in the order they are measured
        int samples = 5;          // "#0" readings averaged at each point
        bool outputCheck = false; // the analog output is measured too
    };

    // The analog output at a point: volts or milliamperes by the output type.
    struct Output {
        double expected = 0;
        double measured = 0;
        double errorPercent = 0; // of full scale
        bool pass = false;
    };

    struct Point {
        double reference = 0;
        QList<double> readings;
        double mean = 0;
        double error = 0;        // mean - reference, °C
        double errorPercent = 0; // of the working range's span
        std::optional<Output> output;
        bool pass = false; // the input, and the output when checked, within tolerance
    };

    // One run through the points: the points measured so far, in order.
    struct Table {
        QList<Point> points;
        QDateTime finished; // when its last point was measured
    };

    static constexpr int MaxSerialNumberLength = MaxSerialLength;
    static constexpr int MaxSamples = 100;

    AccuracyCheck() = default;
    // port: the port the check is bound to, as the user knows it ("COM3
    // (/dev/ttyUSB0)").
    AccuracyCheck(const Header &header, const Configuration &configuration, const Method &method,
                  const QString &port = QString());

    // The reason a check cannot be made with these (the serial number, the
    // tolerance, the points against the sensor's range, the readings), or
    // nothing.
    static std::optional<QString> problem(const Header &header, const Configuration &configuration,
                                          const Method &method);

    const Header &header() const { return m_header; }
    // The header does not take part in the results; it may change any time.
    void setHeader(const Header &header) { m_header = header; }
    const Configuration &configuration() const { return m_configuration; }
    const Method &method() const { return m_method; }
    QString port() const { return m_port; }

    // The protocol's sequence number: the count of this unit's checks, kept
    // outside the check (the records database).
    std::optional<int> sequence() const { return m_sequence; }
    void setSequence(int sequence) { m_sequence = sequence; }
    // "20261216-12345-3": the date of the last table, the serial number,
    // and the sequence when it is known.
    QString protocolNumber() const;

    // The working range's span, max - min, °C.
    double span() const;
    double toleranceDegrees() const;
    double tolerancePercent() const; // of span
    // Judges the readings of a point: the spread (largest minus smallest)
    // may reach half the tolerance, no more.
    bool settled(const QList<double> &readings) const;
    // The figures of a point measured: mean, errors and verdict; the output
    // measured with the meter when the output is checked.
    Point evaluate(double reference, const QList<double> &readings,
                   std::optional<double> measuredOutput = std::nullopt) const;
    // The output the transducer should drive for a reference: full scale x
    // (reference - min) / (max - min), clamped to 0 .. full scale.
    double expectedOutput(double reference) const;

    // Starts the table of a phase afresh; it becomes the last table run.
    void beginTable(Phase phase);
    // Adds the next point's result to the table begun last.
    void record(const Point &point);
    const std::optional<Table> &table(Phase phase) const {
        return m_tables[phase == Phase::AsFound ? 0 : 1];
    }
    std::optional<Phase> lastPhase() const { return m_lastPhase; }
    bool complete(Phase phase) const;
    // The index of the point to measure next in the table begun last: the
    // first one not measured (the count of points when it is complete).
    int nextPoint() const;
    bool hasResults() const;
    // "Годен" (true) or "Не годен": the last table run, once complete.
    std::optional<bool> verdict() const;

    // The table of a phase as JSON: {"format": "vilan8-check", "version": 1,
    // "serial", "phase", "operator", "reference", "conditions", "tolerance":
    // {"value", "unit"}, "configuration": {profile}, "points": [{"reference",
    // "readings", "mean", "error", "errorPercent", "output": {"expected",
    // "measured", "errorPercent"} or null, "pass"}], "pass"}.
    QJsonObject toJson(Phase phase) const;

    // Helpers of the views.

    // 0, 25, 50, 75 and 100 % of the working range, rounded to 0.1 °C.
    static QList<double> defaultReferences(double workingMin, double workingMax);
    // The points as typed, one a row, read with the separator; the first
    // row that is not a number, lies outside the sensor's range or repeats
    // a point is refused with a message naming it.
    struct References {
        QList<double> values;
        QString error; // when refused
    };
    static References referencesFromTexts(const QStringList &rows, int rangeCode, QChar separator);
    // The same checks on numbers.
    static std::optional<QString> checkReferences(const QList<double> &references, int rangeCode,
                                                  QChar separator);
    // The first point given again, as checkReferences() says it: known
    // before any unit is read.
    static std::optional<QString> repeatedPoint(const QList<double> &references, QChar separator);

    static double fullScale(int outputType);   // 10 V, 5 mA, 20 mA
    static QString outputUnit(int outputType); // "В", "мА"
    static QString phaseTitle(Phase phase); // "До регулировки", "После регулировки"
    static QString phaseKey(Phase phase);        // "found", "left"
    static QString verdictText(bool pass);       // "Годен", "Не годен"
    static QString pointVerdictText(bool pass);  // "в допуске", "вне допуска"
    static QString unitText(ToleranceUnit unit); // "°C", "% диапазона"
    // Texts of the check's messages.
    static QString unsettledMessage(); // "Показания не установились"

private:
    bool within(double error, double limit) const;

    Header m_header;
    Configuration m_configuration;
    Method m_method;
    QString m_port;
    std::optional<int> m_sequence;
    std::array<std::optional<Table>, 2> m_tables;
    std::optional<Phase> m_lastPhase;
};
