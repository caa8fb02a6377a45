/*
 * Runs an instrument's check as one sequence driven by signals: each step starts an exchange and
 * returns, and a handler for its result chooses the next. start() takes the hold on the line and
 * wires the driver's and the calibrator's signals; the tables are measured by the driver, while
 * the adjustment between them is worked here, voltage by voltage. m_step says which results still
 * count, so handlers and queued calls check it before acting. Failures, stop() and the last
 * table's verdict go through end(), which puts the calibrator in standby before the hold is given
 * back and finished() is emitted.
 */
#include "check/autocheck.h"

#include "catalogue/catalogue.h"
#include "check/checksettings.h"
#include "device/calibrationsetup.h"
#include "platform/errors.h"
#include "platform/numbers.h"
#include "session/session.h"

#include <QTimer>

// The session's exchangeEnded is connected once for the object's life; the driver's and
// calibrator's signals are connected anew by start().
AutoCheck::AutoCheck(CheckDriver &driver, QObject *parent)
    : QObject(parent), m_driver(driver), m_driverAlive(&driver), m_settle(new QTimer(this)) {
    m_settle->setSingleShot(true);
    connect(m_settle, &QTimer::timeout, this, &AutoCheck::sendCalibration);
    connect(&m_driver.session(), &Session::exchangeEnded, this, &AutoCheck::onExchangeEnded);
}

AutoCheck::~AutoCheck() {
    // m_driver is a plain reference, so m_driverAlive is asked before it is touched; an idle
    // sequence holds nothing to give back.
    if (!running() || !m_driverAlive)
        return;
    // Disconnected first, so that what abandon() emits does not run the sequence's handlers during
    // destruction.
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    // Interrupted only when the engine's current operation is this calibration; another exchange
    // is left alone.
    if (m_calibrating && m_driver.session().engine().current() == m_calibrating)
        m_driver.session().engine().interrupt(QStringLiteral("прервано"));
    m_driver.abandon();
    m_driver.session().endHold(Session::LineOwner::Check);
}

// Zero is 0 mV for every range code, so the table is not consulted. For the gain, "75 mB" is cut
// at the first space to "75" and gives 75.0; a text that does not start with a number gives no
// value, and calibratePhase() then ends the sequence.
std::optional<double> AutoCheck::calibrationMillivolts(CalibrationPhase phase, int rangeCode) {
    if (phase == CalibrationPhase::Zero)
        return 0.0;
    const QString text = CalibrationSetup::inputSignal(phase, rangeCode);
    // "75 mB": the number before the unit.
    return tryStrToFloat(text.section(QLatin1Char(' '), 0, 0), QLatin1Char('.'));
}

// The junction chooses the wire named for the thermocouple output: thermoelectrode wire for the
// internal one, copper otherwise. That wire is the one taken off on the way to calibration and the
// one put back afterwards; the voltage terminals are wired with copper in both texts.
QString AutoCheck::leadsInstruction(ReferenceSource::Junction junction, bool toCalibration) {
    const QString leads = junction == ReferenceSource::Junction::Internal
                                  ? QStringLiteral("термоэлектродный провод")
                                  : QStringLiteral("медный провод");
    if (toCalibration)
        return QStringLiteral("Калибровка входа: отсоедините %1 от выхода термопары калибратора "
                              "(TC) и подключите вход прибора медным проводом к выходу "
                              "напряжения калибратора (NORMAL HI, LO)")
                .arg(leads);
    return QStringLiteral("Проверка после регулировки: отсоедините медный провод от выхода "
                          "напряжения калибратора (NORMAL) и подключите вход прибора снова: %1 "
                          "к выходу термопары калибратора (TC)")
            .arg(leads);
}

