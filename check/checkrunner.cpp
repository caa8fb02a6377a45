/*
 * Runs one accuracy check of a transducer, from its header to the issued protocol, and writes what
 * happens on the way to the journal. startCheck or resumeCheck gives the check its number and
 * identity and beginTable opens a table. Points then go one at a time through measureNext,
 * onReadings, giveOutput when the method asks for the output, and finishPoint. The stage decides
 * which calls are accepted, and the table marks keep an unfinished table from being reported
 * twice. A changed port or configuration unbinds the check, and no further point can then be
 * started in it. prepareIssue must come before recordIssued, which stores the revision set there.
 */
#include "check/checkrunner.h"

#include "check/checksettings.h"
#include "device/operations.h"
#include "device/profile.h"
#include "journal/benchnumbers.h"
#include "journal/records.h"
#include "journal/recordsync.h"
#include "platform/serialport.h"
#include "session/session.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace {

// Index into m_marks: the as-found table has place 0, the as-left one place 1.
int slot(AccuracyCheck::Phase phase) {
    return phase == AccuracyCheck::Phase::AsFound ? 0 : 1;
}

} // namespace

void CheckRunner::setStage(Stage stage) {
    // Setting the same stage again stays silent, so a listener to stageChanged hears real changes
    // alone. The member is set before the signal, so a slot that asks for the stage gets the new
    // one.
    if (m_stage == stage)
        return;
    m_stage = stage;
    emit stageChanged(stage);
}

// Hands out a reference, so callers change a mark by assigning to the call. The const overload
// below returns a copy.
CheckRunner::TableMark &CheckRunner::mark(AccuracyCheck::Phase phase) {
    return m_marks[slot(phase)];
}

CheckRunner::TableMark CheckRunner::mark(AccuracyCheck::Phase phase) const {
    return m_marks[slot(phase)];
}

// The measurement is a child of the runner, so Qt deletes it in the QObject destructor, after the
// body of ~CheckRunner has run.
CheckRunner::CheckRunner(Session &session, QObject *parent)
    : QObject(parent), m_session(session), m_measurement(new PointMeasurement(session, this)) {
    connect(m_measurement, &PointMeasurement::readingTaken, this, [this](int sample, double value) {
        // From the first reading on, what the check is of is fixed.
        m_check.freezeHeader();
        // Just an untouched table moves to Begun here. One reading is enough, even if its point
        // then fails, and from then on beginRefusal() lets no as-found table start after an
        // as-left one.
        if (m_check.lastPhase() && mark(*m_check.lastPhase()) == TableMark::Untouched)
            mark(*m_check.lastPhase()) = TableMark::Begun;
        // Sent after the header is frozen and the mark is set, so a listener that asks the runner
        // gets the state this reading has brought about.
        emit readingTaken(m_check.nextPoint(), sample, value);
    });
    connect(m_measurement, &PointMeasurement::finished, this, &CheckRunner::onReadings);
    // The label is compared, not the mere fact of the signal: a port that comes back under the
    // same name and device leaves the check bound.
    connect(&m_session, &Session::portChanged, this, [this] {
        if (hasCheck() && portLabel() != m_port)
            breakBinding(QStringLiteral("Порт изменён: проверка начата на порту %1").arg(m_port));
    });
    connect(&m_session, &Session::exchangeEnded, this, &CheckRunner::onExchangeEnded);
}

// The journal is written from here, so the session has to outlive the runner. The measurement
// still exists at this point and can be abandoned.
CheckRunner::~CheckRunner() {
    // What the check had not finished is not dropped with it.
    leaveTable(QStringLiteral("Проверка закрыта"));
}

// Shared by startCheck() and resumeCheck(). It ends up in brackets at the end of the message
// recordLeft() writes for the table left behind.
QString CheckRunner::newCheckReason() {
    return QStringLiteral("Начата новая проверка");
}

// Names the port together with the device behind it when the two differ: port "A" on device "B"
// gives "A (B)". Another device behind the same port name therefore changes the label, and that
// breaks the binding.
QString CheckRunner::portLabel() const {
    const SerialPort &port = m_session.port();
    const QString device = port.devicePath();
    return device == port.port() ? device : QStringLiteral("%1 (%2)").arg(port.port(), device);
}

