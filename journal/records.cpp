/*
 * Keeps a bench's events in a local SQLite journal and, when a server address is set, runs a
 * worker in its own thread for the exchange with that server. An event given to record() passes
 * through m_unwritten into the journal, or into the file of waiting events when the journal
 * refuses it, or as a last resort into a message that shows it whole. open() comes first: it fixes
 * m_path and m_address, which the other methods use, and then starts the worker. The worker's
 * answers return as signals, and onSyncFinished() turns them into retries, messages and the
 * pending count. Listings, number searches and verification open connections of their own for
 * reading.
 */
#include "journal/records.h"

#include "journal/benchnumbers.h"
#include "journal/recordimport.h"
#include "journal/waitingevents.h"
#include "platform/inifile.h"
#include "platform/settingskeys.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {
QString native(const QString &path) {
    return QDir::toNativeSeparators(path);
}
} // namespace

// The directory is made absolute, so a later change of the working directory does not move the
// journal: settings in /home/u/a.ini give /home/u/vilan8-records.sqlite.
QString Records::fileBeside(const QString &settingsFile) {
    return QFileInfo(settingsFile).absoluteDir().filePath(QStringLiteral("vilan8-records.sqlite"));
}

Records::Records(QObject *parent) : QObject(parent) {
    // These types are arguments of signals that cross from the worker's thread, and a queued
    // signal can copy only types the meta-object system knows.
    qRegisterMetaType<RecordSyncOutcome>();
    qRegisterMetaType<RecordPage>();
    qRegisterMetaType<JournalVerification>();
}

// The thread is a child of this object, and Qt aborts the program when a QThread is destroyed
// while still running, so it is ended here first.
Records::~Records() {
    stopWorker();
}

// May be called again: the earlier worker was built with the old path and address, so it is
// stopped before either changes.
void Records::open(const QString &settingsFile, const QString &addressOverride, Access access) {
    stopWorker();
    m_path = fileBeside(settingsFile);
    // The user's folder of an installed program may not be there yet.
    if (access == Access::ReadWrite)
        QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Creating, importing and bringing in happen only for read-write access. The store lives in
    // this block alone, so it is gone before the worker starts.
    if (access == Access::ReadWrite) {
        RecordStore local;
        // openLocal() has already tried to replace a damaged file, so what is left here is only
        // told. A schema that is too new gets words of its own, because that file is not broken.
        if (const auto why = openLocal(local)) {
            if (local.failure() == RecordStore::Failure::SchemaTooNew)
                say(QStringLiteral("Журнал %1 %2; события в него не записываются")
                            .arg(native(m_path), *why));
            else
                say(QStringLiteral("Журнал %1 не открывается: %2").arg(native(m_path), *why));
        } else {
            // The old CSV record goes in before the waiting events. An import error is told but
            // does not keep the waiting events out.
            const QString csv = RecordImport::csvBeside(settingsFile);
            const RecordImport::Outcome imported = RecordImport::importCsv(local, csv);
            if (!imported.error.isEmpty())
                say(imported.error);
            if (const auto why = WaitingEvents(m_path).bringInto(local))
                say(QStringLiteral("Ожидающие события не перенесены в журнал %1: %2")
                            .arg(native(m_path), *why));
        }
    }

    // The override wins, and the settings file is read only without one. An address still empty
    // after that means there is no server, which is no error.
    QString address = addressOverride;
    if (address.isEmpty()) {
        IniFile ini(settingsFile);
        if (ini.load())
            address = ini.value(SettingsKeys::Records, SettingsKeys::Database).value_or(QString());
    }
    // Both are cleared first, so opening again without an address does not keep the previous
    // server or its error.
    m_address.reset();
    m_addressProblem.clear();
    if (!address.isEmpty()) {
        QString error;
        m_address = RecordsAddress::parse(address, &error);
        if (!m_address) {
            // Kept besides being told: serverStandards() and migrateServer() give it later as the
            // reason there is no server.
            m_addressProblem = error;
            say(error + QStringLiteral("; записи хранятся только на этом компьютере"));
        }
    }
    // Only now, since the worker receives the path and the address when it is constructed.
    startWorker();
    if (access == Access::ReadWrite)
        updatePending();
}

// Returns nothing on success, otherwise the error text. Only a corrupt file is set aside and
// opened once more; after any other failure, such as a newer schema, it stays where it is.
std::optional<QString> Records::openLocal(RecordStore &local) {
    if (local.openFile(m_path))
        return std::nullopt;
    if (local.failure() == RecordStore::Failure::Corrupt) {
        setAside(local.errorText());
        if (local.openFile(m_path))
            return std::nullopt;
    }
    return local.errorText();
}

