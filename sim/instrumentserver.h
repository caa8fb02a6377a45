#pragma once

#include "instrumentport.h"
#include "lineinstrument.h"

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

struct pollfd;
class WireLog;

// One simulated instrument on its link: cuts the bytes into command lines,
// lets the instrument answer, applies the line faults (silent, garbage,
// terminal mode) and sends the replies when they fall due.
class InstrumentServer {
public:
    using Clock = std::chrono::steady_clock;

    InstrumentServer(std::string name, std::unique_ptr<InstrumentPort> port,
                     LineInstrument &instrument, const InstrumentFaults &faults,
                     std::string lineEnd, WireLog &log);

    int tcpPort() const { return m_port->tcpPort(); }
    void addPollFds(std::vector<pollfd> &fds) const;
    void handlePoll(const pollfd *fds);
    // When the next reply falls due, if one waits.
    std::optional<Clock::time_point> nextDue() const;
    void sendDue();

private:
    void handleCommand(const std::string &command);
    void send(const std::string &bytes);
    std::string noise();

    std::string m_name;
    std::unique_ptr<InstrumentPort> m_port;
    LineInstrument &m_instrument;
    InstrumentFaults m_faults;
    std::string m_lineEnd;
    WireLog &m_log;
    std::string m_pendingInput;
    Clock::time_point m_lastDue = Clock::now(); // of the last reply queued
    std::multimap<Clock::time_point, std::string> m_pending;
    std::mt19937 m_random{std::random_device{}()};
};
