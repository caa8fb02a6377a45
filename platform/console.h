#pragma once

#include <QByteArray>
#include <QObject>
#include <memory>

// Whether standard input is a terminal (a console) that a person types at.
bool standardInputIsInteractive();

// Standard input as it comes, in the event loop: on Linux a notifier on it,
// on Windows a thread that reads it. One at a time in a process.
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
