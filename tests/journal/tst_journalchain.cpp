// The journal as a record an auditor can trust: append-only, every event
// chained to the one before it, changes found by a verification of the
// file and, with a server, of the file against the server's copy; bench
// logins that cannot change the server's record; issued documents found by
// their hash; journals of the previous schema migrated without loss.
#include "journal/journalverify.h"
#include "journal/records.h"
#include "journal/waitingevents.h"
#include "recordsbackend.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Drives the journal through Records and RecordStore in temporary folders, then goes around them
// with raw SQL and checks what the verification says. A typical case builds events with sample(),
// records them, pushes them with sync(true) and waitForSync(), confirms an intact baseline, alters
// one copy and reads the problems, notes or warnings of a new verify(). The baseline and the
// finished sync must come before the alteration, or a finding could not be put down to it. Cases
// that need PostgreSQL are skipped when no test server is available, and many have a row that
// works on the file alone.
const QDateTime kT0 = QDateTime::fromString("2026-03-10T12:00:00+03:00", Qt::ISODate);

// Gives a new id on each call, so two calls with the same n are two different events; a test that
// needs the same event twice has to copy it. The number n is the second after kT0 and also the
// value in details, by which a test can recognise its own event again.
RecordEvent sample(int n, const QString &kind = RecordKind::Read) {
    RecordEvent e;
    e.id = QUuid::createUuid();
    // The instant stays kT0 plus n seconds while the offset is fixed at 10800, whatever the zone
    // of the machine. The offset is one of the hashed texts, so it must not depend on where the
    // test runs.
    e.time = kT0.addSecs(n).toOffsetFromUtc(3 * 3600);
    e.bench = "bench-1";
    e.operatorName = "petrov";
    e.port = "COM3 (/dev/ttyUSB0)";
    e.serial = "1234";
    e.kind = kind;
    // Event 3 alone is a failure, so setting result to 'ok' on seq 3, as several tamper cases do,
    // really changes the content. On an event that was already ok the hash would still match.
    e.result = n == 3 ? RecordResult::Failed : RecordResult::Ok;
    e.details = {{"n", n}};
    return e;
}

