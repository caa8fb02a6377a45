/*
 * Catches SIGTERM and SIGINT and either ends the process inside the handler or hands the request
 * through a pipe to the event loop, which emits requested().
 */
#include "platform/stoprequests.h"

#include "platform/stoprequests_state.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int stopPipe[2] = {-1, -1};

void onSignal(int) {
    const StopState &state = stopState();
    if (state.endsAtOnce()) {
        // write() and _exit() may be called in a signal handler; exit() and buffered output may
        // not.
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, state.message, state.messageSize);
        ::_exit(state.exitStatus);
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

} // namespace

// The handler only writes a byte; the event loop reads it through the pipe.
bool StopRequests::start() {
    if (::pipe(stopPipe) != 0)
        return false;
    // The write end is also made non-blocking, so that a full pipe cannot stall the handler.
    for (const int end : stopPipe)
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
    ::fcntl(stopPipe[1], F_SETFL, O_NONBLOCK);
    auto *notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(stopPipe[0], &byte, 1);
        emit requested();
    });
    // The handlers go in last, when the pipe they write to exists.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT}) {
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    return true;
}
