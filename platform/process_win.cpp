#include "platform/process.h"

#include <windows.h>

void exitAtOnce(int status) {
    // ExitProcess would wait for the loader lock another thread may hold.
    ::TerminateProcess(::GetCurrentProcess(), UINT(status));
    for (;;)
        ::Sleep(INFINITE);
}

void failWritesPastSizeLimit() {}
