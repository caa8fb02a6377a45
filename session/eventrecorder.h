#pragma once

#include "device/configuration.h"
#include "device/transactionengine.h"
#include "journal/recordevent.h"

#include <QHash>
#include <QObject>
#include <functional>
#include <optional>

// Makes a record event of every exchange of one engine that the record
// keeps: configuration reads and writes, the calibrations and the factory
// reset; not temperature reads. The event is made when the outcome is
// known, which is before any message about it is shown, so an event is kept
// even when the program ends with its message still open.
class EventRecorder : public QObject {
    Q_OBJECT
public:
    using Sink = std::function<void(const RecordEvent &)>;

    // The session hands it each message and end of an exchange before it
    // tells the views (exchangeMessage(), exchangeEnded()).
    EventRecorder(TransactionEngine &engine, Sink sink, QObject *parent = nullptr);

    void exchangeMessage(const QString &text, MessageKind kind);
    void exchangeEnded(const ExchangeResult &result);

    // The serial numbers given for the ports (by name, "COM2"), each for
    // the events of its own port for the rest of the run; empty when none
    // was given. An empty one clears the port's.
    QString serial(const QString &port) const { return m_serials.value(port); }
    void setSerial(const QString &port, const QString &serial);
    // The accuracy check's "Поверитель", for the events of kind check and
    // protocol only; the operator of every event is the account the program
    // runs as (accountName()).
    void setVerifier(const QString &name) { m_verifier = name.trimmed(); }
    // The next exchange, when it is a configuration read, is the one a check
    // starts with: its event carries this serial number (when it is a valid
    // one) and verifier. Any exchange started after it forgets them.
    void setStartingCheck(const QString &serial, const QString &verifier);
    void forgetStartingCheck() { m_startingCheck.reset(); }
    // Another port: the configuration of its transducer is not known (its
    // serial number stays with it).
    void forgetTransducer() { m_lastKnown.reset(); }

    // The last configuration read from or written to the transducer on
    // this port in the session.
    std::optional<Configuration> lastKnown() const { return m_lastKnown; }

    // An event of this bench, account, program version, port and
    // transducer, now, for an operation recorded by hand (the accuracy
    // check, its protocol): its kind, details and result are the caller's.
    // Events of kind check and protocol carry the verifier.
    RecordEvent newEvent(const QString &kind) const;
    // The port of the events: "COM1 (/dev/ttyUSB0)", or the name alone when
    // it is the device.
    QString portText() const;

private:
    void onStarted();
    void record(bool ok, const QString &message);

    TransactionEngine &m_engine;
    Sink m_sink;
    QHash<QString, QString> m_serials; // port name -> serial number
    // The port the exchange under way is on, as its event names it.
    QString m_exchangePort;
    QString m_exchangePortText;
    QString m_verifier;
    struct StartingCheck {
        QString serial;
        QString verifier;
    };
    std::optional<StartingCheck> m_startingCheck; // set, the next exchange not started yet
    std::optional<StartingCheck> m_checkRead;     // this exchange's
    std::optional<Configuration> m_lastKnown;
    bool m_recorded = true; // this exchange's event, or none wanted
    bool m_replyArrived = false;
    QString m_firstFailure;
};
