/*
 * Ends the process through _exit; with SIGXFSZ ignored, oversized writes return EFBIG.
 */
#include "platform/process.h"

#include <csignal>
#include <unistd.h>

void exitAtOnce(int status) {
    ::_exit(status);
}

void failWritesPastSizeLimit() {
    std::signal(SIGXFSZ, SIG_IGN);
}
