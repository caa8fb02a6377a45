#pragma once

#include "journal/recordstore.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

// What a verification of the journal found: the local file's chain against
// its own hashes and, with a server, the file against the server's copies
// and every chain the server holds. A chain without a key cannot show a
// consistent rewrite of one copy, nor the removal of its newest events:
// those are found only against another copy (the server, or a head printed
// earlier).
struct JournalVerification {
    bool intact = true;
    bool fileOpened = false; // the local file opened: its chain and head were read
    QString journalId;
    qint64 headSequence = 0; // 0: no chained event yet
    QString headHash;
    int chained = 0;
    int unchained = 0; // made before chains, sealed
    // Each break, the first one first: which event, and what is wrong.
    QStringList problems;
    // Not breaks: a journal started again after a damaged one, what was
    // lost with it; benches that share a server login; the events that came
    // through the file of waiting events.
    QStringList notes;
    // Not breaks either, and not the exit status's business: a time that
    // runs backwards in a chain, a line for each chain.
    QStringList warnings;
    // The file's events brought in from the file of waiting events, and
    // the first of them; the same of every chain on the server.
    int fromWaiting = 0;
    QString firstFromWaiting;
    int serverFromWaiting = 0;
    QString serverFirstFromWaiting;
    // Why the local file could not be read at all: nothing of it verified,
    // so not intact either, yet no break is named.
    QString unreadable;
    bool serverChecked = false;
    int serverEvents = 0;
    QString serverProblem; // why the server could not be checked

    void fail(const QString &problem) {
        intact = false;
        problems.append(problem);
    }
};

namespace JournalVerify {

// The local file: every chained event in sequence order, the seal over the
// events before chains, the ids marked sent that name no event.
void verifyLocal(RecordStore &local, JournalVerification &report);
// The file against the server (by id and content), this file's events the
// server holds that the file lacks, and every chain on the server.
void verifyServer(RecordStore &local, RecordStore &server, JournalVerification &report);

// Of a local file openFileToRead could not open: damage SQLite found in
// what it read is a break; anything else (no file, no database at all,
// busy, newer) leaves the journal unread, said in unreadable.
JournalVerification unreadable(const RecordStore &local);

// Both: the server's part when one is given, else why it is not checked.
JournalVerification verify(RecordStore &local, RecordStore *server, const QString &serverProblem);

// The lower-case hex SHA-256 of a file, read in pieces; why not otherwise.
std::optional<QString> fileSha256(const QString &path, QString *why);

} // namespace JournalVerify

Q_DECLARE_METATYPE(JournalVerification)
