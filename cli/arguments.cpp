/*
 * Turns the words of the command line into one CommandLine request, or into a UsageError whose
 * Russian text names the option at fault. parseArguments() hands an empty request to parse(),
 * which declares the options, picks the command with chooseCommand(), refuses options of other
 * commands, and then fills the fields shared by several commands. check, calibrate, records and
 * standards each have a parser of their own that fills its part of the same request. The order
 * matters: these parsers read ports, pacing, gap and, for records, the serial number that parse()
 * has stored before calling them. The first fault ends the work, and an empty optional means that
 * nothing was wrong.
 */
#include "cli/arguments.h"

#include "check/standardsregister.h"
#include "journal/recordevent.h"
#include "journal/recordsaddress.h"
#include "platform/escapes.h"
#include "platform/hookcommand.h"
#include "platform/numbers.h"
#include "platform/portname.h"
#include "platform/wholefile.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {

// The options of every command or of several: those that take a value,
// then the switches.
const QStringList kValueOptions{"port",    "settings", "log",   "watch", "gap",
                                "records", "kind",     "since", "until", "verify-file"};
// A name added here must also go into the refusal list in parse() and into the allowed lists of
// its commands; without the first, every command accepts it silently. --fast is left out of that
// list, so it passes with any command.
const QStringList kSwitches{"json", "verify", "yes",     "fast",
                            "csv",  "sync",   "migrate", "version", "auto"};
// The check's options that take a value (its switch: --output); --serial is
// also the records' and the unit's.
const QStringList kCheckValues{"serial",      "phase",      "points",
                               "tolerance",   "samples",    "reference-hook",
                               "output-hook", "settle",     "hook-timeout",
                               "pdf",         "operator",   "reference",
                               "conditions",  "check",      "standard",
                               "customer",    "method",     "ambient",
                               "humidity",    "authorised", "conditions-reason",
                               "rule",        "adjust"};

// The standards command's options, all with a value; its --serial is the
// standard's.
const QStringList kStandardValues{"name",        "type",       "certificate",
                                  "valid-until", "u-constant", "u-per-degree",
                                  "meter-u",     "meter-unit", "replaces",
                                  "maker",       "model",      "instrument-serial"};

// Wraps a message in the optional that the parsers return, so a fault is reported and left in one
// return statement.
std::optional<UsageError> failure(const QString &message) {
    return UsageError{message};
}

// "0.5%" (of the span) or "2C".
std::optional<AccuracyCheck::Tolerance> toleranceFrom(const QString &text) {
    // The unit is required: a bare "0.5" gives nothing, since it could be either a percentage or
    // degrees. Only the Latin letter C is taken, in either case.
    AccuracyCheck::Tolerance tolerance;
    QString number = text.trimmed();
    if (number.endsWith(QLatin1Char('%')))
        tolerance.unit = AccuracyCheck::ToleranceUnit::PercentOfSpan;
    else if (number.endsWith(QLatin1Char('C')) || number.endsWith(QLatin1Char('c')))
        tolerance.unit = AccuracyCheck::ToleranceUnit::Degrees;
    else
        return std::nullopt;
    // The last character is known to be the unit by now, so "0.5%" becomes "0.5" and "2C" becomes
    // "2" before the conversion.
    number.chop(1);
    const auto value = tryStrToFloat(number, QLatin1Char('.'));
    // Zero and negative tolerances end here; other limits, which depend on the unit as well, are
    // left to toleranceProblem() in parseCheck().
    if (!value || *value <= 0)
        return std::nullopt;
    tolerance.value = *value;
    return tolerance;
}

// Both bounds belong to the range: with 0 and 3600, "0" and "3600" are taken and "3600.5" is not.
// The caller writes the message, as only it knows the option's name.
std::optional<double> secondsFrom(const QString &text, double low, double high) {
    const auto value = tryStrToFloat(text, QLatin1Char('.'));
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return value;
}

// The command's name: which request it fills and the options that belong
// to it.
std::optional<UsageError> chooseCommand(const QString &command, CommandLine &request,
                                        QStringList *allowed, int *positional) {
    *positional = 1;
    // positional counts the command's own word too: 1 for "read", 2 for "write file", 3 for
    // "standards retire id". It is an upper limit only; a missing argument is noticed later, by
    // parse() or by the command's parser.
    if (command == QLatin1String("read")) {
        // The four commands to the unit set only unit.command and leave request.command as it was.
        // parse() recognises them by Command::Unit, so that must be the value a new CommandLine
        // starts with.
        request.unit.command = Request::Command::Read;
        *allowed = {QStringLiteral("json")};
    } else if (command == QLatin1String("write")) {
        request.unit.command = Request::Command::Write;
        *allowed = {QStringLiteral("verify")};
        *positional = 2;
    } else if (command == QLatin1String("temperature")) {
        request.unit.command = Request::Command::Temperature;
        *allowed = {QStringLiteral("watch")};
    } else if (command == QLatin1String("reset")) {
        request.unit.command = Request::Command::Reset;
        *allowed = {QStringLiteral("yes")};
    } else if (command == QLatin1String("check")) {
        // kCheckValues holds only options with a value, so the check's switches are added one by
        // one. --phase is in that list and is allowed again for calibrate, which reads other words
        // from it.
        request.command = CommandLine::Command::Check;
        *allowed = kCheckValues + QStringList{QStringLiteral("output"), QStringLiteral("json"),
                                              QStringLiteral("auto"), QStringLiteral("yes")};
    } else if (command == QLatin1String("records")) {
        request.command = CommandLine::Command::Records;
        *allowed = {
                QStringLiteral("json"),   QStringLiteral("csv"),         QStringLiteral("kind"),
                QStringLiteral("since"),  QStringLiteral("until"),       QStringLiteral("sync"),
                QStringLiteral("verify"), QStringLiteral("verify-file"), QStringLiteral("migrate")};
    } else if (command == QLatin1String("calibrate")) {
        // The second word is what to calibrate: input, cold-junction or output. parseCalibrate()
        // reads it from the arguments, not from an option.
        request.command = CommandLine::Command::Calibrate;
        *allowed = {QStringLiteral("phase"), QStringLiteral("yes")};
        *positional = 2;
    } else if (command == QLatin1String("standards")) {
        // Three words is the longest form, used by retire with its id. list and add take two, so
        // parseStandards() refuses the third word for them.
        request.command = CommandLine::Command::Standards;
        *allowed = kStandardValues + QStringList{QStringLiteral("json")};
        *positional = 3;
    } else {
        return failure(QStringLiteral("неизвестная команда «%1»").arg(command));
    }
    return std::nullopt;
}

