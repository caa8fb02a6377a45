#pragma once

#include "check/referencestandard.h"
#include "check/uncertaintybudget.h"
#include "device/configuration.h"
#include "instruments/instrument.h"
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
        PercentOfSpan, // "% рабочего диапазона": of the working range's span
    };

    struct Tolerance {
        double value = 0.5;
        ToleranceUnit unit = ToleranceUnit::PercentOfSpan;
        bool operator==(const Tolerance &) const = default;
    };

    // Where the work was done.
    enum class Place {
        Unspecified,
        Laboratory, // "в лаборатории"
        OnSite,     // "на месте у заказчика", with the site's address
    };
    // The protocol's title, one of the few a laboratory chooses from.
    enum class Title {
        Check,        // "Протокол проверки точности преобразователя Вилан-8"
        Verification, // "Протокол поверки преобразователя Вилан-8"
        Calibration,  // "Протокол калибровки преобразователя Вилан-8"
        ErrorCheck,   // "Протокол проверки погрешности преобразователя Вилан-8"
    };
    static constexpr std::array AllTitles{Title::Check, Title::Verification, Title::Calibration,
                                          Title::ErrorCheck};
    // An instrument of the bench the check was made with, as it named
    // itself ("*IDN?").
    struct BenchInstrument {
        QString role; // "source" (the calibrator), "meter"
        InstrumentIdentity identity;
        QString address; // "ASRL3::INSTR"
        QString wiring;  // the source's: "thermocouple" or "copper"
        QJsonObject toJson() const;
        static std::optional<BenchInstrument> fromJson(const QJsonObject &object);
        // "Калибратор: FLUKE 5522A, зав. № 1234567 (ASRL3::INSTR), термопарный провод, ..."
        QString description() const;
        bool operator==(const BenchInstrument &) const = default;
    };

    struct Header {
        QString serialNumber; // "Заводской номер": required, up to 32 characters
        QString verifier;     // "Поверитель"
        QString reference;    // "Эталон": the reference instrument as text
        QString conditions;   // "Условия"
        // The laboratory's report: the standard from the register as it was
        // used, the customer, the method's name, the conditions as numbers
        // and why the check went on outside their limits.
        std::optional<ReferenceStandard> standard;
        QString customer;
        QString procedure;
        std::optional<double> ambient;  // °C
        std::optional<double> humidity; // % relative
        QString conditionsReason;
        // The laboratory as the settings file named it when the check began.
        QString laboratory;
        QString laboratoryAddress;
        // The report's items of the item and the work: when the item came
        // and in what condition, how to reach the customer, where the work
        // was done, what departed from the method, who else took part, the
        // title the laboratory chose, and whether the customer agreed to
        // the decision rule. Empty or default: not said.
        QDate received;
        QString itemCondition;
        QString customerContact;
        Place place = Place::Unspecified;
        QString siteAddress; // Place::OnSite
        QString deviations;
        QString providers;
        Title title = Title::Check;
        bool ruleAgreed = false;
        // The calibrator and the meter that identified themselves; none
        // when the reference was set by hand or by a hook.
        QList<BenchInstrument> instruments;
        bool operator==(const Header &) const = default;
    };
    // The header's items a bench may require ([Check] Require), by key;
    // requirementKeys() lists them in the order they are asked for.
    static const QStringList &requirementKeys();
    // "Дата получения" and the like, for messages.
    static QString requirementName(const QString &key);
    // The required items the header leaves unsaid, as requirementName() says them.
    static QStringList missingRequired(const Header &header, const QStringList &required);
    // "Не указаны обязательные для стенда поля: …; проверка не начата", or nothing.
    static std::optional<QString> requirementProblem(const Header &header,
                                                     const QStringList &required);

    // An on-site place without its address, a date of receipt after today;
    // or nothing.
    static std::optional<QString> itemsProblem(const Header &header, const QDate &today);

    static QString titleText(Title title); // "Протокол проверки точности преобразователя Вилан-8"
    static QString titleKey(Title title);  // "check", "verification", ...
    static std::optional<Title> titleFromKey(const QString &key);
    static QString placeKey(Place place); // "", "laboratory", "site"
    static std::optional<Place> placeFromKey(const QString &key);

    // Who authorised the protocol: filled before it is issued, not frozen
    // with the header.
    struct Authorisation {
        QString name;
        QString role;
        bool operator==(const Authorisation &) const = default;
    };

    // A calibration the journal holds for the unit between the two tables.
    struct Adjustment {
        QString kind;        // RecordKind::CalibrateInput and the like
        QStringList steps;   // "ноль", "усиление", or the output's name
        QDateTime time;      // of its last step
        bool failed = false; // a step that was refused or failed
        bool operator==(const Adjustment &) const = default;
    };
    // How a point's error and its uncertainty give the verdict.
    enum class DecisionRule {
        Simple,  // "Простое принятие": |error| <= tolerance
        Guarded, // "Принятие с защитной полосой": |error| <= tolerance - U
    };

    static constexpr double DefaultReadingResolution = 0.01; // °C
    // The step of the meter's reading of the output, V or mA.
    static constexpr double DefaultOutputResolution = 0.0001;

    struct Method {
        Tolerance tolerance;
        QList<double> references; // °C, in the order they are measured
        int samples = 5;          // "#0" readings averaged at each point
        bool outputCheck = false; // the analog output is measured too
        DecisionRule rule = DecisionRule::Simple;
        // The step of the transducer's reading, °C: a part of each point's
        // uncertainty.
        double readingResolution = DefaultReadingResolution;

        // The laboratory's budget. Its defaults are the model of checks
        // made before it: k = 2, the three terms, no "#4" a point.
        struct Budget {
            QList<UncertaintyContribution> contributions;
            // ν_eff at each point and k from it (off: k = 2); the output's
            // own resolution and the input's repeatability through the
            // scale; the budget's columns in the views.
            bool effectiveDegrees = false;
            double outputResolution = DefaultOutputResolution; // V or mA
            // U printed to two significant digits, rounded up, and judged so.
            bool twoDigits = false;
            // "#4" read after each point's readings.
            bool coldJunction = false;
            // The day the standard's drift is worked out to: the check's first.
            QDate day;
            bool operator==(const Budget &) const = default;
        };
        Budget budget;
    };
    // A new check's budget: ν_eff, the output's parts and "#4" a point.
    static Method::Budget newBudget();
    // Why the budget cannot be a check's: the contribution named, or the
    // output's resolution.
    static std::optional<QString> budgetProblem(const Method::Budget &budget);

    // The uncertainty of a point's figure (GUM, k = 2): its parts as
    // standard uncertainties, combined in quadrature, and expanded. The
    // input's in °C; the output's in its unit (V or mA).
    struct Uncertainty {
        double standard = 0;   // the reference standard's U / 2 (for the output, through its scale)
        double resolution = 0; // input: the reading's step / sqrt(12)
        double repeatability = 0; // input: the readings' standard deviation / sqrt(n)
        double meter = 0;         // output: the meter's U / 2
        double combined = 0;      // u
        // U = 2u, rounded up to its column's resolution; and in % (of the
        // working range's span for the input, of full scale for the
        // output), from it as shown, rounded up to the error's resolution.
        double expanded = 0;
        double expandedPercent = 0;
        // TUR: the tolerance over U, both in the tolerance's unit, cut to
        // two decimals (so that it never reads better than it is).
        double ratio = 0;
        // The budget's parts, in the figure's unit: the standard's drift and
        // each of the method's contributions; ν_eff (none: infinite) and k.
        double drift = 0;
        QList<double> contributions;
        std::optional<int> degrees;
        double k = 2;
        bool twoDigits = false; // U stated to two significant digits
    };
    // A TUR below this is flagged on its row.
    static constexpr double LowRatio = 4;

    // The analog output at a point: volts or milliamperes by the output type.
    // Its error is worked out from the expected and measured as shown.
    struct Output {
        double expected = 0;
        double measured = 0;
        double errorPercent = 0; // of full scale
        bool pass = false;       // the error, rounded as shown, within outputLimit() by the rule
        // Nothing without a standard, or without its meter of the output's unit
        // (uncertaintyMissing says which).
        std::optional<Uncertainty> uncertainty;
        QString uncertaintyMissing;
        QString reason; // why the rule fails it within outputLimit(), or nothing
        // Guarded: the limit the error is judged against, % (none: U ≥ limit).
        std::optional<double> acceptance;
        // A pass's chance that the true error is outside outputLimit().
        std::optional<double> risk;
    };

    // The figures as worked out; what is shown and judged is each rounded
    // to its column's resolution (CheckTableFormat::rounded()), and each
    // is worked out from the ones before it as shown.
    struct Point {
        double reference = 0;
        QList<double> readings;
        double mean = 0;
        double error = 0;        // mean as shown - reference, °C
        double errorPercent = 0; // error as shown, of the working range's span
        std::optional<Output> output;
        // The error in the tolerance's unit, rounded as shown, within the
        // tolerance as entered (Simple) or the tolerance less U (Guarded).
        bool inputPass = false;
        bool pass = false; // the input, and the output when checked, within tolerance
        // Nothing without a standard in the header: no check can say how
        // sure it is without its standard's uncertainty.
        std::optional<Uncertainty> uncertainty;
        QString inputReason; // why the rule fails it within the tolerance, or nothing
        // The cold junction's temperature read after the readings, °C.
        std::optional<double> coldJunction;
        // Guarded: the limit the error is judged against, in the
        // tolerance's unit (none: U ≥ tolerance).
        std::optional<double> acceptance;
        // A pass's chance (0..1) that the true error is outside the
        // tolerance, from the error and u (normal).
        std::optional<double> risk;
    };

    // One run through the points: the points measured so far, in order.
    struct Table {
        QList<Point> points;
        QDateTime started;  // when it was begun
        QDateTime finished; // when its last point was measured
    };

    static constexpr int MaxSerialNumberLength = MaxSerialLength;
    static constexpr int MaxSamples = 100;
    // The points a table takes: more than any method needs, few enough for
    // the protocol to stay a document one signs.
    static constexpr int MaxPoints = 100;

    AccuracyCheck() = default;
    // port: the port the check is bound to, as the user knows it ("COM3
    // (/dev/ttyUSB0)").
    AccuracyCheck(const Header &header, const Configuration &configuration, const Method &method,
                  const QString &port = QString());

    // The reason a check cannot be made with these (the serial number, the
    // tolerance, the points against the sensor's range, the readings, the
    // reading's resolution, the guarded rule without a standard), or
    // nothing.
    static std::optional<QString> problem(const Header &header, const Configuration &configuration,
                                          const Method &method);
    // The guarded rule without a standard to give U, or nothing: refused at
    // the start and for a header changed before the first reading.
    static std::optional<QString> ruleProblem(const Header &header, const Method &method);
    // A tolerance no transducer can need: in °C, wider than the widest
    // sensor's range in the catalogue; in %, above 100. Or not positive.
    static std::optional<QString> toleranceProblem(const Tolerance &tolerance);
    // The widest sensor's range in the catalogue, hi - lo, °C.
    static double widestSpan();

    const Header &header() const { return m_header; }
    // The header may change until the first reading; then it is frozen
    // with the check (CheckRunner keeps to that).
    void setHeader(const Header &header) { m_header = header; }
    bool headerFrozen() const { return m_frozen; }
    void freezeHeader() { m_frozen = true; }
    const Configuration &configuration() const { return m_configuration; }
    const Method &method() const { return m_method; }
    QString port() const { return m_port; }

    // The protocol's number, given when the check starts (BenchNumbers):
    // "K7QX2M-0042".
    void setProtocolNumber(const QString &number) { m_number = number; }
    // Without one: "20261216-12345-3", the date of the last table, the
    // serial number, and the sequence when it is known (protocols issued
    // before benches had codes).
    QString protocolNumber() const;
    std::optional<int> sequence() const { return m_sequence; }
    void setSequence(int sequence) { m_sequence = sequence; }
    // The protocol issued again after a change: "Изм. 1", "Изм. 2"; 0 for
    // the first issue.
    int revision() const { return m_revision; }
    void setRevision(int revision) { m_revision = revision; }

    // What an issue of the protocol says of itself: its date, and for a
    // revision what it replaces, why, and what changed.
    struct Issue {
        QDateTime time;          // of the first issue of this revision
        QString reason;          // a revision's
        int replaces = -1;       // the revision it replaces; -1: the first issue
        QStringList changed;     // as the protocol names them: "утвердивший", "таблица «…»"
        bool operator==(const Issue &) const = default;
    };
    const Issue &issue() const { return m_issue; }
    void setIssue(const Issue &issue) { m_issue = issue; }
    // "Изм. 1 от 04.01.2027: заменяет № K7QX2M-0042, Изм. 0; причина: …";
    // empty for the first issue.
    QString revisionText() const;

    const std::optional<Authorisation> &authorisation() const { return m_authorisation; }
    void setAuthorisation(const std::optional<Authorisation> &a) { m_authorisation = a; }
    // The calibrations between the tables, known once the as-left table
    // is begun: empty then means none was recorded.
    const std::optional<QList<Adjustment>> &adjustment() const { return m_adjustment; }
    void setAdjustment(const QList<Adjustment> &adjustment) { m_adjustment = adjustment; }
    // "Калибровка входа: ноль, усиление, 10:42; …", "не записана".
    QString adjustmentText() const;
    // "Иванов И. И., начальник лаборатории" read back: name, role; the
    // reason when one of them is missing.
    static std::optional<Authorisation> authorisationFromText(const QString &text,
                                                              QString *error = nullptr);

    // The limits of the conditions a check starts in without a reason.
    struct ConditionLimits {
        double ambientMin = 15;
        double ambientMax = 25;
        double humidityMin = 30;
        double humidityMax = 80;
        bool operator==(const ConditionLimits &) const = default;
    };
    // Why the header's conditions cannot start a check: a humidity that is
    // no relative humidity, a figure outside its limits with no reason
    // given. Nothing when they may.
    static std::optional<QString> conditionsProblem(const Header &header,
                                                    const ConditionLimits &limits);
    // The conditions outside their limits, as the protocol says them; empty
    // when inside.
    static QStringList conditionsOutside(const Header &header, const ConditionLimits &limits);
    const ConditionLimits &conditionLimits() const { return m_limits; }
    void setConditionLimits(const ConditionLimits &limits) { m_limits = limits; }
    // "Результаты относятся только к проверенному преобразователю."
    static QString closingStatement();

    // The working range's span, max - min, °C.
    double span() const;
    double toleranceDegrees() const;
    double tolerancePercent() const; // of span
    // The tolerance as the views say it: "±2 °C, то есть ±0,129 % рабочего
    // диапазона (1550 °C)" or "±0,5 % рабочего диапазона (1550 °C), то есть
    // ±7,75 °C"; the figure worked out is cut to the column's resolution.
    QString toleranceText(QChar separator) const;
    // The output's limit, % of full scale: the tolerance in % of the
    // working range as entered, or worked out from °C and cut to the
    // output error's resolution (the figures judged against it are
    // multiples of it, so the cut changes no verdict).
    double outputLimit() const;
    // The spread a point's readings may reach, °C: half the tolerance, cut
    // to the resolution as outputLimit().
    double spreadLimit() const;
    // The spread of readings (largest minus smallest), °C, rounded as shown.
    static double spread(const QList<double> &readings);
    // Judges the readings of a point: the spread may reach half the
    // tolerance, no more.
    bool settled(const QList<double> &readings) const;
    // Why the readings of a point are not temperatures, or nothing: a
    // reading outside the sensor's range by more than a tenth of its width.
    std::optional<QString> readingProblem(const QList<double> &readings, QChar separator) const;
    // Why an output reading is none, or nothing: off the output's scale
    // (0 .. full scale) by more than the full scale itself (a meter on the
    // wrong range, a slip of the keyboard); its figures stay finite.
    std::optional<QString> outputReadingProblem(double measured, QChar separator) const;
    // The figures of a point measured: mean, errors and verdict; the output
    // measured with the meter when the output is checked.
    Point evaluate(double reference, const QList<double> &readings,
                   std::optional<double> measuredOutput = std::nullopt) const;
    // The uncertainty of the input at a point of these readings, or nothing
    // without a standard.
    std::optional<Uncertainty> inputUncertainty(double reference,
                                                const QList<double> &readings) const;
    // The output's at a point, or nothing with the reason; readings: the
    // input's, for its repeatability through the scale.
    std::optional<Uncertainty> outputUncertainty(double reference, QString *missing,
                                                 const QList<double> &readings = {}) const;
    // U of the input in the tolerance's unit, as the rule and TUR take it.
    double judgedUncertainty(const Uncertainty &u) const;
    // The output the transducer should drive for a reference: full scale x
    // (reference - min) / (max - min), clamped to 0 .. full scale.
    double expectedOutput(double reference) const;

    // Starts the table of a phase afresh; it becomes the last table run.
    // The run before it, when it has points, is kept among runs().
    void beginTable(Phase phase);
    // A table measured earlier (read back from the journal), as the run of
    // its phase.
    void restoreTable(Phase phase, const Table &table);
    // Adds the next point's result to the table begun last.
    void record(const Point &point);
    const std::optional<Table> &table(Phase phase) const {
        return m_tables[phase == Phase::AsFound ? 0 : 1];
    }
    std::optional<Phase> lastPhase() const { return m_lastPhase; }
    // Every run of the phase's table that has points, oldest first; the
    // last one counts.
    QList<Table> runs(Phase phase) const;
    bool complete(Phase phase) const;
    // The index of the point to measure next in the table begun last: the
    // first one not measured (the count of points when it is complete).
    int nextPoint() const;
    bool hasResults() const;
    // The check's figures have uncertainties: its header names a standard.
    bool hasUncertainty() const { return m_header.standard.has_value(); }
    // ... and they come from the laboratory's budget, with ν_eff and k.
    bool hasBudget() const { return hasUncertainty() && m_method.budget.effectiveDegrees; }

    // The budget as the protocol tabulates it, once for the check: each
    // term with its standard uncertainty at its smallest and largest over
    // the points of the tables' last runs (°C, input).
    struct BudgetRow {
        QString name;
        QString distribution; // "нормальное (k = 2)", ..., "тип A"
        QString value;        // as entered: "0,2 °C"
        double sensitivity = 1;
        std::optional<double> degrees; // none: infinite
        double smallest = 0;
        double largest = 0;
    };
    QList<BudgetRow> budgetRows(QChar separator) const;
    // ν_eff and k over those points: smallest and largest (ν none: infinite).
    struct CoverageRange {
        std::optional<int> fewestDegrees;
        std::optional<int> mostDegrees;
        double smallestK = 2;
        double largestK = 2;
        bool any = false;
    };
    CoverageRange coverageRange() const;
    // "расширенная неопределённость при k = 2,43, вероятность охвата около 95 %"
    QString coverageSentence(QChar separator) const;

    // "Годен" (true) or "Не годен": the last table run, once complete.
    std::optional<bool> verdict() const;

    // The table of a phase as JSON: {"format": "vilan8-check", "version": 1,
    // "serial", "phase", "operator", "reference", "conditions", "tolerance":
    // {"value", "unit"}, "configuration": {profile}, "points": [{"reference",
    // "readings", "mean", "error", "errorPercent", "output": {"expected",
    // "measured", "errorPercent", "pass"} or null, "inputPass", "pass"}],
    // "pass"}. The figures rounded as the views show them. Besides: "rule":
    // "simple" or "guarded", "readingResolution", "standard": the header's
    // (ReferenceStandard::toJson()) or null; a point's "U" (°C),
    // "UPercent", "TUR", "uncertainty": {"standard", "resolution",
    // "repeatability", "combined"} and "inputReason", the output's "U",
    // "UPercent", "TUR", "uncertainty": {"meter", "standard", "combined"},
    // "uncertaintyMissing" and "reason"; null where not worked out. With the
    // laboratory's budget: "budget": {"contributions": [...], "effectiveDegrees",
    // "outputResolution", "twoDigits", "coldJunction", "day"}, a point's and
    // its output's "k", "dof" (null: infinite), "uncertaintyDrift",
    // "uncertaintyContributions", "acceptance", "risk" (%); a point's
    // "coldJunction" when it was read.
    QJsonObject toJson(Phase phase) const;
    // The check as such a table of it tells (its method, header, number,
    // port and the table as its phase's only run, the header frozen); the
    // reason when it is not one.
    static std::optional<AccuracyCheck> fromJson(const QJsonObject &table, Phase *phase = nullptr,
                                                 QString *error = nullptr);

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
    // More points than a table takes, as checkReferences() says it: known
    // before any unit is read.
    static std::optional<QString> pointCountProblem(qsizetype count);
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
    static QString unitText(ToleranceUnit unit); // "°C", "% рабочего диапазона"
    static QString ruleName(DecisionRule rule);  // "Простое принятие", ...
    // The rule in one sentence, as the protocol states it.
    static QString ruleSentence(DecisionRule rule);
    static QString ruleKey(DecisionRule rule);                                // "simple", "guarded"
    static QString readingResolutionText(double resolution, QChar separator); // "0,01 °C"
    static std::optional<DecisionRule> ruleFromKey(const QString &key);
    // A verdict with the reason the rule gave it: "вне допуска (U ≥ допуска)".
    static QString pointVerdictText(bool pass, const QString &reason);
    // Texts of the check's messages.
    static QString unsettledMessage(); // "Показания не установились"

private:
    Header m_header;
    Configuration m_configuration;
    Method m_method;
    QString m_port;
    std::optional<int> m_sequence;
    QString m_number;
    int m_revision = 0;
    bool m_frozen = false;
    std::optional<Authorisation> m_authorisation;
    Issue m_issue;
    std::optional<QList<Adjustment>> m_adjustment;
    ConditionLimits m_limits;
    std::array<std::optional<Table>, 2> m_tables;
    std::array<QList<Table>, 2> m_earlier; // runs before the last
    std::optional<Phase> m_lastPhase;
};
