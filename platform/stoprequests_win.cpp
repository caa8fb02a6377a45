#include "platform/stoprequests.h"

#include "platform/stoprequests_state.h"

#include <windows.h>

namespace {

StopRequests *target = nullptr;

// Runs in a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    const StopState &state = stopState();
    if (state.endsAtOnce() || !target) {
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), state.message, DWORD(state.messageSize),
                    &written, nullptr);
        ::TerminateProcess(::GetCurrentProcess(), UINT(state.exitStatus));
    }
    QMetaObject::invokeMethod(target, &StopRequests::requested, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

bool StopRequests::start() {
    target = this;
    return ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}
