/*
 * Keeps a log of events in one SQL table, over a single Qt connection that leads either to a local
 * SQLite file or to a PostgreSQL server; m_server picks the dialect. Opening drops the previous
 * connection, connects, then migrates: the stored version is read and the missing steps run in a
 * transaction, and a failure closes the connection again. Events go in through bindEvent and come
 * back through eventOf, both tied to the column order of kColumns. A driver error is sorted into a
 * Failure by classify and kept with its text by failWith. The sent column exists only in the local
 * file.
 */
#include "core/recordstore.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <atomic>

namespace {

// Qt finds a connection by its name, so each opening takes a fresh number; otherwise two stores in
// one process would replace each other's connection. Atomic, because stores may be opened in
// different threads.
std::atomic<int> connectionCount{0};

// Serialises the server's migrations across benches ("vilan8r" in ASCII).
constexpr qint64 kMigrationLock = 33329961463855218;

// The placeholders in insert, the binds in bindEvent and the indexes in eventOf all follow this
// order, 13 columns in all; a change here must reach all three. The local sent column is left out,
// so a new row takes its default of 0.
const QString kColumns = QStringLiteral(
        "id, time_ms, utc_offset, bench, operator_name, port, serial, kind, config_before, "
        "config_after, details, result, message");

// Each step takes the schema from the version before it to its own.
QStringList schemaStep(int version, bool server) {
    // A database at version 2 runs none of these again, so editing an existing case reaches new
    // databases only. A change of the schema needs a new case and a higher SchemaVersion; a
    // version without a case adds no statements.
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
        // A partial index over the unsent rows alone, in the order unsent() reads them. A row
        // leaves it once marked as sent, so it stays small however long the record grows.
        if (!server)
            sql.append(QStringLiteral(
                    "CREATE INDEX events_unsent ON events (time_ms, id) WHERE sent = 0"));
        return sql;
    }
    default:
        return {};
    }
}

// A column that is never NULL takes an empty text for a null one.
QString notNull(const QString &text) {
    // Qt binds a null QString as SQL NULL, which a NOT NULL column refuses.
    return text.isNull() ? QStringLiteral("") : text;
}

QVariant nullableText(const QString &text) {
    // An empty text is stored as NULL. eventOf reads it back as an empty string, so only the
    // difference between null and empty is lost.
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

QVariant jsonText(const QJsonObject &object, bool nullWhenEmpty) {
    // The two config columns become NULL for an empty object. The details column is NOT NULL, so
    // there an empty object is stored as the text {}.
    if (object.isEmpty() && nullWhenEmpty)
        return QVariant(QMetaType::fromType<QString>());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject jsonObject(const QVariant &value) {
    if (value.isNull())
        return {};
    // Text that does not parse as a JSON object gives an empty object and no error, so one such
    // row does not stop a listing.
    return QJsonDocument::fromJson(value.toString().toUtf8()).object();
}

void bindEvent(QSqlQuery &query, const RecordEvent &e) {
    query.addBindValue(e.id.toString(QUuid::WithoutBraces));
    // Stored as UTC milliseconds, so events from benches in different time zones sort together;
    // the offset beside it, in seconds, keeps the local clock time.
    query.addBindValue(e.time.toMSecsSinceEpoch());
    query.addBindValue(e.time.offsetFromUtc());
    query.addBindValue(notNull(e.bench));
    query.addBindValue(notNull(e.operatorName));
    query.addBindValue(notNull(e.port));
    query.addBindValue(nullableText(e.serial));
    query.addBindValue(notNull(e.kind));
    query.addBindValue(jsonText(e.before, true));
    query.addBindValue(jsonText(e.after, true));
    query.addBindValue(jsonText(e.details, false));
    query.addBindValue(notNull(e.result));
    query.addBindValue(notNull(e.message));
}

RecordEvent eventOf(const QSqlQuery &q) {
    RecordEvent e;
    e.id = QUuid::fromString(q.value(0).toString());
    // Rebuilds the local time of the bench: time_ms 0 with utc_offset 10800 reads as 03:00 on 1
    // January 1970 at +03:00.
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
    return e;
}

// A driver's text on one line.
QString describe(const QSqlError &error) {
    // The database's own words come first; the driver's are used only when there are none.
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    // Blank lines are dropped and runs of spaces shrink to one: the lines "ERROR:  a", "" and " b"
    // become "ERROR: a; b".
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines.append(line.simplified());
    }
    return lines.join(QStringLiteral("; "));
}

} // namespace