// Returns the reason for a refusal, or nothing when the check has started. All refusals come
// before the check already open is touched, so a start that fails leaves that one as it was.
std::optional<QString> CheckRunner::startCheck(const AccuracyCheck::Header &header,
                                               const Configuration &configuration,
                                               const AccuracyCheck::Method &method) {
    if (measuring())
        return QStringLiteral("Идёт измерение точки");
    if (const auto problem = AccuracyCheck::problem(header, configuration, method))
        return problem;
    // The limits read here are stored in the check below. Later edits of the header are judged by
    // them, even if the settings have changed since.
    const CheckSettings settings = CheckSettings::read(m_session);
    if (const auto problem = headerProblem(header, settings.limits))
        return problem;
    // The number is the check's from its start, so its tables and every
    // protocol of it carry the same one.
    QString number;
    QUuid benchId;
    const QString journal = m_session.records().localFile();
    // Without a local journal the check starts with an empty number and a null bench id. With one,
    // a number that cannot be taken stops the start.
    if (!journal.isEmpty()) {
        BenchNumbers numbers(BenchNumbers::fileBeside(journal));
        QString why;
        // Above every number the journals know of: a bench file put back
        // from an older copy gives none again. The server is asked before
        // the bench file is locked, so a slow one holds up no other program.
        Records &records = m_session.records();
        // Read ahead of take() just to learn the code to ask about. If this fails, the code is
        // empty and nothing is asked, and take() below decides whether a number can be had.
        const auto before = numbers.bench(&why);
        const QString code = before ? before->code : QString();
        const qint64 known = before ? records.highestIssued(code) : 0;
        const auto taken = numbers.take(
                [&](const QString &c) {
                    // The bench file may name another code by the time take() reads it. For that
                    // one the local journal alone is searched, as asking the server here would
                    // hold the lock while it answers.
                    return c == code ? known
                                     : records.highestIssued(c, Records::Reach::LocalOnly);
                },
                &why);
        // Read again after the number is taken. The id kept with the check comes from this
        // reading, not from the one made before take().
        const auto bench = taken ? numbers.bench(&why) : std::nullopt;
        if (!bench)
            return QStringLiteral("Номер протокола не выдан: %1").arg(why);
        number = *taken;
        benchId = bench->id;
    }
    // Has to come before m_check, m_checkId and the marks are replaced, since the event for the
    // old table is built from them.
    if (hasCheck())
        leaveTable(newCheckReason());
    // Kept to be compared with the current label on portChanged and before each point.
    m_port = portLabel();
    m_check = AccuracyCheck(header, configuration, method, m_port);
    m_check.setConditionLimits(settings.limits);
    m_check.setProtocolNumber(number);
    m_benchId = benchId;
    bind(QUuid::createUuid());
    // Sent through setHeader() so that the laboratory from the settings gets into the header, and
    // the serial number and verifier reach the session.
    setHeader(header);
    return std::nullopt;
}

// Gives the check its identity and forgets the marks, the binding problem and the issued protocol
// of the one before. With no issued revision, prepareIssue() starts from 0. Whatever resumeCheck()
// restores of these has to be set after this call. The stage comes last, so a listener to it finds
// the new id already in place.
void CheckRunner::bind(const QUuid &id) {
    m_marks = {};
    m_issuedRevision.reset();
    m_issuedContent.clear();
    m_bindingProblem.clear();
    m_checkId = id;
    setStage(Stage::Ready);
}

// The table is left first, while m_check still holds the points and the header its event needs.
void CheckRunner::clear(const QString &why) {
    leaveTable(why);
    m_check = AccuracyCheck();
    m_marks = {};
    m_bindingProblem.clear();
    setStage(Stage::NoCheck);
}

QString CheckRunner::headerFrozenMessage() {
    return QStringLiteral("Заводской номер, поверитель, эталон и условия не меняются после "
                          "первого показания проверки. Чтобы изменить их, начните новую проверку");
}

// Checks what can be wrong with a header on the day it is given: the conditions against the
// limits, then the standard against today's date. The same header may thus pass on one day and be
// refused on a later one. A header without a standard is not refused for that here.
std::optional<QString> CheckRunner::headerProblem(const AccuracyCheck::Header &header,
                                                  const AccuracyCheck::ConditionLimits &limits) {
    if (const auto problem = AccuracyCheck::conditionsProblem(header, limits))
        return problem;
    if (header.standard)
        return standardProblem(*header.standard, QDate::currentDate());
    return std::nullopt;
}

std::optional<QString> CheckRunner::standardProblem(const ReferenceStandard &standard,
                                                    const QDate &day) {
    // The reason comes as the middle of a sentence and is given a capital to stand alone. at(0)
    // needs it to have at least one character.
    if (const auto unusable = standard.unusableOn(day))
        return unusable->at(0).toUpper() + unusable->mid(1);
    return std::nullopt;
}

// Before the first reading this replaces the header, afterwards it can just confirm it. A refused
// header changes neither the check nor the session.
std::optional<QString> CheckRunner::setHeader(const AccuracyCheck::Header &given) {
    AccuracyCheck::Header header = given;
    if (m_check.headerFrozen()) {
        // The laboratory is the one the check was made in, whatever the
        // bench's settings say now.
        header.laboratory = m_check.header().laboratory;
        header.laboratoryAddress = m_check.header().laboratoryAddress;
        // With the laboratory taken from the check, a difference left here is a real edit. An
        // equal header is accepted, so a caller may pass the same one again at any time.
        if (header != m_check.header())
            return headerFrozenMessage();
        return std::nullopt;
    }
    // The laboratory is the bench's, as its settings name it.
    const CheckSettings settings = CheckSettings::read(m_session);
    // Whatever laboratory the caller gave is overwritten before the header is checked and stored.
    header.laboratory = settings.laboratory;
    header.laboratoryAddress = settings.laboratoryAddress;
    if (const auto problem = headerProblem(header, m_check.conditionLimits()))
        return problem;
    if (const auto problem = AccuracyCheck::ruleProblem(header, m_check.method()))
        return problem;
    m_check.setHeader(header);
    m_session.setSerialNumber(header.serialNumber);
    m_session.setVerifier(header.verifier);
    return std::nullopt;
}

// Hands the read over to the session. The serial number and verifier come from the header passed
// in, not from m_check, so this works before a check exists.
bool CheckRunner::beginStartingRead(std::unique_ptr<Operation> read,
                                    const AccuracyCheck::Header &header) {
    return m_session.beginCheckRead(std::move(read), header.serialNumber, header.verifier);
}

// An event of this check: the unit, the verifier, the configuration.
RecordEvent CheckRunner::checkEvent() const {
    RecordEvent e = m_session.newEvent(RecordKind::Check);
    // Taken from the check's header, replacing what the session put in. The number is trimmed
    // because the journal filters in this class look it up trimmed, and stray spaces would hide
    // the event from them.
    e.serial = m_check.header().serialNumber.trimmed();
    e.verifier = m_check.header().verifier.trimmed();
    e.after = Profile::toObject(m_check.configuration());
    return e;
}

