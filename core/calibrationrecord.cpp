#include "core/calibrationrecord.h"

#include "core/operations.h"
#include "platform/serialport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString csvField(const QString &text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

QByteArray csvLine(const QStringList &fields) {
    QStringList quoted;
    for (const QString &f : fields)
        quoted.append(csvField(f));
    return quoted.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

// RFC 4180: fields in quotes may hold commas, quotes ("") and line breaks.
QList<QStringList> parseCsv(const QString &text) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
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
    static const QStringList names{QStringLiteral("Время"),       QStringLiteral("Порт"),
                                   QStringLiteral("Операция"),    QStringLiteral("Показания"),
                                   QStringLiteral("Коэффициент"), QStringLiteral("Смещение"),
                                   QStringLiteral("Результат")};
    return names;
}

CalibrationRecord::CalibrationRecord(QString path, QObject *parent)
    : QObject(parent), m_path(std::move(path)) {}

bool CalibrationRecord::append(const CalibrationEntry &e, QString *error) {
    QFile file(m_path);
    const bool fresh = !file.exists() || file.size() == 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QByteArray bytes;
    if (fresh)
        bytes += csvLine(header());
    // Local time with its offset from UTC, so the record reads the same anywhere.
    const QDateTime local = e.time.toLocalTime();
    bytes += csvLine({local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate), e.port,
                      e.operation, e.readings, e.coefficient, e.offset, e.result});
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void CalibrationRecord::attach(TransactionEngine &engine) {
    TransactionEngine *source = &engine;
    connect(&engine, &TransactionEngine::ended, this,
            [this, source](const ExchangeResult &result) { record(*source, result); });
}

void CalibrationRecord::record(TransactionEngine &engine, const ExchangeResult &result) {
    const Operation *operation = engine.current();
    if (!operation || operation->kind() < opInputZero)
        return; // reads and writes are not calibrations

    CalibrationEntry entry;
    entry.time = QDateTime::currentDateTime();
    entry.port = engine.port().port();
    entry.operation = operation->title();
    entry.result = result.ok ? QStringLiteral("успешно") : result.message;
    if (const auto *output = qobject_cast<const CalibrateOutput *>(operation)) {
        entry.readings = output->readingTexts.join(QStringLiteral("; "));
        entry.coefficient = output->coefficientText;
        if (output->offset)
            entry.offset = QString::number(*output->offset);
        if (output->unfinished())
            entry.result = QStringLiteral("не завершена");
    }

    QString reason;
    if (!append(entry, &reason))
        emit appendFailed(QStringLiteral("Не удалось записать журнал калибровок %1: %2")
                                  .arg(QDir::toNativeSeparators(m_path), reason));
}

bool CalibrationRecord::read(const QString &path, QList<QStringList> *rows, QString *error) {
    rows->clear();
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QList<QStringList> all = parseCsv(QString::fromUtf8(file.readAll()));
    if (!all.isEmpty() && all.first() == header())
        all.removeFirst();
    *rows = all;
    return true;
}
