/*
 * Runs a check point by point as a state machine driven by signals. m_stage says where the point
 * stands and, through setStage, when the session's line is held; m_request and m_meterRequest say
 * what the source and the meter were last asked, so that a finished() is matched to its step.
 * Control goes from measurePoint through the source's replies to the settle timer, then to
 * measureNow and the runner, whose signals bring in the meter and end the point. A failed
 * identification, setting or output reading ends the try in stop(). Instruments and hooks share
 * these steps through source() and meter().
 */
#include "check/checkdriver.h"

#include "catalogue/catalogue.h"
#include "check/standardsregister.h"
#include "device/operations.h"
#include "instruments/hookoutputmeter.h"
#include "instruments/hookreferencesource.h"
#include "platform/errors.h"
#include "platform/numbers.h"
#include "session/session.h"

#include <QTimer>

CheckDriver::CheckDriver(Session &session, QObject *parent)
    : QObject(parent), m_session(session), m_runner(new CheckRunner(session, this)),
      m_settle(new QTimer(this)), m_next(new QTimer(this)) {
    m_settle->setSingleShot(true);
    connect(m_settle, &QTimer::timeout, this, &CheckDriver::measureNow);
    m_next->setSingleShot(true);
    // A zero interval still goes through the event loop, so the next point starts after the
    // runner's signal has returned, not inside it.
    m_next->setInterval(0);
    connect(m_next, &QTimer::timeout, this, &CheckDriver::advance);
    connect(m_runner, &CheckRunner::outputNeeded, this, &CheckDriver::onOutputNeeded);
    connect(m_runner, &CheckRunner::pointEnded, this, &CheckDriver::onPointEnded);
}

CheckDriver::~CheckDriver() {
    halt();
    // The calibrator's output off: the one who owns it waits for the end.
    if (m_instrumentSource) {
        // Disconnected before the standby is sent, so its finished() cannot reach a driver already
        // being destroyed.
        disconnect(m_instrumentSource, nullptr, this, nullptr);
        m_instrumentSource->standby();
    }
    // Given back directly, because setStage would emit signals in the middle of the destruction.
    if (pointUnderWay())
        m_session.releaseLine(Session::LineOwner::Check);
}

QString CheckDriver::unknownCompensationMessage() {
    return QStringLiteral("прибор сообщил режим компенсации, которого нет (ответ на ~C)");
}

std::optional<QString> CheckDriver::setReferenceHook(const QString &command, int timeoutMs) {
    // The old hook goes first, so an empty or refused command leaves none behind. The new one is
    // stored only after setCommand has accepted it.
    delete m_referenceHook;
    m_referenceHook = nullptr;
    if (command.trimmed().isEmpty())
        return std::nullopt;
    auto *hook = new HookReferenceSource(this);
    if (const auto problem = hook->setCommand(command, timeoutMs)) {
        delete hook;
        return problem;
    }
    m_referenceHook = hook;
    // A calibrator takes precedence over the hook without deleting it; this test keeps the hook's
    // finished() from being taken for the calibrator's.
    connect(hook, &Instrument::finished, this, [this, hook](bool ok, const QString &error) {
        if (source() == hook)
            onSourceFinished(ok, error);
    });
    return std::nullopt;
}

std::optional<QString> CheckDriver::setOutputHook(const QString &command, int timeoutMs) {
    delete m_outputHook;
    m_outputHook = nullptr;
    if (command.trimmed().isEmpty())
        return std::nullopt;
    auto *hook = new HookOutputMeter(this);
    if (const auto problem = hook->setCommand(command, timeoutMs)) {
        delete hook;
        return problem;
    }
    m_outputHook = hook;
    connect(hook, &Instrument::finished, this, [this, hook](bool ok, const QString &error) {
        if (meter() == hook)
            onMeterFinished(ok, error);
    });
    connect(hook, &OutputMeter::readingTaken, this, [this](double value) { m_reading = value; });
    return std::nullopt;
}

QString CheckDriver::referenceHookProgram() const {
    return m_referenceHook ? m_referenceHook->program() : QString();
}

