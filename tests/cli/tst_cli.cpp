// vilan8-cli end to end: the program against the simulated transducer over
// a pseudo-terminal, run without any display.
#include "recordsbackend.h"
#include "sampleprofile.h"
#include "simulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

QProcessEnvironment withoutDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    return env;
}

Result cli(const QStringList &args, int timeoutMs = 30000) {
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(VILAN8_CLI_PATH, args);
    Result result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.err = "timed out";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The simulator's COM1 through its settings file, as the window finds it.
QStringList on(const Simulator &sim, const QStringList &args) {
    return QStringList{"--settings", sim.iniPath(), "--port", "COM1"} + args;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT
private slots:
    void readAsTextAndJson();
    void writeThenVerifyOnASecondUnit();
    void verifyFindsADifference();
    void exitStatuses_data();
    void exitStatuses();
    void badProfilesSendNothing_data();
    void badProfilesSendNothing();
    void resetOnlyWithYes();
    void temperatureWatchUntilInterrupted();
    void deviceUnpluggedMidway();
    void fastExchange_data();
    void fastExchange();
    void fastWriteWithReadBack();
    void severalPortsAtOnce();
    void recordsOfWhatWasDone();
    void serverAwayWarnsOnceAndSendsLater();
    void help();
};

void TestCli::readAsTextAndJson() {
    Simulator sim;
    QVERIFY(sim.ok());
    QTemporaryDir dir;
    const QString log = dir.filePath("line.log");

    const Result text = cli(on(sim, {"--log", log, "read"}));
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(text.err, QString());
    QCOMPARE(text.out, QString("Тип датчика: TXA (K)\n"
                               "Диапазон (град. С): -200 +1350\n"
                               "Рабочий диапазон (град С): min -200.0 max 1350.0\n"
                               "Уровень сигнала \"Обрыв\": 100.0 %\n"
                               "Коррекция температуры хол. концов (град. С): 0.0\n"
                               "Компенсация: Вкл. (датчик холодных концов: Внутр.)\n"
                               "Тип выхода: 0 - 10 В\n"));

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 14);
    QVERIFY(lines.first().endsWith(R"(COM1 TX "$8\r\n")"));
    QVERIFY(lines.last().endsWith(R"(COM1 RX "!0\r")"));

    // --port with the device's own path.
    const Result json = cli({"--port", sim.device(), "read", "--json"});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(object.value("format").toString(), QString("vilan8-configuration"));
    QCOMPARE(object.value("rangeCode").toInt(), 0);
    QCOMPARE(object.value("range").toString(), QString("-200 +1350"));
    QCOMPARE(object.value("workingMax").toDouble(), 1350.0);
    QCOMPARE(object.value("breakLevel").toDouble(), 100.0);
    QCOMPARE(object.value("compensation").toString(), QString("on"));
}

// Configure one unit from a file, take its configuration as a profile, and
// give it to the next unit.
void TestCli::writeThenVerifyOnASecondUnit() {
    Simulator first, second;
    QVERIFY(first.ok() && second.ok());
    QTemporaryDir dir;
    const QString profile = writeFile(dir, "bench.json", kProfile);

    const Result written = cli(on(first, {"write", profile}));
    QCOMPARE(written.exitCode, 0);
    QCOMPARE(first.received(), QStringList({"~2\\r\\n", "$9-1.5\\r\\n", "$G1.1\\r\\n", "$717\\r\\n",
                                            "$L-050.0\\r\\n", "$N700.0\\r\\n", "$K1\\r\\n"}));

    const Result read = cli(on(first, {"read", "--json"}));
    QCOMPARE(read.exitCode, 0);
    const QString unit = writeFile(dir, "unit.json", read.out.toUtf8());
    QCOMPARE(QJsonDocument::fromJson(read.out.toUtf8()), QJsonDocument::fromJson(kProfile));

    const Result copied = cli(on(second, {"write", unit, "--verify"}));
    QCOMPARE(copied.exitCode, 0);
    QVERIFY(copied.out.contains("совпадает"));
    QCOMPARE(second.received().size(), 14);
    QCOMPARE(second.received().mid(7, 1), QStringList{"$8\\r\\n"});
}

