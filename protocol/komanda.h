#pragma once

#include <QString>
#include <array>
#include <cstdint>

// One device command, ready to send: its text and the exact bytes that go on
// the line (the text, CR, LF). The parameter part is replaced in place by
// SetParams just before sending; the engine sends a copy.
class Komanda {
public:
    static constexpr int MaxTextLength = 13; // text + CR + LF + NUL fit buf

    explicit Komanda(const QString &text = QString());

    // Replaces the parameters after the base text. A text that would grow
    // beyond MaxTextLength is refused with PlatformError and the entry is
    // left unchanged, so buf can never overrun.
    void SetParams(const QString &params);

    int32_t paramPos = 1; // 1-based position where the parameters begin
    QString text;
    char buf[16] = {};
    int32_t len = 0;

private:
    void build(const QString &newText);
};

// Slots of the sixteen write, calibration and output commands.
enum Slot16 {
    kWriteRange,        // "$7"
    kWriteCorrection,   // "$9"
    kWriteBreakLevel,   // "$G"
    kWriteCompensation, // "~"
    kFactoryReset,      // "$F"
    kWriteWorkMin,      // "$L"
    kWriteWorkMax,      // "$N"
    kWriteOutputType,   // "$K"
    kInputZero,         // "$1"
    kInputGain,         // "$2"
    kColdJunctionZero,  // "$3"
    kColdJunctionGain,  // "$4"
    kDriveOutput,       // "$A"
    kEndOutputCal,      // "$B"
    kWriteCoefficient,  // "$C"
    kWriteOffset,       // "$D"
};

// Slots of the ten read commands.
enum Slot10 {
    kReadRange,        // "$8"
    kReadCorrection,   // "#8"
    kReadBreakLevel,   // "#9"
    kReadCompensation, // "~C"
    kReadColdTemp,     // "#4"
    kReadTemp,         // "#0"
    kReadWorkMin,      // "$H"
    kReadWorkMax,      // "$M"
    kReadOutputType,   // "#K"
    kReadResult,       // "$0"
};

// The command tables (protocol/commandtable.cpp).
extern const std::array<Komanda, 16> Komanda16;
extern const std::array<Komanda, 10> Komanda10;
