// The check's table as each view renders it: the columns, headings and
// figures of a point, in the window, the terminal, the protocol and the CSV.
#include "check/checktableformat.h"

#include <QTest>

namespace {

using View = CheckTableFormat::View;

// Both shapes fail overall, but for different reasons. With true, the input passes and the output
// fails, so the two verdicts can be told apart in the expected text; with false, the input itself
// fails and p.output stays empty.
AccuracyCheck::Point point(bool output) {
    AccuracyCheck::Point p;
    // The figures agree with each other: the readings average (250.5 + 250.75) / 2 = 250.625, and
    // less the reference 250.25 that leaves the error 0.375. Change one and the rest must follow,
    // along with the expected cells of the tables below.
    p.reference = 250.25;
    p.readings = {250.5, 250.75};
    p.mean = 250.625;
    p.error = 0.375;
    p.errorPercent = 0.0241935;
    // With the output, the input within tolerance and the output not.
    p.inputPass = output;
    if (output)
        p.output =
                AccuracyCheck::Output{3.2291, 3.25, 0.10435, false, std::nullopt, {}, {}, {}, {}};
    return p;
}

// With the uncertainty: TUR below 4 on the input, the guarded rule failing
// it in the band; the output's U not worked out.
AccuracyCheck::Point uncertainPoint() {
    // It has to start from point(true): the lines below write through p.output, which is empty in
    // the other shape.
    AccuracyCheck::Point p = point(true);
    AccuracyCheck::Uncertainty u;
    u.standard = 0.2;
    u.resolution = 0.0028868;
    u.repeatability = 0.1;
    // Root of the sum of squares of the three parts above: 0.04 + 0.0000083 + 0.01 = 0.0500083,
    // whose root is 0.2236254. Doubled, that is 0.44725, which goes up to 0.448 for the expanded
    // value.
    u.combined = 0.2236254;
    u.expanded = 0.448;
    // 0.448 as a percentage of 1000 is 0.0448, rounded up to 0.045. None of the expected rows
    // shows this figure, so a change here would not be noticed by uncertainty().
    u.expandedPercent = 0.045;
    u.ratio = 3.5;
    p.uncertainty = u;
    p.inputPass = false;
    p.inputReason = QStringLiteral("в защитной полосе");
    // This text appears in none of the expected cells: the views show a dash, or nothing in the
    // CSV, for the missing U. Only the reason set on the next line is printed, in brackets after
    // the output's verdict.
    p.output->uncertaintyMissing = QStringLiteral("у эталона нет измерителя выхода");
    p.output->reason = QStringLiteral("U не оценена");
    return p;
}

} // namespace

// Qt Test finds the data for each test by name, so a slot and its _data partner must be renamed
// together. The expected texts are whole rows joined by bars, which pins the order and number of
// columns as well as the wording.
class TestCheckTableFormat : public QObject {
    Q_OBJECT
private slots:
    void rendering_data();
    void rendering();
    void figures_data();
    void figures();
    void uncertainty_data();
    void uncertainty();
    void roundedUp_data();
    void roundedUp();
};

