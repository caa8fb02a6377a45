/*
 * Stores journal events in a bench's SQLite file or on the shared PostgreSQL server, behind one
 * set of methods that branch on m_server. Opening connects and checks the schema version,
 * migrating a file opened for writing; later calls test the connection through ready() and leave
 * the kind and text of a failure through failWith(). On a file insertAll() links each new event to
 * the one before by number and hash; unsent() gives what waits, insertAll() on a store opened on
 * the server copies it with its chain unchanged, and markSent() notes it in the file. Both sides
 * are read back by storedOf().
 */
#include "journal/recordstore.h"

#include "journal/benchnumbers.h"
#include "platform/filekind.h"
#include "platform/librarywarnings.h"
#include "platform/stoprequests.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QThread>
#include <QVariant>

#include <atomic>

namespace {

// Qt keeps connections by name for the whole process, and adding one under a name in use replaces
// the other. Each opening takes the next number; it is atomic so that stores on different threads
// cannot draw the same one.
std::atomic<int> connectionCount{0};

// Serialises the server's migrations across benches ("vilan8r" in ASCII).
constexpr qint64 kMigrationLock = 33329961463855218;

// What a bench stores: the event's content, then its place in the chain.
const QString kInsertColumns = QStringLiteral(
        "id, time_ms, utc_offset, bench, operator_name, port, serial, kind, config_before, "
        "config_after, details, result, message, verifier, program_version, journal_id, seq, "
        "prev_hash, hash, format_version, waiting_since, taken_at");
// One mark for each of the 22 columns above. bindEvent() binds by position, 15 content values,
// then 4 of the chain, then 3 of the format, so a column added to the list needs a mark here and a
// value there, in the same place.
const QString kInsertMarks =
        QStringLiteral("?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?");
constexpr int kContentColumns = 15; // id ... program_version

const QString kAppendOnly =
        QStringLiteral("журнал событий только дополняется: события не изменяются и не удаляются");

// Values a bench cannot send: set on the server, whatever it sent.
const QString kReceivedFunction = QStringLiteral(
        "CREATE FUNCTION events_received() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "NEW.received_by := session_user; NEW.received_at := clock_timestamp(); "
        "RETURN NEW; END $$");

// Table events with UPDATE gives the trigger events_no_update. The message stands inside a quoted
// SQL literal, so it must hold no apostrophe. missingTriggers() compares the trigger text kept in
// a file with what this function builds: any change of wording or spacing here makes the triggers
// of files already migrated count as missing.
QString appendOnlyTrigger(const QString &table, const QString &what) {
    return QStringLiteral(
                   "CREATE TRIGGER %1_no_%2 BEFORE %3 ON %1 BEGIN SELECT RAISE(ABORT, '%4'); "
                   "END")
            .arg(table, what.toLower(), what, kAppendOnly);
}

// Each step takes the schema from the version before it to its own.
QStringList schemaStep(int version, bool server) {
    // A database that has passed a step does not run it again, so a change to an old step reaches
    // new databases alone; a change meant for all goes into a new step. A new file starts from 0
    // and runs every one of them in turn.
    switch (version) {
    case 1:
        return {QStringLiteral("CREATE TABLE events ("
                               "id TEXT PRIMARY KEY NOT NULL, "
                               "time_ms BIGINT NOT NULL, "
                               "utc_offset INTEGER NOT NULL, "
                               "bench TEXT NOT NULL, "
                               "operator_name TEXT NOT NULL, "
                               "port TEXT NOT NULL, "
                               "serial TEXT, "
                               "kind TEXT NOT NULL, "
                               "config_before TEXT, "
                               "config_after TEXT, "
                               "details TEXT NOT NULL, "
                               "result TEXT NOT NULL, "
                               "message TEXT NOT NULL%1)")
                        .arg(server ? QString()
                                    : QStringLiteral(", sent INTEGER NOT NULL DEFAULT 0"))};
    case 2: {
        // The journal's first screen and a transducer's history stay quick
        // on a long record.
        QStringList sql{QStringLiteral("CREATE INDEX events_time ON events (time_ms, id)"),
                        QStringLiteral("CREATE INDEX events_serial ON events (serial, time_ms)")};
        if (!server)
            sql.append(QStringLiteral(
                    "CREATE INDEX events_unsent ON events (time_ms, id) WHERE sent = 0"));
        return sql;
    }
    // NULLs do not collide in a unique index in either database: events from before the chain,
    // without journal id and number, can stand side by side in events_chain, while two events
    // cannot hold the same place in one journal. On the server the bench role is granted reading
    // and inserting, with no right to change or delete.
    case 3: {
        // Append-only and chained; who wrote it, and with which program.
        if (server)
            return {QStringLiteral("ALTER TABLE events ADD COLUMN verifier TEXT, "
                                   "ADD COLUMN program_version TEXT, ADD COLUMN journal_id TEXT, "
                                   "ADD COLUMN seq BIGINT, ADD COLUMN prev_hash TEXT, "
                                   "ADD COLUMN hash TEXT, ADD COLUMN received_by TEXT, "
                                   "ADD COLUMN received_at TIMESTAMPTZ"),
                    QStringLiteral("CREATE UNIQUE INDEX events_chain ON events (journal_id, seq)"),
                    QStringLiteral("CREATE INDEX events_kind ON events (kind)"),
                    kReceivedFunction,
                    QStringLiteral("CREATE TRIGGER events_received BEFORE INSERT ON events "
                                   "FOR EACH ROW EXECUTE FUNCTION events_received()"),
                    QStringLiteral("REVOKE ALL ON events, schema_version FROM PUBLIC"),
                    QStringLiteral("GRANT SELECT, INSERT ON events TO %1")
                            .arg(RecordStore::BenchRole),
                    QStringLiteral("GRANT SELECT ON schema_version TO %1")
                            .arg(RecordStore::BenchRole)};
        QStringList sql;
        // SQLite adds one column per ALTER TABLE statement, so the file needs a loop where the
        // server takes them all at once.
        for (const char *column : {"verifier TEXT", "program_version TEXT", "journal_id TEXT",
                                   "seq INTEGER", "prev_hash TEXT", "hash TEXT"})
            sql.append(
                    QStringLiteral("ALTER TABLE events ADD COLUMN %1").arg(QLatin1String(column)));
        // The sent mark moves to a table of its own because rows of events may no longer be
        // updated once the triggers stand. The order matters: the marks are copied before their
        // column goes, and the index events_unsent goes first because SQLite refuses to drop a
        // column that an index's WHERE clause uses.
        sql << QStringLiteral("CREATE TABLE sent (id TEXT PRIMARY KEY NOT NULL)")
            << QStringLiteral("INSERT INTO sent (id) SELECT id FROM events WHERE sent <> 0")
            << QStringLiteral("DROP INDEX IF EXISTS events_unsent")
            << QStringLiteral("ALTER TABLE events DROP COLUMN sent")
            << QStringLiteral("CREATE UNIQUE INDEX events_chain ON events (journal_id, seq)")
            << QStringLiteral("CREATE INDEX events_kind ON events (kind)")
            << QStringLiteral("CREATE TABLE journal_file (id TEXT NOT NULL, "
                              "created_ms INTEGER NOT NULL)")
            << QStringLiteral("INSERT INTO journal_file VALUES ('%1', %2)")
                        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
                        .arg(QDateTime::currentMSecsSinceEpoch())
            << appendOnlyTrigger(QStringLiteral("events"), QStringLiteral("UPDATE"))
            << appendOnlyTrigger(QStringLiteral("events"), QStringLiteral("DELETE"))
            << appendOnlyTrigger(QStringLiteral("journal_file"), QStringLiteral("UPDATE"))
            << appendOnlyTrigger(QStringLiteral("journal_file"), QStringLiteral("DELETE"));
        return sql;
    }
    case 4:
        // The register of reference standards as the server last gave it:
        // its events of kind standard, kept beside the chain (not part of
        // it) so that the register is there offline. Nothing on the server.
        if (server)
            return {};
        return {QStringLiteral("CREATE TABLE register_copy (id TEXT PRIMARY KEY NOT NULL, "
                               "event TEXT NOT NULL)")};
    case 5:
        // The events' format (RecordFormat), and the times of an event that
        // came through the file of waiting events; NULL in earlier rows.
        if (server)
            return {QStringLiteral("ALTER TABLE events ADD COLUMN format_version INTEGER, "
                                   "ADD COLUMN waiting_since BIGINT, ADD COLUMN taken_at BIGINT")};
        return {QStringLiteral("ALTER TABLE events ADD COLUMN format_version INTEGER"),
                QStringLiteral("ALTER TABLE events ADD COLUMN waiting_since INTEGER"),
                QStringLiteral("ALTER TABLE events ADD COLUMN taken_at INTEGER")};
    default:
        return {};
    }
}

// Whether a server at this version lacks anything this program uses:
// steps that change only the benches' files ask nothing of its owner.
bool serverStepsAfter(int version) {
    // Step 4 holds nothing for a server, so by itself it does not make a server out of date; step
    // 5 adds columns, so with SchemaVersion at 5 or more a server at version 4 gives true.
    for (int v = version + 1; v <= RecordStore::SchemaVersion; ++v)
        if (!schemaStep(v, true).isEmpty())
            return true;
    return false;
}

// An empty object becomes a null text, stored as NULL, for the configurations, but "{}" for
// details, whose column is NOT NULL. The compact form has no spaces after colons, and the LIKE
// patterns further down that search details for a key and its value rely on that. QJsonObject
// keeps its keys sorted, so equal objects give equal texts and equal hashes.
QString jsonColumn(const QJsonObject &object, bool nullWhenEmpty) {
    if (object.isEmpty() && nullWhenEmpty)
        return QString();
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The event's content as its row holds it, in chainColumns() order without
// the chain's own two; a NULL column as an empty text.
QStringList contentTexts(const RecordEvent &e) {
    // The positions are used by number elsewhere: kNullable and bindEvent() count from 0 in this
    // list, and sameImportedLine() picks port at 5, kind at 7, and details, result and message at
    // 10 to 12. A text inserted in the middle would shift them all and change the hashes too.
    return {e.id.toString(QUuid::WithoutBraces),
            QString::number(e.time.toMSecsSinceEpoch()),
            QString::number(e.time.offsetFromUtc()),
            e.bench,
            e.operatorName,
            e.port,
            e.serial,
            e.kind,
            jsonColumn(e.before, true),
            jsonColumn(e.after, true),
            jsonColumn(e.details, false),
            e.result,
            e.message,
            e.verifier,
            e.programVersion};
}

QString msText(const QDateTime &time) {
    return time.isValid() ? QString::number(time.toMSecsSinceEpoch()) : QString();
}

// What the format hashes after the content: nothing for the first.
QStringList formatTexts(const RecordEvent &e) {
    // Adding nothing for the first format keeps the hashes of events written in it valid.
    // storedOf() mirrors this by appending these three texts when format_version is not NULL; the
    // two must agree, or a row read back would not match the hash it was written with.
    if (e.format < RecordFormat::Provenance)
        return {};
    return {QString::number(e.format), msText(e.waitingSince), msText(e.takenAt)};
}

// The texts the chain hashes, as storedOf() reads them back.
QStringList chainTexts(const RecordEvent &e) {
    // This makes 2 + 15 = 17 texts for an event of the first format and 20 from Provenance on. An
    // event without a place in a chain gives an empty text for its number, not "0", as storedOf()
    // does for a NULL.
    return QStringList{e.journalId, e.sequence > 0 ? QString::number(e.sequence) : QString()} +
           contentTexts(e) + formatTexts(e);
}

// Columns that may be NULL take an empty text as NULL; the others as "".
const QSet<int> kNullable{6, 8, 9, 13, 14};

void bindEvent(QSqlQuery &query, const QStringList &content, const RecordEvent &chain) {
    // Time and offset go in as numbers for their integer columns. In the text columns an empty
    // serial (6), configuration (8, 9), verifier (13) or program version (14) becomes NULL, while
    // an empty port (5) must become "", since a null text would be bound as NULL and the NOT NULL
    // column would refuse the row.
    for (int i = 0; i < content.size(); ++i) {
        const QString &text = content.at(i);
        if (i == 1 || i == 2)
            query.addBindValue(text.toLongLong());
        else if (text.isEmpty() && kNullable.contains(i))
            query.addBindValue(QVariant(QMetaType::fromType<QString>()));
        else
            query.addBindValue(text.isNull() ? QStringLiteral("") : text);
    }
    const QVariant none(QMetaType::fromType<QString>());
    query.addBindValue(chain.journalId.isEmpty() ? none : QVariant(chain.journalId));
    query.addBindValue(chain.sequence > 0 ? QVariant(chain.sequence)
                                          : QVariant(QMetaType::fromType<qlonglong>()));
    query.addBindValue(chain.sequence > 0 ? QVariant(chain.previousHash) : none);
    query.addBindValue(chain.hash.isEmpty() ? none : QVariant(chain.hash));
    const QVariant noNumber(QMetaType::fromType<qlonglong>());
    // An event of an earlier format leaves all three columns NULL, even its format number, which
    // storedOf() reads back as the first format. So an old event sent from a file to the server
    // has the same texts in both places.
    const bool marked = chain.format >= RecordFormat::Provenance;
    query.addBindValue(marked ? QVariant(qlonglong(chain.format)) : noNumber);
    for (const QDateTime &t : {chain.waitingSince, chain.takenAt})
        query.addBindValue(marked && t.isValid() ? QVariant(t.toMSecsSinceEpoch()) : noNumber);
}

// A column that holds no JSON object reads as an empty object here. Its text is still kept as it
// stands in StoredEvent::texts, which is what the hashes are checked against.
QJsonObject jsonObject(const QVariant &value) {
    if (value.isNull())
        return {};
    return QJsonDocument::fromJson(value.toString().toUtf8()).object();
}

// Both variants must yield 25 columns in the order storedOf() reads by number: 19 is the receiver,
// 20 the time of receipt in milliseconds, 21 the sent mark, and 22 to 24 belong to the format. The
// server has no table sent, so its rows carry a constant 1; a file has no receiver, so it gives
// NULL for both.
QString selectColumns(bool server) {
    return QStringLiteral("id, time_ms, utc_offset, bench, operator_name, port, serial, kind, "
                          "config_before, config_after, details, result, message, verifier, "
                          "program_version, journal_id, seq, prev_hash, hash, %1, "
                          "format_version, waiting_since, taken_at")
            .arg(server ? QStringLiteral("received_by, "
                                         "(extract(epoch FROM received_at) * 1000)::bigint, 1")
                        : QStringLiteral("NULL, NULL, EXISTS (SELECT 1 FROM sent WHERE sent.id "
                                         "= events.id)"));
}

// Each row is kept in two forms: parsed into the event for use, and as the plain texts the columns
// hold. Hashes are checked on the texts, because a parsed value written out again could differ
// from the stored one, or hide a change that parsing drops.
StoredEvent storedOf(const QSqlQuery &q) {
    StoredEvent s;
    RecordEvent &e = s.event;
    e.id = QUuid::fromString(q.value(0).toString());
    e.time = QDateTime::fromMSecsSinceEpoch(q.value(1).toLongLong(), Qt::OffsetFromUTC,
                                            q.value(2).toInt());
    e.bench = q.value(3).toString();
    e.operatorName = q.value(4).toString();
    e.port = q.value(5).toString();
    e.serial = q.value(6).toString();
    e.kind = q.value(7).toString();
    e.before = jsonObject(q.value(8));
    e.after = jsonObject(q.value(9));
    e.details = jsonObject(q.value(10));
    e.result = q.value(11).toString();
    e.message = q.value(12).toString();
    e.verifier = q.value(13).toString();
    e.programVersion = q.value(14).toString();
    e.journalId = q.value(15).toString();
    e.sequence = q.value(16).isNull() ? 0 : q.value(16).toLongLong();
    e.previousHash = q.value(17).toString();
    e.hash = q.value(18).toString();
    e.receivedBy = q.value(19).toString();
    if (!q.value(20).isNull())
        e.receivedAt = QDateTime::fromMSecsSinceEpoch(q.value(20).toLongLong(), Qt::UTC);
    s.sent = q.value(21).toBool();
    // A row without a format number is of the first format if it has a place in a chain, and
    // otherwise of none (0), since nothing was hashed for it alone.
    e.format = !q.value(22).isNull() ? q.value(22).toInt()
               : e.sequence > 0      ? RecordFormat::First
                                     : 0;
    for (const auto &[column, time] : {std::pair{23, &e.waitingSince}, std::pair{24, &e.takenAt}})
        if (!q.value(column).isNull())
            *time = QDateTime::fromMSecsSinceEpoch(q.value(column).toLongLong(), Qt::UTC);
    s.texts.append(e.journalId);
    s.texts.append(e.sequence > 0 ? QString::number(e.sequence) : QString());
    // The row begins with the id, but the chain hashes journal id and number first, so these two
    // were appended before the loop. The content thus stands two places further on in texts than
    // in the row: port is column 5 and texts[7]. Callers use mid(2) to get back to the content.
    for (int i = 0; i < kContentColumns; ++i) {
        const QVariant v = q.value(i);
        s.texts.append(v.isNull() ? QString() : v.toString());
    }
    // A later format's own texts as stored: a marker edited away shows.
    if (!q.value(22).isNull())
        for (int i = 22; i <= 24; ++i)
            s.texts.append(q.value(i).isNull() ? QString() : q.value(i).toString());
    return s;
}

// The database's own text on one line, without the SQLSTATE that Qt's
// PostgreSQL driver puts after it; Qt's own words only name what failed.
QString describe(const QSqlError &error) {
    // The pattern takes a code in parentheses at the very end, with the space or line break before
    // it: "no such relation (42P01)" becomes "no such relation". Between 0 and 5 characters are
    // allowed, so empty parentheses go as well.
    static const QRegularExpression sqlState(QStringLiteral(R"(\s*\([0-9A-Z]{0,5}\)\s*$)"));
    QString text = error.databaseText().remove(sqlState).trimmed();
    if (text.isEmpty()) {
        switch (error.type()) {
        case QSqlError::ConnectionError:
            text = QStringLiteral("соединение не установлено");
            break;
        case QSqlError::TransactionError:
            text = QStringLiteral("транзакция не выполнена");
            break;
        default:
            text = QStringLiteral("запрос не выполнен");
            break;
        }
    }
    // Blank lines are dropped and the others joined, so the text "a", an empty line and "  b" come
    // out as "a; b", fit for a one-line message.
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines.append(line.simplified());
    }
    return shortened(lines.join(QStringLiteral("; ")));
}

void addLengthPrefixed(QCryptographicHash &hash, const QString &text) {
    // The length in front keeps the borders between texts in the hash: "ab" and "c" give
    // "2:ab1:c", while "a" and "bc" give "1:a2:bc". Without it both would be hashed as "abc". The
    // length counts UTF-8 bytes, not characters, and a null text gives "0:" just as an empty one
    // does.
    const QByteArray bytes = text.toUtf8();
    hash.addData(QByteArray::number(bytes.size()) + ':');
    hash.addData(bytes);
}

// An event of the CSV record that came before the journal: every bench
// that brings the same file in makes the same id, under its own name, so
// only what the line says is compared.
bool sameImportedLine(const StoredEvent &there, const QStringList &mine) {
    // The looser comparison holds for imported events alone; any other event must agree in every
    // text. The first argument is a stored row with journal id and number in front, the second
    // bare content, hence the offset of 2: texts[7] of the one is compared with entry 5 of the
    // other for port.
    if (!there.event.details.contains(QStringLiteral("imported")))
        return false;
    for (const int column : {5, 7, 10, 11, 12}) // port, kind, details, result, message
        if (there.texts.value(column + 2) != mine.value(column))
            return false;
    return true;
}

} // namespace

