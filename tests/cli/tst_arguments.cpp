// vilan8-cli's arguments read into a request, or refused with the message
// and exit status the program gives; in-process, nothing opened.
#include "cli/arguments.h"

#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

namespace {

// The word comes from one of two enums: the outer switch answers for commands with a request type
// of their own, and Unit falls through to the second switch, which reads the command inside
// request.unit. Neither switch has a default, so a compiler that warns about unhandled enumerators
// can point here when one is added.
QString commandName(const CommandLine &request) {
    switch (request.command) {
    case CommandLine::Command::Help:
        return "help";
    case CommandLine::Command::Version:
        return "version";
    case CommandLine::Command::Check:
        return "check";
    case CommandLine::Command::Records:
        return "records";
    case CommandLine::Command::Standards:
        return "standards";
    case CommandLine::Command::Calibrate:
        return "calibrate";
    // The only case that leaves the switch without returning, because Unit is not a command a user
    // types; read, write, temperature and reset all arrive under it.
    case CommandLine::Command::Unit:
        break;
    }
    switch (request.unit.command) {
    case Request::Command::Read:
        return "read";
    case Request::Command::Write:
        return "write";
    case Request::Command::Temperature:
        return "temperature";
    case Request::Command::Reset:
        return "reset";
    }
    // Reached when neither switch matched. No row expects this word, so such a request fails the
    // comparison in requests().
    return "?";
}

// Empty when not set: the caller builds every word before it knows whether
// the word is wanted.
QString dateText(const std::optional<QDateTime> &date) {
    // Milliseconds are printed because the end of a range is stored as its last millisecond: a day
    // given to --until reads 23:59:59.999, and a shorter format would hide whether the parser got
    // that far.
    return date ? date->toString("yyyy-MM-dd HH:mm:ss.zzz") : QString();
}

// The request in words: its command, then every field that differs from
// its default, so that a row names what its arguments must set.
QString described(const CommandLine &request) {
    // Words gather in the order of the code below and are joined by blanks at the end. An expected
    // row must follow this order, not the order of its arguments: --log typed before --serial
    // still gives log= last.
    QStringList words{commandName(request)};
    // The word is an ordinary argument, so it is built even when present is false. Whatever is
    // passed here must therefore be computable on an unset field, which is why optionals go
    // through value_or() or dateText().
    auto add = [&words](bool present, const QString &word) {
        if (present)
            words << word;
    };
    // Shared by the unit, check and calibrate branches. The gap is compared with the engine's own
    // default, so a --gap equal to it leaves no word. Records and standards do not call this, so
    // their rows show nothing of --fast or --gap.
    const auto pacing = [&add](Pacing pacing, int gap) {
        add(pacing == Pacing::Fast, "fast");
        add(gap != TransactionEngine::DefaultQuietGapMs, QString("gap=%1").arg(gap));
    };
    switch (request.command) {
    case CommandLine::Command::Unit: {
        // No word stands for --yes in this branch: reset is refused without it, so a request that
        // reads "reset" has already been confirmed.
        const Request &unit = request.unit;
        add(unit.json, "json");
        add(unit.verify, "verify");
        // Zero means that no watch was asked for, so it prints nothing; any other value is in
        // seconds and may have a fraction, as in watch=1.5.
        add(unit.watchSeconds != 0, QString("watch=%1").arg(unit.watchSeconds));
        add(!request.profilePath.isEmpty(), "profile=" + request.profilePath);
        pacing(unit.pacing, unit.quietGapMs);
        break;
    }
    case CommandLine::Command::Check: {
        const CheckRequest &check = request.check;
        // Written unconditionally, since a check is refused without a serial number. The same
        // --serial also fills request.serial, so check rows carry the number twice, as serial=
        // here and as unit= at the end.
        add(true, "serial=" + check.header.serialNumber);
        add(!check.header.verifier.isEmpty(), "operator=" + check.header.verifier);
        add(!check.header.reference.isEmpty(), "reference=" + check.header.reference);
        add(!check.header.conditions.isEmpty(), "conditions=" + check.header.conditions);
        // Only the second phase gets a word. Found is the default, so a row that passes
        // --phase=found expects the same text as one without the option.
        add(check.phase == AccuracyCheck::Phase::AsLeft, "left");
        // An unset list differs from a given one, and dereferencing the empty optional would be
        // undefined. The branch therefore stands outside add(), which would need the joined text
        // in either case.
        if (check.references) {
            QStringList points;
            for (const double point : *check.references)
                points << QString::number(point);
            words << "points=" + points.join(';');
        }
        // The tolerance is compared as a whole, so a change of its value or of its unit alone
        // brings out both: 2 in degrees reads tolerance=2C.
        add(!(check.tolerance == AccuracyCheck::Tolerance()),
            QString("tolerance=%1%2")
                    .arg(check.tolerance.value)
                    .arg(check.tolerance.unit == AccuracyCheck::ToleranceUnit::Degrees ? "C"
                                                                                       : "%"));
        // The default is taken from a fresh CheckRequest here and for the rule and the hook
        // timeout below, so a changed default needs no edit in this function, though rows that
        // pass the new default explicitly would lose their word.
        add(check.samples != CheckRequest().samples, QString("samples=%1").arg(check.samples));
        add(check.output, "output");
        add(check.rule != CheckRequest().rule, "rule=" + AccuracyCheck::ruleKey(check.rule));
        add(!check.referenceHook.isEmpty(), "reference-hook=" + check.referenceHook);
        add(!check.outputHook.isEmpty(), "output-hook=" + check.outputHook);
        // Both waits are typed in seconds but held in milliseconds, and the suffix makes the
        // conversion visible: --settle 1.5 reads settle=1500ms.
        add(check.settleMs != 0, QString("settle=%1ms").arg(check.settleMs));
        add(check.hookTimeoutMs != CheckRequest().hookTimeoutMs,
            QString("hook-timeout=%1ms").arg(check.hookTimeoutMs));
        add(!check.pdf.isEmpty(), "pdf=" + check.pdf);
        add(check.json, "json");
        pacing(check.pacing, check.quietGapMs);
        break;
    }
    case CommandLine::Command::Records: {
        const RecordsRequest &records = request.records;
        // Both lists are indexed by the enumerator's number, so their order must follow the
        // declarations of Action and Format. An enumerator inserted in the middle would shift the
        // words of those after it, and one past the end would fail in at().
        static const QStringList actions{"list", "sync", "verify", "verify-file", "migrate"};
        static const QStringList formats{"lines", "json", "csv"};
        // The file follows the action after an equals sign when there is one, as in
        // verify-file=protocol.pdf. An empty name adds nothing, so the other actions read as a
        // bare word.
        add(records.action != RecordsRequest::Action::List,
            actions.at(int(records.action)) + (records.file.isEmpty() ? "" : "=" + records.file));
        add(records.format != RecordsRequest::Format::Lines, formats.at(int(records.format)));
        // For records --serial is a search condition. It is held in the filter as well as in
        // request.serial, hence both of=1234 and unit=1234 in the same row.
        add(!records.filter.serial.isEmpty(), "of=" + records.filter.serial);
        add(!records.filter.kind.isEmpty(), "kind=" + records.filter.kind);
        add(records.filter.since.has_value(), "since=" + dateText(records.filter.since));
        add(records.filter.until.has_value(), "until=" + dateText(records.filter.until));
        break;
    }
    case CommandLine::Command::Standards: {
        const StandardsRequest &standards = request.standards;
        // Indexed by number like the lists for records. The action is written even when it is
        // list, because the standards command cannot be given without one.
        static const QStringList actions{"list", "add", "retire"};
        words << actions.at(int(standards.action));
        add(standards.json, "json");
        add(!standards.id.isEmpty(), "id=" + standards.id);
        add(!standards.replaces.isEmpty(), "replaces=" + standards.replaces);
        // The fields are joined by bars rather than blanks, since a name or a serial such as "10
        // 24" may hold a blank. An empty field would still leave its place between two bars, so a
        // value stored in the wrong field shows. The bars in |t| belong to the uncertainty's
        // formula, not to the separators.
        if (standards.action == StandardsRequest::Action::Add) {
            const ReferenceStandard &s = standards.fields;
            words << QStringList{s.name,
                                 s.type,
                                 s.serial,
                                 s.certificate,
                                 s.validUntil.toString(Qt::ISODate),
                                 QString("U=%1+%2|t|").arg(s.constant).arg(s.perDegree)}
                             .join('|');
            // The unit decides whether a meter was described at all: the parser takes --meter-u
            // and --meter-unit only together, so an empty unit means that the uncertainty was not
            // given either.
            add(!s.meterUnit.isEmpty(),
                QString("meter=%1 %2").arg(s.meterUncertainty).arg(s.meterUnit));
        }
        break;
    }
    case CommandLine::Command::Calibrate: {
        const CalibrateRequest &calibrate = request.calibrate;
        static const QStringList targets{"input", "cold-junction", "output"};
        words << targets.at(int(calibrate.target));
        // The output's two points are taken in one run, so it has no phase, and writing one would
        // show a value that no argument has set.
        if (calibrate.target != CalibrationSetup::Target::Output)
            words << (calibrate.phase == CalibrationPhase::Zero ? "zero" : "gain");
        add(calibrate.yes, "yes");
        pacing(calibrate.pacing, calibrate.quietGapMs);
        break;
    }
    case CommandLine::Command::Help:
    case CommandLine::Command::Version:
        break;
    }
    // From here on come the options that do not belong to one command. They are appended after the
    // command's own words, so each expected text ends with them. The ports keep the order in which
    // they were typed.
    add(!request.ports.isEmpty(), "ports=" + request.ports.join(';'));
    add(!request.serial.isEmpty(), "unit=" + request.serial);
    // Settings and log are optionals because an empty name is not the same as no option:
    // --settings with an empty value must read "settings=", while leaving it out prints nothing.
    add(request.settingsFile.has_value(), "settings=" + request.settingsFile.value_or(""));
    add(!request.recordsAddress.isEmpty(), "records=" + request.recordsAddress);
    add(request.logFile.has_value(), "log=" + request.logFile.value_or(""));
    return words.join(' ');
}

} // namespace

