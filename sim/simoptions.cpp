/*
 * Turns the command line into one SimOptions value, or throws std::invalid_argument with a message
 * for the user. parseSimOptions walks argv once, splits an inline "=value" off long options and
 * hands the text to small parsers, which check it and either store or return the result or throw.
 * The results gather in one local SimOptions that reaches the caller only when the whole line was
 * accepted. Conflicts between options are judged after the loop, so the order in which they were
 * typed does not matter. simUsage holds the help text apart from the parser, so an option changed
 * in one has to be changed in the other.
 */
#include "simoptions.h"

#include "escapes.h"

#include <charconv>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

// Accepts 0 to 600000, that is up to ten minutes. --drift sends its seconds through here too, so a
// new limit would move that option as well.
int parseMilliseconds(std::string_view text, std::string_view option) {
    int value = 0;
    // from_chars takes no leading blank or plus sign, ignores the locale and reports overflow
    // through error, so "99999999999" fails instead of wrapping.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing end with the end of the text rejects trailing characters: "12ms" parses as 12 but
    // stops at the "m".
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 ||
        value > 600000) {
        throw std::invalid_argument(std::string(option) +
                                    ": not a delay in milliseconds: " + std::string(text));
    }
    return value;
}

// A plain decimal number with a point: "-1.5", "0.002", "3".
double parseNumber(std::string_view text, std::string_view option) {
    // from_chars refuses a leading plus, so it is taken off a second view; text itself stays whole
    // for the error message.
    std::string_view digits = text;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    double value = 0.0;
    // The fixed format leaves exponents out: in "1e3" the parse stops at the "e", and the end
    // check below throws. The decimal sign is a point whatever the locale.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                              std::chars_format::fixed);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        throw std::invalid_argument(std::string(option) + ": not a number: " + std::string(text));
    return value;
}

// Callers pass what is left after cutting off a suffix, so "=5" given to --delay or ":3" given to
// --refuse arrives here as an empty command and throws instead of becoming a rule without one.
std::string requirePattern(std::string_view pattern, std::string_view option) {
    if (pattern.empty())
        throw std::invalid_argument(std::string(option) + ": empty command");
    return std::string(pattern);
}

// CMD, CMD:N (the first N times) or CMD@K (the K-th time only); commands
// never contain ':' or '@', so the last one splits.
FaultRule parseFaultRule(std::string_view text, std::string_view option) {
    FaultRule rule;
    // The "@" form is tried first and returns on its own, so a colon to the left of the last "@"
    // would stay part of the pattern.
    const auto at = text.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view nth = text.substr(at + 1);
        int value = 0;
        const auto [end, error] = std::from_chars(nth.data(), nth.data() + nth.size(), value);
        // Positions count from 1. A 0 has to be refused, because skip is set to the position less
        // one and would become -1.
        if (nth.empty() || error != std::errc() || end != nth.data() + nth.size() || value < 1)
            throw std::invalid_argument(std::string(option) + ": bad position in " +
                                        std::string(text));
        rule.pattern = requirePattern(text.substr(0, at), option);
        // "$1@3" gives skip 2 and remaining 1: two matching commands are let through, then the
        // rule applies once.
        rule.skip = value - 1;
        rule.remaining = 1;
        return rule;
    }
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        // Without a suffix remaining keeps its default of -1, so the rule applies every time.
        rule.pattern = requirePattern(text, option);
        return rule;
    }
    const std::string_view count = text.substr(colon + 1);
    int value = 0;
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), value);
    // The count must be at least 1: a typed "-1" would otherwise read as the marker for every
    // time, and 0 would make a rule that never applies.
    if (count.empty() || error != std::errc() || end != count.data() + count.size() || value < 1)
        throw std::invalid_argument(std::string(option) + ": bad count in " + std::string(text));
    rule.pattern = requirePattern(text.substr(0, colon), option);
    // "$1:2" gives remaining 2 with skip left at 0, so the first two matches are hit.
    rule.remaining = value;
    return rule;
}

