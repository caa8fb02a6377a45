// The record of events: the store on SQLite and on PostgreSQL (the same
// table of tests for both), the local file's troubles, the old CSV record
// brought in, sending to the server and listing from it.
#include "damagedjournals.h"
#include "journal/benchnumbers.h"
#include "journal/recordfilter.h"
#include "journal/records.h"
#include "journal/recordsaddress.h"
#include "journal/recordsmodel.h"
#include "linuxonly.h"
#include "ownserver.h"
#include "recordsbackend.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUrlQuery>

#include <atomic>
#include <thread>
#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using Kind = RecordsBackend::Kind;
// QTest keeps the cells of its tables as meta-typed values, so an enum has to be declared here
// before addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(RecordsBackend::Kind)
Q_DECLARE_METATYPE(DamagedJournals::State)

namespace {

// 09:00 UTC, that is 1773133200000 ms since the epoch; the older schema's row below is written
// with that number and compared with this same instant.
const QDateTime kT0 = QDateTime::fromString("2026-03-10T12:00:00+03:00", Qt::ISODate);

// Event "a".."f": its id sorts as its letter.
RecordEvent sample(char label, const QDateTime &time, const QString &serial, const QString &kind) {
    // The last two hex digits of the id are the letter's code: 'a' is 0x61, so its id ends in
    // ...000000000061 and that of 'b' in ...62. The same letter gives the same id again, which the
    // tests of resending and of doubles rely on.
    RecordEvent e;
    e.id = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-0000000000%1")
                                     .arg(int(label), 2, 16, QLatin1Char('0')));
    // The instant stays as given; only the offset it is written with becomes +03:00, whatever the
    // caller passed.
    e.time = time.toOffsetFromUtc(3 * 3600);
    e.bench = "bench-1";
    e.operatorName = "Петров";
    e.port = "COM3 (/dev/ttyUSB0)";
    e.serial = serial;
    e.kind = kind;
    e.result = "ok";
    // The letter also travels in the details, from where labels() reads it back after a trip
    // through a store.
    e.details = {{"label", QString(QChar(label))}};
    return e;
}

// Joins the letters in the order of the list, so one string comparison checks which events came,
// their order and that none came twice: 'b' before 'a' gives "ba". An event without a label adds
// nothing to the text.
QString labels(const QList<RecordEvent> &events) {
    QString text;
    for (const RecordEvent &e : events)
        text += e.details.value("label").toString();
    return text;
}

// A minimal configuration for the before and after fields. The number goes into the JSON text and
// is parsed back, so profile(900.5) holds workingMax as the JSON number 900.5, not as a string.
QJsonObject profile(double workingMax) {
    return QJsonDocument::fromJson(QStringLiteral(R"({"format":"vilan8-configuration",)"
                                                  R"("version":1,"workingMax":%1})")
                                           .arg(workingMax)
                                           .toUtf8())
            .object();
}

// BACKEND fetches this column by its name "kind". It is added first, so a row has to stream its
// Kind before any other cell.
void addBackends() {
    QTest::addColumn<Kind>("kind");
}

// The backend of the row, or a skip when there is no test server.
#define BACKEND(name)                                                                              \
    QFETCH(Kind, kind);                                                                            \
    RecordsBackend name(kind);                                                                     \
    if (!name.available())                                                                         \
        QSKIP(qPrintable(name.why()));

// Truncates what was at the path. The path comes back even when the file could not be opened, so a
// failure here shows only in the checks that follow.
QString writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// A file that cannot be opened gives the same empty bytes as an empty one, so the result alone
// does not say whether the file exists.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row; initTestCase() runs before
// them.
class TestRecords : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Both backends.
    void roundTripAndResend_data() { backends(); }
    void roundTripAndResend();
    void listing_data();
    void listing();
    void olderSchemaMigrated_data() { backends(); }
    void olderSchemaMigrated();
    void newerSchemaRefused_data() { backends(); }
    void newerSchemaRefused();

    // The local file.
    void corruptFileSetAside_data();
    void corruptFileSetAside();
    void lookingChangesNothing_data();
    void lookingChangesNothing();
    void lockedFileWaitedFor_data();
    void lockedFileWaitedFor();
    void oldCsvRecordImportedOnce();

    // The server.
    void addresses_data();
    void addresses();
    void dates_data();
    void dates();
    void serverAwayEventsGoLater();
    void frozenServerWaitedForAtMostItsTimeouts();
    void connectionLostInTheMiddleOfACall();
    void statementCancelledSaid();
    void refusedLoginSaidOnce();
    void serverMissingFromThisBuild();
    void unreachableServerTimesOut();
    void newerServerGetsNothing();
    void previousServerWaitsForItsOwner();
    void sharedListingWithWaitingEvents();
    void sharedListingWithoutAJournalMakesNone();
    void benchCodeOfAnotherBenchReplaced();
    void benchCountFromTheServer();
    void modelFetchesAPageAtATime();
    void pendingText_data();
    void pendingText();

private:
    // Kept out of the slots, or Qt Test would run it as a test of its own. It serves the tests
    // whose table is nothing but the two backends.
    void backends() {
        addBackends();
        QTest::newRow("sqlite") << Kind::SQLite;
        QTest::newRow("postgresql") << Kind::PostgreSQL;
    }
};

// Writes one event with its fields filled and one nearly bare, sends them again in several ways
// and reads both back. The full one is 123 ms later than the bare one, so it is listed first.
void TestRecords::roundTripAndResend() {
    BACKEND(backend);
    RecordStore store;
    QVERIFY2(backend.open(store), qPrintable(store.errorText()));
    // A bench finds the server migrated by its owner.
    QCOMPARE(store.foundVersion(), backend.isServer() ? RecordStore::SchemaVersion : 0);
    // foundVersion() tells what open() met, while this asks the database itself: a new local file
    // went from 0 to the current schema during open().
    QCOMPARE(backend.version(), RecordStore::SchemaVersion);

    RecordEvent full = sample('a', kT0.addMSecs(123), "1234", RecordKind::CalibrateOutput);
    // -5 * 3600 - 1800 is -19800 s, an offset of -05:30. The half hour would show an offset kept
    // in whole hours.
    full.time = full.time.toOffsetFromUtc(-5 * 3600 - 1800); // any bench's offset
    full.before = profile(1350);
    full.after = profile(900.5);
    // Text with a decimal comma, an exponent kept as text, a number, and a nested array with a
    // null: the details have to come back with their JSON types, not as flattened text.
    full.details = QJsonDocument::fromJson(R"({"readings":["0,5","8"],"coefficient":"4.09600E+03",)"
                                           R"("offset":0,"nested":{"a":[1,2.5,null,true]}})")
                           .object();
    full.result = RecordResult::Unfinished;
    // The line break, the quotes and the apostrophe would break a statement put together as text,
    // and have to come back unchanged.
    full.message = "Калибровка не завершена!\n\"кавычки\", запятые; O'Brien";
    // The serial is a null string, not an empty one, and there is no configuration before or
    // after; the checks at the end ask for the same on return.
    const RecordEvent bare = sample('b', kT0, QString(), RecordKind::Reset);
    QVERIFY(store.insert(full));
    QVERIFY(store.insert(bare));
    // A resend of the same id: stored once. Locally it is ignored; the
    // server, which holds what benches sent, calls other content a conflict.
    RecordEvent again = full;
    again.message = "другое";
    // insert() succeeds for both backends even where the server counts a conflict; what was not
    // taken is told by conflicts(), not by the result.
    QVERIFY(store.insert(again));
    QCOMPARE(store.conflicts().size(), backend.isServer() ? 1 : 0);
    QVERIFY(store.insertAll({bare, full}));
    // conflicts() speaks of the latest call: on the server the insert before had left one entry,
    // and sending the same content again leaves it empty.
    QVERIFY(store.conflicts().isEmpty());

    // A limit of 0 asks for the whole list, without pages.
    const auto listed = store.list(RecordFilter(), 0);
    QVERIFY(listed);
    QCOMPARE(listed->size(), 2);
    QVERIFY(listed->at(0).sameContent(full));
    // QDateTime compares instants, so two times with different offsets can be equal; the offset
    // needs a check of its own.
    QCOMPARE(listed->at(0).time.offsetFromUtc(), -5 * 3600 - 1800);
    QVERIFY(listed->at(1).sameContent(bare));
    // Null and empty are different here: an event without a device has no serial at all, and its
    // JSON says null rather than "".
    QVERIFY(listed->at(1).serial.isNull());
    QVERIFY(listed->at(1).before.isEmpty());
    QCOMPARE(listed->at(1).toJson().value("serial").type(), QJsonValue::Null);
}

