#include "device/exchangesettings.h"

#include "platform/inifile.h"
#include "platform/numbers.h"

namespace {
const QString kSection = QStringLiteral("Exchange");
}

ExchangeSettings ExchangeSettings::read(const IniFile &ini) {
    ExchangeSettings settings;
    if (ini.value(kSection, QStringLiteral("Fast")) == QLatin1String("1"))
        settings.pacing = Pacing::Fast;
    if (const auto gap = ini.value(kSection, QStringLiteral("QuietGap"))) {
        const auto ms = tryStrToInt(*gap);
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
    IniFile(iniPath).writeString(kSection, QStringLiteral("Fast"),
                                 fast ? QStringLiteral("1") : QStringLiteral("0"));
}