// SQL of the test's own on the journal file, past the program.
class RawFile {
public:
    // A random connection name lets several of these be open on one file beside the program's own
    // connection, as when tamper() calls rechain(). Qt keeps connections by name, and adding a
    // name a second time would replace the first. A failed open is not reported here but shows as
    // a failing exec() later.
    explicit RawFile(const QString &path) : m_name(QUuid::createUuid().toString()) {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~RawFile() {
        // The false keeps Qt from reopening the connection just to close it. The handle is a
        // temporary that ends with this statement, because removeDatabase() wants no handle left
        // on the name.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Values bind to the question marks in list order. On failure the text is kept for error() and
    // stays there through later successes, so it tells something only right after a call that
    // returned false.
    bool exec(const QString &sql, const QVariantList &values = {}) {
        QSqlQuery query(QSqlDatabase::database(m_name));
        query.prepare(sql);
        for (const QVariant &v : values)
            query.addBindValue(v);
        if (query.exec())
            return true;
        m_error = query.lastError().text();
        return false;
    }
    // A failing statement and a result without rows both give an invalid QVariant, which reads as
    // 0 or an empty string. Unlike exec() it leaves error() as it was.
    QVariant scalar(const QString &sql) {
        QSqlQuery query(QSqlDatabase::database(m_name));
        return query.exec(sql) && query.next() ? query.value(0) : QVariant();
    }
    QString error() const { return m_error; }
    // What anyone with the file can do: the program's triggers gone.
    void dropTriggers() {
        // The results are not looked at: rechain() drops the triggers again after tamper() has
        // already done so, and the second attempt merely fails without effect.
        exec("DROP TRIGGER events_no_update");
        exec("DROP TRIGGER events_no_delete");
    }
    // And made again as they were, by a careful forger.
    void restoreTriggers() {
        // The two rounds make events_no_update and events_no_delete. A trigger of the right name
        // with another body is reported too, as missingTriggers() shows, so this text has to
        // follow the program's own; otherwise that report would mix with the one a test is looking
        // for.
        for (const char *what : {"UPDATE", "DELETE"})
            exec(QString("CREATE TRIGGER events_no_%1 BEFORE %2 ON events BEGIN SELECT "
                         "RAISE(ABORT, 'журнал событий только дополняется: события не "
                         "изменяются и не удаляются'); END")
                         .arg(QString(what).toLower(), what));
    }

private:
    QString m_name;
    QString m_error;
};

// Hashes made anew from seq `from` on, as a careful forger would.
void rechain(const QString &file, qint64 from) {
    // The texts are read through the program's own store, then written past it. They are read
    // after the edit, so the new hashes cover the changed content. Only the links are rewritten
    // here, not the events themselves.
    RecordStore store;
    QVERIFY(store.openFile(file));
    const auto rows = store.stored(true);
    QVERIFY(rows);
    store.close();
    RawFile raw(file);
    raw.dropTriggers();
    QString previous;
    for (const StoredEvent &row : *rows) {
        // With from = 3 and five events, rows 1 and 2 only hand on their stored hash. Row 3 is
        // then hashed over the hash of 2, row 4 over the new hash of 3, and row 5 over the new
        // hash of 4, so the whole chain agrees with itself again. This relies on the rows coming
        // in chain order.
        if (row.event.sequence >= from) {
            const QString hash = chainHash(previous, row.texts);
            QVERIFY2(raw.exec("UPDATE events SET prev_hash = ?, hash = ? WHERE seq = ?",
                              {previous, hash, row.event.sequence}),
                     qPrintable(raw.error()));
            previous = hash;
        } else {
            previous = row.event.hash;
        }
    }
}

// The first five leave a trace the file alone can show. RechainedAfterEdit and NewestRemoved leave
// a file whose chain is consistent, and ServerRowChanged does not touch the events in the file, so
// these three show only when the two copies are compared.
enum class Tamper {
    ResultChanged,
    EventDeleted,
    InsertedInTheMiddle,
    TwoSwapped,
    UnchainedInserted,
    RechainedAfterEdit,
    NewestRemoved,
    ServerRowChanged,
};

// The triggers are dropped for the change and put back at the end, so that the verification has to
// find the change itself and not the missing triggers. The server pointer is used by
// ServerRowChanged alone and may be null for the rest. A QVERIFY that fails in here returns from
// this helper only: the test is marked failed, but the caller runs on.
void tamper(Tamper how, const QString &file, RecordsBackend *server, const QString &journal) {
    RawFile raw(file);
    raw.dropTriggers();
    switch (how) {
    case Tamper::ResultChanged:
        QVERIFY(raw.exec("UPDATE events SET result = 'ok', operator_name = 'Главный метролог' "
                         "WHERE seq = 3"));
        break;
    case Tamper::EventDeleted:
        QVERIFY(raw.exec("DELETE FROM events WHERE seq = 2"));
        break;
    case Tamper::InsertedInTheMiddle: {
        // Makes room at 3 in two steps, so that no row passes through a number another row still
        // holds: 3, 4 and 5 become 103, 104 and 105, then 4, 5 and 6.
        QVERIFY(raw.exec("UPDATE events SET seq = seq + 100 WHERE seq >= 3"));
        QVERIFY(raw.exec("UPDATE events SET seq = seq - 99 WHERE seq >= 100"));
        // The new row is linked properly to event 2 and carries a correct hash of its own. What
        // gives it away is the next row, now number 4: its hash was made over sequence 3, and it
        // still names the hash of event 2 as its predecessor. That is why the expected problem
        // speaks of № 4.
        const QString previous = raw.scalar("SELECT hash FROM events WHERE seq = 2").toString();
        // The hashed texts in the order firstFormatTexts() uses: journal, sequence, id, time,
        // offset, bench, operator, port and so on. They must say the same as the columns inserted
        // below, for example time 1 and offset 0, or the new row would fail its own hash and be
        // reported in place of row 4.
        const QStringList texts{journal, "3",  "00000000-0000-4000-8000-0000000000ff",
                                "1",     "0",  "b",
                                "o",     "p",  "",
                                "read",  "",   "",
                                "{}",    "ok", "",
                                "",      ""};
        QVERIFY2(raw.exec("INSERT INTO events (id, time_ms, utc_offset, bench, operator_name, "
                          "port, kind, details, result, message, journal_id, seq, prev_hash, "
                          "hash) VALUES (?, 1, 0, 'b', 'o', 'p', 'read', '{}', 'ok', '', ?, 3, "
                          "?, ?)",
                          {texts.at(2), journal, previous, chainHash(previous, texts)}),
                 qPrintable(raw.error()));
        break;
    }
    case Tamper::TwoSwapped:
        // The swap goes through -1 so that the two rows do not hold the same number in between.
        // Each row keeps its old hash, and the sequence is part of what was hashed, so the walk
        // already stops at position 2.
        QVERIFY(raw.exec("UPDATE events SET seq = -1 WHERE seq = 2"));
        QVERIFY(raw.exec("UPDATE events SET seq = 2 WHERE seq = 3"));
        QVERIFY(raw.exec("UPDATE events SET seq = 3 WHERE seq = -1"));
        break;
    case Tamper::UnchainedInserted:
        // Leaves out journal_id, seq, prev_hash and hash, so the row belongs to no chain. No seal
        // accounts for it either, which sets it apart from the old events that
        // previousSchemaMigrated() expects to be accepted.
        QVERIFY(raw.exec("INSERT INTO events (id, time_ms, utc_offset, bench, operator_name, "
                         "port, kind, details, result, message) VALUES "
                         "('00000000-0000-4000-8000-0000000000fe', 1, 0, 'b', 'o', 'p', "
                         "'calibrate-input', '{}', 'ok', '')"));
        break;
    case Tamper::RechainedAfterEdit:
        QVERIFY(raw.exec("UPDATE events SET result = 'ok' WHERE seq = 3"));
        // Has to follow the edit, since it hashes what the file holds at that moment. Starting at
        // 3 also renews 4 and 5, whose links would otherwise still name the old hash.
        rechain(file, 3);
        break;
    case Tamper::NewestRemoved:
        // Cutting from the end leaves 1 to 3 as a complete, valid chain. The sent marks of the
        // removed events go as well, so no mark in the file is left naming an event that is gone.
        QVERIFY(raw.exec("DELETE FROM events WHERE seq >= 4"));
        QVERIFY(raw.exec("DELETE FROM sent WHERE id NOT IN (SELECT id FROM events)"));
        break;
    case Tamper::ServerRowChanged:
        // The schema's owner may; only a comparison finds it.
        QVERIFY(server->exec(QString("UPDATE events SET result = 'ok' WHERE seq = 3 AND "
                                     "journal_id = '%1'")
                                     .arg(journal)));
        break;
    }
    raw.restoreTriggers();
}

} // namespace

// The ways a bench login can add chains to the server. The first two must be reported as problems.
// The last two are arrangements that can be legitimate, one login shared by the benches or two
// computers' journals for one bench, and must give a note while the journal stays intact.
enum class Sending {
    WholeChainUnderAnotherName,
    AppendedToAnothersChain,
    EveryBenchOnOneLogin,
    TwoJournalsOfOneBench,
};

// Qt Test carries the column values as QVariant, which needs the type registered. The macro
// specialises a Qt template and so has to stand outside any namespace, after the enum it names.
Q_DECLARE_METATYPE(Tamper)
Q_DECLARE_METATYPE(Sending)

class TestJournalChain : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the private slots in the order they are declared. A slot whose name ends in
    // _data is not a test of its own: it supplies the rows for the slot named without the ending,
    // which then runs once per row.
    void tampering_data();
    void tampering();
    void appendOnlyFile();
    void benchLoginCannotAlterTheServer();
    void restartAfterADamagedFile();
    void issuedDocuments();
    void previousSchemaMigrated_data();
    void previousSchemaMigrated();
    void conflictingResendSaid();
    void waitingFileForgeryMarked_data();
    void waitingFileForgeryMarked();
    void benchesAndTheirLogins_data();
    void benchesAndTheirLogins();
    void missingTriggers_data();
    void missingTriggers();
    void timeRunningBackwardsWarned();
    void previousFormatStillVerifies_data();
    void previousFormatStillVerifies();
};

// When local is empty, the file must look right by itself and the first problem has to come from
// the comparison with the server. The %1 in some fragments is filled by the test with the id of
// event 3, which is not known until the events are recorded.
void TestJournalChain::tampering_data() {
    QTest::addColumn<Tamper>("how");
    QTest::addColumn<bool>("needsServer");
    QTest::addColumn<QString>("local");  // a fragment of the first problem; empty: intact
    QTest::addColumn<QString>("shared"); // a fragment of a problem found with the server
    QTest::newRow("a result changed") << Tamper::ResultChanged << false << "событие № 3 ("
                                      << "изменено в файле: копия на сервере прежняя";
    QTest::newRow("an event deleted") << Tamper::EventDeleted << false << "нет события № 2"
                                      << "в файле нет событий";
    QTest::newRow("one inserted in the middle") << Tamper::InsertedInTheMiddle << false << "№ 4 ("
                                                << "изменено в файле";
    QTest::newRow("two swapped") << Tamper::TwoSwapped << false << "№ 2 ("
                                 << "изменено в файле";
    QTest::newRow("an unchained one added")
            << Tamper::UnchainedInserted << false << "вне цепочки без печати"
            << "";
    // After rechain() the file agrees with its hashes and so does the server's row. The message
    // can therefore only say that the two differ and that each is consistent in itself, not which
    // of them is the original.
    QTest::newRow("the chain recomputed after an edit")
            << Tamper::RechainedAfterEdit << true << ""
            << "событие № 3 (%1) в файле и на сервере разное, и каждая копия совпадает";
    // Five events were recorded and those from 4 on removed, so the head of the file is 3 and the
    // server holds 4–5, two events, beyond it.
    QTest::newRow("the newest removed while the server holds them")
            << Tamper::NewestRemoved << true << ""
            << "копия этого журнала на сервере новее файла: события № 4–5 (2) за головой файла "
               "(№ 3)";
    QTest::newRow("a server row changed by its owner")
            << Tamper::ServerRowChanged << true << ""
            << "событие № 3 (%1) изменено на сервере: копия там не совпадает со своим хешем, в "
               "файле прежнее";
}

