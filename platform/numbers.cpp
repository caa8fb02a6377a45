/*
 * Turns numbers into text and text into numbers, and rounds doubles by their decimal digits
 * instead of their binary value. Most formatting and both rounding functions go through Decimal: a
 * finite double is split into digits and a point position, cut or rounded there, then written out
 * or read back. The reading functions come in pairs: a try form returns nullopt for unusable text,
 * and a wrapper turns that into a ConvertError. Nothing here keeps state between calls, and the
 * decimal separator is passed in by the caller where one applies.
 */
#include "platform/numbers.h"

#include "platform/errors.h"
#include "platform/escapes.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace {

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Narrower than QChar::isDigit, which also accepts digits of other scripts; the parsers later
// convert with toLatin1() or by subtracting '0', which only works for these ten.
bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Skips a leading '+' or '-' at i; true for '-'.
bool takeSign(const QString &s, qsizetype &i) {
    // Without a sign, i stays put and the result is false, the same as for '+'. After a sign, i
    // may equal the size, so callers still have to check that something follows.
    if (i >= s.size() || (s.at(i) != QLatin1Char('+') && s.at(i) != QLatin1Char('-')))
        return false;
    return s.at(i++) == QLatin1Char('-');
}

// Only spaces and tabs go. A line break or a no-break space stays in the text and makes the number
// parsers refuse it.
QString trimmedBlanks(const QString &text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// A finite double as the decimal digits a person sees: the shortest text
// that reads back as the same value, so rounding on these digits rounds
// 0.35 up although its binary value lies just below.
struct Decimal {
    bool negative = false;
    std::string digits; // no leading zeros; empty or all zeros means zero
    int pointPos = 0;   // digits before the point; may be negative or beyond digits

    // significant: that many digits, rounded to nearest; 0: the shortest
    // text.
    static Decimal fromDouble(double value, int significant = 0) {
        // The value must be finite: "inf" or "nan" has no exponent for the parsing below, so each
        // caller handles those first. The scientific form gives one digit before the point, hence
        // pointPos is the exponent plus one: 1234.5 prints as 1.2345e+03 and becomes digits
        // "12345" with pointPos 4; 0.35 becomes "35" with pointPos 0.
        Decimal d;
        d.negative = std::signbit(value);
        char buffer[64];
        const auto result =
                significant > 0 ? std::to_chars(buffer, buffer + sizeof(buffer), std::fabs(value),
                                                std::chars_format::scientific, significant - 1)
                                : std::to_chars(buffer, buffer + sizeof(buffer), std::fabs(value),
                                                std::chars_format::scientific);
        const std::string text(buffer, result.ptr);
        const auto e = text.find('e');
        for (std::size_t i = 0; i < e; ++i) {
            if (text[i] != '.')
                d.digits += text[i];
        }
        d.pointPos = std::stoi(text.substr(e + 1)) + 1;
        if (d.isZero())
            d.digits.clear();
        return d;
    }

    bool isZero() const { return digits.find_first_not_of('0') == std::string::npos; }

    // Keeps the first `count` digits, rounding half away from zero.
    void roundToDigits(int count) {
        if (count >= int(digits.size()))
            return;
        // The cut lies at least one place left of the first digit, so the value is under a tenth
        // of the unit kept and rounds to zero. A count of 0 is different: the first digit itself
        // decides, and 0.6 rounded to no decimals becomes 1.
        if (count < 0) {
            digits.clear();
            return;
        }
        const bool up = digits[count] >= '5';
        digits.resize(count);
        if (!up)
            return;
        int i = count - 1;
        for (; i >= 0; --i) {
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                ++digits[i];
                break;
            }
        }
        // The carry ran off the front, or no digit was kept at all. 9.96 to one decimal: "996" is
        // cut to "99", turns into "00", then "100" with pointPos 2, which is 10.0.
        if (i < 0) {
            digits.insert(digits.begin(), '1');
            ++pointPos;
        }
    }

    // Positions outside the stored digits read as zero, which lets callers walk past either end:
    // 1000 is held as "1" with pointPos 4, and 0.05 as "5" with pointPos -1.
    char digitAt(int index) const {
        return index >= 0 && index < int(digits.size()) ? digits[index] : '0';
    }

    // The double nearest to these digits; zero unsigned.
    double toDouble() const {
        if (isZero())
            return 0.0;
        // All digits go after the point, so pointPos serves directly as the exponent: "35" with
        // pointPos 1 is read as 0.35e1, that is 3.5.
        const std::string text =
                (negative ? "-0." : "0.") + digits + 'e' + std::to_string(pointPos);
        double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    }
};

