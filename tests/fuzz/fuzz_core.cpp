// libFuzzer over the core: one operation of device/operations.h run to its end
// against a scripted port, the ticks driven by hand. Whatever the transducer
// answers, the exchange must end within its bound of ticks, every reply it
// cannot use must be reported at its tick and the exchange not called a
// success, the configuration read must hold only what the replies said, and
// every command sent must be at most 13 characters and end with CR LF. The
// harness judges the replies with its own reading of them, not the core's.
// A violation prints what was run and aborts; libFuzzer keeps the input.
//
// Input (bytes past the end read as zero, replies past the end as silence):
//   byte 0   the operation: index into kOperations, modulo its size
//   byte 1   bit 0: decimal separator ',' (else '.'); bits 1-2: output type
//            item of the output calibration (3 lies beyond the items)
//   write only: range code (modulo 41); four 16-bit fractions that place the
//            correction, break level, working maximum and minimum within
//            their allowed ranges; compensation digit and output type (modulo 3)
//   output calibration only: the two readings typed, each a length byte
//            (255: the engineer declines) and that many bytes
//   then one reply per command: a header byte whose low six bits are the
//            length and high two the framing added around the bytes (0 none,
//            1 "!" bytes CR, 2 "!" bytes LF, 3 "!" bytes CR LF), then the bytes
#include "catalogue/catalogue.h"
#include "device/configuration.h"
#include "device/operations.h"
#include "fakeserialport.h"
#include "platform/timer.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <memory>
#include <optional>
#include <vector>

