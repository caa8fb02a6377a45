#pragma once

#include <QObject>
#include <QString>
#include <memory>

class IniFile;
class QSerialPort;

// Line settings of the port. Defaults are the design settings:
// 9600 baud, 8 data bits, no parity, one stop bit, no flow control.
struct PortSettings {
    enum class Parity {
        None,
        Odd,
        Even,
        Mark,
        Space
    };
    enum class StopBits {
        One,
        OneAndHalf,
        Two
    };
    enum class FlowControl {
        None,
        Hardware,
        Software
    };

    qint32 baudRate = 9600;
    int dataBits = 8;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    FlowControl flowControl = FlowControl::None;

    bool operator==(const PortSettings &) const = default;

    // "9600 бод, 8 бит данных, без контроля чётности, 1 стоповый бит, без
    // управления потоком"
    QString description() const;
};

// The serial port of the main window: a name "COMn", line settings, and the
// few operations an exchange needs. Opened at the start of an exchange and
// closed at its end. Errors are thrown as SerialError with a text that names
// the port and the device.
//
// Port names: on Windows "COMn" is the device itself. Elsewhere the section
// [Ports] of the device map file maps names to devices ("COM5=/dev/ttyUSB0",
// key case-insensitive); without an entry "COMn" means /dev/ttyS<n-1>.
class SerialPort : public QObject {
    Q_OBJECT
public:
    explicit SerialPort(QObject *parent = nullptr);
    ~SerialPort() override;

    // Name of the component; also the settings file's section.
    QString name() const { return QStringLiteral("ComPort"); }

    QString port() const { return m_port; }
    // origin: where the name came from, in words for the messages about it
    // ("--port"); loadSettings() sets its own.
    void setPort(const QString &port, const QString &origin = QString()) {
        m_port = port;
        m_portOrigin = origin;
    }

    PortSettings settings() const { return m_settings; }
    void setSettings(const PortSettings &settings) { m_settings = settings; }

    // File whose [Ports] section maps port names to devices.
    void setDeviceMapFile(const QString &path) { m_deviceMapFile = path; }
    QString deviceMapFile() const { return m_deviceMapFile; }

    // The device that port() names.
    QString devicePath() const;

    // Reads Port, BaudRate, CustomBaudRate, StopBits, DataBits, Parity and
    // FlowControl from the section name() of the INI file and applies them
    // (missing keys keep the current value, unknown values fall back to
    // the defaults of the settings table). Call only while closed.
    void loadSettings(const QString &iniPath);
    // The same from a file already loaded.
    void loadSettings(const IniFile &ini);

    // Opens the device with the current settings; DTR and RTS off (where the
    // device allows it). Throws SerialError and leaves the port closed; a
    // device name that is empty or holds a control character is refused
    // before anything is touched, naming where it came from.
    virtual void open();
    virtual bool connected() const;
    // Closes the port if it is open.
    virtual void close();
    // Drops received bytes not yet read and/or bytes not yet sent.
    virtual void clearBuffer(bool input, bool output);
    // Sends the bytes and returns when they are written (or failed).
    virtual qint64 write(const char *data, int count);
    // Number of received bytes waiting to be read.
    virtual int inputCount();
    // Copies up to count waiting bytes, without waiting for more.
    virtual int read(char *buffer, int count);
    // Up to count waiting bytes, left waiting.
    virtual QByteArray peek(int count);

signals:
    // Bytes arrived.
    void readyRead();
    // The device failed while open (for instance a USB adapter was pulled).
    // Emitted once; the port is already closed when it arrives.
    void lost(const QString &text);

private:
    struct Device {
        QString path;
        QString origin; // where path came from; empty when not known
    };
    Device device() const;
    void onError(int error);

    QString m_port = QStringLiteral("COM1");
    QString m_portOrigin;
    PortSettings m_settings;
    QString m_deviceMapFile;
    std::unique_ptr<QSerialPort> m_serial;
    bool m_lostReported = false;
    // "COM5 (/dev/ttyUSB0)" as last opened, for the text of a loss.
    QString m_openedAs;
};
