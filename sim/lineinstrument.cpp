/*
 * Text helpers shared by the simulated instruments: they split a command line into header and
 * arguments, and turn numbers to and from text without throwing on bad input.
 */
#include "lineinstrument.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

std::string upper(std::string_view text) {
    std::string result(text);
    for (char &c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

CommandLine splitHeader(std::string_view command) {
    const std::string line = trimmed(command);
    const auto blank = line.find_first_of(" \t");
    if (blank == std::string::npos)
        return {upper(line), {}};
    // " out  100 CEL" is trimmed first, then cut at its first blank: the header becomes "OUT" and
    // the arguments "100 CEL", their case kept.
    return {upper(line.substr(0, blank)), trimmed(line.substr(blank + 1))};
}

std::string scientific(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%+.*E", decimals, value);
    return text;
}

std::optional<double> parseNumber(std::string_view text) {
    const std::string t = trimmed(text);
    // from_chars takes a minus sign but no plus, so a leading plus is removed here.
    std::string_view digits = t;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check turns down trailing text such as "12 V", and isfinite turns down "inf" and
    // "nan", which from_chars accepts.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}