// Turns the empty result of decodeEscapes into the exception used for bad options, quoting the
// text as it was typed, before decoding.
std::string decodeOrThrow(std::string_view text, std::string_view option) {
    const auto decoded = decodeEscapes(text);
    if (!decoded)
        throw std::invalid_argument(std::string(option) + ": bad escape in " + std::string(text));
    return *decoded;
}

// 0 is let through because it asks for any free port; 65535 is the largest value of the 16-bit
// port field in TCP.
int parsePort(std::string_view text, std::string_view option) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 ||
        value > 65535)
        throw std::invalid_argument(std::string(option) + ": not a TCP port: " + std::string(text));
    return value;
}

// NAME[,NAME...]; identity=MAKER,MODEL,SERIAL takes the two names after it.
void parseInstrumentFaults(std::string_view text, InstrumentFaults &faults,
                           std::string_view option) {
    // The items are split off before any is interpreted, because identity= has to look at the two
    // that follow it.
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        // On the last item comma is npos, and substr cuts the huge count that the subtraction
        // gives down to the rest of the text. Empty text yields one empty item, which matches no
        // name and throws below.
        items.emplace_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    // Faults are only switched on here, never off, so repeated options add up in the same
    // InstrumentFaults.
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string &item = items[i];
        if (item == "refuse") {
            // A header stored by an earlier refuse=HEADER stays in place; the bare form does not
            // clear it.
            faults.refuse = true;
        } else if (item.starts_with("refuse=") && item.size() > 7) {
            // "refuse=" is 7 characters long, so the size test demands a header after it, and a
            // plain "refuse=" ends as an unknown fault. A later header replaces an earlier one.
            faults.refuse = true;
            faults.refuseHeader = item.substr(7);
        } else if (item == "silent") {
            faults.silent = true;
        } else if (item == "slow-opc") {
            faults.slowOpc = true;
        } else if (item == "terminal") {
            faults.terminal = true;
        } else if (item == "drift") {
            faults.drift = true;
        } else if (item == "garbage") {
            faults.garbage = true;
        } else if (item.starts_with("identity=")) {
            // Maker, model and serial must all be present and not empty. "identity=" has 9
            // characters, so a size of exactly 9 means no maker. The bounds test has to come
            // first, since the two following items are read right after it.
            if (i + 2 >= items.size() || item.size() == 9 || items[i + 1].empty() ||
                items[i + 2].empty())
                throw std::invalid_argument(std::string(option) +
                                            ": expected identity=MAKER,MODEL,SERIAL");
            // Puts back the commas lost in the split: "identity=A,B,7" was cut into "identity=A",
            // "B" and "7" and is stored as "A,B,7".
            faults.identity = item.substr(9) + "," + items[i + 1] + "," + items[i + 2];
            // Steps over the model and the serial, which would otherwise be read as fault names;
            // the loop's own ++i then reaches the next fault.
            i += 2;
        } else {
            throw std::invalid_argument(std::string(option) + ": unknown fault: " + item);
        }
    }
}

} // namespace