// Every finished table is kept with the unit's events, before any view
// says so.
void CheckRunner::recordTable(AccuracyCheck::Phase phase, const QJsonObject &table) {
    // Replaces the details of the event with the whole table. findForAsLeft() later rebuilds the
    // check from exactly these details.
    RecordEvent e = checkEvent();
    e.details = table;
    // A table without this key counts as failed, since toBool() of a missing value is false.
    const bool pass = table.value(QStringLiteral("pass")).toBool();
    e.result = pass ? RecordResult::Ok : RecordResult::Failed;
    e.message = QStringLiteral("%1: %2").arg(AccuracyCheck::phaseTitle(phase),
                                             AccuracyCheck::verdictText(pass));
    m_session.records().record(e);
}

// Keeps a point that gave no result: failed, unsettled, declined or abandoned. The details get no
// "points" key, and by that findForAsLeft() tells such an event from a table.
void CheckRunner::recordTry(const QString &outcome, const QString &result,
                            const QList<double> &readings, const QString &reason, bool portLost) {
    if (!hasCheck() || !m_check.lastPhase())
        return;
    const AccuracyCheck::Phase phase = *m_check.lastPhase();
    // The point is still the next one, as a try that gave no result adds nothing to the table. Its
    // index is stored from zero, while the message counts from one: index 2 reads "точка 3".
    const int index = m_check.nextPoint();
    RecordEvent e = checkEvent();
    e.details.insert(QStringLiteral("check"), m_checkId.toString(QUuid::WithoutBraces));
    e.details.insert(QStringLiteral("phase"), AccuracyCheck::phaseKey(phase));
    e.details.insert(QStringLiteral("index"), index);
    // When all points are measured the index equals the number of references, and at() would be
    // out of range.
    if (index < m_check.method().references.size())
        e.details.insert(QStringLiteral("reference"), m_check.method().references.at(index));
    QJsonArray taken;
    for (const double r : readings)
        taken.append(r);
    e.details.insert(QStringLiteral("readings"), taken);
    e.details.insert(QStringLiteral("outcome"), outcome);
    if (!m_check.header().instruments.isEmpty()) {
        QJsonArray instruments;
        for (const AccuracyCheck::BenchInstrument &instrument : m_check.header().instruments)
            instruments.append(instrument.toJson());
        e.details.insert(QStringLiteral("instruments"), instruments);
    }
    // Written just when true; an event without the key means the port was not lost.
    if (portLost)
        e.details.insert(QStringLiteral("portLost"), true);
    e.result = result;
    e.message = QStringLiteral("%1, точка %2: %3")
                        .arg(AccuracyCheck::phaseTitle(phase))
                        .arg(index + 1)
                        .arg(reason);
    m_session.records().record(e);
}

