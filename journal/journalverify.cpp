#include "journal/journalverify.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <optional>

#include "journal/recordsync.h"

namespace {

QString shortId(const QUuid &id) {
    return id.toString(QUuid::WithoutBraces);
}

QString eventName(const RecordEvent &e) {
    return e.sequence > 0 ? QStringLiteral("событие № %1 (%2)").arg(e.sequence).arg(shortId(e.id))
                          : QStringLiteral("событие %1").arg(shortId(e.id));
}

// One chain, an event at a time in sequence order: numbered from 1 without
// a gap, each linked to the hash before it and matching its own. prefix
// names the copy.
class ChainWalk {
public:
    ChainWalk(const QString &prefix, JournalVerification &report)
        : m_prefix(prefix), m_report(report) {}

    void add(const StoredEvent &row) {
        const RecordEvent &e = row.event;
        if (e.sequence > m_expected)
            m_report.fail(m_prefix +
                          (e.sequence == m_expected + 1
                                   ? QStringLiteral("нет события № %1 (удалено)").arg(m_expected)
                                   : QStringLiteral("нет событий № %1–%2 (удалены)")
                                             .arg(m_expected)
                                             .arg(e.sequence - 1)));
        if (e.previousHash != m_previous)
            m_report.fail(m_prefix + QStringLiteral("%1: цепочка прервана перед ним (событие "
                                                    "перед ним удалено, вставлено или "
                                                    "переставлено)")
                                             .arg(eventName(e)));
        if (chainHash(e.previousHash, row.texts) != e.hash)
            m_report.fail(
                    m_prefix +
                    QStringLiteral("%1 изменено: не совпадает со своим хешем").arg(eventName(e)));
        m_expected = e.sequence + 1;
        m_previous = e.hash;
        m_last = e.sequence;
    }
    qint64 last() const { return m_last; }
    QString head() const { return m_previous; }

private:
    QString m_prefix;
    JournalVerification &m_report;
    qint64 m_expected = 1;
    qint64 m_last = 0;
    QString m_previous = QStringLiteral("");
};

// What verifyServer keeps of a file's event: enough to compare it.
struct Kept {
    QByteArray digest; // of its texts
    bool sent = false;
    qint64 sequence = 0;
    std::optional<StoredEvent> imported; // the CSV record's: compared by its line
};

QByteArray digestOf(const QStringList &texts) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &text : texts) {
        const QByteArray bytes = text.toUtf8();
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    }
    return hash.result();
}