// The old source is disconnected first: a late finished() from it would otherwise answer a request
// made to the new one. With m_sourceReady cleared, the new source is identified before its first
// setting.
void CheckDriver::setReferenceSource(ReferenceSource *source, const QString &address) {
    if (m_instrumentSource)
        disconnect(m_instrumentSource, nullptr, this, nullptr);
    m_instrumentSource = source;
    m_sourceAddress = address;
    m_sourceReady = false;
    if (!source)
        return;
    connect(source, &Instrument::finished, this, &CheckDriver::onSourceFinished);
    connect(source, &QObject::destroyed, this, [this] { m_instrumentSource = nullptr; });
}

void CheckDriver::setOutputMeter(OutputMeter *meter, const QString &address) {
    if (m_instrumentMeter)
        disconnect(m_instrumentMeter, nullptr, this, nullptr);
    m_instrumentMeter = meter;
    m_meterAddress = address;
    m_meterQuantity.reset();
    // The meter is identified as part of the calibrator's preparation, so a new meter makes that
    // preparation run again.
    m_sourceReady = false;
    if (!meter)
        return;
    connect(meter, &Instrument::finished, this, &CheckDriver::onMeterFinished);
    connect(meter, &OutputMeter::readingTaken, this, [this](double value) { m_reading = value; });
    connect(meter, &QObject::destroyed, this, [this] { m_instrumentMeter = nullptr; });
}

ReferenceSource *CheckDriver::source() const {
    if (m_instrumentSource)
        return m_instrumentSource;
    return m_referenceHook;
}

OutputMeter *CheckDriver::meter() const {
    if (m_instrumentMeter)
        return m_instrumentMeter;
    return m_outputHook;
}

bool CheckDriver::standby() {
    if (!m_instrumentSource)
        return false;
    // Together with m_standbyPending this makes onSourceFinished take the next finished() for the
    // standby's, whatever step was in progress. A point left this way is not continued by it.
    m_request = Request::None; // left: only the standby finishes
    m_standbyPending = true;
    m_instrumentSource->standby();
    return true;
}

void CheckDriver::readConfiguration(const AccuracyCheck::Header &header) {
    if (m_stage != Stage::Idle)
        return;
    // Under the whole check's hold the line is already the check's.
    if (m_session.busy() && m_session.lineOwner() != Session::LineOwner::Check) {
        emit configurationNotRead(ReadFailure::LineBusy, Messages::LineBusy, false);
        return;
    }
    try {
        if (!(m_open ? m_open() : m_session.openPort())) {
            emit configurationNotRead(ReadFailure::PortUnavailable, Messages::WrongPort, true);
            return;
        }
    } catch (const PlatformError &error) {
        emit configurationNotRead(ReadFailure::PortUnavailable, error.text(), false);
        return;
    }
    auto read = std::make_unique<ReadConfiguration>();
    // Ownership moves to the runner below. The handler reads the result through this pointer, so
    // the operation must still exist when exchangeEnded arrives.
    ReadConfiguration *operation = read.get();
    setStage(Stage::ReadingConfiguration);
    // Connected first: the read may end before begin returns.
    m_readEnded = connect(
            &m_session, &Session::exchangeEnded, this,
            [this, operation](const ExchangeResult &result) {
                setStage(Stage::Idle);
                if (result.interrupted)
                    return; // the one who stopped it says so
                if (!result.ok) {
                    emit configurationNotRead(ReadFailure::ExchangeFailed, result.message, true);
                    return;
                }
                if (!operation->compensationReported()) {
                    emit configurationNotRead(ReadFailure::UnknownCompensation,
                                              unknownCompensationMessage(), false);
                    return;
                }
                const Configuration configuration = operation->configuration();
                // The check's first steps begin no exchange inside this one's end.
                QTimer::singleShot(
                        0, this, [this, configuration] { emit configurationRead(configuration); });
            },
            Qt::SingleShotConnection);
    // A refused start has no end of its own to wait for. The handler has to be disconnected, or it
    // would take the end of a later exchange for this read's.
    if (!m_runner->beginStartingRead(std::move(read), header)) {
        setStage(Stage::Idle);
        disconnect(m_readEnded);
        emit configurationNotRead(ReadFailure::LineBusy, Messages::LineBusy, false);
    }
}

