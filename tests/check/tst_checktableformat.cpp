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
            << "250,25|250,625|0,375|0,024|3,229|3,250|0,104|вне допуска";
    QTest::newRow("window: the output's columns kept, empty")
            << View::Window << false
            << "Эталон, °C|Среднее, °C|Погрешн., °C|Погрешн., %|Выход ожид., мА|Выход изм., "
               "мА|Выход, %|Результат"
            << "250,25|250,625|0,375|0,024||||вне допуска";
    QTest::newRow("terminal") << View::Terminal << false
                              << "№|Эталон, °C|Среднее, °C|Погрешность, °C|Погрешность, %|Результат"
                              << "2|250,25|250,625|0,375|0,024|вне допуска";
    QTest::newRow("terminal, output checked")
            << View::Terminal << true
            << "№|Эталон, °C|Среднее, °C|Погрешность, °C|Погрешность, %|Выход ожид., мА|Выход "
               "изм., мА|Выход, %|Результат"
            << "2|250,25|250,625|0,375|0,024|3,229|3,250|0,104|вне допуска";
    QTest::newRow("protocol") << View::Protocol << false
                              << "№|Эталон,<br>°C|Среднее,<br>°C|Погрешн.,<br>°C|Погрешн.,<br>% "
                                 "диап.|Результат"
                              << "2|250,25|250,625|0,375|0,024|вне допуска";
    QTest::newRow("protocol, output checked")
            << View::Protocol << true
            << "№|Эталон,<br>°C|Среднее,<br>°C|Погрешн.,<br>°C|Погрешн.,<br>% "
               "диап.|Выход<br>ожид., "
               "мА|Выход<br>изм., мА|Погрешн.<br>выхода, %|Результат"
            << "2|250,25|250,625|0,375|0,024|3,229|3,250|0,104|вне допуска";
    const QString csvHeadings = "Таблица|Точка|Эталон, °C|Показания, °C|Среднее, °C|Погрешность, "
                                "°C|Погрешность, % диапазона|Выход ожидаемый, мА|Выход "
                                "измеренный, мА|Погрешность выхода, %|Результат";
    QTest::newRow("csv: every digit, a point")
            << View::Csv << true << csvHeadings
            << "После регулировки|2|250.25|250.5;250.75|250.625|0.375|0.0241935|3.2291|3.25|"
               "0.10435|вне допуска";
    QTest::newRow("csv: the output's columns kept, empty")
            << View::Csv << false << csvHeadings
            << "После регулировки|2|250.25|250.5;250.75|250.625|0.375|0.0241935||||вне допуска";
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

QTEST_APPLESS_MAIN(TestCheckTableFormat)
#include "tst_checktableformat.moc"