QStringList chainColumns(int format) {
    // These names stand for the same positions as chainTexts() and StoredEvent::texts, 17 of them
    // and 3 more from Provenance on. The order must stay the same in all three places, or a
    // difference found at one position would be named after another column.
    static const QStringList first{QStringLiteral("journal_id"),
                                   QStringLiteral("seq"),
                                   QStringLiteral("id"),
                                   QStringLiteral("time_ms"),
                                   QStringLiteral("utc_offset"),
                                   QStringLiteral("bench"),
                                   QStringLiteral("operator_name"),
                                   QStringLiteral("port"),
                                   QStringLiteral("serial"),
                                   QStringLiteral("kind"),
                                   QStringLiteral("config_before"),
                                   QStringLiteral("config_after"),
                                   QStringLiteral("details"),
                                   QStringLiteral("result"),
                                   QStringLiteral("message"),
                                   QStringLiteral("verifier"),
                                   QStringLiteral("program_version")};
    if (format < RecordFormat::Provenance)
        return first;
    return first + QStringList{QStringLiteral("format_version"), QStringLiteral("waiting_since"),
                               QStringLiteral("taken_at")};
}

QString chainHash(const QString &previousHash, const QStringList &texts) {
    // The previous event's hash goes in first, so each hash depends on the whole chain before it:
    // changing event 3 changes its hash, and event 4, which was hashed over the old one, no longer
    // fits. The first event has an empty text there. The result is 64 lower-case hex digits.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    addLengthPrefixed(hash, previousHash);
    for (const QString &text : texts)
        addLengthPrefixed(hash, text);
    return QString::fromLatin1(hash.result().toHex());
}

