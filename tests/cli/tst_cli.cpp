// vilan8-cli end to end: the program against the simulated transducer over
// a pseudo-terminal, run without any display.
#include "clirun.h"
#include "damagedjournals.h"
#include "journal/journalverify.h"
#include "journal/records.h"
#include "journal/waitingevents.h"
#include "platform/inifile.h"
#include "recordsbackend.h"
#include "sampleprofile.h"
#include "simulator.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <QElapsedTimer>
#include <QJsonArray>

#include <cmath>
#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using Result = CliResult;

// Thin front to runCli() with a default limit of 30 s, the usual way a test here starts the
// program. Tests that must act on the program while it runs, or give it a special environment or
// standard input, start their own QProcess or use cliIn() and cliWithInput().
Result cli(const QStringList &args, int timeoutMs = 30000) {
    return runCli(args, timeoutMs);
}

// The simulator's COM1 through its settings file, as the window finds it.
QStringList on(const Simulator &sim, const QStringList &args) {
    // The common options go in front and the caller's arguments follow, so args starts with
    // further common options, such as --log or --fast, or with the command itself.
    return QStringList{"--settings", sim.iniPath(), "--port", sim.port()} + args;
}

// Creates or truncates the file and returns its path whether or not the open succeeded; a failure
// shows up later, when the program does not find the file. The QFile closes as the function
// returns, so the content is on its way to disk before a program started afterwards reads it.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

// The lock file the serial layer made of a device name cut short by a NUL,
// wherever it may put its locks: those there now.
QStringList truncatedLockFiles() {
    // A name that begins with a NUL after "/dev/" leaves nothing behind the prefix, so the file
    // looked for is "LCK.." alone. The folders are visited in a fixed order and deviceNames()
    // compares the whole list before and after a run. Where the temporary folder is /tmp, a file
    // there is listed twice in both scans, which does not disturb the comparison.
    QStringList found;
    for (const QString &folder :
         {QStringLiteral("/var/lock"), QStringLiteral("/etc/locks"),
          QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"),
          QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QStringLiteral("/var/lock/lockdev"),
          QStringLiteral("/run/lock"), QDir::tempPath()}) {
        const QString path = folder + QStringLiteral("/LCK..");
        if (QFileInfo::exists(path))
            found << path;
    }
    return found;
}

// Places in a row's arguments and settings: {device} the simulator's
// device, {bare} the same without "/dev/", {dir} a folder of the test's.
QString filledIn(QString text, const Simulator &sim, const QTemporaryDir &dir) {
    // replace() edits the string in place, which is why text is taken by value. mid(5) drops the
    // five characters of "/dev/", so "/dev/pts/3" gives "pts/3" for {bare}. Text without a place
    // comes back unchanged.
    return text.replace("{device}", sim.device())
            .replace("{bare}", sim.device().mid(5))
            .replace("{dir}", dir.path());
}

QString readFile(const QString &path) {
    // A file that cannot be opened reads as a null string, so a caller that splits the text gets
    // an empty list and not an error. CheckBench::references() relies on this when no reference
    // was ever set.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A bench for the accuracy check: the simulator reads the reference applied
// from a file, the reference hook writes that file (and notes what it was
// given), the output hook answers what a perfect output would show on a
// 0 - 10 V output of the factory working range (-200 .. 1350).
// The points a table takes, as the README says.
constexpr int kMaxPoints = 100;

// The loop is closed through files in dir: the program under test calls the reference hook with a
// temperature, the hook writes it to "applied", and the simulator answers the next reading from
// that file. With no simulator options the error of a point is therefore zero, and "--input-error"
// or "--noise" put in a known one.
struct CheckBench {
    explicit CheckBench(const QStringList &simOptions = {})
        : sim(QStringList{"--input-file", dir.filePath("applied")} + simOptions) {
        // "$(dirname "$0")" is the folder of the script, so the hook finds its files whatever the
        // working folder of the program is. "applied" is overwritten and holds the current
        // reference, while "references" is appended to and keeps one line for each call, in order.
        writeFile(dir, "reference.sh",
                  "printf '%s\\n' \"$1\" > \"$(dirname \"$0\")/applied\"\n"
                  "printf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/references\"\n");
        // Maps the working range on the output span: 0 °C gives (0 + 200) / 1550 * 10 = 1.2903 V,
        // and 1350 °C gives 10 V. The second line, "more", is there because the program has to
        // take the first line of the hook's output and leave the rest.
        writeFile(dir, "output.sh",
                  "awk -v x=\"$1\" 'BEGIN { printf \"%.4f\\nmore\\n\", (x + 200) / 1550 * 10 }'\n");
    }
#ifdef Q_OS_WIN
    // A Windows program: hooks start without a shell.
    QString referenceHook() const {
        // The folder is passed as an argument here, since this hook is a program and cannot find
        // the files beside itself as the shell script does. Both paths are quoted, so a folder
        // with spaces stays one argument.
        return QStringLiteral(R"("%1" reference "%2")").arg(VILAN8_BENCH_HOOK, dir.path());
    }
    QString outputHook() const { return QStringLiteral(R"("%1" output)").arg(VILAN8_BENCH_HOOK); }
#else
    // The program adds the reference as a further argument behind this text, and the script sees
    // it as $1.
    QString referenceHook() const { return "sh " + dir.filePath("reference.sh"); }
    QString outputHook() const { return "sh " + dir.filePath("output.sh"); }
#endif
    // The references the hook was given so far, as text and in the order of the calls, so a test
    // can check their number, order and spelling. The list grows over several runs on the same
    // bench.
    QStringList references() const {
        return readFile(dir.filePath("references")).split('\n', Qt::SkipEmptyParts);
    }
    QStringList args(const QStringList &more) const {
        // A complete check command without its method: the points, samples and tolerance come from
        // more or from the program's defaults. The serial number is fixed at SN-7, which is what
        // ties several runs on one bench to the same unit.
        return QStringList{"--settings",       sim.iniPath(),  "--port",   sim.port(),
                           "--fast",           "check",        "--serial", "SN-7",
                           "--reference-hook", referenceHook()} +
               more;
    }

    // Must stay declared before sim. Members are constructed in this order, and the constructor
    // passes a path in dir to the simulator; the reverse order would use dir before it exists.
    // Destruction runs the other way, so the simulator goes before its folder is removed.
    QTemporaryDir dir;
    Simulator sim;
};

// Runs the program under a given locale through LC_ALL, which overrides the other locale
// variables. It is used to see that figures for people follow the locale while those for hooks do
// not.
Result cliIn(const QString &locale, const QStringList &args) {
    QProcess process;
    QProcessEnvironment env = withoutDisplay();
    env.insert("LC_ALL", locale);
    process.setProcessEnvironment(env);
    process.start(VILAN8_CLI_PATH, args);
    Result result;
    // After kill() the second wait reaps the process, so the QProcess is not destroyed while its
    // child still runs. The Result is returned as it was constructed, without the output so far.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // exitCode() means nothing after a crash, so a crash becomes -1, a value none of the expected
    // statuses has. Without this a killed program could pass for one that ended with a small
    // number.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The run with its standard input given, then closed.
Result cliWithInput(const QStringList &args, const QByteArray &input) {
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(VILAN8_CLI_PATH, args);
    process.write(input);
    // The channel closes once the bytes already written have gone out, so the program reads the
    // whole input and then the end of the file. With an empty input it meets the end at its first
    // read, which one row of calibrate_data() needs.
    process.closeWriteChannel();
    Result result;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        // The reason goes into err, because calibrate() prints err as a warning when the status is
        // negative.
        result.err = "timed out";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    // The status stays at -1 and the note is added behind what the program itself wrote, so its
    // last messages are kept for the log of the failed test.
    if (process.exitStatus() != QProcess::NormalExit)
        result.err += QStringLiteral("crashed (status %1)").arg(process.exitCode());
    return result;
}

// The seven commands of one full read of the configuration, in the order sent. The simulator
// reports the line ending as the visible characters \r\n, hence the doubled backslashes. Tests
// count on the seven: after a read, the commands of interest start at mid(7).
const QStringList kReadCommands{"$8\\r\\n", "#8\\r\\n", "#9\\r\\n", "~C\\r\\n",
                                "$H\\r\\n", "$M\\r\\n", "#K\\r\\n"};

// Counts whole list entries equal to the command with its ending, not prefixes, so "#0" is not
// found in a longer command. Give the command bare; the ending is added here.
int count(const QStringList &received, const QString &command) {
    return int(received.count(command + "\\r\\n"));
}

// The events of a kind in the bench's journal, as the command line left it.
QList<RecordEvent> journal(const Simulator &sim, const QString &kind) {
    // Opens the journal that belongs to the settings file, from this process and without the
    // program under test. It is called after the run has ended, or when the program is known to
    // have finished, so that its last event is there to be found.
    Records records;
    records.open(sim.iniPath());
    RecordFilter filter;
    filter.kind = kind;
    return records.listAll(filter).events;
}

// Lower-case hex, the form in which the journal keeps a protocol's hash. A file that cannot be
// read gives an empty array, which does not equal the 64 digits of a real hash, so a missing file
// fails the comparison.
QByteArray sha256Of(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

} // namespace

// Lets addColumn() and QFETCH() carry the state of a damaged journal as a typed column in
// lookingChangesNothing(). The macro has to stand at global scope, which is why it comes after the
// unnamed namespace has closed.
Q_DECLARE_METATYPE(DamagedJournals::State)

class TestCli : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the private slots in the order declared and runs a slot named with _data
    // first, to fill the rows of its namesake. A test makes the simulator, folder and journal it
    // needs itself, so it can be run alone, and where a test changes this process's environment it
    // puts it back before its checks.
    void readAsTextAndJson();
    void writeThenVerifyOnASecondUnit();
    void verifyFindsADifference();
    void exitStatuses_data();
    void exitStatuses();
    void badProfilesSendNothing_data();
    void badProfilesSendNothing();
    void resetOnlyWithYes();
    void writeStoppedShort();
    void portHeldByAnotherProgram();
    void temperatureWatchUntilInterrupted();
    void deviceUnpluggedMidway();
    void fastExchange_data();
    void fastExchange();
    void fastWriteWithReadBack();
    void severalPortsAtOnce();
    void checkWithHooks_data();
    void checkWithHooks();
    void checkRule();
    void checkProtocolWithoutDisplay();
    void runtimeFolderOpenToOthersNotUsed();
    void checkAsLeftOfTheSameCheck();
    void checkIssueRecordAndRequiredItems();
    void coldJunctionAfterEachPoint();
    void budgetTheSameEverywhere();
    void checkProtocolOnAFullDisk();
    void checkProtocolWholeOrNotWritten_data();
    void checkProtocolWholeOrNotWritten();
    void checkExitStatuses_data();
    void checkExitStatuses();
    void checkInterruptedIsRecorded();
    void checkAtTheTerminal();
    void calibrate_data();
    void calibrate();
    void calibrationWaitsForTheTransducer();
    void calibrateAtTheTerminal();
    void adjustmentBetweenTheTables();
    void recordsOfWhatWasDone();
    void recordsVerified();
    void recordsMarkWhatCameThroughTheWaitingFile_data();
    void recordsMarkWhatCameThroughTheWaitingFile();
    void recordsVerifyWarnsOfAClockSetBack();
    void lookingChangesNothing_data();
    void lookingChangesNothing();
    void eventsTheJournalCannotTake();
    void serverAwayWarnsOnceAndSendsLater();
    void badServerAddressOfTheSettingsSaid();
    void standardsOfTheRegister();
    void absurdStandardRefused_data();
    void absurdStandardRefused();
    void help();

    void deviceNames_data();
    void deviceNames();
    void codesOutsideTheirDigits_data();
    void codesOutsideTheirDigits();
    void filesAreReadWithinALimit_data();
    void filesAreReadWithinALimit();
    void profileFromAPipe_data();
    void profileFromAPipe();
    void readJsonThenWriteVerifyReproducesTheUnit();
    void logThatCannotBeWritten_data();
    void logThatCannotBeWritten();
};

void TestCli::readAsTextAndJson() {
    Simulator sim;
    QVERIFY(sim.ok());
    QTemporaryDir dir;
    const QString log = dir.filePath("line.log");

    // The log option stands before the command. The log is looked at below, after the program has
    // ended and closed it.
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
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text)); // CR LF on Windows
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // Seven commands of a read, each logged once as sent (TX) and once as answered (RX), give 14
    // lines. A repeated command or a missing reply would change the number.
    QCOMPARE(lines.size(), 14);
    QVERIFY(lines.first().endsWith(R"(COM1 TX "$8\r\n")"));
    QVERIFY(lines.last().endsWith(R"(COM1 RX "!0\r")"));

    // --port with the device's own path.
    const Result json = cli({"--port", sim.device(), "read", "--json"});
    QCOMPARE(json.exitCode, 0);
    // If the output is not valid JSON, the object is empty and the first comparison below fails on
    // the format. Anything printed around the JSON on standard output is caught the same way.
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
    // One command for each of the seven parameters, in the order the program writes them. The
    // range code goes out as two hex digits: 23 is 0x17, hence "$717". The working limits have a
    // fixed number of digits, so -50 becomes "-050.0".
    QCOMPARE(first.received(), QStringList({"~2\\r\\n", "$9-1.5\\r\\n", "$G1.1\\r\\n", "$717\\r\\n",
                                            "$L-050.0\\r\\n", "$N700.0\\r\\n", "$K1\\r\\n"}));

    const Result read = cli(on(first, {"read", "--json"}));
    QCOMPARE(read.exitCode, 0);
    // The JSON that read prints is used as a profile without any change, which is the promise
    // under test: what one unit reports can be given to write for the next.
    const QString unit = writeFile(dir, "unit.json", read.out.toUtf8());
    // Compares the parsed documents, so the order of keys and the spacing may differ from kProfile
    // while a key that is missing, extra or changed may not.
    QCOMPARE(QJsonDocument::fromJson(read.out.toUtf8()), QJsonDocument::fromJson(kProfile));

    const Result copied = cli(on(second, {"write", unit, "--verify"}));
    QCOMPARE(copied.exitCode, 0);
    QVERIFY(copied.out.contains("совпадает"));
    // Seven writes and then seven reads of the read-back. The entry at index 7 is the first
    // command of a read, so the reading starts after the last write and not in between.
    QCOMPARE(second.received().size(), 14);
    QCOMPARE(second.received().mid(7, 1), QStringList{"$8\\r\\n"});
}

void TestCli::verifyFindsADifference() {
    // The simulator answers "$N" as if it had taken the value but keeps the factory maximum. The
    // write itself succeeds, and the loss can be seen by reading back, which is why the expected
    // status is 3 and not 1.
    Simulator sim({"--forget", "$N"}); // the maximum is acknowledged and lost
    QTemporaryDir dir;
    const Result result = cli(on(sim, {"write", writeFile(dir, "p.json", kProfile), "--verify"}));
    QCOMPARE(result.exitCode, 3);
    QVERIFY2(result.err.contains("COM1:   workingMax: записано 700.0, считано 1350.0"),
             qPrintable(result.err));
    QCOMPARE(result.err.count("записано"), 1 + 0); // only that key
}

// The statuses met in this suite: 0 done, 1 the exchange with the transducer failed or was
// interrupted, 2 a wrong call, 3 the read-back differs, 4 the port cannot be opened, 5 the unit is
// out of tolerance, 6 the line log cannot be written, 7 the journal cannot be read or an event was
// lost, 8 the journal or a file fails verification, 9 the protocol was not written, 10 the
// configuration does not allow the calibration.
void TestCli::exitStatuses_data() {
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    // An empty error text matches whatever is on standard error, so this row is judged by its
    // status. The line count at the end of exitStatuses() is skipped for it as well.
    QTest::newRow("done") << QStringList() << QStringList{"temperature"} << 0 << "";
    QTest::newRow("no reply") << QStringList{"--no-reply", "#9"} << QStringList{"read"} << 1
                              << "COM1: Нет связи с прибором!";
    // A failed reset says what of it failed, not the zero calibration's text.
    QTest::newRow("reset refused")
            << QStringList{"--refuse", "$F"} << QStringList{"reset", "--yes"} << 1
            << "COM1: ответ на «$F»: «?» - не начинается с «!». Заводские настройки не "
               "восстановлены: прибор отклонил команду $F.\n";
    // Here the program cannot know whether the reset happened, so the text says "not confirmed"
    // and not "not restored". The row of the refused command and that of a result other than 00
    // say "not restored", because there the transducer has answered.
    QTest::newRow("reset unanswered")
            << QStringList{"--no-reply", "$F"} << QStringList{"reset", "--yes"} << 1
            << "COM1: Нет связи с прибором! Восстановление заводских настроек не подтверждено: "
               "ответ на команду $F не получен.\n";
    QTest::newRow("reset result not 00")
            << QStringList{"--result0", "01"} << QStringList{"reset", "--yes"} << 1
            << "COM1: Заводские настройки не восстановлены: прибор сообщил результат «01» вместо "
               "«00».\n";
    // The reset takes two commands: "$F" starts it and "$0" asks for its result. This row loses
    // the second reply, so the message has to say that "$F" was accepted.
    QTest::newRow("reset result unanswered")
            << QStringList{"--no-reply", "$0"} << QStringList{"reset", "--yes"} << 1
            << "COM1: Нет связи с прибором! Восстановление заводских настроек не подтверждено: "
               "команда $F принята, результат ($0) не получен.\n";
    QTest::newRow("a reply that is no number")
            << QStringList{"--garbage", "#4"} << QStringList{"temperature"} << 1
            << "недопустимое число";
    QTest::newRow("compensation code 3") << QStringList{"--reply", "~C=3"} << QStringList{"read"}
                                         << 1 << "нет такого режима компенсации";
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
    // Without an entry in the settings a COM number maps to the serial device one lower, COM99 to
    // /dev/ttyS98. The message names both, since the user knows the first and the system the
    // second.
    QTest::newRow("COM port with no device")
            << QStringList() << QStringList{"--port", "COM99", "read"} << 4
            << "COM99 (/dev/ttyS98)";
    QTest::newRow("records: no such kind")
            << QStringList() << QStringList{"records", "--kind", "calibrate"} << 2 << "--kind";
    // The date has to be in ISO form, such as 2026-12-16; the day-first form is refused and not
    // guessed at.
    QTest::newRow("records: no date")
            << QStringList() << QStringList{"records", "--since", "16.12.2026"} << 2 << "--since";
    QTest::newRow("records: two formats")
            << QStringList() << QStringList{"records", "--csv", "--json"} << 2 << "--csv и --json";
    QTest::newRow("records: sync with a condition")
            << QStringList() << QStringList{"records", "--sync", "--kind", "read"} << 2 << "--sync";
    QTest::newRow("records: sync without a server")
            << QStringList() << QStringList{"records", "--sync"} << 2 << "сервер журнала не задан";
    QTest::newRow("records: verify with a format")
            << QStringList() << QStringList{"records", "--verify", "--json"} << 2 << "--verify";
    QTest::newRow("records: two actions")
            << QStringList() << QStringList{"records", "--verify", "--sync"} << 2
            << "--sync и --verify вместе";
    QTest::newRow("records: migrate without a server")
            << QStringList() << QStringList{"records", "--migrate"} << 2
            << "сервер журнала не задан";
    QTest::newRow("records: verify a file that is not there")
            << QStringList() << QStringList{"records", "--verify-file", "/nonexistent.pdf"} << 2
            << "нет такого файла";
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
    // The password in the address must not reach the screen; exitStatuses() checks that for the
    // rows it runs. The message points to ~/.pgpass, the file from which PostgreSQL's client
    // library takes passwords.
    QTest::newRow("records server with a password")
            << QStringList() << QStringList{"--records", "postgresql://bench:s3cret@db/x", "read"}
            << 2 << "~/.pgpass";
    // The message shows the NUL in its percent form, as it was typed. Printed decoded, it could
    // cut the text short.
    QTest::newRow("records server with a NUL")
            << QStringList() << QStringList{"--records", "postgresql://db/vil%00an8", "read"} << 2
            << "адрес журнала postgresql://db/vil%00an8: в имени базы данных недопустимый символ";
    QTest::newRow("records server with a mode libpq lacks")
            << QStringList() << QStringList{"--records", "postgresql://db/x?sslmode=bogus", "read"}
            << 2 << "sslmode=bogus: ожидается одно из";
    // PostgreSQL names are limited to 63 bytes. The message repeats 60 characters of the name and
    // an ellipsis, so a name of 100000 letters still gives a single readable line.
    QTest::newRow("records server of a name too long")
            << QStringList()
            << QStringList{"--records", "postgresql://db/" + QString(100000, 'd'), "read"} << 2
            << "адрес журнала postgresql://db/" + QString(60, 'd') +
                       "…: имя базы данных длиннее 63 байт";
    QTest::newRow("filter of another command")
            << QStringList() << QStringList{"read", "--kind", "read"} << 2 << "--kind";
}