// Qt Test runs initTestCase() once before the other slots, then calls requests() and usageErrors()
// once for each row of the _data() slot of the same name. The rows hold only arguments and
// expected text; parsing and comparing are done in the two slots, so a new case is normally just a
// new row.
class TestArguments : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void requests_data();
    void requests();
    void usageErrors_data();
    void usageErrors();
    void helpNamesEveryOption();

private:
    QStringList filledIn(QStringList arguments) const;

    // A real folder, since the parser looks at the file system for --pdf: the folder must exist
    // for a file in it to be accepted. It is deleted together with this object.
    QTemporaryDir m_dir;
    // A member, because installing a translator does not hand over ownership: it has to stay alive
    // as long as Qt looks up messages through it.
    QTranslator m_qtTranslator;
};

// Qt's own messages in Russian, as the program installs them.
void TestArguments::initTestCase() {
    // A failure in initTestCase() stops the whole run, so no row is tried with an empty folder
    // path.
    QVERIFY(m_dir.isValid());
    // The locale is resolved to the file qtbase_ru.qm. Without it Qt's messages would stay in
    // their source language: the rows that expect them in Russian would fail, and
    // helpNamesEveryOption() could no longer recognise an unknown option by its prefix.
    QVERIFY2(m_qtTranslator.load(QLocale(QLocale::Russian, QLocale::Russia), "qtbase", "_",
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)),
             "qtbase_ru.qm (qt6-translations-l10n)");
    QCoreApplication::installTranslator(&m_qtTranslator);
}

// {dir}: a folder one may write in.
QStringList TestArguments::filledIn(QStringList arguments) const {
    // The list is taken by value, so the row's own data stays as it was. Expected texts pass
    // through here too, as a list of one item, so that the folder's path is the same on both sides
    // of a comparison.
    for (QString &argument : arguments)
        argument.replace("{dir}", m_dir.path());
    return arguments;
}

