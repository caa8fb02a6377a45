#pragma once

#include <QByteArray>
#include <QObject>

// Requests to stop the program from outside: Ctrl+C and SIGTERM on Linux;
// Ctrl+C, Ctrl+Break and closing the console on Windows. While something
// listens to requested(), a request reaches it in the event loop; while
// nothing does, or during a Wait, it ends the process at once with the
// status and message given to install(): no wait the program makes can be
// deaf to it.
class StopRequests : public QObject {
    Q_OBJECT
public:
    // Catches the requests from now on; once a process (later calls return
    // the same object). nullptr when the system refuses.
    static StopRequests *install(int exitStatus, const QByteArray &message);

    // A wait the event loop does not see (a file's open, SQLite's busy
    // time-out): for its lifetime a request ends the process at once, even
    // while something listens. Nothing when no requests are caught.
    class Wait {
    public:
        Wait();
        ~Wait();
        Wait(const Wait &) = delete;
        Wait &operator=(const Wait &) = delete;
    };

signals:
    void requested();

protected:
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    StopRequests();
    bool start();
};
