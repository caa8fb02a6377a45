/*
 * Checks a journal file, and the server's copy of it when there is one, for events that were
 * changed, removed, inserted or reordered, and collects the findings in a JournalVerification.
 * verify() runs verifyLocal() first, because verifyServer() relies on the journal id and head
 * sequence that it puts in the report. Both feed chained events to a ChainWalk, which tests
 * numbering, links and hashes. The server pass also compares the two copies event by event and
 * looks at which logins sent which chains. A store that fails to read stops its pass, and the
 * findings made until then stay in the report.
 */
#include "journal/journalverify.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <optional>

#include "journal/recordsync.h"

namespace {

// The form without braces, used in the messages so that an event can be looked up by its id.
QString shortId(const QUuid &id) {
    return id.toString(QUuid::WithoutBraces);
}

QString eventName(const RecordEvent &e) {
    return e.sequence > 0 ? QStringLiteral("событие № %1 (%2)").arg(e.sequence).arg(shortId(e.id))
                          : QStringLiteral("событие %1").arg(shortId(e.id));
}

// A time this much earlier than the one before it in a chain is said.
constexpr qint64 kBackwardsMs = 60 * 1000;

// One chain, an event at a time in sequence order: numbered from 1 without
// a gap, each linked to the hash before it and matching its own. prefix
// names the copy. checkTimes: a time that runs backwards is warned of.
class ChainWalk {
public:
    // The report is held by reference and must outlive the walk. One walk serves one chain; a new
    // chain needs a new object, since the expected number and hash start afresh.
    ChainWalk(const QString &prefix, JournalVerification &report, bool checkTimes = true)
        : m_prefix(prefix), m_report(report), m_checkTimes(checkTimes) {}

    // Rows must come in sequence order. The number, the link to the row before and the row's own
    // hash are tested separately, so one removed event normally gives two findings: the gap, and
    // the broken link at the event after it.
    void add(const StoredEvent &row) {
        const RecordEvent &e = row.event;
        // With 4 expected, an event numbered 5 reports № 4 as missing, and one numbered 7 reports
        // № 4–6.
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
        // Computed from the event's own previousHash, not from m_previous, so a break before this
        // event does not also make its content look changed.
        if (chainHash(e.previousHash, row.texts) != e.hash)
            m_report.fail(
                    m_prefix +
                    QStringLiteral("%1 изменено: не совпадает со своим хешем").arg(eventName(e)));
        // The walk carries on from this event as it stands, whether or not it passed. One break is
        // then reported where it happens and not again at each later event.
        m_expected = e.sequence + 1;
        m_previous = e.hash;
        m_last = e.sequence;
        checkTime(e);
    }
    qint64 last() const { return m_last; }
    QString head() const { return m_previous; }

    // After the chain's last event: one line for the times that ran backwards.
    void finish() {
        // Does nothing if no time ran backwards. The count is cleared at the end, so a second call
        // adds no second warning.
        if (m_backwards == 0)
            return;
        QString line = m_prefix + m_firstBackwards;
        if (m_backwards > 1)
            line += QStringLiteral(" (таких событий в цепочке: %1)").arg(m_backwards);
        m_report.warnings.append(line);
        m_backwards = 0;
    }

private:
    // Compares an event's time with the last one that counted. Skipped events leave m_lastTime
    // alone, so a late arrival is neither warned of nor used as the mark for the next event.
    void checkTime(const RecordEvent &e) {
        // Late by their nature: brought in from the waiting file, or from
        // the CSV record that came before the journal.
        if (!m_checkTimes || e.cameThroughWaiting() ||
            e.details.contains(QStringLiteral("imported")))
            return;
        // msecsTo() is positive when this event is the earlier one. After 10:05:00, an event at
        // 10:03:00 is 120000 ms back and is reported as 2 minutes; one at 10:04:30 is within the
        // tolerance. The increment comes last in the condition, so it counts only real cases, and
        // the text is made for the first.
        if (m_lastTime.isValid() && e.time.msecsTo(m_lastTime) > kBackwardsMs && ++m_backwards == 1)
            m_firstBackwards = QStringLiteral("время идёт назад: %1 сделано в %2, на %3 мин "
                                              "раньше события перед ним (%4)")
                                       .arg(eventName(e), recordLocalTimeText(e.time))
                                       .arg(e.time.msecsTo(m_lastTime) / 60000)
                                       .arg(recordLocalTimeText(m_lastTime));
        // Moved even when the time went back, so a clock set back once counts as one event and not
        // as all those that follow.
        m_lastTime = e.time;
    }

