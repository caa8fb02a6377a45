/*
 * Moves journal events from a local file to a server in batches, and reads the two back as merged
 * pages or a verification report. A sending counts and reads the local file, opens the server,
 * checks the bench code, inserts and marks batch by batch, then copies the register. The server
 * store is a member kept open between calls, and a failed insert closes it so the next call
 * reconnects. During a sending the local file is not held open while the server inserts. Results
 * leave through signals.
 */
#include "journal/recordsync.h"

#include "journal/benchnumbers.h"

#include <QFileInfo>
#include <QSet>

namespace {

using Problem = RecordSyncOutcome::Problem;

// Failures without a case of their own, Corrupt among them, become Other; a corrupt local file is
// reported through localCorrupt instead.
Problem problemOf(RecordStore::Failure failure) {
    switch (failure) {
    case RecordStore::Failure::Unreachable:
        return Problem::Unreachable;
    case RecordStore::Failure::LoginRefused:
        return Problem::LoginRefused;
    case RecordStore::Failure::SchemaTooNew:
        return Problem::SchemaTooNew;
    case RecordStore::Failure::NeedsMigration:
        return Problem::NeedsMigration;
    default:
        return Problem::Other;
    }
}

} // namespace

// Both values go in through one arg call, which replaces the two places in a single pass, so a
// percent sign inside a location or error text is not taken for a placeholder.
QString recordServerMessage(const RecordStore &store) {
    switch (store.failure()) {
    case RecordStore::Failure::Unreachable:
        return QStringLiteral("сервер журнала %1 недоступен: %2")
                .arg(store.location(), store.errorText());
    case RecordStore::Failure::LoginRefused:
        return QStringLiteral("сервер журнала %1 отказал во входе: %2")
                .arg(store.location(), store.errorText());
    case RecordStore::Failure::SchemaTooNew:
    case RecordStore::Failure::NeedsMigration:
        return QStringLiteral("сервер журнала %1 %2; записи хранятся на этом компьютере и не "
                              "отправляются")
                .arg(store.location(), store.errorText());
    default:
        return QStringLiteral("сервер журнала %1: %2").arg(store.location(), store.errorText());
    }
}

namespace {

// Equal milliseconds fall back to the id text, so the order does not depend on which store an
// event came from. Two copies of one event compare as equal.
bool newerFirst(const RecordEvent &a, const RecordEvent &b) {
    const qint64 ta = a.time.toMSecsSinceEpoch();
    const qint64 tb = b.time.toMSecsSinceEpoch();
    if (ta != tb)
        return ta > tb;
    return a.id.toString(QUuid::WithoutBraces) > b.id.toString(QUuid::WithoutBraces);
}

} // namespace

// Both listings must succeed for a merged page. If either fails, the problem is noted and control
// falls through to the local listing, so the caller can still show this bench's events, with
// fromServer false. A limit of 0 puts no bound on the merge.
RecordPage listPage(RecordStore *local, RecordStore *server, const RecordFilter &filter, int limit,
                    const std::optional<RecordStore::Cursor> &after) {
    RecordPage page;
    if (server) {
        // A page of each, merged: whatever the server has beyond its page is
        // older than anything taken from it.
        const auto remote = server->list(filter, limit, after);
        // An empty optional means a failure, an empty list means nothing waits. Without a local
        // store the list is empty; otherwise the last argument narrows the listing to events not
        // yet sent.
        const auto waiting = !remote ? std::nullopt
                             : local ? local->list(filter, limit, after, true)
                                     : std::optional<QList<RecordEvent>>(QList<RecordEvent>());
        if (remote && waiting) {
            QList<RecordEvent> all = *remote + *waiting;
            std::sort(all.begin(), all.end(), newerFirst);
            // An event inserted on the server but not yet marked locally is in both lists.
            // Duplicates are dropped before they count, so they use up no place on the page.
            QSet<QUuid> seen;
            for (const RecordEvent &e : std::as_const(all)) {
                if (limit > 0 && page.events.size() == limit)
                    break;
                if (!seen.contains(e.id)) {
                    seen.insert(e.id);
                    page.events.append(e);
                }
            }
            page.more = limit > 0 && (remote->size() == limit || waiting->size() == limit);
            page.fromServer = true;
            return page;
        }
        // If the server answered, the local listing failed, and that takes a local store: without
        // one, waiting would hold an empty list. So local is not null in the first branch.
        page.problem =
                remote ? QStringLiteral("журнал %1: %2").arg(local->location(), local->errorText())
                       : recordServerMessage(*server);
    }
    if (!local)
        return page; // no journal yet: nothing of this bench's own
    const auto own = local->list(filter, limit, after);
    if (!own) {
        page.failed = true;
        page.problem = QStringLiteral("журнал %1: %2").arg(local->location(), local->errorText());
        return page;
    }
    page.events = *own;
    page.more = limit > 0 && own->size() == limit;
    return page;
}

