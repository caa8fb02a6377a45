/*
 * Exercises the conversions between numbers and text: writing doubles by pattern, in exponent form
 * and as plain decimals, rounding and cutting them, reading floats and integers back, and
 * rewriting numbers inside JSON. Most checks are tables: a slot ending in _data fills named rows,
 * and the slot of the same name without that ending runs once per row, fetching its columns by
 * name. The default locale is the one piece of shared state. The test of the separator changes it,
 * and cleanup puts it back before the next test runs.
 */
#include "platform/errors.h"
#include "platform/numbers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTest>

#include <cmath>
#include <limits>

// QTest pairs the slots by name alone, so renaming a test without its _data slot leaves QFETCH
// with no columns to read.
class TestNumbers : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void systemDecimalSeparator_followsDefaultLocale();

    void formatFloat_data();
    void formatFloat();
    void formatFloat_hugeValueHasAllDigits();

    void formatExponent_data();
    void formatExponent();
    void plainDecimal_data();
    void plainDecimal();
    void plainJsonNumbers_data();
    void plainJsonNumbers();

    void roundAndTruncate_data();
    void roundAndTruncate();

    void tryStrToFloat_data();
    void tryStrToFloat();
    void strToFloat_throwsNamingText();

    void tryStrToInt_data();
    void tryStrToInt();
    void strToInt_throwsNamingText();
};

// QTest calls this after every test function and every row, also when a comparison has failed and
// left the function early. The default locale belongs to the whole process, so a Russian one left
// behind could reach later tests.
void TestNumbers::cleanup() {
    QLocale::setDefault(QLocale::c());
}

void TestNumbers::systemDecimalSeparator_followsDefaultLocale() {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QCOMPARE(systemDecimalSeparator(), QChar(u','));
    // The second locale shows that the separator is looked up on each call: a value kept from the
    // first call would still be a comma here.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(systemDecimalSeparator(), QChar(u'.'));
}

