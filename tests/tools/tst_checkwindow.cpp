// The accuracy check's window against the simulated transducer: as found
// out of tolerance, calibrated, as left within it; the protocol as PDF,
// printed and as CSV; the points and header refused with their messages;
// the check bound to its port; the output reading asked. With the simulated
// calibrator and meter: a table, and the whole check, in one action each;
// stopped or closed in standby; the calibrator refused by the register.
#include "check/checksettings.h"
#include "check/standardsregister.h"
#include "journal/recordevent.h"
#include "platform/inifile.h"
#include "tools/checkwindow.h"
#include "windowsonsimulator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QJsonArray>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

#define VILAN8_CONTROL(Type, Name) Type *Name = control<Type>(window, #Name)

struct CheckControls {
    explicit CheckControls(const QObject *window) : window(window) {}
    const QObject *window;
    VILAN8_CONTROL(QLineEdit, SerialEdit);
    VILAN8_CONTROL(QLineEdit, VerifierEdit);
    VILAN8_CONTROL(QLineEdit, ReferenceEdit);
    VILAN8_CONTROL(QLineEdit, ConditionsEdit);
    VILAN8_CONTROL(QLabel, ConfigurationLabel);
    VILAN8_CONTROL(QLineEdit, ToleranceEdit);
    VILAN8_CONTROL(QComboBox, ToleranceUnitCombo);
    VILAN8_CONTROL(QSpinBox, SamplesSpin);
    VILAN8_CONTROL(QCheckBox, OutputCheck);
    VILAN8_CONTROL(QTableWidget, PointsTable);
    VILAN8_CONTROL(QPushButton, FoundButton);
    VILAN8_CONTROL(QPushButton, LeftButton);
    VILAN8_CONTROL(QPushButton, NewCheckButton);
    VILAN8_CONTROL(QLabel, PromptLabel);
    VILAN8_CONTROL(QPushButton, MeasureButton);
    VILAN8_CONTROL(QTableWidget, FoundTable);
    VILAN8_CONTROL(QTableWidget, LeftTable);
    VILAN8_CONTROL(QLabel, VerdictLabel);
    VILAN8_CONTROL(QPushButton, PdfButton);
    VILAN8_CONTROL(QPushButton, CsvButton);
    VILAN8_CONTROL(QPushButton, ExcelCsvButton);
};

#undef VILAN8_CONTROL

// The windows on a simulator whose input is what the test writes into a
// file, as a calibrator would apply it, with an error the input zero
// calibration takes away.
// Made before the simulator, which is told the file.
struct AppliedFolder {
    QTemporaryDir dir;
};

struct CheckBench : AppliedFolder, WindowsOnSimulator {
    // settings: more of the settings file, written before the window opens.
    explicit CheckBench(const QStringList &options = {"--input-error", "3,0"},
                        bool referenceHook = false, const QByteArray &settings = {})
        : WindowsOnSimulator(QStringList{"--input-file", applied()} + options) {
        // Replies taken as they come: the points' pace is the check's own.
        QFile ini(sim.iniPath());
        if (ini.open(QIODevice::Append))
            ini.write("[Exchange]\nFast=1\n");
        // The bench's calibrator: the reference comes last, as $0 of sh -c.
        if (referenceHook)
            ini.write(QStringLiteral("[Check]\nReferenceHook=sh -c 'printf %s \"$0\" > %1'\n")
                              .arg(applied())
                              .toUtf8());
        ini.write(settings);
        ini.close();
        action(form.get(), "ActionCheck")->trigger();
        window = form->findChild<CheckWindow *>();
        c = std::make_unique<CheckControls>(window);
        window->runner().measurement().setInterval(50);
        c->SamplesSpin->setValue(2);
    }

    QString applied() const { return dir.filePath("applied"); }
    void apply(double reference) {
        QFile file(applied());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(reference));
    }
    void setPoints(const QStringList &points) {
        c->PointsTable->setRowCount(0);
        for (const QString &p : points) {
            const int row = c->PointsTable->rowCount();
            c->PointsTable->insertRow(row);
            c->PointsTable->setItem(row, 0, new QTableWidgetItem(p));
        }
    }

    // Measures every point left in the table, each at its reference.
    void measureTable(const QList<double> &references) {
        for (double reference : references) {
            apply(reference);
            QSignalSpy ended(&window->runner(), &CheckRunner::pointEnded);
            c->MeasureButton->click();
            QVERIFY(ended.wait(10000));
            QCOMPARE(ended.first().first().value<CheckRunner::PointEnd>().kind,
                     CheckRunner::PointEnd::Kind::Measured);
        }
    }

    CheckWindow *window = nullptr;
    std::unique_ptr<CheckControls> c;
};

// The commands a bench instrument of the simulator received ("calibrator",
// "meter"), in order, with their line ends as C escapes.
QStringList instrumentReceived(const QString &logPath, const QString &instrument) {
    QFile log(logPath);
    QStringList commands;
    if (!log.open(QIODevice::ReadOnly))
        return commands;
    const QRegularExpression rx(QStringLiteral(R"re( %1 RX "(.*)"\s*$)re").arg(instrument));
    for (const QByteArray &line : log.readAll().split('\n')) {
        const auto m = rx.match(QString::fromLatin1(line));
        if (m.hasMatch())
            commands.append(m.captured(1));
    }
    return commands;
}

// The windows on a simulator with its calibrator and meter, each on a
// pseudo-terminal linked in the folder and named in the settings file by
// its VISA resource name, as a bench names its instruments.
struct InstrumentFolder {
    QTemporaryDir dir;
    QString calibrator() const { return dir.filePath("calibrator"); }
    QString meter() const { return dir.filePath("meter"); }
};

struct CalibratorBench : InstrumentFolder, WindowsOnSimulator {
    // options: the simulator's; check: more of [Check].
    explicit CalibratorBench(const QStringList &options = {}, const QByteArray &check = {})
        : WindowsOnSimulator(
                  QStringList{"--calibrator-link", calibrator(), "--meter-link", meter()} +
                  options) {
        QFile ini(sim.iniPath());
        if (ini.open(QIODevice::Append))
            ini.write(QStringLiteral("[Exchange]\nFast=1\n"
                                     "[Calibrator]\nAddress=ASRL%1::INSTR\n"
                                     "[Meter]\nAddress=ASRL%2::INSTR\n[Check]\n")
                              .arg(calibrator(), meter())
                              .toUtf8() +
                      (check.contains("Settle=") ? check : "Settle=0\n" + check));
        ini.close();
        action(form.get(), "ActionCheck")->trigger();
        window = form->findChild<CheckWindow *>();
        c = std::make_unique<CheckControls>(window);
        window->runner().measurement().setInterval(50);
        window->autoCheck().setCalibrationSettle(10);
        c->SamplesSpin->setValue(2);
        // Every click and choice the engineer makes in the window.
        for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
            QObject::connect(b, &QAbstractButton::clicked, [this] { ++actions; });
        for (QComboBox *box : window->findChildren<QComboBox *>())
            QObject::connect(box, &QComboBox::activated, [this] { ++actions; });
    }

    void setPoints(const QStringList &points) {
        c->PointsTable->setRowCount(0);
        for (const QString &p : points) {
            const int row = c->PointsTable->rowCount();
            c->PointsTable->insertRow(row);
            c->PointsTable->setItem(row, 0, new QTableWidgetItem(p));
        }
    }
    QStringList calibratorReceived() const {
        return instrumentReceived(sim.logPath(), "calibrator");
    }
    // Put in standby last, and nothing sent after.
    bool inStandby() const {
        const QStringList sent = calibratorReceived();
        const qsizetype standby = sent.lastIndexOf("STBY\\n");
        return standby >= 0 && !sent.mid(standby).contains("OPER\\n");
    }
    // A register entry of the calibrator with this serial number.
    void addStandard(const QString &serial, const QDate &validUntil) {
        ReferenceStandard standard;
        standard.name = "КТ-5522";
        standard.type = "калибратор";
        standard.serial = serial;
        standard.validUntil = validUntil;
        standard.constant = 0.1;
        standard.identity = InstrumentIdentity{"FLUKE", "5522A", serial, ""};
        const auto added = StandardsRegister::addEvent(standard);
        QVERIFY(added);
        QVERIFY(!StandardsRegister::record(session->records(), *added));
    }
    QList<RecordEvent> events(const QString &kind) const {
        RecordFilter filter;
        filter.kind = kind;
        return session->records().listAll(filter).events;
    }

