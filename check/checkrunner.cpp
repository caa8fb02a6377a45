#include "check/checkrunner.h"

#include "device/operations.h"
#include "device/profile.h"
#include "journal/recordsync.h"
#include "platform/serialport.h"
#include "session/session.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

namespace {

int slot(AccuracyCheck::Phase phase) {
    return phase == AccuracyCheck::Phase::AsFound ? 0 : 1;
}

} // namespace

CheckRunner::CheckRunner(Session &session, QObject *parent)
    : QObject(parent), m_session(session), m_measurement(new PointMeasurement(session, this)) {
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

CheckRunner::~CheckRunner() {
    // What the check had not finished is not dropped with it.
    leaveTable(QStringLiteral("Проверка закрыта"));
}

QString CheckRunner::newCheckReason() {
    return QStringLiteral("Начата новая проверка");
}

QString CheckRunner::portLabel() const {
    const SerialPort &port = m_session.port();
    const QString device = port.devicePath();
    return device == port.port() ? device : QStringLiteral("%1 (%2)").arg(port.port(), device);
}

std::optional<QString> CheckRunner::startCheck(const AccuracyCheck::Header &header,
                                               const Configuration &configuration,
                                               const AccuracyCheck::Method &method) {
    if (measuring())
        return QStringLiteral("Идёт измерение точки");
    if (const auto problem = AccuracyCheck::problem(header, configuration, method))
        return problem;
    if (m_hasCheck)
        leaveTable(newCheckReason());
    m_left = {};
    m_port = portLabel();
    m_check = AccuracyCheck(header, configuration, method, m_port);
    m_hasCheck = true;
    m_bound = true;
    m_bindingProblem.clear();
    m_checkId = QUuid::createUuid();
    m_sequenceRequest = 0;
    setHeader(header);
    return std::nullopt;
}

void CheckRunner::clear(const QString &why) {
    leaveTable(why);
    m_check = AccuracyCheck();
    m_left = {};
    m_hasCheck = false;
    m_bound = false;
    m_bindingProblem.clear();
    m_sequenceRequest = 0;
}

void CheckRunner::setHeader(const AccuracyCheck::Header &header) {
    m_check.setHeader(header);
    m_session.setSerialNumber(header.serialNumber);
    m_session.setVerifier(header.verifier);
}

bool CheckRunner::beginStartingRead(std::unique_ptr<Operation> read,
                                    const AccuracyCheck::Header &header) {
    return m_session.beginCheckRead(std::move(read), header.serialNumber, header.verifier);
}

// Checks of other units and other kinds never reach here: the filter.
int CheckRunner::sequenceOf(const QList<RecordEvent> &checks, const QUuid &checkId) {
    QSet<QString> ids;
    int unnamed = 0;
    for (const RecordEvent &e : checks) {
        // A check counts once a table of it is finished: its tries and the
        // tables it left or began afresh do not make one.
        if (e.result == RecordResult::Aborted || !e.details.contains(QStringLiteral("points")))
            continue;
        const QString id = e.details.value(QStringLiteral("check")).toString();
        if (id.isEmpty())
            ++unnamed;
        else
            ids.insert(id);
    }
    ids.insert(checkId.toString(QUuid::WithoutBraces));
    return int(ids.size()) + unnamed;
}

RecordFilter CheckRunner::sequenceFilter() const {
    RecordFilter filter;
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
    m_sequenceRequest = 0;
    takeSequence(m_session.records().listAll(sequenceFilter()));
}

void CheckRunner::takeSequence(const RecordPage &checks) {
    if (checks.failed)
        return;
    setSequence(sequenceOf(checks.events, m_checkId));
    emit sequenceChanged(*m_check.sequence());
}

void CheckRunner::onSequencePage(int request, const RecordPage &page) {
    if (request != m_sequenceRequest || m_sequenceRequest == 0)
        return;
    m_sequenceRequest = 0;
    takeSequence(page);
}

// An event of this check: the unit, the verifier, the configuration.
RecordEvent CheckRunner::checkEvent() const {
    RecordEvent e = m_session.newEvent(RecordKind::Check);
    e.serial = m_check.header().serialNumber.trimmed();
    e.verifier = m_check.header().verifier.trimmed();
    e.after = Profile::toObject(m_check.configuration());
    return e;
}

// Every finished table is kept with the unit's events, before any view
// says so.
void CheckRunner::recordTable(AccuracyCheck::Phase phase, const QJsonObject &table) {
    RecordEvent e = checkEvent();
    e.details = table;
    e.details.insert(QStringLiteral("check"), m_checkId.toString(QUuid::WithoutBraces));
    const bool pass = table.value(QStringLiteral("pass")).toBool();
    e.result = pass ? RecordResult::Ok : RecordResult::Failed;
    e.message = QStringLiteral("%1: %2").arg(AccuracyCheck::phaseTitle(phase),
                                             AccuracyCheck::verdictText(pass));
    m_session.records().record(e);
}

void CheckRunner::recordTry(const QString &outcome, const QString &result,
                            const QList<double> &readings, const QString &reason, bool portLost) {
    if (!m_hasCheck || !m_check.lastPhase())
        return;
    const AccuracyCheck::Phase phase = *m_check.lastPhase();
    const int index = m_check.nextPoint();
    RecordEvent e = checkEvent();
    e.details.insert(QStringLiteral("check"), m_checkId.toString(QUuid::WithoutBraces));
    e.details.insert(QStringLiteral("phase"), AccuracyCheck::phaseKey(phase));
    e.details.insert(QStringLiteral("index"), index);
    if (index < m_check.method().references.size())
        e.details.insert(QStringLiteral("reference"), m_check.method().references.at(index));
    QJsonArray taken;
    for (const double r : readings)
        taken.append(r);
    e.details.insert(QStringLiteral("readings"), taken);
    e.details.insert(QStringLiteral("outcome"), outcome);
    if (portLost)
        e.details.insert(QStringLiteral("portLost"), true);
    e.result = result;
    e.message = QStringLiteral("%1, точка %2: %3")
                        .arg(AccuracyCheck::phaseTitle(phase))
                        .arg(index + 1)
                        .arg(reason);
    m_session.records().record(e);
}

void CheckRunner::recordLeft(AccuracyCheck::Phase phase, const QString &why) {
    const auto &table = m_check.table(phase);
    if (!m_hasCheck || !table || table->points.isEmpty() || m_check.complete(phase) ||
        m_left[slot(phase)])
        return;
    m_left[slot(phase)] = true;
    RecordEvent e = checkEvent();
    e.details = m_check.toJson(phase);
    e.details.insert(QStringLiteral("check"), m_checkId.toString(QUuid::WithoutBraces));
    e.result = RecordResult::Aborted;
    e.message = QStringLiteral("%1: не закончена, измерено точек %2 из %3 (%4)")
                        .arg(AccuracyCheck::phaseTitle(phase))
                        .arg(table->points.size())
                        .arg(m_check.method().references.size())
                        .arg(why);
    m_session.records().record(e);
}

// The results a table begun afresh replaces: a finished table's verdict no
// longer stands, and points measured are not lost.
void CheckRunner::recordRestarted(AccuracyCheck::Phase phase) {
    const auto &table = m_check.table(phase);
    if (!table || table->points.isEmpty() || m_left[slot(phase)])
        return;
    RecordEvent e = checkEvent();
    e.details = m_check.toJson(phase);
    e.details.insert(QStringLiteral("check"), m_checkId.toString(QUuid::WithoutBraces));
    e.details.insert(QStringLiteral("restarted"), true);
    e.result = RecordResult::Aborted;
    const QString title = AccuracyCheck::phaseTitle(phase);
    e.message =
            m_check.complete(phase)
                    ? QStringLiteral("%1: начата заново, прежнее заключение «%2» отменено")
                              .arg(title, AccuracyCheck::verdictText(
                                                  e.details.value(QStringLiteral("pass")).toBool()))
                    : QStringLiteral("%1: начата заново, измерено было точек %2 из %3")
                              .arg(title)
                              .arg(table->points.size())
                              .arg(m_check.method().references.size());
    m_session.records().record(e);
}

void CheckRunner::leaveTable(const QString &why) {
    abandon();
    if (m_hasCheck && m_check.lastPhase())
        recordLeft(*m_check.lastPhase(), why);
}

void CheckRunner::breakBinding(const QString &reason) {
    if (!m_bound)
        return;
    m_bound = false;
    m_bindingProblem = reason;
    // Nothing more is measured in it.
    if (m_check.lastPhase())
        recordLeft(*m_check.lastPhase(), reason);
    if (!m_check.complete(AccuracyCheck::Phase::AsLeft))
        emit bindingBroken(reason);
}

// What another exchange on the line did to the transducer the check is of.
void CheckRunner::onExchangeEnded(const ExchangeResult &) {
    if (!m_hasCheck || !m_bound)
        return;
    Operation *operation = m_session.engine().current();
    const Configuration &mine = m_check.configuration();
    if (auto *write = qobject_cast<WriteConfiguration *>(operation)) {
        // Only what the transducer acknowledged has changed in it.
        const QStringList changed =
                WriteConfiguration::parameterKeys().mid(0, write->acknowledged());
        for (const Profile::Difference &d :
             Profile::differences(asWritten(mine), write->written())) {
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
        if (read->succeeded() && read->compensationReported()) {
            const auto differences = Profile::differences(mine, read->configuration());
            if (!differences.isEmpty())
                breakBinding(QStringLiteral("Прибор сообщил другую конфигурацию (%1)")
                                     .arg(differences.first().key));
        }
    } else if (auto *reset = qobject_cast<FactoryReset *>(operation)) {
        if (reset->commandAcknowledged())
            breakBinding(QStringLiteral("В приборе восстановлены заводские настройки"));
    }
}

std::optional<QString> CheckRunner::beginTable(AccuracyCheck::Phase phase) {
    if (!m_hasCheck)
        return QStringLiteral("Проверка не начата");
    if (!m_bound)
        return m_bindingProblem;
    if (measuring())
        return QStringLiteral("Идёт измерение точки");
    const auto last = m_check.lastPhase();
    if (last && *last != phase)
        recordLeft(*last,
                   QStringLiteral("начата таблица «%1»").arg(AccuracyCheck::phaseTitle(phase)));
    recordRestarted(phase);
    m_check.beginTable(phase);
    m_left[slot(phase)] = false;
    return std::nullopt;
}

std::optional<double> CheckRunner::nextReference() const {
    if (!m_hasCheck || !m_check.lastPhase())
        return std::nullopt;
    const int next = m_check.nextPoint();
    const QList<double> &references = m_check.method().references;
    if (next >= references.size())
        return std::nullopt;
    return references.at(next);
}

bool CheckRunner::measuring() const {
    return m_measurement->running() || m_awaitingOutput;
}

std::optional<QString> CheckRunner::measureNext() {
    if (!m_hasCheck)
        return QStringLiteral("Проверка не начата");
    if (!m_bound)
        return m_bindingProblem;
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
    emit pointStarted(index, *reference);
    if (!m_measurement->start(m_check.method().samples))
        return Messages::LineBusy;
    return std::nullopt;
}

void CheckRunner::onReadings(const PointMeasurement::Outcome &outcome) {
    PointEnd end;
    end.index = m_check.nextPoint();
    end.readings = outcome.readings;
    if (!outcome.ok) {
        end.kind = PointEnd::Kind::Failed;
        end.message = outcome.message;
        end.shownByEngine = outcome.shownByEngine;
        end.portUnavailable = outcome.portUnavailable;
        end.portLost = outcome.portLost;
        recordTry(QStringLiteral("failed"), RecordResult::Failed, end.readings, end.message,
                  end.portLost);
        emit pointEnded(end);
        return;
    }
    // A garbled reply may read as a number; it is no temperature.
    if (const auto problem =
                m_check.readingProblem(outcome.readings, m_session.decimalSeparator())) {
        end.kind = PointEnd::Kind::Failed;
        end.message = *problem;
        recordTry(QStringLiteral("failed"), RecordResult::Failed, end.readings, end.message);
        emit pointEnded(end);
        return;
    }
    if (!m_check.settled(outcome.readings)) {
        end.kind = PointEnd::Kind::Unsettled;
        end.message = AccuracyCheck::unsettledMessage();
        recordTry(QStringLiteral("unsettled"), RecordResult::Failed, end.readings, end.message);
        emit pointEnded(end);
        return;
    }
    const double reference = m_check.method().references.at(end.index);
    if (m_check.method().outputCheck) {
        m_pending = outcome.readings;
        m_awaitingOutput = true;
        emit outputNeeded(end.index, m_check.expectedOutput(reference));
        return;
    }
    finishPoint(m_check.evaluate(reference, outcome.readings));
}

void CheckRunner::giveOutput(std::optional<double> measured) {
    if (!m_awaitingOutput)
        return;
    m_awaitingOutput = false;
    const int index = m_check.nextPoint();
    if (!measured) {
        PointEnd end;
        end.kind = PointEnd::Kind::Declined;
        end.index = index;
        end.readings = m_pending;
        recordTry(QStringLiteral("declined"), RecordResult::Failed, end.readings,
                  QStringLiteral("показание выхода не получено"));
        emit pointEnded(end);
        return;
    }
    if (const auto problem =
                m_check.outputReadingProblem(*measured, m_session.decimalSeparator())) {
        PointEnd end;
        end.kind = PointEnd::Kind::Failed;
        end.index = index;
        end.readings = m_pending;
        end.message = *problem;
        recordTry(QStringLiteral("failed"), RecordResult::Failed, end.readings, end.message);
        emit pointEnded(end);
        return;
    }
    finishPoint(m_check.evaluate(m_check.method().references.at(index), m_pending, *measured));
}

void CheckRunner::finishPoint(const AccuracyCheck::Point &point) {
    PointEnd end;
    end.kind = PointEnd::Kind::Measured;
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
    if (!measuring())
        return;
    const QList<double> readings = m_awaitingOutput ? m_pending : m_measurement->readings();
    m_measurement->abandon();
    m_awaitingOutput = false;
    recordTry(QStringLiteral("abandoned"), RecordResult::Aborted, readings,
              QStringLiteral("измерение прервано"));
}

void CheckRunner::tryFailed(const QString &reason) {
    if (!m_hasCheck || m_measurement->running())
        return;
    const QList<double> readings = m_awaitingOutput ? m_pending : QList<double>();
    m_awaitingOutput = false;
    recordTry(QStringLiteral("failed"), RecordResult::Failed, readings, reason);
}

QString CheckRunner::formatKey(ProtocolFormat format) {
    switch (format) {
    case ProtocolFormat::Pdf:
        return QStringLiteral("pdf");
    case ProtocolFormat::Csv:
        return QStringLiteral("csv");
    case ProtocolFormat::Print:
        break;
    }
    return QStringLiteral("print");
}

std::optional<QString> CheckRunner::recordIssued(ProtocolFormat format,
                                                 const QString &fileOrPrinter,
                                                 const std::optional<QString> &failure) {
    RecordEvent e = m_session.newEvent(RecordKind::Protocol);
    e.serial = m_check.header().serialNumber.trimmed();
    e.verifier = m_check.header().verifier.trimmed();
    if (m_hasCheck)
        e.after = Profile::toObject(m_check.configuration());
    const QString number = m_check.protocolNumber();
    e.details.insert(QStringLiteral("number"), number);
    e.details.insert(QStringLiteral("check"), m_checkId.toString(QUuid::WithoutBraces));
    e.details.insert(QStringLiteral("version"), programVersion());
    e.details.insert(QStringLiteral("format"), formatKey(format));

    const bool printed = format == ProtocolFormat::Print;
    const QString where =
            printed ? fileOrPrinter
                    : QDir::toNativeSeparators(QFileInfo(fileOrPrinter).absoluteFilePath());
    e.details.insert(printed ? QStringLiteral("printer") : QStringLiteral("file"), where);
    std::optional<QString> readBack;
    if (!printed && !failure) {
        // The hash of what is on the disk, not of what was meant to be.
        QFile file(fileOrPrinter);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file) ||
            file.error() != QFileDevice::NoError)
            readBack = file.errorString();
        else if (file.size() == 0)
            readBack = QStringLiteral("файл пуст");
        else
            e.details.insert(QStringLiteral("sha256"), QString::fromLatin1(hash.result().toHex()));
    }
    const QString kind = format == ProtocolFormat::Pdf   ? QStringLiteral("PDF")
                         : format == ProtocolFormat::Csv ? QStringLiteral("CSV")
                                                         : QStringLiteral("печать");
    e.message = QStringLiteral("Протокол № %1, %2: %3").arg(number, kind, where);
    e.result = failure || readBack ? RecordResult::Failed : RecordResult::Ok;
    if (failure)
        e.message +=
                (printed ? QStringLiteral(" не напечатан: ") : QStringLiteral(" не записан: ")) +
                *failure;
    const QString unread = QStringLiteral(" записан, но не прочитан обратно: ");
    if (readBack)
        e.message += unread + *readBack;
    m_session.records().record(e);
    if (readBack)
        return QStringLiteral("Протокол %1").arg(where) + unread + *readBack;
    return std::nullopt;
}