void TestCli::verifyFindsADifference() {
    Simulator sim({"--forget", "$N"}); // the maximum is acknowledged and lost
    QTemporaryDir dir;
    const Result result = cli(on(sim, {"write", writeFile(dir, "p.json", kProfile), "--verify"}));
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.err.contains("COM1:   workingMax: записано 700.0, считано 1350.0"),
             qPrintable(result.err));
    QCOMPARE(result.err.count("записано"), 1 + 0); // only that key
}

void TestCli::exitStatuses_data() {
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    QTest::newRow("done") << QStringList() << QStringList{"temperature"} << 0 << "";
    QTest::newRow("no reply") << QStringList{"--no-reply", "#9"} << QStringList{"read"} << 1
                              << "COM1: Нет связи с прибором!";
    QTest::newRow("refused") << QStringList{"--refuse", "$F"} << QStringList{"reset", "--yes"} << 1
                             << "COM1: Прибор не понял команду!";
    QTest::newRow("reset result not 00")
            << QStringList{"--result0", "01"} << QStringList{"reset", "--yes"} << 1
            << "COM1: Ошибка калибровки нуля!";
    QTest::newRow("a reply that is no number")
            << QStringList{"--garbage", "#4"} << QStringList{"temperature"} << 1
            << "недопустимое число";
    QTest::newRow("compensation code 3")
            << QStringList{"--reply", "~C=3"} << QStringList{"read"} << 1 << "режим компенсации";
    QTest::newRow("unknown command")
            << QStringList() << QStringList{"calibrate"} << 2 << "calibrate";
    QTest::newRow("option of another command")
            << QStringList() << QStringList{"read", "--verify"} << 2 << "--verify";
    QTest::newRow("no command") << QStringList() << QStringList() << 2 << "не указана команда";
    QTest::newRow("watch that is no number")
            << QStringList() << QStringList{"temperature", "--watch", "x"} << 2 << "--watch";
    QTest::newRow("no such device")
            << QStringList() << QStringList{"--port", "/dev/vilan8-none", "read"} << 4
            << "Не удалось открыть порт /dev/vilan8-none";
    QTest::newRow("COM port with no device")
            << QStringList() << QStringList{"--port", "COM99", "read"} << 4
            << "COM99 (/dev/ttyS98)";
    QTest::newRow("records: no such kind")
            << QStringList() << QStringList{"records", "--kind", "calibrate"} << 2 << "--kind";
    QTest::newRow("records: no date")
            << QStringList() << QStringList{"records", "--since", "16.12.2026"} << 2 << "--since";
    QTest::newRow("records: two formats")
            << QStringList() << QStringList{"records", "--csv", "--json"} << 2 << "--csv и --json";
    QTest::newRow("records: sync with a condition")
            << QStringList() << QStringList{"records", "--sync", "--kind", "read"} << 2 << "--sync";
    QTest::newRow("records: sync without a server")
            << QStringList() << QStringList{"records", "--sync"} << 2 << "сервер журнала не задан";
    QTest::newRow("records of a port")
            << QStringList() << QStringList{"--port", "COM1", "records"} << 2 << "--port";
    QTest::newRow("serial of two ports")
            << QStringList()
            << QStringList{"--port", "COM1", "--port", "COM2", "--serial", "5", "read"} << 2
            << "--serial";
    QTest::newRow("serial that is none")
            << QStringList() << QStringList{"--serial", "12 34", "read"} << 2 << "--serial";
    QTest::newRow("records server of another scheme")
            << QStringList() << QStringList{"--records", "mysql://db/records", "read"} << 2
            << "схема «mysql»";
    QTest::newRow("records server with a password")
            << QStringList() << QStringList{"--records", "postgresql://bench:s3cret@db/x", "read"}
            << 2 << "~/.pgpass";
    QTest::newRow("filter of another command")
            << QStringList() << QStringList{"read", "--kind", "read"} << 2 << "--kind";
}

