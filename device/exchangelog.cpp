/*
 * Turns the signals of a TransactionEngine into time-stamped lines. attach() connects the signals,
 * and each event then passes through write(), which hands the line to the file if one is open, to
 * the list in memory if keepLines() asked for one, and to logged() in any case. The three are
 * independent: a failing file does not stop the other two.
 */
#include "device/exchangelog.h"

#include "device/transactionengine.h"
#include "platform/escapes.h"
#include "platform/serialport.h"

#include <QFileInfo>

ExchangeLog::ExchangeLog(QObject *parent) : QObject(parent) {}

QString ExchangeLog::line(const QDateTime &time, const QString &port, Event event,
                          const QString &escapedPayload) {
    const char *tag = event == Event::Sent ? "TX" : event == Event::Received ? "RX" : "ERR";
    // All four texts go in through one arg() call, so a payload that itself contains "%1" is not
    // taken for a placeholder.
    return QStringLiteral("%1 %2 %3 \"%4\"")
            .arg(time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), port, QLatin1String(tag),
                 escapedPayload);
}

bool ExchangeLog::openFile(const QString &path, QString *error) {
    m_file.setFileName(path);
    // A device or a pipe (/dev/stderr on a terminal, /dev/full) has no end
    // to append at, and Qt would warn of it.
    const QFileInfo info(path);
    // A path that does not exist yet counts as an ordinary file and is created by opening it. A
    // directory also takes the append branch, where opening fails and gives the reason.
    const bool sequential = info.exists() && !info.isFile() && !info.isDir();
    const QIODevice::OpenMode mode =
            sequential ? QIODevice::WriteOnly | QIODevice::Text
                       : QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text;
    if (m_file.open(mode))
        return true;
    if (error)
        *error = m_file.errorString();
    return false;
}

void ExchangeLog::attach(TransactionEngine &engine) {
    TransactionEngine *source = &engine;
    // The port is asked for at each event, not once at attaching, so lines follow a later change
    // of the engine's port.
    auto port = [source] { return source->port().port(); };
    connect(&engine, &TransactionEngine::commandSent, this,
            [this, port](const QString &, const QByteArray &bytes) {
                write(port(), Event::Sent, escapedBytes(bytes));
            });
    connect(&engine, &TransactionEngine::replyReceived, this,
            [this, port](const QByteArray &bytes) {
                write(port(), Event::Received, escapedBytes(bytes));
            });
    connect(&engine, &TransactionEngine::message, this,
            [this, port](const QString &text, MessageKind kind) {
                if (kind == MessageKind::Failure)
                    write(port(), Event::Failure, escapedText(text));
            });
}

void ExchangeLog::keepLines(int count) {
    // A negative count is taken as 0, which empties the list and stops keeping lines.
    m_keep = qMax(0, count);
    while (m_lines.size() > m_keep)
        m_lines.removeFirst();
}

void ExchangeLog::clear() {
    // Only the list in memory is emptied; the file and the record of failed ports stay.
    m_lines.clear();
    emit cleared();
}

void ExchangeLog::write(const QString &port, Event event, const QString &escapedPayload) {
    const QString text = line(QDateTime::currentDateTime(), port, event, escapedPayload);
    if (m_file.isOpen()) {
        const QByteArray bytes = text.toUtf8() + '\n';
        // QFile buffers, so a full disk may show only on flushing; flushing each line ties the
        // failure to the line that caused it.
        const bool written = m_file.write(bytes) == bytes.size() && m_file.flush();
        if (!written && !m_failedPorts.contains(port)) {
            // Recorded before the signal goes out, so a slot that logs on the same port again does
            // not cause a second report.
            m_failedPorts.insert(port);
            emit fileWriteFailed(port, m_file.errorString());
        }
    }
    if (m_keep > 0) {
        if (m_lines.size() >= m_keep)
            m_lines.removeFirst();
        m_lines.append(text);
    }
    emit logged(text);
}
