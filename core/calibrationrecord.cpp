/*
 * Reads a calibration record into rows of text cells from either of two sources, told apart by the
 * file name: a journal database or a CSV file. Journal events are narrowed to calibrations and
 * factory resets and laid out in the columns of header(), so both sources can be shown alike. CSV
 * rows pass through as parsed, less a matching header row. A failure returns false, with its text
 * in error when the caller gave a pointer.
 */
#include "core/calibrationrecord.h"

#include "core/recordstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

namespace {

// RFC 4180: fields in quotes may hold commas, quotes ("") and line breaks.
QList<QStringList> parseCsv(const QString &text) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    // Tells a row with content from a blank line: a blank line gives no row, while a lone "" gives
    // a row with one empty field.
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote stands for one quote and the second is skipped: "a""b" in the
                // file becomes a"b.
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
            // CR followed by LF is taken as one line break; either alone also ends the row.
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
    // Keeps a last row that has no line break after it. If a quote was never closed, the rest of
    // the text ends up in that row's last field.
    if (any || !field.isEmpty()) {
        row.append(field);
        rows.append(row);
    }
    return rows;
}

} // namespace

QString CalibrationRecord::fileBeside(const QString &settingsFile) {
    return QFileInfo(settingsFile).absoluteDir().filePath(QStringLiteral("vilan8-calibration.csv"));
}

const QStringList &CalibrationRecord::header() {
    // readJournal() fills its rows in this order, and read() compares a CSV file's first row with
    // these names. After a renaming, the header of an existing file would show up as data.
    static const QStringList names{QStringLiteral("Время"),       QStringLiteral("Порт"),
                                   QStringLiteral("Операция"),    QStringLiteral("Показания"),
                                   QStringLiteral("Коэффициент"), QStringLiteral("Смещение"),
                                   QStringLiteral("Результат")};
    return names;
}

CalibrationRecord::CalibrationRecord(QString path, QObject *parent)
    : QObject(parent), m_path(std::move(path)) {}

namespace {

QString titleOf(const RecordEvent &e) {
    // A phase other than "zero", or none at all, is titled as a gain calibration. Output
    // calibrations and resets ignore it.
    const bool zero = e.details.value(QStringLiteral("phase")).toString() == QLatin1String("zero");
    if (e.kind == RecordKind::CalibrateInput)
        return zero ? QStringLiteral("Калибровка нуля входа")
                    : QStringLiteral("Калибровка усиления входа");
    if (e.kind == RecordKind::CalibrateColdJunction)
        return zero ? QStringLiteral("Калибровка нуля холодного спая")
                    : QStringLiteral("Калибровка усиления холодного спая");
    if (e.kind == RecordKind::CalibrateOutput)
        return QStringLiteral("Калибровка выхода");
    // Reached only by resets, because readJournal() has already passed over the other kinds.
    return QStringLiteral("Восстановление заводских настроек");
}

bool readJournal(const QString &path, QList<QStringList> *rows, QString *error) {
    RecordStore store;
    if (!store.openFile(path)) {
        if (error)
            *error = store.errorText();
        return false;
    }
    const auto events = store.list(RecordFilter(), 0);
    if (!events) {
        if (error)
            *error = store.errorText();
        return false;
    }
    // Walked from the back, so the rows come out in the reverse of the order list() returned.
    for (auto it = events->crbegin(); it != events->crend(); ++it) {
        const RecordEvent &e = *it;
        if (e.kind != RecordKind::CalibrateInput && e.kind != RecordKind::CalibrateColdJunction &&
            e.kind != RecordKind::CalibrateOutput && e.kind != RecordKind::Reset)
            continue;
        QStringList readings;
        // A reading that is not a JSON string turns into empty text but keeps its place between
        // the separators.
        for (const QJsonValue &v : e.details.value(QStringLiteral("readings")).toArray())
            readings.append(v.toString());
        // The offset may be a JSON number or a string: 5 and "5" both show as 5, and a missing one
        // as an empty cell.
        const QJsonValue offset = e.details.value(QStringLiteral("offset"));
        // The event's own message stays as the result unless the operation succeeded or was left
        // unfinished.
        QString result = e.message;
        if (e.result == RecordResult::Ok)
            result = QStringLiteral("успешно");
        else if (e.result == RecordResult::Unfinished)
            result = QStringLiteral("не завершена");
        rows->append({e.time.toString(Qt::ISODate), e.port, titleOf(e),
                      readings.join(QStringLiteral("; ")),
                      e.details.value(QStringLiteral("coefficient")).toString(),
                      offset.isDouble() ? QString::number(offset.toInt()) : offset.toString(),
                      result});
    }
    return true;
}

} // namespace

bool CalibrationRecord::read(const QString &path, QList<QStringList> *rows, QString *error) {
    // Rows from an earlier call are dropped before anything can fail. A file that does not exist
    // is an empty record, not an error.
    rows->clear();
    QFile file(path);
    if (!file.exists())
        return true;
    if (path.endsWith(QLatin1String(".sqlite")))
        return readJournal(path, rows, error);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QList<QStringList> all = parseCsv(QString::fromUtf8(file.readAll()));
    // Only an exact match is removed, so a file without this header keeps its first row as data.
    if (!all.isEmpty() && all.first() == header())
        all.removeFirst();
    *rows = all;
    return true;
}