void TestCli::exitStatuses() {
    QFETCH(QStringList, simOptions);
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    Simulator sim(simOptions);
    QVERIFY(sim.ok());
    const Result result = cli(QStringList{"--settings", sim.iniPath()} + args);
    QTEST(result.exitCode, "exitCode");
    QVERIFY2(result.err.contains(error), qPrintable(result.err));
    QVERIFY(!result.err.contains("s3cret"));
    if (!error.isEmpty())
        QCOMPARE(result.err.count('\n'), result.exitCode == 2 ? 2 : 1); // one line (and the hint)
}

void TestCli::badProfilesSendNothing_data() {
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QString>("error");
    auto replaced = [](const char *from, const char *to) {
        return QByteArray(kProfile).replace(from, to);
    };
    QTest::newRow("not JSON") << QByteArray("{ \"format\": ") << "не JSON";
    QTest::newRow("missing key") << replaced("\"output\": \"0-5mA\"", "\"outputs\": \"0-5mA\"")
                                 << "нет ключа \"output\"";
    QTest::newRow("wrong type") << replaced("\"workingMax\": 700", "\"workingMax\": \"700\"")
                                << "ключ \"workingMax\": ожидается число";
    QTest::newRow("sensor of another code")
            << replaced("\"rangeCode\": 23", "\"rangeCode\": 22") << "ключ \"range\"";
    QTest::newRow("a check of the window")
            << replaced("\"coldJunctionCorrection\": -1.5", "\"coldJunctionCorrection\": -9.5")
            << "ключ \"coldJunctionCorrection\": Значение коррекции температуры вне допустимого "
               "диапазона!";
    QTest::newRow("version 2") << replaced("\"version\": 1", "\"version\": 2")
                               << "ключ \"version\"";
}

void TestCli::badProfilesSendNothing() {
    QFETCH(QByteArray, profile);
    QFETCH(QString, error);
    Simulator sim;
    QTemporaryDir dir;
    const Result result = cli(on(sim, {"write", writeFile(dir, "bad.json", profile), "--verify"}));
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains("bad.json: " + error), qPrintable(result.err));
    QCOMPARE(result.err.count('\n'), 1);
    QCOMPARE(sim.received(), QStringList());
}

void TestCli::resetOnlyWithYes() {
    Simulator sim;
    const Result refused = cli(on(sim, {"reset"}));
    QCOMPARE(refused.exitCode, 2);
    QVERIFY(refused.err.contains("reset --yes"));
    QCOMPARE(sim.received(), QStringList());

    const Result done = cli(on(sim, {"reset", "--yes"}));
    QCOMPARE(done.exitCode, 0);
    QCOMPARE(done.out, QString("Заводские настройки восстановлены.\n"));
    QCOMPARE(sim.received(), QStringList({"$F\\r\\n", "$0\\r\\n"}));
}

void TestCli::temperatureWatchUntilInterrupted() {
    Simulator sim({"--temp", "23.456", "--cj-temp", "-5.125"});
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(VILAN8_CLI_PATH, on(sim, {"temperature", "--watch", "1"}));
    QStringList lines;
    while (lines.size() < 3 && process.waitForReadyRead(10000)) {
        while (process.canReadLine())
            lines << QString::fromUtf8(process.readLine()).trimmed();
    }
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(lines.size() >= 3);
    const QRegularExpression line(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Температура \(град\. С\): 23\.46  )"
            R"(Температура ХСП\(град\. С\): -5\.13$)");
    for (const QString &l : lines)
        QVERIFY2(line.match(l).hasMatch(), qPrintable(l));
}

