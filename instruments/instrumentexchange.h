#pragma once

#include "instruments/instrumentline.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

// One step of a request to an instrument.
struct InstrumentStep {
    enum class Kind {
        Command,    // sent, no reply
        Query,      // sent, one reply line awaited and checked
        ErrorQueue, // the error query sent until the queue says "no error"
    };

    Kind kind = Kind::Command;
    QByteArray command;
    // A query's or an error queue's reply time; 0: the exchange's own.
    int timeoutMs = 0;
    // A query's check of its reply: empty when it is accepted, else why not.
    std::function<QString(const QString &reply)> check;
    // An error queue's: the setting it follows, for the message ("TC_TYPE K").
    QByteArray after;

    static InstrumentStep sent(const QByteArray &command);
    static InstrumentStep query(const QByteArray &command,
                                std::function<QString(const QString &)> check,
                                int timeoutMs = 0);
    static InstrumentStep errorQueue(const QByteArray &errorQuery, const QByteArray &after);
};

// Runs the steps of one request over an instrument's line: opens it when
// needed, sends each command, waits for each reply within its time, checks
// it, and ends with exactly one done(). Every error names the instrument.
// After a reply that did not come in time, or one that made no sense, the
// line is out of step: what comes on it is ignored, a command aside (the
// standby after a failure) still goes out, and the next request opens the
// line afresh, so that a late reply is never taken for a later question's.
class InstrumentExchange : public QObject {
    Q_OBJECT
public:
    // The most error-queue reads after one setting: a queue still not empty
    // then is an instrument out of order.
    static constexpr int MaxErrorReads = 32;

    // timeoutMs: each reply's, and the line's opening.
    InstrumentExchange(std::unique_ptr<InstrumentLine> line, int timeoutMs,
                       QObject *parent = nullptr);
    ~InstrumentExchange() override;

    // What messages call the instrument ("калибратор FLUKE 5522A (ASRL3::INSTR)").
    void setName(std::function<QString()> name) { m_name = std::move(name); }
    // Added to the message about an instrument that echoes its commands.
    void setTerminalModeHint(const QString &hint) { m_terminalHint = hint; }

    InstrumentLine *line() const { return m_line.get(); }
    int timeoutMs() const { return m_timeoutMs; }

    void run(const QList<InstrumentStep> &steps);
    bool busy() const { return m_running; }
    // Leaves the request without its done(); a reply still owed is skipped
    // when it comes.
    void cancel();
    // A command outside any request (the standby after a failure): sent if
    // the line is open, nothing awaited.
    bool sendAside(const QByteArray &command);
    // The same, waiting until the bytes have left (in a destructor).
    bool sendNow(const QByteArray &command);

    // "<code>,<text>" of an error queue ("0,\"No Error\"", "+0,\"No error\""):
    // the code, or nullopt when the reply is not of that form.
    static std::optional<int> errorCode(const QString &reply);

signals:
    void done(bool ok, const QString &error);
    void traffic(const QString &line, bool sent);

private:
    void next();
    void sendStep();
    void onOpened();
    void onReceived(const QByteArray &line);
    void onLineFailed(const QString &error);
    void onGarbage(const QString &what);
    void outOfStep(const QString &error);
    void onTimeout();
    void finish(bool ok, const QString &error);
    QString name() const;
    QString replyFault(const QString &reply) const;
    QString terminalMode(const QString &reply, const QString &sent) const;
    void onErrorReply(const InstrumentStep &step, const QString &reply);

    std::unique_ptr<InstrumentLine> m_line;
    int m_timeoutMs;
    std::function<QString()> m_name;
    QString m_terminalHint;
    QTimer *m_timer;

    QList<InstrumentStep> m_steps;
    int m_index = 0;
    bool m_running = false;
    bool m_opening = false;
    bool m_awaiting = false;
    int m_errorReads = 0;
    QString m_firstError; // the first error the queue gave after this setting
    int m_skipReplies = 0;
    bool m_outOfStep = false;
    quint64 m_generation = 0; // of run() and cancel(), for the step queued by run()
};