// Reports a table given up before its last point, once. With 3 points measured of 5 the message
// says 3 из 5, followed by the reason.
void CheckRunner::recordLeft(AccuracyCheck::Phase phase, const QString &why) {
    const auto &table = m_check.table(phase);
    // A table with no measured point is passed over, its failed tries being in the journal
    // already. The mark matters when a broken binding has reported the table and closing the check
    // comes here again.
    if (!hasCheck() || !table || table->points.isEmpty() || m_check.complete(phase) ||
        mark(phase) == TableMark::Left)
        return;
    mark(phase) = TableMark::Left;
    RecordEvent e = checkEvent();
    e.details = tableJson(phase);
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
    // Needs the old points and verdict, so beginTable() calls it before the check opens the new
    // table.
    const auto &table = m_check.table(phase);
    // A table marked Left has had its unfinished points recorded by recordLeft(), and a second
    // event would repeat them.
    if (!table || table->points.isEmpty() || mark(phase) == TableMark::Left)
        return;
    RecordEvent e = checkEvent();
    e.details = tableJson(phase);
    e.details.insert(QStringLiteral("restarted"), true);
    // Aborted makes findForAsLeft() pass over this event, though it carries the table's points.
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

// Ends the point under way first, so its readings are in the journal as a try before the table is
// summed up as unfinished.
void CheckRunner::leaveTable(const QString &why) {
    abandon();
    if (hasCheck() && m_check.lastPhase())
        recordLeft(*m_check.lastPhase(), why);
}

// Cuts the check off from the transducer for good; to go on, a check has to be started or resumed.
// A second call returns at once, so the first reason stands. When a point was under way, abandon()
// sets Ready, and listeners see that stage before Unbound.
void CheckRunner::breakBinding(const QString &reason) {
    if (!bound())
        return;
    // A point under way is no longer of the check.
    abandon();
    // Stored before the stage changes, so a listener can show it. beginRefusal() and measureNext()
    // return it from now on. The point had to be abandoned earlier still: once the stage is
    // Unbound, abandon() would find nothing being measured.
    m_bindingProblem = reason;
    setStage(Stage::Unbound);
    // Nothing more is measured in it.
    if (m_check.lastPhase())
        recordLeft(*m_check.lastPhase(), reason);
    // With the as-left table complete the check has its result, so the loss is not announced,
    // though the stage is Unbound all the same.
    if (!m_check.complete(AccuracyCheck::Phase::AsLeft))
        emit bindingBroken(reason);
}

// What another exchange on the line did to the transducer the check is of.
void CheckRunner::onExchangeEnded(const ExchangeResult &) {
    if (!bound())
        return;
    // The engine is asked which operation it holds and the type decides what to look at. An
    // operation of another type, or none, leaves the check bound, since qobject_cast gives null
    // for both.
    Operation *operation = m_session.engine().current();
    const Configuration &mine = m_check.configuration();
    // A write may stop half way. The acknowledged count cuts the list of parameter keys: with 2
    // acknowledged, a difference in the third does not count, as the transducer did not confirm
    // taking it.
    if (auto *write = qobject_cast<WriteConfiguration *>(operation)) {
        // Only what the transducer acknowledged has changed in it.
        const QStringList changed =
                WriteConfiguration::parameterKeys().mid(0, write->acknowledged());
        for (const Profile::Difference &d :
             Profile::differences(asWritten(mine), write->written())) {
            // A difference in this sensor is looked up under the "compensation" key, since the
            // list of written parameters is searched for that name.
            const QString key = d.key == QLatin1String("coldJunctionSensor")
                                        ? QStringLiteral("compensation")
                                        : d.key;
            if (changed.contains(key)) {
                breakBinding(
                        QStringLiteral("В прибор записана другая конфигурация (%1)").arg(d.key));
                // One difference is enough, and the reason shown names the first one found.
                return;
            }
        }
    } else if (auto *read = qobject_cast<ReadConfiguration *>(operation)) {
        // A read that failed, or one that did not report the compensation, is not compared: its
        // configuration could differ from the check's just by being incomplete.
        if (read->succeeded() && read->compensationReported()) {
            const auto differences = Profile::differences(mine, read->configuration());
            if (!differences.isEmpty())
                breakBinding(QStringLiteral("Прибор сообщил другую конфигурацию (%1)")
                                     .arg(differences.first().key));
        }
    } else if (auto *reset = qobject_cast<FactoryReset *>(operation)) {
        // A reset without an acknowledgement is not taken as done, as with the parameters of a
        // write.
        if (reset->commandAcknowledged())
            breakBinding(QStringLiteral("В приборе восстановлены заводские настройки"));
    }
}

// Tells why a table cannot begin now, or returns nothing when it can. It changes nothing, so a
// view may ask it before offering the table. An as-left table that was begun but has no reading
// yet does not bar the as-found one, as its mark is still Untouched.
std::optional<QString> CheckRunner::beginRefusal(AccuracyCheck::Phase phase) const {
    if (!hasCheck())
        return QStringLiteral("Проверка не начата");
    if (!bound())
        return m_bindingProblem;
    if (measuring())
        return QStringLiteral("Идёт измерение точки");
    // As found is what the transducer was before any adjustment: once the
    // as-left table has readings, it can no longer be that.
    if (phase == AccuracyCheck::Phase::AsFound && mark(AccuracyCheck::Phase::AsLeft) != TableMark::Untouched)
        return QStringLiteral("Таблица «%1» уже начата: таблицу «%2» этой проверки начать нельзя. "
                              "Начните новую проверку")
                .arg(AccuracyCheck::phaseTitle(AccuracyCheck::Phase::AsLeft),
                     AccuracyCheck::phaseTitle(AccuracyCheck::Phase::AsFound));
    // Each table is measured with a standard valid on its day.
    if (const auto &standard = m_check.header().standard)
        return standardProblem(*standard, QDate::currentDate());
    return std::nullopt;
}

// The calibrations of the unit this bench recorded since the as-found
// table was finished, oldest first; a kind's steps in a row make one.
QList<AccuracyCheck::Adjustment> CheckRunner::adjustmentSinceAsFound() {
    // The result goes into the check when the as-left table begins, and its text is part of what
    // contentKey() covers.
    QList<AccuracyCheck::Adjustment> adjustment;
    const auto &found = m_check.table(AccuracyCheck::Phase::AsFound);
    // Without a finished as-found table there is no moment to count from, and the list stays
    // empty.
    if (!found || !found->finished.isValid())
        return adjustment;
    RecordFilter filter;
    filter.serial = m_check.header().serialNumber.trimmed();
    filter.since = found->finished;
    // This bench's own events: the unit is on its port.
    const RecordPage page = m_session.records().listAll(filter, Records::Reach::LocalOnly);
    // Events come in two lists, which have to be joined and put in order of time. The grouping
    // below looks at the previous entry alone and would split or mix groups in any other order.
    QList<RecordEvent> events = page.waiting + page.events;
    std::sort(events.begin(), events.end(),
              [](const RecordEvent &a, const RecordEvent &b) { return a.time < b.time; });
    for (const RecordEvent &e : events) {
        if (e.kind != RecordKind::CalibrateInput && e.kind != RecordKind::CalibrateColdJunction &&
            e.kind != RecordKind::CalibrateOutput)
            continue;
        QString step = e.details.value(QLatin1String("phase")).toString();
        // "zero" and "gain" get their Russian names. An output calibration with another phase is
        // named by its output, and other kinds keep the phase as recorded.
        if (step == QLatin1String("zero"))
            step = QStringLiteral("ноль");
        else if (step == QLatin1String("gain"))
            step = QStringLiteral("усиление");
        else if (e.kind == RecordKind::CalibrateOutput)
            step = e.details.value(QLatin1String("output")).toString();
        const bool failed = e.result != RecordResult::Ok;
        // Input zero, input gain, output, input zero make three entries: the input with two steps,
        // the output, and the input again with one.
        if (adjustment.isEmpty() || adjustment.last().kind != e.kind)
            adjustment.append({e.kind, {}, e.time, false});
        AccuracyCheck::Adjustment &last = adjustment.last();
        // A step repeated within a group is listed once, and one without a name is not listed.
        // Both still move the group's time on and count in its failure.
        if (!step.isEmpty() && !last.steps.contains(step))
            last.steps.append(step);
        last.time = e.time;
        // One failed step marks the whole group, and a later success within it does not clear the
        // mark.
        last.failed = last.failed || failed;
    }
    return adjustment;
}

// Begins a table, or begins it afresh. A refusal comes before any change. After that the journal
// is told of the table being left and of the results being replaced, and then the check opens the
// new table.
std::optional<QString> CheckRunner::beginTable(AccuracyCheck::Phase phase) {
    if (const auto refused = beginRefusal(phase))
        return refused;
    const auto last = m_check.lastPhase();
    // Going over to the other table gives up the last one. If that one was complete, recordLeft()
    // writes nothing.
    if (last && *last != phase)
        recordLeft(*last,
                   QStringLiteral("начата таблица «%1»").arg(AccuracyCheck::phaseTitle(phase)));
    recordRestarted(phase);
    // Gathered anew each time the as-left table begins, so calibrations made before a restart are
    // included.
    if (phase == AccuracyCheck::Phase::AsLeft)
        m_check.setAdjustment(adjustmentSinceAsFound());
    m_check.beginTable(phase);
    // A table left and then begun again must be able to be reported as left once more. This
    // happens when the as-left table was opened, got no reading, and the as-found one is taken up
    // again. An untouched mark stays until the first reading.
    if (mark(phase) == TableMark::Left)
        mark(phase) = TableMark::Begun;
    return std::nullopt;
}

// The name and role are part of contentKey(), so changing them after a protocol was issued makes
// the next one a new revision.
void CheckRunner::setAuthorisation(const std::optional<AccuracyCheck::Authorisation> &who) {
    m_check.setAuthorisation(who);
}

// Empty in three cases: no check, no table begun, or all points measured. measureNext() tells the
// last two apart by lastPhase().
std::optional<double> CheckRunner::nextReference() const {
    if (!hasCheck() || !m_check.lastPhase())
        return std::nullopt;
    const int next = m_check.nextPoint();
    const QList<double> &references = m_check.method().references;
    if (next >= references.size())
        return std::nullopt;
    return references.at(next);
}

// Waiting for the output counts as measuring, because the point is not finished until it is given.
bool CheckRunner::measuring() const {
    return m_stage == Stage::Measuring || m_stage == Stage::AwaitingOutput;
}

// Starts the next point, or returns why it cannot. A returned text means nothing is under way, and
// no pointEnded follows it.
std::optional<QString> CheckRunner::measureNext() {
    if (!hasCheck())
        return QStringLiteral("Проверка не начата");
    if (!bound())
        return m_bindingProblem;
    // The label is compared here as well, so the check does not rest on portChanged alone before a
    // point. breakBinding() stores the reason that is then returned.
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
    // The check's driver holds the line for the point.
    const Session::LineOwner owner = m_session.lineOwner();
    // The line may be free or already held for the check. Any other owner, or an operation still
    // running, refuses the point.
    if (m_session.engine().running() ||
        (owner != Session::LineOwner::Nobody && owner != Session::LineOwner::Check))
        return Messages::LineBusy;
    const int index = m_check.nextPoint();
    emit pointStarted(index, *reference);
    // Set before start(), so that a slot called from within it finds the point under way. If
    // start() fails the stage goes back to Ready.
    setStage(Stage::Measuring);
    if (!m_measurement->start(m_check.method().samples)) {
        setStage(Stage::Ready);
        return Messages::LineBusy;
    }
    return std::nullopt;
}

// Takes a finished measurement through its tests in order: did it succeed, can the values be
// temperatures, have they settled. A point that fails one is written to the journal first, then
// the stage becomes Ready, then pointEnded goes out. It adds nothing to the table, so
// measureNext() takes the same point again.
void CheckRunner::onReadings(const PointMeasurement::Outcome &outcome) {
    // Ready as the point ends; straight to the output when it is asked.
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
        setStage(Stage::Ready);
        emit pointEnded(end);
        return;
    }
    // A garbled reply may read as a number; it is no temperature.
    if (const auto problem =
                m_check.readingProblem(outcome.readings, m_session.decimalSeparator())) {
        end.kind = PointEnd::Kind::Failed;
        end.message = *problem;
        recordTry(QStringLiteral("failed"), RecordResult::Failed, end.readings, end.message);
        setStage(Stage::Ready);
        emit pointEnded(end);
        return;
    }
    if (!m_check.settled(outcome.readings)) {
        end.kind = PointEnd::Kind::Unsettled;
        end.message = AccuracyCheck::unsettledMessage();
        recordTry(QStringLiteral("unsettled"), RecordResult::Failed, end.readings, end.message);
        setStage(Stage::Ready);
        emit pointEnded(end);
        return;
    }
    // The index is in range, because measureNext() starts a point just when a reference is left
    // for it.
    const double reference = m_check.method().references.at(end.index);
    if (m_check.method().outputCheck) {
        // Kept until giveOutput() joins them with the output, or abandon() or tryFailed() writes
        // them down as a try.
        m_pending = outcome.readings;
        // Set before the signal: a listener may answer with giveOutput() straight away, and that
        // call is ignored in any other stage.
        setStage(Stage::AwaitingOutput);
        emit outputNeeded(end.index, m_check.expectedOutput(reference));
        return;
    }
    // Ready before finishPoint() emits pointEnded; otherwise a listener starting the next point
    // from it would be told that one is still being measured.
    setStage(Stage::Ready);
    finishPoint(m_check.evaluate(reference, outcome.readings));
}

