#pragma once

#include <string>

// The master side of a pty for the simulator, and a slave kept open by the
// simulator itself so the master never sees a hangup when the configurator
// closes the port between exchanges.
class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // On failure, returns false with the reason in errorText().
    bool open();
    bool createLink(const std::string &path);

    int masterFd() const { return m_master; }
    const std::string &slavePath() const { return m_slavePath; }
    const std::string &errorText() const { return m_error; }

    // Throws away what the other side never read, so a reply can still go out.
    void discardUnread();

private:
    bool fail(const char *what);

    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::string m_linkPath;
    std::string m_error;
};
