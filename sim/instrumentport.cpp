/*
 * Carries an instrument's bytes over one of two links, a pseudo-terminal or a loopback TCP socket;
 * whether m_terminal is set picks the branch. Either openTerminal or listen has to come first.
 * After that addPollFds offers the descriptors, handlePoll takes their revents and returns what
 * was read, and write sends replies the other way. Setup failures leave their text in m_error,
 * while losing a TCP client just puts the port back to waiting for the next one.
 */
#include "instrumentport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

InstrumentPort::~InstrumentPort() {
    closeClient();
    if (m_listener >= 0)
        ::close(m_listener);
}

bool InstrumentPort::openTerminal(const std::string &linkPath) {
    m_terminal = std::make_unique<PseudoTerminal>();
    if (!m_terminal->open() || !m_terminal->createLink(linkPath)) {
        m_error = m_terminal->errorText();
        return false;
    }
    return true;
}

bool InstrumentPort::listen(int port) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return fail("socket");
    const int yes = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return fail("bind 127.0.0.1:" + std::to_string(port));
    if (::listen(m_listener, 4) != 0)
        return fail("listen");
    socklen_t length = sizeof address;
    // With port 0 the kernel picks the port at bind, so the number is read back from the socket; a
    // port given by number comes back unchanged.
    if (::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return fail("getsockname");
    m_tcpPort = ntohs(address.sin_port);
    return true;
}

void InstrumentPort::addPollFds(std::vector<pollfd> &fds) const {
    if (m_terminal) {
        fds.push_back({m_terminal->masterFd(), POLLIN, 0});
    } else {
        fds.push_back({m_listener, POLLIN, 0});
        // The client's slot is added even while m_client is -1: poll skips negative descriptors,
        // and handlePoll can count on finding the client at index 1.
        fds.push_back({m_client, POLLIN, 0});
    }
}

std::string InstrumentPort::handlePoll(const pollfd *fds) {
    char buffer[512];
    std::string bytes;
    if (m_terminal) {
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(m_terminal->masterFd(), buffer, sizeof buffer);
            if (n > 0)
                bytes.assign(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }
    if (fds[0].revents & POLLIN) {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client >= 0) {
            // The newest client wins, as a bench program that reconnects expects.
            closeClient();
            m_client = client;
            const int yes = 1;
            ::setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            return bytes;
        }
    }
    // Testing revents without a mask lets a hangup or an error reach the read too, which then
    // returns 0 or fails and so closes the client. EINTR and EAGAIN only mean that nothing was
    // read this time.
    if (m_client >= 0 && fds[1].fd == m_client && fds[1].revents) {
        const ssize_t n = ::read(m_client, buffer, sizeof buffer);
        if (n > 0)
            bytes.assign(buffer, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            closeClient();
    }
    return bytes;
}

bool InstrumentPort::write(std::string_view bytes) {
    const int fd = m_terminal ? m_terminal->masterFd() : m_client;
    if (fd < 0)
        return false;
    size_t written = 0;
    bool flushed = false;
    // One call may take only part of the bytes, so the loop goes on from the offset reached, and
    // false can be returned after some bytes have left. A full terminal is flushed once per call
    // and a second EAGAIN gives up; a full TCP socket fails at once, so the loop never waits for a
    // reader.
    while (written < bytes.size()) {
        const char *data = bytes.data() + written;
        const size_t size = bytes.size() - written;
        const ssize_t m = m_terminal ? ::write(fd, data, size) : ::send(fd, data, size, MSG_NOSIGNAL);
        if (m > 0) {
            written += static_cast<size_t>(m);
        } else if (m < 0 && errno == EINTR) {
            continue;
        } else if (m < 0 && errno == EAGAIN && m_terminal && !flushed) {
            // Nobody read the earlier replies; a real line would have lost them too.
            m_terminal->discardUnread();
            flushed = true;
        } else {
            return false;
        }
    }
    return true;
}

bool InstrumentPort::fail(const std::string &what) {
    m_error = what + ": " + std::strerror(errno);
    return false;
}

void InstrumentPort::closeClient() {
    if (m_client >= 0)
        ::close(m_client);
    m_client = -1;
}
