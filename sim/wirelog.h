#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// One line per event on the line, so tests can read back what was sent.
class WireLog {
public:
    WireLog() = default;
    ~WireLog();
    WireLog(const WireLog &) = delete;
    WireLog &operator=(const WireLog &) = delete;

    // An empty path logs to stderr. Returns false when the file cannot be opened.
    bool open(const std::string &path);

    void received(std::string_view bytes) { write("RX", bytes); }
    void sent(std::string_view bytes) { write("TX", bytes); }
    void noReply(std::string_view command) { write("NOREPLY", command); }
    void dropped(std::string_view bytes) { write("DROP", bytes); }
    // A bench instrument's traffic: its name before the tag.
    void instrument(std::string_view name, const char *tag, std::string_view bytes);

private:
    void write(const char *tag, std::string_view bytes) { write({}, tag, bytes); }
    void write(std::string_view name, const char *tag, std::string_view bytes);

    std::FILE *m_file = stderr;
};