// Rows that must be accepted. The second column is handed to the parser as its answer to whether
// standard input is a terminal, so no row depends on how the test itself was started.
void TestArguments::requests_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("terminal"); // standard input
    QTest::addColumn<QString>("request");

    QTest::newRow("help") << QStringList{"--help"} << false << "help";
    QTest::newRow("-h") << QStringList{"-h"} << false << "help";
    // Help wins over everything around it: calibrate has no target here and --watch has a value
    // that is no number, yet neither is reported. The row that gives --version and then -h shows
    // that the order does not matter either.
    QTest::newRow("help before anything wrong")
            << QStringList{"--help", "calibrate", "--watch", "x"} << false << "help";
    QTest::newRow("version") << QStringList{"--version", "read"} << false << "version";
    QTest::newRow("help before version") << QStringList{"--version", "-h"} << false << "help";

    QTest::newRow("read") << QStringList{"read"} << false << "read";
    QTest::newRow("read --json") << QStringList{"read", "--json"} << false << "read json";
    QTest::newRow("write") << QStringList{"write", "unit.json"} << false
                           << "write profile=unit.json";
    QTest::newRow("write --verify, the option first")
            << QStringList{"write", "--verify", "unit.json"} << false
            << "write verify profile=unit.json";
    QTest::newRow("write /dev/stdin")
            << QStringList{"write", "/dev/stdin"} << false << "write profile=/dev/stdin";
    QTest::newRow("temperature") << QStringList{"temperature"} << false << "temperature";
    QTest::newRow("temperature --watch")
            << QStringList{"temperature", "--watch", "1.5"} << false << "temperature watch=1.5";
    QTest::newRow("temperature --watch a day")
            << QStringList{"temperature", "--watch=86400"} << false << "temperature watch=86400";
    QTest::newRow("reset --yes") << QStringList{"reset", "--yes"} << false << "reset";

    // Options for all commands are taken on both sides of the command word, and the blanks around
    // the serial number are trimmed. The expected text follows described(), so log= stands last
    // although --log was typed third.
    QTest::newRow("options before and after the command")
            << QStringList{"--port",
                           "COM3",
                           "--settings",
                           "b.INI",
                           "--log",
                           "line.log",
                           "read",
                           "--serial",
                           " 12-34 ",
                           "--records",
                           "postgresql://db/records"}
            << false
            << "read ports=COM3 unit=12-34 settings=b.INI records=postgresql://db/records "
               "log=line.log";
    // The option for ports accumulates, in the order typed and in either spelling, with a blank or
    // with an equals sign.
    QTest::newRow("several ports")
            << QStringList{"--port", "COM3", "--port=/dev/ttyUSB0", "--port", "COM4", "read"}
            << false << "read ports=COM3;/dev/ttyUSB0;COM4";
    // Zero is a valid gap and differs from the default, so it is printed; the profile comes first
    // because described() adds the pacing after it.
    QTest::newRow("--fast and --gap") << QStringList{"--fast", "--gap", "0", "write", "u.json"}
                                      << false << "write profile=u.json fast gap=0";
    QTest::newRow("--gap at its limit")
            << QStringList{"--gap", "1000", "temperature"} << false << "temperature gap=1000";
    QTest::newRow("--settings empty (refused when opened)")
            << QStringList{"--settings", "", "read"} << false << "read settings=";
    // This holds for read. A check is stricter and refuses a second --serial, as
    // usageErrors_data() expects.
    QTest::newRow("a value option given twice takes the last")
            << QStringList{"--serial", "1", "--serial", "2", "read"} << false << "read unit=2";

    // Accepted only because terminal is true: with no hook someone has to type the readings. The
    // same kind of request with false is a usage error.
    QTest::newRow("check, the least")
            << QStringList{"check", "--serial", "SN-7"} << true << "check serial=SN-7 unit=SN-7";
    // No terminal is needed, since both the reference and the output have a hook. The waits show
    // how seconds become whole milliseconds: 1.5 s gives 1500, while 0.0015 s is 1.5 ms and gives
    // 1, the fraction being dropped. In --points the comma separates the items, so 250.5 has to
    // use a point.
    QTest::newRow("check, every option")
            << QStringList{"--fast",
                           "--gap=7",
                           "--port",
                           "COM3",
                           "check",
                           "--serial",
                           " SN-7 ",
                           "--phase",
                           "left",
                           "--points=-100,0,250.5,1000",
                           "--tolerance",
                           "2C",
                           "--samples",
                           "100",
                           "--output",
                           "--reference-hook",
                           "calibrator --set",
                           "--output-hook",
                           "meter 'read it'",
                           "--settle",
                           "1.5",
                           "--hook-timeout",
                           "0.0015",
                           "--pdf",
                           "{dir}/protocol.pdf",
                           "--operator",
                           "Иванов И. И.",
                           "--reference",
                           "Калибратор",
                           "--conditions",
                           "20 °C",
                           "--json"}
            << false
            << "check serial=SN-7 operator=Иванов И. И. reference=Калибратор conditions=20 °C "
               "left points=-100;0;250.5;1000 tolerance=2C samples=100 output "
               "reference-hook=calibrator --set output-hook=meter 'read it' settle=1500ms "
               "hook-timeout=1ms pdf={dir}/protocol.pdf json fast gap=7 ports=COM3 unit=SN-7";
    // One hook is enough without a terminal here, because --output is not given and there is no
    // output reading to type. Found is the default phase and leaves no word.
    QTest::newRow("check --phase found, a tolerance in percent with blanks")
            << QStringList{"check", "--serial=1", "--phase=found", "--tolerance= 0.2% ",
                           "--reference-hook=true"}
            << false << "check serial=1 tolerance=0.2% reference-hook=true unit=1";
    QTest::newRow("check --tolerance in degrees, a lower-case c")
            << QStringList{"check", "--serial=1", "--tolerance=1c"} << true
            << "check serial=1 tolerance=1C unit=1";
    // The reference is set by its hook, but the output's reading has no hook and must be typed, so
    // this row needs the terminal.
    QTest::newRow("check, at the terminal with --output")
            << QStringList{"check", "--serial=1", "--reference-hook=true", "--output"} << true
            << "check serial=1 output reference-hook=true unit=1";
    QTest::newRow("check --rule guarded") << QStringList{"check", "--serial=1", "--rule=guarded"}
                                          << true << "check serial=1 rule=guarded unit=1";
    QTest::newRow("check --rule simple, as without it")
            << QStringList{"check", "--serial=1", "--rule", "simple"} << true
            << "check serial=1 unit=1";
    QTest::newRow("check --settle 0 and the longest wait")
            << QStringList{"check", "--serial=1", "--settle=3600", "--hook-timeout=86400"} << true
            << "check serial=1 settle=3600000ms hook-timeout=86400000ms unit=1";

    // With a terminal the wiring can be confirmed there, so --yes may be left out, and the text
    // has no "yes".
    QTest::newRow("calibrate input, zero, at the terminal")
            << QStringList{"calibrate", "input", "--phase", "zero"} << true
            << "calibrate input zero";
    // The target is found although an option stands between it and the command. Here --yes takes
    // the place of the terminal.
    QTest::newRow("calibrate input, gain, for a script")
            << QStringList{"--port", "COM2", "calibrate", "--phase=gain", "input", "--yes"}
            << false << "calibrate input gain yes ports=COM2";
    QTest::newRow("calibrate cold-junction with its unit, fast")
            << QStringList{"--fast", "calibrate", "cold-junction", "--phase=zero", "--yes",
                           "--serial", "SN-7"}
            << false << "calibrate cold-junction zero yes fast unit=SN-7";
    QTest::newRow("calibrate output: no phase")
            << QStringList{"calibrate", "output", "--yes"} << false << "calibrate output yes";
    QTest::newRow("records") << QStringList{"records"} << false << "records";
    // A bound is widened to the whole of what was typed. A bare date for --since starts at
    // midnight, while 12:30 for --until runs to the end of that minute, 12:30:59.999, so that
    // events within it are still listed.
    QTest::newRow("records, a listing with every condition")
            << QStringList{"records",          "--serial", "1234",       "--kind",
                           "calibrate-output", "--since",  "2026-01-01", "--until",
                           "2026-01-31T12:30", "--csv"}
            << false
            << "records csv of=1234 kind=calibrate-output since=2026-01-01 00:00:00.000 "
               "until=2026-01-31 12:30:59.999 unit=1234";
    // The same date at both ends selects that entire day and not an empty range, because the upper
    // bound moves to 23:59:59.999.
    QTest::newRow("records, a day as both ends")
            << QStringList{"records", "--since=2026-12-16", "--until=2026-12-16", "--json"} << false
            << "records json since=2026-12-16 00:00:00.000 until=2026-12-16 23:59:59.999";
    QTest::newRow("records --sync with its server")
            << QStringList{"--records", "postgresql://db/x", "records", "--sync"} << false
            << "records sync records=postgresql://db/x";
    QTest::newRow("records --verify")
            << QStringList{"records", "--verify"} << false << "records verify";
    QTest::newRow("records --verify-file")
            << QStringList{"records", "--verify-file", "protocol.pdf"} << false
            << "records verify-file=protocol.pdf";
    QTest::newRow("records --migrate")
            << QStringList{"records", "--migrate"} << false << "records migrate";
    QTest::newRow("records takes --fast and --gap, which it does not use")
            << QStringList{"--fast", "--gap=9", "records"} << false << "records";
    QTest::newRow("standards list")
            << QStringList{"standards", "list", "--json", "--settings", "b.INI"} << false
            << "standards list json settings=b.INI";
    // Unlike --points, the uncertainties take a comma as the decimal sign: 0,1 is read as 0.1, and
    // 2e-4 prints as 0.0002. The standard's serial may hold a blank and is not a unit's, so no
    // unit= follows. The unit typed as mA is kept in its Cyrillic spelling.
    QTest::newRow("standards add, a comma or a point, a meter in mA")
            << QStringList{"standards",     "add",        "--name",         "КТ-500",
                           "--type",        "калибратор", "--serial",       "10 24",
                           "--certificate", "С-1",        "--valid-until",  "2027-12-31",
                           "--u-constant",  "0,1",        "--u-per-degree", "2e-4",
                           "--meter-u",     "0.002",      "--meter-unit",   "mA"}
            << false
            << "standards add КТ-500|калибратор|10 24|С-1|2027-12-31|U=0.1+0.0002|t| "
               "meter=0.002 мА";
    // Zero is accepted for both uncertainties, as only values below it are refused. With no meter
    // options the meter= word is absent, and replaces= comes before the joined fields.
    QTest::newRow("standards add, a new version")
            << QStringList{"standards",
                           "add",
                           "--name=К",
                           "--type=т",
                           "--serial=1",
                           "--certificate=2",
                           "--valid-until=2027-01-01",
                           "--u-constant=0",
                           "--u-per-degree=0",
                           "--replaces",
                           "3f0c9a12"}
            << false << "standards add replaces=3f0c9a12 К|т|1|2|2027-01-01|U=0+0|t|";
    QTest::newRow("standards retire") << QStringList{"standards", "retire", "3f0c9a12"} << false
                                      << "standards retire id=3f0c9a12";
}

