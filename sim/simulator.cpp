/*
 * Runs the simulated device as a single poll loop over the stop descriptor, the terminal's master
 * side, stdin if asked for, and the instruments' descriptors. Bytes from the terminal are framed
 * into commands, each command gets a fault decision, and the reply is queued in m_pending under
 * the time it falls due. The same loop writes out what is due and sleeps until the next due time.
 * A command takes effect when it is read; only its reply is delayed.
 */
#include "simulator.h"

#include "instrumentserver.h"
#include "pseudoterminal.h"
#include "wirelog.h"

#include <algorithm>
#include <vector>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

// The optional settings are passed on only when given, so the transducer's own defaults stay in
// force otherwise.
Simulator::Simulator(const SimOptions &options, PseudoTerminal &terminal, WireLog &log)
    : m_terminal(terminal), m_log(log), m_faults(options), m_lineEnd(options.lineEnd),
      m_exitOnStdinEof(options.exitOnStdinEof) {
    if (options.temperature)
        m_transducer.setTemperature(*options.temperature);
    if (options.coldJunctionTemperature)
        m_transducer.setColdJunctionTemperature(*options.coldJunctionTemperature);
    m_transducer.setResult0(options.result0);
    m_transducer.setDriftPeriod(options.driftPeriodS);
    if (options.inputFile)
        m_transducer.setInputFile(*options.inputFile);
    if (options.noise)
        m_transducer.setNoise(*options.noise);
    m_transducer.setInputError(options.inputOffset, options.inputGain);
    m_transducer.setOutputError(options.outputZeroCodes, options.outputGain);
}

void Simulator::run(int stopFd) {
    char buffer[512];
    bool masterBroken = false;
    for (;;) {
        // poll ignores a negative descriptor and reports no events for it, so the first three
        // entries keep their fixed places even when one is switched off.
        std::vector<pollfd> fds = {
                {stopFd, POLLIN, 0},
                {masterBroken ? -1 : m_terminal.masterFd(), POLLIN, 0},
                {m_exitOnStdinEof ? STDIN_FILENO : -1, POLLIN, 0},
        };
        std::vector<size_t> firstFd;
        for (InstrumentServer *server : m_instruments) {
            // Remembers where this server's entries begin, so that handlePoll below gets its own
            // part of the list.
            firstFd.push_back(fds.size());
            server->addPollFds(fds);
        }
        int timeout = pollTimeoutMs();
        // A hung-up master stays readable forever; look again later instead of spinning.
        if (masterBroken && (timeout < 0 || timeout > 100))
            timeout = 100;
        masterBroken = false;

        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // A poll interrupted by a signal falls through to the sending of due replies; other errors
        // end the loop.
        if (ready < 0 && errno != EINTR)
            return;
        if (ready > 0) {
            if (fds[0].revents)
                return;
            if (fds[2].revents) {
                // Input on stdin is read only to notice its end; the bytes are thrown away.
                const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                    return;
            }
            // Data is taken before a hang-up is considered, since both can be reported at once.
            if (fds[1].revents & POLLIN) {
                const ssize_t n = ::read(m_terminal.masterFd(), buffer, sizeof buffer);
                if (n > 0)
                    handleBytes(std::string_view(buffer, static_cast<size_t>(n)));
                else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                    masterBroken = true;
            } else if (fds[1].revents & (POLLHUP | POLLERR)) {
                masterBroken = true;
            }
            for (size_t i = 0; i < m_instruments.size(); ++i)
                m_instruments[i]->handlePoll(&fds[firstFd[i]]);
        }
        // Comes after the reading, so a reply without delay goes out in the same pass.
        sendDueReplies();
        for (InstrumentServer *server : m_instruments)
            server->sendDue();
    }
}

void Simulator::handleBytes(std::string_view bytes) {
    for (const CommandFramer::Frame &frame : m_framer.feed(bytes)) {
        if (frame.dropped) {
            m_log.dropped(frame.raw);
            continue;
        }
        m_log.received(frame.raw);
        handleCommand(frame.command);
    }
}

