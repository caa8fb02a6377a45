// The protocol of the accuracy check as a PDF: made, on one A4 page for
// five points and both tables, and holding what it must (read back with
// pdftotext).
#include "check/accuracycheck.h"
#include "report/checkprotocol.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs a poppler tool; its standard output.
QString poppler(const QString &tool, const QStringList &args) {
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return QStringLiteral("%1 is missing (poppler-utils, scripts/setup.sh)").arg(tool);
    QProcess process;
    process.start(program, args);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

AccuracyCheck sampleCheck(bool output, bool asLeftPasses) {
    Configuration c;
    c.rangeCode = 0;
    c.workingMin = -200;
    c.workingMax = 1350;
    c.outputType = 2;
    AccuracyCheck::Method method;
    method.tolerance = {0.5, AccuracyCheck::ToleranceUnit::PercentOfSpan};
    method.references = AccuracyCheck::defaultReferences(c.workingMin, c.workingMax);
    method.outputCheck = output;
    AccuracyCheck check({QStringLiteral("SN-4711"), QStringLiteral("Петров П. П. <ОТК>"),
                         QStringLiteral("Калибратор КС-100 № 42"),
                         QStringLiteral("23 °C, 45 %, 750 мм рт. ст.")},
                        c, method, QStringLiteral("COM3 (/dev/ttyUSB0)"));
    check.setSequence(7);
    check.beginTable(AccuracyCheck::Phase::AsFound);
    for (const double r : method.references)
        check.record(check.evaluate(r, {r + 9, r + 9.5, r + 9.2},
                                    output ? std::optional<double>(check.expectedOutput(r) + 0.2)
                                           : std::nullopt));
    // As left: 0.45 °C off, or 8.25 against the 7.75 allowed.
    const double offset = asLeftPasses ? 0 : 7.8;
    check.beginTable(AccuracyCheck::Phase::AsLeft);
    for (const double r : method.references)
        check.record(check.evaluate(r, {r + offset + 0.4, r + offset + 0.5},
                                    output ? std::optional<double>(check.expectedOutput(r))
                                           : std::nullopt));
    return check;
}

} // namespace

class TestCheckProtocol : public QObject {
    Q_OBJECT
private slots:
    void pdfHoldsTheProtocol_data();
    void pdfHoldsTheProtocol();
    void unwritablePath();
};

void TestCheckProtocol::pdfHoldsTheProtocol_data() {
    QTest::addColumn<bool>("output");
    QTest::addColumn<bool>("pass");
    QTest::newRow("input only, passes") << false << true;
    QTest::newRow("with the output, fails") << true << false;
}

void TestCheckProtocol::pdfHoldsTheProtocol() {
    QFETCH(bool, output);
    QFETCH(bool, pass);
    const AccuracyCheck check = sampleCheck(output, pass);
    QTemporaryDir dir;
    const QString path = dir.filePath("protocol.pdf");
    QString error;
    QVERIFY2(CheckProtocol(check, QLatin1Char(',')).writePdf(path, &error), qPrintable(error));

    const QString info = poppler("pdfinfo", {path});
    QVERIFY2(info.contains(QRegularExpression("Pages:\\s+1\\n")), qPrintable(info));
    QVERIFY2(info.contains(QRegularExpression(
                     "Page size:\\s+59[56](\\.\\d+)? x 84[12](\\.\\d+)? pts \\(A4\\)")),
             qPrintable(info));

    // -layout keeps a table's row on one line.
    const QString text = poppler("pdftotext", {"-layout", path, "-"});
    QVERIFY2(text.contains("Протокол проверки точности преобразователя Вилан-8"), qPrintable(text));
    QVERIFY(text.contains(check.protocolNumber()));
    QVERIFY(text.contains("SN-4711"));
    QVERIFY(text.contains("Петров П. П. <ОТК>")); // as typed, not taken for markup
    QVERIFY(text.contains("Калибратор КС-100 № 42"));
    QVERIFY(text.contains("До регулировки"));
    QVERIFY(text.contains("После регулировки"));
    QVERIFY(text.contains("TXA (K), -200 +1350"));
    QVERIFY(text.contains("0 - 20 mA"));
    QVERIFY(text.contains("±0,5 % рабочего диапазона (1550 °C), то есть ±7,750 °C"));
    // The column that decides, and how.
    QVERIFY2(text.simplified().contains("Решает столбец «Погрешность, % рабочего диапазона»: "
                                        "округлённая погрешность сравнивается с допуском, как "
                                        "он задан."),
             qPrintable(text));
    QCOMPARE(text.simplified().contains("решает столбец «Погрешность выхода, %»"), output);
    // The input's and the output's verdicts apart: as found both fail; as
    // left (failing) the input fails, the output passes.
    QCOMPARE(text.contains(QRegularExpression("\\s1,000\\s+вне допуска\\s+вне допуска\\n")),
             output);
    QCOMPARE(text.contains(QRegularExpression("\\s0,000\\s+вне допуска\\s+в допуске\\n")), output);
    for (const double r : check.method().references) {
        const QString reference = QString::number(r, 'f', 3).replace('.', ',');
        QVERIFY2(text.count(QRegularExpression("(^|\\s)" + QRegularExpression::escape(reference) +
                                               "\\s")) >= 2,
                 qPrintable(reference + " in both tables"));
    }
    QVERIFY2(text.contains(pass ? "Заключение: Годен (по таблице «После регулировки»)"
                                : "Заключение: Не годен (по таблице «После регулировки»)"),
             qPrintable(text));
    QCOMPARE(text.contains("выхода, %"), output);
    QVERIFY(text.contains("Поверитель: ___"));
}

void TestCheckProtocol::unwritablePath() {
    const AccuracyCheck check = sampleCheck(false, true);
    QString error;
    QVERIFY(!CheckProtocol(check, QLatin1Char('.')).writePdf("/nonexistent/dir/p.pdf", &error));
    QVERIFY(!error.isEmpty());
}

QTEST_MAIN(TestCheckProtocol)
#include "tst_checkprotocol.moc"
