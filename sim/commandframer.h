#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Cuts the byte stream from the line into commands: the text up to LF,
// without one CR right before the LF.
class CommandFramer {
public:
    static constexpr size_t maxLineLength = 256;

    struct Frame {
        std::string raw;      // the bytes as received, line end included
        std::string command;  // empty when dropped
        bool dropped = false; // an overlong line; raw holds its first bytes
    };

    std::vector<Frame> feed(std::string_view bytes);

private:
    std::string m_pending;
    bool m_discarding = false; // inside an overlong line, until its LF
};
