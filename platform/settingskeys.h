#pragma once

#include <QString>

// Every section and key of the settings file that the program reads or
// writes, with what it means when missing or unusable. Names match
// regardless of letter case (IniFile). Numbers are written with a point.
namespace SettingsKeys {

// [COM1], [COM2], ...: a port's own section, named as the port.
inline const QString Port = QStringLiteral("Port"); // the port's name; missing: the section's
inline const QString BaudRate = QStringLiteral("BaudRate"); // a listed rate or Custom; else 9600
inline const QString CustomBaudRate = QStringLiteral("CustomBaudRate"); // with Custom; else 9600
inline const QString StopBits = QStringLiteral("StopBits");             // 1, 1.5, 2; else 1
inline const QString DataBits = QStringLiteral("DataBits");             // 5 to 8; else 8
inline const QString Parity = QStringLiteral("Parity"); // None, Odd, Even, Mark, Space; else None
inline const QString FlowControl =
        QStringLiteral("FlowControl"); // None, Hardware, Software; else unchanged

// [Ports]: COM1=/dev/ttyUSB0, ...: the device of a port name; missing: the
// system's name for the number.
inline const QString Ports = QStringLiteral("Ports");

// [Exchange]
inline const QString Exchange = QStringLiteral("Exchange");
inline const QString Fast = QStringLiteral("Fast");         // 1: fast exchange; else paced
inline const QString QuietGap = QStringLiteral("QuietGap"); // ms, 0 to 1000; else 5

// [Device]
inline const QString Device = QStringLiteral("Device");
inline const QString VerifyAfterWrite = QStringLiteral("VerifyAfterWrite"); // 1: on; else off

// [Profiles]
inline const QString Profiles = QStringLiteral("Profiles");
inline const QString Folder = QStringLiteral("Folder"); // an existing folder; else the home folder

// [Windows]: <window's name>=x,y,width,height; else where the system puts it.
inline const QString Windows = QStringLiteral("Windows");

// [Records]
inline const QString Records = QStringLiteral("Records");
inline const QString Database = QStringLiteral("Database"); // the shared journal's URL; else none

// [Check]: the accuracy check's last header, tolerance and method.
inline const QString Check = QStringLiteral("Check");
inline const QString Verifier = QStringLiteral("Verifier");           // else empty
inline const QString Reference = QStringLiteral("Reference");         // else empty
inline const QString Conditions = QStringLiteral("Conditions");       // else empty
inline const QString Tolerance = QStringLiteral("Tolerance");         // > 0 with a unit; else 0.5 %
inline const QString ToleranceUnit = QStringLiteral("ToleranceUnit"); // percent or degrees
inline const QString Points = QStringLiteral("Points");   // °C, comma-separated; else by the range
inline const QString Samples = QStringLiteral("Samples"); // 1 to the most; else 5
inline const QString Output = QStringLiteral("Output");   // 1: check the output too
inline const QString Rule = QStringLiteral("Rule");       // simple or guarded; else simple
// °C, read only (a bench's): > 0; else 0.01, said so
inline const QString ReadingResolution = QStringLiteral("ReadingResolution");
inline const QString ReferenceHook = QStringLiteral("ReferenceHook"); // a command; else none
inline const QString Settle = QStringLiteral("Settle");               // s, 0 to 3600; else 0
inline const QString Procedures = QStringLiteral("Procedures");       // methods used, ';'-separated
inline const QString Standard = QStringLiteral("Standard"); // the register's entry last used
// The conditions a check starts in without a reason: °C, % relative; else
// 15 to 25 °C, 30 to 80 %.
inline const QString AmbientMin = QStringLiteral("AmbientMin");
inline const QString AmbientMax = QStringLiteral("AmbientMax");
inline const QString HumidityMin = QStringLiteral("HumidityMin");
inline const QString HumidityMax = QStringLiteral("HumidityMax");
// Read only (a bench's): the report's items a check cannot start without,
// comma-separated (AccuracyCheck::requirementKeys()); else none.
inline const QString Require = QStringLiteral("Require");
inline const QString Title = QStringLiteral("Title"); // the protocol's title's key; else check

// [Lab]: the laboratory a protocol names.
inline const QString Lab = QStringLiteral("Lab");
inline const QString Name = QStringLiteral("Name");       // else empty
inline const QString Address = QStringLiteral("Address"); // else empty

} // namespace SettingsKeys