    CheckWindow *window = nullptr;
    std::unique_ptr<CheckControls> c;
    int actions = 0;
};

QString pdfText(const QString &path) {
    QProcess p;
    p.start("pdftotext", {"-layout", path, "-"});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class TestCheckWindow : public QObject {
    Q_OBJECT
private slots:
    void foundCalibratedLeft();
    void refusedBeforeTheCheck_data();
    void refusedBeforeTheCheck();
    void addingPastThePointLimit();
    void protocolNotWholeNotIssued();
    void boundToItsPort();
    void outputReadingAsked();
    void referenceSetByTheBench();
    void startingReadNamesTheUnit();
    void headerSerialNumberIsItsPorts();
    void ruleChosenWithTheMethod();
    void requiredItemsAndARevisionsReason();
    void budgetEnteredWithTheMethod();
    void wholeCheckInOneAction_data();
    void wholeCheckInOneAction();
    void measureAllOnePerTable();
    void stoppedInStandby_data();
    void stoppedInStandby();
    void leadsNotMovedStops();
    void instrumentRefused_data();
    void instrumentRefused();
    void withoutCalibrator_data();
    void withoutCalibrator();
};

void TestCheckWindow::foundCalibratedLeft() {
    CheckBench b;
    QVERIFY(b.run([&] { b.ui().ButtonRead->click(); }));
    QCOMPARE(b.c->ConfigurationLabel->text().contains("рабочий диапазон"), true);
    b.c->SerialEdit->setText("1234");
    b.c->VerifierEdit->setText("Петров П. П.");
    b.c->ReferenceEdit->setText("Калибратор КТ-1");
    b.c->ToleranceEdit->setText("2");
    b.c->ToleranceUnitCombo->setCurrentIndex(0); // °C
    b.setPoints({"0", "500", "1000"});
    // The laboratory's report.
    control<QLineEdit>(b.window, "CustomerEdit")->setText("ООО «Термо»");
    control<QComboBox>(b.window, "ProcedureCombo")->setCurrentText("МП 12-2026");
    control<QLineEdit>(b.window, "AmbientEdit")->setText("21.5");
    control<QLineEdit>(b.window, "HumidityEdit")->setText("45");

    b.c->FoundButton->click();
    QVERIFY(b.window->runner().hasCheck());
    QCOMPARE(b.c->PromptLabel->text(),
             QString("Установите на эталоне 0.0 °C и нажмите «Измерить»"));
    QVERIFY(!b.c->PointsTable->isEnabled()); // the method is the check's now
    QCOMPARE(b.session->serialNumber(), QString("1234"));
    QVERIFY(b.window->windowTitle().endsWith(b.window->runner().check().protocolNumber()));
    QVERIFY(!b.c->VerifierEdit->isReadOnly()); // until the first reading

    // The main window keeps off the line while a point is measured.
    bool mainWasOff = false;
    connect(&b.window->runner(), &CheckRunner::readingTaken, this, [&] {
        mainWasOff = !b.ui().ButtonRead->isEnabled() && !b.ui().UpDown->isEnabled() &&
                     !action(b.form.get(), "ActionCompare")->isEnabled();
    });
    b.measureTable({0, 500, 1000});
    QVERIFY(mainWasOff);
    // The header is the check's now: what is typed no longer reaches it.
    QVERIFY(b.c->VerifierEdit->isReadOnly() && b.c->ReferenceEdit->isReadOnly());
    QCOMPARE(b.window->runner().check().header().verifier, QString("Петров П. П."));
    QVERIFY(b.ui().ButtonRead->isEnabled());
    QCOMPARE(b.c->FoundTable->item(1, 2)->text(), QString("3.000"));
    QCOMPARE(b.c->FoundTable->item(1, 7)->text(), QString("вне допуска"));
    QCOMPARE(b.c->VerdictLabel->text(), QString("Заключение: Не годен"));

    // The input zero calibration takes the error away.
    b.form2->show();
    QVERIFY(b.run([&] { b.ui2().Button2->click(); }, 20000));
    QCOMPARE(b.dialogs.messages.last(), QString("Калибровка завершена успешно!"));
    b.form2->close();

    b.c->LeftButton->click();
    b.measureTable({0, 500, 1000});
    QCOMPARE(b.c->LeftTable->item(2, 7)->text(), QString("в допуске"));
    QCOMPARE(b.c->VerdictLabel->text(), QString("Заключение: Годен"));
    QCOMPARE(b.c->PromptLabel->text(), QString("Проверка закончена"));
    // To look at the windows as a user would: VILAN8_GRAB=/tmp/x.
    if (const QString picture = qEnvironmentVariable("VILAN8_GRAB"); !picture.isEmpty()) {
        b.window->grab().save(picture + ".check.png");
        b.form2->grab().save(picture + ".calibration.png");
    }
    // As found can no longer be: said, and nothing asked or begun.
    b.c->FoundButton->click();
    QVERIFY2(b.dialogs.messages.last().contains("начать нельзя"),
             qPrintable(b.dialogs.messages.last()));
    QVERIFY(b.window->runner().check().complete(AccuracyCheck::Phase::AsLeft));

    // Each table is an event of the unit's.
    RecordFilter checks;
    checks.kind = RecordKind::Check;
    const QList<RecordEvent> events = b.session->records().listAll(checks).events;
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0).message, QString("После регулировки: Годен"));
    QCOMPARE(events.at(1).message, QString("До регулировки: Не годен"));
    QCOMPARE(events.at(0).serial, QString("1234"));
    QCOMPARE(events.at(0).operatorName, accountName());
    QCOMPARE(events.at(0).verifier, QString("Петров П. П."));
    // The main window's read was not the check's.
    RecordFilter reads;
    reads.kind = RecordKind::Read;
    for (const RecordEvent &e : b.session->records().listAll(reads).events)
        QVERIFY(e.verifier.isEmpty());

    // The protocol: written, printed to a file, and the tables as CSV.
    const QString pdf = b.dir.filePath("protocol.pdf");
    // Who authorised it is name and role, or nothing is issued.
    auto *authorised = control<QLineEdit>(b.window, "AuthorisedEdit");
    authorised->setText("Сидоров");
    b.c->PdfButton->click();
    QVERIFY2(b.dialogs.messages.last().contains("нужны имя и должность"),
             qPrintable(b.dialogs.messages.last()));
    QVERIFY(!QFileInfo::exists(pdf));
    authorised->setText("Сидоров С. С., начальник лаборатории");
    b.dialogs.files.enqueue(pdf);
    b.c->PdfButton->click();
    // Offered under the protocol's number and the unit's serial.
    const QString number = b.window->runner().check().protocolNumber();
    QCOMPARE(QFileInfo(b.dialogs.suggestedFiles.last()).fileName(),
             "Протокол " + number + " 1234.pdf");
    const QString text = pdfText(pdf);
    for (const char *expected :
         {"Протокол проверки точности преобразователя Вилан-8", "1234", "-0001", "Петров П. П.",
          "Калибратор КТ-1", "500.0", "1000.0", "До регулировки", "После регулировки", "Годен",
          "ООО «Термо»", "МП 12-2026", "температура воздуха 21.5 °C", "влажность 45 %",
          "Регулировка между таблицами: Калибровка входа: ноль,",
          "Сидоров С. С., начальник лаборатории",
          "Результаты относятся только к проверенному преобразователю."})
        QVERIFY2(text.contains(QString::fromUtf8(expected)), qPrintable(text));
    // The method is offered again next time.
    QCOMPARE(CheckSettings::read(*b.session).procedures, QStringList{"МП 12-2026"});
    // Read back in the file's order, each once.
    IniFile(b.session->settingsFile()).writeString("Check", "Procedures", "Б; А ;Б;В");
    QCOMPARE(CheckSettings::read(*b.session).procedures, QStringList({"Б", "А", "В"}));
    const QString printed = b.dir.filePath("printed.pdf");
    QString printJob;
    b.window->setPrinterChooser([&](QPrinter &printer) {
        printJob = printer.docName(); // what the print dialog offers for a file
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        return true;
    });
    control<QPushButton>(b.window, "PrintButton")->click();
    QVERIFY(pdfText(printed).contains("1234"));
    QCOMPARE(printJob, "Протокол " + number + " 1234.pdf");
    const QString csv = b.dir.filePath("tables.csv");
    b.dialogs.files.enqueue(csv);
    b.c->CsvButton->click();
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The check's particulars (the laboratory's report's six given here:
    // customer, method, air, humidity, adjustment, authorised; the date of
    // issue, each table's start and end) and an empty line, the heading, a
    // line a point.
    const QByteArray tables = file.readAll();
    QCOMPARE(tables.count("\r\n"), 9 + 6 + 1 + 4 + 1 + 3 + 3);
    QVERIFY(tables.contains("\r\nУтвердил,\"Сидоров С. С., начальник лаборатории\"\r\n"));

    // Each is recorded as issued: the files with the hash of their bytes.
    RecordFilter protocols;
    protocols.kind = RecordKind::Protocol;
    QMap<QString, RecordEvent> issued;
    for (const RecordEvent &e : b.session->records().listAll(protocols).events)
        issued.insert(e.details.value("format").toString(), e);
    QCOMPARE(issued.keys(), QStringList({"csv", "pdf", "print"}));
    for (const RecordEvent &e : issued) {
        QCOMPARE(e.result, RecordResult::Ok);
        QCOMPARE(e.serial, QString("1234"));
        QCOMPARE(e.verifier, QString("Петров П. П."));
        QCOMPARE(e.details.value("number").toString(), b.window->runner().check().protocolNumber());
        // Issued three times without a change: one revision.
        QCOMPARE(e.details.value("revision").toInt(), 0);
        QCOMPARE(e.details.value("check").toString(),
                 b.window->runner().checkId().toString(QUuid::WithoutBraces));
    }
    for (const QString &path : {pdf, csv}) {
        const RecordEvent &e = issued[QFileInfo(path).suffix()];
        QCOMPARE(e.details.value("file").toString(), path);
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(e.details.value("sha256").toString(),
                 QString(QCryptographicHash::hash(written.readAll(), QCryptographicHash::Sha256)
                                 .toHex()));
    }
    QCOMPARE(issued["print"].details.value("printer").toString(), printed);
    QVERIFY(!issued["print"].details.contains("sha256"));

    // The same tables for a spreadsheet with a decimal comma, recorded too.
    const QString excel = b.dir.filePath("tables-excel.csv");
    b.dialogs.files.enqueue(excel);
    b.c->ExcelCsvButton->click();
    QFile excelFile(excel);
    QVERIFY(excelFile.open(QIODevice::ReadOnly));
    const QByteArray excelBytes = excelFile.readAll();
    QVERIFY(excelBytes.startsWith("\xEF\xBB\xBFПротокол;"));
    QCOMPARE(excelBytes.count("\r\n"), 9 + 6 + 1 + 4 + 1 + 3 + 3);
    QVERIFY(excelBytes.contains(";1000,000;"));
    QList<RecordEvent> excelIssued;
    for (const RecordEvent &e : b.session->records().listAll(protocols).events)
        if (e.details.value("file").toString() == excel)
            excelIssued.append(e);
    QCOMPARE(excelIssued.size(), 1);
    QCOMPARE(excelIssued.first().result, RecordResult::Ok);

    // A file that cannot be written is recorded as not issued.
    const qsizetype shown = b.dialogs.messages.size();
    b.dialogs.files.enqueue(b.dir.filePath("no-such-folder/protocol.pdf"));
    b.c->PdfButton->click();
    QCOMPARE(b.dialogs.messages.size(), shown + 1);
    QVERIFY2(b.dialogs.messages.last().startsWith("Не удалось сохранить"),
             qPrintable(b.dialogs.messages.last()));
    QList<RecordEvent> failed;
    for (const RecordEvent &e : b.session->records().listAll(protocols).events)
        if (e.result == RecordResult::Failed)
            failed.append(e);
    QCOMPARE(failed.size(), 1);
    QVERIFY(!failed.first().details.contains("sha256"));
    QVERIFY2(failed.first().message.contains(" не записан: "), qPrintable(failed.first().message));

    // What the engineer typed is there next time, but the serial number.
    b.window->close();
    const CheckSettings kept = CheckSettings::read(*b.session);
    QCOMPARE(kept.header.verifier, QString("Петров П. П."));
    QCOMPARE(kept.header.reference, QString("Калибратор КТ-1"));
    QVERIFY(kept.header.serialNumber.isEmpty());
    QCOMPARE(kept.tolerance.value, 2.0);
    QCOMPARE(kept.tolerance.unit, AccuracyCheck::ToleranceUnit::Degrees);
    QCOMPARE(kept.references, QList<double>({0, 500, 1000}));
    QCOMPARE(kept.samples, 2);
    QVERIFY(b.atRest());
}

