#pragma once

#include <QByteArray>
#include <cstdio>
#include <ctime>
#include <unistd.h>

// Both start-up children report the moment their window is on screen, in
// the launcher's clock (CLOCK_MONOTONIC), and leave at once: what is timed
// ends at the window shown, not at the teardown.
inline void reportShownAndExit() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
    _exit(0);
}