// The rows fix what a pattern means. A 0 is a place that is always written and a # after the
// separator is written only if needed: with 0.0##, 1.005 keeps three decimals while 9.9996 becomes
// 10.000 and is shown as 10.0. Integer digits beyond the pattern are kept, as in 12345.7 for
// ###0.0.
void TestNumbers::formatFloat_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<double>("value");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("expected");

    const QChar point(u'.');
    const QChar comma(u',');

    QTest::newRow("###0.0 whole") << "###0.0" << 1350.0 << point << "1350.0";
    QTest::newRow("###0.0 comma") << "###0.0" << 1350.0 << comma << "1350,0";
    QTest::newRow("###0.0 rounds up to next integer") << "###0.0" << -199.96 << point << "-200.0";
    QTest::newRow("###0.0 more integer digits than pattern")
            << "###0.0" << 12345.678 << point << "12345.7";

    QTest::newRow("0.0## negative") << "0.0##" << -1.5 << point << "-1.5";
    QTest::newRow("0.0## keeps third decimal") << "0.0##" << 1.005 << point << "1.005";
    QTest::newRow("0.0## comma rounds") << "0.0##" << 1.23456 << comma << "1,235";
    QTest::newRow("0.0## carry into integer") << "0.0##" << 9.9996 << point << "10.0";
    // The sum is 0.30000000000000004 in binary. Three decimals give 0.300, and the two optional
    // zeros fall away.
    QTest::newRow("0.0## binary noise hidden") << "0.0##" << 0.1 + 0.2 << point << "0.3";
    QTest::newRow("0.0## tie below one") << "0.0##" << 0.0005 << point << "0.001";
    QTest::newRow("0.0## negative tie") << "0.0##" << -0.0005 << comma << "-0,001";
    QTest::newRow("0.0## zero") << "0.0##" << 0.0 << comma << "0,0";

    QTest::newRow("##0.0 tie 0.25") << "##0.0" << 0.25 << point << "0.3";
    // The double nearest to 0.35 lies slightly below it, as do those for 1.15, 2.675 and 1.005.
    // Ties are therefore judged on the decimal figure a person would write, and go away from zero;
    // rounding the exact binary value would give 0.3 here.
    QTest::newRow("##0.0 tie 0.35") << "##0.0" << 0.35 << point << "0.4";
    QTest::newRow("##0.0 tie 1.15") << "##0.0" << 1.15 << comma << "1,2";
    QTest::newRow("##0.0 negative tie") << "##0.0" << -0.25 << point << "-0.3";
    QTest::newRow("##0.0 break level") << "##0.0" << 120 * 0.01 << point << "1.2";
    // The sign is settled after rounding: -0.04 becomes zero at one decimal, and zero is written
    // without a minus.
    QTest::newRow("##0.0 rounds to zero without sign") << "##0.0" << -0.04 << point << "0.0";
    QTest::newRow("##0.0 negative zero") << "##0.0" << -0.0 << comma << "0,0";

    QTest::newRow("###0.0# whole") << "###0.0#" << 300.0 << point << "300.0";
    QTest::newRow("###0.0# tie 2.675") << "###0.0#" << 2.675 << point << "2.68";
    QTest::newRow("###0.0# negative tie") << "###0.0#" << -1.005 << comma << "-1,01";
    QTest::newRow("###0.0# carry") << "###0.0#" << 1799.999 << point << "1800.0";

    QTest::newRow("000.0## zero padded") << "000.0##" << 0.0 << point << "000.0";
    // The minus stands outside the padded places, so -50 still fills three integer digits: -050.0.
    QTest::newRow("000.0## sign before padding") << "000.0##" << -50.0 << point << "-050.0";
    QTest::newRow("000.0## three digits") << "000.0##" << -100.0 << point << "-100.0";
    QTest::newRow("000.0## two decimals") << "000.0##" << 7.25 << comma << "007,25";
    QTest::newRow("000.0## longest minimum") << "000.0##" << -199.999 << point << "-199.999";
    QTest::newRow("000.0## four digits") << "000.0##" << 1799.999 << comma << "1799,999";
    QTest::newRow("000.0## tiny negative") << "000.0##" << -0.0004 << point << "000.0";

    QTest::newRow("##0.0# one decimal") << "##0.0#" << 23.5 << comma << "23,5";
    QTest::newRow("##0.0# whole") << "##0.0#" << 23.0 << comma << "23,0";
    QTest::newRow("##0.0# rounds") << "##0.0#" << 23.456 << comma << "23,46";
    QTest::newRow("##0.0# negative") << "##0.0#" << -5.3 << point << "-5.3";
    QTest::newRow("##0.0# negative tie") << "##0.0#" << -0.005 << point << "-0.01";
    QTest::newRow("##0.0# below half") << "##0.0#" << -0.004 << point << "0.0";
    // 1e20 is beyond any 64-bit integer, so this row fails if the integer part is ever passed
    // through one.
    QTest::newRow("##0.0# 1e20") << "##0.0#" << 1e20 << point << "100000000000000000000.0";

    // Values that are not finite bypass the pattern: no padding, no separator, just the word, with
    // a minus for negative infinity.
    QTest::newRow("nan") << "##0.0" << std::numeric_limits<double>::quiet_NaN() << point << "NAN";
    QTest::newRow("inf") << "##0.0" << std::numeric_limits<double>::infinity() << point << "INF";
    QTest::newRow("-inf") << "##0.0" << -std::numeric_limits<double>::infinity() << point << "-INF";
}

void TestNumbers::formatFloat() {
    QFETCH(QString, pattern);
    QFETCH(double, value);
    QFETCH(QChar, separator);
    QFETCH(QString, expected);

    // The leading :: is needed: inside this class the plain name means the test slot, which takes
    // no arguments.
    QCOMPARE(::formatFloat(pattern, value, separator), expected);
}

