#pragma once

#include "device/exchangelog.h"
#include "device/finder.h"
#include "device/transactionengine.h"
#include "journal/records.h"
#include "session/eventrecorder.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <memory>
#include <optional>

class IniFile;
class SerialPort;
class Timer;

// One transducer connection as the user sees it: the engine for its port,
// the settings file it was chosen from, the exchange log, the record of
// what was done to the transducer (records()), and the state the windows
// show (busy, configuration known). The windows and the command line are
// views over it.
//
// What is read when: the settings file once, by load(); [Exchange] again
// before each exchange (the window's role only); [Ports] whenever the port
// opens; the line settings when the port changes.
class Session : public QObject {
    Q_OBJECT
public:
    // Who has the serial line: nobody, an exchange of its own (an
    // operation), or a tool for its exchanges and the time between them
    // (the graph's polling, the accuracy check's point).
    enum class LineOwner {
        Nobody,
        Operation,
        Polling,
        Check
    };

    enum class Role {
        // Writes the port chosen and the tools' choices into the settings
        // file, follows [Exchange], sends the record every minute.
        Window,
        // Never writes the settings file (what would be written is kept for
        // the run); its exchange settings are its own options, never
        // [Exchange].
        CommandLine,
    };

    // port: the serial port to use (owned); nullptr makes a real one.
    explicit Session(Role role = Role::Window, SerialPort *port = nullptr,
                     QObject *parent = nullptr);
    ~Session() override;

    Role role() const { return m_role; }

    // A settings file given by the user (--settings), used instead of the
    // one found beside the program or in the user's folder. Before load().
    void setSettingsFileOverride(const QString &path) { m_settingsOverride = path; }
    // Where the settings file is looked for when none is given: beside the
    // program, or the user's configuration folder for an installed one.
    static QString defaultSettingsFile(Role role);

    struct Loaded {
        bool found = false; // the file exists
        QString error;      // it exists but cannot be read; empty otherwise
    };
    // The shared record's server (--records), used instead of [Records]
    // Database. Before load().
    void setRecordsAddressOverride(const QString &url) { m_recordsOverride = url; }
    // Before load(): a session that only lists the journal opens it to read.
    void setRecordsAccess(Records::Access access) { m_recordsAccess = access; }
    // Records into the other session's record instead of opening one of its
    // own (several ports of one command line). Before load().
    void shareRecords(const Session &other);

    // Chooses the settings file and reads the port, the line settings and
    // (window) the exchange settings from it; sets the decimal separator;
    // opens the record beside the settings file (the window sends what
    // waits now and every minute). A file that cannot be read leaves the
    // design settings.
    Loaded load();
    QString settingsFile() const { return m_settingsFile; }

    TransactionEngine &engine() const { return *m_engine; }
    SerialPort &port() const;
    Timer &timer() const;
    ExchangeLog &exchangeLog() { return m_log; }
    // Every read, write, calibration and reset of this session is recorded
    // here as its answer arrives.
    Records &records() { return *m_records; }

    // The serial number given for a port (by name, "COM2"): every event of
    // that port carries it for the rest of the run, whatever port was in use
    // when it was given; empty when none was. Without a port: the port in
    // use. An empty serial clears the port's.
    QString serialNumber() const { return serialNumber(portName()); }
    QString serialNumber(const QString &port) const { return m_recorder->serial(port); }
    void setSerialNumber(const QString &serial) { setSerialNumber(portName(), serial); }
    void setSerialNumber(const QString &port, const QString &serial);
    // Which serial number is in force on a port, as the window says it:
    // "Заводской номер: 2417 (COM2)", "Заводской номер: не задан (COM2)".
    QString serialNumberNote(const QString &port) const;
    // The accuracy check's "Поверитель", for the events of kind check and
    // protocol; every event's operator is the account the program runs as.
    void setVerifier(const QString &name) { m_recorder->setVerifier(name); }
    // Begins the configuration read a check starts with (the port open):
    // its event carries the check's serial number and verifier. False, as
    // begin(), when the line would not take it.
    bool beginCheckRead(std::unique_ptr<Operation> read, const QString &serial,
                        const QString &verifier);
    // An event of this session for what it records by hand (the accuracy
    // check, its protocol): filled in but for kind's details, result and
    // message; then records().record(event).
    RecordEvent newEvent(const QString &kind) const { return m_recorder->newEvent(kind); }

    // The configuration last read from or written to the transducer on the
    // port in this session.
    std::optional<Configuration> lastConfiguration() const { return m_recorder->lastKnown(); }

