#include "platform/processtree.h"

#include <QProcess>

#include <windows.h>

ProcessTree::ProcessTree() = default;

ProcessTree::~ProcessTree() {
    // Closing the last handle ends what the Job still holds.
    if (m_job)
        ::CloseHandle(m_job);
}

void ProcessTree::prepare(QProcess &) {
    if (m_job)
        ::CloseHandle(m_job);
    m_job = ::CreateJobObjectW(nullptr, nullptr);
    if (!m_job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

// The program is put into the Job as soon as it has started; processes it
// starts from then on are in it too.
void ProcessTree::started(QProcess &process) {
    if (!m_job)
        return;
    const HANDLE handle =
            ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(process.processId()));
    if (handle) {
        ::AssignProcessToJobObject(m_job, handle);
        ::CloseHandle(handle);
    }
}

void ProcessTree::kill() {
    if (!m_job)
        return;
    ::TerminateJobObject(m_job, 1);
    ::CloseHandle(m_job);
    m_job = nullptr;
}

void ProcessTree::release() {
    if (!m_job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    ::SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    ::CloseHandle(m_job);
    m_job = nullptr;
}

CommandLineSyntax nativeCommandLineSyntax() {
    return CommandLineSyntax::Windows;
}