RecordStore::RecordStore() = default;

RecordStore::~RecordStore() {
    close();
}

QSqlDatabase RecordStore::database() const {
    // The false keeps Qt from opening a closed connection as a side effect of looking it up.
    // Callers must let go of the returned handle before close(), since Qt expects no handle in use
    // when a connection is removed.
    return QSqlDatabase::database(m_connection, false);
}

void RecordStore::close() {
    // The prepared statement belongs to the connection, so it has to go first.
    m_insert.reset();
    // Nothing is registered before the first opening or after an earlier close, so a repeated call
    // does nothing.
    if (m_connection.isEmpty())
        return;
    {
        // The inner block destroys this handle before removeDatabase runs. The failure and its
        // text are left alone, so a failed opening can still be explained after the connection is
        // gone.
        QSqlDatabase db = database();
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
    m_open = false;
}

// The result is always false, so a caller can record the failure and leave in one return
// statement.
bool RecordStore::failWith(Failure failure, const QString &text) {
    m_failure = failure;
    m_error = text;
    return false;
}

RecordStore::Failure RecordStore::classify(const QSqlError &error) const {
    if (m_server) {
        // The server's own refusals; anything else means no server answered.
        static const QStringList refusals{
                QStringLiteral("authentication"),    QStringLiteral("password"),
                QStringLiteral("pg_hba.conf"),       QStringLiteral("does not exist"),
                QStringLiteral("permission denied"), QStringLiteral("not permitted")};
        const QString text = error.databaseText();
        // Matched by wording: a text with "password authentication failed" gives LoginRefused, and
        // so does one saying that a database "does not exist".
        for (const QString &r : refusals) {
            if (text.contains(r, Qt::CaseInsensitive))
                return Failure::LoginRefused;
        }
        return Failure::Unreachable;
    }
    bool ok = false;
    // SQLite's extended codes keep the primary code in the low byte: 261, a busy variant, gives
    // 261 & 255 = 5. A code that is no number ends as Other through ok.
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
    const Failure found = classify(error);
    // The caller's failure only fills in when classify finds nothing more exact: CannotOpen from
    // openFile gives way to Corrupt or Busy. Server errors are never classified as Other, so there
    // the argument has no effect.
    return failWith(found == Failure::Other ? failure : found, describe(error));
}

bool RecordStore::exec(QSqlQuery &query, const QString &sql) {
    if (query.exec(sql))
        return true;
    return failWith(query.lastError());
}

bool RecordStore::exec(const QString &sql) {
    QSqlQuery query(database());
    return exec(query, sql);
}

bool RecordStore::openFile(const QString &path) {
    close();
    m_failure = Failure::None;
    m_error.clear();
    m_server = false;
    // Set before anything can fail, so a message about a failed opening can name the file.
    m_location = path;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return failWith(Failure::CannotOpen,
                        QStringLiteral("нет модуля SQLite для Qt (пакет libqt6sql6-sqlite)"));
    m_connection = QStringLiteral("vilan8-records-%1").arg(++connectionCount);
    QSqlError openError;
    {
        // The handle lives only in this block, because close() may remove the connection soon
        // after; the error is carried out in openError.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path);
        // The driver reads its options while opening, so they must be set before open().
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        if (!db.open())
            openError = db.lastError();
    }
    // From here on each early return closes the connection, until dismiss() after the last step.
    auto closeOnFailure = qScopeGuard([this] { close(); });
    if (openError.isValid())
        return failWith(openError, Failure::CannotOpen);
    m_open = true;
    // WAL: the window and several command lines write at once, readers
    // never wait for a writer. FULL: a commit survives a power cut. While
    // another process turns a new file to WAL, SQLite answers "locked"
    // without waiting: tried again within the busy time-out.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // The journal mode is stored in the file, but synchronous belongs to the connection and
        // has to be set at each opening. The whole chain can run again after a failure, since
        // migrate rolls back what it did not commit.
        if (exec(QStringLiteral("PRAGMA journal_mode=WAL")) &&
            exec(QStringLiteral("PRAGMA synchronous=FULL")) && migrate())
            break;
        // Only Busy is tried again. The clock runs from the first try and includes SQLite's own
        // waiting, so a try that spent the full 5000 ms on a lock is the last one.
        if (m_failure != Failure::Busy || waited.elapsed() >= BusyTimeoutMs)
            return false;
        m_failure = Failure::None;
        m_error.clear();
        QThread::msleep(20);
    }
    closeOnFailure.dismiss();
    return true;
}

