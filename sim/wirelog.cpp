/*
 * Writes a local-time stamp, tag and quoted, escape-encoded bytes per event to stderr or the
 * opened file, flushing each line.
 */
#include "wirelog.h"

#include "escapes.h"

#include <ctime>

WireLog::~WireLog() {
    if (m_file && m_file != stderr)
        std::fclose(m_file);
}

bool WireLog::open(const std::string &path) {
    if (path.empty())
        return true;
    // m_file changes only on success, so after a failure events still go to the former stream.
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    m_file = file;
    return true;
}

void WireLog::instrument(std::string_view name, const char *tag, std::string_view bytes) {
    write(name, tag, bytes);
}

void WireLog::write(std::string_view name, const char *tag, std::string_view bytes) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const std::string prefix = name.empty() ? std::string() : std::string(name) + " ";
    std::fprintf(m_file, "%02d:%02d:%02d.%03ld %s%s \"%s\"\n", local.tm_hour, local.tm_min,
                 local.tm_sec, now.tv_nsec / 1000000, prefix.c_str(), tag,
                 encodeEscapes(bytes).c_str());
    // Each line reaches the file at once, so it can be read while the program runs.
    std::fflush(m_file);
}