void TestCli::exitStatuses() {
    QFETCH(QStringList, simOptions);
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    Simulator sim(simOptions);
    QVERIFY(sim.ok());
    // There is no --port here, since several rows give their own. The others take the port from
    // the settings, which leads to the simulator as COM1.
    const Result result = cli(QStringList{"--settings", sim.iniPath()} + args);
    QTEST(result.exitCode, "exitCode");
    QVERIFY2(result.err.contains(error), qPrintable(result.err));
    // Runs for each row, but matters for the one that puts a password in the server's address.
    QVERIFY(!result.err.contains("s3cret"));
    // A newline count is a line count here, as the messages end with one. A wrong call prints the
    // message and a hint about the usage, the other failures one line alone.
    if (!error.isEmpty())
        QCOMPARE(result.err.count('\n'), result.exitCode == 2 ? 2 : 1); // one line (and the hint)
}

void TestCli::badProfilesSendNothing_data() {
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QString>("error");
    // Makes a bad profile from the good one by changing one piece of its text. The piece must
    // match kProfile to the letter, spaces included: if it is not found, replace() changes
    // nothing, the profile stays valid and the row fails on its status.
    auto replaced = [](const char *from, const char *to) {
        return QByteArray(kProfile).replace(from, to);
    };
    QTest::newRow("not JSON") << QByteArray("{ \"format\": ") << "не JSON";
    QTest::newRow("missing key") << replaced("\"output\": \"0-5mA\"", "\"outputs\": \"0-5mA\"")
                                 << "нет ключа \"output\"";
    QTest::newRow("wrong type") << replaced("\"workingMax\": 700", "\"workingMax\": \"700\"")
                                << "ключ \"workingMax\": ожидается число";
    // The code and the name of the range stand side by side in the profile and must agree. With 22
    // in place of 23 the text still names the old range, and the complaint is about the key
    // "range".
    QTest::newRow("sensor of another code")
            << replaced("\"rangeCode\": 23", "\"rangeCode\": 22") << "ключ \"range\"";
    // The value is a proper number, so it passes the JSON checks and is stopped by the range
    // check, whose text is the window's own message.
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
    // --verify is given too, so a program that went on to the read-back in spite of the refused
    // profile would be caught by the empty list of commands below.
    const Result result = cli(on(sim, {"write", writeFile(dir, "bad.json", profile), "--verify"}));
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains("bad.json: " + error), qPrintable(result.err));
    QCOMPARE(result.err.count('\n'), 1);
    QCOMPARE(sim.received(), QStringList());
}

void TestCli::resetOnlyWithYes() {
    Simulator sim;
    const Result refused = cli(on(sim, {"reset"}));
    // Without --yes the command is refused as a wrong call and the message shows the form that
    // works. The unit must not have seen a single byte by then.
    QCOMPARE(refused.exitCode, 2);
    QVERIFY(refused.err.contains("reset --yes"));
    QCOMPARE(sim.received(), QStringList());

    const Result done = cli(on(sim, {"reset", "--yes"}));
    QCOMPARE(done.exitCode, 0);
    QCOMPARE(done.out, QString("Заводские настройки восстановлены.\n"));
    // The reset and the request for its result, with no read of the configuration before or after.
    QCOMPARE(sim.received(), QStringList({"$F\\r\\n", "$0\\r\\n"}));
}

// The transducer keeps the parameters it acknowledged: the message names
// them, whether the write was interrupted or failed.
void TestCli::writeStoppedShort() {
    QTemporaryDir dir;
    const QString profile = writeFile(dir, "p.json", kProfile);
    // The common end of both messages, so the two ways to stop are held to the same text. Of the
    // order seen in writeThenVerifyOnASecondUnit(), "$7" is the fourth command: three parameters
    // are confirmed and the range code is the one in doubt.
    const QString threeOfSeven =
            "подтвердил 3 из 7 параметров профиля (compensation, coldJunctionCorrection, "
            "breakLevel), запись rangeCode не подтверждена; конфигурация прибора не завершена, "
            "запишите профиль заново\n";

#ifdef Q_OS_UNIX // a stop request sent to another program: Linux only
    // Ctrl+C while the range waits for its reply.
    Simulator silent({"--no-reply", "$7"});
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(VILAN8_CLI_PATH, on(silent, {"write", profile}));
    QVERIFY(process.waitForStarted());
    // Four commands received means that three were answered and "$7" is the one being waited for.
    // Sending the signal earlier would stop the write at another parameter and change the message.
    QTRY_COMPARE_WITH_TIMEOUT(silent.received().size(), 4, 5000);
    ::kill(pid_t(process.processId()), SIGINT);
    // The limit is short, so a program that ignores the interrupt while it waits for a reply fails
    // here.
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
             "COM1: прервано: прибор " + threeOfSeven);
    // Kept in the journal as the failed write it is, with what was meant.
    const QList<RecordEvent> writes = journal(silent, RecordKind::Write);
    QCOMPARE(writes.size(), 1);
    // The interrupted write is kept as failed, not as aborted, because the unit has changed: three
    // parameters were taken. The details hold what was meant to be written, so the difference can
    // be worked out later.
    QCOMPARE(writes.first().result, RecordResult::Failed);
    QCOMPARE(writes.first().message, QString("прервано"));
    QVERIFY(writes.first().details.contains("intended"));
#endif

    Simulator refusing({"--refuse", "$7"});
    const Result refused = cli(on(refusing, {"--fast", "write", profile}));
    QCOMPARE(refused.exitCode, 1);
    // Same end as above, but the reason comes first as a sentence of its own, so "Прибор" starts
    // with a capital here.
    QCOMPARE(refused.err, "COM1: ответ на «$7»: «?» - не начинается с «!». Прибор " + threeOfSeven);
}

// Another program has the port open: it is named, not the user's rights.
void TestCli::portHeldByAnotherProgram() {
    Simulator sim;
    QVERIFY(sim.ok());
    // The test process is itself the other program. The message therefore has to carry the name of
    // this executable and its own PID, which are known here without guessing.
    QSerialPort holder(sim.device());
    QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
    const Result result = cli(on(sim, {"read"}));
    QCOMPARE(result.exitCode, 4);
    QCOMPARE(result.err,
             QStringLiteral("COM1: Не удалось открыть порт COM1 (%1): порт занят другой "
                            "программой (tst_cli, PID %2). Закройте её и повторите.\n")
                     .arg(sim.device())
                     .arg(QCoreApplication::applicationPid()));
    QCOMPARE(sim.received(), QStringList());
}

void TestCli::temperatureWatchUntilInterrupted() {
    Simulator sim({"--temp", "23.456", "--cj-temp", "-5.125"});
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(VILAN8_CLI_PATH, on(sim, {"temperature", "--watch", "1"}));
    // Output is collected line by line while the program runs, since --watch does not end by
    // itself. waitForReadyRead() returns false after 10 s of silence, which ends the loop, and the
    // count is checked after the program has stopped.
    QStringList lines;
    while (lines.size() < 3 && process.waitForReadyRead(10000)) {
        // One chunk may hold several lines or part of one. canReadLine() leaves an unfinished line
        // in the buffer until the rest has come.
        while (process.canReadLine())
            lines << QString::fromUtf8(process.readLine()).trimmed();
    }
    // On Linux this is SIGTERM. A watch that is stopped has done its work, so the status is 0,
    // while an interrupted write or check gives 1.
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(lines.size() >= 3);
    // Two decimals, with halves rounded away from zero: 23.456 shows as 23.46 and -5.125 as -5.13.
    // The second value can be held exactly in binary, so it is a true half; rounding halves to
    // even would give -5.12.
    const QRegularExpression line(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Температура \(град\. С\): 23\.46  )"
            R"(Температура ХСП\(град\. С\): -5\.13$)");
    for (const QString &l : lines)
        QVERIFY2(line.match(l).hasMatch(), qPrintable(l));
}

void TestCli::deviceUnpluggedMidway() {
    // With no answer to the first command the program sits in a wait, so the device can be taken
    // away at a known moment, after one command has arrived and before a reply.
    Simulator sim({"--no-reply", "$8"});
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(VILAN8_CLI_PATH, on(sim, {"read"}));
    QTRY_COMPARE_WITH_TIMEOUT(sim.received().size(), 1, 5000);
    sim.kill();
    QVERIFY(process.waitForFinished(5000));
    // Status 1 and not 4: the port was opened and the failure came during the exchange. The text
    // of the system's error may vary, so the test asks for the port's name in front and no more.
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(QString::fromUtf8(process.readAllStandardError()).startsWith("COM1: "));
}

void TestCli::fastExchange_data() {
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::newRow("as paced") << QStringList() << 0 << "";
    // With --fast the program goes on when a reply is complete, so a pause in the middle of one
    // must not be taken for its end.
    QTest::newRow("a reply split across two writes")
            << QStringList{"--split", "$8:60", "--split", "#9:40"} << 0 << "";
    // Bytes that belong to no command arrive besides the proper replies, one of them in the shape
    // of a reply. None may be taken as the answer to the next command.
    QTest::newRow("stray bytes between commands")
            << QStringList{"--stray", R"($8=!7F\r)", "--stray", R"(~C=xyz)"} << 0 << "";
    QTest::newRow("a slow transducer")
            << QStringList{"--delay", "120", "--jitter", "80"} << 0 << "";
    // The reply has its start and value but lacks the line ending. It is reported with what did
    // arrive, which is more than "no connection" and tells a cut reply from a silent unit.
    QTest::newRow("a reply that never ends") << QStringList{"--unterminated", "#9"} << 1
                                             << "COM1: ответ на «#9»: «!1.0» - без конца строки";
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
    // The failing rows end here: with no configuration read there is no JSON to compare.
    if (exitCode != 0)
        return;
    const QJsonObject read = QJsonDocument::fromJson(fast.out.toUtf8()).object();
    // The factory configuration the simulator starts with, written out in full. The objects are
    // compared whole, so a key added to the output fails here and has to be entered in this list.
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
    // Exactly one read of seven commands. Speed must not be bought with repeated commands, not
    // even in the rows where the replies are slow or broken up.
    QCOMPARE(sim.received().size(), 7);
}

void TestCli::fastWriteWithReadBack() {
    Simulator sim;
    QTemporaryDir dir;
    // Without the long pauses the order must still hold: the last write comes before the first
    // read. A read sent too early could fetch a value that is about to change.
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
    // One good unit and three that fail in different ways and at different commands: silence at
    // the first, a refusal at the third, and a device that goes away at the fifth. The good one
    // must come through beside them.
    Simulator good, silent({"--no-reply", "$8"}), refusing({"--refuse", "#9"}),
            unplugged({"--no-reply", "$H"});
    QTemporaryDir dir;
    // The units are spread over COM1 to COM4 by a settings file of the test's own, because the
    // file a simulator brings along knows its own port.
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
    // Waits until the fourth unit is at the command it does not answer and then removes it. Killed
    // sooner, it might fail at the opening of the port, which is another case.
    QTRY_VERIFY_WITH_TIMEOUT(unplugged.received().contains("$H\\r\\n"), 5000);
    unplugged.kill();
    QVERIFY(process.waitForFinished(10000));
    // One failed port is enough for status 1, though COM1 has printed its full result.
    QCOMPARE(process.exitCode(), 1);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // With several ports the lines are prefixed with the port's name; with one port, as in
    // readAsTextAndJson(), they are not.
    QVERIFY2(out.contains("COM1: Тип датчика: TXA (K)\n"), qPrintable(out));
    QVERIFY2(out.contains("COM1: Тип выхода: 0 - 10 В\n"), qPrintable(out));
    QVERIFY2(out.endsWith("Итого: выполнено 1, с ошибкой 3\n"), qPrintable(out));
    QVERIFY2(err.contains("COM2: Нет связи с прибором!"), qPrintable(err));
    QVERIFY2(err.contains("COM3: ответ на «#9»: «?» - не начинается с «!»"), qPrintable(err));
    QVERIFY2(err.contains("COM4: "), qPrintable(err));
    // One line a failed port, and none for the good one.
    QCOMPARE(err.count('\n'), 3);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(file.readAll());
    // The ports share one log file, and its lines carry the port's name, so the exchanges can be
    // told apart again. The spaces around the names keep the match to whole words.
    for (const char *port : {" COM1 TX ", " COM2 TX ", " COM3 RX ", " COM4 RX "})
        QVERIFY2(lines.contains(port), port);
}

void TestCli::checkWithHooks_data() {
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QList<double>>("references");
    QTest::addColumn<double>("error"); // of every point

    QTest::newRow("in tolerance") << QStringList()
                                  << QStringList{"--points=-100,0,250.5", "--tolerance", "2C"} << 2
                                  << 0 << QList<double>{-100, 0, 250.5} << 0.0;
    // No --points, so the defaults are used: five points spread evenly over -200 to 1350, a step
    // of 1550 / 4 = 387.5. An error of 3 °C is beyond the 2 °C allowed, so each point fails, and
    // so does the table.
    QTest::newRow("an offset out of tolerance, the default points")
            << QStringList{"--input-error", "3,0"} << QStringList{"--tolerance=2C"} << 1 << 5
            << QList<double>{-200, 187.5, 575, 962.5, 1350} << 3.0;
    // The tolerance is 0.2 % of 1550 °C, or 3.1 °C, the same as the error put in. A point at the
    // limit passes, so the comparison must not lose it to the rounding of binary fractions.
    QTest::newRow("an offset at the edge of 0.2 % of the span (3.1 °C)")
            << QStringList{"--input-error", "3.1,0"}
            << QStringList{"--tolerance", "0.2%", "--points", "100,500", "--phase", "left"} << 2
            << 0 << QList<double>{100, 500} << 3.1;
    // Three readings a point with noise, and the output measured as well. The error expected is
    // zero because noise has no offset; checkWithHooks() allows for its size.
    QTest::newRow("noise within half the tolerance, with the output")
            << QStringList{"--noise", "0.2"}
            << QStringList{"--points=0,1000", "--output", "--settle", "0.1"} << 3 << 0
            << QList<double>{0, 1000} << 0.0;
}

// The CLI with both hooks against the simulator: exit 0 "годен", 5 "не
// годен", and the JSON of the table.
void TestCli::checkWithHooks() {
    QFETCH(QStringList, simOptions);
    QFETCH(QStringList, args);
    QFETCH(int, samples);
    QFETCH(QList<double>, references);
    QFETCH(double, error);
    CheckBench bench(simOptions);
    QVERIFY(bench.sim.ok());
    // --samples is always given, from the row's column, because the number of readings is checked
    // twice: in the JSON of the point and in the commands the simulator received.
    QStringList more = args + QStringList{"--samples", QString::number(samples), "--json",
                                          "--operator", "Иванов"};
    const bool output = args.contains("--output");
    if (output)
        more << "--output-hook" << bench.outputHook();
    const Result result = cli(bench.args(more), 60000);
    QTEST(result.exitCode, "exitCode");

    const QJsonObject table = QJsonDocument::fromJson(result.out.toUtf8()).object();
    QCOMPARE(table.value("format").toString(), QString("vilan8-check"));
    QCOMPARE(table.value("serial").toString(), QString("SN-7"));
    QCOMPARE(table.value("operator").toString(), QString("Иванов"));
    QCOMPARE(table.value("phase").toString(), QString(args.contains("left") ? "left" : "found"));
    QCOMPARE(table.value("configuration").toObject().value("rangeCode").toInt(), 0);
    // The verdict in the JSON and the exit status have to say the same, so a script may use
    // either.
    QCOMPARE(table.value("pass").toBool(), result.exitCode == 0);
    const QJsonArray points = table.value("points").toArray();
    QCOMPARE(points.size(), references.size());
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QJsonObject p = points.at(i).toObject();
        QCOMPARE(p.value("reference").toDouble(), references.at(i));
        QCOMPARE(p.value("readings").toArray().size(), samples);
        // The noise is at most 0.2 °C.
        QVERIFY2(qAbs(p.value("error").toDouble() - error) <= 0.2 + 1e-9,
                 qPrintable(QString::number(p.value("error").toDouble())));
        QCOMPARE(p.value("pass").toBool(), result.exitCode == 0);
        // The key "output" is null when the output was not measured. If it was, its error is
        // compared with what output.sh computes; 0.01 % leaves room for its four decimals.
        QCOMPARE(p.value("output").isNull(), !output);
        if (output)
            QVERIFY(qAbs(p.value("output").toObject().value("errorPercent").toDouble()) < 0.01);
    }
    // One reference set a point, each with a point for a decimal separator.
    QStringList expected;
    // The expected spelling: whole numbers with one decimal, such as "100.0", others as they are,
    // such as "187.5". The comparison with the hook's record also shows that the hook ran once a
    // point and not once a reading.
    for (const double r : references)
        expected << (r == std::floor(r) ? QString::number(r, 'f', 1) : QString::number(r));
    QCOMPARE(bench.references(), expected);
    QCOMPARE(count(bench.sim.received(), "#0"), int(references.size()) * samples);
    QVERIFY2(result.err.contains("Точка 1 из"), qPrintable(result.err));
}