bool sameStoredEvent(const StoredEvent &a, const StoredEvent &b) {
    // The two arguments are not handled alike: the second is cut down with mid(2) to bare content,
    // while sameImportedLine() expects the first whole. Both must be marked as imported for the
    // looser comparison to apply.
    return a.texts == b.texts || (b.event.details.contains(QStringLiteral("imported")) &&
                                  sameImportedLine(a, b.texts.mid(2)));
}

SealHasher::SealHasher() : m_hash(QCryptographicHash::Sha256) {}

void SealHasher::add(const QStringList &contentTexts) {
    // All events run into one hash in the order they are added, so a seal can be checked later
    // only with the same events in the same order. Callers can add rows as they read them, without
    // holding the whole list.
    for (const QString &text : contentTexts)
        addLengthPrefixed(m_hash, text);
    ++m_count;
}

QString SealHasher::result() const {
    return QString::fromLatin1(m_hash.result().toHex());
}

QString sealHash(const QList<QStringList> &contentTexts) {
    SealHasher seal;
    for (const QStringList &texts : contentTexts)
        seal.add(texts);
    return seal.result();
}

RecordStore::RecordStore() = default;

RecordStore::~RecordStore() {
    close();
}

QSqlDatabase RecordStore::database() const {
    // The second argument keeps Qt from opening a closed connection again on lookup. A connection
    // the server dropped would otherwise come back without the session settings that openServer()
    // makes, and the checks of isOpen() would not notice the loss.
    return QSqlDatabase::database(m_connection, false);
}

void RecordStore::close() {
    if (m_connection.isEmpty())
        return;
    {
        // The handle must be gone before removeDatabase(), or Qt warns that the connection is
        // still in use; the inner block ends its life in time. For the same reason no method keeps
        // a QSqlDatabase as a member.
        QSqlDatabase db = database();
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
    m_open = false;
    // The private copy's folder is deleted last, after SQLite has let go of the files in it. The
    // failure and its text are left alone by close(), so a caller can still read why an opening
    // failed after the guard has closed the store.
    m_copy.reset();
}

bool RecordStore::failWith(Failure failure, const QString &text) {
    // The result is false on every path, so that callers can return the call itself. m_dropped
    // stays set until the next opening, and until then the first reason stands against the
    // failures that follow from it.
    if (m_dropped)
        return false; // what dropped the connection is what is said
    m_failure = failure;
    m_error = text;
    return false;
}

RecordStore::Failure RecordStore::classify(const QSqlError &error) const {
    // On a server the text decides: "password authentication failed" is LoginRefused, "Connection
    // refused" holds none of the fragments and is Unreachable. Other is not given on this branch,
    // so the fallback a caller passes to failWith() has an effect for files alone.
    if (m_server) {
        // The server's own refusals; anything else means no server answered.
        static const QStringList refusals{
                QStringLiteral("authentication"),    QStringLiteral("password"),
                QStringLiteral("pg_hba.conf"),       QStringLiteral("does not exist"),
                QStringLiteral("permission denied"), QStringLiteral("not permitted")};
        const QString text = error.databaseText();
        for (const QString &r : refusals) {
            if (text.contains(r, Qt::CaseInsensitive))
                return Failure::LoginRefused;
        }
        return Failure::Unreachable;
    }
    bool ok = false;
    // SQLite's extended codes keep the primary code in their low byte: 517 (SQLITE_BUSY_SNAPSHOT)
    // is 2 * 256 + 5, so the mask gives 5 and the case for a busy file catches it. An error
    // without a numeric code is Other.
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    if (!ok)
        return Failure::Other;
    switch (code) {
    case 11: // SQLITE_CORRUPT
    case 26: // SQLITE_NOTADB
        return Failure::Corrupt;
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return Failure::Busy;
    case 14: // SQLITE_CANTOPEN
        return Failure::CannotOpen;
    default:
        return Failure::Other;
    }
}

bool RecordStore::failWith(const QSqlError &error, Failure failure) {
    // The error is classified and described before anything is closed, since the connection may be
    // gone by the end of this method. The caller's failure is a fallback, used when the error
    // itself tells nothing more exact.
    const Failure found = classify(error);
    QString text = describe(error);
    if (!m_server && (error.nativeErrorCode().toInt() & 0xff) == 26) // SQLITE_NOTADB
        m_notDatabase = true;
    // query_canceled: past the statement's time-out (a lock held elsewhere,
    // a server too busy) or by the server's administrator.
    if (m_server && error.nativeErrorCode() == QLatin1String("57014"))
        text = (text.contains(QLatin1String("statement timeout"))
                        ? QStringLiteral("запрос не выполнен за %1 с")
                                  .arg(StatementTimeoutMs / 1000)
                        : QStringLiteral("сервер прервал запрос")) +
               QStringLiteral(" (%1)").arg(text);
    // The reason is recorded before m_dropped is set below: that flag makes failWith() ignore what
    // it is given, so setting it earlier would lose this very text.
    failWith(found == Failure::Other ? failure : found, text);
    // A connection the server dropped is let go at once: Qt's driver would
    // free each prepared statement over it, and warn on standard error.
    // Callers hold no handle of the connection past a failure.
    if (m_server && m_open && !database().isOpen()) {
        close();
        m_dropped = true;
    }
    return false;
}

// A call to the server. Qt's PostgreSQL driver finds a connection lost
// after the last statement only when it frees that statement, and can only
// warn of it then: the call keeps what it says, and the connection is let
// go with that as the reason the next call gives.
class RecordStore::ServerCall {
public:
    // Made at the top of a method, before any QSqlQuery, and so destroyed after them all: the
    // driver's warning comes when a query frees its statement, and it has to fall within the life
    // of m_warnings. For a file nothing is collected. openServer() sets m_server first because it
    // is read here.
    explicit ServerCall(RecordStore &store) : m_store(store) {
        if (store.m_server)
            m_warnings.emplace();
    }
    ~ServerCall() {
        if (m_warnings && !m_warnings->taken().isEmpty())
            m_store.connectionLost(m_warnings->taken());
    }
    ServerCall(const ServerCall &) = delete;
    ServerCall &operator=(const ServerCall &) = delete;

private:
    RecordStore &m_store;
    std::optional<LibraryWarnings> m_warnings;
};

void RecordStore::connectionLost(const QStringList &driverSaid) {
    // If the call has already closed the connection, its own reason is recorded and the driver's
    // words add nothing. Otherwise the call may well have succeeded, so the reason goes to m_lost,
    // not to m_error, and ready() reports it at the next call.
    if (!m_open)
        return;
    close();
    QStringList said = driverSaid;
    said.removeDuplicates();
    m_lost = describe(QSqlError(QString(), said.join(QLatin1Char('\n'))));
}

// A query on a connection that is closed, or that the server dropped,
// would only make Qt warn; the failure is said instead.
bool RecordStore::ready() {
    // isOpen() is asked on each call because the server can drop a connection that m_open still
    // counts as open. m_lost is kept until the next opening, so every later call fails with the
    // same reason and as Unreachable, which tells a lost server apart from a store that was not
    // opened.
    if (m_open && m_server && !database().isOpen()) {
        close();
        m_lost = QStringLiteral("соединение с сервером прервано");
    }
    if (m_open)
        return true;
    if (!m_lost.isEmpty())
        return failWith(Failure::Unreachable, m_lost);
    return failWith(Failure::Other, QStringLiteral("журнал не открыт"));
}

bool RecordStore::failWithLast() {
    // Serves transaction() and commit(), which report through the connection and have no query of
    // their own. The error is copied first, because failWith() may remove the connection it came
    // from.
    const QSqlError error = database().lastError();
    return failWith(error);
}

bool RecordStore::exec(QSqlQuery &query, const QString &sql) {
    if (!ready())
        return false;
    if (query.exec(sql))
        return true;
    return failWith(query.lastError());
}

bool RecordStore::exec(const QString &sql) {
    QSqlQuery query(database());
    return exec(query, sql);
}

// A store made anew for the local file at path: nothing of a file or a
// server opened before is kept.
void RecordStore::resetToFile(const QString &path) {
    close();
    m_failure = Failure::None;
    m_error.clear();
    m_dropped = false;
    m_lost.clear();
    m_server = false;
    m_location = path;
    m_journalId.clear();
    m_oldColumns.clear();
    m_oldHasSentTable = true;
    m_readFingerprint.clear();
    m_notDatabase = false;
}

bool RecordStore::connectFile(const QString &path, const QString &options) {
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return failWith(Failure::CannotOpen,
                        QStringLiteral("нет модуля SQLite для Qt (пакет libqt6sql6-sqlite)"));
    m_connection = QStringLiteral("vilan8-records-%1").arg(++connectionCount);
    QSqlError openError;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path);
        db.setConnectOptions(options);
        if (!db.open())
            openError = db.lastError();
    }
    // close() goes by the connection's name, not by m_open, so it also removes a connection that
    // was added but could not be opened. The handle that opened it has ended with the block above.
    if (openError.isValid()) {
        failWith(openError, Failure::CannotOpen);
        close();
        return false;
    }
    m_open = true;
    return true;
}

