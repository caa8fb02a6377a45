/*
 * Rebuilds the register of reference standards by replaying journal events, and makes the events
 * that change it. Replay sorts the events by time, groups the versions they carry by entry id and
 * keeps as heads the versions nothing replaces; the number of heads and the first one's fields
 * give an entry its state. A change runs the other way: an entry is found by id or prefix, a new
 * version is built over its heads, and an event comes back while the register in memory stays as
 * it was. The caller hands that event to record() and must build the register again to see the
 * change.
 */
#include "check/standardsregister.h"

#include "journal/records.h"
#include "platform/numbers.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <algorithm>

namespace {

// These keys are written by changeEvent() and read back by fromEvents(); events already in a
// journal carry them, so a renamed key would make those events unreadable.
const QString kAction = QStringLiteral("action");
const QString kStandard = QStringLiteral("standard");
const QString kResolves = QStringLiteral("resolves");

// Lower-case hex with dashes and no braces: find() brings what the user typed to this same form
// before comparing.
QString idText(const QUuid &id) {
    return id.toString(QUuid::WithoutBraces);
}

QString decimalText(double value) {
    return plainDecimal(value, QLatin1Char(','));
}

// Both arguments go into one arg() call, so a name that itself contains "%2" is not filled in a
// second time.
QString named(const ReferenceStandard &s) {
    return QStringLiteral("«%1» № %2")
            .arg(s.name, s.serial.isEmpty() ? QStringLiteral("-") : s.serial);
}

// Events of the same millisecond are ordered by id, so the same set of events gives the same
// order, and the same first head, however the list arrived.
bool madeBefore(const RecordEvent &a, const RecordEvent &b) {
    const qint64 ta = a.time.toMSecsSinceEpoch();
    const qint64 tb = b.time.toMSecsSinceEpoch();
    return ta != tb ? ta < tb : idText(a.id) < idText(b.id);
}

// A version can name just one predecessor in its own "replaces"; the other heads of a conflict go
// into the event's "resolves" list, and replay counts both as replaced.
RecordEvent changeEvent(const QString &action, const ReferenceStandard &standard,
                        const QList<ReferenceStandard> &alsoReplaced, const QString &message) {
    RecordEvent e = newRecordEvent(RecordKind::Standard);
    e.details = {{kAction, action}, {kStandard, standard.toJson()}};
    if (!alsoReplaced.isEmpty()) {
        QJsonArray resolves;
        for (const ReferenceStandard &head : alsoReplaced)
            resolves.append(idText(head.version));
        e.details.insert(kResolves, resolves);
    }
    e.result = RecordResult::Ok;
    e.message = message;
    return e;
}

} // namespace

QString StandardsRegister::stateText(State state) {
    switch (state) {
    case State::Valid:
        return QStringLiteral("действует");
    case State::Overdue:
        return QStringLiteral("просрочен");
    case State::Retired:
        return QStringLiteral("списан");
    case State::Conflict:
        return QStringLiteral("конфликт");
    }
    return QString();
}

// For example, B and C both replace A: two heads, a conflict. If D then replaces B and lists C
// under "resolves", D is the one head left.
StandardsRegister StandardsRegister::fromEvents(const QList<RecordEvent> &events,
                                                const QDate &today) {
    StandardsRegister reg;
    QList<RecordEvent> sorted;
    for (const RecordEvent &e : events)
        if (e.kind == RecordKind::Standard)
            sorted.append(e);
    std::sort(sorted.begin(), sorted.end(), madeBefore);

    // Positions rather than pointers, because appending to m_entries may move the entries. They
    // hold only until the sort at the end.
    QHash<QUuid, int> indexOf; // entry id -> m_entries
    QSet<QUuid> seenVersions;
    // Filled over all the events before heads are chosen, so a version still counts as replaced
    // when a bench's slow clock put its successor ahead of it.
    QSet<QUuid> replaced; // versions some other version replaces
    for (const RecordEvent &e : std::as_const(sorted)) {
        QString why;
        const auto standard =
                ReferenceStandard::fromJson(e.details.value(kStandard).toObject(), &why);
        if (!standard) {
            // One unreadable event does not stop the others from loading. What it would have
            // replaced is not marked, so that version stays a head.
            reg.m_problems.append(
                    QStringLiteral("событие %1 не содержит эталона: %2").arg(idText(e.id), why));
            continue;
        }
        // Appended again, a second copy would become a second head and show a conflict that does
        // not exist.
        if (seenVersions.contains(standard->version))
            continue; // the same version twice is one version
        seenVersions.insert(standard->version);
        if (!standard->replaces.isNull())
            replaced.insert(standard->replaces);
        for (const QJsonValue &v : e.details.value(kResolves).toArray())
            replaced.insert(QUuid(v.toString()));
        auto found = indexOf.constFind(standard->id);
        if (found == indexOf.cend()) {
            found = indexOf.insert(standard->id, int(reg.m_entries.size()));
            Entry entry;
            entry.id = standard->id;
            reg.m_entries.append(entry);
        }
        reg.m_entries[*found].versions.append(*standard);
    }
    // Heads can be picked only now, when the set of replaced versions is complete. Each entry
    // leaves this loop with at least one head, which Entry::head() relies on.
    for (Entry &entry : reg.m_entries) {
        for (const ReferenceStandard &v : std::as_const(entry.versions))
            if (!replaced.contains(v.version))
                entry.heads.append(v);
        // A cycle of versions, which no program makes, still shows its last.
        if (entry.heads.isEmpty())
            entry.heads.append(entry.versions.last());
        const ReferenceStandard &head = entry.heads.first();
        // The order of the tests matters: a conflict comes first even if one of its heads is
        // retired, so a new version can still settle it. The last day counts as valid: with
        // validUntil 30.11.2026 the entry is Valid on that day and Overdue on 01.12.2026.
        entry.state = entry.heads.size() > 1    ? State::Conflict
                      : head.retired            ? State::Retired
                      : head.validUntil < today ? State::Overdue
                                                : State::Valid;
    }
    std::sort(reg.m_entries.begin(), reg.m_entries.end(), [](const Entry &a, const Entry &b) {
        const int byName = QString::localeAwareCompare(a.head().name, b.head().name);
        return byName != 0 ? byName < 0 : a.head().serial < b.head().serial;
    });
    return reg;
}