// Crosses the seven filters with the two backends, 14 rows, so both databases are held to the same
// expected lists.
void TestRecords::listing_data() {
    addBackends();
    QTest::addColumn<RecordFilter>("filter");
    QTest::addColumn<QString>("expected"); // labels, newest first
    // The filter's fields are serial, kind, from and until; an empty one sets no limit. With the
    // events of listing(), 'c' and 'd' lie exactly at kT0 and 'e' an hour later, so the range kT0
    // to kT0 + 3600 s gives "edc" only if both ends count. Starting 1 ms after kT0 drops 'c' and
    // 'd' and leaves "fe".
    const QList<std::tuple<const char *, RecordFilter, QString>> cases{
            {"everything", {}, "fedcba"},
            {"serial", {"100", {}, {}, {}}, "dba"},
            {"kind", {{}, RecordKind::Read, {}, {}}, "fea"},
            {"both ends included", {{}, {}, kT0, kT0.addSecs(3600)}, "edc"},
            {"serial and kind", {"200", RecordKind::Read, {}, {}}, "f"},
            {"since only", {{}, {}, kT0.addMSecs(1), {}}, "fe"},
            {"nothing matches", {"100", RecordKind::Reset, {}, {}}, ""},
    };
    for (const Kind kind : {Kind::SQLite, Kind::PostgreSQL}) {
        for (const auto &[name, filter, expected] : cases)
            QTest::addRow("%s: %s", kind == Kind::SQLite ? "sqlite" : "postgresql", name)
                    << kind << filter << expected;
    }
}

// Newest first, two at the same millisecond in the order of their ids;
// pages after a cursor give the same list as one query.
void TestRecords::listing() {
    BACKEND(backend);
    QFETCH(RecordFilter, filter);
    QFETCH(QString, expected);
    RecordStore store;
    QVERIFY2(backend.open(store), qPrintable(store.errorText()));
    // Inserted out of order, so the order listed comes from the query and not from the order of
    // writing. 'c' and 'd' share a millisecond; the larger id goes first, hence "dc" in the
    // expected text.
    QVERIFY(store.insertAll({
            sample('a', kT0.addDays(-2), "100", RecordKind::Read),
            sample('c', kT0, "200", RecordKind::Reset),
            sample('b', kT0.addDays(-1), "100", RecordKind::Write),
            sample('f', kT0.addDays(1), "200", RecordKind::Read),
            sample('d', kT0, "100", RecordKind::CalibrateInput),
            sample('e', kT0.addSecs(3600), QString(), RecordKind::Read),
    }));
    const auto all = store.list(filter, 0);
    QVERIFY(all);
    QCOMPARE(labels(*all), expected);

    // The same list again in pages of two. "fedcba" comes as "fe", "dc", "ba" and an empty page
    // that ends the loop; "edc" comes as "ed" and "c", and there the page ends between two events
    // of one millisecond, so a cursor made of the time alone would lose or repeat one.
    QList<RecordEvent> paged;
    std::optional<RecordStore::Cursor> after;
    // The guard ends the loop should a cursor fail to advance; the repeated labels would then fail
    // the comparison instead of the test hanging.
    for (int guard = 0; guard < 10; ++guard) {
        const auto page = store.list(filter, 2, after);
        QVERIFY(page);
        paged += *page;
        if (page->size() < 2)
            break;
        // The page holds two events here, since a shorter one has left the loop, so last() has
        // something to return.
        after = RecordStore::cursorOf(page->last());
    }
    QCOMPARE(labels(paged), expected);
}

// A database a program of the first schema left: brought up to date, its
// events kept.
void TestRecords::olderSchemaMigrated() {
    // The backend is asked for with an empty schema, because the tables of the first version are
    // made by hand below; BACKEND would make it with the default one.
    QFETCH(Kind, kind);
    RecordsBackend backend(kind, RecordsBackend::Schema::Empty);
    if (!backend.available())
        QSKIP(qPrintable(backend.why()));
    // The columns both databases had in the first schema. The local table adds its "sent" mark,
    // and the version is kept in a table on the server but in SQLite's user_version in the file.
    const QString columns = "id TEXT PRIMARY KEY NOT NULL, time_ms BIGINT NOT NULL, "
                            "utc_offset INTEGER NOT NULL, bench TEXT NOT NULL, "
                            "operator_name TEXT NOT NULL, port TEXT NOT NULL, serial TEXT, "
                            "kind TEXT NOT NULL, config_before TEXT, config_after TEXT, "
                            "details TEXT NOT NULL, result TEXT NOT NULL, message TEXT NOT NULL";
    if (backend.isServer()) {
        QVERIFY(backend.exec("CREATE TABLE schema_version (version INTEGER NOT NULL)"));
        QVERIFY(backend.exec("INSERT INTO schema_version VALUES (1)"));
        QVERIFY(backend.exec("CREATE TABLE events (" + columns + ")"));
    } else {
        QVERIFY(backend.exec("CREATE TABLE events (" + columns +
                             ", sent INTEGER NOT NULL DEFAULT 0)"));
        QVERIFY(backend.exec("PRAGMA user_version = 1"));
    }
    // 1773133200000 ms with an offset of 10800 s is 2026-03-10T12:00:00+03:00, checked below. The
    // local row ends with one value more, 0 for "sent".
    QVERIFY(backend.exec("INSERT INTO events VALUES ('00000000-0000-4000-8000-000000000001', "
                         "1773133200000, 10800, 'old', 'ivanov', 'COM1', '77', 'read', NULL, "
                         "NULL, '{}', 'ok', ''" +
                         QString(backend.isServer() ? ")" : ", 0)")));

    RecordStore store;
    QVERIFY2(backend.open(store), qPrintable(store.errorText()));
    // The version met is still told after the migration, while the database itself already answers
    // with the new one.
    QCOMPARE(store.foundVersion(), 1);
    QCOMPARE(backend.version(), RecordStore::SchemaVersion);
    const auto listed = store.list({"77", {}, {}, {}}, 0);
    QVERIFY(listed);
    QCOMPARE(listed->size(), 1);
    QCOMPARE(listed->first().bench, QString("old"));
    QCOMPARE(listed->first().time, QDateTime::fromString("2026-03-10T12:00:00+03:00", Qt::ISODate));
    // The index is made by the migration, as the tables above were made without it. Exactly one is
    // expected, looked up in each database's own catalogue.
    QCOMPARE(backend.scalar(backend.isServer() ? "SELECT count(*) FROM pg_indexes WHERE indexname "
                                                 "= 'events_time'"
                                               : "SELECT count(*) FROM sqlite_master WHERE name = "
                                                 "'events_time'")
                     .toInt(),
             1);
    // The old table must also take an event of today, with the columns added since.
    QVERIFY(store.insert(sample('b', kT0, "77", RecordKind::Write)));
}

// A database marked with version 99 stands for one made by a newer program. Opening has to fail
// and leave it exactly as it was.
void TestRecords::newerSchemaRefused() {
    QFETCH(Kind, kind);
    RecordsBackend backend(kind, RecordsBackend::Schema::Empty);
    if (!backend.available())
        QSKIP(qPrintable(backend.why()));
    if (backend.isServer()) {
        QVERIFY(backend.exec("CREATE TABLE schema_version (version INTEGER NOT NULL)"));
        QVERIFY(backend.exec("INSERT INTO schema_version VALUES (99)"));
    } else {
        QVERIFY(backend.exec("PRAGMA user_version = 99"));
    }
    RecordStore store;
    QVERIFY(!backend.open(store));
    QCOMPARE(store.failure(), RecordStore::Failure::SchemaTooNew);
    // The version found is part of the message, so the user can see what the program met.
    QVERIFY2(store.errorText().contains("99"), qPrintable(store.errorText()));
    QVERIFY(!store.isOpen());
    // A refusal must write nothing: the version stays 99, and the events table that a fresh
    // database would get has not been made.
    QCOMPARE(backend.version(), 99);
    QCOMPARE(backend.scalar(backend.isServer()
                                    ? "SELECT count(*) FROM pg_tables WHERE tablename = 'events'"
                                    : "SELECT count(*) FROM sqlite_master WHERE name = 'events'")
                     .toInt(),
             0);
}

// Two kinds of damage: a file that was never a database, and one whose pages remain behind a
// spoilt beginning.
void TestRecords::corruptFileSetAside_data() {
    QTest::addColumn<bool>("wasDatabase");
    QTest::newRow("not a database") << false;
    QTest::newRow("a database with its header overwritten") << true;
}

// SQLite says the file is damaged: it is kept aside, said, and a new one
// takes the bench's events.
void TestRecords::corruptFileSetAside() {
    QFETCH(bool, wasDatabase);
    QTemporaryDir dir;
    const QString settings = dir.filePath("bench.INI");
    // The journal's path is worked out from that of the settings file, so this is the very file
    // records.open(settings) will meet.
    const QString path = Records::fileBeside(settings);
    if (wasDatabase) {
        {
            RecordStore store;
            QVERIFY(store.openFile(path));
            QVERIFY(store.insert(sample('a', kT0, "1", RecordKind::Read)));
        }
        QFile file(path);
        // ReadWrite does not truncate. SQLite's header is the first 100 bytes of the file, so only
        // that is overwritten and the pages with the event remain. The store above has already
        // gone out of scope and no longer holds the file.
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.write(QByteArray(100, 'x'));
    } else {
        writeFile(path, QByteArray("this is no database\n").repeated(200));
    }
    // Taken before the journal is opened, to compare later with the file set aside, which has to
    // keep the damaged bytes as they were.
    const QByteArray damaged = readFile(path);

    Records records;
    // The spy is attached before open(), since the damage is told during that call.
    QSignalSpy problems(&records, &Records::problem);
    records.open(settings);
    QCOMPARE(problems.size(), 1);
    const QString said = problems.first().first().toString();
    QVERIFY2(said.contains("повреждён") && said.contains("начат новый"), qPrintable(said));
    const QStringList aside = QDir(dir.path()).entryList({"vilan8-records.sqlite.corrupt-*"});
    QCOMPARE(aside.size(), 1);
    // The message gives the name of the file set aside, so the user can find it.
    QVERIFY(said.contains(aside.first()));
    QCOMPARE(readFile(dir.filePath(aside.first())), damaged);

    // The new journal works at once and starts empty: only 'b' is listed, not the 'a' of the
    // damaged file. No second message follows.
    QVERIFY(records.record(sample('b', kT0, "2", RecordKind::Write)));
    QCOMPARE(labels(records.listAll(RecordFilter()).events), QString("b"));
    QCOMPARE(problems.size(), 1);
}