// --rule: the guarded rule needs a standard of the register (none can be
// given here), refused before a point is measured; the simple one carries
// its rule and the bench's reading resolution in the JSON, U and TUR null.
void TestCli::checkRule() {
    CheckBench bench;
    const Result guarded = cli(bench.args({"--points=0", "--samples=1", "--rule", "guarded"}));
    QCOMPARE(guarded.exitCode, 2);
    QVERIFY2(guarded.err.contains("Принятие с защитной полосой требует эталона из реестра"),
             qPrintable(guarded.err));
    // Counts the readings and not the other commands, since it is the measuring that must not have
    // begun.
    QCOMPARE(count(bench.sim.received(), "#0"), 0);
    const Result unknown = cli(bench.args({"--points=0", "--rule", "strict"}));
    QCOMPARE(unknown.exitCode, 2);
    QVERIFY2(unknown.err.contains("--rule: «strict» - ожидается simple или guarded"),
             qPrintable(unknown.err));

    // The simulator's own settings file is changed between the runs, which works because the
    // program reads it anew at each start.
    IniFile(bench.sim.iniPath()).writeString("Check", "ReadingResolution", "0.1");
    const Result simple =
            cli(bench.args({"--points=0", "--samples=1", "--rule", "simple", "--json"}));
    QCOMPARE(simple.exitCode, 0);
    const QJsonObject table = QJsonDocument::fromJson(simple.out.toUtf8()).object();
    QCOMPARE(table.value("rule").toString(), QString("simple"));
    QCOMPARE(table.value("readingResolution").toDouble(), 0.1);
    QVERIFY(table.value("standard").isNull());
    const QJsonObject point = table.value("points").toArray().at(0).toObject();
    // The keys have to be there with a null value. A reader can then tell "not determined" from a
    // table that does not know the figure.
    for (const char *key : {"U", "TUR", "uncertainty"})
        QVERIFY2(point.contains(key) && point.value(key).isNull(), key);
    QCOMPARE(point.value("pass").toBool(), true);

    // A bench setting that is no number: the default, said so.
    IniFile(bench.sim.iniPath()).writeString("Check", "ReadingResolution", "fine");
    // A bad setting of the bench does not stop the check: the run ends with 0, and the value used
    // is both said on standard error and recorded in the JSON. This is unlike a bad option on the
    // command line, which is refused.
    const Result fallback = cli(bench.args({"--points=0", "--samples=1", "--json"}));
    QCOMPARE(fallback.exitCode, 0);
    QVERIFY2(fallback.err.contains(
                     "[Check] ReadingResolution: «fine» - не положительное число; взято 0.01 °C"),
             qPrintable(fallback.err));
    QCOMPARE(QJsonDocument::fromJson(fallback.out.toUtf8())
                     .object()
                     .value("readingResolution")
                     .toDouble(),
             0.01);

    // A standard of the register: the guarded rule, U and TUR, and the
    // laboratory's report on the protocol.
    auto add = [&bench](const QString &serial, const QString &validUntil) {
        // Adds a standard through the program and takes its id from the reply, which reads "...
        // (id " followed by the id; the first eight characters are what the other commands accept.
        // If the command fails, the result is not eight characters long.
        const Result added =
                cli({"--settings", bench.sim.iniPath(), "standards", "add", "--name", "КТ-500",
                     "--type", "калибратор", "--serial", serial, "--certificate", "С-77",
                     "--valid-until", validUntil, "--u-constant", "0.1", "--u-per-degree", "0"});
        return added.out.section("(id ", 1).left(8);
    };
    const QString valid = add("1024", "2099-12-31");
    // Yesterday is the nearest date that has run out, so the row also covers the limit between
    // valid and overdue. The date is worked out at run time, so the test does not age.
    const QString overdue = add("2048", QDate::currentDate().addDays(-1).toString(Qt::ISODate));
    QCOMPARE(valid.size(), 8);
    // The number of configuration reads so far. The refusals below must leave it as it is: the
    // register is looked up before the port is used.
    const int reads = count(bench.sim.received(), "$8");
    for (const auto &[id, refusal] :
         {std::pair{overdue, QString("срок действия эталона «КТ-500» № 2048 истёк")},
          std::pair{QString("ffffffff"), QString("--standard: нет такого эталона: ffffffff")}}) {
        const Result refused = cli(bench.args({"--points=0", "--standard", id}));
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.contains(refusal), qPrintable(refused.err));
    }
    QCOMPARE(count(bench.sim.received(), "$8"), reads); // nothing sent
    // The "fine" written above is still in the settings, so this run works with the default
    // resolution of 0.01 °C, the figure that enters U below.
    IniFile(bench.sim.iniPath()).writeString("Lab", "Name", "ЛИТ «Вилан»");
    const QString pdf = bench.dir.filePath("guarded.pdf");
    const Result withStandard = cli(bench.args(
            {"--points=0,500", "--samples=1", "--rule", "guarded", "--standard", valid, "--json",
             "--customer", "ООО «Термо»", "--method", "МП 12-2026", "--ambient", "21.5",
             "--humidity", "40", "--authorised", "Сидоров С. С., начальник", "--pdf", pdf}));
    // Either verdict will do, as the test is about the rule, the figures and the report. What must
    // not happen is a status that says the check was not carried out.
    QVERIFY2(withStandard.exitCode == 0 || withStandard.exitCode == 5,
             qPrintable(withStandard.err));
    const QJsonObject guardedTable = QJsonDocument::fromJson(withStandard.out.toUtf8()).object();
    QCOMPARE(guardedTable.value("rule").toString(), QString("guarded"));
    QCOMPARE(guardedTable.value("standard").toObject().value("serial").toString(), QString("1024"));
    QCOMPARE(guardedTable.value("customer").toString(), QString("ООО «Термо»"));
    QCOMPARE(guardedTable.value("authorised").toObject().value("role").toString(),
             QString("начальник"));
    // U = 2 sqrt(0.05² + 0.01²/12) = 0.101 (up); TUR against 0.5 % of the span.
    const QJsonObject first = guardedTable.value("points").toArray().at(0).toObject();
    QCOMPARE(first.value("U").toDouble(), 0.101);
    // The tolerance of 0.5 % of 1550 °C is 7.75 °C, more than seventy times the U above. The lower
    // limit of 4 is enough to show that the ratio is there and is not inverted.
    QVERIFY(first.value("TUR").toDouble() > 4);
    QProcess text;
    text.start("pdftotext", {"-layout", pdf, "-"});
    QVERIFY2(text.waitForFinished(30000), "pdftotext (poppler-utils) is needed");
    // simplified() turns runs of spaces and line breaks into single spaces. Phrases that the
    // report wraps or spreads over columns can then be found as plain text.
    const QString protocol = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    for (const QString &expected :
         {QString("ЛИТ «Вилан»"), QString("Заказчик: ООО «Термо»"), QString("МП 12-2026"),
          QString("свидетельство № С-77"), QString("Принятие с защитной полосой"),
          QString("Сидоров С. С., начальник")})
        QVERIFY2(protocol.contains(expected), qPrintable(expected + "\n" + protocol));
}

// A runtime folder set but open to others is not the run's: it makes its
// own, and nothing of Qt's own reaches stderr.
void TestCli::runtimeFolderOpenToOthersNotUsed() {
    CheckBench bench;
    const QString pdf = bench.dir.filePath("protocol.pdf");
    const QString open = bench.dir.filePath("runtime");
    QVERIFY(QDir().mkpath(open));
    // Mode 0755: others may enter the folder and list it. The convention for XDG_RUNTIME_DIR asks
    // for 0700, and Qt complains on standard error of a folder that is not so.
    QVERIFY(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadGroup | QFile::ExeGroup |
                                                QFile::ReadOther | QFile::ExeOther));
    QProcess process;
    QProcessEnvironment env = withoutDisplay();
    env.insert("XDG_RUNTIME_DIR", open);
    process.setProcessEnvironment(env);
    // Making the PDF is what brings in the parts of Qt that look for a runtime folder, so the run
    // needs --pdf to show anything.
    process.start(VILAN8_CLI_PATH, bench.args({"--points=20", "--samples=1", "--pdf", pdf}));
    QVERIFY(process.waitForFinished(30000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(!err.contains("QStandardPaths"), qPrintable(err));
    // The protocol has to come out all the same; a silent standard error with no file would prove
    // nothing.
    QVERIFY(QFileInfo(pdf).size() > 0);
}

// The protocol made by the command line with no display, in a locale with
// a decimal comma: the hooks still get points, the text shows commas.
void TestCli::checkProtocolWithoutDisplay() {
    CheckBench bench;
    const QString pdf = bench.dir.filePath("protocol.pdf");
    // Whoever the environment says runs it, the journal names the account.
    const QByteArray user = qgetenv("USER");
    // Set in this process, so the child gets it with the rest of its environment. It is put back
    // right after the run and before the first check, because a failed check leaves the function
    // at once and would leave the false name for the tests that follow.
    qputenv("USER", "mallory");
    const Result result =
            cliIn("ru_RU.UTF-8",
                  bench.args({"--points=-50.5,250.25", "--samples=2", "--pdf", pdf, "--reference",
                              "КС-100", "--conditions", "23 °C", "--operator", "Петров"}));
    qputenv("USER", user);
    QCOMPARE(result.exitCode, 0);
    // Nothing of Qt's own on stderr ("QStandardPaths: XDG_RUNTIME_DIR not set").
    QVERIFY2(!result.err.contains(QRegularExpression("^(Q[A-Za-z]+|qt\\.[a-z.]+): ",
                                                     QRegularExpression::MultilineOption)),
             qPrintable(result.err));
    // In a locale with a decimal comma the hook still gets "-50.5". A comma would break scripts
    // that read the argument as a number.
    QCOMPARE(bench.references(), QStringList({"-50.5", "250.25"}));
    QVERIFY2(result.out.contains("Проверка точности: до регулировки, заводской номер SN-7\n"),
             qPrintable(result.out));
    // The table for people does follow the locale, with three decimals and a comma. The columns
    // are matched with \s+, so their widths may change without harm to the test.
    QVERIFY2(result.out.contains(QRegularExpression(
                     R"(\n1\s+-50,500\s+-50,500\s+0,000\s+0,000\s+в допуске\n)")),
             qPrintable(result.out));
    QVERIFY2(result.out.contains("Заключение: Годен\nПроверка "), qPrintable(result.out));
    QVERIFY(QFileInfo(pdf).size() > 0);

    QProcess text;
    text.start("pdftotext", {"-layout", pdf, "-"});
    QVERIFY2(text.waitForFinished(30000), "pdftotext (poppler-utils) is needed");
    const QString protocol = QString::fromUtf8(text.readAllStandardOutput());
    for (const char *expected : {"SN-7", "-50,5", "250,25", "КС-100", "Заключение: Годен"})
        QVERIFY2(protocol.contains(QString::fromUtf8(expected)), expected);
    // The bench's first check.
    const QRegularExpression first("[2-9A-Z]{6}-0001");
    QVERIFY2(protocol.contains(first), qPrintable(protocol));

    // The read it started with, its table and the protocol issued, each with
    // the verifier; the protocol with the hash of the file written.
    QMap<QString, RecordEvent> events;
    // Exactly one event of each kind is expected. A second "read" would mean that the
    // configuration was fetched twice or recorded twice.
    for (const char *kind : {"read", "check", "protocol"}) {
        const QList<RecordEvent> of = journal(bench.sim, kind);
        QCOMPARE(of.size(), 1);
        events.insert(kind, of.first());
    }
    for (const RecordEvent &e : events) {
        QCOMPARE(e.serial, QString("SN-7"));
        QCOMPARE(e.verifier, QString("Петров"));
        // The account that runs the program, not the USER variable, which said "mallory" during
        // the run. The verifier is a separate field, taken from --operator.
        QCOMPARE(e.operatorName, accountName());
        QCOMPARE(e.programVersion, programVersion());
        QCOMPARE(e.result, QString("ok"));
    }
    const QJsonObject issued = events["protocol"].details;
    QCOMPARE(issued.value("format").toString(), QString("pdf"));
    QCOMPARE(issued.value("file").toString(), pdf);
    // The hash in the journal is compared with one worked out here from the file on disk, so the
    // event describes the file as it was finally written.
    QCOMPARE(issued.value("sha256").toString().toLatin1(), sha256Of(pdf));
    QVERIFY(first.match(issued.value("number").toString()).hasMatch());
    // The check's id ties the protocol to the table it was made from, and both events must carry
    // the same one.
    QCOMPARE(issued.value("check").toString(), events["check"].details.value("check").toString());
    QCOMPARE(issued.value("version").toString(), programVersion());

    // The unit's second check; a log that cannot be written ends it with 6.
    const QString second = bench.dir.filePath("second.pdf");
    // Writing to /dev/full fails with "no space left", a full disk without the need to fill one.
    // The check and its protocol must not suffer: the verdict is printed and the PDF written, and
    // status 6 tells of the log alone.
    const Result left = cli(bench.args({"--points=100", "--samples=1", "--phase=left", "--pdf",
                                        second, "--log", "/dev/full"}));
    QCOMPARE(left.exitCode, 6);
    QVERIFY2(left.err.contains("COM1: журнал /dev/full не записывается: "), qPrintable(left.err));
    QVERIFY2(left.out.contains("Заключение: Годен\n"), qPrintable(left.out));
    text.start("pdftotext", {"-layout", second, "-"});
    QVERIFY(text.waitForFinished(30000));
    // left(7) takes the six characters of the bench and the hyphen. The second check keeps them
    // and the counter goes from 0001 to 0002.
    QVERIFY(QString::fromUtf8(text.readAllStandardOutput())
                    .contains(issued.value("number").toString().left(7) + "0002"));
}

// As found, then as left of the same check by its id: one number, one
// protocol of both tables; what cannot continue it is refused, nothing sent.
void TestCli::checkAsLeftOfTheSameCheck() {
    CheckBench bench;
    // The method is given for the first table. The second run does not repeat it and has to find
    // it in the journal under the check's id.
    const QStringList method{"--points=100,500", "--samples=1", "--tolerance=2C"};
    const Result found = cli(bench.args(method + QStringList{"--json", "--operator", "Петров"}));
    QCOMPARE(found.exitCode, 0);
    const QJsonObject table = QJsonDocument::fromJson(found.out.toUtf8()).object();
    const QString id = table.value("check").toString();
    const QString number = table.value("number").toString();
    // The id is a UUID, for programs; the number is the short form, for people and the printed
    // protocol. The second run is given the id.
    QVERIFY2(!QUuid::fromString(id).isNull(), qPrintable(found.out));
    QVERIFY(QRegularExpression("^[2-9A-Z]{6}-0001$").match(number).hasMatch());
    QVERIFY(table.value("port").toString().startsWith("COM1"));
    QCOMPARE(table.value("programVersion").toString(), programVersion());
    QVERIFY(QDateTime::fromString(table.value("started").toString(), Qt::ISODate).isValid());
    QVERIFY(QDateTime::fromString(table.value("finished").toString(), Qt::ISODate).isValid());

    const QStringList left{"--phase", "left", "--check", id};
    struct Refusal {
        QStringList args;
        const char *reason;
    };
    // Repeating an option of the first table is what creates the conflict here: a tolerance or
    // operator that differs is refused and not silently taken over or ignored. The last case is an
    // id that is well formed and unknown to the journal.
    const QList<Refusal> refusals{
            {left + QStringList{"--tolerance=3C"}, "--tolerance не такой"},
            {left + QStringList{"--operator", "Сидоров"}, "--operator не такой"},
            {{"--phase", "left", "--check", QUuid::createUuid().toString()}, "нет в журнале"},
    };
    // Readings sent up to now. The refused runs below must not add to them.
    const int sent = count(bench.sim.received(), "#0");
    for (const Refusal &r : refusals) {
        const Result refused = cli(bench.args(r.args));
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.contains(QString::fromUtf8(r.reason)), qPrintable(refused.err));
    }
    QStringList otherUnit = bench.args(left);
    // The serial number is built into CheckBench::args(), so it is swapped in the finished list.
    // The check belongs to SN-7 and another unit may not continue it.
    otherUnit.replace(otherUnit.indexOf("SN-7"), "SN-8");
    const Result wrongUnit = cli(otherUnit);
    QCOMPARE(wrongUnit.exitCode, 2);
    QVERIFY2(wrongUnit.err.contains("а не SN-8"), qPrintable(wrongUnit.err));
    QCOMPARE(count(bench.sim.received(), "#0"), sent);

    // The second table: both in one protocol.
    const QString pdf = bench.dir.filePath("both.pdf");
    // Neither points nor tolerance nor operator are given. The list is kept in a variable because
    // the same call is made again at the end, where it has to be refused.
    const QStringList args = bench.args(left + QStringList{"--pdf", pdf, "--json"});
    const Result done = cli(args);
    QCOMPARE(done.exitCode, 0);
    const QJsonObject second = QJsonDocument::fromJson(done.out.toUtf8()).object();
    QCOMPARE(second.value("check").toString(), id);
    QCOMPARE(second.value("number").toString(), number);
    // Taken over from the first table, since this run did not name an operator.
    QCOMPARE(second.value("operator").toString(), QString("Петров"));
    QProcess text;
    text.start("pdftotext", {"-layout", pdf, "-"});
    QVERIFY(text.waitForFinished(30000));
    const QString protocol = QString::fromUtf8(text.readAllStandardOutput());
    for (const QString &expected : {number, QString("До регулировки"), QString("После регулировки"),
                                    QString("Заключение: Годен")})
        QVERIFY2(protocol.contains(expected), qPrintable(protocol));

    // Its as-left table is done: no third.
    const Result again = cli(args);
    // A check has one table as found and one as left. The same call that has just worked is now a
    // wrong call.
    QCOMPARE(again.exitCode, 2);
    QVERIFY2(again.err.contains("уже сделана"), qPrintable(again.err));
}

namespace {
QString pdfText(const QString &path) {
    // Returns the whole text on one line. If pdftotext is not installed or fails, the result is
    // empty and the caller's search for its phrases fails, with the empty text in the message.
    QProcess text;
    text.start("pdftotext", {"-layout", path, "-"});
    text.waitForFinished(30000);
    return QString::fromUtf8(text.readAllStandardOutput()).simplified();
}
} // namespace

