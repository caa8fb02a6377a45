#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// A line to an instrument: commands go out one per line (LF appended),
// replies come back one line each (CR LF or LF). Opening is asynchronous
// and bounded in time: opened() or failed() follows open(). A line lost or
// refused once open is failed() too, and the line is closed by then.
class InstrumentLine : public QObject {
    Q_OBJECT
public:
    // Far beyond any reply of the instruments driven (an *IDN? is < 100).
    static constexpr int MaxLineBytes = 1024;

    explicit InstrumentLine(QString address, QObject *parent = nullptr);

    // The address as written, for messages.
    QString address() const { return m_address; }

    virtual void open(int timeoutMs) = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    // Sends one command; false when the line is not open or the bytes did
    // not leave.
    virtual bool send(const QByteArray &command) = 0;
    // Sends and waits (briefly, without the event loop) until the bytes
    // have left: for the last word before the program lets go.
    virtual bool sendNow(const QByteArray &command) = 0;

signals:
    void opened();
    // One reply line without its line end.
    void received(const QByteArray &line);
    // Could not open, or lost: why, naming the address. Closed by then.
    void failed(const QString &error);
    // Bytes that are no reply (far too long a line): the line stays open,
    // for a last command.
    void garbage(const QString &what);

protected:
    // Bytes as they came in: split into lines; a line longer than
    // MaxLineBytes is garbage().
    void takeBytes(const QByteArray &bytes);
    void dropPending() { m_pending.clear(); }

private:
    QString m_address;
    QByteArray m_pending;
};
