#pragma once

#include "core/recordevent.h"
#include "core/recordfilter.h"
#include "core/recordsaddress.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <memory>
#include <optional>

class QSqlQuery;

// One connection to one database of the record: the local SQLite file or
// the shared PostgreSQL server, brought to the schema this program knows
// when opened. Qt SQL connections belong to a thread: use a store only from
// the thread that opened it.
//
// The schema is one table, events, with the keys of RecordEvent as columns
// (and, in the local file, whether the event was sent to the server). Its
// version is SQLite's user_version, or the table schema_version on the
// server, where migrations run in a transaction under an advisory lock so
// two benches starting at once do not both migrate.
class RecordStore {
public:
    static constexpr int SchemaVersion = 2;
    // How long a local write waits for another process's.
    static constexpr int BusyTimeoutMs = 5000;
    // Longest a statement may wait on the server (a lock held elsewhere).
    static constexpr int StatementTimeoutMs = 30000;

    enum class Failure {
        None,
        CannotOpen,   // the file cannot be made or opened
        Corrupt,      // SQLite says the file is damaged or no database
        Busy,         // locked by another process beyond the busy time-out
        Unreachable,  // no server answered
        LoginRefused, // the server answered and refused
        SchemaTooNew, // made by a newer program: left as it is
        Other,
    };

    RecordStore();
    ~RecordStore();
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    // Makes the file when it is missing; WAL, so several processes write
    // at once, and a busy time-out.
    bool openFile(const QString &path);
    bool openServer(const RecordsAddress &address);
    void close();
    bool isOpen() const { return m_open; }
    bool isServer() const { return m_server; }
    // The file's path, or the server's URL as messages show it.
    QString location() const { return m_location; }

    // Of the last call that failed.
    Failure failure() const { return m_failure; }
    QString errorText() const { return m_error; }

    // The version found when opening, before any migration.
    int foundVersion() const { return m_foundVersion; }

    // One commit. An id already stored is ignored: a resend is harmless.
    bool insert(const RecordEvent &event);
    // All in one transaction, or none.
    bool insertAll(const QList<RecordEvent> &events);

    // Where a page of a listing ended.
    struct Cursor {
        qint64 timeMs = 0;
        QString id;
    };
    static Cursor cursorOf(const RecordEvent &event);
    // Newest first, at most limit events after the cursor (0: no limit).
    // unsentOnly: the local events still waiting for the server.
    std::optional<QList<RecordEvent>> list(const RecordFilter &filter, int limit,
                                           const std::optional<Cursor> &after = std::nullopt,
                                           bool unsentOnly = false);
    // Local: the events still waiting for the server, oldest first.
    std::optional<QList<RecordEvent>> unsent(int limit);
    std::optional<int> unsentCount();
    // How many of these events are not sent yet (the local file).
    std::optional<int> unsentAmong(const QList<QUuid> &ids);
    bool markSent(const QList<QUuid> &ids);

    // Local: SQLite's quick check finds the file damaged (not merely busy).
    bool damaged();

    QSqlDatabase database() const;

private:
    bool migrate();
    bool migrateFile();
    bool migrateServer();
    bool applySteps(int from);
    bool exec(QSqlQuery &query, const QString &sql);
    bool exec(const QString &sql);
    bool failWith(const QSqlError &error, Failure failure = Failure::Other);
    bool failWith(Failure failure, const QString &text);
    Failure classify(const QSqlError &error) const;
    std::optional<int> readVersion();

    QString m_connection;
    QString m_location;
    bool m_open = false;
    bool m_server = false;
    Failure m_failure = Failure::None;
    QString m_error;
    int m_foundVersion = 0;
    std::unique_ptr<QSqlQuery> m_insert; // prepared once
};