// A refusal is returned as text, with no finished() and the sequence's state untouched. Taking the
// hold is the last test, since a refusal after it would leave the line held.
std::optional<QString> AutoCheck::start(const AccuracyCheck::Header &header,
                                        const AccuracyCheck::Method &method) {
    if (running())
        return QStringLiteral("проверка уже идёт");
    if (!m_driver.referenceSource())
        return QStringLiteral("калибратор не настроен ([Calibrator] Address)");
    // The line stays the check's from its first read to its end: nothing
    // else is sent between its points, its tables and the adjustment.
    if (!m_driver.session().holdLine(Session::LineOwner::Check))
        return Messages::LineBusy;
    m_header = header;
    m_method = method;
    m_adjusted = false;
    m_leadsAtCalibration = false;
    m_ending.reset();
    m_endMessage.clear();
    m_driver.setContinuous(true);
    m_driver.setUnattended(true);
    // The previous run's connections outlive its end and are dropped here; otherwise a second run
    // would have its handlers called twice for each signal.
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections = {
            connect(&m_driver, &CheckDriver::configurationRead, this,
                    &AutoCheck::onConfigurationRead),
            connect(&m_driver, &CheckDriver::configurationNotRead, this,
                    [this](CheckDriver::ReadFailure, const QString &message) {
                        end(Outcome::Failed, message);
                    }),
            connect(&m_driver, &CheckDriver::tableMeasured, this, &AutoCheck::onTableMeasured),
            connect(&m_driver, &CheckDriver::pointStopped, this,
                    [this](const QString &reason) { end(Outcome::Failed, reason); }),
            connect(&m_driver, &CheckDriver::pointEnded, this,
                    [this](const CheckRunner::PointEnd &end) {
                        if (end.kind == CheckRunner::PointEnd::Kind::Failed)
                            this->end(Outcome::Failed, end.message);
                        else if (end.kind == CheckRunner::PointEnd::Kind::Declined)
                            this->end(Outcome::Failed,
                                      QStringLiteral("показание выхода не получено"));
                    }),
            connect(&m_driver, &CheckDriver::unsettled, this,
                    [this](const CheckRunner::PointEnd &end, CheckDriver::Retry retry, int tries) {
                        // With Again the sequence goes on waiting; any other retry value ends it.
                        // The index counts from zero, so index 4 is reported as point 5.
                        if (retry == CheckDriver::Retry::Again)
                            return;
                        this->end(Outcome::Failed,
                                  QStringLiteral("точка %1: %2, попыток: %3")
                                          .arg(end.index + 1)
                                          .arg(end.message)
                                          .arg(tries));
                    }),
            connect(&m_driver, &CheckDriver::standbyEnded, this,
                    [this](bool ok, const QString &error) {
                        // A standby refused mid-way ends the sequence, with one more.
                        if (!ok && !m_ending) {
                            end(Outcome::Failed, error);
                            return;
                        }
                        // A standby that fails while an ending waits turns the outcome into
                        // Failed, even a Passed one, and its error is joined to the message
                        // already there: "A; B".
                        if (!ok) {
                            m_ending = Outcome::Failed;
                            m_endMessage = m_endMessage.isEmpty()
                                                   ? error
                                                   : m_endMessage + QStringLiteral("; ") + error;
                        }
                        if (m_ending) {
                            // Copied out before the reset. The hold and the step are also cleared
                            // before finished(), so a listener may call start() from it.
                            const Outcome outcome = *m_ending;
                            m_ending.reset();
                            // Free before a view hears of the end.
                            m_driver.session().endHold(Session::LineOwner::Check);
                            setStep(Step::Idle);
                            emit finished(outcome, m_endMessage);
                        } else if (m_step == Step::Adjusting && m_adjusted) {
                            setStep(Step::MovingLeads);
                            // Asked from the event loop, after this emission is over; the step is
                            // checked again because stop() may have come in between.
                            QTimer::singleShot(0, this, [this] {
                                if (m_step == Step::MovingLeads)
                                    emit wiringWanted(
                                            leadsInstruction(m_driver.junction(), false));
                            });
                        }
                    }),
            connect(m_driver.referenceSource(), &Instrument::finished, this,
                    &AutoCheck::onSourceFinished),
    };
    // Set before the read is asked for: onConfigurationRead() ignores a configuration that arrives
    // in another step.
    setStep(Step::ReadingConfiguration);
    m_driver.readConfiguration(header);
    return std::nullopt;
}

void AutoCheck::setStep(Step step) {
    if (m_step == step)
        return;
    // Stored before the signal, so a listener that calls step() or running() sees the new value.
    m_step = step;
    emit stepChanged(step);
}

void AutoCheck::onConfigurationRead(const Configuration &configuration) {
    if (m_step != Step::ReadingConfiguration)
        return;
    // The default references go into a copy; m_method keeps what the caller gave.
    AccuracyCheck::Method method = m_method;
    if (method.references.isEmpty())
        method.references = AccuracyCheck::defaultReferences(configuration.workingMin,
                                                             configuration.workingMax);
    if (const auto refused = m_driver.runner().startCheck(m_header, configuration, method)) {
        end(Outcome::Failed, *refused);
        return;
    }
    beginTable(AccuracyCheck::Phase::AsFound);
}

