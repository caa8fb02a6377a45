#pragma once

#include "check/accuracycheck.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The accuracy check's table of results as each view renders it: the
// window, the terminal, the protocol on paper and the CSV file. Columns,
// headings, units and the decimals of every figure are defined here once;
// the views only lay the cells out.
class CheckTableFormat {
public:
    enum class View {
        Window,   // every point of the method, the output's columns always there
        Terminal, // the points measured, in aligned columns
        Protocol, // the signed protocol: rich text, headings on two lines
        Csv,      // both tables, a line a point, under the check's particulars
    };

    enum class CsvDialect {
        Plain, // RFC 4180: ',' between fields, a point in numbers
        Excel, // as a spreadsheet with a decimal comma reads it: ';', a comma, a BOM
    };

    // In the order the views show them.
    enum class Column {
        Table,     // the phase's title
        Number,    // of the point, from 1
        Reference, // °C
        Readings,  // every reading of the point, °C
        Mean,
        Error,
        ErrorPercent, // of the working range's span
        ColdJunction, // "#4" after the readings, °C (budget)
        // The input's uncertainty, °C: its parts (CSV), U and TUR.
        UncertaintyStandard,
        UncertaintyResolution,
        UncertaintyRepeatability,
        UncertaintyCombined,
        Uncertainty,
        // The budget's: U in % of the working range, k, ν_eff, the guarded
        // rule's acceptance limit (the tolerance's unit), the false-accept risk.
        UncertaintyPercent,
        Coverage,
        Degrees,
        Ratio,
        Acceptance,
        Risk,
        OutputExpected,
        OutputMeasured,
        OutputError,       // % of full scale
        OutputUncertainty, // U, V or mA
        OutputUncertaintyPercent, // budget: U, % of full scale
        OutputRatio,
        OutputAcceptance, // budget: the guarded rule's limit, %
        InputVerdict, // the input's own "в допуске" / "вне допуска" (CSV, protocol)
        OutputVerdict, // the output's (CSV, protocol)
        Verdict,       // the point's: with the output, the input's and the output's
    };

    // The columns of a view, in order. The output's are there when the
    // output is checked; the window (to hide them) and the CSV (empty)
    // always have them. The protocol shows the input's and the output's
    // verdicts in place of the point's when the output is checked. The
    // uncertainty's are there when the check works it out (it has a
    // standard): a check without one reads as before.
    // The budget's columns are there when the check has its budget
    // (AccuracyCheck::hasBudget()).
    static QList<Column> columns(View view, bool output, bool uncertainty = false,
                                 bool budget = false);
    static bool isOutput(Column column);
    static bool isUncertainty(Column column);
    static bool isBudget(Column column);

    // Every figure of a column has one resolution: decimals places (°C and
    // % to 0.001, V and mA to 0.0001), on every row. What is shown, judged,
    // and written to the JSON is the figure rounded to it, half away from
    // zero.
    static int decimals(Column column);
    static double rounded(Column column, double value);
    // A limit worked out by arithmetic, cut toward zero to the resolution.
    static double truncated(Column column, double value);
    // An uncertainty, never stated smaller than it is: up to the resolution
    // (a binary tail under it is no part of the figure).
    static double roundedUp(Column column, double value);
    // The column whose figure is judged against a tolerance in this unit:
    // the error in °C, or in % of the working range.
    static Column decidingColumn(AccuracyCheck::ToleranceUnit unit);
    // The heading of a column in a view (rich text in the protocol's); unit:
    // the output's, AccuracyCheck::outputUnit().
    static QString heading(Column column, View view, const QString &unit);
    static QStringList headings(View view, bool output, const QString &unit,
                                bool uncertainty = false, bool budget = false);
    // U as printed: to two significant digits when the method says so.
    static QString uncertaintyText(Column column, const AccuracyCheck::Uncertainty &u, double value,
                                   QChar separator);

    // A figure of the column with its decimals, fixed-point, never "-0":
    // the same wherever the views show that quantity (the reference asked
    // for, a reading, the output expected, a spread in °C as an error).
    static QString number(Column column, double value, QChar separator);
    // A reference as the engineer sets it (the points, a prompt, a point's
    // place in a message): its own digits, one decimal at least, up to the
    // reference column's resolution: "20.0", "250.25".
    static QString reference(double value, QChar separator);
    // The cell of a point measured, the index-th of its table; empty in
    // the output's columns when the point has no output. A verdict in
    // the protocol is rich text, on one line, bold when it fails; with the
    // reason the guarded rule gave it. An uncertainty not worked out is
    // "—" (empty in the CSV); a TUR below 4 reads "2.50 < 4" (bold on
    // paper, where the output's TUR has no column and a low one marks its
    // U: "0.0060*").
    static QString cell(Column column, View view, const AccuracyCheck::Point &point, int index,
                        AccuracyCheck::Phase phase, QChar separator);
    // The budget once for the check, as every view tabulates it: a heading
    // row, then a row a term (name, distribution, value, sensitivity,
    // degrees of freedom, u at its smallest and largest over the points,
    // °C); "∞" for infinite degrees. Empty without a budget.
    static QList<QStringList> budgetTable(const AccuracyCheck &check, QChar separator);
    // "ν эфф 7 … ∞; k 2,00 … 2,43", over the points.
    static QString coverageRangeText(const AccuracyCheck &check, QChar separator);
    // The tables run, as CSV: the check's particulars a line each (name,
    // value: "Протокол", "Заводской номер", "Начало", "Конец", "Допуск",
    // "Поверитель", "Эталон", "Условия"; the laboratory's report where
    // given, "Лаборатория" to "Утвердил"; with the uncertainty "Правило
    // принятия решения", "Разрешение отсчёта"), an empty line, a heading line,
    // then one line a point measured, the readings of a point in one field.
    static QByteArray csv(const AccuracyCheck &check, CsvDialect dialect = CsvDialect::Plain);
};