void TestJournalChain::tampering() {
    QFETCH(Tamper, how);
    QFETCH(bool, needsServer);
    QFETCH(QString, local);
    QFETCH(QString, shared);
    std::unique_ptr<RecordsBackend> server;
    // A server is used for every row when one is configured, so that the file-only cases have
    // their comparison with the server checked as well. Without one only the rows that cannot do
    // without it are skipped.
    if (!RecordsBackend::serverUrl().isEmpty()) {
        server = std::make_unique<RecordsBackend>(RecordsBackend::Kind::PostgreSQL);
        QVERIFY2(server->available(), qPrintable(server->why()));
    } else if (needsServer) {
        QSKIP("no test server: VILAN8_TEST_PG_URL is not set (./test.sh sets it)");
    }
    QTemporaryDir dir;
    Records records;
    records.open(dir.filePath("bench.INI"), server ? server->benchUrl() : QString());
    for (int n = 1; n <= 5; ++n)
        QVERIFY(records.record(sample(n)));
    // The server must hold all five events before the change. An event still waiting would have no
    // second copy to compare with, and a later sending could carry the changed content. The
    // pending count has to be 0 without a server too.
    records.sync(true);
    records.waitForSync();
    QCOMPARE(records.pendingCount(), 0);
    const JournalVerification before = records.verify();
    QVERIFY2(before.intact, qPrintable(before.problems.join('\n')));
    QCOMPARE(before.headSequence, 5);

    RecordStore beforeStore;
    // Reads the id of event 3 while the file is still untouched, index 2 being sequence 3. The
    // messages print ids without braces, so the fragment is filled in the same form. The store is
    // closed again before the raw changes begin.
    QVERIFY(beforeStore.openFile(records.localFile()));
    const QString third = beforeStore.stored(true)->at(2).event.id.toString(QUuid::WithoutBraces);
    beforeStore.close();
    if (shared.contains("%1"))
        shared = shared.arg(third);
    tamper(how, records.localFile(), server.get(), before.journalId);

    JournalVerification after;
    if (server) {
        after = records.verify();
        QVERIFY(after.serverChecked);
    } else {
        // With no server the check of the file is called directly, and the report starts out
        // empty. With one, verify() does both halves, and serverChecked proves that the second was
        // not silently left out.
        RecordStore store;
        QVERIFY(store.openFile(records.localFile()));
        JournalVerify::verifyLocal(store, after);
    }
    QVERIFY(!after.intact);
    const QString said = after.problems.join('\n');
    // The problems of the file come first in the list and those found with the server after them.
    // A local case must therefore open with its own fragment, and a case for the comparison must
    // open with a message about the server, which shows that the file alone raised nothing.
    if (!local.isEmpty()) {
        QVERIFY2(after.problems.first().contains(local), qPrintable(said));
        QVERIFY2(!after.problems.first().startsWith("сервер"), qPrintable(said));
    } else {
        QVERIFY2(after.problems.first().startsWith("сервер") ||
                         after.problems.first().contains("на сервере"),
                 qPrintable(said));
    }
    if (server && !shared.isEmpty())
        QVERIFY2(said.contains(shared), qPrintable(said));
}

// The program's own file refuses a change, loudly.
void TestJournalChain::appendOnlyFile() {
    QTemporaryDir dir;
    Records records;
    records.open(dir.filePath("bench.INI"));
    // The table needs a row for this test to mean anything: SQLite fires these triggers once for
    // each row touched, so an UPDATE or DELETE on an empty table would succeed.
    QVERIFY(records.record(sample(1)));
    RawFile raw(records.localFile());
    QVERIFY(!raw.exec("UPDATE events SET result = 'ok'"));
    QVERIFY2(raw.error().contains("только дополняется"), qPrintable(raw.error()));
    QVERIFY(!raw.exec("DELETE FROM events"));
    // The journal's own id is guarded as well. It is the first of the texts each event is hashed
    // over, so a changed id would no longer fit the events.
    QVERIFY(!raw.exec("UPDATE journal_file SET id = 'x'"));
    QCOMPARE(raw.scalar("SELECT count(*) FROM events").toInt(), 1);
}

// The event is sent with the first bench login and the attempts are made with the second. The
// first must afterwards still find its event under its own login, unchanged by what the second
// sent.
void TestJournalChain::benchLoginCannotAlterTheServer() {
    RecordsBackend backend(RecordsBackend::Kind::PostgreSQL);
    if (!backend.available())
        QSKIP(qPrintable(backend.why()));
    QTemporaryDir dir;
    Records records;
    records.open(dir.filePath("bench.INI"), backend.benchUrl(1));
    QVERIFY(records.record(sample(1)));
    records.sync(true);
    records.waitForSync();
    QCOMPARE(records.lastOutcome().problem, RecordSyncOutcome::Problem::None);

    {
        // The inner block ends the connection handle and the queries made on it before
        // removeDatabase() is called below, which Qt requires.
        QSqlDatabase bench = RecordsBackend::connect(backend.benchUrl(2), "bench2");
        QVERIFY2(bench.open(), qPrintable(bench.lastError().text()));
        // It is not enough that a statement fails. The error must speak of denied rights or of
        // ownership, so a mistyped statement or a missing table does not pass as a refusal. No
        // transaction is open, so one error does not spoil the next statement.
        for (const char *sql : {"UPDATE events SET result = 'failed'", "DELETE FROM events",
                                "TRUNCATE events", "DROP TRIGGER events_received ON events",
                                "ALTER TABLE events DISABLE TRIGGER ALL", "DROP TABLE events"}) {
            QSqlQuery query(bench);
            QVERIFY2(!query.exec(sql), sql);
            QVERIFY2(query.lastError().text().contains("denied") ||
                             query.lastError().text().contains("must be owner"),
                     qPrintable(query.lastError().text()));
        }
        // What the server sets, a bench cannot send.
        QSqlQuery forged(bench);
        // The insert has to succeed: the two columns are accepted and then overwritten, not
        // refused. The row claims the first login and the year 2000, and must end up with the
        // second login and the server's present time.
        QVERIFY2(forged.exec(
                         "INSERT INTO events (id, time_ms, utc_offset, bench, operator_name, port, "
                         "kind, details, result, message, received_by, received_at) VALUES "
                         "('00000000-0000-4000-8000-0000000000aa', 1, 0, 'b', 'o', 'p', 'read', "
                         "'{}', 'ok', '', 'vilan8_bench1', '2000-01-01')"),
                 qPrintable(forged.lastError().text()));
        QCOMPARE(backend.scalar("SELECT received_by FROM events WHERE id = "
                                "'00000000-0000-4000-8000-0000000000aa'")
                         .toString(),
                 QString("vilan8_bench2"));
        // The age is worked out on the server by its own clock, so a test machine whose clock
        // differs does not matter.
        QVERIFY(backend.scalar("SELECT received_at > now() - interval '1 hour' FROM events WHERE "
                               "id = "
                               "'00000000-0000-4000-8000-0000000000aa'")
                        .toBool());
        bench.close();
    }
    QSqlDatabase::removeDatabase("bench2");

    const RecordPage page = records.listAll(RecordFilter());
    QVERIFY(page.fromServer);
    bool ownFound = false;
    for (const RecordEvent &e : page.events) {
        // The row added by hand above is of kind read too, but its details are empty, so "n" reads
        // as 0 and it is passed over. Only the event recorded with n = 1 is examined.
        if (e.kind == RecordKind::Read && e.details.value("n").toInt() == 1) {
            ownFound = true;
            QCOMPARE(e.receivedBy, QString("vilan8_bench1"));
        }
    }
    QVERIFY(ownFound);
}