void AutoCheck::beginTable(AccuracyCheck::Phase phase) {
    // The runner is asked before the step changes, so a refused table is never announced by
    // stepChanged.
    if (const auto refused = m_driver.runner().beginTable(phase)) {
        end(Outcome::Failed, *refused);
        return;
    }
    setStep(phase == AccuracyCheck::Phase::AsFound ? Step::AsFound : Step::AsLeft);
    m_driver.measurePoint();
}

void AutoCheck::onTableMeasured() {
    if (m_step != Step::AsFound && m_step != Step::AsLeft)
        return;
    // A table without a verdict counts as not passed: as found, it leads to the adjustment under
    // OnFail; as left, it gives NotPassed.
    const bool pass = m_driver.runner().check().verdict().value_or(false);
    // Read before tableDone is emitted, since a listener may call stop() and change m_step.
    const bool asFound = m_step == Step::AsFound;
    emit tableDone(asFound ? AccuracyCheck::Phase::AsFound : AccuracyCheck::Phase::AsLeft, pass);
    if (!asFound) {
        end(pass ? Outcome::Passed : Outcome::NotPassed, QString());
        return;
    }
    // Out of the calibrator's finished(): its other listeners hear it first.
    QTimer::singleShot(0, this, [this, pass] {
        if (m_step == Step::AsFound)
            afterAsFound(pass);
    });
}

void AutoCheck::afterAsFound(bool pass) {
    // OnFail adjusts with pass false and not with pass true; Always ignores the verdict, and Never
    // fails both halves of the test.
    const bool adjust = m_adjust == Adjust::Always || (m_adjust == Adjust::OnFail && !pass);
    if (!adjust) {
        // Without an adjustment the leads stay where they are, and the second table follows
        // directly.
        beginTable(AccuracyCheck::Phase::AsLeft);
        return;
    }
    m_leadsAtCalibration = false;
    setStep(Step::MovingLeads);
    emit wiringWanted(leadsInstruction(m_driver.junction(), true));
}

void AutoCheck::confirmWiring() {
    // Serves both moves of the leads, told apart by m_leadsAtCalibration: false on the way to the
    // voltage terminals, true on the way back. An answer in any other step is ignored.
    if (m_step != Step::MovingLeads)
        return;
    if (m_leadsAtCalibration) {
        // A repeated confirmation may queue this twice; once the first call has begun the table
        // the step is AsLeft, and the second does nothing.
        QTimer::singleShot(0, this, [this] {
            if (m_step == Step::MovingLeads)
                beginTable(AccuracyCheck::Phase::AsLeft);
        });
        return;
    }
    m_leadsAtCalibration = true;
    setStep(Step::Adjusting);
    m_calibration.reset();
    // Out of whatever emission answered: the source's finished() is shared.
    QTimer::singleShot(0, this, [this] {
        if (m_step == Step::Adjusting)
            calibratePhase(CalibrationPhase::Zero);
    });
}

// Starts one phase: the voltage is set, then the output switched on, then m_settle runs out and
// sendCalibration() sends the command. The phase passed here must match m_calibration.phase(),
// which sendCalibration() reads.
void AutoCheck::calibratePhase(CalibrationPhase phase) {
    const int range = m_driver.runner().check().configuration().rangeCode;
    const auto millivolts = calibrationMillivolts(phase, range);
    if (!millivolts) {
        end(Outcome::Failed,
            QStringLiteral("для кода диапазона %1 нет напряжения калибровки").arg(range));
        return;
    }
    emit calibrationStarted(phase, *millivolts);
    // Set before the command, so that its result is recognised by onSourceFinished().
    m_pending = Pending::Set;
    m_driver.referenceSource()->setVoltage(*millivolts);
}

void AutoCheck::onSourceFinished(bool ok, const QString &error) {
    // The calibrator's finished() also reports commands sent by others; m_pending tells which
    // result belongs to the calibration. It is cleared before acting, so one result is used once.
    const Pending pending = m_pending;
    if (pending == Pending::None || m_step != Step::Adjusting)
        return;
    m_pending = Pending::None;
    if (!ok) {
        end(Outcome::Failed, error);
        return;
    }
    if (pending == Pending::Set) {
        // OPER only after the voltage was taken.
        m_pending = Pending::Operate;
        m_driver.referenceSource()->operate();
        return;
    }
    if (pending == Pending::Operate)
        m_settle->start(m_calibrationSettleMs);
}

