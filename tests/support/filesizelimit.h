#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
// Windows has no file size limit of a process: never ok(), and the tests
// that need one are Linux's (linuxonly.h).
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64) {}
    bool ok() const { return false; }
};
#else
#include <csignal>
#include <sys/resource.h>

// A full disk, as the writer sees it: while this lives, no file of this
// process grows past the given size, and a write beyond it fails (EFBIG)
// instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool ok() const { return m_ok; }

private:
    rlimit m_old{};
    void (*m_oldSignal)(int) = nullptr;
    bool m_ok = false;
};
#endif