// Fills request.check from the parsed options, leaving a field at its initial value where the
// option is optional and absent. It runs after the ports, pacing and gap are stored in the
// request, and before request.serial is.
std::optional<UsageError> parseCheck(const QCommandLineParser &parser, bool inputIsTerminal,
                                     CommandLine &request) {
    CheckRequest &check = request.check;
    // value() returns the last of several values, so without this test the first of two --points
    // lists would be dropped without a word. Switches are not counted: giving one twice changes
    // nothing.
    for (const QString &name : kCheckValues) {
        if (parser.values(name).size() > 1)
            return failure(QStringLiteral("--%1 указан дважды").arg(name));
    }
    if (request.ports.size() > 1)
        return failure(QStringLiteral("check: проверка ведётся на одном порту за раз "
                                      "(эталон один); укажите один --port"));
    // Read from the parser because request.serial is still empty at this moment. Only emptiness is
    // tested here; parse() puts the same number through serialNumberProblem() after this function
    // returns.
    check.header.serialNumber = parser.value(QStringLiteral("serial")).trimmed();
    if (check.header.serialNumber.isEmpty())
        return failure(QStringLiteral("check: не указан заводской номер (--serial)"));
    check.header.verifier = parser.value(QStringLiteral("operator"));
    check.header.reference = parser.value(QStringLiteral("reference"));
    check.header.conditions = parser.value(QStringLiteral("conditions"));
    check.header.customer = parser.value(QStringLiteral("customer")).trimmed();
    check.header.procedure = parser.value(QStringLiteral("method")).trimmed();
    check.header.conditionsReason = parser.value(QStringLiteral("conditions-reason")).trimmed();
    // Each option is paired with the header field it fills. A missing option leaves its field
    // untouched, so a reading that was not given is not mistaken for one of zero.
    for (const auto &[name, field] :
         {std::pair{QStringLiteral("ambient"), &check.header.ambient},
          std::pair{QStringLiteral("humidity"), &check.header.humidity}}) {
        if (!parser.isSet(name))
            continue;
        const auto value = tryStrToFloat(parser.value(name), QLatin1Char('.'));
        if (!value)
            return failure(QStringLiteral("--%1: «%2» - не число (десятичный разделитель - точка)")
                                   .arg(name, parser.value(name)));
        *field = *value;
    }
    // Called once the texts and both numbers are in the header, since it is given the header as a
    // whole. Moving it above the loop would let ambient and humidity through unseen.
    if (const auto problem = AccuracyCheck::conditionsProblem(check.header, {-1000, 1000, 0, 100}))
        return failure(QStringLiteral("check: ") + *problem);
    check.standardId = parser.value(QStringLiteral("standard")).trimmed();
    // isSet() tells an option given with an empty or blank value from one left out: the first is
    // an error, the second means a check with no standard named.
    if (parser.isSet(QStringLiteral("standard")) && check.standardId.isEmpty())
        return failure(QStringLiteral("--standard: не указан эталон (его id в реестре: "
                                      "vilan8-cli standards list)"));
    if (parser.isSet(QStringLiteral("authorised"))) {
        QString why;
        // The reason for a refusal comes back through why, and is put after the option's name in
        // the message.
        check.authorisation = AccuracyCheck::authorisationFromText(
                parser.value(QStringLiteral("authorised")), &why);
        if (!check.authorisation)
            return failure(QStringLiteral("--authorised: ") + why);
    }
    const QString phase = parser.value(QStringLiteral("phase"));
    // "left" is the only word that changes the phase. "found", an empty value and no option at all
    // keep the phase the request began with.
    if (phase == QLatin1String("left"))
        check.phase = AccuracyCheck::Phase::AsLeft;
    else if (!phase.isEmpty() && phase != QLatin1String("found"))
        return failure(QStringLiteral("--phase: «%1» - ожидается found или left").arg(phase));
    if (parser.isSet(QStringLiteral("points"))) {
        QList<double> references;
        // The comma separates points, so decimals need a dot: "0,100.5,200" is three points, while
        // "0,5" is two, 0 and 5, and not one half.
        const QStringList items = parser.value(QStringLiteral("points")).split(QLatin1Char(','));
        for (const QString &item : items) {
            const auto value = tryStrToFloat(item, QLatin1Char('.'));
            if (!value)
                return failure(QStringLiteral("--points: «%1» - не число (десятичный "
                                              "разделитель - точка)")
                                       .arg(item));
            references.append(*value);
        }
        // The count is judged before repetition. The problem's text starts with a capital as a
        // sentence of its own, so its first letter is lowered to follow the option's name; this
        // relies on a problem never being an empty string.
        if (const auto problem = AccuracyCheck::pointCountProblem(references.size()))
            return failure(QStringLiteral("--points: ") + problem->at(0).toLower() +
                           problem->mid(1));
        if (const auto repeated = AccuracyCheck::repeatedPoint(references, QLatin1Char('.')))
            return failure(QStringLiteral("check: ") + *repeated);
        // The request's own list is replaced only after all the tests, and only when --points was
        // given; otherwise the points it began with stay.
        check.references = references;
    }
    if (parser.isSet(QStringLiteral("tolerance"))) {
        const auto tolerance = toleranceFrom(parser.value(QStringLiteral("tolerance")));
        if (!tolerance)
            return failure(QStringLiteral("--tolerance: «%1» - ожидается число с точкой "
                                          "и % или C: 0.5%, 2C")
                                   .arg(parser.value(QStringLiteral("tolerance"))));
        // The text was readable, but the value may still be out of bounds for its unit. Keeping
        // the two tests apart lets the message say which of the two went wrong.
        if (const auto problem = AccuracyCheck::toleranceProblem(*tolerance))
            return failure(QStringLiteral("--tolerance: «%1» - %2")
                                   .arg(parser.value(QStringLiteral("tolerance")),
                                        problem->at(0).toLower() + problem->mid(1)));
        check.tolerance = *tolerance;
    }
    if (parser.isSet(QStringLiteral("samples"))) {
        const auto samples = tryStrToInt(parser.value(QStringLiteral("samples")));
        // Text that is not a whole number, zero, negative numbers and anything above MaxSamples
        // get the same message, which states the range with both ends included.
        if (!samples || *samples < 1 || *samples > AccuracyCheck::MaxSamples)
            return failure(QStringLiteral("--samples: «%1» - ожидается число от 1 до %2")
                                   .arg(parser.value(QStringLiteral("samples")))
                                   .arg(AccuracyCheck::MaxSamples));
        check.samples = *samples;
    }
    if (parser.isSet(QStringLiteral("rule"))) {
        const auto rule = AccuracyCheck::ruleFromKey(parser.value(QStringLiteral("rule")));
        if (!rule)
            return failure(QStringLiteral("--rule: «%1» - ожидается simple или guarded")
                                   .arg(parser.value(QStringLiteral("rule"))));
        check.rule = *rule;
    }
    // Set before the hooks are looked at, since both the --output-hook test and the test for an
    // unattended run depend on it.
    check.output = parser.isSet(QStringLiteral("output"));
    for (const QString &name : {QStringLiteral("reference-hook"), QStringLiteral("output-hook")}) {
        if (!parser.isSet(name))
            continue;
        // The command is split only to find a fault in it now and not in the middle of a check.
        // The parts are dropped, and the text as typed is what goes into the request below.
        const HookCommand::Split split = HookCommand::split(parser.value(name));
        if (!split.error.isEmpty())
            return failure(QStringLiteral("--%1: %2").arg(name, split.error));
    }
    check.referenceHook = parser.value(QStringLiteral("reference-hook"));
    check.outputHook = parser.value(QStringLiteral("output-hook"));
    // A hook for the output would never be called when the output is not checked, so the
    // combination is refused and not ignored.
    if (!check.outputHook.isEmpty() && !check.output)
        return failure(QStringLiteral("--output-hook без --output: выход не проверяется"));
    if (parser.isSet(QStringLiteral("settle"))) {
        const auto settle = secondsFrom(parser.value(QStringLiteral("settle")), 0, 3600);
        if (!settle)
            return failure(QStringLiteral("--settle: «%1» - не число секунд от 0 до 3600")
                                   .arg(parser.value(QStringLiteral("settle"))));
        // Whole milliseconds, cut and not rounded: 1.5 becomes 1500. The upper bound of 3600 s
        // gives 3600000, well within an int; a wider range would have to be checked against that
        // limit.
        check.settleMs = int(*settle * 1000);
    }
    if (parser.isSet(QStringLiteral("hook-timeout"))) {
        // The lower bound is one millisecond and not zero, unlike --settle, for which zero is a
        // valid value.
        const auto timeout =
                secondsFrom(parser.value(QStringLiteral("hook-timeout")), 0.001, 86400);
        if (!timeout)
            return failure(QStringLiteral("--hook-timeout: «%1» - не число секунд от 0 до 86400")
                                   .arg(parser.value(QStringLiteral("hook-timeout"))));
        // The product is cut to an integer, and qMax keeps it at 1 or more should a value at the
        // lower bound come out just below a whole millisecond. The largest, 86400 s, is 86400000
        // ms and fits an int.
        check.hookTimeoutMs = qMax(1, int(*timeout * 1000));
    }
    // These three are set before the tests below, which use them to decide whether the options
    // agree and whether anybody is there to answer.
    check.autoSequence = parser.isSet(QStringLiteral("auto"));
    check.yes = parser.isSet(QStringLiteral("yes"));
    check.terminal = inputIsTerminal;
    if (parser.isSet(QStringLiteral("adjust"))) {
        const QString adjust = parser.value(QStringLiteral("adjust"));
        // A single table never adjusts anything, so --adjust means something only with --auto.
        // This is tested before the word itself, so a wrong word without --auto is reported as the
        // missing --auto.
        if (!check.autoSequence)
            return failure(QStringLiteral("--adjust без --auto: регулирует только вся "
                                          "последовательность"));
        if (adjust == QLatin1String("on-fail"))
            check.adjust = AutoCheck::Adjust::OnFail;
        else if (adjust == QLatin1String("always"))
            check.adjust = AutoCheck::Adjust::Always;
        else if (adjust == QLatin1String("never"))
            check.adjust = AutoCheck::Adjust::Never;
        else
            return failure(QStringLiteral("--adjust: «%1» - не on-fail, always или never")
                                   .arg(adjust));
    }
    if (check.autoSequence) {
        // The sequence makes the tables before and after adjustment itself, so neither a phase nor
        // an earlier check to continue can be chosen from outside.
        if (parser.isSet(QStringLiteral("phase")) || parser.isSet(QStringLiteral("check")))
            return failure(QStringLiteral("--auto проводит обе таблицы одной проверки: без "
                                          "--phase и --check"));
        if (!check.referenceHook.isEmpty())
            return failure(QStringLiteral("--auto: эталон задаёт калибратор ([Calibrator] в "
                                          "файле настроек), не --reference-hook"));
    }
    // The engineer answers at the terminal for whatever no hook does; with
    // --yes the bench's calibrator and meter are to do it (the run says so
    // when the settings file names none).
    if (check.autoSequence && !inputIsTerminal && !check.yes)
        return failure(QStringLiteral(
                "check --auto: стандартный ввод - не терминал, подтвердить перестановку проводов "
                "некому; когда она не нужна или делается сама, укажите --yes"));
    // The readings asked of a person are the reference always and the output with --output. So
    // --output with only --reference-hook still needs a terminal or --yes, while without --output
    // that one hook is enough. After the test above, this one can fail only for a check without
    // --auto.
    if ((check.referenceHook.isEmpty() || (check.output && check.outputHook.isEmpty())) &&
        !inputIsTerminal && !check.yes)
        return failure(QStringLiteral(
                "check: стандартный ввод - не терминал, отвечать некому; без оператора "
                "укажите --reference-hook (и --output-hook с --output)"));
    check.pdf = parser.value(QStringLiteral("pdf"));
    if (parser.isSet(QStringLiteral("pdf"))) {
        // Looked at before the check, which would otherwise run to its end
        // for a protocol that cannot be written.
        const QFileInfo pdf(check.pdf);
        // absolutePath() gives the current folder for a bare name such as "a.pdf", so the folder
        // tests below also work for relative paths.
        const QFileInfo folder(pdf.absolutePath());
        // Something that exists but is neither a file nor a folder is a device or a pipe. An
        // ordinary file that already exists passes all of these tests.
        if (!check.pdf.isEmpty() && pdf.exists() && !pdf.isFile() && !pdf.isDir())
            return failure(QStringLiteral("--pdf: %1 - это устройство или канал, а не файл")
                                   .arg(check.pdf));
        if (check.pdf.isEmpty())
            return failure(QStringLiteral("--pdf: не указан файл протокола"));
        if (pdf.isDir())
            return failure(QStringLiteral("--pdf: %1 - это папка, а не файл").arg(check.pdf));
        // The folder is not created on the way: it must exist already, and the message names it in
        // full so that a mistyped relative path can be seen.
        if (!folder.isDir())
            return failure(QStringLiteral("--pdf: файл %1 не создать: папки %2 нет")
                                   .arg(check.pdf, folder.filePath()));
        // Either answer can refuse the folder. canMakeFileIn() is asked only when isWritable() has
        // agreed, as || stops at the first failure.
        if (!folder.isWritable() || !canMakeFileIn(folder.filePath()))
            return failure(QStringLiteral("--pdf: файл %1 не создать: папка %2 "
                                          "недоступна для записи")
                                   .arg(check.pdf, folder.filePath()));
    }
    if (parser.isSet(QStringLiteral("check"))) {
        // fromString() gives a null id for text that is no UUID, so one isNull() covers an empty
        // value, a mistyped one and an id of all zeros.
        check.checkId = QUuid::fromString(parser.value(QStringLiteral("check")).trimmed());
        if (check.checkId.isNull())
            return failure(QStringLiteral("--check: «%1» - не номер проверки (её id, как его "
                                          "выводит таблица до регулировки)")
                                   .arg(parser.value(QStringLiteral("check"))));
        // The phase was settled further up, so this compares the final value. A check is continued
        // by its second table only, hence --check with --phase found is refused.
        if (check.phase != AccuracyCheck::Phase::AsLeft)
            return failure(QStringLiteral("--check: продолжить проверку можно только таблицей "
                                          "после регулировки (--phase left)"));
    }
    // What a second table must take as the first one had it.
    for (const char *name :
         {"operator", "reference", "conditions", "points", "tolerance", "samples", "output",
          "standard", "customer", "method", "ambient", "humidity", "conditions-reason", "rule"})
        if (parser.isSet(QLatin1String(name)))
            check.given.append(QLatin1String(name));
    // JSON is not put in the list of given options above: it changes how the result is printed and
    // not what is measured, so two tables of one check may differ in it.
    check.json = parser.isSet(QStringLiteral("json"));
    // Copied from the unit's request, where parse() puts --fast and --gap for every command.
    // Calling this function before those options are read would give the check the initial values.
    check.pacing = request.unit.pacing;
    check.quietGapMs = request.unit.quietGapMs;
    return std::nullopt;
}