// NaN is tested first because every ordering comparison with it is false, and it would come out as
// INF. tryStrToFloat does not read these words back, as it requires a digit.
QString nonFiniteText(double value) {
    if (std::isnan(value))
        return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// Decimal exponent of the first significant digit, clamped so that huge
// exponent texts cannot overflow; used only to tell overflow from underflow.
long long magnitudeOf(const QString &intDigits, const QString &fracDigits, long long exponent) {
    // The exponent shifts the place of the first nonzero digit: "250" with exponent 0 gives 2, and
    // "0" and "05" with exponent -400 give -402.
    for (qsizetype i = 0; i < intDigits.size(); ++i) {
        if (intDigits.at(i) != QLatin1Char('0'))
            return exponent + (intDigits.size() - i - 1);
    }
    for (qsizetype i = 0; i < fracDigits.size(); ++i) {
        if (fracDigits.at(i) != QLatin1Char('0'))
            return exponent - (i + 1);
    }
    return 0;
}

} // namespace

QChar systemDecimalSeparator() {
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QLatin1Char('.') : point.at(0);
}

QString formatFloat(const QString &pattern, double value, QChar separator) {
    if (!std::isfinite(value))
        return nonFiniteText(value);

    // A '0' before the point asks for a digit there, while '#' before it adds nothing. After the
    // point '0' is a decimal always shown and '#' one shown only when needed: with "0.00#", 2.5
    // gives 2.50 and 2.3456 gives 2.346.
    int minIntegerDigits = 0;
    int minDecimals = 0;
    int maxDecimals = 0;
    const qsizetype point = pattern.indexOf(QLatin1Char('.'));
    const qsizetype integerEnd = point < 0 ? pattern.size() : point;
    for (qsizetype i = 0; i < integerEnd; ++i) {
        if (pattern.at(i) == QLatin1Char('0'))
            ++minIntegerDigits;
    }
    // Without a point in the pattern this loop starts past the end, so both counts stay 0 and the
    // value is rounded to a whole number.
    for (qsizetype i = integerEnd + 1; i < pattern.size(); ++i) {
        if (pattern.at(i) == QLatin1Char('0')) {
            ++minDecimals;
            ++maxDecimals;
        } else if (pattern.at(i) == QLatin1Char('#')) {
            ++maxDecimals;
        }
    }

    Decimal d = Decimal::fromDouble(value);
    d.roundToDigits(d.pointPos + maxDecimals);
    // Taken after rounding, so that -0.004 under "0.00" prints as 0.00 without a minus.
    const bool zero = d.isZero();

    std::string integerPart;
    for (int i = 0; i < d.pointPos; ++i)
        integerPart += d.digitAt(i);
    // A zero value still has pointPos 1 and yields a "0" here. Dropping it leaves the pattern
    // alone to decide on leading zeros: 0.5 is ".5" under "#.0" and "0.5" under "0.0".
    const auto firstSignificant = integerPart.find_first_not_of('0');
    integerPart.erase(0, firstSignificant == std::string::npos ? integerPart.size()
                                                               : firstSignificant);
    if (int(integerPart.size()) < minIntegerDigits)
        integerPart.insert(0, minIntegerDigits - integerPart.size(), '0');

    std::string fraction;
    for (int i = 0; i < maxDecimals; ++i)
        fraction += d.digitAt(d.pointPos + i);
    while (int(fraction.size()) > minDecimals && fraction.back() == '0')
        fraction.pop_back();

    QString text;
    if (d.negative && !zero)
        text += QLatin1Char('-');
    text += QString::fromLatin1(integerPart);
    if (!fraction.empty()) {
        text += separator;
        text += QString::fromLatin1(fraction);
    }
    // A pattern that demands no digit, such as "#.##", would give an empty text for zero.
    if (integerPart.empty() && fraction.empty())
        text = QStringLiteral("0");
    return text;
}

// The digits a double holds: what lies beyond them in a figure worked out
// is the arithmetic's last bits (102.0005 - 100 gives 2.0004999999999882).
constexpr int kHeldDigits = std::numeric_limits<double>::digits10;