// What a bench requires is refused before anything goes to the transducer;
// the report's items given reach the JSON and the protocol; the as-left
// table of a check whose protocol was issued is its revision, refused
// without a reason before anything is sent, printed with what it replaces;
// --verify-file on the first issue names the revision that replaced it.
void TestCli::checkIssueRecordAndRequiredItems() {
    CheckBench bench;
    IniFile(bench.sim.iniPath()).writeString("Check", "Require", "laboratory,received,place");
    const QStringList method{"--points=100,500", "--samples=1", "--tolerance=2C"};
    // Of the three items required this run gives one, so the message has to list the other two and
    // not "received".
    const Result refused = cli(bench.args(method + QStringList{"--received", "2026-12-15"}));
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains("([Check] Require): лаборатория, место проведения работ"),
             qPrintable(refused.err));
    // Not even the configuration has been read: the requirement is checked before the port is
    // used.
    QCOMPARE(bench.sim.received(), QStringList());

    // The laboratory is required too but is a setting of the bench, not an option of the run.
    // Writing it here meets the requirement for the runs that follow.
    IniFile(bench.sim.iniPath()).writeString("Lab", "Name", "ЛИТ «Вилан»");
    const QString first = bench.dir.filePath("first.pdf");
    const QStringList items{"--received", "2026-12-15", "--item-condition", "пломба цела",
                            "--contact", "metrolog@termo.example", "--place", "site",
                            "--site-address", "Тверь, Промышленная, 3", "--deviations",
                            "без точки 1000 °C", "--providers", "ЦСМ", "--title", "calibration",
                            "--rule-agreed", "--authorised", "Сидоров С. С., начальник"};
    const Result found = cli(bench.args(method + items + QStringList{"--json", "--pdf", first}));
    QCOMPARE(found.exitCode, 0);
    const QJsonObject table = QJsonDocument::fromJson(found.out.toUtf8()).object();
    QCOMPARE(table.value("received").toString(), QString("2026-12-15"));
    QCOMPARE(table.value("place").toString(), QString("site"));
    QCOMPARE(table.value("title").toString(), QString("calibration"));
    QCOMPARE(table.value("ruleAgreed").toBool(), true);
    const QString id = table.value("check").toString();
    const QString number = table.value("number").toString();
    const QString issuedDay = QDate::currentDate().toString("dd.MM.yyyy");
    const QString text = pdfText(first);
    // The texts show how options turn into wording: the ISO date appears day first, the place
    // "site" as a phrase followed by its address, and --title as the heading of the protocol.
    for (const QString &expected : QStringList{
                 "Протокол калибровки преобразователя Вилан-8", "Дата выпуска: " + issuedDay,
          QString("Контакт заказчика: metrolog@termo.example"),
          QString("Прибор: получен 15.12.2026; состояние при получении: пломба цела"),
          QString("Место проведения работ: на месте у заказчика: Тверь, Промышленная, 3"),
          QString("Отступления от методики: без точки 1000 °C"),
          QString("Внешние поставщики: ЦСМ"),
          QString("Правило принятия решения согласовано с заказчиком.")})
        QVERIFY2(text.contains(expected), qPrintable(expected + "\n---\n" + text));
    // A first issue carries no mark of a revision, so the reader is not sent looking for an
    // earlier one.
    QVERIFY(!text.contains("Изм."));

    // The second table revises the protocol issued: refused without a
    // reason, before anything is sent.
    const QStringList left{"--phase", "left", "--check", id};
    const QString second = bench.dir.filePath("second.pdf");
    // The whole list of commands is kept, not a count, so the refused run is shown to have sent
    // nothing of any kind.
    const QStringList sent = bench.sim.received();
    const Result noReason = cli(bench.args(left + QStringList{"--pdf", second}));
    QCOMPARE(noReason.exitCode, 2);
    QVERIFY2(noReason.err.contains("укажите --revision-reason"), qPrintable(noReason.err));
    QCOMPARE(bench.sim.received(), sent);
    const Result revised = cli(bench.args(
            left + QStringList{"--pdf", second, "--revision-reason", "добавлена таблица"}));
    QCOMPARE(revised.exitCode, 0);
    const QString revision = pdfText(second);
    // The line of the revision is made of the day, the number of the protocol it replaces with its
    // revision 0, the reason given and what has changed. The number stays the same and the
    // revision goes from 0 to 1.
    const QString account = QString("Изм. 1 от %1: заменяет № %2, Изм. 0; причина: добавлена "
                                    "таблица; изменено: таблица «После регулировки»")
                                    .arg(issuedDay, number);
    QVERIFY2(revision.contains(account), qPrintable(revision));
    // The person who authorises was named in the first run and not in this one, so the name has to
    // come from the record of the check.
    QVERIFY2(revision.contains("Утвердил: ______________________ Сидоров С. С., начальник"),
             qPrintable(revision));

    const QList<RecordEvent> issued = journal(bench.sim, RecordKind::Protocol);
    QCOMPARE(issued.size(), 2);
    const RecordEvent &last = issued.first(); // newest first
    QCOMPARE(last.details.value("authorised").toObject().value("name").toString(),
             QString("Сидоров С. С."));
    QCOMPARE(last.details.value("revisionReason").toString(), QString("добавлена таблица"));
    // The link is the id of the first issue's event, without braces. It is what --verify-file
    // follows below to name the later revision.
    QCOMPARE(last.details.value("supersedes").toObject().value("event").toString(),
             issued.last().id.toString(QUuid::WithoutBraces));
    QVERIFY(last.port.startsWith("COM1"));

    // The first issue is still one the journal issued, and says what
    // replaced it; the revision is replaced by nothing.
    const Result old = cli({"--settings", bench.sim.iniPath(), "records", "--verify-file", first});
    QCOMPARE(old.exitCode, 0);
    QVERIFY2(old.out.contains(QString("Заменён: протокол № %1, Изм. 1, выдан").arg(number)),
             qPrintable(old.out));
    QVERIFY2(old.out.contains("second.pdf); причина: добавлена таблица"), qPrintable(old.out));
    const Result current =
            cli({"--settings", bench.sim.iniPath(), "records", "--verify-file", second});
    QCOMPARE(current.exitCode, 0);
    QVERIFY2(!current.out.contains("Заменён"), qPrintable(current.out));
}

// A new check reads "#4" once after each point's readings, its value in the
// table; one whose method was made without it keeps to "#0" alone, its
// as-left table too, whatever the settings say by then.
void TestCli::coldJunctionAfterEachPoint() {
    CheckBench bench;
    const QStringList method{"--points=100,500,900", "--samples=2", "--tolerance=2C", "--json"};
    // Takes the commands received from position from on and keeps the measuring ones, cut to two
    // characters. The reads of the configuration at the start of a run drop out, so the pattern of
    // readings stands by itself.
    const auto readings = [&bench](qsizetype from) {
        QStringList commands;
        for (const QString &c : bench.sim.received().mid(from))
            if (c == "#0\\r\\n" || c == "#4\\r\\n")
                commands.append(c.left(2));
        return commands;
    };
    const Result fresh = cli(bench.args(method));
    QCOMPARE(fresh.exitCode, 0);
    // Three points with two readings each, then one "#4" behind each pair. Reading it between the
    // two samples would stretch the time between them.
    QCOMPARE(readings(0), QStringList({"#0", "#0", "#4", "#0", "#0", "#4", "#0", "#0", "#4"}));
    const QJsonObject table = QJsonDocument::fromJson(fresh.out.toUtf8()).object();
    for (const QJsonValue p : table.value("points").toArray())
        QVERIFY2(p.toObject().value("coldJunction").isDouble(), qPrintable(fresh.out));

    // A method made without it, as before there was the choice.
    const QString ini = readFile(bench.sim.iniPath());
    QFile file(bench.sim.iniPath());
    QVERIFY(file.open(QIODevice::Append));
    file.write("[Check]\nColdJunction=0\n");
    file.close();
    // The simulator's list runs on through all three checks, so the position is noted before each
    // of the later ones.
    qsizetype sent = bench.sim.received().size();
    const Result old = cli(bench.args(method));
    QCOMPARE(old.exitCode, 0);
    QCOMPARE(readings(sent), QStringList({"#0", "#0", "#0", "#0", "#0", "#0"}));
    const QJsonObject first = QJsonDocument::fromJson(old.out.toUtf8()).object();
    // The key is left out here and is not null, as the method of this check does not include the
    // reading.
    QVERIFY(!first.value("points").toArray().at(0).toObject().contains("coldJunction"));

    // Its as-left table, the settings back to reading it: still none.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(ini.toUtf8());
    file.close();
    sent = bench.sim.received().size();
    // No points or samples are given: six readings come out below because the method, three points
    // of two samples, is taken from the record of the first table. The same holds for the choice
    // about "#4", against the present settings.
    const Result left = cli(
            bench.args({"--phase", "left", "--check", first.value("check").toString(), "--json"}));
    QCOMPARE(left.exitCode, 0);
    // Without the stored choice this run would show "#4" three times and the two tables of one
    // check would differ in method.
    QCOMPARE(readings(sent), QStringList({"#0", "#0", "#0", "#0", "#0", "#0"}));
}

// The bench's budget from its settings file: the terminal's table of it and
// its coverage; the JSON's and the protocol's figures of a point the same.
void TestCli::budgetTheSameEverywhere() {
    CheckBench bench;
    const Result added = cli({"--settings",
                              bench.sim.iniPath(),
                              "standards",
                              "add",
                              "--name",
                              "КТ-500",
                              "--type",
                              "калибратор",
                              "--serial",
                              "1024",
                              "--certificate",
                              "С-77",
                              "--valid-until",
                              "2099-12-31",
                              "--u-constant",
                              "0.1",
                              "--u-per-degree",
                              "0",
                              "--certificate-date",
                              "2025-01-01",
                              "--drift",
                              "0.05"});
    QCOMPARE(added.exitCode, 0);
    const QString id = added.out.section("(id ", 1).left(8);
    IniFile(bench.sim.iniPath())
            .writeString("Check", "Contribution1", "Компенсация холодного спая; 0.2; rectangular");
    // The tolerance and points are shared by the two runs below, one for the terminal and one for
    // JSON and PDF, so that their figures describe the same method.
    const QStringList method{"--points=0,500", "--samples=2", "--standard",    id,
                             "--rule",         "guarded",     "--tolerance=2C"};
    const Result shown = cli(bench.args(method));
    QVERIFY2(shown.exitCode == 0 || shown.exitCode == 5, qPrintable(shown.err));
    for (const char *expected :
         {"Бюджет неопределённости:", "Компенсация холодного спая", "Дрейф эталона",
          "расширенная неопределённость при k = 2.00, вероятность охвата около 95 %", "ν эфф",
          "Предел приёмки", "Риск, %", "ХС, °C"})
        QVERIFY2(shown.out.contains(QString::fromUtf8(expected)),
                 qPrintable(expected + ("\n" + shown.out)));

    const QString pdf = bench.dir.filePath("budget.pdf");
    const Result json = cli(bench.args(method + QStringList{"--json", "--pdf", pdf}));
    QVERIFY2(json.exitCode == 0 || json.exitCode == 5, qPrintable(json.err));
    const QJsonObject table = QJsonDocument::fromJson(json.out.toUtf8()).object();
    // One entry: the contribution of the settings. The drift of the standard comes from the
    // register and is reported in a field of its own, checked next.
    QCOMPARE(table.value("budget").toObject().value("contributions").toArray().size(), 1);
    const QJsonObject first = table.value("points").toArray().at(0).toObject();
    // The drift is given per year from the date of the certificate, so it is above zero for a
    // certificate dated in the past.
    QVERIFY(first.value("uncertaintyDrift").toDouble() > 0);
    QProcess text;
    text.start("pdftotext", {"-layout", pdf, "-"});
    QVERIFY2(text.waitForFinished(30000), "pdftotext (poppler-utils) is needed");
    const QString protocol = QString::fromUtf8(text.readAllStandardOutput());
    // Formats a JSON figure with the places the protocol uses, so that the search below looks for
    // the printed form.
    const auto decimal = [](double v, int places) { return QString::number(v, 'f', places); };
    // U °C in the table of points; U % and k in the table of its budget.
    QVERIFY2(protocol.contains(QRegularExpression("\\n\\s*1\\s+0\\.000\\s.*\\s" +
                                                  decimal(first.value("U").toDouble(), 3) + "\\s")),
             qPrintable(protocol));
    QVERIFY2(protocol.contains(QRegularExpression("\\n\\s*1\\s+0\\.000\\s+[0-9.]+\\s+" +
                                                  decimal(first.value("UPercent").toDouble(), 3) +
                                                  "\\s+" + decimal(first.value("k").toDouble(), 2) +
                                                  "\\s")),
             qPrintable(protocol));
}

// A disk that fills up as the protocol is written (a file size limit: the
// program does not let its signal kill it): the verdict is printed, then the
// failure with its reason, status 9; no cut-off file, the journal says it was not issued.
// The conditions name a letter of every alphabet the fonts have, so the
// protocol, which embeds their glyphs, is well over the limit and the
// journal well under it.
void TestCli::checkProtocolOnAFullDisk() {
#ifdef Q_OS_WIN
    QSKIP("Linux only: a file size limit for a full disk");
#else
    constexpr rlim_t limit = 80 * 1024;
    QString everyLetter;
    // The ranges are half-open: the first number of a pair is included and the second is not.
    for (const auto &[from, to] :
         {std::pair{0x21, 0x7f}, {0xa1, 0x250}, {0x391, 0x3ca}, {0x400, 0x530}, {0x1e00, 0x2000}})
        for (char32_t c = from; c < char32_t(to); ++c)
            everyLetter += QString::fromUcs4(&c, 1);
    CheckBench bench;
    const QString pdf = bench.dir.filePath("protocol.pdf");
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    // The function runs in the child after the fork and before the program starts, so the limit
    // binds the program under test and not this process, which still has files to write.
    process.setChildProcessModifier([] {
        rlimit fileSize{};
        ::getrlimit(RLIMIT_FSIZE, &fileSize);
        // Only the soft limit is lowered. The current values are fetched first, so the hard limit
        // stays as it was and the call is allowed without special rights.
        fileSize.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
    });
    process.start(VILAN8_CLI_PATH, bench.args({"--points=20", "--samples=1", "--conditions",
                                               everyLetter, "--pdf", pdf}));
    QVERIFY(process.waitForFinished(30000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Exceeding the limit raises SIGXFSZ, which ends a process by default. A normal exit shows
    // that the program met the failed write and dealt with it.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(err.contains("COM1: протокол " + pdf +
                          " не записан: файл больше разрешённого этой программе размера"),
             qPrintable(err));
    QCOMPARE(process.exitCode(), 9);
    QVERIFY2(out.contains("Заключение: Годен\n"), qPrintable(out));
    // "Протокол: " with a capital is the line that announces a written file, while the failure has
    // the word in lower case. Both at once would contradict each other.
    QVERIFY2(!err.contains("Протокол: "), qPrintable(err));
    QVERIFY(!QFileInfo::exists(pdf));
    // The pattern ends with an asterisk and hidden files are included, so a temporary file left
    // beside the protocol is found too.
    QVERIFY2(QDir(bench.dir.path())
                     .entryList({"protocol.pdf*"}, QDir::Files | QDir::Hidden)
                     .isEmpty(),
             "no part of it is left");
    const QList<RecordEvent> issued = journal(bench.sim, "protocol");
    // The attempt is recorded as failed, and the check itself is recorded once as well: the
    // measurement was good, and its protocol is what is missing.
    QCOMPARE(issued.size(), 1);
    QCOMPARE(issued.first().result, QString("failed"));
    QCOMPARE(journal(bench.sim, "check").size(), 1);

    // Without the limit the same protocol is written, and is over it.
    const Result written = cli(
            bench.args({"--points=20", "--samples=1", "--conditions", everyLetter, "--pdf", pdf}));
    QCOMPARE(written.exitCode, 0);
    QVERIFY(QFileInfo(pdf).size() > qint64(limit));
#endif
}

// A protocol is written only whole: at the point limit its last sheet
// holds the conclusion, the signatures and the end mark; a verifier's name
// longer than a sheet leaves no room to sign under the conclusion, and the
// protocol is not written (status 9, after the verdict), nor said to be.
void TestCli::checkProtocolWholeOrNotWritten_data() {
    QTest::addColumn<int>("points");
    QTest::addColumn<QString>("verifier");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error"); // empty: written
    QTest::newRow("the point limit, written whole")
            << kMaxPoints << "Петров П. П." << 0 << "";
    // 2500 words of six letters make a name that fills more than a page. The part that must stay
    // together on the last sheet, conclusion, signatures and end mark, then cannot fit.
    QTest::newRow("a verifier longer than a sheet, not written")
            << 2 << QStringList(2500, "Петров").join(' ') << 9
            << "документ не собран целиком: заключение, подписи и «Конец протокола» не на одном, "
               "последнем листе";
}

void TestCli::checkProtocolWholeOrNotWritten() {
    QFETCH(int, points);
    QFETCH(QString, verifier);
    QFETCH(QString, error);
    QStringList references;
    // Steps of 15 °C from -200. The hundredth point is -200 + 99 * 15 = 1285 °C, still inside the
    // range that ends at 1350.
    for (int i = 0; i < points; ++i)
        references << QString::number(-200 + i * 15);
    CheckBench bench;
    const QString pdf = bench.dir.filePath("protocol.pdf");
    // The time limit is four times the usual one, since a hundred points mean a hundred runs of
    // the hook.
    const Result result = cli(bench.args({"--points=" + references.join(','), "--samples=1",
                                          "--operator", verifier, "--pdf", pdf}),
                              120000);
    QTEST(result.exitCode, "exitCode");
    // The verdict is printed in both rows: it belongs to the measurement, which is finished before
    // the protocol is made.
    QVERIFY2(result.out.contains("Заключение: Годен\n"), qPrintable(result.out));
    QCOMPARE(bench.references().size(), points);
    const QList<RecordEvent> issued = journal(bench.sim, "protocol");
    QCOMPARE(issued.size(), 1);
    if (!error.isEmpty()) {
        // The message of a failure can contain the long name, so the test's own output is cut to
        // its last 2000 characters.
        QVERIFY2(result.err.contains("COM1: протокол " + pdf + " не записан: " + error),
                 qPrintable(result.err.right(2000)));
        QVERIFY2(!result.err.contains("Протокол: "), qPrintable(result.err.right(2000)));
        // A protocol that was not completed leaves no file behind, not even under a temporary name
        // that starts the same way.
        QVERIFY(QDir(bench.dir.path()).entryList({"protocol.pdf*"}, QDir::Files).isEmpty());
        QCOMPARE(issued.first().result, QString("failed"));
        return;
    }
    QVERIFY2(result.err.contains("Протокол: " + pdf), qPrintable(result.err.right(2000)));
    QCOMPARE(issued.first().result, QString("ok"));
    QProcess info;
    info.start("pdfinfo", {pdf});
    QVERIFY2(info.waitForFinished(30000), "pdfinfo (poppler-utils) is needed");
    // The number of pages is needed to pick out the last one. If the pattern is not found, toInt()
    // gives 0 and the next check fails.
    const int pages = QRegularExpression("Pages:\\s+(\\d+)")
                              .match(QString::fromUtf8(info.readAllStandardOutput()))
                              .captured(1)
                              .toInt();
    QVERIFY(pages > 1);
    QProcess text;
    // -f and -l are both set to the last page, so what is found below stands on that sheet and not
    // somewhere before it.
    text.start("pdftotext",
               {"-layout", "-f", QString::number(pages), "-l", QString::number(pages), pdf, "-"});
    QVERIFY(text.waitForFinished(30000));
    const QString last = QString::fromUtf8(text.readAllStandardOutput());
    for (const char *expected :
         {"Заключение: Годен", "Поверитель: ___", "Руководитель: ___", "Конец протокола"})
        QVERIFY2(last.contains(QString::fromUtf8(expected)), qPrintable(expected + ("\n" + last)));
}

