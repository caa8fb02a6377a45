// The check's table as each view renders it: the columns, headings and
// figures of a point, in the window, the terminal, the protocol and the CSV.
#include "check/checktableformat.h"

#include <QTest>

namespace {

using View = CheckTableFormat::View;

AccuracyCheck::Point point(bool output) {
    AccuracyCheck::Point p;
    p.reference = 250.25;
    p.readings = {250.5, 250.75};
    p.mean = 250.625;
    p.error = 0.375;
    p.errorPercent = 0.0241935;
    // With the output, the input within tolerance and the output not.
    p.inputPass = output;
    if (output)
        p.output = AccuracyCheck::Output{3.2291, 3.25, 0.10435, false};
    return p;
}

} // namespace

class TestCheckTableFormat : public QObject {
    Q_OBJECT
private slots:
    void rendering_data();
    void rendering();
    void figures_data();
    void figures();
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
    QTest::newRow("window: the output's columns kept, empty")
            << View::Window << false
            << "Эталон, °C|Среднее, °C|Погрешн., °C|Погрешн., %|Выход ожид., мА|Выход изм., "
               "мА|Выход, %|Результат"
            << "250,250|250,625|0,375|0,024||||вне допуска";
    QTest::newRow("terminal") << View::Terminal << false
                              << "№|Эталон, °C|Среднее, °C|Погрешность, °C|Погрешность, %|Результат"
                              << "2|250,250|250,625|0,375|0,024|вне допуска";
    QTest::newRow("terminal, output checked")
            << View::Terminal << true
            << "№|Эталон, °C|Среднее, °C|Погрешность, °C|Погрешность, %|Выход ожид., мА|Выход "
               "изм., мА|Выход, %|Результат"
            << "2|250,250|250,625|0,375|0,024|3,2291|3,2500|0,104|вход: в допуске; выход: вне "
               "допуска";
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
    const QString csvHeadings = "Таблица|Точка|Эталон, °C|Показания, °C|Среднее, °C|Погрешность, "
                                "°C|Погрешность, % рабочего диапазона|Выход ожидаемый, мА|Выход "
                                "измеренный, мА|Погрешность выхода, %|Результат входа|Результат "
                                "выхода|Результат";
    QTest::newRow("csv: each column's decimals, the input's and output's verdicts apart")
            << View::Csv << true << csvHeadings
            << "После регулировки|2|250,250|250,500;250,750|250,625|0,375|0,024|3,2291|3,2500|"
               "0,104|в допуске|вне допуска|вне допуска";
    QTest::newRow("csv: the output's columns kept, empty")
            << View::Csv << false << csvHeadings
            << "После регулировки|2|250,250|250,500;250,750|250,625|0,375|0,024||||вне "
               "допуска||вне допуска";
}

void TestCheckTableFormat::rendering() {
    QFETCH(View, view);
    QFETCH(bool, output);
    const QString unit = AccuracyCheck::outputUnit(2);
    QTEST(CheckTableFormat::headings(view, output, unit).join('|'), "headings");
    QStringList cells;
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
    QTest::newRow("-0.0004: zero, no sign") << Column::Error << -0.0004 << "0,000";
    QTest::newRow("never an exponent") << Column::ErrorPercent << 5.161290323e-05 << "0,000";
    QTest::newRow("half away from zero") << Column::Mean << -100.0005 << "-100,001";
    QTest::newRow("output, to 0.0001") << Column::OutputMeasured << 5.0 << "5,0000";
    QTest::newRow("output's error, to 0.001") << Column::OutputError << 0.10435 << "0,104";
}

void TestCheckTableFormat::figures() {
    QFETCH(CheckTableFormat::Column, column);
    QFETCH(double, value);
    QTEST(CheckTableFormat::number(column, value, QLatin1Char(',')), "text");
}

QTEST_APPLESS_MAIN(TestCheckTableFormat)
#include "tst_checktableformat.moc"