namespace {

enum class Op {
    Read,
    Write,
    Temperature,
    Reset,
    InputZero,
    InputGain,
    ColdZero,
    ColdGain,
    Output
};

struct OperationRow {
    Op op;
    const char *name;
    const char *first; // the first command, for the ones without parameters
    // Ticks the exchange may take: its longest chain of commands plus the
    // recovery. The output calibration sends five commands; a failure with a
    // reply on the line is followed by "$B" until one is accepted or three in
    // a row are refused: at worst four accepted, then three refused "$B".
    int tickBound;
};

constexpr OperationRow kOperations[] = {
        {Op::Read, "ReadConfiguration", "$8", 7},
        {Op::Write, "WriteConfiguration", nullptr, 7},
        {Op::Temperature, "ReadTemperature", "#0", 2},
        {Op::Reset, "FactoryReset", "$F", 2},
        {Op::InputZero, "CalibrateInput(Zero)", "$1", 2},
        {Op::InputGain, "CalibrateInput(Gain)", "$2", 2},
        {Op::ColdZero, "CalibrateColdJunction(Zero)", "$3", 2},
        {Op::ColdGain, "CalibrateColdJunction(Gain)", "$4", 2},
        {Op::Output, "CalibrateOutput", "$A0CD", 7},
};
constexpr size_t kOperationCount = sizeof kOperations / sizeof kOperations[0];

// What a read starts from: nothing the transducer could report by chance.
Configuration readBase() {
    Configuration c;
    c.rangeCode = 17;
    c.coldJunctionCorrection = 4.125;
    c.breakLevel = 61.5;
    c.compensation = true;
    c.sensor = ColdJunctionSensor::External;
    c.workingMin = 333.25;
    c.workingMax = 444.75;
    c.outputType = 1;
    return c;
}

// The input, read from the front.
class Input {
public:
    Input(const uint8_t *data, size_t size) : m_at(data), m_end(data + size) {}
    bool atEnd() const { return m_at >= m_end; }
    uint8_t byte() { return m_at < m_end ? *m_at++ : 0; }
    double fraction() {
        const int high = byte();
        return double(high << 8 | byte()) / 65535.0;
    }
    QByteArray bytes(size_t count) {
        count = std::min(count, size_t(m_end - m_at));
        const QByteArray b(reinterpret_cast<const char *>(m_at), qsizetype(count));
        m_at += count;
        return b;
    }

private:
    const uint8_t *m_at;
    const uint8_t *m_end;
};

struct Script {
    OperationRow row{};
    QChar separator;
    int outputType = 0;
    Configuration written;                 // write
    std::optional<QByteArray> readings[2]; // output calibration; none: declined
    QList<QByteArray> replies;             // the n-th answers the n-th command
};

Script readScript(const uint8_t *data, size_t size) {
    Input in(data, size);
    Script s;
    s.row = kOperations[in.byte() % kOperationCount];
    const uint8_t flags = in.byte();
    s.separator = flags & 1 ? QLatin1Char(',') : QLatin1Char('.');
    s.outputType = (flags >> 1) & 3;
    if (s.row.op == Op::Write) {
        Configuration &c = s.written;
        c.rangeCode = in.byte() % RangeCount;
        const TablDat &range = TablDatTable.at(size_t(c.rangeCode));
        c.coldJunctionCorrection = -9 + 18 * in.fraction();
        c.breakLevel = 120 * in.fraction();
        c.workingMax = range.lo + (range.hi - range.lo) * in.fraction();
        c.workingMin = std::min(c.workingMax, range.lo + (c.workingMax - range.lo) * in.fraction());
        const int digit = in.byte() % 3;
        c.compensation = digit != 0;
        c.sensor = digit == 2 ? ColdJunctionSensor::External : ColdJunctionSensor::Internal;
        c.outputType = in.byte() % 3;
    }
    if (s.row.op == Op::Output) {
        for (auto &reading : s.readings) {
            const uint8_t length = in.byte();
            if (length != 255)
                reading = in.bytes(length);
        }
    }
    // More replies than any exchange takes are never asked for.
    while (!in.atEnd() && s.replies.size() < 8) {
        const uint8_t header = in.byte();
        const QByteArray bytes = in.bytes(header & 63);
        static const char *const framing[][2] = {{"", ""}, {"!", "\r"}, {"!", "\n"}, {"!", "\r\n"}};
        s.replies << QByteArray(framing[header >> 6][0]) + bytes + framing[header >> 6][1];
    }
    return s;
}

// The harness's own reading of replies, as the transducer's protocol has
// them, written without the core's code.

// "!", the payload, one line end (CR or LF), no NUL, at most 31 bytes.
bool framed(const QByteArray &reply) {
    return reply.size() >= 2 && reply.size() <= 31 && reply.front() == '!' &&
           (reply.back() == '\r' || reply.back() == '\n') && !reply.contains('\0');
}

// What an operation is handed: the bytes between "!" and the line end, with
// every "." turned into the separator, as the engine documents.
QString payloadOf(const QByteArray &reply, QChar separator) {
    return QString::fromLatin1(reply.mid(1, reply.size() - 2)).replace(QLatin1Char('.'), separator);
}

// A decimal number: blanks (space, tab) around it, a sign, digits with at
// most one separator, an optional exponent; an infinite value is none.
std::optional<double> decimal(const QString &text, QChar separator) {
    static const QString pattern = QStringLiteral(
            R"(\A[ \t]*([+-]?)([0-9]*)(?:%1([0-9]*))?(?:[eE]([+-]?[0-9]+))?[ \t]*\z)");
    static const QRegularExpression withPoint(pattern.arg(QStringLiteral("\\.")));
    static const QRegularExpression withComma(pattern.arg(QStringLiteral(",")));
    const QRegularExpression &re = separator == QLatin1Char(',') ? withComma : withPoint;
    if (separator != QLatin1Char(',') && separator != QLatin1Char('.'))
        std::abort(); // the harness uses only these two
    const auto m = re.match(text);
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty()))
        return std::nullopt;
    QString c = m.captured(1) + (m.captured(2).isEmpty() ? QStringLiteral("0") : m.captured(2)) +
                QLatin1Char('.') + m.captured(3);
    if (m.hasCaptured(4))
        c += QLatin1Char('e') + m.captured(4);
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const QByteArray bytes = c.toLatin1();
    const double value = strtod_l(bytes.constData(), nullptr, cLocale);
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