StandardsRegister StandardsRegister::load(Records &records, QString *problem, const QDate &today) {
    const auto events = records.standardEvents(problem);
    return fromEvents(events.value_or(QList<RecordEvent>()), today);
}

std::optional<StandardsRegister::Entry> StandardsRegister::find(const QString &idOrPrefix,
                                                                QString *why) const {
    // An id pasted in capitals or with braces is accepted. Dashes stay significant: a prefix
    // longer than 8 digits needs the dash after the eighth.
    QString key = idOrPrefix.trimmed().toLower();
    key.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    QList<const Entry *> matches;
    // Every id starts with an empty string, so without this test a blank input would pick the
    // entry of a register that has only one.
    if (!key.isEmpty()) {
        for (const Entry &entry : m_entries)
            if (idText(entry.id).startsWith(key))
                matches.append(&entry);
    }
    if (matches.size() == 1)
        return *matches.first();
    if (why)
        *why = matches.isEmpty() ? QStringLiteral("нет такого эталона: %1").arg(idOrPrefix)
                                 : QStringLiteral("эталон %1: под это начало id подходят %2 записи "
                                                  "реестра; укажите id длиннее")
                                           .arg(idOrPrefix)
                                           .arg(matches.size());
    return std::nullopt;
}

namespace {
// "две версии, сделанные", "пять версий, сделанных", "21 версия, сделанная".
QString versionsMade(int count) {
    // Index 0 stands for two, so a count of 2 to 10 is looked up at count - 2; other counts are
    // written in digits.
    static const char *const words[] = {"две", "три", "четыре", "пять", "шесть",
                                        "семь", "восемь", "девять", "десять"};
    const QString number = count >= 2 && count <= 10 ? QString::fromUtf8(words[count - 2])
                                                     : QString::number(count);
    // Russian endings follow the last digit, except that 11 to 14 take the plural of "пять": 21
    // gives "версия", 22 "версии", but 12 and 111 have a tens digit of 1 and give "версий".
    const int tens = count % 100 / 10;
    const int ones = count % 10;
    if (tens != 1 && ones == 1)
        return number + QStringLiteral(" версия, сделанная");
    if (tens != 1 && ones >= 2 && ones <= 4)
        return number + QStringLiteral(" версии, сделанные");
    return number + QStringLiteral(" версий, сделанных");
}
} // namespace

// The day passed in decides, not entry->state, which was worked out for the day the register was
// built; a check dated otherwise gets its own answer.
std::optional<ReferenceStandard> StandardsRegister::usable(const QString &idOrPrefix,
                                                           const QDate &day, QString *why) const {
    const auto entry = find(idOrPrefix, why);
    if (!entry)
        return std::nullopt;
    const ReferenceStandard &head = entry->head();
    QString reason;
    // A conflict is refused before the dates are looked at: the heads may differ in their
    // uncertainty, and nothing here says which one holds.
    if (entry->heads.size() > 1)
        reason = QStringLiteral("у эталона %1 %2 одновременно (конфликт); "
                                "его можно применять после новой версии записи")
                         .arg(named(head), versionsMade(int(entry->heads.size())));
    else if (const auto unusable = head.unusableOn(day))
        reason = *unusable;
    if (reason.isEmpty())
        return head;
    if (why)
        *why = reason;
    return std::nullopt;
}

// The id, version, predecessor and retired flag are set here whatever the caller filled in. Adding
// the same fields twice therefore makes two entries, each with its own id.
std::optional<RecordEvent> StandardsRegister::addEvent(const ReferenceStandard &fields,
                                                       QString *why) {
    ReferenceStandard s = fields;
    s.id = QUuid::createUuid();
    s.version = QUuid::createUuid();
    s.replaces = QUuid();
    s.retired = false;
    if (const auto problem = s.problem()) {
        if (why)
            *why = *problem;
        return std::nullopt;
    }
    return changeEvent(QStringLiteral("add"), s, {},
                       QStringLiteral("Эталон добавлен: %1 № %2").arg(s.name, s.serial));
}

