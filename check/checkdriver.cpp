#include "check/checkdriver.h"

#include "device/operations.h"
#include "platform/errors.h"
#include "platform/hookcommand.h"
#include "platform/numbers.h"
#include "session/session.h"

#include <QTimer>

namespace {

// The reference as the hooks get it: a point, whatever the locale.
QString hookArgument(double reference) {
    return formatFloat(QStringLiteral("###0.0##"), reference, QLatin1Char('.'));
}

} // namespace

CheckDriver::CheckDriver(Session &session, QObject *parent)
    : QObject(parent), m_session(session), m_runner(new CheckRunner(session, this)),
      m_settle(new QTimer(this)), m_next(new QTimer(this)) {
    m_settle->setSingleShot(true);
    connect(m_settle, &QTimer::timeout, this, &CheckDriver::measureNow);
    m_next->setSingleShot(true);
    m_next->setInterval(0);
    connect(m_next, &QTimer::timeout, this, &CheckDriver::advance);
    connect(m_runner, &CheckRunner::outputNeeded, this, &CheckDriver::onOutputNeeded);
    connect(m_runner, &CheckRunner::pointEnded, this, &CheckDriver::onPointEnded);
}

CheckDriver::~CheckDriver() {
    halt();
    if (pointUnderWay())
        m_session.releaseLine(Session::LineOwner::Check);
}

QString CheckDriver::unknownCompensationMessage() {
    return QStringLiteral("прибор сообщил режим компенсации, которого нет (ответ на ~C)");
}

HookCommand *CheckDriver::makeHook(const QString &command, int timeoutMs,
                                   std::optional<QString> *problem) {
    *problem = std::nullopt;
    if (command.trimmed().isEmpty())
        return nullptr;
    auto *hook = new HookCommand(this);
    if ((*problem = hook->setCommand(command))) {
        delete hook;
        return nullptr;
    }
    hook->setTimeout(timeoutMs);
    return hook;
}

std::optional<QString> CheckDriver::setReferenceHook(const QString &command, int timeoutMs) {
    delete m_referenceHook;
    std::optional<QString> problem;
    m_referenceHook = makeHook(command, timeoutMs, &problem);
    if (m_referenceHook)
        connect(m_referenceHook, &HookCommand::finished, this,
                [this](bool ok, const QString &, const QString &error) {
                    onReferenceHook(ok, error);
                });
    return problem;
}

std::optional<QString> CheckDriver::setOutputHook(const QString &command, int timeoutMs) {
    delete m_outputHook;
    std::optional<QString> problem;
    m_outputHook = makeHook(command, timeoutMs, &problem);
    if (m_outputHook)
        connect(m_outputHook, &HookCommand::finished, this, &CheckDriver::onOutputHook);
    return problem;
}

QString CheckDriver::referenceHookProgram() const {
    return m_referenceHook ? m_referenceHook->program() : QString();
}

void CheckDriver::readConfiguration(const AccuracyCheck::Header &header) {
    if (m_stage != Stage::Idle)
        return;
    if (m_session.busy()) {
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
    if (!m_runner->beginStartingRead(std::move(read), header)) {
        setStage(Stage::Idle);
        disconnect(m_readEnded);
        emit configurationNotRead(ReadFailure::LineBusy, Messages::LineBusy, false);
    }
}

bool CheckDriver::pointStage(Stage stage) {
    return stage != Stage::Idle && stage != Stage::ReadingConfiguration;
}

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
    m_tries = 0;
    const auto reference = m_runner->nextReference();
    if (!reference) {
        measureNow(); // says why not
        return;
    }
    const int index = m_runner->check().nextPoint();
    if (m_referenceHook || m_referenceAsked) {
        if (!setStage(m_referenceHook ? Stage::SettingReference : Stage::AwaitingReference)) {
            emit pointStopped(Messages::LineBusy);
            return;
        }
    }
    if (m_referenceHook) {
        emit referenceHookStarted(index, *reference);
        m_referenceHook->run({hookArgument(*reference)});
        return;
    }
    if (m_referenceAsked) {
        emit referenceWanted(index, *reference);
        return;
    }
    // The engineer set it, and waited, before asking.
    measureNow();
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

void CheckDriver::measureNow() {
    if (!setStage(Stage::Measuring)) {
        stop(Messages::LineBusy, false);
        return;
    }
    if (const auto refused = m_runner->measureNext())
        stop(*refused, false);
}

// The try ends here; a failure outside the runner is recorded by it.
void CheckDriver::stop(const QString &reason, bool record) {
    if (record)
        m_runner->tryFailed(reason);
    setStage(Stage::Idle);
    emit pointStopped(reason);
}

void CheckDriver::onReferenceHook(bool ok, const QString &error) {
    if (!pointUnderWay())
        return;
    if (!ok) {
        stop(error, true);
        return;
    }
    setStage(Stage::Settling);
    m_settle->start(m_settleMs);
}

void CheckDriver::onOutputNeeded(int index, double expected) {
    if (!m_outputHook) {
        emit outputWanted(index, expected);
        return;
    }
    m_outputHook->run({hookArgument(m_runner->check().method().references.at(index))});
}

void CheckDriver::onOutputHook(bool ok, const QString &output, const QString &error) {
    if (!m_runner->awaitingOutput())
        return;
    if (!ok) {
        stop(error, true);
        return;
    }
    const QString first = output.section(QLatin1Char('\n'), 0, 0).trimmed();
    const auto value = tryStrToFloat(first, QLatin1Char('.'));
    if (!value) {
        // A line of any length could come: the message shows its start.
        constexpr qsizetype shown = 60;
        const QString start =
                first.size() > shown ? first.left(shown) + QStringLiteral("…") : first;
        stop(QStringLiteral("команда %1: первая строка вывода «%2» - не число с точкой")
                     .arg(m_outputHook->program(), start),
             true);
        return;
    }
    m_runner->giveOutput(*value);
}

bool CheckDriver::giveOutput(const QString &typed) {
    if (!m_runner->awaitingOutput())
        return true;
    auto value = tryStrToFloat(typed, m_session.decimalSeparator());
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
        setStage(Stage::Idle);
        emit pointEnded(end);
        if (end.kind == CheckRunner::PointEnd::Kind::Measured && m_continuous)
            m_next->start();
        return;
    }
    ++m_tries;
    Retry retry = Retry::Wait;
    if (m_unattended)
        retry = m_tries < UnattendedTries ? Retry::Again : Retry::GivenUp;
    setStage(retry == Retry::Again ? Stage::Settling : Stage::Idle);
    emit unsettled(end, retry, m_tries);
    // The readings get the settle again.
    if (retry == Retry::Again && m_stage == Stage::Settling)
        m_settle->start(m_settleMs);
}

void CheckDriver::advance() {
    if (pointUnderWay())
        return;
    if (m_runner->nextReference())
        measurePoint();
    else
        emit tableMeasured();
}

void CheckDriver::halt() {
    m_settle->stop();
    m_next->stop();
    for (HookCommand *hook : {m_referenceHook, m_outputHook}) {
        if (hook)
            hook->stop();
    }
    m_runner->abandon();
}

void CheckDriver::abandon() {
    halt();
    if (pointUnderWay())
        setStage(Stage::Idle);
}
