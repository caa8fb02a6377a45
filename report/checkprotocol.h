#pragma once

#include "check/accuracycheck.h"

#include <QByteArray>
#include <QString>

class QPagedPaintDevice;
class QPainter;
class QTextDocument;

// The signed protocol of an accuracy check, for the window and the command
// line alike: the title, its number, date and time, the header, the
// configuration, the tolerance and the method, the table of each phase run,
// the verdict and the lines for the signatures; one A4 page for five points.
// Every page is headed by the title, the number and the serial number, and
// says "лист x из y"; a table that runs on repeats its headings; the last
// page ends with "Конец протокола". Numbers are written with the given
// decimal separator.
class CheckProtocol {
public:
    // The default title; a check's own is its header's (title()).
    static inline const QString Title =
            QStringLiteral("Протокол проверки точности преобразователя Вилан-8");

    CheckProtocol(const AccuracyCheck &check, QChar separator);

    // The protocol as rich text (the subset QTextDocument takes).
    QString html() const;
    // Lays the protocol out for the device (A4 pages of a PDF or a printer)
    // and paints it there, the pages the device asks for (all by default).
    // The device's own margins are kept. A protocol that cannot be laid out
    // whole (incompleteness()) is not painted at all: false with the reason.
    bool print(QPagedPaintDevice *device, QString *error = nullptr) const;
    // Writes the PDF as every other file is written: whole, or not at all
    // (a full disk leaves no cut-off file). False with the reason.
    bool writePdf(const QString &path, QString *error = nullptr) const;
    // The PDF's bytes; none when it cannot be made whole.
    QByteArray pdf(QString *error = nullptr) const;

    // "Протокол проверки ... № <number>, заводской номер <serial>": the
    // document's title, for the PDF and the print job.
    QString documentTitle() const;
    // "Протокол <number> <serial>", with what a file name cannot hold
    // replaced: the name offered for the file, without its suffix.
    QString fileName() const;

    // The protocol laid out on pages of the device, for a preview. A table's
    // title is kept with its table, the conclusion with its signatures.
    void layOut(QTextDocument &document, QPagedPaintDevice *device) const;
    // Why a laid-out protocol is not whole, or nothing: every text on a
    // sheet, and the conclusion, the signatures and "Конец протокола"
    // together on the last one.
    static QString incompleteness(const QTextDocument &document);

private:
    struct Bands;
    Bands bands(const QPagedPaintDevice *device) const;
    void paintRunningLines(QPainter &painter, const Bands &bands, int page, int pages) const;
    QString number(const QString &pattern, double value) const;
    // A run of the phase's table under its title, a note under that, and
    // its dates after its verdict.
    QString tableHtml(AccuracyCheck::Phase phase, const AccuracyCheck::Table &table,
                      const QString &title, const QString &note = QString(),
                      const QString &times = QString()) const;
    // The reading's resolution and how U and TUR are worked out.
    QString uncertaintyHtml() const;
    // The laboratory's budget: the model, the table once for the check, the
    // coverage; and each point's figures of it under a table of points.
    QString budgetHtml() const;
    QString pointBudgetHtml(AccuracyCheck::Phase phase, const AccuracyCheck::Table &table) const;
    // The number with its revision: "K7QX2M-0001, Изм. 1".
    QString numberText() const;
    // The title the laboratory chose.
    QString title() const;
    // The date of this issue (of its revision's first), today before one.
    QString issueDate() const;
    // "Таблица начата …, закончена …."
    static QString tableTimes(const AccuracyCheck::Table &table);
    // The item's receipt and condition, the customer's contact, the place of
    // the work, the external providers: the rows of those given.
    QString itemRows() const;
    // The standard from the register, or the reference as typed.
    QString standardText() const;
    // The conditions as numbers and text, and the reason when outside limits.
    QString conditionsText() const;

    const AccuracyCheck &m_check;
    QChar m_separator;
};
