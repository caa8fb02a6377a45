/*
 * Shows or changes the register of reference standards, which is rebuilt from journal events on
 * each run. Listing reads the local events and adds those the server holds now, in memory only. A
 * change first synchronises with the server, then derives one event from the register and records
 * it. In both, a silent server does not stop the work: the local copy serves. The answered flag
 * carries that fact up to runStandards, which then ends the process instead of returning, because
 * a call or a sending is still running.
 */
#include "cli/standardscommand.h"

#include "check/standardsregister.h"
#include "cli/unitrun.h"
#include "journal/records.h"
#include "platform/numbers.h"
#include "platform/process.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// The server's register into the bench's copy; false when the server did
// not answer in its time-outs (the sending is then left running). A server
// that cannot be reached is said, and the copy serves.
bool refresh(Records &records, QTextStream &err) {
    // Having no server counts as answered, so the caller returns normally and does not speak of a
    // change waiting to be sent.
    if (!records.isShared())
        return true;
    records.sync(true);
    if (!records.waitForSync(records.serverWaitMs())) {
        err << "vilan8-cli: "
            << QStringLiteral("сервер журнала %1 не ответил за %2 с; реестр эталонов - из копии "
                              "этого компьютера")
                        .arg(records.serverShown())
                        .arg(records.serverWaitMs() / 1000)
            << Qt::endl;
        return false;
    }
    const RecordSyncOutcome outcome = records.lastOutcome();
    // A sending that ended with a problem still returns true: nothing is left running, so the
    // process needs no abrupt end.
    if (outcome.problem != RecordSyncOutcome::Problem::None)
        err << "vilan8-cli: " << outcome.message
            << QStringLiteral("; реестр эталонов - из копии, взятой с сервера в последний раз")
            << Qt::endl;
    return true;
}

// Ends the process without waiting for a sending blocked on a silent server.
[[noreturn]] void leave(int status, QTextStream &out, QTextStream &err) {
    out.flush();
    err.flush();
    exitAtOnce(status);
}

QJsonArray jsonOf(const QList<ReferenceStandard> &versions) {
    QJsonArray array;
    for (const ReferenceStandard &s : versions)
        array.append(s.toJson());
    return array;
}

// Works in two passes, since no line can be padded until the widest cell of its column is known.
// An entry without heads gets no line.
void printTable(const StandardsRegister &reg, QTextStream &out) {
    QList<QStringList> rows{{QStringLiteral("id"), QStringLiteral("название"),
                             QStringLiteral("тип"), QStringLiteral("зав. №"),
                             QStringLiteral("свидетельство"), QStringLiteral("действует до"),
                             QStringLiteral("U (k = 2)"), QStringLiteral("измеритель"),
                             QStringLiteral("состояние"),
                             QStringLiteral("свидетельство: дата, k, дрейф")}};
    for (const StandardsRegister::Entry &entry : reg.entries()) {
        // Each head of a conflict on a line of its own.
        for (const ReferenceStandard &s : entry.heads)
            rows.append({StandardsRegister::shortId(entry.id), s.name, s.type, s.serial,
                         s.certificate, s.validUntil.toString(Qt::ISODate),
                         StandardsRegister::uncertaintyText(s), StandardsRegister::meterText(s),
                         StandardsRegister::stateText(entry.state),
                         StandardsRegister::certificateText(s)});
    }
    // The heading row is always there, so first() is valid, and its length fixes the number of
    // columns. A data row with more cells than headings would index past the widths.
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList &row : std::as_const(rows))
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = qMax(widths[i], row.at(i).size());
    for (const QStringList &row : std::as_const(rows)) {
        QString line;
        // Cells are padded to the column's width plus two: with a widest cell of 8, "id" is filled
        // up to 10. The last cell is left as it is, so lines carry no trailing spaces.
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths[i] + 2) : row.at(i);
        out << line << '\n';
    }
}

