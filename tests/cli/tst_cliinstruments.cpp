// vilan8-cli's check with the bench's calibrator and meter: the three
// simulators (the transducer, a 5522A and a SCPI meter on pseudo-terminals),
// the whole sequence from as found through the input calibration to as
// left, and the calibrator's standby on every way out, as its own wire log
// shows it.
#include "clirun.h"
#include "journal/records.h"
#include "simulator.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

using Result = CliResult;

Result cli(const QStringList &args, int timeoutMs = 60000) {
    return runCli(args, timeoutMs, true);
}

// The transducer with a calibrator and a meter beside it, linked in the
// test's folder; the settings file names them.
struct Bench {
    explicit Bench(const QStringList &simOptions = {}, const QString &calibratorKeys = {})
        : sim(QStringList{"--calibrator-link", dir.filePath("cal"), "--meter-link",
                          dir.filePath("meter")} +
              simOptions) {
        QFile ini(sim.iniPath());
        if (!ini.open(QIODevice::Append))
            return;
        // Keys given take the place of the section's own.
        const QString address = calibratorKeys.contains("Address=")
                                        ? QString()
                                        : QStringLiteral("Address=ASRL%1::INSTR\n")
                                                  .arg(dir.filePath("cal"));
        ini.write(QStringLiteral("[Calibrator]\n%1Driver=5500A\n%2\n"
                                 "[Meter]\nAddress=ASRL%3::INSTR\nDriver=scpi\n")
                          .arg(address, calibratorKeys, dir.filePath("meter"))
                          .toUtf8());
    }
    QStringList args(const QStringList &more) const {
        return QStringList{"--settings", sim.iniPath(), "--port", sim.port(), "--fast", "check",
                           "--serial", "SN-9", "--samples=2", "--yes"} +
               more;
    }
    // What the calibrator received, one command a line, in order.
    QStringList calibratorReceived() const {
        QFile log(sim.logPath());
        QStringList commands;
        if (!log.open(QIODevice::ReadOnly))
            return commands;
        for (const QByteArray &line : log.readAll().split('\n')) {
            const qsizetype at = line.indexOf(" calibrator RX \"");
            if (at >= 0)
                commands.append(QString::fromLatin1(line.mid(at + 16).chopped(1))
                                        .remove(QLatin1String("\\n")));
        }
        return commands;
    }
    // Every OPER followed, later, by a STBY; the last word was STBY (and
    // its read back).
    bool endsInStandby() const {
        const QStringList sent = calibratorReceived();
        const qsizetype oper = sent.lastIndexOf("OPER");
        const qsizetype stby = sent.lastIndexOf("STBY");
        return stby >= 0 && stby > oper;
    }
    QList<RecordEvent> journal(const QString &kind) const {
        Records records;
        records.open(sim.iniPath());
        RecordFilter filter;
        filter.kind = kind;
        return records.listAll(filter).events;
    }

    QTemporaryDir dir;
    Simulator sim;
};

} // namespace

class TestCliInstruments : public QObject {
    Q_OBJECT
private slots:
    void wholeSequence();
    void badInstruments_data();
    void badInstruments();
    void stopRequestPutsTheCalibratorInStandby();
    void leadsMovedAtTheTerminal();
    void secondStopRequestEndsTheWait();
};

