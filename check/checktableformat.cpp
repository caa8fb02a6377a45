/*
 * Turns the points of an accuracy check into headings and cell texts for a window, a terminal, a
 * printed protocol and a CSV file. One fixed list gives the order of the columns, and one table of
 * formats gives their decimals and their heading by view; an empty heading keeps a column out of
 * that view. A cell goes from the point to an optional figure, then to rounding and text, with
 * signs for what has no figure. The CSV export puts the check's particulars first and then the
 * points, built from the same columns and cells. Nothing is kept between calls, so headings and
 * rows line up only when they are asked for with the same flags.
 */
#include "check/checktableformat.h"

#include "platform/csv.h"
#include "platform/numbers.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using Column = CheckTableFormat::Column;
using View = CheckTableFormat::View;

// The order here is the order on screen, on paper and in the file, since columns() walks this list
// and only leaves items out. A new column must be added here as well as in format(), or no view
// shows it. Table has to stay first: csv() writes the number of a repeated run into field 0 of the
// row.
constexpr std::array kColumns{Column::Table,
                              Column::Number,
                              Column::Reference,
                              Column::Readings,
                              Column::Mean,
                              Column::Error,
                              Column::ErrorPercent,
                              Column::ColdJunction,
                              Column::UncertaintyStandard,
                              Column::UncertaintyResolution,
                              Column::UncertaintyRepeatability,
                              Column::UncertaintyCombined,
                              Column::Uncertainty,
                              Column::UncertaintyPercent,
                              Column::Coverage,
                              Column::Degrees,
                              Column::Ratio,
                              Column::Acceptance,
                              Column::Risk,
                              Column::OutputExpected,
                              Column::OutputMeasured,
                              Column::OutputError,
                              Column::OutputUncertainty,
                              Column::OutputUncertaintyPercent,
                              Column::OutputRatio,
                              Column::OutputAcceptance,
                              Column::InputVerdict,
                              Column::OutputVerdict,
                              Column::Verdict};

// °C and % to a thousandth: the readings come in hundredths, and a mean of
// several has a digit more; V and mA to a ten-thousandth, the meter's
// resolution on the 10 V and 20 mA ranges.
constexpr int kFine = 3;
constexpr int kOutput = 4;
// The parts of an uncertainty a digit finer than U; a ratio to hundredths.
constexpr int kPart = 4;
constexpr int kRatio = 2;
// A false-accept risk in percent, to a tenth.
constexpr int kRisk = 1;

// Stands in a window, terminal or protocol cell for an uncertainty figure the point lacks. The CSV
// leaves such a cell empty instead, so that a numeric column holds no dash.
const QString kNotWorkedOut = QStringLiteral("—");

// The headings are picked by the view's numeric value, so their order has to follow the order of
// the View enumerators. The protocol's headings are rich text and may hold tags such as <br>, the
// others are plain.
struct ColumnFormat {
    int decimals = -1; // -1: not a figure
    // By view (Window, Terminal, Protocol, Csv); empty: not in that view.
    // %1 is the output's unit.
    std::array<QString, 4> headings;
};

