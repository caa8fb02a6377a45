#pragma once

#include "cli/calibraterun.h"
#include "cli/checkrun.h"
#include "cli/recordscommand.h"
#include "cli/standardscommand.h"
#include "cli/unitrun.h"

#include <QStringList>
#include <optional>
#include <variant>

// What vilan8-cli was asked to do, its arguments read and checked; nothing
// is opened yet.
struct CommandLine {
    enum class Command {
        Help,
        Version,
        Unit,      // read, write, temperature, reset: Request
        Check,     // CheckRequest
        Records,   // RecordsRequest
        Standards, // StandardsRequest
        Calibrate, // CalibrateRequest
    };

    Command command = Command::Unit;
    Request unit;           // its profile still to be read from profilePath
    QString profilePath;    // write
    CheckRequest check;     // its pacing and gap those of unit
    RecordsRequest records; // its serial that of --serial
    StandardsRequest standards;
    CalibrateRequest calibrate; // its pacing and gap those of unit
    QStringList ports;                   // each once; none: the settings file's port
    QString serial;                      // trimmed; empty when not given
    std::optional<QString> settingsFile; // --settings, possibly empty
    QString recordsAddress;              // --records; empty: the settings file's
    std::optional<QString> logFile;      // --log
};

// A call that cannot be carried out, said on standard error with a pointer
// to the help.
struct UsageError {
    QString message;
    int exitStatus = ExitUsage;
};

// arguments: those after the program's name. inputIsTerminal: whether
// someone can answer the check's questions on standard input. Qt's own
// messages (an unknown option, a missing value) come in the language of the
// translator installed.
std::variant<CommandLine, UsageError> parseArguments(const QStringList &arguments,
                                                     bool inputIsTerminal);

// The text of --help.
QString usageText();