// One command, no typing: as found fails, the input is calibrated with the
// calibrator's voltages, as left passes, one protocol with both instruments.
void TestCliInstruments::wholeSequence() {
    Bench bench({"--input-error", "1.5,0.004"});
    QVERIFY(bench.sim.ok());
    const QString pdf = bench.dir.filePath("p.pdf");
    const Result r = cli(bench.args({"--auto", "--output", "--tolerance=2C", "--points=100,500",
                                     "--pdf", pdf}));
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.out.count("Заключение: Не годен"), 1);
    QCOMPARE(r.out.count("Заключение: Годен"), 1);
    QVERIFY(r.out.indexOf("Не годен") < r.out.indexOf("Заключение: Годен"));
    QVERIFY2(r.err.contains("Калибровка нуля входа: калибратор 0.0 мВ"), qPrintable(r.err));
    QVERIFY(r.err.contains("Калибратор: FLUKE 5522A, зав. № 1234567"));
    QVERIFY(r.err.contains("NORMAL HI, LO"));
    QVERIFY(bench.endsInStandby());
    const QStringList sent = bench.calibratorReceived();
    QVERIFY(sent.contains("OUT 0 MV"));
    QVERIFY2(sent.filter(QRegularExpression("^OUT [0-9.]+ CEL$")).size() == 4,
             qPrintable(sent.join(' ')));
    // The method a new check takes from the bench: the cold junction read
    // after each point of both tables.
    QCOMPARE(bench.sim.received().count("#4\\r\\n"), 4);

    const QList<RecordEvent> calibrations = bench.journal("calibrate-input");
    QCOMPARE(calibrations.size(), 2);
    for (const RecordEvent &e : calibrations) {
        QCOMPARE(e.result, QString("ok"));
        QCOMPARE(e.details.value("source").toObject().value("model").toString(),
                 QString("5522A"));
    }
    QList<double> millivolts;
    for (const RecordEvent &e : calibrations)
        millivolts.append(e.details.value("millivolts").toDouble());
    std::sort(millivolts.begin(), millivolts.end());
    QCOMPARE(millivolts, QList<double>({0.0, 75.0})); // the range's gain voltage
    const QList<RecordEvent> tables = bench.journal("check");
    QCOMPARE(tables.size(), 2);
    for (const RecordEvent &e : tables)
        QCOMPARE(e.details.value("instruments").toArray().size(), 2);

    QProcess text;
    text.start("pdftotext", {pdf, "-"});
    QVERIFY(text.waitForFinished(10000));
    const QString protocol = QString::fromUtf8(text.readAllStandardOutput());
    QVERIFY2(protocol.contains("Калибратор:") && protocol.contains("Мультиметр:"),
             qPrintable(protocol));
}

void TestCliInstruments::badInstruments_data() {
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QString>("calibratorKeys");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // in standard error
    QTest::addColumn<bool>("reached"); // the calibrator got commands

    QTest::newRow("no resource name")
            << QStringList() << "Address=GPIB0::5::INSTR" << 2 << "GPIB" << false;
    QTest::newRow("refuses every setting")
            << QStringList{"--calibrator-fault", "refuse"} << "" << 1 << "калибратор FLUKE 5522A"
            << true;
    QTest::newRow("a point it cannot reach")
            << QStringList{"--calibrator-fault", "refuse=OUT"} << "" << 1 << "«OUT 100 CEL»"
            << true;
    QTest::newRow("silent") << QStringList{"--calibrator-fault", "silent"} << "TimeoutMs=300" << 1
                            << "калибратор" << true;
    QTest::newRow("garbage") << QStringList{"--calibrator-fault", "garbage"} << "TimeoutMs=300"
                             << 1 << "калибратор" << true;
    QTest::newRow("terminal mode")
            << QStringList{"--calibrator-fault", "terminal"} << "" << 1 << "терминал" << true;
    QTest::newRow("not a calibrator of the family")
            << QStringList{"--calibrator-fault", "identity=KEITHLEY,2000,77"} << "" << 1
            << "KEITHLEY" << true;
}

// A clear message naming the instrument, the source in standby, nothing
// recorded as passed.
void TestCliInstruments::badInstruments() {
    QFETCH(QStringList, simOptions);
    QFETCH(QString, calibratorKeys);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(bool, reached);
    Bench bench(simOptions, calibratorKeys);
    QVERIFY(bench.sim.ok());
    const Result r = cli(bench.args({"--auto", "--points=100"}));
    QVERIFY2(r.exitCode == exitCode, qPrintable(QString::number(r.exitCode) + r.err));
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
    const QStringList sent = bench.calibratorReceived();
    QCOMPARE(!sent.isEmpty(), reached);
    if (reached) {
        QVERIFY2(sent.contains("STBY"), qPrintable(sent.join(' ')));
        QVERIFY2(!sent.contains("OPER"), qPrintable(sent.join(' ')));
    }
    for (const RecordEvent &e : bench.journal("check"))
        QVERIFY(e.result != QLatin1String("ok"));
}