// Ends the wait for the output. No value means it was declined. A call in any other stage is
// ignored, such as an answer that comes after the point was abandoned.
void CheckRunner::giveOutput(std::optional<double> measured) {
    if (!awaitingOutput())
        return;
    setStage(Stage::Ready);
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
    // An output that cannot be right ends the whole point, input readings included. They go to the
    // journal and the point has to be measured again.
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

// The one place where a point enters the table, with or without an output.
void CheckRunner::finishPoint(const AccuracyCheck::Point &point) {
    PointEnd end;
    end.kind = PointEnd::Kind::Measured;
    // Read before record() adds the point, after which the next point is another one.
    end.index = m_check.nextPoint();
    end.point = point;
    end.readings = point.readings;
    // Recorded before the signal, so a listener to pointEnded finds the point in the table.
    m_check.record(point);
    emit pointEnded(end);
    const AccuracyCheck::Phase phase = *m_check.lastPhase();
    if (m_check.complete(phase)) {
        // The journal and the signal get the same object, and the journal gets it first. For the
        // last point, pointEnded therefore comes before tableFinished.
        const QJsonObject table = tableJson(phase);
        recordTable(phase, table);
        emit tableFinished(phase, table);
    }
}

// Stops the point under way and keeps its readings as a try; without one it does nothing. No
// pointEnded is sent, so listeners learn of it from the stage.
void CheckRunner::abandon() {
    if (!measuring())
        return;
    // Fetched before the measurement is told to stop. While the output is awaited, the readings
    // are those set aside in m_pending.
    const QList<double> readings = awaitingOutput() ? m_pending : m_measurement->readings();
    m_measurement->abandon();
    setStage(Stage::Ready);
    recordTry(QStringLiteral("abandoned"), RecordResult::Aborted, readings,
              QStringLiteral("измерение прервано"));
}

// Writes down a failure the caller met outside a running measurement. During one it does nothing,
// as onReadings() or abandon() records how that ends. If the output was awaited, the wait ends and
// the readings taken for it go into the event.
void CheckRunner::tryFailed(const QString &reason) {
    if (!hasCheck() || m_stage == Stage::Measuring)
        return;
    const QList<double> readings = awaitingOutput() ? m_pending : QList<double>();
    if (awaitingOutput())
        setStage(Stage::Ready);
    recordTry(QStringLiteral("failed"), RecordResult::Failed, readings, reason);
}

// These keys are stored in the journal under "format", so changing one would part new events from
// those already written.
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

// Records a protocol that was written or printed, or failed to be. A failure passed in goes into
// the event but is not returned, as the caller has it already. The returned text is just for a
// file that was written and could not be read back.
std::optional<QString> CheckRunner::recordIssued(ProtocolFormat format,
                                                 const QString &fileOrPrinter,
                                                 const std::optional<QString> &failure) {
    RecordEvent e = m_session.newEvent(RecordKind::Protocol);
    e.serial = m_check.header().serialNumber.trimmed();
    e.verifier = m_check.header().verifier.trimmed();
    if (hasCheck())
        e.after = Profile::toObject(m_check.configuration());
    const QString number = m_check.protocolNumber();
    e.details.insert(QStringLiteral("number"), number);
    // The revision is the one prepareIssue() set. Without that call first, the event would carry
    // the revision of an earlier issue.
    e.details.insert(QStringLiteral("revision"), m_check.revision());
    e.details.insert(QStringLiteral("benchId"), m_benchId.toString(QUuid::WithoutBraces));
    const QString content = contentKey();
    e.details.insert(QStringLiteral("content"), content);
    e.details.insert(QStringLiteral("check"), m_checkId.toString(QUuid::WithoutBraces));
    e.details.insert(QStringLiteral("version"), programVersion());
    e.details.insert(QStringLiteral("format"), formatKey(format));

    const bool printed = format == ProtocolFormat::Print;
    const QString where =
            printed ? fileOrPrinter
                    : QDir::toNativeSeparators(QFileInfo(fileOrPrinter).absoluteFilePath());
    e.details.insert(printed ? QStringLiteral("printer") : QStringLiteral("file"), where);
    std::optional<QString> readBack;
    // Read back just when there is a file and the caller reported no failure.
    if (!printed && !failure) {
        // The hash of what is on the disk, not of what was meant to be.
        QFile file(fileOrPrinter);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // Opening, reading and the state of the file are tested together. An empty file is asked
        // about separately, because it hashes without an error.
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file) ||
            file.error() != QFileDevice::NoError)
            readBack = file.errorString();
        else if (file.size() == 0)
            readBack = QStringLiteral("файл пуст");
        else
            e.details.insert(QStringLiteral("sha256"), QString::fromLatin1(hash.result().toHex()));
    }
    QString kind = format == ProtocolFormat::Pdf   ? QStringLiteral("PDF")
                   : format == ProtocolFormat::Csv ? QStringLiteral("CSV")
                                                   : QStringLiteral("печать");
    // Revision 0 is the first issue and gets no prefix. Revision 2 as PDF reads "Изм. 2, PDF".
    if (m_check.revision() > 0)
        kind = QStringLiteral("Изм. %1, %2").arg(m_check.revision()).arg(kind);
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
    // A failed issue is not remembered, so the next try with the same content gets the same
    // revision.
    if (e.result == RecordResult::Ok) {
        m_issuedRevision = m_check.revision();
        m_issuedContent = content;
    }
    if (readBack)
        return QStringLiteral("Протокол %1").arg(where) + unread + *readBack;
    return std::nullopt;
}