// Fills request.calibrate: the target from the second word, the phase from --phase, and the
// consent from --yes. Like parseCheck(), it relies on the ports, pacing and gap being stored
// already.
std::optional<UsageError> parseCalibrate(const QCommandLineParser &parser, const QStringList &args,
                                         bool inputIsTerminal, CommandLine &request) {
    using Target = CalibrationSetup::Target;
    CalibrateRequest &calibrate = request.calibrate;
    if (request.ports.size() > 1)
        return failure(QStringLiteral("calibrate: калибровка ведётся на одном порту за раз; "
                                      "укажите один --port"));
    // value(1) gives an empty string when there is no second word, where at(1) would be out of
    // range. The empty string then selects the message about a missing target.
    const QString target = args.value(1);
    if (target == QLatin1String("input"))
        calibrate.target = Target::Input;
    else if (target == QLatin1String("cold-junction"))
        calibrate.target = Target::ColdJunction;
    else if (target == QLatin1String("output"))
        calibrate.target = Target::Output;
    else
        return failure(target.isEmpty()
                               ? QStringLiteral("calibrate: не указано, что калибровать (input, "
                                                "cold-junction, output)")
                               : QStringLiteral("calibrate: «%1» - ожидается input, "
                                                "cold-junction или output")
                                         .arg(target));
    // The same word serves check and calibrate, but parseCheck() does its own count of repeats, so
    // calibrate needs this one.
    if (parser.values(QStringLiteral("phase")).size() > 1)
        return failure(QStringLiteral("--phase указан дважды"));
    const QString phase = parser.value(QStringLiteral("phase"));
    // The output takes no phase, so calibrate.phase keeps its initial value here and says nothing
    // about the run; look at the target first.
    if (calibrate.target == Target::Output) {
        if (parser.isSet(QStringLiteral("phase")))
            return failure(QStringLiteral("calibrate output: --phase не относится к калибровке "
                                          "выхода (её две точки идут подряд)"));
    } else if (phase == QLatin1String("zero")) {
        calibrate.phase = CalibrationPhase::Zero;
    } else if (phase == QLatin1String("gain")) {
        calibrate.phase = CalibrationPhase::Gain;
    } else {
        // An option left out and one given as an empty string both read as empty. Only the first
        // is told that the phase is missing; the second is told that its value is wrong.
        return failure(phase.isEmpty() && !parser.isSet(QStringLiteral("phase"))
                               ? QStringLiteral("calibrate %1: не указана фаза (--phase zero "
                                                "или --phase gain)")
                                         .arg(target)
                               : QStringLiteral("--phase: «%1» - ожидается zero или gain")
                                         .arg(phase));
    }
    calibrate.yes = parser.isSet(QStringLiteral("yes"));
    // Someone answers that the wiring is in place, or --yes says it is.
    if (!calibrate.yes && !inputIsTerminal)
        return failure(QStringLiteral("calibrate: стандартный ввод - не терминал, подтвердить "
                                      "схему некому; когда схема собрана, укажите --yes"));
    calibrate.pacing = request.unit.pacing;
    calibrate.quietGapMs = request.unit.quietGapMs;
    return std::nullopt;
}