void TestCheckWindow::refusedBeforeTheCheck_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QStringList>("points");
    QTest::addColumn<QString>("tolerance");
    QTest::addColumn<QString>("message"); // a part of it
    QTest::addColumn<int>("unit");        // the unit's item; -1: as it is

    QTest::newRow("no serial number") << "" << QStringList{"0"} << "0.5"
                                      << "Не указан заводской номер" << -1;
    QTest::newRow("not a number") << "7" << QStringList{"0", "abc"} << "0.5"
                                  << "Точка 2: «abc»" << -1;
    QTest::newRow("duplicate") << "7" << QStringList{"100", "100"} << "0.5"
                               << "Точка 2: 100.0 °C уже есть в точке 1" << -1;
    QTest::newRow("outside the range") << "7" << QStringList{"5000"} << "0.5"
                                       << "Точка 1: 5000.0 °C вне диапазона" << -1;
    QTest::newRow("tolerance") << "7" << QStringList{"0"} << "-1"
                               << "Допуск" << -1;
    QTest::newRow("tolerance wider than any sensor's range")
            << "7" << QStringList{"0"} << "1800.5"
            << "Допуск шире самого широкого диапазона датчика (1800 °C)" << 0;
    QTest::newRow("the widest range's tolerance is taken up to the points")
            << "7" << QStringList{"5000"} << "1800"
            << "Точка 1: 5000.0 °C вне диапазона" << 0;
    QTest::newRow("tolerance above 100 %") << "7" << QStringList{"0"} << "100.5"
                                           << "Допуск больше 100 % рабочего диапазона" << 1;
}

void TestCheckWindow::refusedBeforeTheCheck() {
    QFETCH(QString, serial);
    QFETCH(QStringList, points);
    QFETCH(QString, tolerance);
    QFETCH(QString, message);
    CheckBench b;
    // The configuration unknown: read first.
    QVERIFY(b.c->ConfigurationLabel->text().startsWith("не считана"));
    b.c->SerialEdit->setText(serial);
    b.c->ToleranceEdit->setText(tolerance);
    QFETCH(int, unit);
    if (unit >= 0)
        b.c->ToleranceUnitCombo->setCurrentIndex(unit);
    b.setPoints(points);
    QVERIFY(b.run([&] { b.c->FoundButton->click(); }));
    QTRY_COMPARE(b.dialogs.messages.size(), 1);
    QVERIFY2(b.dialogs.messages.first().contains(message), qPrintable(b.dialogs.messages.first()));
    QVERIFY(!b.window->runner().hasCheck());
    QVERIFY(b.c->PointsTable->isEnabled());
    QCOMPARE(b.sim.received().count("#0\\r\\n"), 0);
    QVERIFY(b.atRest());
}

