// Files the command line keeps for itself (the journal, the bench file, the
// events waiting beside the journal) put in place as a pipe or a device: each
// refused in bounded time, naming the file. And stop requests (SIGTERM,
// SIGINT) that end the waits the program makes on files the user names.
#include "simulator.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Result {
    int exitCode = -1; // -1: killed, or did not end
    QString out;
    QString err;
};

QProcessEnvironment environmentIn(const QTemporaryDir &dir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        env.remove(name);
    // The second place of waiting events, the test's own.
    env.insert("XDG_STATE_HOME", dir.filePath("state"));
    return env;
}

// Generous: a refusal comes at once; a run that waits on the file never ends.
Result cli(const QTemporaryDir &dir, const QStringList &args) {
    QProcess process;
    process.setProcessEnvironment(environmentIn(dir));
    process.start(VILAN8_CLI_PATH, args);
    Result result;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        result.err = "did not end";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// A pipe nobody writes, or a link to a device, at path.
bool plant(const QString &path, const QString &kind) {
    const QByteArray name = QFile::encodeName(path);
    if (kind == "pipe")
        return ::mkfifo(name.constData(), 0600) == 0;
    return QFile::link(kind, path);
}

QString kindText(const QString &kind) {
    return kind == "pipe" ? "это канал, а не файл" : "это устройство, а не файл";
}

QString procFile(qint64 pid, const char *name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed()
                                          : QString();
}

// The process waits in the open of a pipe for its other end: not in one of
// the opens of its start (its libraries), before it takes stop requests.
bool waitsForAPipe(qint64 pid) {
    const QString channel = procFile(pid, "wchan");
    if (channel != "0" && !channel.isEmpty())
        return channel == "wait_for_partner";
    // A kernel that does not say: in an openat (257) at least.
    return procFile(pid, "syscall").startsWith("257 ");
}

} // namespace

class TestOwnedFiles : public QObject {
    Q_OBJECT
private slots:
    void ownedFileThatIsNoFile_data();
    void ownedFileThatIsNoFile();
    void waitingFileThatIsNoFile_data();
    void waitingFileThatIsNoFile();
    void stopDuringAWaitOnAFile_data();
    void stopDuringAWaitOnAFile();
    void stopDuringAHook_data();
    void stopDuringAHook();
};

void TestOwnedFiles::ownedFileThatIsNoFile_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("fails"); // or only says so
    const QString bench = "vilan8-bench.json";
    const QString journal = "vilan8-records.sqlite";
    const QString waiting = "vilan8-records-waiting.jsonl";
    for (const QString kind : {"pipe", "/dev/null", "/dev/zero"}) {
        const QByteArray name = kind == "pipe" ? QByteArray("a pipe") : kind.toUtf8();
        const char *k = name.constData();
        QTest::addRow("check, the bench file %s", k) << bench << kind << "check" << true;
        QTest::addRow("check, the journal %s", k) << journal << kind << "check" << true;
        QTest::addRow("records, the journal %s", k) << journal << kind << "records" << true;
        QTest::addRow("records --verify, the journal %s", k)
                << journal << kind << "records --verify" << true;
        QTest::addRow("standards list, the journal %s", k)
                << journal << kind << "standards list" << true;
        // Listed with the journal's events, then said.
        QTest::addRow("records, the waiting file %s", k) << waiting << kind << "records" << false;
        QTest::addRow("records --verify, the waiting file %s", k)
                << waiting << kind << "records --verify" << false;
    }
}

// Refused, not waited on: the run ends, fails, and names the file and what
// it is. What stands there is left as it is.
void TestOwnedFiles::ownedFileThatIsNoFile() {
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, command);
    QFETCH(bool, fails);
    QTemporaryDir dir;
    Simulator sim;
    QVERIFY(sim.ok());
    const QString folder = QFileInfo(sim.iniPath()).absolutePath();
    const QString path = folder + "/" + file;
    QVERIFY(plant(path, kind));
    QStringList args{"--settings", sim.iniPath()};
    if (command == "check")
        args << "--port"
             << "COM1"
             << "--fast"
             << "check"
             << "--serial"
             << "SN-7"
             << "--reference-hook"
             << "true"
             << "--tolerance"
             << "0.2%"
             << "--points"
             << "100"
             << "--samples"
             << "1";
    else
        args << command.split(' ');
    const Result result = cli(dir, args);
    QVERIFY2(fails ? result.exitCode > 0 : result.exitCode >= 0, qPrintable(result.err));
    QVERIFY2(result.err.contains(path) && result.err.contains(kindText(kind)),
             qPrintable(result.err));
    QCOMPARE(QFileInfo(path).isFile(), false);
    if (kind != "pipe")
        QCOMPARE(QFileInfo(path).symLinkTarget(), kind);
}