double roundToDecimals(double value, int decimals) {
    if (!std::isfinite(value))
        return value;
    Decimal d = Decimal::fromDouble(value, kHeldDigits);
    d.roundToDigits(d.pointPos + decimals);
    return d.toDouble();
}

// Cuts toward zero for both signs, so -2.79 to one decimal is -2.7. The rounding to 15 digits
// comes first, otherwise 0.29 * 100, held as 28.999999999999996, would be cut to 28 instead of 29.
double truncateToDecimals(double value, int decimals) {
    if (!std::isfinite(value))
        return value;
    Decimal d = Decimal::fromDouble(value, kHeldDigits);
    // The lower bound matters for small values: 0.004 has pointPos -2, and with one decimal the
    // count is -1, which as a size would be huge.
    if (d.pointPos + decimals < int(d.digits.size()))
        d.digits.resize(size_t(qMax(0, d.pointPos + decimals)));
    return d.toDouble();
}

QString plainDecimal(double value, QChar separator) {
    if (!std::isfinite(value))
        return nonFiniteText(value);
    // The logarithm below has no finite value for zero.
    if (value == 0)
        return QStringLiteral("0");
    const int magnitude = int(std::floor(std::log10(std::fabs(value))));
    // Gives twelve significant digits: 1234.5 has magnitude 3, so 8 decimals are printed and the
    // trailing zeros then trimmed. From 1e12 up no decimals are left, and the whole part is
    // printed in full.
    const int decimals = qBound(0, 11 - magnitude, 300);
    QString text = QString::number(value, 'f', decimals);
    // Zeros are trimmed only behind a point, or 100 would shrink to 1. The separator is replaced
    // last because the trimming looks for '.'.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    // A tiny negative value can vanish within the 300 decimals and leave only its sign.
    if (text == QStringLiteral("-0"))
        text = QStringLiteral("0");
    return text.replace(QLatin1Char('.'), separator);
}

// Rewrites numbers with an exponent in plain notation, 1.5e-7 as 0.00000015, and copies the rest
// byte for byte. Numbers without an exponent keep their own text, so their digits do not pass
// through a double.
QByteArray plainJsonNumbers(const QByteArray &json) {
    QByteArray out;
    out.reserve(json.size());
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (inString) {
            out += c;
            // The escaped character is copied along with its backslash, so that \" does not end
            // the string.
            if (c == '\\' && i + 1 < json.size())
                out += json.at(++i);
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            out += c;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            out += c;
            continue;
        }
        qsizetype end = i;
        while (end < json.size() && QByteArrayView("+-.0123456789eE").contains(json.at(end)))
            ++end;
        const QByteArray token = json.mid(i, end - i);
        bool ok = false;
        const double value = token.toDouble(&ok);
        if (ok && (token.contains('e') || token.contains('E')))
            out += QString::number(value, 'f', QLocale::FloatingPointShortest).toLatin1();
        else
            out += token;
        // The loop's own increment then lands on the first byte after the number.
        i = end - 1;
    }
    return out;
}

QString formatExponent(double value) {
    if (!std::isfinite(value))
        return nonFiniteText(value);

    constexpr int significantDigits = 6;
    Decimal d = Decimal::fromDouble(value);
    d.roundToDigits(significantDigits);
    const bool zero = d.isZero();
    // Read after rounding, which may carry into a new digit: 999999.9 becomes 1.00000E+06, while
    // 12345.678 gives 1.23457E+04.
    const int exponent = zero ? 0 : d.pointPos - 1;

    QString text;
    if (d.negative && !zero)
        text += QLatin1Char('-');
    text += QLatin1Char(d.digitAt(0));
    text += QLatin1Char('.');
    for (int i = 1; i < significantDigits; ++i)
        text += QLatin1Char(zero ? '0' : d.digitAt(i));
    text += QLatin1Char('E');
    text += exponent < 0 ? QLatin1Char('-') : QLatin1Char('+');
    text += QString::number(std::abs(exponent)).rightJustified(2, QLatin1Char('0'));
    return text;
}