void TestCheckTableFormat::rendering_data() {
    QTest::addColumn<View>("view");
    QTest::addColumn<bool>("output"); // checked, and the point has it
    QTest::addColumn<QString>("headings");
    QTest::addColumn<QString>("cells"); // of the second point of "После регулировки"

    QTest::newRow("window, output checked")
            << View::Window << true
            << "Эталон, °C|Среднее, °C|Погрешн., °C|Погрешн., %|Выход ожид., мА|Выход изм., "
               "мА|Выход, %|Результат"
            << "250,250|250,625|0,375|0,024|3,2291|3,2500|0,104|вход: в допуске; выход: вне "
               "допуска";
    // Three empty cells give four bars in a row between 0,024 and the verdict. With a single
    // verdict to show, the cell drops the "вход:" and "выход:" prefixes.
    QTest::newRow("window: the output's columns kept, empty")
            << View::Window << false
            << "Эталон, °C|Среднее, °C|Погрешн., °C|Погрешн., %|Выход ожид., мА|Выход изм., "
               "мА|Выход, %|Результат"
            << "250,250|250,625|0,375|0,024||||вне допуска";
    // Unlike the window, the terminal leaves the output's columns out altogether when the output
    // is not checked, and so does the protocol.
    QTest::newRow("terminal") << View::Terminal << false
                              << "№|Эталон, °C|Среднее, °C|Погрешность, °C|Погрешность, %|Результат"
                              << "2|250,250|250,625|0,375|0,024|вне допуска";
    QTest::newRow("terminal, output checked")
            << View::Terminal << true
            << "№|Эталон, °C|Среднее, °C|Погрешность, °C|Погрешность, %|Выход ожид., мА|Выход "
               "изм., мА|Выход, %|Результат"
            << "2|250,250|250,625|0,375|0,024|3,2291|3,2500|0,104|вход: в допуске; выход: вне "
               "допуска";
    // The protocol's cells are HTML: the headings break with a tag, the verdict is held on one
    // line by a non-breaking space, and a failure is bold while a pass is plain.
    QTest::newRow("protocol") << View::Protocol << false
                              << "№|Эталон,<br>°C|Среднее,<br>°C|Погрешн.,<br>°C|Погрешн.,<br>% "
                                 "раб. диап.|Результат"
                              << "2|250,250|250,625|0,375|0,024|<b>вне&nbsp;допуска</b>";
    QTest::newRow("protocol, output checked: the input's and the output's verdicts")
            << View::Protocol << true
            << "№|Эталон,<br>°C|Среднее,<br>°C|Погрешн.,<br>°C|Погрешн.,<br>% "
               "раб. диап.|Выход<br>ожид., "
               "мА|Выход<br>изм., мА|Погрешн.<br>выхода, %|Результат<br>входа|Результат<br>выхода"
            << "2|250,250|250,625|0,375|0,024|3,2291|3,2500|0,104|в&nbsp;допуске|<b>вне&nbsp;"
               "допуска</b>";
    // One string serves both CSV rows, because the columns are the same whether or not the output
    // was checked.
    const QString csvHeadings = "Таблица|Точка|Эталон, °C|Показания, °C|Среднее, °C|Погрешность, "
                                "°C|Погрешность, % рабочего диапазона|Выход ожидаемый, мА|Выход "
                                "измеренный, мА|Погрешность выхода, %|Результат входа|Результат "
                                "выхода|Результат";
    // The readings are separated by a semicolon, as the comma is already the decimal sign. The
    // last cell is the overall verdict: the input passes, the output fails, so the point is out of
    // tolerance.
    QTest::newRow("csv: each column's decimals, the input's and output's verdicts apart")
            << View::Csv << true << csvHeadings
            << "После регулировки|2|250,250|250,500;250,750|250,625|0,375|0,024|3,2291|3,2500|"
               "0,104|в допуске|вне допуска|вне допуска";
    // The output's verdict is left empty rather than given as a pass, so the input's and the
    // overall verdict stand on either side of an empty cell.
    QTest::newRow("csv: the output's columns kept, empty")
            << View::Csv << false << csvHeadings
            << "После регулировки|2|250,250|250,500;250,750|250,625|0,375|0,024||||вне "
               "допуска||вне допуска";
}

void TestCheckTableFormat::rendering() {
    QFETCH(View, view);
    QFETCH(bool, output);
    const QString unit = AccuracyCheck::outputUnit(2);
    // QTEST leaves the function on a mismatch, so when the headings differ the cells of that row
    // are not compared at all.
    QTEST(CheckTableFormat::headings(view, output, unit).join('|'), "headings");
    QStringList cells;
    // The index passed to cell() counts from zero: 1 comes out as "2" in the number column. AsLeft
    // is what gives "После регулировки" in the CSV's first column.
    for (const CheckTableFormat::Column column : CheckTableFormat::columns(view, output))
        cells.append(CheckTableFormat::cell(column, view, point(output), 1,
                                            AccuracyCheck::Phase::AsLeft, QLatin1Char(',')));
    QTEST(cells.join('|'), "cells");
}

// Every row of a column with the same decimals, fixed-point, no "-0".
void TestCheckTableFormat::figures_data() {
    using Column = CheckTableFormat::Column;
    QTest::addColumn<Column>("column");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0.071") << Column::Error << 0.071 << "0,071";
    QTest::newRow("0.12 beside it") << Column::Error << 0.12 << "0,120";
    QTest::newRow("-0.001") << Column::Error << -0.001 << "-0,001";
    // Rounding to three decimals leaves nothing of -0.0004, and the minus sign has to go with it.
    // The row above keeps its sign because -0.001 is still a whole step.
    QTest::newRow("-0.0004: zero, no sign") << Column::Error << -0.0004 << "0,000";
    QTest::newRow("never an exponent") << Column::ErrorPercent << 5.161290323e-05 << "0,000";
    // The value lies halfway between two steps; rounding halves upwards would give -100,000
    // instead.
    QTest::newRow("half away from zero") << Column::Mean << -100.0005 << "-100,001";
    QTest::newRow("output, to 0.0001") << Column::OutputMeasured << 5.0 << "5,0000";
    QTest::newRow("output's error, to 0.001") << Column::OutputError << 0.10435 << "0,104";
}

void TestCheckTableFormat::figures() {
    QFETCH(CheckTableFormat::Column, column);
    QFETCH(double, value);
    QTEST(CheckTableFormat::number(column, value, QLatin1Char(',')), "text");
}

