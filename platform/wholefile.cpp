#include "platform/wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// Pieces of a read, on the stack: a small file costs no large buffer, and
// the limit is checked as the bytes come.
constexpr qint64 readChunk = 16 * 1024;

#ifdef Q_OS_UNIX
// Why a file of this kind is not read; empty for a regular file or a pipe.
QString kindFault(mode_t mode) {
    if (S_ISREG(mode) || S_ISFIFO(mode))
        return QString();
    if (S_ISDIR(mode))
        return QStringLiteral("это папка, а не файл");
    return QStringLiteral("это устройство, а не файл");
}
#endif

// Why a write stopped short. The file says nothing of a short write (the
// disk full, the size limit): the system's error number does.
QString writeFault(const QFileDevice &file, int code) {
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    switch (code) {
    case ENOSPC:
        return QStringLiteral("на диске нет места");
    case EFBIG:
        return QStringLiteral("файл больше разрешённого этой программе размера");
#ifdef EDQUOT
    case EDQUOT:
        return QStringLiteral("исчерпана квота диска");
#endif
    case 0:
        return QStringLiteral("записана только часть");
    default:
        return QString::fromLocal8Bit(std::strerror(code));
    }
}

} // namespace

QString sizeText(qint64 bytes) {
    constexpr qint64 mib = 1024 * 1024;
    if (bytes >= mib && bytes % mib == 0)
        return QStringLiteral("%1 МиБ").arg(bytes / mib);
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 КиБ").arg(bytes / 1024);
    return QStringLiteral("%1 байт").arg(bytes);
}

FileContent readWholeFile(const QString &path, qint64 maxBytes) {
    auto refused = [](const QString &reason) { return FileContent{std::nullopt, reason}; };
    const QString tooLong = QStringLiteral("файл больше %1").arg(sizeText(maxBytes));
    qint64 expected = 0; // the size a regular file gives
#ifdef Q_OS_UNIX
    // Looked at before it is opened: opening a terminal or a device may
    // itself wait or change it. A name that cannot be looked at is left to
    // the opening below, whose message says why.
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (!name.contains('\0') && ::stat(name.constData(), &info) == 0) {
        if (const QString fault = kindFault(info.st_mode); !fault.isEmpty())
            return refused(fault);
        if (S_ISREG(info.st_mode) && info.st_size > maxBytes)
            return refused(tooLong);
        expected = S_ISREG(info.st_mode) ? qint64(info.st_size) : 0;
    }
#else
    if (QFileInfo(path).isDir())
        return refused(QStringLiteral("это папка, а не файл"));
#endif

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return refused(file.errorString());
#ifdef Q_OS_UNIX
    // The same question of what was opened, in case the name now leads elsewhere.
    if (::fstat(file.handle(), &info) == 0) {
        if (const QString fault = kindFault(info.st_mode); !fault.isEmpty())
            return refused(fault);
    }
#endif

    QByteArray bytes;
    bytes.reserve(qMin(expected, maxBytes) + 1);
    char buffer[readChunk];
    while (bytes.size() <= maxBytes) {
        const qint64 got = file.read(buffer, qMin(readChunk, maxBytes + 1 - bytes.size()));
        if (got < 0)
            return refused(file.errorString());
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    if (bytes.size() > maxBytes)
        return refused(tooLong);
    return {bytes, QString()};
}

bool saveWholeFile(const QString &path, const QByteArray &bytes, QString *error,
                   bool directWriteFallback) {
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QFileInfo target(path);
    if (target.exists() && !target.isDir() && !target.isFile())
        return fail(QStringLiteral("это устройство или канал, а не файл"));

    QSaveFile file(path);
    file.setDirectWriteFallback(directWriteFallback);
    // Unbuffered: the bytes go to the file as they are written, and a write
    // that fails is remembered by commit().
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    // commit() does not look at a failure of its own last flush and would put
    // a cut-off file in place: every byte goes out, and is checked, first.
    errno = 0;
    const bool whole = file.write(bytes) == bytes.size();
    const int code = errno;
    if (!whole || !file.flush()) {
        const QString reason = writeFault(file, code);
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

bool canMakeFileIn(const QString &folder) {
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".vilan8-XXXXXX")));
    return probe.open();
}