RecordSync::RecordSync(const QString &localFile, const std::optional<RecordsAddress> &server)
    : m_localFile(localFile), m_address(server) {}

RecordSync::~RecordSync() = default;

// Writes to the outcome only on failure, so callers can pass the one they are still building.
bool RecordSync::openLocal(RecordStore &local, RecordSyncOutcome *outcome) {
    if (local.openFile(m_localFile))
        return true;
    outcome->problem = Problem::Local;
    outcome->localCorrupt = local.failure() == RecordStore::Failure::Corrupt;
    outcome->message = QStringLiteral("журнал %1: %2").arg(m_localFile, local.errorText());
    return false;
}

// Reuses the open connection or tries to open one. With no address set it returns nullptr and
// leaves both outputs alone, so a caller that must tell this from a failed connection looks at
// m_address too.
RecordStore *RecordSync::server(Problem *problem, QString *message) {
    if (!m_address)
        return nullptr;
    if (m_server.isOpen())
        return &m_server;
    if (!m_server.openServer(*m_address)) {
        *problem = problemOf(m_server.failure());
        *message = recordServerMessage(m_server);
        return nullptr;
    }
    return &m_server;
}

// Emits finished exactly once on each path, through done. An event is marked sent only after the
// server has taken its batch, so a break in between leaves it waiting for the next sending.
void RecordSync::syncNow(bool reach) {
    RecordSyncOutcome outcome;
    auto done = [&] { emit finished(outcome); };
    auto localFailed = [&](const RecordStore &local) {
        outcome.problem = Problem::Local;
        outcome.localCorrupt = local.failure() == RecordStore::Failure::Corrupt;
        outcome.message = QStringLiteral("журнал %1: %2").arg(m_localFile, local.errorText());
    };
    std::optional<QList<RecordEvent>> batch;
    QString chainProblem;
    {
        RecordStore local;
        if (!openLocal(local, &outcome))
            return done();
        const auto count = local.unsentCount();
        if (!count) {
            localFailed(local);
            return done();
        }
        outcome.pending = *count;
        // Without a server the sending ends as a count of what waits. With reach set and nothing
        // waiting, the empty batch skips the loop, but the bench code is still checked and the
        // register copied.
        if (!m_address || (*count == 0 && !reach))
            return done();
        batch = local.unsent(Batch);
        chainProblem = local.unsentProblem();
        if (!batch) {
            localFailed(local);
            return done();
        }
    }
    RecordStore *remote = server(&outcome.problem, &outcome.message);
    if (!remote)
        return done();
    // A replaced code is told through benchCodeReplaced and sets no problem, so it does not stop
    // the sending.
    checkBenchCode(*remote, &outcome);
    QStringList conflicts;
    // A batch at a time; the local file is open only to read a batch and
    // to mark it.
    while (!batch->isEmpty()) {
        if (!remote->insertAll(*batch)) {
            outcome.problem = problemOf(remote->failure());
            outcome.message = recordServerMessage(*remote);
            // A connection that broke is opened again next time.
            m_server.close();
            break;
        }
        // A conflict does not make insertAll fail. Of 500 events with 2 conflicts, 498 are marked
        // sent and 2 stay waiting.
        QSet<QUuid> conflicting;
        for (const RecordStore::Conflict &c : remote->conflicts()) {
            conflicting.insert(c.id);
            conflicts.append(c.what);
        }
        QList<QUuid> ids;
        for (const RecordEvent &e : std::as_const(*batch))
            if (!conflicting.contains(e.id))
                ids.append(e.id);
        RecordStore local;
        // Sent but not marked: they go again next time, and the server
        // finds them there then.
        if (!openLocal(local, &outcome) || !local.markSent(ids)) {
            // openLocal fills the outcome itself when it fails. An open store means that markSent
            // failed, and then the reason still has to be written.
            if (local.isOpen())
                localFailed(local);
            break;
        }
        outcome.sent += int(ids.size());
        if (const auto left = local.unsentCount())
            outcome.pending = *left;
        // What conflicts stays waiting: the next batch would hold it again.
        if (!conflicting.isEmpty() || !chainProblem.isEmpty() || batch->size() < Batch)
            break;
        // Reached only after a full batch without conflicts or a chain problem. 1200 events go as
        // 500, 500 and 200, and the short batch ends the loop; with exactly 1000 this read comes
        // back empty and the loop condition ends it.
        batch = local.unsent(Batch);
        chainProblem = local.unsentProblem();
        if (!batch) {
            localFailed(local);
            break;
        }
    }
    // Conflicts and a broken chain are not in outcome.problem yet, so they do not hold back the
    // register copy. If the copy itself fails, that failure is the one reported.
    if (outcome.problem == Problem::None && m_server.isOpen())
        copyRegister(&outcome);
    if (outcome.problem == Problem::None && !conflicts.isEmpty()) {
        outcome.problem = Problem::Conflict;
        outcome.conflicts = int(conflicts.size());
        outcome.message = QStringLiteral("сервер журнала %1: %2; такие события не отправлены "
                                         "(vilan8-cli records --verify)")
                                  .arg(m_server.location(), conflicts.join(QStringLiteral("; ")));
    } else if (outcome.problem == Problem::None && !chainProblem.isEmpty()) {
        outcome.problem = Problem::ChainBroken;
        outcome.message = chainProblem;
    }
    done();
}

