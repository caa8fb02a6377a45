#pragma once

#include "journal/journalverify.h"
#include "journal/recordstore.h"
#include "journal/recordsync.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <optional>

class QThread;
class QTimer;

// The record of what was done to transducers, for a session's settings
// file: every event is written at once to vilan8-records.sqlite beside the
// settings file; with a shared server configured ([Records] Database, or
// the command line's --records) it is then sent there in the background and
// marked sent. While the server cannot be reached, events wait and go at
// the next chance. Nothing here blocks on the network.
class Records : public QObject {
    Q_OBJECT
public:
    // After a sending that found no server, new events wait this long
    // before the next try (the window's minute and an asked sync go at once).
    static constexpr int RetryMs = 30000;

    static QString fileBeside(const QString &settingsFile);

    explicit Records(QObject *parent = nullptr);
    ~Records() override;

    // Opens the local file, brings in the calibration record's CSV file
    // found beside the settings file, and takes the server from
    // addressOverride or else from [Records] Database. What goes wrong is
    // said through problem(); the local record goes on where it can.
    // ReadOnly: for listing; the file is neither made, migrated nor
    // written, and nothing is brought in.
    enum class Access {
        ReadWrite,
        ReadOnly
    };
    void open(const QString &settingsFile, const QString &addressOverride = QString(),
              Access access = Access::ReadWrite);
    QString localFile() const { return m_path; }
    // A server is configured and its address usable.
    bool isShared() const { return m_address.has_value(); }
    // Why the server's address given is not used; empty when none was given
    // or it is used.
    QString addressProblem() const { return m_addressProblem; }
    // Its URL as messages show it.
    QString serverShown() const { return m_address ? m_address->shown : QString(); }

    // Writes the event locally (one commit), then sends it when shared.
    // An event the local file cannot take now waits in a file of its own
    // (WaitingEvents) until an open of the journal works; false then.
    bool record(const RecordEvent &event);
    // Events recorded through this object that could be neither written nor
    // kept to wait: each was said whole through problem().
    int lostCount() const { return m_lost; }

    // Events not yet where they belong: waiting for the server, or not yet
    // written locally.
    int pendingCount() const { return m_pending; }
    // Of the events recorded through this object, those not yet where they
    // belong. Other processes share the local file: what they wrote and
    // will send themselves is not counted here.
    int pendingOfOwn();
    // For a status line: "Журнал: 5 записей ждут отправки"; empty for none.
    static QString pendingText(int count);

    // Sends what waits, in the background; a call while one runs asks for
    // one more. force: even right after a try that found no server.
    void sync(bool force = false);
    bool syncing() const { return m_syncRunning; }
    // Waits (running events) until no sending runs or is asked for, at most
    // timeoutMs when given; false when that time ran out. A sending blocked
    // on a server that stopped answering is left running.
    bool waitForSync(int timeoutMs = -1);
    // The longest a call to the server can take: its connect time-out and
    // its statement time-out. 0 without a server.
    int serverWaitMs() const;
    // Sends every so often (the window: every minute); 0 stops.
    void setPeriodicSync(int milliseconds);
    RecordSyncOutcome lastOutcome() const { return m_lastOutcome; }

    // A whole listing at once, newest first, for the command line; with a
    // server it waits for it (its connection time-out at most). LocalOnly:
    // this bench's own events, never waiting on the network.
    enum class Reach {
        WithServer,
        LocalOnly
    };
    RecordPage listAll(const RecordFilter &filter, Reach reach = Reach::WithServer);
    // One page in the background, for a lazily fetching view:
    // pageFetched(request, page) follows. Returns the request's number.
    int fetchPage(const RecordFilter &filter, const std::optional<RecordStore::Cursor> &after,
                  int limit);

    // The events of kind standard the register of reference standards is
    // made of: this bench's own and, with a server, the copy of the
    // server's taken at the last sending (so offline too), each once.
    // Nothing, with the reason, when the local file cannot be read.
    std::optional<QList<RecordEvent>> standardEvents(QString *problem = nullptr);
    // The server's events of kind standard as it holds them now, read only
    // (nothing kept); nothing, with the reason, without a server that
    // answers. Waits for the server (its time-outs).
    struct ServerStandards {
        std::optional<QList<RecordEvent>> events;
        QString problem;
    };
    ServerStandards serverStandards();

    // The highest count issued under a bench code (BenchNumbers::Issued):
    // of the events waiting to be written, the local file, every file set
    // aside beside it that can still be read and, WithServer, the server
    // when it answers (not when a sending found it away less than RetryMs
    // ago). What cannot be read is passed over.
    qint64 highestIssued(const QString &code, Reach reach = Reach::WithServer);

    // The local file's chain and, when shared, the file against the server
    // and the server's chains. Waits for the server (its time-outs).
    JournalVerification verify();
    // The same on the record's thread: verified(report) follows.
    void verifyInBackground();

    // A file's SHA-256 and the issued protocols (events of kind protocol)
    // that wrote a file with it, from this file and, when shared, the server.
    struct IssuedFile {
        QString sha256;
        QList<RecordEvent> protocols;
        QString problem;             // the file or the journal could not be read
        bool fileUnreadable = false; // the problem is the file's
        QString serverProblem;
        // Of each protocol found that a later revision replaced (by the
        // event's id): the issue of the revision after it, and the newest.
        struct Successors {
            RecordEvent next;
            RecordEvent newest;
        };
        QHash<QUuid, Successors> replaced;
    };
    IssuedFile findIssued(const QString &path);

    // Brings the shared server's schema up to date; the address must name
    // the schema's owner. What went wrong, or nothing.
    std::optional<QString> migrateServer();

signals:
    // An event is in the local file: a listing may show it now.
    void recorded(const RecordEvent &event);
    void pendingChanged(int count);
    void syncFinished(const RecordSyncOutcome &outcome);
    // A problem of the sending, said once a kind until a sending succeeds.
    void syncProblem(const QString &text);
    void pageFetched(int request, const RecordPage &page);
    void verified(const JournalVerification &report);
    // The local record: a file set aside, an event not yet written, an
    // address that cannot be used. Said once each until things are well.
    void problem(const QString &text);

private:
    // The local file, a damaged one set aside; why not when it cannot be.
    std::optional<QString> openLocal(RecordStore &local);
    void keepUnwritten(const QString &reason);
    bool hasWaiting() const;
    void setAside(const QString &reason);
    // waiting: how many wait for the server afterwards, when known.
    bool writeWaiting(std::optional<int> *waiting);
    void updatePending(std::optional<int> waitingForServer = std::nullopt);
    void say(const QString &text);
    void startSync(bool force);
    void onSyncFinished(const RecordSyncOutcome &outcome);
    void startWorker();
    void stopWorker();

    QString m_path;
    std::optional<RecordsAddress> m_address;
    QString m_addressProblem;
    QList<RecordEvent> m_unwritten; // until written or kept to wait
    int m_lost = 0;
    QString m_waitingProblem; // why the waiting events could not be brought in
    QList<QUuid> m_recorded;  // by this object, for pendingOfOwn()
    int m_pending = 0;
    QString m_lastProblem;
    RecordSyncOutcome::Problem m_lastSyncProblem = RecordSyncOutcome::Problem::None;

    QThread *m_thread = nullptr;
    RecordSync *m_worker = nullptr;
    bool m_syncRunning = false;
    bool m_syncAgain = false;
    bool m_againForced = false;
    QElapsedTimer m_sinceFailure; // valid after a try that found no server
    RecordSyncOutcome m_lastOutcome;
    QTimer *m_periodic = nullptr;
    int m_nextRequest = 0;
};
