/*
 * Carries the pacing of exchanges from the settings file to the engine, and writes the fast switch
 * back to the file.
 */
#include "device/exchangesettings.h"

#include "platform/inifile.h"
#include "platform/numbers.h"
#include "platform/settingskeys.h"

ExchangeSettings ExchangeSettings::read(const IniFile &ini) {
    ExchangeSettings settings;
    if (ini.value(SettingsKeys::Exchange, SettingsKeys::Fast) == QLatin1String("1"))
        settings.pacing = Pacing::Fast;
    if (const auto gap = ini.value(SettingsKeys::Exchange, SettingsKeys::QuietGap)) {
        const auto ms = tryStrToInt(*gap);
        // A value outside 0 to 1000, or one that is no number, is ignored and not clamped: 1500
        // leaves the default gap, not 1000.
        if (ms && *ms >= 0 && *ms <= 1000)
            settings.quietGapMs = *ms;
    }
    return settings;
}

void ExchangeSettings::applyTo(TransactionEngine &engine) const {
    engine.setPacing(pacing);
    engine.setQuietGap(quietGapMs);
}

void writeFastExchange(const QString &iniPath, bool fast) {
    IniFile(iniPath).writeString(SettingsKeys::Exchange, SettingsKeys::Fast,
                                 fast ? QStringLiteral("1") : QStringLiteral("0"));
}