// The range code: hexadecimal digits, blanks may follow; a row of the table.
std::optional<int> rangeCode(const QString &payload) {
    static const QRegularExpression re(QStringLiteral(R"(\A([0-9A-Fa-f]+)[ \t]*\z)"));
    const auto m = re.match(payload);
    if (!m.hasMatch())
        return std::nullopt;
    long long value = 0;
    for (QChar ch : m.captured(1)) {
        const char c = char(ch.toLower().unicode());
        value = value * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
        if (value > 40)
            return std::nullopt;
    }
    return int(value);
}

// The code of "~C" and "#K": the payload is one digit from 0 to 3.
std::optional<int> codeOf(const QString &payload) {
    static const QString digits = QStringLiteral("0123");
    if (payload.size() != 1 || !digits.contains(payload.at(0)))
        return std::nullopt;
    return int(digits.indexOf(payload.at(0)));
}

// What the exchange reported, tick by tick (tick 0: begin).
struct Value {
    int tick;
    QString name;
    double value;
    bool operator==(const Value &) const = default;
};

struct Tick {
    QList<QByteArray> sent;
    QStringList failures;
    QStringList results;
    QList<int> readingsAsked;
    int ended = 0;
    bool closed = false;
};

struct Trace {
    std::vector<Tick> ticks{1};
    QList<Value> values;
    ExchangeResult result;
    int ended = 0;
    Tick &now() { return ticks.back(); }
    int tick() const { return int(ticks.size()) - 1; }
};

class Readings : public OutputReadings {
public:
    Readings(const Script &script, Trace &trace) : m_script(script), m_trace(trace) {}
    QString reading(int point, const QString &defaultText) override {
        m_trace.now().readingsAsked << point;
        m_defaults[std::clamp(point, 0, 1)] = defaultText;
        const auto &typed = m_script.readings[std::clamp(point, 0, 1)];
        return typed ? QString::fromLatin1(*typed) : defaultText;
    }
    QString defaultText(int point) const { return m_defaults[point]; }

private:
    const Script &m_script;
    Trace &m_trace;
    QString m_defaults[2];
};

