/*
 * Takes an accuracy check through its tables one point at a time. startCheck() fixes the port and
 * configuration, beginTable() opens a phase, and measureNext() hands the work to PointMeasurement,
 * whose outcome returns through onReadings(). From there a point ends unrecorded, waits in
 * m_pending for giveOutput(), or goes to finishPoint(), the one place that records it. Meanwhile
 * the port signal and onExchangeEnded() watch the session and clear m_bound when the port or
 * transducer no longer matches; after that no table or point starts until a new startCheck().
 */
#include "core/checkrunner.h"

#include "core/operations.h"
#include "core/profile.h"
#include "core/recordsync.h"
#include "core/session.h"
#include "platform/serialport.h"

#include <QSet>

CheckRunner::CheckRunner(Session &session, QObject *parent)
    : QObject(parent), m_session(session), m_measurement(new PointMeasurement(session, this)) {
    // Nothing is recorded while readings arrive, so nextPoint() still names the point being
    // measured.
    connect(m_measurement, &PointMeasurement::readingTaken, this, [this](int sample, double value) {
        emit readingTaken(m_check.nextPoint(), sample, value);
    });
    connect(m_measurement, &PointMeasurement::finished, this, &CheckRunner::onReadings);
    connect(&m_session, &Session::portChanged, this, [this] {
        if (m_hasCheck && portLabel() != m_port)
            breakBinding(QStringLiteral("Порт изменён: проверка начата на порту %1").arg(m_port));
    });
    connect(&m_session.engine(), &TransactionEngine::ended, this, &CheckRunner::onExchangeEnded);
    connect(&m_session.records(), &Records::pageFetched, this, &CheckRunner::onSequencePage);
}

CheckRunner::~CheckRunner() = default;

// The device path is added when it differs from the port name, and the label is compared as a
// whole. The same port name leading to another device therefore counts as a changed port.
QString CheckRunner::portLabel() const {
    const SerialPort &port = m_session.port();
    const QString device = port.devicePath();
    return device == port.port() ? device : QStringLiteral("%1 (%2)").arg(port.port(), device);
}

std::optional<QString> CheckRunner::startCheck(const AccuracyCheck::Header &header,
                                               const Configuration &configuration,
                                               const AccuracyCheck::Method &method) {
    // Both refusals come before the first assignment, so a rejected start leaves the running check
    // and its binding untouched.
    if (measuring())
        return QStringLiteral("Идёт измерение точки");
    if (const auto problem = AccuracyCheck::problem(header, configuration, method))
        return problem;
    m_port = portLabel();
    m_check = AccuracyCheck(header, configuration, method, m_port);
    m_hasCheck = true;
    m_bound = true;
    m_bindingProblem.clear();
    m_checkId = QUuid::createUuid();
    // Zero means that no page is awaited; an answer still on its way for the previous check is
    // then ignored.
    m_sequenceRequest = 0;
    // m_check has this header already; the call is made to pass the serial number and the verifier
    // to the session.
    setHeader(header);
    return std::nullopt;
}

void CheckRunner::clear() {
    // The measurement is left before the check is emptied, because onReadings() looks up the point
    // and method in m_check.
    abandon();
    m_check = AccuracyCheck();
    m_hasCheck = false;
    m_bound = false;
    m_bindingProblem.clear();
    m_sequenceRequest = 0;
}

void CheckRunner::setHeader(const AccuracyCheck::Header &header) {
    m_check.setHeader(header);
    m_session.setSerialNumber(header.serialNumber);
    m_session.setOperatorName(header.verifier);
}

// Checks of other units and other kinds never reach here: the filter.
int CheckRunner::sequenceOf(const QList<RecordEvent> &checks, const QUuid &checkId) {
    // Tables of one check share an id and count once; an event without an id counts as a check of
    // its own. Ids A, A, B and two events without one give 2 + 2 = 4 when checkId is A, and 5 when
    // it is a new id.
    QSet<QString> ids;
    int unnamed = 0;
    for (const RecordEvent &e : checks) {
        const QString id = e.details.value(QStringLiteral("check")).toString();
        if (id.isEmpty())
            ++unnamed;
        else
            ids.insert(id);
    }
    // Adding the current id to the set gives the same number before and after this check's first
    // table is recorded.
    ids.insert(checkId.toString(QUuid::WithoutBraces));
    return int(ids.size()) + unnamed;
}

RecordFilter CheckRunner::sequenceFilter() const {
    RecordFilter filter;
    // Trimmed as in recordTable(), so that the filter looks for the serial number in the form the
    // tables are stored under.
    filter.serial = m_check.header().serialNumber.trimmed();
    filter.kind = RecordKind::Check;
    return filter;
}

