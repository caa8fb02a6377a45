/*
 * Keeps the one StopState the handlers read: install() fills in status and message before start(),
 * and connections and Wait objects move the counters by which endsAtOnce() decides whether a
 * request ends the process.
 */
#include "platform/stoprequests.h"

#include "platform/stoprequests_state.h"

#include <QMetaMethod>

StopState &stopState() {
    static StopState state;
    return state;
}

StopRequests::StopRequests() = default;

StopRequests *StopRequests::install(int exitStatus, const QByteArray &message) {
    static StopRequests *installed = nullptr;
    if (installed)
        return installed;
    StopState &state = stopState();
    // A message of 300 bytes is cut to 256; messageSize carries the length, as no terminating zero
    // is added.
    const qsizetype size = qMin<qsizetype>(message.size(), sizeof state.message);
    std::copy_n(message.constData(), size, state.message);
    state.messageSize = int(size);
    state.exitStatus = exitStatus;
    auto *requests = new StopRequests;
    // From here a request may arrive at any moment, so the state must already be complete.
    if (!requests->start()) {
        delete requests;
        return nullptr;
    }
    installed = requests;
    return installed;
}

void StopRequests::connectNotify(const QMetaMethod &signal) {
    if (signal == QMetaMethod::fromSignal(&StopRequests::requested))
        ++stopState().listeners;
}

void StopRequests::disconnectNotify(const QMetaMethod &signal) {
    // An invalid method: everything was disconnected at once.
    if (!signal.isValid() || signal == QMetaMethod::fromSignal(&StopRequests::requested))
        stopState().listeners = signal.isValid() ? stopState().listeners - 1 : 0;
}

StopRequests::Wait::Wait() {
    ++stopState().waits;
}

StopRequests::Wait::~Wait() {
    --stopState().waits;
}

bool StopState::endsAtOnce() const {
    return waits > 0 || listeners <= 0;
}