// Options take effect in the order given: a repeated single setting overwrites the earlier one,
// while the rule lists grow. --help only sets a flag and does not end the parse, so a bad option
// after it still throws.
SimOptions parseSimOptions(int argc, char **argv) {
    SimOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool hasInlineValue = false;
        // Only long options are split, so "-h=1" stays whole and ends as an unknown option.
        if (arg.starts_with("--")) {
            // The first "=" splits, so the value may hold more of them: "--delay=$8=100" becomes
            // the option "--delay" with the value "$8=100".
            const auto equals = arg.find('=');
            if (equals != std::string_view::npos) {
                value = arg.substr(equals + 1);
                // From here on arg is the bare name, which the comparisons and the error messages
                // below rely on.
                arg = arg.substr(0, equals);
                hasInlineValue = true;
            }
        }
        // Has a side effect: without an inline value it moves i on to the next word, so a branch
        // calls it once and keeps the result. That word is taken whatever it looks like, which
        // lets "--temp -5" pass a negative number. The view returned points into argv.
        auto takeValue = [&]() -> std::string_view {
            // An inline value counts even when it is empty: "--link=" yields an empty path and
            // does not swallow the next word.
            if (hasInlineValue)
                return value;
            if (i + 1 >= argc)
                throw std::invalid_argument(std::string(arg) + ": value missing");
            return argv[++i];
        };
        // Flags call this so that "--help=no" is an error instead of being read as a plain --help.
        auto noValue = [&]() {
            if (hasInlineValue)
                throw std::invalid_argument(std::string(arg) + " takes no value");
        };

        if (arg == "--help" || arg == "-h") {
            noValue();
            options.help = true;
        } else if (arg == "--link") {
            // An empty string is also the default of an unset linkPath, so an explicit empty path
            // is refused rather than taken for no option.
            options.linkPath = takeValue();
            if (options.linkPath.empty())
                throw std::invalid_argument("--link: empty path");
        } else if (arg == "--log") {
            options.logPath = takeValue();
            if (options.logPath.empty())
                throw std::invalid_argument("--log: empty path");
        } else if (arg == "--exit-on-stdin-eof") {
            noValue();
            options.exitOnStdinEof = true;
        } else if (arg == "--line-end") {
            // The setting is stored as the characters to send, not as the name. The names are
            // matched exactly, so "CR" is refused.
            const std::string_view end = takeValue();
            if (end == "cr")
                options.lineEnd = "\r";
            else if (end == "lf")
                options.lineEnd = "\n";
            else if (end == "crlf")
                options.lineEnd = "\r\n";
            else
                throw std::invalid_argument("--line-end: expected cr, lf or crlf");
        } else if (arg == "--temp") {
            // Kept as text without a number check, so the digits stay as typed. Being optional, it
            // also records that the option was given, which the conflict checks after the loop
            // need.
            options.temperature = std::string(takeValue());
        } else if (arg == "--cj-temp") {
            options.coldJunctionTemperature = std::string(takeValue());
        } else if (arg == "--result0") {
            // Escapes are decoded once, here, so the stored payload holds the real bytes and a bad
            // escape fails the parse rather than a later reply.
            options.result0 = decodeOrThrow(takeValue(), arg);
        } else if (arg == "--cal-delay") {
            options.calibrationDelayMs = parseMilliseconds(takeValue(), arg);
        } else if (arg == "--delay") {
            const std::string_view text = takeValue();
            // Two forms share this option: "100" sets delayMs, the delay for all replies, while
            // "$8=100" adds a rule with the pattern "$8" and 100 ms.
            const auto equals = text.find('=');
            if (equals == std::string_view::npos) {
                options.delayMs = parseMilliseconds(text, arg);
            } else {
                // The members of a braced list are evaluated from left to right, so an empty
                // command is reported before a bad delay.
                options.delays.push_back({requirePattern(text.substr(0, equals), arg),
                                          parseMilliseconds(text.substr(equals + 1), arg)});
            }
        } else if (arg == "--drift") {
            // The digit check and the upper limit are borrowed, but the number counts seconds. A 0
            // passes there and is turned away here, since driftPeriodS is 0 when no period was
            // asked for.
            const int seconds = parseMilliseconds(takeValue(), arg);
            if (seconds < 1)
                throw std::invalid_argument("--drift: the period is at least 1 second");
            options.driftPeriodS = seconds;
        } else if (arg == "--input-file") {
            // Only the path is stored; the file is not opened during the parse, so a missing one
            // raises no error here.
            options.inputFile = std::string(takeValue());
            if (options.inputFile->empty())
                throw std::invalid_argument("--input-file: empty path");
        } else if (arg == "--noise") {
            // noise is optional, so "--noise 0" is stored as a spread of 0 and differs from
            // leaving the option out, which keeps the transducer's own default.
            const double spread = parseNumber(takeValue(), arg);
            if (spread < 0.0)
                throw std::invalid_argument("--noise: a spread is not negative");
            options.noise = spread;
        } else if (arg == "--input-error") {
            const std::string_view text = takeValue();
            // Both numbers are required. With "0.5,0.01" a temperature of 100 becomes 0.5 + 1.01 x
            // 100 = 101.5. A second comma would land in the text of the gain and fail in
            // parseNumber.
            const auto comma = text.find(',');
            if (comma == std::string_view::npos)
                throw std::invalid_argument("--input-error: expected A,B");
            options.inputOffset = parseNumber(text.substr(0, comma), arg);
            options.inputGain = parseNumber(text.substr(comma + 1), arg);
        } else if (arg == "--jitter") {
            options.jitterMs = parseMilliseconds(takeValue(), arg);
        } else if (arg == "--split") {
            const std::string_view text = takeValue();
            // What follows the last colon is the gap before the second write: "$0:50" gives 50 ms.
            // The 30 used without a colon is also stated in the usage text, so the two have to
            // change together.
            const auto colon = text.rfind(':');
            if (colon == std::string_view::npos)
                options.splits.push_back({requirePattern(text, arg), 30});
            else
                options.splits.push_back({requirePattern(text.substr(0, colon), arg),
                                          parseMilliseconds(text.substr(colon + 1), arg)});
        } else if (arg == "--unterminated") {
            options.unterminated.push_back(requirePattern(takeValue(), arg));
        } else if (arg == "--stray") {
            const std::string_view text = takeValue();
            // Splitting at the first "=" lets TEXT contain further ones.
            const auto equals = text.find('=');
            if (equals == std::string_view::npos)
                throw std::invalid_argument("--stray: expected CMD=TEXT");
            options.strays.push_back({requirePattern(text.substr(0, equals), arg),
                                      decodeOrThrow(text.substr(equals + 1), arg)});
        } else if (arg == "--calibrator-link" || arg == "--meter-link") {
            // One branch serves both instruments. It has to be a reference into options, since a
            // value stored in a copy would be lost.
            InstrumentOptions &instrument =
                    arg == "--meter-link" ? options.meter : options.calibrator;
            instrument.linkPath = takeValue();
            if (instrument.linkPath.empty())
                throw std::invalid_argument(std::string(arg) + ": empty path");
        } else if (arg == "--calibrator-tcp" || arg == "--meter-tcp") {
            InstrumentOptions &instrument =
                    arg == "--meter-tcp" ? options.meter : options.calibrator;
            // tcpPort is an optional, so port 0 still counts as given and enables the instrument.
            instrument.tcpPort = parsePort(takeValue(), arg);
        } else if (arg == "--calibrator-fault" || arg == "--meter-fault") {
            InstrumentOptions &instrument =
                    arg == "--meter-fault" ? options.meter : options.calibrator;
            // Merges into the faults already set for this instrument, which makes the option
            // repeatable. Whether the instrument exists is checked after the loop, as its link or
            // port may come later on the line.
            parseInstrumentFaults(takeValue(), instrument.faults, arg);
        } else if (arg == "--output-error") {
            const std::string_view text = takeValue();
            // Z counts raw output codes and G is a fraction: "12,0.01" means 12 codes of zero
            // offset and 1 % of gain.
            const auto comma = text.find(',');
            if (comma == std::string_view::npos)
                throw std::invalid_argument("--output-error: expected Z,G");
            options.outputZeroCodes = parseNumber(text.substr(0, comma), arg);
            options.outputGain = parseNumber(text.substr(comma + 1), arg);
        } else if (arg == "--no-reply") {
            // Each use appends a rule, so the list keeps the order of the command line and may
            // hold several rules for the same command.
            options.noReply.push_back(parseFaultRule(takeValue(), arg));
        } else if (arg == "--refuse") {
            options.refuse.push_back(parseFaultRule(takeValue(), arg));
        } else if (arg == "--forget") {
            options.forget.push_back(parseFaultRule(takeValue(), arg));
        } else if (arg == "--garbage") {
            // This option takes a bare command without a count; a suffix such as ":2" would be
            // kept as part of the pattern.
            options.garbage.push_back(requirePattern(takeValue(), arg));
        } else if (arg == "--long-reply") {
            options.longReply.push_back(requirePattern(takeValue(), arg));
        } else if (arg == "--reply") {
            const std::string_view text = takeValue();
            // The payload is stored without the leading "!" and the line end, as both are added
            // when the reply is built.
            const auto equals = text.find('=');
            if (equals == std::string_view::npos)
                throw std::invalid_argument("--reply: expected CMD=TEXT");
            options.replies.push_back({requirePattern(text.substr(0, equals), arg),
                                       decodeOrThrow(text.substr(equals + 1), arg)});
        } else {
            // Words that are no option at all end up here too, since the program takes no
            // positional arguments.
            throw std::invalid_argument("unknown option: " + std::string(arg));
        }
    }
    // This check and those below need the complete set of options. Inside the loop they would see
    // only what had been typed so far.
    if (options.inputFile && options.temperature)
        throw std::invalid_argument("--input-file takes the place of --temp: give one of them");
    // tcpPort is tested for being set, not for its value, so "--meter-tcp 0" next to --meter-link
    // is refused as well.
    for (const auto *instrument : {&options.calibrator, &options.meter}) {
        if (!instrument->linkPath.empty() && instrument->tcpPort)
            throw std::invalid_argument("an instrument is on a pty link or a TCP port, not both");
    }
    // A fault for an instrument that is not there would test nothing.
    if (options.calibrator.faults.faulty() && !options.calibrator.enabled())
        throw std::invalid_argument("--calibrator-fault needs --calibrator-link or --calibrator-tcp");
    if (options.meter.faults.faulty() && !options.meter.enabled())
        throw std::invalid_argument("--meter-fault needs --meter-link or --meter-tcp");
    // With a calibrator #0 follows from its source, so a fixed temperature or a file would compete
    // with it. --noise and --input-error stay allowed because they act on top of that value.
    if (options.calibrator.enabled() && (options.inputFile || options.temperature))
        throw std::invalid_argument(
                "the calibrator drives the input: leave out --input-file and --temp");
    // Two unset paths are equal too, so the calibrator's must be known to be set before the
    // comparison means anything.
    if (!options.calibrator.linkPath.empty() &&
        options.calibrator.linkPath == options.meter.linkPath)
        throw std::invalid_argument("the calibrator and the meter need links of their own");
    return options;
}