// The events are fetched before the local file is opened, so a slow answer does not keep the file
// open.
void RecordSync::copyRegister(RecordSyncOutcome *outcome) {
    RecordFilter standards;
    standards.kind = RecordKind::Standard;
    const auto events = m_server.list(standards, 0);
    if (!events) {
        outcome->problem = problemOf(m_server.failure());
        outcome->message = recordServerMessage(m_server) +
                           QStringLiteral("; копия реестра эталонов не обновлена");
        m_server.close();
        return;
    }
    RecordStore local;
    if (!openLocal(local, outcome))
        return;
    if (!local.keepRegisterCopy(*events)) {
        outcome->problem = Problem::Local;
        outcome->message = QStringLiteral("журнал %1: копия реестра эталонов не обновлена: %2")
                                   .arg(m_localFile, local.errorText());
    }
}

// m_benchCodeChecked holds the last code settled, so the server is asked again only when the bench
// file has a different one; closing the connection does not reset it. An unanswered question or a
// failed replacement leaves it unchanged, and the next sending tries again.
void RecordSync::checkBenchCode(RecordStore &server, RecordSyncOutcome *outcome) {
    const QString path = BenchNumbers::fileBeside(m_localFile);
    if (!QFileInfo::exists(path))
        return; // no number given yet: nothing to check
    BenchNumbers numbers(path);
    const auto bench = numbers.bench();
    if (!bench || bench->code == m_benchCodeChecked)
        return;
    const auto taken = server.benchCodeTakenByAnother(bench->code, bench->id);
    if (!taken)
        return; // asked again at the next sending
    if (*taken) {
        QString why;
        const auto fresh = numbers.replaceCode(&why);
        outcome->benchCodeReplaced =
                fresh ? QStringLiteral("Код стенда %1 уже есть в журнале на сервере у другого "
                                       "стенда; новым протоколам этого стенда выдан код %2")
                                .arg(bench->code, fresh->code)
                      : QStringLiteral("Код стенда %1 уже есть в журнале на сервере у другого "
                                       "стенда, а новый не выдан: %2")
                                .arg(bench->code, why);
        if (!fresh)
            return;
        m_benchCodeChecked = fresh->code;
        return;
    }
    m_benchCodeChecked = bench->code;
}

// A view reads: the file is opened to read only, and a missing one has
// nothing of this bench's to show.
void RecordSync::fetchPage(int request, const RecordFilter &filter,
                           const std::optional<RecordStore::Cursor> &after, int limit) {
    const bool journal = QFileInfo::exists(m_localFile);
    Problem problem = Problem::None;
    QString message;
    RecordStore *remote = server(&problem, &message);
    RecordPage page = RecordStore::readSteadily([&](RecordStore &local) {
        if (journal && !local.openFileToRead(m_localFile)) {
            RecordPage failed;
            failed.failed = true;
            failed.problem =
                    QStringLiteral("журнал %1: %2").arg(m_localFile, local.errorText());
            return failed;
        }
        return listPage(journal ? &local : nullptr, remote, filter, limit, after);
    });
    // The page already says why the local file failed; the connection's message below must not
    // replace that.
    if (page.failed) {
        emit pageFetched(request, page);
        return;
    }
    // When the server was not reached, listPage got no server and knows of no problem, so the
    // connection's message is put in here. With no address set the local page needs no
    // explanation.
    if (m_address && !remote)
        page.problem = message;
    else if (remote && !page.fromServer)
        m_server.close(); // it failed mid-way; opened again next time
    emit pageFetched(request, page);
}

// Runs without a server as well: remote is then nullptr, and message, empty when no address is
// set, goes along with it into the report.
void RecordSync::verifyNow() {
    Problem problem = Problem::None;
    QString message;
    RecordStore *remote = server(&problem, &message);
    JournalVerification report = RecordStore::readSteadily([&](RecordStore &local) {
        if (!local.openFileToRead(m_localFile))
            return JournalVerify::unreadable(local);
        return JournalVerify::verify(local, remote, message);
    });
    if (remote && !report.serverChecked)
        m_server.close(); // it failed mid-way; opened again next time
    emit verified(report);
}