// Fills request.records: the filter, the format and one action. It must run after parse() has
// trimmed and tested --serial, because the filter takes request.serial as it is.
std::optional<UsageError> parseRecords(const QCommandLineParser &parser, CommandLine &request) {
    RecordsRequest &records = request.records;
    if (!request.ports.isEmpty())
        return failure(QStringLiteral("--port не относится к команде records"));
    records.filter.serial = request.serial;
    if (parser.isSet(QStringLiteral("kind"))) {
        records.filter.kind = parser.value(QStringLiteral("kind"));
        // The kind must match an entry of RecordKind::all() exactly, and the message lists them
        // all. A mistyped kind would otherwise give an empty listing that looks like a true
        // answer.
        if (!RecordKind::all().contains(records.filter.kind))
            return failure(QStringLiteral("--kind: «%1» - не вид события (%2)")
                                   .arg(records.filter.kind,
                                        RecordKind::all().join(QStringLiteral(", "))));
    }
    // The flag does two jobs: it tells parseRecordDate() which end of the day is meant, and below
    // it selects the field that takes the date. Swapping the flags would swap the two ends of the
    // period.
    for (const auto &[name, endOfDay] :
         {std::pair{QStringLiteral("since"), false}, std::pair{QStringLiteral("until"), true}}) {
        if (!parser.isSet(name))
            continue;
        const auto date = parseRecordDate(parser.value(name), endOfDay);
        if (!date)
            return failure(QStringLiteral("--%1: «%2» - не дата (ГГГГ-ММ-ДД или дата и время "
                                          "ISO 8601)")
                                   .arg(name, parser.value(name)));
        (endOfDay ? records.filter.until : records.filter.since) = date;
    }
    const bool csv = parser.isSet(QStringLiteral("csv"));
    const bool json = parser.isSet(QStringLiteral("json"));
    if (csv && json)
        return failure(QStringLiteral("records: --csv и --json вместе не указываются"));
    // With both switches refused just above, the order of the two tests does not matter. Neither
    // switch means plain lines.
    records.format = csv    ? RecordsRequest::Format::Csv
                     : json ? RecordsRequest::Format::Json
                            : RecordsRequest::Format::Lines;
    // One action at a time; only a listing takes conditions and formats.
    const QList<std::pair<QString, RecordsRequest::Action>> actions{
            {QStringLiteral("sync"), RecordsRequest::Action::Sync},
            {QStringLiteral("verify"), RecordsRequest::Action::Verify},
            {QStringLiteral("verify-file"), RecordsRequest::Action::VerifyFile},
            {QStringLiteral("migrate"), RecordsRequest::Action::Migrate}};
    QStringList given;
    // Each action found overwrites the one before it, which does no harm because more than one is
    // refused right after the loop. With none given, the action the request began with stays.
    for (const auto &[name, action] : actions) {
        if (parser.isSet(name)) {
            given.append(QStringLiteral("--") + name);
            records.action = action;
        }
    }
    if (given.size() > 1)
        return failure(QStringLiteral("records: %1 вместе не указываются")
                               .arg(given.join(QStringLiteral(" и "))));
    // --json counts as a format here, so "records --verify --json" is refused though each option
    // belongs to records. A switch added for the listing has to be added to this sum as well.
    const bool conditions = parser.isSet(QStringLiteral("serial")) ||
                            parser.isSet(QStringLiteral("kind")) ||
                            parser.isSet(QStringLiteral("since")) ||
                            parser.isSet(QStringLiteral("until")) || csv || json;
    if (!given.isEmpty() && conditions)
        return failure(
                QStringLiteral("records %1 не принимает условий и форматов").arg(given.first()));
    // The path is tested for emptiness only; whether the file exists is not looked at here.
    if (records.action == RecordsRequest::Action::VerifyFile) {
        records.file = parser.value(QStringLiteral("verify-file"));
        if (records.file.isEmpty())
            return failure(QStringLiteral("--verify-file: не указан файл"));
    }
    return std::nullopt;
}

