#pragma once

#include <QStringList>

// Qt's SQL drivers say some failures only as warnings: the PostgreSQL driver,
// when a server goes away in the middle of the driver's own set-up, prints
// libpq's text and still reports the connection open. While a
// LibraryWarnings lives, the warnings Qt raises on this thread are kept for
// the caller, who says them as the reason of the failure they mean; other
// threads' messages, and this thread's outside the scope, go where Qt sends
// them.
class LibraryWarnings {
public:
    LibraryWarnings();
    ~LibraryWarnings();
    LibraryWarnings(const LibraryWarnings &) = delete;
    LibraryWarnings &operator=(const LibraryWarnings &) = delete;

    const QStringList &taken() const { return m_taken; }

private:
    QStringList m_taken;
    QStringList *m_outer = nullptr;
};
