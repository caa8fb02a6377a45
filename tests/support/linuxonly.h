#pragma once

// What only Linux gives a test: named pipes, pseudo-terminals, a file size
// limit standing in for a full disk, devices such as /dev/full, a shell.
// Under Wine the test or row that stands on one is skipped, with why.
#include <QTest>

#ifdef Q_OS_WIN
#define VILAN8_LINUX_ONLY(reason) QSKIP("Linux only: " reason)
#else
#define VILAN8_LINUX_ONLY(reason) static_cast<void>(0)
#endif