void AutoCheck::sendCalibration() {
    if (m_step != Step::Adjusting)
        return;
    Session &session = m_driver.session();
    const CalibrationPhase phase = m_calibration.phase();
    const int range = m_driver.runner().check().configuration().rangeCode;
    auto operation = std::make_unique<CalibrateInput>(phase);
    operation->setApplied(CalibrationSetup::inputSignal(phase, range));
    ReferenceSource *source = m_driver.referenceSource();
    // Dereferenced without a test because calibratePhase() has already ended the sequence for a
    // range with no voltage.
    QJsonObject details{{QStringLiteral("millivolts"), *calibrationMillivolts(phase, range)}};
    if (const auto identity = source->identity())
        details.insert(QStringLiteral("source"), identity->toJson());
    operation->setSourceDetails(details);
    try {
        if (!session.openPort()) {
            end(Outcome::Failed, Messages::WrongPort);
            return;
        }
    } catch (const PlatformError &failure) {
        end(Outcome::Failed, failure.text());
        return;
    }
    // The pointer is kept before the move, which leaves the unique_ptr empty; the session owns the
    // operation from then on.
    m_calibrating = operation.get();
    if (!session.begin(std::move(operation), Session::LineOwner::Check)) {
        m_calibrating = nullptr;
        end(Outcome::Failed, Messages::LineBusy);
        return;
    }
    m_calibration.started();
}

void AutoCheck::onExchangeEnded(const ExchangeResult &result) {
    if (!m_calibrating || m_driver.session().engine().current() != m_calibrating)
        return;
    // Cleared first, so that an end() called below does not interrupt an exchange that is already
    // over.
    m_calibrating = nullptr;
    if (m_step != Step::Adjusting)
        return;
    // Taken before ended() and advance() change the stage, since the signal and the branch below
    // concern the phase just finished.
    const CalibrationPhase phase = m_calibration.phase();
    m_calibration.ended(result.ok);
    emit calibrationEnded(phase, result.ok, result.message);
    if (!result.ok) {
        end(Outcome::Failed, result.message);
        return;
    }
    if (phase == CalibrationPhase::Zero) {
        m_calibration.advance();
        // The gain's voltage is set outside this exchange's end.
        QTimer::singleShot(0, this, [this] {
            if (m_step == Step::Adjusting)
                calibratePhase(CalibrationPhase::Gain);
        });
        return;
    }
    // Set before the standby: the standbyEnded handler needs it to tell this standby, after which
    // the leads move back, from an earlier one in the same step.
    m_adjusted = true;
    // The leads move only with the output off: wiringWanted after the standby.
    m_driver.standby();
}

void AutoCheck::stop() {
    if (!running())
        return;
    end(Outcome::Stopped, QStringLiteral("прервано"));
}

void AutoCheck::end(Outcome outcome, const QString &message) {
    // The first ending wins: while one waits for the standby, later calls return, so a stop()
    // cannot replace a failure already being reported.
    if (!running() || m_ending)
        return;
    m_settle->stop();
    m_pending = Pending::None;
    if (m_calibrating && m_driver.session().engine().current() == m_calibrating) {
        // Cleared before the interruption, so the exchangeEnded it causes is ignored by
        // onExchangeEnded().
        m_calibrating = nullptr;
        m_driver.session().engine().interrupt(QStringLiteral("прервано"));
    }
    m_driver.abandon();
    CheckRunner &runner = m_driver.runner();
    // Passed and NotPassed come from a completed table; other outcomes leave the table with the
    // reason, put on one line.
    if (runner.hasCheck() && outcome != Outcome::Passed && outcome != Outcome::NotPassed)
        runner.leaveTable(QString(message).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    // Stored before standby() is called, because the standbyEnded handler finishes the sequence
    // only when it finds an ending here.
    m_ending = outcome;
    m_endMessage = message;
    // Done once the calibrator says it is in standby.
    if (m_driver.standbyPending())
        return;
    // True leaves the rest to the standbyEnded handler. Otherwise the ending is completed below,
    // in the same order: hold released, step Idle, then finished().
    if (m_driver.standby())
        return;
    m_ending.reset();
    m_driver.session().endHold(Session::LineOwner::Check);
    setStep(Step::Idle);
    emit finished(outcome, message);
}
