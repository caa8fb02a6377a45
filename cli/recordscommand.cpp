/*
 * Runs one journal request from the command line and turns its outcome into an exit status.
 * Results go to out and complaints to err, and results are flushed before a complaint that follows
 * them, so the two keep their order on a terminal. Calls on Records that may wait for a shared
 * server run in a worker thread under a deadline, while sending uses its own pair of start and
 * wait. When the deadline passes, the process ends on the spot instead of returning, because the
 * blocked call may still be using objects of the frames above it.
 */
#include "cli/recordscommand.h"

#include "cli/unitrun.h"
#include "journal/records.h"
#include "platform/process.h"

#include <QEventLoop>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <optional>

namespace {

// Ends the process for a server that did not answer in time: what was not
// done is said, and a call blocked on it is left as it is.
[[noreturn]] void serverDidNotAnswer(Records &records, const QString &notDone, QTextStream &out,
                                     QTextStream &err) {
    err << "vilan8-cli: "
        << QStringLiteral("сервер журнала %1 не ответил за %2 с; %3")
                    .arg(records.serverShown(), QString::number(records.serverWaitMs() / 1000),
                         notDone)
        << Qt::endl;
    // A QTextStream keeps text in its own buffer, so both are emptied by hand before the process
    // goes.
    out.flush();
    err.flush();
    exitAtOnce(ExitRecords);
}

// An action that speaks to the server runs beside the event loop, which
// waits for it at most the server's connect and statement time-outs: a
// server that is up but silent ends no call by itself.
template <typename Action>
auto withinServerWait(Records &records, const QString &notDone, QTextStream &out, QTextStream &err,
                      Action action) -> decltype(action()) {
    // With no shared server there is nothing to time out on, so the action runs right here,
    // without a thread.
    if (!records.isShared())
        return action();
    // The worker writes into this local and calls action by reference. That holds because this
    // function leaves in two ways: after the thread has ended, or by ending the process. A plain
    // return on time-out would leave the worker with dangling references.
    std::optional<decltype(action())> result;
    QThread *thread = QThread::create([&result, &action] { result = action(); });
    QEventLoop loop;
    // The signal comes from the worker thread and the loop lives in this one, so quit is queued.
    // An action that ends before exec() begins still stops the loop, as the queued call is
    // delivered once the loop runs.
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    // The loop is the timer's context object: if the action ends first, the loop is destroyed on
    // return and the pending shot goes with it.
    QTimer::singleShot(records.serverWaitMs(), &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    // Both the answer and the timer end the loop the same way, so the thread itself is asked which
    // it was. An answer that arrives right at the deadline still counts.
    if (!thread->isFinished())
        serverDidNotAnswer(records, notDone, out, err);
    // Joined before the delete, since destroying a QThread that is still running aborts the
    // program.
    thread->wait();
    delete thread;
    return std::move(*result);
}

QString orDash(const QString &text) {
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// One event as one line, fields two spaces apart. Empty serial, bench and operator become a dash
// so that a missing value stays visible between the separators; the message comes last and is left
// out when empty.
QString lineOf(const RecordEvent &e) {
    QStringList fields{e.time.toString(Qt::ISODate),
                       e.kind,
                       e.result,
                       e.port,
                       QStringLiteral("№ ") + orDash(e.serial),
                       orDash(e.bench),
                       orDash(e.operatorName)};
    // Line breaks in the message become spaces, "a\nb" giving "a b", or one event would spread
    // over several lines. The copy is needed because replace() changes the string in place and the
    // event is const.
    if (!e.message.isEmpty())
        fields.append(QString(e.message).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    const QString line = fields.join(QStringLiteral("  "));
    return e.cameThroughWaiting() ? QStringLiteral("[из файла ожидающих событий] ") + line : line;
}

// --sync and --migrate need a server.
bool noServer(Records &records, QTextStream &err) {
    // True means the caller must stop; both callers then return ExitUsage. A problem with the
    // address is told in place of the text that no server is set.
    if (records.isShared())
        return false;
    if (!records.addressProblem().isEmpty())
        err << "vilan8-cli: " << records.addressProblem() << Qt::endl;
    else
        err << "vilan8-cli: сервер журнала не задан ([Records] Database в файле настроек или "
               "--records URL)"
            << Qt::endl;
    err << "Справка: vilan8-cli --help" << Qt::endl;
    return true;
}

int sync(Records &records, QTextStream &out, QTextStream &err) {
    if (noServer(records, err))
        return ExitUsage;
    // Only starts the sending; the wait below must succeed before lastOutcome() is read, or the
    // outcome would not be that of this run.
    records.sync(true);
    if (!records.waitForSync(records.serverWaitMs())) {
        // The sending is blocked on a server that stopped answering: the
        // events stay in this bench's journal.
        serverDidNotAnswer(records,
                           QStringLiteral("ждут отправки: %1").arg(qMax(0, records.pendingCount())),
                           out, err);
    }
    const RecordSyncOutcome outcome = records.lastOutcome();
    // Printed before the outcome is judged, so a sending that failed partway still reports what
    // went through. The count of waiting events in the complaint is held at zero or above: -1 is
    // shown as 0.
    out << QStringLiteral("Отправлено записей: %1").arg(outcome.sent) << Qt::endl;
    if (outcome.problem != RecordSyncOutcome::Problem::None) {
        err << "vilan8-cli: " << outcome.message
            << QStringLiteral("; ждут отправки: %1").arg(qMax(0, records.pendingCount()))
            << Qt::endl;
        return ExitRecords;
    }
    return ExitDone;
}

// Prints the report from the local file outwards: chain, head, waiting events, server, then
// warnings and problems. A journal that cannot be read stops the report early with ExitRecords,
// before any verdict is printed.
int verify(Records &records, QTextStream &out, QTextStream &err) {
    const JournalVerification report =
            withinServerWait(records, QStringLiteral("журнал не проверен"), out, err,
                             [&records] { return records.verify(); });
    out << QStringLiteral("Журнал %1").arg(records.localFile()) << Qt::endl;
    if (!report.unreadable.isEmpty()) {
        out.flush();
        err << "vilan8-cli: " << report.unreadable << "; журнал не проверен" << Qt::endl;
        return ExitRecords;
    }
    if (!report.journalId.isEmpty())
        out << QStringLiteral("Цепочка: %1; событий в ней %2, до неё (запечатано) %3")
                        .arg(report.journalId)
                        .arg(report.chained)
                        .arg(report.unchained)
            << Qt::endl;
    // A file that did not open has no head to show.
    if (report.fileOpened)
        out << (report.headSequence > 0 ? QStringLiteral("Голова цепочки: № %1 %2")
                                                  .arg(report.headSequence)
                                                  .arg(report.headHash)
                                        : QStringLiteral("Голова цепочки: событий ещё нет"))
            << Qt::endl;
    if (report.fromWaiting > 0)
        out << QStringLiteral("Из файла ожидающих событий взято в журнал: %1; первое — %2")
                        .arg(report.fromWaiting)
                        .arg(report.firstFromWaiting)
            << Qt::endl;
    for (const QString &note : report.notes)
        out << note << Qt::endl;
    if (report.serverChecked) {
        out << QStringLiteral("Сервер %1: событий в цепочках %2")
                        .arg(records.serverShown())
                        .arg(report.serverEvents)
            << Qt::endl;
        if (report.serverFromWaiting > 0)
            out << QStringLiteral("На сервере из файлов ожидающих событий: %1; первое — %2")
                            .arg(report.serverFromWaiting)
                            .arg(report.serverFirstFromWaiting)
                << Qt::endl;
    }
    // Warnings and problems are only printed here. The verdict and the exit status come from
    // report.intact, so a warning by itself does not change either.
    for (const QString &warning : report.warnings)
        out << QStringLiteral("ПРЕДУПРЕЖДЕНИЕ: ") << warning << Qt::endl;
    for (const QString &problem : report.problems)
        out << QStringLiteral("НАРУШЕНИЕ: ") << problem << Qt::endl;
    out << (report.intact ? QStringLiteral("Журнал цел") : QStringLiteral("Журнал нарушен"))
        << Qt::endl;
    out.flush();
    if (!report.serverProblem.isEmpty()) {
        err << "vilan8-cli: " << report.serverProblem << "; сервер не проверен" << Qt::endl;
        // A found break outweighs an unchecked server. Intact with a server problem gives
        // ExitRecords, as the check is incomplete; broken with the same server problem falls
        // through to ExitVerify.
        if (report.intact)
            return ExitRecords;
    }
    return report.intact ? ExitDone : ExitVerify;
}

int verifyFile(Records &records, const QString &path, QTextStream &out, QTextStream &err) {
    const Records::IssuedFile found =
            withinServerWait(records, QStringLiteral("файл не проверен"), out, err,
                             [&records, &path] { return records.findIssued(path); });
    if (!found.problem.isEmpty()) {
        err << "vilan8-cli: " << found.problem << Qt::endl;
        // A file that cannot be read is treated as a wrong argument, with the help hint and
        // ExitUsage; other problems are the journal's and give ExitRecords.
        if (!found.fileUnreadable)
            return ExitRecords;
        err << "Справка: vilan8-cli --help" << Qt::endl;
        return ExitUsage;
    }
    // Both values go into one arg() call, which fills the places in a single pass. With chained
    // calls, a path containing "%2" would have the hash put inside it.
    out << QStringLiteral("Файл %1, SHA-256 %2").arg(path, found.sha256) << Qt::endl;
    for (const RecordEvent &e : found.protocols) {
        const QJsonObject &d = e.details;
        // The dash given to toString() stands in for a detail that is missing or not a string; an
        // empty string stays empty. The version falls back first to the event's own programVersion
        // and then to the dash.
        out << QStringLiteral("Выданный протокол № %1: проверка %2, %3, прибор № %4, стенд %5, "
                              "оператор %6, поверитель %7, версия программы %8")
                        .arg(d.value(QStringLiteral("number")).toString(QStringLiteral("-")),
                             d.value(QStringLiteral("check")).toString(QStringLiteral("-")),
                             recordLocalTimeText(e.time), orDash(e.serial), orDash(e.bench),
                             orDash(e.operatorName), orDash(e.verifier),
                             d.value(QStringLiteral("version")).toString(orDash(e.programVersion)))
            << Qt::endl;
        if (e.cameThroughWaiting())
            out << QStringLiteral("  Это событие взято в журнал из файла ожидающих событий (%1): "
                                  "программа не отличает такую строку от подложенной в тот файл")
                            .arg(waitingText(e))
                << Qt::endl;
        // A superseded issue names the one that replaced it.
        if (const auto it = found.replaced.constFind(e.id); it != found.replaced.cend()) {
            // Names an issue by its file, or by its printer when there is no file entry. A missing
            // revision reads as 0.
            const auto issue = [](const RecordEvent &r) {
                const QJsonObject &rd = r.details;
                return QStringLiteral("Изм. %1, выдан %2 (%3)")
                        .arg(rd.value(QStringLiteral("revision")).toInt())
                        .arg(recordLocalTimeText(r.time),
                             rd.value(QStringLiteral("file"))
                                     .toString(rd.value(QStringLiteral("printer")).toString()));
            };
            QString line = QStringLiteral("  Заменён: протокол № %1, %2")
                                   .arg(it->next.details.value(QStringLiteral("number")).toString(),
                                        issue(it->next));
            const QString reason = it->next.details.value(QStringLiteral("revisionReason")).toString();
            if (!reason.isEmpty())
                line += QStringLiteral("; причина: %1").arg(reason);
            // next is the direct replacement and newest the latest one. If issue 1 was replaced by
            // 2 and 2 by 3, issue 1 names both 2 and 3; when the ids are equal the second mention
            // is dropped.
            if (it->newest.id != it->next.id)
                line += QStringLiteral("; последний - %1").arg(issue(it->newest));
            out << line << Qt::endl;
        }
    }
    if (found.protocols.isEmpty())
        out << QStringLiteral("Такого файла журнал не выдавал: это не выданный протокол или он "
                              "изменён")
            << Qt::endl;
    out.flush();
    if (!found.serverProblem.isEmpty()) {
        err << "vilan8-cli: " << found.serverProblem << "; проверены записи этого компьютера"
            << Qt::endl;
        // Finding nothing proves little when the server was not asked in full, so that is
        // ExitRecords and not the ExitVerify below. A protocol that was found gives ExitDone even
        // with a server problem, since the match already settles the question.
        if (found.protocols.isEmpty())
            return ExitRecords;
    }
    return found.protocols.isEmpty() ? ExitVerify : ExitDone;
}

int migrate(Records &records, QTextStream &out, QTextStream &err) {
    if (noServer(records, err))
        return ExitUsage;
    // After a time-out the server may or may not have finished the change, hence the wording that
    // the update is not confirmed rather than that it failed.
    const auto problem =
            withinServerWait(records, QStringLiteral("обновление схемы не подтверждено"), out, err,
                             [&records] { return records.migrateServer(); });
    if (problem) {
        err << "vilan8-cli: " << *problem << Qt::endl;
        return ExitRecords;
    }
    out << QStringLiteral("Схема сервера журнала %1 обновлена до версии %2")
                    .arg(records.serverShown())
                    .arg(RecordStore::SchemaVersion)
        << Qt::endl;
    return ExitDone;
}

} // namespace

int runRecords(const RecordsRequest &request, Records &records, QTextStream &out,
               QTextStream &err) {
    switch (request.action) {
    case RecordsRequest::Action::Sync:
        return sync(records, out, err);
    case RecordsRequest::Action::Verify:
        return verify(records, out, err);
    case RecordsRequest::Action::VerifyFile:
        return verifyFile(records, request.file, out, err);
    case RecordsRequest::Action::Migrate:
        return migrate(records, out, err);
    // Listing leaves the switch and is done by the rest of the function; the other actions have
    // returned by then.
    case RecordsRequest::Action::List:
        break;
    }

    RecordPage page =
            withinServerWait(records, QStringLiteral("записи не показаны"), out, err,
                             [&records, &request] { return records.listAll(request.filter); });
    // A journal that cannot be read lists nothing of its own; the events
    // waiting to go into it are still shown.
    if (page.failed)
        page.events.clear();
    // Events not yet in the journal come first: they are the newest.
    switch (request.format) {
    case RecordsRequest::Format::Lines:
        for (const RecordEvent &e : page.waiting)
            out << QStringLiteral("[ждёт записи в журнал] ") << lineOf(e) << '\n';
        for (const RecordEvent &e : page.events)
            out << lineOf(e) << '\n';
        break;
    case RecordsRequest::Format::Json: {
        // One event a line.
        QList<QByteArray> lines;
        // Drops the closing brace and adds one more member: {"a":1} becomes
        // {"a":1,"waiting":true}. This relies on toJsonLine() ending exactly in that brace, with
        // no line break after it, and on the object having at least one member.
        for (const RecordEvent &e : page.waiting)
            lines.append(e.toJsonLine().chopped(1) + ",\"waiting\":true}");
        for (const RecordEvent &e : page.events)
            lines.append(e.toJsonLine());
        out << '[';
        // The separator goes before each element, so no comma trails. With no events the output is
        // "[" followed by "\n]", still a valid empty array.
        for (qsizetype i = 0; i < lines.size(); ++i)
            out << (i == 0 ? "\n" : ",\n") << QString::fromUtf8(lines.at(i));
        out << "\n]\n";
        break;
    }
    case RecordsRequest::Format::Csv:
        // Both lists go through one call, so they form a single table with the waiting events on
        // top.
        out << QString::fromUtf8(recordsCsv(page.waiting + page.events));
        break;
    }
    out.flush();
    // Checked after the listing, so whatever could be read is already out. The status is still
    // ExitRecords, which tells a script that the list is not complete.
    if (page.failed) {
        err << "vilan8-cli: " << page.problem
            << (page.waiting.isEmpty() ? QString()
                                       : QStringLiteral("; показаны только события, ждущие "
                                                        "записи в журнал"))
            << Qt::endl;
        return ExitRecords;
    }
    if (!page.problem.isEmpty()) {
        // What was listed is this bench's alone.
        err << "vilan8-cli: " << page.problem << "; показаны записи только этого компьютера"
            << Qt::endl;
        return ExitRecords;
    }
    return ExitDone;
}
