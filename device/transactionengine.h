#pragma once

#include "protocol/komanda.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class QTimer;

class SerialPort;
class Timer;
class TransactionEngine;

// The kinds of exchange the engine drives.
enum OperationKind : uint32_t {
    opReadConfig = 0,
    opWriteConfig = 1,
    opReadTemperature = 2,
    opInputZero = 3,
    opInputGain = 4,
    opOutputCal = 5,
    opColdJunctionZero = 6,
    opColdJunctionGain = 7,
};

// A message that ends an exchange; thrown by an operation's step.
struct DeviceMessage {
    QString text;              // as the window shows it
    QString fault = QString(); // what was wrong with the reply, for ReplyRules::CommandLine
};

// How replies are judged and failures worded.
enum class ReplyRules {
    // A "~C" of 3 reports nothing, a "#K" of 3 is the last output type;
    // failures in the window's fixed texts.
    Window,
    // Every code must name a value; a failure names the command and what was
    // wrong with its reply ("ответ на «#K»: «!7» - нет такого типа выхода").
    CommandLine,
};

namespace Messages {
inline const QString WrongPort =
        QStringLiteral("Неверно задан номер СОM-порта"); // С, О Cyrillic; M Latin
inline const QString NoLink = QStringLiteral("Нет связи с прибором!");
inline const QString NotUnderstood = QStringLiteral("Прибор не понял команду!");
inline const QString LineBusy = QStringLiteral("линия занята другим обменом");
} // namespace Messages

// How replies are waited for.
enum class Pacing {
    Paced, // the reply is taken one timer interval after its command
    Fast,  // as soon as its line end arrives; the interval is the time-out
};

enum class MessageKind {
    Failure, // what went wrong; the exchange ends, or recovers
    Result,  // the result of a calibration or reset, shown before the exchange ends
};

struct ExchangeResult {
    OperationKind operation = opReadConfig;
    bool ok = false;            // the operation reached its goal
    QString message;            // the last message of the exchange, if any
    bool resultRefused = false; // a calibration or reset result other than "00"
    bool portLost = false;      // the device went away while the exchange waited
    bool interrupted = false;   // stopped by the user (interrupt())
};

// One multi-step exchange: a chain of commands, each sent after the reply
// to the one before. The engine calls start() once, then reply() with the
// payload of every accepted reply; step() tells which command it
// answers. A step continues by sending the next command, finishes by
// returning without sending, or fails by throwing DeviceMessage.
class Operation : public QObject {
    Q_OBJECT
public:
    explicit Operation(OperationKind kind) : m_kind(kind) {}

    OperationKind kind() const { return m_kind; }
    // What the operation does, in words for a record.
    virtual QString title() const = 0;

    virtual void start(TransactionEngine &engine) = 0;
    virtual void reply(TransactionEngine &engine, const QString &payload) = 0;
    // After a failure message: true when the operation goes on (it has sent
    // a command). replyArrived: some bytes came at that tick.
    virtual bool recover(TransactionEngine &engine, bool replyArrived);
    // Whether an operation that finished reached its goal.
    virtual bool succeeded() const { return true; }

    bool resultRefused() const { return m_resultRefused; }

signals:
    // The transducer's configuration became known: a read got the range,
    // or a write had the correction accepted.
    void configurationKnown();

protected:
    void setResultRefused() { m_resultRefused = true; }
    // Which command the next reply answers: 0 for the first, set by a step
    // before it sends the next command.
    uint32_t step() const { return m_step; }
    void setStep(uint32_t step) { m_step = step; }

private:
    OperationKind m_kind;
    uint32_t m_step = 0;
    bool m_resultRefused = false;
};

// Sends one command at a time and takes its reply one timer interval later:
// at most 31 bytes, the "!" check, the payload with the decimal separator,
// then the running operation's step. One operation at a time. Every command
// sent, reply taken, message and end is reported through the signals; the
// views show them, the engine shows nothing itself.
//
// Paced (the default) takes each reply when the interval has passed. Fast
// takes it as soon as its line end has arrived, the interval being only the
// time-out, and sends the next command after a short quiet gap.
class TransactionEngine : public QObject {
    Q_OBJECT
public:
    // Takes ownership of both.
    TransactionEngine(SerialPort *port, Timer *timer, QObject *parent = nullptr);
    ~TransactionEngine() override;

