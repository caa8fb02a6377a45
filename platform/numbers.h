#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <optional>

// Number conversion and formatting. Every function takes the decimal
// separator explicitly; systemDecimalSeparator() gives the one of the
// current (default) locale.

QChar systemDecimalSeparator();

// Formats value with a pattern such as "###0.0", "0.0##", "000.0##":
// '0' is a digit always shown, '#' a digit shown only where significant,
// '.' the place of the decimal separator. Rounds to the pattern's last
// decimal, half away from zero, on the shortest decimal text that reads
// back as the same double (so 0.35 rounds to 0.4 with one decimal).
// A negative value gets "-" ahead of its digits (padding zeros included);
// a value that rounds to zero gets no sign. No digit grouping.
QString formatFloat(const QString &pattern, double value, QChar separator);

// The value rounded to decimals places, half away from zero, on its decimal
// text of the 15 significant digits a double holds, so the last bits of the
// arithmetic do not decide (102.0005 - 100 rounds to 2.001). Formatted with
// as many decimals, the figure shown is the figure computed with. Zero has
// no sign; a value that is not finite is returned as it is.
double roundToDecimals(double value, int decimals);
// The value cut to decimals places toward zero, on the same decimal text:
// a limit worked out by arithmetic, shown at a figure's resolution, admits
// the same rounded figures as the limit itself.
double truncateToDecimals(double value, int decimals);

// A value as a plain decimal with the given separator, never in exponent
// form: up to twelve significant digits, no trailing zeros ("0,00003",
// "1550", "-0,5").
QString plainDecimal(double value, QChar separator);

// JSON text (as QJsonDocument writes it) with every number in exponent
// form ("2e-04", "1e+23") written as the plain decimal that reads back as
// the same double ("0.0002"); strings and everything else are left as
// they are.
QByteArray plainJsonNumbers(const QByteArray &json);

// Exponent form with six significant digits and a point: "4.09600E+03",
// "-1.23457E-05"; the exponent has at least two digits.
QString formatExponent(double value);

// Reads a decimal number written with the given separator: optional blanks
// around it, an optional leading '+' or '-', digits with at most one
// separator, an optional exponent ('E' or 'e', optional sign, digits).
// Anything else (another separator, digit grouping, an empty text, an
// infinite result) is not a number: nullopt.
std::optional<double> tryStrToFloat(const QString &text, QChar separator);

// As tryStrToFloat, but throws ConvertError with a clear Russian text
// naming the offending text.
double strToFloat(const QString &text, QChar separator);

// That text: the offending text quoted, its control characters escaped so
// a reply's line end shows as \r.
QString notANumberMessage(const QString &text);

// Reads a decimal integer; a "0x" or "$" prefix (either case) reads
// hexadecimal. Optional sign; blanks around it allowed. Out of 32-bit range
// or anything else: nullopt.
std::optional<int> tryStrToInt(const QString &text);

// As tryStrToInt, but throws ConvertError naming the text.
int strToInt(const QString &text);