void TestCli::deviceUnpluggedMidway() {
    Simulator sim({"--no-reply", "$8"});
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(VILAN8_CLI_PATH, on(sim, {"read"}));
    QTRY_COMPARE_WITH_TIMEOUT(sim.received().size(), 1, 5000);
    sim.kill();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(QString::fromUtf8(process.readAllStandardError()).startsWith("COM1: "));
}

void TestCli::fastExchange_data() {
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::newRow("as paced") << QStringList() << 0 << "";
    QTest::newRow("a reply split across two writes")
            << QStringList{"--split", "$8:60", "--split", "#9:40"} << 0 << "";
    QTest::newRow("stray bytes between commands")
            << QStringList{"--stray", R"($8=!7F\r)", "--stray", R"(~C=xyz)"} << 0 << "";
    QTest::newRow("a slow transducer")
            << QStringList{"--delay", "120", "--jitter", "80"} << 0 << "";
    QTest::newRow("a reply that never ends")
            << QStringList{"--unterminated", "#9"} << 1 << "COM1: Прибор не понял команду!";
    QTest::newRow("no reply") << QStringList{"--no-reply", "$M"} << 1
                              << "COM1: Нет связи с прибором!";
}

// Whatever the timing, the fast exchange reads what the transducer holds.
void TestCli::fastExchange() {
    QFETCH(QStringList, simOptions);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    Simulator sim(simOptions);
    const Result fast = cli(on(sim, {"--fast", "read", "--json"}));
    QCOMPARE(fast.exitCode, exitCode);
    QVERIFY2(fast.err.contains(error), qPrintable(fast.err));
    if (exitCode != 0)
        return;
    const QJsonObject read = QJsonDocument::fromJson(fast.out.toUtf8()).object();
    const QJsonObject factory{{"format", "vilan8-configuration"},
                              {"version", 1},
                              {"sensor", "TXA (K)"},
                              {"range", "-200 +1350"},
                              {"rangeCode", 0},
                              {"workingMin", -200},
                              {"workingMax", 1350},
                              {"breakLevel", 100},
                              {"coldJunctionCorrection", 0},
                              {"compensation", "on"},
                              {"coldJunctionSensor", "internal"},
                              {"output", "0-10V"}};
    QCOMPARE(read, factory);
    QCOMPARE(sim.received().size(), 7);
}

void TestCli::fastWriteWithReadBack() {
    Simulator sim;
    QTemporaryDir dir;
    const Result result = cli(on(sim, {"--fast", "--gap", "2", "write",
                                       writeFile(dir, "p.json", kProfile), "--verify"}));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(sim.received(),
             QStringList({"~2\\r\\n", "$9-1.5\\r\\n", "$G1.1\\r\\n", "$717\\r\\n", "$L-050.0\\r\\n",
                          "$N700.0\\r\\n", "$K1\\r\\n", "$8\\r\\n", "#8\\r\\n", "#9\\r\\n",
                          "~C\\r\\n", "$H\\r\\n", "$M\\r\\n", "#K\\r\\n"}));
}