    SerialPort &port() const { return *m_port; }
    Timer &timer() const { return *m_timer; }

    // Payloads have every "." replaced by this; numbers in them are read
    // with it. The system's separator unless set.
    QChar decimalSeparator() const { return m_separator; }
    void setDecimalSeparator(QChar separator) { m_separator = separator; }

    ReplyRules replyRules() const { return m_replyRules; }
    void setReplyRules(ReplyRules rules) { m_replyRules = rules; }

    Pacing pacing() const { return m_pacing; }
    void setPacing(Pacing pacing) { m_pacing = pacing; }
    // Fast: the pause after a reply before the next command goes out.
    int quietGap() const { return m_quietGapMs; }
    void setQuietGap(int milliseconds) { m_quietGapMs = qMax(0, milliseconds); }
    static constexpr int DefaultQuietGapMs = 5;

    // The running operation's kind, kept after the end until the next start.
    OperationKind operation() const { return m_current ? m_current->kind() : opReadConfig; }

    // From begin() to the end of the exchange.
    bool running() const { return m_running; }
    // A command is out and its reply awaited, or (fast) the next command
    // waits for its quiet gap.
    bool waiting() const;
    // The running operation, or the last one until the next begin().
    Operation *current() const { return m_current.get(); }

    // Opens the port. Not connected afterwards: the message, the port closed,
    // false. The serial layer's errors (SerialError) propagate.
    bool openPort();
    // Starts an operation on the open port: step 0, started(), first command.
    // Refused (false) while another runs.
    bool begin(std::unique_ptr<Operation> operation);

    void SendCommand(const Komanda &command);
    void setInterval(int milliseconds);
    // A step's result message, shown before the exchange ends.
    void showResult(const QString &text);

    // The timer's tick: takes the reply and hands it to the operation.
    void TimerTimer();

    // Leaves the exchange as it is (the program ends): the timer stops, the
    // port closes, no end is reported.
    void abandon();
    // Stops the exchange under way at the user's request: it ends failed,
    // with message and interrupted set, as every end does, so its event is
    // kept. Nothing happens when none runs.
    void interrupt(const QString &message);

signals:
    void started(OperationKind operation);
    void commandSent(const QString &text, const QByteArray &bytes);
    // Every reply read from the line, before it is checked.
    void replyReceived(const QByteArray &bytes);
    // A reply that passed the "!" check: its text without the line end.
    void replyAccepted(const QString &text);
    // Shown to the user at once (modally in the window).
    void message(const QString &text, MessageKind kind);
    // The exchange is over: the port is closed.
    void ended(const ExchangeResult &result);

private:
    // Takes the reply: takeBytes of them (a whole reply that arrived), or
    // whatever is waiting when 0.
    void takeReply(int takeBytes);
    void writeCommand(const Komanda &command);
    void onReadyRead();
    void complete(bool ok, const QString &message, bool portLost = false,
                  bool interrupted = false);
    // The failure as the rules word it; reply: the bytes taken at the tick.
    QString failureText(const DeviceMessage &failure, const QByteArray &reply) const;
    void onPortLost(const QString &text);

    SerialPort *m_port;
    Timer *m_timer;
    QTimer *m_gapTimer;
    std::optional<Komanda> m_nextCommand; // sent when the quiet gap is over
    bool m_inTick = false;
    QChar m_separator;
    Pacing m_pacing = Pacing::Paced;
    ReplyRules m_replyRules = ReplyRules::Window;
    QString m_lastCommand; // the command whose reply is awaited
    int m_quietGapMs = DefaultQuietGapMs;
    std::unique_ptr<Operation> m_current;
    bool m_running = false;
    QString m_lastMessage;
};