// Built anew on each call and returned by value. Verdict leaves the switch and takes the shared
// return at the end, so a column added to the enumeration without a case of its own would come out
// under the verdict's heading.
ColumnFormat format(Column column) {
    switch (column) {
    case Column::Table:
        return {-1, {QString(), QString(), QString(), QStringLiteral("Таблица")}};
    case Column::Number:
        return {-1, {QString(), QStringLiteral("№"), QStringLiteral("№"), QStringLiteral("Точка")}};
    case Column::Reference:
        return {kFine,
                {QStringLiteral("Эталон, °C"), QStringLiteral("Эталон, °C"),
                 QStringLiteral("Эталон,<br>°C"), QStringLiteral("Эталон, °C")}};
    case Column::Readings:
        return {kFine, {QString(), QString(), QString(), QStringLiteral("Показания, °C")}};
    case Column::Mean:
        return {kFine,
                {QStringLiteral("Среднее, °C"), QStringLiteral("Среднее, °C"),
                 QStringLiteral("Среднее,<br>°C"), QStringLiteral("Среднее, °C")}};
    case Column::Error:
        return {kFine,
                {QStringLiteral("Погрешн., °C"), QStringLiteral("Погрешность, °C"),
                 QStringLiteral("Погрешн.,<br>°C"), QStringLiteral("Погрешность, °C")}};
    case Column::ErrorPercent:
        return {kFine,
                {QStringLiteral("Погрешн., %"), QStringLiteral("Погрешность, %"),
                 QStringLiteral("Погрешн.,<br>% раб. диап."),
                 QStringLiteral("Погрешность, % рабочего диапазона")}};
    case Column::OutputExpected:
        // The %1 stays in the text here and is filled by heading() with the output's unit.
        // OutputError below has no such mark, because it is a percentage whatever the output is.
        return {kOutput,
                {QStringLiteral("Выход ожид., %1"), QStringLiteral("Выход ожид., %1"),
                 QStringLiteral("Выход<br>ожид., %1"), QStringLiteral("Выход ожидаемый, %1")}};
    case Column::OutputMeasured:
        return {kOutput,
                {QStringLiteral("Выход изм., %1"), QStringLiteral("Выход изм., %1"),
                 QStringLiteral("Выход<br>изм., %1"), QStringLiteral("Выход измеренный, %1")}};
    case Column::OutputError:
        return {kFine,
                {QStringLiteral("Выход, %"), QStringLiteral("Выход, %"),
                 QStringLiteral("Погрешн.<br>выхода, %"), QStringLiteral("Погрешность выхода, %")}};
    case Column::UncertaintyStandard:
        return {kPart, {QString(), QString(), QString(), QStringLiteral("u эталона, °C")}};
    case Column::UncertaintyResolution:
        return {kPart, {QString(), QString(), QString(), QStringLiteral("u разрешения, °C")}};
    case Column::UncertaintyRepeatability:
        return {kPart, {QString(), QString(), QString(), QStringLiteral("u повторяемости, °C")}};
    case Column::UncertaintyCombined:
        return {kPart, {QString(), QString(), QString(), QStringLiteral("u суммарная, °C")}};
    case Column::Uncertainty:
        // The CSV heading's " (k = 2)" is cut out by headings() when the check has a budget, by an
        // exact match of that text with its leading blank. A change of wording here or in
        // OutputUncertainty needs the same change there.
        return {kFine,
                {QStringLiteral("U, °C"), QStringLiteral("U, °C"), QStringLiteral("U,<br>°C"),
                 QStringLiteral("U (k = 2), °C")}};
    case Column::Ratio:
        return {kRatio,
                {QStringLiteral("TUR"), QStringLiteral("TUR"), QStringLiteral("TUR"),
                 QStringLiteral("TUR")}};
    case Column::OutputUncertainty:
        return {kOutput,
                {QStringLiteral("U выхода, %1"), QStringLiteral("U выхода, %1"),
                 QStringLiteral("U<br>выхода, %1"), QStringLiteral("U выхода (k = 2), %1")}};
    case Column::OutputRatio:
        // The empty third heading keeps the output's ratio off the paper. cell() makes up for it
        // by marking the output's U with an asterisk when the ratio is low.
        return {kRatio,
                {QStringLiteral("TUR выхода"), QStringLiteral("TUR выхода"), QString(),
                 QStringLiteral("TUR выхода")}};
    case Column::ColdJunction:
        return {kFine,
                {QStringLiteral("ХС, °C"), QStringLiteral("ХС, °C"), QStringLiteral("ХС,<br>°C"),
                 QStringLiteral("Температура холодного спая, °C")}};
    case Column::UncertaintyPercent:
        return {kFine,
                {QStringLiteral("U, %"), QStringLiteral("U, %"), QStringLiteral("U,<br>%"),
                 QStringLiteral("U, % рабочего диапазона")}};
    case Column::Coverage:
        return {kRatio,
                {QStringLiteral("k"), QStringLiteral("k"), QStringLiteral("k"),
                 QStringLiteral("k")}};
    case Column::Degrees:
        // No decimals, so pattern() gives a plain "0". Infinite degrees have no number at all and
        // are written by cell() as a sign.
        return {0,
                {QStringLiteral("ν эфф"), QStringLiteral("ν эфф"),
                 QStringLiteral("ν<sub>эфф</sub>"), QStringLiteral("ν эфф")}};
    case Column::Acceptance:
        return {kFine,
                {QStringLiteral("Предел приёмки"), QStringLiteral("Предел приёмки"),
                 QStringLiteral("Предел<br>приёмки"),
                 QStringLiteral("Предел приёмки (в единицах допуска)")}};
    case Column::Risk:
        return {kRisk,
                {QStringLiteral("Риск, %"), QStringLiteral("Риск, %"), QStringLiteral("Риск,<br>%"),
                 QStringLiteral("Риск ложной приёмки, %")}};
    case Column::OutputUncertaintyPercent:
        return {kFine,
                {QStringLiteral("U выхода, %"), QStringLiteral("U выхода, %"),
                 QStringLiteral("U<br>выхода, %"), QStringLiteral("U выхода, %")}};
    case Column::OutputAcceptance:
        return {kFine,
                {QStringLiteral("Предел приёмки выхода, %"),
                 QStringLiteral("Предел приёмки выхода, %"), QStringLiteral("Предел<br>выхода, %"),
                 QStringLiteral("Предел приёмки выхода, %")}};
    case Column::InputVerdict:
        // Window and terminal have no heading for the separate verdicts; there the Verdict column
        // names both in one cell, through verdictCell().
        return {-1,
                {QString(), QString(), QStringLiteral("Результат<br>входа"),
                 QStringLiteral("Результат входа")}};
    case Column::OutputVerdict:
        return {-1,
                {QString(), QString(), QStringLiteral("Результат<br>выхода"),
                 QStringLiteral("Результат выхода")}};
    case Column::Verdict:
        break;
    }
    const QString verdict = QStringLiteral("Результат");
    return {-1, {verdict, verdict, verdict, verdict}};
}

