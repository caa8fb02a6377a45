#pragma once

#include <QtGlobal>

class QProcess;

// How a command line is split into a program and its arguments here: as a
// POSIX shell splits it, or as Windows programs split theirs.
enum class CommandLineSyntax { Posix, Windows };
CommandLineSyntax nativeCommandLineSyntax();

// A started program with everything it starts in turn, to be ended as one:
// a process group on Linux, a Job object on Windows.
class ProcessTree {
public:
    ProcessTree();
    ~ProcessTree();
    ProcessTree(const ProcessTree &) = delete;
    ProcessTree &operator=(const ProcessTree &) = delete;

    // Before process->start(): the program will head a tree of its own.
    void prepare(QProcess &process);
    // After a start that succeeded: the tree is the process's.
    void started(QProcess &process);
    // Ends every process of the tree, even after the first has exited; the
    // tree is forgotten.
    void kill();
    // Forgets the tree and leaves it running.
    void release();

private:
    qint64 m_group = 0;    // Linux: the process group
    void *m_job = nullptr; // Windows: the Job object
};
