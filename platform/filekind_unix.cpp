/*
 * Tells what kind of file stands at a path or behind a descriptor, and opens regular files only.
 * Both lookups and the opening sort the mode bits through kindOf. openRegularFile judges the
 * descriptor it has opened, not the path, so the file checked is the file used, and then hands
 * that descriptor to the QFile.
 */
#include "platform/filekind.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileKind kindOf(mode_t mode) {
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISFIFO(mode))
        return FileKind::Pipe;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileKind::Device;
    return FileKind::Other;
}

} // namespace

FileKind fileKindAt(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // A null byte inside the name would end it early for stat, which would then look at another
    // path. stat follows links, so a link to a pipe counts as a pipe.
    if (name.isEmpty() || name.contains('\0') || ::stat(name.constData(), &info) != 0)
        return FileKind::Missing;
    return kindOf(info.st_mode);
}

FileKind fileKindOf(const QFileDevice &file) {
    struct stat info {};
    if (file.handle() < 0 || ::fstat(file.handle(), &info) != 0)
        return FileKind::Missing;
    return kindOf(info.st_mode);
}

// O_NONBLOCK: opening a pipe with no writer (or for writing, with no
// reader) would wait for one; a regular file does not care, and the flag
// is taken off before any read or write.
bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error) {
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || name.contains('\0'))
        return fail(QStringLiteral("недопустимое имя файла"));
    // The descriptor is not passed on to programs started later, and a terminal opened here does
    // not become the controlling one.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    // ReadWrite is both bits together, so it has to be tested before WriteOnly alone.
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        flags |= O_RDWR;
    else if (mode & QIODevice::WriteOnly)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (mode & QIODevice::WriteOnly)
        flags |= O_CREAT;
    // Append comes first and so rules out emptying the file. WriteOnly by itself empties it, while
    // ReadWrite keeps the contents unless Truncate is given.
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    else if ((mode & QIODevice::Truncate) ||
             ((mode & QIODevice::WriteOnly) && !(mode & QIODevice::ReadOnly)))
        flags |= O_TRUNC;
    int fd;
    // A signal may interrupt the open before it has done anything, so it is tried again.
    do {
        fd = ::open(name.constData(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A pipe opened for writing with no reader says ENXIO.
        if (errno == ENXIO)
            return fail(notRegularText(fileKindAt(path)).isEmpty()
                                ? QString::fromLocal8Bit(std::strerror(ENXIO))
                                : notRegularText(fileKindAt(path)));
        if (errno == EISDIR)
            return fail(notRegularText(FileKind::Folder));
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // After a failed fstat the zeroed mode matches no test in kindOf and gives Other, so the
        // reason is not empty.
        const FileKind kind = kindOf(info.st_mode);
        ::close(fd);
        return fail(notRegularText(kind == FileKind::Regular ? FileKind::Other : kind));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Truncate is left out because the open above has already dealt with it. From success on, the
    // QFile closes the descriptor; until then each failing path has to close it here.
    if (!file.open(fd, mode & ~(QIODevice::Truncate), QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(file.errorString());
    }
    return true;
}

bool syncToDisk(QFileDevice &file) {
    // Qt's own buffer goes to the system first, as fsync knows nothing of bytes still held there.
    return file.flush() && ::fsync(file.handle()) == 0;
}

QString writeErrorText(int code) {
    switch (code) {
    case ENOSPC:
        return QStringLiteral("на диске нет места");
    case EFBIG:
        return QStringLiteral("файл больше разрешённого этой программе размера");
    case EDQUOT:
        return QStringLiteral("исчерпана квота диска");
    case 0:
        return QStringLiteral("записана только часть");
    default:
        return QString::fromLocal8Bit(std::strerror(code));
    }
}
