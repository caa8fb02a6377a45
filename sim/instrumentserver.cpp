/*
 * Runs the exchange between one link and one instrument. Bytes gather in m_pendingInput until a
 * line is whole, the instrument answers it at once, and the answer waits in m_pending under its
 * due time. The owner's loop has to call sendDue once nextDue has passed, since nothing is written
 * to the port before that.
 */
#include "instrumentserver.h"

#include "wirelog.h"

#include <algorithm>
#include <poll.h>

namespace {
constexpr size_t maxLineLength = 512;
}

InstrumentServer::InstrumentServer(std::string name, std::unique_ptr<InstrumentPort> port,
                                   LineInstrument &instrument, const InstrumentFaults &faults,
                                   std::string lineEnd, WireLog &log)
    : m_name(std::move(name)), m_port(std::move(port)), m_instrument(instrument),
      m_faults(faults), m_lineEnd(std::move(lineEnd)), m_log(log) {}

void InstrumentServer::addPollFds(std::vector<pollfd> &fds) const {
    m_port->addPollFds(fds);
}

// Lines end with LF; a CR right before it is dropped.
void InstrumentServer::handlePoll(const pollfd *fds) {
    const std::string bytes = m_port->handlePoll(fds);
    for (const char c : bytes) {
        m_pendingInput += c;
        if (c == '\n') {
            // An unfinished line stays in m_pendingInput for the next call, and one read holding
            // several lines runs them in turn. The log gets the bytes with their line end, the
            // instrument gets them without.
            std::string command = m_pendingInput.substr(0, m_pendingInput.size() - 1);
            if (command.ends_with('\r'))
                command.pop_back();
            m_log.instrument(m_name, "RX", m_pendingInput);
            m_pendingInput.clear();
            handleCommand(command);
        } else if (m_pendingInput.size() > maxLineLength) {
            m_log.instrument(m_name, "DROP", m_pendingInput);
            m_pendingInput.clear();
        }
    }
}

// Each command is carried out when it comes (a STBY does not wait for an
// *OPC? before it), but the replies leave in the order of their queries,
// as from an instrument's output queue.
void InstrumentServer::handleCommand(const std::string &command) {
    if (m_faults.silent) {
        m_log.instrument(m_name, "NOREPLY", command);
        return;
    }
    const auto now = Clock::now();
    // Starting from m_lastDue keeps due times from going backwards. If a query at 0 ms is held for
    // 8000 ms and another comes at 100 ms with no delay, the second is due at max(100, 8000) =
    // 8000; the multimap keeps equal keys in insertion order, so it still leaves after the first.
    // Echo, reply and prompt of one command rely on the same rule.
    auto due = std::max(now, m_lastDue);
    if (m_faults.terminal)
        m_pending.emplace(due, command + "\r\n");
    const auto reply = m_instrument.respond(command);
    if (reply) {
        due = std::max(now + std::chrono::milliseconds(reply->delayMs), due);
        m_pending.emplace(due, (m_faults.garbage ? noise() : reply->text) + m_lineEnd);
    }
    if (m_faults.terminal)
        m_pending.emplace(due, m_instrument.prompt());
    m_lastDue = due;
}

std::optional<InstrumentServer::Clock::time_point> InstrumentServer::nextDue() const {
    if (m_pending.empty())
        return std::nullopt;
    return m_pending.begin()->first;
}

void InstrumentServer::sendDue() {
    // The time is taken once, so replies falling due during the loop wait for the next call. A
    // reply that cannot be written is logged and not tried again.
    const auto now = Clock::now();
    while (!m_pending.empty() && m_pending.begin()->first <= now) {
        const std::string bytes = m_pending.begin()->second;
        m_pending.erase(m_pending.begin());
        send(bytes);
    }
}

void InstrumentServer::send(const std::string &bytes) {
    if (m_port->write(bytes))
        m_log.instrument(m_name, "TX", bytes);
    else
        m_log.instrument(m_name, "DROP", bytes);
}

// Bytes of no protocol at all, high ones included, never a line end.
std::string InstrumentServer::noise() {
    std::uniform_int_distribution<int> length(6, 24);
    std::uniform_int_distribution<int> byte(0x01, 0xFF);
    std::string text;
    for (int n = length(m_random); n > 0; --n) {
        char c = static_cast<char>(byte(m_random));
        // The caller appends the real line end, so one inside the noise would split a single reply
        // into two.
        if (c == '\n' || c == '\r')
            c = '#';
        text += c;
    }
    return text;
}
