#pragma once

#include <atomic>

// What the handlers of stoprequests_unix.cpp and stoprequests_win.cpp read:
// plain data and lock-free atomics, safe in a signal handler and in the
// console's handler thread.
struct StopState {
    std::atomic<int> listeners{0};
    std::atomic<int> waits{0};
    int exitStatus = 1;
    char message[256] = {};
    int messageSize = 0;

    bool endsAtOnce() const;
};
static_assert(std::atomic<int>::is_always_lock_free);

StopState &stopState();
