/*
 * Starts the simulator: reads the options, sets up signals, log and pseudo-terminal in that order,
 * prints the device path and hands control to Simulator::run. A signal handler reaches that loop
 * through stopPipe, whose read end is passed to run. Bad options exit with 2, a failed setup with
 * 1.
 */
#include "pseudoterminal.h"
#include "simoptions.h"
#include "simulator.h"
#include "wirelog.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

int stopPipe[2] = {-1, -1};

// Runs in signal context, where write is allowed but most library calls are not. The result is
// dropped: the write end is non-blocking, and if the pipe is full a stop request is already
// waiting in it.
void requestStop(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

bool installStopHandlers() {
    if (::pipe(stopPipe) != 0)
        return false;
    ::fcntl(stopPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    SimOptions options;
    try {
        options = parseSimOptions(argc, argv);
    } catch (const std::invalid_argument &error) {
        std::fprintf(stderr, "vilan8-sim: %s\nTry 'vilan8-sim --help'.\n", error.what());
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

    // Comes after the link is made, so whoever waits for this line can use either path; the flush
    // is needed because stdout is buffered when it goes to a pipe.
    std::printf("%s\n", terminal.slavePath().c_str());
    std::fflush(stdout);

    Simulator simulator(options, terminal, log);
    simulator.run(stopPipe[0]);
    return 0;
}
