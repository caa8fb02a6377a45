// An event the journal cannot take now is never dropped: it waits in a file
// of its own and is brought in, once, by the next open that works; only when
// even that file cannot be written is it lost, and then said whole. A
// listing reads the journal as it is, without writing to it.
#include "journal/recordfilter.h"
#include "journal/records.h"
#include "journal/recordstore.h"
#include "journal/waitingevents.h"

#include "linuxonly.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <thread>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

RecordEvent sample(const QString &label) {
    RecordEvent e = newRecordEvent(RecordKind::Read);
    e.port = QStringLiteral("COM3 (/dev/ttyUSB0)");
    e.serial = QStringLiteral("2417");
    e.result = RecordResult::Ok;
    e.details = {{QStringLiteral("label"), label}};
    return e;
}

QString labels(const QList<RecordEvent> &events) {
    QString text;
    for (const RecordEvent &e : events)
        text += e.details.value(QStringLiteral("label")).toString();
    return text;
}

// Runs SQL on a file of its own, outside the program's store.
bool sqlite(const QString &path, const QStringList &statements) {
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("x"));
        db.setDatabaseName(path);
        ok = db.open();
        for (const QString &sql : statements)
            ok = ok && QSqlQuery(db).exec(sql);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("x"));
    return ok;
}

QList<RecordEvent> inJournal(const QString &path) {
    RecordStore store;
    if (!store.openFile(path))
        return {};
    return store.list(RecordFilter(), 0).value_or(QList<RecordEvent>());
}

} // namespace

class TestWaitingEvents : public QObject {
    Q_OBJECT
private slots:
    void roundTrip();
    void unusableJournalKeepsTheEvent_data();
    void unusableJournalKeepsTheEvent();
    void lostOnlyWhenNothingTakesIt();
    void listingReadsWithoutWriting();
};

// What waits is what the journal will hold: every field, the bench's offset.
void TestWaitingEvents::roundTrip() {
    RecordEvent e = sample(QStringLiteral("a"));
    e.before = {{QStringLiteral("format"), QStringLiteral("vilan8-configuration")}};
    e.message = QStringLiteral("строка с \"кавычками\"\nи переводом");
    e.verifier = QStringLiteral("Иванов");
    e.time = e.time.toOffsetFromUtc(5 * 3600 + 1800);
    const auto back = RecordEvent::fromJson(QJsonDocument::fromJson(e.toJsonLine()).object());
    QVERIFY(back);
    QVERIFY(back->sameContent(e));
    QCOMPARE(back->time.offsetFromUtc(), 5 * 3600 + 1800);
    QVERIFY(!RecordEvent::fromJson(QJsonObject{{QStringLiteral("id"), QStringLiteral("x")}}));
}

void TestWaitingEvents::unusableJournalKeepsTheEvent_data() {
    QTest::addColumn<QString>("obstacle");
    for (const char *row : {"a folder", "a read-only file", "a FIFO", "a link to /dev/null",
                            "a foreign events table", "a newer schema", "locked past the time-out"})
        QTest::newRow(row) << QString::fromLatin1(row);
}

// Each row: the journal cannot take the event; the run says where it waits;
// once the obstacle is gone, the next open brings it in, once.
void TestWaitingEvents::unusableJournalKeepsTheEvent() {
    QFETCH(QString, obstacle);
    if (obstacle == QLatin1String("a FIFO") || obstacle == QLatin1String("a link to /dev/null"))
        VILAN8_LINUX_ONLY("a named pipe, and /dev/null as a file");
#ifdef Q_OS_UNIX
    if (obstacle == QLatin1String("a read-only file") && ::geteuid() == 0)
        QSKIP("root writes a read-only file");
#endif
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("bench.INI"));
    const QString path = Records::fileBeside(settings);
    std::thread holder;
    std::atomic<bool> locked = false;
    auto join = qScopeGuard([&] {
        if (holder.joinable())
            holder.join();
    });
    if (obstacle == QLatin1String("a folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (obstacle == QLatin1String("a read-only file")) {
        QVERIFY(sqlite(path, {QStringLiteral("PRAGMA user_version = 0")}));
        inJournal(path);
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
#ifdef Q_OS_UNIX
    } else if (obstacle == QLatin1String("a FIFO")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
    } else if (obstacle == QLatin1String("a link to /dev/null")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
    } else if (obstacle == QLatin1String("a foreign events table")) {
        QVERIFY(sqlite(path, {QStringLiteral("CREATE TABLE events (x INTEGER)")}));
    } else if (obstacle == QLatin1String("a newer schema")) {
        QVERIFY(sqlite(path, {QStringLiteral("PRAGMA user_version = 99")}));
    } else {
        inJournal(path);
        holder = std::thread([&] {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                            QStringLiteral("holder"));
                db.setDatabaseName(path);
                db.open();
                QSqlQuery(db).exec(QStringLiteral("BEGIN EXCLUSIVE"));
                locked = true;
                QThread::msleep(RecordStore::BusyTimeoutMs + 1500);
                QSqlQuery(db).exec(QStringLiteral("COMMIT"));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        });
        while (!locked)
            QThread::msleep(5);
    }

    const RecordEvent event = sample(QStringLiteral("a"));
    {
        Records records;
        QSignalSpy problems(&records, &Records::problem);
        records.open(settings);
        QVERIFY(!records.record(event));
        QCOMPARE(records.lostCount(), 0);
        const QString said = problems.isEmpty() ? QString() : problems.last().first().toString();
        QVERIFY2(said.contains(QStringLiteral("оно сохранено в")) &&
                         said.contains(QStringLiteral("будет перенесено в журнал")),
                 qPrintable(said));
        QCOMPARE(records.pendingCount(), 1);
        // The listing shows it, marked as waiting.
        const RecordPage page = records.listAll(RecordFilter());
        QCOMPARE(labels(page.waiting), QStringLiteral("a"));
    }

    // The obstacle goes; whoever opens the journal next brings the event in.
    if (holder.joinable())
        holder.join();
    if (obstacle != QLatin1String("locked past the time-out")) {
        // Never through the link: that would change /dev/null.
        if (obstacle == QLatin1String("a read-only file"))
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QVERIFY(QDir(path).removeRecursively());
        else
            QVERIFY(QFile::remove(path));
    }
    for (int run = 0; run < 2; ++run) {
        Records records;
        records.open(settings);
        QCOMPARE(records.pendingCount(), 0);
    }
    const QList<RecordEvent> stored = inJournal(path);
    QCOMPARE(stored.size(), 1);
    QVERIFY(stored.first().sameContent(event));
    QVERIFY(WaitingEvents(path).read().events.isEmpty());
}