QString lostText(const QJsonValue &lost) {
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

JournalVerification unreadable(const RecordStore &local) {
    JournalVerification report;
    const QString path = QDir::toNativeSeparators(local.location());
    if (local.failure() == RecordStore::Failure::Corrupt && !local.notDatabase())
        report.fail(QStringLiteral("журнал %1 не открывается: %2").arg(path, local.errorText()));
    else {
        report.intact = false;
        report.unreadable =
                QStringLiteral("журнал %1 не читается: %2").arg(path, local.errorText());
    }
    return report;
}

void verifyLocal(RecordStore &local, JournalVerification &report) {
    report.fileOpened = true;
    report.journalId = local.journalId();
    ChainWalk chain(QString(), report);
    std::optional<QJsonObject> seal;
    const bool chainRead = local.visitStored(true, QString(), [&](const StoredEvent &row) {
        const RecordEvent &e = row.event;
        ++report.chained;
        if (e.journalId != report.journalId) {
            report.fail(QStringLiteral("%1 из другого журнала (%2) вставлено в файл")
                                .arg(eventName(e), e.journalId));
            return true;
        }
        chain.add(row);
        if (e.kind != RecordKind::Journal)
            return true;
        if (e.details.contains(QStringLiteral("sealed")) && !seal)
            seal = e.details;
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
        return true;
    });
    // The events before chains: as many as sealed, and the same.
    SealHasher older;
    const bool olderRead =
            chainRead && local.visitStored(false, QString(), [&older](const StoredEvent &row) {
                older.add(row.texts.mid(2));
                return true;
            });
    const auto orphans = olderRead ? local.sentWithoutEvent() : std::nullopt;
    if (!orphans) {
        report.fail(QStringLiteral("журнал не читается: %1").arg(local.errorText()));
        return;
    }
    // Pages the events do not reach (an index, the sent marks) are SQLite's to check.
    if (local.damaged())
        report.fail(QStringLiteral("файл журнала повреждён: %1").arg(local.errorText()));
    report.headSequence = chain.last();
    report.headHash = chain.last() > 0 ? chain.head() : QString();
    report.unchained = older.count();
    if (older.count() > 0 || seal) {
        const int sealed = seal ? seal->value(QStringLiteral("sealed")).toInt() : 0;
        if (!seal)
            report.fail(QStringLiteral("%1 событий вне цепочки без печати: вставлены")
                                .arg(older.count()));
        else if (sealed != older.count() ||
                 seal->value(QStringLiteral("sealedHash")).toString() != older.result())
            report.fail(QStringLiteral("события до цепочки (запечатано %1, в файле %2) изменены, "
                                       "удалены или добавлены")
                                .arg(sealed)
                                .arg(older.count()));
    }
    if (!orphans->isEmpty())
        report.fail(QStringLiteral("события, отправленные на сервер, удалены из файла: %1")
                            .arg(orphans->join(QStringLiteral(", "))));
}

void verifyServer(RecordStore &local, RecordStore &server, JournalVerification &report) {
    const QString there = QStringLiteral("сервер: ");
    QHash<QUuid, Kept> mine;
    QList<QUuid> order;
    const auto keep = [&](const StoredEvent &row) {
        Kept kept{digestOf(row.texts), row.sent, row.event.sequence, std::nullopt};
        if (row.event.details.contains(QStringLiteral("imported")))
            kept.imported = row;
        mine.insert(row.event.id, kept);
        order.append(row.event.id);
        return true;
    };
    if (!local.visitStored(true, QString(), keep) || !local.visitStored(false, QString(), keep)) {
        report.serverProblem = local.errorText();
        return;
    }
    auto name = [](const QUuid &id, const Kept &kept) {
        return kept.sequence > 0
                       ? QStringLiteral("событие № %1 (%2)").arg(kept.sequence).arg(shortId(id))
                       : QStringLiteral("событие %1").arg(shortId(id));
    };
    // The file's events, a chunk of ids at a time.
    QSet<QUuid> onServer;
    constexpr qsizetype chunk = 1000;
    for (qsizetype from = 0; from < order.size(); from += chunk) {
        const auto copies = server.storedByIds(order.mid(from, chunk));
        if (!copies) {
            report.serverProblem = recordServerMessage(server);
            return;
        }
        for (const StoredEvent &copy : *copies) {
            const Kept &kept = mine[copy.event.id];
            onServer.insert(copy.event.id);
            const bool same = kept.imported ? sameStoredEvent(copy, *kept.imported)
                                            : digestOf(copy.texts) == kept.digest;
            if (!same)
                report.fail(there + QStringLiteral("%1 на сервере не такое, как в файле")
                                            .arg(name(copy.event.id, kept)));
        }
    }
    for (const QUuid &id : std::as_const(order)) {
        const Kept &kept = mine[id];
        if (kept.sent && !onServer.contains(id))
            report.fail(there + QStringLiteral("%1 отправлено, но на сервере его нет (удалено "
                                               "там)")
                                        .arg(name(id, kept)));
    }

    // Every chain the server holds, this file's among them, a journal after
    // another in sequence order.
    QList<qint64> missing;
    QString journal;
    std::optional<ChainWalk> walk;
    const bool read = server.visitStored(true, QString(), [&](const StoredEvent &row) {
        ++report.serverEvents;
        if (!walk || row.event.journalId != journal) {
            journal = row.event.journalId;
            walk.emplace(there + QStringLiteral("журнал %1: ").arg(journal), report);
        }
        walk->add(row);
        if (journal == report.journalId && !mine.contains(row.event.id))
            missing.append(row.event.sequence);
        return true;
    });
    if (!read) {
        report.serverProblem = recordServerMessage(server);
        return;
    }
    report.serverChecked = true;
    if (!missing.isEmpty())
        report.fail(QStringLiteral("в файле нет событий этого журнала, которые есть на сервере: "
                                   "№ %1–%2 (%3); они удалены из файла")
                            .arg(missing.first())
                            .arg(missing.last())
                            .arg(missing.size()));
}

JournalVerification verify(RecordStore &local, RecordStore *server, const QString &serverProblem) {
    JournalVerification report;
    verifyLocal(local, report);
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
    if (!hash.addData(&file)) {
        *why = file.errorString();
        return std::nullopt;
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace JournalVerify
