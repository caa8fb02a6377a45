/*
 * Answers SCPI commands as a multimeter whose input is the probe callback. respond handles
 * settings itself and passes headers ending in a question mark to query; both compare headers
 * through scpiMatches, and what neither knows goes into the error queue without a reply. The
 * chosen function and the time it was configured are the state that reading works from, and the
 * probe is called anew for each reading.
 */
#include "meter.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

std::vector<std::string> splitNodes(std::string_view text) {
    std::vector<std::string> nodes;
    size_t start = 0;
    for (;;) {
        const auto colon = text.find(':', start);
        // Without a further colon the count is larger than what is left, and substr cuts it to the
        // rest. "CONF:VOLT" gives two nodes, and an empty text gives one empty node.
        nodes.emplace_back(text.substr(start, colon - start));
        if (colon == std::string_view::npos)
            return nodes;
        start = colon + 1;
    }
}

// "VOLTage" takes "VOLT" and "VOLTAGE", any case.
bool nodeMatches(std::string_view node, std::string_view given) {
    // The short form is everything before the first lower-case letter: 4 characters for "VOLTage".
    // "DC" has none, so its short and full forms are the same. Forms in between, such as "VOLTA",
    // do not match.
    size_t shortLength = 0;
    while (shortLength < node.size() && !std::islower(static_cast<unsigned char>(node[shortLength])))
        ++shortLength;
    const std::string full = upper(node);
    const std::string got = upper(given);
    return got == full || got == full.substr(0, shortLength);
}

} // namespace

bool scpiMatches(std::string_view pattern, std::string_view header) {
    if (header.starts_with(':'))
        header.remove_prefix(1);
    // An optional first node, in brackets: try with and without it.
    if (pattern.starts_with('[')) {
        const auto close = pattern.find(']');
        std::string with = std::string(pattern.substr(1, close - 1)) +
                           std::string(pattern.substr(close + 1));
        return scpiMatches(with, header) || scpiMatches(pattern.substr(close + 1), header);
    }
    if (pattern.ends_with('?') != header.ends_with('?'))
        return false;
    // The question mark goes before the nodes are compared, because the short form of "FETCh?"
    // stops at "FETC" and would not match "FETC?".
    if (pattern.ends_with('?')) {
        pattern.remove_suffix(1);
        header.remove_suffix(1);
    }
    const auto wanted = splitNodes(pattern);
    const auto given = splitNodes(header);
    if (wanted.size() != given.size())
        return false;
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (!nodeMatches(wanted[i], given[i]))
            return false;
    }
    return true;
}

Meter::Meter(InstrumentFaults faults, Probe probe)
    : m_faults(std::move(faults)), m_probe(std::move(probe)) {
    // The option holds maker, model and serial; the added version keeps the reply at four fields,
    // like the default identity.
    if (m_faults.identity)
        m_identity = *m_faults.identity + ",A.03.01";
}

std::optional<LineInstrument::Reply> Meter::respond(std::string_view command) {
    const CommandLine line = splitHeader(command);
    const std::string &h = line.header;
    if (h.empty())
        return std::nullopt;
    if (h.ends_with('?'))
        return query(h);

    const bool volts = scpiMatches("CONFigure:VOLTage:DC", h) ||
                       scpiMatches("CONFigure:VOLTage", h) ||
                       (scpiMatches("[SENSe:]FUNCtion", h) &&
                        upper(line.arguments).find("VOLT") != std::string::npos);
    const bool amperes = scpiMatches("CONFigure:CURRent:DC", h) ||
                         scpiMatches("CONFigure:CURRent", h) ||
                         (scpiMatches("[SENSe:]FUNCtion", h) &&
                          upper(line.arguments).find("CURR") != std::string::npos);
    if (volts || amperes) {
        // A refused setting leaves both the function and its configuring time as they were, and
        // the client learns of it only by asking for the error queue.
        if (m_faults.refuse && (m_faults.refuseHeader.empty() ||
                                scpiMatches(upper(m_faults.refuseHeader), h))) {
            pushError(-221, "Settings conflict");
            return std::nullopt;
        }
        // Volts win when the arguments name both functions.
        m_function = volts ? Function::Volts : Function::Amperes;
        m_configuredAt = Clock::now();
    } else if (h == "*CLS") {
        m_errors.clear();
    } else if (h == "*RST") {
        m_function = Function::Volts;
        m_configuredAt = Clock::now();
    } else if (scpiMatches("INITiate", h) || scpiMatches("SYSTem:REMote", h) ||
               scpiMatches("SYSTem:LOCal", h) || h == "*WAI" || h == "*OPC") {
        // accepted; a reading is taken at READ? or FETCh?
    } else {
        pushError(-113, "Undefined header");
    }
    return std::nullopt;
}

