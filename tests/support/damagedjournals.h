// Journals as a bench may find them: whole, cut short, emptied, replaced,
// with a WAL a crash left behind, or missing; and what a folder holds, to
// show that looking at one changed nothing.
#pragma once

#include "journal/recordstore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

namespace DamagedJournals {

enum class State {
    Whole,
    CutShort,      // its second half gone
    Emptied,       // its bytes zeroed, its size kept
    ZeroBytes,     // truncated to nothing
    Garbage,       // another file in its place
    WalLeftBehind, // a crash left its -wal and -shm, the newest events in them
    WalWithoutShm, // the same without the -shm
    Missing,
    Folder, // a folder where the file should be
};

// Events the whole journal holds (WAL states: some of them in the -wal).
constexpr int kEvents = 120;
constexpr int kInWal = 20;

inline RecordEvent event(int n) {
    RecordEvent e;
    e.id = QUuid::createUuid();
    e.time = QDateTime::fromMSecsSinceEpoch(1767225600000LL + n * 60000LL, Qt::OffsetFromUTC,
                                            3 * 3600);
    e.bench = QStringLiteral("bench-1");
    e.operatorName = QStringLiteral("Петров");
    e.port = QStringLiteral("COM3");
    e.serial = QString::number(1000 + n);
    e.kind = RecordKind::Read;
    e.result = QStringLiteral("ok");
    // Enough to spread the events over many pages.
    e.details = {{QStringLiteral("note"), QString(300, QChar(u'ж'))}};
    return e;
}

inline QList<RecordEvent> events(int from, int to) {
    QList<RecordEvent> list;
    for (int n = from; n < to; ++n)
        list.append(event(n));
    return list;
}

inline bool writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray bytesOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The journal at path (in a folder of its own) in that state; false when
// it could not be made so.
inline bool make(const QString &path, State state) {
    if (state == State::Missing)
        return true;
    if (state == State::Folder)
        return QDir().mkpath(path);
    if (state == State::Garbage)
        return writeBytes(path, QByteArray("это не журнал\n").repeated(500));
    const bool walStates = state == State::WalLeftBehind || state == State::WalWithoutShm;
    QTemporaryDir source;
    const QString made = walStates ? source.filePath(QStringLiteral("j.sqlite")) : path;
    {
        RecordStore store;
        if (!store.openFile(made) || !store.insertAll(events(0, walStates ? kEvents - kInWal
                                                                          : kEvents)))
            return false;
    }
    if (walStates) {
        // Another connection keeps the file open, so the last events stay in
        // the -wal; the files are copied as a crash would leave them.
        const QString name = QStringLiteral("holder-%1").arg(QUuid::createUuid().toString());
        bool copied = false;
        {
            QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            holder.setDatabaseName(made);
            QSqlQuery query(holder);
            if (holder.open() && query.exec(QStringLiteral("SELECT count(*) FROM events"))) {
                query.next();
                RecordStore store;
                copied = store.openFile(made) &&
                         store.insertAll(events(kEvents - kInWal, kEvents));
                store.close();
                for (const QString &suffix : {QString(), QStringLiteral("-wal"),
                                              QStringLiteral("-shm")}) {
                    if (suffix == QLatin1String("-shm") && state == State::WalWithoutShm)
                        continue;
                    copied = copied && QFile::copy(made + suffix, path + suffix);
                }
            }
            query.finish();
            holder.close();
        }
        QSqlDatabase::removeDatabase(name);
        return copied && QFileInfo(path + QStringLiteral("-wal")).size() > 0;
    }
    QByteArray bytes = bytesOf(path);
    switch (state) {
    case State::CutShort:
        bytes.truncate(bytes.size() / 2);
        break;
    case State::Emptied:
        bytes.fill('\0');
        break;
    case State::ZeroBytes:
        bytes.clear();
        break;
    default:
        return true;
    }
    return writeBytes(path, bytes);
}

// Every name in the folder with its size and its bytes' hash.
inline QMap<QString, QString> snapshot(const QString &folder) {
    QMap<QString, QString> files;
    const QDir dir(folder);
    for (const QFileInfo &info :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        files.insert(info.fileName(),
                     info.isDir() ? QStringLiteral("folder")
                                  : QStringLiteral("%1 %2").arg(info.size()).arg(QString::fromLatin1(
                                            QCryptographicHash::hash(bytesOf(info.filePath()),
                                                                     QCryptographicHash::Sha256)
                                                    .toHex())));
    return files;
}

} // namespace DamagedJournals