// Fixed places, so that the figures of a column line up: 3 gives "0.000", 0 gives "0" without a
// point.
QString pattern(int decimals) {
    return decimals > 0 ? QStringLiteral("0.") + QString(decimals, QLatin1Char('0'))
                        : QStringLiteral("0");
}

// The point's verdict: the input's alone, or the input's and the output's
// each named (the CSV has a column for each).
QString verdictCell(const AccuracyCheck::Point &p, View view) {
    if (view == View::Csv)
        return AccuracyCheck::pointVerdictText(p.pass);
    if (!p.output)
        return AccuracyCheck::pointVerdictText(p.pass, p.inputReason);
    // Both texts go into one arg() call, which replaces the marks in a single pass. With two
    // chained calls a "%2" inside the first text would be taken for the second mark.
    return QStringLiteral("вход: %1; выход: %2")
            .arg(AccuracyCheck::pointVerdictText(p.inputPass, p.inputReason),
                 AccuracyCheck::pointVerdictText(p.output->pass, p.output->reason));
}

// The uncertainty a column shows, when the point has it.
const AccuracyCheck::Uncertainty *uncertaintyOf(Column column, const AccuracyCheck::Point &p) {
    // The pointer leads into the point itself, so it is good only while the point lives and is not
    // changed. An output column gives null both for a point without an output and for an output
    // without an uncertainty.
    if (CheckTableFormat::isOutput(column))
        return p.output && p.output->uncertainty ? &*p.output->uncertainty : nullptr;
    return p.uncertainty ? &*p.uncertainty : nullptr;
}

// On paper a verdict keeps to one line, and a failure stands out; the
// reason the rule gave it goes on a line of its own.
// A reason may wrap at its blanks.
QString onOneLine(const QString &text) {
    // Escaping comes first. The other way round, the ampersand of each &nbsp; would itself be
    // escaped and the entity would be printed as text.
    return text.toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
}

// Only the verdict gets the unbreakable blanks; the reason is just escaped, so a long one can wrap
// within its column. A failed verdict with a reason becomes <b>verdict</b><br>(reason), the reason
// outside the bold.
QString onPaper(const QString &verdict, bool pass, const QString &reason = QString()) {
    QString text = onOneLine(verdict);
    text = pass ? text : QStringLiteral("<b>%1</b>").arg(text);
    if (!reason.isEmpty())
        text += QStringLiteral("<br>(%1)").arg(reason.toHtmlEscaped());
    return text;
}

// A point's verdict on paper: the input's alone, or each named.
QString verdictOnPaper(const AccuracyCheck::Point &p) {
    // With an output the two reasons stay inside the verdict's text, since a single reason line
    // below could not tell whose it is. The whole cell is bold when the point fails, even if just
    // one of the two parts did. columns() drops this column from a protocol with an output, so
    // there the separate verdict columns normally take its place.
    if (!p.output)
        return onPaper(AccuracyCheck::pointVerdictText(p.pass), p.pass, p.inputReason);
    return onPaper(QStringLiteral("вход: %1; выход: %2")
                           .arg(AccuracyCheck::pointVerdictText(p.inputPass, p.inputReason),
                                AccuracyCheck::pointVerdictText(p.output->pass, p.output->reason)),
                   p.pass);
}