std::optional<RecordEvent> StandardsRegister::versionEvent(const QString &idOrPrefix,
                                                           const ReferenceStandard &fields,
                                                           QString *why) const {
    const auto entry = find(idOrPrefix, why);
    if (!entry)
        return std::nullopt;
    // This state means a single retired head. A conflict with a retired head passes, and the new
    // version, being not retired, brings the entry back into use.
    if (entry->state == State::Retired) {
        if (why)
            *why = QStringLiteral("эталон %1 списан: новой версии у него не бывает")
                           .arg(named(entry->head()));
        return std::nullopt;
    }
    ReferenceStandard s = fields;
    s.id = entry->id;
    s.version = QUuid::createUuid();
    // The first head is replaced through this field and the rest through heads.mid(1) below, which
    // is empty when there is no conflict. Leaving one out would keep the entry in conflict after
    // replay.
    s.replaces = entry->head().version;
    s.retired = false;
    if (const auto problem = s.problem()) {
        if (why)
            *why = *problem;
        return std::nullopt;
    }
    return changeEvent(QStringLiteral("version"), s, entry->heads.mid(1),
                       QStringLiteral("Новая версия эталона: %1 № %2").arg(s.name, s.serial));
}

// Takes no fields from the caller: the retired version is a copy of the first head with a new
// version id, so the certificate and uncertainty remain readable in the register.
std::optional<RecordEvent> StandardsRegister::retireEvent(const QString &idOrPrefix,
                                                          QString *why) const {
    const auto entry = find(idOrPrefix, why);
    if (!entry)
        return std::nullopt;
    if (entry->state == State::Retired) {
        if (why)
            *why = QStringLiteral("эталон %1 уже списан").arg(named(entry->head()));
        return std::nullopt;
    }
    ReferenceStandard s = entry->head();
    s.version = QUuid::createUuid();
    s.replaces = entry->head().version;
    s.retired = true;
    return changeEvent(QStringLiteral("retire"), s, entry->heads.mid(1),
                       QStringLiteral("Эталон списан: %1 № %2").arg(s.name, s.serial));
}

// The count is taken before the attempt, since it may already include earlier losses. A rise
// during the call means the event was lost; a failure without a rise means it is still waiting to
// be written.
std::optional<QString> StandardsRegister::record(Records &records, const RecordEvent &event) {
    const int lostBefore = records.lostCount();
    if (records.record(event))
        return std::nullopt;
    return records.lostCount() > lostBefore
                   ? QStringLiteral("изменение реестра эталонов не записано в журнал")
                   : QStringLiteral("изменение реестра эталонов ещё не в журнале: оно ждёт "
                                    "записи в него");
}

std::optional<double> StandardsRegister::numberFrom(const QString &text) {
    // replace() edits in place, hence the copy. "0,1" and "0.1" both reach the parser as "0.1".
    return tryStrToFloat(QString(text).replace(QLatin1Char(','), QLatin1Char('.')),
                         QLatin1Char('.'));
}

QString StandardsRegister::uncertaintyText(const ReferenceStandard &s) {
    return QStringLiteral("%1 °C + %2·|t|").arg(decimalText(s.constant), decimalText(s.perDegree));
}

QString StandardsRegister::meterText(const ReferenceStandard &s) {
    // The unit, not the figure, tells whether there is a meter.
    if (s.meterUnit.isEmpty())
        return QStringLiteral("-");
    return QStringLiteral("%1 %2").arg(decimalText(s.meterUncertainty), s.meterUnit);
}

QString StandardsRegister::shortId(const QUuid &id) {
    // These are the digits before the first dash, so find() accepts the result as long as no other
    // entry starts with them.
    return idText(id).left(8);
}

QString StandardsRegister::certificateText(const ReferenceStandard &s) {
    if (!s.hasCertificateTerms())
        return QStringLiteral("-");
    // Six significant digits are enough for terms meant to be read, and they keep binary
    // remainders out of the text.
    const auto decimal = [](double v) {
        return QString::number(v, 'g', 6).replace(QLatin1Char('.'), QLatin1Char(','));
    };
    QStringList parts;
    parts.append(s.certificateDate.isValid() ? s.certificateDate.toString(Qt::ISODate)
                                             : QStringLiteral("дата не указана"));
    // Degrees of freedom take precedence: when they are given, the k shown is the one coverageK()
    // returns, and certificateK is printed only without them.
    parts.append(s.certificateDegrees
                         ? QStringLiteral("ν = %1 (k = %2)")
                                   .arg(decimal(*s.certificateDegrees), decimal(s.coverageK()))
                         : QStringLiteral("k = %1").arg(decimal(s.certificateK)));
    if (s.driftPerYear > 0)
        parts.append(QStringLiteral("дрейф %1 °C/год (%2)")
                             .arg(decimal(s.driftPerYear),
                                  UncertaintyContribution::distributionName(s.driftDistribution)));
    return parts.join(QStringLiteral(", "));
}
