#pragma once

#include "benchsignals.h"
#include "lineinstrument.h"

#include <deque>
#include <string>

// A 5522A multifunction calibrator as far as a thermocouple check needs it:
// thermocouple temperatures at the TC terminals, DC millivolts at the normal
// terminals, operate and standby, settling, the error queue.
class Calibrator : public LineInstrument {
public:
    static constexpr int settleMs = 300;
    static constexpr int slowOpcMs = 8000;

    explicit Calibrator(InstrumentFaults faults);

    std::optional<Reply> respond(std::string_view command) override;
    std::string prompt() const override;

    // What reaches the transducer now: open in standby.
    SourcedSignal sourced() const;

private:
    enum class Output { None, Temperature, Millivolts };

    std::optional<Reply> query(const std::string &header);
    void setting(const CommandLine &line);
    void setReference(const std::string &argument);
    void setOutput(const std::string &arguments);
    void changed();
    void pushError(int code, const std::string &text);
    double driftFraction() const;

    InstrumentFaults m_faults;
    std::string m_maker = "FLUKE";
    std::string m_model = "5522A";
    std::string m_serial = "1234567";
    bool m_thermocouple = true; // TSENS_TYPE TC
    char m_tcType = 'K';
    std::optional<double> m_externalReference;
    Output m_output = Output::None;
    double m_value = 0.0; // degC or mV
    bool m_operate = false;
    Clock::time_point m_settledAt = Clock::now();
    std::deque<std::string> m_errors;
};