void TestCheckTableFormat::uncertainty_data() {
    QTest::addColumn<View>("view");
    QTest::addColumn<QString>("headings");
    QTest::addColumn<QString>("cells");

    // The guarded input shows its reason in brackets, and the ratio carries the limit it falls
    // short of, "3,50 < 4". The output's U and TUR are dashes, so a figure not worked out cannot
    // be read as zero.
    QTest::newRow("window")
            << View::Window
            << "Эталон, °C|Среднее, °C|Погрешн., °C|Погрешн., %|U, °C|TUR|Выход ожид., мА|Выход "
               "изм., мА|Выход, %|U выхода, мА|TUR выхода|Результат"
            << "250,250|250,625|0,375|0,024|0,448|3,50 < 4|3,2291|3,2500|0,104|—|—|вход: вне "
               "допуска (в защитной полосе); выход: вне допуска (U не оценена)";
    QTest::newRow("terminal")
            << View::Terminal
            << "№|Эталон, °C|Среднее, °C|Погрешность, °C|Погрешность, %|U, °C|TUR|Выход ожид., "
               "мА|Выход изм., мА|Выход, %|U выхода, мА|TUR выхода|Результат"
            << "2|250,250|250,625|0,375|0,024|0,448|3,50 < 4|3,2291|3,2500|0,104|—|—|вход: вне "
               "допуска (в защитной полосе); выход: вне допуска (U не оценена)";
    // The protocol has a column for the output's U but none for its TUR, unlike the other views.
    // The "<" in the ratio must be escaped, since the cell is HTML.
    QTest::newRow("protocol: the reason under the verdict, a low TUR bold")
            << View::Protocol
            << "№|Эталон,<br>°C|Среднее,<br>°C|Погрешн.,<br>°C|Погрешн.,<br>% раб. "
               "диап.|U,<br>°C|TUR|Выход<br>ожид., мА|Выход<br>изм., мА|Погрешн.<br>выхода, "
               "%|U<br>выхода, мА|Результат<br>входа|Результат<br>выхода"
            << "2|250,250|250,625|0,375|0,024|0,448|<b>3,50&nbsp;&lt;&nbsp;4</"
               "b>|3,2291|3,2500|0,104|"
               "—|<b>вне&nbsp;допуска</b><br>(в защитной полосе)|<b>вне&nbsp;"
               "допуска</b><br>(U не оценена)";
    // The parts are rounded to the nearest 0.0001, not upwards: 0.2236254 is shown as 0,2236.
    // Reasons follow the input's and output's verdicts, while the overall one stays bare.
    QTest::newRow("csv: the parts, nothing where not worked out")
            << View::Csv
            << "Таблица|Точка|Эталон, °C|Показания, °C|Среднее, °C|Погрешность, °C|Погрешность, % "
               "рабочего диапазона|u эталона, °C|u разрешения, °C|u повторяемости, °C|u "
               "суммарная, °C|U (k = 2), °C|TUR|Выход ожидаемый, мА|Выход измеренный, "
               "мА|Погрешность выхода, %|U выхода (k = 2), мА|TUR выхода|Результат "
               "входа|Результат выхода|Результат"
            << "После регулировки|2|250,250|250,500;250,750|250,625|0,375|0,024|0,2000|0,0029|"
               "0,1000|0,2236|0,448|3,50 < 4|3,2291|3,2500|0,104|||вне допуска (в защитной "
               "полосе)|вне допуска (U не оценена)|вне допуска";
}

void TestCheckTableFormat::uncertainty() {
    QFETCH(View, view);
    const QString unit = AccuracyCheck::outputUnit(2);
    // The last argument asks for the uncertainty columns. It must match the one given to columns()
    // below, or the headings and cells would no longer line up.
    QTEST(CheckTableFormat::headings(view, true, unit, true).join('|'), "headings");
    QStringList cells;
    for (const CheckTableFormat::Column column : CheckTableFormat::columns(view, true, true))
        cells.append(CheckTableFormat::cell(column, view, uncertainPoint(), 1,
                                            AccuracyCheck::Phase::AsLeft, QLatin1Char(',')));
    QTEST(cells.join('|'), "cells");
}

// An uncertainty is never stated smaller than worked out, and a figure
// already at the resolution is not made larger by the binary tail of the
// arithmetic that gave it.
void TestCheckTableFormat::roundedUp_data() {
    using Column = CheckTableFormat::Column;
    QTest::addColumn<Column>("column");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("up");
    // Rounding to the nearest step would give 0.500, less than the value worked out.
    QTest::newRow("a tail goes up") << Column::Uncertainty << 0.5000333 << 0.501;
    QTest::newRow("exact stays") << Column::Uncertainty << 0.448 << 0.448;
    // In binary the sum is slightly above 0.3, so a bare ceiling at 0.001 would yield 0.301.
    QTest::newRow("0.1 + 0.2 is 0.3") << Column::Uncertainty << 0.1 + 0.2 << 0.3;
    // 0.448 / 1000 * 100 is 0.0448, which goes up to 0.045; it starts from the U already rounded,
    // not from the raw one.
    QTest::newRow("% of span from U as shown")
            << Column::ErrorPercent << 0.448 / 1000 * 100 << 0.045;
    QTest::newRow("the output's, to 0.0001") << Column::OutputUncertainty << 0.0044721 << 0.0045;
}

void TestCheckTableFormat::roundedUp() {
    QFETCH(CheckTableFormat::Column, column);
    QFETCH(double, value);
    // Both sides are doubles, which Qt Test compares with a small relative tolerance, so the
    // result need not match the literal to the last bit.
    QTEST(CheckTableFormat::roundedUp(column, value), "up");
}

QTEST_APPLESS_MAIN(TestCheckTableFormat)
#include "tst_checktableformat.moc"