bool RecordStore::openFile(const QString &path) {
    resetToFile(path);
    // A device, a FIFO or a folder where the file should be is no journal;
    // SQLite would write its own files beside whatever a link points to.
    if (const QString fault = notRegularText(fileKindAt(path)); !fault.isEmpty())
        return failWith(Failure::CannotOpen, fault);
    if (!connectFile(path, QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs)))
        return false;
    // From here on every early return closes the store again, so a failed opening leaves no
    // half-prepared connection behind. The guard is dismissed once the whole preparation has
    // succeeded.
    auto closeOnFailure = qScopeGuard([this] { close(); });
    // WAL: the window and several command lines write at once, readers
    // never wait for a writer. FULL: a commit survives a power cut. While
    // another process turns a new file to WAL, SQLite answers "locked"
    // without waiting: tried again within the busy time-out.
    QElapsedTimer waited;
    waited.start();
    // Once another process's lock is met, up to the busy time-out: a stop
    // request ends the wait (a migration under way is rolled back).
    std::optional<StopRequests::Wait> wait;
    for (;;) {
        // The whole chain is repeated after a lock, which is harmless: the two settings can be
        // made again, and a migration that failed was rolled back. The journal's id is read after
        // migrate(), since a new file gets its journal_file table there.
        if (exec(QStringLiteral("PRAGMA journal_mode=WAL")) &&
            exec(QStringLiteral("PRAGMA synchronous=FULL")) && migrate(false) && readJournalId())
            break;
        // The clock started before the first try, so time that SQLite spent waiting inside a
        // statement counts too. Failures other than a lock end the loop at once.
        if (m_failure != Failure::Busy || waited.elapsed() >= BusyTimeoutMs)
            return false;
        // Cleared before the next try, or an opening that succeeds at the second attempt would
        // still carry Busy and its text.
        m_failure = Failure::None;
        m_error.clear();
        if (!wait)
            wait.emplace();
        QThread::msleep(20);
    }
    closeOnFailure.dismiss();
    return true;
}

namespace {

// What a reader can see change under it: a file's size and time, or none.
QString fingerprintOf(const QString &path) {
    // A file of 8192 bytes last changed 5000 ms after the epoch gives "8192 5000", a missing one
    // "-". filesFingerprint() joins four of these, so a lone journal reads "8192 5000;-;-;-", and
    // a -wal appearing beside it changes the result as much as a write to the file does.
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("-");
    return QStringLiteral("%1 %2").arg(info.size()).arg(
            info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch());
}

// SQLite's URI of a file: an empty authority, then the path as it is
// ("/home/…", "//server/share/…" for a share, "/C:/…" for a drive).
QString uriOf(const QString &path, const QString &parameters) {
    const QString absolute = QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath());
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(absolute, "/:"));
    return QStringLiteral("file://") +
           (absolute.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + encoded +
           QLatin1Char('?') + parameters;
}

} // namespace

