#pragma once

#include <QString>

#include <optional>

// Where an instrument is, as its users write it: a VISA resource name
// ("ASRL3::INSTR", "ASRL/dev/ttyUSB1::INSTR", "TCPIP0::192.168.1.20::5025::SOCKET")
// or a plain port name ("COM3"). Keywords in any case. GPIB, USB and the
// VXI-11/HiSLIP forms of TCPIP are refused: the program speaks to an
// instrument over a serial line or a raw socket only.
struct InstrumentAddress {
    enum class Kind { Serial, Tcp };

    Kind kind = Kind::Serial;
    QString written; // as the user wrote it, trimmed: what messages show
    // Serial: the port as SerialPort takes it: "COM3" (mapped by [Ports] or
    // the system) or a device path ("/dev/ttyUSB1").
    QString port;
    // Tcp: a host name or address (IPv6 without its brackets) and its port.
    QString host;
    quint16 tcpPort = 0;

    // nullopt with why (naming what was written) when it is no address
    // this program can use.
    static std::optional<InstrumentAddress> parse(const QString &text, QString *error);

    bool operator==(const InstrumentAddress &) const = default;
};
