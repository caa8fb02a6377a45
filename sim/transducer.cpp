/*
 * Answers commands and derives the analog output from the same state. respond() has the command
 * split, answers reads itself and hands a command with a parameter to write(); an empty string
 * means acknowledged, nullopt refused. A temperature starts as source voltage, file number, fixed
 * text or built-in signal, in that order. The source voltage passes through the zero and gain
 * calibration and the cold junction before thermocoupleCelsius() turns it into degrees. measured()
 * formats the result for "#0" and analogOutput() scales it to the working range. Zero calibration
 * must precede gain calibration, which divides by the voltage above that zero.
 */
#include "transducer.h"

#include "commandname.h"
#include "thermocouple.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isUpperHex(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F');
}

int upperHexValue(std::string_view digits) {
    int value = 0;
    for (const char c : digits)
        value = value * 16 + (isDigit(c) ? c - '0' : c - 'A' + 10);
    return value;
}

// Plain decimal as the configurator sends it: sign, digits, optional point
// and decimals; no exponent, no blanks.
std::optional<double> parseDecimal(std::string_view text) {
    if (text.empty() || text.size() > 11)
        return std::nullopt;
    size_t i = 0;
    if (text[0] == '-' || text[0] == '+')
        ++i;
    size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (isDigit(text[i]))
            ++digits;
        else if (text[i] == '.' && !point)
            point = true;
        else
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    // from_chars takes a minus but no plus. Its result needs no check: the loop has ruled out
    // anything but digits and one point, and at least one digit is present.
    if (text[0] == '+')
        text.remove_prefix(1);
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::optional<double> decimalWithin(std::string_view text, double lo, double hi) {
    const auto value = parseDecimal(text);
    if (!value || *value < lo || *value > hi)
        return std::nullopt;
    return value;
}

std::optional<int> digitWithin(std::string_view text, int hi) {
    if (text.size() != 1 || !isDigit(text[0]) || text[0] - '0' > hi)
        return std::nullopt;
    return text[0] - '0';
}

// d.dddddE+dd: the six significant digits the output coefficient is sent with.
bool isExponentForm(std::string_view text) {
    if (text.starts_with('-'))
        text.remove_prefix(1);
    // Without the sign, "4.09600E+03" has 11 characters: five decimals at 2 to 6, the E at 7, its
    // sign at 8. A twelfth allows a three-digit exponent.
    if (text.size() < 11 || text.size() > 12)
        return false;
    if (!isDigit(text[0]) || text[1] != '.')
        return false;
    for (size_t i = 2; i < 7; ++i) {
        if (!isDigit(text[i]))
            return false;
    }
    if (text[7] != 'E' || (text[8] != '+' && text[8] != '-'))
        return false;
    for (size_t i = 9; i < text.size(); ++i) {
        if (!isDigit(text[i]))
            return false;
    }
    return true;
}

bool isInteger(std::string_view text) {
    if (text.starts_with('-'))
        text.remove_prefix(1);
    // Leading zeros are refused but a lone "0" passes. "-0" passes too, its sign being removed by
    // now, which is why the "$D" branch tests for it.
    if (text.empty() || text.size() > 10 || (text[0] == '0' && text.size() > 1))
        return false;
    for (const char c : text) {
        if (!isDigit(c))
            return false;
    }
    return true;
}

// The whole file: one number with a point, blanks and line ends around it.
std::optional<double> numberInFile(const std::string &path) {
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    std::stringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (text.starts_with('+'))
        text.erase(0, 1);
    double value = 0.0;
    // from_chars stops at the first character it cannot use, so "12,5" would read as 12; requiring
    // the end of the text refuses it. It also accepts "inf" and "nan", hence the isfinite() test.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Per range code: the thermocouple type as the transducer linearises it
// ('1'..'3' the tungsten-rhenium A-1..A-3, not simulated) and the input
// gain calibration's voltage in mV.
struct RangeInput {
    char type;
    double gainMillivolts;
};
// Indexed by the range code without a bounds check: 41 entries for 0x00 to 0x28, which write()
// enforces as the greatest code. Code 0x0A, for example, is type L with 10 mV.
constexpr RangeInput rangeInputs[41] = {
        {'K', 75}, {'K', 40}, {'K', 20}, {'K', 20}, {'K', 20}, {'K', 40}, {'K', 40},
        {'K', 40}, {'K', 75}, {'K', 75}, {'L', 10}, {'L', 40}, {'L', 40}, {'L', 75},
        {'L', 75}, {'B', 20}, {'B', 20}, {'S', 20}, {'S', 20}, {'S', 20}, {'R', 20},
        {'R', 20}, {'J', 20}, {'J', 40}, {'J', 10}, {'J', 20}, {'J', 40}, {'J', 40},
        {'J', 40}, {'T', 10}, {'T', 40}, {'T', 10}, {'T', 40}, {'E', 75}, {'1', 40},
        {'1', 40}, {'2', 40}, {'2', 40}, {'3', 40}, {'3', 40}, {'N', 75},
};

double fullScale(int outputType) {
    return outputType == 1 ? 5.0 : outputType == 2 ? 20.0 : 10.0;
}

std::string twoHexDigits(int value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

} // namespace

std::string formatDecimal(double value) {
    double rounded = std::round(value * 1000.0) / 1000.0;
    if (rounded == 0.0)
        rounded = 0.0; // no "-0.0"
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", rounded);
    std::string result = text;
    while (result.ends_with('0') && result[result.size() - 2] != '.')
        result.pop_back();
    return result;
}

Transducer::Transducer() : m_random(std::random_device{}()) {}

std::optional<std::string> Transducer::respond(std::string_view command) {
    const CommandName split = splitCommand(command);
    if (split.name.empty())
        return std::nullopt;
    if (split.takesParameter)
        return write(split.name, split.parameter);

    const std::string &name = split.name;
    const Configuration &c = m_configuration;
    if (name == "$8")
        return twoHexDigits(c.rangeCode);
    if (name == "#8")
        return formatDecimal(c.correction);
    if (name == "#9")
        return formatDecimal(c.breakLevel);
    if (name == "~C")
        return std::string(1, static_cast<char>('0' + c.compensation));
    if (name == "$H")
        return formatDecimal(c.workingMin);
    if (name == "$M")
        return formatDecimal(c.workingMax);
    if (name == "#K")
        return std::string(1, static_cast<char>('0' + c.outputType));
    if (name == "#0")
        return measured();
    if (name == "#4")
        return m_coldJunctionTemperature ? *m_coldJunctionTemperature
                                         : noisy(21.7 + drift(1.0, 1.0), 0.2);
    if (name == "$F") {
        // Only the Configuration goes back to its defaults. The input and output calibrations and
        // a raw output code are separate members and keep their values.
        m_configuration = Configuration();
        return std::string();
    }
    if (name == "$0")
        return m_result0;
    // The input calibrations take away the input's error, when they succeed.
    if (name == "$1" && m_result0 == "00")
        calibrateInputZero();
    if (name == "$2" && m_result0 == "00")
        calibrateInputGain();
    if (name == "$B")
        m_rawOutputCode.reset();
    // $3, $4: acknowledged, nothing to keep
    return std::string();
}

std::optional<std::string> Transducer::write(std::string_view name, std::string_view parameter) {
    Configuration &c = m_configuration;
    if (name == "$7") {
        if (parameter.size() != 2 || !isUpperHex(parameter[0]) || !isUpperHex(parameter[1]))
            return std::nullopt;
        const int code = upperHexValue(parameter);
        if (code > 0x28)
            return std::nullopt;
        c.rangeCode = code;
    } else if (name == "$9") {
        const auto value = decimalWithin(parameter, -9.0, 9.0);
        if (!value)
            return std::nullopt;
        c.correction = *value;
    } else if (name == "$G") {
        const auto value = decimalWithin(parameter, 0.0, 1.2);
        if (!value)
            return std::nullopt;
        c.breakLevel = *value;
    } else if (name == "~") {
        const auto value = digitWithin(parameter, 2);
        if (!value)
            return std::nullopt;
        c.compensation = *value;
    } else if (name == "$L") {
        // Each limit is checked by itself, not against the other. analogOutput() uses the pair
        // only while the maximum is above the minimum and falls back to the break level otherwise.
        const auto value = decimalWithin(parameter, -200.0, 1800.0);
        if (!value)
            return std::nullopt;
        c.workingMin = *value;
    } else if (name == "$N") {
        const auto value = decimalWithin(parameter, -200.0, 1800.0);
        if (!value)
            return std::nullopt;
        c.workingMax = *value;
    } else if (name == "$K") {
        const auto value = digitWithin(parameter, 2);
        if (!value)
            return std::nullopt;
        c.outputType = *value;
    } else if (name == "$A") {
        if (parameter.size() != 3 || !isUpperHex(parameter[0]) || !isUpperHex(parameter[1]) ||
            !isUpperHex(parameter[2])) {
            return std::nullopt;
        }
        m_rawOutputCode = upperHexValue(parameter);
    } else if (name == "$C") {
        if (!isExponentForm(parameter))
            return std::nullopt;
        std::from_chars(parameter.data(), parameter.data() + parameter.size(),
                        m_outputCoefficient);
    } else if (name == "$D") {
        if (!isInteger(parameter) || parameter == "-0")
            return std::nullopt;
        std::from_chars(parameter.data(), parameter.data() + parameter.size(), m_outputOffset);
    } else {
        return std::nullopt;
    }
    return std::string();
}

// A file that cannot be read or holds no number refuses the command, so a
// bench that forgot to set the reference sees it at once.
std::optional<std::string> Transducer::measured() {
    // Source and file readings are numbers and pass through formatDecimal(). The fixed text
    // further down goes out exactly as set, and the built-in signal gets noise of 0.3 unless
    // setNoise() gave another spread.
    if (m_source || m_inputFile) {
        const auto value = measuredValue();
        if (!value)
            return std::nullopt;
        // The open reading gets no noise, so it stays exactly 9999.0. The comparison is exact
        // because measuredValue() returns that constant itself.
        if (!m_noise || *m_noise <= 0.0 || *value == openReading)
            return formatDecimal(*value);
        std::uniform_real_distribution<double> noise(-*m_noise, *m_noise);
        return formatDecimal(*value + noise(m_random));
    }
    if (m_temperature)
        return *m_temperature;
    const double value = m_inputOffset + (1.0 + m_inputGain) * (23.4 + drift(5.0, 0.0));
    return noisy(value, m_noise.value_or(0.3));
}

// The temperature the transducer measures, before noise.
std::optional<double> Transducer::measuredValue() {
    if (m_source) {
        const auto celsius = coupledTemperature();
        // With a source, each failure counts as an open input: besides a disconnected source also
        // a thermocouple type or voltage without a conversion. So "#0" answers 9999.0 here, where
        // an unreadable file refuses the command.
        if (!celsius)
            return openReading;
        // With an offset of 2 and a gain error of 0.01, 100 degrees reads 2 + 1.01 * 100 = 103
        // until "$1" and "$2" clear the two.
        return m_inputOffset + (1.0 + m_inputGain) * *celsius;
    }
    if (m_inputFile) {
        const auto applied = numberInFile(*m_inputFile);
        if (!applied)
            return std::nullopt;
        return m_inputOffset + (1.0 + m_inputGain) * *applied;
    }
    // Only analogOutput() gets this far, since measured() calls this method only when a source or
    // file is set and handles the other two cases itself.
    if (m_temperature) {
        double value = 0.0;
        const auto [end, error] = std::from_chars(
                m_temperature->data(), m_temperature->data() + m_temperature->size(), value);
        if (error != std::errc())
            return std::nullopt;
        return value;
    }
    return m_inputOffset + (1.0 + m_inputGain) * (23.4 + drift(5.0, 0.0));
}

double Transducer::coldJunction() const {
    if (m_coldJunctionTemperature) {
        double value = 0.0;
        const auto [end, error] =
                std::from_chars(m_coldJunctionTemperature->data(),
                                m_coldJunctionTemperature->data() + m_coldJunctionTemperature->size(),
                                value);
        if (error == std::errc())
            return value;
    }
    return 21.7 + drift(1.0, 1.0);
}

// The voltage at the input terminals: a thermocouple source with the
// calibrator's internal junction reaches them over thermocouple wire, so the
// transducer's own terminals are the cold end; with an external junction the
// calibrator subtracts the temperature it was told, over copper.
std::optional<double> Transducer::terminalMillivolts() const {
    if (!m_source)
        return std::nullopt;
    const SourcedSignal signal = m_source();
    switch (signal.kind) {
    case SourcedSignal::Kind::Open:
        return std::nullopt;
    case SourcedSignal::Kind::Millivolts:
        return signal.value;
    case SourcedSignal::Kind::Thermocouple:
        break;
    }
    const auto hot = thermocoupleMillivolts(signal.type, signal.value);
    const auto cold =
            thermocoupleMillivolts(signal.type, signal.externalReference.value_or(coldJunction()));
    if (!hot || !cold)
        return std::nullopt;
    return *hot - *cold;
}

std::optional<double> Transducer::coupledTemperature() const {
    const auto terminals = terminalMillivolts();
    if (!terminals)
        return std::nullopt;
    const char type = rangeInputs[m_configuration.rangeCode].type;
    double millivolts = (*terminals - m_inputZeroMillivolts) * m_inputGainFactor;
    // Voltages are added rather than temperatures, since a thermocouple's curve is not linear. For
    // a source of the same type with an internal junction this restores what terminalMillivolts()
    // subtracted. With compensation 0 the cold end counts as 0 degrees.
    if (m_configuration.compensation != 0) {
        const auto junction =
                thermocoupleMillivolts(type, coldJunction() + m_configuration.correction);
        if (!junction)
            return std::nullopt;
        millivolts += *junction;
    }
    return thermocoupleCelsius(type, millivolts);
}

// The zero calibration takes what is at the terminals as 0 mV, right or
// wrong; an open input leaves the calibration as it was.
void Transducer::calibrateInputZero() {
    if (!m_source) {
        m_inputOffset = 0.0;
        return;
    }
    const auto terminals = terminalMillivolts();
    if (!terminals)
        return;
    m_inputZeroMillivolts = *terminals;
    m_inputOffset = 0.0;
}

// The gain calibration takes what is at the terminals as the range's
// calibration voltage.
void Transducer::calibrateInputGain() {
    if (!m_source) {
        m_inputGain = 0.0;
        return;
    }
    const auto terminals = terminalMillivolts();
    // Less than 0.1 mV above the zero, the division would blow up or turn negative, so the former
    // factor stays.
    if (!terminals || *terminals - m_inputZeroMillivolts < 0.1)
        return;
    // Range code 0 expects 75 mV: with 74.5 mV at the terminals and a zero of 0.5 mV the factor is
    // 75 / 74, about 1.0135.
    m_inputGainFactor =
            rangeInputs[m_configuration.rangeCode].gainMillivolts / (*terminals - m_inputZeroMillivolts);
    m_inputGain = 0.0;
}

// Raw code = offset + coefficient x the fraction of the working range (the
// break level for an open input); the stage drives FS/4096 per code.
AnalogOutput Transducer::analogOutput() {
    const Configuration &c = m_configuration;
    double code = 0.0;
    if (m_rawOutputCode) {
        code = *m_rawOutputCode;
    } else {
        const auto value = measuredValue();
        // An open input, a missing value and an empty working range leave the break level in
        // place. Otherwise 575 in the default range of -200 to 1350 gives 775 / 1550 = 0.5, code
        // 2048 with the default coefficient.
        double fraction = c.breakLevel;
        if (value && *value != openReading && c.workingMax > c.workingMin)
            fraction = (*value - c.workingMin) / (c.workingMax - c.workingMin);
        code = m_outputOffset + m_outputCoefficient * fraction;
    }
    // The fraction itself is not limited, so a temperature outside the working range can push the
    // code past either end; the upper bound leaves some room above the nominal 4096.
    code = std::clamp(code, 0.0, 5000.0);
    const double scale = fullScale(c.outputType);
    AnalogOutput output;
    output.current = c.outputType != 0;
    // Offset and coefficient can cancel the stage's error: for a zero of 10 codes and a gain of
    // 0.024, offset 10 and coefficient 4000 give (4010 - 10) * 1.024 = 4096 at full scale.
    output.value = std::max(0.0, scale / 4096.0 * (1.0 + m_outputGain) * (code - m_outputZeroCodes));
    return output;
}

// A sine over the time since construction; a period of 0 switches it off. The phase keeps the cold
// junction from moving in step with the measured temperature.
double Transducer::drift(double amplitude, double phase) const {
    if (m_driftPeriodS <= 0)
        return 0.0;
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    return amplitude * std::sin(2.0 * M_PI * seconds / m_driftPeriodS + phase);
}

std::string Transducer::noisy(double centre, double spread) {
    std::uniform_real_distribution<double> noise(-spread, spread);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", centre + noise(m_random));
    return text;
}
