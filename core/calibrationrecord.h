#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class TransactionEngine;
struct ExchangeResult;

// One line of the calibration record.
struct CalibrationEntry {
    QDateTime time;
    QString port;
    QString operation;
    QString readings;    // as typed, "; " between them (output calibration)
    QString coefficient; // as sent (output calibration)
    QString offset;
    QString result; // "успешно", the failure message, or "не завершена"
};

// Every calibration and factory reset that reached the transducer, one CSV
// line each (RFC 4180, UTF-8), in vilan8-calibration.csv beside the
// settings file:
//
//   Время,Порт,Операция,Показания,Коэффициент,Смещение,Результат
//   2026-12-16T10:15:02+03:00,COM1,Калибровка выхода,"0,5; 8",4.09600E+03,0,успешно
class CalibrationRecord : public QObject {
    Q_OBJECT
public:
    static QString fileBeside(const QString &settingsFile);
    static const QStringList &header();

    explicit CalibrationRecord(QString path, QObject *parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString &path) { m_path = path; }

    // Appends the line (with the header when the file is new); false with
    // the reason when the file cannot be written.
    bool append(const CalibrationEntry &entry, QString *error);

    // Records every calibration and reset the engine runs.
    void attach(TransactionEngine &engine);
    // Records the exchange that just ended, when it was a calibration or a
    // reset.
    void record(TransactionEngine &engine, const ExchangeResult &result);

    // The file's lines without the header, in file order; empty when it
    // does not exist. False with the reason when it cannot be read.
    static bool read(const QString &path, QList<QStringList> *rows, QString *error);

signals:
    // A line could not be written; the calibration itself went on.
    void appendFailed(const QString &message);

private:
    QString m_path;
};