// An invalid time gives an empty text. In the CSV the "Начало" and "Конец" lines then keep their
// label with nothing after it, while the optional lines are left out.
QString dateTimeText(const QDateTime &time) {
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// The figure of a point in a column, when it has one.
std::optional<double> figure(Column column, const AccuracyCheck::Point &p) {
    // Works out numbers only; texts such as verdicts, readings and the point's number are made in
    // cell() before it gets here. No value means the point has nothing for this column, and cell()
    // decides between a blank, a dash and the infinity sign.
    switch (column) {
    case Column::Reference:
        return p.reference;
    case Column::Mean:
        return p.mean;
    case Column::Error:
        return p.error;
    case Column::ErrorPercent:
        return p.errorPercent;
    case Column::OutputExpected:
        return p.output ? std::optional(p.output->expected) : std::nullopt;
    case Column::OutputMeasured:
        return p.output ? std::optional(p.output->measured) : std::nullopt;
    case Column::OutputError:
        return p.output ? std::optional(p.output->errorPercent) : std::nullopt;
    case Column::ColdJunction:
        return p.coldJunction;
    case Column::Acceptance:
        return p.acceptance;
    case Column::Risk:
        // The risk is held as a fraction and shown in percent: 0.025 becomes 2.5.
        return p.risk ? std::optional(*p.risk * 100) : std::nullopt;
    case Column::OutputAcceptance:
        return p.output ? p.output->acceptance : std::nullopt;
    case Column::UncertaintyPercent:
    case Column::OutputUncertaintyPercent:
    case Column::Coverage:
    case Column::Degrees: {
        // The input's or the output's uncertainty according to the column, so the percent figure
        // of both can share the last return of this branch.
        const AccuracyCheck::Uncertainty *u = uncertaintyOf(column, p);
        if (!u)
            return std::nullopt;
        if (column == Column::Coverage)
            return u->k;
        // Empty here with an uncertainty present means infinitely many degrees, not a figure that
        // is lacking. cell() relies on that difference to write "∞".
        if (column == Column::Degrees)
            return u->degrees ? std::optional(double(*u->degrees)) : std::nullopt;
        return u->expandedPercent;
    }
    case Column::UncertaintyStandard:
    case Column::UncertaintyResolution:
    case Column::UncertaintyRepeatability:
    case Column::UncertaintyCombined:
    case Column::Uncertainty:
    case Column::Ratio:
    case Column::OutputUncertainty:
    case Column::OutputRatio: {
        // One branch serves the input's and the output's columns, since uncertaintyOf() has
        // already chosen the right set. Ratio and OutputRatio therefore read the same field, and
        // the default below is the expanded uncertainty of either.
        const AccuracyCheck::Uncertainty *u = uncertaintyOf(column, p);
        if (!u)
            return std::nullopt;
        switch (column) {
        case Column::UncertaintyStandard:
            return u->standard;
        case Column::UncertaintyResolution:
            return u->resolution;
        case Column::UncertaintyRepeatability:
            return u->repeatability;
        case Column::UncertaintyCombined:
            return u->combined;
        case Column::Ratio:
        case Column::OutputRatio:
            return u->ratio;
        default:
            return u->expanded;
        }
    }
    default:
        return std::nullopt;
    }
}

} // namespace

// A column has to pass every test below to be shown. Whoever builds rows from this list should
// pass the same flags to headings(), or the texts move against the columns.
QList<CheckTableFormat::Column> CheckTableFormat::columns(View view, bool output, bool uncertainty,
                                                          bool budget) {
    // The window and the CSV keep the output's columns even for a check without an output, so
    // their layout does not depend on it; the cells are blank then. Terminal and protocol drop
    // them.
    const bool outputShown = output || view == View::Window || view == View::Csv;
    QList<Column> shown;
    for (const Column column : kColumns) {
        if (format(column).headings.at(size_t(view)).isEmpty())
            continue;
        if (isOutput(column) && !outputShown)
            continue;
        if (isUncertainty(column) && !uncertainty)
            continue;
        // The test on uncertainty matters for ColdJunction: it belongs to the budget but not to
        // isUncertainty(), so the line above does not stop it. The other budget columns have
        // already been left out there.
        if (isBudget(column) && !(budget && uncertainty))
            continue;
        // On paper the input's and the output's verdicts take a column each
        // when there is an output, one line a row.
        if (view == View::Protocol &&
            (column == Column::InputVerdict ? !output : column == Column::Verdict && output))
            continue;
        shown.append(column);
    }
    return shown;
}

// Besides hiding columns, this decides in uncertaintyOf() which uncertainty is read and in cell()
// whether a point without an output gets a blank. An output column left out here would show the
// input's figures.
bool CheckTableFormat::isOutput(Column column) {
    return column == Column::OutputExpected || column == Column::OutputMeasured ||
           column == Column::OutputError || column == Column::OutputUncertainty ||
           column == Column::OutputRatio || column == Column::OutputVerdict ||
           column == Column::OutputUncertaintyPercent || column == Column::OutputAcceptance;
}

// What is shown only for a check with a budget. ColdJunction is the one member that
// isUncertainty() lacks, so a point without a cold junction temperature gets a blank cell and not
// a dash.
bool CheckTableFormat::isBudget(Column column) {
    switch (column) {
    case Column::ColdJunction:
    case Column::UncertaintyPercent:
    case Column::Coverage:
    case Column::Degrees:
    case Column::Acceptance:
    case Column::Risk:
    case Column::OutputUncertaintyPercent:
    case Column::OutputAcceptance:
        return true;
    default:
        return false;
    }
}

// Also rules the dash: a column listed here shows "—" outside the CSV when its figure is lacking,
// any other column shows nothing. Budget columns that are figures of an uncertainty must be in
// both lists.
bool CheckTableFormat::isUncertainty(Column column) {
    switch (column) {
    case Column::UncertaintyStandard:
    case Column::UncertaintyResolution:
    case Column::UncertaintyRepeatability:
    case Column::UncertaintyCombined:
    case Column::Uncertainty:
    case Column::Ratio:
    case Column::OutputUncertainty:
    case Column::OutputRatio:
    case Column::UncertaintyPercent:
    case Column::Coverage:
    case Column::Degrees:
    case Column::Acceptance:
    case Column::Risk:
    case Column::OutputUncertaintyPercent:
    case Column::OutputAcceptance:
        return true;
    default:
        return false;
    }
}

