#pragma once

#include "instruments/instrumentline.h"
#include "platform/serialport.h"

#include <memory>

// An instrument on a serial port, through the program's own serial seam
// (port names mapped as for the transducer, by the [Ports] section).
class SerialInstrumentLine : public InstrumentLine {
    Q_OBJECT
public:
    // port: "COM3" or a device path; the instrument's own line settings.
    SerialInstrumentLine(const QString &address, const QString &port, const PortSettings &settings,
                         const QString &deviceMapFile, QObject *parent = nullptr);
    // For tests: a port of their own (taken over).
    SerialInstrumentLine(const QString &address, std::unique_ptr<SerialPort> port,
                         QObject *parent = nullptr);
    ~SerialInstrumentLine() override;

    void open(int timeoutMs) override;
    bool isOpen() const override;
    void close() override;
    bool send(const QByteArray &command) override;
    bool sendNow(const QByteArray &command) override;

private:
    void readWaiting();
    void connectPort();

    std::unique_ptr<SerialPort> m_port;
};