namespace {
// What verify() should say of a journal: that it holds, that it was read and has problems, or that
// it could not be read. The test tells them apart by the report's problems and unreadable texts,
// of which at most one is filled.
enum class Verified { Intact, Broken, Unread };
} // namespace
// The macro specialises a Qt template and has to stand in the global namespace, so the unnamed one
// is closed first.
Q_DECLARE_METATYPE(Verified)

void TestRecords::lookingChangesNothing_data() {
    using State = DamagedJournals::State;
    // The journals made for the test hold this many events, so a good one lists them all and
    // verify() finds as many in its chain.
    constexpr int all = DamagedJournals::kEvents;
    QTest::addColumn<State>("state");
    QTest::addColumn<int>("listed"); // -1: the listing fails
    QTest::addColumn<Verified>("verified");
    QTest::addColumn<QString>("folder"); // the settings' own, in the test's
    QTest::newRow("whole") << State::Whole << all << Verified::Intact << "bench";
    // The read-only open names the file as a URI (Windows takes no ? in a name).
#ifdef Q_OS_WIN
    const QString uriFolder = "Журнал 100% #1";
#else
    // In a URI % starts an escape, # a fragment and ? a query. A path put in unescaped would name
    // some other file.
    const QString uriFolder = "Журнал 100% #1 ?";
#endif
    QTest::newRow("whole, in a folder named with %, # and ?")
            << State::Whole << all << Verified::Intact << uriFolder;
    QTest::newRow("WAL left behind, in a folder named so")
            << State::WalLeftBehind << all << Verified::Intact << uriFolder;
    // The listing fails, but a verification can still read this file and tells its problems; the
    // rows marked Unread give it nothing to check.
    QTest::newRow("cut short") << State::CutShort << -1 << Verified::Broken << "bench";
    QTest::newRow("emptied") << State::Emptied << -1 << Verified::Unread << "bench";
    QTest::newRow("zero bytes") << State::ZeroBytes << -1 << Verified::Unread << "bench";
    QTest::newRow("another file") << State::Garbage << -1 << Verified::Unread << "bench";
    QTest::newRow("WAL left behind") << State::WalLeftBehind << all << Verified::Intact << "bench";
    QTest::newRow("WAL without its -shm")
            << State::WalWithoutShm << all << Verified::Intact << "bench";
    // No journal yet is not a failure for a listing, which gives 0 events. A verification does say
    // that it had nothing to read.
    QTest::newRow("missing") << State::Missing << 0 << Verified::Unread << "bench";
    QTest::newRow("a folder in its place") << State::Folder << -1 << Verified::Unread << "bench";
}

// A listing, the register's events, a verification and a protocol's look-up
// read the journal as it is: a damaged one is said, never set aside, and
// nothing appears or changes beside it (no -wal, -shm, new journal).
void TestRecords::lookingChangesNothing() {
    QFETCH(DamagedJournals::State, state);
    QFETCH(int, listed);
    QFETCH(Verified, verified);
    QFETCH(QString, folder);
    if (folder.contains(QLatin1Char('?')))
        VILAN8_LINUX_ONLY("a file name with a question mark, which Windows refuses");
    QTemporaryDir top;
    QVERIFY(QDir(top.path()).mkpath(folder));
    const QDir dir(QDir(top.path()).filePath(folder));
    const QString settings = dir.filePath("bench.INI");
    QVERIFY(DamagedJournals::make(Records::fileBeside(settings), state));
    // The protocol is written to the system's temporary folder and not beside the journal, so that
    // it does not appear in the snapshots compared below. Its random name keeps runs apart.
    const QString protocol = writeFile(QDir(QDir::tempPath()).filePath(
                                               QUuid::createUuid().toString(QUuid::Id128)),
                                       "%PDF-1.4\n");
    // A failed check returns from the function at once, so the file outside the test's folder is
    // removed by a guard.
    auto removeProtocol = qScopeGuard([&protocol] { QFile::remove(protocol); });
    // Taken after the damage is done and before anything is opened: this is the state the reading
    // below has to leave.
    const auto before = DamagedJournals::snapshot(dir.path());

    Records records;
    // The empty string is the server's address, so there is no server, and the access is
    // read-only: these two keep open() from making or repairing a journal.
    records.open(settings, QString(), Records::Access::ReadOnly);
    const RecordPage page = records.listAll(RecordFilter(), Records::Reach::LocalOnly);
    // Failure and an empty list have to stay apart: a failed page counts as -1, a journal not yet
    // there as 0.
    QCOMPARE(page.failed ? -1 : int(page.events.size()), listed);
    QString problem;
    const auto standards = records.standardEvents(&problem);
    // The register follows the listing: where the listing fails there is no list of events but a
    // text of the problem, and otherwise the reverse.
    QCOMPARE(standards.has_value(), listed >= 0);
    QCOMPARE(problem.isEmpty(), listed >= 0);

    const JournalVerification report = records.verify();
    // A report may say intact only in the rows that expect it. The next two checks tie the
    // unreadable text to Unread and the problems to Broken, in both directions.
    QVERIFY(!report.intact || verified == Verified::Intact);
    QCOMPARE(report.unreadable.isEmpty(), verified != Verified::Unread);
    QCOMPARE(report.problems.isEmpty(), verified != Verified::Broken);
    if (verified == Verified::Intact)
        QCOMPARE(report.chained, DamagedJournals::kEvents);

    // The look-up hashes out to a file this bench never issued, so no protocol is found whatever
    // the journal's state.
    const Records::IssuedFile issued = records.findIssued(protocol);
    QVERIFY(issued.protocols.isEmpty());
    QCOMPARE(DamagedJournals::snapshot(dir.path()), before);
    // The folder's own snapshot cannot show a file made outside it. A path cut at its # or ? would
    // end in the parent, so the parent must hold the one folder and nothing else.
    QCOMPARE(DamagedJournals::snapshot(top.path()).keys(), QStringList{QDir(folder).dirName()});
}

// One lock is given up before the store stops waiting, the other 1500 ms after. The second is
// counted from BusyTimeoutMs, so it stays beyond the limit if that changes.
void TestRecords::lockedFileWaitedFor_data() {
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("writtenAtOnce");
    QTest::newRow("within the busy time-out") << 1500 << true;
    QTest::newRow("beyond it: kept and written with the next")
            << RecordStore::BusyTimeoutMs + 1500 << false;
}

// Another process holding the write lock is waited for; the file is never
// taken for damaged, and no event is lost.
void TestRecords::lockedFileWaitedFor() {
    QFETCH(int, holdMs);
    QFETCH(bool, writtenAtOnce);
    QTemporaryDir dir;
    const QString settings = dir.filePath("bench.INI");
    Records records;
    QSignalSpy problems(&records, &Records::problem);
    // Opened before the lock is taken, so it is the writing of an event that meets the lock and
    // not the opening of the journal.
    records.open(settings);

    // Written by the holder's thread and read by this one, hence atomic.
    std::atomic<bool> locked = false;
    // A second connection stands in for the other process: SQLite locks between connections alike.
    // It is made, used and closed in this thread, because a QSqlDatabase connection belongs to the
    // thread that made it.
    std::thread holder([&] {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "holder");
            db.setDatabaseName(Records::fileBeside(settings));
            db.open();
            // IMMEDIATE takes the write lock at once; a plain BEGIN would take it only with the
            // first write, and there is none here.
            QSqlQuery(db).exec("BEGIN IMMEDIATE");
            locked = true;
            QThread::msleep(holdMs);
            QSqlQuery(db).exec("COMMIT");
            db.close();
        }
        // The block above has ended, so no handle to the connection is left; removing one still in
        // use would draw a warning from Qt.
        QSqlDatabase::removeDatabase("holder");
    });
    // Destroying a std::thread that was not joined ends the whole program, so a failed check has
    // to join it on its way out.
    auto join = qScopeGuard([&] { holder.join(); }); // also when a check fails
    // Without this wait the event could be written before the lock is there, and the test would
    // prove nothing.
    while (!locked)
        QThread::msleep(5);
    QElapsedTimer waited;
    waited.start();
    // The result says whether the event reached the file during the call. False here does not mean
    // it is lost: it is kept and counted as pending.
    QCOMPARE(records.record(sample('a', kT0, "1", RecordKind::Read)), writtenAtOnce);
    // Shows that the call did wait: at least 1300 ms in the first row, BusyTimeoutMs less 200 ms
    // in the second. The 200 ms allow for the lock having been taken a little before the clock
    // started.
    QVERIFY(waited.elapsed() >= qMin(holdMs, RecordStore::BusyTimeoutMs) - 200);
    // Joined by hand from here, since what follows needs the lock released; the guard is dismissed
    // first, as joining twice is an error.
    join.dismiss();
    holder.join();

    if (writtenAtOnce) {
        QCOMPARE(problems.size(), 0);
        QCOMPARE(records.pendingCount(), 0);
    } else {
        QCOMPARE(problems.size(), 1);
        QVERIFY(problems.first().first().toString().contains("будет перенесено в журнал"));
        QCOMPARE(records.pendingCount(), 1);
        // The next event takes the kept one along: after it nothing is pending and both are
        // listed, the newer first.
        QVERIFY(records.record(sample('b', kT0.addSecs(1), "1", RecordKind::Read)));
    }
    QCOMPARE(records.pendingCount(), 0);
    QCOMPARE(labels(records.listAll(RecordFilter()).events), QString(writtenAtOnce ? "a" : "ba"));
    // A busy file must not be treated like a damaged one, which would be renamed with .corrupt- in
    // its name.
    QVERIFY(QDir(dir.path()).entryList({"*.corrupt-*"}).isEmpty());
}

