#pragma once

#include "check/referencestandard.h"
#include "journal/recordevent.h"

#include <QDate>
#include <QList>
#include <QStringList>
#include <optional>

class Records;

// The register of reference standards as its events of kind standard make
// it: each event holds one whole version of an entry, {"action": "add",
// "version" or "retire", "standard": ReferenceStandard::toJson()}, and may
// list under "resolves" the other heads it replaces. A version is a head
// when no other version replaces it. An entry with one head is that head;
// with more (two versions made at once, on two benches) it is in conflict
// until a new version or a retirement, which replaces every head, is made.
// Nothing here reads or writes: the events come from the journal, and the
// ones made here are recorded by the caller.
class StandardsRegister {
public:
    enum class State {
        Valid,    // "действует"
        Overdue,  // "просрочен": valid until a day before today
        Retired,  // "списан"
        Conflict, // "конфликт": more than one head
    };
    static QString stateText(State state);

    struct Entry {
        QUuid id;
        QList<ReferenceStandard> heads;    // one, or each head of a conflict
        QList<ReferenceStandard> versions; // every version, in the order made
        State state = State::Valid;
        const ReferenceStandard &head() const { return heads.first(); }
    };

    // The register on that day (for the states).
    static StandardsRegister fromEvents(const QList<RecordEvent> &events,
                                        const QDate &today = QDate::currentDate());
    // The bench's register from its journal (Records::standardEvents): with
    // a server, its own events and the copy of the server's. An empty one
    // when the journal cannot be read, said through problem.
    static StandardsRegister load(Records &records, QString *problem = nullptr,
                                  const QDate &today = QDate::currentDate());

    // By name, then serial.
    QList<Entry> entries() const { return m_entries; }
    // Events that hold no readable standard: left out, each said.
    QStringList problems() const { return m_problems; }

    // The entry a full id or a unique prefix of it names (the listing shows
    // the first 8 hex digits); why not otherwise.
    std::optional<Entry> find(const QString &idOrPrefix, QString *why = nullptr) const;
    // The standard a check on that day may use: the entry's only head, not
    // retired and not past its date; why not otherwise, the date said.
    std::optional<ReferenceStandard> usable(const QString &idOrPrefix, const QDate &day,
                                            QString *why = nullptr) const;

    // The events of a change, validated; nothing and why when refused. The
    // caller records the event (record() below).
    static std::optional<RecordEvent> addEvent(const ReferenceStandard &fields,
                                               QString *why = nullptr);
    // A new version of an entry that is not retired, with these fields; in
    // a conflict it replaces every head.
    std::optional<RecordEvent> versionEvent(const QString &idOrPrefix,
                                            const ReferenceStandard &fields,
                                            QString *why = nullptr) const;
    // The head as it is, retired; in a conflict, the first head's fields.
    std::optional<RecordEvent> retireEvent(const QString &idOrPrefix, QString *why = nullptr) const;

    // Records the event through the journal; why, when it is not in the
    // journal now (it then waits to be written, or was said lost).
    static std::optional<QString> record(Records &records, const RecordEvent &event);

    // A number as a form or a command line gives it: a point or a comma
    // before the decimals; nothing for anything else.
    static std::optional<double> numberFrom(const QString &text);

    // "0,1 °C + 0,0002·|t|"
    static QString uncertaintyText(const ReferenceStandard &standard);
    // "2025-07-01, k = 2, 0,1 °C/год (равномерное)": the certificate's
    // terms; "-" for an entry without them.
    static QString certificateText(const ReferenceStandard &standard);
    // "0,002 В", or "-" without a meter.
    static QString meterText(const ReferenceStandard &standard);
    // The first 8 hex digits of the entry's id, as listings show it.
    static QString shortId(const QUuid &id);

private:
    QList<Entry> m_entries;
    QStringList m_problems;
};
