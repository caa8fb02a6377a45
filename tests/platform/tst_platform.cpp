// The platform layer as the program uses it, the same on Linux and on
// Windows: file kinds and the opening of files the program keeps, durable
// writes, the account, stop requests, the console's input, the exit without
// unwinding. What runs in a process of its own runs in this program again,
// started with a --child= argument.
#include "platform/account.h"
#include "platform/console.h"
#include "platform/devicename.h"
#include "platform/filekind.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/processtree.h"
#include "platform/stoprequests.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#endif
#include <cstdlib>
#include <memory>

namespace {

// What a child does, by the name after --child=.
int runChild(const QString &what) {
    if (what == "account") {
        std::printf("%s", systemAccountName().toUtf8().constData());
        return 0;
    }
    if (what == "exit") {
        // Neither this destructor nor the handler at exit may run.
        struct Loud {
            ~Loud() { std::fputs("unwound\n", stderr); }
        } loud;
        std::atexit([] { std::fputs("at exit\n", stderr); });
        exitAtOnce(7);
    }
    if (what == "sleep") {
        QThread::sleep(300);
        return 0;
    }
    if (what == "tree") {
        // A process of its own, whose id it says, then waits.
        QProcess sleeper;
        sleeper.start(QCoreApplication::applicationFilePath(), {"--child=sleep"});
        if (!sleeper.waitForStarted())
            return 4;
        ConsoleOutput(ConsoleOutput::Stream::Output)
                .write(QByteArray::number(sleeper.processId()) + "\n");
        sleeper.waitForFinished(-1);
        return 0;
    }
    if (what == "output") {
        ConsoleOutput out(ConsoleOutput::Stream::Output);
        ConsoleOutput err(ConsoleOutput::Stream::Error);
        QTextStream(&out) << QString::fromUtf8("Годен: №1 ±0,2 °C") << Qt::endl;
        QTextStream(&err) << QString::fromUtf8("прервано") << Qt::endl;
        return 0;
    }
    if (what == "input") {
        // Every byte that comes, then "end", as they are (C's stdout would
        // turn a line end into CR LF on Windows).
        ConsoleInput input;
        ConsoleOutput out(ConsoleOutput::Stream::Output);
        QObject::connect(&input, &ConsoleInput::received,
                         [&out](const QByteArray &bytes) { out.write(bytes); });
        QObject::connect(&input, &ConsoleInput::endReached, [&out] {
            out.write("end");
            QCoreApplication::exit(0);
        });
        return QCoreApplication::exec();
    }
    if (what == "listening" || what == "waiting" || what == "unheard") {
        // "ready" once a request would be taken; the exit status says how
        // the request was.
        StopRequests *stop = StopRequests::install(9, "stopped at once\n");
        if (!stop)
            return 2;
        if (what != "unheard")
            QObject::connect(stop, &StopRequests::requested, [] { QCoreApplication::exit(5); });
        std::unique_ptr<StopRequests::Wait> wait;
        if (what == "waiting")
            wait = std::make_unique<StopRequests::Wait>();
        ConsoleOutput(ConsoleOutput::Stream::Output).write("ready\n");
        return QCoreApplication::exec();
    }
    return 3;
}

bool alive(qint64 pid) {
#ifdef Q_OS_WIN
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
#else
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
#endif
}

QProcess *startChild(const QString &what, QObject *parent) {
    auto *process = new QProcess(parent);
    process->start(QCoreApplication::applicationFilePath(), {"--child=" + what});
    return process;
}

} // namespace

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void fileKinds_data();
    void fileKinds();
    void openRegularFileKeepsTheMode_data();
    void openRegularFileKeepsTheMode();
    void syncedBytesAreInTheFile();
    void accountIsNotTheEnvironment();
    void exitAtOnceUnwindsNothing();
    void consoleInputComesWhole();
    void redirectedOutputIsUtf8();
    void stopRequests_data();
    void stopRequests();
    void processTreeEndsTheProcessesItsHeadStarted();
    void comPortDevices_data();
    void comPortDevices();
    void systemFolders_data();
    void systemFolders();
};

void TestPlatform::fileKinds_data() {
    QTest::addColumn<QString>("path"); // {dir}: the test's folder
    QTest::addColumn<FileKind>("kind");
    QTest::addColumn<QString>("refusal"); // of openRegularFile; empty: opened
    QTest::newRow("a regular file") << "{dir}/file.txt" << FileKind::Regular << "";
    QTest::newRow("a folder") << "{dir}" << FileKind::Folder << "это папка, а не файл";
    QTest::newRow("nothing, opened for reading") << "{dir}/none" << FileKind::Missing << "*";
}