bool CheckDriver::pointStage(Stage stage) {
    return stage != Stage::Idle && stage != Stage::ReadingConfiguration;
}

// The line is taken before m_stage changes, so a refusal leaves the old stage and sends no signal.
// Moves between two point stages, such as Settling to Measuring, keep the line throughout. The
// signals go out last, when pointUnderWay() already answers for the new stage.
bool CheckDriver::setStage(Stage stage) {
    if (m_stage == stage)
        return true;
    const bool wasUnderWay = pointUnderWay();
    const bool underWay = pointStage(stage);
    if (underWay && !wasUnderWay && !m_session.takeLine(Session::LineOwner::Check))
        return false;
    m_stage = stage;
    if (!underWay && wasUnderWay)
        m_session.releaseLine(Session::LineOwner::Check);
    emit stageChanged(stage);
    if (underWay != wasUnderWay)
        emit pointUnderWayChanged(underWay);
    return true;
}

void CheckDriver::measurePoint() {
    if (pointUnderWay())
        return;
    // Only a fresh measurePoint() restarts the count; measureAgain() and the unattended retries
    // carry on with it.
    m_tries = 0;
    const auto reference = m_runner->nextReference();
    if (!reference) {
        measureNow(); // says why not
        return;
    }
    const int index = m_runner->check().nextPoint();
    if (source()) {
        // A table's start: the calibrator is asked who it is again.
        const auto phase = m_runner->check().lastPhase();
        // An empty table counts as a start on each call, so calling measurePoint() again before
        // the table has a point repeats the identification too.
        if (phase && m_runner->check().table(*phase)->points.isEmpty())
            m_sourceReady = false;
        const bool prepare = instrumentSource() && !m_sourceReady;
        // Takes the line before any instrument is spoken to. When another owner has it, the point
        // ends here: nothing is sent and no try is recorded.
        if (!setStage(prepare ? Stage::PreparingSource : Stage::SettingReference)) {
            emit pointStopped(Messages::LineBusy);
            return;
        }
        if (prepare) {
            prepareSource();
            return;
        }
        beginSetting();
        return;
    }
    if (m_referenceAsked) {
        if (!setStage(Stage::AwaitingReference)) {
            emit pointStopped(Messages::LineBusy);
            return;
        }
        emit referenceWanted(index, *reference);
        return;
    }
    // The engineer set it, and waited, before asking.
    measureNow();
}

// First link of a chain: the source's identity, the meter's when the output is checked,
// acceptInstruments, the standby, and only then beginSetting. Each request starts from the
// finished() of the one before.
void CheckDriver::prepareSource() {
    m_meterQuantity.reset(); // configured again at the table's first point
    m_request = Request::Identify;
    m_instrumentSource->identify();
}

// Comes straight from measurePoint when the source is ready, otherwise after the preparing
// standby. A hook, or a calibrator on thermocouple wire, gets 0 as the junction temperature;
// copper wiring has to read it from the transducer first.
void CheckDriver::beginSetting() {
    setStage(Stage::SettingReference);
    const int index = m_runner->check().nextPoint();
    const double reference = m_runner->check().method().references.at(index);
    if (!instrumentSource()) {
        emit referenceHookStarted(index, reference);
        setSource(0);
        return;
    }
    emit sourceSetting(index, reference);
    if (m_junction == ReferenceSource::Junction::External)
        readColdJunction();
    else
        setSource(0);
}

