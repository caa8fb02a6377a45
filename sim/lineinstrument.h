#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Faults a simulated bench instrument can be started with.
struct InstrumentFaults {
    bool refuse = false;      // a setting is not carried out; an error goes in the queue
    std::string refuseHeader; // only this command's settings, when not empty
    bool silent = false;      // no reply at all, nothing carried out
    bool slowOpc = false;     // "*OPC?" answers after 8 s
    bool terminal = false;    // echoes what it gets and prompts
    bool drift = false;       // the source or the reading moves after settling
    bool garbage = false;     // every reply is noise
    std::optional<std::string> identity; // MAKER,MODEL,SERIAL

    bool faulty() const {
        return refuse || silent || slowOpc || terminal || drift || garbage || identity;
    }
};

// A bench instrument's command set: one command line in, at most one reply.
class LineInstrument {
public:
    using Clock = std::chrono::steady_clock;

    struct Reply {
        std::string text; // without its line end
        int delayMs = 0;
    };

    virtual ~LineInstrument() = default;
    // Nothing for a command that has no reply.
    virtual std::optional<Reply> respond(std::string_view command) = 0;
    virtual std::string prompt() const = 0;
};

// "OUT 100 CEL" -> "OUT" and "100 CEL"; the header upper-cased.
struct CommandLine {
    std::string header;
    std::string arguments;
};
CommandLine splitHeader(std::string_view command);

// Numbers in instrument form: "+1.00000E+02" with `decimals` digits after the point.
std::string scientific(double value, int decimals);
std::optional<double> parseNumber(std::string_view text);
std::string upper(std::string_view text);
std::string trimmed(std::string_view text);