// Columns that are no figure hold -1; they count as 0 here, so that rounding and pattern() never
// get a negative number of places.
int CheckTableFormat::decimals(Column column) {
    return std::max(0, format(column).decimals);
}

// The same rounding that number() prints, so a caller who compares figures can work with the value
// the reader sees.
double CheckTableFormat::rounded(Column column, double value) {
    return roundToDecimals(value, decimals(column));
}

double CheckTableFormat::truncated(Column column, double value) {
    return truncateToDecimals(value, decimals(column));
}

// Rounds up to the column's places without being misled by binary remainders. With three places
// 0.1231 is cut to 0.123, which is less, so a step of 0.001 is added and 0.124 comes out. A
// computed 0.1230000000000004 is first held to twelve places as 0.123, equals its cut and stays
// 0.123; without that step it would become 0.124.
double CheckTableFormat::roundedUp(Column column, double value) {
    const int places = decimals(column);
    // Nine places further: what arithmetic leaves beyond them is its own.
    const double held = roundToDecimals(value, places + 9);
    const double cut = truncateToDecimals(held, places);
    // The sum is rounded once more, because adding a power of ten in binary can leave a tail of
    // its own.
    return cut >= held ? cut : roundToDecimals(cut + std::pow(10.0, -places), places);
}

// The column whose figure is held against the tolerance: degrees for a tolerance in degrees,
// otherwise percent.
CheckTableFormat::Column CheckTableFormat::decidingColumn(AccuracyCheck::ToleranceUnit unit) {
    return unit == AccuracyCheck::ToleranceUnit::Degrees ? Column::Error : Column::ErrorPercent;
}

// The mark is looked for first, because QString::arg() on a text without one changes nothing but
// prints a warning for each such heading.
QString CheckTableFormat::heading(Column column, View view, const QString &unit) {
    const QString text = format(column).headings.at(size_t(view));
    return text.contains(QLatin1String("%1")) ? text.arg(unit) : text;
}

QStringList CheckTableFormat::headings(View view, bool output, const QString &unit,
                                       bool uncertainty, bool budget) {
    QStringList texts;
    // Walks the same list as the rows do, so text and column share an index as long as the flags
    // agree.
    for (const Column column : columns(view, output, uncertainty, budget)) {
        QString text = heading(column, view, unit);
        // With the budget k is the point's own, in its column.
        if (budget)
            text.remove(QStringLiteral(" (k = 2)"));
        texts.append(text);
    }
    return texts;
}

// The value is rounded before it is formatted, so the printed digits are those of rounded() and do
// not hang on how the formatter would round.
QString CheckTableFormat::number(Column column, double value, QChar separator) {
    return formatFloat(pattern(decimals(column)), rounded(column, value), separator);
}

// With the column's three decimals the pattern is "0.0##": one fixed place and two optional ones,
// so a whole reference is not drawn out to thousandths as it is by number().
QString CheckTableFormat::reference(double value, QChar separator) {
    return formatFloat(QStringLiteral("0.0") + QString(decimals(Column::Reference) - 1, '#'),
                       rounded(Column::Reference, value), separator);
}

// Columns that are text are answered in the first switch; the rest go through figure(). The index
// counts from zero within its table and is shown from one. Only the protocol gets rich text, so
// its cells must not be shown as plain text, nor the others' as markup.
QString CheckTableFormat::cell(Column column, View view, const AccuracyCheck::Point &point,
                               int index, AccuracyCheck::Phase phase, QChar separator) {
    const bool file = view == View::Csv;
    switch (column) {
    case Column::InputVerdict:
        return view == View::Protocol
                       ? onPaper(AccuracyCheck::pointVerdictText(point.inputPass), point.inputPass,
                                 point.inputReason)
                       : AccuracyCheck::pointVerdictText(point.inputPass, point.inputReason);
    case Column::OutputVerdict:
        // A point without an output has no output verdict, and the cell stays blank. This must
        // come before the lines below, which read the output unasked.
        if (!point.output)
            return QString();
        return view == View::Protocol
                       ? onPaper(AccuracyCheck::pointVerdictText(point.output->pass),
                                 point.output->pass, point.output->reason)
                       : AccuracyCheck::pointVerdictText(point.output->pass, point.output->reason);
    case Column::Table:
        return AccuracyCheck::phaseTitle(phase);
    case Column::Number:
        return QString::number(index + 1);
    // All readings of the point share one cell, each with the column's decimals: semicolons
    // between them in the CSV, blanks elsewhere.
    case Column::Readings: {
        QStringList readings;
        for (const double r : point.readings)
            readings.append(number(column, r, separator));
        return readings.join(file ? QLatin1Char(';') : QLatin1Char(' '));
    }
    case Column::Verdict:
        return view == View::Protocol ? verdictOnPaper(point) : verdictCell(point, view);
    default:
        break;
    }
    // From here on there is either a number or a reason for its absence. The test for infinite
    // degrees has to come before the general one for a missing value, which would otherwise turn
    // them into a dash.
    const auto value = figure(column, point);
    // Infinite degrees of freedom have no figure but a sign.
    if (column == Column::Degrees && !value && point.uncertainty)
        return QStringLiteral("∞");
    if (!value) {
        // A dash says that the uncertainty was not worked out. For an output column it needs a
        // point that has an output; without one there was nothing to work out and the cell stays
        // blank.
        const bool noFigure =
                isUncertainty(column) && !file && (!isOutput(column) || point.output.has_value());
        return noFigure ? kNotWorkedOut : QString();
    }
    // Null for a plain figure such as the mean. For the output's U a value proves that the output
    // and its uncertainty are there, so the mark for a low ratio below can read them without
    // asking again.
    const AccuracyCheck::Uncertainty *u = uncertaintyOf(column, point);
    const bool expanded = column == Column::Uncertainty || column == Column::UncertaintyPercent ||
                          column == Column::OutputUncertainty ||
                          column == Column::OutputUncertaintyPercent;
    const QString text = expanded && u ? uncertaintyText(column, *u, *value, separator)
                                       : number(column, *value, separator);
    // On paper the output's TUR has no column: its U is marked, the
    // protocol says under the table what the mark means.
    if (column == Column::OutputUncertainty && view == View::Protocol &&
        point.output->uncertainty->ratio < AccuracyCheck::LowRatio)
        return QStringLiteral("<b>%1*</b>").arg(text);
    // The unrounded ratio is compared, while the text beside it is rounded to hundredths. On paper
    // the cell passes through onPaper(), which escapes the "<" and makes it bold; elsewhere it
    // stays plain text.
    if ((column == Column::Ratio || column == Column::OutputRatio) &&
        *value < AccuracyCheck::LowRatio) {
        const QString low = QStringLiteral("%1 < %2").arg(text).arg(AccuracyCheck::LowRatio);
        return view == View::Protocol ? onPaper(low, false) : low;
    }
    return text;
}

