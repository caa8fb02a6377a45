/*
 * Moves the lines of an old calibration CSV file into the record store as events, then renames the
 * file so that the next run finds nothing to do. importCsv() reads the rows, has eventsOf() turn
 * them into events and hands the whole list to the store in one call. The rename comes last, after
 * the store has accepted the list, so a failure before it leaves the file where the next run will
 * find it. Repeating the import is harmless to the ids, because they are computed from the rows
 * and not drawn at random.
 */
#include "journal/recordimport.h"

#include "journal/recordstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSysInfo>

namespace RecordImport {

namespace {

// The ids of imported lines are made from this and the line.
const QUuid kNamespace =
        QUuid::fromString(QStringLiteral("{6b1f3c52-8a0e-4f55-9d1e-2f6f0c7a4b11}"));

// Ties an operation title, as it stands in the CSV, to the kind and phase the journal uses. An
// empty phase means the operation has none, and eventsOf() then leaves that detail out.
struct Operation {
    QString title;
    QString kind;
    QString phase;
};

const QList<Operation> &operations() {
    static const QList<Operation> list{
            {QStringLiteral("Калибровка нуля входа"), RecordKind::CalibrateInput,
             QStringLiteral("zero")},
            {QStringLiteral("Калибровка усиления входа"), RecordKind::CalibrateInput,
             QStringLiteral("gain")},
            {QStringLiteral("Калибровка нуля холодного спая"), RecordKind::CalibrateColdJunction,
             QStringLiteral("zero")},
            {QStringLiteral("Калибровка усиления холодного спая"),
             RecordKind::CalibrateColdJunction, QStringLiteral("gain")},
            {QStringLiteral("Калибровка выхода"), RecordKind::CalibrateOutput, QString()},
            {QStringLiteral("Восстановление заводских настроек"), RecordKind::Reset, QString()},
    };
    return list;
}

// The file's header, as the program that kept it wrote it.
const QStringList &header() {
    // Serves two purposes: readRows() drops a first row equal to this list, and eventsOf() takes
    // its size, seven, as the number of fields in a whole row.
    static const QStringList names{QStringLiteral("Время"),       QStringLiteral("Порт"),
                                   QStringLiteral("Операция"),    QStringLiteral("Показания"),
                                   QStringLiteral("Коэффициент"), QStringLiteral("Смещение"),
                                   QStringLiteral("Результат")};
    return names;
}

// RFC 4180: fields in quotes may hold commas, quotes ("") and line breaks.
QList<QStringList> parseCsv(const QString &text) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    // Tells a blank line from a row with an empty field: it is set by a comma, a quote or a
    // character, so a line holding just "" still gives a row.
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Within quotes a doubled quote stands for one, so "a""b" gives a"b. The second is
                // stepped over, or it would be taken for the closing quote.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
            any = true;
        } else if (c == QLatin1Char(',')) {
            row.append(field);
            field.clear();
            any = true;
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() &&
                text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            if (any || !field.isEmpty()) {
                row.append(field);
                rows.append(row);
            }
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    // The last line may lack a line end. A quote left open also ends here, with all it has
    // gathered as the last field.
    if (any || !field.isEmpty()) {
        row.append(field);
        rows.append(row);
    }
    return rows;
}

// The rows without the header; false with the reason when the file cannot
// be read.
bool readRows(const QString &path, QList<QStringList> *rows, QString *error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    *rows = parseCsv(QString::fromUtf8(file.readAll()));
    // The header goes only when all its fields match. Since it is removed before eventsOf() counts
    // the rows, the positions that go into the ids start at the first line of data.
    if (!rows->isEmpty() && rows->first() == header())
        rows->removeFirst();
    return true;
}

// A row cut short reads as if its absent fields were empty, so it still becomes an event.
QString field(const QStringList &row, int i) {
    return i < row.size() ? row.at(i) : QString();
}

} // namespace

QString csvBeside(const QString &settingsFile) {
    return QFileInfo(settingsFile).absoluteDir().filePath(QStringLiteral("vilan8-calibration.csv"));
}