// The copper wiring's junction is the transducer's own terminals: their
// temperature as it measures it ("#4") is the calibrator's to compensate.
void CheckDriver::readColdJunction() {
    // Cleared so that a reply without a temperature is seen as missing, and an earlier point's
    // value does not reach the calibrator.
    m_coldJunction.reset();
    auto read = std::make_unique<ReadTemperature>(ReadTemperature::Readout::Both);
    connect(read.get(), &ReadTemperature::coldJunctionTemperatureRead, this,
            [this](double degrees) { m_coldJunction = degrees; });
    m_request = Request::ColdJunction;
    // Connected before begin(), so an exchange that ends at once is still heard. The early exits
    // below disconnect it, since it would otherwise wait for some later exchange.
    m_coldJunctionRead = connect(
            &m_session, &Session::exchangeEnded, this,
            [this](const ExchangeResult &result) {
                if (m_request != Request::ColdJunction)
                    return;
                m_request = Request::None;
                if (!result.ok)
                    stop(result.message, true);
                else if (!m_coldJunction)
                    stop(QStringLiteral("прибор не сообщил температуру холодного спая (#4)"), true);
                else
                    setSource(*m_coldJunction);
            },
            Qt::SingleShotConnection);
    try {
        if (!m_session.openPort()) {
            disconnect(m_coldJunctionRead);
            m_request = Request::None;
            stop(Messages::WrongPort, true);
            return;
        }
    } catch (const PlatformError &error) {
        disconnect(m_coldJunctionRead);
        m_request = Request::None;
        stop(error.text(), true);
        return;
    }
    if (!m_session.begin(std::move(read), Session::LineOwner::Check)) {
        disconnect(m_coldJunctionRead);
        m_request = Request::None;
        stop(Messages::LineBusy, true);
    }
}

void CheckDriver::setSource(double coldJunction) {
    const AccuracyCheck &check = m_runner->check();
    const double reference = check.method().references.at(check.nextPoint());
    // The range code leads to the sensor's name through two tables. A code outside TablDatTable,
    // -1 for example, leaves the type empty instead of indexing past the table.
    const int range = check.configuration().rangeCode;
    QString type;
    if (range >= 0 && size_t(range) < TablDatTable.size())
        type = SpravkaTable.at(size_t(TablDatTable.at(size_t(range)).typeIndex)).name;
    // Set before the call, so a source that finishes inside setTemperature already finds its
    // request.
    m_request = Request::Set;
    source()->setTemperature(type, m_junction, coldJunction, reference);
}

void CheckDriver::onSourceFinished(bool ok, const QString &error) {
    // Taken and cleared first, because the steps below may issue a new request, which clearing it
    // later would wipe out.
    const Request request = m_request;
    m_request = Request::None;
    if (m_standbyPending) {
        // Only the standby finishes; whatever it left is over.
        m_standbyPending = false;
        emit standbyEnded(ok, error);
        if (request == Request::PrepareStandby) {
            if (!ok) {
                stop(error, true);
                return;
            }
            // Lets the table's further points skip the preparation and go straight to
            // beginSetting, until a fault or a new table clears it.
            m_sourceReady = true;
            beginSetting();
        } else if (m_tableEnding) {
            m_tableEnding = false;
            emit tableMeasured();
        }
        return;
    }
    switch (request) {
    case Request::Identify:
        if (!ok) {
            stop(error, true);
            return;
        }
        // The meter is asked only when the method checks the output; acceptInstruments then runs
        // from onMeterFinished instead of here.
        if (m_instrumentMeter && m_runner->check().method().outputCheck) {
            m_meterRequest = Request::IdentifyMeter;
            m_instrumentMeter->identify();
            return;
        }
        acceptInstruments();
        return;
    case Request::Set:
        // OPER only after a setting the source took.
        if (!ok) {
            stop(error, true);
            return;
        }
        m_request = Request::Operate;
        source()->operate();
        return;
    case Request::Operate:
        if (!ok) {
            stop(error, true);
            return;
        }
        setStage(Stage::Settling);
        m_settle->start(m_settleMs);
        return;
    default:
        return; // a request left
    }
}

