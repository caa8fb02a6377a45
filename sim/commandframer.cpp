/*
 * Cuts lines out of chunks of any size: an unfinished line, or the skipping of an overlong one,
 * carries over to the next feed().
 */
#include "commandframer.h"

std::vector<CommandFramer::Frame> CommandFramer::feed(std::string_view bytes) {
    std::vector<Frame> frames;
    for (const char c : bytes) {
        if (m_discarding) {
            if (c == '\n')
                m_discarding = false;
            continue;
        }
        m_pending += c;
        if (c == '\n') {
            Frame frame;
            frame.raw = m_pending;
            frame.command = m_pending.substr(0, m_pending.size() - 1);
            if (frame.command.ends_with('\r'))
                frame.command.pop_back();
            frames.push_back(std::move(frame));
            m_pending.clear();
        } else if (m_pending.size() > maxLineLength) {
            // LF is tested first, so 256 bytes and then LF still make a command; a 257th byte
            // other than LF drops the line.
            Frame frame;
            frame.raw = m_pending;
            frame.dropped = true;
            frames.push_back(std::move(frame));
            m_pending.clear();
            m_discarding = true;
        }
    }
    return frames;
}
