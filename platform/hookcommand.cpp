/*
 * Splits a command line into words and runs it as a child process, one run at a time, with a time
 * limit and a cap on the output kept. setCommand stores the words and run starts them; m_process
 * is set only while a run is on, and the handlers check it first. A failed start, a timeout and an
 * exit all go through end, which emits finished; stop drops a run without that signal.
 */
#include "platform/hookcommand.h"

#include <QTimer>

namespace {

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
}

// As Windows' C runtime splits a command line: blanks part the words, double
// quotes group, "" within quotes is one quote, and backslashes are plain
// unless a double quote follows them (2n of them give n and the quote
// counts; 2n+1 give n and a plain quote).
HookCommand::Split splitTheWindowsWay(const QString &command) {
    HookCommand::Split result;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (c == QLatin1Char('\\')) {
            qsizetype run = 0;
            while (i + run < command.size() && command.at(i + run) == QLatin1Char('\\'))
                ++run;
            const bool quoteFollows =
                    i + run < command.size() && command.at(i + run) == QLatin1Char('"');
            // Three backslashes and a quote give one backslash and a plain quote; two give one
            // backslash, and the quote then groups. In C:\tools no quote follows, so the backslash
            // stays.
            word += QString(quoteFollows ? run / 2 : run, QLatin1Char('\\'));
            inWord = true;
            // Leaves i on the last backslash, as the loop itself steps on to the next character.
            i += run - 1;
            if (quoteFollows && run % 2 == 1) {
                word += QLatin1Char('"');
                ++i;
            }
        } else if (c == QLatin1Char('"')) {
            inWord = true;
            // Typed as "a""b", this gives the single word a"b, and the group stays open after the
            // doubled quote.
            if (quoted && i + 1 < command.size() && command.at(i + 1) == QLatin1Char('"')) {
                word += QLatin1Char('"');
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (!quoted && isBlank(c)) {
            // The flag is tested and not the text, so that "" yields an empty argument.
            if (inWord)
                result.arguments.append(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // Words found before the error stay in the result, so a caller has to look at error first.
    if (quoted) {
        result.error = QStringLiteral("не закрыта двойная кавычка");
        return result;
    }
    if (inWord)
        result.arguments.append(word);
    if (result.arguments.isEmpty())
        result.error = QStringLiteral("пустая команда");
    return result;
}

} // namespace

// The other syntax follows the quoting of a POSIX shell, but expands nothing: $, * and | are plain
// characters.
HookCommand::Split HookCommand::split(const QString &command, CommandLineSyntax syntax) {
    if (syntax == CommandLineSyntax::Windows)
        return splitTheWindowsWay(command);
    Split result;
    QString word;
    bool inWord = false; // a word has begun, even an empty quoted one
    enum class Quote {
        None,
        Single,
        Double
    } quote = Quote::None;

    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        switch (quote) {
        case Quote::Single:
            // Between single quotes even a backslash is plain; only the next single quote ends the
            // group.
            if (c == QLatin1Char('\''))
                quote = Quote::None;
            else
                word += c;
            break;
        case Quote::Double:
            // Inside double quotes \$ gives $, but \b keeps its backslash, as b is not among the
            // characters it can quote.
            if (c == QLatin1Char('"')) {
                quote = Quote::None;
            } else if (c == QLatin1Char('\\') && i + 1 < command.size() &&
                       QStringLiteral("\"\\$`\n").contains(command.at(i + 1))) {
                // Within double quotes a backslash quotes only these.
                if (command.at(++i) != QLatin1Char('\n'))
                    word += command.at(i);
            } else {
                word += c;
            }
            break;
        case Quote::None:
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
                if (inWord)
                    result.arguments.append(word);
                word.clear();
                inWord = false;
            } else if (c == QLatin1Char('\'')) {
                quote = Quote::Single;
                inWord = true;
            } else if (c == QLatin1Char('"')) {
                quote = Quote::Double;
                inWord = true;
            } else if (c == QLatin1Char('\\')) {
                if (i + 1 >= command.size()) {
                    result.error = QStringLiteral("обратная косая черта в конце команды");
                    return result;
                }
                // A backslash and a line end join two lines.
                if (command.at(++i) != QLatin1Char('\n')) {
                    word += command.at(i);
                    // Set only for a real character, so a joined line end between blanks does not
                    // make an empty word.
                    inWord = true;
                }
            } else {
                word += c;
                inWord = true;
            }
            break;
        }
    }
    if (quote != Quote::None) {
        result.error = quote == Quote::Single ? QStringLiteral("не закрыта одинарная кавычка")
                                              : QStringLiteral("не закрыта двойная кавычка");
        return result;
    }
    if (inWord)
        result.arguments.append(word);
    if (result.arguments.isEmpty())
        result.error = QStringLiteral("пустая команда");
    return result;
}

HookCommand::HookCommand(QObject *parent) : QObject(parent), m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Set before the kill, so that onFinished can tell a timeout from a crash.
        m_timedOut = true;
        killGroup();
    });
}