namespace {

// What can still be read of a damaged file: its chain's id and the events
// it had not sent. Nothing when SQLite cannot read even that.
struct DamagedFile {
    QString journalId;
    // No value means the list could not be read; an empty list means it was read and nothing was
    // unsent. setAside() stores the two differently.
    std::optional<QStringList> unsent;
};

DamagedFile readDamaged(const QString &path) {
    DamagedFile found;
    // Connection names are shared by the whole process, and adding a second one under the same
    // name would replace the first, hence the random part.
    const QString name = QStringLiteral("vilan8-damaged-%1").arg(QUuid::createUuid().toString());
    {
        // The inner block destroys the database handle and its queries before removeDatabase(),
        // which Qt requires: a connection still referenced there is reported as in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Opened for reading only, so that looking at the damaged file does not change what may
        // yet be rescued from it.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            // The two queries stand alone: one table may still be readable when the other is not.
            if (query.exec(QStringLiteral("SELECT id FROM journal_file")) && query.next())
                found.journalId = query.value(0).toString();
            if (query.exec(QStringLiteral("SELECT id FROM events WHERE NOT EXISTS (SELECT 1 "
                                          "FROM sent WHERE sent.id = events.id) ORDER BY seq"))) {
                QStringList ids;
                while (query.next())
                    ids.append(query.value(0).toString());
                // next() returns false both at the end and on an error, so only lastError() tells
                // a full list from one cut short. A partial list is dropped.
                if (query.lastError().type() == QSqlError::NoError)
                    found.unsent = ids;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return found;
}

} // namespace

// A file SQLite calls damaged is kept for whoever wants to rescue it, and a
// new one started, so the bench keeps working. The new file's first event
// names the old one, so a verification tells a restart from a tampering.
void Records::setAside(const QString &reason) {
    // Another process may have set it aside already and started anew; and
    // a file that is only busy now is no damaged one.
    {
        // The check runs in a block of its own so that its store is gone before the rename;
        // Windows may refuse to rename a file that is still open.
        RecordStore check;
        const bool opened = check.openFile(m_path);
        // Damage can show in two ways: the file opens and is then found damaged, or it does not
        // open at all and the failure says corrupt.
        const bool damaged =
                opened ? check.damaged() : check.failure() == RecordStore::Failure::Corrupt;
        if (!damaged)
            return;
    }
    // The stamp has whole seconds, so a second damaged file within one second gets a counter:
    // ".corrupt-20260102-101502", then ".corrupt-20260102-101502-2", then "-3". highestIssued()
    // finds these files by the ".corrupt-" part, so the two must change together.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = m_path + QStringLiteral(".corrupt-%1-%2").arg(stamp).arg(n);
    // Without the rename no new journal is started, since the damaged file still holds the name.
    if (!QFile::rename(m_path, aside)) {
        say(QStringLiteral("Журнал %1 повреждён (%2) и не может быть отложен; события не "
                           "записываются")
                    .arg(native(m_path), reason));
        return;
    }
    // SQLite finds these files by the database's name plus the suffix. Left behind, they would be
    // missing from the old journal, with the transactions not yet copied out of the log, and would
    // lie beside the new one under its name.
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(m_path + suffix))
            QFile::rename(m_path + suffix, aside + suffix);
    }
    say(QStringLiteral("Журнал %1 повреждён (%2); он сохранён как %3, начат новый")
                .arg(native(m_path), reason, native(aside)));
    // Read only after the side files have moved too, so that SQLite sees the log together with its
    // database.
    const DamagedFile old = readDamaged(aside);
    RecordEvent restart = journalEvent();
    restart.details = {{QStringLiteral("previousFile"), aside}, {QStringLiteral("reason"), reason}};
    if (!old.journalId.isEmpty())
        restart.details.insert(QStringLiteral("previousJournal"), old.journalId);
    // JSON null when the unsent events could not be determined, an empty array when there were
    // none: a reader can tell "unknown" from "nothing lost".
    restart.details.insert(QStringLiteral("lostUnsent"),
                           old.unsent ? QJsonValue(QJsonArray::fromStringList(*old.unsent))
                                      : QJsonValue(QJsonValue::Null));
    restart.message = QStringLiteral("Журнал начат заново: прежний повреждён и сохранён как %1")
                              .arg(native(aside));
    RecordStore fresh;
    // Opening creates the new file, and the restart event goes in at once, ahead of whatever the
    // caller writes next.
    if (!fresh.openFile(m_path) || !fresh.insert(restart))
        say(QStringLiteral("Журнал %1 не открывается: %2").arg(native(m_path), fresh.errorText()));
}

// Drops a text equal to the one told just before, so a lasting fault is not repeated with each
// event. record() forgets the text after a successful write, so the same fault is told again when
// it comes back.
void Records::say(const QString &text) {
    if (text == m_lastProblem)
        return;
    m_lastProblem = text;
    emit problem(text);
}