// A bench's required items refused before anything goes to the line; the
// items given on the protocol; a changed approver makes a revision, which
// is refused without its reason and printed with it.
void TestCheckWindow::requiredItemsAndARevisionsReason() {
    CheckBench b({"--input-error", "3,0"}, false, "[Check]\nRequire=received,place\n");
    b.c->SerialEdit->setText("77");
    b.c->ToleranceEdit->setText("5");
    b.c->ToleranceUnitCombo->setCurrentIndex(0);
    b.setPoints({"0"});
    b.c->FoundButton->click();
    QCOMPARE(b.dialogs.messages.size(), 1);
    QVERIFY2(b.dialogs.messages.last().endsWith(
                     "([Check] Require): дата получения, место проведения работ"),
             qPrintable(b.dialogs.messages.last()));
    QVERIFY(!b.window->runner().hasCheck());
    QCOMPARE(b.sim.received(), QStringList());

    control<QLineEdit>(b.window, "ReceivedEdit")->setText("15.12.2026");
    control<QComboBox>(b.window, "PlaceCombo")->setCurrentIndex(1);
    control<QLineEdit>(b.window, "ContactEdit")->setText("metrolog@termo.example");
    control<QComboBox>(b.window, "TitleCombo")->setCurrentIndex(1);
    control<QCheckBox>(b.window, "RuleAgreedCheck")->setChecked(true);
    QVERIFY(b.run([&] { b.c->FoundButton->click(); }));
    QTRY_VERIFY2(b.window->runner().hasCheck(), qPrintable(b.dialogs.messages.join("\n")));
    b.measureTable({0});
    auto *authorised = control<QLineEdit>(b.window, "AuthorisedEdit");
    auto *reason = control<QLineEdit>(b.window, "RevisionReasonEdit");
    authorised->setText("Сидоров С. С., начальник");
    const QString first = b.dir.filePath("first.pdf");
    b.dialogs.files.enqueue(first);
    b.c->PdfButton->click();
    const QString text = pdfText(first).simplified();
    for (const QString &expected :
         {QString("Протокол поверки преобразователя Вилан-8"),
          QString("Контакт заказчика: metrolog@termo.example"),
          QString("Прибор: получен 15.12.2026"),
          QString("Место проведения работ: в лаборатории"),
          QString("Правило принятия решения согласовано с заказчиком."),
          "Дата выпуска: " + QDate::currentDate().toString("dd.MM.yyyy")})
        QVERIFY2(text.contains(expected), qPrintable(expected + "\n---\n" + text));

    authorised->setText("Орлов О. О., директор");
    const qsizetype shown = b.dialogs.messages.size();
    b.c->PdfButton->click();
    QCOMPARE(b.dialogs.messages.size(), shown + 1);
    QVERIFY2(b.dialogs.messages.last().contains("это Изм. 1, укажите причину изменения"),
             qPrintable(b.dialogs.messages.last()));
    reason->setText("сменился руководитель");
    const QString second = b.dir.filePath("second.pdf");
    b.dialogs.files.enqueue(second);
    b.c->PdfButton->click();
    const QString revised = pdfText(second).simplified();
    const QString number = b.window->runner().check().protocolNumber();
    QVERIFY2(revised.contains(QString("Изм. 1 от %1: заменяет № %2, Изм. 0; причина: сменился "
                                      "руководитель; изменено: утвердивший")
                                      .arg(QDate::currentDate().toString("dd.MM.yyyy"), number)),
             qPrintable(revised));
    QVERIFY(reason->text().isEmpty());
    if (const QString picture = qEnvironmentVariable("VILAN8_GRAB"); !picture.isEmpty())
        b.window->grab().save(picture + ".items.png");
    QVERIFY(b.atRest());
}

// Where points are added, the one past the limit is refused with its
// message, and the table keeps the points it has; more in the table are
// refused when the check starts, with nothing sent.
void TestCheckWindow::addingPastThePointLimit() {
    CheckBench b;
    QStringList points;
    for (int i = 1; i < AccuracyCheck::MaxPoints; ++i)
        points << QString::number(i);
    b.setPoints(points);
    auto *add = control<QPushButton>(b.window, "AddPointButton");
    add->click(); // the limit's own point
    QCOMPARE(b.c->PointsTable->rowCount(), AccuracyCheck::MaxPoints);
    QVERIFY(b.dialogs.messages.isEmpty());
    add->click();
    QCOMPARE(b.dialogs.messages, QStringList{"Точек проверки 101, а в таблице их не больше 100"});
    QCOMPARE(b.c->PointsTable->rowCount(), AccuracyCheck::MaxPoints);
    // Put there otherwise, they are refused at the start, before the
    // unit's configuration is read.
    b.setPoints(points + QStringList{"1000", "1001"});
    b.c->SerialEdit->setText("7");
    b.c->FoundButton->click();
    QCOMPARE(b.dialogs.messages.size(), 2);
    QCOMPARE(b.dialogs.messages.last(), b.dialogs.messages.first());
    QVERIFY(!b.window->runner().hasCheck());
    QCOMPARE(b.sim.received(), QStringList());
}

// A protocol that cannot be laid out whole (a verifier's name longer than
// a sheet leaves no room to sign under the conclusion; longer than the
// window's field takes, so the field is widened for it) is neither saved nor
// printed; the window says why and the journal records it as not issued.
void TestCheckWindow::protocolNotWholeNotIssued() {
    CheckBench b;
    QVERIFY(b.run([&] { b.ui().ButtonRead->click(); }));
    b.c->SerialEdit->setText("1234");
    b.c->VerifierEdit->setMaxLength(32767);
    b.c->VerifierEdit->setText(QStringList(2500, "Петров").join(' '));
    b.setPoints({"100"});
    b.c->FoundButton->click();
    b.measureTable({100});
    const QString why = "документ не собран целиком: заключение, подписи и «Конец протокола» не "
                        "на одном, последнем листе";
    const QString pdf = b.dir.filePath("protocol.pdf");
    b.dialogs.files.enqueue(pdf);
    b.c->PdfButton->click();
    QCOMPARE(b.dialogs.messages.last(),
             "Не удалось сохранить " + QDir::toNativeSeparators(pdf) + ": " + why);
    QVERIFY(!QFileInfo::exists(pdf));
    const QString printed = b.dir.filePath("printed.pdf");
    b.window->setPrinterChooser([&](QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        return true;
    });
    control<QPushButton>(b.window, "PrintButton")->click();
    QCOMPARE(b.dialogs.messages.last(), "Протокол не напечатан (" + printed + "): " + why);
    QVERIFY(!QFileInfo::exists(printed));
    RecordFilter protocols;
    protocols.kind = RecordKind::Protocol;
    const QList<RecordEvent> issued = b.session->records().listAll(protocols).events;
    QCOMPARE(issued.size(), 2);
    for (const RecordEvent &e : issued) {
        QCOMPARE(e.result, RecordResult::Failed);
        QVERIFY2(e.message.contains(why), qPrintable(e.message));
    }
    QVERIFY(b.atRest());
}