// The CSV file of the calibration record is brought in at the first start
// that finds it, once; an import cut short is taken up without doubles.
void TestRecords::oldCsvRecordImportedOnce() {
    QTemporaryDir dir;
    const QString settings = dir.filePath("bench.INI");
    const QString csv = dir.filePath("vilan8-calibration.csv");
    // The rows cover the results the old file could hold: done, refused by the device, not
    // finished and no connection. The third carries another offset, and the last two are the same
    // line twice.
    writeFile(csv, "Время,Порт,Операция,Показания,Коэффициент,Смещение,Результат\r\n"
                   "2026-12-16T10:15:02+03:00,COM1,Калибровка выхода,\"0,5; 8\",4.09600E+03,0,"
                   "успешно\r\n"
                   "2026-12-16T11:00:00+03:00,COM2,Калибровка усиления входа,,,,"
                   "Ошибка калибровки усиления!\r\n"
                   "2026-12-16T11:05:00+05:00,COM2,Калибровка выхода,x,,,не завершена\r\n"
                   "2026-12-16T12:00:00+03:00,COM1,Восстановление заводских настроек,,,,"
                   "Нет связи с прибором!\r\n"
                   "2026-12-16T12:00:00+03:00,COM1,Восстановление заводских настроек,,,,"
                   "Нет связи с прибором!\r\n");
    const QByteArray original = readFile(csv);
    // Opens the journal anew on each call, as a start of the program would; the import happens
    // within open().
    auto listed = [&] {
        Records records;
        records.open(settings);
        return records.listAll(RecordFilter()).events;
    };

    // In UTC the rows are at 07:15:02, 08:00, 06:05 and twice 09:00. Newest first, that makes 0
    // and 1 the factory resets, 2 the gain calibration, 3 the first output calibration and 4 the
    // unfinished one.
    const QList<RecordEvent> events = listed();
    QCOMPARE(events.size(), 5); // the two same lines both
    QVERIFY(!QFileInfo::exists(csv));
    // The old file is only renamed: its bytes stay as they were.
    QCOMPARE(readFile(csv + ".imported"), original);
    // Newest first by the instant: 11:05 at +05:00 is the earliest.
    const RecordEvent &output = events[3];
    QCOMPARE(output.kind, RecordKind::CalibrateOutput);
    QCOMPARE(output.result, RecordResult::Ok);
    QCOMPARE(recordTimeText(output.time), QString("2026-12-16T10:15:02.000+03:00"));
    QCOMPARE(output.port, QString("COM1"));
    // The cell "0,5; 8" is split at the semicolon; the decimal comma belongs to the reading, which
    // stays text.
    QCOMPARE(output.details.value("readings").toArray(), QJsonArray({"0,5", "8"}));
    QCOMPARE(output.details.value("coefficient").toString(), QString("4.09600E+03"));
    // The default of -1 tells an offset of 0 from one that is not there or not a number.
    QCOMPARE(output.details.value("offset").toInt(-1), 0);
    QCOMPARE(output.details.value("imported").toString(), QString("vilan8-calibration.csv"));
    QCOMPARE(events[2].kind, RecordKind::CalibrateInput);
    // The old operation's name spoke of the input's gain; it becomes the kind for input
    // calibration with the phase in the details.
    QCOMPARE(events[2].details.value("phase").toString(), QString("gain"));
    // The outcome is read from the old text: a calibration error becomes Refused, no connection
    // becomes Failed, and a calibration not finished becomes Unfinished.
    QCOMPARE(events[2].result, RecordResult::Refused);
    QCOMPARE(events[2].message, QString("Ошибка калибровки усиления!"));
    QCOMPARE(events[4].result, RecordResult::Unfinished);
    QCOMPARE(events[4].time.offsetFromUtc(), 5 * 3600);
    QCOMPARE(events[0].kind, RecordKind::Reset);
    QCOMPARE(events[0].result, RecordResult::Failed);
    QCOMPARE(events[0].message, QString("Нет связи с прибором!"));

    QCOMPARE(listed().size(), 5); // nothing to do the second time
    // Renamed before it was in, as an import cut short would leave it.
    writeFile(csv, original);
    // The same lines have to become the same events again, so the count stays at five, while the
    // two equal lines still count as two.
    QCOMPARE(listed().size(), 5);
    QVERIFY(!QFileInfo::exists(csv));
    // The name ending in .imported is taken by the first import, and that file must not be
    // overwritten, so the second gets a number.
    QVERIFY(QFileInfo::exists(csv + ".imported.2"));
}

// A row gives either the parts expected of a good address or, after "!", words the error has to
// contain. Port -1 means that none was given; in the refused rows the port and the later cells are
// not looked at.
void TestRecords::addresses_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host"); // "!" and the error's words when refused
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("options");
    QTest::newRow("server and port") << "postgresql://bench@db.example:5433/vilan8"
                                     << "db.example" << 5433 << "vilan8"
                                     << "bench"
                                     << "application_name='vilan8';connect_timeout='5'";
    // The part between the slashes is empty, so host and user come from the query. A host starting
    // with a slash is a folder holding the server's socket.
    QTest::newRow("unix socket") << "postgresql:///vilan8?host=/run/postgresql&user=bench"
                                 << "/run/postgresql" << -1 << "vilan8"
                                 << "bench"
                                 << "application_name='vilan8';connect_timeout='5'";
    // %20 comes out as a space in the file's name, and the time-out of 2 takes the place of the
    // default 5 rather than standing beside it.
    QTest::newRow("TLS and an own time-out")
            << "postgres://db/records?sslmode=verify-full&sslrootcert=/etc/ca%20b.pem&"
               "connect_timeout=2"
            << "db" << -1 << "records"
            << ""
            << "application_name='vilan8';connect_timeout='2';sslmode='verify-full';"
               "sslrootcert='/etc/ca b.pem'";
    // A service names its server and database in libpq's own file, so here an address without
    // either is accepted.
    QTest::newRow("service file") << "postgresql://?service=workshop"
                                  << "" << -1 << ""
                                  << ""
                                  << "application_name='vilan8';connect_timeout='5';"
                                     "service='workshop'";
    QTest::newRow("other scheme") << "mysql://db/x"
                                  << "!схема «mysql»" << 0 << ""
                                  << ""
                                  << "";
    // A password is refused wherever it stands, here before the host and in the next row as a key;
    // addresses() also checks that the error does not repeat it.
    QTest::newRow("password in the URL") << "postgresql://bench:s3cret@db/x"
                                         << "!пароль" << 0 << ""
                                         << ""
                                         << "";
    QTest::newRow("password as a key") << "postgresql://db/x?password=s3cret"
                                       << "!пароль" << 0 << ""
                                       << ""
                                       << "";
    QTest::newRow("unknown key") << "postgresql://db/x?colour=red"
                                 << "!«colour»" << 0 << ""
                                 << ""
                                 << "";
    QTest::newRow("no database") << "postgresql://db"
                                 << "!имя базы" << 0 << ""
                                 << ""
                                 << "";
    QTest::newRow("no URL") << "db.example"
                            << "!postgresql://" << 0 << ""
                            << ""
                            << "";
    // For libpq 0 means no limit, so a server that does not answer would hold a call without end.
    QTest::newRow("waiting for ever") << "postgresql://db/x?connect_timeout=0"
                                      << "!connect_timeout" << 0 << ""
                                      << ""
                                      << "";
    QTest::newRow("bad port") << "postgresql://db/x?port=http"
                              << "!порт" << 0 << ""
                              << ""
                              << "";
    // What libpq would refuse is a bad address, not a server away.
    QTest::newRow("NUL in the database") << "postgresql://db/vil%00an8"
                                         << "!в имени базы данных недопустимый символ" << 0 << ""
                                         << ""
                                         << "";
    QTest::newRow("NUL in an option") << "postgresql://db/x?sslrootcert=/a%00b"
                                      << "!в значении параметра sslrootcert" << 0 << ""
                                      << ""
                                      << "";
    QTest::newRow("no such sslmode")
            << "postgresql://db/x?sslmode=bogus"
            << "!sslmode=bogus: ожидается одно из: disable, allow" << 0 << ""
            << ""
            << "";
    QTest::newRow("keep-alive idle no number") << "postgresql://db/x?keepalives_idle=soon"
                                               << "!keepalives_idle=soon" << 0 << ""
                                               << ""
                                               << "";
    // The sslmode is what the error speaks of, with 60 of its 100000 characters and an ellipsis;
    // the address before it is shortened as well.
    QTest::newRow("a name of 100000 characters")
            << "postgresql://db/" + QString(100000, 'd') + "?sslmode=" + QString(100000, 's')
            << "!…: sslmode=" + QString(60, 's') + "…: ожидается" << 0 << ""
            << ""
            << "";
    // PostgreSQL cuts names to 63 bytes, so 64 letters, one too many, could reach a database of
    // another name.
    QTest::newRow("database name the server would cut")
            << "postgresql://db/" + QString(64, 'd') << "!имя базы данных длиннее 63 байт" << 0
            << ""
            << ""
            << "";
}