void CheckRunner::updateSequence() {
    if (!m_hasCheck)
        return;
    // One page holds every check a unit will ever have.
    m_sequenceRequest = m_session.records().fetchPage(sequenceFilter(), std::nullopt, 100000);
}

void CheckRunner::updateSequenceNow() {
    if (!m_hasCheck)
        return;
    // Drops any background request, so that its later page cannot replace the count taken here.
    m_sequenceRequest = 0;
    takeSequence(m_session.records().listAll(sequenceFilter()));
}

void CheckRunner::takeSequence(const RecordPage &checks) {
    // A failed read keeps the sequence known so far and emits nothing.
    if (checks.failed)
        return;
    setSequence(sequenceOf(checks.events, m_checkId));
    emit sequenceChanged(*m_check.sequence());
}

void CheckRunner::onSequencePage(int request, const RecordPage &page) {
    // A newer request replaces the number, so only the latest answer is used. The test for zero
    // refuses a page when none is awaited.
    if (request != m_sequenceRequest || m_sequenceRequest == 0)
        return;
    m_sequenceRequest = 0;
    takeSequence(page);
}

// Every finished table is kept with the unit's events, before any view
// says so.
void CheckRunner::recordTable(AccuracyCheck::Phase phase, const QJsonObject &table) {
    RecordEvent e = m_session.newEvent(RecordKind::Check);
    e.serial = m_check.header().serialNumber.trimmed();
    e.after = Profile::toObject(m_check.configuration());
    e.details = table;
    // The id goes into the event's copy only; the table given to tableFinished does not carry it.
    e.details.insert(QStringLiteral("check"), m_checkId.toString(QUuid::WithoutBraces));
    const bool pass = table.value(QStringLiteral("pass")).toBool();
    e.result = pass ? RecordResult::Ok : RecordResult::Failed;
    e.message = QStringLiteral("%1: %2").arg(AccuracyCheck::phaseTitle(phase),
                                             AccuracyCheck::verdictText(pass));
    m_session.records().record(e);
}

void CheckRunner::breakBinding(const QString &reason) {
    // The first reason stands: later breaks neither replace it nor emit again.
    if (!m_bound)
        return;
    m_bound = false;
    m_bindingProblem = reason;
    // With the AsLeft table complete the check is finished, so the break is kept in
    // m_bindingProblem but not announced.
    if (!m_check.complete(AccuracyCheck::Phase::AsLeft))
        emit bindingBroken(reason);
}

// What another exchange on the line did to the transducer the check is of.
void CheckRunner::onExchangeEnded(const ExchangeResult &) {
    if (!m_hasCheck || !m_bound)
        return;
    // This relies on the engine still holding the operation while it emits ended. For no
    // operation, or one of another kind, the casts below give null and the binding stays.
    Operation *operation = m_session.engine().current();
    const Configuration &mine = m_check.configuration();
    if (auto *write = qobject_cast<WriteConfiguration *>(operation)) {
        // Only what the transducer acknowledged has changed in it.
        const QStringList changed =
                WriteConfiguration::parameterKeys().mid(0, write->acknowledged());
        // A write cut short after two acknowledged parameters can break the binding only through
        // those two, even if written() differs in more.
        for (const Profile::Difference &d :
             Profile::differences(asWritten(mine), write->written())) {
            // A changed sensor is looked up under the compensation parameter, so it counts once
            // that one is acknowledged. The message still names the original key.
            const QString key = d.key == QLatin1String("coldJunctionSensor")
                                        ? QStringLiteral("compensation")
                                        : d.key;
            if (changed.contains(key)) {
                breakBinding(
                        QStringLiteral("В прибор записана другая конфигурация (%1)").arg(d.key));
                return;
            }
        }
    } else if (auto *read = qobject_cast<ReadConfiguration *>(operation)) {
        // A failed read, or one that reported no compensation mode, is not compared and leaves the
        // binding as it is.
        if (read->succeeded() && read->compensationReported()) {
            const auto differences = Profile::differences(mine, read->configuration());
            if (!differences.isEmpty())
                breakBinding(QStringLiteral("Прибор сообщил другую конфигурацию (%1)")
                                     .arg(differences.first().key));
        }
    } else if (auto *reset = qobject_cast<FactoryReset *>(operation)) {
        // The acknowledged command is enough, whatever became of the rest of the operation.
        if (reset->commandAcknowledged())
            breakBinding(QStringLiteral("В приборе восстановлены заводские настройки"));
    }
}