bool RecordStore::openServer(const RecordsAddress &address) {
    close();
    m_failure = Failure::None;
    m_error.clear();
    m_server = true;
    m_location = address.shown;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return failWith(Failure::Other,
                        QStringLiteral("нет модуля PostgreSQL для Qt (пакет libqt6sql6-psql)"));
    m_connection = QStringLiteral("vilan8-records-%1").arg(++connectionCount);
    QSqlError openError;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        db.setHostName(address.host);
        // Zero or less leaves the port to the driver's default.
        if (address.port > 0)
            db.setPort(address.port);
        db.setDatabaseName(address.database);
        db.setUserName(address.user);
        db.setConnectOptions(address.connectOptions());
        if (!db.open())
            openError = db.lastError();
    }
    auto closeOnFailure = qScopeGuard([this] { close(); });
    if (openError.isValid())
        return failWith(openError, Failure::Unreachable);
    m_open = true;
    // The server's notices ("already exists, skipping") are no news; a lock
    // held elsewhere is not waited for without end.
    if (!exec(QStringLiteral("SET client_min_messages = warning")) ||
        !exec(QStringLiteral("SET statement_timeout = %1").arg(StatementTimeoutMs)) || !migrate())
        return false;
    closeOnFailure.dismiss();
    return true;
}

bool RecordStore::migrate() {
    return m_server ? migrateServer() : migrateFile();
}

// Zero means no schema yet; nullopt means the version could not be read, and callers must not take
// that for an empty database.
std::optional<int> RecordStore::readVersion() {
    QSqlQuery query(database());
    if (m_server) {
        // Asking for the table first avoids an error on a new database. Inside a transaction such
        // an error would make PostgreSQL refuse the statements after it.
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
    // On an empty schema_version table max() gives NULL, which toInt() turns into 0.
    return query.next() ? query.value(0).toInt() : 0;
}

// Runs the steps after the given version: from 0 it runs 1 and 2, from 1 only 2. It neither opens
// a transaction nor records the version; both are the caller's part, so that a half-done step can
// be undone.
bool RecordStore::applySteps(int from) {
    for (int version = from + 1; version <= SchemaVersion; ++version) {
        for (const QString &sql : schemaStep(version, m_server)) {
            if (!exec(sql))
                return false;
        }
    }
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

bool RecordStore::migrateFile() {
    auto version = readVersion();
    if (!version)
        return false;
    // Taken from this first reading and not changed below, so it tells the version before
    // migration even when another process does the work in between.
    m_foundVersion = *version;
    if (*version == SchemaVersion)
        return true;
    if (*version > SchemaVersion)
        return failWith(Failure::SchemaTooNew, tooNewText(*version));
    // Another process may be doing the same: the write lock first, then
    // the version again.
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    // Runs directly on a query and not through exec(), so a failing ROLLBACK cannot replace the
    // error that led here. It also covers a failed COMMIT, which can leave the transaction open.
    auto rollback = qScopeGuard([this] { QSqlQuery(database()).exec(QStringLiteral("ROLLBACK")); });
    version = readVersion();
    if (!version)
        return false;
    if (*version > SchemaVersion)
        return failWith(Failure::SchemaTooNew, tooNewText(*version));
    // The version number is part of the same transaction as the steps, so tables and number change
    // together. When another process has already finished, nothing is left to do but commit.
    if (*version < SchemaVersion &&
        (!applySteps(*version) ||
         !exec(QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion))))
        return false;
    if (!exec(QStringLiteral("COMMIT")))
        return false;
    rollback.dismiss();
    return true;
}

bool RecordStore::migrateServer() {
    auto version = readVersion();
    if (!version)
        return false;
    m_foundVersion = *version;
    if (*version == SchemaVersion)
        return true;
    if (*version > SchemaVersion)
        return failWith(Failure::SchemaTooNew, tooNewText(*version));
    QSqlDatabase db = database();
    if (!db.transaction())
        return failWith(db.lastError());
    // Declared after db, so it runs while that handle still exists, and before the caller closes
    // the connection.
    auto rollback = qScopeGuard([&db] { db.rollback(); });
    // Two benches starting at once: the second waits here, then finds the
    // schema done.
    if (!exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kMigrationLock)) ||
        !exec(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return false;
    version = readVersion();
    if (!version)
        return false;
    if (*version > SchemaVersion)
        return failWith(Failure::SchemaTooNew, tooNewText(*version));
    if (*version < SchemaVersion) {
        // Deleting before inserting leaves exactly one row with the current version.
        if (!applySteps(*version) || !exec(QStringLiteral("DELETE FROM schema_version")) ||
            !exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)")
                          .arg(SchemaVersion)))
            return false;
    }
    if (!db.commit())
        return failWith(db.lastError());
    rollback.dismiss();
    return true;
}

