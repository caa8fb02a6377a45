#include "platform/serialdevice.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Where a lock of the device may be, as Qt and the UUCP tools leave it:
// LCK.. and the name under /dev, slashes as "_".
QStringList lockFiles(const QString &device) {
    QStringList names;
    for (const QString &path : {device, QFileInfo(device).canonicalFilePath()}) {
        if (path.isEmpty())
            continue;
        QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        names.append(QStringLiteral("LCK..") + name);
    }
    names.removeDuplicates();
    static const char *const folders[] = {"/var/lock",       "/run/lock", "/var/spool/locks",
                                          "/var/spool/uucp", "/tmp",      "/var/tmp"};
    QStringList files;
    for (const char *folder : folders) {
        for (const QString &name : std::as_const(names))
            files.append(QLatin1String(folder) + QLatin1Char('/') + name);
    }
    return files;
}

// Which lock files count. Qt's own lock names its program on a second line;
// a UUCP lock ("%10d\n", or "PID name user" on one line) names none, and Qt
// takes such a lock of a live process for stale and removes it.
enum class Locks {
    Any,
    WithoutProgramLine
};

// Who holds the device by a lock file (the PID first): "minicom, PID 1234",
// "PID 1234", or empty when no live process does.
QString lockHolder(const QString &device, Locks which = Locks::Any) {
    for (const QString &path : lockFiles(device)) {
        QFile lock(path);
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> words = lock.readLine(256).simplified().split(' ');
        if (which == Locks::WithoutProgramLine && !lock.readLine(256).trimmed().isEmpty())
            continue;
        bool isNumber = false;
        const qint64 pid = words.first().toLongLong(&isNumber);
        if (!isNumber || pid <= 0 || pid > INT_MAX)
            continue;
        // A lock whose process is gone holds nothing.
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        const QString process = comm.open(QIODevice::ReadOnly)
                                        ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                                        : QString();
        return process.isEmpty() ? QStringLiteral("PID %1").arg(pid)
                                 : QStringLiteral("%1, PID %2").arg(process).arg(pid);
    }
    return {};
}

// Whether any process has the device open, by the links under /proc/*/fd.
// Processes whose descriptors cannot be read are taken as not holding it.
bool deviceHeldOpen(const QString &device) {
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty())
        return false;
    const QStringList processes =
            QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : processes) {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString &fd :
             fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFile::symLinkTarget(fds.filePath(fd)) == target)
                return true;
        }
    }
    return false;
}

// A lock file left empty by a writer that died between creating it and
// writing its PID: older than a moment, and nobody has the device open.
// Qt would wait half a minute before taking it for stale.
QStringList staleEmptyLocks(const QString &device) {
    QStringList stale;
    for (const QString &path : lockFiles(device)) {
        const QFileInfo lock(path);
        if (lock.isFile() && lock.size() == 0 &&
            lock.lastModified().msecsTo(QDateTime::currentDateTime()) > 2000)
            stale.append(path);
    }
    if (!stale.isEmpty() && deviceHeldOpen(device))
        return {};
    return stale;
}
} // namespace

QString lockHolderBeforeOpen(const QString &device) {
    return lockHolder(device, Locks::WithoutProgramLine);
}

bool removeStaleLocks(const QString &device) {
    if (!lockHolder(device).isEmpty())
        return false;
    const QStringList stale = staleEmptyLocks(device);
    for (const QString &lock : stale)
        QFile::remove(lock);
    return !stale.isEmpty();
}

// Busy ports are a PermissionError too: a lock file of another process, or
// a device opened for exclusive use. The group hint fits only missing rights.
OpenRefusal openRefusal(const QString &device, QSerialPort::SerialPortError error) {
    OpenRefusal refusal;
    const QByteArray name = device.toLocal8Bit();
    if (error != QSerialPort::PermissionError || ::access(name.constData(), F_OK) != 0)
        return refusal;
    refusal.holder = lockHolder(device);
    refusal.busy = !refusal.holder.isEmpty() || ::access(name.constData(), R_OK | W_OK) == 0;
    if (!refusal.busy)
        refusal.hint = QStringLiteral("Нет прав доступа к устройству: добавьте пользователя"
                                      " в группу dialout (sudo usermod -aG dialout $USER)"
                                      " и войдите в систему заново.");
    return refusal;
}

bool hungUp(const QSerialPort &serial) {
    pollfd descriptor{int(serial.handle()), POLLIN, 0};
    return ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & (POLLHUP | POLLERR | POLLNVAL));
}

bool hasOneAndHalfStopBits() {
    return false;
}