// The server's register now, read beside the event loop for at most the
// server's time-outs; nothing when it did not answer in them (the call is
// left blocked, and the process leaves without waiting for it).
std::optional<Records::ServerStandards> askServer(Records &records) {
    // Shared with the worker by value, because on a time-out this function returns while the
    // worker still runs and may write its answer later. A local result would be gone by then.
    // records is held by reference and must outlive the thread, which is why the caller has to end
    // the process after an empty return.
    auto found = std::make_shared<Records::ServerStandards>();
    QThread *thread = QThread::create([&records, found] { *found = records.serverStandards(); });
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(records.serverWaitMs(), &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    // The thread object is left undeleted here on purpose: deleting a running QThread aborts the
    // program.
    if (!thread->isFinished())
        return std::nullopt;
    thread->wait();
    delete thread;
    return *found;
}

// Read only: this bench's events and its copy of the server's, and with a
// server the server's register as it is now. Nothing is sent or kept.
// answered: false when the server did not answer in its time-outs.
int list(const StandardsRequest &request, Records &records, bool *answered, QTextStream &out,
         QTextStream &err) {
    QString problem;
    // Local events are the base of the list, so failing to read them ends it before the server is
    // asked.
    auto events = records.standardEvents(&problem);
    if (!events) {
        err << "vilan8-cli: " << problem << Qt::endl;
        return ExitRecords;
    }
    if (records.isShared()) {
        const auto server = askServer(records);
        // Sets answered to false and never to true, so the caller must start it as true. An answer
        // without events is different: the server call has ended, so the complaint is printed and
        // the flag stays.
        if (!server) {
            *answered = false;
            err << "vilan8-cli: "
                << QStringLiteral("сервер журнала %1 не ответил за %2 с; реестр эталонов - из "
                                  "копии этого компьютера")
                            .arg(records.serverShown())
                            .arg(records.serverWaitMs() / 1000)
                << Qt::endl;
        } else if (!server->events) {
            err << "vilan8-cli: " << server->problem
                << QStringLiteral("; реестр эталонов - из копии, взятой с сервера в последний "
                                  "раз")
                << Qt::endl;
        } else {
            // Merges by event id so that what the copy already holds is not taken twice. With A
            // and B here and B and C on the server, the register is built from A, B and C.
            QSet<QUuid> known;
            for (const RecordEvent &e : std::as_const(*events))
                known.insert(e.id);
            for (const RecordEvent &e : *server->events)
                if (!known.contains(e.id))
                    events->append(e);
        }
    }
    const StandardsRegister reg = StandardsRegister::fromEvents(*events);
    // Problems in the register are told but do not alter the exit status; the entries are printed
    // all the same.
    for (const QString &p : reg.problems())
        err << "vilan8-cli: " << p << Qt::endl;
    // JSON gives the full id and all versions of an entry, while the table has the short id and
    // the heads alone.
    if (request.json) {
        QJsonArray entries;
        for (const StandardsRegister::Entry &entry : reg.entries())
            entries.append(QJsonObject{
                    {QStringLiteral("id"), entry.id.toString(QUuid::WithoutBraces)},
                    {QStringLiteral("state"), StandardsRegister::stateText(entry.state)},
                    {QStringLiteral("heads"), jsonOf(entry.heads)},
                    {QStringLiteral("versions"), jsonOf(entry.versions)}});
        out << QString::fromUtf8(
                plainJsonNumbers(QJsonDocument(entries).toJson(QJsonDocument::Indented)));
    } else {
        printTable(reg, out);
    }
    return ExitDone;
}

// answered: the server took part (else the change waits to be sent).
int change(const StandardsRequest &request, Records &records, bool answered, QTextStream &out,
           QTextStream &err) {
    QString problem;
    // Read after the refresh in runStandards, so the new event is built on what that brought in.
    const auto events = records.standardEvents(&problem);
    if (!events) {
        err << "vilan8-cli: " << problem << "; реестр не изменён" << Qt::endl;
        return ExitRecords;
    }
    const StandardsRegister reg = StandardsRegister::fromEvents(*events);
    QString why;
    std::optional<RecordEvent> event;
    // Retiring is tested first, then a non-empty replaces means a new version of an existing
    // standard, and what remains is a new one. Adding is static: it looks at the given fields and
    // not at the register.
    if (request.action == StandardsRequest::Action::Retire)
        event = reg.retireEvent(request.id, &why);
    else if (!request.replaces.isEmpty())
        event = reg.versionEvent(request.replaces, request.fields, &why);
    else
        event = StandardsRegister::addEvent(request.fields, &why);
    // The request was refused before anything was recorded, so this is a usage error with the
    // reason in why.
    if (!event) {
        err << "vilan8-cli: " << why << "; реестр не изменён" << Qt::endl
            << "Справка: vilan8-cli --help" << Qt::endl;
        return ExitUsage;
    }
    const auto failed = StandardsRegister::record(records, *event);
    if (failed) {
        err << "vilan8-cli: " << *failed << Qt::endl;
        return ExitRecords;
    }
    // The id is taken from the event and not from the request, as a newly added standard is
    // described by its fields alone. If the details do not parse, a null id is shown.
    const auto standard = ReferenceStandard::fromJson(
            event->details.value(QStringLiteral("standard")).toObject());
    out << event->message
        << QStringLiteral(" (id %1)")
                    .arg(StandardsRegister::shortId(standard ? standard->id : QUuid()))
        << Qt::endl;
    // The change is already recorded on this bench, so an unanswered server adds a notice but
    // keeps ExitDone.
    if (!answered)
        err << "vilan8-cli: " << QStringLiteral("журнал: изменение ждёт отправки на сервер")
            << Qt::endl;
    return ExitDone;
}

} // namespace

int runStandards(const StandardsRequest &request, Records &records, QTextStream &out,
                 QTextStream &err) {
    bool answered = true;
    int status = ExitDone;
    if (request.action == StandardsRequest::Action::List) {
        status = list(request, records, &answered, out, err);
    } else {
        // Must come before the change, which reads the events this may have brought. Its result
        // decides both the notice in change() and how the process ends.
        answered = refresh(records, err);
        status = change(request, records, answered, out, err);
    }
    // The status is kept, whatever it is; only the way out differs, as a normal return could end
    // up waiting for the blocked call.
    if (!answered)
        leave(status, out, err);
    return status;
}
