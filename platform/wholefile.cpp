#include "platform/wholefile.h"

#include "platform/filekind.h"
#include "platform/stoprequests.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>

namespace {

// Pieces of a read, on the stack: a small file costs no large buffer, and
// the limit is checked as the bytes come.
constexpr qint64 readChunk = 16 * 1024;

// Why a file of this kind is not read; empty for one that is.
QString kindFault(FileKind kind, WholeFileKinds kinds) {
    if (kind == FileKind::Pipe && kinds == WholeFileKinds::RegularOrPipe)
        return QString();
    if (kind == FileKind::Other && kinds == WholeFileKinds::RegularOrPipe)
        return notRegularText(FileKind::Device);
    return notRegularText(kind);
}

// Why a write stopped short. The file says nothing of a short write (the
// disk full, the size limit): the system's error number does.
QString writeFault(const QFileDevice &file, int code) {
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    return writeErrorText(code);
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

FileContent readWholeFile(const QString &path, qint64 maxBytes, WholeFileKinds kinds) {
    auto refused = [](const QString &reason) { return FileContent{std::nullopt, reason}; };
    const QString tooLong = QStringLiteral("файл больше %1").arg(sizeText(maxBytes));
    // Looked at before it is opened: opening a terminal or a device may
    // itself wait or change it. A name that cannot be looked at is left to
    // the opening below, whose message says why.
    const FileKind kind = fileKindAt(path);
    if (const QString fault = kindFault(kind, kinds); !fault.isEmpty())
        return refused(fault);
    const qint64 expected = kind == FileKind::Regular ? QFileInfo(path).size() : 0;
    if (expected > maxBytes)
        return refused(tooLong);

    // A pipe waits for its writer, in the open and in every read; a regular
    // file does not, and a request then waits for the event loop.
    std::optional<StopRequests::Wait> wait;
    if (kind != FileKind::Regular)
        wait.emplace();
    QFile file(path);
    if (kinds == WholeFileKinds::RegularOnly) {
        QString why;
        if (!openRegularFile(file, path, QIODevice::ReadOnly | QIODevice::Unbuffered, &why))
            return refused(why);
    } else if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return refused(file.errorString());
    }
    // The same question of what was opened, in case the name now leads elsewhere.
    if (const QString fault = kindFault(fileKindOf(file), kinds); !fault.isEmpty())
        return refused(fault);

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
