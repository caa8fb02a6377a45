#pragma once

#include "device/configuration.h"
#include "platform/wholefile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// A configuration kept as a JSON file, the same for the window and the
// command line:
//
//   "format": "vilan8-configuration", "version": 1,
//   "sensor": "TXA (K)", "range": "-200 +1350", "rangeCode": 0,
//   "workingMin": -200, "workingMax": 1350, "breakLevel": 100 (percent),
//   "coldJunctionCorrection": 0, "compensation": "on" | "off",
//   "coldJunctionSensor": "internal" | "external",
//   "output": "0-10V" | "0-5mA" | "0-20mA"
//
// Numbers carry the values as the transducer reported them; a write formats
// each with the pattern it is sent with.
namespace Profile {

inline const QString Format = QStringLiteral("vilan8-configuration");
constexpr int Version = 1;

// The longest profile file read; a real one has a few hundred bytes.
constexpr qint64 MaxFileBytes = 1024 * 1024;

// A profile file's bytes: a regular file or a pipe of at most MaxFileBytes,
// as readWholeFile() reads it; the error does not name the file.
FileContent readFile(const QString &path);

QByteArray toJson(const Configuration &configuration);
// The same as an object, as the journal's events hold it.
QJsonObject toObject(const Configuration &configuration);

struct Loaded {
    std::optional<Configuration> configuration;
    QString error; // names the key; when there is no configuration
};

// Checks the whole file before anything is used: no key given twice, the
// format and version, every key's presence and type, that sensor and range
// match rangeCode, and the checks of a write. Unknown keys are ignored.
Loaded fromJson(const QByteArray &json);

struct Difference {
    QString key;
    QString written;
    QString read;
};

// Every key whose value read back differs from the one written. Numbers
// are compared as a write sends them (each with its pattern: a read-back
// that would be written the same is the same), and shown to three decimals
// (the break level in percent to one). The sensor counts only while
// compensation is on (it is not read otherwise).
QList<Difference> differences(const Configuration &written, const Configuration &read);

// The numbers of a profile that a write sends coarser than the profile
// holds them: written is the profile's value, read the one sent.
QList<Difference> changesOnWriting(const Configuration &profile);

// The profile key of each checked value.
QString keyOf(CheckedValue value);

// Texts of the enumerated keys.
QString outputText(int outputType);
QString compensationText(bool on);
QString sensorText(ColdJunctionSensor sensor);

} // namespace Profile
