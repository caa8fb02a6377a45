#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Files read or written whole at once: a profile, the settings file, a log
// saved from the window.

struct FileContent {
    std::optional<QByteArray> bytes;
    QString error; // why there are no bytes, in words for the user
};

enum class WholeFileKinds {
    RegularOrPipe, // a file the user names
    RegularOnly    // a file this program keeps: a pipe is refused unopened
};

// The whole content of a regular file or a pipe (/dev/stdin, a shell's
// <(...)) of at most maxBytes. Anything else (a device such as /dev/zero or
// a terminal, a folder) is refused before it is opened, and so is a content
// longer than maxBytes, of which no more than maxBytes + 1 bytes are read: a
// wrong name can neither fill the memory nor wait for ever. A wait on a
// pipe ends with a stop request (platform/stoprequests.h).
FileContent readWholeFile(const QString &path, qint64 maxBytes,
                          WholeFileKinds kinds = WholeFileKinds::RegularOrPipe);

// Writes bytes as the whole new content of the file at path: into a new
// file beside it, put in its place only once every byte is on the disk, so
// a failure (a full disk) leaves the old content and says why (false, with
// the reason). directWriteFallback: where no file can be made beside it,
// the file itself is written. A path that exists and is no regular file
// (a device, a pipe) is refused: it would be replaced, not written.
bool saveWholeFile(const QString &path, const QByteArray &bytes, QString *error,
                   bool directWriteFallback = false);

// A new file can be made in the folder: tried (and removed at once), since
// the access rights do not tell of a read-only or virtual file system such
// as /proc.
bool canMakeFileIn(const QString &folder);

// "1 МиБ", "64 МиБ", "512 байт": a limit in words.
QString sizeText(qint64 bytes);