void TestRecords::addresses() {
    QFETCH(QString, url);
    QFETCH(QString, host);
    QString error;
    const auto address = RecordsAddress::parse(url, &error);
    if (host.startsWith('!')) {
        QVERIFY(!address);
        QVERIFY2(error.contains(host.mid(1)), qPrintable(error));
        QVERIFY2(!error.contains("s3cret"), qPrintable(error)); // never shown
        QVERIFY2(error.size() < 400, qPrintable(error));        // long names cut
        return;
    }
    QVERIFY2(address, qPrintable(error));
    QCOMPARE(address->host, host);
    // QTEST takes the expected value from the row's column of that name.
    QTEST(address->port, "port");
    QTEST(address->database, "database");
    QTEST(address->user, "user");
    QTEST(address->connectOptions(), "options");
}

void TestRecords::dates_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("endOfDay");
    QTest::addColumn<QDateTime>("expected"); // invalid: refused
    const QDate day(2026, 12, 16);
    // A day without a time is local: from its first moment, or until its last millisecond,
    // 23:59:59.999.
    QTest::newRow("a day from") << "2026-12-16" << false << QDateTime(day, QTime(0, 0));
    QTest::newRow("a day until") << "2026-12-16" << true << QDateTime(day, QTime(23, 59, 59, 999));
    QTest::newRow("local time") << "2026-12-16T10:15" << false << QDateTime(day, QTime(10, 15));
    // An end takes in the whole second, minute or fraction typed.
    QTest::newRow("space for T, a second until")
            << "2026-12-16 10:15:02" << true << QDateTime(day, QTime(10, 15, 2, 999));
    QTest::newRow("a minute until")
            << "2026-12-16T14:18" << true << QDateTime(day, QTime(14, 18, 59, 999));
    QTest::newRow("a UTC second until")
            << "2026-12-16T14:18:22Z" << true << QDateTime(day, QTime(14, 18, 22, 999), Qt::UTC);
    // One digit typed means any time from .500 to .599, so the end is .599. With three digits, as
    // in the next row, nothing is left to widen.
    QTest::newRow("tenths until") << "2026-12-16T14:18:22.5" << true
                                  << QDateTime(day, QTime(14, 18, 22, 599));
    QTest::newRow("milliseconds until")
            << "2026-12-16T14:18:22.250" << true << QDateTime(day, QTime(14, 18, 22, 250));
    // 10:15:02.250 at +03:00 is 07:15:02.250 in UTC.
    QTest::newRow("with an offset") << "2026-12-16T10:15:02.250+03:00" << false
                                    << QDateTime(day, QTime(7, 15, 2, 250), Qt::UTC);
    QTest::newRow("UTC") << "2026-12-16T10:15:02Z" << false
                         << QDateTime(day, QTime(10, 15, 2), Qt::UTC);
    // Another order of day and month, a month 13, an hour 25, a word, nothing at all, and a good
    // date with text after it: an invalid expected time stands for the refusal.
    for (const char *bad : {"16.12.2026", "2026-13-01", "2026-12-16T25:00", "yesterday", "",
                            "2026-12-16T10:15:02+03:00 extra"})
        QTest::addRow("refused: %s", bad) << bad << false << QDateTime();
}

void TestRecords::dates() {
    QFETCH(QString, text);
    QFETCH(bool, endOfDay);
    QFETCH(QDateTime, expected);
    const auto parsed = parseRecordDate(text, endOfDay);
    QCOMPARE(parsed.has_value(), expected.isValid());
    if (parsed)
        QCOMPARE(*parsed, expected);
}

// A server that stops answering while events are sent (its processes
// stopped, its connections open) is waited for at most its connect and
// statement time-outs; once it answers again, the events go.
namespace {
// What reaches the handler installed first, under any the program adds.
bool recording = false;
// Filled only while the flag above is set, so messages of the other tests do not gather here.
QStringList passedOn;
QtMessageHandler testLog = nullptr;
// Notes the text and hands it on, so the test log still shows it; the handler found at
// installation may be null.
void recordPassedOn(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (recording)
        passedOn.append(text);
    if (testLog)
        testLog(type, context, text);
}
} // namespace

void TestRecords::initTestCase() {
    // Done once, before a test opens a store. The call returns the handler in force until now,
    // which recordPassedOn() keeps serving.
    testLog = qInstallMessageHandler(recordPassedOn);
}

// The server ends the store's connection while a listing is under way, its
// rows already come: the listing ends well, the next call fails with the
// server's reason, and nothing of Qt's driver reaches the program's
// messages (it finds the connection gone only as it frees the statement).
void TestRecords::connectionLostInTheMiddleOfACall() {
    recording = true;
    // Also stops the recording when a check fails or the test is skipped halfway.
    const auto stop = qScopeGuard([] { recording = false; });
    // Once with a visitor that reads on to the last row and once with one that stops after the
    // first; the statement is freed by a different way in each.
    for (const bool readOn : {true, false}) {
        RecordsBackend backend(Kind::PostgreSQL);
        if (!backend.available())
            QSKIP(qPrintable(backend.why()));
        RecordStore store;
        QVERIFY2(backend.open(store), qPrintable(store.errorText()));
        // The letter's code serves as seconds, so the three events are a second apart in the order
        // of their letters.
        for (const char label : {'a', 'b', 'c'})
            QVERIFY(store.insert(sample(label, kT0.addSecs(label), "7", RecordKind::Read)));
        // Opening and inserting are over; from here on a message can come only from the loss of
        // the connection or what follows it.
        passedOn.clear();
        int visited = 0;
        const bool ended = store.visitStored(false, QString(), [&](const StoredEvent &) {
            if (++visited == 1) {
                // The connections to this database other than the one asking, so the backend's own
                // survives and can go on to watch the others end.
                const QString others = QStringLiteral(
                        "FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
                        "pg_backend_pid()");
                backend.exec(QStringLiteral("SELECT pg_terminate_backend(pid) ") + others);
                // pg_terminate_backend only sends the signal, so the test looks again every 25 ms,
                // up to 200 times or about 5 s, until the connection is gone.
                for (int i = 0;
                     i < 200 &&
                     backend.scalar(QStringLiteral("SELECT count(*) ") + others).toInt() > 0;
                     ++i)
                    QThread::msleep(25);
            }
            return readOn;
        });
        // The rows had come before the connection ended.
        QVERIFY(ended);
        // Reading on reaches all three rows although the connection ended at the first; a visitor
        // that stops sees one, and stopping is no failure.
        QCOMPARE(visited, readOn ? 3 : 1);
        // The first call to need the server again is the one that fails, and it has to say why.
        // The hash itself plays no part.
        QVERIFY(!store.protocolsWithHash(QStringLiteral("00")));
        QCOMPARE(store.failure(), RecordStore::Failure::Unreachable);
        QVERIFY2(store.errorText().contains("connection"), qPrintable(store.errorText()));
        QVERIFY2(passedOn.isEmpty(), qPrintable(passedOn.join('\n')));
    }
}