// The parser returns either a request or an error in one variant. The error is tested first so
// that its message appears in the test's report; the check then ends the slot, and std::get below
// is not reached with the wrong alternative, where it would throw.
void TestArguments::requests() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, terminal);
    QFETCH(QString, request);
    const auto parsed = parseArguments(filledIn(arguments), terminal);
    const auto *error = std::get_if<UsageError>(&parsed);
    QVERIFY2(!error, error ? qPrintable(error->message) : "");
    // The expected text is wrapped into a list only to go through filledIn(), and taken out again
    // as its single item.
    QCOMPARE(described(std::get<CommandLine>(parsed)), filledIn({request}).first());
}

// Rows that must be refused. The message is compared in full, so each row also fixes which error
// is reported first when its arguments hold more than one.
void TestArguments::usageErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("exitStatus");

    // A terminal is assumed unless a row says otherwise, so that its absence cannot be the reason
    // for a refusal meant to have another cause. Rows made in loops do not use this helper, as
    // their names are put together by addRow().
    const auto row = [](const char *name, const QStringList &arguments, const QString &message,
                        bool terminal = true) {
        // The status is converted because a value streamed into a row must have exactly the type
        // its column was declared with, here int.
        QTest::newRow(name) << arguments << terminal << message << int(ExitUsage);
    };
    // Qt's, in Russian
    row("an unknown option", {"read", "--bogus"}, "Неизвестный параметр «bogus».");
    row("a value missing", {"read", "--port"}, "Отсутствует значение после «--port».");

    row("no command", {},
        "не указана команда (read, write, temperature, reset, calibrate, check, records, "
        "standards)");
    // COM1 is taken as the value of --port and not as a command, so the message is the same as
    // with no arguments at all.
    row("no command, only options", {"--port", "COM1"},
        "не указана команда (read, write, temperature, reset, calibrate, check, records, "
        "standards)");
    row("an unknown command", {"calibration"}, "неизвестная команда «calibration»");
    row("calibrate, nothing named", {"calibrate"},
        "calibrate: не указано, что калибровать (input, cold-junction, output)");
    row("calibrate, an unknown target", {"calibrate", "gain"},
        "calibrate: «gain» - ожидается input, cold-junction или output");
    row("calibrate input, no phase", {"calibrate", "input"},
        "calibrate input: не указана фаза (--phase zero или --phase gain)");
    row("calibrate input, the check's phase", {"calibrate", "input", "--phase=found"},
        "--phase: «found» - ожидается zero или gain");
    // An option given with an empty value is not the same as a missing one: this is reported as a
    // wrong phase, while leaving --phase out is reported as no phase.
    row("calibrate input, an empty phase", {"calibrate", "input", "--phase="},
        "--phase: «» - ожидается zero или gain");
    row("calibrate, a phase twice", {"calibrate", "input", "--phase=zero", "--phase=gain"},
        "--phase указан дважды");
    row("calibrate output with a phase", {"calibrate", "output", "--phase=zero"},
        "calibrate output: --phase не относится к калибровке выхода (её две точки идут подряд)");
    row("calibrate, no terminal and no --yes", {"calibrate", "input", "--phase=zero"},
        "calibrate: стандартный ввод - не терминал, подтвердить схему некому; когда схема "
        "собрана, укажите --yes",
        false);
    row("calibrate on two ports", {"--port=COM1", "--port=COM2", "calibrate", "output", "--yes"},
        "calibrate: калибровка ведётся на одном порту за раз; укажите один --port");
    row("calibrate, a second target", {"calibrate", "input", "output", "--phase=zero"},
        "calibrate: лишний аргумент «output»");
    row("calibrate, the check's option", {"calibrate", "input", "--phase=zero", "--points=1"},
        "--points не относится к команде calibrate");
    // Command words are compared with their case.
    row("a command in capitals", {"READ"}, "неизвестная команда «READ»");
    // The first pair is spelled out so that the list's element type can be deduced; the braced
    // ones after it are converted to it. Options that need a value have one here, since otherwise
    // Qt would complain of the missing value first.
    for (const auto &[command, option] : {std::pair{"read", "--verify"},
                                          {"read", "--kind=read"},
                                          {"read", "--csv"},
                                          {"read", "--sync"},
                                          {"read", "--migrate"},
                                          {"read", "--verify-file=x"},
                                          {"read", "--phase=found"},
                                          {"read", "--output"},
                                          {"read", "--yes"},
                                          {"write", "--json"},
                                          {"temperature", "--json"},
                                          {"reset", "--watch=1"},
                                          {"check", "--verify"},
                                          {"check", "--csv"},
                                          {"records", "--watch=1"},
                                          {"records", "--pdf=x"},
                                          {"records", "--output"}}) {
        // The message names the option without its value, so "--kind=read" is cut to "--kind".
        const QString name = QString(option).section('=', 0, 0);
        QTest::addRow("%s %s", command, option)
                << QStringList{command, option} << true
                << QString("%1 не относится к команде %2").arg(name, command) << int(ExitUsage);
    }
    row("write without a profile", {"write", "--verify"}, "write: не указан файл профиля");
    row("write, two profiles", {"write", "a", "b"}, "write: лишний аргумент «b»");
    row("read, an extra word", {"read", "extra"}, "read: лишний аргумент «extra»");
    // Records takes no plain words at all, so the first is already too many, and only that one is
    // named. Write, which takes one, complains of its second.
    row("records, an extra word", {"records", "x", "y"}, "records: лишний аргумент «x»");
    row("reset without --yes", {"reset"},
        "reset восстанавливает заводские настройки прибора, стирая его конфигурацию; "
        "подтвердите: reset --yes");
    // The extra word is reported before the missing confirmation, so nobody is told to add --yes
    // to a line that would be refused anyway.
    row("an extra word before reset without --yes", {"reset", "now"},
        "reset: лишний аргумент «now»");
    // Zero is refused here, unlike for --gap, as zero in the request stands for no watch at all.
    // 86400.5 lies just past the limit that requests_data() accepts, and 1,5 shows that a comma is
    // no decimal sign here.
    for (const char *watch : {"x", "0", "-1", "86400.5", "1,5", ""})
        QTest::addRow("--watch %s", watch)
                << QStringList{"temperature", "--watch", watch} << true
                << QString("--watch: «%1» - не число секунд от 0 до 86400").arg(watch)
                << int(ExitUsage);
    // The gap is a whole number of milliseconds, so 1.5 is refused; 1001 is one past the limit
    // accepted by requests_data().
    for (const char *gap : {"x", "-1", "1001", "1.5"})
        QTest::addRow("--gap %s", gap)
                << QStringList{"--gap", gap, "read"} << true
                << QString("--gap: «%1» - не число миллисекунд от 0 до 1000").arg(gap)
                << int(ExitUsage);
    row("--port empty", {"--port", "", "read"}, "--port «»: имя пустое");
    // The argument holds the control byte itself, while the raw string spells it as four visible
    // characters. The message must show it that way, or the byte would reach the terminal unseen.
    row("--port with a control character", {"--port", "/dev/pts/\x01", "read"},
        R"(--port «/dev/pts/\x01»: в нём управляющий символ \x01)");
    // The repeated port is found although another stands between the two.
    row("a port twice", {"--port", "COM1", "--port", "COM2", "--port", "COM1", "read"},
        "порт COM1 указан дважды");
    row("--serial of two ports", {"--port", "COM1", "--port", "COM2", "--serial", "5", "read"},
        "--serial относится к одному прибору: укажите один --port");
    row("--serial blank", {"--serial", "  ", "read"}, "--serial: пустой заводской номер");
    row("--serial with a blank", {"--serial", "12 34", "read"},
        "--serial: В заводском номере не может быть пробелов");
    // 33 digits, one more than the limit.
    row("--serial too long", {"--serial", QString(33, '7'), "read"},
        "--serial: Заводской номер длиннее 32 символов");
    row("--records of another scheme", {"--records", "mysql://db/records", "read"},
        "--records: адрес журнала mysql://db/records: схема «mysql» не поддерживается, нужна "
        "postgresql://");
    // The address is quoted back without the password, so that it does not appear on the screen or
    // in whatever keeps the output.
    row("--records with a password", {"--records", "postgresql://bench:s3cret@db/x", "read"},
        "--records: адрес журнала postgresql://bench@db/x: пароль в адресе не принимается; "
        "укажите его в ~/.pgpass (или в файле PGPASSFILE, или в файле служб)");

    row("check without --serial", {"check", "--reference-hook=true"},
        "check: не указан заводской номер (--serial)");
    // A check treats a blank serial as one not given and says so in its own words, whereas for
    // read a blank one has a separate message.
    row("check, --serial blank", {"check", "--serial", " "},
        "check: не указан заводской номер (--serial)");
    row("check, --serial with a blank", {"check", "--serial", "12 34", "--reference-hook=true"},
        "--serial: В заводском номере не может быть пробелов");
    // The option is added twice after --serial=a, so for --serial itself the line holds three. The
    // repetition is reported ahead of other complaints: --output-hook stands here without
    // --output, which is an error of its own further down.
    for (const char *option :
         {"--serial=b", "--phase=left", "--points=1", "--tolerance=1C", "--samples=2",
          "--reference-hook=true", "--output-hook=true", "--settle=1", "--hook-timeout=1",
          "--pdf={dir}/p.pdf", "--operator=x", "--reference=x", "--conditions=x"}) {
        const QString name = QString(option).section('=', 0, 0);
        QTest::addRow("check %s twice", option)
                << QStringList{"check", "--serial=a", option, option} << true
                << QString("%1 указан дважды").arg(name) << int(ExitUsage);
    }
    row("check on two ports", {"--port", "COM1", "--port", "COM2", "check", "--serial=a"},
        "check: проверка ведётся на одном порту за раз (эталон один); укажите один --port");
    row("check --phase neither", {"check", "--serial=a", "--phase=after"},
        "--phase: «after» - ожидается found или left");
    // The comma splits first, giving 0 and "5;1"; only the item that cannot be read is quoted, not
    // the whole list.
    row("--points with a semicolon", {"check", "--serial=a", "--points", "0,5;1"},
        "--points: «5;1» - не число (десятичный разделитель - точка)");
    row("--points with an empty item", {"check", "--serial=a", "--points", "1,,2"},
        "--points: «» - не число (десятичный разделитель - точка)");
    row("--points empty", {"check", "--serial=a", "--points="},
        "--points: «» - не число (десятичный разделитель - точка)");
    // A tolerance needs a number above zero with a point and one of the two units. Each value
    // breaks one of these: no unit, zero, negative, no number, a comma, an unknown unit, and a
    // unit alone.
    for (const char *tolerance : {"0.5", "0%", "-1C", "x%", "0,5%", "2K", "%"})
        QTest::addRow("--tolerance %s", tolerance)
                << QStringList{"check", "--serial=a", "--tolerance", tolerance} << true
                << QString("--tolerance: «%1» - ожидается число с точкой и % или C: 0.5%, 2C")
                           .arg(tolerance)
                << int(ExitUsage);
    // No transducer needs these: refused before anything is sent.
    row("--tolerance above the widest sensor's range",
        {"check", "--serial=a", "--tolerance", "1e308C"},
        "--tolerance: «1e308C» - допуск шире самого широкого диапазона датчика (1800 °C)");
    // A percentage is judged against the working range, so its limit is 100, while a tolerance in
    // degrees is limited by the widest sensor.
    row("--tolerance above 100 %", {"check", "--serial=a", "--tolerance", "100.5%"},
        "--tolerance: «100.5%» - допуск больше 100 % рабочего диапазона");
    // Both ends are tried from outside, 0 and 101; the upper limit itself, 100, is accepted in
    // requests_data().
    for (const char *samples : {"0", "101", "x", "2.5"})
        QTest::addRow("--samples %s", samples)
                << QStringList{"check", "--serial=a", "--samples", samples} << true
                << QString("--samples: «%1» - ожидается число от 1 до 100").arg(samples)
                << int(ExitUsage);
    // The equals form lets the last item pass an empty value, which is refused and not taken for
    // the default. "Guarded" shows that case matters.
    for (const char *rule : {"strict", "Guarded", ""})
        QTest::addRow("--rule %s", rule)
                << QStringList{"check", "--serial=a", QStringLiteral("--rule=%1").arg(rule)} << true
                << QString("--rule: «%1» - ожидается simple или guarded").arg(rule)
                << int(ExitUsage);
    row("--reference-hook with an open quote",
        {"check", "--serial=a", "--reference-hook", "sh -c 'x"},
        "--reference-hook: не закрыта одинарная кавычка");
    // --output is given so that the quote is the only thing wrong; without it the complaint would
    // be about the hook having no output to serve.
    row("--output-hook with an open quote",
        {"check", "--serial=a", "--output", "--output-hook", "meter \"x"},
        "--output-hook: не закрыта двойная кавычка");
    row("--reference-hook empty", {"check", "--serial=a", "--reference-hook="},
        "--reference-hook: пустая команда");
    row("--output-hook without --output",
        {"check", "--serial=a", "--reference-hook=true", "--output-hook=true"},
        "--output-hook без --output: выход не проверяется");
    // 3601 is one second past the longest wait, which requests_data() reads into 3600000 ms.
    for (const char *settle : {"x", "-1", "3601"})
        QTest::addRow("--settle %s", settle)
                << QStringList{"check", "--serial=a", "--settle", settle} << true
                << QString("--settle: «%1» - не число секунд от 0 до 3600").arg(settle)
                << int(ExitUsage);
    // Zero is refused here, and 86401 is one past the limit. The longest wait accepted, 86400 s,
    // makes 86400000 ms, which still fits in a 32-bit int.
    for (const char *timeout : {"x", "0", "86401"})
        QTest::addRow("--hook-timeout %s", timeout)
                << QStringList{"check", "--serial=a", "--hook-timeout", timeout} << true
                << QString("--hook-timeout: «%1» - не число секунд от 0 до 86400").arg(timeout)
                << int(ExitUsage);
    // One text for both rows below: without a terminal the reference needs a hook, and with
    // --output the output needs one as well, so a reference hook alone is not enough.
    const QString noTerminal =
            "check: стандартный ввод - не терминал, отвечать некому; без оператора укажите "
            "--reference-hook (и --output-hook с --output)";
    row("check, no hook and no terminal", {"check", "--serial=a"}, noTerminal, false);
    row("check, the output typed and no terminal",
        {"check", "--serial=a", "--reference-hook=true", "--output"}, noTerminal, false);
    row("--auto, no terminal and no --yes", {"check", "--serial=a", "--auto"},
        "check --auto: стандартный ввод - не терминал, подтвердить перестановку проводов "
        "некому; когда она не нужна или делается сама, укажите --yes",
        false);
    row("--adjust without --auto", {"check", "--serial=a", "--adjust=always"},
        "--adjust без --auto: регулирует только вся последовательность");
    row("--adjust of no kind", {"check", "--serial=a", "--auto", "--adjust=sometimes"},
        "--adjust: «sometimes» - не on-fail, always или never");
    row("--auto with one table's --phase", {"check", "--serial=a", "--auto", "--phase=left"},
        "--auto проводит обе таблицы одной проверки: без --phase и --check");
    // In the full sequence the reference is set by the calibrator from the settings file, so a
    // hook would be a second source for the same value.
    row("--auto with a reference hook", {"check", "--serial=a", "--auto", "--reference-hook=true"},
        "--auto: эталон задаёт калибратор ([Calibrator] в файле настроек), не --reference-hook");
    // Every field a standard must have is present, so the lone --maker is the only reason for the
    // refusal.
    row("--maker without --model",
        {"standards", "add", "--name=K", "--type=t", "--serial=1", "--certificate=c",
         "--valid-until=2030-01-01", "--u-constant=0.1", "--u-per-degree=0", "--maker=FLUKE"},
        "--maker и --model указываются вместе (как их называет *IDN? прибора)");
    row("--pdf empty", {"check", "--serial=a", "--pdf="}, "--pdf: не указан файл протокола");
    // The folder must exist before the check begins; the parser does not create it. The message
    // names both the file and the folder it lacks.
    row("--pdf in no folder", {"check", "--serial=a", "--pdf", "/nonexistent/p.pdf"},
        "--pdf: файл /nonexistent/p.pdf не создать: папки /nonexistent нет");
    // The folder's path appears in the message too, and usageErrors() fills it in there as it does
    // in the arguments.
    row("--pdf a folder", {"check", "--serial=a", "--pdf", "{dir}"},
        "--pdf: {dir} - это папка, а не файл");
    // Refused before the check, not after it.
    row("--pdf a device", {"check", "--serial=a", "--pdf", "/dev/full"},
        "--pdf: /dev/full - это устройство или канал, а не файл");
    // This folder exists but takes no new files, which is a different message from that for a
    // missing one.
    row("--pdf in /proc", {"check", "--serial=a", "--pdf", "/proc/x.pdf"},
        "--pdf: файл /proc/x.pdf не создать: папка /proc недоступна для записи");
    // The check's own errors come before those of the options for all.
    row("check, its error before --records'",
        {"--records", "mysql://x/y", "check", "--serial=a", "--phase=x"},
        "--phase: «x» - ожидается found или left");

    // Records refuses a port, though it accepts --fast and --gap without using them.
    row("records of a port", {"--port", "COM1", "records"},
        "--port не относится к команде records");
    row("records --kind of no kind", {"records", "--kind", "calibrate"},
        "--kind: «calibrate» - не вид события (read, write, calibrate-input, "
        "calibrate-cold-junction, calibrate-output, reset, check, protocol, journal, standard)");
    row("records --since no date", {"records", "--since", "16.12.2026"},
        "--since: «16.12.2026» - не дата (ГГГГ-ММ-ДД или дата и время ISO 8601)");
    row("records --until no date", {"records", "--until", "x"},
        "--until: «x» - не дата (ГГГГ-ММ-ДД или дата и время ISO 8601)");
    row("records --csv and --json", {"records", "--csv", "--json"},
        "records: --csv и --json вместе не указываются");
    // The options are named in the program's fixed order and not as typed: --verify came first
    // here, yet the message starts with --sync. The next row shows the same with three.
    row("records, two actions", {"records", "--verify", "--sync"},
        "records: --sync и --verify вместе не указываются");
    row("records, three actions", {"records", "--migrate", "--verify-file=x", "--sync"},
        "records: --sync и --verify-file и --migrate вместе не указываются");
    // Each condition or format is tried alone beside --sync, so that every one of them is shown to
    // be enough for a refusal.
    for (const char *condition : {"--serial=5", "--kind=read", "--since=2026-01-01",
                                  "--until=2026-01-01", "--csv", "--json"})
        QTest::addRow("records --sync %s", condition)
                << QStringList{"records", "--sync", condition} << true
                << QString("records --sync не принимает условий и форматов") << int(ExitUsage);
    row("records --verify with a format", {"records", "--json", "--verify"},
        "records --verify не принимает условий и форматов");
    row("records --verify-file empty", {"records", "--verify-file="},
        "--verify-file: не указан файл");

    // A standard's fields: each named when it cannot be one.
    const QStringList standard{"standards",
                               "add",
                               "--name=КТ-500",
                               "--type=калибратор",
                               "--serial=1024",
                               "--certificate=С-1",
                               "--valid-until=2027-12-31",
                               "--u-constant=0.1",
                               "--u-per-degree=0,0002"};
    // Gives a copy of the valid standard with one option exchanged for another of the same name.
    // The name keeps its equals sign in the comparison, so that --meter-u= does not also match
    // --meter-unit=. The base list is left unchanged for the next row.
    auto changed = [&standard](const QString &option) {
        QStringList arguments = standard;
        const QString name = option.section('=', 0, 0) + '=';
        for (QString &a : arguments)
            if (a.startsWith(name))
                a = option;
        // Nothing was exchanged, so the option is one the base list does not have, such as
        // --meter-u, and it goes to the end.
        if (!arguments.contains(option))
            arguments.append(option);
        return arguments;
    };
    row("standards, no action", {"standards"},
        "standards: не указано действие (list, add, retire)");
    row("standards, unknown action", {"standards", "show"},
        "standards: неизвестное действие «show» (list, add, retire)");
    row("standards add, U not a number", changed("--u-constant=abc"),
        "--u-constant: «abc» - не число или меньше нуля");
    row("standards add, U negative", changed("--u-per-degree=-0.1"),
        "--u-per-degree: «-0.1» - не число или меньше нуля");
    // The unit is appended so that the pair is complete; otherwise the missing half could be
    // reported instead of the bad number.
    row("standards add, meter's U not a number", changed("--meter-u=x") << "--meter-unit=V",
        "--meter-u: «x» - не число или меньше нуля");
    // The date has the right form but is not in the calendar, so checking the pattern alone would
    // not be enough.
    row("standards add, no date", changed("--valid-until=2027-02-30"),
        "--valid-until: «2027-02-30» - не дата (ГГГГ-ММ-ДД)");
    row("standards add, meter's unit", changed("--meter-unit=mV") << "--meter-u=0.01",
        "--meter-unit: «mV» - ожидается V или mA");
    row("standards add, meter's unit alone", changed("--meter-unit=V"),
        "--meter-u и --meter-unit указываются вместе");
    // The first 8 of 9 items are kept, which drops the last, --u-per-degree. The row depends on
    // that option staying at the end of the base list.
    row("standards add, a field missing", standard.mid(0, 8),
        "standards add: не указан --u-per-degree");
    row("standards retire, no id", {"standards", "retire"},
        "standards retire: не указан id эталона");
    // The options allowed depend on the action as well as on the command: --name belongs to add,
    // so the message names both words.
    row("standards retire with fields", {"standards", "retire", "abc", "--name=x"},
        "--name не относится к команде standards retire");
    row("a standard's field elsewhere", {"read", "--u-constant=1"},
        "--u-constant не относится к команде read");
}

