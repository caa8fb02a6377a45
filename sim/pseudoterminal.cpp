/*
 * Opens a pty pair in raw mode, can publish the slave under a symlink, and releases all of it in
 * the destructor. open must succeed before createLink, which needs the slave path it stores.
 * Descriptors go into members at once, so when a later step fails the destructor still closes
 * them.
 */
#include "pseudoterminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::~PseudoTerminal() {
    if (!m_linkPath.empty())
        ::unlink(m_linkPath.c_str());
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

bool PseudoTerminal::open() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return fail("posix_openpt");
    if (::grantpt(m_master) != 0)
        return fail("grantpt");
    if (::unlockpt(m_master) != 0)
        return fail("unlockpt");
    const char *name = ::ptsname(m_master);
    if (!name)
        return fail("ptsname");
    m_slavePath = name;

    m_slave = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY);
    if (m_slave < 0)
        return fail("open slave");
    // Raw mode turns off echo and CR/LF translation; with echo on, the line discipline would hand
    // replies back to the master as if they were commands.
    termios raw{};
    if (::tcgetattr(m_slave, &raw) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&raw);
    if (::tcsetattr(m_slave, TCSANOW, &raw) != 0)
        return fail("tcsetattr");

    // A reader that never comes must not stall the simulator on write.
    const int flags = ::fcntl(m_master, F_GETFL);
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail("fcntl");
    return true;
}

bool PseudoTerminal::createLink(const std::string &path) {
    struct stat existing {};
    // lstat looks at the link itself, so a dangling one is found and replaced too, while a real
    // file or directory is kept.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            m_error = path + " exists and is not a symlink";
            return false;
        }
        ::unlink(path.c_str());
    }
    if (::symlink(m_slavePath.c_str(), path.c_str()) != 0)
        return fail("symlink");
    // Set only after success, so the destructor does not remove a path this object failed to
    // create.
    m_linkPath = path;
    return true;
}

void PseudoTerminal::discardUnread() {
    if (m_slave >= 0)
        ::tcflush(m_slave, TCIFLUSH);
}

bool PseudoTerminal::fail(const char *what) {
    // Reads errno, so call this right after the system call that failed.
    m_error = std::string(what) + ": " + std::strerror(errno);
    return false;
}
