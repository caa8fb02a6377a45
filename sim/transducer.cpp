/*
 * Answers one command at a time: a payload when the command is accepted, an empty one for a bare
 * acknowledgement, and nullopt when it is refused. respond() splits the command, serves reads from
 * the stored configuration and hands commands with a parameter to write(), which checks the text
 * strictly before storing a value. Temperature reads go through measured(), whose file and
 * drifting values carry the offset and gain error that "$1" and "$2" clear. The parsing and
 * formatting helpers keep the text forms exact in both directions, so a malformed parameter is
 * refused and not rounded or trimmed into shape.
 */
#include "transducer.h"

#include "commandname.h"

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

// Expects characters that isUpperHex() has already passed; nothing is checked here. "28" gives 2 *
// 16 + 8 = 40.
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
    // A lone sign or point gets this far and is refused here, while "5." and ".5" count as
    // numbers.
    if (digits == 0)
        return std::nullopt;
    // from_chars reads a leading minus but not a plus. With the plus left in, "+5" would fail to
    // parse and come back as the initial 0.0.
    if (text[0] == '+')
        text.remove_prefix(1);
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Both bounds are themselves allowed: with -9.0 and 9.0, "9" passes and "9.001" is refused.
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
    // With the minus gone, "3.07200E+03" has 11 characters; the twelfth leaves room for a
    // three-digit exponent.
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
    // Leading zeros are refused, so "205" and "0" pass but "0205" does not. "-0" passes here too;
    // write() turns it away itself.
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
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text, so "23.5 C" is refused. from_chars also reads "inf"
    // and "nan", which the last test keeps out.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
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
    // "1.500" loses two zeros and becomes "1.5"; looking at the character before the zero stops
    // "-50.000" at "-50.0".
    while (result.ends_with('0') && result[result.size() - 2] != '.')
        result.pop_back();
    return result;
}

// The seed differs from run to run, so noisy readings cannot be compared with exact values.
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
        // Only the stored configuration goes back to its defaults; the input error, the "$0"
        // result and the temperature sources stay as they were set.
        m_configuration = Configuration();
        return std::string();
    }
    if (name == "$0")
        return m_result0;
    // The input calibrations take away the input's error, when they succeed.
    if (name == "$1" && m_result0 == "00")
        m_inputOffset = 0.0;
    if (name == "$2" && m_result0 == "00")
        m_inputGain = 0.0;
    // $1..$4 and $B: acknowledged, nothing to keep
    return std::string();
}

// Each branch returns nullopt before it assigns, so a refused write leaves the old value in place.
// An accepted one returns an empty payload, and the matching read in respond() shows the new
// value.
std::optional<std::string> Transducer::write(std::string_view name, std::string_view parameter) {
    Configuration &c = m_configuration;
    if (name == "$7") {
        if (parameter.size() != 2 || !isUpperHex(parameter[0]) || !isUpperHex(parameter[1]))
            return std::nullopt;
        const int code = upperHexValue(parameter);
        // The limit itself is allowed: "28" is 40 and passes, "29" is 41 and is refused.
        // Lower-case digits such as "1a" have already failed above.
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
        // "$A", "$C" and "$D" are checked for form only. Their values are not kept, so no later
        // read changes.
        if (parameter.size() != 3 || !isUpperHex(parameter[0]) || !isUpperHex(parameter[1]) ||
            !isUpperHex(parameter[2])) {
            return std::nullopt;
        }
    } else if (name == "$C") {
        if (!isExponentForm(parameter))
            return std::nullopt;
    } else if (name == "$D") {
        if (!isInteger(parameter) || parameter == "-0")
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    return std::string();
}

// A file that cannot be read or holds no number refuses the command, so a
// bench that forgot to set the reference sees it at once.
std::optional<std::string> Transducer::measured() {
    if (m_inputFile) {
        const auto applied = numberInFile(*m_inputFile);
        if (!applied)
            return std::nullopt;
        // With offset 2.0, gain 0.01 and 100 in the file this gives 2.0 + 1.01 * 100 = 103.0.
        const double value = m_inputOffset + (1.0 + m_inputGain) * *applied;
        if (!m_noise || *m_noise <= 0.0)
            return formatDecimal(value);
        std::uniform_real_distribution<double> noise(-*m_noise, *m_noise);
        return formatDecimal(value + noise(m_random));
    }
    // A fixed text is sent exactly as it was set, without input error, noise or reformatting. The
    // input file takes precedence over it.
    if (m_temperature)
        return *m_temperature;
    const double value = m_inputOffset + (1.0 + m_inputGain) * (23.4 + drift(5.0, 0.0));
    return noisy(value, m_noise.value_or(0.3));
}

double Transducer::drift(double amplitude, double phase) const {
    // A period of zero, the default, means no drift, and it must not reach the division below.
    if (m_driftPeriodS <= 0)
        return 0.0;
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    // With amplitude 5, phase 0 and a period of 60 s, the drift after 15 s is 5 * sin(pi / 2) = 5,
    // which lifts the default 23.4 to 28.4.
    return amplitude * std::sin(2.0 * M_PI * seconds / m_driftPeriodS + phase);
}

std::string Transducer::noisy(double centre, double spread) {
    std::uniform_real_distribution<double> noise(-spread, spread);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", centre + noise(m_random));
    return text;
}