QJsonObject CheckRunner::tableJson(AccuracyCheck::Phase phase) const {
    QJsonObject table = m_check.toJson(phase);
    // By this id findForAsLeft() finds the table again among the events of all checks.
    table.insert(QStringLiteral("check"), m_checkId.toString(QUuid::WithoutBraces));
    table.insert(QStringLiteral("programVersion"), programVersion());
    table.insert(QStringLiteral("benchId"), m_benchId.toString(QUuid::WithoutBraces));
    return table;
}

// Every run's times and measurements, the header and the number: what a
// reader of the protocol could tell apart. Figures are derived from these.
QString CheckRunner::contentKey() const {
    // The fields stand in fixed places and the hash is kept in the journal, where resumeCheck()
    // reads it back. Moving or adding a field would make an unchanged check look changed and raise
    // its revision. The revision itself is left out, since it is decided by comparing these keys.
    QJsonArray runs;
    for (const AccuracyCheck::Phase phase :
         {AccuracyCheck::Phase::AsFound, AccuracyCheck::Phase::AsLeft}) {
        for (const AccuracyCheck::Table &t : m_check.runs(phase)) {
            QJsonArray points;
            for (const AccuracyCheck::Point &p : t.points) {
                QJsonArray readings;
                for (const double r : p.readings)
                    readings.append(r);
                // A missing output is null, which keeps it apart from a measured zero.
                points.append(QJsonArray{p.reference, readings,
                                         p.output ? QJsonValue(p.output->measured) : QJsonValue()});
            }
            // Times are taken in UTC, so a change of the computer's time zone does not change the
            // key.
            runs.append(QJsonArray{AccuracyCheck::phaseKey(phase),
                                   t.started.toUTC().toString(Qt::ISODate),
                                   t.finished.toUTC().toString(Qt::ISODate), points});
        }
    }
    const AccuracyCheck::Header &h = m_check.header();
    const auto &who = m_check.authorisation();
    // Optional fields that are not set go in as null instead of being skipped, so the fields after
    // them keep their places.
    const QJsonArray content{m_check.protocolNumber(),
                             h.serialNumber.trimmed(),
                             h.verifier,
                             h.reference,
                             h.conditions,
                             runs,
                             h.customer,
                             h.procedure,
                             h.ambient ? QJsonValue(*h.ambient) : QJsonValue(),
                             h.humidity ? QJsonValue(*h.humidity) : QJsonValue(),
                             h.conditionsReason,
                             h.laboratory,
                             h.laboratoryAddress,
                             h.standard ? QJsonValue(h.standard->toJson()) : QJsonValue(),
                             who ? QJsonValue(who->name + QLatin1Char('\n') + who->role)
                                 : QJsonValue(),
                             m_check.adjustmentText()};
    return QString::fromLatin1(
            QCryptographicHash::hash(QJsonDocument(content).toJson(QJsonDocument::Compact),
                                     QCryptographicHash::Sha256)
                    .toHex());
}