void TestNumbers::formatFloat_hugeValueHasAllDigits() {
    const QString text =
            ::formatFloat(QStringLiteral("##0.0"), std::numeric_limits<double>::max(), QChar(u'.'));
    // The largest double is about 1.8e308, which has 309 integer digits; the separator and one
    // decimal add two more characters.
    QCOMPARE(text.size(), 309 + 2);
    QVERIFY(text.startsWith(QStringLiteral("17976931348623157")));
    // The exact binary value does not end in zeros. The text carries the 17 significant digits
    // that identify the double and fills the remaining places with zeros.
    QVERIFY(text.endsWith(QStringLiteral("000.0")));
}

// The form is one digit, a point, five decimals, then a signed exponent of at least two digits
// that grows to three when needed. No separator is passed, so the point is fixed.
void TestNumbers::formatExponent_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("voltage coefficient") << 3072.0 * 10 / (8 - 0.5) << "4.09600E+03";
    QTest::newRow("current coefficient") << 3072.0 * 5 / (4.1 - 0.3) << "4.04211E+03";
    QTest::newRow("negative fraction") << -0.5 << "-5.00000E-01";
    QTest::newRow("small negative") << -1.23456789e-5 << "-1.23457E-05";
    QTest::newRow("tie away from zero") << 1.234565 << "1.23457E+00";
    // 999999.5 is 9.999995E+05. Rounding the mantissa to five decimals gives 10.00000, so it must
    // be shifted back to 1.00000 and the exponent raised to 6.
    QTest::newRow("carry to next power") << 999999.5 << "1.00000E+06";
    QTest::newRow("three exponent digits") << 1e100 << "1.00000E+100";
    QTest::newRow("tiny") << 1e-300 << "1.00000E-300";
    QTest::newRow("zero") << 0.0 << "0.00000E+00";
    QTest::newRow("negative zero") << -0.0 << "0.00000E+00";
}

void TestNumbers::formatExponent() {
    QFETCH(double, value);
    QFETCH(QString, expected);

    QCOMPARE(::formatExponent(value), expected);
}

// Plain decimals never use an exponent, carry no trailing zeros and drop the separator when the
// value is whole.
void TestNumbers::plainDecimal_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("small coefficient") << 0.00003 << "0,00003";
    QTest::newRow("per degree") << 1e-05 << "0,00001";
    QTest::newRow("whole") << 1550.0 << "1550";
    QTest::newRow("negative fraction") << -0.5 << "-0,5";
    QTest::newRow("binary leftover") << 0.1 + 0.2 << "0,3";
    // Twelve significant digits are kept, counted from the first nonzero one: six before the comma
    // and six after. The same limit turns 0.30000000000000004 into 0,3 in the row above.
    QTest::newRow("twelve digits") << 123456.789012345 << "123456,789012";
    QTest::newRow("large") << 1e15 << "1000000000000000";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("negative zero") << -0.0 << "0";
}

void TestNumbers::plainDecimal() {
    QFETCH(double, value);
    QFETCH(QString, expected);

    QCOMPARE(::plainDecimal(value, QLatin1Char(',')), expected);
}

void TestNumbers::roundAndTruncate_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("rounded");
    QTest::addColumn<double>("truncated");
    // Each row gives both results for one input. 2.0005 is half way between 2.000 and 2.001:
    // rounding goes away from zero to 2.001, cutting leaves 2.0.
    QTest::newRow("half away from zero") << 2.0005 << 3 << 2.001 << 2.0;
    QTest::newRow("negative half away from zero") << -2.0005 << 3 << -2.001 << -2.0;
    // 102.0005 - 100 is 2.0004999999999882 in binary.
    QTest::newRow("the arithmetic's last bits") << 102.0005 - 100 << 3 << 2.001 << 2.0;
    QTest::newRow("just below half") << 2.00049 << 3 << 2.0 << 2.0;
    QTest::newRow("a limit worked out: 2 / 1550 x 100") << 2.0 / 1550 * 100 << 3 << 0.129 << 0.129;
    QTest::newRow("1.05 / 2 cut, not 1.049") << 2.1 / 2 << 3 << 1.05 << 1.05;
    // At three places 9.9996 rounds through 9.999 to 10.0, while cutting stops at 9.999.
    QTest::newRow("carry into the integer") << 9.9996 << 3 << 10.0 << 9.999;
    QTest::newRow("no negative zero") << -0.0004 << 3 << 0.0 << 0.0;
    // 0.00006 is six tenths of the last place kept, so it rounds up to 0.0001 although the digit
    // in that place is zero; cutting gives zero.
    QTest::newRow("below the last place rounds up") << 0.00006 << 4 << 0.0001 << 0.0;
}