// The order of the tests matters: an entry without an identity cannot be compared, and the date is
// worth asking about only once the standard is known to be the connected instrument. A header
// without a standard raises no objection.
std::optional<QString> CheckDriver::identityProblem(const AccuracyCheck::Header &header,
                                                    const InstrumentIdentity &identity,
                                                    const QString &instrumentName,
                                                    const QDate &day) {
    if (!header.standard)
        return std::nullopt;
    const ReferenceStandard &standard = *header.standard;
    const QString chosen = QStringLiteral("эталон «%1» № %2").arg(standard.name, standard.serial);
    if (!standard.identity)
        return QStringLiteral("%1: в реестре нет изготовителя, модели и заводского номера "
                              "прибора, а подключён %2 (%3); дополните запись реестра")
                .arg(chosen, instrumentName, identity.text());
    if (!standard.identity->sameInstrument(identity))
        return QStringLiteral("выбран %1 (%2), а подключён %3 (%4)")
                .arg(chosen, standard.identity->text(), instrumentName, identity.text());
    if (const auto unusable = standard.unusableOn(day))
        return QStringLiteral("%1 (подключён %2)").arg(*unusable, instrumentName);
    return std::nullopt;
}

// The instruments as they named themselves, against the check's header:
// the same ones through both tables, and the standard the one connected.
void CheckDriver::acceptInstruments() {
    const auto identity = m_instrumentSource->identity();
    if (!identity) {
        stop(QStringLiteral("%1 не сообщил, кто он (*IDN?)").arg(m_instrumentSource->name()), true);
        return;
    }
    QList<AccuracyCheck::BenchInstrument> now{
            {QStringLiteral("source"), *identity, m_sourceAddress,
             m_junction == ReferenceSource::Junction::Internal ? QStringLiteral("thermocouple")
                                                               : QStringLiteral("copper")}};
    if (m_instrumentMeter && m_runner->check().method().outputCheck) {
        if (const auto meterIdentity = m_instrumentMeter->identity())
            now.append({QStringLiteral("meter"), *meterIdentity, m_meterAddress, QString()});
    }
    AccuracyCheck::Header header = m_runner->check().header();
    // Compared role by role, source with source and meter with meter. A role found on one side
    // only raises no objection.
    for (const AccuracyCheck::BenchInstrument &was : header.instruments) {
        for (const AccuracyCheck::BenchInstrument &is : now) {
            if (was.role == is.role && !was.identity.sameInstrument(is.identity)) {
                stop(QStringLiteral("в проверке %1, а подключён %2: прибор сменился")
                             .arg(was.identity.text(), is.identity.text()),
                     true);
                return;
            }
        }
    }
    const QDate today = QDate::currentDate();
    // A standard is chosen automatically only for a header with neither standard nor instruments.
    // An entry with two heads is passed over even if one of them matches. The date is not looked
    // at here: identityProblem, just below, judges the chosen head for today.
    if (!header.standard && header.instruments.isEmpty()) {
        // The register's entry of the instrument connected, when it has one.
        const StandardsRegister standards = StandardsRegister::load(m_session.records());
        for (const StandardsRegister::Entry &entry : standards.entries()) {
            const ReferenceStandard &head = entry.head();
            if (entry.heads.size() == 1 && head.identity && !head.retired &&
                head.identity->sameInstrument(*identity)) {
                header.standard = head;
                break;
            }
        }
    }
    if (const auto problem =
                identityProblem(header, *identity, m_instrumentSource->name(), today)) {
        stop(*problem, true);
        return;
    }
    if (header.instruments.isEmpty()) {
        header.instruments = now;
        // A table after one made without them (a hook, by hand) keeps the
        // check's header as it was.
        const auto refused = m_runner->setHeader(header);
        if (refused && *refused != CheckRunner::headerFrozenMessage()) {
            stop(*refused, true);
            return;
        }
        // A frozen header does not stop the point. The local copy goes back to the check's own, so
        // instrumentsIdentified reports what the check holds, not what was proposed.
        if (refused)
            header = m_runner->check().header();
    }
    emit instrumentsIdentified(header.instruments);
    // A check starts with the source answering and in standby.
    m_request = Request::PrepareStandby;
    // Set here by hand, because standby() would clear m_request, and onSourceFinished needs
    // PrepareStandby in it to go on to beginSetting.
    m_standbyPending = true;
    m_instrumentSource->standby();
}