// The text is a raw string literal, so backslashes, quotes and line breaks are printed just as
// they stand. It ends at the first closing parenthesis directly followed by a quote, so that pair
// must not occur inside the text. The pointer refers to static storage and must not be freed.
const char *simUsage() {
    return R"(Usage: vilan8-sim [options]

Plays the Vilan-8 transducer on a pseudo-terminal. Prints the slave device
path as the first line of stdout, then answers each command (text up to LF,
one CR before the LF stripped) with "!" + payload + line end, or "?" + line
end when the command is unknown or its parameter is malformed. Runs until
SIGTERM or SIGINT (exit 0).

Commands: $7HH/$8 range code 00..28, $9/#8 cold-junction correction -9..9,
$G/#9 break level as a fraction 0..1.2, ~D/~C compensation 0..2,
$L/$H working minimum and $N/$M working maximum -200..1800, $K/#K output
type 0..2, #0 measured and #4 cold-junction temperature, $F factory reset,
$1..$4 calibrations, $0 result of the last calibration or reset,
$AHHH raw output code, $B end of output calibration, $C coefficient in
exponent form (4.09600E+03), $D integer offset.

Options:
  --link PATH            also create the symlink PATH -> slave (removed on exit)
  --log FILE             log to FILE instead of stderr
  --line-end cr|lf|crlf  line end of replies (default cr)
  --exit-on-stdin-eof    exit when stdin reaches end of file
  --temp VALUE           reply to #0 with VALUE as given (default 23.4 +- 0.3)
  --cj-temp VALUE        reply to #4 with VALUE as given (default 21.7 +- 0.2)
  --drift SECONDS        the default temperatures drift: a slow wave of that
                         period (+-5 and +-1 degrees), under the noise
  --input-file FILE      reply to #0 with the temperature in FILE, read at
                         every #0 (a number with a point: the reference
                         applied); takes the place of --temp and of the
                         drift of #0; no noise unless --noise; a file that
                         cannot be read or holds no number refuses #0
  --noise D              #0 varies by +-D around its value (default 0.3;
                         none with --input-file)
  --input-error A,B      #0 answers A + (1 + B) x T for a temperature T: an
                         input zero calibration ($1) takes A away, a gain
                         calibration ($2) takes B away
  --result0 TEXT         payload of the reply to $0 (default 00); escapes allowed
  --cal-delay MS         answer $1..$4 only after MS milliseconds (default 0)
  --help, -h             this text