std::optional<LineInstrument::Reply> Meter::query(const std::string &h) {
    if (h == "*IDN?")
        return Reply{m_identity};
    if (h == "*OPC?")
        return Reply{"1", m_faults.slowOpc ? 8000 : 0};
    if (h == "*ESR?" || h == "*STB?")
        return Reply{"+0"};
    if (scpiMatches("SYSTem:ERRor?", h) || scpiMatches("SYSTem:ERRor:NEXT?", h)) {
        // Errors come out oldest first, one per query, so a client empties the queue by asking
        // until it gets code 0.
        if (m_errors.empty())
            return Reply{"+0,\"No error\""};
        std::string error = m_errors.front();
        m_errors.pop_front();
        return Reply{error};
    }
    if (scpiMatches("CONFigure?", h))
        return Reply{m_function == Function::Volts ? "\"VOLT +1.000000E+01,+1.000000E-06\""
                                                   : "\"CURR +1.000000E-01,+1.000000E-07\""};
    if (scpiMatches("READ?", h) || scpiMatches("FETCh?", h))
        return Reply{reading()};
    if (scpiMatches("MEASure:VOLTage:DC?", h) || scpiMatches("MEASure:VOLTage?", h)) {
        // The function stays selected afterwards, so a later READ? measures volts too.
        m_function = Function::Volts;
        return Reply{reading()};
    }
    if (scpiMatches("MEASure:CURRent:DC?", h) || scpiMatches("MEASure:CURRent?", h)) {
        m_function = Function::Amperes;
        return Reply{reading()};
    }
    pushError(-113, "Undefined header");
    return std::nullopt;
}

// A voltage output read as a current, or a current output as a voltage,
// is what the meter's input does to it: an overload.
std::string Meter::reading() {
    const AnalogOutput output = m_probe();
    const bool amperes = m_function == Function::Amperes;
    // SCPI instruments report an overload as 9.9E37, a number rather than an error, so nothing is
    // queued and clients have to check for the value.
    if (output.current != amperes)
        return "+9.90000000E+37";
    // A current output's value is divided by 1000 to give amperes: 12 becomes 0.012, sent as
    // "+1.20000E-02".
    double value = amperes ? output.value / 1000.0 : output.value;
    if (m_faults.drift) {
        // The reading creeps up by 0.5 % of itself over 2 s, a second after configuring.
        const double since =
                std::chrono::duration<double>(Clock::now() - m_configuredAt).count() - 1.0;
        // The clamp holds the factor at 1 for the first second and at 1.005 from the third on. Two
        // seconds after configuring, since is 1.0, half the creep applies and 10 V reads 10.025 V.
        value *= 1.0 + 0.005 * std::clamp(since / 2.0, 0.0, 1.0);
    }
    return scientific(value, 5);
}

void Meter::pushError(int code, const std::string &text) {
    // A full queue keeps its 16 oldest errors and drops the new one, so the first cause is still
    // there to read.
    if (m_errors.size() < 16)
        m_errors.push_back(std::to_string(code) + ",\"" + text + "\"");
}
