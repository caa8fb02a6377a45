#pragma once

#include "instruments/instrumentaddress.h"
#include "platform/serialport.h"

#include <QString>

#include <memory>
#include <optional>

class IniFile;
class InstrumentLine;
class OutputMeter;
class QObject;
class ReferenceSource;

// The keys of an instrument's section of the settings file.
namespace InstrumentKeys {
inline const QString Calibrator = QStringLiteral("Calibrator");
inline const QString Meter = QStringLiteral("Meter");
inline const QString Address = QStringLiteral("Address"); // missing: no such instrument
inline const QString Driver = QStringLiteral("Driver");   // 5500A (calibrator), scpi (meter)
inline const QString Baud = QStringLiteral("Baud");       // serial: else 9600
inline const QString DataBits = QStringLiteral("DataBits"); // 7 or 8; else 8
inline const QString Parity = QStringLiteral("Parity");     // none, odd, even; else none
inline const QString StopBits = QStringLiteral("StopBits"); // 1 or 2; else 1
inline const QString FlowControl = QStringLiteral("FlowControl"); // xonxoff, rtscts, none; else xonxoff
inline const QString TimeoutMs = QStringLiteral("TimeoutMs");     // per reply; else 5000
inline const QString OperateTimeoutMs = QStringLiteral("OperateTimeoutMs"); // *OPC?; else 30000
} // namespace InstrumentKeys

// One instrument's section ([Calibrator] or [Meter]). The line defaults are
// the calibrator's factory ones: 9600 baud, 8 data bits, no parity, 1 stop
// bit, XON/XOFF.
struct InstrumentSettings {
    static constexpr int DefaultTimeoutMs = 5000;
    static constexpr int DefaultOperateTimeoutMs = 30000;
    // The longest wait a setting may ask for.
    static constexpr int MaxTimeoutMs = 600000;

    QString section;
    std::optional<InstrumentAddress> address; // none: not configured
    QString driver;
    PortSettings line{9600, 8, PortSettings::Parity::None, PortSettings::StopBits::One,
                      PortSettings::FlowControl::Software};
    int timeoutMs = DefaultTimeoutMs;
    int operateTimeoutMs = DefaultOperateTimeoutMs;

    bool configured() const { return address.has_value(); }

    // The section as the file has it; nullopt with every bad value named
    // ("[Calibrator] Baud: «96OO» — не число") when one is unusable.
    static std::optional<InstrumentSettings> read(const IniFile &ini, const QString &section,
                                                  QString *error);
};

// The line an address names: a serial port (mapped by deviceMapFile's
// [Ports], as the transducer's) or a TCP socket.
std::unique_ptr<InstrumentLine> makeInstrumentLine(const InstrumentAddress &address,
                                                   const PortSettings &line,
                                                   const QString &deviceMapFile,
                                                   QObject *parent = nullptr);

// The driver the settings name, on its line; nullptr with why when the
// settings name none this program has (or no address).
std::unique_ptr<ReferenceSource> makeReferenceSource(const InstrumentSettings &settings,
                                                     const QString &deviceMapFile,
                                                     QString *error, QObject *parent = nullptr);
std::unique_ptr<OutputMeter> makeOutputMeter(const InstrumentSettings &settings,
                                             const QString &deviceMapFile, QString *error,
                                             QObject *parent = nullptr);
