#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class QTimer;

// A command the user gave to drive a bench (a calibrator, a meter), run as
// asked: running it is the job. It runs without a shell: the text is split
// into the program and its arguments as a shell would split it (blanks,
// single and double quotes, backslash), and nothing else of a shell applies
// (no variables, patterns, pipes or redirections). Its standard error goes
// to ours; its standard output is kept.
class HookCommand : public QObject {
    Q_OBJECT
public:
    struct Split {
        QStringList arguments; // the program first
        QString error;         // when the text cannot be split
    };
    static Split split(const QString &command);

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
    // ok: it ran and exited with 0. output: its standard output; error:
    // why it did not succeed.
    void finished(bool ok, const QString &output, const QString &error);

private:
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onError(QProcess::ProcessError error);
    void end(bool ok, const QString &error);
    void killGroup();

    QStringList m_arguments;
    int m_timeoutMs = 60000;
    QProcess *m_process = nullptr;
    QTimer *m_timer;
    bool m_timedOut = false;
};
