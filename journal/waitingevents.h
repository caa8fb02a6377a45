#pragma once

#include "journal/recordevent.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class RecordStore;

// Events the journal could not take when they happened (locked, read-only,
// of a newer schema, no file at all), kept until it can: one JSON object a
// line, appended and flushed to disk, in a file beside the journal or, when
// that folder takes no file, in the user's state folder. The next open of
// the journal that works brings them in, once (a resent id is stored once),
// by whichever process gets there first. Each line says when it was
// written there, and the journal marks each event it takes from the file
// with that time and its own (RecordEvent::takenAt): a program without a
// key cannot tell its own lines from lines written by anyone else.
class WaitingEvents {
public:
    explicit WaitingEvents(const QString &journalPath = QString());

    // Where events wait, first choice first.
    QStringList places() const;

    struct Kept {
        QString file;  // where they were kept; empty when nowhere
        QString error; // why not, for each place tried
    };
    Kept keep(const QList<RecordEvent> &events) const;

    struct Waiting {
        QList<RecordEvent> events; // oldest first
        QStringList problems;      // lines or files that cannot be read
    };
    // Every event waiting, without taking it.
    Waiting read() const;

    // Brings what waits into the store and empties the files; lines that
    // cannot be read stay in their file. Why not, when it could not.
    std::optional<QString> bringInto(RecordStore &store) const;

private:
    QString m_journal;
};