void TestOwnedFiles::waitingFileThatIsNoFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("bothPlaces");
    for (const QString kind : {"pipe", "/dev/null", "/dev/zero"}) {
        const QString k = kind == "pipe" ? "a pipe" : kind;
        QTest::addRow("beside the journal, %s", qPrintable(k)) << kind << false;
        QTest::addRow("both places, %s", qPrintable(k)) << kind << true;
    }
}

// A journal that cannot be opened leaves its events to the file beside it,
// or else to the user's state folder. One of them no file: the append is
// refused at once, and the event goes to the other. Both: the run says so,
// naming each, and ends.
void TestOwnedFiles::waitingFileThatIsNoFile() {
    QFETCH(QString, kind);
    QFETCH(bool, bothPlaces);
    QTemporaryDir dir;
    Simulator sim;
    QVERIFY(sim.ok());
    const QString folder = QFileInfo(sim.iniPath()).absolutePath();
    const QString journal = folder + "/vilan8-records.sqlite";
    QVERIFY(plant(journal, "pipe"));
    const QString beside = folder + "/vilan8-records-waiting.jsonl";
    QVERIFY(plant(beside, kind));
    QVERIFY(QDir().mkpath(dir.filePath("state/vilan8-configurator")));
    const QString key =
            QCryptographicHash::hash(journal.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString state = dir.filePath("state/vilan8-configurator/waiting-" + key + ".jsonl");
    if (bothPlaces)
        QVERIFY(plant(state, kind));

    const Result result =
            cli(dir, {"--settings", sim.iniPath(), "--port", "COM1", "--fast", "read"});
    QVERIFY2(result.exitCode >= 0, qPrintable(result.err));
    if (bothPlaces) {
        QVERIFY2(result.exitCode > 0, qPrintable(result.err));
        for (const QString &place : {beside, state})
            QVERIFY2(result.err.contains(place + ": " + kindText(kind)), qPrintable(result.err));
        return;
    }
    QVERIFY2(result.err.contains("сохранено в " + state), qPrintable(result.err));
    QFile events(state);
    QVERIFY(events.open(QIODevice::ReadOnly));
    QVERIFY(events.readAll().contains("\"kind\":\"read\""));
}

void TestOwnedFiles::stopDuringAWaitOnAFile_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("option");
    QTest::newRow("SIGTERM, --settings") << int(SIGTERM) << "--settings";
    QTest::newRow("SIGINT, --settings") << int(SIGINT) << "--settings";
    QTest::newRow("SIGTERM, --log") << int(SIGTERM) << "--log";
}

// A file the user names may be a pipe, and the run waits for its other
// end; a stop request ends that wait, as it ends a run.
void TestOwnedFiles::stopDuringAWaitOnAFile() {
    QFETCH(int, signal);
    QFETCH(QString, option);
    QTemporaryDir dir;
    Simulator sim;
    QVERIFY(sim.ok());
    const QString pipe = dir.filePath("pipe");
    QVERIFY(plant(pipe, "pipe"));
    QProcess process;
    process.setProcessEnvironment(environmentIn(dir));
    const QStringList args = option == "--settings"
                                     ? QStringList{"--settings", pipe, "--port", "COM1", "read"}
                                     : QStringList{"--settings", sim.iniPath(), "--log", pipe,
                                                   "--port",     "COM1",        "read"};
    process.start(VILAN8_CLI_PATH, args);
    QVERIFY(process.waitForStarted());
    // In the open of the pipe, where nothing else would end it.
    QTRY_VERIFY_WITH_TIMEOUT(waitsForAPipe(process.processId()), 20000);
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QString("vilan8-cli: прервано\n"));
    QCOMPARE(sim.received(), QStringList());
}

void TestOwnedFiles::stopDuringAHook_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// A bench command that does not return (a calibrator that hangs): a stop
// request ends the check, and the command with it, long before its time-out.
void TestOwnedFiles::stopDuringAHook() {
    QFETCH(int, signal);
    QTemporaryDir dir;
    Simulator sim;
    QVERIFY(sim.ok());
    const QString pidFile = dir.filePath("hook.pid");
    QProcess process;
    process.setProcessEnvironment(environmentIn(dir));
    process.start(VILAN8_CLI_PATH,
                  {"--settings", sim.iniPath(), "--port", "COM1", "--fast", "check", "--serial",
                   "SN-7", "--reference-hook",
                   QString("sh -c 'echo $$ > \"%1\"; exec sleep 300'").arg(pidFile),
                   "--tolerance", "0.2%", "--points", "100", "--samples", "1"});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 20000);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t hook = pid_t(file.readAll().trimmed().toInt());
    QVERIFY(hook > 0);
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains("COM1: прервано"), qPrintable(err));
    QTRY_VERIFY_WITH_TIMEOUT(::kill(hook, 0) != 0, 20000);
}

QTEST_GUILESS_MAIN(TestOwnedFiles)
#include "tst_ownedfiles.moc"