void Simulator::handleCommand(const std::string &command) {
    const FaultPlan::Decision decision = m_faults.decide(command);
    if (decision.action == FaultPlan::Action::NoReply) {
        m_log.noReply(command);
        return;
    }
    const auto due = Clock::now() + std::chrono::milliseconds(decision.delayMs);
    // The transducer carries the command out here, before the delay has passed.
    std::string reply = replyBytes(decision, command);
    if (decision.unterminated && reply.ends_with(m_lineEnd))
        reply.resize(reply.size() - m_lineEnd.size());
    // "!00" with a CR has 4 bytes and is sent as "!0", then "0" and the CR. A negative
    // splitAfterMs means no split.
    if (decision.splitAfterMs >= 0 && reply.size() > 1) {
        const size_t half = reply.size() / 2;
        m_pending.emplace(due, reply.substr(0, half));
        m_pending.emplace(due + std::chrono::milliseconds(decision.splitAfterMs),
                          reply.substr(half));
    } else {
        m_pending.emplace(due, reply);
    }
    if (!decision.stray.empty())
        m_pending.emplace(due, decision.stray);
}

// A fault takes the transducer's place: the command is not carried out.
std::string Simulator::replyBytes(const FaultPlan::Decision &decision, const std::string &command) {
    switch (decision.action) {
    case FaultPlan::Action::Refuse:
        return "?" + m_lineEnd;
    case FaultPlan::Action::Forget:
        return "!" + m_lineEnd;
    case FaultPlan::Action::Garbage:
        return "!x?#garbage" + m_lineEnd;
    case FaultPlan::Action::LongReply: {
        std::string reply = "!";
        // Digits fill the reply so that it has 40 bytes with its line end: 39 before a CR, 38
        // before CR LF.
        while (reply.size() + m_lineEnd.size() < 40)
            reply += static_cast<char>('0' + (reply.size() - 1) % 10);
        return reply + m_lineEnd;
    }
    case FaultPlan::Action::FixedReply:
        return "!" + decision.payload + m_lineEnd;
    case FaultPlan::Action::Answer:
    // handleCommand returns before this call for NoReply; the case is listed to complete the
    // switch.
    case FaultPlan::Action::NoReply:
        break;
    }
    const auto payload = m_transducer.respond(command);
    return payload ? "!" + *payload + m_lineEnd : "?" + m_lineEnd;
}

void Simulator::sendDueReplies() {
    // The time is read once, so the loop ends even if writing takes long.
    const auto now = Clock::now();
    while (!m_pending.empty() && m_pending.begin()->first <= now) {
        // Copied first, because erase destroys the stored string.
        const std::string bytes = m_pending.begin()->second;
        m_pending.erase(m_pending.begin());
        writeToLine(bytes);
    }
}

void Simulator::writeToLine(const std::string &bytes) {
    size_t written = 0;
    bool flushed = false;
    while (written < bytes.size()) {
        const ssize_t n =
                ::write(m_terminal.masterFd(), bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && !flushed) {
            // Nobody read the earlier replies; a real line would have lost them too.
            m_terminal.discardUnread();
            // The unread data is discarded once per call; if the line is still full after that,
            // the rest is given up and logged as dropped.
            flushed = true;
        } else {
            break;
        }
    }
    m_log.sent(std::string_view(bytes).substr(0, written));
    if (written < bytes.size())
        m_log.dropped(std::string_view(bytes).substr(written));
}

int Simulator::pollTimeoutMs() const {
    std::optional<Clock::time_point> due;
    if (!m_pending.empty())
        due = m_pending.begin()->first;
    for (const InstrumentServer *server : m_instruments) {
        const auto next = server->nextDue();
        if (next && (!due || *next < *due))
            due = next;
    }
    if (!due)
        return -1;
    // Rounded up: 0.4 ms cut down to 0 would make poll return at once, again and again, until the
    // reply is due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
    return wait.count() < 0 ? 0 : static_cast<int>(wait.count());
}
