// The protocol of the accuracy check as a PDF: made, on one A4 page for
// five points and both tables, holding what it must (read back with
// pdftotext), every page of a long one saying whose it is, the conclusion
// and the signatures together on the last sheet however long; written whole
// or not at all, and a document that lost its end found.
#include "check/accuracycheck.h"
#include "check/checktableformat.h"
#include "report/checkprotocol.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImage>
#include <QPageLayout>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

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

// references: the check's points; none: the default five.
// The words of a page and where they are, in points from its top left.
QList<QPair<QString, QRectF>> words(const QString &path, int page) {
    static const QRegularExpression word(
            R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<)re");
    QList<QPair<QString, QRectF>> found;
    const QString n = QString::number(page);
    const QString html = poppler("pdftotext", {"-bbox", "-f", n, "-l", n, path, "-"});
    for (const QRegularExpressionMatch &m : word.globalMatch(html))
        found.append({m.captured(5),
                      QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                             QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    return found;
}

// Where a table runs on to the next page, its last row on this one is
// closed at the bottom and nothing hangs below it down to the foot: a page
// in grey, two pixels to the point, looked at under the last words above the
// foot.
void checkRowsClosedAtTheBreak(const QString &path, int page, const QString &folder) {
    constexpr double scale = 2;
    const QString n = QString::number(page);
    poppler("pdftoppm", {"-gray", "-r", QString::number(72 * scale), "-f", n, "-l", n,
                         "-singlefile", path, folder + "/page"});
    const QImage image(folder + "/page.pgm");
    QVERIFY(!image.isNull());
    double foot = 0;
    double text = 0;
    const auto found = words(path, page);
    for (const auto &[word, box] : found)
        if (word == "лист")
            foot = box.top();
    for (const auto &[word, box] : found)
        if (box.bottom() < foot - 2)
            text = qMax(text, box.bottom());
    QVERIFY(foot > 0 && text > 0);
    auto dark = [&](int y) {
        int count = 0;
        for (int x = 0; x < image.width(); ++x)
            count += qGray(image.pixel(x, y)) < 160 ? 1 : 0;
        return count;
    };
    int line = -1;
    for (int y = int(text * scale); y < int((text + 15) * scale) && line < 0; ++y)
        if (dark(y) > image.width() / 2)
            line = y;
    QVERIFY2(line >= 0,
             qPrintable(QString("page %1: no bottom border under its last row").arg(page)));
    for (int y = line + int(2 * scale); y < int((foot - 5) * scale); ++y)
        QVERIFY2(dark(y) <= 2, qPrintable(QString("page %1: lines hang below the last row, %2 pt "
                                                  "from its top")
                                                  .arg(page)
                                                  .arg(y / scale)));
}

AccuracyCheck sampleCheck(bool output, bool asLeftPasses, QList<double> references = {}) {
    Configuration c;
    c.rangeCode = 0;
    c.workingMin = -200;
    c.workingMax = 1350;
    c.outputType = 2;
    AccuracyCheck::Method method;
    method.tolerance = {0.5, AccuracyCheck::ToleranceUnit::PercentOfSpan};
    method.references = references.isEmpty()
                                ? AccuracyCheck::defaultReferences(c.workingMin, c.workingMax)
                                : references;
    method.outputCheck = output;
    AccuracyCheck::Header header;
    header.serialNumber = QStringLiteral("SN-4711");
    header.verifier = QStringLiteral("Петров П. П. <ОТК>");
    header.reference = QStringLiteral("Калибратор КС-100 № 42");
    header.conditions = QStringLiteral("23 °C, 45 %, 750 мм рт. ст.");
    AccuracyCheck check(header, c, method, QStringLiteral("COM3 (/dev/ttyUSB0)"));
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

// A check of `count` points from -200 to 1350 °C: as found only, or both
// tables; with the output and a standard of the register (thirteen
// columns, the smallest type) or the input alone.
AccuracyCheck longCheck(int count, bool bothTables, bool output) {
    Configuration c;
    c.rangeCode = 0;
    c.workingMin = -200;
    c.workingMax = 1350;
    c.outputType = 2;
    AccuracyCheck::Method method;
    method.tolerance = {2, AccuracyCheck::ToleranceUnit::Degrees};
    for (int i = 0; i < count; ++i)
        method.references.append(-200 + qRound(i * 15500.0 / count) / 10.0);
    method.outputCheck = output;
    AccuracyCheck::Header header;
    header.serialNumber = QStringLiteral("2417");
    header.verifier = QStringLiteral("Иванов И. И.");
    header.reference = QStringLiteral("Калибратор КС-100, № 118");
    if (output) {
        ReferenceStandard standard;
        standard.name = QStringLiteral("Калибратор КТ-500");
        standard.validUntil = QDate(2030, 1, 1);
        standard.constant = 0.3;
        standard.meterUncertainty = 0.004;
        standard.meterUnit = QStringLiteral("мА");
        header.standard = standard;
    }
    AccuracyCheck check(header, c, method, QStringLiteral("/dev/pts/1"));
    check.setProtocolNumber(QStringLiteral("Z6QJ9F-0011"));
    for (const auto phase : {AccuracyCheck::Phase::AsFound, AccuracyCheck::Phase::AsLeft}) {
        if (phase == AccuracyCheck::Phase::AsLeft && !bothTables)
            break;
        check.beginTable(phase);
        for (const double r : method.references)
            check.record(check.evaluate(r, {100.0},
                                        output ? std::optional(check.expectedOutput(r) + 0.002)
                                               : std::nullopt));
    }
    if (bothTables)
        check.setAuthorisation(AccuracyCheck::Authorisation{"Сидоров С. С.", "начальник"});
    return check;
}

QString pageText(const QString &path, int page) {
    const QString n = QString::number(page);
    return poppler("pdftotext", {"-layout", "-f", n, "-l", n, path, "-"});
}

} // namespace

class TestCheckProtocol : public QObject {
    Q_OBJECT
private slots:
    void pdfHoldsTheProtocol_data();
    void pdfHoldsTheProtocol();
    void manyPagesEachSayWhoseTheyAre();
    void fileName_data();
    void fileName();
    void everyRunAndTheRevisionPrinted();
    void unwritablePath_data();
    void unwritablePath();
    void fullDiskLeavesTheOldFile();
    void uncertaintyAndRulePrinted_data();
    void uncertaintyAndRulePrinted();
    void laboratoryReportPrinted();
    void issueAndItemsPrinted_data();
    void issueAndItemsPrinted();
    void everyLengthIssued();
    void budgetPrinted();
    void closingOnTheLastSheet_data();
    void closingOnTheLastSheet();
    void incompleteDocumentFound_data();
    void incompleteDocumentFound();
};

void TestCheckProtocol::pdfHoldsTheProtocol_data() {
    QTest::addColumn<bool>("output");
    QTest::addColumn<bool>("pass");
    // The laboratory's particulars take the output's protocol onto a second sheet.
    QTest::addColumn<int>("pages");
    QTest::newRow("input only, passes") << false << true << 1;
    QTest::newRow("with the output, fails") << true << false << 2;
}

void TestCheckProtocol::pdfHoldsTheProtocol() {
    QFETCH(bool, output);
    QFETCH(bool, pass);
    QFETCH(int, pages);
    const AccuracyCheck check = sampleCheck(output, pass);
    QTemporaryDir dir;
    const QString path = dir.filePath("protocol.pdf");
    QString error;
    QVERIFY2(CheckProtocol(check, QLatin1Char(',')).writePdf(path, &error), qPrintable(error));

    const QString info = poppler("pdfinfo", {path});
    QVERIFY2(info.contains(QRegularExpression(QString("Pages:\\s+%1\\n").arg(pages))),
             qPrintable(info));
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
    // Without a standard the rule is named, U not worked out.
    QVERIFY2(text.simplified().contains("как он задан. Правило принятия решения: «Простое "
                                        "принятие»."),
             qPrintable(text));
    QVERIFY(!text.contains("TUR"));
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

// 32 points with the output run to several pages: each is headed by the
// title, the number and the serial, and counted; a table that runs on
// repeats its headings; no row is lost at a break; the end is marked.
void TestCheckProtocol::manyPagesEachSayWhoseTheyAre() {
    QList<double> references;
    for (int i = 0; i < 32; ++i)
        references.append(-200 + i * 50);
    const AccuracyCheck check = sampleCheck(true, false, references);
    const CheckProtocol protocol(check, QLatin1Char(','));
    QTemporaryDir dir;
    const QString path = dir.filePath("protocol.pdf");
    QString error;
    QVERIFY2(protocol.writePdf(path, &error), qPrintable(error));

    const QString info = poppler("pdfinfo", {path});
    const QString title = "Протокол проверки точности преобразователя Вилан-8 № " +
                          check.protocolNumber() + ", заводской номер SN-4711";
    QVERIFY2(info.contains(QRegularExpression("Title:\\s+" + QRegularExpression::escape(title))),
             qPrintable(info));
    const int pages = QRegularExpression("Pages:\\s+(\\d+)").match(info).captured(1).toInt();
    QVERIFY2(pages >= 3, qPrintable(info));

    const QRegularExpression tableRow("^\\s*\\d+\\s+-?\\d+,\\d+\\s",
                                      QRegularExpression::MultilineOption);
    QString whole;
    int breaks = 0;
    for (int page = 1; page <= pages; ++page) {
        const QString text = poppler("pdftotext", {"-layout", "-f", QString::number(page), "-l",
                                                   QString::number(page), path, "-"});
        whole += text;
        const QString where = QString("page %1:\n%2").arg(page).arg(text);
        QVERIFY2(text.contains(QRegularExpression(
                         "Протокол проверки точности преобразователя Вилан-8 № " +
                         QRegularExpression::escape(check.protocolNumber()) +
                         "\\s+заводской номер SN-4711")),
                 qPrintable(where));
        QVERIFY2(text.contains(QString("лист %1 из %2").arg(page).arg(pages)), qPrintable(where));
        // Rows under their headings, on every page they are on.
        const qsizetype firstRow = text.indexOf(tableRow);
        if (firstRow >= 0)
            QVERIFY2(text.lastIndexOf("Результат", firstRow) >= 0, qPrintable(where));
        // The mark is the last of the text, above the foot.
        const QString body = text.left(text.lastIndexOf(QRegularExpression("лист \\d+ из")));
        QCOMPARE(body.trimmed().endsWith("Конец протокола"), page == pages);
        if (body.trimmed().section('\n', -1).contains(tableRow)) {
            ++breaks;
            checkRowsClosedAtTheBreak(path, page, dir.path());
            if (QTest::currentTestFailed())
                return;
        }
    }
    QCOMPARE(whole.count("Конец протокола"), 1);
    QVERIFY(breaks > 0);
    for (const double r : references) {
        const QString reference = QString::number(r, 'f', 3).replace('.', ',');
        QVERIFY2(whole.count(QRegularExpression(
                         "\\n\\s*\\d+\\s+" + QRegularExpression::escape(reference) + "\\s")) == 2,
                 qPrintable(reference + " once in each table"));
    }
}

// The name offered for the file: the number (which holds the serial),
// with nothing a file name cannot hold.
void TestCheckProtocol::fileName_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("name"); // {date}: today's
    QTest::newRow("plain") << "SN-4711"
                           << "Протокол {date}-SN-4711";
    QTest::newRow("slashes, colons and the like") << "A/B\\C:D*E?F\"G<H>I|J"
                                                  << "Протокол {date}-A_B_C_D_E_F_G_H_I_J";
    QTest::newRow("a control character, trailing dots") << "7\t1.."
                                                        << "Протокол {date}-7_1";
}

void TestCheckProtocol::fileName() {
    QFETCH(QString, serial);
    QFETCH(QString, name);
    Configuration c;
    c.workingMin = -200;
    c.workingMax = 1350;
    AccuracyCheck::Method method;
    method.references = {0};
    AccuracyCheck::Header header;
    header.serialNumber = serial;
    const AccuracyCheck check(header, c, method, QString());
    QCOMPARE(CheckProtocol(check, QLatin1Char(',')).fileName(),
             name.replace("{date}", QDate::currentDate().toString("yyyyMMdd")));
}

// A table run twice is printed twice, each run with its times, the last
// one said to count; the revision stands beside the number wherever it is.
void TestCheckProtocol::everyRunAndTheRevisionPrinted() {
    AccuracyCheck check = sampleCheck(false, true, {0, 500});
    check.setProtocolNumber("K7QX2M-0042");
    check.setRevision(2);
    check.beginTable(AccuracyCheck::Phase::AsLeft); // again
    for (const double r : check.method().references)
        check.record(check.evaluate(r, {r + 0.1}));
    QCOMPARE(check.runs(AccuracyCheck::Phase::AsLeft).size(), 2);
    QCOMPARE(CheckProtocol(check, QLatin1Char(',')).fileName(),
             QString("Протокол K7QX2M-0042, Изм. 2 SN-4711"));
    QTemporaryDir dir;
    const QString path = dir.filePath("protocol.pdf");
    QVERIFY(CheckProtocol(check, QLatin1Char(',')).writePdf(path));
    const QString text = poppler("pdftotext", {"-layout", path, "-"});
    QVERIFY2(text.count("K7QX2M-0042, Изм. 2") >= 2, qPrintable(text)); // the title, each page
    const QRegularExpression run(R"(После регулировки, прогон (\d) из 2: (не )?учитывается\s+)"
                                 R"(Начат \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d, )"
                                 R"(закончен \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.)");
    QStringList runs;
    for (const QRegularExpressionMatch &m : run.globalMatch(text))
        runs << m.captured(1) + (m.captured(2).isEmpty() ? "+" : "-");
    QCOMPARE(runs, QStringList({"1-", "2+"}));
    QVERIFY(!text.contains("До регулировки, прогон")); // run once: its title alone
    QVERIFY(text.contains("заключение - по последнему"));
}

void TestCheckProtocol::unwritablePath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error"); // empty: any
    QTest::newRow("no folder") << "/nonexistent/dir/p.pdf"
                               << "";
    QTest::newRow("a device") << "/dev/full"
                              << "это устройство или канал, а не файл";
    QTest::newRow("/proc") << "/proc/p.pdf"
                           << "";
}

void TestCheckProtocol::unwritablePath() {
    QFETCH(QString, path);
    QFETCH(QString, error);
    const AccuracyCheck check = sampleCheck(false, true);
    QString reason;
    QVERIFY(!CheckProtocol(check, QLatin1Char('.')).writePdf(path, &reason));
    QVERIFY(!reason.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(reason, error);
}

// A disk that fills up (a file size limit, its signal ignored so that the
// write fails instead) says why, and leaves the old file as it was.
void TestCheckProtocol::fullDiskLeavesTheOldFile() {
#ifdef Q_OS_WIN
    QSKIP("Linux only: a file size limit for a full disk");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath("protocol.pdf");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    const AccuracyCheck check = sampleCheck(true, true);
    const CheckProtocol protocol(check, QLatin1Char(','));
    QVERIFY(protocol.pdf().size() > 4096);
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    auto *signalBefore = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool written = protocol.writePdf(path, &error);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, signalBefore);

    QVERIFY(!written);
    QVERIFY(!error.isEmpty());
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"protocol.pdf"});
#endif
}

