#pragma once

#include <optional>
#include <string>
#include <string_view>

// C-style escapes as used on the command line (\r \n \0 \xHH \\) and in the log.
std::optional<std::string> decodeEscapes(std::string_view text);
std::string encodeEscapes(std::string_view bytes);