// Takes any figure in the column's scale, in degrees, percent or the output's unit; the
// uncertainty itself only tells whether two digits are wanted.
QString CheckTableFormat::uncertaintyText(Column column, const AccuracyCheck::Uncertainty &u,
                                          double value, QChar separator) {
    // Zero and negative values have no usable logarithm, and a NaN fails the comparison too; they
    // take the column's fixed places.
    if (!u.twoDigits || !(value > 0))
        return number(column, value, separator);
    // Two significant digits, never more places than the column has.
    const int places =
            std::clamp(1 - int(std::floor(std::log10(value) + 1e-9)), 0, decimals(column));
    // The places follow from the size of the value: 0.27 has a logarithm between -1 and 0, so 1 +
    // 1 = 2 places, "0.27"; 1.27 gets one place, "1.3"; 27.4 gets none, "27". For 0.00234 four
    // would be needed, but a column of three holds it to "0.002". The 1e-9 keeps an exact power of
    // ten from falling into the decade below.
    return formatFloat(pattern(places), roundToDecimals(value, places), separator);
}

// The first row is the heading, so the table of a check with a budget is never empty; without a
// budget there is not even that row.
QList<QStringList> CheckTableFormat::budgetTable(const AccuracyCheck &check, QChar separator) {
    if (!check.hasBudget())
        return {};
    // The parts borrow the decimals of the combined uncertainty's column, so both tables show them
    // equally fine.
    const auto part = [separator](double value) {
        return number(Column::UncertaintyCombined, value, separator);
    };
    QList<QStringList> rows{{QStringLiteral("Составляющая"), QStringLiteral("Распределение"),
                             QStringLiteral("Значение"), QStringLiteral("c"), QStringLiteral("ν"),
                             QStringLiteral("u наим., °C"), QStringLiteral("u наиб., °C")}};
    // The seven cells follow the order of the heading row above and must be changed together with
    // it. Degrees that are not set mean infinitely many, as in the points' table.
    for (const AccuracyCheck::BudgetRow &row : check.budgetRows(separator))
        rows.append({row.name, row.distribution, row.value,
                     formatFloat(QStringLiteral("0.##########"), row.sensitivity, separator),
                     row.degrees ? QString::number(qint64(*row.degrees)) : QStringLiteral("∞"),
                     part(row.smallest), part(row.largest)});
    return rows;
}

// A short text on the spread over the points, for instance "ν эфф 9 … ∞; k 2.00 … 2.32" with a
// decimal point. Empty when the range holds nothing.
QString CheckTableFormat::coverageRangeText(const AccuracyCheck &check, QChar separator) {
    const AccuracyCheck::CoverageRange range = check.coverageRange();
    if (!range.any)
        return QString();
    const auto degrees = [](std::optional<int> nu) {
        return nu ? QString::number(*nu) : QStringLiteral("∞");
    };
    const auto k = [separator](double value) {
        return formatFloat(QStringLiteral("0.00"), value, separator);
    };
    // Equal ends are written once. Two unset ends compare equal as well, so a check with infinite
    // degrees throughout reads "∞" and not "∞ … ∞".
    const QString nu = range.fewestDegrees == range.mostDegrees
                               ? degrees(range.fewestDegrees)
                               : QStringLiteral("%1 … %2").arg(degrees(range.fewestDegrees),
                                                               degrees(range.mostDegrees));
    const QString factors =
            range.smallestK == range.largestK
                    ? k(range.smallestK)
                    : QStringLiteral("%1 … %2").arg(k(range.smallestK), k(range.largestK));
    return QStringLiteral("ν эфф %1; k %2").arg(nu, factors);
}

