#include "check/checktableformat.h"

#include "platform/csv.h"
#include "platform/numbers.h"

#include <array>

namespace {

using Column = CheckTableFormat::Column;
using View = CheckTableFormat::View;

constexpr std::array kColumns{Column::Table,        Column::Number,         Column::Reference,
                              Column::Readings,     Column::Mean,           Column::Error,
                              Column::ErrorPercent, Column::OutputExpected, Column::OutputMeasured,
                              Column::OutputError,  Column::Verdict};

struct ColumnFormat {
    QString pattern; // the decimals shown; empty: not a figure
    // By view (Window, Terminal, Protocol, Csv); empty: not in that view.
    // %1 is the output's unit.
    std::array<QString, 4> headings;
};

ColumnFormat format(Column column) {
    switch (column) {
    case Column::Table:
        return {QString(), {QString(), QString(), QString(), QStringLiteral("Таблица")}};
    case Column::Number:
        return {QString(),
                {QString(), QStringLiteral("№"), QStringLiteral("№"), QStringLiteral("Точка")}};
    case Column::Reference:
        return {QStringLiteral("###0.0#"),
                {QStringLiteral("Эталон, °C"), QStringLiteral("Эталон, °C"),
                 QStringLiteral("Эталон,<br>°C"), QStringLiteral("Эталон, °C")}};
    case Column::Readings:
        return {QStringLiteral("###0.0#"),
                {QString(), QString(), QString(), QStringLiteral("Показания, °C")}};
    case Column::Mean:
        return {QStringLiteral("###0.00#"),
                {QStringLiteral("Среднее, °C"), QStringLiteral("Среднее, °C"),
                 QStringLiteral("Среднее,<br>°C"), QStringLiteral("Среднее, °C")}};
    case Column::Error:
        return {QStringLiteral("##0.00#"),
                {QStringLiteral("Погрешн., °C"), QStringLiteral("Погрешность, °C"),
                 QStringLiteral("Погрешн.,<br>°C"), QStringLiteral("Погрешность, °C")}};
    case Column::ErrorPercent:
        return {QStringLiteral("##0.00#"),
                {QStringLiteral("Погрешн., %"), QStringLiteral("Погрешность, %"),
                 QStringLiteral("Погрешн.,<br>% диап."),
                 QStringLiteral("Погрешность, % диапазона")}};
    case Column::OutputExpected:
        return {QStringLiteral("#0.000"),
                {QStringLiteral("Выход ожид., %1"), QStringLiteral("Выход ожид., %1"),
                 QStringLiteral("Выход<br>ожид., %1"), QStringLiteral("Выход ожидаемый, %1")}};
    case Column::OutputMeasured:
        return {QStringLiteral("#0.000#"),
                {QStringLiteral("Выход изм., %1"), QStringLiteral("Выход изм., %1"),
                 QStringLiteral("Выход<br>изм., %1"), QStringLiteral("Выход измеренный, %1")}};
    case Column::OutputError:
        return {QStringLiteral("##0.00#"),
                {QStringLiteral("Выход, %"), QStringLiteral("Выход, %"),
                 QStringLiteral("Погрешн.<br>выхода, %"), QStringLiteral("Погрешность выхода, %")}};
    case Column::Verdict:
        break;
    }
    const QString verdict = QStringLiteral("Результат");
    return {QString(), {verdict, verdict, verdict, verdict}};
}

// The file keeps every digit the arithmetic gave.
QString fileNumber(double value) {
    return QString::number(value, 'g', 10);
}

// The figure of a point in a column, when it has one.
std::optional<double> figure(Column column, const AccuracyCheck::Point &p) {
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
    default:
        return std::nullopt;
    }
}

} // namespace

QList<CheckTableFormat::Column> CheckTableFormat::columns(View view, bool output) {
    const bool outputShown = output || view == View::Window || view == View::Csv;
    QList<Column> shown;
    for (const Column column : kColumns) {
        if (format(column).headings.at(size_t(view)).isEmpty())
            continue;
        if (isOutput(column) && !outputShown)
            continue;
        shown.append(column);
    }
    return shown;
}

bool CheckTableFormat::isOutput(Column column) {
    return column == Column::OutputExpected || column == Column::OutputMeasured ||
           column == Column::OutputError;
}

QString CheckTableFormat::heading(Column column, View view, const QString &unit) {
    const QString text = format(column).headings.at(size_t(view));
    return text.contains(QLatin1String("%1")) ? text.arg(unit) : text;
}

QStringList CheckTableFormat::headings(View view, bool output, const QString &unit) {
    QStringList texts;
    for (const Column column : columns(view, output))
        texts.append(heading(column, view, unit));
    return texts;
}

QString CheckTableFormat::number(Column column, double value, QChar separator) {
    return formatFloat(format(column).pattern, value, separator);
}

QString CheckTableFormat::cell(Column column, View view, const AccuracyCheck::Point &point,
                               int index, AccuracyCheck::Phase phase, QChar separator) {
    const bool file = view == View::Csv;
    switch (column) {
    case Column::Table:
        return AccuracyCheck::phaseTitle(phase);
    case Column::Number:
        return QString::number(index + 1);
    case Column::Readings: {
        QStringList readings;
        for (const double r : point.readings)
            readings.append(file ? fileNumber(r) : number(column, r, separator));
        return readings.join(file ? QLatin1Char(';') : QLatin1Char(' '));
    }
    case Column::Verdict:
        return AccuracyCheck::pointVerdictText(point.pass);
    default:
        break;
    }
    const auto value = figure(column, point);
    if (!value)
        return QString();
    return file ? fileNumber(*value) : number(column, *value, separator);
}

QByteArray CheckTableFormat::csv(const AccuracyCheck &check) {
    using Phase = AccuracyCheck::Phase;
    const QList<Column> shown = columns(View::Csv, true);
    QByteArray text = csvLine(
            headings(View::Csv, true, AccuracyCheck::outputUnit(check.configuration().outputType)));
    for (const Phase phase : {Phase::AsFound, Phase::AsLeft}) {
        if (!check.table(phase))
            continue;
        const QList<AccuracyCheck::Point> &points = check.table(phase)->points;
        for (qsizetype i = 0; i < points.size(); ++i) {
            QStringList fields;
            for (const Column column : shown)
                fields.append(
                        cell(column, View::Csv, points.at(i), int(i), phase, QLatin1Char('.')));
            text += csvLine(fields);
        }
    }
    return text;
}
