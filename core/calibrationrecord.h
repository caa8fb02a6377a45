#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// The calibration record as the window's "Журнал калибровок…" shows it:
// every calibration and factory reset, one row each, in the columns of the
// CSV file the program kept before the journal:
//
//   Время,Порт,Операция,Показания,Коэффициент,Смещение,Результат
//   2026-12-16T10:15:02+03:00,COM1,Калибровка выхода,"0,5; 8",4.09600E+03,0,успешно
//
// The journal (core/records) keeps the events now and brings that file in
// once; this stays for the window's view until it lists the journal.
class CalibrationRecord : public QObject {
    Q_OBJECT
public:
    // The old CSV file beside the settings file.
    static QString fileBeside(const QString &settingsFile);
    static const QStringList &header();

    explicit CalibrationRecord(QString path, QObject *parent = nullptr);

    // What the window reads: the journal's file (or an old CSV file).
    QString path() const { return m_path; }
    void setPath(const QString &path) { m_path = path; }

    // The rows oldest first, without the header: of a CSV file, or of the
    // journal's calibrations and resets when path is its SQLite file; empty
    // when it does not exist. False with the reason when it cannot be read.
    static bool read(const QString &path, QList<QStringList> *rows, QString *error);

signals:
    // An event could not be recorded; the work itself went on.
    void appendFailed(const QString &message);

private:
    QString m_path;
};