// A damaged file is set aside and a new one started: the new chain begins
// by naming the old file and what it had not sent, which a verification
// reports as a restart, not as tampering.
void TestJournalChain::restartAfterADamagedFile() {
    QTemporaryDir dir;
    Records records;
    records.open(dir.filePath("bench.INI"));
    QVERIFY(records.record(sample(1)));
    QVERIFY(records.record(sample(2)));
    const QString file = records.localFile();
    {
        // ReadWrite does not truncate, so just the first 100 bytes are overwritten. They are the
        // header of an SQLite file, without which it is no longer recognised as a database.
        // Records has the file open all the while and must cope at the next record().
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        damaged.write(QByteArray(100, 'x'));
    }
    // Must return true: the caller does not lose the event because the file was damaged. It lands
    // after the restart event in the new file, which is why the head is 2 and not 3.
    QVERIFY(records.record(sample(3)));
    const JournalVerification report = records.verify();
    QVERIFY2(report.intact, qPrintable(report.problems.join('\n')));
    QCOMPARE(report.headSequence, 2); // the restart, then the event
    QCOMPARE(report.notes.size(), 1);
    QVERIFY2(report.notes.first().contains("начат заново") &&
                     report.notes.first().contains(".corrupt-"),
             qPrintable(report.notes.first()));
}