// Handles list, retire and add, the first two returning early. Here --serial is the standard's own
// number, which is why parse() calls this before it treats --serial as an instrument's.
std::optional<UsageError> parseStandards(const QCommandLineParser &parser, const QStringList &args,
                                         CommandLine &request) {
    StandardsRequest &standards = request.standards;
    if (!request.ports.isEmpty())
        return failure(QStringLiteral("--port не относится к команде standards"));
    // kStandardValues leaves out the serial number because that option is declared with the
    // check's, so it is added by hand in this loop and in the next.
    for (const QString &name : kStandardValues + QStringList{QStringLiteral("serial")}) {
        if (parser.values(name).size() > 1)
            return failure(QStringLiteral("--%1 указан дважды").arg(name));
    }
    const QString action = args.value(1);
    QStringList given;
    for (const QString &name : kStandardValues + QStringList{QStringLiteral("serial")})
        if (parser.isSet(name))
            given.append(name);
    // Neither action takes a field of a standard, so the first one found is named in the message.
    // Of the two, only list can print JSON.
    if (action == QLatin1String("list") || action == QLatin1String("retire")) {
        standards.action = action == QLatin1String("list") ? StandardsRequest::Action::List
                                                           : StandardsRequest::Action::Retire;
        if (!given.isEmpty())
            return failure(QStringLiteral("--%1 не относится к команде standards %2")
                                   .arg(given.first(), action));
        if (parser.isSet(QStringLiteral("json")) &&
            standards.action != StandardsRequest::Action::List)
            return failure(QStringLiteral("--json не относится к команде standards retire"));
        standards.json = parser.isSet(QStringLiteral("json"));
        if (standards.action == StandardsRequest::Action::List) {
            // parse() lets three words through for every standards action, so "standards list x"
            // reaches this point and has to be refused here.
            if (args.size() > 2)
                return failure(
                        QStringLiteral("standards list: лишний аргумент «%1»").arg(args.at(2)));
            return std::nullopt;
        }
        // A missing third word and a blank one both become an empty id and get the same message.
        standards.id = args.value(2).trimmed();
        if (standards.id.isEmpty())
            return failure(QStringLiteral("standards retire: не указан id эталона"));
        return std::nullopt;
    }
    if (action != QLatin1String("add"))
        return failure(action.isEmpty()
                               ? QStringLiteral("standards: не указано действие (list, add, "
                                                "retire)")
                               : QStringLiteral("standards: неизвестное действие «%1» (list, "
                                                "add, retire)")
                                         .arg(action));
    standards.action = StandardsRequest::Action::Add;
    // add has its id chosen elsewhere and takes everything from options, so a third word is most
    // likely a value whose option name was forgotten.
    if (args.size() > 2)
        return failure(QStringLiteral("standards add: лишний аргумент «%1»").arg(args.at(2)));
    if (parser.isSet(QStringLiteral("json")))
        return failure(QStringLiteral("--json не относится к команде standards add"));
    // A version is whole: every field given, as for a new entry.
    for (const char *name :
         {"name", "type", "serial", "certificate", "valid-until", "u-constant", "u-per-degree"})
        if (!parser.isSet(QLatin1String(name)))
            return failure(
                    QStringLiteral("standards add: не указан --%1").arg(QLatin1String(name)));
    // The fields are filled in place. The early returns below may leave them half filled, which
    // does no harm because parseArguments() drops the request on any error.
    ReferenceStandard &s = standards.fields;
    s.name = parser.value(QStringLiteral("name")).trimmed();
    s.type = parser.value(QStringLiteral("type")).trimmed();
    s.serial = parser.value(QStringLiteral("serial")).trimmed();
    s.certificate = parser.value(QStringLiteral("certificate")).trimmed();
    if (s.name.isEmpty())
        return failure(QStringLiteral("--name: пустое название эталона"));
    const QString date = parser.value(QStringLiteral("valid-until"));
    // A date that cannot be read becomes an empty QDate, so the single isValid() covers both an
    // unreadable text and a date that does not exist. The message shows the text as typed, before
    // trimming.
    s.validUntil = ReferenceStandard::dateFrom(date.trimmed()).value_or(QDate());
    if (!s.validUntil.isValid())
        return failure(QStringLiteral("--valid-until: «%1» - не дата (ГГГГ-ММ-ДД)").arg(date));
    const QList<std::pair<QString, double *>> numbers{
            {QStringLiteral("u-constant"), &s.constant},
            {QStringLiteral("u-per-degree"), &s.perDegree},
            {QStringLiteral("meter-u"), &s.meterUncertainty}};
    // The two coefficients of the standard were required above, so only --meter-u can be skipped
    // here. Zero is a valid value for all three.
    for (const auto &[name, field] : numbers) {
        if (!parser.isSet(name))
            continue;
        const auto value = StandardsRegister::numberFrom(parser.value(name));
        if (!value || *value < 0)
            return failure(QStringLiteral("--%1: «%2» - не число или меньше нуля")
                                   .arg(name, parser.value(name)));
        *field = *value;
    }
    const bool meter = parser.isSet(QStringLiteral("meter-u"));
    // Unequal answers mean that one of the pair is missing. What counts is that the option was
    // given, so "--meter-u 0" also needs its unit.
    if (meter != parser.isSet(QStringLiteral("meter-unit")))
        return failure(QStringLiteral("--meter-u и --meter-unit указываются вместе"));
    if (meter) {
        // Latin and Cyrillic spellings are both taken, but one Cyrillic form is stored, so later
        // comparisons have a single spelling to deal with. "ma" becomes "мА", since the Latin
        // milliamps ignore case; volts do not, and "v" is refused.
        const QString unit = parser.value(QStringLiteral("meter-unit")).trimmed();
        if (unit == QLatin1String("V") || unit == QStringLiteral("В"))
            s.meterUnit = QStringLiteral("В");
        else if (unit.compare(QLatin1String("mA"), Qt::CaseInsensitive) == 0 ||
                 unit == QStringLiteral("мА"))
            s.meterUnit = QStringLiteral("мА");
        else
            return failure(QStringLiteral("--meter-unit: «%1» - ожидается V или mA").arg(unit));
    }
    // The instrument as its "*IDN?" names it, for a check to know it.
    const bool maker = parser.isSet(QStringLiteral("maker"));
    const bool model = parser.isSet(QStringLiteral("model"));
    // --instrument-serial alone also comes in here and is then refused: a number without its maker
    // and model names no instrument.
    if (maker || model || parser.isSet(QStringLiteral("instrument-serial"))) {
        if (!maker || !model)
            return failure(QStringLiteral("--maker и --model указываются вместе (как их "
                                          "называет *IDN? прибора)"));
        InstrumentIdentity identity;
        identity.maker = parser.value(QStringLiteral("maker")).trimmed();
        identity.model = parser.value(QStringLiteral("model")).trimmed();
        // Without its own number the instrument takes the standard's, so s.serial must be filled
        // before this. An --instrument-serial given as an empty string stays empty and does not
        // fall back.
        identity.serial = parser.isSet(QStringLiteral("instrument-serial"))
                                  ? parser.value(QStringLiteral("instrument-serial")).trimmed()
                                  : s.serial;
        if (identity.maker.isEmpty() || identity.model.isEmpty())
            return failure(QStringLiteral("--maker, --model: пустое значение"));
        s.identity = identity;
    }
    // The entry is judged as a whole only when all its fields, the meter and the identity are in
    // place; an earlier call would judge an unfinished entry.
    if (const auto problem = s.problem())
        return failure(*problem);
    // Replacing is optional, but an empty id is an error: taken as "replaces nothing", it would
    // add a second entry beside the old one.
    standards.replaces = parser.value(QStringLiteral("replaces")).trimmed();
    if (parser.isSet(QStringLiteral("replaces")) && standards.replaces.isEmpty())
        return failure(QStringLiteral("--replaces: не указан id эталона"));
    return std::nullopt;
}