void TestCheckWindow::boundToItsPort() {
    CheckBench b;
    QVERIFY(b.run([&] { b.ui().ButtonRead->click(); }));
    // The serial number set from the menu is the one the window offers.
    b.session->setSerialNumber("55");
    b.window->close();
    action(b.form.get(), "ActionCheck")->trigger();
    QCOMPARE(b.c->SerialEdit->text(), QString("55"));
    b.setPoints({"100", "200"});
    b.c->FoundButton->click();
    b.measureTable({100});

    b.dialogs.questionAnswers.enqueue(false);
    b.session->selectPort(2);
    QTRY_COMPARE(b.dialogs.questions.size(), 1);
    QVERIFY2(b.dialogs.questions.first().startsWith("Порт изменён"),
             qPrintable(b.dialogs.questions.first()));
    // Kept to look at, but not measured on.
    QVERIFY(!b.c->MeasureButton->isEnabled());
    QVERIFY(b.c->PromptLabel->text().contains("Новая проверка"));
    QCOMPARE(b.c->FoundTable->item(0, 7)->text(), QString("в допуске"));

    // The table it can no longer finish is in the journal as it was left.
    RecordFilter checks;
    checks.kind = RecordKind::Check;
    const QList<RecordEvent> left = b.session->records().listAll(checks).events;
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().result, RecordResult::Aborted);
    QCOMPARE(left.first().details.value("points").toArray().size(), 1);
    QVERIFY2(left.first().message.contains("Порт изменён"), qPrintable(left.first().message));

    b.c->NewCheckButton->click(); // asks first: the table has results
    QCOMPARE(b.dialogs.questions.size(), 2);
    QCOMPARE(b.session->records().listAll(checks).events.size(), 1);
    QVERIFY(!b.window->runner().hasCheck());
    QVERIFY(b.c->PointsTable->isEnabled());
    QCOMPARE(b.c->FoundTable->rowCount(), 0);
}

void TestCheckWindow::outputReadingAsked() {
    CheckBench b(QStringList{});
    QVERIFY(b.run([&] { b.ui().ButtonRead->click(); }));
    b.c->SerialEdit->setText("8");
    b.c->OutputCheck->setChecked(true);
    b.setPoints({"100"});
    b.c->FoundButton->click();
    QVERIFY(!b.c->FoundTable->isColumnHidden(4));

    // Not a number: said, and asked again; nothing: the point stays open.
    b.dialogs.answers.enqueue("abc");
    b.dialogs.answers.enqueue("");
    b.apply(100);
    QSignalSpy ended(&b.window->runner(), &CheckRunner::pointEnded);
    b.c->MeasureButton->click();
    QVERIFY(ended.wait(10000));
    QCOMPARE(ended.first().first().value<CheckRunner::PointEnd>().kind,
             CheckRunner::PointEnd::Kind::Declined);
    QCOMPARE(b.dialogs.inputs.size(), 2);
    QVERIFY2(b.dialogs.inputs.first().contains("ожидается"), qPrintable(b.dialogs.inputs.first()));
    QCOMPARE(b.dialogs.messages.size(), 1);
    QVERIFY(b.c->MeasureButton->isEnabled());

    const double expected = b.window->runner().check().expectedOutput(100);
    b.dialogs.answers.enqueue(QString::number(expected));
    ended.clear();
    b.c->MeasureButton->click();
    QVERIFY(ended.wait(10000));
    QCOMPARE(ended.first().first().value<CheckRunner::PointEnd>().kind,
             CheckRunner::PointEnd::Kind::Measured);
    QCOMPARE(b.c->FoundTable->item(0, 6)->text(), QString("0.000"));
    QCOMPARE(b.c->FoundTable->item(0, 7)->text(), QString("вход: в допуске; выход: в допуске"));
    QCOMPARE(b.c->VerdictLabel->text(), QString("Заключение: Годен"));
}

// With [Check] ReferenceHook the bench sets each reference itself; a
// failing command stops the point with its message.
void TestCheckWindow::referenceSetByTheBench() {
    CheckBench b(QStringList{}, true);
    QVERIFY(b.run([&] { b.ui().ButtonRead->click(); }));
    b.c->SerialEdit->setText("9");
    b.setPoints({"-50", "300.5"});
    b.c->FoundButton->click();
    for (int point = 0; point < 2; ++point) {
        QSignalSpy ended(&b.window->runner(), &CheckRunner::pointEnded);
        b.c->MeasureButton->click();
        QVERIFY(!b.c->MeasureButton->isEnabled());
        QVERIFY(ended.wait(10000));
    }
    QCOMPARE(b.c->FoundTable->item(1, 1)->text(), QString("300.500"));
    QCOMPARE(b.c->VerdictLabel->text(), QString("Заключение: Годен"));

    QFile::remove(b.sim.iniPath());
    QFile ini(b.sim.iniPath());
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Check]\nReferenceHook=false\n");
    ini.close();
    CheckWindow failing(*b.session);
    failing.runner().measurement().setInterval(50);
    CheckControls c(&failing);
    c.SerialEdit->setText("10");
    c.FoundButton->click();
    c.MeasureButton->click();
    QTRY_COMPARE(b.dialogs.messages.size(), 1);
    QVERIFY2(b.dialogs.messages.first().contains("false"), qPrintable(b.dialogs.messages.first()));
    QTRY_VERIFY(c.MeasureButton->isEnabled());
    QCOMPARE(failing.runner().check().nextPoint(), 0);
    // The try is in the journal, failed, with the command's message.
    RecordFilter checks;
    checks.kind = RecordKind::Check;
    checks.serial = "10";
    const QList<RecordEvent> tries = b.session->records().listAll(checks).events;
    QCOMPARE(tries.size(), 1);
    QCOMPARE(tries.first().result, RecordResult::Failed);
    QCOMPARE(tries.first().details.value("outcome").toString(), QString("failed"));
    QCOMPARE(tries.first().message, "До регулировки, точка 1: " + b.dialogs.messages.first());
}

// The configuration read a check starts with names the unit and the
// verifier; so does a point abandoned when the window is closed under it.
void TestCheckWindow::startingReadNamesTheUnit() {
    CheckBench b(QStringList{});
    b.c->SerialEdit->setText("4321");
    b.c->VerifierEdit->setText("Сидоров");
    b.setPoints({"100"});
    QVERIFY(b.run([&] { b.c->FoundButton->click(); }));
    QTRY_VERIFY(b.window->runner().hasCheck());
    QVERIFY(b.run([&] { b.ui().ButtonRead->click(); }));

    RecordFilter reads;
    reads.kind = RecordKind::Read;
    const QList<RecordEvent> events = b.session->records().listAll(reads).events;
    QCOMPARE(events.size(), 2);
    QList<QString> verifiers;
    for (const RecordEvent &e : events) {
        QCOMPARE(e.serial, QString("4321"));
        QCOMPARE(e.operatorName, accountName());
        verifiers.append(e.verifier);
    }
    std::sort(verifiers.begin(), verifiers.end());
    QCOMPARE(verifiers, QList<QString>({"", "Сидоров"}));

    b.apply(100);
    QSignalSpy read(&b.window->runner(), &CheckRunner::readingTaken);
    b.c->MeasureButton->click();
    QVERIFY(read.wait(10000));
    b.window->close();
    RecordFilter checks;
    checks.kind = RecordKind::Check;
    const QList<RecordEvent> abandoned = b.session->records().listAll(checks).events;
    QCOMPARE(abandoned.size(), 1);
    QCOMPARE(abandoned.first().result, RecordResult::Aborted);
    QCOMPARE(abandoned.first().details.value("outcome").toString(), QString("abandoned"));
    QCOMPARE(abandoned.first().verifier, QString("Сидоров"));
}

