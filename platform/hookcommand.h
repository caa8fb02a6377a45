#pragma once

#include "platform/processtree.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class QTimer;

// A command the user gave to drive a bench (a calibrator, a meter), run as
// asked: running it is the job. It runs without a shell: the text is split
// into the program and its arguments as a shell would split it (blanks,
// single and double quotes, backslash), or on Windows as a Windows program
// splits its command line (blanks and double quotes; a backslash is plain
// but before a double quote, so C:\tools\ref.exe stands as typed), and
// nothing else of a shell applies
// (no variables, patterns, pipes or redirections). Its standard error goes
// to ours; of its standard output only the first line is kept, up to
// MaxOutputBytes, the rest read and dropped as it comes. A command that does
// not succeed is ended with everything it started (its process tree); one
// that succeeds may leave a helper running on purpose.
class HookCommand : public QObject {
    Q_OBJECT
public:
    struct Split {
        QStringList arguments; // the program first
        QString error;         // when the text cannot be split
    };
    static Split split(const QString &command,
                       CommandLineSyntax syntax = nativeCommandLineSyntax());

    // The longest first line of output kept.
    static constexpr qsizetype MaxOutputBytes = 64 * 1024;

    explicit HookCommand(QObject *parent = nullptr);
    ~HookCommand() override;

    // The reason when the command cannot be split, or is empty.
    std::optional<QString> setCommand(const QString &command);
    QString program() const { return m_arguments.value(0); }
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

    // Runs the command with more arguments after its own; finished() follows.
    void run(const QStringList &more);
    bool running() const;
    // Ends a running command and all it started; no finished().
    void stop();

signals:
    // ok: it ran and exited with 0. output: the first line of its standard
    // output, with its line end; error: why it did not succeed.
    void finished(bool ok, const QString &output, const QString &error);

private:
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void takeOutput();
    void onError(QProcess::ProcessError error);
    void end(bool ok, const QString &error);
    void killGroup();

    QStringList m_arguments;
    int m_timeoutMs = 60000;
    QProcess *m_process = nullptr;
    QTimer *m_timer;
    bool m_timedOut = false;
    ProcessTree m_tree; // the command's, kept past its exit
    QByteArray m_output;
    bool m_outputComplete = false; // the first line is in, or the limit reached
};