void TestCli::checkExitStatuses_data() {
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QStringList>("args"); // after "check --serial SN-7"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("readings"); // "#0" sent
    QTest::addColumn<int>("tries");    // failed tries recorded
    QTest::addColumn<bool>("read");    // the configuration was read ("$8" sent)

    // "true" is the command that does nothing and succeeds, so the reference is never really set.
    // These rows either stop before measuring or have the simulator report a fixed temperature.
    const QString hook = "--reference-hook=true";
    QTest::newRow("no hook and no terminal")
            << QStringList() << QStringList() << 2 << "--reference-hook" << 0 << 0 << false;
    // Standard input is no terminal here, so the output could not be asked for. The program says
    // so at the start and does not find out at the first point.
    QTest::newRow("the output typed and no terminal")
            << QStringList() << QStringList{hook, "--output"} << 2 << "--output-hook" << 0 << 0
            << false;
    QTest::newRow("output hook without --output")
            << QStringList() << QStringList{hook, "--output-hook=true"} << 2 << "--output" << 0 << 0
            << false;
    QTest::newRow("two ports") << QStringList() << QStringList{hook, "--port", "COM2"} << 2
                               << "на одном порту" << 0 << 0 << false;
    QTest::newRow("tolerance without its unit")
            << QStringList() << QStringList{hook, "--tolerance", "0.5"} << 2 << "--tolerance" << 0
            << 0 << false;
    // The list is split at commas, so "0,5;1" is read as "0" and "5;1". The second is no number
    // and is the one named in the message.
    QTest::newRow("a comma for a decimal point")
            << QStringList() << QStringList{hook, "--points", "0,5;1"} << 2 << "«5;1»" << 0 << 0
            << false;
    QTest::newRow("a hook with an open quote")
            << QStringList() << QStringList{"--reference-hook", "sh -c 'x"} << 2
            << "--reference-hook: не закрыта одинарная кавычка" << 0 << 0 << false;
    // The one wrong call of this table that costs a read: the range of the sensor is known to the
    // unit, so the configuration is fetched first. No reading is taken.
    QTest::newRow("a point beyond the sensor's range")
            << QStringList() << QStringList{hook, "--points=0,1400"} << 2
            << "Точка 2: 1400.0 °C вне диапазона датчика (-200.0 ... 1350.0 °C)" << 0 << 0 << true;
    // The protocol's file looked at before anything is sent.
    QTest::newRow("a device for the protocol")
            << QStringList() << QStringList{hook, "--pdf", "/dev/full"} << 2
            << "--pdf: /dev/full - это устройство или канал, а не файл" << 0 << 0 << false;
    QTest::newRow("the protocol in /proc")
            << QStringList() << QStringList{hook, "--pdf", "/proc/x.pdf"} << 2
            << "--pdf: файл /proc/x.pdf не создать: папка /proc недоступна для записи" << 0 << 0
            << false;
    QTest::newRow("more points than a table takes, nothing sent")
            << QStringList()
            << QStringList{hook, "--points=" +
                                         [] {
                                             // Builds the list 0 to 100, one more than kMaxPoints
                                             // because of the <= in the loop.
                                             QStringList points;
                                             for (int i = 0; i <= kMaxPoints; ++i)
                                                 points << QString::number(i);
                                             return points.join(',');
                                         }()}
            << 2 << "--points: точек проверки 101, а в таблице их не больше 100" << 0 << 0 << false;
    // Compared as numbers, not as text: "100" and "100.0" are the same point.
    QTest::newRow("the same point twice")
            << QStringList() << QStringList{hook, "--points=100,100.0"} << 2
            << "Точка 2: 100.0 °C уже есть в точке 1" << 0 << 0 << false;
    QTest::newRow("a tolerance no transducer needs, nothing sent")
            << QStringList() << QStringList{hook, "--tolerance", "1e308C"} << 2
            << "--tolerance: «1e308C» - допуск шире самого широкого диапазона датчика" << 0 << 0
            << false;
    // The laboratory's particulars: refused before anything is sent or recorded.
    QTest::newRow("an ambient temperature that is no number")
            << QStringList() << QStringList{hook, "--ambient", "тепло"} << 2
            << "--ambient: «тепло» - не число" << 0 << 0 << false;
    QTest::newRow("a humidity above 100 %")
            << QStringList() << QStringList{hook, "--humidity", "120"} << 2
            << "Влажность: не число от 0 до 100 %" << 0 << 0 << false;
    QTest::newRow("warm, without a reason")
            << QStringList() << QStringList{hook, "--ambient", "30"} << 2
            << "температура воздуха 30 °C вне 15…25 °C" << 0 << 0 << false;
    QTest::newRow("authorised without a role")
            << QStringList() << QStringList{hook, "--authorised", "Иванов"} << 2
            << "--authorised: утвердивший протокол: нужны имя и должность" << 0 << 0 << false;
    // The reply is a valid number but no possible temperature. Both samples are read, and the
    // point ends after one try, with no repeat.
    QTest::newRow("a reply of !1e305 fails the point")
            << QStringList{"--temp", "1e305"} << QStringList{hook, "--points=20", "--samples=2"}
            << 1
            << "COM1: точка 1 (20.0 °C): показание больше 10000000 °C - не температура: оно "
               "вне диапазона датчика (-200.0 ... 1350.0 °C) больше чем на 10 % его ширины"
            << 2 << 1 << true;
    // The hook runs before the reading of its point, so a hook that fails leaves the count of "#0"
    // at zero while the try is recorded.
    QTest::newRow("reference hook fails")
            << QStringList() << QStringList{"--reference-hook", "sh -c 'exit 3'"} << 1
            << "COM1: команда sh завершилась с кодом 3" << 0 << 1 << true;
    // The hook would take 20 s and is allowed 0.3, so the run must not wait for its natural end.
    QTest::newRow("reference hook runs too long")
            << QStringList()
            << QStringList{"--reference-hook", "sh -c 'sleep 20'", "--hook-timeout", "0.3"} << 1
            << "COM1: команда sh не завершилась за 0.3 с" << 0 << 1 << true;
    // The program adds the reference to the hook's command, so "echo 5,0" prints "5,0 20.0". That
    // whole first line is quoted in the message, and a comma is refused here whatever the locale.
    QTest::newRow("output hook says no number")
            << QStringList{"--temp", "20"}
            << QStringList{hook, "--points=20", "--samples=1", "--output", "--output-hook=echo 5,0"}
            << 1 << "первая строка вывода «5,0 20.0» - не число с точкой" << 1 << 1 << true;
    // "#0@2" silences the second reading alone. Two commands were sent and one was answered, and
    // that is counted as one failed try.
    QTest::newRow("no reply at the second reading")
            << QStringList{"--temp", "20", "--no-reply", "#0@2"} << QStringList{hook, "--points=20"}
            << 1 << "COM1: точка 1 (20.0 °C): Нет связи с прибором!" << 2 << 1 << true;
    // Noise of 3 °C against a tolerance of 0.5 °C never settles. Three tries of four samples give
    // the 12 readings, and each try is recorded, hence 3 events.
    QTest::newRow("readings that do not settle")
            << QStringList{"--noise", "3"}
            << QStringList{hook, "--points=20", "--samples=4", "--tolerance=0.5C"} << 1
            << "COM1: точка 1 (20.0 °C): Показания не установились" << 12 << 3 << true;
    // What the transducer reports is its failure, not wrong usage.
    QTest::newRow("an empty working range")
            << QStringList{"--reply", "$H=500", "--reply", "$M=100"} << QStringList{hook} << 1
            << "COM1: прибор сообщил пустой рабочий диапазон: min 500.0 max 100.0; проверять не в "
               "чем"
            << 0 << 1 << true;
}

void TestCli::checkExitStatuses() {
    QFETCH(QStringList, simOptions);
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(int, readings);
    QFETCH(bool, read);
    Simulator sim(simOptions);
    QVERIFY(sim.ok());
    const Result result = cli(QStringList{"--settings", sim.iniPath(), "--port", "COM1", "--fast",
                                          "check", "--serial", "SN-7"} +
                              args);
    QTEST(result.exitCode, "exitCode");
    QVERIFY2(result.err.contains(error), qPrintable(result.err));
    QCOMPARE(count(sim.received(), "#0"), readings);
    // Refused as wrong usage: nothing sent, unless the refusal needs the unit's range.
    QCOMPARE(count(sim.received(), "$8"), read ? 1 : 0);
    // Nothing goes to standard output in these rows, as none gets as far as a table. A script that
    // reads the output must not be given half of one.
    QCOMPARE(result.out, QString());
    // Each try that ended the point without a result, no table: none was
    // measured.
    const QList<RecordEvent> tries = journal(sim, "check");
    QTEST(int(tries.size()), "tries");
    for (const RecordEvent &e : tries) {
        QCOMPARE(e.result, QString("failed"));
        QCOMPARE(e.serial, QString("SN-7"));
        // The message in the journal has a part in front, up to the first ": ", that the terminal
        // does not show in the same form. section() drops it, and the rest must be found on
        // standard error.
        QVERIFY2(result.err.contains(e.message.section(": ", 1, -1)), qPrintable(e.message));
    }
}

// Stopped part-way (Ctrl+C, or SIGTERM), the table so far is in the journal.
void TestCli::checkInterruptedIsRecorded() {
#ifdef Q_OS_WIN
    QSKIP("Linux only: a stop request sent to another program (SIGTERM)");
#else
    CheckBench bench;
    // The first point passes at once; at 30.0 the hook hangs for 30 s. exec puts sleep in the
    // place of the shell, so stopping the hook's process stops the sleep as well.
    writeFile(bench.dir, "slow.sh",
              "printf '%s\\n' \"$1\" > \"$(dirname \"$0\")/applied\"\n"
              "if [ \"$1\" = 30.0 ]; then exec sleep 30; fi\n");
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(VILAN8_CLI_PATH, {"--settings", bench.sim.iniPath(), "--port", "COM1", "--fast",
                                    "check", "--serial", "SN-8", "--points=20,30", "--samples=1",
                                    "--reference-hook", "sh " + bench.dir.filePath("slow.sh")});
    QString err;
    QElapsedTimer clock;
    clock.start();
    // The announcement of point 2 proves that point 1 has been measured and that the hook of the
    // second is about to hang. Reading in slices of 200 ms keeps the overall limit of 15 s even
    // when nothing arrives.
    while (!err.contains("Точка 2 из 2") && clock.elapsed() < 15000) {
        process.waitForReadyRead(200);
        err += QString::fromUtf8(process.readAllStandardError());
    }
    QVERIFY2(err.contains("Точка 2 из 2"), qPrintable(err));
    // Sends SIGTERM. The program has to leave within 10 s, sooner than the hook's 30, so it may
    // not wait for the hook to end.
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    err += QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains("COM1: прервано"), qPrintable(err));

    const QList<RecordEvent> checks = journal(bench.sim, "check");
    QCOMPARE(checks.size(), 1);
    // Aborted, as opposed to failed: the one point measured is kept in the details, and the
    // message says 1 of 2.
    QCOMPARE(checks.first().result, QString("aborted"));
    QCOMPARE(checks.first().serial, QString("SN-8"));
    QCOMPARE(checks.first().details.value("points").toArray().size(), 1);
    QCOMPARE(checks.first().message,
             QString("До регулировки: не закончена, измерено точек 1 из 2 (прервано)"));
#endif
}

// Without hooks the engineer sets each reference and types the output at
// the terminal; the questions go to standard error.
void TestCli::checkAtTheTerminal() {
#ifdef Q_OS_WIN
    QSKIP("Linux only: a pseudo-terminal as the console");
#else
    QTemporaryDir dir;
    const QString applied = dir.filePath("applied");
    // No offset and a gain error of one part in a thousand: at 0 °C nothing is seen, at 1000 °C
    // the unit reads 1001.
    Simulator sim({"--input-file", applied, "--input-error", "0,0.001"});
    // The test holds the master side and gives the other side to the program as standard input,
    // which then looks like a terminal. O_NOCTTY keeps it from becoming the controlling terminal
    // of the test itself.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    // Both calls are needed before the other side can be opened; ptsname() then gives its path.
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString terminal = QString::fromLocal8Bit(::ptsname(master));

    QProcess process;
    QProcessEnvironment env = withoutDisplay();
    env.insert("LC_ALL", "ru_RU.UTF-8"); // numbers shown with a comma
    process.setProcessEnvironment(env);
    process.setStandardInputFile(terminal);
    process.start(VILAN8_CLI_PATH,
                  {"--settings", sim.iniPath(), "--port", "COM1", "--fast", "check", "--serial",
                   "T-1", "--points=0,1000", "--samples=1", "--output", "--tolerance=0.1%"});
    QString err;
    // Collects standard error until the question shows up, for at most 15 s. Text is added to err
    // and not removed, so a question that appears twice would be found at once the second time;
    // the calls below wait for texts that differ.
    auto waitFor = [&](const QString &question) {
        QElapsedTimer clock;
        clock.start();
        while (!err.contains(question) && clock.elapsed() < 15000) {
            process.waitForReadyRead(200);
            err += QString::fromUtf8(process.readAllStandardError());
        }
        return err.contains(question);
    };
    // Writing to the master is the same as typing. The line needs its newline, as the terminal
    // hands over whole lines.
    auto answer = [&](const QByteArray &line) {
        QCOMPARE(::write(master, line.constData(), size_t(line.size())), line.size());
    };

    QVERIFY2(waitFor("Точка 1 из 2: установите на эталоне 0,0 °C и нажмите Enter"),
             qPrintable(err));
    // The file stands for the reference instrument. It has to be written before Enter, because the
    // reading follows the key at once.
    writeFile(dir, "applied", "0\n");
    answer("\n");
    // The expected output is worked out from the reference and the working range: (0 + 200) / 1550
    // * 10 = 1.2903 V, shown with the locale's comma.
    QVERIFY2(waitFor("Введите показание выхода, В (ожидается 1,2903):"), qPrintable(err));
    answer("1,29\n"); // the locale's comma
    QVERIFY2(waitFor("Точка 2 из 2: установите на эталоне 1000,0 °C"), qPrintable(err));
    writeFile(dir, "applied", "1000\n");
    answer("\n");
    QVERIFY2(waitFor("(ожидается 7,7419):"), qPrintable(err));
    // A wrong entry is not the end of the run: the complaint comes, and the program takes another
    // line for the same point.
    answer("x\n");
    QVERIFY2(waitFor("«x» - не число"), qPrintable(err));
    answer("7.742\n"); // a point is taken too
    QVERIFY(process.waitForFinished(15000));
    ::close(master);
    // The gain error of 0.1 % of the reading: 1 °C at 1000, within 1.55.
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // The error of 1 °C is 1 / 1550 = 0.065 % of the span, and the tolerance of 0.1 % is 1.55 °C.
    // For the output, 7.742 against 7.7419 is 0.001 % of 10 V. Input and output have a verdict
    // each.
    QVERIFY2(out.contains(QRegularExpression(
                     R"(\n2\s+1000,000\s+1001,000\s+1,000\s+0,065\s+7,7419\s+7,7420\s+0,001\s+)"
                     R"(вход: в допуске; выход: в допуске\n)")),
             qPrintable(out));
#endif
}

// Each calibration as the window runs it: the configuration read, then
// the same commands, the same result texts and journal events; and what
// refuses it.
void TestCli::calibrate_data() {
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<bool>("externalSensor"); // the sample profile written first
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("sent"); // after the configuration read
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");      // contained
    QTest::addColumn<QString>("kind");     // of the event; empty: none
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("details");  // the event's, as compact JSON

    // The text of success is the same for the kinds of calibration in this table, and it is the
    // whole of standard output; the instructions for the wiring go to standard error.
    const QString success = "Калибровка завершена успешно!\n";
    QTest::newRow("input zero")
            << QStringList() << false
            << QStringList{"calibrate", "input", "--phase=zero", "--yes", "--serial", "41"}
            << QByteArray() << 0 << QStringList{"$1\\r\\n", "$0\\r\\n"} << success
            << "Калибровка нуля входа: Установите аналог датчика согласно рисунку! Сигнал "
               "источника: 0.0 mB"
            << "calibrate-input" << "ok" << R"({"applied":"0.0 mB","phase":"zero"})";
    // The signal to apply depends on the range the unit is set to: 75 mV with the factory's, 40 mV
    // in the next row with that of the sample profile. This is why the configuration is read
    // first.
    QTest::newRow("input gain: the range's voltage")
            << QStringList() << false << QStringList{"calibrate", "input", "--phase=gain", "--yes"}
            << QByteArray() << 0 << QStringList{"$2\\r\\n", "$0\\r\\n"} << success
            << "Сигнал источника: 75 mB" << "calibrate-input" << "ok"
            << R"({"applied":"75 mB","phase":"gain"})";
    QTest::newRow("input gain: another range")
            << QStringList() << true << QStringList{"calibrate", "input", "--phase=gain", "--yes"}
            << QByteArray() << 0 << QStringList{"$2\\r\\n", "$0\\r\\n"} << success
            << "Сигнал источника: 40 mB" << "calibrate-input" << "ok"
            << R"({"applied":"40 mB","phase":"gain"})";
    // The command was accepted and the result asked for with "$0" is not 00. The transducer has
    // answered, so the event is "refused"; the next row, where the answer is missing, is "failed".
    QTest::newRow("input zero: result refused")
            << QStringList{"--result0", "01"} << false
            << QStringList{"calibrate", "input", "--phase=zero", "--yes"} << QByteArray() << 1
            << QStringList{"$1\\r\\n", "$0\\r\\n"} << "" << "COM1: Ошибка калибровки нуля!\n"
            << "calibrate-input" << "refused" << R"({"applied":"0.0 mB","phase":"zero"})";
    // Without a reply to "$2" the result is not asked for, so "$0" is missing from the commands.
    QTest::newRow("input gain: no reply to the command")
            << QStringList{"--no-reply", "$2"} << false
            << QStringList{"calibrate", "input", "--phase=gain", "--yes"} << QByteArray() << 1
            << QStringList{"$2\\r\\n"} << "" << "COM1: Нет связи с прибором!\n"
            << "calibrate-input" << "failed" << R"({"applied":"75 mB","phase":"gain"})";
    QTest::newRow("cold junction zero")
            << QStringList() << true
            << QStringList{"calibrate", "cold-junction", "--phase=zero", "--yes"} << QByteArray()
            << 0 << QStringList{"$3\\r\\n", "$0\\r\\n"} << success
            << "Калибровка нуля холодного спая: Установите аналог датчика согласно рисунку! "
               "Сигнал источника: 230 mkA"
            << "calibrate-cold-junction" << "ok" << R"({"applied":"230 mkA","phase":"zero"})";
    QTest::newRow("cold junction gain refused")
            << QStringList{"--result0", "02"} << true
            << QStringList{"calibrate", "cold-junction", "--phase=gain", "--yes"} << QByteArray()
            << 1 << QStringList{"$4\\r\\n", "$0\\r\\n"} << "" << "COM1: Ошибка калибровки усиления!"
            << "calibrate-cold-junction" << "refused" << R"({"applied":"330 mkA","phase":"gain"})";
    // This input can be calibrated with the external sensor alone, and the factory setting is the
    // internal one. After the read nothing more is sent, status 10 sets the case apart from a
    // failure, and the journal gets no calibration event.
    QTest::newRow("cold junction: the internal sensor")
            << QStringList() << false
            << QStringList{"calibrate", "cold-junction", "--phase=zero", "--yes"} << QByteArray()
            << 10 << QStringList() << ""
            << "COM1: Для калибровки входа ХСП сконфигурируйте прибор для работы с внешним "
               "датчиком!\n"
            << "" << "" << "";
    // The calibration was not begun, so there is nothing to record under its kinds, although the
    // status is 1.
    QTest::newRow("no configuration read")
            << QStringList{"--no-reply", "~C"} << false
            << QStringList{"calibrate", "input", "--phase=zero", "--yes"} << QByteArray() << 1
            << QStringList() << ""
            << "COM1: Нет связи с прибором! Конфигурация прибора не считана: калибровка не "
               "начата.\n"
            << "" << "" << "";
    // 0 - 10 V: the readings 0.5 and 8 give 4096 codes and the offset 0.
    QTest::newRow("output")
            << QStringList() << false << QStringList{"calibrate", "output", "--yes"}
            << QByteArray("0.5\n8\n") << 0
            << QStringList{"$A0CD\\r\\n", "$ACCD\\r\\n", "$C4.09600E+03\\r\\n", "$D0\\r\\n",
                           "$B\\r\\n"}
            << success
            << "Калибровка выхода: Прооверьте, что переключатель на приборе задает режим "
               "выхода:0 - 10B"
            << "calibrate-output" << "ok"
            << R"({"coefficient":"4.09600E+03","offset":0,"output":"0-10V","readings":["0.5","8"]})";
    // The empty second line stands for the suggested full scale of 5 mA. The figures follow as
    // above: 3072 / (5 - 0.3) * 5 = 3268.09, the value in "$C".
    QTest::newRow("output 0 - 5 mA, an empty line takes the full scale")
            << QStringList() << true << QStringList{"calibrate", "output", "--yes"}
            << QByteArray("0.3\n\n") << 0
            << QStringList{"$A0CD\\r\\n", "$ACCD\\r\\n", "$C3.26809E+03\\r\\n", "$D8\\r\\n",
                           "$B\\r\\n"}
            << success << "режим выхода:0 - 5 mA" << "calibrate-output" << "ok"
            << R"({"coefficient":"3.26809E+03","offset":8,"output":"0-5mA","readings":["0.3","5"]})";
    // The first reading is unusable, so the second code is not sent and no coefficient is written.
    // "$B" still goes out to close the calibration that "$A" opened.
    QTest::newRow("output: a reading that is no number")
            << QStringList() << false << QStringList{"calibrate", "output", "--yes"}
            << QByteArray("x\n") << 1 << QStringList{"$A0CD\\r\\n", "$B\\r\\n"} << ""
            << "COM1: Калибровка не завершена!\n" << "calibrate-output" << "unfinished"
            << R"({"failure":"Введено недопустимое значение числа,\nповторите калибровку","output":"0-10V","readings":["x"]})";
    // The end of the input is not the same as an empty line. An empty line accepts the suggested
    // value, while here nothing was entered, and the calibration ends as unfinished with an empty
    // reading on record.
    QTest::newRow("output: standard input ends")
            << QStringList() << false << QStringList{"calibrate", "output", "--yes"}
            << QByteArray() << 1 << QStringList{"$A0CD\\r\\n", "$B\\r\\n"} << ""
            << "COM1: Калибровка не завершена!\n" << "calibrate-output" << "unfinished"
            << R"({"failure":"Введено недопустимое значение числа,\nповторите калибровку","output":"0-10V","readings":[""]})";
    // When contact is lost there is no use in sending "$B", so the list ends with the unanswered
    // command. The user is told to switch the unit off and on, since it was left in the middle.
    QTest::newRow("output: no reply midway")
            << QStringList{"--no-reply", "$ACCD"} << false
            << QStringList{"calibrate", "output", "--yes"} << QByteArray("0.5\n") << 1
            << QStringList{"$A0CD\\r\\n", "$ACCD\\r\\n"} << ""
            << "COM1: Нет связи с прибором! Калибровка не завершена! Для правильной работы "
               "прибора перевключите его питание.\n"
            << "calibrate-output" << "failed" << R"({"output":"0-10V","readings":["0.5"]})";
}