// SIGTERM in the middle of a point: the try recorded as the check records
// it, and the program ends only after its STBY.
void TestCliInstruments::stopRequestPutsTheCalibratorInStandby() {
    Bench bench({"--calibrator-fault", "slow-opc"});
    QVERIFY(bench.sim.ok());
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(VILAN8_CLI_PATH, bench.args({"--points=100,200"}));
    QString err;
    QElapsedTimer clock;
    clock.start();
    while (!bench.calibratorReceived().contains("*OPC?") && clock.elapsed() < 15000)
        process.waitForReadyRead(100);
    QVERIFY(bench.calibratorReceived().contains("*OPC?"));
    process.terminate();
    QVERIFY(process.waitForFinished(15000));
    err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains("прервано"), qPrintable(err));
    QVERIFY(bench.endsInStandby());
    for (const RecordEvent &e : bench.journal("check"))
        QVERIFY(e.result != QLatin1String("ok"));
}

// At a terminal the sequence says what to move and waits for Enter, before
// the calibration and after it; nothing is sourced meanwhile.
void TestCliInstruments::leadsMovedAtTheTerminal() {
    Bench bench;
    QVERIFY(bench.sim.ok());
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.setStandardInputFile(QString::fromLocal8Bit(::ptsname(master)));
    process.start(VILAN8_CLI_PATH,
                  {"--settings", bench.sim.iniPath(), "--port", bench.sim.port(), "--fast", "check",
                   "--serial", "SN-10", "--samples=1", "--points=100", "--auto",
                   "--adjust=always"});
    QString err;
    auto waitFor = [&](const QString &text) {
        QElapsedTimer clock;
        clock.start();
        while (!err.contains(text) && clock.elapsed() < 20000) {
            process.waitForReadyRead(200);
            err += QString::fromUtf8(process.readAllStandardError());
        }
        return err.contains(text);
    };
    QVERIFY2(waitFor("(NORMAL HI, LO). Нажмите Enter, когда провода подключены"),
             qPrintable(err));
    QTest::qWait(300);
    QVERIFY(!bench.calibratorReceived().contains("OUT 0 MV"));
    QCOMPARE(bench.calibratorReceived().last(), QString("OPER?")); // after its STBY
    QCOMPARE(::write(master, "\n", 1), 1);
    QVERIFY2(waitFor("к выходу термопары калибратора (TC). Нажмите Enter"), qPrintable(err));
    QVERIFY(bench.calibratorReceived().contains("OUT 0 MV"));
    QVERIFY(bench.endsInStandby());
    QCOMPARE(::write(master, "\n", 1), 1);
    QVERIFY(process.waitForFinished(20000));
    ::close(master);
    QVERIFY2(process.exitCode() == 0, qPrintable(err + process.readAllStandardError()));
    QCOMPARE(bench.journal("calibrate-input").size(), 2);
}

// The standby is awaited after a stop request; a second one ends the wait,
// said as such.
void TestCliInstruments::secondStopRequestEndsTheWait() {
    Bench bench({"--calibrator-fault", "silent"}, "TimeoutMs=20000");
    QVERIFY(bench.sim.ok());
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(VILAN8_CLI_PATH, bench.args({"--points=100"}));
    QTRY_VERIFY_WITH_TIMEOUT(bench.calibratorReceived().contains("*IDN?"), 10000);
    process.terminate();
    QTRY_VERIFY_WITH_TIMEOUT(bench.calibratorReceived().contains("STBY"), 5000);
    QVERIFY(!process.waitForFinished(500)); // the standby awaited
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains("режим ожидания (STBY) не дождались: прервано"), qPrintable(err));
}

QTEST_GUILESS_MAIN(TestCliInstruments)
#include "tst_cliinstruments.moc"