// The text is checked by hand against sign, digits, separator, digits, exponent. One digit on
// either side of the separator is enough, so with a comma ",5" and "5," are numbers, but "1.5" is
// refused because the scan stops at the point.
std::optional<double> tryStrToFloat(const QString &text, QChar separator) {
    const QString s = trimmedBlanks(text);
    qsizetype i = 0;
    const qsizetype n = s.size();

    const bool negative = takeSign(s, i);
    QString intDigits;
    while (i < n && isAsciiDigit(s.at(i)))
        intDigits += s.at(i++);
    QString fracDigits;
    if (i < n && s.at(i) == separator) {
        ++i;
        while (i < n && isAsciiDigit(s.at(i)))
            fracDigits += s.at(i++);
    }
    if (intDigits.isEmpty() && fracDigits.isEmpty())
        return std::nullopt;

    QString expDigits;
    bool expNegative = false;
    if (i < n && (s.at(i) == QLatin1Char('e') || s.at(i) == QLatin1Char('E'))) {
        ++i;
        if (i < n && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-'))) {
            expNegative = s.at(i) == QLatin1Char('-');
            ++i;
        }
        while (i < n && isAsciiDigit(s.at(i)))
            expDigits += s.at(i++);
        if (expDigits.isEmpty())
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;

    // Rebuilt in the C form so that no locale takes part in the reading.
    QString cText = negative ? QStringLiteral("-") : QString();
    // std::from_chars takes no leading '+', so a plus sign is simply left out, and a missing whole
    // part is filled with 0.
    cText += intDigits.isEmpty() ? QStringLiteral("0") : intDigits;
    if (!fracDigits.isEmpty())
        cText += QLatin1Char('.') + fracDigits;
    if (!expDigits.isEmpty())
        cText += (expNegative ? QStringLiteral("e-") : QStringLiteral("e")) + expDigits;
    const QByteArray bytes = cText.toLatin1();

    double value = 0.0;
    const auto result = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars reports too large and too small alike, so the decimal magnitude decides:
        // 1e-400 gives zero with its sign, 1e400 gives nullopt. The cap keeps a very long exponent
        // from overflowing the sum.
        long long exponent = 0;
        for (QChar c : expDigits) {
            exponent = std::min(exponent * 10 + c.digitValue(), 1'000'000'000LL);
        }
        if (expNegative)
            exponent = -exponent;
        // Too small to hold is zero, as strtod gives; too large has no value.
        if (magnitudeOf(intDigits, fracDigits, exponent) < 0)
            return negative ? -0.0 : 0.0;
        return std::nullopt;
    }
    if (result.ec != std::errc() || result.ptr != bytes.constData() + bytes.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

QString notANumberMessage(const QString &text) {
    return QStringLiteral("«%1» — недопустимое число").arg(escapedText(text));
}

double strToFloat(const QString &text, QChar separator) {
    const auto value = tryStrToFloat(text, separator);
    if (!value)
        throw ConvertError(notANumberMessage(text));
    return *value;
}

// Reads decimal, or hexadecimal after '$' or "0x", with the sign before the prefix: "-$10" is -16.
// A bare sign or prefix is refused, as is blank text.
std::optional<int> tryStrToInt(const QString &text) {
    const QString s = trimmedBlanks(text);
    qsizetype i = 0;
    const qsizetype n = s.size();

    const bool negative = takeSign(s, i);
    int base = 10;
    if (i < n && s.at(i) == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && s.at(i) == QLatin1Char('0') &&
               (s.at(i + 1) == QLatin1Char('x') || s.at(i + 1) == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i == n)
        return std::nullopt;

    // One more than the largest int, so that -2147483648 can be read; the range check at the end
    // refuses the same magnitude without a minus. Testing after each digit also keeps the
    // accumulator from overflowing on long input. Hexadecimal does not wrap: "$FFFFFFFF" is
    // refused, not read as -1.
    constexpr long long limit = 1LL << 31;
    long long magnitude = 0;
    for (; i < n; ++i) {
        const QChar c = s.at(i);
        int digit = -1;
        if (isAsciiDigit(c))
            digit = c.unicode() - '0';
        else if (base == 16 && c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            digit = c.unicode() - 'a' + 10;
        else if (base == 16 && c >= QLatin1Char('A') && c <= QLatin1Char('F'))
            digit = c.unicode() - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return std::nullopt;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return std::nullopt;
    return int(value);
}

// Out-of-range numbers throw the same ConvertError as malformed text, since tryStrToInt does not
// tell them apart.
int strToInt(const QString &text) {
    const auto value = tryStrToInt(text);
    if (!value)
        throw ConvertError(
                QStringLiteral("«%1» — недопустимое целое число").arg(escapedText(text)));
    return *value;
}
