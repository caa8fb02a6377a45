#pragma once

#include "benchsignals.h"

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

// The transducer's own behaviour: stored configuration, reads, writes and
// acknowledgements. Knows nothing of faults or line ends.
class Transducer {
public:
    struct Configuration {
        int rangeCode = 0x00;
        double correction = 0.0;
        double breakLevel = 1.0;
        int compensation = 1;
        double workingMin = -200.0;
        double workingMax = 1350.0;
        int outputType = 0;
    };

    Transducer();

    void setTemperature(std::string text) { m_temperature = std::move(text); }
    void setColdJunctionTemperature(std::string text) {
        m_coldJunctionTemperature = std::move(text);
    }
    void setResult0(std::string payload) { m_result0 = std::move(payload); }
    void setDriftPeriod(int seconds) { m_driftPeriodS = seconds; }
    // The measured temperature is the number in this file (the reference
    // applied), read at every "#0".
    void setInputFile(std::string path) { m_inputFile = std::move(path); }
    // "#0" varies by +-spread around its value.
    void setNoise(double spread) { m_noise = spread; }
    // "#0" answers offset + (1 + gain) x T until "$1" (zero) and "$2" (gain)
    // calibrate them away.
    void setInputError(double offset, double gain) {
        m_inputOffset = offset;
        m_inputGain = gain;
    }

    // The input comes from a bench source: "#0" is what the transducer makes
    // of the voltage at its terminals, through its type, cold junction and
    // input error; an open input reads far out of range.
    void setSource(std::function<SourcedSignal()> source) { m_source = std::move(source); }
    // The output stage's own error: zero offset in raw codes and relative
    // gain, until an output calibration ($C, $D) compensates them.
    void setOutputError(double zeroCodes, double gain) {
        m_outputZeroCodes = zeroCodes;
        m_outputGain = gain;
    }
    // What the analog output drives now, from the configuration, the
    // measured temperature and the output calibration.
    AnalogOutput analogOutput();

    // The reading of an open input.
    static constexpr double openReading = 9999.0;

    // The payload after "!", or nothing when the command is refused.
    std::optional<std::string> respond(std::string_view command);

private:
    std::optional<std::string> write(std::string_view name, std::string_view parameter);
    std::string noisy(double centre, double spread);
    std::optional<std::string> measured();
    double drift(double amplitude, double phase) const;
    std::optional<double> coupledTemperature() const;
    std::optional<double> terminalMillivolts() const;
    void calibrateInputZero();
    void calibrateInputGain();
    double coldJunction() const;
    std::optional<double> measuredValue();

    Configuration m_configuration;
    std::optional<std::string> m_temperature;
    std::optional<std::string> m_coldJunctionTemperature;
    std::string m_result0 = "00";
    int m_driftPeriodS = 0;
    std::optional<std::string> m_inputFile;
    std::optional<double> m_noise;
    double m_inputOffset = 0.0;
    double m_inputGain = 0.0;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::mt19937 m_random;
    std::function<SourcedSignal()> m_source;
    double m_outputZeroCodes = 0.0;
    double m_outputGain = 0.0;
    std::optional<int> m_rawOutputCode; // between "$A" and "$B"
    double m_outputCoefficient = 4096.0;
    int m_outputOffset = 0;
    double m_inputZeroMillivolts = 0.0; // what the zero calibration took as 0 mV
    double m_inputGainFactor = 1.0;
};

// "1.5", "-50.0", "0.25": up to three decimals, at least one.
std::string formatDecimal(double value);
