#pragma once

#include <QByteArray>
#include <QIODevice>
#include <cstdio>

// Standard output or error for the program's text, which comes as UTF-8:
// a file or a pipe gets those bytes as they are (line feeds unchanged, no
// byte order mark); on Windows a console gets the text as UTF-16, so the
// Cyrillic shows whatever the console's code page.
class ConsoleWriter : public QIODevice {
public:
    explicit ConsoleWriter(std::FILE *stream);
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    std::FILE *m_stream;
    bool m_console = false;
    // The start of a character cut at the end of a write, for the next.
    QByteArray m_pending;
};