// What cannot go into the journal now waits in a file of its own; only when
// even that cannot be written is an event lost, and then it is shown whole.
void Records::keepUnwritten(const QString &reason) {
    // sync() can get here with no new event in hand; then nothing needs keeping and nothing is
    // said.
    if (m_unwritten.isEmpty())
        return;
    const WaitingEvents::Kept kept = WaitingEvents(m_path).keep(m_unwritten);
    // A file name in the answer means the events are on disk. From here on that file holds them,
    // so the list in memory is emptied.
    if (!kept.file.isEmpty()) {
        say(QStringLiteral("Событие не записано в журнал %1: %2; оно сохранено в %3 и будет "
                           "перенесено в журнал при следующем его открытии, которое удастся")
                    .arg(native(m_path), reason, native(kept.file)));
        m_unwritten.clear();
        return;
    }
    QStringList lines;
    for (const RecordEvent &e : std::as_const(m_unwritten))
        lines.append(QString::fromUtf8(e.toJsonLine()));
    // Counted as lost and then removed from the list: later calls neither try these events again
    // nor show them a second time.
    m_lost += int(m_unwritten.size());
    say(QStringLiteral("Событие потеряно: журнал %1 его не принял (%2), и сохранить его негде "
                       "(%3). Запишите его вручную:\n%4")
                .arg(native(m_path), reason, kept.error, lines.join(QLatin1Char('\n'))));
    m_unwritten.clear();
}

// Looks only at whether one of the possible files exists, without reading it, so sync() can ask
// each time at little cost.
bool Records::hasWaiting() const {
    const QStringList places = WaitingEvents(m_path).places();
    return std::any_of(places.cbegin(), places.cend(),
                       [](const QString &place) { return QFileInfo::exists(place); });
}

// One connection for the work at hand, closed at once (see RecordStore).
// Events that waited in their file go first, so the journal keeps their order.
bool Records::writeWaiting(std::optional<int> *waiting) {
    RecordStore local;
    // The journal cannot be opened even after openLocal()'s second try, so what is new goes to the
    // waiting file.
    if (const auto why = openLocal(local)) {
        keepUnwritten(*why);
        return false;
    }
    const WaitingEvents waitingEvents(m_path);
    // A lambda because it may run twice: on the journal as found, and again on the new file when
    // damage shows up during the writing.
    auto bringIn = [&] {
        if (const auto why = waitingEvents.bringInto(local)) {
            // What is new waits behind them, in its order.
            m_waitingProblem = *why;
            return false;
        }
        return m_unwritten.isEmpty() || local.insertAll(m_unwritten);
    };
    bool written = bringIn();
    // A file can open well and prove corrupt only when written to. The reason is copied before the
    // store is closed, and the store is closed before setAside() renames the file.
    if (!written && local.failure() == RecordStore::Failure::Corrupt) {
        const QString why = local.errorText();
        local.close();
        setAside(why);
        written = local.openFile(m_path) && bringIn();
    }
    if (!written) {
        // Trouble with the waiting file is named in preference to the store's own error, then
        // cleared so that it does not colour the next failure.
        keepUnwritten(m_waitingProblem.isEmpty() ? local.errorText() : m_waitingProblem);
        m_waitingProblem.clear();
        return false;
    }
    m_unwritten.clear();
    // Counted on the connection already open, which spares updatePending() another opening.
    // Without a server the count is left unset.
    if (waiting && m_address)
        *waiting = local.unsentCount();
    return true;
}

// Returns true only when the event is in the journal; false means it went to the waiting file or
// was shown as lost. Program version and bench are filled in only where the caller left them
// empty.
bool Records::record(const RecordEvent &event) {
    RecordEvent e = event;
    if (e.programVersion.isEmpty())
        e.programVersion = programVersion();
    if (e.bench.isEmpty())
        e.bench = QSysInfo::machineHostName();
    // writeWaiting() takes its events from m_unwritten, so the event must be there before the
    // call. Its id stays in m_recorded after the writing, for pendingOfOwn().
    m_unwritten.append(e);
    m_recorded.append(e.id);
    std::optional<int> waiting;
    const bool written = writeWaiting(&waiting);
    if (written)
        m_lastProblem.clear();
    // Done after a failed write as well: the event may now be in the waiting file, which the count
    // includes. The sending is not forced, so it respects the pause after a failure.
    updatePending(waiting);
    startSync(false);
    if (written)
        emit recorded(e);
    return written;
}