// The file has three parts in order: lines of name and value, the budget's table if there is one,
// and after an empty line the points. Every field passes through csvLine() with the dialect's
// separator.
QByteArray CheckTableFormat::csv(const AccuracyCheck &check, CsvDialect dialect) {
    using Phase = AccuracyCheck::Phase;
    // Separator and decimal sign change together. For Excel the comma is the decimal sign, so
    // fields are parted by semicolons; with commas for both, 0,123 would have to be told from two
    // fields.
    const bool excel = dialect == CsvDialect::Excel;
    const QChar separator = excel ? QLatin1Char(';') : QLatin1Char(',');
    const QChar decimal = excel ? QLatin1Char(',') : QLatin1Char('.');
    const auto line = [separator](const QStringList &fields) { return csvLine(fields, separator); };

    QDateTime started;
    QDateTime finished;
    for (const Phase phase : {Phase::AsFound, Phase::AsLeft}) {
        for (const AccuracyCheck::Table &table : check.runs(phase)) {
            // The span of the whole work: the earliest start and the latest finish over both
            // phases and all runs, those that do not count included. An invalid time is passed
            // over, and the first valid one is taken as it is, since there is nothing to compare
            // it with yet.
            if (table.started.isValid() && (!started.isValid() || table.started < started))
                started = table.started;
            if (table.finished.isValid() && (!finished.isValid() || table.finished > finished))
                finished = table.finished;
        }
    }
    const AccuracyCheck::Header &h = check.header();
    // A spreadsheet knows UTF-8 by its byte-order mark.
    QByteArray text = excel ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    // The lines from here to the conditions are written even when their value is empty, so the
    // head of the file begins alike for every check. A revision is added to the number only above
    // zero.
    text += line({QStringLiteral("Протокол"), check.revision() > 0
                                                      ? QStringLiteral("%1, Изм. %2")
                                                                .arg(check.protocolNumber())
                                                                .arg(check.revision())
                                                      : check.protocolNumber()});
    text += line({QStringLiteral("Заводской номер"), h.serialNumber.trimmed()});
    text += line({QStringLiteral("Начало"), dateTimeText(started)});
    text += line({QStringLiteral("Конец"), dateTimeText(finished)});
    text += line({QStringLiteral("Допуск"), check.toleranceText(decimal)});
    text += line({QStringLiteral("Поверитель"), h.verifier.trimmed()});
    text += line({QStringLiteral("Эталон"), h.reference.trimmed()});
    text += line({QStringLiteral("Условия"), h.conditions.trimmed()});
    // The laboratory's report, where the check has it.
    const auto figure = [decimal](double value) {
        // Up to ten places and no trailing zeros, for values entered by hand and not measured in a
        // column's resolution. Within csv() the name hides the figure() function above.
        return formatFloat(QStringLiteral("0.##########"), value, decimal);
    };
    const auto &who = check.authorisation();
    // Entries without a value are empty texts and are skipped by the loop below, so an optional
    // item needs no test of its own. That is why conditions within their limits, which join to
    // nothing, leave no line.
    const QList<std::pair<QString, QString>> report{
            {QStringLiteral("Лаборатория"), h.laboratory.trimmed()},
            {QStringLiteral("Адрес лаборатории"), h.laboratoryAddress.trimmed()},
            {QStringLiteral("Заказчик"), h.customer.trimmed()},
            {QStringLiteral("Методика"), h.procedure.trimmed()},
            {QStringLiteral("Температура воздуха, °C"), h.ambient ? figure(*h.ambient) : QString()},
            {QStringLiteral("Влажность, %"), h.humidity ? figure(*h.humidity) : QString()},
            {QStringLiteral("Вне пределов"),
             AccuracyCheck::conditionsOutside(h, check.conditionLimits())
                     .join(QStringLiteral("; "))},
            {QStringLiteral("Причина"), h.conditionsReason.trimmed()},
            {QStringLiteral("Эталон из реестра"),
             h.standard ? h.standard->description() : QString()},
            {QStringLiteral("Регулировка между таблицами"),
             check.adjustment() ? check.adjustmentText() : QString()},
            {QStringLiteral("Утвердил"),
             who ? QStringLiteral("%1, %2").arg(who->name, who->role) : QString()},
    };
    for (const auto &[name, value] : report)
        if (!value.isEmpty())
            text += line({name, value});
    const bool uncertainty = check.hasUncertainty();
    if (uncertainty) {
        const AccuracyCheck::Method &m = check.method();
        text += line({QStringLiteral("Правило принятия решения"),
                      QStringLiteral("%1 — %2").arg(AccuracyCheck::ruleName(m.rule),
                                                    AccuracyCheck::ruleSentence(m.rule))});
        text += line({QStringLiteral("Разрешение отсчёта"),
                      AccuracyCheck::readingResolutionText(m.readingResolution, decimal)});
    }
    // The issue and the report's items of the item and the work.
    const QString place =
            h.place == AccuracyCheck::Place::Laboratory
                    ? QStringLiteral("в лаборатории")
                    : (h.place == AccuracyCheck::Place::OnSite
                               ? QStringLiteral("на месте у заказчика: %1").arg(h.siteAddress.trimmed())
                               : QString());
    // The same rule of empty texts: the plain title of a check, a place that is not stated and a
    // rule not agreed with the customer give no line, so a missing line stands for the ordinary or
    // unstated case.
    QList<std::pair<QString, QString>> items{
            {QStringLiteral("Заголовок"), h.title == AccuracyCheck::Title::Check
                                                  ? QString()
                                                  : AccuracyCheck::titleText(h.title)},
            {QStringLiteral("Дата выпуска"),
             check.issue().time.isValid() ? check.issue().time.toString(QStringLiteral("dd.MM.yyyy"))
                                          : QString()},
            {QStringLiteral("Изменение"), check.revisionText()},
            {QStringLiteral("Контакт заказчика"), h.customerContact.trimmed()},
            {QStringLiteral("Дата получения"),
             h.received.isValid() ? h.received.toString(QStringLiteral("dd.MM.yyyy")) : QString()},
            {QStringLiteral("Состояние при получении"), h.itemCondition.trimmed()},
            {QStringLiteral("Место проведения работ"), place},
            {QStringLiteral("Отступления от методики"), h.deviations.trimmed()},
            {QStringLiteral("Внешние поставщики"), h.providers.trimmed()},
            {QStringLiteral("Правило принятия решения согласовано с заказчиком"),
             h.ruleAgreed ? QStringLiteral("да") : QString()},
    };
    // Here the times of the one table that table() gives for a phase, not the span over all runs
    // as at the top. A table without a valid start is passed over; one started but not finished
    // gets only its first line.
    for (const Phase phase : {Phase::AsFound, Phase::AsLeft}) {
        const auto &table = check.table(phase);
        if (!table || !table->started.isValid())
            continue;
        items.append({AccuracyCheck::phaseTitle(phase) + QStringLiteral(": начата"),
                      dateTimeText(table->started)});
        items.append({AccuracyCheck::phaseTitle(phase) + QStringLiteral(": закончена"),
                      dateTimeText(table->finished)});
    }
    for (const auto &[name, value] : items)
        if (!value.isEmpty())
            text += line({name, value});
    const bool budget = check.hasBudget();
    if (budget) {
        // The rows have seven fields, the lines around them two. They must stay above the empty
        // line, where no fixed number of columns is expected.
        for (const QStringList &row : budgetTable(check, decimal))
            text += line(row);
        text += line({QStringLiteral("Охват"),
                      QStringLiteral("%1; %2").arg(check.coverageSentence(decimal),
                                                   coverageRangeText(check, decimal))});
    }
    // The empty line parts the head, whose length varies, from the points, so a reader can find
    // where the table begins.
    text += "\r\n";

    // The output's columns are asked for outright, and headings() below gets the same four values,
    // which keeps headings and fields aligned.
    const QList<Column> shown = columns(View::Csv, true, uncertainty, budget);
    text += line(headings(View::Csv, true,
                          AccuracyCheck::outputUnit(check.configuration().outputType), uncertainty,
                          budget));
    for (const Phase phase : {Phase::AsFound, Phase::AsLeft}) {
        // Every run of a table run again, the last one counting.
        const QList<AccuracyCheck::Table> runs = check.runs(phase);
        // Runs that were repeated are written too, so the file shows the whole work and not just
        // the result that counts. The numbering of points begins again with each run.
        for (qsizetype run = 0; run < runs.size(); ++run) {
            const QList<AccuracyCheck::Point> &points = runs.at(run).points;
            for (qsizetype i = 0; i < points.size(); ++i) {
                QStringList fields;
                for (const Column column : shown)
                    fields.append(cell(column, View::Csv, points.at(i), int(i), phase, decimal));
                // Field 0 is the Table column. With three runs the first reads "…, прогон 1 из 3
                // (не учитывается)" and the last "…, прогон 3 из 3", so a filter on this field can
                // pick the rows that count. A table run once keeps its bare title.
                if (runs.size() > 1)
                    fields[0] = QStringLiteral("%1, прогон %2 из %3%4")
                                        .arg(fields.at(0))
                                        .arg(run + 1)
                                        .arg(runs.size())
                                        .arg(run + 1 == runs.size()
                                                     ? QString()
                                                     : QStringLiteral(" (не учитывается)"));
                text += line(fields);
            }
        }
    }
    return text;
}
