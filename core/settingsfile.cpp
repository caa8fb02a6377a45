/*
 * Builds settings file paths from the location of the running executable, without checking that
 * the files exist.
 */
#include "core/settingsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString settingsFileOfExecutable() {
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    QString name = exe.fileName();
    const auto dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes: "a.b.exe" gives "a.b.INI".
    if (dot > 0)
        name.truncate(dot);
    return exe.absoluteDir().filePath(name + QStringLiteral(".INI"));
}

QString configuratorSettingsFile() {
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("vilan8-configurator.INI"));
}