// The figure rounded is the figure formatFloat shows, digit for digit.
void TestNumbers::roundAndTruncate() {
    QFETCH(double, value);
    QFETCH(int, decimals);
    const double rounded = roundToDecimals(value, decimals);
    QTEST(rounded, "rounded");
    // QCOMPARE takes -0.0 and 0.0 as equal, so the sign of a zero result has to be checked by
    // itself.
    QVERIFY(rounded != 0 || !std::signbit(rounded));
    QTEST(truncateToDecimals(value, decimals), "truncated");
    // Places are written as 0 and not as #, so that formatFloat shows a fixed number of decimals,
    // as QString::number does: 3 decimals make the pattern 0.000.
    const QString pattern = QStringLiteral("0.") + QString(decimals, QLatin1Char('0'));
    QCOMPARE(::formatFloat(pattern, rounded, QLatin1Char('.')),
             QString::number(rounded, 'f', decimals));
}

// The accepted forms come first, the refused ones after the blank line. The 0.0 in a refused row
// only fills the column, since the test compares the value when ok is true.
void TestNumbers::tryStrToFloat_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");

    const QChar point(u'.');
    const QChar comma(u',');

    QTest::newRow("integer") << "5" << comma << true << 5.0;
    QTest::newRow("minus") << "-5" << comma << true << -5.0;
    QTest::newRow("plus") << "+5" << point << true << 5.0;
    QTest::newRow("comma decimal") << "5,25" << comma << true << 5.25;
    QTest::newRow("point decimal") << "5.25" << point << true << 5.25;
    QTest::newRow("no integer digits") << ",5" << comma << true << 0.5;
    QTest::newRow("no decimals") << "5." << point << true << 5.0;
    QTest::newRow("exponent") << "1e3" << point << true << 1000.0;
    QTest::newRow("exponent with comma") << "1,5E-2" << comma << true << 0.015;
    QTest::newRow("exponent plus") << "-2.5e+1" << point << true << -25.0;
    QTest::newRow("blanks around") << " \t7 \t" << comma << true << 7.0;
    // The two ends of the range differ: a number too small for a double is accepted as zero, while
    // one too large, such as 1e400, is refused.
    QTest::newRow("underflow is zero") << "1e-400" << point << true << 0.0;
    QTest::newRow("many digits") << "0000000000000000000000012.5000000000000000000000" << point
                                 << true << 12.5;

    QTest::newRow("empty") << "" << comma << false << 0.0;
    QTest::newRow("blanks only") << " \t " << point << false << 0.0;
    // Only the separator passed in counts. A point is not taken as a fallback where a comma is
    // expected, nor skipped as a grouping mark.
    QTest::newRow("point where comma") << "1.5" << comma << false << 0.0;
    QTest::newRow("comma where point") << "1,5" << point << false << 0.0;
    QTest::newRow("separator alone") << "," << comma << false << 0.0;
    QTest::newRow("two separators") << "1,2,3" << comma << false << 0.0;
    QTest::newRow("inner blank") << "1 000" << comma << false << 0.0;
    QTest::newRow("grouping") << "1,000.5" << point << false << 0.0;
    QTest::newRow("grouping comma") << "1.000,5" << comma << false << 0.0;
    QTest::newRow("letters") << "abc" << point << false << 0.0;
    QTest::newRow("trailing letter") << "12a" << point << false << 0.0;
    QTest::newRow("exponent without digits") << "1e" << point << false << 0.0;
    QTest::newRow("exponent sign only") << "1e+" << point << false << 0.0;
    QTest::newRow("exponent without mantissa") << "e3" << point << false << 0.0;
    QTest::newRow("fractional exponent") << "1e1,5" << comma << false << 0.0;
    QTest::newRow("double sign") << "--1" << point << false << 0.0;
    QTest::newRow("sign alone") << "-" << point << false << 0.0;
    QTest::newRow("blank after sign") << "- 1" << point << false << 0.0;
    // The C function strtod accepts inf, nan and 0x10, so a parser resting on it must refuse these
    // three beforehand.
    QTest::newRow("inf") << "inf" << point << false << 0.0;
    QTest::newRow("nan") << "nan" << point << false << 0.0;
    QTest::newRow("hex") << "0x10" << point << false << 0.0;
    QTest::newRow("overflow") << "1e400" << point << false << 0.0;
    QTest::newRow("huge exponent") << "1e99999999999999999999" << comma << false << 0.0;
    // This is the fullwidth digit one, which QChar::isDigit counts as a digit; the parser must
    // compare with the ASCII range instead.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("１") << point << false << 0.0;
    // The escape takes exactly four hex digits, so the text is a no-break space followed by 5.
    // QString::trimmed would remove that space, but only ordinary blanks and tabs may surround a
    // number.
    QTest::newRow("no-break space") << QString::fromUtf8("\u00a05") << point << false << 0.0;
}

