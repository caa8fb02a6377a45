/*
 * Gives the user's wording for each kind of file that is refused; an empty result means there is
 * nothing to object to.
 */
#include "platform/filekind.h"

QString notRegularText(FileKind kind) {
    switch (kind) {
    case FileKind::Missing:
    case FileKind::Regular:
        return QString();
    case FileKind::Pipe:
        return QStringLiteral("это канал, а не файл");
    case FileKind::Folder:
        return QStringLiteral("это папка, а не файл");
    case FileKind::Device:
        return QStringLiteral("это устройство, а не файл");
    case FileKind::Other:
        return QStringLiteral("это сокет или иной особый файл, а не обычный файл");
    }
    // Reached only by a value outside the enum.
    return QString();
}
