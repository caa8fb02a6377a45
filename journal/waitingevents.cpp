/*
 * Holds events in line-based files while the journal cannot take them, and moves them into a store
 * later. Up to two places are tried in a fixed order, and appending stops at the first that works.
 * Appending and bringing in share a lock for each place, so an append cannot fall between the
 * reading of a file and its removal. Events enter the store before their file is touched, so an
 * interruption repeats them instead of losing them.
 */
#include "journal/waitingevents.h"

#include "journal/recordstore.h"
#include "platform/filekind.h"
#include "platform/folders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QSaveFile>

namespace {

// Another process may be appending or bringing in: one at a time.
constexpr int LockWaitMs = 5000;

// The lock is a file of its own because the waiting file is removed or replaced while the lock is
// held.
QString lockOf(const QString &file) {
    return file + QStringLiteral(".lock");
}

QString native(const QString &path) {
    return QDir::toNativeSeparators(path);
}

struct FileContent {
    QList<RecordEvent> events;
    QList<QByteArray> unreadable; // lines kept as they are
    QString error;                // the file itself
};

// A missing file gives an empty result without an error. Lines are parsed one by one, so a damaged
// line does not cost its neighbours.
FileContent readFile(const QString &path) {
    FileContent content;
    QFile file;
    if (fileKindAt(path) == FileKind::Missing)
        return content;
    if (!openRegularFile(file, path, QIODevice::ReadOnly, &content.error))
        return content;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        const auto event = RecordEvent::fromJson(document.object());
        // object() returns an empty object for anything else, so isObject is tested too. A
        // rejected line is kept as raw bytes, to be written back unchanged.
        if (document.isObject() && event)
            content.events.append(*event);
        else
            content.unreadable.append(line);
    }
    return content;
}

} // namespace

WaitingEvents::WaitingEvents(const QString &journalPath) : m_journal(journalPath) {}

// Without a journal path there are no places. For data/bench.db the first place is
// data/bench-waiting.jsonl.
QStringList WaitingEvents::places() const {
    if (m_journal.isEmpty())
        return {};
    const QFileInfo journal(m_journal);
    const QString state = userStateFolder();
    // One file a journal, named by the journal's path.
    const QByteArray key = QCryptographicHash::hash(journal.absoluteFilePath().toUtf8(),
                                                    QCryptographicHash::Sha256)
                                   .toHex()
                                   .left(16);
    // The hash covers the absolute path, so journals of the same name in different folders get
    // different files in the shared state folder.
    return {journal.absoluteDir().filePath(journal.completeBaseName() +
                                           QStringLiteral("-waiting.jsonl")),
            state + QStringLiteral("/vilan8-configurator/waiting-%1.jsonl")
                            .arg(QString::fromLatin1(key))};
}

// The whole list goes to one place and is not split. The collected reasons are returned only if no
// place worked.
WaitingEvents::Kept WaitingEvents::keep(const QList<RecordEvent> &events) const {
    Kept kept;
    QStringList errors;
    QByteArray bytes;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (RecordEvent e : events) {
        if (!e.waitingSince.isValid())
            e.waitingSince = now;
        bytes += e.toJsonLine() + '\n';
    }
    for (const QString &place : places()) {
        // The result is not checked: without the folder the lock file cannot be made either, and
        // that is reported.
        QDir().mkpath(QFileInfo(place).absolutePath());
        QLockFile lock(lockOf(place));
        if (!lock.tryLock(LockWaitMs)) {
            errors.append(QStringLiteral("%1: занят или не создаётся").arg(native(place)));
            continue;
        }
        QFile file;
        QString why;
        if (!openRegularFile(file, place, QIODevice::WriteOnly | QIODevice::Append, &why)) {
            errors.append(QStringLiteral("%1: %2").arg(native(place), why));
            continue;
        }
        const qint64 before = file.size();
        if (file.write(bytes) != bytes.size() || !syncToDisk(file)) {
            // The error text is read before the resize, which could change it.
            errors.append(QStringLiteral("%1: %2").arg(native(place), file.errorString()));
            // A part written would read as a broken line: take it back.
            file.resize(before);
            continue;
        }
        kept.file = place;
        return kept;
    }
    kept.error = errors.join(QStringLiteral("; "));
    return kept;
}

// Events come in line order, first place first, without sorting. Trouble in one place does not
// hide the events of the other.
WaitingEvents::Waiting WaitingEvents::read() const {
    Waiting waiting;
    for (const QString &place : places()) {
        const FileContent content = readFile(place);
        waiting.events += content.events;
        if (!content.error.isEmpty())
            waiting.problems.append(
                    QStringLiteral("%1 не читается: %2").arg(native(place), content.error));
        if (!content.unreadable.isEmpty())
            waiting.problems.append(QStringLiteral("в %1 не читаются строки: %2")
                                            .arg(native(place))
                                            .arg(content.unreadable.size()));
    }
    return waiting;
}

// A returned text does not mean that nothing was moved: when lines are unreadable, the readable
// events are already in the store.
std::optional<QString> WaitingEvents::bringInto(RecordStore &store) const {
    for (const QString &place : places()) {
        if (!QFileInfo::exists(place))
            continue;
        // Held over reading, inserting and removing, so an event appended by keep is not deleted
        // unread.
        QLockFile lock(lockOf(place));
        if (!lock.tryLock(LockWaitMs))
            return QStringLiteral("файл ожидающих событий %1 занят").arg(native(place));
        const FileContent content = readFile(place);
        if (!content.error.isEmpty())
            return QStringLiteral("файл ожидающих событий %1 не читается: %2")
                    .arg(native(place), content.error);
        // Whatever a line says of where it was stored, the journal says
        // where it came from: anyone who can write the folder can write a line.
        QList<RecordEvent> events = content.events;
        const QDateTime taken = QDateTime::currentDateTimeUtc();
        for (RecordEvent &e : events)
            e.takenAt = taken;
        // Must come before the file is changed: if the store refuses, the lines are all still
        // there for the next try.
        if (!events.isEmpty() && !store.insertAll(events))
            return store.errorText();
        if (content.unreadable.isEmpty()) {
            // A failed removal counts only if the file is still there.
            if (!QFile::remove(place) && QFileInfo::exists(place))
                return QStringLiteral("файл ожидающих событий %1 перенесён в журнал, но не "
                                      "удаляется")
                        .arg(native(place));
            continue;
        }
        // What cannot be read is never dropped: it stays for a person to see.
        QSaveFile rest(place);
        QByteArray bytes;
        for (const QByteArray &line : content.unreadable)
            bytes += line + '\n';
        // QSaveFile replaces the old file only on commit. If that fails, the old file stays with
        // its readable events too, and they are inserted again next time under the same ids.
        if (!rest.open(QIODevice::WriteOnly) || rest.write(bytes) != bytes.size() ||
            !rest.commit())
            return QStringLiteral("файл ожидающих событий %1 не переписывается: %2")
                    .arg(native(place), rest.errorString());
        return QStringLiteral("в файле ожидающих событий %1 не читаются строки (%2); они "
                              "оставлены в нём")
                .arg(native(place))
                .arg(content.unreadable.size());
    }
    return std::nullopt;
}
