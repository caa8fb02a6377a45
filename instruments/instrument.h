#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

// Who an instrument says it is: the four fields of its "*IDN?" reply.
struct InstrumentIdentity {
    QString maker;
    QString model;
    QString serial;
    QString firmware;

    // From an "*IDN?" reply ("FLUKE,5522A,1234567,1.8+1.3+2.0+*"): nothing
    // when it is not four fields with a maker and a model.
    static std::optional<InstrumentIdentity> fromIdn(const QString &reply);
    // "FLUKE 5522A, зав. № 1234567"
    QString text() const;
    // The same instrument: maker, model and serial, case and blanks aside
    // (the firmware may be updated between checks).
    bool sameInstrument(const InstrumentIdentity &other) const;
    QJsonObject toJson() const;
    static std::optional<InstrumentIdentity> fromJson(const QJsonObject &object);
    bool operator==(const InstrumentIdentity &) const = default;
};

// An instrument on the bench, driven over its own line. Every request is
// asynchronous and ends with exactly one finished(); a request made while
// another is under way fails at once (finished(false, ...)) and changes
// nothing. Every command and reply is bounded in time and checked; after a
// setting the instrument's error queue is read, and a setting it refused
// fails. An error names the instrument and what it said.
class Instrument : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Instrument() override = default;

    // "калибратор FLUKE 5522A (ASRL3::INSTR)": what messages call it; the
    // address alone until it has identified itself.
    virtual QString name() const = 0;
    // Opens the line if needed and reads the identity (identity() then).
    virtual void identify() = 0;
    std::optional<InstrumentIdentity> identity() const { return m_identity; }
    // A request is under way.
    virtual bool busy() const = 0;
    // Leaves the request under way without its finished(); the line stays.
    virtual void cancel() = 0;

signals:
    // One per request: ok, or why not (the instrument named).
    void finished(bool ok, const QString &error);
    // Every command sent and every reply, for the exchange log.
    void traffic(const QString &line, bool sent);

protected:
    std::optional<InstrumentIdentity> m_identity;
};

// A source of the reference: a thermocouple simulator or a DC voltage.
class ReferenceSource : public Instrument {
    Q_OBJECT
public:
    using Instrument::Instrument;

    // Where the thermocouple's reference junction is.
    enum class Junction {
        Internal, // the calibrator's own, thermocouple wire to the transducer
        External, // copper wire; the junction's temperature is told
    };
    Q_ENUM(Junction)

    // The IEC 60584 letter this source takes for a type of the catalogue
    // ("K" for "ТХА(K)"): nothing for a type it has no letter of (the GOST
    // L and the tungsten-rhenium types are never sent as a letter).
    virtual std::optional<QString> thermocoupleLetter(const QString &catalogueType) const = 0;

    // Sets the source to a temperature at its thermocouple terminals,
    // staying in standby: the type is a catalogue type, refused before
    // anything is sent when it has no letter; externalJunction is the
    // junction's temperature (°C) with Junction::External.
    virtual void setTemperature(const QString &catalogueType, Junction junction,
                                double externalJunction, double celsius) = 0;
    // Sets a DC voltage at the normal terminals, staying in standby.
    virtual void setVoltage(double millivolts) = 0;
    // Puts the output on (after a setting that succeeded only) and waits
    // until the source says it has settled.
    virtual void operate() = 0;
    // Puts the output off. Also when a request is under way: that one is
    // left, and only this one finishes.
    virtual void standby() = 0;
    // Whether the output is on, as last set or reported.
    virtual bool operating() const = 0;
};

// A meter of the transducer's analog output.
class OutputMeter : public Instrument {
    Q_OBJECT
public:
    using Instrument::Instrument;

    enum class Quantity { Voltage, Current };
    Q_ENUM(Quantity)

    // Sets the meter to DC volts or DC amperes.
    virtual void configure(Quantity quantity) = 0;
    // Takes one reading: readingTaken() (in volts or amperes) before
    // finished(true).
    virtual void read() = 0;

signals:
    void readingTaken(double value);
};