// Until a check holds it, the header's serial number is the one given for
// the port the check would read from, from the menu or typed here; another
// port shows its own.
void TestCheckWindow::headerSerialNumberIsItsPorts() {
    CheckBench b(QStringList{});
    QTest::keyClicks(b.c->SerialEdit, " A-2417");
    QCOMPARE(b.session->serialNumber("COM1"), QString("A-2417"));
    QCOMPARE(b.c->SerialEdit->text(), QString(" A-2417")); // not retyped under the cursor

    b.ui().UpDown->stepUp();
    QCOMPARE(b.c->SerialEdit->text(), QString());
    QTest::keyClicks(b.c->SerialEdit, "B-0932");
    QTest::keyClicks(b.c->SerialEdit, " x"); // not a serial number: not given
    QCOMPARE(b.session->serialNumber("COM2"), QString("B-0932"));
    QCOMPARE(b.session->serialNumber("COM1"), QString("A-2417"));
    b.ui().UpDown->stepDown();
    QCOMPARE(b.c->SerialEdit->text(), QString("A-2417"));
    b.dialogs.answers.enqueue("A-2418"); // corrected from the menu
    action(b.form.get(), "ActionSerialNumber")->trigger();
    QCOMPARE(b.c->SerialEdit->text(), QString("A-2418"));
    b.ui().UpDown->stepUp();
    QCOMPARE(b.c->SerialEdit->text(), QString("B-0932"));
    b.ui().UpDown->stepDown();

    // The read the check starts with carries it.
    b.setPoints({"100"});
    QVERIFY(b.run([&] { b.c->FoundButton->click(); }));
    QTRY_VERIFY(b.window->runner().hasCheck());
    QCOMPARE(b.window->runner().check().header().serialNumber, QString("A-2418"));
    RecordFilter reads;
    reads.kind = RecordKind::Read;
    QStringList serials;
    for (const RecordEvent &e : b.session->records().listAll(reads).events)
        serials << e.serial;
    QCOMPARE(serials, QStringList{"A-2418"});
}

// The decision rule is chosen with the method, remembered, and fixed with
// the check; the guarded one needs a standard of the register and is
// refused without one. A bench's reading resolution that is no number is
// said to be so, and the default taken.
void TestCheckWindow::ruleChosenWithTheMethod() {
    CheckBench b({"--input-error", "3,0"}, false, "[Check]\nRule=guarded\nReadingResolution=0\n");
    QCOMPARE(b.dialogs.messages,
             QStringList{"[Check] ReadingResolution: «0» - не положительное число; взято 0.01 °C"});
    auto *rule = b.window->findChild<QComboBox *>("RuleCombo");
    QVERIFY(rule);
    QCOMPARE(rule->currentText(), QString("Принятие с защитной полосой"));
    QVERIFY(b.run([&] { b.ui().ButtonRead->click(); }));
    b.c->SerialEdit->setText("77");
    b.setPoints({"0"});
    b.c->FoundButton->click();
    QTRY_COMPARE(b.dialogs.messages.size(), 2);
    QVERIFY2(b.dialogs.messages.last().startsWith(
                     "Принятие с защитной полосой требует эталона из реестра"),
             qPrintable(b.dialogs.messages.last()));
    QVERIFY(!b.window->runner().hasCheck());
    QVERIFY(rule->isEnabled());

    rule->setCurrentIndex(0);
    b.c->FoundButton->click();
    QVERIFY(b.window->runner().hasCheck());
    QVERIFY(!rule->isEnabled());
    const AccuracyCheck::Method &method = b.window->runner().check().method();
    QCOMPARE(method.rule, AccuracyCheck::DecisionRule::Simple);
    QCOMPARE(method.readingResolution, 0.01);
    QCOMPARE(CheckSettings::read(*b.session).rule, AccuracyCheck::DecisionRule::Simple);
    // Without a standard the table reads as before: no U columns.
    QCOMPARE(b.c->FoundTable->columnCount(), 8);

    // With one (as the register gives it, before the first reading): U and
    // TUR beside the errors. 3 °C off at 0 °C, two equal readings: u =
    // sqrt(0.15² + 0.01² / 12) = 0.1500278, U = 0.301 (up); TUR against
    // 2 °C = 6.64.
    b.c->NewCheckButton->click();
    b.c->ToleranceEdit->setText("2");
    b.c->ToleranceUnitCombo->setCurrentIndex(0);
    ReferenceStandard standard;
    standard.name = "Калибратор КТ-500";
    standard.type = "калибратор";
    standard.serial = "1";
    standard.validUntil = QDate(2030, 1, 1);
    standard.constant = 0.3;
    const auto added = StandardsRegister::addEvent(standard);
    QVERIFY(added);
    QVERIFY(!StandardsRegister::record(b.session->records(), *added));
    auto *standards = b.window->findChild<QComboBox *>("StandardCombo");
    QCOMPARE(standards->count(), 2);
    QCOMPARE(standards->itemText(1), QString("Калибратор КТ-500 № 1"));
    standards->setCurrentIndex(1);
    b.c->FoundButton->click();
    QVERIFY(b.window->runner().hasCheck());
    QCOMPARE(b.window->runner().check().header().standard->name, standard.name);
    b.measureTable({0});
    QVERIFY(!standards->isEnabled()); // the check's now
    QStringList headings;
    for (int column = 0; column < b.c->FoundTable->columnCount(); ++column)
        if (!b.c->FoundTable->isColumnHidden(column))
            headings << b.c->FoundTable->horizontalHeaderItem(column)->text();
    // A new check has the laboratory's budget: the cold junction read
    // after the point, U in %, k and ν_eff (the equal readings tell no
    // spread: infinite, k = 2), the false-accept risk.
    QCOMPARE(headings.join('|'), QString("Эталон, °C|Среднее, °C|Погрешн., °C|Погрешн., %|ХС, "
                                         "°C|U, °C|U, %|k|ν эфф|TUR|Предел приёмки|Риск, "
                                         "%|Результат"));
    QCOMPARE(b.c->FoundTable->item(0, 2)->text(), QString("3.000"));
    QVERIFY(!b.c->FoundTable->item(0, 4)->text().isEmpty());
    QCOMPARE(b.c->FoundTable->item(0, 5)->text(), QString("0.301"));
    QCOMPARE(b.c->FoundTable->item(0, 7)->text(), QString("2.00"));
    QCOMPARE(b.c->FoundTable->item(0, 8)->text(), QString("∞"));
    QCOMPARE(b.c->FoundTable->item(0, 9)->text(), QString("6.64"));
    QCOMPARE(b.c->FoundTable->item(0, 11)->text(), QString("—"));
    QCOMPARE(b.c->FoundTable->item(0, 19)->text(), QString("вне допуска"));
    auto *budget = b.window->findChild<QLabel *>("BudgetLabel");
    QVERIFY(budget->isVisible());
    QVERIFY2(budget->text().contains("расширенная неопределённость при k = 2.00, вероятность "
                                     "охвата около 95 %"),
             qPrintable(budget->text()));
    if (const QString picture = qEnvironmentVariable("VILAN8_GRAB"); !picture.isEmpty())
        b.window->grab().save(picture);
}