void TestNumbers::tryStrToFloat() {
    QFETCH(QString, text);
    QFETCH(QChar, separator);
    QFETCH(bool, ok);
    QFETCH(double, value);

    const std::optional<double> result = ::tryStrToFloat(text, separator);
    // QCOMPARE leaves the function on a mismatch, so the optional is dereferenced below only when
    // it holds a value.
    QCOMPARE(result.has_value(), ok);
    if (ok)
        QCOMPARE(*result, value);
}

void TestNumbers::strToFloat_throwsNamingText() {
    QCOMPARE(strToFloat(QStringLiteral("0,5"), QChar(u',')), 0.5);
    try {
        strToFloat(QStringLiteral("1.5"), QChar(u','));
        // Reached only if strToFloat returned; without this line a missing exception would go
        // unnoticed.
        QFAIL("no ConvertError");
    } catch (const ConvertError &e) {
        // The message quotes the rejected text unchanged, so a change to its wording must be made
        // here too.
        QCOMPARE(e.text(), QString::fromUtf8("«1.5» — недопустимое число"));
    }
}

// Integers are read as decimal, or as hexadecimal after 0x, 0X or $. A sign comes before the
// prefix: -0x10 is -16, while 0x-5 is refused.
void TestNumbers::tryStrToInt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");

    QTest::newRow("decimal") << "29" << true << 29;
    QTest::newRow("leading zeros") << "007" << true << 7;
    QTest::newRow("minus") << "-5" << true << -5;
    QTest::newRow("plus") << "+5" << true << 5;
    QTest::newRow("blanks around") << "\t 42 " << true << 42;
    QTest::newRow("0x upper digits") << "0x1D" << true << 29;
    QTest::newRow("0X lower digits") << "0X1d" << true << 29;
    QTest::newRow("0x leading zero") << "0x0A" << true << 10;
    QTest::newRow("dollar") << "$1D" << true << 29;
    QTest::newRow("negative hex") << "-0x10" << true << -16;
    QTest::newRow("max") << "2147483647" << true << 2147483647;
    // 2147483648 does not fit an int before the minus is applied, so the literal is made long long
    // and the result narrowed to the column's type.
    QTest::newRow("min") << "-2147483648" << true << int(-2147483648LL);
    QTest::newRow("hex max") << "0x7FFFFFFF" << true << 2147483647;

    QTest::newRow("above max") << "2147483648" << false << 0;
    QTest::newRow("below min") << "-2147483649" << false << 0;
    // Hexadecimal is held to the same limits as decimal: 0x80000000 is 2147483648 and refused, not
    // taken as the bit pattern of the smallest int.
    QTest::newRow("hex above max") << "0x80000000" << false << 0;
    // 23 digits overflow 64 bits as well, so accumulating in a wider integer and checking only at
    // the end would not be enough.
    QTest::newRow("far too long") << "99999999999999999999999" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "  " << false << 0;
    QTest::newRow("prefix only") << "0x" << false << 0;
    QTest::newRow("dollar only") << "$" << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("decimal point") << "1.5" << false << 0;
    QTest::newRow("inner blank") << "1 0" << false << 0;
    QTest::newRow("hex letter without prefix") << "1D" << false << 0;
    QTest::newRow("bad hex digit") << "0x1G" << false << 0;
    QTest::newRow("sign after prefix") << "0x-5" << false << 0;
    QTest::newRow("double sign") << "--1" << false << 0;
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("٣") << false << 0;
}