QString RecordStore::filesFingerprint(const QString &path) {
    QStringList parts;
    for (const QString &suffix :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        parts.append(fingerprintOf(path + suffix));
    return parts.join(QLatin1Char(';'));
}

bool RecordStore::changedSinceOpen() const {
    // The fingerprint is kept for an immutable opening alone, where SQLite itself does not look
    // for changes. It is empty in the other ways of opening, and the answer is then false.
    return !m_readFingerprint.isEmpty() && filesFingerprint(m_location) != m_readFingerprint;
}

// SQLite's own read-only open still makes the -wal and -shm files of a WAL
// journal and writes its marks into the -shm: here nothing beside the file
// is made or written. With no -wal the file is whole and read as immutable
// (a checkpoint by another process meanwhile shows in changedSinceOpen());
// with both the -wal and the -shm the -shm is read only; a -wal without its
// -shm, or a rollback journal left behind, is read from a private copy,
// where SQLite may recover it.
bool RecordStore::openFileToRead(const QString &path) {
    // The last connection of another process removes the -wal and -shm as
    // it closes, and the next one makes them again: the way to read is
    // chosen again when they came or went meanwhile, or SQLite found one
    // gone.
    auto beside = [&path] {
        // One sign for each file in the order of the list: "++-" is a journal in use with its -wal
        // and -shm, "---" one that stands alone. Comparing two such texts shows that a file came
        // or went during the try.
        QString found;
        for (const char *suffix : {"-wal", "-shm", "-journal"})
            found += QFileInfo::exists(path + QLatin1String(suffix)) ? u'+' : u'-';
        return found;
    };
    for (int attempt = 1;; ++attempt) {
        const QString before = beside();
        if (openToReadOnce(path))
            return true;
        // A failure is final when the files beside the journal stayed the same and the cause was
        // not CannotOpen; otherwise the way of reading may have been chosen on a state that no
        // longer holds. The limit of 20 keeps the loop finite while other processes open and close
        // the journal in turn.
        if (attempt == 20 || (beside() == before && m_failure != Failure::CannotOpen))
            return false;
    }
}

bool RecordStore::openToReadOnce(const QString &path) {
    resetToFile(path);
    if (const FileKind kind = fileKindAt(path); kind != FileKind::Regular)
        return failWith(Failure::CannotOpen, kind == FileKind::Missing ? QStringLiteral("файла нет")
                                                                       : notRegularText(kind));
    // SQLite takes an empty file for a valid empty database, so it is turned away here with a
    // clearer reason than a missing table would give.
    if (QFileInfo(path).size() == 0)
        return failWith(Failure::CannotOpen, QStringLiteral("файл пуст"));
    const bool wal = QFileInfo::exists(path + QStringLiteral("-wal"));
    const bool shm = QFileInfo::exists(path + QStringLiteral("-shm"));
    const bool rollback = QFileInfo::exists(path + QStringLiteral("-journal"));
    const QString busy = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs);
    bool opened = false;
    // A rollback journal, or a -wal without its -shm, asks for recovery, which writes; so that
    // happens on the copy, opened without the read-only option. The -shm is not copied, as SQLite
    // builds it anew from the -wal. A -wal with its -shm is read in place, and so is a file with
    // neither, as immutable.
    if (rollback || (wal && !shm)) {
        m_copy = std::make_unique<QTemporaryDir>();
        // The copy keeps the file's name, since SQLite finds the -wal and the rollback journal by
        // adding its own suffixes to the database's name. The folder belongs to m_copy and lives
        // as long as the connection that reads from it.
        const QString copy = m_copy->filePath(QFileInfo(path).fileName());
        bool copied = m_copy->isValid();
        for (const QString &suffix :
             {QString(), QStringLiteral("-wal"), QStringLiteral("-journal")}) {
            if (copied && QFileInfo::exists(path + suffix))
                copied = QFile::copy(path + suffix, copy + suffix);
        }
        if (!copied) {
            m_copy.reset();
            return failWith(Failure::CannotOpen,
                            QStringLiteral("файл не скопирован для чтения во временную папку"));
        }
        opened = connectFile(copy, busy);
    } else {
        // Taken before the connection is made, so that a change between the two counts as a change
        // since opening. Taken afterwards, it would pass for the state that was read.
        m_readFingerprint = wal ? QString() : filesFingerprint(path);
        opened = connectFile(uriOf(path, wal ? QStringLiteral("mode=ro&readonly_shm=1")
                                             : QStringLiteral("mode=ro&immutable=1")),
                             QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY;") + busy);
    }
    if (!opened)
        return false;
    auto closeOnFailure = qScopeGuard([this] { close(); });
    if (!checkVersion())
        return false;
    QSqlQuery query(database());
    if (!exec(query, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")))
        return false;
    QStringList tables;
    while (query.next())
        tables.append(query.value(0).toString());
    // A sound SQLite file of some other kind gets this far, with version 0 and no events, and is
    // reported as Corrupt.
    if (!tables.contains(QStringLiteral("events")))
        return failWith(Failure::Corrupt, QStringLiteral("в файле нет таблицы событий"));
    // An older file cannot be migrated when it is only read, so its actual columns are noted for
    // selectList() to fill the gaps. For a file at the current version the list stays empty, which
    // means that the full column list applies.
    if (m_foundVersion < SchemaVersion) {
        if (!exec(query, QStringLiteral("SELECT name FROM pragma_table_info('events')")))
            return false;
        while (query.next())
            m_oldColumns.append(query.value(0).toString());
        m_oldHasSentTable = tables.contains(QStringLiteral("sent"));
    }
    // The table journal_file came with step 3. An older file without it still opens, and its
    // journal id stays empty.
    if (tables.contains(QStringLiteral("journal_file")) &&
        exec(query, QStringLiteral("SELECT id FROM journal_file")) && query.next())
        m_journalId = query.value(0).toString();
    closeOnFailure.dismiss();
    return true;
}

// The columns of storedOf(); an older file's missing ones read as NULL.
QString RecordStore::selectList() const {
    // The result must have the same 25 positions as selectColumns(). For a file at version 2 the
    // chain's columns and the format's three read as NULL and the sent mark comes from the old
    // column, as "sent <> 0"; for one at version 3 the chain is there, the mark comes from the
    // table sent, and the format's three are still NULL.
    if (m_server || m_oldColumns.isEmpty())
        return selectColumns(m_server);
    QStringList columns;
    for (const char *name :
         {"id", "time_ms", "utc_offset", "bench", "operator_name", "port", "serial", "kind",
          "config_before", "config_after", "details", "result", "message", "verifier",
          "program_version", "journal_id", "seq", "prev_hash", "hash"})
        columns.append(m_oldColumns.contains(QLatin1String(name)) ? QLatin1String(name)
                                                                  : QLatin1String("NULL"));
    columns << QStringLiteral("NULL") << QStringLiteral("NULL");
    if (m_oldHasSentTable)
        columns.append(QStringLiteral("EXISTS (SELECT 1 FROM sent WHERE sent.id = events.id)"));
    else if (m_oldColumns.contains(QLatin1String("sent")))
        columns.append(QStringLiteral("sent <> 0"));
    else
        columns.append(QStringLiteral("0"));
    for (const char *name : {"format_version", "waiting_since", "taken_at"})
        columns.append(m_oldColumns.contains(QLatin1String(name)) ? QLatin1String(name)
                                                                  : QLatin1String("NULL"));
    return columns.join(QStringLiteral(", "));
}

bool RecordStore::readJournalId() {
    QSqlQuery query(database());
    if (!exec(query, QStringLiteral("SELECT id FROM journal_file")))
        return false;
    // Step 3 writes the one row of journal_file in the same transaction that makes the table, and
    // its triggers refuse deletion, so an empty table means that the file is damaged.
    if (!query.next())
        return failWith(Failure::Corrupt, QStringLiteral("в журнале нет его идентификатора"));
    m_journalId = query.value(0).toString();
    return true;
}

bool RecordStore::openServer(const RecordsAddress &address, bool asOwner) {
    close();
    m_failure = Failure::None;
    m_error.clear();
    m_dropped = false;
    m_lost.clear();
    m_server = true;
    const ServerCall call(*this);
    m_location = address.shown;
    m_journalId.clear();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
#ifdef VILAN8_WITHOUT_POSTGRESQL
        // A build without the driver: the server is out of reach as one
        // that does not answer, and the events wait on this computer.
        return failWith(Failure::Unreachable,
                        QStringLiteral("в этой сборке программы нет модуля PostgreSQL, события "
                                       "хранятся на этом компьютере"));
#else
        return failWith(Failure::Other,
                        QStringLiteral("нет модуля PostgreSQL для Qt (пакет libqt6sql6-psql)"));
#endif
    }
    m_connection = QStringLiteral("vilan8-records-%1").arg(++connectionCount);
    QSqlError openError;
    QStringList driverSaid;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        db.setHostName(address.host);
        // A port of -1, meaning none in the URL, is not passed on, which leaves the choice to
        // libpq.
        if (address.port > 0)
            db.setPort(address.port);
        db.setDatabaseName(address.database);
        db.setUserName(address.user);
        db.setConnectOptions(address.connectOptions());
        // The driver's warnings are gathered during the opening alone, because a non-empty list is
        // taken below as a failed opening even when open() has returned true.
        const LibraryWarnings warnings;
        if (!db.open())
            openError = db.lastError();
        driverSaid = warnings.taken();
        driverSaid.removeDuplicates();
    }
    auto closeOnFailure = qScopeGuard([this] { close(); });
    if (openError.isValid())
        return failWith(openError, Failure::Unreachable);
    // The driver warns, and still calls the connection open, when the server
    // went away during its set-up: that connection is not used.
    if (!driverSaid.isEmpty())
        return failWith(QSqlError(QString(), driverSaid.join(QLatin1Char('\n')),
                                  QSqlError::ConnectionError),
                        Failure::Unreachable);
    // exec() refuses to work on a store that is not open, so the flag is set before the session's
    // settings are made. Both settings come before migrate(), so the time-out also bounds a
    // migration's wait for its lock.
    m_open = true;
    // The server's notices and warnings ("already exists, skipping", "due to
    // immediate shutdown") are no news, and libpq would print them raw on
    // standard error; a lock held elsewhere is not waited for without end.
    if (!exec(QStringLiteral("SET client_min_messages = error")) ||
        !exec(QStringLiteral("SET statement_timeout = %1").arg(StatementTimeoutMs)) ||
        !migrate(asOwner))
        return false;
    closeOnFailure.dismiss();
    return true;
}

namespace {
QString tooNewText(int found) {
    return QStringLiteral("записан программой новее этой (версия схемы %1, эта программа знает "
                          "версии до %2) и оставлен как есть")
            .arg(found)
            .arg(RecordStore::SchemaVersion);
}
} // namespace

bool RecordStore::migrate(bool asOwner) {
    if (!m_server)
        return migrateFile();
    if (!checkVersion())
        return false;
    // A bench accepts a server that lacks only steps without statements for a server. The owner
    // goes on to migrate even then, which brings the recorded version number up to date.
    if (m_foundVersion == SchemaVersion || (!asOwner && !serverStepsAfter(m_foundVersion)))
        return true;
    if (!asOwner)
        return failWith(Failure::NeedsMigration,
                        QStringLiteral("ждёт обновления схемы до версии %1 (сейчас %2): его "
                                       "делает владелец схемы, vilan8-cli records --migrate "
                                       "--records URL с его именем")
                                .arg(SchemaVersion)
                                .arg(m_foundVersion));
    return migrateServer();
}

// The version found, kept; false when it cannot be read or is newer than
// this program's.
bool RecordStore::checkVersion() {
    const auto version = readVersion();
    if (!version)
        return false;
    m_foundVersion = *version;
    if (*version > SchemaVersion)
        return failWith(Failure::SchemaTooNew, tooNewText(*version));
    return true;
}

std::optional<int> RecordStore::readVersion() {
    QSqlQuery query(database());
    if (m_server) {
        // to_regclass() gives NULL for a table that does not exist, where naming the table in a
        // query would be an error. A server without the table is at version 0, like a new SQLite
        // file, whose user_version starts at 0.
        if (!exec(query, QStringLiteral("SELECT to_regclass('schema_version') IS NOT NULL")) ||
            !query.next())
            return std::nullopt;
        if (!query.value(0).toBool())
            return 0;
        if (!exec(query, QStringLiteral("SELECT max(version) FROM schema_version")))
            return std::nullopt;
    } else if (!exec(query, QStringLiteral("PRAGMA user_version"))) {
        return std::nullopt;
    }
    // max() over an empty table still returns one row, holding NULL, and toInt() makes 0 of it.
    return query.next() ? query.value(0).toInt() : 0;
}

bool RecordStore::applySteps(int from) {
    // From version 2 with SchemaVersion at 5, the steps 3, 4 and 5 run in this order. The caller
    // holds the transaction: the first failing statement ends the loop, and the rollback takes
    // back the steps already made.
    for (int version = from + 1; version <= SchemaVersion; ++version) {
        for (const QString &sql : schemaStep(version, m_server)) {
            if (!exec(sql))
                return false;
        }
    }
    return true;
}

bool RecordStore::migrateFile() {
    if (!checkVersion())
        return false;
    if (m_foundVersion == SchemaVersion)
        return true;
    // Another process may be doing the same: the write lock first, then
    // the version again.
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    auto rollback = qScopeGuard([this] { QSqlQuery(database()).exec(QStringLiteral("ROLLBACK")); });
    auto version = readVersion();
    if (!version)
        return false;
    if (*version > SchemaVersion)
        return failWith(Failure::SchemaTooNew, tooNewText(*version));
    if (*version < SchemaVersion) {
        // Each part needs the one before: the steps make journal_file and the chain's columns, the
        // id read from it names the chain, and sealing writes the first link with that id. The
        // version number goes last, and as SQLite keeps user_version inside the transaction, the
        // file shows either the old schema with its number or the new one with its own.
        if (!applySteps(*version) || !readJournalId() || !sealOlderEvents() ||
            !exec(QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion)))
            return false;
    }
    if (!exec(QStringLiteral("COMMIT")))
        return false;
    rollback.dismiss();
    return true;
}