void CheckDriver::onMeterFinished(bool ok, const QString &error) {
    const Request request = m_meterRequest;
    m_meterRequest = Request::None;
    switch (request) {
    case Request::IdentifyMeter:
        if (!ok) {
            stop(error, true);
            return;
        }
        acceptInstruments();
        return;
    case Request::Configure:
        if (!ok) {
            // Forgotten, so the next output reading configures the meter again instead of relying
            // on a setting that failed.
            m_meterQuantity.reset();
            stop(error, true);
            return;
        }
        readMeter();
        return;
    case Request::Read: {
        // The runner may have stopped waiting while the meter was reading; the result is then
        // dropped without counting as a failure.
        if (!m_runner->awaitingOutput())
            return;
        if (!ok) {
            stop(error, true);
            return;
        }
        if (!m_reading) {
            stop(QStringLiteral("%1 не дал показания").arg(meter()->name()), true);
            return;
        }
        // Only the instrument's current is scaled: 0.012 A becomes 12 mA. The output hook's number
        // is passed on as it is.
        double value = *m_reading;
        // The meter reads amperes; the check's current is in milliamperes.
        if (meter() == m_instrumentMeter &&
            AccuracyCheck::outputUnit(m_runner->check().configuration().outputType) ==
                    QStringLiteral("мА"))
            value *= 1000;
        m_runner->giveOutput(value);
        return;
    }
    default:
        return;
    }
}

void CheckDriver::readMeter() {
    // Emptied, so a read that finishes without a readingTaken is noticed and does not repeat the
    // previous value.
    m_reading.reset();
    if (meter() == m_outputHook) {
        const AccuracyCheck &check = m_runner->check();
        m_outputHook->setReference(check.method().references.at(check.nextPoint()));
    }
    m_meterRequest = Request::Read;
    meter()->read();
}

void CheckDriver::referenceSet() {
    if (m_stage != Stage::AwaitingReference)
        return;
    setStage(Stage::Settling);
    m_settle->start(m_settleMs);
}

void CheckDriver::measureAgain() {
    if (!pointUnderWay())
        measureNow();
}

// Reached from the settle timer with the line already held, or from Idle, where setStage has to
// take it. A refusal here is passed on without being recorded as a try.
void CheckDriver::measureNow() {
    if (!setStage(Stage::Measuring)) {
        stop(Messages::LineBusy, false);
        return;
    }
    if (const auto refused = m_runner->measureNext())
        stop(*refused, false);
}

// The try ends here; a failure outside the runner is recorded by it. The
// calibrator's output goes off first.
void CheckDriver::stop(const QString &reason, bool record) {
    if (record)
        m_runner->tryFailed(reason);
    // The old requests are cleared before Idle is announced, so a slot that starts a new point
    // from these signals does not have its requests wiped by the old one's end.
    leaveInstruments();
    setStage(Stage::Idle);
    emit pointStopped(reason);
}

void CheckDriver::leaveInstruments() {
    m_settle->stop();
    // The exchange itself is not cancelled here; dropping the handler keeps its end from
    // continuing a point already left.
    if (m_request == Request::ColdJunction) {
        disconnect(m_coldJunctionRead);
        m_request = Request::None;
    }
    if (m_meterRequest != Request::None && meter()) {
        meter()->cancel();
        m_meterRequest = Request::None;
    }
    // The next point then begins with the identification again, even in the middle of a table.
    m_sourceReady = false;
    m_tableEnding = false;
    standby();
}

