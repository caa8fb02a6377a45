/*
 * Builds the bench's instruments from the settings file and hands them to a driver. fromSettings
 * reads the wiring and both instrument sections before it makes anything, and a refusal at any
 * step discards the whole set, so a caller gets no half-filled one. attach passes raw pointers:
 * this struct keeps the ownership and has to outlive the driver's use of them.
 */
#include "check/benchinstruments.h"

#include "check/checkdriver.h"
#include "instruments/instrumentsettings.h"
#include "platform/inifile.h"

std::optional<ReferenceSource::Junction> BenchInstruments::junctionFrom(const QString &text) {
    if (text == QLatin1String("thermocouple"))
        return ReferenceSource::Junction::Internal;
    if (text == QLatin1String("copper"))
        return ReferenceSource::Junction::External;
    return std::nullopt;
}

// Inverse of junctionFrom: the text for Internal or External reads back as the same value.
QString BenchInstruments::junctionKey(ReferenceSource::Junction junction) {
    return junction == ReferenceSource::Junction::Internal ? QStringLiteral("thermocouple")
                                                           : QStringLiteral("copper");
}

std::optional<BenchInstruments> BenchInstruments::fromSettings(const QString &settingsFile,
                                                               QString *error) {
    IniFile ini(settingsFile);
    QString why;
    if (!ini.load(&why)) {
        *error = why;
        return std::nullopt;
    }
    BenchInstruments bench;
    // A missing Wiring keeps the Internal default. Text that matches neither word exactly,
    // "Copper" with a capital included, refuses the file.
    if (const auto wiring = ini.value(QStringLiteral("Check"), QStringLiteral("Wiring"))) {
        const auto junction = junctionFrom(*wiring);
        if (!junction) {
            *error = QStringLiteral("[Check] Wiring: «%1» - не thermocouple и не copper")
                             .arg(*wiring);
            return std::nullopt;
        }
        bench.junction = *junction;
    }
    const auto calibrator = InstrumentSettings::read(ini, InstrumentKeys::Calibrator, error);
    if (!calibrator)
        return std::nullopt;
    const auto meter = InstrumentSettings::read(ini, InstrumentKeys::Meter, error);
    if (!meter)
        return std::nullopt;
    // An unconfigured section is no error: the pointer stays null and the address empty.
    if (calibrator->configured()) {
        bench.source = makeReferenceSource(*calibrator, settingsFile, error);
        if (!bench.source)
            return std::nullopt;
        bench.sourceAddress = calibrator->address->written;
    }
    if (meter->configured()) {
        bench.meter = makeOutputMeter(*meter, settingsFile, error);
        if (!bench.meter)
            return std::nullopt;
        bench.meterAddress = meter->address->written;
    }
    return bench;
}

void BenchInstruments::attach(CheckDriver &driver) const {
    // An absent instrument is skipped, not passed as nullptr, so one the driver already holds
    // stays. The wiring is set in either case.
    if (source)
        driver.setReferenceSource(source.get(), sourceAddress);
    if (meter)
        driver.setOutputMeter(meter.get(), meterAddress);
    driver.setJunction(junction);
}
