// Files read and written whole: what is read, what is refused and how fast,
// and what a failed write leaves behind.
#include "filesizelimit.h"
#include "linuxonly.h"
#include "platform/wholefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Small, so that 17 bytes are already too many. The expected texts with "16 байт" must change with
// it.
constexpr qint64 kLimit = 16;

// A failed check here returns from this helper only: the test is marked as failed, but its caller
// goes on. The file is flushed and closed when it goes out of scope.
void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// An unreadable file and an empty one both give an empty result. The callers compare with content
// that is not empty, so either one fails their check.
QByteArray readBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#ifdef Q_OS_UNIX
// stat looks at the entry without opening it, so a pipe with nobody at its other end cannot block
// the test.
bool isFifo(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}
#endif

} // namespace

class TestWholeFile : public QObject {
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void save_data();
    void save();
    void sizeText();
};

void TestWholeFile::read_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content"); // of a file or what the pipe is fed
    QTest::addColumn<QByteArray>("bytes");   // null: refused
    QTest::addColumn<QString>("error");

    const QByteArray atLimit(kLimit, 'x');
    QTest::newRow("a file") << "file" << QByteArray("[A]\nb=1\n") << QByteArray("[A]\nb=1\n") << "";
    // QByteArray("") is empty but not null, so this row expects a successful read of no bytes;
    // QByteArray() in the rows below is null and expects a refusal.
    QTest::newRow("an empty file") << "file" << QByteArray("") << QByteArray("") << "";
    QTest::newRow("a file at the limit") << "file" << atLimit << atLimit << "";
    QTest::newRow("a file a byte over")
            << "file" << atLimit + "y" << QByteArray() << "файл больше 16 байт";
    QTest::newRow("a pipe") << "pipe" << QByteArray("{}") << QByteArray("{}") << "";
    QTest::newRow("a pipe a byte over")
            << "pipe" << atLimit + "y" << QByteArray() << "файл больше 16 байт";
    // yes never stops writing by itself, so the read has to stop at the limit instead of looking
    // for the end.
    QTest::newRow("a pipe without end")
            << "endless pipe" << QByteArray() << QByteArray() << "файл больше 16 байт";
    QTest::newRow("/dev/zero") << "/dev/zero" << QByteArray() << QByteArray()
                               << "это устройство, а не файл";
    QTest::newRow("/dev/urandom") << "/dev/urandom" << QByteArray() << QByteArray()
                                  << "это устройство, а не файл";
    QTest::newRow("a terminal") << "terminal" << QByteArray() << QByteArray()
                                << "это устройство, а не файл";
    QTest::newRow("a folder") << "folder" << QByteArray() << QByteArray() << "это папка, а не файл";
    // "*" accepts any error text, as long as there is one.
    QTest::newRow("no such file") << "missing" << QByteArray() << QByteArray() << "*";
}

// Nothing refused takes time: no device is read, no terminal waited on.
void TestWholeFile::read() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    if (kind != "file" && kind != "folder" && kind != "missing")
        VILAN8_LINUX_ONLY("named pipes, pseudo-terminals and Linux's devices");
    QTemporaryDir dir;
    QString path = dir.filePath("f");
    QProcess writer;
    int terminal = -1;
    if (kind == "file") {
        writeBytes(path, content);
#ifdef Q_OS_UNIX
    } else if (kind == "pipe" || kind == "endless pipe") {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        // The path is $0 and the content $1, so neither is parsed as script, and %s keeps printf
        // from reading the content as a format.
        const QString feed = kind == "pipe" ? QStringLiteral("printf %s \"$1\" > \"$0\"")
                                            : QStringLiteral("yes > \"$0\"");
        writer.start("sh", {"-c", feed, path, QString::fromLatin1(content)});
        QVERIFY(writer.waitForStarted());
    } else if (kind == "terminal") {
        // This opens the master side; O_NOCTTY keeps it from becoming the test's controlling
        // terminal. The other side can be opened only after grantpt and unlockpt, and the master
        // stays open until the read is over.
        terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(terminal >= 0 && ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0);
        path = QString::fromLocal8Bit(::ptsname(terminal));
#endif
    } else if (kind == "folder") {
        path = dir.path();
    } else if (kind != "missing") {
        // The kinds left over are device paths and are used as they stand.
        path = kind;
    }

    // Started after the preparations, so that only the read is timed.
    QElapsedTimer clock;
    clock.start();
    const FileContent read = readWholeFile(path, kLimit);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
