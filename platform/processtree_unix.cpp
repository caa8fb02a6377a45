/*
 * Puts the program at the head of its own process group, so one signal reaches its children too.
 */
#include "platform/processtree.h"

#include <QProcess>

#include <csignal>
#include <unistd.h>

ProcessTree::ProcessTree() = default;

ProcessTree::~ProcessTree() = default;

void ProcessTree::prepare(QProcess &process) {
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void ProcessTree::started(QProcess &process) {
    m_group = process.processId();
}

void ProcessTree::kill() {
    // A zero group must not get through: kill(0) would signal our own group.
    if (m_group > 0)
        ::kill(-pid_t(m_group), SIGKILL);
    m_group = 0;
}

void ProcessTree::release() {
    m_group = 0;
}

CommandLineSyntax nativeCommandLineSyntax() {
    return CommandLineSyntax::Posix;
}
