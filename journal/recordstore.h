#pragma once

#include "journal/recordevent.h"
#include "journal/recordfilter.h"
#include "journal/recordsaddress.h"

#include <QCryptographicHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QSqlQuery;
class QTemporaryDir;

// A stored event with what its row holds as text: the columns the chain
// hashes, in the chain's order (NULL as empty), and whether it was sent.
struct StoredEvent {
    RecordEvent event;
    QStringList texts;
    bool sent = false;
};

// The chain of a journal file: each event's SHA-256 over the previous
// event's hash and its stored column texts, in the order chainColumns()
// gives for the event's RecordFormat, each text (and the previous hash
// first) written as its UTF-8 byte length in decimal, a colon, then its
// bytes. Lower-case hex.
QString chainHash(const QString &previousHash, const QStringList &texts);
QStringList chainColumns(int format);
// The events made before chains, sealed: one SHA-256 over every event's
// content texts (chainColumns(First) without journal_id and seq), in time and id
// order, each length-prefixed as above.
QString sealHash(const QList<QStringList> &contentTexts);
// The same, one event at a time.
class SealHasher {
public:
    SealHasher();
    void add(const QStringList &contentTexts);
    int count() const { return m_count; }
    QString result() const;

private:
    QCryptographicHash m_hash;
    int m_count = 0;
};

// The same event in two stores: the same texts, or the same line of the
// CSV record that came before the journal brought in by two benches (the
// line's own fields alike; who brought it in and where it stands differ).
bool sameStoredEvent(const StoredEvent &a, const StoredEvent &b);

// One connection to one database of the record: the local SQLite file or
// the shared PostgreSQL server, brought to the schema this program knows
// when opened. Qt SQL connections belong to a thread: use a store only from
// the thread that opened it. A local file is held open only for the work at
// hand: anything else in the process that opens and closes the file drops
// SQLite's locks (they belong to the process), so a connection kept between
// operations could be left writing into a journal another process has
// checkpointed and removed.
//
// Events are appended, never changed: the local file refuses UPDATE and
// DELETE on events, and what a bench sent is kept in a table of its own.
// Each local event is chained (see chainHash) in the order it was stored;
// events of an older schema are sealed by one event of kind journal. On the
// server the schema belongs to its owner, who migrates it (migrateServer);
// benches log in as members of the group role BenchRole, which may only read
// and append, and a trigger there sets who sent each row and when.
//
// The version is SQLite's user_version, or the table schema_version on the
// server, where migrations run in a transaction under an advisory lock. A
// bench uses a server of an older version when the steps since change only
// the benches' files. Version 5 holds the events' format (RecordFormat) and
// the waiting file's times, on the server too: a bench of this program waits
// for the owner's migration of a version 4 server.
class RecordStore {
public:
    static constexpr int SchemaVersion = 5;
    // How long a local write waits for another process's.
    static constexpr int BusyTimeoutMs = 5000;
    // Longest a statement may wait on the server (a lock held elsewhere).
    static constexpr int StatementTimeoutMs = 30000;
    // The server's group of bench logins.
    static inline const QString BenchRole = QStringLiteral("vilan8_bench");

    enum class Failure {
        None,
        CannotOpen,     // the file cannot be made or opened
        Corrupt,        // SQLite says the file is damaged or no database
        Busy,           // locked by another process beyond the busy time-out
        Unreachable,    // no server answered
        LoginRefused,   // the server answered and refused
        SchemaTooNew,   // made by a newer program: left as it is
        NeedsMigration, // the server's schema is older: its owner migrates it
        Other,
    };

    RecordStore();
    ~RecordStore();
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    // Makes the file when it is missing; WAL, so several processes write
    // at once, and a busy time-out.
    bool openFile(const QString &path);
    // The file as it is, to read only: never made, turned to WAL or
    // migrated, and no file made or changed beside it; an older schema is
    // read with the columns it has (the rest empty). A missing or empty
    // file fails with CannotOpen.
    bool openFileToRead(const QString &path);
    // Opened to read, the file or its -wal changed since: what was read may
    // mix two states of it.
    bool changedSinceOpen() const;
    // A read of a local file that changes nothing: read(store) opens the
    // file to read and reads; done again while another process changed the
    // file under it (a checkpoint), a few times at most.
    template <typename Read>
    static auto readSteadily(Read read) {
        constexpr int tries = 5;
        for (int attempt = 1;; ++attempt) {
            RecordStore local;
            auto result = read(local);
            if (attempt == tries || !local.changedSinceOpen())
                return result;
        }
    }
    // Opens a server whose schema is this program's; a bench never changes
    // it. asOwner: the schema's owner brings it up to date first.
    bool openServer(const RecordsAddress &address, bool asOwner = false);
    void close();
    bool isOpen() const { return m_open; }
    bool isServer() const { return m_server; }
    // The file's path, or the server's URL as messages show it.
    QString location() const { return m_location; }
    // The local file's chain id, made with the file.
    QString journalId() const { return m_journalId; }

    // Of the last call that failed.
    Failure failure() const { return m_failure; }
    QString errorText() const { return m_error; }
    // A local file SQLite found to be no database at all (Corrupt too):
    // nothing in it can be read, where a damaged one shows what it lost.
    bool notDatabase() const { return m_notDatabase; }

