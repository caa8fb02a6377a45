#pragma once

#include <QFile>
#include <QString>

// What stands at a path, and files this program keeps for itself: its
// bench file, its events waiting to be sent, its journal. Those must be
// regular files: a pipe or a device in their place would make the program
// wait on it, or write into it.

enum class FileKind {
    Missing, // or cannot be looked at
    Regular,
    Pipe,
    Folder,
    Device,
    Other // a socket
};

// Looked at without opening it: a pipe or a terminal is not waited on.
FileKind fileKindAt(const QString &path);
// What an open file is.
FileKind fileKindOf(const QFileDevice &file);

// "это канал, а не файл": why a file of this kind is no regular file;
// empty for a regular or missing one.
QString notRegularText(FileKind kind);

// Opens path into file (not open yet) only if it is a regular file: it is
// opened without waiting and looked at before anything is read or written,
// and a pipe, a device or a folder is refused. False with the reason.
bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error);

// The bytes written so far are on the disk (fsync, FlushFileBuffers).
bool syncToDisk(QFileDevice &file);

// Why a write stopped short, by the system's error number (errno) of it;
// 0 for none given.
QString writeErrorText(int code);
