#pragma once

#include "instruments/instrument.h"

#include <memory>

class InstrumentExchange;
class InstrumentLine;
struct InstrumentStep;

// The Fluke 5500A/5520A/5522A multifunction calibrator as a reference
// source, by its remote commands: a thermocouple temperature at its TC
// terminals (TSENS_TYPE TC, TC_TYPE, TC_REF, OUT <t> CEL) or a DC voltage
// at its normal terminals (OUT <v> MV); OPER and STBY. Every setting is
// read back and followed by its error queue (ERR?); a setting starts from
// standby, and any failure sends STBY. Its serial port must be in the
// computer mode (SP_SET ... COMP ...), not the terminal mode it leaves the
// factory in.
class Calibrator5500 : public ReferenceSource {
    Q_OBJECT
public:
    struct Timeouts {
        int commandMs = 5000;  // each reply
        int operateMs = 30000; // *OPC? after OPER: the output settling
    };

    Calibrator5500(std::unique_ptr<InstrumentLine> line, Timeouts timeouts,
                   QObject *parent = nullptr);
    // Puts the source in standby without waiting (STBY, if the line is open).
    ~Calibrator5500() override;

    QString name() const override;
    void identify() override;
    bool busy() const override;
    void cancel() override;

    std::optional<QString> thermocoupleLetter(const QString &catalogueType) const override;
    // The same without a driver: the IEC 60584 letter of a catalogue type's
    // name ("TXA (K)", "ТХА(K)", "ТПР (В)"), nullopt for the GOST L and the
    // tungsten-rhenium, and for a name of no known type.
    static std::optional<QString> iecLetter(const QString &catalogueType);
    // Why a type has no letter here, in words for the user.
    static QString noLetterReason(const QString &catalogueType);
    // Whether an *IDN? model is one of the family.
    static bool ofTheFamily(const QString &model);

    void setTemperature(const QString &catalogueType, Junction junction, double externalJunction,
                        double celsius) override;
    void setVoltage(double millivolts) override;
    void operate() override;
    void standby() override;
    // As last confirmed by OPER? (or a setting, which starts from STBY).
    bool operating() const override { return m_operating; }

private:
    enum class Request { None, Identify, Setting, Operate, Standby };

    void start(Request request, QList<InstrumentStep> steps);
    void refuse(const QString &error);
    void onDone(bool ok, const QString &error);

    std::unique_ptr<InstrumentExchange> m_exchange;
    QString m_address;
    Timeouts m_timeouts;
    Request m_request = Request::None;
    bool m_operating = false;
    // The last setting succeeded: OPER may follow.
    bool m_settingValid = false;
};
