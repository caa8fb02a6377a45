#pragma once

#include "instruments/instrument.h"

#include <QString>
#include <memory>
#include <optional>

class CheckDriver;

// The bench's calibrator and meter as the settings file names them
// ([Calibrator], [Meter], [Check] Wiring), for the window and the command
// line alike. No [Calibrator] Address: no calibrator (the hooks or the
// engineer); no [Meter] Address: the output read as before.
struct BenchInstruments {
    std::unique_ptr<ReferenceSource> source;
    QString sourceAddress; // as written in the file
    std::unique_ptr<OutputMeter> meter;
    QString meterAddress;
    ReferenceSource::Junction junction = ReferenceSource::Junction::Internal;

    // "thermocouple" or "copper"; nothing for any other text.
    static std::optional<ReferenceSource::Junction> junctionFrom(const QString &text);
    static QString junctionKey(ReferenceSource::Junction junction);

    // What the file names, made (not yet opened); nothing with every bad
    // value named when one is unusable.
    static std::optional<BenchInstruments> fromSettings(const QString &settingsFile,
                                                        QString *error);
    // The driver uses them (the source's and the meter's, when there are).
    void attach(CheckDriver &driver) const;
};
