#pragma once

#include "device/transactionengine.h"

class IniFile;

// How the window paces its exchanges, from the settings file:
//
//   [Exchange]
//   Fast=1        fast exchange (1 on, anything else off; off when missing)
//   QuietGap=5    fast: milliseconds between a reply and the next command
struct ExchangeSettings {
    Pacing pacing = Pacing::Paced;
    int quietGapMs = TransactionEngine::DefaultQuietGapMs;

    static ExchangeSettings read(const IniFile &ini);
    void applyTo(TransactionEngine &engine) const;
};

// Turns the fast exchange on or off in the settings file, keeping every
// other line. Throws SettingsFileError.
void writeFastExchange(const QString &iniPath, bool fast);
