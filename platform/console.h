#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <memory>

// Whether standard input is a terminal (a console) that a person types at.
bool standardInputIsInteractive();

// Standard input as it comes, in the event loop, in the local 8-bit
// encoding with lines ended by LF: on Linux a notifier on it, on Windows a
// thread that reads it (a console as the letters typed). One at a time in
// a process.
class ConsoleInput : public QObject {
    Q_OBJECT
public:
    explicit ConsoleInput(QObject *parent = nullptr);
    ~ConsoleInput() override;

    // The input has ended (or failed); nothing more comes.
    bool ended() const { return m_ended; }
    // What was typed and not yet taken is dropped, so that it answers no
    // question asked after it. Nothing on a file or a pipe.
    void discardTyped();

signals:
    void received(const QByteArray &bytes);
    void endReached();

private:
    // Bytes read; none: the end.
    Q_INVOKABLE void deliver(const QByteArray &bytes);

    struct Reader;
    std::unique_ptr<Reader> m_reader;
    bool m_ended = false;
};

// Standard output or standard error for text in UTF-8: a Windows console
// is written in UTF-16, as it shows every letter right whatever its code
// page; a file, a pipe or a Linux terminal gets the UTF-8 bytes, no BOM.
class ConsoleOutput : public QIODevice {
public:
    enum class Stream {
        Output,
        Error
    };
    explicit ConsoleOutput(Stream stream);

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    Stream m_stream;
};
