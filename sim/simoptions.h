#pragma once

#include "lineinstrument.h"

#include <optional>
#include <string>
#include <vector>

struct FaultRule {
    std::string pattern;
    int remaining = -1; // -1: every time
    int skip = 0;       // matching commands let through first
};

struct DelayRule {
    std::string pattern;
    int milliseconds = 0;
};

struct ReplyRule {
    std::string pattern;
    std::string payload;
};

// A simulated bench instrument: on a pty linked at linkPath, or on a
// loopback TCP port (0: any free one).
struct InstrumentOptions {
    std::string linkPath;
    std::optional<int> tcpPort;
    InstrumentFaults faults;
    bool enabled() const { return !linkPath.empty() || tcpPort.has_value(); }
};

struct SimOptions {
    std::string linkPath;
    std::string logPath;
    std::string lineEnd = "\r";
    bool exitOnStdinEof = false;
    std::optional<std::string> temperature;
    std::optional<std::string> coldJunctionTemperature;
    std::string result0 = "00";
    int calibrationDelayMs = 0;
    int delayMs = 0;
    std::vector<DelayRule> delays;
    std::vector<FaultRule> noReply;
    std::vector<FaultRule> refuse;
    std::vector<FaultRule> forget;
    std::vector<std::string> garbage;
    std::vector<std::string> longReply;
    std::vector<ReplyRule> replies;
    int jitterMs = 0;
    int driftPeriodS = 0;                 // temperatures follow a slow wave of this period
    std::optional<std::string> inputFile; // "#0" from the reference in this file
    std::optional<double> noise;          // "#0" +- this much
    double inputOffset = 0.0;             // "#0" = offset + (1 + gain) x T
    double inputGain = 0.0;
    std::vector<DelayRule> splits;         // reply in two writes, the second this much later
    std::vector<std::string> unterminated; // reply without its line end
    std::vector<ReplyRule> strays;         // bytes sent right after the reply
    InstrumentOptions calibrator;
    InstrumentOptions meter;
    double outputZeroCodes = 0.0; // the output stage's error, see --output-error
    double outputGain = 0.0;
    bool help = false;
};

// Throws std::invalid_argument with a message for the user on a bad option.
SimOptions parseSimOptions(int argc, char **argv);
const char *simUsage();