QList<RecordEvent> eventsOf(const QList<QStringList> &rows, const QString &bench,
                            const QDateTime &fallbackTime) {
    QList<RecordEvent> events;
    for (qsizetype line = 0; line < rows.size(); ++line) {
        const QStringList &row = rows.at(line);
        RecordEvent e;
        // The position keeps two identical lines apart as two events. The 0x1f separator keeps
        // field borders in the id, so "a","bc" and "ab","c" differ. Changing the namespace, the
        // separator or the numbering would give new ids to lines already imported, and a repeated
        // import would double them.
        e.id = QUuid::createUuidV5(kNamespace,
                                   QStringLiteral("%1\x1f%2").arg(line).arg(row.join(QChar(0x1f))));
        const QDateTime time = QDateTime::fromString(field(row, 0), Qt::ISODate);
        // The instant stays the same, but it now carries the UTC offset that held at that time
        // instead of depending on the local time zone.
        e.time = time.isValid() ? time.toOffsetFromUtc(time.offsetFromUtc()) : fallbackTime;
        e.bench = bench;
        e.port = field(row, 1);
        e.details.insert(QStringLiteral("imported"), QStringLiteral("vilan8-calibration.csv"));
        e.details.insert(QStringLiteral("operation"), field(row, 2));
        e.kind = QStringLiteral("imported"); // a title this program never wrote
        for (const Operation &op : operations()) {
            if (op.title == field(row, 2)) {
                e.kind = op.kind;
                if (!op.phase.isEmpty())
                    e.details.insert(QStringLiteral("phase"), op.phase);
            }
        }
        if (!field(row, 3).isEmpty())
            e.details.insert(QStringLiteral("readings"),
                             QJsonArray::fromStringList(field(row, 3).split(QStringLiteral("; "))));
        if (!field(row, 4).isEmpty())
            e.details.insert(QStringLiteral("coefficient"), field(row, 4));
        if (!field(row, 5).isEmpty()) {
            bool ok = false;
            const int offset = field(row, 5).toInt(&ok);
            // A whole number is stored as a JSON number and other text as it stands: "12" becomes
            // 12, while "1,5" stays a string.
            e.details.insert(QStringLiteral("offset"), ok ? QJsonValue(offset) : field(row, 5));
        }
        // With an unreadable time or a field count other than seven, the fields above may not tell
        // everything the row held, so the whole row is kept too.
        if (!time.isValid() || row.size() != header().size())
            e.details.insert(QStringLiteral("line"), QJsonArray::fromStringList(row));
        const QString result = field(row, 6);
        if (result == QStringLiteral("успешно")) {
            e.result = RecordResult::Ok;
        } else if (result == QStringLiteral("не завершена")) {
            e.result = RecordResult::Unfinished;
        } else {
            // Whatever is not one of the two fixed texts counts as trouble and is kept as the
            // message. A row without this field ends up as Failed with an empty message.
            e.result = result.startsWith(QStringLiteral("Ошибка калибровки"))
                               ? RecordResult::Refused
                               : RecordResult::Failed;
            e.message = result;
        }
        events.append(e);
    }
    return events;
}

Outcome importCsv(RecordStore &store, const QString &csvPath) {
    Outcome outcome;
    if (!QFileInfo::exists(csvPath))
        return outcome;
    QList<QStringList> rows;
    QString error;
    if (!readRows(csvPath, &rows, &error)) {
        outcome.error = QStringLiteral("Журнал калибровок %1 не читается: %2")
                                .arg(QDir::toNativeSeparators(csvPath), error);
        return outcome;
    }
    const QDateTime fallback = QFileInfo(csvPath).lastModified();
    const QList<RecordEvent> events = eventsOf(rows, QSysInfo::machineHostName(),
                                               fallback.toOffsetFromUtc(fallback.offsetFromUtc()));
    if (!store.insertAll(events)) {
        outcome.error = QStringLiteral("Журнал калибровок %1 не перенесён в журнал %2: %3")
                                .arg(QDir::toNativeSeparators(csvPath),
                                     QDir::toNativeSeparators(store.location()), store.errorText());
        return outcome;
    }
    outcome.imported = int(events.size());
    QString renamed = csvPath + QStringLiteral(".imported");
    // QFile::rename() does not overwrite, so a free name is sought first: ".imported", then
    // ".imported.2", ".imported.3" and so on.
    for (int n = 2; QFileInfo::exists(renamed); ++n)
        renamed = csvPath + QStringLiteral(".imported.%1").arg(n);
    // Another process may have renamed it meanwhile; its lines are in once.
    if (!QFile::rename(csvPath, renamed) && QFileInfo::exists(csvPath))
        outcome.error =
                QStringLiteral("Журнал калибровок %1 перенесён, но не переименован в %2")
                        .arg(QDir::toNativeSeparators(csvPath), QDir::toNativeSeparators(renamed));
    return outcome;
}

} // namespace RecordImport
