#pragma once

#include "pseudoterminal.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct pollfd;

// An instrument's end of its link: a pseudo-terminal (as its serial port)
// or a loopback TCP listener that serves one client at a time, the newest.
class InstrumentPort {
public:
    InstrumentPort() = default;
    ~InstrumentPort();
    InstrumentPort(const InstrumentPort &) = delete;
    InstrumentPort &operator=(const InstrumentPort &) = delete;

    // On failure, return false with the reason in errorText().
    bool openTerminal(const std::string &linkPath);
    bool listen(int port); // 0: any free port

    int tcpPort() const { return m_tcpPort; }
    const std::string &errorText() const { return m_error; }

    void addPollFds(std::vector<pollfd> &fds) const;
    // Takes the revents of the fds addPollFds added, in the same order;
    // returns the bytes that came in.
    std::string handlePoll(const pollfd *fds);
    // Whether the bytes could be written whole.
    bool write(std::string_view bytes);

private:
    bool fail(const std::string &what);
    void closeClient();

    std::unique_ptr<PseudoTerminal> m_terminal;
    int m_listener = -1;
    int m_client = -1;
    int m_tcpPort = 0;
    std::string m_error;
};