// A statement the server cancels (here while it waits on a lock held
// elsewhere) is said in the program's words with the server's reason.
void TestRecords::statementCancelledSaid() {
    RecordsBackend backend(Kind::PostgreSQL);
    if (!backend.available())
        QSKIP(qPrintable(backend.why()));
    RecordStore store;
    QVERIFY2(backend.open(store), qPrintable(store.errorText()));
    // The transaction stays open on the backend's own connection until the ROLLBACK below, and its
    // lock with it.
    QVERIFY(backend.exec(QStringLiteral("BEGIN")));
    // The one lock mode that also blocks a plain SELECT, so the store's reading has to wait.
    QVERIFY(backend.exec(QStringLiteral("LOCK TABLE events IN ACCESS EXCLUSIVE MODE")));
    // A process of its own, as the store's call blocks this thread. Its first command waits for a
    // session of this database to be held up by a lock, and its second cancels that session's
    // statement.
    QProcess canceller;
    canceller.start(QStringLiteral("psql"),
                    {"-X", "-q", backend.url(), "-c",
                     "DO $$ BEGIN WHILE (SELECT count(*) FROM pg_stat_activity WHERE datname = "
                     "current_database() AND wait_event_type = 'Lock') = 0 LOOP PERFORM "
                     "pg_sleep(0.05); END LOOP; END $$",
                     "-c",
                     "SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE datname = "
                     "current_database() AND wait_event_type = 'Lock'"});
    QVERIFY(canceller.waitForStarted());
    QVERIFY(!store.visitStored(false, QString(), [](const StoredEvent &) { return true; }));
    QVERIFY(canceller.waitForFinished(10000));
    // Ends the transaction that held the table before the result is judged, so the lock does not
    // outlive these checks.
    QVERIFY(backend.exec(QStringLiteral("ROLLBACK")));
    // The failure has the same kind as a lost server, so it is the text that tells the user it was
    // a cancelled statement.
    QCOMPARE(store.failure(), RecordStore::Failure::Unreachable);
    QVERIFY2(store.errorText().startsWith("сервер прервал запрос (ERROR: canceling statement"),
             qPrintable(store.errorText()));
}

void TestRecords::frozenServerWaitedForAtMostItsTimeouts() {
    if (RecordsBackend::serverUrl().isEmpty())
        QSKIP("no test server: VILAN8_TEST_PG_URL is not set (./test.sh sets it)");
    // The test stops a whole server, so it runs one of its own; the address checked above only
    // tells whether there is a PostgreSQL to test with.
    OwnServer server;
    QVERIFY(!server.url().isEmpty());
    // The bench logs in as another user than the owner and does not bring the schema up to date
    // itself, so that is done first.
    QVERIFY(RecordsBackend::migrate(server.url()));
    QTemporaryDir dir;
    Records records;
    records.open(dir.filePath("bench.INI"), RecordsBackend::asUser(server.url(), "vilan8_bench1"));
    QVERIFY(records.isShared());
    // The longest a sending should take: connecting, given in seconds and so multiplied by 1000,
    // and then one statement, given in milliseconds.
    QCOMPARE(records.serverWaitMs(),
             RecordsAddress::DefaultConnectTimeout * 1000 + RecordStore::StatementTimeoutMs);
    for (char label : {'a', 'b', 'c', 'd'})
        QVERIFY(records.record(sample(label, kT0.addSecs(label), "5", RecordKind::Read)));
    QVERIFY(server.freeze());
    // Processes left stopped would outlive a failed check, so the guard wakes them.
    auto thaw = qScopeGuard([&] { server.thaw(); });
    records.sync(true);
    QElapsedTimer waited;
    waited.start();
    // The result is not asked for, since the sending may fail or end in either way; what is tested
    // is the time, with 2 s to spare.
    records.waitForSync(records.serverWaitMs());
    QVERIFY2(waited.elapsed() <= records.serverWaitMs() + 2000,
             qPrintable(QString::number(waited.elapsed())));
    // Thawed by hand to check that it worked; the guard is dismissed so that it does not do it
    // again.
    thaw.dismiss();
    QVERIFY(server.thaw());
    records.sync(true);
    QVERIFY(records.waitForSync(2 * records.serverWaitMs()));
    records.sync(true);
    QVERIFY(records.waitForSync(2 * records.serverWaitMs()));
    // Whatever became of the sending cut off by the freeze, the four events must all have gone
    // after it.
    QCOMPARE(records.pendingCount(), 0);
}

// Events made while the server is down wait, are said once, and go when
// it is back, each once; sending them again changes nothing.
void TestRecords::serverAwayEventsGoLater() {
    if (RecordsBackend::serverUrl().isEmpty())
        QSKIP("no test server: VILAN8_TEST_PG_URL is not set (./test.sh sets it)");
    OwnServer server;
    QVERIFY(!server.url().isEmpty());
    QVERIFY(RecordsBackend::migrate(server.url()));
    QTemporaryDir dir;
    Records records;
    QSignalSpy syncProblems(&records, &Records::syncProblem);
    records.open(dir.filePath("bench.INI"), RecordsBackend::asUser(server.url(), "vilan8_bench1"));
    QVERIFY(records.isShared());
    records.sync(true);
    records.waitForSync();
    // A sending with nothing to send succeeds first, so the trouble seen later comes from the
    // pause alone.
    QCOMPARE(records.lastOutcome().problem, RecordSyncOutcome::Problem::None);

    QVERIFY(server.pause());
    for (char label : {'a', 'b', 'c'}) {
        QVERIFY(records.record(sample(label, kT0.addSecs(label), "5", RecordKind::Read)));
        // Each attempt is let end before the next event, so there are several failures in a row
        // and still only one message is allowed.
        records.waitForSync();
    }
    QCOMPARE(records.lastOutcome().problem, RecordSyncOutcome::Problem::Unreachable);
    QCOMPARE(records.pendingCount(), 3);
    records.sync(true);
    records.waitForSync();
    QCOMPARE(syncProblems.size(), 1);
    QVERIFY(syncProblems.first().first().toString().contains("недоступен"));

    QVERIFY(server.resume());
    records.sync(true);
    records.waitForSync();
    QCOMPARE(records.lastOutcome().problem, RecordSyncOutcome::Problem::None);
    QCOMPARE(records.lastOutcome().sent, 3);
    QCOMPARE(records.pendingCount(), 0);

    RecordStore local;
    QVERIFY(local.openFile(records.localFile()));
    // Takes the marks of sending away behind the program's back, so the three events count as
    // waiting again although the server has them.
    QVERIFY(QSqlQuery(local.database()).exec("DELETE FROM sent"));
    records.sync(true);
    records.waitForSync();
    // sent counts what the server accepted, and it accepts an event it already holds with the same
    // content; the list below shows that it made no doubles.
    QCOMPARE(records.lastOutcome().sent, 3);
    RecordStore shared;
    QVERIFY(shared.openServer(*RecordsAddress::parse(server.url(), nullptr)));
    QCOMPARE(labels(*shared.list(RecordFilter(), 0)), QString("cba"));
}

// A server that refuses the login: one clear message, and the bench's
// record goes on.
void TestRecords::refusedLoginSaidOnce() {
    if (RecordsBackend::serverUrl().isEmpty())
        QSKIP("no test server: VILAN8_TEST_PG_URL is not set (./test.sh sets it)");
    QUrl url(RecordsBackend::serverUrl());
    // The same server, with the user in the query replaced by one it does not know.
    QUrlQuery query(url);
    query.removeQueryItem("user");
    query.addQueryItem("user", "intruder");
    url.setQuery(query);
    QTemporaryDir dir;
    Records records;
    QSignalSpy syncProblems(&records, &Records::syncProblem);
    records.open(dir.filePath("bench.INI"), url.toString());
    // Two events and two refused attempts, for which one message is allowed.
    for (char label : {'a', 'b'}) {
        QVERIFY(records.record(sample(label, kT0.addSecs(label), "5", RecordKind::Write)));
        records.sync(true);
        records.waitForSync();
    }
    QCOMPARE(records.lastOutcome().problem, RecordSyncOutcome::Problem::LoginRefused);
    QCOMPARE(syncProblems.size(), 1);
    const QString said = syncProblems.first().first().toString();
    QVERIFY2(said.contains("отказал во входе") && said.contains("intruder"), qPrintable(said));
    QCOMPARE(records.pendingCount(), 2);
    const RecordPage page = records.listAll(RecordFilter());
    // When the server cannot be asked, the listing falls back on this computer's journal and says
    // so through fromServer.
    QVERIFY(!page.fromServer);
    QCOMPARE(labels(page.events), QString("ba"));
}

// A build without PostgreSQL's driver (Windows') keeps every event on this
// computer and says the server is unavailable in this build, in the
// listing too.
void TestRecords::serverMissingFromThisBuild() {
#ifndef VILAN8_WITHOUT_POSTGRESQL
    QSKIP("this build has PostgreSQL's driver");
#else
    QTemporaryDir dir;
    Records records;
    // The address is a good one and is accepted; what fails is the connection, for want of the
    // driver, and it is told as a server that cannot be reached.
    records.open(dir.filePath("bench.INI"), QStringLiteral("postgresql://workshop/vilan8"));
    QVERIFY(records.record(sample('a', kT0, "1", RecordKind::Read)));
    records.waitForSync();
    QCOMPARE(records.lastOutcome().problem, RecordSyncOutcome::Problem::Unreachable);
    QCOMPARE(records.pendingCount(), 1);
    const RecordPage page = records.listAll(RecordFilter());
    QVERIFY2(page.problem.contains("недоступен") &&
                     page.problem.contains("в этой сборке программы нет модуля PostgreSQL"),
             qPrintable(page.problem));
    QCOMPARE(labels(page.events), QString("a"));
#endif
}