// A check with a standard of the register, five points, both tables: the
// rule named with its sentence, the reading's resolution, U and TUR in the
// rows, a low TUR and the guard band's failures readable, nothing clipped
// (the widest table's cells all on their page). Working range -200 .. 1350,
// tolerance 0.05 % (0.775 °C); the standard U = 0.3 °C + 0.02 % of |t|.
// At -200 °C with readings 0.1 apart: u = sqrt(0.17² + 0.01²/12 + 0.05²) =
// 0.1772, U = 0.355 °C, 0.023 % of the span; TUR = 0.05 / 0.023 = 2.17.
// As found 0.45 °C off (0.029 %) is beyond the band's 0.027 %.
void TestCheckProtocol::uncertaintyAndRulePrinted_data() {
    QTest::addColumn<bool>("output");
    QTest::addColumn<bool>("guarded");
    QTest::newRow("input only, simple") << false << false;
    QTest::newRow("with the output, guarded") << true << true;
}

void TestCheckProtocol::uncertaintyAndRulePrinted() {
    QFETCH(bool, output);
    QFETCH(bool, guarded);
    Configuration c;
    c.rangeCode = 0;
    c.workingMin = -200;
    c.workingMax = 1350;
    c.outputType = 2;
    AccuracyCheck::Method method;
    method.tolerance = {0.05, AccuracyCheck::ToleranceUnit::PercentOfSpan};
    method.references = AccuracyCheck::defaultReferences(c.workingMin, c.workingMax);
    method.outputCheck = output;
    method.rule =
            guarded ? AccuracyCheck::DecisionRule::Guarded : AccuracyCheck::DecisionRule::Simple;
    AccuracyCheck::Header header;
    header.serialNumber = QStringLiteral("SN-4711");
    ReferenceStandard standard;
    standard.name = QStringLiteral("Калибратор КТ-500");
    standard.validUntil = QDate(2030, 1, 1);
    standard.constant = 0.3;
    standard.perDegree = 0.0002;
    standard.meterUncertainty = 0.004;
    standard.meterUnit = QStringLiteral("мА");
    header.standard = standard;
    AccuracyCheck check(header, c, method, QStringLiteral("COM3 (/dev/ttyUSB0)"));
    for (const auto phase : {AccuracyCheck::Phase::AsFound, AccuracyCheck::Phase::AsLeft}) {
        const double offset = phase == AccuracyCheck::Phase::AsFound ? 0.4 : -0.05;
        check.beginTable(phase);
        for (const double r : method.references)
            check.record(check.evaluate(r, {r + offset, r + offset + 0.1},
                                        output ? std::optional(check.expectedOutput(r) + 0.002)
                                               : std::nullopt));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("protocol.pdf");
    QString error;
    if (output) {
        // The laboratory's lines push "После регулировки" to the foot of
        // the first sheet, its table to the next.
        header.laboratory = "ЛИТ «Вилан»";
        header.customer = "ООО «Термо»";
        header.procedure = "МП 12-2026";
        header.ambient = 21.5;
        header.humidity = 45;
        check.setHeader(header);
        check.setAuthorisation(AccuracyCheck::Authorisation{"Сидоров С. С.", "начальник"});
        check.setAdjustment({});
    }
    QVERIFY2(CheckProtocol(check, QLatin1Char(',')).writePdf(path, &error), qPrintable(error));
    const QString info = poppler("pdfinfo", {path});
    const int pages = QRegularExpression("Pages:\\s+(\\d+)").match(info).captured(1).toInt();
    QVERIFY2(pages >= 1, qPrintable(info));
    const QString text = poppler("pdftotext", {"-layout", path, "-"});
    const QString flat = text.simplified();
    const QString rule = guarded ? "Правило принятия решения: Принятие с защитной полосой — "
                                   "точка в допуске, только когда её погрешность по модулю не "
                                   "больше допуска, уменьшенного на расширенную неопределённость "
                                   "U; при U не меньше допуска точка в допуске быть не может."
                                 : "Правило принятия решения: Простое принятие — точка в "
                                   "допуске, когда её погрешность по модулю не больше допуска; "
                                   "неопределённость измерения при этом не учитывается.";
    QVERIFY2(flat.contains(rule), qPrintable(text));
    QVERIFY2(flat.contains("Разрешение отсчёта: 0,01 °C."), qPrintable(text));
    QVERIFY2(flat.contains("Калибратор КТ-500"), qPrintable(text));
    // The first row of each table: U 0.355 °C, TUR 2.17 flagged.
    QCOMPARE(text.count(QRegularExpression("\\n\\s*1\\s+-200,000\\s.*\\s0,355\\s+2,17 < 4\\s")), 2);
    // As found 0.029 % off: within 0.05 % but not within its band.
    // (and, with the output, its last point: U 0.042 % leaves 0.008 %).
    const auto bandRows = text.count("(в защитной");
    QVERIFY2(guarded ? bandRows >= 5 : bandRows == 0, qPrintable(text));
    QCOMPARE(text.contains("Заключение: Не годен"), guarded);
    if (output) {
        // U of the output at -200 °C: sqrt(0.002² + (0.17 × 20 / 1550)²) ×
        // 2 = 0.0059 -> 0.0060 mA; 0.030 % of full scale.
        QVERIFY2(text.contains(QRegularExpression("\\s0,0060\\*\\s")), qPrintable(text));
        QVERIFY2(flat.contains("* TUR выхода ниже 4: 1,66 (точка 1); 1,66 (точка 2); 1,47 "
                               "(точка 3); 1,31 (точка 4); 1,19 (точка 5)."),
                 qPrintable(text));
        QVERIFY2(flat.contains("U выхода = 2 ×"), qPrintable(text));
    }
    // Nothing of a row is lost off its page's edge: every heading and the
    // verdicts, on a page no wider than the text's width.
    for (const char *heading : {"TUR", "Результат"})
        QVERIFY2(text.contains(heading), heading);
    for (int page = 1; page <= pages; ++page)
        for (const auto &[word, box] : words(path, page))
            QVERIFY2(box.right() < 595 - 18 / 25.4 * 72 + 2,
                     qPrintable(
                             QString("page %1: «%2» at %3").arg(page).arg(word).arg(box.right())));
    // A table's title is on the page its table begins on.
    for (int page = 1; page <= pages; ++page) {
        const QString sheet = poppler("pdftotext", {"-layout", "-f", QString::number(page), "-l",
                                                    QString::number(page), path, "-"});
        for (const QString title : {"До регулировки", "После регулировки"}) {
            const qsizetype at = sheet.indexOf(QRegularExpression(
                    "^\\s*" + title + "\\s*$", QRegularExpression::MultilineOption));
            if (at >= 0)
                QVERIFY2(sheet.indexOf("Результат", at) > at,
                         qPrintable(QString("page %1: %2 without its table\n%3")
                                            .arg(page)
                                            .arg(title, sheet)));
        }
    }
}

// A check of the laboratory's budget: the budget once, the model, the
// coverage in words, and each point's U in °C and %, k, ν_eff, the
// acceptance limit, the risk and the cold junction, nothing off the page.
void TestCheckProtocol::budgetPrinted() {
    Configuration c;
    c.rangeCode = 0;
    c.workingMin = 0;
    c.workingMax = 1000;
    c.outputType = 2;
    AccuracyCheck::Method method;
    method.tolerance = {0.2, AccuracyCheck::ToleranceUnit::PercentOfSpan};
    method.references = AccuracyCheck::defaultReferences(c.workingMin, c.workingMax);
    method.outputCheck = true;
    method.rule = AccuracyCheck::DecisionRule::Guarded;
    method.budget = AccuracyCheck::newBudget();
    method.budget.day = QDate(2026, 7, 1);
    UncertaintyContribution cold;
    cold.name = QStringLiteral("Компенсация холодного спая");
    cold.value = 0.2;
    UncertaintyContribution wires;
    wires.name = QStringLiteral("Соединительные провода и паразитные ЭДС");
    wires.value = 0.05;
    wires.distribution = UncertaintyContribution::Distribution::Normal;
    wires.degreesOfFreedom = 8;
    method.budget.contributions = {cold, wires};
    AccuracyCheck::Header header;
    header.serialNumber = QStringLiteral("SN-4711");
    ReferenceStandard standard;
    standard.name = QStringLiteral("Калибратор КТ-500");
    standard.validUntil = QDate(2030, 1, 1);
    standard.constant = 0.3;
    standard.perDegree = 0.0002;
    standard.meterUncertainty = 0.004;
    standard.meterUnit = QStringLiteral("мА");
    standard.certificateDate = QDate(2025, 7, 1);
    standard.driftPerYear = 0.1;
    header.standard = standard;
    AccuracyCheck check(header, c, method, QStringLiteral("COM3 (/dev/ttyUSB0)"));
    for (const auto phase : {AccuracyCheck::Phase::AsFound, AccuracyCheck::Phase::AsLeft}) {
        const double offset = phase == AccuracyCheck::Phase::AsFound ? 0.9 : 1.3;
        check.beginTable(phase);
        for (const double r : method.references) {
            AccuracyCheck::Point p = check.evaluate(
                    r, {r + offset, r + offset + 0.1, r + offset + 0.2, r + offset, r + offset},
                    check.expectedOutput(r) + 0.004);
            p.coldJunction = 23.45;
            check.record(p);
        }
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("protocol.pdf");
    QString error;
    QVERIFY2(CheckProtocol(check, QLatin1Char(',')).writePdf(path, &error), qPrintable(error));
    // To look at the pages by hand.
    if (qEnvironmentVariableIsSet("VILAN8_KEEP_PROTOCOL"))
        QFile::copy(path, qEnvironmentVariable("VILAN8_KEEP_PROTOCOL"));
    const QString text = poppler("pdftotext", {"-layout", path, "-"});
    const QString flat = text.simplified();
    for (const char *expected :
         {"Компенсация холодного спая", "равномерное", "нормальное (k = 2)", "Дрейф эталона",
          "Повторяемость показаний", "тип A", "Неопределённость в точках",
          "расширенная неопределённость при k = 2,00, вероятность охвата около 95 %",
          "Уэлча - Саттертуэйта", "Предел приёмки - в единицах допуска (% рабочего диапазона)"})
        QVERIFY2(flat.contains(QString::fromUtf8(expected)), qPrintable(expected + ("\n" + text)));
    // The first point's row of each table's figures: 0 °C, the cold
    // junction, U in %, k, ν_eff, the acceptance limit and the risk.
    using Column = CheckTableFormat::Column;
    for (const auto phase : {AccuracyCheck::Phase::AsFound, AccuracyCheck::Phase::AsLeft}) {
        const AccuracyCheck::Point &p = check.table(phase)->points.at(0);
        QVERIFY(p.risk && p.acceptance && p.uncertainty->degrees);
        const QString row =
                QStringLiteral("\\n\\s*1 +0,000 +23,450 +%1 +2,00 +%2 +%3 +%4\\s")
                        .arg(CheckTableFormat::number(Column::ErrorPercent,
                                                      p.uncertainty->expandedPercent, ','))
                        .arg(*p.uncertainty->degrees)
                        .arg(CheckTableFormat::number(Column::ErrorPercent, *p.acceptance, ','),
                             CheckTableFormat::number(Column::Risk, *p.risk * 100, ','));
        QVERIFY2(text.contains(QRegularExpression(row)), qPrintable(row + "\n" + text));
    }
    const QString info = poppler("pdfinfo", {path});
    const int pages = QRegularExpression("Pages:\\s+(\\d+)").match(info).captured(1).toInt();
    QVERIFY2(pages >= 1, qPrintable(info));
    for (int page = 1; page <= pages; ++page)
        for (const auto &[word, box] : words(path, page))
            QVERIFY2(box.right() < 595 - 18 / 25.4 * 72 + 2,
                     qPrintable(
                             QString("page %1: «%2» at %3").arg(page).arg(word).arg(box.right())));
}

// What a laboratory's report names: the laboratory, customer, method,
// conditions and the reason they were outside, the standard with its
// certificate and validity, the adjustment, who authorised it, the program.
void TestCheckProtocol::laboratoryReportPrinted() {
    AccuracyCheck check = sampleCheck(false, true);
    AccuracyCheck::Header header = check.header();
    header.laboratory = "ЛИТ «Вилан»";
    header.laboratoryAddress = "170000, Тверь, ул. Лесная, 5";
    header.customer = "ООО «Термо»";
    header.procedure = "МП 12-2026";
    header.ambient = 27.5;
    header.humidity = 45;
    header.conditionsReason = "цех не отапливается";
    ReferenceStandard standard;
    standard.id = standard.version = QUuid::createUuid();
    standard.name = "КТ-500";
    standard.type = "калибратор температуры";
    standard.serial = "12";
    standard.certificate = "345/26";
    standard.validUntil = QDate(2027, 11, 30);
    standard.constant = 0.1;
    header.standard = standard;
    check.setHeader(header);
    check.setAuthorisation(AccuracyCheck::Authorisation{"Сидоров С. С.", "начальник лаборатории"});
    check.setAdjustment({{RecordKind::CalibrateInput,
                          {"ноль", "усиление"},
                          QDateTime(QDate(2026, 12, 17), QTime(10, 42)),
                          false}});
    QTemporaryDir dir;
    const QString path = dir.filePath("protocol.pdf");
    QString error;
    QVERIFY2(CheckProtocol(check, QLatin1Char(',')).writePdf(path, &error), qPrintable(error));
    const QString text = poppler("pdftotext", {"-layout", path, "-"}).simplified();
    for (const QString &expected : QStringList{
                 "ЛИТ «Вилан»", "170000, Тверь, ул. Лесная, 5", "Заказчик: ООО «Термо»",
                 "Методика: МП 12-2026",
                 "температура воздуха 27,5 °C; относительная влажность 45 %; 23 °C, 45 %, 750 мм "
                 "рт. ст.",
                 "Вне пределов (температура воздуха 27,5 °C вне 15…25 °C); причина: цех не "
                 "отапливается",
                 "Эталон: КТ-500, калибратор температуры, зав. № 12, свидетельство № 345/26, "
                 "действительно до 30.11.2027",
                 "Регулировка между таблицами: Калибровка входа: ноль, усиление, 10:42.",
                 "Утвердил: ______________________ Сидоров С. С., начальник лаборатории",
                 "Результаты относятся только к проверенному преобразователю. Протокол составлен "
                 "программой vilan8, версия " +
                         programVersion()})
        QVERIFY2(text.contains(expected), qPrintable(expected + "\n---\n" + text));
}

// What an issue says of itself and of the item and the work, read back from
// the PDF: the title chosen (in the document's title and every page's head
// too), the date of issue above and by the signatures, each table's start
// and end, the revision's account, and every item of the report given.
void TestCheckProtocol::issueAndItemsPrinted_data() {
    QTest::addColumn<int>("revision");
    QTest::newRow("first issue") << 0;
    QTest::newRow("a revision") << 1;
}

void TestCheckProtocol::issueAndItemsPrinted() {
    QFETCH(int, revision);
    AccuracyCheck check = sampleCheck(false, true);
    check.setProtocolNumber("K7QX2M-0042");
    AccuracyCheck::Header header = check.header();
    header.laboratory = "ЛИТ «Вилан»";
    header.customer = "ООО «Термо»";
    header.customerContact = "+7 4822 55-01-02, metrolog@termo.example";
    header.received = QDate(2026, 12, 15);
    header.itemCondition = "без видимых повреждений, пломба цела";
    header.place = AccuracyCheck::Place::OnSite;
    header.siteAddress = "Тверь, Промышленная, 3, цех 2";
    header.deviations = "точка 1350 °C заменена на 1300 °C";
    header.providers = "калибровка эталона - ЦСМ";
    header.title = AccuracyCheck::Title::Calibration;
    header.ruleAgreed = true;
    check.setHeader(header);
    check.setAuthorisation(AccuracyCheck::Authorisation{"Сидоров С. С.", "начальник лаборатории"});
    check.setRevision(revision);
    AccuracyCheck::Issue issue;
    issue.time = QDateTime(QDate(2027, 1, 3), QTime(9, 30));
    if (revision > 0) {
        issue.replaces = 0;
        issue.reason = "сменился утвердивший";
        issue.changed = {"утвердивший"};
    }
    check.setIssue(issue);
    QTemporaryDir dir;
    const QString path = dir.filePath("protocol.pdf");
    QString error;
    QVERIFY2(CheckProtocol(check, QLatin1Char(',')).writePdf(path, &error), qPrintable(error));
    const QString info = poppler("pdfinfo", {path});
    const QString title = "Протокол калибровки преобразователя Вилан-8";
    QVERIFY2(info.contains("Title:           " + title + " № K7QX2M-0042"), qPrintable(info));
    const QString layout = poppler("pdftotext", {"-layout", path, "-"});
    const QString text = layout.simplified();
    const auto day = [](const QDateTime &t) { return t.toString("dd.MM.yyyy"); };
    const auto &found = *check.table(AccuracyCheck::Phase::AsFound);
    const auto &left = *check.table(AccuracyCheck::Phase::AsLeft);
    QStringList expected{
            title, "Дата выпуска: 03.01.2027",
            "Контакт заказчика: +7 4822 55-01-02, metrolog@termo.example",
            "Прибор: получен 15.12.2026; состояние при получении: без видимых повреждений, "
            "пломба цела",
            "Место проведения работ: на месте у заказчика: Тверь, Промышленная, 3, цех 2",
            "Отступления от методики: точка 1350 °C заменена на 1300 °C",
            "Внешние поставщики: калибровка эталона - ЦСМ",
            "Правило принятия решения согласовано с заказчиком.",
            "Начата " + found.started.toString("dd.MM.yyyy HH:mm:ss") + ", закончена " +
                    found.finished.toString("HH:mm:ss") + ".",
            "Начата " + left.started.toString("dd.MM.yyyy HH:mm:ss") + ", закончена " +
                    left.finished.toString("HH:mm:ss") + ".",
            "Утвердил: ______________________ Сидоров С. С., начальник лаборатории"};
    if (revision > 0)
        expected << "K7QX2M-0042, Изм. 1"
                 << "Изм. 1 от 03.01.2027: заменяет № K7QX2M-0042, Изм. 0; причина: сменился "
                    "утвердивший; изменено: утвердивший";
    for (const QString &line : expected)
        QVERIFY2(text.contains(line), qPrintable(line + "\n---\n" + layout));
    QCOMPARE(text.count("Дата выпуска: 03.01.2027"), 2); // under the title, by the signatures
    QVERIFY(!text.contains("Дата: ___"));
    QCOMPARE(text.contains("Изм. 1 от"), revision > 0);
    QVERIFY(!text.contains("Лаборатория: не указана"));
    // Every page headed by the chosen title; nothing past the text's width.
    const int pages = QRegularExpression("Pages:\\s+(\\d+)").match(info).captured(1).toInt();
    for (int page = 1; page <= pages; ++page) {
        QVERIFY2(pageText(path, page).contains(title + " № K7QX2M-0042"),
                 qPrintable(pageText(path, page)));
        for (const auto &[word, box] : words(path, page))
            QVERIFY2(box.right() < 595 - 18 / 25.4 * 72 + 2,
                     qPrintable(QString("page %1: «%2» at %3").arg(page).arg(word).arg(box.right())));
    }
}

// The text layout may end the last page's text in its bottom margin and
// count a page more for the margin: the closing then went to no sheet of its
// own and no protocol of that length could be issued. Every length of the
// header's text from short to a few lines more is issued whole.
void TestCheckProtocol::everyLengthIssued() {
    for (int words = 0; words < 40; ++words) {
        AccuracyCheck check = sampleCheck(false, true);
        AccuracyCheck::Header header = check.header();
        header.conditions = QString("слово ").repeated(words).trimmed();
        check.setHeader(header);
        QString error;
        QVERIFY2(!CheckProtocol(check, QLatin1Char(',')).pdf(&error).isEmpty(),
                 qPrintable(QString("%1 words: %2").arg(words).arg(error)));
    }
}

// However long the protocol (up to the points a table takes), its last sheet
// holds the conclusion, the signatures under it and "Конец протокола", and
// no sheet holds signatures without the conclusion above them. The counts
// below the limit are ones whose closing once ran over a sheet's foot.
void TestCheckProtocol::closingOnTheLastSheet_data() {
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("bothTables");
    QTest::addColumn<bool>("output");
    QTest::addColumn<QChar>("separator");
    const int limit = AccuracyCheck::MaxPoints;
    QTest::newRow("the limit, one table") << limit << false << false << QChar('.');
    QTest::newRow("the limit, both tables") << limit << true << false << QChar(',');
    QTest::newRow("the limit, both tables with the output and U")
            << limit << true << true << QChar(',');
    QTest::newRow("16 points: the end alone on the last sheet")
            << 16 << false << false << QChar('.');
    QTest::newRow("19 points: a signature line alone on the last sheet")
            << 19 << false << false << QChar('.');
    QTest::newRow("59 points: the conclusion a sheet before the end")
            << 59 << false << false << QChar('.');
}

void TestCheckProtocol::closingOnTheLastSheet() {
    QFETCH(int, points);
    QFETCH(bool, bothTables);
    QFETCH(bool, output);
    QFETCH(QChar, separator);
    const AccuracyCheck check = longCheck(points, bothTables, output);
    QTemporaryDir dir;
    const QString path = dir.filePath("protocol.pdf");
    QString error;
    QVERIFY2(CheckProtocol(check, separator).writePdf(path, &error), qPrintable(error));
    const QString info = poppler("pdfinfo", {path});
    const int pages = QRegularExpression("Pages:\\s+(\\d+)").match(info).captured(1).toInt();
    QVERIFY2(pages >= 1, qPrintable(info));
    const QString head = bothTables ? "Утвердил: ___" : "Руководитель: ___";
    QString whole;
    for (int page = 1; page <= pages; ++page) {
        const QString text = pageText(path, page);
        whole += text;
        const QString where = QString("page %1 of %2:\n%3").arg(page).arg(pages).arg(text);
        for (const QString &signature : {QString("Поверитель: ___"), head})
            QVERIFY2(!text.contains(signature) || text.contains("Заключение: Не годен"),
                     qPrintable(where));
        if (page < pages)
            continue;
        for (const QString &closing :
             {QString("Заключение: Не годен"), QString("Поверитель: ___"), head,
              QString("Результаты относятся только к проверенному"), QString("Конец протокола")})
            QVERIFY2(text.contains(closing), qPrintable(closing + " not on the last " + where));
    }
    QCOMPARE(whole.count("Конец протокола"), 1);
    QCOMPARE(whole.count("Заключение:"), 1);
    // Every row of every table is there.
    const QString last = QString::number(points);
    QCOMPARE(whole.count(QRegularExpression("\\n\\s*" + last + "\\s+1[23]\\d\\d[.,]\\d{3}\\s")),
             bothTables ? 2 : 1);
}

// The check of a laid-out protocol finds one that lost its end: the text
// layout's own fault (a format changed while it lays a long document out
// step by step leaves the rest never laid out), the closing pushed apart
// over two sheets, the end mark gone.
void TestCheckProtocol::incompleteDocumentFound_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason"); // empty: whole
    QTest::newRow("as laid out") << ""
                                 << "";
    QTest::newRow("a format changed mid-layout")
            << "format"
            << "текст «По таблице: не годен, вне допуска точек: 100. Начата {day}…» не попал "
               "ни на один "
               "лист";
    QTest::newRow("the signatures on a sheet of their own")
            << "Поверитель:"
            << "заключение, подписи и «Конец протокола» не на одном, последнем листе";
    QTest::newRow("the end mark on a sheet of its own")
            << "Конец протокола"
            << "заключение, подписи и «Конец протокола» не на одном, последнем листе";
    QTest::newRow("no end mark") << "erase"
                                 << "в нём нет заключения или «Конец протокола»";
}

void TestCheckProtocol::incompleteDocumentFound() {
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    const AccuracyCheck check = longCheck(AccuracyCheck::MaxPoints, false, false);
    reason.replace("{day}", check.table(AccuracyCheck::Phase::AsFound)->started.toString("dd.MM."));
    const CheckProtocol protocol(check, QLatin1Char('.'));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    writer.setResolution(300);
    QTextDocument document;
    protocol.layOut(document, &writer);
    const auto pageBreakBefore = [&](const QTextBlock &block) {
        QTextBlockFormat format = block.blockFormat();
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(block).setBlockFormat(format);
    };
    if (damage == "format") {
        // A fresh layout, the first block measured, its format changed.
        document.setPageSize(document.pageSize());
        const QTextBlock first = document.begin();
        QVERIFY(document.documentLayout()->blockBoundingRect(first).isValid());
        QTextBlockFormat format = first.blockFormat();
        format.setTopMargin(format.topMargin() + 1);
        QTextCursor(first).setBlockFormat(format);
    } else if (damage == "erase") {
        QTextCursor cursor(document.lastBlock());
        cursor.select(QTextCursor::BlockUnderCursor);
        cursor.removeSelectedText();
    } else if (!damage.isEmpty()) {
        QTextBlock block = document.lastBlock();
        while (block.isValid() && !block.text().startsWith(damage))
            block = block.previous();
        QVERIFY(block.isValid());
        pageBreakBefore(block);
    }
    document.pageCount();
    const QString found = CheckProtocol::incompleteness(document);
    QCOMPARE(found, reason.isEmpty() ? QString() : "документ не собран целиком: " + reason);
}

QTEST_MAIN(TestCheckProtocol)
#include "tst_checkprotocol.moc"