QString Records::pendingText(int count) {
    if (count <= 0)
        return QString();
    // Russian chooses the noun's form by the last digit, except for 11 to 19: 21 gives "запись",
    // 22 gives "записи", 25 gives "записей", and 112 has tens 1 and gives "записей" too.
    const int tens = count % 100 / 10;
    const int ones = count % 10;
    if (tens != 1 && ones == 1)
        return QStringLiteral("Журнал: %1 запись ждёт отправки").arg(count);
    if (tens != 1 && ones >= 2 && ones <= 4)
        return QStringLiteral("Журнал: %1 записи ждут отправки").arg(count);
    return QStringLiteral("Журнал: %1 записей ждут отправки").arg(count);
}

// The number is the journal's unsent events plus those in the waiting file; without a server only
// the latter count. A caller that already knows the unsent count passes it in.
void Records::updatePending(std::optional<int> waitingForServer) {
    const int notInJournal = int(WaitingEvents(m_path).read().events.size());
    int waiting = 0;
    if (m_address) {
        if (waitingForServer) {
            waiting = *waitingForServer;
        } else {
            RecordStore local;
            // When the journal cannot be counted, its share in the last total is used again: a
            // total of 5 with 2 in the waiting file leaves 3, and the total stays 5.
            waiting = local.openFile(m_path)
                              ? local.unsentCount().value_or(m_pending - notInJournal)
                              : m_pending - notInJournal;
        }
    }
    // That fallback can fall below zero: a last total of 5 with 7 now in the waiting file gives
    // -2, taken as 0, so the total is 7.
    const int pending = qMax(0, waiting) + notInJournal;
    if (pending != m_pending) {
        m_pending = pending;
        emit pendingChanged(pending);
    }
}

void Records::startWorker() {
    m_thread = new QThread(this);
    // Made without a parent, because Qt does not move an object that has one to another thread.
    m_worker = new RecordSync(m_path, m_address);
    m_worker->moveToThread(m_thread);
    // Its connections close in the thread that opened them.
    RecordSync *worker = m_worker;
    // Connected without a receiver object, so the lambda runs directly in the thread that emits
    // finished(), the worker's own. With this object as receiver it would be queued to this thread
    // instead.
    connect(m_thread, &QThread::finished, [worker] { delete worker; });
    connect(m_worker, &RecordSync::finished, this, &Records::onSyncFinished);
    connect(m_worker, &RecordSync::pageFetched, this, &Records::pageFetched);
    connect(m_worker, &RecordSync::verified, this, &Records::verified);
    m_thread->start();
}

void Records::stopWorker() {
    if (!m_thread)
        return;
    // quit() takes effect once the call in progress returns, and wait() has no time limit, so
    // stopping can last as long as a running exchange with the server.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_worker = nullptr;
    // With the worker gone no finish will clear these. A flag left set would make startSync() put
    // off each later request.
    m_syncRunning = false;
    m_syncAgain = false;
}

void Records::sync(bool force) {
    // An event the local file did not take has its next chance here too.
    if (hasWaiting() && writeWaiting(nullptr))
        updatePending();
    startSync(force);
}

// Runs one sync at a time, and does nothing without a server or a worker.
void Records::startSync(bool force) {
    if (!m_address || !m_worker)
        return;
    if (m_syncRunning) {
        // Requests during a running sync merge into a single further run: three events recorded
        // meanwhile cause one, and it is forced if one of the requests was.
        m_syncAgain = true;
        m_againForced = m_againForced || force;
        return;
    }
    // After a failure to use the server, unforced requests are dropped until RetryMs has passed,
    // so recording events does not mean a new connection attempt each time. A forced one goes
    // ahead.
    if (!force && m_sinceFailure.isValid() && m_sinceFailure.elapsed() < RetryMs)
        return;
    m_syncRunning = true;
    RecordSync *worker = m_worker;
    // Queued, so the work runs in the worker's thread and this call returns at once.
    QMetaObject::invokeMethod(
            m_worker, [worker, force] { worker->syncNow(force); }, Qt::QueuedConnection);
}