// A server that takes the connection and never answers: the time-out, no
// hang, of the sending and of a listing.
void TestRecords::unreachableServerTimesOut() {
#ifdef Q_OS_WIN
    QSKIP("Linux only: the Windows build has no PostgreSQL driver");
#else
    // A bare listening socket plays the server. The system completes the connection on its own,
    // and as nobody accepts it, the client waits for an answer that does not come.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    auto closeListener = qScopeGuard([listener] { ::close(listener); });
    // Zeroed, so the port is 0 and the system picks a free one; getsockname() below tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), size) == 0);
    QVERIFY(::listen(listener, 8) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) == 0);
    const QString url = QStringLiteral("postgresql://127.0.0.1:%1/vilan8?connect_timeout=1")
                                .arg(ntohs(address.sin_port));

    QTemporaryDir dir;
    Records records;
    records.open(dir.filePath("bench.INI"), url);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(records.record(sample('a', kT0, "1", RecordKind::Read))); // at once, locally
    // Recording must not wait for the server, only the sending in the background does.
    QVERIFY(clock.elapsed() < 500);
    records.waitForSync();
    // The time-out in the address is 1 s, so 4 s leave room for a slow machine and still show a
    // hang.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(records.lastOutcome().problem, RecordSyncOutcome::Problem::Unreachable);
    QCOMPARE(records.pendingCount(), 1);

    // The listing asks the server itself, so it runs into the time-out too. It then gives the
    // local events together with the problem.
    clock.restart();
    const RecordPage page = records.listAll(RecordFilter());
    QVERIFY(clock.elapsed() < 4000);
    QVERIFY(page.problem.contains("недоступен"));
    QCOMPARE(labels(page.events), QString("a"));
#endif
}

// A server of the previous schema lacks the columns of the events' format:
// a bench of this program keeps its events and says why until the owner
// migrates, then sends them; the register's copy is filled.
void TestRecords::previousServerWaitsForItsOwner() {
    RecordsBackend backend(Kind::PostgreSQL);
    if (!backend.available())
        QSKIP(qPrintable(backend.why()));
    // Takes a current schema back to version 4: the three columns go and the version is set to
    // match. The 5 and 4 in the message expected below go with this and have to follow when the
    // schema version moves.
    QVERIFY(backend.exec("ALTER TABLE events DROP COLUMN format_version, DROP COLUMN "
                         "waiting_since, DROP COLUMN taken_at"));
    QVERIFY(backend.exec("UPDATE schema_version SET version = 4"));
    // A standard of another bench, written with the old columns only. 0x73 is 's', in keeping with
    // the ids of sample().
    QVERIFY(backend.exec("INSERT INTO events (id, time_ms, utc_offset, bench, operator_name, "
                         "port, kind, details, result, message) VALUES "
                         "('00000000-0000-4000-8000-000000000073', 1, 0, 'bench-2', 'o', '', "
                         "'standard', '{\"label\":\"s\"}', 'ok', '')"));
    Records records;
    records.open(backend.folder() + "/bench.INI", backend.benchUrl());
    QVERIFY(records.record(sample('a', kT0, "1", RecordKind::Read)));
    records.sync(true);
    QVERIFY(records.waitForSync());
    QCOMPARE(records.lastOutcome().problem, RecordSyncOutcome::Problem::NeedsMigration);
    QVERIFY2(records.lastOutcome().message.contains("ждёт обновления схемы до версии 5 (сейчас 4)"),
             qPrintable(records.lastOutcome().message));
    QCOMPARE(records.pendingCount(), 1);
    // The bench has left the server's schema alone; the migration is made below with the owner's
    // address.
    QCOMPARE(backend.version(), 4);

    QVERIFY(RecordsBackend::migrate(backend.url()));
    records.sync(true);
    QVERIFY(records.waitForSync());
    QCOMPARE(records.lastOutcome().problem, RecordSyncOutcome::Problem::None);
    QCOMPARE(records.pendingCount(), 0);
    // Read through this bench's own records: the other bench's standard arrived with the
    // successful sending.
    QCOMPARE(labels(*records.standardEvents()), QString("s"));
}

// A server a newer program made is not written to; the events stay here.
void TestRecords::newerServerGetsNothing() {
    // An empty schema that gets only the version, one above this program's; a table made by
    // mistake would then be easy to see.
    RecordsBackend backend(Kind::PostgreSQL, RecordsBackend::Schema::Empty);
    if (!backend.available())
        QSKIP(qPrintable(backend.why()));
    QVERIFY(backend.exec("CREATE TABLE schema_version (version INTEGER NOT NULL)"));
    QVERIFY(backend.exec(
            QString("INSERT INTO schema_version VALUES (%1)").arg(RecordStore::SchemaVersion + 1)));
    Records records;
    QSignalSpy syncProblems(&records, &Records::syncProblem);
    records.open(backend.folder() + "/bench.INI", backend.url());
    QVERIFY(records.record(sample('a', kT0, "1", RecordKind::Read)));
    records.waitForSync();
    QCOMPARE(records.lastOutcome().problem, RecordSyncOutcome::Problem::SchemaTooNew);
    QCOMPARE(syncProblems.size(), 1);
    const QString said = syncProblems.first().first().toString();
    QVERIFY2(said.contains("новее") && said.contains("не отправляются"), qPrintable(said));
    QCOMPARE(records.pendingCount(), 1);
    // Neither the version nor the tables have changed, so the refusal came before any writing.
    QCOMPARE(backend.version(), RecordStore::SchemaVersion + 1);
    QCOMPARE(backend.scalar("SELECT count(*) FROM pg_tables WHERE tablename = 'events'").toInt(),
             0);
}

// Two benches with one code (a bench file copied from one to the other):
// the server holds the first one's protocols, so the second takes a new code
// at its next sending and says so; the first keeps its own.
void TestRecords::benchCodeOfAnotherBenchReplaced() {
    RecordsBackend backend(Kind::PostgreSQL);
    if (!backend.available())
        QSKIP(qPrintable(backend.why()));
    QTemporaryDir first;
    QTemporaryDir second;
    BenchNumbers a(BenchNumbers::fileBeside(first.filePath("vilan8-records.sqlite")));
    const QString number = *a.take();
    // A number starts with the bench's code, CodeLength characters of it.
    const QString code = number.left(BenchNumbers::CodeLength);
    Records one;
    one.open(first.filePath("bench.INI"), backend.url());
    // The number and the bench's id go into the details together: the code is the same at both
    // benches, and only the id tells them apart.
    RecordEvent issued = sample('p', kT0, "9", RecordKind::Protocol);
    issued.details.insert("number", number);
    issued.details.insert("benchId", a.bench()->id.toString(QUuid::WithoutBraces));
    QVERIFY(one.record(issued));
    one.sync(true);
    QVERIFY(one.waitForSync());
    QCOMPARE(one.pendingCount(), 0);
    QCOMPARE(a.bench()->code, code);

    const QString copied = BenchNumbers::fileBeside(second.filePath("vilan8-records.sqlite"));
    QFile file(copied);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The code of the first bench with an id of its own, and a count of 7 that must not be carried
    // over to the new code.
    file.write(QString("{\"format\": \"vilan8-bench\", \"code\": \"%1\", \"id\": \"%2\", "
                       "\"last\": 7}")
                       .arg(code, QUuid::createUuid().toString(QUuid::WithoutBraces))
                       .toUtf8());
    file.close();
    Records two;
    QSignalSpy problems(&two, &Records::problem);
    two.open(second.filePath("bench.INI"), backend.url());
    two.sync(true);
    QVERIFY(two.waitForSync());
    // Read from the file and not from the running records, so the new code has really been saved.
    const QString fresh = BenchNumbers(copied).bench()->code;
    QVERIFY(fresh != code);
    QVERIFY(!problems.isEmpty());
    const QString said = problems.last().first().toString();
    // The message names the old code and the new one, since protocols already printed carry the
    // old.
    QVERIFY2(said.contains(code) && said.contains(fresh), qPrintable(said));
    // A new code starts its own count: 0001, not the 8 that would follow the copied 7.
    QVERIFY(BenchNumbers(copied).take()->endsWith("-0001"));

    one.sync(true);
    QVERIFY(one.waitForSync());
    // A later sending by the first bench does not disturb its code, as the server knows it under
    // that bench's id.
    QCOMPARE(a.bench()->code, code);
}

// A bench file put back from an older copy and the journal file lost:
// the server's copy of the journal still knows the numbers given, so the
// next is above them; offline, only the local journals are asked.
void TestRecords::benchCountFromTheServer() {
    RecordsBackend backend(Kind::PostgreSQL);
    if (!backend.available())
        QSKIP(qPrintable(backend.why()));
    QTemporaryDir dir;
    const QString journal = dir.filePath("vilan8-records.sqlite");
    const QString benchFile = BenchNumbers::fileBeside(journal);
    BenchNumbers numbers(benchFile);
    QByteArray kept;
    {
        Records records;
        records.open(dir.filePath("bench.INI"), backend.url());
        for (char label : {'q', 'r'}) {
            // The copy is made between the two numbers: the first has been taken, so the kept file
            // counts 1 while the server will learn of 2.
            if (label == 'r') {
                QFile file(benchFile);
                QVERIFY(file.open(QIODevice::ReadOnly));
                kept = file.readAll();
            }
            RecordEvent issued = sample(label, kT0, "9", RecordKind::Protocol);
            issued.details.insert("number", *numbers.take());
            issued.details.insert("benchId", numbers.bench()->id.toString(QUuid::WithoutBraces));
            QVERIFY(records.record(issued));
        }
        records.sync(true);
        QVERIFY(records.waitForSync());
        QCOMPARE(records.pendingCount(), 0);
    }
    const QString code = numbers.bench()->code;
    // SQLite's side files go with the journal, or an old -wal would lie beside the new file. The
    // records above are closed by now, so the files are free.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(journal + QLatin1String(suffix));
    QFile file(benchFile);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(kept); // its count is 1
    file.close();

    Records records;
    records.open(dir.filePath("bench.INI"), backend.url());
    // The server has seen number 2, while the journal made anew on this computer knows of none and
    // gives 0.
    QCOMPARE(records.highestIssued(code), 2);
    QCOMPARE(records.highestIssued(code, Records::Reach::LocalOnly), 0);
    // The bench file alone would give 2 a second time. The callback brings the highest number
    // known, 2, and the next one is 3.
    QCOMPARE(*numbers.take([&](const QString &c) { return records.highestIssued(c); }),
             BenchNumbers::number(code, 3));
}