void CheckDriver::onOutputNeeded(int index, double expected) {
    if (!meter()) {
        emit outputWanted(index, expected);
        return;
    }
    const OutputMeter::Quantity quantity =
            AccuracyCheck::outputUnit(m_runner->check().configuration().outputType) ==
                            QStringLiteral("мА")
                    ? OutputMeter::Quantity::Current
                    : OutputMeter::Quantity::Voltage;
    // The meter is configured only when the quantity changes: a second current reading in a row
    // goes straight to readMeter, a voltage after a current does not. After a configuration it is
    // onMeterFinished that calls readMeter.
    if (meter() == m_instrumentMeter && m_meterQuantity != quantity) {
        m_meterQuantity = quantity;
        m_meterRequest = Request::Configure;
        meter()->configure(quantity);
        return;
    }
    readMeter();
}

bool CheckDriver::giveOutput(const QString &typed) {
    // With no output awaited the text is ignored, and true tells the caller there is nothing to
    // ask again.
    if (!m_runner->awaitingOutput())
        return true;
    auto value = tryStrToFloat(typed, m_session.decimalSeparator());
    // With a comma as the session's separator, "12,5" is read by the first attempt and "12.5" by
    // this one; both give 12.5.
    if (!value)
        value = tryStrToFloat(typed, QLatin1Char('.'));
    if (!value)
        return false;
    m_runner->giveOutput(*value);
    return true;
}

void CheckDriver::declineOutput() {
    m_runner->giveOutput(std::nullopt);
}

void CheckDriver::onPointEnded(const CheckRunner::PointEnd &end) {
    if (end.kind != CheckRunner::PointEnd::Kind::Unsettled) {
        // A measured point leaves the calibrator operating, ready for the next setting. Any other
        // end that comes here puts it in standby.
        if (end.kind != CheckRunner::PointEnd::Kind::Measured)
            leaveInstruments();
        setStage(Stage::Idle);
        emit pointEnded(end);
        if (end.kind == CheckRunner::PointEnd::Kind::Measured) {
            // In a continuous run advance() sees to the standby after the last point as well.
            // Otherwise the last point is recognised here, by there being no next reference.
            if (m_continuous)
                m_next->start();
            else if (!m_runner->nextReference())
                standby(); // the table's last point
        }
        return;
    }
    ++m_tries;
    Retry retry = Retry::Wait;
    // With UnattendedTries at 3, the first and second unsettled tries give Again and the third
    // gives GivenUp. Attended, the answer stays Wait and the calibrator keeps operating, so
    // measureAgain() finds the reference still set.
    if (m_unattended)
        retry = m_tries < UnattendedTries ? Retry::Again : Retry::GivenUp;
    if (retry == Retry::GivenUp)
        leaveInstruments();
    setStage(retry == Retry::Again ? Stage::Settling : Stage::Idle);
    emit unsettled(end, retry, m_tries);
    // The readings get the settle again.
    if (retry == Retry::Again && m_stage == Stage::Settling)
        m_settle->start(m_settleMs);
}

void CheckDriver::advance() {
    if (pointUnderWay())
        return;
    if (m_runner->nextReference()) {
        measurePoint();
        return;
    }
    // tableMeasured once the calibrator is in standby.
    if (standby()) {
        m_tableEnding = true;
        return;
    }
    emit tableMeasured();
}

// The part abandon() and the destructor share. It neither changes the stage nor sends the standby,
// because the two callers do that differently: one with signals, the other without.
void CheckDriver::halt() {
    m_settle->stop();
    m_next->stop();
    if (m_referenceHook)
        m_referenceHook->cancel();
    if (m_outputHook)
        m_outputHook->cancel();
    if (m_instrumentMeter && m_meterRequest != Request::None)
        m_instrumentMeter->cancel();
    m_meterRequest = Request::None;
    if (m_request == Request::ColdJunction)
        disconnect(m_coldJunctionRead);
    m_request = Request::None;
    m_tableEnding = false;
    m_runner->abandon();
}

void CheckDriver::abandon() {
    // halt() clears m_tableEnding, so the standby sent below ends in standbyEnded alone, without
    // tableMeasured. That standby is sent even when no point is under way.
    halt();
    m_sourceReady = false;
    standby();
    if (pointUnderWay())
        setStage(Stage::Idle);
}
