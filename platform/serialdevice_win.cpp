#include "platform/serialdevice.h"

#include <windows.h>

// The exclusive open is the lock: there is no lock file, and who holds a
// port Windows does not tell.
QString lockHolderBeforeOpen(const QString &) {
    return {};
}

bool removeStaleLocks(const QString &) {
    return false;
}

// Qt names only some of the system's errors: the port is opened once more,
// here, to learn which it was.
OpenRefusal openRefusal(const QString &device, QSerialPort::SerialPortError) {
    OpenRefusal refusal;
    const QString path = device.startsWith(QLatin1String("\\\\.\\"))
                                 ? device
                                 : QStringLiteral("\\\\.\\") + device;
    const HANDLE handle =
            ::CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()),
                          GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        return refusal;
    }
    switch (::GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        refusal.busy = true;
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        refusal.missing = true;
        break;
    default:
        break;
    }
    return refusal;
}

bool hungUp(const QSerialPort &) {
    return false;
}

bool hasOneAndHalfStopBits() {
    return true;
}