// What stands at a path, and what openRegularFile makes of it.
void TestPlatform::fileKinds() {
    QFETCH(QString, path);
    QFETCH(FileKind, kind);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    QFile made(dir.filePath("file.txt"));
    QVERIFY(made.open(QIODevice::WriteOnly) && made.write("bytes") == 5);
    made.close();
    path.replace("{dir}", dir.path());

    QCOMPARE(fileKindAt(path), kind);
    QFile file;
    QString why;
    const bool opened = openRegularFile(file, path, QIODevice::ReadOnly, &why);
    QCOMPARE(opened, refusal.isEmpty());
    if (opened) {
        QCOMPARE(fileKindOf(file), FileKind::Regular);
        QCOMPARE(file.readAll(), QByteArray("bytes"));
    } else if (refusal != "*") {
        QCOMPARE(why, refusal);
    } else {
        QVERIFY(!why.isEmpty());
    }
}

void TestPlatform::openRegularFileKeepsTheMode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("after"); // the file after "new" is written
    QTest::newRow("append") << int(QIODevice::WriteOnly | QIODevice::Append)
                            << QByteArray("oldnew");
    QTest::newRow("write") << int(QIODevice::WriteOnly) << QByteArray("new");
    QTest::newRow("read and write") << int(QIODevice::ReadWrite) << QByteArray("new");
}

// Opened as QFile would open it by name: an append keeps what is there, a
// write replaces it. A file that is not there yet is made.
void TestPlatform::openRegularFileKeepsTheMode() {
    QFETCH(int, mode);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    for (const bool existing : {true, false}) {
        const QString path = dir.filePath(existing ? "old" : "made");
        if (existing) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        }
        QFile file;
        QString why;
        QVERIFY2(openRegularFile(file, path, QIODevice::OpenMode(mode), &why), qPrintable(why));
        QCOMPARE(file.write("new"), 3);
        file.close();
        QFile back(path);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), existing ? after : QByteArray("new"));
    }
}

void TestPlatform::syncedBytesAreInTheFile() {
    QTemporaryDir dir;
    QFile file;
    QString why;
    QVERIFY(openRegularFile(file, dir.filePath("f"), QIODevice::WriteOnly | QIODevice::Append,
                            &why));
    QCOMPARE(file.write("line\n"), 5);
    QVERIFY(syncToDisk(file));
    QFile back(dir.filePath("f"));
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.readAll(), QByteArray("line\n"));
}

// The operator of the journal's events: the environment's names, which
// anyone may set, change nothing.
void TestPlatform::accountIsNotTheEnvironment() {
    QStringList names;
    for (const bool forged : {false, true}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (forged) {
            for (const char *name : {"USER", "USERNAME", "LOGNAME"})
                env.insert(name, "mallory");
        }
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--child=account"});
        QVERIFY(child.waitForFinished(20000));
        names.append(QString::fromUtf8(child.readAllStandardOutput()));
    }
    QVERIFY(!names.first().isEmpty());
    QCOMPARE(names.last(), names.first());
    QVERIFY(names.first() != "mallory");
}

void TestPlatform::exitAtOnceUnwindsNothing() {
    QProcess *child = startChild("exit", this);
    QVERIFY(child->waitForFinished(20000));
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), 7);
    QCOMPARE(child->readAllStandardError(), QByteArray());
}

// Bytes as they come over several writes, lines ended by LF, and the end
// once input closes.
void TestPlatform::consoleInputComesWhole() {
    QProcess *child = startChild("input", this);
    QVERIFY(child->waitForStarted());
#ifdef Q_OS_WIN
    child->write("first line\r\n"); // a line end of Windows comes as LF
#else
    child->write("first line\n");
#endif
    QByteArray got;
    QTRY_COMPARE_WITH_TIMEOUT((got += child->readAllStandardOutput()), QByteArray("first line\n"),
                              20000);
    child->write("second");
    child->closeWriteChannel();
    QVERIFY(child->waitForFinished(20000));
    QCOMPARE(child->exitCode(), 0);
    QCOMPARE(child->readAllStandardOutput(), QByteArray("secondend"));
}

// Redirected, the text is UTF-8 without a BOM, on Windows too.
void TestPlatform::redirectedOutputIsUtf8() {
    QProcess *child = startChild("output", this);
    QVERIFY(child->waitForFinished(20000));
    QCOMPARE(child->exitCode(), 0);
    QCOMPARE(child->readAllStandardOutput(), QByteArray("Годен: №1 ±0,2 °C\n"));
    QCOMPARE(child->readAllStandardError(), QByteArray("прервано\n"));
}

