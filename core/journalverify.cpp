/*
 * Looks for altered, missing or inserted journal events and gathers the findings in one report.
 * verifyLocal() tests the file's own hash chain, the seal over the events outside it and the
 * events marked as sent; verifyServer() compares the file with the server's copies and walks each
 * chain held there. A finding does not stop the work, but a store that cannot be read ends its
 * half. verifyServer() uses the journalId that verifyLocal() puts in the report, so verify() must
 * keep their order. fileSha256() stands apart and hashes a whole file.
 */
#include "core/journalverify.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QSet>

#include "core/recordsync.h"

namespace {

QString shortId(const QUuid &id) {
    return id.toString(QUuid::WithoutBraces);
}

QString eventName(const RecordEvent &e) {
    return e.sequence > 0 ? QStringLiteral("событие № %1 (%2)").arg(e.sequence).arg(shortId(e.id))
                          : QStringLiteral("событие %1").arg(shortId(e.id));
}

// One chain, in sequence order: numbered from 1 without a gap, each linked
// to the hash before it and matching its own. prefix names the copy.
void walkChain(const QList<StoredEvent> &rows, const QString &prefix, JournalVerification &report,
               bool headOfReport) {
    qint64 expected = 1;
    QString previous = QStringLiteral("");
    for (const StoredEvent &row : rows) {
        const RecordEvent &e = row.event;
        // For events 1, 2, 5 the walk expects 3 on reaching 5 and reports 3–4 as missing; for 1, 3
        // it names 2 alone.
        if (e.sequence > expected)
            report.fail(prefix +
                        (e.sequence == expected + 1
                                 ? QStringLiteral("нет события № %1 (удалено)").arg(expected)
                                 : QStringLiteral("нет событий № %1–%2 (удалены)")
                                           .arg(expected)
                                           .arg(e.sequence - 1)));
        // The event after a gap normally fails here as well, because its previousHash belongs to
        // the absent event.
        if (e.previousHash != previous)
            report.fail(prefix + QStringLiteral("%1: цепочка прервана перед ним (событие перед "
                                                "ним удалено, вставлено или переставлено)")
                                         .arg(eventName(e)));
        // Recomputed from the event's own previousHash, not from the row before, so a broken link
        // and changed contents are reported separately.
        if (chainHash(e.previousHash, row.texts) != e.hash)
            report.fail(
                    prefix +
                    QStringLiteral("%1 изменено: не совпадает со своим хешем").arg(eventName(e)));
        // The walk goes on from the row as found, so one removed or altered event is not reported
        // again at every later row.
        expected = e.sequence + 1;
        previous = e.hash;
    }
    // Only the walk over the local file passes true; the server's chains must not replace the head
    // in the report.
    if (headOfReport && !rows.isEmpty()) {
        report.headSequence = rows.last().event.sequence;
        report.headHash = rows.last().event.hash;
    }
}

QString lostText(const QJsonValue &lost) {
    // A value that is not an array means the losses are unknown, which is kept apart from an empty
    // array, meaning none.
    if (!lost.isArray())
        return QStringLiteral("не известны (прежний файл не читается)");
    const QJsonArray ids = lost.toArray();
    if (ids.isEmpty())
        return QStringLiteral("нет");
    QStringList names;
    for (const QJsonValue &id : ids)
        names.append(id.toString());
    return QStringLiteral("%1 (%2)").arg(ids.size()).arg(names.join(QStringLiteral(", ")));
}

} // namespace

