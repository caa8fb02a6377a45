#pragma once

#include "journal/recordevent.h"

#include <QList>
#include <QString>
#include <QStringList>

class RecordStore;

// The calibration record this program kept before the journal, the CSV file
// vilan8-calibration.csv beside the settings file, brought into the store
// once.
namespace RecordImport {

QString csvBeside(const QString &settingsFile);

struct Outcome {
    int imported = 0; // lines read into the store
    QString error;    // for the user; the file is then left in place
};

// Every line becomes an event in one transaction; then the file is renamed
// ".imported". A line already brought in is ignored (its id comes from its
// place and text), so an import cut short, or made by two processes at once,
// leaves each line once. A file already renamed is nothing to do.
Outcome importCsv(RecordStore &store, const QString &csvPath);

// The events of the file's lines (without the header). Lines whose time
// cannot be read get fallbackTime; the line itself is kept in the details.
QList<RecordEvent> eventsOf(const QList<QStringList> &rows, const QString &bench,
                            const QDateTime &fallbackTime);

} // namespace RecordImport