    // The version found when opening, before any migration.
    int foundVersion() const { return m_foundVersion; }

    // One commit. Locally the event is chained; an id already stored is
    // ignored. On the server the event goes as the bench's file holds it; an
    // id already there with other content is a conflict (conflicts()).
    bool insert(const RecordEvent &event);
    // All in one transaction, or none.
    bool insertAll(const QList<RecordEvent> &events);
    // Of the last insert on the server: the ids already there with other
    // content, and what differs. Not stored again; the caller says so.
    struct Conflict {
        QUuid id;
        QString what;
    };
    QList<Conflict> conflicts() const { return m_conflicts; }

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
    // Local: the events still waiting for the server, in the chain's order
    // (the unchained ones of an older schema first).
    // Stops before an event its own hash no longer vouches for:
    // unsentProblem() says so then.
    std::optional<QList<RecordEvent>> unsent(int limit);
    QString unsentProblem() const { return m_unsentProblem; }
    std::optional<int> unsentCount();
    // How many of these events are not sent yet (the local file).
    std::optional<int> unsentAmong(const QList<QUuid> &ids);
    bool markSent(const QList<QUuid> &ids);

    // Every event with its stored texts: the chained ones of a journal in
    // sequence order (journalId empty: every journal's, by journal then
    // sequence), or the unchained ones (chained false) in time and id order.
    std::optional<QList<StoredEvent>> stored(bool chained, const QString &journalId = QString());
    // The same one at a time, without holding them all; the visitor returns
    // false to stop. False when the store could not be read.
    using Visit = std::function<bool(const StoredEvent &)>;
    bool visitStored(bool chained, const QString &journalId, const Visit &visitor);
    // The events whose id is one of these, with their stored texts.
    std::optional<QList<StoredEvent>> storedByIds(const QList<QUuid> &ids);
    // Local: ids marked sent that name no event.
    std::optional<QStringList> sentWithoutEvent();
    // Issued protocols whose file had this SHA-256.
    std::optional<QList<RecordEvent>> protocolsWithHash(const QString &sha256);
    // Whether checks or protocols numbered with this bench code were made by
    // a bench other than benchId.
    std::optional<bool> benchCodeTakenByAnother(const QString &code, const QUuid &benchId);
    // The highest count of the checks and protocols numbered with this
    // bench code (BenchNumbers::countOf), 0 for none; of a file that fails
    // part-way, the highest of what was read, and false.
    bool highestCount(const QString &code, qint64 *highest);

    // Local: the register of reference standards as the server last gave
    // it (its events of kind standard), kept outside the events and their
    // chain so that a bench has it offline. Empty before the first copy.
    std::optional<QList<RecordEvent>> registerCopy();
    // Adds the server's events to the copy; those already there stay.
    bool keepRegisterCopy(const QList<RecordEvent> &events);

    // Local: SQLite's quick check finds the file damaged (not merely busy).
    bool damaged();
    // The triggers this program made that are not there as it made them
    // (dropped, or replaced by others of the same name): locally those that
    // refuse a change of the events, on the server the one that sets who sent
    // each row and when. Empty for a file of a schema before them.
    std::optional<QStringList> missingTriggers();

    QSqlDatabase database() const;

private:
    class ServerCall;
    void connectionLost(const QStringList &driverSaid);
    bool migrate(bool asOwner);
    bool checkVersion();
    void resetToFile(const QString &path);
    // Opens the SQLite connection with the driver's options; closed again
    // when it fails.
    bool connectFile(const QString &path, const QString &options);
    bool migrateFile();
    bool migrateServer();
    bool applySteps(int from);
    bool sealOlderEvents();
    bool readJournalId();
    bool appendChained(const QList<RecordEvent> &events);
    bool sendAll(const QList<RecordEvent> &events);
    bool exec(QSqlQuery &query, const QString &sql);
    bool exec(const QString &sql);
    bool failWith(const QSqlError &error, Failure failure = Failure::Other);
    bool failWithLast(); // the connection's last error
    bool ready();
    bool failWith(Failure failure, const QString &text);
    Failure classify(const QSqlError &error) const;
    QString selectList() const;
    std::optional<int> readVersion();
    std::optional<QList<StoredEvent>> select(const QString &where, const QVariantList &values,
                                             const QString &order);
    bool visit(const QString &where, const QVariantList &values, const QString &order,
               const Visit &visitor);

    static QString filesFingerprint(const QString &path);
    bool openToReadOnce(const QString &path);

    QString m_connection;
    QString m_location;
    bool m_open = false;
    bool m_server = false;
    bool m_dropped = false; // the server dropped the connection: closed, its error kept
    QString m_lost;         // why the connection was let go after a call that ended well
    Failure m_failure = Failure::None;
    QString m_error;
    int m_foundVersion = 0;
    QString m_journalId;
    // Read only: the columns of an older file's events; empty when current.
    QStringList m_oldColumns;
    bool m_oldHasSentTable = true;
    QList<Conflict> m_conflicts;
    QString m_unsentProblem;
    // Read only: the files as found at opening, when read without locks.
    QString m_readFingerprint;
    bool m_notDatabase = false;
    // Read only: the private copy read instead of the file.
    std::unique_ptr<QTemporaryDir> m_copy;
};