namespace JournalVerify {

void verifyLocal(RecordStore &local, JournalVerification &report) {
    report.journalId = local.journalId();
    // Each read is made only if the one before it succeeded. Testing orphans alone therefore
    // covers all three, and errorText() is read before another query is tried.
    const auto chained = local.stored(true);
    const auto unchained = chained ? local.stored(false) : std::nullopt;
    const auto orphans = unchained ? local.sentWithoutEvent() : std::nullopt;
    if (!orphans) {
        report.fail(QStringLiteral("журнал не читается: %1").arg(local.errorText()));
        return;
    }
    report.chained = int(chained->size());
    report.unchained = int(unchained->size());

    QList<StoredEvent> mine;
    // Events of another journal are reported and kept out of mine, where they would upset the
    // numbering and links of this chain.
    for (const StoredEvent &row : *chained) {
        if (row.event.journalId == report.journalId)
            mine.append(row);
        else
            report.fail(QStringLiteral("%1 из другого журнала (%2) вставлено в файл")
                                .arg(eventName(row.event), row.event.journalId));
    }
    walkChain(mine, QString(), report, true);

    // The events before chains: as many as sealed, and the same.
    std::optional<QJsonObject> seal;
    for (const StoredEvent &row : std::as_const(mine)) {
        const RecordEvent &e = row.event;
        if (e.kind != RecordKind::Journal)
            continue;
        // The first event with "sealed" is used; a later one cannot take its place.
        if (e.details.contains(QStringLiteral("sealed")) && !seal)
            seal = e.details;
        // A journal begun anew is explained in the notes and does not count as a failure.
        if (e.details.contains(QStringLiteral("previousFile")))
            report.notes.append(
                    QStringLiteral("Журнал начат заново %1: прежний файл %2 повреждён (его "
                                   "цепочка %3); его неотправленные события утеряны вместе с "
                                   "ним: %4")
                            .arg(recordLocalTimeText(e.time),
                                 e.details.value(QStringLiteral("previousFile")).toString(),
                                 e.details.value(QStringLiteral("previousJournal"))
                                         .toString(QStringLiteral("не известна")),
                                 lostText(e.details.value(QStringLiteral("lostUnsent")))));
    }
    // A seal is checked even when no unchained events are left, since that is what removing all of
    // them looks like.
    if (!unchained->isEmpty() || seal) {
        QList<QStringList> texts;
        // The rows must be cut just as they were when the seal was made, or an unchanged file
        // would not match it.
        for (const StoredEvent &row : *unchained)
            texts.append(row.texts.mid(2));
        // The 0 is only a filler: without a seal the first branch below is taken and the number is
        // not used.
        const int sealed = seal ? seal->value(QStringLiteral("sealed")).toInt() : 0;
        if (!seal)
            report.fail(QStringLiteral("%1 событий вне цепочки без печати: вставлены")
                                .arg(unchained->size()));
        else if (sealed != unchained->size() ||
                 seal->value(QStringLiteral("sealedHash")).toString() != sealHash(texts))
            report.fail(QStringLiteral("события до цепочки (запечатано %1, в файле %2) изменены, "
                                       "удалены или добавлены")
                                .arg(sealed)
                                .arg(unchained->size()));
    }
    if (!orphans->isEmpty())
        report.fail(QStringLiteral("события, отправленные на сервер, удалены из файла: %1")
                            .arg(orphans->join(QStringLiteral(", "))));
}

void verifyServer(RecordStore &local, RecordStore &server, JournalVerification &report) {
    const QString there = QStringLiteral("сервер: ");
    const auto chained = local.stored(true);
    const auto unchained = chained ? local.stored(false) : std::nullopt;
    // A store that cannot be read says nothing about the events themselves, so here and below the
    // reason goes to serverProblem, not to fail(), and serverChecked is not set.
    if (!unchained) {
        report.serverProblem = local.errorText();
        return;
    }
    const QList<StoredEvent> mine = *chained + *unchained;
    QList<QUuid> ids;
    for (const StoredEvent &row : mine)
        ids.append(row.event.id);
    const auto copies = server.storedByIds(ids);
    const auto serverChains = copies ? server.stored(true) : std::nullopt;
    if (!serverChains) {
        report.serverProblem = recordServerMessage(server);
        return;
    }
    report.serverChecked = true;
    report.serverEvents = int(serverChains->size());

    QHash<QUuid, StoredEvent> byId;
    for (const StoredEvent &row : *copies)
        byId.insert(row.event.id, row);
    for (const StoredEvent &row : mine) {
        const auto copy = byId.constFind(row.event.id);
        if (copy == byId.cend()) {
            // Absence from the server is a finding only for an event marked as sent; an unsent one
            // is passed over.
            if (row.sent)
                report.fail(there + QStringLiteral("%1 отправлено, но на сервере его нет (удалено "
                                                   "там)")
                                            .arg(eventName(row.event)));
            continue;
        }
        if (!sameStoredEvent(*copy, row))
            report.fail(there + QStringLiteral("%1 на сервере не такое, как в файле")
                                        .arg(eventName(row.event)));
    }

    // This file's chain as the server holds it, and every other bench's.
    QHash<QString, QList<StoredEvent>> journals;
    // Appending keeps the order in which the store returned the rows, and walkChain() needs that
    // to be the sequence order.
    for (const StoredEvent &row : *serverChains)
        journals[row.event.journalId].append(row);
    QSet<QUuid> inFile;
    for (const StoredEvent &row : mine)
        inFile.insert(row.event.id);
    QList<qint64> missing;
    // The reverse of the comparison above: events the server has and the file lacks. This finds
    // events cut from the end of the file, which walkChain() cannot notice because the shortened
    // chain is still whole.
    for (const StoredEvent &row : journals.value(report.journalId))
        if (!inFile.contains(row.event.id))
            missing.append(row.event.sequence);
    // The message gives the first and last number and the count, so missing events 4, 7 and 9 read
    // as № 4–9 (3), although others in between may be present.
    if (!missing.isEmpty())
        report.fail(QStringLiteral("в файле нет событий этого журнала, которые есть на сервере: "
                                   "№ %1–%2 (%3); они удалены из файла")
                            .arg(missing.first())
                            .arg(missing.last())
                            .arg(missing.size()));
    // QHash returns its keys in no fixed order; sorting them lists the findings by journal in the
    // same order on every run.
    QStringList names = journals.keys();
    names.sort();
    for (const QString &journal : std::as_const(names))
        walkChain(journals.value(journal), there + QStringLiteral("журнал %1: ").arg(journal),
                  report, false);
}

JournalVerification verify(RecordStore &local, RecordStore *server, const QString &serverProblem) {
    JournalVerification report;
    verifyLocal(local, report);
    // Without a server the caller's reason is passed on, so the report still says why this half
    // was left out.
    if (server)
        verifyServer(local, *server, report);
    else
        report.serverProblem = serverProblem;
    return report;
}

std::optional<QString> fileSha256(const QString &path, QString *why) {
    const QFileInfo info(path);
    if (!info.exists()) {
        *why = QStringLiteral("нет такого файла");
        return std::nullopt;
    }
    // A directory also exists, so it gets its own reason here and is not left to fail in open().
    if (!info.isFile()) {
        *why = QStringLiteral("это не обычный файл");
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData() reads the file to its end piece by piece, so a large file is not loaded whole.
    // When it returns false the reading failed, and no hash of a partial file is given out.
    if (!hash.addData(&file)) {
        *why = file.errorString();
        return std::nullopt;
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace JournalVerify