void TestPlatform::stopRequests_data() {
    QTest::addColumn<QString>("child");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("heard in the event loop") << "listening" << 5 << QByteArray();
    QTest::newRow("during a wait, at once") << "waiting" << 9 << QByteArray("stopped at once\n");
    QTest::newRow("nothing listens, at once") << "unheard" << 9 << QByteArray("stopped at once\n");
}

// A request (SIGTERM; on Windows the console's Ctrl+Break) reaches what
// listens, or ends the process with the status and message given.
void TestPlatform::stopRequests() {
    QFETCH(QString, child);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, err);
    auto *process = new QProcess(this);
#ifdef Q_OS_WIN
    // A group of its own, which Ctrl+Break can be sent to alone.
    process->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= CREATE_NEW_PROCESS_GROUP;
    });
#endif
    process->start(QCoreApplication::applicationFilePath(), {"--child=" + child});
    QTRY_VERIFY_WITH_TIMEOUT(process->canReadLine(), 20000);
    QCOMPARE(process->readLine(), QByteArray("ready\n"));
#ifdef Q_OS_WIN
    if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, DWORD(process->processId()))) {
        process->kill();
        process->waitForFinished(20000);
        QSKIP("No console shared with the child to send Ctrl+Break through (Wine, or no console)");
    }
#else
    process->terminate();
#endif
    QVERIFY(process->waitForFinished(20000));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), exitCode);
    QCOMPARE(process->readAllStandardError(), err);
}

// A command's own processes go with it (a process group, a Job object).
void TestPlatform::processTreeEndsTheProcessesItsHeadStarted() {
    ProcessTree tree;
    QProcess head;
    tree.prepare(head);
    head.start(QCoreApplication::applicationFilePath(), {"--child=tree"});
    QVERIFY(head.waitForStarted());
    tree.started(head);
    QTRY_VERIFY_WITH_TIMEOUT(head.canReadLine(), 20000);
    const qint64 sleeper = head.readLine().trimmed().toLongLong();
    QVERIFY(sleeper > 0 && alive(sleeper));
    tree.kill();
    QVERIFY(head.waitForFinished(20000));
    QTRY_VERIFY_WITH_TIMEOUT(!alive(sleeper), 20000);
}

void TestPlatform::comPortDevices_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("device");
#ifdef Q_OS_WIN
    QTest::newRow("COM1") << 1 << "COM1";
    QTest::newRow("COM9") << 9 << "COM9";
    QTest::newRow("COM10") << 10 << "\\\\.\\COM10";
    QTest::newRow("COM256") << 256 << "\\\\.\\COM256";
#else
    QTest::newRow("COM1") << 1 << "/dev/ttyS0";
    QTest::newRow("COM10") << 10 << "/dev/ttyS9";
#endif
}

void TestPlatform::comPortDevices() {
    QFETCH(int, number);
    QTEST(comPortDevice(number), "device");
#ifdef Q_OS_WIN
    QVERIFY(!portMapApplies());
#else
    QVERIFY(portMapApplies());
#endif
}

void TestPlatform::systemFolders_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("system");
#ifdef Q_OS_WIN
    QTest::newRow("Program Files") << qEnvironmentVariable("ProgramFiles") + "/Vilan8" << true;
    QTest::newRow("Windows' own") << qEnvironmentVariable("SystemRoot") + "/System32" << true;
    QTest::newRow("the user's") << QDir::homePath() + "/Vilan8" << false;
#else
    QTest::newRow("/usr/bin") << "/usr/bin" << true;
    QTest::newRow("/usr/local/bin/") << "/usr/local/bin/" << true;
    QTest::newRow("/opt/vilan8/bin") << "/opt/vilan8/bin" << true;
    QTest::newRow("/usrlocal/bin") << "/usrlocal/bin" << false;
    QTest::newRow("the user's") << QDir::homePath() + "/vilan8" << false;
#endif
    QTest::newRow("this test's") << QCoreApplication::applicationDirPath() << false;
}

void TestPlatform::systemFolders() {
    QFETCH(QString, folder);
    QTEST(isSystemFolder(folder), "system");
    // The user's folders are never empty or relative.
    for (const QString &own : {userStateFolder(), userConfigFolder()}) {
        QVERIFY(!own.isEmpty());
        QVERIFY(QDir::isAbsolutePath(own));
    }
}

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (first.startsWith("--child="))
        return runChild(first.mid(8));
    TestPlatform test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_platform.moc"
