#pragma once

#include "benchsignals.h"
#include "lineinstrument.h"

#include <deque>
#include <functional>
#include <string>

// A generic SCPI digital multimeter measuring DC volts or amperes.
class Meter : public LineInstrument {
public:
    using Probe = std::function<AnalogOutput()>;

    Meter(InstrumentFaults faults, Probe probe);

    std::optional<Reply> respond(std::string_view command) override;
    std::string prompt() const override { return "> "; }

private:
    enum class Function { Volts, Amperes };

    std::optional<Reply> query(const std::string &header);
    std::string reading();
    void pushError(int code, const std::string &text);

    InstrumentFaults m_faults;
    Probe m_probe;
    std::string m_identity = "Keysight Technologies,34465A,MY59001234,A.03.01-02.40-03.01-00.52-04-02";
    Function m_function = Function::Volts;
    Clock::time_point m_configuredAt = Clock::now();
    std::deque<std::string> m_errors;
};

// Whether a SCPI header matches a pattern written in the manuals' notation:
// "CONFigure:VOLTage:DC" takes "CONF:VOLT:DC" and "configure:voltage:dc";
// a part in brackets may be left out ("[SENSe:]FUNCtion").
bool scpiMatches(std::string_view pattern, std::string_view header);
