#pragma once

#include "journal/journalverify.h"
#include "journal/recordstore.h"

#include <QMetaType>
#include <QObject>

// How a sending ended.
struct RecordSyncOutcome {
    enum class Problem {
        None,
        Unreachable,    // no server answered (within the connection time-out)
        LoginRefused,   // the server refused the login or the database
        SchemaTooNew,   // the server was made by a newer program: nothing is sent
        NeedsMigration, // the server's schema waits for its owner
        Local,          // the local file could not be read or marked
        Conflict,       // the server holds an event of this file with other content
        ChainBroken,    // an event no longer matches its hash: it and later ones wait
        Other,
    };
    int sent = 0;      // inserted or found already there, and marked sent
    int conflicts = 0; // ids the server holds with other content: not sent, said
    int pending = -1;  // still waiting; -1 when the local file could not say
    Problem problem = Problem::None;
    QString message; // why, for the user; empty without a problem
    bool localCorrupt = false;
    // The server holds another bench's checks under this bench's code: a
    // new code was made (the bench file beside the journal), said here.
    QString benchCodeReplaced;
};

// One page of a listing, newest first.
struct RecordPage {
    QList<RecordEvent> events;
    QList<RecordEvent> waiting; // not yet in the journal (WaitingEvents), newest first
    bool more = false;          // the page is full: there may be more
    bool fromServer = false;    // every bench's events; otherwise this bench's alone
    QString problem;            // why the server's events are missing, or the listing failed
    bool failed = false;        // not even the local file could be read
};

Q_DECLARE_METATYPE(RecordSyncOutcome)
Q_DECLARE_METATYPE(RecordPage)
Q_DECLARE_METATYPE(RecordFilter)
Q_DECLARE_METATYPE(std::optional<RecordStore::Cursor>)

// Why the server cannot be used, for the user.
QString recordServerMessage(const RecordStore &server);

// A page of the listing: with a server, its events and the local ones
// still waiting for it, merged newest first, each once; without one (or
// when it cannot be reached) the local file's. local: none without a
// journal yet.
RecordPage listPage(RecordStore *local, RecordStore *server, const RecordFilter &filter, int limit,
                    const std::optional<RecordStore::Cursor> &after);

// Sends the local events still waiting to the server and marks them sent,
// then copies the server's register of reference standards into the local
// file, on a thread of its own with its own connections, so neither a
// window nor an exchange waits on the network. Its slots are called queued. The local
// file is opened for each piece of work and closed after it.
class RecordSync : public QObject {
    Q_OBJECT
public:
    static constexpr int Batch = 500; // events a transaction

    RecordSync(const QString &localFile, const std::optional<RecordsAddress> &server);
    ~RecordSync() override;

    // reach: open the server even when nothing waits (an asked sync).
    void syncNow(bool reach);
    void fetchPage(int request, const RecordFilter &filter,
                   const std::optional<RecordStore::Cursor> &after, int limit);
    void verifyNow();

signals:
    void finished(const RecordSyncOutcome &outcome);
    void pageFetched(int request, const RecordPage &page);
    void verified(const JournalVerification &report);

private:
    bool openLocal(RecordStore &local, RecordSyncOutcome *outcome);
    // The server's store, opened when needed; nullptr with the problem.
    RecordStore *server(RecordSyncOutcome::Problem *problem, QString *message);

    // After a sending: the server's register of reference standards into
    // the local file's copy, so the bench has it offline.
    void copyRegister(RecordSyncOutcome *outcome);

    // Makes this bench a new code when the server has another bench's
    // protocols under its own; once a connection.
    void checkBenchCode(RecordStore &server, RecordSyncOutcome *outcome);

    QString m_localFile;
    std::optional<RecordsAddress> m_address;
    RecordStore m_server;
    QString m_benchCodeChecked; // the code found not to be another bench's
};
