/*
 * Finds the account by the process's real user id; an id with no entry gives text such as "uid
 * 1000".
 */
#include "platform/account.h"

#include <pwd.h>
#include <unistd.h>

QString systemAccountName() {
    if (const passwd *entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("uid %1").arg(::getuid());
}