Bench instruments (in the same process, driving the transducer above):
  --calibrator-link PATH a simulated Fluke 5522A calibrator on a pty linked
                         at PATH (removed on exit)
  --calibrator-tcp PORT  or on 127.0.0.1:PORT; 0 picks a free port, printed
                         as "calibrator-tcp PORT" after the device line
  --meter-link PATH      a simulated SCPI multimeter on a pty linked at PATH
  --meter-tcp PORT       or on 127.0.0.1:PORT ("meter-tcp PORT" printed)
  --calibrator-fault F[,F...], --meter-fault F[,F...] (repeatable):
                         refuse (settings are not carried out, an error goes
                         in the queue; STBY is always carried out),
                         refuse=HEADER (only that command), silent (no reply,
                         nothing carried out), slow-opc (*OPC? answers after
                         8 s), terminal (echoes each line, then the reply and
                         a prompt "5522A>"), drift (the source rises by
                         0.5 degC, or 0.02 mV, over 2 s from 1 s after
                         settling; the meter's reading by 0.5 %),
                         garbage (every reply is noise), identity=MAKER,MODEL,SERIAL
  --output-error Z,G     the analog output stage's error: Z raw codes of zero
                         offset and relative gain G, until the output
                         calibration ($C, $D) makes up for them
  With a calibrator, #0 is what the transducer makes of the voltage at its
  input: the source's thermocouple EMF (IEC 60584 reference functions),
  less that of the cold end, plus the transducer's own cold-junction EMF
  when its compensation is on, turned back into a temperature of its
  configured type; then --input-error and --noise. In standby the input is
  open and #0 answers 9999.0. $1 and $2 take what is at the input as 0 mV
  and as the range's calibration voltage. The meter reads the analog
  output: working range onto the codes by the output calibration, FS/4096
  per code (10 V, 5 mA or 20 mA); the break level for an open input.

Faults (repeatable; quote CMD in the shell):
  --no-reply CMD[:N]     never answer CMD, or only not the first N times;
                         CMD@K (here and below): only the K-th time
  --refuse CMD[:N]       answer CMD with "?", always or the first N times
  --forget CMD[:N]       acknowledge CMD with "!" but do not carry it out,
                         always or the first N times (a write that is lost)
  --delay MS             delay every reply by MS milliseconds
  --delay CMD=MS         delay replies to CMD only (overrides --delay MS)
  --jitter MS            delay every reply by a further random 0..MS ms
  --split CMD[:MS]       send the reply to CMD in two writes, the second
                         MS ms later (default 30)
  --unterminated CMD     send the reply to CMD without its line end
  --stray CMD=TEXT       right after the reply to CMD send TEXT too (escapes
                         allowed), as noise on the line between commands
  --garbage CMD          answer CMD with "!x?#garbage"
  --long-reply CMD       answer CMD with 40 bytes beginning with "!"
  --reply CMD=TEXT       answer CMD with "!" + TEXT; TEXT may hold \r \n \0 \xHH \\

Matching of CMD: CMD matches a command equal to it. A write command (one of
$7 $9 $G ~ $L $N $K $A $C $D followed by its parameter) is also matched by
any CMD that begins it and is at least as long as its name: "$A" matches
"$A0CD" and "$ACCD", "$A0" matches "$A0CD" only, "~" matches "~1".
Bare commands match only themselves: "~" does not match "~C" and "$8"
does not match "$80". When several faults match, the first of no-reply,
refuse, forget, garbage, long-reply, reply applies; a faulted command is not carried
out (a refused or garbled write stores nothing). Delayed replies are sent in the
order they fall due, so a reply that is not delayed can overtake one that is.

Log: one line per event, "HH:MM:SS.mmm RX "<bytes>"" for every command
received (with its line end) and "HH:MM:SS.mmm TX "<bytes>"" for every reply
sent, with \r, \n, \\, \" and \xHH escapes; also NOREPLY and DROP lines.
The instruments' lines carry their name before the tag: "calibrator RX",
"meter TX".
)";
}