HookCommand::~HookCommand() {
    stop();
}

std::optional<QString> HookCommand::setCommand(const QString &command) {
    const Split s = split(command);
    if (!s.error.isEmpty())
        return s.error;
    // Reached only after a clean split: a faulty command leaves the earlier one in place.
    m_arguments = s.arguments;
    return std::nullopt;
}

bool HookCommand::running() const {
    return m_process != nullptr;
}

void HookCommand::run(const QStringList &more) {
    // Neither case emits finished, so a caller must not wait for the signal after a call made
    // during a run or without a command.
    if (m_process || m_arguments.isEmpty())
        return;
    m_timedOut = false;
    m_output.clear();
    m_outputComplete = false;
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setInputChannelMode(QProcess::ManagedInputChannel);
    // A tree of its own, so a command that runs past its time is ended
    // with everything it started.
    m_tree.prepare(*m_process);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &HookCommand::takeOutput);
    connect(m_process, &QProcess::finished, this, &HookCommand::onFinished);
    connect(m_process, &QProcess::errorOccurred, this, &HookCommand::onError);
    // The added arguments are not split again: a value with blanks in it reaches the command as
    // one argument.
    m_process->start(m_arguments.first(), m_arguments.mid(1) + more);
    // start may report a failure before it returns; onError has then ended the run and cleared
    // m_process.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_tree.started(*m_process);
        // A command that reads its input sees the end at once and does not wait for text that will
        // not come.
        m_process->closeWriteChannel();
        m_timer->start(m_timeoutMs);
    }
}

void HookCommand::takeOutput() {
    if (!m_process)
        return;
    // Read even when the output is complete, so that a talkative command does not pile up bytes in
    // QProcess.
    const QByteArray bytes = m_process->readAllStandardOutput();
    if (m_outputComplete)
        return;
    const qsizetype lineEnd = bytes.indexOf('\n');
    const qsizetype room = MaxOutputBytes - m_output.size();
    // With room for 10 bytes, a line end at index 4 takes 5 bytes, the line end included; one at
    // index 20 takes only 10.
    const qsizetype take = lineEnd >= 0 ? qMin(lineEnd + 1, room) : qMin(bytes.size(), room);
    m_output += bytes.left(take);
    m_outputComplete = lineEnd >= 0 || m_output.size() >= MaxOutputBytes;
}

// Does not wait for the process to go. After a timeout m_process stays set, and onFinished closes
// the run.
void HookCommand::killGroup() {
    if (!m_process)
        return;
    m_tree.kill();
    m_process->kill();
}

void HookCommand::stop() {
    if (!m_process)
        return;
    m_timer->stop();
    QProcess *process = m_process;
    // Cleared and disconnected before the wait, because waitForFinished can emit finished, and the
    // handlers would then report a run that was dropped.
    m_process = nullptr;
    process->disconnect(this);
    m_tree.kill();
    process->kill();
    // Blocks the caller, but for three seconds at most.
    process->waitForFinished(3000);
    process->deleteLater();
}

void HookCommand::onError(QProcess::ProcessError error) {
    // After a failed start QProcess sends no finished signal, so the run must end here. A crash is
    // followed by one and is left to onFinished.
    if (error != QProcess::FailedToStart || !m_process)
        return;
    end(false,
        QStringLiteral("команда %1 не запускается: %2").arg(program(), m_process->errorString()));
}

void HookCommand::onFinished(int exitCode, QProcess::ExitStatus status) {
    if (!m_process)
        return;
    // The last bytes may still be unread when the process ends.
    takeOutput();
    // Tested first, since a killed process may also count as crashed. The limit is shown in
    // seconds: 2500 ms gives 2.5.
    if (m_timedOut)
        end(false, QStringLiteral("команда %1 не завершилась за %2 с")
                           .arg(program())
                           .arg(m_timeoutMs / 1000.0));
    else if (status != QProcess::NormalExit)
        end(false, QStringLiteral("команда %1 завершилась аварийно").arg(program()));
    else if (exitCode != 0)
        end(false,
            QStringLiteral("команда %1 завершилась с кодом %2").arg(program()).arg(exitCode));
    else
        end(true, QString());
}

void HookCommand::end(bool ok, const QString &error) {
    m_timer->stop();
    // What a command that failed started must not outlive it.
    if (!ok)
        killGroup();
    m_tree.release();
    QProcess *process = m_process;
    // Cleared only after killGroup, which does nothing without it, and before the signal, so that
    // a receiver may call run again at once.
    m_process = nullptr;
    // Taken into a local before the buffer is emptied; a failed run hands over its output too.
    const QString output = QString::fromLocal8Bit(m_output);
    m_output.clear();
    process->disconnect(this);
    // Deletion waits for the event loop, as this may be running inside a signal of that same
    // process.
    process->deleteLater();
    // Stays last: a receiver may start a new run, and no state is touched after it.
    emit finished(ok, output, error);
}
