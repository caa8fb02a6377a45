#include "commandname.h"

#include <array>

namespace {

constexpr std::array<std::string_view, 10> writeNames = {"$7", "$9", "$G", "~",  "$L",
                                                         "$N", "$K", "$A", "$C", "$D"};

constexpr std::array<std::string_view, 16> bareNames = {"$8", "#8", "#9", "~C", "$H", "$M",
                                                        "#K", "#0", "#4", "$F", "$0", "$1",
                                                        "$2", "$3", "$4", "$B"};

} // namespace

CommandName splitCommand(std::string_view command) {
    for (const auto name : bareNames) {
        if (command == name)
            return {std::string(name), {}, false};
    }
    for (const auto name : writeNames) {
        // "~C..." belongs to the bare "~C" only when nothing follows; with
        // text after it, it is a compensation write with a bad parameter.
        if (command.starts_with(name))
            return {std::string(name), std::string(command.substr(name.size())), true};
    }
    return {};
}

bool patternMatches(std::string_view pattern, std::string_view command) {
    if (pattern == command)
        return true;
    const CommandName split = splitCommand(command);
    return split.takesParameter && command.starts_with(pattern) &&
           pattern.size() >= split.name.size();
}
