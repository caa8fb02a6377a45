/*
 * Starts the simulator: it parses the options, sets up signals, the log and the main
 * pseudo-terminal, then links the simulated transducer with the bench instruments that are
 * enabled. The links are callbacks: the transducer reads the calibrator's output as its source,
 * and the meter reads the transducer's analog output. Paths and ports are printed once everything
 * is open, and run then keeps control until it returns.
 */
#include "calibrator.h"
#include "instrumentserver.h"
#include "meter.h"
#include "pseudoterminal.h"
#include "simoptions.h"
#include "simulator.h"
#include "wirelog.h"

#include <csignal>
#include <memory>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// Ties the signal handler to the main loop: the handler writes a byte to the second end, and run
// is given the first. The handler does nothing else because few calls are allowed inside one, and
// write is among them.
int stopPipe[2] = {-1, -1};

void requestStop(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

bool installStopHandlers() {
    if (::pipe(stopPipe) != 0)
        return false;
    ::fcntl(stopPipe[1], F_SETFL, O_NONBLOCK);
    // The write end was made non-blocking just before, so a burst of signals that fills the pipe
    // cannot hang the handler.
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    // A write to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

// The instrument's port as its options say; null (with the reason on
// stderr) when it cannot be opened.
std::unique_ptr<InstrumentPort> openInstrumentPort(const char *name,
                                                   const InstrumentOptions &options) {
    auto port = std::make_unique<InstrumentPort>();
    // The test is whether a port was given, not its value, so port 0 still chooses TCP and lets
    // the system pick a free one.
    const bool opened = options.tcpPort ? port->listen(*options.tcpPort)
                                        : port->openTerminal(options.linkPath);
    if (!opened) {
        std::fprintf(stderr, "vilan8-sim: %s: %s\n", name, port->errorText().c_str());
        return nullptr;
    }
    return port;
}

} // namespace

int main(int argc, char **argv) {
    SimOptions options;
    try {
        options = parseSimOptions(argc, argv);
    } catch (const std::invalid_argument &error) {
        std::fprintf(stderr, "vilan8-sim: %s\nTry 'vilan8-sim --help'.\n", error.what());
        // Bad usage exits with 2, a failed setup with 1.
        return 2;
    }
    if (options.help) {
        std::fputs(simUsage(), stdout);
        return 0;
    }

    if (!installStopHandlers()) {
        std::perror("vilan8-sim: signals");
        return 1;
    }
    WireLog log;
    if (!log.open(options.logPath)) {
        std::perror(("vilan8-sim: " + options.logPath).c_str());
        return 1;
    }
    PseudoTerminal terminal;
    if (!terminal.open()) {
        std::fprintf(stderr, "vilan8-sim: %s\n", terminal.errorText().c_str());
        return 1;
    }
    if (!options.linkPath.empty() && !terminal.createLink(options.linkPath)) {
        std::fprintf(stderr, "vilan8-sim: %s\n", terminal.errorText().c_str());
        return 1;
    }

    // The order of these objects matters: the meter's callback and the servers hold references to
    // ones declared earlier, and locals are destroyed in reverse, so what they refer to outlives
    // them.
    Simulator simulator(options, terminal, log);
    Calibrator calibrator(options.calibrator.faults);
    Meter meter(options.meter.faults,
                [&simulator] { return simulator.transducer().analogOutput(); });
    std::unique_ptr<InstrumentServer> calibratorServer;
    std::unique_ptr<InstrumentServer> meterServer;
    if (options.calibrator.enabled()) {
        auto port = openInstrumentPort("calibrator", options.calibrator);
        if (!port)
            return 1;
        calibratorServer = std::make_unique<InstrumentServer>(
                "calibrator", std::move(port), calibrator, options.calibrator.faults, "\r\n", log);
        simulator.addInstrument(*calibratorServer);
        simulator.transducer().setSource([&calibrator] { return calibrator.sourced(); });
    }
    if (options.meter.enabled()) {
        auto port = openInstrumentPort("meter", options.meter);
        if (!port)
            return 1;
        meterServer = std::make_unique<InstrumentServer>("meter", std::move(port), meter,
                                                         options.meter.faults, "\n", log);
        simulator.addInstrument(*meterServer);
    }

    std::printf("%s\n", terminal.slavePath().c_str());
    if (options.calibrator.tcpPort)
        std::printf("calibrator-tcp %d\n", calibratorServer->tcpPort());
    if (options.meter.tcpPort)
        std::printf("meter-tcp %d\n", meterServer->tcpPort());
    // Stdout is fully buffered when it is not a terminal, so without the flush a program waiting
    // for these lines would see nothing while run is busy.
    std::fflush(stdout);

    simulator.run(stopPipe[0]);
    return 0;
}