std::optional<QString> CheckRunner::beginTable(AccuracyCheck::Phase phase) {
    if (!m_hasCheck)
        return QStringLiteral("Проверка не начата");
    if (!m_bound)
        return m_bindingProblem;
    // onReadings() files its result under the current table's next point, so a table begun now
    // would receive readings meant for another.
    if (measuring())
        return QStringLiteral("Идёт измерение точки");
    m_check.beginTable(phase);
    return std::nullopt;
}

std::optional<double> CheckRunner::nextReference() const {
    // lastPhase() is empty until a table has been begun.
    if (!m_hasCheck || !m_check.lastPhase())
        return std::nullopt;
    const int next = m_check.nextPoint();
    const QList<double> &references = m_check.method().references;
    if (next >= references.size())
        return std::nullopt;
    return references.at(next);
}

bool CheckRunner::measuring() const {
    // While the meter's value is awaited the readings are over but the point is still open, so
    // both conditions count.
    return m_measurement->running() || m_awaitingOutput;
}

std::optional<QString> CheckRunner::measureNext() {
    if (!m_hasCheck)
        return QStringLiteral("Проверка не начата");
    if (!m_bound)
        return m_bindingProblem;
    // Compared again just before measuring, so a different port is refused here even if
    // portChanged has not reported it.
    if (portLabel() != m_port) {
        breakBinding(QStringLiteral("Порт изменён: проверка начата на порту %1").arg(m_port));
        return m_bindingProblem;
    }
    const auto reference = nextReference();
    if (!reference)
        return m_check.lastPhase() ? QStringLiteral("Все точки таблицы измерены")
                                   : QStringLiteral("Таблица не начата");
    if (measuring())
        return QStringLiteral("Идёт измерение точки");
    if (m_session.busy())
        return Messages::LineBusy;
    const int index = m_check.nextPoint();
    // Emitted before start(), so that listeners hear of the point ahead of its first reading.
    emit pointStarted(index, *reference);
    if (!m_measurement->start(m_check.method().samples))
        return Messages::LineBusy;
    return std::nullopt;
}

void CheckRunner::onReadings(const PointMeasurement::Outcome &outcome) {
    PointEnd end;
    end.index = m_check.nextPoint();
    end.readings = outcome.readings;
    // The point is not recorded, so the next measureNext() tries the same reference again.
    if (!outcome.ok) {
        end.kind = PointEnd::Kind::Failed;
        end.message = outcome.message;
        end.shownByEngine = outcome.shownByEngine;
        end.portUnavailable = outcome.portUnavailable;
        end.portLost = outcome.portLost;
        emit pointEnded(end);
        return;
    }
    if (!m_check.settled(outcome.readings)) {
        end.kind = PointEnd::Kind::Unsettled;
        end.message = AccuracyCheck::unsettledMessage();
        emit pointEnded(end);
        return;
    }
    const double reference = m_check.method().references.at(end.index);
    if (m_check.method().outputCheck) {
        // evaluate() needs these readings together with the meter's value, which comes later
        // through giveOutput().
        m_pending = outcome.readings;
        // Set before the signal, so that a slot may call giveOutput() straight from outputNeeded.
        m_awaitingOutput = true;
        emit outputNeeded(end.index, m_check.expectedOutput(reference));
        return;
    }
    finishPoint(m_check.evaluate(reference, outcome.readings));
}

void CheckRunner::giveOutput(std::optional<double> measured) {
    // A second answer, or one that comes after abandon(), is dropped.
    if (!m_awaitingOutput)
        return;
    // Cleared before pointEnded, so that a listener no longer finds this point under way.
    m_awaitingOutput = false;
    const int index = m_check.nextPoint();
    if (!measured) {
        PointEnd end;
        end.kind = PointEnd::Kind::Declined;
        end.index = index;
        end.readings = m_pending;
        emit pointEnded(end);
        return;
    }
    finishPoint(m_check.evaluate(m_check.method().references.at(index), m_pending, *measured));
}

void CheckRunner::finishPoint(const AccuracyCheck::Point &point) {
    PointEnd end;
    end.kind = PointEnd::Kind::Measured;
    // The index is taken before record(), after which nextPoint() means the following point.
    end.index = m_check.nextPoint();
    end.point = point;
    end.readings = point.readings;
    m_check.record(point);
    emit pointEnded(end);
    const AccuracyCheck::Phase phase = *m_check.lastPhase();
    if (m_check.complete(phase)) {
        const QJsonObject table = m_check.toJson(phase);
        recordTable(phase, table);
        emit tableFinished(phase, table);
    }
}

void CheckRunner::abandon() {
    m_measurement->abandon();
    m_awaitingOutput = false;
}