// With the journal's folder and the state folder both closed to writing, the
// event is lost: counted, and said whole so it can be written down by hand.
void TestWaitingEvents::lostOnlyWhenNothingTakesIt() {
    QTemporaryDir dir;
    const QString bench = dir.filePath(QStringLiteral("bench"));
    QVERIFY(QDir().mkpath(bench));
    const QString settings = bench + QStringLiteral("/bench.INI");
    const QString path = Records::fileBeside(settings);
    QVERIFY(QDir().mkpath(path)); // the journal cannot be a file
    // Neither place can take a file: the folder beside is a file, and so is
    // the state folder.
    QFile blocker(QFileInfo(WaitingEvents(path).places().first()).absoluteFilePath());
    QVERIFY(QDir().mkpath(blocker.fileName())); // a folder where the file would go
    const QString state = dir.filePath(QStringLiteral("state"));
    QVERIFY(QFile(state).open(QIODevice::WriteOnly));
    qputenv("XDG_STATE_HOME", state.toLocal8Bit());
    auto restore = qScopeGuard([] { qunsetenv("XDG_STATE_HOME"); });
#ifdef Q_OS_WIN
    // Windows' own folder for it heeds no variable: a folder in the file's place.
    const QString stateFile = WaitingEvents(path).places().last();
    QVERIFY(QDir().mkpath(stateFile));
    auto unblock = qScopeGuard([stateFile] { QDir(stateFile).removeRecursively(); });
#endif

    Records records;
    QSignalSpy problems(&records, &Records::problem);
    records.open(settings);
    const RecordEvent event = sample(QStringLiteral("a"));
    QVERIFY(!records.record(event));
    QCOMPARE(records.lostCount(), 1);
    const QString said = problems.last().first().toString();
    QVERIFY2(said.startsWith(QStringLiteral("Событие потеряно")), qPrintable(said));
    QVERIFY2(said.contains(event.id.toString(QUuid::WithoutBraces)), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("\"label\":\"a\"")), qPrintable(said));
}

// A journal of an older schema lists as it is, and is still of that schema
// afterwards; listing writes nothing.
void TestWaitingEvents::listingReadsWithoutWriting() {
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("bench.INI"));
    const QString path = Records::fileBeside(settings);
    QVERIFY(sqlite(path,
                   {QStringLiteral("CREATE TABLE events (id TEXT PRIMARY KEY NOT NULL, time_ms "
                                   "BIGINT NOT NULL, utc_offset INTEGER NOT NULL, bench TEXT NOT "
                                   "NULL, operator_name TEXT NOT NULL, port TEXT NOT NULL, serial "
                                   "TEXT, kind TEXT NOT NULL, config_before TEXT, config_after "
                                   "TEXT, details TEXT NOT NULL, result TEXT NOT NULL, message "
                                   "TEXT NOT NULL, sent INTEGER NOT NULL DEFAULT 0)"),
                    QStringLiteral("INSERT INTO events VALUES ('00000000-0000-4000-8000-"
                                   "000000000001', 1773133200000, 10800, 'bench-1', 'Петров', "
                                   "'COM1', '2417', 'read', NULL, NULL, '{\"label\":\"old\"}', "
                                   "'ok', '', 1)"),
                    QStringLiteral("PRAGMA user_version = 2")}));
    const QByteArray before = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    Records records;
    records.open(settings, QString(), Records::Access::ReadOnly);
    const RecordPage page = records.listAll(RecordFilter());
    QVERIFY2(!page.failed, qPrintable(page.problem));
    QCOMPARE(labels(page.events), QStringLiteral("old"));
    QCOMPARE(page.events.first().serial, QStringLiteral("2417"));
    QFile after(path);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
}

QTEST_GUILESS_MAIN(TestWaitingEvents)
#include "tst_waitingevents.moc"
