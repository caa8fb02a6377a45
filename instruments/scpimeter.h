#pragma once

#include "instruments/instrument.h"

#include <memory>

class InstrumentExchange;
class InstrumentLine;
struct InstrumentStep;

// A SCPI multimeter (the 34401A/34461A command set): CONF:VOLT:DC or
// CONF:CURR:DC with its error queue (SYST:ERR?), READ? for one reading.
class ScpiMeter : public OutputMeter {
    Q_OBJECT
public:
    // A reading at or beyond this is the meter's overload mark (9.9E+37).
    static constexpr double OverloadMark = 9.9e37;

    ScpiMeter(std::unique_ptr<InstrumentLine> line, int timeoutMs, QObject *parent = nullptr);
    ~ScpiMeter() override;

    QString name() const override;
    void identify() override;
    bool busy() const override;
    void cancel() override;

    void configure(Quantity quantity) override;
    void read() override;

    // A READ? reply as a value: nullopt with why for anything but a finite
    // plain number below the overload mark.
    static std::optional<double> readingValue(const QString &reply, QString *why);

private:
    enum class Request { None, Identify, Configure, Read };

    void start(Request request, QList<InstrumentStep> steps);
    void onDone(bool ok, const QString &error);

    std::unique_ptr<InstrumentExchange> m_exchange;
    QString m_address;
    Request m_request = Request::None;
    std::optional<InstrumentIdentity> m_pendingIdentity;
    double m_reading = 0;
};
