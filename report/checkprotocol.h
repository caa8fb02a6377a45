#pragma once

#include "check/accuracycheck.h"

#include <QString>

class QPagedPaintDevice;
class QTextDocument;

// The signed protocol of an accuracy check, for the window and the command
// line alike: the title, its number, date and time, the header, the
// configuration, the tolerance and the method, the table of each phase run,
// the verdict and the lines for the signatures; one A4 page for five points.
// Numbers are written with the given decimal separator.
class CheckProtocol {
public:
    static inline const QString Title =
            QStringLiteral("Протокол проверки точности преобразователя Вилан-8");

    CheckProtocol(const AccuracyCheck &check, QChar separator);

    // The protocol as rich text (the subset QTextDocument takes).
    QString html() const;
    // Lays the protocol out for the device (A4 pages of a PDF or a printer)
    // and paints it there. The device's own margins are kept.
    void print(QPagedPaintDevice *device) const;
    // Writes the PDF; false with the reason when the file cannot be made.
    bool writePdf(const QString &path, QString *error = nullptr) const;

    // The protocol laid out on pages of the device, for a preview.
    void layOut(QTextDocument &document, QPagedPaintDevice *device) const;

private:
    QString number(const QString &pattern, double value) const;
    QString tableHtml(AccuracyCheck::Phase phase) const;

    const AccuracyCheck &m_check;
    QChar m_separator;
};
