#pragma once

#include "device/operations.h"

#include <QObject>

// Where a two-phase calibration (the input's, the cold junction's) stands
// in the calibration window: its phase, and whether a run of it was begun,
// is under way, or ended. Opening the window starts it at ZeroReady; there
// is no way back from the gain phase but that.
class CalibrationStage : public QObject {
    Q_OBJECT
public:
    enum class Stage {
        ZeroReady,   // the window opened
        ZeroRunning, // "Калибровать" in the zero phase
        ZeroDone,    // its result was "00"
        ZeroFailed,  // its result was refused, or the exchange failed
        GainReady,   // "Продолжить"; also after each gain run
        GainRunning, // "Калибровать" in the gain phase
    };
    Q_ENUM(Stage)

    explicit CalibrationStage(QObject *parent = nullptr) : QObject(parent) {}

    Stage stage() const { return m_stage; }
    CalibrationPhase phase() const;
    // From the zero phase's start until "Продолжить": the exit says "Отмена".
    bool zeroStarted() const;

    void reset();
    // The calibration of the phase began on the line.
    void started();
    // Its exchange ended; ok: the result was "00".
    void ended(bool ok);
    // "Продолжить": on to the gain phase.
    void advance();

signals:
    void stageChanged(CalibrationStage::Stage stage);

private:
    void set(Stage stage);

    Stage m_stage = Stage::ZeroReady;
};