// One failing unit stops none of the others; each failure names its port.
void TestCli::severalPortsAtOnce() {
    Simulator good, silent({"--no-reply", "$8"}), refusing({"--refuse", "#9"}),
            unplugged({"--no-reply", "$H"});
    QTemporaryDir dir;
    const QString ini = writeFile(
            dir, "bench.INI",
            QStringLiteral("[Ports]\nCOM1=%1\nCOM2=%2\nCOM3=%3\nCOM4=%4\n")
                    .arg(good.device(), silent.device(), refusing.device(), unplugged.device())
                    .toUtf8());
    const QString log = dir.filePath("line.log");
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(VILAN8_CLI_PATH, {"--settings", ini, "--log", log, "--fast", "--port", "COM1",
                                    "--port", "COM2", "--port", "COM3", "--port", "COM4", "read"});
    QTRY_VERIFY_WITH_TIMEOUT(unplugged.received().contains("$H\\r\\n"), 5000);
    unplugged.kill();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 1);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(out.contains("COM1: Тип датчика: TXA (K)\n"), qPrintable(out));
    QVERIFY2(out.contains("COM1: Тип выхода: 0 - 10 В\n"), qPrintable(out));
    QVERIFY2(out.endsWith("Итого: выполнено 1, с ошибкой 3\n"), qPrintable(out));
    QVERIFY2(err.contains("COM2: Нет связи с прибором!"), qPrintable(err));
    QVERIFY2(err.contains("COM3: Прибор не понял команду!"), qPrintable(err));
    QVERIFY2(err.contains("COM4: "), qPrintable(err));
    QCOMPARE(err.count('\n'), 3);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(file.readAll());
    for (const char *port : {" COM1 TX ", " COM2 TX ", " COM3 RX ", " COM4 RX "})
        QVERIFY2(lines.contains(port), port);
}

// Every read, write and reset is in the record, with the serial number
// given; records lists it newest first, filtered, as lines, JSON or CSV,
// and makes no event of its own.
void TestCli::recordsOfWhatWasDone() {
    Simulator sim;
    QVERIFY(sim.ok());
    QTemporaryDir dir;
    const QString profile = writeFile(dir, "unit.json", kProfile);
    QCOMPARE(cli(on(sim, {"--fast", "--serial", "77", "read"})).exitCode, 0);
    QCOMPARE(cli(on(sim, {"--fast", "--serial", "77", "write", profile})).exitCode, 0);
    QCOMPARE(cli(on(sim, {"--fast", "reset", "--yes"})).exitCode, 0);
    QCOMPARE(cli(on(sim, {"--fast", "temperature"})).exitCode, 0); // no event

    const Result lines = cli({"--settings", sim.iniPath(), "records"});
    QCOMPARE(lines.exitCode, 0);
    QCOMPARE(lines.err, QString());
    const QStringList shown = lines.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(shown.size(), 3);
    const QString port = QStringLiteral("COM1 (%1)").arg(sim.device());
    QVERIFY2(shown[0].contains("  reset  ok  " + port + "  № -  ") &&
                     shown[0].endsWith("  Калибровка завершена успешно!"),
             qPrintable(shown[0]));
    QVERIFY2(shown[1].contains("  write  ok  " + port + "  № 77  "), qPrintable(shown[1]));
    QVERIFY2(shown[2].contains("  read  ok  " + port + "  № 77  "), qPrintable(shown[2]));

    const Result json = cli({"--settings", sim.iniPath(), "records", "--json"});
    QCOMPARE(json.exitCode, 0);
    const QJsonArray events = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(events.size(), 3);
    const QStringList keys{"id",   "time",   "bench", "operator", "port",   "serial",
                           "kind", "before", "after", "details",  "result", "message"};
    const QString first = json.out.section('\n', 1, 1);
    qsizetype at = 0;
    for (const QString &key : keys) { // in this order
        at = first.indexOf('"' + key + "\":", at);
        QVERIFY2(at > 0, qPrintable(key));
    }
    const QJsonObject written = events[1].toObject();
    QCOMPARE(written.value("kind").toString(), QString("write"));
    QCOMPARE(written.value("serial").toString(), QString("77"));
    QCOMPARE(written.value("port").toString(), port);
    const QJsonObject after = written.value("after").toObject();
    QCOMPARE(after.value("rangeCode").toInt(), 23);
    QCOMPARE(after.value("output").toString(), QString("0-5mA"));
    QCOMPARE(after.value("coldJunctionCorrection").toDouble(), -1.5);
    QCOMPARE(written.value("before").type(),
             QJsonValue::Null); // the command line reads first never
    QCOMPARE(events[0].toObject().value("serial").type(), QJsonValue::Null);
    QVERIFY(QDateTime::fromString(written.value("time").toString(), Qt::ISODateWithMs).isValid());

    const Result csv = cli({"--settings", sim.iniPath(), "records", "--csv"});
    QCOMPARE(csv.exitCode, 0);
    QVERIFY(csv.out.startsWith("id,time,bench,operator,port,serial,kind,before,after,details,"
                               "result,message\r\n"));
    QCOMPARE(csv.out.count("\r\n"), 4);
    QVERIFY(csv.out.contains(",77,write,,\"{\"\"breakLevel\"\":"));

    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    const QList<std::pair<QStringList, int>> filters{
            {{"--kind", "write"}, 1},
            {{"--serial", "77"}, 2},
            {{"--serial", "78"}, 0},
            {{"--since", today, "--until", today}, 3},
            {{"--since", tomorrow}, 0},
            {{"--kind", "read", "--serial", "77", "--until", tomorrow + "T00:00"}, 1},
    };
    for (const auto &[filter, count] : filters) {
        const Result listed =
                cli(QStringList{"--settings", sim.iniPath(), "records", "--json"} + filter);
        QCOMPARE(listed.exitCode, 0);
        QVERIFY2(QJsonDocument::fromJson(listed.out.toUtf8()).array().size() == count,
                 qPrintable(filter.join(' ')));
    }
}