// The budget's dialog offers the usual contributions to fill; a row that is
// no contribution is named and the dialog stays open; what it takes is the
// bench's, in the settings file, for the next checks. A line of the file
// that is no contribution is said at once and starts no check.
void TestCheckWindow::budgetEnteredWithTheMethod() {
    {
        CheckBench b;
        QStringList offered;
        int refusedWhileOpen = 0;
        auto *poll = new QTimer;
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != "BudgetDialog")
                return;
            poll->stop();
            poll->deleteLater();
            auto *table = dialog->findChild<QTableWidget *>("BudgetTable");
            for (int row = 0; row < table->rowCount(); ++row)
                offered << table->item(row, 0)->text();
            table->item(0, 1)->setText("много");
            dialog->accept();
            refusedWhileOpen += dialog->isVisible() ? 1 : 0;
            table->item(0, 1)->setText("0.2");
            dialog->findChild<QCheckBox *>("TwoDigitsCheck")->setChecked(true);
            dialog->accept();
        });
        poll->start();
        b.window->findChild<QPushButton *>("BudgetButton")->click();
        QCOMPARE(offered, QStringList({"Компенсация холодного спая",
                                       "Соединительные провода и паразитные ЭДС",
                                       "Нестабильность источника", "Разрешение преобразователя"}));
        QCOMPARE(refusedWhileOpen, 1);
        QCOMPARE(b.dialogs.messages, QStringList{"Строка 1: значение «много» - не число"});
        const CheckSettings kept = CheckSettings::read(*b.session);
        QVERIFY(kept.budgetProblem.isEmpty());
        QCOMPARE(kept.budget.contributions.size(), 1);
        QCOMPARE(kept.budget.contributions.first().name, QString("Компенсация холодного спая"));
        QCOMPARE(kept.budget.contributions.first().value, 0.2);
        QVERIFY(kept.budget.twoDigits && kept.budget.coldJunction);

        QVERIFY(b.run([&] { b.ui().ButtonRead->click(); }));
        b.c->SerialEdit->setText("77");
        b.setPoints({"0"});
        b.c->FoundButton->click();
        QVERIFY(b.window->runner().hasCheck());
        QCOMPARE(b.window->runner().check().method().budget.contributions,
                 kept.budget.contributions);
    }
    CheckBench bad({"--input-error", "3,0"}, false,
                   "[Check]\nContribution1=ХС; много; rectangular\n");
    QCOMPARE(bad.dialogs.messages,
             QStringList{"Бюджет неопределённости: [Check] Contribution1: значение «много» - не "
                         "число"});
    QVERIFY(bad.run([&] { bad.ui().ButtonRead->click(); }));
    bad.c->SerialEdit->setText("78");
    bad.setPoints({"0"});
    bad.c->FoundButton->click();
    QCOMPARE(bad.dialogs.messages.size(), 2);
    QVERIFY(!bad.window->runner().hasCheck());
}

void TestCheckWindow::wholeCheckInOneAction_data() {
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<int>("adjust"); // AdjustCombo's item
    QTest::addColumn<int>("moves");  // of the leads, each asked once
    QTest::addColumn<QString>("verdict");

    const QStringList off{"--input-error", "1.5,0.004"};
    QTest::newRow("as found fails: adjusted, passes") << off << 0 << 2 << "Годен";
    QTest::newRow("as found passes: not adjusted") << QStringList() << 0 << 0 << "Годен";
    QTest::newRow("never adjusted: fails") << off << 2 << 0 << "Не годен";
}

// With a calibrator and a meter, "Проверка целиком" takes the transducer
// from as found through the input calibration to as left with one click:
// the leads' moves asked once each, the calibrator and meter named, the
// output read by the meter, the calibrator in standby at the end, and the
// protocol offered and issued.
void TestCheckWindow::wholeCheckInOneAction() {
    QFETCH(QStringList, simOptions);
    QFETCH(int, adjust);
    QFETCH(int, moves);
    QFETCH(QString, verdict);
    CalibratorBench b(simOptions);
    QVERIFY(b.sim.ok());
    b.c->SerialEdit->setText("5522");
    b.c->ToleranceEdit->setText("2");
    b.c->ToleranceUnitCombo->setCurrentIndex(0); // °C
    b.c->OutputCheck->setChecked(true);
    b.setPoints({"0", "250", "500", "750", "1000"});
    control<QComboBox>(b.window, "AdjustCombo")->setCurrentIndex(adjust);
    const QString pdf = b.dir.filePath("protocol.pdf");
    b.dialogs.files.enqueue(pdf);
    QVERIFY(control<QPushButton>(b.window, "MeasureAllButton")->isVisible());

    auto *whole = control<QPushButton>(b.window, "WholeCheckButton");
    QSignalSpy finished(&b.window->autoCheck(), &AutoCheck::finished);
    const QString picture = qEnvironmentVariable("VILAN8_GRAB");
    if (!picture.isEmpty())
        b.window->grab().save(picture + ".ready.png");
    // The port stays the check's through the run, between the points too.
    bool portFixedWhileMoving = true;
    connect(&b.window->autoCheck(), &AutoCheck::wiringWanted, b.window,
            [&] { portFixedWhileMoving = portFixedWhileMoving && !b.ui().UpDown->isEnabled(); });
    // Nor can the main window send anything between the points, the tables
    // and the adjustment.
    int exchangesOffered = 0;
    const auto mainWindowOff = [&] {
        if (b.window->autoCheck().running() && b.ui().ButtonRead->isEnabled())
            ++exchangesOffered;
    };
    connect(&b.window->autoCheck(), &AutoCheck::wiringWanted, b.window, mainWindowOff);
    connect(&b.window->driver(), &CheckDriver::pointEnded, b.window,
            [&] { QTimer::singleShot(0, b.window, mainWindowOff); });
    if (!picture.isEmpty())
        connect(&b.window->driver(), &CheckDriver::sourceSetting, b.window, [&] {
            // Once the window has laid itself out again.
            QTimer::singleShot(20, b.window,
                               [&] { b.window->grab().save(picture + ".running.png"); });
        });
    b.actions = 0;
    whole->click();
    QVERIFY(finished.wait(60000));
    QCOMPARE(b.actions, 1);
    QVERIFY(portFixedWhileMoving);
    QCOMPARE(exchangesOffered, 0);
    QCOMPARE(finished.first().first().value<AutoCheck::Outcome>(),
             verdict == "Годен" ? AutoCheck::Outcome::Passed : AutoCheck::Outcome::NotPassed);
    QCOMPARE(b.dialogs.questions.size(), moves);
    for (const QString &question : b.dialogs.questions)
        QVERIFY2(question.endsWith("Провода переключены?"), qPrintable(question));
    QVERIFY(b.dialogs.inputs.isEmpty()); // no output reading typed
    QVERIFY(b.inStandby());
    QCOMPARE(b.c->VerdictLabel->text(), "Заключение: " + verdict);
    QCOMPARE(b.dialogs.messages.last(),
             "Проверка закончена: " + verdict + ".\nСохраните протокол.");
    QCOMPARE(b.c->LeftTable->rowCount(), 5);
    QVERIFY(!b.c->LeftTable->item(4, 5)->text().isEmpty()); // the meter's output

    // The instruments as they named themselves, in the window and on the
    // protocol, which is issued.
    const QString instruments = control<QLabel>(b.window, "InstrumentsLabel")->text();
    QVERIFY2(instruments.contains("FLUKE 5522A") && instruments.contains(b.calibrator()),
             qPrintable(instruments));
    const QString text = pdfText(pdf);
    QVERIFY2(text.contains("5522A"), qPrintable(text));
    const QList<RecordEvent> issued = b.events(RecordKind::Protocol);
    QCOMPARE(issued.size(), 1);
    QCOMPARE(issued.first().result, RecordResult::Ok);
    QCOMPARE(b.events(RecordKind::CalibrateInput).size(), moves);

    auto *progress = control<QProgressBar>(b.window, "CheckProgress");
    QCOMPARE(progress->value(), progress->maximum());
    QVERIFY(whole->isEnabled());
    QVERIFY(b.atRest());
    if (!picture.isEmpty())
        b.window->grab().save(picture + ".whole.png");
}

// "Измерить все" begins the next table and measures it with one click: the
// calibrator sets each point, the meter reads the output, nothing is typed.
void TestCheckWindow::measureAllOnePerTable() {
    CalibratorBench b;
    QVERIFY(b.sim.ok());
    b.c->SerialEdit->setText("77");
    b.c->OutputCheck->setChecked(true);
    b.setPoints({"100", "400", "700"});
    auto *all = control<QPushButton>(b.window, "MeasureAllButton");
    b.actions = 0;
    for (const auto phase : {AccuracyCheck::Phase::AsFound, AccuracyCheck::Phase::AsLeft}) {
        QSignalSpy measured(&b.window->driver(), &CheckDriver::tableMeasured);
        all->click();
        QVERIFY(!b.c->MeasureButton->isEnabled());
        QVERIFY(measured.wait(30000));
        QVERIFY(b.window->runner().check().complete(phase));
        QTRY_VERIFY(b.inStandby());
    }
    QCOMPARE(b.actions, 2);
    QVERIFY(b.dialogs.inputs.isEmpty());
    QVERIFY2(b.dialogs.messages.isEmpty(), qPrintable(b.dialogs.messages.join('|')));
    QCOMPARE(b.calibratorReceived().count("OPER\\n"), 6);
    QCOMPARE(b.c->LeftTable->item(2, 7)->text(), QString("вход: в допуске; выход: в допуске"));
    QCOMPARE(b.c->PromptLabel->text(), QString("Проверка закончена"));
    QVERIFY(!all->isEnabled()); // nothing left to measure
    QVERIFY(b.atRest());
}