void Records::onSyncFinished(const RecordSyncOutcome &outcome) {
    using Problem = RecordSyncOutcome::Problem;
    m_syncRunning = false;
    m_lastOutcome = outcome;
    // These four mean the server cannot be used for now, and start the pause that startSync() and
    // highestIssued() respect. Any other outcome ends the pause.
    const bool noServer =
            outcome.problem == Problem::Unreachable || outcome.problem == Problem::LoginRefused ||
            outcome.problem == Problem::SchemaTooNew || outcome.problem == Problem::NeedsMigration;
    if (noServer)
        m_sinceFailure.start();
    else
        m_sinceFailure.invalidate();
    // The worker only reports the damage; the file is replaced here, before the pending count
    // below opens the journal again. setAside() looks for itself whether the file is still
    // damaged.
    if (outcome.localCorrupt)
        setAside(outcome.message);
    if (!outcome.benchCodeReplaced.isEmpty())
        say(outcome.benchCodeReplaced);
    // A negative count means the worker has none, so updatePending() counts for itself.
    updatePending(outcome.pending >= 0 ? std::optional<int>(outcome.pending) : std::nullopt);
    // Once a kind of trouble: a server away says so with other words at
    // each try.
    if (outcome.problem != m_lastSyncProblem) {
        // A success is remembered too, so the same kind of trouble is told again after a good sync
        // in between.
        m_lastSyncProblem = outcome.problem;
        if (outcome.problem != Problem::None)
            emit syncProblem(outcome.message);
    }
    // Events made meanwhile: one more go, before anyone waiting is told.
    if (m_syncAgain) {
        // Both marks are cleared before the new start, so that requests made during that run are
        // noted afresh.
        m_syncAgain = false;
        const bool forced = m_againForced;
        m_againForced = false;
        startSync(forced);
    }
    // Sent even when a further run has just begun; waitForSync() therefore looks at m_syncRunning
    // and not at the signal alone.
    emit syncFinished(outcome);
}

// Counts the events recorded through this object that have not arrived: at the server, or in the
// journal when no server is set. With 5 recorded, 2 of them in the waiting file and 1 of the other
// 3 unsent, the answer is 3.
int Records::pendingOfOwn() {
    QSet<QUuid> notInJournal;
    for (const RecordEvent &e : WaitingEvents(m_path).read().events) {
        if (m_recorded.contains(e.id))
            notInJournal.insert(e.id);
    }
    if (!m_address)
        return int(notInJournal.size());
    QList<QUuid> written;
    for (const QUuid &id : m_recorded) {
        if (!notInJournal.contains(id))
            written.append(id);
    }
    RecordStore local;
    // If the journal cannot be asked, each event written to it counts as unsent, so the answer
    // errs towards waiting.
    const auto unsent = local.openFile(m_path) ? local.unsentAmong(written) : std::nullopt;
    return int(notInJournal.size()) + unsent.value_or(int(written.size()));
}

// True means that no sync is running any more, not that the last one succeeded; m_lastOutcome
// tells that.
bool Records::waitForSync(int timeoutMs) {
    if (!m_syncRunning)
        return true;
    // The worker's finish arrives as a queued call in this thread, so an event loop has to run
    // here; plain blocking would keep it from being delivered.
    QEventLoop loop;
    connect(this, &Records::syncFinished, &loop, [this, &loop] {
        if (!m_syncRunning)
            loop.quit();
    });
    // A negative timeout waits without limit.
    if (timeoutMs >= 0)
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return !m_syncRunning;
}

int Records::serverWaitMs() const {
    if (!m_address)
        return 0;
    // connect_timeout is in seconds and the result in milliseconds: 5 gives 5000 plus the
    // statement limit. A missing option reads as 0.
    const int connectSeconds = m_address->options.value(QStringLiteral("connect_timeout")).toInt();
    return connectSeconds * 1000 + RecordStore::StatementTimeoutMs;
}

void Records::setPeriodicSync(int milliseconds) {
    if (milliseconds <= 0) {
        delete m_periodic;
        m_periodic = nullptr;
        return;
    }
    if (!m_periodic) {
        m_periodic = new QTimer(this);
        // Forced, because the timer's interval already sets the pace and the pause after a failure
        // should not swallow a tick.
        connect(m_periodic, &QTimer::timeout, this, [this] { sync(true); });
    }
    m_periodic->start(milliseconds);
}

