// The stage of a two-phase calibration through the window's buttons and
// the ends of its exchanges, and what the window reads from it.
#include "device/calibrationsetup.h"
#include "device/calibrationstage.h"

#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>

// Drives a CalibrationStage through scripted steps and checks the stage after each one, the change
// signals it sends, and the phase and cancel state it ends in. A second data-driven test checks
// the text naming the signal to apply for a phase and range. Both take their cases from the
// matching _data slot, and each row builds a fresh stage, so no state passes between rows.
class TestCalibrationStage : public QObject {
    Q_OBJECT
private slots:
    void transitions_data();
    void transitions();
    void whatToSet_data();
    void whatToSet();
};

// Steps: "open" the window shown, "run" Калибровать, "ok" / "fail" the
// exchange's end, "continue" Продолжить.
void TestCalibrationStage::transitions_data() {
    QTest::addColumn<QStringList>("steps");
    // One entry per step, spelled as the enumerator's key; the lists are compared whole, so a row
    // with unequal lengths fails.
    QTest::addColumn<QStringList>("stages"); // after each step
    QTest::addColumn<QString>("phase");      // at the end
    QTest::addColumn<bool>("cancel");        // the exit says "Отмена" at the end

    QTest::newRow("zero done")
            << QStringList{"run", "ok"} << QStringList{"ZeroRunning", "ZeroDone"} << "zero"
            << true;
    QTest::newRow("zero failed, run again")
            << QStringList{"run", "fail", "run", "ok"}
            << QStringList{"ZeroRunning", "ZeroFailed", "ZeroRunning", "ZeroDone"} << "zero"
            << true;
    // A gain run has no done or failed stage of its own: "ok" and "fail" both lead back to
    // GainReady, from where "run" works again.
    QTest::newRow("zero, then gain, repeated")
            << QStringList{"run", "ok", "continue", "run", "ok", "run", "fail"}
            << QStringList{"ZeroRunning", "ZeroDone",    "GainReady", "GainRunning",
                           "GainReady",   "GainRunning", "GainReady"}
            << "gain" << false;
    QTest::newRow("continue before any zero run")
            << QStringList{"continue", "run"} << QStringList{"GainReady", "GainRunning"}
            << "gain" << false;
    QTest::newRow("opened again: back to zero")
            << QStringList{"continue", "open"} << QStringList{"GainReady", "ZeroReady"} << "zero"
            << false;
    QTest::newRow("an end with no run of its own changes nothing")
            << QStringList{"ok", "fail"} << QStringList{"ZeroReady", "ZeroReady"} << "zero"
            << false;
    // The late "ok" finds the stage at ZeroReady and must not turn it into ZeroDone.
    QTest::newRow("opened during a run: its end is forgotten")
            << QStringList{"run", "open", "ok"} << QStringList{"ZeroRunning", "ZeroReady", "ZeroReady"}
            << "zero" << false;
}

void TestCalibrationStage::transitions() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, stages);
    CalibrationStage stage;
    QSignalSpy changed(&stage, &CalibrationStage::stageChanged);
    const QMetaEnum names = QMetaEnum::fromType<CalibrationStage::Stage>();
    QStringList seen;
    QStringList told;
    for (const QString &step : steps) {
        // Signals are counted per step, so a change can be tied to the step that caused it.
        const qsizetype before = changed.size();
        if (step == "open")
            stage.reset();
        else if (step == "run")
            stage.started();
        else if (step == "ok" || step == "fail")
            stage.ended(step == "ok");
        else if (step == "continue")
            stage.advance();
        seen << names.valueToKey(int(stage.stage()));
        if (changed.size() > before)
            told << names.valueToKey(int(changed.last().at(0).value<CalibrationStage::Stage>()));
        QVERIFY(changed.size() - before <= 1);
    }
    QCOMPARE(seen, stages);
    // Told once for each change of stage.
    QStringList changes;
    // The stage a new object starts in, which is not signalled. Steps "ok", "fail" without a run
    // stay at ZeroReady, so the expected list is empty and any signal fails the row.
    QString last = "ZeroReady";
    for (const QString &s : seen) {
        if (s != last)
            changes << s;
        last = s;
    }
    QCOMPARE(told, changes);
    QFETCH(QString, phase);
    QCOMPARE(stage.phase() == CalibrationPhase::Zero ? QString("zero") : QString("gain"), phase);
    // True in the rows that end at ZeroDone, false for those that end at ZeroReady or in the gain
    // phase.
    QTEST(stage.zeroStarted(), "cancel");
}

void TestCalibrationStage::whatToSet_data() {
    QTest::addColumn<int>("target"); // 0 input, 1 cold junction
    QTest::addColumn<int>("phase");  // 0 zero, 1 gain
    QTest::addColumn<int>("rangeCode");
    QTest::addColumn<QString>("signal");
    // Code 23 gives 40 mB for gain below, so 0.0 mB here shows that the range does not matter for
    // zero.
    QTest::newRow("input zero, any range") << 0 << 0 << 23 << "0.0 mB";
    QTest::newRow("input gain, the first range") << 0 << 1 << 0 << "75 mB";
    QTest::newRow("input gain, TЖК -100 +760") << 0 << 1 << 23 << "40 mB";
    // A code outside the table, 41 or -1, gives an empty text.
    QTest::newRow("input gain, past the table") << 0 << 1 << 41 << "";
    QTest::newRow("input gain, below it") << 0 << 1 << -1 << "";
    QTest::newRow("cold junction zero") << 1 << 0 << 0 << "230 mkA";
    QTest::newRow("cold junction gain") << 1 << 1 << 0 << "330 mkA";
}

void TestCalibrationStage::whatToSet() {
    QFETCH(int, target);
    QFETCH(int, phase);
    QFETCH(int, rangeCode);
    const CalibrationPhase p = phase == 0 ? CalibrationPhase::Zero : CalibrationPhase::Gain;
    // The cold junction's signal depends on the phase alone; the range code in its rows is not
    // used.
    QTEST(target == 0 ? CalibrationSetup::inputSignal(p, rangeCode)
                      : CalibrationSetup::coldJunctionSignal(p),
          "signal");
}

QTEST_GUILESS_MAIN(TestCalibrationStage)
#include "tst_calibrationstage.moc"
