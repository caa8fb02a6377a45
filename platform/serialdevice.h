#pragma once

#include <QSerialPort>
#include <QString>

// What the system tells of a serial device beyond Qt: who holds it, and
// what its line can do.

// Who holds the device by a lock Qt would not honour (on Linux a UUCP lock
// of a live process that names no program, which Qt takes for stale):
// "minicom, PID 1234"; empty when none. On Windows the open itself is the
// lock: always empty.
QString lockHolderBeforeOpen(const QString &device);

// After Qt's open was refused: locks left empty by a writer that died are
// removed when nobody has the device open. True when one was, and the open
// is worth another try.
bool removeStaleLocks(const QString &device);

// Why Qt's open of the device failed, as far as the system tells.
struct OpenRefusal {
    bool busy = false;    // held by another program
    QString holder;       // which, when known ("minicom, PID 1234")
    bool missing = false; // no such device
    QString hint;         // what the user can do, on a line of its own
};
OpenRefusal openRefusal(const QString &device, QSerialPort::SerialPortError error);

// The open device has hung up (a USB adapter pulled), which Qt reads as an
// end of file with a stale reason.
bool hungUp(const QSerialPort &serial);

// 1.5 stop bits can be set (termios has none, and Qt would quietly set one).
bool hasOneAndHalfStopBits();
