/*
 * Asks Windows for the logon name, with a fixed text when that fails.
 */
#include "platform/account.h"

#include <windows.h>

#include <lmcons.h>

QString systemAccountName() {
    wchar_t name[UNLEN + 1];
    DWORD size = UNLEN + 1;
    // On success the size counts the closing null: "anna" gives 5, and 4 letters are kept.
    if (::GetUserNameW(name, &size) && size > 0)
        return QString::fromWCharArray(name, int(size) - 1);
    return QStringLiteral("неизвестная учётная запись");
}
