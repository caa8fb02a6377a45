/*
 * Simulates a thermocouple and voltage calibrator driven by text commands. A command ending in "?"
 * is answered from the current state; any other changes that state silently, and a refusal shows
 * only in the error queue read by ERR?. The bench takes the resulting signal from sourced(), which
 * combines the chosen output, operate or standby, and the drift fault. Most accepted changes
 * restart one settling clock, which both the *OPC? delay and the drift are measured from.
 */
#include "calibrator.h"

#include "thermocouple.h"

#include <algorithm>
#include <cmath>

namespace {

// The letters the 5522A sources that the simulation can also turn into a
// voltage; the others (C, U, the DIN L) are refused as not simulated.
bool isSourcedType(char type) {
    return type != 'L' && isSimulatedThermocouple(type);
}

struct Limits {
    char type;
    double lo;
    double hi;
};
// The 5522A's thermocouple source ranges.
constexpr Limits sourceLimits[] = {
        {'B', 600.0, 1820.0}, {'E', -250.0, 1000.0}, {'J', -210.0, 1200.0},
        {'K', -200.0, 1372.0}, {'N', -200.0, 1300.0}, {'R', 0.0, 1767.0},
        {'S', 0.0, 1767.0},   {'T', -250.0, 400.0},
};

// Both ends count: type K takes 1372 but not 1372.1. A type missing from the table is refused at
// any temperature.
bool withinLimits(char type, double celsius) {
    for (const Limits &l : sourceLimits) {
        if (l.type == type)
            return celsius >= l.lo && celsius <= l.hi;
    }
    return false;
}

} // namespace

// The identity fault is split at its first two commas, and later commas stay in the serial:
// "A,B,1,2" gives maker A, model B, serial "1,2". The body reads m_faults because the parameter
// has already been moved from.
Calibrator::Calibrator(InstrumentFaults faults) : m_faults(std::move(faults)) {
    if (m_faults.identity) {
        const std::string &id = *m_faults.identity;
        const auto first = id.find(',');
        const auto second = id.find(',', first + 1);
        m_maker = id.substr(0, first);
        m_model = id.substr(first + 1, second - first - 1);
        m_serial = id.substr(second + 1);
    }
}

// Follows the model, so an identity fault changes the prompt along with the *IDN? answer.
std::string Calibrator::prompt() const {
    return m_model + ">";
}

std::optional<LineInstrument::Reply> Calibrator::respond(std::string_view command) {
    const CommandLine line = splitHeader(command);
    if (line.header.empty())
        return std::nullopt;
    if (line.header.ends_with('?'))
        return query(line.header);
    setting(line);
    return std::nullopt;
}

std::optional<LineInstrument::Reply> Calibrator::query(const std::string &header) {
    if (header == "*IDN?")
        return Reply{m_maker + "," + m_model + "," + m_serial + ",1.0+1.0+1.0+*"};
    if (header == "*OPC?") {
        if (m_faults.slowOpc)
            return Reply{"1", slowOpcMs};
        // Time left until the output settles, rounded up so that the answer never comes early, and
        // 0 once that moment has passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_settledAt - Clock::now());
        return Reply{"1", static_cast<int>(std::max<long long>(0, left.count()))};
    }
    // Each query removes the oldest error, so a client reads until it gets code 0 to empty the
    // queue.
    if (header == "ERR?") {
        if (m_errors.empty())
            return Reply{"0,\"No Error\""};
        std::string error = m_errors.front();
        m_errors.pop_front();
        return Reply{error};
    }
    if (header == "OPER?")
        return Reply{m_operate ? "1" : "0"};
    if (header == "TSENS_TYPE?")
        return Reply{m_thermocouple ? "TC" : "RTD"};
    if (header == "TC_TYPE?")
        return Reply{std::string(1, m_tcType)};
    if (header == "TC_REF?")
        return Reply{m_externalReference ? "EXT," + scientific(*m_externalReference, 3) + ",CEL"
                                         : "INT"};
    // Voltages are kept in millivolts but reported in volts: 10.5 mV is answered as 0.0105 V. The
    // answer is the programmed value, the same in standby and without the drift.
    if (header == "OUT?") {
        const std::string none = ",0.00000E+00,0";
        switch (m_output) {
        case Output::Temperature:
            return Reply{scientific(m_value, 5) + ",CEL" + none};
        case Output::Millivolts:
            return Reply{scientific(m_value / 1000.0, 5) + ",V" + none};
        case Output::None:
            break;
        }
        return Reply{scientific(0.0, 5) + ",V" + none};
    }
    if (header == "*ESR?" || header == "*STB?")
        return Reply{"0"};
    pushError(-113, "Undefined header");
    return std::nullopt;
}

