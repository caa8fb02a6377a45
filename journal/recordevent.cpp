/*
 * Builds journal events and converts them to JSON objects, JSON lines and CSV rows, and from JSON
 * objects back to events. newRecordEvent fills in what is known when an event is made; its place
 * in a chain, its hash and its receipt stay unset there. One list of column names sets the order
 * of both the CSV header and the JSON line, so the names, the JSON keys and the CSV fields have to
 * change together. Absent values become null in JSON and mostly empty cells in CSV, and reading
 * JSON turns null back into the empty value. The rest makes texts for people and checks a serial
 * number before use.
 */
#include "journal/recordevent.h"

#include "platform/account.h"
#include "platform/csv.h"
#include "platform/numbers.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>

// The list is built on the first call and returned by reference, so callers share one copy.
const QStringList &RecordKind::all() {
    static const QStringList kinds{
            Read,     Write,   CalibrateInput, CalibrateColdJunction, CalibrateOutput, Reset, Check,
            Protocol, Journal, Standard};
    return kinds;
}

namespace {

// Null stands for "nothing here"; fromJson reads it back as an empty object, so the round trip
// loses nothing.
QJsonValue objectOrNull(const QJsonObject &object) {
    return object.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(object);
}

QJsonValue textOrNull(const QString &text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// An empty object gives an empty cell rather than {}.
QString compact(const QJsonObject &object) {
    return object.isEmpty()
                   ? QString()
                   : QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A value alone is no JSON document; in an array it is.
QByteArray jsonText(const QJsonValue &value) {
    // The text abc becomes ["abc"] as an array, and dropping the first and last byte leaves "abc",
    // quoted and escaped by Qt.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

// The offset is written only if the time carries one, as in 2024-05-01T10:00:00.123+03:00; a plain
// local time would come out without it. Events therefore hold their time with a fixed offset.
QString recordTimeText(const QDateTime &time) {
    return time.toString(Qt::ISODateWithMs);
}

// For people: the time is moved to this machine's zone, whatever offset it was recorded with, and
// milliseconds are dropped.
QString recordLocalTimeText(const QDateTime &time) {
    const QDateTime local = time.toLocalTime();
    const int offset = local.offsetFromUtc();
    // The offset is in seconds. The sign is taken off before dividing and written separately:
    // -12600 gives 210 minutes, then 3 and 30, so -03:30.
    const int minutes = qAbs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) +
           QStringLiteral("%1%2:%3")
                   .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                   .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QByteArray recordsCsv(const QList<RecordEvent> &events) {
    // The header comes first even when there are no events.
    QByteArray bytes = csvLine(RecordEvent::columns());
    for (const RecordEvent &e : events)
        bytes += csvLine(e.csvFields());
    return bytes;
}

// The order must match csvFields position by position, since nothing ties a CSV value to its name
// but its place. Each name must also be a key toJson inserts: toJsonLine looks values up by these
// names and leaves out any key not listed.
const QStringList &RecordEvent::columns() {
    static const QStringList names{
            QStringLiteral("id"),         QStringLiteral("time"),    QStringLiteral("bench"),
            QStringLiteral("operator"),   QStringLiteral("port"),    QStringLiteral("serial"),
            QStringLiteral("kind"),       QStringLiteral("before"),  QStringLiteral("after"),
            QStringLiteral("details"),    QStringLiteral("result"),  QStringLiteral("message"),
            QStringLiteral("verifier"),   QStringLiteral("version"), QStringLiteral("journal"),
            QStringLiteral("sequence"),   QStringLiteral("hash"),    QStringLiteral("receivedBy"),
            QStringLiteral("receivedAt"), QStringLiteral("format"),  QStringLiteral("waitingSince"),
            QStringLiteral("takenAt")};
    return names;
}

QJsonObject RecordEvent::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("id"), id.toString(QUuid::WithoutBraces));
    o.insert(QStringLiteral("time"), recordTimeText(time));
    o.insert(QStringLiteral("bench"), bench);
    o.insert(QStringLiteral("operator"), operatorName);
    o.insert(QStringLiteral("port"), port);
    o.insert(QStringLiteral("serial"),
             serial.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(serial));
    o.insert(QStringLiteral("kind"), kind);
    o.insert(QStringLiteral("before"), objectOrNull(before));
    o.insert(QStringLiteral("after"), objectOrNull(after));
    // Unlike before and after, details stays an object even when empty.
    o.insert(QStringLiteral("details"), details);
    o.insert(QStringLiteral("result"), result);
    o.insert(QStringLiteral("message"), message);
    o.insert(QStringLiteral("verifier"), textOrNull(verifier));
    o.insert(QStringLiteral("version"), textOrNull(programVersion));
    o.insert(QStringLiteral("journal"), textOrNull(journalId));
    // Sequence 0 means the event is not in a chain, so it is written as null; fromJson turns null
    // back into 0.
    o.insert(QStringLiteral("sequence"),
             sequence > 0 ? QJsonValue(sequence) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("hash"), textOrNull(hash));
    o.insert(QStringLiteral("receivedBy"), textOrNull(receivedBy));
    auto timeOrNull = [](const QDateTime &t) {
        return t.isValid() ? QJsonValue(recordTimeText(t)) : QJsonValue(QJsonValue::Null);
    };
    o.insert(QStringLiteral("receivedAt"), timeOrNull(receivedAt));
    o.insert(QStringLiteral("format"),
             format > 0 ? QJsonValue(format) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("waitingSince"), timeOrNull(waitingSince));
    o.insert(QStringLiteral("takenAt"), timeOrNull(takenAt));
    return o;
}

// QJsonObject sorts its keys; a listing reads better in the order above.
QByteArray RecordEvent::toJsonLine() const {
    const QJsonObject object = toJson();
    QByteArray line = "{";
    for (const QString &key : columns()) {
        // Only the opening brace is there before the first key, so no comma goes in front of it.
        if (line.size() > 1)
            line += ',';
        line += jsonText(key) + ':' + jsonText(object.value(key));
    }
    // A figure such as 0.0002 stays a plain decimal, as it was given.
    return plainJsonNumbers(line + '}');
}

// Only the id and the time are required. Any other key that is missing, null or of the wrong type
// leaves its field empty, zero or invalid, without an error.
std::optional<RecordEvent> RecordEvent::fromJson(const QJsonObject &o) {
    auto text = [&](const char *key) { return o.value(QLatin1String(key)).toString(); };
    auto time = [&](const char *key) {
        const QDateTime t = QDateTime::fromString(text(key), Qt::ISODateWithMs);
        // Text ending in Z, with an offset or with none is parsed into different kinds of time.
        // This brings them to one kind, a fixed offset, keeping both the instant and the offset
        // that sameContent compares.
        return t.isValid() ? t.toOffsetFromUtc(t.offsetFromUtc()) : QDateTime();
    };
    RecordEvent e;
    e.id = QUuid::fromString(text("id"));
    e.time = time("time");
    // A malformed id parses to a null one, so it is refused here too.
    if (e.id.isNull() || !e.time.isValid())
        return std::nullopt;
    e.bench = text("bench");
    e.operatorName = text("operator");
    e.port = text("port");
    e.serial = text("serial");
    e.kind = text("kind");
    e.before = o.value(QLatin1String("before")).toObject();
    e.after = o.value(QLatin1String("after")).toObject();
    e.details = o.value(QLatin1String("details")).toObject();
    e.result = text("result");
    e.message = text("message");
    e.verifier = text("verifier");
    e.programVersion = text("version");
    e.journalId = text("journal");
    e.sequence = o.value(QLatin1String("sequence")).toInteger();
    e.hash = text("hash");
    e.receivedBy = text("receivedBy");
    e.receivedAt = time("receivedAt");
    e.format = o.value(QLatin1String("format")).toInt();
    e.waitingSince = time("waitingSince");
    e.takenAt = time("takenAt");
    return e;
}

// Values stand in the order of columns(). Unset numbers and times give empty cells, while empty
// details are written as {}.
QStringList RecordEvent::csvFields() const {
    return {id.toString(QUuid::WithoutBraces),
            recordTimeText(time),
            bench,
            operatorName,
            port,
            serial,
            kind,
            compact(before),
            compact(after),
            QString::fromUtf8(QJsonDocument(details).toJson(QJsonDocument::Compact)),
            result,
            message,
            verifier,
            programVersion,
            journalId,
            sequence > 0 ? QString::number(sequence) : QString(),
            hash,
            receivedBy,
            receivedAt.isValid() ? recordTimeText(receivedAt) : QString(),
            format > 0 ? QString::number(format) : QString(),
            waitingSince.isValid() ? recordTimeText(waitingSince) : QString(),
            takenAt.isValid() ? recordTimeText(takenAt) : QString()};
}

// Compares what was recorded, not what happened to the record later: journal, sequence, hash,
// receipt, format and waiting times are left out. An event thus equals its own copy from before it
// was chained.
bool RecordEvent::sameContent(const RecordEvent &other) const {
    return id == other.id && time == other.time &&
           time.offsetFromUtc() == other.time.offsetFromUtc() && bench == other.bench &&
           operatorName == other.operatorName && port == other.port && serial == other.serial &&
           kind == other.kind && before == other.before && after == other.after &&
           details == other.details && result == other.result && message == other.message &&
           verifier == other.verifier && programVersion == other.programVersion;
}

// Empty for an event that did not come through the file of waiting events, so a caller can test
// the text itself.
QString waitingText(const RecordEvent &e) {
    if (!e.cameThroughWaiting())
        return QString();
    return QStringLiteral("записано в файл ожидающих событий %1, взято в журнал %2")
            .arg(e.waitingSince.isValid() ? recordLocalTimeText(e.waitingSince)
                                          : QStringLiteral("(когда — в строке не сказано)"),
                 recordLocalTimeText(e.takenAt));
}

RecordEvent newRecordEvent(const QString &kind) {
    RecordEvent e;
    e.id = QUuid::createUuid();
    const QDateTime now = QDateTime::currentDateTime();
    // Fixes the offset in force now, so the written time keeps it even if the event is later read
    // in another zone or after a clock change.
    e.time = now.toOffsetFromUtc(now.offsetFromUtc());
    e.bench = QSysInfo::machineHostName();
    e.operatorName = accountName();
    e.kind = kind;
    e.programVersion = programVersion();
    return e;
}

// The result is set to Ok in advance; a caller recording something else must overwrite it.
RecordEvent journalEvent() {
    RecordEvent e = newRecordEvent(RecordKind::Journal);
    e.result = RecordResult::Ok;
    return e;
}

QString programVersion() {
#ifdef VILAN8_VERSION
    // The macro has to expand to a string literal. Without it the version is empty, which toJson
    // writes as null.
    return QStringLiteral(VILAN8_VERSION);
#else
    return QString();
#endif
}

QString accountName() {
    return systemAccountName();
}

// Returns the problem to show, or nullopt if there is none; an empty serial passes. Outer spaces
// are ignored here but not removed from the caller's text, so " 123 " passes as it stands.
std::optional<QString> serialNumberProblem(const QString &serial) {
    const QString trimmed = serial.trimmed();
    if (trimmed.size() > MaxSerialLength)
        return QStringLiteral("Заводской номер длиннее %1 символов").arg(MaxSerialLength);
    // Runs before the printable check because a tab or line break inside fails both, and the
    // message about spaces is the more useful one.
    if (std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isSpace(); }))
        return QStringLiteral("В заводском номере не может быть пробелов");
    if (std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return !c.isPrint(); }))
        return QStringLiteral("В заводском номере есть непечатаемые символы");
    return std::nullopt;
}