// A protocol the journal issued is found by the hash of its file; a byte
// changed, or another file, is not.
void TestJournalChain::issuedDocuments() {
    QTemporaryDir dir;
    const QString pdf = dir.filePath("protocol.pdf");
    {
        QFile f(pdf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 a protocol\n");
    }
    QFile f(pdf);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The hash is worked out here with Qt directly, not with the journal's own function, so the
    // comparison below also checks how findIssued() reads and hashes the file. It is stored as
    // lower-case hex.
    const QString sha = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
    f.close();
    Records records;
    records.open(dir.filePath("bench.INI"));
    RecordEvent issued = sample(1, RecordKind::Protocol);
    issued.details = {{"number", "B7-1"}, {"check", "c1"}, {"format", "pdf"}, {"sha256", sha}};
    QVERIFY(records.record(issued));

    Records::IssuedFile found = records.findIssued(pdf);
    QVERIFY2(found.problem.isEmpty(), qPrintable(found.problem));
    QCOMPARE(found.sha256, sha);
    QCOMPARE(found.protocols.size(), 1);
    QCOMPARE(found.protocols.first().details.value("number").toString(), QString("B7-1"));

    {
        // Replaces one byte in place: position 5 of "%PDF-1.4" is the 1, so the file becomes
        // "%PDF-X.4" with the same length. The block closes the file, so the byte is written out
        // before findIssued() reads it.
        QFile changed(pdf);
        QVERIFY(changed.open(QIODevice::ReadWrite));
        changed.seek(5);
        changed.write("X");
    }
    QVERIFY(records.findIssued(pdf).protocols.isEmpty());
    const QString empty = dir.filePath("empty.pdf");
    // The temporary creates the file and closes it at once. An empty file can be read and simply
    // matches nothing, so problem stays empty. A folder or a missing file cannot be hashed and
    // must set problem, so that "not issued" is never said of a file that was not read.
    QFile(empty).open(QIODevice::WriteOnly);
    found = records.findIssued(empty);
    QVERIFY(found.problem.isEmpty());
    QVERIFY(found.protocols.isEmpty());
    QVERIFY(!records.findIssued(dir.path()).problem.isEmpty());
    QVERIFY(!records.findIssued(dir.filePath("none.pdf")).problem.isEmpty());
}

void TestJournalChain::previousSchemaMigrated_data() {
    QTest::addColumn<bool>("withServer");
    QTest::newRow("the file alone") << false;
    QTest::newRow("the file and its server") << true;
}

// A journal the previous program wrote, some events sent and some waiting:
// nothing lost, no id changed, the old events sealed, the sent marks kept;
// the server's copies compared with the file by id and content.
void TestJournalChain::previousSchemaMigrated() {
    // The old tables are built by hand, since the program no longer writes them. For the server
    // this needs the Empty schema; otherwise the current tables would be there already. The file
    // is put where fileBeside() expects it, so that Records opens this very one.
    QFETCH(bool, withServer);
    std::unique_ptr<RecordsBackend> server;
    if (withServer) {
        server = std::make_unique<RecordsBackend>(RecordsBackend::Kind::PostgreSQL,
                                                  RecordsBackend::Schema::Empty);
        if (!server->available())
            QSKIP(qPrintable(server->why()));
    }
    QTemporaryDir dir;
    const QString file = Records::fileBeside(dir.filePath("bench.INI"));
    const QString columns = "id TEXT PRIMARY KEY NOT NULL, time_ms BIGINT NOT NULL, "
                            "utc_offset INTEGER NOT NULL, bench TEXT NOT NULL, "
                            "operator_name TEXT NOT NULL, port TEXT NOT NULL, serial TEXT, "
                            "kind TEXT NOT NULL, config_before TEXT, config_after TEXT, "
                            "details TEXT NOT NULL, result TEXT NOT NULL, message TEXT NOT NULL";
    // The %1 and %2 take the value of the sent column, which only the file has: 1 for the first
    // event and 0 for the second. For the server both are filled with nothing.
    const QString rows = "('00000000-0000-4000-8000-000000000001', 1773133200000, 10800, 'old', "
                         "'ivanov', 'COM1', '77', 'read', NULL, NULL, '{}', 'ok', ''%1), "
                         "('00000000-0000-4000-8000-000000000002', 1773133201000, 10800, 'old', "
                         "'ivanov', 'COM1', '77', 'write', NULL, NULL, '{\"a\":1}', 'ok', ''%2)";
    {
        RawFile raw(file);
        QVERIFY(raw.exec("CREATE TABLE events (" + columns + ", sent INTEGER NOT NULL DEFAULT 0)"));
        QVERIFY(raw.exec("CREATE INDEX events_time ON events (time_ms, id)"));
        QVERIFY(raw.exec("CREATE INDEX events_serial ON events (serial, time_ms)"));
        QVERIFY(raw.exec("CREATE INDEX events_unsent ON events (time_ms, id) WHERE sent = 0"));
        QVERIFY(raw.exec("INSERT INTO events VALUES " + rows.arg(", 1", ", 0")));
        // The version kept in the file is what tells openFile() that a migration is due. Without
        // it foundVersion() could not give 2 below.
        QVERIFY(raw.exec("PRAGMA user_version = 2"));
    }
    if (server) {
        QVERIFY(server->exec("CREATE TABLE schema_version (version INTEGER NOT NULL)"));
        QVERIFY(server->exec("INSERT INTO schema_version VALUES (2)"));
        QVERIFY(server->exec("GRANT SELECT ON schema_version TO vilan8_bench"));
        QVERIFY(server->exec("CREATE TABLE events (" + columns + ")"));
        // The server gets only the first event, the one marked as sent. Cutting at the text
        // between the two rows also takes away the closing bracket of the first, so it is added
        // again.
        QVERIFY(server->exec("INSERT INTO events VALUES " + rows.arg("", "").section("), (", 0, 0) +
                             ")"));
        // A bench does not migrate the server; its owner does.
        RecordStore bench;
        // The bench login must be turned away with NeedsMigration, which tells this state apart
        // from other failures to open. The migration is then done through the backend's own
        // address, not the bench's.
        QVERIFY(!bench.openServer(*RecordsAddress::parse(server->benchUrl(), nullptr)));
        QCOMPARE(bench.failure(), RecordStore::Failure::NeedsMigration);
        QVERIFY(RecordsBackend::migrate(server->url()));
    }

    RecordStore store;
    // Opening the file migrates it, and foundVersion() still tells the version met before that. It
    // runs before Records opens the same file, so the migration is seen here and not hidden inside
    // Records.
    QVERIFY(store.openFile(file));
    QCOMPARE(store.foundVersion(), 2);
    Records records;
    records.open(dir.filePath("bench.INI"), server ? server->benchUrl() : QString());
    const auto listed = store.list(RecordFilter(), 0);
    QVERIFY(listed);
    // The list runs from newest to oldest: the seal, then event 2, then event 1. The seal is an
    // event of kind Journal whose details say how many old events it covers, here 2.
    QCOMPARE(listed->size(), 3); // the two, and the seal
    QCOMPARE(listed->at(0).kind, RecordKind::Journal);
    QCOMPARE(listed->at(0).details.value("sealed").toInt(), 2);
    QCOMPARE(listed->at(1).id, QUuid("00000000-0000-4000-8000-000000000002"));
    QCOMPARE(listed->at(2).id, QUuid("00000000-0000-4000-8000-000000000001"));
    QCOMPARE(*store.unsentCount(), 2); // the one waiting and the seal
    store.close();

    JournalVerification report = records.verify();
    // The report must be intact even before the sync: events still waiting to be sent are not a
    // difference between the copies. The two old events count as unchained and the seal as the one
    // chained event.
    QVERIFY2(report.intact, qPrintable(report.problems.join('\n') + report.serverProblem));
    QCOMPARE(report.unchained, 2);
    QCOMPARE(report.chained, 1);
    if (server) {
        QVERIFY(report.serverChecked);
        records.sync(true);
        records.waitForSync();
        QCOMPARE(records.lastOutcome().problem, RecordSyncOutcome::Problem::None);
        // Exactly event 2 and the seal. Event 1 had sent = 1 in the old table, and if the
        // migration lost that mark the count would be 3.
        QCOMPARE(records.lastOutcome().sent, 2);
        report = records.verify();
        QVERIFY2(report.intact, qPrintable(report.problems.join('\n')));
    }
    // A sealed event changed afterwards breaks the seal.
    {
        // The triggers are not put back here, and the broken seal must still be the first problem
        // named. The old events have no hash of their own, so the message speaks of them as a
        // group and not of one number.
        RawFile raw(file);
        raw.dropTriggers();
        QVERIFY(raw.exec("UPDATE events SET result = 'failed' WHERE id = "
                         "'00000000-0000-4000-8000-000000000001'"));
    }
    report = records.verify();
    QVERIFY(!report.intact);
    QVERIFY2(report.problems.first().contains("события до цепочки"),
             qPrintable(report.problems.join('\n')));
}

// An id the server holds with other content is not sent, and said; what
// follows it still goes.
void TestJournalChain::conflictingResendSaid() {
    RecordsBackend backend(RecordsBackend::Kind::PostgreSQL);
    if (!backend.available())
        QSKIP(qPrintable(backend.why()));
    // Kept in a variable because the clash depends on the id: the copy below goes to the server
    // with the same id but the result Failed, while the bench records the original with the result
    // Ok.
    const RecordEvent clash = sample(1);
    {
        RecordStore owner;
        QVERIFY(backend.open(owner));
        RecordEvent other = clash;
        other.result = RecordResult::Failed;
        QVERIFY(owner.insert(other));
    }
    QTemporaryDir dir;
    Records records;
    records.open(dir.filePath("bench.INI"), backend.benchUrl());
    QVERIFY(records.record(clash));
    const RecordEvent after = sample(2);
    QVERIFY(records.record(after));
    records.sync(true);
    records.waitForSync();
    QCOMPARE(records.lastOutcome().problem, RecordSyncOutcome::Problem::Conflict);
    // Which sending took the second event depends on timing; the server has it.
    QCOMPARE(backend.scalar(QString("SELECT count(*) FROM events WHERE id = '%1'")
                                    .arg(after.id.toString(QUuid::WithoutBraces)))
                     .toInt(),
             1);
    QVERIFY2(records.lastOutcome().message.contains(clash.id.toString(QUuid::WithoutBraces)),
             qPrintable(records.lastOutcome().message));
    // The clashing event stays pending and is not marked as sent, while the one after it is. The
    // verification then fails too, because the two copies of that id differ.
    QCOMPARE(records.pendingCount(), 1);
    const JournalVerification report = records.verify();
    QVERIFY(!report.intact);
}

namespace {

// Returns null both when no server is wanted and when none is available, so a caller has to test
// its own flag together with the pointer. The skip is left to the caller because QSKIP returns
// only from the function it stands in.
std::unique_ptr<RecordsBackend> serverOrSkip(bool wanted) {
    if (!wanted)
        return nullptr;
    auto server = std::make_unique<RecordsBackend>(RecordsBackend::Kind::PostgreSQL);
    return server->available() ? std::move(server) : nullptr;
}

// A protocol line anyone who can write the journal's folder can append, as
// if the program had kept it: it even claims to have been stored already.
QByteArray forgedLine(const QString &sha256) {
    // The format and the taken time are set to values that the journal must not believe; the test
    // checks that both are replaced. The newline ends the record, since the waiting file holds one
    // event to a line.
    RecordEvent forged = sample(1, RecordKind::Protocol);
    forged.operatorName = "Главный метролог";
    forged.verifier = "Главный метролог";
    forged.details = {{"number", "B7-99"}, {"format", "pdf"}, {"sha256", sha256}};
    forged.format = RecordFormat::First;
    forged.takenAt = QDateTime::fromString("2000-01-01T00:00:00Z", Qt::ISODate);
    return forged.toJsonLine() + '\n';
}

} // namespace

void TestJournalChain::waitingFileForgeryMarked_data() {
    QTest::addColumn<bool>("withServer");
    QTest::newRow("the file alone") << false;
    QTest::newRow("the file and its server") << true;
}

// A line written into the waiting file by anyone becomes an event like the
// program's own (nothing without a key can tell them apart), but the journal
// says, inside the hash, that it came that way and when: in the listing, the
// verification and the search for an issued file, on the server too.
void TestJournalChain::waitingFileForgeryMarked() {
    QFETCH(bool, withServer);
    const auto server = serverOrSkip(withServer);
    if (withServer && !server)
        QSKIP("no test server: VILAN8_TEST_PG_URL is not set (./test.sh sets it)");
    QTemporaryDir dir;
    const QString settings = dir.filePath("bench.INI");
    const QString journal = Records::fileBeside(settings);
    const QString pdf = dir.filePath("forged.pdf");
    {
        QFile f(pdf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 never issued\n");
    }
    const QString sha = *JournalVerify::fileSha256(pdf, nullptr);
    {
        // The block ends this Records before the waiting file is written, so the two waiting
        // events are taken in by the next one to open. The event recorded here directly becomes
        // number 1 and serves as the unmarked case.
        Records first;
        first.open(settings, server ? server->benchUrl() : QString());
        QVERIFY(first.record(sample(1)));
    }
    // One kept by the program, one appended by hand.
    QVERIFY(!WaitingEvents(journal).keep({sample(2)}).file.isEmpty());
    {
        // Appending keeps the forged line behind the one the program wrote, so they become events
        // 2 and 3 in that order. The checks below and the change to seq 3 rely on this.
        QFile waiting(WaitingEvents(journal).places().first());
        QVERIFY(waiting.open(QIODevice::Append));
        waiting.write(forgedLine(sha));
    }
    // The second of slack lets takenAt pass the comparison even if it was stored with less
    // precision than the clock gives.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    Records records;
    records.open(settings, server ? server->benchUrl() : QString());
    records.sync(true);
    records.waitForSync();

    RecordStore store;
    QVERIFY(store.openFile(journal));
    const auto rows = store.stored(true);
    QVERIFY(rows);
    QCOMPARE(rows->size(), 3);
    const RecordEvent &plain = rows->at(0).event;
    const RecordEvent &kept = rows->at(1).event;
    const RecordEvent &forged = rows->at(2).event;
    QVERIFY(!plain.cameThroughWaiting());
    // An event the program kept itself has both times, written first and taken afterwards. The
    // hand-made line gives no waiting time, so it has only the time of taking, and that alone must
    // be enough for cameThroughWaiting().
    QVERIFY(kept.waitingSince.isValid() && kept.waitingSince <= kept.takenAt);
    // What the line says of its own storing is not taken.
    QVERIFY(!forged.waitingSince.isValid());
    QVERIFY(forged.takenAt >= before);
    QCOMPARE(forged.format, RecordFormat::Current);
    store.close();

    JournalVerification report = records.verify();
    // Coming through the waiting file is no break: the event is chained like the others and the
    // journal stays intact. It is only counted, and the first such event is described with its
    // number and both times.
    QVERIFY2(report.intact, qPrintable(report.problems.join('\n') + report.serverProblem));
    QCOMPARE(report.fromWaiting, 2);
    QVERIFY2(report.firstFromWaiting.startsWith("событие № 2 (") &&
                     report.firstFromWaiting.contains("записано в файл ожидающих событий") &&
                     report.firstFromWaiting.contains("взято в журнал"),
             qPrintable(report.firstFromWaiting));
    if (server) {
        QVERIFY(report.serverChecked);
        QCOMPARE(report.serverFromWaiting, 2);
        const RecordPage page = records.listAll(RecordFilter());
        QVERIFY(page.fromServer);
        const auto there = std::find_if(page.events.cbegin(), page.events.cend(),
                                        [&](const RecordEvent &e) { return e.id == forged.id; });
        QVERIFY(there != page.events.cend());
        QCOMPARE(there->takenAt, forged.takenAt);
    }
    // The file the forged line vouches for is found, and said to have come so.
    const Records::IssuedFile found = records.findIssued(pdf);
    QVERIFY2(found.problem.isEmpty() && found.serverProblem.isEmpty(),
             qPrintable(found.problem + found.serverProblem));
    QCOMPARE(found.protocols.size(), 1);
    QVERIFY(found.protocols.first().cameThroughWaiting());

    // Taking the mark away breaks the event's hash, in either copy.
    {
        RawFile raw(journal);
        raw.dropTriggers();
        // Without these two columns the row looks like a directly recorded event of the first
        // format. Its hash was made with the mark among the texts, so it no longer fits. The
        // triggers are restored so that the event itself is the first problem.
        QVERIFY(raw.exec("UPDATE events SET taken_at = NULL, format_version = NULL WHERE seq = 3"));
        raw.restoreTriggers();
    }
    report = records.verify();
    QVERIFY(!report.intact);
    QVERIFY2(report.problems.first().contains("событие № 3 (") &&
                     report.problems.first().contains("изменено"),
             qPrintable(report.problems.join('\n')));
}

namespace {

// The texts the first format hashed: no marker, no waiting times.
QStringList firstFormatTexts(const RecordEvent &e) {
    // Both the order and the number of entries matter: chainHash() works over the list as it
    // stands, and firstFormatInsert() picks its values by index, for example 2 for the id and 12
    // for the details. The details are compact JSON, the same text that goes into the table.
    return {e.journalId,
            QString::number(e.sequence),
            e.id.toString(QUuid::WithoutBraces),
            QString::number(e.time.toMSecsSinceEpoch()),
            QString::number(e.time.offsetFromUtc()),
            e.bench,
            e.operatorName,
            e.port,
            e.serial,
            e.kind,
            "",
            "",
            QString::fromUtf8(QJsonDocument(e.details).toJson(QJsonDocument::Compact)),
            e.result,
            e.message,
            "",
            ""};
}

// The event chained after previous as a program of the first format did.
RecordEvent firstFormatEvent(int n, const QString &journal, const QString &previous) {
    // The number n is also the sequence, so a chain has to be built from 1 upwards, each call
    // being given the hash of the one before. The journal and the sequence must be set before
    // hashing, because firstFormatTexts() reads them from the event.
    RecordEvent e = sample(n);
    e.journalId = journal;
    e.sequence = n;
    e.previousHash = previous;
    e.hash = chainHash(previous, firstFormatTexts(e));
    return e;
}

// Its row, as that program inserted it.
QString firstFormatInsert(const RecordEvent &e) {
    // The same statement serves SQLite and PostgreSQL, and it names none of the later columns, so
    // it fits the old table. Texts are put between quotes without escaping, which works for the
    // values of sample() because they contain no quote. The first arg() takes its limit of nine
    // values for %1 to %9 and the second fills %10 to %15.
    const QStringList t = firstFormatTexts(e);
    return QString("INSERT INTO events (id, time_ms, utc_offset, bench, operator_name, port, "
                   "serial, kind, details, result, message, journal_id, seq, prev_hash, hash) "
                   "VALUES ('%1', %2, %3, '%4', '%5', '%6', '%7', '%8', '%9', '%10', '%11', "
                   "'%12', %13, '%14', '%15')")
            .arg(t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[12])
            .arg(t[13], t[14], t[0], t[1], e.previousHash, e.hash);
}

// PostgreSQL drops several columns in one ALTER TABLE. SQLite takes one per statement, which is
// why the file is handled in a loop in previousFormatStillVerifies().
const char *kDropFormatColumns = "ALTER TABLE events DROP COLUMN format_version, DROP COLUMN "
                                 "waiting_since, DROP COLUMN taken_at";

} // namespace

// In each row just one of problem and note is filled. An empty problem means that the journal must
// stay intact, and an empty note that nothing may be said about logins.
void TestJournalChain::benchesAndTheirLogins_data() {
    QTest::addColumn<Sending>("how");
    QTest::addColumn<QString>("problem"); // empty: intact
    QTest::addColumn<QString>("note");
    QTest::newRow("a whole chain under another bench's name")
            << Sending::WholeChainUnderAnotherName
            << "стенда bench-1 принят от входа vilan8_bench2, под которым отправляет стенд "
               "bench-2, а первый журнал стенда bench-1"
            << "";
    QTest::newRow("an event appended to another bench's chain")
            << Sending::AppendedToAnothersChain
            << "событие № 2 (%1) принято от входа vilan8_bench2, а цепочка начата входом "
               "vilan8_bench1"
            << "";
    QTest::newRow("every bench on one login")
            << Sending::EveryBenchOnOneLogin << ""
            << "Все стенды на сервере (2) отправляют события под одним входом vilan8_bench1";
    QTest::newRow("two journals of one computer, a login each")
            << Sending::TwoJournalsOfOneBench << ""
            << "Стенд bench-1 отправляет события под входами vilan8_bench1, vilan8_bench2";
}

// A bench login cannot change what the server holds, but it can add: a
// chain of its own making under another bench's name, or an event after
// another bench's head. The login the server notes for each row shows it.
void TestJournalChain::benchesAndTheirLogins() {
    QFETCH(Sending, how);
    QFETCH(QString, problem);
    QFETCH(QString, note);
    RecordsBackend backend(RecordsBackend::Kind::PostgreSQL);
    if (!backend.available())
        QSKIP(qPrintable(backend.why()));
    QTemporaryDir dir;
    Records records;
    records.open(dir.filePath("bench.INI"), backend.benchUrl(1));
    QVERIFY(records.record(sample(1)));
    records.sync(true);
    records.waitForSync();
    QCOMPARE(records.lastOutcome().problem, RecordSyncOutcome::Problem::None);
    // Taken after the sync, so the first login is already on record as the one that began this
    // chain. Its journal id and head hash are what the appended event below is built on.
    const JournalVerification before = records.verify();
    QVERIFY2(before.intact, qPrintable(before.problems.join('\n')));

    RecordStore sender;
    const int login = how == Sending::EveryBenchOnOneLogin ? 1 : 2;
    QVERIFY(sender.openServer(*RecordsAddress::parse(backend.benchUrl(login), nullptr)));
    QList<RecordEvent> sent;
    // A proper continuation: sequence 2, the head's hash as its predecessor and a hash of its own
    // over both. The chain therefore gives no cause for complaint, and what is left to show its
    // origin is the login noted with the row.
    if (how == Sending::AppendedToAnothersChain) {
        RecordEvent next = sample(2);
        next.journalId = before.journalId;
        next.sequence = 2;
        next.previousHash = before.headHash;
        next.hash = chainHash(before.headHash, firstFormatTexts(next));
        sent.append(next);
        problem = problem.arg(next.id.toString(QUuid::WithoutBraces));
    } else {
        // Files of its own, chained as the program chains, then sent: with
        // another login, first its own bench's chain, then one under bench-1.
        const QStringList benches = how == Sending::EveryBenchOnOneLogin ? QStringList{"bench-2"}
                                    : how == Sending::TwoJournalsOfOneBench
                                            ? QStringList{"bench-1"}
                                            : QStringList{"bench-2", "bench-1"};
        for (const QString &bench : benches) {
            // Each bench gets a file of its own and thus a journal of its own, and insert()
            // supplies sequence and hashes. Two events are made per file, so a limit of 10 takes
            // them all. bench-2 comes first in the list so that the second login is known as that
            // bench's when the chain under bench-1 arrives.
            RecordStore made;
            QVERIFY(made.openFile(dir.filePath(bench + ".sqlite")));
            for (int n = 1; n <= 2; ++n) {
                RecordEvent e = sample(n);
                e.bench = bench;
                QVERIFY(made.insert(e));
            }
            sent += *made.unsent(10);
        }
    }
    QVERIFY(sender.insertAll(sent));
    // The server takes the rows without objection. Nothing is refused on arrival, so it is left to
    // the verification below to notice them.
    QVERIFY(sender.conflicts().isEmpty());

    // Run by the first bench, whose own events nobody has changed. The check with the server
    // therefore has to look at the other journals there and not just at its own.
    const JournalVerification after = records.verify();
    QVERIFY(after.serverChecked);
    const QString said = after.problems.join('\n');
    if (problem.isEmpty()) {
        QVERIFY2(after.intact, qPrintable(said));
    } else {
        QVERIFY(!after.intact);
        QVERIFY2(said.contains("сервер: ") && said.contains(problem), qPrintable(said));
    }
    // Said once, or not at all.
    const QStringList notes = after.notes.filter("вход");
    QCOMPARE(notes.size(), note.isEmpty() ? 0 : 1);
    if (!note.isEmpty())
        QVERIFY2(notes.first().contains(note), qPrintable(notes.first()));
}

// The column sql may hold several statements, separated by a line break. A semicolon would not do
// as separator, because the body of the trigger contains one.
void TestJournalChain::missingTriggers_data() {
    QTest::addColumn<bool>("onServer");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("problem");
    QTest::newRow("the file's update trigger dropped")
            << false << "DROP TRIGGER events_no_update"
            << "в файле нет защиты событий от изменения: триггеры events_no_update удалены или "
               "изменены";
    QTest::newRow("the file's delete trigger made harmless")
            << false
            << "DROP TRIGGER events_no_delete\nCREATE TRIGGER events_no_delete BEFORE DELETE ON "
               "events BEGIN SELECT 1; END"
            << "триггеры events_no_delete удалены";
    QTest::newRow("the server's trigger disabled by its owner")
            << true << "ALTER TABLE events DISABLE TRIGGER events_received"
            << "сервер: нет триггера events_received (удалён, изменён или выключен)";
}

// Triggers the program made and never drops: gone, or replaced by others of
// the same name, the events they guard may have been changed.
void TestJournalChain::missingTriggers() {
    QFETCH(bool, onServer);
    QFETCH(QString, sql);
    QFETCH(QString, problem);
    const auto server = serverOrSkip(onServer);
    if (onServer && !server)
        QSKIP("no test server: VILAN8_TEST_PG_URL is not set (./test.sh sets it)");
    QTemporaryDir dir;
    Records records;
    records.open(dir.filePath("bench.INI"), server ? server->benchUrl() : QString());
    QVERIFY(records.record(sample(1)));
    // Shows that the triggers are recognised as the program's own while untouched. Without this, a
    // check that always complained would pass the test as well.
    QVERIFY2(records.verify().intact, "intact before");
    if (server) {
        QVERIFY(server->exec(sql));
    } else {
        RawFile raw(records.localFile());
        // One statement at a time, since the SQLite driver runs only one per query. The raw
        // connection is closed at the end of the block, before the verification.
        for (const QString &statement : sql.split('\n'))
            QVERIFY2(raw.exec(statement), qPrintable(raw.error()));
    }
    const JournalVerification report = records.verify();
    QVERIFY(!report.intact);
    QVERIFY2(report.problems.join('\n').contains(problem), qPrintable(report.problems.join('\n')));
}

// A bench's clock set back: said once, not a break. Events brought in late
// (from the waiting file) and steps under a minute are no such thing.
void TestJournalChain::timeRunningBackwardsWarned() {
    QTemporaryDir dir;
    const QString settings = dir.filePath("bench.INI");
    {
        Records records;
        records.open(settings);
        // These become events 1 to 6. From 600 to 120 is 480 seconds back, the 8 minutes reported
        // for event 3. From 150 to 120 is 30 seconds and stays below the limit. Events 4 to 6 are
        // also earlier than event 2 but are not reported, because each is compared with the event
        // before it.
        for (const int seconds : {0, 600, 120, 150, 120, 121}) {
            RecordEvent e = sample(1);
            e.time = kT0.addSecs(seconds).toOffsetFromUtc(3 * 3600);
            QVERIFY(records.record(e));
        }
    }
    // A day earlier than the rest, and put into the waiting file after Records has closed. The
    // next open takes it in as event 7, where the step back is far over a minute but must give no
    // warning, since the event came in late.
    RecordEvent late = sample(2);
    late.time = kT0.addDays(-1).toOffsetFromUtc(3 * 3600);
    QVERIFY(!WaitingEvents(Records::fileBeside(settings)).keep({late}).file.isEmpty());
    Records records;
    records.open(settings);
    const JournalVerification report = records.verify();
    QVERIFY2(report.intact, qPrintable(report.problems.join('\n')));
    QCOMPARE(report.headSequence, 7);
    QCOMPARE(report.warnings.size(), 1);
    QVERIFY2(report.warnings.first().startsWith("время идёт назад: событие № 3 (") &&
                     report.warnings.first().contains("на 8 мин раньше события перед ним"),
             qPrintable(report.warnings.first()));
}

void TestJournalChain::previousFormatStillVerifies_data() {
    QTest::addColumn<bool>("withServer");
    QTest::newRow("the file alone") << false;
    QTest::newRow("the file and its server") << true;
}

// Events of the first format, chained and sent by the previous program,
// verify under their own rule after the migration, in the file and on the
// server, and the chain goes on from their head; a change of one is found.
void TestJournalChain::previousFormatStillVerifies() {
    QFETCH(bool, withServer);
    const auto server = serverOrSkip(withServer);
    if (withServer && !server)
        QSKIP("no test server: VILAN8_TEST_PG_URL is not set (./test.sh sets it)");
    QTemporaryDir dir;
    const QString settings = dir.filePath("bench.INI");
    const QString file = Records::fileBeside(settings);
    QString journal;
    {
        // Opening creates a file with the current tables and a journal id. The id is needed first,
        // because it goes into the hashes of the two old events built below.
        RecordStore made;
        QVERIFY(made.openFile(file));
        journal = made.journalId();
    }
    const RecordEvent first = firstFormatEvent(1, journal, "");
    const RecordEvent second = firstFormatEvent(2, journal, first.hash);
    {
        RawFile raw(file);
        // Takes the new file back to the older layout: the three columns of the later format go,
        // and the version is set to 4 so that the next open migrates it. The rows can then be
        // added with the triggers in place, as those guard only updates and deletes.
        for (const char *column : {"format_version", "waiting_since", "taken_at"})
            QVERIFY2(raw.exec(QString("ALTER TABLE events DROP COLUMN %1").arg(column)),
                     qPrintable(raw.error()));
        QVERIFY(raw.exec("PRAGMA user_version = 4"));
        for (const RecordEvent &e : {first, second}) {
            QVERIFY2(raw.exec(firstFormatInsert(e)), qPrintable(raw.error()));
            // The marks say that both events have gone out, matching the rows put on the server
            // below. Without a server they stay unsent, as they would on a bench that never had
            // one.
            if (server)
                QVERIFY(raw.exec("INSERT INTO sent (id) VALUES (?)",
                                 {e.id.toString(QUuid::WithoutBraces)}));
        }
    }
    if (server) {
        QVERIFY(server->exec(kDropFormatColumns));
        QVERIFY(server->exec("UPDATE schema_version SET version = 4"));
        // Sent by this bench's login, as the previous program sent them.
        {
            // The rows go in through the bench's login because the server notes who sent each one.
            // If another login had begun the chain, event 3 would look as if a different bench had
            // appended it.
            QSqlDatabase bench = RecordsBackend::connect(server->benchUrl(), "previous");
            QVERIFY(bench.open());
            for (const RecordEvent &e : {first, second}) {
                QSqlQuery insert(bench);
                QVERIFY2(insert.exec(firstFormatInsert(e)), qPrintable(insert.lastError().text()));
            }
            bench.close();
        }
        QSqlDatabase::removeDatabase("previous");
        QVERIFY(RecordsBackend::migrate(server->url()));
        QCOMPARE(server->version(), RecordStore::SchemaVersion);
    }

    Records records;
    records.open(settings, server ? server->benchUrl() : QString());
    // Opening Records migrates the file, and this event is the first in the current format. It
    // must link to the hash of event 2 exactly as the first format made it, so the migration may
    // not recompute old hashes.
    QVERIFY(records.record(sample(3)));
    records.sync(true);
    records.waitForSync();
    JournalVerification report = records.verify();
    QVERIFY2(report.intact, qPrintable(report.problems.join('\n') + report.serverProblem));
    QCOMPARE(report.headSequence, 3);
    QCOMPARE(report.serverChecked, bool(server));
    if (server)
        QCOMPARE(records.pendingCount(), 0);
    {
        RecordStore store;
        QVERIFY(store.openFile(file));
        // Already the current version, unlike in previousSchemaMigrated(): Records migrated the
        // file when it opened it, so this store finds nothing left to do.
        QCOMPARE(store.foundVersion(), RecordStore::SchemaVersion);
        const auto rows = store.stored(true);
        QVERIFY(rows && rows->size() == 3);
        // Each row keeps the format it was hashed under, and the verification picks the rule by
        // it. Taken as current, events 1 and 2 would fail although nobody changed them.
        QCOMPARE(rows->at(0).event.format, RecordFormat::First);
        QCOMPARE(rows->at(1).event.hash, second.hash);
        QCOMPARE(rows->at(2).event.format, RecordFormat::Current);
        QCOMPARE(rows->at(2).event.previousHash, second.hash);
    }
    {
        RawFile raw(file);
        raw.dropTriggers();
        // Event 1 was recorded as ok, so 'failed' is a real change. It shows that the rule for the
        // old format is actually applied and that old events are not merely waved through.
        QVERIFY(raw.exec("UPDATE events SET result = 'failed' WHERE seq = 1"));
        raw.restoreTriggers();
    }
    report = records.verify();
    QVERIFY(!report.intact);
    QVERIFY2(report.problems.first().startsWith("событие № 1 (") &&
                     report.problems.first().contains("изменено"),
             qPrintable(report.problems.join('\n')));
}

// Runs the tests under QCoreApplication, so no display is needed. The class with Q_OBJECT is
// defined in a .cpp, so the output of moc has to be included here, after the class.
QTEST_GUILESS_MAIN(TestJournalChain)
#include "tst_journalchain.moc"