void Calibrator::setting(const CommandLine &line) {
    const std::string &header = line.header;
    static const char *const settings[] = {"TSENS_TYPE", "TC_TYPE", "TC_REF", "OUT", "OPER", "STBY"};
    const bool isSetting = std::find(std::begin(settings), std::end(settings), header) !=
                           std::end(settings);
    // A refused standby would leave a source live: the fault refuses settings, not safety.
    if (isSetting && header != "STBY" && m_faults.refuse &&
        (m_faults.refuseHeader.empty() || upper(m_faults.refuseHeader) == header)) {
        pushError(-221, "Settings conflict");
        return;
    }
    const std::string argument = upper(line.arguments);
    if (header == "*CLS") {
        m_errors.clear();
    } else if (header == "*RST") {
        // Back to standby, type K and the internal reference. Queued errors stay; only *CLS or
        // reading them removes them.
        m_operate = false;
        m_output = Output::None;
        m_value = 0.0;
        m_thermocouple = true;
        m_tcType = 'K';
        m_externalReference.reset();
        changed();
    } else if (header == "REMOTE" || header == "LOCAL" || header == "SP_SET" ||
               header == "*WAI" || header == "*OPC") {
        // accepted; nothing to model
    } else if (header == "OPER") {
        m_operate = true;
        changed();
    } else if (header == "STBY") {
        m_operate = false;
        changed();
    } else if (header == "TSENS_TYPE") {
        if (argument != "TC" && argument != "RTD")
            return pushError(-224, "Illegal parameter value");
        // A valid word, hence a conflict (-221) rather than an illegal value (-224); the sensor
        // type stays as it was.
        if (argument == "RTD")
            return pushError(-221, "RTD source not simulated");
        if (!m_thermocouple && m_output == Output::Temperature)
            m_value = 0.0;
        m_thermocouple = true;
    } else if (header == "TC_TYPE") {
        if (argument.size() != 1 || !isSourcedType(argument[0]))
            return pushError(-224, "Illegal parameter value");
        m_tcType = argument[0];
        changed();
    } else if (header == "TC_REF") {
        setReference(argument);
    } else if (header == "OUT") {
        setOutput(argument);
    } else {
        pushError(-113, "Undefined header");
    }
}

// "INT", "EXT, 23.4 CEL", "EXT 23.4".
void Calibrator::setReference(const std::string &argument) {
    if (argument == "INT") {
        m_externalReference.reset();
    } else if (argument.starts_with("EXT")) {
        // "EXT, 23.4 CEL" becomes ", 23.4 CEL", then "23.4 CEL", then "23.4". The comma and the
        // unit are each optional.
        std::string rest = trimmed(std::string_view(argument).substr(3));
        if (rest.starts_with(','))
            rest = trimmed(std::string_view(rest).substr(1));
        if (rest.ends_with("CEL"))
            rest = trimmed(std::string_view(rest).substr(0, rest.size() - 3));
        const auto value = parseNumber(rest);
        // The old reference stays in force when the new one is refused; -20 and 80 themselves are
        // accepted.
        if (!value || *value < -20.0 || *value > 80.0)
            return pushError(-222, "Data out of range");
        m_externalReference = *value;
    } else {
        return pushError(-224, "Illegal parameter value");
    }
    changed();
}

// "100 CEL", "100CEL", "10.5 MV", "0.0105 V".
void Calibrator::setOutput(const std::string &arguments) {
    // The unit starts at the first character that cannot belong to a number: "100 CEL" splits at C
    // into "100" and "CEL". A number without a unit leaves the unit empty and is refused below.
    const auto unitAt = arguments.find_first_not_of("+-.0123456789E ");
    std::string number = trimmed(std::string_view(arguments).substr(0, unitAt));
    std::string unit = unitAt == std::string::npos ? "" : trimmed(arguments.substr(unitAt));
    // "1E" of "1E-3 V" is read as the number; a lone "E" unit cannot occur.
    const auto value = parseNumber(number);
    if (!value)
        return pushError(-224, "Illegal parameter value");
    if (unit == "CEL") {
        // Checked against the type in force now, so TC_TYPE has to come before OUT: 1700 CEL is
        // refused for K but accepted for S. A refusal leaves the previous output running.
        if (!withinLimits(m_tcType, *value))
            return pushError(-222, "Data out of range");
        m_output = Output::Temperature;
        m_value = *value;
    } else if (unit == "MV" || unit == "V") {
        const double millivolts = unit == "V" ? *value * 1000.0 : *value;
        // The limit is in millivolts, 1020 V either way.
        if (std::fabs(millivolts) > 1020000.0)
            return pushError(-222, "Data out of range");
        m_output = Output::Millivolts;
        m_value = millivolts;
    } else {
        return pushError(-224, "Illegal parameter value");
    }
    changed();
}

// To be called after a change to what is sourced. It moves the settling moment ahead, which
// lengthens the next *OPC? and also starts the drift over from zero.
void Calibrator::changed() {
    m_settledAt = Clock::now() + std::chrono::milliseconds(settleMs);
}

// At 16 waiting errors a new one is dropped, so the earliest are the ones kept.
void Calibrator::pushError(int code, const std::string &text) {
    if (m_errors.size() < 16)
        m_errors.push_back(std::to_string(code) + ",\"" + text + "\"");
}

// With the drift fault, the source moves away over 2 s, starting 1 s after
// it settled.
double Calibrator::driftFraction() const {
    if (!m_faults.drift)
        return 0.0;
    // Negative until 1 s after settling, which the clamp turns into no drift. At 2 s the result is
    // 0.5, and from 3 s on it stays at 1.
    const double since =
            std::chrono::duration<double>(Clock::now() - m_settledAt).count() - 1.0;
    return std::clamp(since / 2.0, 0.0, 1.0);
}

// The new value applies at once; settling delays only the *OPC? answer. Full drift adds 0.5 degC
// to a temperature.
SourcedSignal Calibrator::sourced() const {
    SourcedSignal signal;
    // In standby the input is left open, whatever output is programmed.
    if (!m_operate)
        return signal;
    const double drift = driftFraction();
    if (m_output == Output::Temperature) {
        signal.kind = SourcedSignal::Kind::Thermocouple;
        signal.value = m_value + 0.5 * drift;
        signal.type = m_tcType;
        signal.externalReference = m_externalReference;
    } else {
        // Operating with no output chosen, as after *RST then OPER, drives 0 mV rather than an
        // open input.
        signal.kind = SourcedSignal::Kind::Millivolts;
        // 0.02 mV is about 0.5 degC of a type K thermocouple.
        signal.value = (m_output == Output::Millivolts ? m_value : 0.0) + 0.02 * drift;
    }
    return signal;
}