// A server that cannot be reached: the work is done and its exit status
// kept, one line says what waits; it goes with records --sync once the
// server is there ([Records] Database of the settings file).
void TestCli::serverAwayWarnsOnceAndSendsLater() {
    RecordsBackend server(RecordsBackend::Kind::PostgreSQL);
    if (!server.available())
        QSKIP(qPrintable(server.why()));
    Simulator sim({"--no-reply", "#9"});
    QVERIFY(sim.ok());
    QTemporaryDir nowhere; // a socket folder with no server in it
    const QString away = "postgresql:///vilan8?host=" + nowhere.path();

    const Result read = cli(on(sim, {"--records", away, "read"}));
    QCOMPARE(read.exitCode, 1); // the transducer's own failure, as it was
    const QStringList warnings = read.err.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(warnings.size(), 2);
    QCOMPARE(warnings[0], QString("COM1: Нет связи с прибором!"));
    QVERIFY2(warnings[1].startsWith("vilan8-cli: журнал: записей ждут отправки на сервер: 1 ("),
             qPrintable(warnings[1]));

    QFile ini(sim.iniPath());
    QVERIFY(ini.open(QIODevice::Append));
    ini.write(("[Records]\nDatabase=" + server.url() + "\n").toUtf8());
    ini.close();
    const Result sent = cli({"--settings", sim.iniPath(), "records", "--sync"});
    QCOMPARE(sent.exitCode, 0);
    QCOMPARE(sent.out, QString("Отправлено записей: 1\n"));
    QCOMPARE(cli({"--settings", sim.iniPath(), "records", "--sync"}).out,
             QString("Отправлено записей: 0\n"));
    RecordStore store;
    QVERIFY(server.open(store));
    const auto onServer = store.list(RecordFilter(), 0);
    QCOMPARE(onServer->size(), 1);
    QCOMPARE(onServer->first().kind, QString("read"));
    QCOMPARE(onServer->first().result, QString("failed"));
    QCOMPARE(onServer->first().message, QString("Нет связи с прибором!"));

    const Result listed = cli({"--settings", sim.iniPath(), "records", "--json"});
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(listed.out.toUtf8()).array().size(), 1);
}

void TestCli::help() {
    const Result result = cli({"--help"});
    QCOMPARE(result.exitCode, 0);
    for (const char *word :
         {"read",   "--json",  "write",      "--verify", "temperature", "--watch",   "reset",
          "--yes",  "--port",  "--settings", "--log",    "--help",      "records",   "--serial",
          "--kind", "--since", "--until",    "--csv",    "--sync",      "--records", ".pgpass"})
        QVERIFY2(result.out.contains(word), word);
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