    // The port's name ("COM3", or a device on the command line) and its
    // number when it is a COM name.
    QString portName() const;
    std::optional<int> portNumber() const;
    // The port every exchange goes to, as its events name it: "COM1
    // (/dev/ttyUSB0)".
    QString portText() const { return m_recorder->portText(); }
    // Makes COM<number> the port. The window writes it into the settings
    // file (only when it changed) and reloads the line settings. Returns
    // the message to show when the file could not be written; the port is
    // then chosen for this run only.
    std::optional<QString> selectPort(int number);
    // The port the window's next exchange goes to, as its port field says:
    // choosing one changes neither the line nor the settings file (the
    // exchange's selectPort does), but a serial number given now is for it.
    // The port in use until another is chosen. choosePort() is true when
    // the choice changed.
    QString chosenPort() const { return m_chosenPort.isEmpty() ? portName() : m_chosenPort; }
    bool choosePort(int number);
    // Uses the port as named, for this run (the command line's --port).
    // origin: where the name came from, for the messages about it.
    void usePort(const QString &name, const QString &origin = QString());
    // Opens the port for an exchange; false after its message.
    bool openPort();
    // Starts an operation on the open port, for the line's owner: false
    // while a tool other than owner holds the line, or an exchange runs.
    bool begin(std::unique_ptr<Operation> operation, LineOwner owner = LineOwner::Operation);

    LineOwner lineOwner() const;
    // A tool takes the line; false while another tool has it (taking it
    // again is true). An exchange under way ends under the tool, whose own
    // exchanges wait for it. Released only by the tool that holds it.
    bool takeLine(LineOwner tool);
    void releaseLine(LineOwner tool);
    // The tool keeps the line from one of its exchanges to the next (the
    // whole automatic check, between its points and tables): releaseLine()
    // leaves it held until endHold(). False while another tool has it.
    bool holdLine(LineOwner tool);
    void endHold(LineOwner tool);
    // Someone has the line.
    bool busy() const { return lineOwner() != LineOwner::Nobody; }
    // No exchange runs; once the configuration is known it follows busy(),
    // before that it stays true.
    bool idle() const { return m_idle; }
    // A configuration was read from or written to the transducer this run.
    bool configurationKnown() const { return m_configurationKnown; }
    void setConfigurationKnown(bool known);
    QChar decimalSeparator() const;

    // The fast exchange, as the settings file says. Writing returns the
    // message to show when the file could not be written (nothing changed).
    std::optional<QString> setFastExchange(bool fast);
    // The folder profiles were last opened from or saved to; the home
    // folder when none is kept.
    QString profileFolder() const;
    void rememberProfileFolder(const QString &file);
    // "Проверять после записи": a write is followed by a read into the
    // comparison. Off unless the settings file says [Device]
    // VerifyAfterWrite=1. Writing returns the message to show when the file
    // could not be written (nothing changed).
    bool verifyAfterWrite() const;
    std::optional<QString> setVerifyAfterWrite(bool verify);
    // Where a tool window was last left ([Windows] name=x,y,width,height).
    std::optional<QRect> windowGeometry(const QString &name) const;
    void rememberWindowGeometry(const QString &name, const QRect &geometry);
    // Every port a transducer may be on, for finding it.
    QList<PortCandidate> portCandidates() const;
    // Makes a found port the session's: its device is kept under [Ports]
    // when it is not there yet. Throws SettingsFileError.
    void adoptPort(const PortCandidate &candidate);

signals:
    void busyChanged(bool busy);
    void lineOwnerChanged(Session::LineOwner owner);
    void idleChanged(bool idle);
    void configurationKnownChanged(bool known);
    void portChanged(const QString &name);
    // Another port was chosen ahead of the port in use (choosePort());
    // portChanged says the port in use changed, and the chosen one with it.
    void chosenPortChanged(const QString &name);
    void serialNumberChanged(const QString &port, const QString &serial);
    void pacingChanged(Pacing pacing);
    // An exchange began (the engine's), the session's state following it.
    void exchangeStarted(OperationKind operation);
    // A command went out, a reply passed the "!" check (the engine's).
    void commandSent(const QString &text, const QByteArray &bytes);
    void replyAccepted(const QString &text);
    // A message of the exchange (the engine's), once its event is recorded.
    void exchangeMessage(const QString &text, MessageKind kind);
    // The exchange is over, its event recorded, and the session's state
    // follows it.
    void exchangeEnded(const ExchangeResult &result);

private:
    void onStarted(OperationKind operation);
    void onMessage(const QString &text, MessageKind kind);
    void onEnded(const ExchangeResult &result);
    void updateBusy();
    void readExchangeSettings(const IniFile &ini);

    void portSwitched(const QString &name);

    Role m_role;
    TransactionEngine *m_engine;
    QString m_settingsOverride;
    QString m_settingsFile;
    ExchangeLog m_log;
    std::shared_ptr<Records> m_records;
    bool m_recordsShared = false;
    QString m_recordsOverride;
    Records::Access m_recordsAccess = Records::Access::ReadWrite;
    EventRecorder *m_recorder;
    QString m_chosenPort; // empty: the port in use
    LineOwner m_tool = LineOwner::Nobody; // the tool holding the line
    bool m_held = false;                  // by holdLine()
    LineOwner m_owner = LineOwner::Nobody; // as last told
    bool m_busy = false;
    bool m_idle = true;
    bool m_configurationKnown = false;
};