// Decides the revision and stores it in the check, so it must run before the protocol is made.
// Nothing issued yet gives 0. After revision 1, the same content gives 1 again and changed content
// gives 2. The comparison is with the last successful issue.
int CheckRunner::prepareIssue() {
    int revision = 0;
    if (m_issuedRevision)
        revision = contentKey() == m_issuedContent ? *m_issuedRevision : *m_issuedRevision + 1;
    m_check.setRevision(revision);
    return revision;
}

// Looks in the journal for a check whose as-found table is finished and whose as-left one is still
// to be made. It changes nothing in the runner. The result holds either the check, to be passed to
// resumeCheck(), or the problem.
CheckRunner::Found CheckRunner::findForAsLeft(const QUuid &id, const QString &serial) {
    Found found;
    const QString key = id.toString(QUuid::WithoutBraces);
    // The first eight characters of the id are enough for the messages; events are compared by the
    // whole key.
    const QString shown = key.left(8);
    RecordFilter filter;
    filter.kind = RecordKind::Check;
    // Not filtered by serial number, so a check of another unit is found and refused below with
    // both numbers named.
    const RecordPage checks = m_session.records().listAll(filter);
    if (checks.failed) {
        found.problem = QStringLiteral("журнал не прочитан: %1").arg(checks.problem);
        return found;
    }
    std::optional<RecordEvent> asFound;
    for (const RecordEvent &e : checks.waiting + checks.events) {
        // Aborted events are tables left or begun afresh, and those without "points" are single
        // tries. A table with a failed verdict is kept: it is finished, and an as-left table may
        // follow it.
        if (e.details.value(QLatin1String("check")).toString() != key ||
            e.result == RecordResult::Aborted || !e.details.contains(QLatin1String("points")))
            continue;
        const QString phase = e.details.value(QLatin1String("phase")).toString();
        // The search does not stop at the first as-found table, so a finished as-left one is
        // noticed wherever it stands in the list.
        if (phase == AccuracyCheck::phaseKey(AccuracyCheck::Phase::AsLeft)) {
            found.problem =
                    QStringLiteral("таблица «%1» проверки %2 уже сделана (%3)")
                            .arg(AccuracyCheck::phaseTitle(AccuracyCheck::Phase::AsLeft), shown,
                                 e.time.toString(QStringLiteral("dd.MM.yyyy hh:mm")));
            return found;
        }
        // Newest first: the last run counts.
        if (!asFound)
            asFound = e;
    }
    if (!asFound) {
        found.problem =
                QStringLiteral("проверки %1 с законченной таблицей «%2» нет в журнале")
                        .arg(shown, AccuracyCheck::phaseTitle(AccuracyCheck::Phase::AsFound));
        return found;
    }
    QString bad;
    AccuracyCheck::Phase phase;
    auto check = AccuracyCheck::fromJson(asFound->details, &phase, &bad);
    if (!check) {
        found.problem =
                QStringLiteral("таблица проверки %1 в журнале не читается: %2").arg(shown, bad);
        return found;
    }
    const QString journal = m_session.records().localFile();
    const auto bench = BenchNumbers(BenchNumbers::fileBeside(journal)).bench(&bad);
    if (!bench) {
        found.problem = QStringLiteral("номер стенда не прочитан: %1").arg(bad);
        return found;
    }
    // The dash is part of the comparison: with code "A1" the number "A1-7" matches and "A12-7"
    // does not. An empty number, as a check begun without a journal has, is refused too.
    if (!check->protocolNumber().startsWith(bench->code + QLatin1Char('-'))) {
        found.problem = QStringLiteral("проверка %1 (протокол № %2) начата не на этом стенде (%3)")
                                .arg(shown, check->protocolNumber(), bench->code);
        return found;
    }
    if (check->header().serialNumber.trimmed() != serial.trimmed()) {
        found.problem =
                QStringLiteral("проверка %1 - прибора с заводским номером %2, а не %3")
                        .arg(shown, check->header().serialNumber.trimmed(), serial.trimmed());
        return found;
    }
    // What the as-found table was taken of must still be there.
    RecordFilter since;
    since.serial = serial.trimmed();
    // Counted from the event of the as-found table, which is written when the table is finished.
    since.since = asFound->time;
    const RecordPage later = m_session.records().listAll(since);
    if (later.failed) {
        found.problem = QStringLiteral("журнал не прочитан: %1").arg(later.problem);
        return found;
    }
    for (const RecordEvent &e : later.waiting + later.events) {
        // Calibrations may lie between the two tables, as they are the adjustment itself. A write
        // or a reset ends the check whatever its result was.
        if (e.kind != RecordKind::Write && e.kind != RecordKind::Reset)
            continue;
        found.problem = QStringLiteral("после таблицы «%1» в прибор %2 (%3): проверка %4 "
                                       "продолжена быть не может")
                                .arg(AccuracyCheck::phaseTitle(AccuracyCheck::Phase::AsFound),
                                     e.kind == RecordKind::Write
                                             ? QStringLiteral("записывалась конфигурация")
                                             : QStringLiteral("возвращались заводские настройки"),
                                     e.time.toString(QStringLiteral("dd.MM.yyyy hh:mm")), shown);
        return found;
    }
    found.check = check;
    return found;
}

