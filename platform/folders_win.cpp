/*
 * Asks the Windows shell for its known folders and compares paths with them in Qt's form, with
 * forward slashes. A folder the shell cannot name comes back empty.
 */
#include "platform/folders.h"

#include <QDir>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace {

QString knownFolder(const KNOWNFOLDERID &id) {
    // Null from the start, as it is freed whether or not the call succeeds.
    wchar_t *path = nullptr;
    QString folder;
    if (::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK)
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    ::CoTaskMemFree(path);
    return folder;
}

bool under(const QString &path, const QString &folder) {
    // An empty folder would leave "/" as the prefix, which a network path such as //server/share
    // begins with.
    if (folder.isEmpty())
        return false;
    const QString prefix = QDir::cleanPath(folder) + QLatin1Char('/');
    // Case is ignored, as Windows paths do; the closing slash keeps "C:/Windows2" from matching
    // "C:/Windows".
    return path.startsWith(prefix, Qt::CaseInsensitive);
}

} // namespace

QString userStateFolder() {
    return knownFolder(FOLDERID_LocalAppData);
}

QString userConfigFolder() {
    return knownFolder(FOLDERID_RoamingAppData);
}

bool isSystemFolder(const QString &folder) {
    const QString path = QDir::cleanPath(QDir(folder).absolutePath()) + QLatin1Char('/');
    for (const KNOWNFOLDERID *id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86,
                                    &FOLDERID_ProgramFilesX64, &FOLDERID_Windows}) {
        if (under(path, knownFolder(*id)))
            return true;
    }
    return false;
}

bool needsOwnRuntimeFolder() {
    return false;
}