// The counterpart of requests(): a parsed request is the failure here, and the report then
// describes what the arguments were taken for.
void TestArguments::usageErrors() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, terminal);
    QFETCH(QString, message);
    const auto parsed = parseArguments(filledIn(arguments), terminal);
    const auto *error = std::get_if<UsageError>(&parsed);
    // The variant is asked what it holds before std::get is used, because the description may be
    // evaluated even when the check passes, and std::get on an error would throw.
    QVERIFY2(error, qPrintable(std::holds_alternative<CommandLine>(parsed)
                                       ? described(std::get<CommandLine>(parsed))
                                       : QString()));
    QCOMPARE(error->message, filledIn({message}).first());
    // QTEST compares with the row's column of that name directly, so the status needs no QFETCH.
    // It is reached only when the message was right.
    QTEST(error->exitStatus, "exitStatus");
}

// The help is the whole text, and names every option the parser knows.
void TestArguments::helpNamesEveryOption() {
    // The first and last lines are both pinned, so a text cut short at either end is noticed.
    const QString help = usageText();
    QVERIFY(help.startsWith("Использование: vilan8-cli [параметры] КОМАНДА ...\n"));
    QVERIFY(help.endsWith("--csv > unit-1234.csv\n"));
    // A new option is covered by this test only once it is added to this list.
    for (const char *option :
         {"--port",     "--fast",           "--gap",         "--settings",   "--log",
          "--version",  "--serial",         "--records",     "--help",       "-h",
          "--json",     "--verify",         "--watch",       "--yes",        "--kind",
          "--since",    "--until",          "--csv",         "--sync",       "--verify-file",
          "--migrate",  "--phase",          "--points",      "--tolerance",  "--samples",
          "--output",   "--reference-hook", "--output-hook", "--settle",     "--hook-timeout",
          "--operator", "--reference",      "--conditions",  "--pdf",        "--name",
          "--type",     "--certificate",    "--valid-until", "--u-constant", "--u-per-degree",
          "--meter-u",  "--meter-unit",     "--replaces"}) {
        QVERIFY2(help.contains(option), option);
        // Alone, an option usually lacks its value or a command, and such errors are fine here.
        // What counts is that the parser knows it, so only Qt's message for an unknown option, in
        // Russian through the installed translator, fails the row.
        const auto parsed = parseArguments({option}, true);
        const auto *error = std::get_if<UsageError>(&parsed);
        QVERIFY2(!error || !error->message.startsWith("Неизвестный параметр"), option);
    }
}

// Makes a main() with a QCoreApplication and no GUI; initTestCase() needs that object to install
// the translator. The moc output is included below because the class with Q_OBJECT is declared in
// a source file and not in a header.
QTEST_GUILESS_MAIN(TestArguments)
#include "tst_arguments.moc"