void TestCli::calibrate() {
    QFETCH(QStringList, simOptions);
    QFETCH(bool, externalSensor);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QStringList, sent);
    QFETCH(QString, kind);
    QFETCH(QString, details);
    Simulator sim(simOptions);
    QVERIFY(sim.ok());
    QTemporaryDir dir;
    // The sample profile sets the external cold junction sensor and another range. It is written
    // by the program itself, and the commands of that run are left out of the comparison through
    // before.
    if (externalSensor)
        QCOMPARE(cli(on(sim, {"--fast", "write", writeFile(dir, "unit.json", kProfile)})).exitCode,
                 0);
    const int before = int(sim.received().size());
    const Result result = cliWithInput(on(sim, QStringList{"--fast"} + args), input);
    // A negative status is a crash or a run over time. The text is printed first, because the
    // comparison that follows ends the test and would hide it.
    if (result.exitCode < 0)
        qWarning("%s", qPrintable(result.err));
    QTEST(result.exitCode, "exitCode");
    QTEST(result.out, "out");
    QFETCH(QString, err);
    QVERIFY2(result.err.contains(err), qPrintable(result.err));
    const QStringList received = sim.received().mid(before);
    // Rows that lose contact are judged by their status, message and event, and not by the list of
    // commands. In the others the seven commands of the read come first, then exactly the row's
    // own.
    if (!result.err.contains("Нет связи")) {
        QCOMPARE(received.mid(0, 7), kReadCommands);
        QCOMPARE(received.mid(7), sent);
    }
    const QList<RecordEvent> events = journal(sim, kind);
    // An empty kind means that the calibration did not start. Its three kinds are looked up one by
    // one, so an event under the wrong name is found as well.
    if (kind.isEmpty()) {
        for (const char *k : {"calibrate-input", "calibrate-cold-junction", "calibrate-output"})
            QCOMPARE(journal(sim, k).size(), 0);
        return;
    }
    QCOMPARE(events.size(), 1);
    const RecordEvent &e = events.first();
    QTEST(e.result, "result");
    QCOMPARE(e.port, sim.shownPort());
    // One row gives --serial 41. In the others the event has no serial number, and the program
    // must not make one up.
    QCOMPARE(e.serial, args.contains("41") ? QString("41") : QString());
    // Compared as compact text, where the keys come out in alphabetical order; the rows have to be
    // written the same way.
    QCOMPARE(QString::fromUtf8(QJsonDocument(e.details).toJson(QJsonDocument::Compact)), details);
}

// Paced as the window is: the result is asked for 3 s after the command.
void TestCli::calibrationWaitsForTheTransducer() {
    Simulator sim;
    QVERIFY(sim.ok());
    QTemporaryDir dir;
    const QString log = dir.filePath("exchange.log");
    // The first run is refused with status 10 after the read, so it adds no calibration command to
    // the log that both runs share.
    const Result result =
            cli(on(sim, {"--log", log, "calibrate", "cold-junction", "--phase=zero", "--yes"}));
    QCOMPARE(result.exitCode, 10); // the factory's internal sensor
    const Result input = cli(on(sim, {"--log", log, "calibrate", "input", "--phase=zero", "--yes"}));
    QCOMPARE(input.exitCode, 0);
    QDateTime sentAt, askedAt;
    // A line starts with date and time, so its first two fields make the timestamp. "$1" and "$0"
    // are picked out of the sent lines; the rest of the log, such as the commands of the two
    // reads, is passed over.
    for (const QString &line : readFile(log).split('\n')) {
        const QDateTime time =
                QDateTime::fromString(line.section(' ', 0, 1), "yyyy-MM-dd HH:mm:ss.zzz");
        if (line.contains(" TX ") && line.contains("$1"))
            sentAt = time;
        if (line.contains(" TX ") && line.contains("$0"))
            askedAt = time;
    }
    QVERIFY2(sentAt.isValid() && askedAt.isValid(), qPrintable(readFile(log)));
    // This run has no --fast, which the other calibration tests do give. The unit needs the time
    // to finish before it is asked, and a shorter pause would fetch a result too soon.
    QVERIFY2(sentAt.msecsTo(askedAt) >= 3000, qPrintable(readFile(log)));
}

// At a terminal the run waits for the wiring before any calibration
// command; Ctrl+C at an output reading closes the calibration with "$B".
void TestCli::calibrateAtTheTerminal() {
#ifdef Q_OS_UNIX
    Simulator sim;
    QVERIFY(sim.ok());
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.setStandardInputFile(QString::fromLocal8Bit(::ptsname(master)));
    process.start(VILAN8_CLI_PATH, on(sim, {"--fast", "calibrate", "output"}));
    QString err;
    auto waitFor = [&](const QString &question) {
        QElapsedTimer clock;
        clock.start();
        while (!err.contains(question) && clock.elapsed() < 15000) {
            process.waitForReadyRead(200);
            err += QString::fromUtf8(process.readAllStandardError());
        }
        return err.contains(question);
    };
    auto answer = [&](const QByteArray &line) {
        QCOMPARE(::write(master, line.constData(), size_t(line.size())), line.size());
    };
    QVERIFY2(waitFor("Нажмите Enter, когда схема собрана"), qPrintable(err));
    // Leaves time for a command that should not come. Without the pause the next check could pass
    // simply because the program had not got that far.
    QTest::qWait(300);
    QCOMPARE(sim.received(), kReadCommands);
    answer("\n");
    // The number in brackets is the value an empty line would take: 0 for the minimum, and 10 for
    // the maximum of a 0 - 10 V output.
    QVERIFY2(waitFor("Калибровка минимума выходного сигнала: Введите измеренное значение "
                     "выхода [0]:"),
             qPrintable(err));
    answer("0.5\n");
    QVERIFY2(waitFor("Калибровка максимума выходного сигнала: Введите измеренное значение "
                     "выхода [10]:"),
             qPrintable(err));
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(15000));
    ::close(master);
    err += QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.endsWith("COM1: прервано: Калибровка не завершена!\n"), qPrintable(err));
    // Both codes were set and the interrupt came at the second reading, so no coefficient ("$C")
    // and no offset ("$D") follow. The closing "$B" is sent even though the user wants to leave at
    // once.
    QCOMPARE(sim.received().mid(7),
             QStringList({"$A0CD\\r\\n", "$ACCD\\r\\n", "$B\\r\\n"}));
    const QList<RecordEvent> events = journal(sim, "calibrate-output");
    QCOMPARE(events.size(), 1);
    // Unfinished, and not failed: the unit answered throughout and the calibration was closed in
    // order.
    QCOMPARE(events.first().result, RecordResult::Unfinished);
#endif
}

// Found, adjusted from the command line, left: the as-left table names
// the adjustment that came between, as the window's would.
void TestCli::adjustmentBetweenTheTables() {
    CheckBench bench;
    const QStringList method{"--points=100,500", "--samples=1", "--tolerance=2C"};
    const Result found = cli(bench.args(method + QStringList{"--json"}));
    QCOMPARE(found.exitCode, 0);
    const QString id = QJsonDocument::fromJson(found.out.toUtf8()).object().value("check").toString();
    // Two separate runs of the program for the same serial number. They know nothing of the check;
    // it is the journal that puts them between its two tables.
    for (const char *phase : {"--phase=zero", "--phase=gain"}) {
        const Result adjusted = cli({"--settings", bench.sim.iniPath(), "--port", "COM1", "--fast",
                                     "--serial", "SN-7", "calibrate", "input", phase, "--yes"});
        QCOMPARE(adjusted.exitCode, 0);
    }
    const Result left = cli(bench.args({"--phase", "left", "--check", id, "--json"}));
    QCOMPARE(left.exitCode, 0);
    const QJsonArray adjustment =
            QJsonDocument::fromJson(left.out.toUtf8()).object().value("adjustment").toArray();
    // The two runs become one entry with two steps, in the order they were done, because they are
    // of the same kind.
    QCOMPARE(adjustment.size(), 1);
    QCOMPARE(adjustment.at(0).toObject().value("kind").toString(), QString("calibrate-input"));
    QCOMPARE(adjustment.at(0).toObject().value("steps").toArray(),
             QJsonArray({"ноль", "усиление"}));
    QCOMPARE(adjustment.at(0).toObject().value("failed").toBool(), false);
}

// Every read, write and reset is in the record, with the serial number
// given; records lists it newest first, filtered, as lines, JSON or CSV,
// and makes no event of its own.
void TestCli::recordsOfWhatWasDone() {
    Simulator sim;
    QVERIFY(sim.ok());
    QTemporaryDir dir;
    const QString profile = writeFile(dir, "unit.json", kProfile);
    // Three runs that leave an event and one, temperature, that does not. The reset is done
    // without a serial number, so the listing has a line to show how that looks.
    QCOMPARE(cli(on(sim, {"--fast", "--serial", "77", "read"})).exitCode, 0);
    QCOMPARE(cli(on(sim, {"--fast", "--serial", "77", "write", profile})).exitCode, 0);
    QCOMPARE(cli(on(sim, {"--fast", "reset", "--yes"})).exitCode, 0);
    QCOMPARE(cli(on(sim, {"--fast", "temperature"})).exitCode, 0); // no event

    const Result lines = cli({"--settings", sim.iniPath(), "records"});
    QCOMPARE(lines.exitCode, 0);
    QCOMPARE(lines.err, QString());
    const QStringList shown = lines.out.split('\n', Qt::SkipEmptyParts);
    // Counts the events and shows at the same time that listing them has added none.
    QCOMPARE(shown.size(), 3);
    const QString port = sim.shownPort();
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
    // The second line of the output, the first event: the opening bracket has a line to itself and
    // an event takes one line.
    const QString first = json.out.section('\n', 1, 1);
    qsizetype at = 0;
    for (const QString &key : keys) { // in this order
        // The search goes on from the last key found, so the keys must stand in this order. The
        // parsed object could not show it, as QJsonObject sorts its keys.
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
    // The key is there and null: write does not read the old configuration, so it cannot say what
    // was there before.
    QCOMPARE(written.value("before").type(),
             QJsonValue::Null); // the command line reads first never
    QCOMPARE(events[0].toObject().value("serial").type(), QJsonValue::Null);
    QVERIFY(QDateTime::fromString(written.value("time").toString(), Qt::ISODateWithMs).isValid());

    const Result csv = cli({"--settings", sim.iniPath(), "records", "--csv"});
    QCOMPARE(csv.exitCode, 0);
    // New columns come last: what read the old ones reads them still.
    QVERIFY(csv.out.startsWith("id,time,bench,operator,port,serial,kind,before,after,details,"
                               "result,message,verifier,version,journal,sequence,hash,"
                               "receivedBy,receivedAt,format,waitingSince,takenAt\r\n"));
    // A header and three events. Line breaks inside a field would raise the count, so the JSON in
    // the columns must be on one line.
    QCOMPARE(csv.out.count("\r\n"), 4);
    // The two commas after "write" are the empty "before". The JSON that follows is a quoted
    // field, in which CSV doubles the quotation marks.
    QVERIFY(csv.out.contains(",77,write,,\"{\"\"breakLevel\"\":"));

    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    // The arguments of a filter and the number of events it leaves out of three. A date given to
    // --until includes the whole day, or today's events would be missing from the fourth row; a
    // time can be given as well.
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

// records --verify: the chain's head and "intact", exit 0; a changed event
// named, exit 8. --verify-file: a file the journal never issued, exit 8.
void TestCli::recordsVerified() {
    Simulator sim;
    QVERIFY(sim.ok());
    QCOMPARE(cli(on(sim, {"--fast", "--serial", "77", "read"})).exitCode, 0);
    QCOMPARE(cli(on(sim, {"--fast", "--serial", "77", "read"})).exitCode, 0);
    Result verified = cli({"--settings", sim.iniPath(), "records", "--verify"});
    QCOMPARE(verified.exitCode, 0);
    // Two reads, two events, so the chain ends at number 2. The verdict has to be the last line,
    // where a person looks first.
    QVERIFY2(verified.out.contains("Голова цепочки: № 2 ") && verified.out.endsWith("Журнал цел\n"),
             qPrintable(verified.out));

    // The journal's file lies beside the settings file. The local name hides the helper journal(),
    // which this test does not use.
    const QString journal = QFileInfo(sim.iniPath()).dir().filePath("vilan8-records.sqlite");
    {
        // The connection and the query live in a block of their own. Both must be gone before
        // removeDatabase(), which otherwise complains that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "tamper");
        db.setDatabaseName(journal);
        QVERIFY(db.open());
        QSqlQuery query(db);
        // Triggers in the database refuse a deletion. The change below is possible after the
        // trigger for updates has been dropped, which stands for someone who works on the file
        // with other tools.
        QVERIFY(!query.exec("DELETE FROM events WHERE seq = 1")); // refused
        QVERIFY(query.exec("DROP TRIGGER events_no_update"));
        // A change of a single column of the older event. Its hash no longer fits its content, and
        // that is how the chain shows which event was touched.
        QVERIFY(query.exec("UPDATE events SET operator_name = 'Главный метролог' WHERE seq = 1"));
        db.close();
    }
    QSqlDatabase::removeDatabase("tamper");
    verified = cli({"--settings", sim.iniPath(), "records", "--verify"});
    QCOMPARE(verified.exitCode, 8);
    QVERIFY2(verified.out.contains("НАРУШЕНИЕ: событие № 1 (") &&
                     verified.out.endsWith("Журнал нарушен\n"),
             qPrintable(verified.out));

    // The journal's own file is used as a handy file that is no issued protocol. The answer gives
    // its SHA-256, so that it can be compared by hand.
    const Result file = cli({"--settings", sim.iniPath(), "records", "--verify-file", journal});
    QCOMPARE(file.exitCode, 8);
    QVERIFY2(file.out.contains("SHA-256 ") && file.out.contains("не выдавал"),
             qPrintable(file.out));
}

void TestCli::recordsMarkWhatCameThroughTheWaitingFile_data() {
    QTest::addColumn<bool>("withServer");
    QTest::newRow("the file alone") << false;
    QTest::newRow("the file and its server") << true;
}

// A protocol line appended to the waiting file by hand, for a PDF the
// program never issued: every view of the journal says where it came from.
void TestCli::recordsMarkWhatCameThroughTheWaitingFile() {
    QFETCH(bool, withServer);
    std::unique_ptr<RecordsBackend> server;
    if (withServer) {
        server = std::make_unique<RecordsBackend>(RecordsBackend::Kind::PostgreSQL);
        // Without a PostgreSQL server on the machine this row is skipped with the reason, while
        // the row of the file alone still runs.
        if (!server->available())
            QSKIP(qPrintable(server->why()));
    }
    QTemporaryDir dir;
    const QString settings = writeFile(dir, "bench.INI", "[Records]\n");
    const QString pdf = writeFile(dir, "forged.pdf", "%PDF-1.4 never issued\n");
    // A complete event as the program would write it, with the true hash of the PDF. A hash check
    // by itself would accept the file, so the origin of the line is what has to be shown.
    RecordEvent forged = newRecordEvent(RecordKind::Protocol);
    forged.operatorName = "Главный метролог";
    forged.result = RecordResult::Ok;
    forged.details = {{"number", "B7-99"},
                      {"format", "pdf"},
                      {"sha256", *JournalVerify::fileSha256(pdf, nullptr)}};
    // The name and place the program uses for events that wait to enter the journal. Nothing in
    // the line says when it was written, which is why "waitingSince" is empty in the views below.
    writeFile(dir, "vilan8-records-waiting.jsonl", forged.toJsonLine() + '\n');
    QStringList records{"--settings", settings};
    {
        // The block closes the journal before the program under test opens it.
        Records bringIn; // any program that writes to the journal takes it in
        bringIn.open(settings, server ? server->benchUrl() : QString());
        bringIn.sync(true);
        bringIn.waitForSync();
        if (server)
            QCOMPARE(bringIn.pendingCount(), 0);
    }
    if (server)
        records << "--records" << server->benchUrl();
    records << "records";
    // The mark stands in front of the time, at the start of the line, so it cannot be overlooked
    // in a long list.
    const QString mark = "[из файла ожидающих событий] ";

    const Result lines = cli(records);
    QCOMPARE(lines.exitCode, 0);
    QVERIFY2(lines.out.startsWith(mark + forged.time.toString(Qt::ISODate) + "  protocol  ok"),
             qPrintable(lines.out));
    const Result json = cli(records + QStringList{"--json"});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject listed =
            QJsonDocument::fromJson(json.out.toUtf8()).array().first().toObject();
    QCOMPARE(listed.value("format").toInt(), RecordFormat::Current);
    // Null because the line does not tell, and nothing is guessed. "takenAt" is set by the program
    // that took the event in, so it is there and valid.
    QVERIFY(listed.value("waitingSince").isNull());
    QVERIFY2(QDateTime::fromString(listed.value("takenAt").toString(), Qt::ISODateWithMs).isValid(),
             qPrintable(json.out));
    const Result csv = cli(records + QStringList{"--csv"});
    const QStringList csvLines = csv.out.split("\r\n");
    // The last columns of the row: format 2, an empty "waitingSince", then the year of "takenAt".
    QVERIFY2(csvLines.first().endsWith(",receivedAt,format,waitingSince,takenAt") &&
                     csvLines.at(1).contains(QRegularExpression(",2,,20\\d\\d-")),
             qPrintable(csv.out));

    const Result verified = cli(records + QStringList{"--verify"});
    // An event out of the waiting file is no damage: the chain is intact and the status 0. The
    // report counts such events and names the first.
    QCOMPARE(verified.exitCode, 0);
    QVERIFY2(verified.out.contains("Из файла ожидающих событий взято в журнал: 1; первое — "
                                   "событие № 1 (" +
                                   forged.id.toString(QUuid::WithoutBraces) + ")") &&
                     verified.out.contains("(когда — в строке не сказано), взято в журнал "),
             qPrintable(verified.out));
    // The line about the server has to appear with a server and be absent without one; a single
    // comparison covers both rows.
    QCOMPARE(verified.out.contains("На сервере из файлов ожидающих событий: 1;"), withServer);

    const Result file = cli(records + QStringList{"--verify-file", pdf});
    // The hash matches an issued protocol, so the status is 0. The text has to add where the event
    // came from and that such a line cannot be told from a planted one.
    QCOMPARE(file.exitCode, 0);
    QVERIFY2(file.out.contains("Выданный протокол № B7-99") &&
                     file.out.contains("  Это событие взято в журнал из файла ожидающих событий ("
                                       "записано в файл ожидающих событий (когда — в строке не "
                                       "сказано), взято в журнал ") &&
                     file.out.contains("не отличает такую строку от подложенной"),
             qPrintable(file.out));
}

// A clock set back between two events: one warning line, exit 0.
void TestCli::recordsVerifyWarnsOfAClockSetBack() {
    QTemporaryDir dir;
    const QString settings = writeFile(dir, "bench.INI", "[Records]\n");
    {
        Records records;
        records.open(settings);
        // Minutes after noon, in the order recorded: 12:00, 12:20, 12:05. The third event is 15
        // minutes earlier than the second, though later than the first; the comparison is with the
        // event just before.
        for (const int minutes : {0, 20, 5}) {
            RecordEvent e = newRecordEvent(RecordKind::Read);
            e.result = RecordResult::Ok;
            // A fixed offset from UTC keeps the times the same on machines in other time zones.
            e.time = QDateTime::fromString("2026-03-10T12:00:00+03:00", Qt::ISODate)
                             .addSecs(minutes * 60)
                             .toOffsetFromUtc(3 * 3600);
            QVERIFY(records.record(e));
        }
    }
    const Result verified = cli({"--settings", settings, "records", "--verify"});
    QCOMPARE(verified.exitCode, 0);
    // One step back, one warning. The order of the chain is not in doubt, so the journal still
    // counts as intact.
    QCOMPARE(verified.out.count("ПРЕДУПРЕЖДЕНИЕ: "), 1);
    QVERIFY2(verified.out.contains("ПРЕДУПРЕЖДЕНИЕ: время идёт назад: событие № 3 (") &&
                     verified.out.contains("на 15 мин раньше события перед ним") &&
                     verified.out.endsWith("Журнал цел\n"),
             qPrintable(verified.out));
}

void TestCli::lookingChangesNothing_data() {
    using State = DamagedJournals::State;
    QTest::addColumn<State>("state");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    const QStringList verify{"records", "--verify"};
    const QStringList list{"records", "--json"};
    const QStringList standards{"standards", "list"};
    // PROTOCOL is a place for the path of a PDF, filled in by lookingChangesNothing(). That file
    // was never issued, so a journal that can be read answers with 8, the same status as for
    // damage.
    const QStringList verifyFile{"records", "--verify-file", "PROTOCOL"};
    // The state of the journal, then the expected status of the four commands in the order of the
    // fields, and what --verify has to say. A missing journal shows the difference between them:
    // listing finds nothing and ends with 0, while --verify has nothing to vouch for and ends with
    // 7.
    const struct {
        const char *name;
        State state;
        int verify, list, standards, verifyFile;
        const char *verifySaid;
    } rows[] = {
            {"whole", State::Whole, 0, 0, 0, 8, "Журнал цел\n"},
            {"cut short", State::CutShort, 8, 7, 7, 7, "Журнал нарушен\n"},
            {"emptied", State::Emptied, 7, 7, 7, 7, "не читается: file is not a database"},
            {"zero bytes", State::ZeroBytes, 7, 7, 7, 7, "не читается: файл пуст"},
            {"another file", State::Garbage, 7, 7, 7, 7, "не читается: file is not a database"},
            {"WAL left behind", State::WalLeftBehind, 0, 0, 0, 8, "Журнал цел\n"},
            {"WAL without its -shm", State::WalWithoutShm, 0, 0, 0, 8, "Журнал цел\n"},
            {"missing", State::Missing, 7, 0, 0, 8, "не читается: файла нет"},
            {"a folder in its place", State::Folder, 7, 7, 7, 7, "не читается: это папка, а не файл"},
    };
    // Four rows for each state. Only --verify is held to a text; the others have an empty one,
    // which matches whatever is printed.
    for (const auto &row : rows) {
        QTest::addRow("%s: records --verify", row.name)
                << row.state << verify << row.verify << QString::fromUtf8(row.verifySaid);
        QTest::addRow("%s: records", row.name) << row.state << list << row.list << QString();
        QTest::addRow("%s: standards list", row.name)
                << row.state << standards << row.standards << QString();
        QTest::addRow("%s: records --verify-file", row.name)
                << row.state << verifyFile << row.verifyFile << QString();
    }
}

// Commands that only look at the journal leave its folder as it was, byte
// for byte, whatever state the journal is in: 7 when it cannot be read, 8
// when what can be read shows damage; a damaged one is never set aside.
void TestCli::lookingChangesNothing() {
    QFETCH(DamagedJournals::State, state);
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QTemporaryDir dir;
    // The PDF lies in another folder, so that making it does not change the folder that is
    // compared.
    QTemporaryDir elsewhere;
    const QString settings = writeFile(dir, "bench.INI", "[Records]\n");
    QVERIFY(DamagedJournals::make(dir.filePath("vilan8-records.sqlite"), state));
    command.replaceInStrings("PROTOCOL", writeFile(elsewhere, "p.pdf", "%PDF-1.4\n"));
    // Taken after the settings and the damaged journal are in place and before the program runs. A
    // lock, a repaired file or a fresh journal left by the program would show as a difference.
    const auto before = DamagedJournals::snapshot(dir.path());

    const Result result = cli(QStringList{"--settings", settings} + command);
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.out + result.err));
    QVERIFY2((result.out + result.err).contains(said), qPrintable(result.out + result.err));
    // Every journal here had events: none is called empty.
    QVERIFY2(!result.out.contains("событий ещё нет"), qPrintable(result.out));
    // Also holds for the journals with a WAL beside them. Opening such a database in the normal
    // way may fold the WAL in or make a -shm file, and looking must not do that.
    QCOMPARE(DamagedJournals::snapshot(dir.path()), before);
}