QString escaped(const QByteArray &bytes) {
    QString text;
    for (const char c : bytes) {
        const auto u = uchar(c);
        text += u >= 0x20 && u < 0x7f && c != '\\'
                        ? QString(QLatin1Char(c))
                        : QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return text;
}

// The checks of one run; fail() prints the run and aborts.
class Check {
public:
    Check(const Script &script, const Trace &trace) : s(script), trace(trace) {}

    [[noreturn]] void fail(const char *format, ...) const {
        std::fprintf(stderr,
                     "\nfuzz_core: VIOLATION in %s (separator '%c', output type %d): ", s.row.name,
                     char(s.separator.unicode()), s.outputType);
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fprintf(stderr, "\n");
        for (int i = 0; i < s.replies.size(); ++i)
            std::fprintf(stderr, "  reply %d: \"%s\"\n", i + 1, qPrintable(escaped(s.replies[i])));
        for (int t = 0; t <= trace.tick() && t < int(trace.ticks.size()); ++t) {
            const Tick &k = trace.ticks[size_t(t)];
            std::fprintf(stderr, "  tick %d:", t);
            for (const QByteArray &b : k.sent)
                std::fprintf(stderr, " sent \"%s\"", qPrintable(escaped(b)));
            for (const QString &f : k.failures)
                std::fprintf(stderr, " failure \"%s\"", qPrintable(f));
            for (const QString &r : k.results)
                std::fprintf(stderr, " result \"%s\"", qPrintable(r));
            if (k.ended)
                std::fprintf(stderr, " ended ok=%d", int(trace.result.ok));
            std::fprintf(stderr, "\n");
        }
        for (const Value &v : trace.values)
            std::fprintf(stderr, "  tick %d: %s = %.17g\n", v.tick, qPrintable(v.name), v.value);
        std::abort();
    }

    const Tick &at(int t) const { return trace.ticks.at(size_t(t)); }
    QByteArray reply(int t) const { return s.replies.value(t - 1); }
    int last() const { return trace.tick(); }

    QString sentText(int t) const {
        if (at(t).sent.size() != 1)
            fail("tick %d sent %d commands, expected one", t, int(at(t).sent.size()));
        return QString::fromLatin1(at(t).sent.front().chopped(2));
    }
    void expectSent(int t, const QString &text) const {
        if (sentText(t) != text)
            fail("tick %d sent \"%s\", expected \"%s\"", t, qPrintable(sentText(t)),
                 qPrintable(text));
    }
    void expectSentPrefix(int t, const QString &prefix) const {
        if (!sentText(t).startsWith(prefix))
            fail("tick %d sent \"%s\", expected \"%s...\"", t, qPrintable(sentText(t)),
                 qPrintable(prefix));
    }
    // The exchange ends at tick t.
    void expectEnd(int t, bool ok) const {
        if (last() != t)
            fail("expected the exchange to end at tick %d, it ran %d ticks", t, last());
        if (!at(t).sent.isEmpty())
            fail("tick %d ended the exchange but sent a command", t);
        if (trace.result.ok != ok)
            fail("tick %d ended with ok=%d, expected %d", t, int(trace.result.ok), int(ok));
    }
    // A failure message at tick t.
    void expectFailure(int t) const {
        if (at(t).failures.isEmpty())
            fail("no failure message at tick %d", t);
    }
    void expectFailureEnd(int t) const {
        expectFailure(t);
        expectEnd(t, false);
    }

    // Checks every operation shares.
    void common(FakeSerialPort &port) const {
        if (trace.ended != 1)
            fail("ended reported %d times", trace.ended);
        if (!at(last()).ended)
            fail("ended reported before the last tick");
        if (at(0).sent.size() != 1)
            fail("begin sent %d commands", int(at(0).sent.size()));
        for (int t = 1; t < last(); ++t) {
            if (at(t).sent.size() != 1)
                fail("tick %d of a running exchange sent %d commands", t, int(at(t).sent.size()));
        }
        QByteArrayList sent;
        for (const Tick &k : trace.ticks)
            sent << k.sent;
        if (sent != port.written)
            fail("the commands reported differ from those written to the port");
        for (const QByteArray &b : sent) {
            const QByteArray text = b.chopped(std::min<qsizetype>(2, b.size()));
            if (!b.endsWith("\r\n") || text.contains('\r') || text.contains('\n') ||
                text.contains('\0'))
                fail("command \"%s\" does not end with one CR LF", qPrintable(escaped(b)));
            if (text.size() > Komanda::MaxTextLength)
                fail("command \"%s\" is longer than %d characters", text.constData(),
                     Komanda::MaxTextLength);
        }
        // Every reply that is no reply is reported at its tick, and spoils the run.
        for (int t = 1; t <= last(); ++t) {
            const QByteArray r = reply(t);
            if (framed(r))
                continue;
            const QString expected = r.isEmpty() ? Messages::NoLink : Messages::NotUnderstood;
            if (!at(t).failures.contains(expected))
                fail("reply %d \"%s\" is no reply, but tick %d did not say \"%s\"", t,
                     qPrintable(escaped(r)), t, qPrintable(expected));
            if (trace.result.ok)
                fail("reply %d \"%s\" is no reply, but the exchange is ok", t,
                     qPrintable(escaped(r)));
            if (r.isEmpty() && last() != t)
                fail("silence at tick %d did not end the exchange", t);
        }
        if (trace.result.ok) {
            for (int t = 0; t <= last(); ++t) {
                if (!at(t).failures.isEmpty())
                    fail("the exchange is ok after a failure at tick %d", t);
            }
        }
        for (int t = 0; t <= last(); ++t) {
            if (!at(t).readingsAsked.isEmpty() && s.row.op != Op::Output)
                fail("readings asked outside the output calibration");
        }
    }

    const Script &s;
    const Trace &trace;
};

void checkRead(const Check &c, const ReadConfiguration &operation) {
    static const char *const commands[] = {"$8", "#8", "#9", "~C", "$H", "$M", "#K"};
    const QChar sep = c.s.separator;
    Configuration expected = readBase();
    bool reported = false;
    QList<Value> values;
    c.expectSent(0, QString::fromLatin1(commands[0]));
    for (int t = 1; t <= 7; ++t) {
        const QByteArray r = c.reply(t);
        if (!framed(r)) {
            c.expectFailureEnd(t);
            break;
        }
        const QString p = payloadOf(r, sep);
        bool usable = true;
        auto number = [&](const char *name, double &field, double scale) {
            const auto v = decimal(p, sep);
            if (!v || !std::isfinite(*v * scale)) {
                usable = false;
                return;
            }
            field = *v * scale;
            values << Value{t, QString::fromLatin1(name), field};
        };
        switch (t) {
        case 1:
            if (const auto code = rangeCode(p)) {
                expected.rangeCode = *code;
                values << Value{t, QStringLiteral("range"), double(*code)};
            } else {
                usable = false;
            }
            break;
        case 2:
            number("correction", expected.coldJunctionCorrection, 1);
            break;
        case 3:
            number("breakLevel", expected.breakLevel, 100);
            break;
        case 4: {
            const auto mode = codeOf(p);
            if (!mode) {
                usable = false;
                break;
            }
            reported = *mode != 3;
            if (*mode != 3) {
                expected.compensation = *mode != 0;
                if (*mode != 0)
                    expected.sensor = *mode == 1 ? ColdJunctionSensor::Internal
                                                 : ColdJunctionSensor::External;
                values << Value{t, QStringLiteral("compensation"), double(*mode)};
            }
            break;
        }
        case 5:
            number("workingMin", expected.workingMin, 1);
            break;
        case 6:
            number("workingMax", expected.workingMax, 1);
            break;
        case 7:
            if (const auto output = codeOf(p)) {
                expected.outputType = std::min(*output, 2);
                values << Value{t, QStringLiteral("outputType"), double(expected.outputType)};
            } else {
                usable = false;
            }
            break;
        }
        if (!usable) {
            c.expectFailureEnd(t);
            // A code that is no digit of its own is not understood, never a value.
            if ((t == 4 || t == 7) && !c.at(t).failures.contains(Messages::NotUnderstood))
                c.fail("reply %d \"%s\" is no code, but tick %d did not say \"%s\"", t,
                       qPrintable(escaped(r)), t, qPrintable(Messages::NotUnderstood));
            break;
        }
        if (t < 7)
            c.expectSent(t, QString::fromLatin1(commands[t]));
        else
            c.expectEnd(t, true);
    }
    if (c.trace.values != values) {
        for (const Value &v : values)
            std::fprintf(stderr, "  expected tick %d: %s = %.17g\n", v.tick, qPrintable(v.name),
                         v.value);
        c.fail("the values reported differ from the replies");
    }
    if (!(operation.configuration() == expected))
        c.fail("the configuration read holds a value that no reply gave");
    if (operation.compensationReported() != reported)
        c.fail("compensationReported() is %d, expected %d", int(operation.compensationReported()),
               int(reported));
}

// Each parameter sent carries its value of the configuration, rounded to
// the decimals of its pattern.
void checkWriteParameter(const Check &c, const QString &command) {
    const Configuration &w = c.s.written;
    auto near = [&](int length, double value, double halfUnit) {
        const auto sent = decimal(command.mid(length), QLatin1Char('.'));
        if (!sent || std::fabs(*sent - value) > halfUnit + 1e-9)
            c.fail("\"%s\" does not carry %.17g", qPrintable(command), value);
    };
    auto digit = [&](int value) {
        if (command.mid(1) != QString::number(value) && command.mid(2) != QString::number(value))
            c.fail("\"%s\" does not carry %d", qPrintable(command), value);
    };
    if (command.startsWith(QLatin1Char('~'))) {
        digit(!w.compensation ? 0 : w.sensor == ColdJunctionSensor::Internal ? 1 : 2);
    } else if (command.startsWith(QLatin1String("$9"))) {
        near(2, w.coldJunctionCorrection, 0.0005);
    } else if (command.startsWith(QLatin1String("$G"))) {
        near(2, w.breakLevel / 100, 0.05);
    } else if (command.startsWith(QLatin1String("$7"))) {
        static const QRegularExpression hex(QStringLiteral(R"(\A\$7[0-9A-F]{2}\z)"));
        if (!hex.match(command).hasMatch() || command.mid(2).toInt(nullptr, 16) != w.rangeCode)
            c.fail("\"%s\" does not carry the range code %d", qPrintable(command), w.rangeCode);
    } else if (command.startsWith(QLatin1String("$L"))) {
        near(2, w.workingMin, 0.0005);
    } else if (command.startsWith(QLatin1String("$N"))) {
        near(2, w.workingMax, 0.005);
    } else if (command.startsWith(QLatin1String("$K"))) {
        digit(w.outputType);
    } else {
        c.fail("\"%s\" is no write command", qPrintable(command));
    }
}

void checkWrite(const Check &c) {
    static const char *const commands[] = {"~", "$9", "$G", "$7", "$L", "$N", "$K"};
    c.expectSentPrefix(0, QString::fromLatin1(commands[0]));
    for (int t = 1; t <= 7; ++t) {
        if (!framed(c.reply(t))) {
            c.expectFailureEnd(t);
            break;
        }
        if (t < 7)
            c.expectSentPrefix(t, QString::fromLatin1(commands[t]));
        else
            c.expectEnd(t, true);
    }
    for (int t = 0; t < c.last(); ++t)
        checkWriteParameter(c, c.sentText(t));
}

void checkTemperature(const Check &c) {
    const QChar sep = c.s.separator;
    QList<Value> values;
    c.expectSent(0, QStringLiteral("#0"));
    for (int t = 1; t <= 2; ++t) {
        const QByteArray r = c.reply(t);
        const auto v = framed(r) ? decimal(payloadOf(r, sep), sep) : std::nullopt;
        if (!v) {
            c.expectFailureEnd(t);
            break;
        }
        values << Value{t, QString::fromLatin1(t == 1 ? "temperature" : "coldJunction"), *v};
        if (t == 1)
            c.expectSent(t, QStringLiteral("#4"));
        else
            c.expectEnd(t, true);
    }
    if (c.trace.values != values)
        c.fail("the temperatures reported differ from the replies");
}

void checkResultChecked(const Check &c) {
    c.expectSent(0, QString::fromLatin1(c.s.row.first));
    bool refused = false;
    if (!framed(c.reply(1))) {
        c.expectFailureEnd(1);
    } else {
        c.expectSent(1, QStringLiteral("$0"));
        const QByteArray r = c.reply(2);
        if (framed(r) && payloadOf(r, c.s.separator) == QLatin1String("00")) {
            if (c.at(2).results.isEmpty())
                c.fail("a result of 00 was not shown");
            c.expectEnd(2, true);
        } else {
            refused = framed(r);
            c.expectFailureEnd(2);
        }
    }
    if (c.trace.result.resultRefused != refused)
        c.fail("resultRefused is %d, expected %d", int(c.trace.result.resultRefused), int(refused));
}

void checkOutput(const Check &c, const Readings &readings) {
    const QChar sep = c.s.separator;
    static const char *const defaults[] = {"10", "5", "20", "10"};
    auto typed = [&](int point) {
        const auto &text = c.s.readings[point];
        return text ? QString::fromLatin1(*text)
                    : QString::fromLatin1(point == 0 ? "0" : defaults[c.s.outputType]);
    };
    QList<int> askedAt;
    auto asked = [&](int t, int point) {
        askedAt << t;
        if (c.at(t).readingsAsked != QList<int>{point})
            c.fail("tick %d did not ask for reading %d alone", t, point);
        const QString expected = QString::fromLatin1(point == 0 ? "0" : defaults[c.s.outputType]);
        if (readings.defaultText(point) != expected)
            c.fail("reading %d offered \"%s\" by default, expected \"%s\"", point,
                   qPrintable(readings.defaultText(point)), qPrintable(expected));
    };
    // A failure with a reply on the line closes the calibration with "$B".
    auto closing = [&](int t) {
        c.expectFailure(t);
        c.expectSent(t, QStringLiteral("$B"));
    };

    c.expectSent(0, QStringLiteral("$A0CD"));
    int step = 0;
    int refusedEnds = 0;
    int closedAt = -1;
    for (int t = 1;; ++t) {
        if (t > 7)
            c.fail("the model ran past the bound"); // cannot happen: the runner stops first
        const QByteArray r = c.reply(t);
        if (r.isEmpty()) {
            c.expectFailureEnd(t);
            break;
        }
        if (!framed(r)) {
            if ((step == 4 || step == 10) && ++refusedEnds >= 3) {
                c.expectFailure(t);
                if (c.at(t).results.isEmpty())
                    c.fail("the third refused $B was not reported as unfinished");
                c.expectEnd(t, false);
                break;
            }
            step = 10;
            closing(t);
            continue;
        }
        switch (step) {
        case 0:
            asked(t, 0);
            if (decimal(typed(0), sep)) {
                step = 1;
                c.expectSent(t, QStringLiteral("$ACCD"));
            } else {
                step = 10;
                closing(t);
            }
            continue;
        case 1:
            asked(t, 1);
            // The coefficient is judged by the core's arithmetic; a reading
            // that is no number never gets that far.
            if (decimal(typed(1), sep) && c.sentText(t).startsWith(QLatin1String("$C"))) {
                const auto coefficient = decimal(c.sentText(t).mid(2), QLatin1Char('.'));
                if (!coefficient || *coefficient <= 0)
                    c.fail("\"%s\" carries no positive coefficient", qPrintable(c.sentText(t)));
                step = 2;
            } else {
                step = 10;
                closing(t);
            }
            continue;
        case 2: {
            static const QRegularExpression integer(QStringLiteral(R"(\A\$D-?[0-9]+\z)"));
            if (!integer.match(c.sentText(t)).hasMatch())
                c.fail("\"%s\" carries no integer offset", qPrintable(c.sentText(t)));
            step = 3;
            continue;
        }
        case 3:
            c.expectSent(t, QStringLiteral("$B"));
            step = 4;
            continue;
        default:
            break;
        }
        // An accepted "$B": closed, a success only after the whole chain.
        if (c.at(t).results.isEmpty())
            c.fail("the end of the calibration was not shown");
        closedAt = t;
        c.expectEnd(t, step == 4);
        break;
    }
    for (int t = 0; t <= c.last(); ++t) {
        if (c.at(t).closed != (t == closedAt))
            c.fail("closed() %s at tick %d", c.at(t).closed ? "emitted" : "missing", t);
        if (!c.at(t).readingsAsked.isEmpty() && !askedAt.contains(t))
            c.fail("tick %d asked for a reading out of turn", t);
    }
}

void run(const Script &script) {
    Trace trace;
    Readings readings(script, trace);
    const Check check(script, trace);
    auto *port = new FakeSerialPort;
    for (const QByteArray &r : script.replies)
        port->replies.enqueue(r);
    TransactionEngine engine(port, new Timer);
    engine.setDecimalSeparator(script.separator);

    QObject::connect(&engine, &TransactionEngine::commandSent,
                     [&](const QString &, const QByteArray &bytes) { trace.now().sent << bytes; });
    QObject::connect(
            &engine, &TransactionEngine::message, [&](const QString &text, MessageKind kind) {
                (kind == MessageKind::Failure ? trace.now().failures : trace.now().results) << text;
            });
    QObject::connect(&engine, &TransactionEngine::ended, [&](const ExchangeResult &result) {
        ++trace.ended;
        trace.now().ended = 1;
        trace.result = result;
    });
    auto value = [&](const char *name) {
        return [&trace, name](auto v) {
            trace.values << Value{trace.tick(), QString::fromLatin1(name), double(v)};
        };
    };

    std::unique_ptr<Operation> operation;
    ReadConfiguration *read = nullptr;
    switch (script.row.op) {
    case Op::Read: {
        auto r = std::make_unique<ReadConfiguration>(readBase());
        read = r.get();
        QObject::connect(read, &ReadConfiguration::rangeRead, value("range"));
        QObject::connect(read, &ReadConfiguration::correctionRead, value("correction"));
        QObject::connect(read, &ReadConfiguration::breakLevelRead, value("breakLevel"));
        QObject::connect(read, &ReadConfiguration::compensationRead, value("compensation"));
        QObject::connect(read, &ReadConfiguration::workingMinRead, value("workingMin"));
        QObject::connect(read, &ReadConfiguration::workingMaxRead, value("workingMax"));
        QObject::connect(read, &ReadConfiguration::outputTypeRead, value("outputType"));
        operation = std::move(r);
        break;
    }
    case Op::Write:
        if (const auto failure = checkConfiguration(script.written))
            check.fail("the harness made a configuration that fails its checks: %s",
                       qPrintable(failure->message));
        try {
            operation = std::make_unique<WriteConfiguration>(script.written, script.separator);
        } catch (const PlatformError &error) {
            check.fail("a checked configuration cannot be written: %s", qPrintable(error.text()));
        }
        break;
    case Op::Temperature: {
        auto t = std::make_unique<ReadTemperature>();
        QObject::connect(t.get(), &ReadTemperature::temperatureRead, value("temperature"));
        QObject::connect(t.get(), &ReadTemperature::coldJunctionTemperatureRead,
                         value("coldJunction"));
        operation = std::move(t);
        break;
    }
    case Op::Reset:
        operation = std::make_unique<FactoryReset>();
        break;
    case Op::InputZero:
    case Op::InputGain:
        operation = std::make_unique<CalibrateInput>(
                script.row.op == Op::InputZero ? CalibrationPhase::Zero : CalibrationPhase::Gain);
        break;
    case Op::ColdZero:
    case Op::ColdGain:
        operation = std::make_unique<CalibrateColdJunction>(
                script.row.op == Op::ColdZero ? CalibrationPhase::Zero : CalibrationPhase::Gain);
        break;
    case Op::Output: {
        auto o = std::make_unique<CalibrateOutput>(script.outputType, readings);
        QObject::connect(o.get(), &CalibrateOutput::closed, [&] { trace.now().closed = true; });
        operation = std::move(o);
        break;
    }
    }

    if (!engine.openPort())
        check.fail("the scripted port did not open");
    if (!engine.begin(std::move(operation)))
        check.fail("begin() refused the operation");
    while (engine.timer().enabled()) {
        if (trace.tick() >= script.row.tickBound)
            check.fail("still waiting after %d ticks", script.row.tickBound);
        trace.ticks.emplace_back();
        engine.TimerTimer();
    }
    if (engine.running())
        check.fail("the exchange still runs with no tick to come");
    if (port->connected())
        check.fail("the port stays open after the exchange");

    check.common(*port);
    switch (script.row.op) {
    case Op::Read:
        checkRead(check, *read);
        break;
    case Op::Write:
        checkWrite(check);
        break;
    case Op::Temperature:
        checkTemperature(check);
        break;
    case Op::Output:
        checkOutput(check, readings);
        break;
    default:
        checkResultChecked(check);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // QTimer needs the application's event dispatcher; no event is ever
    // processed, the ticks are called by hand. Its own arguments, so Qt
    // never sees libFuzzer's.
    static int argc = 1;
    static char name[] = "fuzz_core";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *application = new QCoreApplication(argc, argv);
    (void)application;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    run(readScript(data, size));
    return 0;
}
