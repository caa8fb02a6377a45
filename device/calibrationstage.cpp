/*
 * Moves a calibration through its stages: each change goes through set(), which signals only a
 * real change, and the phase is derived from the stage, not stored.
 */
#include "device/calibrationstage.h"

CalibrationPhase CalibrationStage::phase() const {
    return m_stage == Stage::GainReady || m_stage == Stage::GainRunning ? CalibrationPhase::Gain
                                                                        : CalibrationPhase::Zero;
}

bool CalibrationStage::zeroStarted() const {
    return m_stage == Stage::ZeroRunning || m_stage == Stage::ZeroDone ||
           m_stage == Stage::ZeroFailed;
}

void CalibrationStage::reset() {
    set(Stage::ZeroReady);
}

void CalibrationStage::started() {
    set(phase() == CalibrationPhase::Zero ? Stage::ZeroRunning : Stage::GainRunning);
}

// An end that comes when nothing runs, say after reset(), changes nothing.
void CalibrationStage::ended(bool ok) {
    if (m_stage == Stage::ZeroRunning)
        set(ok ? Stage::ZeroDone : Stage::ZeroFailed);
    else if (m_stage == Stage::GainRunning)
        set(Stage::GainReady);
}

void CalibrationStage::advance() {
    set(Stage::GainReady);
}

void CalibrationStage::set(Stage stage) {
    if (m_stage == stage)
        return;
    // Stored before the signal, so a slot asking for phase() gets the new one.
    m_stage = stage;
    emit stageChanged(stage);
}