    QString m_prefix;
    JournalVerification &m_report;
    bool m_checkTimes;
    qint64 m_expected = 1;
    qint64 m_last = 0;
    QString m_previous = QStringLiteral("");
    QDateTime m_lastTime;
    int m_backwards = 0;
    QString m_firstBackwards;
};

// The events that came through the file of waiting events: counted, the
// first named.
void countFromWaiting(const RecordEvent &e, int *count, QString *first) {
    if (!e.cameThroughWaiting())
        return;
    // The old count is tested, so the text is written for the first event and later ones only add
    // to the count.
    if ((*count)++ == 0)
        *first = QStringLiteral("%1 от %2: %3")
                         .arg(eventName(e), recordLocalTimeText(e.time), waitingText(e));
}

// What verifyServer keeps of a file's event: enough to compare it.
struct Kept {
    // The texts themselves are not kept for ordinary events, so a whole journal fits in memory as
    // digests; what needs the texts, such as the own-hash test, is worked out while the row is at
    // hand.
    QByteArray digest; // of its texts
    bool sent = false;
    qint64 sequence = 0;
    bool matchesOwnHash = true;          // chained: its texts still make its hash
    std::optional<StoredEvent> imported; // the CSV record's: compared by its line
};

// An event outside the chain has no hash to test and counts as matching.
bool matchesOwnHash(const StoredEvent &row) {
    return row.event.sequence <= 0 ||
           chainHash(row.event.previousHash, row.texts) == row.event.hash;
}

// Where the file's copy and the server's differ, which one changed: the one
// whose texts no longer make its own hash.
QString differenceText(const Kept &mine, const StoredEvent &theirs) {
    // The own-hash results of the two copies decide the wording. Only the server's failing points
    // to the server, only the file's failing to the file, and both failing to both. If both match
    // although the texts differ, a chain was recomputed, and the hashes alone cannot tell which.
    const bool serverMatches = matchesOwnHash(theirs);
    if (mine.sequence <= 0 && theirs.event.sequence <= 0)
        return QStringLiteral("на сервере не такое, как в файле");
    if (mine.matchesOwnHash && !serverMatches)
        return QStringLiteral("изменено на сервере: копия там не совпадает со своим хешем, в "
                              "файле прежнее");
    if (!mine.matchesOwnHash && serverMatches)
        return QStringLiteral("изменено в файле: копия на сервере прежняя и совпадает со своим "
                              "хешем");
    if (!mine.matchesOwnHash)
        return QStringLiteral("изменено и в файле, и на сервере: ни одна копия не совпадает со "
                              "своим хешем");
    return QStringLiteral("в файле и на сервере разное, и каждая копия совпадает со своим "
                          "хешем: одна из цепочек пересчитана после изменения (сверьте голову с "
                          "записанной при прошлой проверке)");
}

// Who sent each chain to the server, by its first event: a bench's chains
// come from one login, the one that sent its first chain.
struct ChainStart {
    QString journal;
    QString bench;
    QString login;
    QDateTime receivedAt;
};

// Looks only at the login of each chain's first event. It tells apart a login that writes under
// another bench's name, which is a failure, from shared or multiple logins, which are notes.
void compareBenchesWithLogins(const QList<ChainStart> &starts, JournalVerification &report) {
    QMap<QString, QList<ChainStart>> byBench;
    QMap<QString, QSet<QString>> benchesOfLogin;
    for (const ChainStart &start : starts) {
        // A chain with no recorded login says nothing about who sent it and is left out of both
        // maps.
        if (start.login.isEmpty())
            continue;
        byBench[start.bench].append(start);
        benchesOfLogin[start.login].insert(start.bench);
    }
    // With a single login for all benches the tests below could tell nothing apart, so one note
    // replaces them.
    if (benchesOfLogin.size() == 1 && byBench.size() > 1) {
        report.notes.append(QStringLiteral("Все стенды на сервере (%1) отправляют события под "
                                           "одним входом %2: сервер не подтверждает, с какого "
                                           "стенда событие (нужен свой вход каждому стенду)")
                                    .arg(byBench.size())
                                    .arg(benchesOfLogin.firstKey()));
        return;
    }
    // A login that sends for another bench as well is that bench's: a chain
    // under this bench's name from it is one bench's login writing as another.
    // Two logins of one bench name and nothing else (two journals on one
    // computer) is said, not taken for that.
    QSet<QString> writingAsAnother; // said as a break: not said again below
    for (auto bench = byBench.begin(); bench != byBench.end(); ++bench) {
        QList<ChainStart> &chains = bench.value();
        // The earliest received chain settles which login the bench is measured against. Equal
        // times keep the order in which the store gave the chains.
        std::stable_sort(chains.begin(), chains.end(),
                         [](const ChainStart &a, const ChainStart &b) {
                             return a.receivedAt < b.receivedAt;
                         });
        const ChainStart &first = chains.first();
        QStringList logins{first.login};
        for (const ChainStart &chain : std::as_const(chains)) {
            if (chain.login == first.login)
                continue;
            // Suppose bench A began under login a, and a later chain of A came from login b. If b
            // also starts a chain of bench B, others holds B and this is a failure. If b sends for
            // A alone, others is empty and the login is only listed in a note.
            QStringList others = benchesOfLogin.value(chain.login).values();
            others.removeAll(bench.key());
            others.sort();
            if (!others.isEmpty())
                writingAsAnother.insert(chain.login);
            if (!others.isEmpty())
                report.fail(QStringLiteral("сервер: журнал %1 стенда %2 принят от входа %3, под "
                                           "которым отправляет стенд %4, а первый журнал стенда "
                                           "%2 (%5) — от входа %6: события под именем стенда "
                                           "прислал другой стенд")
                                    .arg(chain.journal, chain.bench, chain.login,
                                         others.join(QStringLiteral(", ")), first.journal,
                                         first.login));
            else if (!logins.contains(chain.login))
                logins.append(chain.login);
        }
        if (logins.size() > 1)
            report.notes.append(QStringLiteral("Стенд %1 отправляет события под входами %2")
                                        .arg(bench.key(), logins.join(QStringLiteral(", "))));
    }
    for (auto login = benchesOfLogin.cbegin(); login != benchesOfLogin.cend(); ++login)
        if (login.value().size() > 1 && !writingAsAnother.contains(login.key())) {
            QStringList benches = login.value().values();
            benches.sort();
            report.notes.append(QStringLiteral("Под входом %1 на сервер отправляют стенды %2: "
                                               "их события сервер по входу не различает")
                                        .arg(login.key(), benches.join(QStringLiteral(", "))));
        }
}

// Each text is preceded by its length in UTF-8 bytes, so the borders between texts count. The
// lists ab, c and a, bc hash as 2:ab1:c and 1:a2:bc; without the lengths both would be abc.
QByteArray digestOf(const QStringList &texts) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &text : texts) {
        const QByteArray bytes = text.toUtf8();
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    }
    return hash.result();
}

