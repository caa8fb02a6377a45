/*
 * Sorts files by asking Windows about an open handle, and opens regular files only. A path is
 * first opened without access just to learn its kind; openRegularFile does this before the real
 * open, then asks again about the file it got, as the path may have come to mean something else in
 * between.
 */
#include "platform/filekind.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <io.h>
#include <windows.h>

namespace {

FileKind kindOf(HANDLE handle) {
    switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info{};
        // Folders share the disk type with files, so only the attribute tells them apart. If the
        // attributes cannot be read, the handle counts as a regular file.
        if (::GetFileInformationByHandle(handle, &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return FileKind::Folder;
        return FileKind::Regular;
    }
    case FILE_TYPE_PIPE:
        return FileKind::Pipe;
    case FILE_TYPE_CHAR:
        return FileKind::Device;
    default:
        return FileKind::Other;
    }
}

} // namespace

// Opened for no access at all, which waits on nothing, and asked what it is.
FileKind fileKindAt(const QString &path) {
    if (path.isEmpty())
        return FileKind::Missing;
    // CreateFileW gets a full path with backslashes, so the answer does not hang on how the caller
    // wrote it.
    const QString native = QFileInfo(path).absoluteFilePath().replace(u'/', u'\\');
    // Full sharing keeps this short look from blocking other programs that open, rename or delete
    // the file; without the backup flag a folder could not be opened at all.
    const HANDLE handle =
            ::CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), 0,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FileKind::Missing;
    const FileKind kind = kindOf(handle);
    ::CloseHandle(handle);
    return kind;
}

FileKind fileKindOf(const QFileDevice &file) {
    if (file.handle() < 0)
        return FileKind::Missing;
    // The handle still belongs to the file's descriptor and must not be closed here.
    return kindOf(HANDLE(::_get_osfhandle(file.handle())));
}

// On Windows no pipe or device stands at an ordinary path, but a name such
// as NUL or CON is one wherever it is: looked at before and after.
bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error) {
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // A missing file passes: the open below may create it, or gives the reason itself.
    if (const FileKind kind = fileKindAt(path);
        kind != FileKind::Missing && kind != FileKind::Regular)
        return fail(notRegularText(kind));
    file.setFileName(path);
    if (!file.open(mode))
        return fail(file.errorString());
    if (const FileKind kind = fileKindOf(file); kind != FileKind::Regular) {
        file.close();
        // Missing has no text of its own, so Other stands in to keep the reason from being empty.
        return fail(notRegularText(kind == FileKind::Missing ? FileKind::Other : kind));
    }
    return true;
}

bool syncToDisk(QFileDevice &file) {
    // flush empties Qt's buffer first; FlushFileBuffers sees only what has reached the system.
    return file.flush() && ::FlushFileBuffers(HANDLE(::_get_osfhandle(file.handle()))) != 0;
}

QString writeErrorText(int code) {
    switch (code) {
    case ENOSPC:
        return QStringLiteral("на диске нет места");
    case EFBIG:
        return QStringLiteral("файл больше разрешённого этой программе размера");
    case 0:
        return QStringLiteral("записана только часть");
    default:
        return QString::fromLocal8Bit(std::strerror(code));
    }
}
