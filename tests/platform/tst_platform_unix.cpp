// What the platform layer does on Linux only: pipes, devices and sockets
// where a file should be, the process group of a command, the user's state
// and runtime folders.
#include "platform/filekind.h"
#include "platform/folders.h"
#include "platform/processtree.h"
#include "platform/wholefile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Something of a kind at path: "pipe", "socket", or a link to a device.
bool plant(const QString &path, const QString &kind) {
    const QByteArray name = QFile::encodeName(path);
    if (kind == "pipe")
        return ::mkfifo(name.constData(), 0600) == 0;
    if (kind == "socket") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Zeroed, so that the path copied in without its terminator still ends in a zero byte.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The >= keeps a byte for that terminator: with Linux's 108-byte sun_path, a name of 107
        // bytes is the longest that fits.
        if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
            return false;
        std::copy_n(name.constData(), name.size(), address.sun_path);
        // Binding alone makes the socket's entry in the file system; nobody has to listen. Closing
        // the descriptor does not remove the entry, so the path still names a socket afterwards.
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    }
    // Any other kind is the target of a symbolic link, so for "/dev/null" the test expects the
    // kind of what the link leads to.
    return QFile::link(kind, path);
}

// Signal 0 is not delivered, it only asks whether the process exists. EPERM also means that it
// does, so ESRCH alone counts as gone. A process that has ended but is not yet reaped still counts
// as alive.
bool alive(qint64 pid) {
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

class TestPlatformUnix : public QObject {
    Q_OBJECT
private slots:
    void notRegularFilesAreRefusedUnwaited_data();
    void notRegularFilesAreRefusedUnwaited();
    void aPipeTheUserNamesIsRead();
    void processTreeEndsWhatTheCommandStarted();
    void stateFolder_data();
    void stateFolder();
    void runtimeFolder_data();
    void runtimeFolder();
};

void TestPlatformUnix::notRegularFilesAreRefusedUnwaited_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<FileKind>("expected");
    QTest::addColumn<int>("mode");
    // The modes travel as int columns; the test turns them back into an OpenMode.
    const int read = int(QIODevice::ReadOnly);
    const int append = int(QIODevice::WriteOnly | QIODevice::Append);
    QTest::newRow("a pipe, to read") << "pipe" << FileKind::Pipe << read;
    QTest::newRow("a pipe, to append") << "pipe" << FileKind::Pipe << append;
    QTest::newRow("/dev/null, to read") << "/dev/null" << FileKind::Device << read;
    QTest::newRow("/dev/null, to append") << "/dev/null" << FileKind::Device << append;
    QTest::newRow("/dev/zero, to read") << "/dev/zero" << FileKind::Device << read;
    QTest::newRow("/dev/zero, to append") << "/dev/zero" << FileKind::Device << append;
    QTest::newRow("a socket, to read") << "socket" << FileKind::Other << read;
}

// No reader or writer is at the pipe's other end: an open that waited for
// one would never return. Each is refused with what it is, and left as it is.
void TestPlatformUnix::notRegularFilesAreRefusedUnwaited() {
    QFETCH(QString, kind);
    QFETCH(FileKind, expected);
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath("owned");
    QVERIFY(plant(path, kind));
    QCOMPARE(fileKindAt(path), expected);
    QFile file;
    QString why;
    QVERIFY(!openRegularFile(file, path, QIODevice::OpenMode(mode), &why));
    QCOMPARE(why, notRegularText(expected));
    QVERIFY(!file.isOpen());
    QCOMPARE(fileKindAt(path), expected);

    // The next test reads a pipe without RegularOnly; here the refusal must name the kind. For
    // /dev/zero, an error about the 1024 byte limit would fail the comparison.
    const FileContent owned = readWholeFile(path, 1024, WholeFileKinds::RegularOnly);
    QVERIFY(!owned.bytes);
    QCOMPARE(owned.error, notRegularText(expected));
}