void TestNumbers::tryStrToInt() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);

    const std::optional<int> result = ::tryStrToInt(text);
    QCOMPARE(result.has_value(), ok);
    if (ok)
        QCOMPARE(*result, value);
}

void TestNumbers::strToInt_throwsNamingText() {
    QCOMPARE(strToInt(QStringLiteral("0x1D")), 29);
    try {
        strToInt(QStringLiteral("M1"));
        QFAIL("no ConvertError");
    } catch (const ConvertError &e) {
        // The wording differs from that of strToFloat: it asks for a whole number.
        QCOMPARE(e.text(), QString::fromUtf8("«M1» — недопустимое целое число"));
    }
}

void TestNumbers::plainJsonNumbers_data() {
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QByteArray>("text"); // as written: compact, in an array
    QTest::newRow("small") << QJsonValue(0.0002) << QByteArray("[0.0002]");
    QTest::newRow("small negative") << QJsonValue(-3.5e-7) << QByteArray("[-0.00000035]");
    // The double nearest to 1e23 is really 99999999999999991611392. The digits expected are the
    // short form's, padded with zeros, and they still read back as the same double.
    QTest::newRow("large") << QJsonValue(1e23) << QByteArray("[100000000000000000000000]");
    QTest::newRow("plain already") << QJsonValue(0.448) << QByteArray("[0.448]");
    // This is 2 to the power 53 plus 1, which no double can hold. Passing it through a double
    // would end it in 992, so integers must keep their own digits.
    QTest::newRow("integer") << QJsonValue(qint64(9007199254740993))
                             << QByteArray("[9007199254740993]");
    // The string holds escaped quotes and an escaped backslash. A scan that took the first escaped
    // quote for the end of the string would treat 2e+05 as a number and rewrite it.
    QTest::newRow("a string that looks like one")
            << QJsonValue("1e-04 \"2e+05\" \\3e1") << QByteArray(R"(["1e-04 \"2e+05\" \\3e1"])");
    // QJsonObject keeps its keys sorted, so no comes before ok in the text whatever the order
    // here. The key e1 must also survive, though it resembles an exponent.
    QTest::newRow("in an object")
            << QJsonValue(QJsonObject{{"e1", 1e-5}, {"ok", true}, {"no", QJsonValue()}})
            << QByteArray(R"([{"e1":0.00001,"no":null,"ok":true}])");
}

// What Qt writes in exponent form becomes the plain decimal of the same
// double; strings stay byte for byte.
void TestNumbers::plainJsonNumbers() {
    QFETCH(QJsonValue, value);
    QFETCH(QByteArray, text);
    // A JSON document in Qt has an array or object at its top, so the single value is wrapped in
    // an array.
    const QByteArray written = ::plainJsonNumbers(QJsonDocument(QJsonArray{value}).toJson(
            QJsonDocument::Compact));
    QCOMPARE(written, text);
    // Matching text alone would not show that the number survived; reading it back must give the
    // original value.
    QCOMPARE(QJsonDocument::fromJson(written).array().first(), value);
}

// This main creates a QCoreApplication, so the tests run without a display. The moc file is
// included after it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestNumbers)
#include "tst_numbers.moc"
