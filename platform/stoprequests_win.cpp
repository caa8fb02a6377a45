/*
 * Catches Ctrl+C, Ctrl+Break and the closing of the console in the system's handler thread, and
 * there ends the process or queues requested() for the target's own thread.
 */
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
        const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
        DWORD written = 0;
        DWORD mode = 0;
        // A UTF-8 text has no more UTF-16 units than bytes, so this size suffices.
        wchar_t text[sizeof state.message];
        const int letters = ::MultiByteToWideChar(CP_UTF8, 0, state.message, state.messageSize,
                                                  text, int(sizeof state.message));
        // GetConsoleMode() fails when stderr is redirected; the bytes then go out unconverted.
        if (::GetConsoleMode(err, &mode) && letters > 0)
            ::WriteConsoleW(err, text, DWORD(letters), &written, nullptr);
        else
            ::WriteFile(err, state.message, DWORD(state.messageSize), &written, nullptr);
        ::TerminateProcess(::GetCurrentProcess(), UINT(state.exitStatus));
    }
    QMetaObject::invokeMethod(target, &StopRequests::requested, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

bool StopRequests::start() {
    // Set before registering: the handler may run at once, and without a target it ends the
    // process.
    target = this;
    return ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}