#ifdef Q_OS_UNIX
    if (terminal >= 0)
        ::close(terminal);
#endif
    // The endless writer ends only when the pipe's reading end is closed, so this also checks that
    // readWholeFile let go of it. The state is asked first because waitForFinished returns false
    // for a process that is not running, as in the rows without a writer.
    QVERIFY(writer.state() == QProcess::NotRunning || writer.waitForFinished(5000));

    if (!bytes.isNull()) {
        QVERIFY2(read.bytes, qPrintable(read.error));
        QCOMPARE(*read.bytes, bytes);
        return;
    }
    QVERIFY(!read.bytes);
    QVERIFY(!read.error.isEmpty());
    if (error != "*")
        QCOMPARE(read.error, error);
}

void TestWholeFile::save_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("error");
    QTest::newRow("a new file") << "new" << true << "";
    QTest::newRow("over an old file") << "old" << true << "";
    QTest::newRow("a full disk keeps the old file")
            << "full" << false << "файл больше разрешённого этой программе размера";
    QTest::newRow("a pipe is not replaced")
            << "pipe" << false << "это устройство или канал, а не файл";
    QTest::newRow("a folder") << "folder" << false << "*";
    QTest::newRow("a folder that is missing") << "missing" << false << "*";
}

// The new content whole, or the old one and the reason.
void TestWholeFile::save() {
    QFETCH(QString, kind);
    QFETCH(bool, saved);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QString path = dir.filePath("saved.log");
    // Written before the size limit is set, so the limit touches only the save.
    const QByteArray old("the old content\n");
    const QByteArray content(200, 'n'); // more than the full disk takes, less than Qt buffers
    if (kind == "old" || kind == "full")
        writeBytes(path, old);
    if (kind == "pipe" || kind == "full")
        VILAN8_LINUX_ONLY("a named pipe, and a file size limit for a full disk");
#ifdef Q_OS_UNIX
    if (kind == "pipe")
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
#endif
    if (kind == "folder")
        path = dir.path();
    if (kind == "missing")
        path = dir.filePath("missing/saved.log");

    QString reason;
    bool result = false;
    if (kind == "full") {
        // The limit object lives in this block alone and is gone before the checks below. Of the
        // 200 bytes only 64 fit, and as Qt buffers them all, the failure shows when they are
        // flushed, not at the write call.
        const FileSizeLimit full(64);
        QVERIFY(full.ok());
        result = saveWholeFile(path, content, &reason);
    } else {
        result = saveWholeFile(path, content, &reason);
    }
    QCOMPARE(result, saved);
    if (saved) {
        QCOMPARE(readBytes(path), content);
        QVERIFY(reason.isEmpty());
    } else {
        QVERIFY(!reason.isEmpty());
        if (error != "*")
            QCOMPARE(reason, error);
    }
    if (kind == "full")
        QCOMPARE(readBytes(path), old);
#ifdef Q_OS_UNIX
    // A save that renamed a finished file over the path would have left a regular file here.
    if (kind == "pipe")
        QVERIFY(isFifo(path));
#endif
    // No new file of the attempt is left beside it.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::System);
    // QDir::System lists the pipe too. One entry is the target itself; a second would be a
    // leftover.
    QVERIFY2(left.size() <= 1, qPrintable(left.join(' ')));
}

void TestWholeFile::sizeText() {
    // The :: is needed because the test method of the same name hides the function. An exact
    // multiple is shown in the larger unit: 2048 / 1024 gives 2 КиБ, while 16 stays in bytes, as
    // in the errors read() expects.
    QCOMPARE(::sizeText(1024 * 1024), QString("1 МиБ"));
    QCOMPARE(::sizeText(64 * 1024 * 1024), QString("64 МиБ"));
    QCOMPARE(::sizeText(2048), QString("2 КиБ"));
    QCOMPARE(::sizeText(16), QString("16 байт"));
}

QTEST_GUILESS_MAIN(TestWholeFile)
#include "tst_wholefile.moc"