// Outside a transaction this commits by itself; called from insertAll it joins the open one. A
// duplicate id also returns true, as the conflict clause skips the row without an error.
bool RecordStore::insert(const RecordEvent &event) {
    if (!m_open)
        return failWith(Failure::Other, QStringLiteral("журнал не открыт"));
    if (!m_insert) {
        m_insert = std::make_unique<QSqlQuery>(database());
        if (!m_insert->prepare(QStringLiteral("INSERT INTO events (%1) VALUES "
                                              "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                                              "ON CONFLICT (id) DO NOTHING")
                                       .arg(kColumns))) {
            // The error is copied before reset() destroys the query that holds it. With m_insert
            // empty again, the next call prepares afresh.
            const QSqlError error = m_insert->lastError();
            m_insert.reset();
            return failWith(error);
        }
    }
    // Each exec() restarts Qt's positional binding, so the kept statement is filled from its first
    // placeholder every time.
    bindEvent(*m_insert, event);
    if (!m_insert->exec())
        return failWith(m_insert->lastError());
    return true;
}

bool RecordStore::insertAll(const QList<RecordEvent> &events) {
    if (!m_open)
        return failWith(Failure::Other, QStringLiteral("журнал не открыт"));
    QSqlDatabase db = database();
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so waiting for another process happens
    // here and not halfway through the events. An empty list commits nothing and succeeds.
    const bool began = m_server ? db.transaction() : exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (!began)
        return m_server ? failWith(db.lastError()) : false;
    auto rollback = qScopeGuard([this, &db] {
        if (m_server)
            db.rollback();
        else
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    });
    for (const RecordEvent &event : events) {
        if (!insert(event))
            return false;
    }
    // On the local path exec() has already recorded the failure; on the server the error has to be
    // fetched from the handle.
    if (m_server ? !db.commit() : !exec(QStringLiteral("COMMIT")))
        return m_server ? failWith(db.lastError()) : false;
    rollback.dismiss();
    return true;
}

RecordStore::Cursor RecordStore::cursorOf(const RecordEvent &event) {
    // The id takes the same form without braces as bindEvent stores, so comparing it with the id
    // column in list() works.
    return {event.time.toMSecsSinceEpoch(), event.id.toString(QUuid::WithoutBraces)};
}

std::optional<QList<RecordEvent>> RecordStore::list(const RecordFilter &filter, int limit,
                                                    const std::optional<Cursor> &after,
                                                    bool unsentOnly) {
    if (!m_open) {
        failWith(Failure::Other, QStringLiteral("журнал не открыт"));
        return std::nullopt;
    }
    // Fixed fragments; every value is bound.
    QStringList where;
    // Values are bound by position, so each must be appended in the order its question mark
    // appears in the finished statement; the limit comes last.
    QVariantList values;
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
    // The server's table has no sent column, so there the flag is ignored.
    if (unsentOnly && !m_server)
        where.append(QStringLiteral("sent = 0"));
    if (after) {
        where.append(QStringLiteral("(time_ms < ? OR (time_ms = ? AND id < ?))"));
        // The id breaks ties between events of the same millisecond, matching the ORDER BY. After
        // the cursor (1000, "b") come the events at 1000 with a smaller id, such as "a", then
        // those at 999 and earlier; none is repeated or skipped.
        values << after->timeMs << after->timeMs << after->id;
    }
    QString sql = QStringLiteral("SELECT %1 FROM events").arg(kColumns);
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY time_ms DESC, id DESC");
    if (limit > 0) {
        sql += QStringLiteral(" LIMIT ?");
        values.append(limit);
    }
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        failWith(query.lastError());
        return std::nullopt;
    }
    for (const QVariant &v : std::as_const(values))
        query.addBindValue(v);
    if (!query.exec()) {
        failWith(query.lastError());
        return std::nullopt;
    }
    QList<RecordEvent> events;
    while (query.next())
        events.append(eventOf(query));
    return events;
}