// Read only: a listing changes nothing, so a journal that takes no writes,
// or of an older schema, lists as it is. Events still waiting to be brought
// in come first, marked.
RecordPage Records::listAll(const RecordFilter &filter, Reach reach) {
    RecordPage all;
    const WaitingEvents::Waiting waiting = WaitingEvents(m_path).read();
    // Walked from the end, so the event last added to the file is listed first.
    for (auto it = waiting.events.crbegin(); it != waiting.events.crend(); ++it) {
        if (filter.matches(*it))
            all.waiting.append(*it);
    }
    if (!waiting.problems.isEmpty())
        say(waiting.problems.join(QStringLiteral("; ")));
    // A bench that has no journal yet has nothing of its own to list, and
    // none is made for it.
    const bool server = m_address && reach == Reach::WithServer;
    // exists() is false for a link whose target is gone. Such a link still counts as a journal, so
    // the listing reports that it cannot be opened instead of showing an empty record.
    const bool journal = QFileInfo::exists(m_path) || QFileInfo(m_path).isSymLink();
    if (!journal && !server)
        return all;
    RecordStore shared;
    RecordStore *remote = nullptr;
    QString serverProblem;
    if (server) {
        // A server that does not open does not end the listing: remote stays null, the bench's own
        // events are listed, and the reason goes into the result.
        if (shared.openServer(*m_address))
            remote = &shared;
        else
            serverProblem = recordServerMessage(shared);
    }
    // The result, the cursor and the choice of source are set up inside the lambda, so a repeated
    // run would begin again from nothing.
    const RecordPage listed = RecordStore::readSteadily([&](RecordStore &local) {
        RecordPage result;
        result.problem = serverProblem;
        if (journal && !local.openFileToRead(m_path)) {
            result.failed = true;
            result.problem =
                    QStringLiteral("журнал %1: %2").arg(native(m_path), local.errorText());
            return result;
        }
        RecordStore *own = journal ? &local : nullptr;
        RecordStore *from = remote;
        constexpr int pageSize = 1000;
        std::optional<RecordStore::Cursor> after;
        for (;;) {
            const RecordPage page = listPage(own, from, filter, pageSize, after);
            if (page.failed) {
                result.failed = true;
                result.problem = page.problem;
                return result;
            }
            if (from && !page.fromServer) {
                // The server went away mid-way: this bench's events alone, whole.
                result.problem = page.problem;
                // Pages already taken mix both sources, so they are dropped and the paging
                // restarts from the beginning with the journal alone.
                result.events.clear();
                from = nullptr;
                after.reset();
                continue;
            }
            result.events += page.events;
            // The test for an empty page also guards last() below, which needs at least one event.
            if (!page.more || page.events.isEmpty())
                break;
            after = RecordStore::cursorOf(page.events.last());
        }
        result.fromServer = from != nullptr;
        return result;
    });
    // Copied field by field, because all.waiting is already filled and assigning the whole page
    // would wipe it.
    all.events = listed.events;
    all.failed = listed.failed;
    all.problem = listed.problem;
    all.fromServer = listed.fromServer;
    return all;
}

// The highest count found under this code in the waiting file, the journal, the journals set aside
// and, if asked for, the server; 0 when none has one.
qint64 Records::highestIssued(const QString &code, Reach reach) {
    qint64 highest = 0;
    for (const RecordEvent &e : WaitingEvents(m_path).read().events)
        if (e.kind == RecordKind::Check || e.kind == RecordKind::Protocol)
            highest = std::max(highest, BenchNumbers::countOf(
                                                e.details.value(QStringLiteral("number")).toString(),
                                                code));
    const QFileInfo file(m_path);
    QStringList journals{m_path};
    for (const QString &name : file.absoluteDir().entryList(
                 {file.fileName() + QStringLiteral(".corrupt-*")}, QDir::Files)) {
        // The log and index files moved along with a damaged journal match the pattern as well,
        // but are no databases of their own.
        if (!name.endsWith(QLatin1String("-wal")) && !name.endsWith(QLatin1String("-shm")))
            journals.append(file.absoluteDir().filePath(name));
    }
    for (const QString &path : std::as_const(journals)) {
        RecordStore store;
        qint64 found = 0;
        // A journal that cannot be opened leaves found at 0, which does not change the maximum.
        if (QFileInfo(path).isFile() && store.openFileToRead(path))
            store.highestCount(code, &found);
        highest = std::max(highest, found);
    }
    // A server a sending found away moments ago is not waited for again.
    const bool away = m_sinceFailure.isValid() && m_sinceFailure.elapsed() < RetryMs;
    if (m_address && reach == Reach::WithServer && !away) {
        RecordStore server;
        qint64 found = 0;
        if (server.openServer(*m_address))
            server.highestCount(code, &found);
        highest = std::max(highest, found);
    }
    return highest;
}

// Gathers the register events from the waiting file, the journal and, when a server is set, the
// journal's copy of the shared register. On a failure it returns nothing and puts the reason into
// problem, if given.
std::optional<QList<RecordEvent>> Records::standardEvents(QString *problem) {
    auto fail = [&](const RecordStore &store) -> std::optional<QList<RecordEvent>> {
        if (problem)
            *problem = QStringLiteral("журнал %1: %2").arg(native(m_path), store.errorText());
        return std::nullopt;
    };
    // Those still waiting to be brought in are this bench's too.
    QList<RecordEvent> events;
    for (const RecordEvent &e : WaitingEvents(m_path).read().events)
        if (e.kind == RecordKind::Standard)
            events.append(e);
    if (!QFileInfo::exists(m_path) && !QFileInfo(m_path).isSymLink())
        return events;
    const auto read = RecordStore::readSteadily([&](RecordStore &local) {
        if (!local.openFileToRead(m_path))
            return fail(local);
        RecordFilter standards;
        standards.kind = RecordKind::Standard;
        auto own = local.list(standards, 0);
        if (!own)
            return fail(local);
        if (m_address) {
            const auto copy = local.registerCopy();
            if (!copy)
                return fail(local);
            *own += *copy;
        }
        return own;
    });
    if (!read)
        return std::nullopt;
    events += *read;
    // The same event can come from more than one of these sources. The first one met is kept, so
    // the waiting file's comes before the journal's.
    QSet<QUuid> seen;
    QList<RecordEvent> once;
    for (const RecordEvent &e : std::as_const(events)) {
        if (!seen.contains(e.id)) {
            seen.insert(e.id);
            once.append(e);
        }
    }
    return once;
}