// With a server: every bench's events and this bench's still waiting, each
// once, newest first, filtered alike.
void TestRecords::sharedListingWithWaitingEvents() {
    RecordsBackend backend(Kind::PostgreSQL);
    if (!backend.available())
        QSKIP(qPrintable(backend.why()));
    // Opened directly, to put in events as other benches would have sent them.
    RecordStore server;
    QVERIFY(backend.open(server));
    RecordEvent x = sample('x', kT0, "9", RecordKind::Read);
    RecordEvent y = sample('y', kT0.addSecs(2), "9", RecordKind::Write);
    x.bench = y.bench = "bench-2";
    QVERIFY(server.insertAll({x, y, sample('z', kT0, "8", RecordKind::Read)}));

    Records records;
    records.open(backend.folder() + "/bench.INI", backend.url());
    QVERIFY(records.record(sample('l', kT0.addSecs(3), "9", RecordKind::Reset)));
    records.waitForSync();
    QCOMPARE(records.lastOutcome().sent, 1);
    {
        RecordStore local; // written, not yet sent
        // Writing past the records object, so nothing sets off a sending and the two events stay
        // waiting.
        QVERIFY(local.openFile(records.localFile()));
        QVERIFY(local.insert(sample('w', kT0.addSecs(1), "9", RecordKind::Read)));
        QVERIFY(local.insert(x)); // sent, but the mark was lost
        QCOMPARE(*local.unsentCount(), 2);
    }
    const RecordPage page = records.listAll({"9", {}, {}, {}});
    QVERIFY2(page.fromServer, qPrintable(page.problem));
    // By time: 'l' at 3 s, 'y' at 2, 'w' at 1 and 'x' at 0. 'z' has another serial, and 'x'
    // appears once although it is both on the server and waiting here.
    QCOMPARE(labels(page.events), QString("lywx"));
    QCOMPARE(page.events[1].bench, QString("bench-2"));
    // The filter has to hold for both sources: 'w' comes from this computer and 'x' from the
    // server.
    QCOMPARE(labels(records.listAll({"9", RecordKind::Read, {}, {}}).events), QString("wx"));
}

// A bench without a journal yet lists the server's events and its register
// with nothing made for it; its verification says there is nothing to check.
void TestRecords::sharedListingWithoutAJournalMakesNone() {
    RecordsBackend backend(Kind::PostgreSQL);
    if (!backend.available())
        QSKIP(qPrintable(backend.why()));
    RecordStore server;
    QVERIFY(backend.open(server));
    QVERIFY(server.insertAll({sample('x', kT0, "9", RecordKind::Read),
                              sample('s', kT0.addSecs(1), QString(), RecordKind::Standard)}));
    QTemporaryDir dir;
    Records records;
    // Read-only access is what keeps open() from making a journal in the empty folder.
    records.open(dir.filePath("bench.INI"), backend.url(), Records::Access::ReadOnly);
    const RecordPage page = records.listAll(RecordFilter());
    QVERIFY2(page.fromServer && !page.failed, qPrintable(page.problem));
    QCOMPARE(labels(page.events), QString("sx"));
    // Only the standard comes back, not the reading 'x' beside it.
    const Records::ServerStandards standards = records.serverStandards();
    QVERIFY2(standards.events, qPrintable(standards.problem));
    QCOMPARE(labels(*standards.events), QString("s"));
    const JournalVerification report = records.verify();
    QVERIFY(!report.intact);
    QVERIFY2(report.unreadable.contains("файла нет"), qPrintable(report.unreadable));
    // Hidden entries are counted too, so no file of any sort has been left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// The journal's table: a page at a time as a view asks, newest first, from
// the record's thread; a filter starts it over.
void TestRecords::modelFetchesAPageAtATime() {
    QTemporaryDir dir;
    Records records;
    records.open(dir.filePath("bench.INI"));
    // The serials go round 0, 1, 2, so each has 40 of the 120 events. sample() would give the same
    // id each time and the store would keep one event, hence the new ids; n records the order of
    // making.
    for (int n = 0; n < 120; ++n) {
        RecordEvent e = sample('a', kT0.addSecs(n), QString::number(n % 3), RecordKind::Read);
        e.id = QUuid::createUuid();
        e.details = {{"n", n}};
        QVERIFY(records.record(e));
    }
    RecordsModel model(records);
    QSignalSpy loading(&model, &RecordsModel::loadingChanged);
    model.setFilter(RecordFilter());
    // setFilter() only asks for the first page: loading is true at once, and the rows arrive later
    // through the event loop, which QTRY_COMPARE keeps running.
    QVERIFY(model.loading());
    QTRY_COMPARE(model.rowCount(), RecordsModel::DefaultPageSize);
    QVERIFY(!model.loading());
    // This computer's local time with its offset, whatever the bench's was.
    const QString time = model.data(model.index(0, RecordsModel::Time)).toString();
    // The first 19 characters are the date and time, what follows is the offset, checked apart.
    const QDateTime shown = QDateTime::fromString(time.left(19), "yyyy-MM-dd HH:mm:ss");
    QCOMPARE(shown, kT0.addSecs(119).toLocalTime());
    const int offset = kT0.addSecs(119).toLocalTime().offsetFromUtc();
    // Built by hand from the offset in seconds: 10800 gives " +03:00" and -19800 gives " -05:30".
    // qAbs keeps the sign out of the minutes.
    QCOMPARE(time.mid(19), QString(" %1%2:%3")
                                   .arg(offset < 0 ? '-' : '+')
                                   .arg(qAbs(offset) / 3600, 2, 10, QChar('0'))
                                   .arg(qAbs(offset) / 60 % 60, 2, 10, QChar('0')));
    QCOMPARE(model.eventAt(0).details.value("n").toInt(), 119);
    QVERIFY(model.canFetchMore());
    model.fetchMore();
    QVERIFY(!model.canFetchMore()); // one page on its way at a time
    QTRY_COMPARE(model.rowCount(), 100);
    model.fetchMore();
    // The third page brings the last 20 events; being short, it tells the model that there are no
    // more.
    QTRY_COMPARE(model.rowCount(), 120);
    QTRY_VERIFY(!model.canFetchMore());
    // Goes over the borders between pages, where a row lost or repeated would shift the rest.
    for (int row = 0; row < 120; ++row)
        QCOMPARE(model.eventAt(row).details.value("n").toInt(), 119 - row);
    // Three pages, with the loading turned on and off once for each.
    QCOMPARE(loading.size(), 6);

    // Qt's checks of a model, which also fetch whatever there is.
    QAbstractItemModelTester tester(&model);
    // Serial 1 belongs to n = 1, 4 and so on up to 118, 40 rows, which replace the 120 shown
    // before.
    model.setFilter({"1", {}, {}, {}});
    QTRY_COMPARE(model.rowCount(), 40);
    QTRY_VERIFY(!model.canFetchMore());
    QCOMPARE(model.data(model.index(39, RecordsModel::Serial)).toString(), QString("1"));
    QVERIFY(!model.fromServer());
    QVERIFY(model.problem().isEmpty());
}

// The noun and the verb follow the Russian rule for counts: 1 and 21 take the singular and 3 and
// 122 the form for two to four. 11, 14 and 112 take the plural in spite of their last digit, since
// the last two digits decide there.
void TestRecords::pendingText_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << "";
    QTest::newRow("1") << 1 << "Журнал: 1 запись ждёт отправки";
    QTest::newRow("3") << 3 << "Журнал: 3 записи ждут отправки";
    QTest::newRow("5") << 5 << "Журнал: 5 записей ждут отправки";
    QTest::newRow("11") << 11 << "Журнал: 11 записей ждут отправки";
    QTest::newRow("14") << 14 << "Журнал: 14 записей ждут отправки";
    QTest::newRow("21") << 21 << "Журнал: 21 запись ждёт отправки";
    QTest::newRow("112") << 112 << "Журнал: 112 записей ждут отправки";
    QTest::newRow("122") << 122 << "Журнал: 122 записи ждут отправки";
}

void TestRecords::pendingText() {
    QFETCH(int, count);
    QTEST(Records::pendingText(count), "text");
}

// Runs the tests under a QCoreApplication, so no display is needed, but there is an event loop for
// the model's pages.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