// Takes up a check found by findForAsLeft(), under its old id and number, to measure the as-left
// table. The configuration passed in must equal the one the check began with. As in startCheck(),
// refusals come before the open check is left.
std::optional<QString> CheckRunner::resumeCheck(const AccuracyCheck &check, const QUuid &id,
                                                const Configuration &configuration) {
    if (measuring())
        return QStringLiteral("Идёт измерение точки");
    const auto differences = Profile::differences(check.configuration(), configuration);
    if (!differences.isEmpty())
        return QStringLiteral("конфигурация прибора не та, с которой начата проверка (%1)")
                .arg(differences.first().key);
    QString why;
    const auto bench =
            BenchNumbers(BenchNumbers::fileBeside(m_session.records().localFile())).bench(&why);
    if (!bench)
        return QStringLiteral("номер стенда не прочитан: %1").arg(why);
    if (hasCheck())
        leaveTable(newCheckReason());
    m_benchId = bench->id;
    m_port = portLabel();
    // Built anew instead of copied: the port is the present one, and of the tables the as-found
    // one alone is carried over.
    m_check = AccuracyCheck(check.header(), check.configuration(), check.method(), m_port);
    // The limits are those the check began with, not those now in the settings.
    m_check.setConditionLimits(check.conditionLimits());
    m_check.setAuthorisation(check.authorisation());
    m_check.setProtocolNumber(check.protocolNumber());
    if (const auto &table = check.table(AccuracyCheck::Phase::AsFound))
        m_check.restoreTable(AccuracyCheck::Phase::AsFound, *table);
    // Comes before the mark and the issued revision are set below, because it clears both.
    bind(id);
    m_check.freezeHeader();
    mark(AccuracyCheck::Phase::AsFound) = TableMark::Begun;
    // Given to the session directly. With the header frozen, setHeader() would return before
    // passing them on.
    m_session.setSerialNumber(check.header().serialNumber);
    m_session.setVerifier(check.header().verifier);
    // The protocols already issued of it: the next is a revision of them.
    RecordFilter filter;
    filter.kind = RecordKind::Protocol;
    filter.serial = check.header().serialNumber.trimmed();
    const QString key = id.toString(QUuid::WithoutBraces);
    for (const RecordEvent &e : m_session.records().listAll(filter).events) {
        // As in recordIssued(), just a successful issue counts towards the revision.
        if (e.result != RecordResult::Ok ||
            e.details.value(QLatin1String("check")).toString() != key)
            continue;
        const int revision = e.details.value(QLatin1String("revision")).toInt();
        // The highest revision wins wherever it stands: 0, 2, 1 leaves 2. Its content is kept with
        // it, so prepareIssue() can tell whether the next protocol differs from it.
        if (!m_issuedRevision || revision >= *m_issuedRevision) {
            m_issuedRevision = revision;
            m_issuedContent = e.details.value(QLatin1String("content")).toString();
        }
    }
    return std::nullopt;
}
