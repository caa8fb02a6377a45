/*
 * Finds the user's folders from the XDG variables, with the usual places under the home folder as
 * fallback, and judges folders by path or by owner and permissions. Nothing is created here.
 */
#include "platform/folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

QString userStateFolder() {
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value would shift with the current folder, so it is treated as not set.
    if (state.isEmpty() || QDir::isRelativePath(state))
        return QDir::homePath() + QStringLiteral("/.local/state");
    return state;
}

QString userConfigFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

bool isSystemFolder(const QString &folder) {
    // The added slash makes /usr itself match while /usrlocal does not.
    const QString path = QDir::cleanPath(QDir(folder).absolutePath()) + QLatin1Char('/');
    return path.startsWith(QLatin1String("/usr/")) || path.startsWith(QLatin1String("/opt/"));
}

bool needsOwnRuntimeFolder() {
    // One set but not private to the user (another's, or open to others)
    // Qt would not use either.
    const QFileInfo given(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    constexpr QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    constexpr QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // Mode 0700 passes; 0750 fails on the group bits, and 0500 for want of the owner's write bit.
    return !(!given.filePath().isEmpty() && given.isDir() && given.ownerId() == ::geteuid() &&
             (given.permissions() & others) == 0 && (given.permissions() & owner) == owner);
}