Records::ServerStandards Records::serverStandards() {
    ServerStandards found;
    if (!m_address) {
        found.problem = m_addressProblem.isEmpty() ? QStringLiteral("сервер журнала не задан")
                                                   : m_addressProblem;
        return found;
    }
    RecordStore server;
    RecordFilter standards;
    standards.kind = RecordKind::Standard;
    // Failing to connect and failing to list both end as no value, explained below from the same
    // store. An empty list is a valid answer and sets no problem.
    found.events = server.openServer(*m_address) ? server.list(standards, 0) : std::nullopt;
    if (!found.events)
        found.problem = recordServerMessage(server);
    return found;
}

// Returns the request's number at once; the page comes later with the same number in pageFetched,
// so a caller can tell its answer from that of an earlier request.
int Records::fetchPage(const RecordFilter &filter, const std::optional<RecordStore::Cursor> &after,
                       int limit) {
    const int request = ++m_nextRequest;
    // The answer is put off to the next turn of the event loop, so the caller already has the
    // number when the signal arrives.
    if (!m_worker) {
        // Not opened yet: an answer all the same, so no view waits for ever.
        QTimer::singleShot(0, this, [this, request] {
            RecordPage page;
            page.failed = true;
            page.problem = QStringLiteral("журнал не открыт");
            emit pageFetched(request, page);
        });
        return request;
    }
    RecordSync *worker = m_worker;
    // The filter, cursor and limit are captured by value: the call runs later in another thread,
    // when the caller's own may be gone.
    QMetaObject::invokeMethod(
            m_worker,
            [worker, request, filter, after, limit] {
                worker->fetchPage(request, filter, after, limit);
            },
            Qt::QueuedConnection);
    return request;
}

// Read only, like a listing: a damaged file is said, never set aside, and
// events waiting to go into the journal stay where they are.
JournalVerification Records::verify() {
    RecordStore server;
    QString serverProblem;
    // An unreachable server does not stop the verification: the journal is checked without it, and
    // the reason is passed along.
    const bool shared = m_address && server.openServer(*m_address);
    if (m_address && !shared)
        serverProblem = recordServerMessage(server);
    return RecordStore::readSteadily([&](RecordStore &local) {
        if (!local.openFileToRead(m_path))
            return JournalVerify::unreadable(local);
        return JournalVerify::verify(local, shared ? &server : nullptr, serverProblem);
    });
}

void Records::verifyInBackground() {
    // As in fetchPage(), the failed report is sent only after this call has returned.
    if (!m_worker) {
        JournalVerification report;
        report.fail(QStringLiteral("журнал не открыт"));
        QTimer::singleShot(0, this, [this, report] { emit verified(report); });
        return;
    }
    QMetaObject::invokeMethod(m_worker, &RecordSync::verifyNow, Qt::QueuedConnection);
}