// Runs the whole reading in a fixed order: options, command, options of other commands, shared
// fields, then the command's own parser. On an error the request may be partly filled and must not
// be used.
std::optional<UsageError> parse(const QStringList &arguments, bool inputIsTerminal,
                                CommandLine &request) {
    QCommandLineParser parser;
    // addOption() refuses a name it already has, so the three lists must not share one. The
    // value's name makes an option take a value; the description stays empty because the help text
    // comes from usageText().
    for (const QString &name : kValueOptions + kCheckValues + kStandardValues)
        parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("value")));
    // --output belongs to the check but takes no value, so it is in neither list of that command
    // and is declared here.
    for (const QString &name : kSwitches + QStringList{QStringLiteral("output")})
        parser.addOption(QCommandLineOption(name));
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    // parse() and not process(), which would print the error and end the program itself. It skips
    // the first item as the program's name, so one is put in front; without it the command's own
    // word would be lost.
    if (!parser.parse(QStringList{QStringLiteral("vilan8-cli")} + arguments))
        return failure(parser.errorText());
    // Help and version are answered before a command is asked for, so "--help" alone works and
    // "read --help" runs nothing. Unknown options are still reported first, as parsing has failed
    // by then.
    if (parser.isSet(QStringLiteral("help"))) {
        request.command = CommandLine::Command::Help;
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        request.command = CommandLine::Command::Version;
        return std::nullopt;
    }

    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return failure(QStringLiteral("не указана команда (read, write, temperature, reset, "
                                      "calibrate, check, records, standards)"));
    // The first word that is no option is the command, wherever it stands: "--json read" and "read
    // --json" are the same.
    const QString command = args.first();
    QStringList allowed;
    int positional = 1;
    if (auto error = chooseCommand(command, request, &allowed, &positional))
        return error;
    // --serial is taken out because it also serves the records and the unit's commands; left in,
    // "read --serial 123" would be refused.
    QStringList checkOnly = kCheckValues;
    checkOnly.removeAll(QStringLiteral("serial"));
    for (const QString &name :
         checkOnly + kStandardValues +
                 QStringList{"json", "verify", "watch", "yes", "output", "csv", "kind", "since",
                             "until", "sync", "verify-file", "migrate", "auto"}) {
        // Only the names in this list are tied to a command, so "read --csv" is refused. --port,
        // --settings, --log, --gap, --records, --fast and --serial pass here for every command;
        // where one does not fit, the command's own code refuses it.
        if (parser.isSet(name) && !allowed.contains(name))
            return failure(QStringLiteral("--%1 не относится к команде %2").arg(name, command));
    }
    // True for read, write, temperature and reset, for which chooseCommand() left request.command
    // alone.
    const bool unit = request.command == CommandLine::Command::Unit;
    const bool write = unit && request.unit.command == Request::Command::Write;
    if (write && args.size() < 2)
        return failure(QStringLiteral("write: не указан файл профиля"));
    // at(positional) is the first word too many: for "read a" the limit is 1 and at(1) is "a". The
    // size test before it keeps the index in range.
    if (args.size() > positional)
        return failure(
                QStringLiteral("%1: лишний аргумент «%2»").arg(command, args.at(positional)));
    if (write)
        request.profilePath = args.at(1);
    // Reset has no question at the terminal in this code, unlike calibrate: --yes is needed even
    // when somebody sits there.
    if (unit && request.unit.command == Request::Command::Reset &&
        !parser.isSet(QStringLiteral("yes")))
        return failure(QStringLiteral("reset восстанавливает заводские настройки прибора, "
                                      "стирая его конфигурацию; подтвердите: reset --yes"));
    // Stored for every command, although only the unit's commands and those that copy from
    // request.unit make use of it. The check and the records read --json again for themselves.
    request.unit.json = parser.isSet(QStringLiteral("json"));
    request.unit.verify = parser.isSet(QStringLiteral("verify"));
    if (parser.isSet(QStringLiteral("watch"))) {
        const QString watch = parser.value(QStringLiteral("watch"));
        const auto seconds = tryStrToFloat(watch, QLatin1Char('.'));
        // Zero is outside the range here, since it would be no interval at all, while a day of
        // 86400 s is inside it.
        if (!seconds || *seconds <= 0 || *seconds > 86400)
            return failure(
                    QStringLiteral("--watch: «%1» - не число секунд от 0 до 86400").arg(watch));
        request.unit.watchSeconds = *seconds;
    }
    if (parser.isSet(QStringLiteral("fast")))
        request.unit.pacing = Pacing::Fast;
    if (parser.isSet(QStringLiteral("gap"))) {
        const QString text = parser.value(QStringLiteral("gap"));
        const auto gap = tryStrToInt(text);
        // Unlike --watch, zero is accepted, and so is 1000. Without the option the gap stays as
        // the request had it.
        if (!gap || *gap < 0 || *gap > 1000)
            return failure(
                    QStringLiteral("--gap: «%1» - не число миллисекунд от 0 до 1000").arg(text));
        request.unit.quietGapMs = *gap;
    }
    const QStringList ports = parser.values(QStringLiteral("port"));
    for (qsizetype i = 0; i < ports.size(); ++i) {
        // The fault is looked for before the port is opened. The name is escaped in the message
        // because a faulty one may hold characters that would upset the terminal.
        if (const QString fault = deviceNameFault(ports.at(i)); !fault.isEmpty())
            return failure(QStringLiteral("--port «%1»: %2").arg(escapedText(ports.at(i)), fault));
        // indexOf() finds the first place of a name, so any other index means it came before: in
        // COM3, COM4, COM3 the last has index 2 but is found at 0. The same port twice would have
        // two exchanges compete for one line.
        if (ports.indexOf(ports.at(i)) != i)
            return failure(QStringLiteral("порт %1 указан дважды").arg(ports.at(i)));
    }
    // May be empty. No port is demanded here, and records and standards even require that none is
    // given.
    request.ports = ports;

    if (request.command == CommandLine::Command::Check) {
        if (auto error = parseCheck(parser, inputIsTerminal, request))
            return error;
    }
    if (request.command == CommandLine::Command::Calibrate) {
        if (auto error = parseCalibrate(parser, args, inputIsTerminal, request))
            return error;
    }
    // The text itself is kept, and RecordsAddress::parse() is called only to have a bad address
    // reported now. Without the option the address stays empty and is not tested.
    request.recordsAddress = parser.value(QStringLiteral("records"));
    if (parser.isSet(QStringLiteral("records"))) {
        QString error;
        if (!RecordsAddress::parse(request.recordsAddress, &error))
            return failure(QStringLiteral("--records: ") + error);
    }
    // Returns before the code below, which takes --serial for an instrument's number; the
    // standard's number is not held to those rules. That is why --settings is read here as well.
    if (request.command == CommandLine::Command::Standards) {
        if (auto error = parseStandards(parser, args, request))
            return error;
        if (parser.isSet(QStringLiteral("settings")))
            request.settingsFile = parser.value(QStringLiteral("settings"));
        return std::nullopt;
    }
    const bool serialGiven = parser.isSet(QStringLiteral("serial"));
    // For a check this is the number parseCheck() has already put in its header, trimmed in the
    // same way, so the two agree.
    request.serial = parser.value(QStringLiteral("serial")).trimmed();
    if (serialGiven) {
        if (request.serial.isEmpty())
            return failure(QStringLiteral("--serial: пустой заводской номер"));
        if (const auto problem = serialNumberProblem(request.serial))
            return failure(QStringLiteral("--serial: %1").arg(*problem));
    }
    const bool listing = request.command == CommandLine::Command::Records;
    // Several ports are several instruments, and one number cannot belong to all of them. A
    // listing is let through because parseRecords() refuses ports with a message of its own.
    if (serialGiven && ports.size() > 1 && !listing)
        return failure(QStringLiteral("--serial относится к одному прибору: укажите один --port"));
    if (listing) {
        if (auto error = parseRecords(parser, request))
            return error;
    }
    // isSet() keeps the request's initial file when the option is absent; value() alone would
    // replace it with an empty string.
    if (parser.isSet(QStringLiteral("settings")))
        request.settingsFile = parser.value(QStringLiteral("settings"));
    if (parser.isSet(QStringLiteral("log")))
        request.logFile = parser.value(QStringLiteral("log"));
    return std::nullopt;
}

} // namespace

// The only way in from outside. The caller gets either a complete request or an error, never a
// partly filled one, and passes in whether standard input is a terminal, so nothing here asks the
// system for it.
std::variant<CommandLine, UsageError> parseArguments(const QStringList &arguments,
                                                     bool inputIsTerminal) {
    CommandLine request;
    if (auto error = parse(arguments, inputIsTerminal, request))
        return *error;
    return request;
}

// The text is a resource built into the program, read as UTF-8. If it cannot be opened the result
// is an empty string and no error, so a caller that prints it prints nothing.
QString usageText() {
    QFile file(QStringLiteral(":/cli/usage.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}
