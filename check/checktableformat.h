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
        Csv,      // both tables, a line a point: every digit, a point for the separator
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
        OutputExpected,
        OutputMeasured,
        OutputError, // % of full scale
        Verdict,
    };

    // The columns of a view, in order. The output's are there when the
    // output is checked; the window (to hide them) and the CSV (empty)
    // always have them.
    static QList<Column> columns(View view, bool output);
    static bool isOutput(Column column);
    // The heading of a column in a view (rich text in the protocol's); unit:
    // the output's, AccuracyCheck::outputUnit().
    static QString heading(Column column, View view, const QString &unit);
    static QStringList headings(View view, bool output, const QString &unit);

    // A figure of the column with its decimals: the same pattern wherever
    // the views show that quantity (the reference asked for, a reading, the
    // output expected, a spread in °C as an error).
    static QString number(Column column, double value, QChar separator);
    // The cell of a point measured, the index-th of its table; empty in
    // the output's columns when the point has no output. In the CSV every
    // digit with a point; elsewhere the column's decimals with separator.
    static QString cell(Column column, View view, const AccuracyCheck::Point &point, int index,
                        AccuracyCheck::Phase phase, QChar separator);
    // The tables run, as RFC 4180 CSV: a heading line, then one line a
    // point measured, the readings of a point in one field.
    static QByteArray csv(const AccuracyCheck &check);
};
