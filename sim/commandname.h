#pragma once

#include <string>
#include <string_view>

// The transducer's commands fall in two kinds: writes, a name followed by a
// parameter ("$7", "~", "$A", ...), and bare commands that take nothing
// ("$8", "~C", "$F", ...). A bare name with text after it is no command at
// all, which is why "$80" is not "$8" and "~C" is not "~" with "C".
struct CommandName {
    std::string name;      // empty when the text is no known command
    std::string parameter; // the text after the name of a write
    bool takesParameter = false;
};

CommandName splitCommand(std::string_view command);

// Whether a fault pattern given on the command line applies to a command.
bool patternMatches(std::string_view pattern, std::string_view command);