// The events an older program wrote had no chain: one event of kind journal
// holds their count and one hash over them, the first link of the chain.
bool RecordStore::sealOlderEvents() {
    // This runs after the steps because the select list names columns that the steps add. The rows
    // themselves stay without a number, since the triggers forbid changing them; a new file has
    // none and gets no seal.
    const auto older = stored(false);
    if (!older)
        return false;
    if (older->isEmpty())
        return true;
    QList<QStringList> texts;
    // mid(2) leaves out journal id and number, both empty in these rows, so the seal covers the 15
    // content texts of each event. They are hashed in the order stored(false) gives, by time and
    // then id, and checking the seal needs that same order.
    for (const StoredEvent &s : *older)
        texts.append(s.texts.mid(2));
    RecordEvent seal = journalEvent();
    seal.details = {{QStringLiteral("sealed"), int(older->size())},
                    {QStringLiteral("sealedHash"), sealHash(texts)},
                    {QStringLiteral("fromSchema"), m_foundVersion}};
    seal.message = QStringLiteral("События до цепочки запечатаны: %1").arg(older->size());
    // appendChained() is called directly because migrateFile() already holds a transaction:
    // insertAll() would begin another, which SQLite refuses.
    return appendChained({seal});
}

bool RecordStore::migrateServer() {
    if (!database().transaction())
        return failWithLast();
    // A connection the server dropped has nothing to roll back.
    auto rollback = qScopeGuard([this] {
        if (QSqlDatabase db = database(); db.isOpen())
            db.rollback();
    });
    // Two owners' programs at once: the second waits here, then finds the
    // schema done.
    if (!exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kMigrationLock)) ||
        !exec(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return false;
    auto version = readVersion();
    if (!version)
        return false;
    if (*version > SchemaVersion)
        return failWith(Failure::SchemaTooNew, tooNewText(*version));
    if (*version < SchemaVersion) {
        // Looked up before the steps, because step 3 grants rights to this role and would fail on
        // a missing one with the database's bare error. Here the message can give the command that
        // creates it.
        QSqlQuery role(database());
        if (!role.prepare(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ?")))
            return failWith(role.lastError());
        role.addBindValue(BenchRole);
        if (!role.exec())
            return failWith(role.lastError());
        if (!role.next())
            return failWith(Failure::Other,
                            QStringLiteral("нет группы %1 для входов стендов; её создаёт "
                                           "администратор сервера: CREATE ROLE %1 NOLOGIN")
                                    .arg(BenchRole));
        // Deleting before inserting leaves one row with the new number. PostgreSQL runs the schema
        // statements inside the transaction too, so a failure takes back the tables, the rights
        // and the version together, and the advisory lock ends with the transaction.
        if (!applySteps(*version) || !exec(QStringLiteral("DELETE FROM schema_version")) ||
            !exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)")
                          .arg(SchemaVersion)))
            return false;
    }
    if (!database().commit())
        return failWithLast();
    rollback.dismiss();
    return true;
}

bool RecordStore::insert(const RecordEvent &event) {
    return insertAll({event});
}

bool RecordStore::insertAll(const QList<RecordEvent> &events) {
    const ServerCall call(*this);
    // Conflicts on the server do not make the call fail: the other events are still stored and the
    // result is true. A caller that sends must look at the conflicts as well as at the result.
    m_conflicts.clear();
    if (!ready())
        return false;
    if (m_server)
        return sendAll(events);
    // IMMEDIATE takes the write lock at once, before the chain's head is read. With a plain BEGIN
    // two processes could read the same head and both try to write the next number.
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    auto rollback = qScopeGuard([this] { QSqlQuery(database()).exec(QStringLiteral("ROLLBACK")); });
    if (!appendChained(events) || !exec(QStringLiteral("COMMIT")))
        return false;
    rollback.dismiss();
    return true;
}

// Inside the write transaction: the chain's head cannot move meanwhile.
bool RecordStore::appendChained(const QList<RecordEvent> &events) {
    // Every chained event of the file carries its id: the index finds the head.
    QSqlQuery head(database());
    // The unique index events_chain begins with journal_id and then seq, so the highest number is
    // found without reading the whole table. A file without chained events gives no row, and the
    // first event then gets number 1.
    if (!head.prepare(QStringLiteral("SELECT seq, hash FROM events WHERE journal_id = ? AND "
                                     "seq IS NOT NULL ORDER BY seq DESC LIMIT 1")))
        return failWith(head.lastError());
    head.addBindValue(m_journalId);
    if (!head.exec())
        return failWith(head.lastError());
    qint64 sequence = 0;
    // The first link's previous hash is an empty text rather than a null one, which would be
    // stored as NULL. The hash itself comes out the same for both, as each adds "0:".
    QString previous = QStringLiteral("");
    if (head.next()) {
        sequence = head.value(0).toLongLong();
        previous = head.value(1).toString();
    }
    QSqlQuery known(database());
    QSqlQuery insert(database());
    if (!known.prepare(QStringLiteral("SELECT 1 FROM events WHERE id = ?")))
        return failWith(known.lastError());
    if (!insert.prepare(QStringLiteral("INSERT INTO events (%1) VALUES (%2)")
                                .arg(kInsertColumns, kInsertMarks)))
        return failWith(insert.lastError());
    for (const RecordEvent &event : events) {
        // The lookup sees the rows inserted earlier in this transaction, so an event that occurs
        // twice in the list is also stored once.
        known.addBindValue(event.id.toString(QUuid::WithoutBraces));
        if (!known.exec())
            return failWith(known.lastError());
        if (known.next())
            continue; // a resend: stored once
        // Everything the hash covers is filled in before it is computed: journal id, number,
        // content and format. A known event is skipped before the number is raised, so with the
        // head at 7 and three events of which the second is known, the other two become 8 and 9,
        // without a gap.
        RecordEvent chained = event;
        chained.journalId = m_journalId;
        chained.sequence = ++sequence;
        chained.previousHash = previous;
        chained.format = RecordFormat::Current;
        chained.hash = chainHash(previous, chainTexts(chained));
        bindEvent(insert, contentTexts(chained), chained);
        if (!insert.exec())
            return failWith(insert.lastError());
        previous = chained.hash;
    }
    return true;
}

// On the server, as the bench's file holds them; what is already there
// must be the same, or it is a conflict, never silently dropped.
bool RecordStore::sendAll(const QList<RecordEvent> &events) {
    if (!database().transaction())
        return failWithLast();
    // A connection the server dropped has nothing to roll back.
    auto rollback = qScopeGuard([this] {
        if (QSqlDatabase db = database(); db.isOpen())
            db.rollback();
    });
    // What the server already holds is read in one go first, so that a repeated sending, say after
    // the answer to an earlier one was lost, is recognised by its content and needs no insert.
    QList<QUuid> ids;
    for (const RecordEvent &e : events)
        ids.append(e.id);
    const auto there = storedByIds(ids);
    if (!there)
        return false;
    QHash<QUuid, StoredEvent> byId;
    for (const StoredEvent &s : *there)
        byId.insert(s.event.id, s);
    QSqlQuery insert(database());
    // A row comes back from RETURNING when the insert took place, so an empty result marks an
    // event that was skipped. DO NOTHING covers both the id and the place in the chain. A plain
    // INSERT would raise an error instead, and PostgreSQL then refuses every further statement of
    // the transaction.
    if (!insert.prepare(QStringLiteral("INSERT INTO events (%1) VALUES (%2) "
                                       "ON CONFLICT DO NOTHING RETURNING id")
                                .arg(kInsertColumns, kInsertMarks)))
        return failWith(insert.lastError());
    QList<RecordEvent> skipped;
    for (const RecordEvent &event : events) {
        const QStringList content = contentTexts(event);
        const auto found = byId.constFind(event.id);
        if (found != byId.cend()) {
            // The texts are compared with journal id and number included, so the same content at
            // another place in a chain is a conflict as well. A conflicting event is noted and
            // passed over, and the ones after it still go.
            if (found->texts != chainTexts(event) && !sameImportedLine(*found, content))
                m_conflicts.append(
                        {event.id, QStringLiteral("на сервере уже есть событие %1 с "
                                                  "другим содержимым")
                                           .arg(event.id.toString(QUuid::WithoutBraces))});
            continue;
        }
        bindEvent(insert, content, event);
        if (!insert.exec())
            return failWith(insert.lastError());
        if (!insert.next())
            skipped.append(event);
    }
    // Another bench process sent the same events meanwhile (the same file's
    // chain): the same content is no conflict; anything else is one.
    if (!skipped.isEmpty()) {
        QList<QUuid> skippedIds;
        for (const RecordEvent &e : std::as_const(skipped))
            skippedIds.append(e.id);
        // Under PostgreSQL's default isolation each statement sees what others have committed by
        // then, so this second reading finds the rows that made the inserts give way.
        const auto now = storedByIds(skippedIds);
        if (!now)
            return false;
        QHash<QUuid, StoredEvent> nowById;
        for (const StoredEvent &stored : *now)
            nowById.insert(stored.event.id, stored);
        for (const RecordEvent &event : std::as_const(skipped)) {
            const QStringList mine = chainTexts(event);
            // If the event's id is still not there, the id was not what stood in the way: its
            // place in the chain is held by another event. Say journal J already has a number 12
            // under a different id; the message then names the place, not the content.
            const auto found = nowById.constFind(event.id);
            if (found == nowById.cend())
                m_conflicts.append(
                        {event.id,
                         QStringLiteral("на сервере место события %1 в цепочке %2 "
                                        "занято другим событием")
                                 .arg(event.id.toString(QUuid::WithoutBraces), event.journalId)});
            else if (found->texts != mine && !sameImportedLine(*found, contentTexts(event)))
                m_conflicts.append(
                        {event.id, QStringLiteral("на сервере уже есть событие %1 с "
                                                  "другим содержимым")
                                           .arg(event.id.toString(QUuid::WithoutBraces))});
        }
    }
    if (!database().commit())
        return failWithLast();
    rollback.dismiss();
    return true;
}