namespace {

// The issues of the same protocol (its check and number) of a later
// revision than each one found, among these events.
void findSuccessors(Records::IssuedFile &found, const QList<RecordEvent> &issues) {
    // Finds, for each protocol, the next later revision and the newest one: for revision 1 with
    // issues 2, 3 and 4 they are 2 and 4. A protocol without a check id is skipped, since nothing
    // ties it to its successors.
    for (const RecordEvent &p : found.protocols) {
        const QString check = p.details.value(QStringLiteral("check")).toString();
        const QString number = p.details.value(QStringLiteral("number")).toString();
        const int revision = p.details.value(QStringLiteral("revision")).toInt();
        if (check.isEmpty())
            continue;
        std::optional<Records::IssuedFile::Successors> later;
        for (const RecordEvent &e : issues) {
            const int r = e.details.value(QStringLiteral("revision")).toInt();
            // Only successful issues with a higher revision and the same check and number can
            // replace it.
            if (e.result != RecordResult::Ok || r <= revision ||
                e.details.value(QStringLiteral("check")).toString() != check ||
                e.details.value(QStringLiteral("number")).toString() != number)
                continue;
            if (!later) {
                later = Records::IssuedFile::Successors{e, e};
                continue;
            }
            const auto before = [](const RecordEvent &a, const RecordEvent &b) {
                const int ra = a.details.value(QStringLiteral("revision")).toInt();
                const int rb = b.details.value(QStringLiteral("revision")).toInt();
                // Equal revisions are ordered by time. The comparison is strict, so an event
                // present twice in the list changes nothing.
                return ra < rb || (ra == rb && a.time < b.time);
            };
            if (before(e, later->next))
                later->next = e;
            if (before(later->newest, e))
                later->newest = e;
        }
        // A protocol with no entry here has no later issue among these events.
        if (later)
            found.replaced.insert(p.id, *later);
    }
}

// The protocol events of the units of those found.
std::optional<QList<RecordEvent>> issuesOfUnits(RecordStore &store,
                                                const QList<RecordEvent> &protocols) {
    // Asks the store once for each different serial, however many protocols share it. One failed
    // query discards the whole answer, since a partial one could hide a newer revision.
    QList<RecordEvent> issues;
    QStringList serials;
    for (const RecordEvent &p : protocols)
        if (!serials.contains(p.serial))
            serials.append(p.serial);
    for (const QString &serial : serials) {
        RecordFilter filter;
        filter.kind = RecordKind::Protocol;
        filter.serial = serial;
        const auto events = store.list(filter, 0);
        if (!events)
            return std::nullopt;
        issues += *events;
    }
    return issues;
}

} // namespace

// Looks a file up by the SHA-256 of its contents, so a renamed copy is found too, while a file
// with one byte changed is not.
Records::IssuedFile Records::findIssued(const QString &path) {
    IssuedFile found;
    QString why;
    const auto hash = JournalVerify::fileSha256(path, &why);
    if (!hash) {
        found.problem = QStringLiteral("файл %1 не читается: %2").arg(native(path), why);
        found.fileUnreadable = true;
        return found;
    }
    found.sha256 = *hash;
    QList<RecordEvent> issued; // of the same units, to find what replaced them
    // Read only; a bench without a journal has issued nothing itself.
    if (QFileInfo::exists(m_path) || QFileInfo(m_path).isSymLink()) {
        // The lambda returns the problem's text, empty on success. It assigns its results instead
        // of appending, so a repeated run does not double them.
        const QString problem = RecordStore::readSteadily([&](RecordStore &local) {
            if (!local.openFileToRead(m_path))
                return QStringLiteral("журнал %1 не открывается: %2")
                        .arg(native(m_path), local.errorText());
            const auto mine = local.protocolsWithHash(*hash);
            if (!mine)
                return QStringLiteral("журнал %1: %2").arg(native(m_path), local.errorText());
            found.protocols = *mine;
            const auto issues = issuesOfUnits(local, found.protocols);
            if (!issues)
                return QStringLiteral("журнал %1: %2").arg(native(m_path), local.errorText());
            issued = *issues;
            return QString();
        });
        // A journal that exists but cannot be read ends the search here, before the server is
        // asked.
        if (!problem.isEmpty()) {
            found.problem = problem;
            return found;
        }
    }
    if (!m_address) {
        findSuccessors(found, issued);
        return found;
    }
    RecordStore server;
    const auto shared =
            server.openServer(*m_address) ? server.protocolsWithHash(*hash) : std::nullopt;
    // The server's failure is reported apart from the journal's, and what the journal gave still
    // stands.
    if (!shared) {
        found.serverProblem = recordServerMessage(server);
        findSuccessors(found, issued);
        return found;
    }
    for (const RecordEvent &e : *shared) {
        // An event sent from this bench is in both places; the journal's own copy is kept.
        const bool known = std::any_of(found.protocols.cbegin(), found.protocols.cend(),
                                       [&e](const RecordEvent &m) { return m.id == e.id; });
        if (!known)
            found.protocols.append(e);
    }
    // The server's issues of these units: other benches' revisions too.
    if (const auto issues = issuesOfUnits(server, found.protocols))
        issued += *issues;
    else
        found.serverProblem = recordServerMessage(server);
    // Comes last, since the successors are picked from both the journal's and the server's issues.
    findSuccessors(found, issued);
    return found;
}

// Returns nothing on success, otherwise the reason. Without an address that is the error from
// parsing it, or a hint on where to set one.
std::optional<QString> Records::migrateServer() {
    if (!m_address)
        return m_addressProblem.isEmpty()
                       ? QStringLiteral("сервер журнала не задан ([Records] Database в файле "
                                        "настроек или --records URL)")
                       : m_addressProblem;
    RecordStore server;
    // The only opening of the server here that passes true; the listings, searches and
    // verification above leave that argument out.
    if (!server.openServer(*m_address, true))
        return recordServerMessage(server);
    return std::nullopt;
}
