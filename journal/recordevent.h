#pragma once

#include "platform/csv.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// What can happen to a transducer that the record keeps.
namespace RecordKind {
inline const QString Read = QStringLiteral("read");
inline const QString Write = QStringLiteral("write");
inline const QString CalibrateInput = QStringLiteral("calibrate-input");
inline const QString CalibrateColdJunction = QStringLiteral("calibrate-cold-junction");
inline const QString CalibrateOutput = QStringLiteral("calibrate-output");
inline const QString Reset = QStringLiteral("reset");
inline const QString Check = QStringLiteral("check");
// An issued protocol: PDF, CSV or print.
inline const QString Protocol = QStringLiteral("protocol");
// The journal file itself: started after a damaged one, or earlier events sealed.
inline const QString Journal = QStringLiteral("journal");
// A change of the register of reference standards: the standard's own
// serial is in the details, never in the event's serial.
inline const QString Standard = QStringLiteral("standard");
// Every kind, for checking a filter.
const QStringList &all();
} // namespace RecordKind

// How an operation ended.
namespace RecordResult {
inline const QString Ok = QStringLiteral("ok");
inline const QString Failed = QStringLiteral("failed");         // no reply, refusal, port lost
inline const QString Refused = QStringLiteral("refused");       // "$0" answered other than "00"
inline const QString Unfinished = QStringLiteral("unfinished"); // output calibration closed early
inline const QString Aborted = QStringLiteral("aborted"); // a check stopped part-way by the user
} // namespace RecordResult

// The rule an event's chain hash is made under, stored with the event
// (RecordEvent::format): First, the events of earlier programs (no marker
// stored: the journal_id ... program_version texts); Provenance, the marker
// itself and the times of the waiting file (when the event was written there
// and when the journal took it) hashed after them. New fields of an event's
// own go into its details, which every format hashes.
namespace RecordFormat {
constexpr int First = 1;
constexpr int Provenance = 2;
constexpr int Current = Provenance;
} // namespace RecordFormat

// One thing done to a transducer, as the record keeps it. The id makes a
// resend harmless: an event is stored once wherever it is sent.
struct RecordEvent {
    QUuid id;
    QDateTime time; // with the bench's offset from UTC
    QString bench;  // host name
    QString operatorName;
    QString port;   // "COM3 /dev/ttyUSB0", or the device alone
    QString serial; // empty when unknown
    QString kind;
    QJsonObject before; // profile JSON; empty when unknown
    QJsonObject after;
    QJsonObject details;
    QString result;
    QString message;
    QString verifier;       // the check's "Поверитель": check and protocol events only
    QString programVersion; // of the program that made the event

    // The journal file's chain, set when the event is stored there: the
    // file's id, the event's place in it (0: made before chains, or not
    // stored yet), the hash before it and its own (hex SHA-256).
    QString journalId;
    qint64 sequence = 0;
    QString previousHash;
    QString hash;
    // RecordFormat of a chained event; 0 for one not chained (not stored
    // yet, or made before chains).
    int format = 0;

    // Of an event brought in from the file of waiting events
    // (WaitingEvents): when it was written there (as that file says; unknown
    // for a line without it) and when the journal took it. Invalid otherwise.
    QDateTime waitingSince;
    QDateTime takenAt;

    // Set by the shared server, never by a bench: the login that sent it
    // and when it arrived. Empty elsewhere.
    QString receivedBy;
    QDateTime receivedAt;

    // Keys: id, time, bench, operator, port, serial, kind, before, after,
    // details, result, message, verifier, version, journal, sequence, hash,
    // receivedBy, receivedAt, format, waitingSince, takenAt; unknown values
    // are null.
    QJsonObject toJson() const;
    // The same object on one line, its keys in that order.
    QByteArray toJsonLine() const;
    // An event from toJson()'s object; nothing when its id or time is not
    // there or not readable.
    static std::optional<RecordEvent> fromJson(const QJsonObject &object);
    // The same keys as text, in that order; the JSON ones compact.
    QStringList csvFields() const;
    static const QStringList &columns();

    bool operator==(const RecordEvent &) const = default;
    // The same thing done: everything but where it was stored (the chain,
    // what the server added).
    bool sameContent(const RecordEvent &other) const;
    // Brought into the journal from the file of waiting events.
    bool cameThroughWaiting() const { return takenAt.isValid(); }
};

// How an event came through the file of waiting events, for a person:
// "записано в файл ожидающих событий T1, взято в журнал T2" (local times);
// empty for one that did not.
QString waitingText(const RecordEvent &event);

// A new event of this kind, made now on this bench by this account with
// this program; everything else is the caller's.
RecordEvent newRecordEvent(const QString &kind);

// An event of the journal file itself (kind journal, ok), made now by this
// bench's account with this program; its details and message are the
// caller's.
RecordEvent journalEvent();

// The version of this program, as events carry it.
QString programVersion();
// The account this program runs as, from the system's user database
// (never the environment, which anyone may set).
QString accountName();

// A transducer's serial number as the journal keeps it (the check, the
// menu and --serial alike): trimmed, up to MaxSerialLength printable
// characters and no blank (it names files and is typed on command lines). Why not, or nothing;
// whether it may be empty is the caller's.
constexpr int MaxSerialLength = 32;
std::optional<QString> serialNumberProblem(const QString &serial);

// The time as the record shows it: ISO 8601 with milliseconds and the
// bench's offset.
QString recordTimeText(const QDateTime &time);
// The time as a table shows it: this computer's local time and its offset,
// "2026-12-16 10:15:02 +03:00".
QString recordLocalTimeText(const QDateTime &time);

// The events as a CSV file: the header of RecordEvent::columns(), then a
// line each, in the order given.
QByteArray recordsCsv(const QList<RecordEvent> &events);