// A pipe the user names is still read, to its end.
void TestPlatformUnix::aPipeTheUserNamesIsRead() {
    QTemporaryDir dir;
    const QString path = dir.filePath("pipe");
    QVERIFY(plant(path, "pipe"));
    QProcess writer;
    // The path goes in as $0, so it needs no quoting inside the script. The shell's open for
    // writing waits for a reader, so the writer is held until readWholeFile opens the other end.
    writer.start("sh", {"-c", "printf 'through the pipe' > \"$0\"", path});
    QVERIFY(writer.waitForStarted());
    const FileContent content = readWholeFile(path, 1024);
    QVERIFY2(content.bytes, qPrintable(content.error));
    QCOMPARE(*content.bytes, QByteArray("through the pipe"));
    QVERIFY(writer.waitForFinished(20000));
}

// The command's children, and theirs, go with it; what it leaves running
// on purpose after release() stays.
void TestPlatformUnix::processTreeEndsWhatTheCommandStarted() {
    for (const bool released : {false, true}) {
        ProcessTree tree;
        QProcess process;
        tree.prepare(process);
        // The shell prints the pid of its background sleep and then waits, so that both it and its
        // child are running when the tree is killed.
        process.start("sh", {"-c", "sleep 300 & echo $!; wait"});
        QVERIFY(process.waitForStarted());
        tree.started(process);
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 20000);
        const qint64 child = process.readLine().trimmed().toLongLong();
        // A line that is no number gives 0, and a signal to pid 0 goes to the test's own process
        // group, so the pid must be positive before it is used.
        QVERIFY(child > 0 && alive(child));
        if (released) {
            // After release() the kill() must leave the child running. The sleep is then killed
            // directly, which ends the shell's wait; its 300 seconds would outlast the 20 allowed
            // below.
            tree.release();
            tree.kill();
            QVERIFY(alive(child));
            ::kill(pid_t(child), SIGKILL);
        } else {
            tree.kill();
        }
        QVERIFY(process.waitForFinished(20000));
        // The orphaned sleep is not QProcess's to reap, and alive() says yes until somebody has
        // reaped it, hence the polling.
        if (!released)
            QTRY_VERIFY_WITH_TIMEOUT(!alive(child), 20000);
    }
}

void TestPlatformUnix::stateFolder_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("folder"); // ~: the home folder
    QTest::newRow("not set") << ""
                             << "~/.local/state";
    QTest::newRow("set") << "/var/tmp/state"
                         << "/var/tmp/state";
    QTest::newRow("relative, which XDG says to ignore") << "state"
                                                        << "~/.local/state";
}

void TestPlatformUnix::stateFolder() {
    QFETCH(QString, given);
    QFETCH(QString, folder);
    const QByteArray old = qgetenv("XDG_STATE_HOME");
    if (given.isEmpty())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", given.toUtf8());
    const QString found = userStateFolder();
    qputenv("XDG_STATE_HOME", old);
    // Compared only after the variable is written back: a failing QCOMPARE returns at once and
    // would leave the test's value to the next row.
    QCOMPARE(found, folder.replace("~", QDir::homePath()));
}

void TestPlatformUnix::runtimeFolder_data() {
    QTest::addColumn<QString>("given"); // {dir}: a folder of the test
    QTest::addColumn<int>("permissions");
    QTest::addColumn<bool>("needsOwn");
    QTest::newRow("not set") << "" << 0 << true;
    QTest::newRow("private") << "{dir}" << 0700 << false;
    QTest::newRow("open to others") << "{dir}" << 0755 << true;
    QTest::newRow("not a folder") << "{dir}/none" << 0700 << true;
}

void TestPlatformUnix::runtimeFolder() {
    QFETCH(QString, given);
    QFETCH(int, permissions);
    QTemporaryDir dir;
    // chmod sets the mode whatever the umask is. For "{dir}/none" it applies to the parent, and
    // the path itself does not exist.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), mode_t(permissions)) == 0 ||
            given.isEmpty());
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", given.replace("{dir}", dir.path()).toUtf8());
    const bool found = needsOwnRuntimeFolder();
    qputenv("XDG_RUNTIME_DIR", old);
    // QTEST compares with the row's needsOwn column directly, so that column is not fetched above.
    QTEST(found, "needsOwn");
}

QTEST_GUILESS_MAIN(TestPlatformUnix)
#include "tst_platform_unix.moc"