// The register of reference standards: added, listed, a new version,
// retired; bad input refused with its field named and nothing recorded; its
// events covered by records --verify.
void TestCli::standardsOfTheRegister() {
    QTemporaryDir dir;
    const QStringList settings{"--settings", writeFile(dir, "bench.INI", "[Records]\n")};
    auto standards = [&settings](const QStringList &args) {
        return cli(settings + QStringList{"standards"} + args);
    };
    // The number of events of the register, read straight from the journal. If it cannot be read,
    // the number is 0, which does not match the 1 expected below.
    auto recorded = [&dir] {
        Records records;
        records.open(dir.filePath("bench.INI"));
        return records.standardEvents().value_or(QList<RecordEvent>()).size();
    };
    // A valid call that the tests below vary. Its "0,0002" has a decimal comma on purpose: the
    // options of the register take a comma as well as a point.
    const QStringList fields{"add",        "--name",         "КТ-500",     "--type",
                             "калибратор", "--serial",       "1024",       "--certificate",
                             "С-1",        "--valid-until",  "2099-12-31", "--u-constant",
                             "0.1",        "--u-per-degree", "0,0002"};
    const Result added = standards(fields + QStringList{"--meter-u", "0.002", "--meter-unit", "V"});
    QCOMPARE(added.exitCode, 0);
    QVERIFY2(added.out.startsWith("Эталон добавлен: КТ-500 № 1024 (id "), qPrintable(added.out));
    const QString id = added.out.section("(id ", 1).left(8);
    Result listed = standards({"list"});
    QCOMPARE(listed.exitCode, 0);
    for (const QString &shown : {id, QString("0,1 °C + 0,0002·|t|"), QString("0,002 В"),
                                 QString("С-1"), QString("действует")})
        QVERIFY2(listed.out.contains(shown), qPrintable(listed.out));

    // Each case spoils one item and names what the message must contain. replaceInStrings() works
    // in place, hence the copies of fields; it replaces within the strings, and the "0.1" searched
    // for occurs in one of them.
    const QList<std::pair<QStringList, QString>> refused{
            {QStringList(fields).replaceInStrings("0.1", "-0.1"), "--u-constant"},
            {QStringList(fields).replaceInStrings("0,0002", "много"), "--u-per-degree"},
            {QStringList(fields).replaceInStrings("2099-12-31", "31.12.2099"), "--valid-until"},
            {fields + QStringList{"--replaces", "ffffffff"}, "нет такого эталона: ffffffff"},
            {{"retire", "ffffffff"}, "нет такого эталона: ffffffff"},
            {fields + QStringList{"--certificate-date", "2099-13-01"}, "--certificate-date"},
            {fields + QStringList{"--certificate-k", "2", "--certificate-dof", "8"},
             "одно из двух"},
            {fields + QStringList{"--drift", "0.1"}, "без даты свидетельства"},
            {fields + QStringList{"--certificate-date", "2026-01-01", "--drift", "0.1",
                                  "--drift-distribution", "normal"},
             "--drift-distribution"}};
    for (const auto &[args, named] : refused) {
        const Result r = standards(args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(named), qPrintable(r.err));
    }
    // The one standard added at the start; none of the refused calls has left a trace.
    QCOMPARE(recorded(), 1);

    // A new certificate does not make a new standard: --replaces ties the entry to the old one by
    // its id.
    QCOMPARE(standards(QStringList(fields).replaceInStrings("С-1", "С-2") +
                       QStringList{"--replaces", id})
                     .exitCode,
             0);
    // The id is still that of the first version, which has been replaced since. It goes on naming
    // the standard.
    QCOMPARE(standards({"retire", id}).exitCode, 0);
    const Result again = standards({"retire", id});
    QCOMPARE(again.exitCode, 2);
    QVERIFY2(again.err.contains("уже списан"), qPrintable(again.err));
    listed = standards({"list", "--json"});
    QCOMPARE(listed.exitCode, 0);
    const QJsonArray entries = QJsonDocument::fromJson(listed.out.toUtf8()).array();
    QCOMPARE(entries.size(), 1);
    const QJsonObject entry = entries.first().toObject();
    QCOMPARE(entry.value("state").toString(), "списан");
    // Added, replaced and retired: three events and one entry. The history is kept, and the
    // certificate shown is the one of the latest version.
    QCOMPARE(entry.value("versions").toArray().size(), 3);
    QCOMPARE(entry.value("heads").toArray().first().toObject().value("certificate").toString(),
             "С-2");

    const Result verified = cli(settings + QStringList{"records", "--verify"});
    QCOMPARE(verified.exitCode, 0);
    QVERIFY2(verified.out.contains("Голова цепочки: № 3 ") && verified.out.endsWith("Журнал цел\n"),
             qPrintable(verified.out));

    // The certificate's terms, listed as kept.
    const Result terms = standards(
            fields + QStringList{"--certificate-date", "2026-01-10", "--certificate-dof", "10",
                                 "--drift", "0,05", "--drift-distribution", "triangular"});
    QCOMPARE(terms.exitCode, 0);
    listed = standards({"list"});
    // With 10 degrees of freedom the coverage factor for about 95 % is 2.28 and not 2. It is
    // worked out from the "--certificate-dof" given and shown in brackets.
    QVERIFY2(listed.out.contains("2026-01-10, ν = 10 (k = 2,28), дрейф 0,05 °C/год (треугольное)"),
             qPrintable(listed.out));
}

void TestCli::absurdStandardRefused_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("said"); // in the refusal, the value named
    // The message repeats the value in its short form. Written out, 1e308 would be a line of 309
    // digits.
    QTest::newRow("U of 1e308") << "--u-constant" << "1e308" << "1e+308 °C - больше 100 °C";
    QTest::newRow("U of 1e23") << "--u-constant" << "1e23" << "1e+23 °C";
    QTest::newRow("U above 100 °C") << "--u-constant" << "100.5" << "100,5 °C - больше 100 °C";
    // 1e999 is too large for a double and would become infinite; it counts as no number, like
    // "nan" in the next row. A comparison with a limit would not stop "nan", as such comparisons
    // are false.
    QTest::newRow("U infinite") << "--u-constant" << "1e999" << "«1e999» - не число";
    QTest::newRow("U nan") << "--u-constant" << "nan" << "«nan» - не число";
    QTest::newRow("per degree above 0.1") << "--u-per-degree" << "0.2" << "0,2 - больше 0,1";
    QTest::newRow("meter above 1 V") << "--meter-u" << "1.5" << "1,5 В - больше 1 В";
    QTest::newRow("meter negative") << "--meter-u" << "-0.001" << "«-0.001» - не число или меньше";
    // The rows on dates hold values that start with a proper date. The whole text has to be one,
    // so what follows the day is not simply cut off.
    QTest::newRow("date with a letter") << "--valid-until" << "2027-11-30x" << "«2027-11-30x»";
    QTest::newRow("date with SQL") << "--valid-until" << "2027-11-30'; --" << "«2027-11-30'; --»";
    QTest::newRow("date with a time")
            << "--valid-until" << "2027-11-30T10:00" << "«2027-11-30T10:00»";
    // 2027 is no leap year, so the form is right and the day does not exist.
    QTest::newRow("no such day") << "--valid-until" << "2027-02-29" << "«2027-02-29»";
}

// A figure no standard has, a date that is not exactly one: refused with
// the value named, exit 2, and nothing in the register or the journal.
void TestCli::absurdStandardRefused() {
    QFETCH(QString, option);
    QFETCH(QString, value);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QStringList settings{"--settings", writeFile(dir, "bench.INI", "[Records]\n")};
    QStringList args{"standards",     "add",          "--name",        "КТ-500",
                     "--type",        "калибратор",   "--serial",      "1024",
                     "--certificate", "С-1",          "--valid-until", "2099-12-31",
                     "--u-constant",  "0.1",          "--u-per-degree", "0.0002",
                     "--meter-u",     "0.002",        "--meter-unit",  "V"};
    // Puts the row's value in the place behind its option. The option must be in the list; that is
    // why the list also has the two options of the meter.
    args[args.indexOf(option) + 1] = value;
    const Result r = cli(settings + args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    Records records;
    // Opened for reading only and without asking a server, so the check itself cannot create the
    // journal it is looking for.
    records.open(dir.filePath("bench.INI"), QString(), Records::Access::ReadOnly);
    QCOMPARE(records.listAll(RecordFilter(), Records::Reach::LocalOnly).events.size(), 0);
}

// A server that cannot be reached: the work is done and its exit status
// kept, one line says what waits; it goes with records --sync once the
// server is there ([Records] Database of the settings file).
// A server's address in the settings file that cannot be used: what needs
// the server says what is wrong with it, not that none is set.
void TestCli::badServerAddressOfTheSettingsSaid() {
    Simulator sim;
    QVERIFY(sim.ok());
    QFile ini(sim.iniPath());
    // Adds a section to the settings that the simulator wrote, so its [Ports] entries stay.
    QVERIFY(ini.open(QIODevice::Append));
    ini.write("[Records]\nDatabase=postgresql://db/x?sslmode=bogus\n");
    ini.close();
    for (const char *action : {"--sync", "--migrate"}) {
        const Result result = cli({"--settings", sim.iniPath(), "records", action});
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err.contains("sslmode=bogus: ожидается одно из"), qPrintable(result.err));
        // An address that is wrong and one that is missing are two different things to put right.
        // Compare the rows of exitStatuses_data() without a server, where "не задан" is expected.
        QVERIFY2(!result.err.contains("не задан"), qPrintable(result.err));
    }
}

void TestCli::serverAwayWarnsOnceAndSendsLater() {
    RecordsBackend server(RecordsBackend::Kind::PostgreSQL);
    if (!server.available())
        QSKIP(qPrintable(server.why()));
    // The transducer fails as well, so the test can tell the two troubles apart: the unit decides
    // the exit status, and the server is worth a line of its own and no more.
    Simulator sim({"--no-reply", "#9"});
    QVERIFY(sim.ok());
    QTemporaryDir nowhere; // a socket folder with no server in it
    // An address by a socket folder fails at once, with no name to look up and no time to wait for
    // the network.
    const QString away = "postgresql:///vilan8?host=" + nowhere.path();

    const Result read = cli(on(sim, {"--records", away, "read"}));
    QCOMPARE(read.exitCode, 1); // the transducer's own failure, as it was
    const QStringList warnings = read.err.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(warnings.size(), 2);
    QCOMPARE(warnings[0], QString("COM1: Нет связи с прибором!"));
    QVERIFY2(warnings[1].startsWith("vilan8-cli: журнал: записей ждут отправки на сервер: 1 ("),
             qPrintable(warnings[1]));

    // The address of the real server now comes from the settings file, not from the command line,
    // so records --sync has to find it there.
    QFile ini(sim.iniPath());
    QVERIFY(ini.open(QIODevice::Append));
    ini.write(("[Records]\nDatabase=" + server.url() + "\n").toUtf8());
    ini.close();
    const Result sent = cli({"--settings", sim.iniPath(), "records", "--sync"});
    QCOMPARE(sent.exitCode, 0);
    QCOMPARE(sent.out, QString("Отправлено записей: 1\n"));
    // Run a second time it sends nothing: an event that has arrived is no longer waiting.
    QCOMPARE(cli({"--settings", sim.iniPath(), "records", "--sync"}).out,
             QString("Отправлено записей: 0\n"));
    // Looks at the server directly, past the program, to see that the event arrived with its
    // content: the failed read with the message of the transducer.
    RecordStore store;
    QVERIFY(server.open(store));
    const auto onServer = store.list(RecordFilter(), 0);
    QCOMPARE(onServer->size(), 1);
    QCOMPARE(onServer->first().kind, QString("read"));
    QCOMPARE(onServer->first().result, QString("failed"));
    QCOMPARE(onServer->first().message, QString("Нет связи с прибором!"));

    const Result listed = cli({"--settings", sim.iniPath(), "records", "--json"});
    QCOMPARE(listed.exitCode, 0);
    // The event is now in the local journal and on the server, and the list shows it once.
    QCOMPARE(QJsonDocument::fromJson(listed.out.toUtf8()).array().size(), 1);
}