// Three cases are kept apart: no array means the losses are unknown, an empty array means there
// were none, and otherwise the ids are counted and listed.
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
    // A database found corrupt is a finding against the journal. A file that is no database, or
    // one that failed to open for another reason, is reported as unreadable instead, since nothing
    // was learned about its events.
    if (local.failure() == RecordStore::Failure::Corrupt && !local.notDatabase())
        report.fail(QStringLiteral("журнал %1 не открывается: %2").arg(path, local.errorText()));
    else {
        report.intact = false;
        report.unreadable =
                QStringLiteral("журнал %1 не читается: %2").arg(path, local.errorText());
    }
    return report;
}

// Reads the chained events, then the older ones outside the chain, then the sent marks. It fills
// in the journal id and head that verifyServer() uses, so it has to run first.
void verifyLocal(RecordStore &local, JournalVerification &report) {
    report.fileOpened = true;
    report.journalId = local.journalId();
    ChainWalk chain(QString(), report);
    std::optional<QJsonObject> seal;
    const bool chainRead = local.visitStored(true, QString(), [&](const StoredEvent &row) {
        const RecordEvent &e = row.event;
        ++report.chained;
        // A foreign event is reported but kept out of the walk; its number and hash would
        // otherwise break the links of the genuine events around it.
        if (e.journalId != report.journalId) {
            report.fail(QStringLiteral("%1 из другого журнала (%2) вставлено в файл")
                                .arg(eventName(e), e.journalId));
            return true;
        }
        chain.add(row);
        countFromWaiting(e, &report.fromWaiting, &report.firstFromWaiting);
        if (e.kind != RecordKind::Journal)
            return true;
        // The first seal in the chain is the one that counts; a later event cannot replace it.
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
    chain.finish();
    // The events before chains: as many as sealed, and the same.
    SealHasher older;
    const bool olderRead =
            chainRead && local.visitStored(false, QString(), [&older](const StoredEvent &row) {
                // The first two texts of a row are left out of this hash. The hash stored in the
                // seal must have been made the same way, or untouched events would fail.
                older.add(row.texts.mid(2));
                return true;
            });
    // A failure in any of the three reads ends up here as an empty optional, so one test covers
    // them all.
    const auto orphans = olderRead ? local.sentWithoutEvent() : std::nullopt;
    if (!orphans) {
        report.fail(QStringLiteral("журнал не читается: %1").arg(local.errorText()));
        return;
    }
    // Pages the events do not reach (an index, the sent marks) are SQLite's to check.
    if (local.damaged())
        report.fail(QStringLiteral("файл журнала повреждён: %1").arg(local.errorText()));
    report.headSequence = chain.last();
    // An empty chain has no head, so the hash is left blank.
    report.headHash = chain.last() > 0 ? chain.head() : QString();
    report.unchained = older.count();
    // Nothing is checked when there are neither older events nor a seal. Older events without a
    // seal were inserted. With a seal, both count and hash must agree: 120 sealed and 119 found
    // fails by count, and 120 with one altered fails by hash.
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
    // Nothing the program does removes them: whoever did could change events.
    const auto triggers = local.missingTriggers();
    if (!triggers)
        report.fail(QStringLiteral("журнал не читается: %1").arg(local.errorText()));
    else if (!triggers->isEmpty())
        report.fail(QStringLiteral("в файле нет защиты событий от изменения: триггеры %1 удалены "
                                   "или изменены")
                            .arg(triggers->join(QStringLiteral(", "))));
}

// Works in three stages: index the file's events by id, fetch the server's copies of them and
// compare, then walk the chains the server holds. serverChecked is set only when all reads went
// through; otherwise serverProblem says why.
void verifyServer(RecordStore &local, RecordStore &server, JournalVerification &report) {
    const QString there = QStringLiteral("сервер: ");
    QHash<QUuid, Kept> mine;
    QList<QUuid> order;
    const auto keep = [&](const StoredEvent &row) {
        Kept kept{digestOf(row.texts), row.sent, row.event.sequence, matchesOwnHash(row),
                  std::nullopt};
        // An imported event keeps its whole row, because sameStoredEvent() needs it in place of
        // the digest.
        if (row.event.details.contains(QStringLiteral("imported")))
            kept.imported = row;
        mine.insert(row.event.id, kept);
        order.append(row.event.id);
        return true;
    };
    // Chained events come first in order, then the older ones, so findings follow the file's
    // sequence.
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
    // 2500 events make requests of 1000, 1000 and 500; mid() shortens the last one. Ids the server
    // does not have are simply absent from the answer and show up in the pass over onServer below.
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
                report.fail(there + QStringLiteral("%1 %2").arg(
                                            name(copy.event.id, kept),
                                            kept.imported ? QStringLiteral("на сервере не такое, "
                                                                           "как в файле")
                                                          : differenceText(kept, copy)));
        }
    }
    for (const QUuid &id : std::as_const(order)) {
        const Kept &kept = mine[id];
        // An event not yet marked as sent may rightly be absent from the server, so only sent ones
        // are reported.
        if (kept.sent && !onServer.contains(id))
            report.fail(there + QStringLiteral("%1 отправлено, но на сервере его нет (удалено "
                                               "там)")
                                        .arg(name(id, kept)));
    }

    // Every chain the server holds, this file's among them, a journal after
    // another in sequence order. This file's chain was compared event by
    // event: its times were seen in the file.
    QList<qint64> missing;
    QString journal;
    std::optional<ChainWalk> walk;
    QList<ChainStart> starts;
    int otherLogin = 0; // rows of the chain sent by another login than its first
    QString firstOtherLogin;
    // Closes the chain that was just walked: its time warnings and its foreign-login count. It has
    // to run before journal and walk are replaced, and it does nothing on the first row, when no
    // walk exists yet.
    auto endChain = [&] {
        if (walk)
            walk->finish();
        if (otherLogin > 0)
            report.fail(
                    there +
                    QStringLiteral("журнал %1: %2%3")
                            .arg(journal, firstOtherLogin,
                                 otherLogin > 1
                                         ? QStringLiteral(" (таких событий: %1)").arg(otherLogin)
                                         : QString()));
        otherLogin = 0;
    };
    const bool read = server.visitStored(true, QString(), [&](const StoredEvent &row) {
        const RecordEvent &e = row.event;
        ++report.serverEvents;
        // A change of journal id starts a new chain. This relies on the rows of one journal coming
        // together; its first row also supplies the login that the rest are compared with.
        if (!walk || e.journalId != journal) {
            endChain();
            journal = e.journalId;
            walk.emplace(there + QStringLiteral("журнал %1: ").arg(journal), report,
                         journal != report.journalId);
            starts.append({journal, e.bench, e.receivedBy, e.receivedAt});
        }
        walk->add(row);
        countFromWaiting(e, &report.serverFromWaiting, &report.serverFirstFromWaiting);
        const QString &chainLogin = starts.last().login;
        // Rows without a login are not compared. The increment is reached only for a differing
        // login, so it counts those rows and the text describes the first of them.
        if (!chainLogin.isEmpty() && !e.receivedBy.isEmpty() && e.receivedBy != chainLogin &&
            otherLogin++ == 0)
            firstOtherLogin = QStringLiteral("%1 принято от входа %2, а цепочка начата входом %3")
                                      .arg(eventName(e), e.receivedBy, chainLogin);
        // An event of this journal that the server has and the file lacks. Only its number is
        // kept, and the numbers arrive in ascending order.
        if (journal == report.journalId && !mine.contains(e.id))
            missing.append(e.sequence);
        return true;
    });
    // No change of journal follows the last chain, so it is closed here.
    endChain();
    const auto triggers = read ? server.missingTriggers() : std::nullopt;
    if (!read || !triggers) {
        report.serverProblem = recordServerMessage(server);
        return;
    }
    report.serverChecked = true;
    compareBenchesWithLogins(starts, report);
    if (!triggers->isEmpty())
        report.fail(there + QStringLiteral("нет триггера %1 (удалён, изменён или выключен): кто "
                                           "прислал событие и когда, сервер не отмечает")
                                    .arg(triggers->join(QStringLiteral(", "))));
    // Missing within the file's chain: taken out of the file. Beyond its
    // head: the server's copy is longer than the file.
    QList<qint64> within;
    QList<qint64> beyond;
    // With the file's head at 50 and 12, 51 and 52 missing, 12 goes to within and 51 and 52 go to
    // beyond.
    for (const qint64 sequence : std::as_const(missing))
        (sequence > report.headSequence ? beyond : within).append(sequence);
    // The range runs from the lowest to the highest missing number and may have holes, so the
    // count is given too: 4, 5 and 9 read as № 4–9 (3).
    if (!within.isEmpty())
        report.fail(QStringLiteral("в файле нет событий этого журнала, которые есть на сервере: "
                                   "№ %1–%2 (%3); они удалены из файла")
                            .arg(within.first())
                            .arg(within.last())
                            .arg(within.size()));
    if (!beyond.isEmpty())
        report.fail(QStringLiteral("копия этого журнала на сервере новее файла: события № %1–%2 "
                                   "(%3) за головой файла (№ %4) есть только на сервере; новейшие "
                                   "события вырезаны из файла, файл заменён прежней копией или "
                                   "их дописал на сервере не этот стенд")
                            .arg(beyond.first())
                            .arg(beyond.last())
                            .arg(beyond.size())
                            .arg(report.headSequence));
}

JournalVerification verify(RecordStore &local, RecordStore *server, const QString &serverProblem) {
    JournalVerification report;
    verifyLocal(local, report);
    // Without a server the caller's reason is recorded, so the report shows why that half was not
    // checked.
    if (server)
        verifyServer(local, *server, report);
    else
        report.serverProblem = serverProblem;
    return report;
}

// The SHA-256 of a whole file in hex. why must not be null, since each failure writes to it
// unchecked.
std::optional<QString> fileSha256(const QString &path, QString *why) {
    const QFileInfo info(path);
    if (!info.exists()) {
        *why = QStringLiteral("нет такого файла");
        return std::nullopt;
    }
    // A folder also passes the exists() test, so it is turned away here with a reason of its own.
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
    // Reads through the open device, so the file is not loaded into memory at once. A read error
    // gives no hash, not the hash of the part that was read.
    if (!hash.addData(&file)) {
        *why = file.errorString();
        return std::nullopt;
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace JournalVerify