// Oldest first, so events can be passed on in the order they happened. Unlike in list(), a limit
// of 0 returns no events here. Needs the local file, as only it has the sent column.
std::optional<QList<RecordEvent>> RecordStore::unsent(int limit) {
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT %1 FROM events WHERE sent = 0 "
                                      "ORDER BY time_ms, id LIMIT ?")
                               .arg(kColumns))) {
        failWith(query.lastError());
        return std::nullopt;
    }
    query.addBindValue(limit);
    if (!query.exec()) {
        failWith(query.lastError());
        return std::nullopt;
    }
    QList<RecordEvent> events;
    while (query.next())
        events.append(eventOf(query));
    return events;
}

std::optional<int> RecordStore::unsentCount() {
    QSqlQuery query(database());
    if (!exec(query, QStringLiteral("SELECT count(*) FROM events WHERE sent = 0")) || !query.next())
        return std::nullopt;
    return query.value(0).toInt();
}

std::optional<int> RecordStore::unsentAmong(const QList<QUuid> &ids) {
    QSqlQuery query(database());
    if (!query.prepare(QStringLiteral("SELECT count(*) FROM events WHERE sent = 0 AND id = ?"))) {
        failWith(query.lastError());
        return std::nullopt;
    }
    // The id is the primary key, so each query adds 0 or 1. Unknown ids add 0 and an id listed
    // twice counts twice: an unsent A, a sent B and A again give 2.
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

// Marks all the ids or none. An id that is not in the file changes no row and is not reported, and
// marking one twice is harmless.
bool RecordStore::markSent(const QList<QUuid> &ids) {
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    // Declared before the query, so on an early return the statement is destroyed first and the
    // rollback follows.
    auto rollback = qScopeGuard([this] { QSqlQuery(database()).exec(QStringLiteral("ROLLBACK")); });
    QSqlQuery query(database());
    if (!query.prepare(QStringLiteral("UPDATE events SET sent = 1 WHERE id = ?")))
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

bool RecordStore::damaged() {
    QSqlQuery query(database());
    // The check itself may fail. Only an error that SQLite classes as corruption counts as damage;
    // a busy file gives false.
    if (!exec(query, QStringLiteral("PRAGMA quick_check(1)")))
        return m_failure == Failure::Corrupt;
    // A sound file answers with the single row "ok". The argument 1 stops the check at the first
    // problem, which is enough for a yes or no.
    return !query.next() || query.value(0).toString() != QLatin1String("ok");
}
