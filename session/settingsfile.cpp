/*
 * Picks the path of the settings file without creating or reading it. Both entry points build a
 * candidate path in the executable's folder and pass it through one rule, which falls back to the
 * user's folder when the candidate neither exists nor could be created. The answer depends on the
 * disk at the moment of the call, so it can change between two calls.
 */
#include "session/settingsfile.h"

#include "platform/folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

const QString configuratorFileName = QStringLiteral("vilan8-configurator.INI");

// Tried rather than read from the file modes, which on Windows do not tell
// whether a folder such as Program Files takes new files.
bool folderTakesFiles(const QString &folder) {
    // Opening creates a real file under a unique name; the destructor removes it on return, so
    // nothing stays behind.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".vilan8-probe-XXXXXX")));
    return probe.open();
}

QString besideOrUser(const QString &besideFile) {
    const QString folder = QFileInfo(besideFile).absolutePath();
    // The system folder test comes first, so no probe file is ever created there, even when
    // running as root.
    return chooseSettingsFile(besideFile,
                              !isSystemProgramFolder(folder) && folderTakesFiles(folder),
                              userSettingsFolder());
}

bool sameFolder(const QString &a, const QString &b) {
    return QDir::cleanPath(QDir(a).absolutePath()) == QDir::cleanPath(QDir(b).absolutePath());
}

} // namespace

bool isSystemProgramFolder(const QString &folder) {
    return isSystemFolder(folder);
}

QString chooseSettingsFile(const QString &besideFile, bool besideFolderWritable,
                           const QString &userFolder) {
    // An existing file wins even in a read-only or system folder.
    if (QFileInfo::exists(besideFile) || besideFolderWritable)
        return besideFile;
    return QDir(userFolder).filePath(configuratorFileName);
}

QString userSettingsFolder() {
    return QDir(userConfigFolder()).filePath(QStringLiteral("vilan8-configurator"));
}

QString settingsFileOfExecutable() {
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    QString name = exe.fileName();
    // Only the last extension goes: "a.b.exe" gives "a.b.INI". A dot in first place is part of the
    // name, so ".tool" gives ".tool.INI".
    const auto dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return besideOrUser(exe.absoluteDir().filePath(name + QStringLiteral(".INI")));
}

QString configuratorSettingsFile() {
    return besideOrUser(
            QDir(QCoreApplication::applicationDirPath()).filePath(configuratorFileName));
}

QString settingsFilePlace(const QString &path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (sameFolder(folder, QCoreApplication::applicationDirPath()))
        return QStringLiteral("рядом с программой");
    if (sameFolder(folder, userSettingsFolder()))
        return QStringLiteral("в папке настроек пользователя");
    return QString();
}