void TestCli::help() {
    const Result result = cli({"--help"});
    QCOMPARE(result.exitCode, 0);
    // A plain search for words that have to be in the help. A new command or option is added here,
    // so that it cannot be forgotten in the text.
    for (const char *word : {"read",
                             "--json",
                             "write",
                             "--verify",
                             "temperature",
                             "--watch",
                             "reset",
                             "--yes",
                             "--port",
                             "--settings",
                             "--log",
                             "--help",
                             "records",
                             "--serial",
                             "--kind",
                             "--since",
                             "--until",
                             "--csv",
                             "--sync",
                             "--records",
                             ".pgpass",
                             "check",
                             "--reference-hook",
                             "--output-hook",
                             "--pdf",
                             "--auto",
                             "--adjust",
                             "--instrument-serial"})
        QVERIFY2(result.out.contains(word), word);
}

void TestCli::deviceNames_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    // The length is given because the text has a NUL inside, at which a plain C string would end:
    // "/dev/" is 5 bytes, the NUL 1 and "pts/1" another 5.
    const QByteArray nul("/dev/\0pts/1", 11);
    QTest::newRow("NUL in a [Ports] device")
            << "[Ports]\nCOM17=" + nul + "\n"
            << QStringList{"--port", "COM17", "read"} << 4
            << R"(Недопустимое имя устройства «/dev/\x00pts/1» (ключ COM17 раздела [Ports])";
    QTest::newRow("NUL in Port of [ComPort]")
            << "[ComPort]\nPort=" + nul + "\n"
            << QStringList{"read"} << 4
            << R"(«/dev/\x00pts/1» (ключ Port раздела [ComPort] файла настроек)";
    // An escape sequence that would clear a terminal. The message shows the character as \x1B, so
    // printing the name cannot act on the user's screen.
    QTest::newRow("escape in a [Ports] device")
            << QByteArray("[Ports]\nCOM2=/dev/\x1b[2Jpts\n")
            << QStringList{"--port", "COM2", "read"} << 4 << R"(в нём управляющий символ \x1B)";
    // Names from the command line are a wrong call, status 2, while the same faults in the
    // settings file give 4, as a port that cannot be opened.
    QTest::newRow("--port empty") << QByteArray() << QStringList{"--port", "", "read"} << 2
                                  << "--port «»: имя пустое";
    QTest::newRow("--port with a control character")
            << QByteArray() << QStringList{"--port", "/dev/pts/\x01", "read"} << 2
            << R"(--port «/dev/pts/\x01»: в нём управляющий символ \x01)";
    // What worked keeps working.
    QTest::newRow("a bare name") << QByteArray() << QStringList{"--port", "{bare}", "read"} << 0
                                 << "";
    QTest::newRow("a [Ports] device") << QByteArray("[Ports]\nCOM17={device}\n")
                                      << QStringList{"--port", "COM17", "read"} << 0 << "";
    QTest::newRow("an empty [Ports] entry falls back to ttyS")
            << QByteArray("[Ports]\nCOM99=\n") << QStringList{"--port", "COM99", "read"} << 4
            << "Не удалось открыть порт COM99 (/dev/ttyS98)";
}

// Refused before anything is opened, saying where the name came from; twice
// in a row, because a stale lock of the first run used to crash the second.
void TestCli::deviceNames() {
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    Simulator sim;
    QVERIFY(sim.ok());
    QTemporaryDir dir;
    // The places are filled in on the text and then turned back to UTF-8. A QString keeps a NUL
    // and control characters, so the settings reach the file as the row has them.
    const QString ini =
            writeFile(dir, "t.INI", filledIn(QString::fromUtf8(settings), sim, dir).toUtf8());
    for (QString &arg : args)
        arg = filledIn(arg, sim, dir);
    // Locks that other programs may have left are part of the list from the beginning; what counts
    // is that the runs add none.
    const QStringList locksBefore = truncatedLockFiles();
    for (int run = 1; run <= 2; ++run) {
        const Result result = cli(QStringList{"--settings", ini} + args, 10000);
        QTEST(result.exitCode, "exitCode");
        QVERIFY2(result.err.contains(error), qPrintable(result.err));
        QCOMPARE(truncatedLockFiles(), locksBefore);
    }
}

void TestCli::codesOutsideTheirDigits_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("error");
    // The text with a place for the code as it was received, so that the user sees exactly what
    // the transducer said.
    const QString compensation = "COM1: ответ на «~C»: «!%1» - нет такого режима компенсации\n";
    const QString output = "COM1: ответ на «#K»: «!%1» - нет такого типа выхода\n";
    // 3 is the window's "nothing told" and "the last item"; here no value.
    for (const char *code : {"3", "4", "x", "01", "", "5", "9", "A", "-1"})
        QTest::addRow("~C !%s", code)
                << QStringLiteral("~C=%1").arg(code) << "read" << compensation.arg(code);
    for (const char *code : {"3", "7", "255", "9", "-1", "1.5", "", "x"})
        QTest::addRow("#K !%s", code)
                << QStringLiteral("#K=%1").arg(code) << "read" << output.arg(code);
    QTest::newRow("~C !3 as JSON") << "~C=3"
                                   << "read --json" << compensation.arg("3");
    // The check starts by reading the configuration, so it has to stop there, with the same
    // message as read and before the first point.
    QTest::newRow("~C !3 before a check")
            << "~C=3"
            << "check --serial SN-7 --reference-hook=true" << compensation.arg("3");
    QTest::newRow("#K !3 before a check")
            << "#K=3"
            << "check --serial SN-7 --reference-hook=true" << output.arg("3");
    // The write is accepted and the read-back then meets the odd code. It has to end as a failed
    // read, status 1, and not as a difference, status 3.
    QTest::newRow("~C !A after a write") << "~C=A"
                                         << "write" << compensation.arg("A");
    QTest::newRow("~C !3 after a write") << "~C=3"
                                         << "write" << compensation.arg("3");
    QTest::newRow("#K !255 after a write") << "#K=255"
                                           << "write" << output.arg("255");
}

// A sound transducer answers "~C" and "#K" with one digit naming a value;
// anything else fails the read, which the journal keeps as failed, and a
// read-back with it is no match.
void TestCli::codesOutsideTheirDigits() {
    QFETCH(QString, reply);
    QFETCH(QString, command);
    QFETCH(QString, error);
    Simulator sim({"--reply", reply});
    QTemporaryDir dir;
    // A write needs a profile, whose path is known here and not in the table of rows. The other
    // commands are split at spaces, so their arguments must have none.
    const QStringList args =
            command == "write"
                    ? QStringList{"--fast", "write", writeFile(dir, "p.json", kProfile), "--verify"}
                    : QStringList{"--fast"} + command.split(' ');
    const Result result = cli(on(sim, args));
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err, error);
    QVERIFY2(!result.out.contains("совпадает") && !result.out.contains("format") &&
                     !result.out.contains("Тип выхода"),
             qPrintable(result.out));
    const QList<RecordEvent> reads = journal(sim, "read");
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads.first().result, QString("failed"));
    // The journal holds the message without the port's name and the line ending; put together
    // again they must give the text on the screen.
    QCOMPARE("COM1: " + reads.first().message + "\n", error);
    // A half-understood configuration is not recorded, though the other parameters were read well.
    QVERIFY(reads.first().after.isEmpty());
}

void TestCli::filesAreReadWithinALimit_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("write /dev/zero") << QStringList{"write", "/dev/zero"}
                                     << "профиль /dev/zero не читается: это устройство, а не файл";
    QTest::newRow("write /dev/urandom") << QStringList{"write", "/dev/urandom"}
                                        << "профиль /dev/urandom не читается: это устройство";
    // The simulator's own pseudo-terminal: a device that would wait for ever for input that does
    // not come.
    QTest::newRow("write a terminal") << QStringList{"write", "{device}"} << "это устройство";
    QTest::newRow("write a folder") << QStringList{"write", "{dir}"} << "это папка, а не файл";
    QTest::newRow("write a profile over 1 MiB") << QStringList{"write", "{dir}/long.json"}
                                                << "long.json не читается: файл больше 1 МиБ";
    QTest::newRow("--settings /dev/zero")
            << QStringList{"--settings", "/dev/zero", "read"}
            << "файл настроек /dev/zero не читается: это устройство, а не файл";
    QTest::newRow("--settings over 64 MiB") << QStringList{"--settings", "{dir}/long.INI", "read"}
                                            << "long.INI не читается: файл больше 64 МиБ";
}

// Devices, folders and overlong files are refused at once with a message
// naming the file, before anything is sent.
void TestCli::filesAreReadWithinALimit() {
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    Simulator sim;
    QTemporaryDir dir;
    // A profile of spaces just over the limit; the settings file is sparse.
    writeFile(dir, "long.json", kProfile + QByteArray(1024 * 1024, ' '));
    QFile ini(dir.filePath("long.INI"));
    // One byte over 64 MiB. resize() sets the length without writing the content, so the file is
    // made quickly and takes next to no room on common Linux file systems.
    QVERIFY(ini.open(QIODevice::WriteOnly) && ini.resize(64 * 1024 * 1024 + 1));
    ini.close();
    for (QString &arg : args)
        arg = filledIn(arg, sim, dir);
    // The rows about the settings bring their own --settings; the others get the simulator's, so
    // that they would reach it if the file were accepted.
    if (args.first() != "--settings")
        args = QStringList{"--settings", sim.iniPath()} + args;
    QElapsedTimer clock;
    clock.start();
    const Result result = cli(args, 10000);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(error), qPrintable(result.err));
    // /dev/zero and /dev/urandom have no end. A program that began to read them would use up its
    // time and memory, so a quick answer is part of what is tested.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(sim.received(), QStringList());
}

void TestCli::profileFromAPipe_data() {
    QTest::addColumn<QString>("shell");
    // The shell finds the program and the profile in its environment and the common options in
    // "$@", so paths with spaces need no further care.
    QTest::newRow("write /dev/stdin") << R"("$CLI" "$@" write /dev/stdin < "$PROFILE")";
    QTest::newRow("write <(...)") << R"("$CLI" "$@" write <(cat "$PROFILE"))";
}

// Pipes are read too: a profile made by another program needs no file.
void TestCli::profileFromAPipe() {
    QFETCH(QString, shell);
    Simulator sim;
    QTemporaryDir dir;
    QProcess process;
    QProcessEnvironment env = withoutDisplay();
    env.insert("CLI", VILAN8_CLI_PATH);
    env.insert("PROFILE", writeFile(dir, "p.json", kProfile));
    process.setProcessEnvironment(env);
    // With -c, the first argument after the script becomes $0, here "bash", and the rest becomes
    // "$@". It has to be bash, since plain sh does not know the form <(...).
    process.start("bash", QStringList{"-c", shell, "bash"} + on(sim, {"--fast"}));
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    // The seven writes, beginning with the first: the profile has come through the pipe whole.
    QCOMPARE(sim.received().size(), 7);
    QCOMPARE(sim.received().first(), QString("~2\\r\\n"));
}

// A transducer that reports more decimals than the window shows: the
// profile keeps them, the write sends them as its patterns allow, and the
// read-back compares at those patterns.
void TestCli::readJsonThenWriteVerifyReproducesTheUnit() {
    // The simulator gives these replies whatever is written to it. The unit therefore still
    // reports 1000.555 after "$N1000.56", and the read-back can match only if both sides are
    // rounded to the same pattern.
    Simulator sim({"--reply", "$H=-100.55", "--reply", "$M=1000.555", "--reply", "#9=0.255",
                   "--reply", "#8=1.2345"});
    QTemporaryDir dir;
    const Result read = cli(on(sim, {"--fast", "read", "--json"}));
    QCOMPARE(read.exitCode, 0);
    const QJsonObject object = QJsonDocument::fromJson(read.out.toUtf8()).object();
    QCOMPARE(object.value("workingMin").toDouble(), -100.55);
    QCOMPARE(object.value("workingMax").toDouble(), 1000.555);
    QCOMPARE(object.value("breakLevel").toDouble(), 25.5);
    QCOMPARE(object.value("coldJunctionCorrection").toDouble(), 1.2345);
    // Looked up in the text, because the comparison of doubles above allows for a small
    // difference. The unit reports the fraction 0.255, and the profile must say 25.5 and not a
    // longer figure left by the conversion to percent.
    QVERIFY2(read.out.contains("\"breakLevel\": 25.5,"), qPrintable(read.out));

    const Result written = cli(on(
            sim, {"--fast", "write", writeFile(dir, "unit.json", read.out.toUtf8()), "--verify"}));
    QCOMPARE(written.exitCode, 0);
    QVERIFY(written.out.contains("совпадает"));
    // The first seven commands are the read, the next seven the write. Each parameter has its own
    // number of decimals: 0.255 goes out as 0.3, 1.2345 as 1.235 and 1000.555 as 1000.56, while
    // -100.55 fits as it is.
    QCOMPARE(sim.received().mid(7, 7),
             QStringList({"~1\\r\\n", "$91.235\\r\\n", "$G0.3\\r\\n", "$700\\r\\n",
                          "$L-100.55\\r\\n", "$N1000.56\\r\\n", "$K0\\r\\n"}));
    // What the patterns round is said, and nothing else.
    QCOMPARE(written.err, QString("COM1: внимание: workingMax 1000.555 записывается как 1000.56\n"
                                  "COM1: внимание: breakLevel 25.5 записывается как 30\n"
                                  "COM1: внимание: coldJunctionCorrection 1.2345 записывается "
                                  "как 1.235\n"));
}

void TestCli::logThatCannotBeWritten_data() {
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QString>("summary");
    const QString full = "журнал /dev/full не записывается: ";
    QTest::newRow("one port") << QStringList() << 1 << 6 << QStringList{"COM1: " + full} << "";
    // Both units were read, and yet the summary counts two failures: a port whose log is lost is
    // not counted as done.
    QTest::newRow("two ports, each says so")
            << QStringList() << 2 << 6 << QStringList{"COM1: " + full, "COM2: " + full}
            << "Итого: выполнено 0, с ошибкой 2\n";
    // Two troubles on one port: both are said, and the status is that of the log, 6, and not the 1
    // of the transducer.
    QTest::newRow("the transducer failed too")
            << QStringList{"--no-reply", "#9"} << 1 << 6
            << QStringList{"COM1: " + full, "COM1: Нет связи с прибором!"} << "";
}

// A full disk under the log is said once a port, the command runs to its
// end, and the run ends with 6.
void TestCli::logThatCannotBeWritten() {
    QFETCH(QStringList, simOptions);
    QFETCH(int, ports);
    QFETCH(QStringList, errors);
    QFETCH(QString, summary);
    // The second simulator is there in the rows with one port too, as the settings name it; it is
    // simply not used.
    Simulator first(simOptions), second(simOptions);
    QTemporaryDir dir;
    const QString ini = writeFile(dir, "t.INI",
                                  QStringLiteral("[Ports]\nCOM1=%1\nCOM2=%2\n")
                                          .arg(first.device(), second.device())
                                          .toUtf8());
    QStringList args{"--settings", ini, "--log", "/dev/full", "--fast"};
    for (int p = 1; p <= ports; ++p)
        args << "--port" << QStringLiteral("COM%1").arg(p);
    const Result result = cli(args + QStringList{"read"});
    QTEST(result.exitCode, "exitCode");
    // The read makes 14 log lines a port, and the failure to write them must be said once and not
    // 14 times.
    QCOMPARE(result.err.count('\n'), errors.size());
    for (const QString &error : errors)
        QVERIFY2(result.err.contains(error), qPrintable(result.err));
    if (!summary.isEmpty())
        QVERIFY2(result.out.endsWith(summary), qPrintable(result.out));
    // The configuration is still printed in full, so a full disk under the log does not cost the
    // result.
    if (simOptions.isEmpty())
        QVERIFY(result.out.contains("Тип выхода: 0 - 10 В"));

    // A log that cannot be opened stays a wrong call: nothing is sent.
    const Result folder = cli({"--settings", ini, "--log", dir.path(), "--port", "COM1", "read"});
    QCOMPARE(folder.exitCode, 2);
    QVERIFY2(folder.err.contains("журнал " + dir.path() + " не открывается"),
             qPrintable(folder.err));
}

// The journal cannot take the run's event: it waits beside the journal, the
// run's status stays, and the next run brings it in. With nowhere to keep
// it, the event is printed whole and the status is 7.
void TestCli::eventsTheJournalCannotTake() {
    Simulator sim;
    QVERIFY(sim.ok());
    const QDir folder = QFileInfo(sim.iniPath()).dir();
    const QString journalFile = folder.filePath("vilan8-records.sqlite");
    const QString waiting = folder.filePath("vilan8-records-waiting.jsonl");
    // A folder where the journal's file should be. The journal can then be neither opened nor
    // created, and this works for a user with full rights as well, unlike taking away permissions.
    QVERIFY(QDir().mkpath(journalFile));
    Result run = cli(on(sim, {"--fast", "read"}));
    QCOMPARE(run.exitCode, 0);
    // The message names the file in which the event was kept, with the separators of the platform.
    QVERIFY2(run.err.contains("оно сохранено в " + QDir::toNativeSeparators(waiting)),
             qPrintable(run.err));
    // Listed while the journal still cannot be read, marked as waiting.
    const Result listed = cli({"--settings", sim.iniPath(), "records"});
    // The list is not complete, so the status is 7 even though the waiting event is shown. Its
    // mark stands at the start of the line.
    QCOMPARE(listed.exitCode, 7);
    QVERIFY2(listed.out.startsWith("[ждёт записи в журнал] ") && listed.out.count('\n') == 1,
             qPrintable(listed.out));
    QVERIFY2(listed.err.contains("показаны только события, ждущие записи в журнал"),
             qPrintable(listed.err));
    // With the folder gone the program can create its journal, and the next run does so.
    QVERIFY(QDir(journalFile).removeRecursively());
    QCOMPARE(cli(on(sim, {"--fast", "read"})).exitCode, 0);
    // The read that waited and the one just made. The waiting file is gone after that, or the
    // event would be brought in again.
    QCOMPARE(journal(sim, "read").size(), 2);
    QVERIFY(!QFileInfo::exists(waiting));

    // Neither beside the journal nor in the state folder.
    QVERIFY(QFile::rename(journalFile, journalFile + ".kept"));
    QVERIFY(QDir().mkpath(journalFile + "/x"));
    QVERIFY(QDir().mkpath(waiting));
    // An ordinary file is given as the state folder, so nothing can be created below it. With
    // that, the last place for the event is closed as well.
    const QString state = folder.filePath("state-is-a-file");
    QVERIFY(QFile(state).open(QIODevice::WriteOnly));
    // Changes the environment of this process, from which the next run takes its own. It is taken
    // back straight after the run and before the checks, which may leave the function early.
    qputenv("XDG_STATE_HOME", state.toLocal8Bit());
#ifdef Q_OS_WIN
    // Windows' own folder for it heeds no variable: a folder in the file's place.
    const QString stateFile = WaitingEvents(journalFile).places().last();
    QVERIFY(QDir().mkpath(stateFile));
    // Runs when the function is left, also after a failed check. The folder is outside the test's
    // own temporary ones and would otherwise stay on the machine.
    auto unblock = qScopeGuard([stateFile] { QDir(stateFile).removeRecursively(); });
#endif
    run = cli(on(sim, {"--fast", "read"}));
    qunsetenv("XDG_STATE_HOME");
    // Here the status does change, unlike in the first part: the event is kept nowhere. Its full
    // JSON on standard error is the last copy, from which it can be restored by hand.
    QCOMPARE(run.exitCode, 7);
    QVERIFY2(run.err.contains("Событие потеряно") && run.err.contains("\"kind\":\"read\"") &&
                     run.err.contains("событий потеряно: 1"),
             qPrintable(run.err));
}

// Builds main() with a QCoreApplication, so the tests need no display, as the program they run
// needs none.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