RecordStore::Cursor RecordStore::cursorOf(const RecordEvent &event) {
    // Time and id together, the id in the form it is stored in, are exactly what list() sorts by.
    // Time alone would not do, since several events can share a millisecond.
    return {event.time.toMSecsSinceEpoch(), event.id.toString(QUuid::WithoutBraces)};
}

bool RecordStore::visit(const QString &where, const QVariantList &values, const QString &order,
                        const Visit &visitor) {
    const ServerCall call(*this);
    if (!ready())
        return false;
    // The condition and the order are put into the statement as they are, so callers pass fixed
    // fragments and give values separately. The marks are filled by position: a mark in the order
    // part, such as that of LIMIT, takes the last value.
    QString sql = QStringLiteral("SELECT %1 FROM events").arg(selectList());
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    if (!order.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + order;
    QSqlQuery query(database());
    // Rows are read once from first to last, so the driver need not keep those already passed.
    // That matters for a visitor that walks a long journal.
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        return failWith(query.lastError());
    for (const QVariant &v : values)
        query.addBindValue(v);
    if (!query.exec())
        return failWith(query.lastError());
    while (query.next()) {
        // A visitor that returns false has seen enough: the reading stops there and still counts
        // as a success.
        if (!visitor(storedOf(query)))
            return true;
    }
    // next() returns false at the end of the rows and also when reading breaks off, so the error
    // is asked for; without this a list cut short would pass for a complete one.
    if (query.lastError().isValid())
        return failWith(query.lastError());
    return true;
}

std::optional<QList<StoredEvent>>
RecordStore::select(const QString &where, const QVariantList &values, const QString &order) {
    QList<StoredEvent> rows;
    // Nothing is returned when reading fails, even after some rows, and an empty list when no row
    // matches; callers rely on the difference.
    if (!visit(where, values, order, [&rows](const StoredEvent &row) {
            rows.append(row);
            return true;
        }))
        return std::nullopt;
    return rows;
}

namespace {
std::optional<QList<RecordEvent>> eventsOf(const std::optional<QList<StoredEvent>> &rows) {
    if (!rows)
        return std::nullopt;
    QList<RecordEvent> events;
    events.reserve(rows->size());
    for (const StoredEvent &s : *rows)
        events.append(s.event);
    return events;
}

// Meant for files: the server has no table named sent, which is why list() adds this condition for
// a file alone.
const QString kUnsent = QStringLiteral("NOT EXISTS (SELECT 1 FROM sent WHERE sent.id = events.id)");
} // namespace

std::optional<QList<RecordEvent>> RecordStore::list(const RecordFilter &filter, int limit,
                                                    const std::optional<Cursor> &after,
                                                    bool unsentOnly) {
    // Fixed fragments; every value is bound.
    QStringList where;
    QVariantList values;
    // Each filter adds its fragment and its value in one step, which keeps marks and values in the
    // same order. A filter left empty adds nothing, so with none set the whole journal is listed.
    if (!filter.serial.isEmpty()) {
        where.append(QStringLiteral("serial = ?"));
        values.append(filter.serial);
    }
    if (!filter.kind.isEmpty()) {
        where.append(QStringLiteral("kind = ?"));
        values.append(filter.kind);
    }
    if (filter.since) {
        where.append(QStringLiteral("time_ms >= ?"));
        values.append(filter.since->toMSecsSinceEpoch());
    }
    if (filter.until) {
        where.append(QStringLiteral("time_ms <= ?"));
        values.append(filter.until->toMSecsSinceEpoch());
    }
    if (unsentOnly && !m_server)
        where.append(kUnsent);
    // The comparison repeats the sort order below. Take events (100, b), (100, a) and (90, z),
    // with a page that ended at (100, b): the next begins with (100, a), of the same millisecond
    // but a smaller id. Being strict, it does not give the last row again, and events added
    // meanwhile do not shift the pages as a row offset would.
    if (after) {
        where.append(QStringLiteral("(time_ms < ? OR (time_ms = ? AND id < ?))"));
        values << after->timeMs << after->timeMs << after->id;
    }
    QString order = QStringLiteral("time_ms DESC, id DESC");
    // The limit's mark stands after those of the conditions, so its value is appended last. Zero
    // or a negative limit means no limit.
    if (limit > 0) {
        order += QStringLiteral(" LIMIT ?");
        values.append(limit);
    }
    return eventsOf(select(where.join(QStringLiteral(" AND ")), values, order));
}

std::optional<QList<RecordEvent>> RecordStore::unsent(int limit) {
    if (!ready())
        return std::nullopt;
    m_unsentProblem.clear();
    // "seq IS NOT NULL" is 0 for events from before the chain and 1 for chained ones, so the
    // former come first, by time and id, and the chain follows in the order of its numbers.
    const auto rows =
            select(kUnsent, {limit}, QStringLiteral("seq IS NOT NULL, seq, time_ms, id LIMIT ?"));
    if (!rows)
        return std::nullopt;
    // Only what its own hash still vouches for goes; the rest waits, said.
    QList<RecordEvent> events;
    for (const StoredEvent &s : *rows) {
        // The hash is computed from the stored texts, so a row altered in the file is found here.
        // With numbers 4 to 8 waiting and 6 altered, the result is 4 and 5: going past it would
        // leave a hole in the server's chain. The call still succeeds, with the reason in
        // m_unsentProblem. Events without a number have no hash of their own and pass.
        if (s.event.sequence > 0 && chainHash(s.event.previousHash, s.texts) != s.event.hash) {
            m_unsentProblem = QStringLiteral("событие № %1 журнала %2 не совпадает со своим "
                                             "хешем; оно и следующие не отправляются "
                                             "(vilan8-cli records --verify)")
                                      .arg(s.event.sequence)
                                      .arg(m_location);
            break;
        }
        events.append(s.event);
    }
    return events;
}

std::optional<int> RecordStore::unsentCount() {
    if (!ready())
        return std::nullopt;
    QSqlQuery query(database());
    // Every id in sent names an event: the difference is what waits.
    if (!exec(query, QStringLiteral("SELECT (SELECT count(*) FROM events) - "
                                    "(SELECT count(*) FROM sent)")) ||
        !query.next())
        return std::nullopt;
    // 10 events and 7 marks give 3. Two counts are taken instead of a lookup for each event. The
    // floor of 0 covers marks that name no event, which sentWithoutEvent() lists.
    return qMax(0, query.value(0).toInt());
}

std::optional<int> RecordStore::unsentAmong(const QList<QUuid> &ids) {
    if (!ready())
        return std::nullopt;
    QSqlQuery query(database());
    if (!query.prepare(QStringLiteral("SELECT count(*) FROM events WHERE id = ? AND ") + kUnsent)) {
        failWith(query.lastError());
        return std::nullopt;
    }
    // Each id adds 1 when its event is in the file without a mark and 0 otherwise. An id the file
    // does not know thus counts as nothing waiting, and one given twice is counted twice.
    int count = 0;
    for (const QUuid &id : ids) {
        query.addBindValue(id.toString(QUuid::WithoutBraces));
        if (!query.exec() || !query.next()) {
            failWith(query.lastError());
            return std::nullopt;
        }
        count += query.value(0).toInt();
    }
    return count;
}

bool RecordStore::markSent(const QList<QUuid> &ids) {
    if (!ready())
        return false;
    // All marks are made in one transaction, or none. If they are lost, the events are merely
    // offered again by unsent(), and sendAll() finds them on the server with the same content;
    // this is why marks can be made after the sending rather than together with it.
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    auto rollback = qScopeGuard([this] { QSqlQuery(database()).exec(QStringLiteral("ROLLBACK")); });
    QSqlQuery query(database());
    if (!query.prepare(QStringLiteral("INSERT OR IGNORE INTO sent (id) VALUES (?)")))
        return failWith(query.lastError());
    for (const QUuid &id : ids) {
        query.addBindValue(id.toString(QUuid::WithoutBraces));
        if (!query.exec())
            return failWith(query.lastError());
    }
    if (!exec(QStringLiteral("COMMIT")))
        return false;
    rollback.dismiss();
    return true;
}

bool RecordStore::visitStored(bool chained, const QString &journalId, const Visit &visitor) {
    // The journal id is not used for unchained events, as they have none. The order is part of the
    // result: the seal over these rows is a hash that depends on it, and id settles events of the
    // same millisecond.
    if (!chained)
        return visit(QStringLiteral("seq IS NULL"), {}, QStringLiteral("time_ms, id"), visitor);
    // Without a journal id all chains come one after another, each in the order of its numbers, so
    // a visitor can check every link against the row before it and begins anew when the journal id
    // changes.
    if (journalId.isEmpty())
        return visit(QStringLiteral("seq IS NOT NULL"), {}, QStringLiteral("journal_id, seq"),
                     visitor);
    return visit(QStringLiteral("seq IS NOT NULL AND journal_id = ?"), {journalId},
                 QStringLiteral("seq"), visitor);
}

std::optional<QList<StoredEvent>> RecordStore::stored(bool chained, const QString &journalId) {
    QList<StoredEvent> rows;
    if (!visitStored(chained, journalId, [&rows](const StoredEvent &row) {
            rows.append(row);
            return true;
        }))
        return std::nullopt;
    return rows;
}

std::optional<QList<StoredEvent>> RecordStore::storedByIds(const QList<QUuid> &ids) {
    QList<StoredEvent> all;
    // Databases limit how many values one statement can bind, so the ids go in groups: 450 ids
    // make three queries of 200, 200 and 50. No ids make no query and give an empty list.
    constexpr int chunk = 200;
    for (qsizetype from = 0; from < ids.size(); from += chunk) {
        QStringList marks;
        QVariantList values;
        for (qsizetype i = from; i < qMin(ids.size(), from + chunk); ++i) {
            marks.append(QStringLiteral("?"));
            values.append(ids.at(i).toString(QUuid::WithoutBraces));
        }
        // The rows come in no set order, and ids without an event are simply absent, so sendAll()
        // puts the result into a hash by id.
        const auto rows = select(QStringLiteral("id IN (%1)").arg(marks.join(QLatin1Char(','))),
                                 values, QString());
        if (!rows)
            return std::nullopt;
        all += *rows;
    }
    return all;
}

std::optional<QStringList> RecordStore::sentWithoutEvent() {
    QSqlQuery query(database());
    // Such marks make unsentCount() smaller than the number of events that really wait.
    if (!exec(query,
              QStringLiteral("SELECT id FROM sent WHERE NOT EXISTS "
                             "(SELECT 1 FROM events WHERE events.id = sent.id) ORDER BY id")))
        return std::nullopt;
    QStringList ids;
    while (query.next())
        ids.append(query.value(0).toString());
    return ids;
}

std::optional<QList<RecordEvent>> RecordStore::protocolsWithHash(const QString &sha256) {
    // The hash is hex: nothing in it means anything to LIKE.
    const auto rows = select(
            QStringLiteral("kind = ? AND details LIKE ?"),
            {RecordKind::Protocol, QStringLiteral("%\"sha256\":\"%1\"%").arg(sha256.toLower())},
            QStringLiteral("time_ms, id"));
    if (!rows)
        return std::nullopt;
    // LIKE is a first sieve over the text: it also finds the key inside a nested object, and in
    // SQLite it ignores the case of ASCII letters. The value at the top level of the parsed
    // details decides.
    QList<RecordEvent> events;
    for (const StoredEvent &s : *rows)
        if (s.event.details.value(QStringLiteral("sha256")).toString() == sha256.toLower())
            events.append(s.event);
    return events;
}

std::optional<bool> RecordStore::benchCodeTakenByAnother(const QString &code,
                                                         const QUuid &benchId) {
    // A code is letters and digits only: nothing in it means anything to LIKE.
    const auto rows = select(QStringLiteral("kind IN (?, ?) AND details LIKE ?"),
                             {RecordKind::Check, RecordKind::Protocol,
                              QStringLiteral("%\"number\":\"%1-%").arg(code)},
                             QStringLiteral("time_ms, id"));
    if (!rows)
        return std::nullopt;
    // For code "A1" the pattern finds "A1-17" but not "A12-3", because the dash belongs to it. The
    // check on the parsed number repeats this with letter case respected. An event that carries no
    // benchId differs from this bench's and counts as another's.
    const QString mine = benchId.toString(QUuid::WithoutBraces);
    for (const StoredEvent &s : *rows) {
        const QJsonObject &d = s.event.details;
        if (d.value(QStringLiteral("number")).toString().startsWith(code + QLatin1Char('-')) &&
            d.value(QStringLiteral("benchId")).toString() != mine)
            return true;
    }
    return false;
}

bool RecordStore::highestCount(const QString &code, qint64 *highest) {
    *highest = 0;
    // The rows are visited without an order, as a maximum needs none, and without being collected.
    // When no event matches, the count stays 0. After a failure it may cover only part of the
    // rows, so the result must be looked at first.
    return visit(QStringLiteral("kind IN (?, ?) AND details LIKE ?"),
                 {RecordKind::Check, RecordKind::Protocol,
                  QStringLiteral("%\"number\":\"%1-%").arg(code)},
                 QString(), [&](const StoredEvent &s) {
                     const QString number = s.event.details.value(QStringLiteral("number")).toString();
                     *highest = std::max(*highest, BenchNumbers::countOf(number, code));
                     return true;
                 });
}

bool RecordStore::damaged() {
    QSqlQuery query(database());
    // The argument 1 ends the check at the first fault found, which is enough for a yes or no. If
    // the check itself cannot run, the file counts as damaged only when SQLite says so: a file
    // that is merely locked gives false, with the failure recorded.
    if (!exec(query, QStringLiteral("PRAGMA quick_check(1)")))
        return m_failure == Failure::Corrupt;
    if (!query.next()) {
        failWith(Failure::Corrupt, QStringLiteral("SQLite не проверил файл"));
        return true;
    }
    const QString found = query.value(0).toString();
    if (found == QLatin1String("ok"))
        return false;
    failWith(Failure::Corrupt, found.simplified());
    return true;
}

namespace {
// The body of kReceivedFunction, as the server keeps it.
QString receivedFunctionBody() {
    // PostgreSQL keeps the text between the two "$$" marks without the marks themselves. The 2
    // steps over the first mark, and the cut ends before the last one.
    const qsizetype from = kReceivedFunction.indexOf(QLatin1String("$$")) + 2;
    return kReceivedFunction.mid(from, kReceivedFunction.lastIndexOf(QLatin1String("$$")) - from);
}
} // namespace

std::optional<QStringList> RecordStore::missingTriggers() {
    QSqlQuery query(database());
    QStringList missing;
    if (m_server) {
        // Enabled, on this table, calling the program's function unchanged.
        if (!exec(query, QStringLiteral("SELECT t.tgenabled <> 'D', p.prosrc FROM pg_trigger t "
                                        "JOIN pg_proc p ON p.oid = t.tgfoid WHERE t.tgname = "
                                        "'events_received' AND t.tgrelid = to_regclass('events')")))
            return std::nullopt;
        // Three cases count as missing: no such trigger on the table, one that is disabled, and
        // one whose function has another body. simplified() on both sides makes differences of
        // spacing irrelevant.
        if (!query.next() || !query.value(0).toBool() ||
            query.value(1).toString().simplified() != receivedFunctionBody().simplified())
            missing.append(QStringLiteral("events_received"));
        return missing;
    }
    const auto version = readVersion();
    if (!version)
        return std::nullopt;
    // The triggers came with step 3, so an older file opened for reading lacks none that it should
    // have.
    if (*version < 3)
        return missing;
    if (!exec(query, QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'")))
        return std::nullopt;
    QHash<QString, QString> found;
    while (query.next())
        found.insert(query.value(0).toString(), query.value(1).toString());
    for (const char *table : {"events", "journal_file"})
        for (const char *what : {"UPDATE", "DELETE"}) {
            const QString sql = appendOnlyTrigger(QLatin1String(table), QLatin1String(what));
            const QString name =
                    QStringLiteral("%1_no_%2")
                            .arg(QLatin1String(table), QString::fromLatin1(what).toLower());
            // SQLite keeps the CREATE statement as it was given, so a trigger of the right name
            // with another body is reported as well. A trigger that is absent yields an empty
            // text, which differs from any statement.
            if (found.value(name) != sql)
                missing.append(name);
        }
    return missing;
}

std::optional<QList<RecordEvent>> RecordStore::registerCopy() {
    if (!m_open || m_server) {
        failWith(Failure::Other, QStringLiteral("копия реестра эталонов есть только в файле"));
        return std::nullopt;
    }
    QSqlQuery query(database());
    // A file of an older schema, opened to read only, has no copy yet.
    if (!exec(query, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                    "name = 'register_copy'")))
        return std::nullopt;
    QList<RecordEvent> events;
    // An empty list here means that no copy has been kept, which is not a failure; nothing is
    // returned only when the file cannot be read.
    if (!query.next())
        return events;
    if (!exec(query, QStringLiteral("SELECT event FROM register_copy ORDER BY id")))
        return std::nullopt;
    while (query.next()) {
        const auto event = RecordEvent::fromJson(
                QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object());
        // An entry that does not parse as an event is passed over, so one bad row does not take
        // the whole register away.
        if (event)
            events.append(*event);
    }
    return events;
}

bool RecordStore::keepRegisterCopy(const QList<RecordEvent> &events) {
    if (!m_open || m_server)
        return failWith(Failure::Other,
                        QStringLiteral("копия реестра эталонов есть только в файле"));
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    auto rollback = qScopeGuard([this] { QSqlQuery(database()).exec(QStringLiteral("ROLLBACK")); });
    QSqlQuery insert(database());
    // The server's events never change: one already kept stays as it is.
    if (!insert.prepare(
                QStringLiteral("INSERT OR IGNORE INTO register_copy (id, event) VALUES (?, ?)")))
        return failWith(insert.lastError());
    // The copy only grows: an id already kept is ignored, and events absent from the given list
    // stay. The text is trimmed so that the column holds the JSON alone, without its line end, and
    // registerCopy() parses it back.
    for (const RecordEvent &event : events) {
        insert.addBindValue(event.id.toString(QUuid::WithoutBraces));
        insert.addBindValue(QString::fromUtf8(event.toJsonLine()).trimmed());
        if (!insert.exec())
            return failWith(insert.lastError());
    }
    if (!exec(QStringLiteral("COMMIT")))
        return false;
    rollback.dismiss();
    return true;
}
