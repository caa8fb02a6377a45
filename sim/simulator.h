#pragma once

#include "commandframer.h"
#include "faultplan.h"
#include "simoptions.h"
#include "transducer.h"

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class InstrumentServer;
class PseudoTerminal;
class WireLog;

// The event loop: reads commands from the pty, answers them through the
// transducer and the fault plan, and sends delayed replies when they fall due.
class Simulator {
public:
    Simulator(const SimOptions &options, PseudoTerminal &terminal, WireLog &log);

    Transducer &transducer() { return m_transducer; }
    // Served by the same loop; the server outlives run().
    void addInstrument(InstrumentServer &server) { m_instruments.push_back(&server); }

    // Runs until stopFd becomes readable (or stdin ends, when asked to).
    void run(int stopFd);

private:
    using Clock = std::chrono::steady_clock;

    void handleBytes(std::string_view bytes);
    void handleCommand(const std::string &command);
    std::string replyBytes(const FaultPlan::Decision &decision, const std::string &command);
    void sendDueReplies();
    void writeToLine(const std::string &bytes);
    int pollTimeoutMs() const;

    PseudoTerminal &m_terminal;
    WireLog &m_log;
    Transducer m_transducer;
    FaultPlan m_faults;
    CommandFramer m_framer;
    std::string m_lineEnd;
    bool m_exitOnStdinEof = false;
    // Equal due times keep their order of insertion.
    std::multimap<Clock::time_point, std::string> m_pending;
    std::vector<InstrumentServer *> m_instruments;
};