void TestCheckWindow::stoppedInStandby_data() {
    QTest::addColumn<QString>("run");  // the button that starts it
    QTest::addColumn<bool>("closing"); // the window closed, not "Стоп"

    QTest::newRow("a table, stopped") << "MeasureAllButton" << false;
    QTest::newRow("a table, the window closed") << "MeasureAllButton" << true;
    QTest::newRow("the whole check, stopped") << "WholeCheckButton" << false;
    QTest::newRow("the whole check, the window closed") << "WholeCheckButton" << true;
}

// "Стоп" or closing the window mid-point puts the calibrator in standby
// and records the try as left; nothing passed, the check open for
// "Измерить".
void TestCheckWindow::stoppedInStandby() {
    QFETCH(QString, run);
    QFETCH(bool, closing);
    CalibratorBench b;
    QVERIFY(b.sim.ok());
    b.c->SerialEdit->setText("78");
    b.c->SamplesSpin->setValue(100); // the point is read with the output on
    b.setPoints({"100", "400"});
    QSignalSpy read(&b.window->runner(), &CheckRunner::readingTaken);
    control<QPushButton>(b.window, qPrintable(run))->click();
    QVERIFY(read.wait(15000));
    QVERIFY(b.window->driver().referenceSource()->operating());
    if (closing)
        b.window->close();
    else
        control<QPushButton>(b.window, "StopButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!b.window->driver().referenceSource()->operating(), 10000);
    QVERIFY(b.inStandby());
    QTRY_VERIFY(!b.window->autoCheck().running());
    QCOMPARE(b.window->driver().stage(), CheckDriver::Stage::Idle);
    const QList<RecordEvent> tries = b.events(RecordKind::Check);
    QCOMPARE(tries.size(), 1);
    QCOMPARE(tries.first().result, RecordResult::Aborted);
    QCOMPARE(tries.first().details.value("outcome").toString(), QString("abandoned"));
    QVERIFY2(b.dialogs.messages.isEmpty(), qPrintable(b.dialogs.messages.join('|')));
    if (!closing) {
        QVERIFY(b.c->MeasureButton->isEnabled());
        QVERIFY(control<QPushButton>(b.window, "MeasureAllButton")->isEnabled());
        QVERIFY(!control<QPushButton>(b.window, "StopButton")->isEnabled());
    }
    QVERIFY(b.atRest());
}

// "Нет" to the leads' move stops the whole check there: no calibration
// sent, the calibrator in standby, the window saying so.
void TestCheckWindow::leadsNotMovedStops() {
    CalibratorBench b({"--input-error", "1.5,0.004"});
    QVERIFY(b.sim.ok());
    b.c->SerialEdit->setText("80");
    b.c->ToleranceEdit->setText("2");
    b.c->ToleranceUnitCombo->setCurrentIndex(0); // °C: 1000 °C reads 5.5 °C high
    b.setPoints({"100", "1000"});
    b.dialogs.questionAnswers.enqueue(false);
    QSignalSpy finished(&b.window->autoCheck(), &AutoCheck::finished);
    control<QPushButton>(b.window, "WholeCheckButton")->click();
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().first().value<AutoCheck::Outcome>(), AutoCheck::Outcome::Stopped);
    QCOMPARE(b.dialogs.questions.size(), 1);
    QVERIFY(!b.sim.received().contains("$1\\r\\n"));
    QVERIFY(b.events(RecordKind::CalibrateInput).isEmpty());
    QVERIFY(b.inStandby());
    QVERIFY(!b.window->driver().referenceSource()->operating());
    QCOMPARE(b.c->PromptLabel->text(),
             QString("Проверка остановлена; калибратор в режиме ожидания"));
    QVERIFY(b.dialogs.messages.isEmpty());
    QVERIFY(control<QPushButton>(b.window, "WholeCheckButton")->isEnabled());
    QVERIFY(b.atRest());
}

void TestCheckWindow::instrumentRefused_data() {
    QTest::addColumn<QString>("serial");   // of the register's entry
    QTest::addColumn<int>("daysValid");    // from today; negative: past its date
    QTest::addColumn<bool>("chosen");      // in "Из реестра"
    QTest::addColumn<QStringList>("said"); // parts of the message

    QTest::newRow("another instrument chosen")
            << "999" << 30 << true
            << QStringList{"выбран эталон «КТ-5522» № 999 (FLUKE 5522A, зав. № 999), а подключён "
                           "калибратор FLUKE 5522A",
                           "(FLUKE 5522A, зав. № 1234567)"};
    QTest::newRow("its entry past its date") << "1234567" << -1 << false << QStringList{"истёк"};
}

// A calibrator the register refuses stops the whole check before anything
// is sourced, the refusal said once as the core words it.
void TestCheckWindow::instrumentRefused() {
    QFETCH(QString, serial);
    QFETCH(int, daysValid);
    QFETCH(bool, chosen);
    QFETCH(QStringList, said);
    CalibratorBench b;
    QVERIFY(b.sim.ok());
    b.addStandard(serial, QDate::currentDate().addDays(daysValid));
    if (chosen)
        control<QComboBox>(b.window, "StandardCombo")->setCurrentIndex(1);
    b.c->SerialEdit->setText("79");
    b.setPoints({"100"});
    QSignalSpy finished(&b.window->autoCheck(), &AutoCheck::finished);
    control<QPushButton>(b.window, "WholeCheckButton")->click();
    QVERIFY(finished.wait(15000));
    QCOMPARE(finished.first().first().value<AutoCheck::Outcome>(), AutoCheck::Outcome::Failed);
    QCOMPARE(b.dialogs.messages.size(), 1);
    const QString message = b.dialogs.messages.first();
    QVERIFY2(message.startsWith("Проверка не закончена: "), qPrintable(message));
    for (const QString &part : said)
        QVERIFY2(message.contains(part), qPrintable(message));
    QVERIFY(!b.calibratorReceived().contains("OPER\\n"));
    QTRY_VERIFY(b.inStandby());
    for (const RecordEvent &e : b.events(RecordKind::Check))
        QVERIFY(e.result != RecordResult::Ok);
    QVERIFY(b.atRest());
}

void TestCheckWindow::withoutCalibrator_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("said"); // a part of the message; empty: none

    QTest::newRow("no calibrator") << QByteArray() << "";
    QTest::newRow("an address no resource name")
            << QByteArray("[Calibrator]\nAddress=GPIB0::22::INSTR\n") << "[Calibrator]";
}

// Without a calibrator the window is as before: none of the controls for
// one, and a calibrator's section that cannot be used is said.
void TestCheckWindow::withoutCalibrator() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, said);
    CheckBench b({}, false, settings);
    if (said.isEmpty()) {
        QVERIFY(b.dialogs.messages.isEmpty());
    } else {
        QCOMPARE(b.dialogs.messages.size(), 1);
        QVERIFY2(b.dialogs.messages.first().contains(said), qPrintable(b.dialogs.messages.first()));
    }
    for (const char *name :
         {"MeasureAllButton", "StopButton", "WholeCheckButton", "AdjustCombo", "InstrumentsLabel"})
        QVERIFY2(!control<QWidget>(b.window, name)->isVisibleTo(b.window), name);
    QVERIFY(b.c->MeasureButton->isVisibleTo(b.window));
    QVERIFY(b.c->FoundButton->isVisibleTo(b.window));
}

QTEST_MAIN(TestCheckWindow)
#include "tst_checkwindow.moc"
