/*
 * Runs an accuracy check from the command line, as a dialogue on the error stream with the results
 * on the output stream. The driver measures point by point and reports by signals; the handlers
 * here print readings, ask the operator, and pass answers back to it. A single table goes from
 * start() through begin() to report(), while a sequence is led by m_auto and ends in
 * onSequenceFinished(); both then reach issue(), which writes the protocol. Failures go through
 * fail() and usage errors mostly straight to finish(), which may hold back finished() until the
 * calibrator is in standby.
 */
#include "cli/checkrun.h"

#include "catalogue/catalogue.h"
#include "check/checksettings.h"
#include "check/standardsregister.h"
#include "cli/unitrun.h"
#include "device/profile.h"
#include "platform/console.h"
#include "platform/numbers.h"
#include "report/checkprotocol.h"
#include "session/session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

using Column = CheckTableFormat::Column;

// Rows of cells in columns, numbers to the right, the last column to the left.
QString columns(const QList<QStringList> &rows) {
    // Widths are gathered over all the rows before a line is built, and the list grows as needed,
    // so rows may differ in length. For {"1", "22"} and {"333", "4"} the widths are 3 and 2, and
    // the lines are "  1  22" and "333  4": the last cell of a row is not padded.
    QList<qsizetype> widths;
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths.append(0);
            widths[i] = qMax(widths[i], row.at(i).size());
        }
    }
    QString text;
    for (const QStringList &row : rows) {
        QStringList cells;
        for (qsizetype i = 0; i < row.size(); ++i)
            cells.append(i + 1 == row.size() ? row.at(i) : row.at(i).rightJustified(widths[i]));
        text += cells.join(QStringLiteral("  ")) + QLatin1Char('\n');
    }
    return text;
}

} // namespace

CheckRun::CheckRun(const CheckRequest &request, Session *session, QTextStream &out,
                   QTextStream &err, QObject *parent)
    : QObject(parent), m_request(request), m_session(session),
      m_driver(new CheckDriver(*session, this)), m_runner(m_driver->runner()), m_out(out),
      m_err(err) {
    // The session belongs to the run from here on and is deleted with it.
    m_session->setParent(this);
    m_session->engine().setPacing(request.pacing);
    m_session->engine().setQuietGap(request.quietGapMs);
    // The hooks were split when the arguments were read.
    m_driver->setReferenceHook(request.referenceHook, request.hookTimeoutMs);
    m_driver->setOutputHook(request.outputHook, request.hookTimeoutMs);
    m_driver->setSettle(request.settleMs);
    m_driver->setReferenceAsked(true);
    m_driver->setContinuous(true);
    // A bench with no one at it tries an unsettled point again by itself.
    m_driver->setUnattended(!request.referenceHook.isEmpty());

    connect(m_driver, &CheckDriver::configurationRead, this, &CheckRun::begin);
    connect(m_driver, &CheckDriver::configurationNotRead, this,
            [this](CheckDriver::ReadFailure failure, const QString &message) {
                onConfigurationNotRead(failure, message);
            });
    // The readings of a point build up on one line, opened by sample 0 and flushed at each value
    // so that progress shows. m_readingsLine marks that line as still open; endReadingsLine()
    // closes it before other text is written.
    connect(&m_runner, &CheckRunner::readingTaken, this, [this](int, int sample, double value) {
        if (sample == 0)
            m_err << QStringLiteral("  показания, °C:");
        // At the table's resolution; a value far beyond any sensor (the
        // point then fails as no temperature) short, not in 300 digits.
        m_err << ' '
              << (std::fabs(value) < 1e6 ? figure(Column::Readings, value) : formatExponent(value));
        m_err.flush();
        m_readingsLine = true;
    });
    connect(m_driver, &CheckDriver::referenceHookStarted, this,
            [this](int index, double reference) {
                note(QStringLiteral("%1: эталон %2 °C")
                             .arg(pointLabel(index), referenceText(reference)));
            });
    // The answer's text is ignored: Enter alone tells the driver that the reference is set.
    connect(m_driver, &CheckDriver::referenceWanted, this, [this](int index, double reference) {
        ask(QStringLiteral("%1: установите на эталоне %2 °C и нажмите Enter")
                    .arg(pointLabel(index), referenceText(reference)),
            [this](const QString &) { m_driver->referenceSet(); });
    });
    connect(m_driver, &CheckDriver::outputWanted, this, [this](int, double expected) {
        askOutput(
                QStringLiteral("  Введите показание выхода, %1 (ожидается %2):")
                        .arg(AccuracyCheck::outputUnit(m_runner.check().configuration().outputType),
                             figure(Column::OutputExpected, expected)));
    });
    connect(m_driver, &CheckDriver::pointEnded, this, &CheckRun::onPointEnded);
    connect(m_driver, &CheckDriver::unsettled, this, &CheckRun::onUnsettled);
    connect(m_driver, &CheckDriver::pointStopped, this,
            [this](const QString &reason) { fail(ExitDeviceFailed, reason); });
    // Only a single-table run reports here. In a sequence the tables are printed on tableDone and
    // the protocol waits for the sequence's end.
    connect(m_driver, &CheckDriver::tableMeasured, this, [this] {
        if (!m_auto)
            report();
    });
    connect(m_driver, &CheckDriver::sourceSetting, this, [this](int index, double reference) {
        note(QStringLiteral("%1: калибратор %2 °C").arg(pointLabel(index), referenceText(reference)));
    });
    connect(m_driver, &CheckDriver::instrumentsIdentified, this,
            [this](const QList<AccuracyCheck::BenchInstrument> &instruments) {
                // The register's entry of the calibrator, when it was taken now.
                const auto &standard = m_runner.check().header().standard;
                // Said once, and only for a standard that the request did not name; a named one is
                // in the header already when announce() prints it.
                if (standard && m_request.standardId.isEmpty() && !m_standardShown) {
                    m_standardShown = true;
                    note(QStringLiteral("Эталон: ") + standard->description());
                }
                for (const AccuracyCheck::BenchInstrument &instrument : instruments)
                    note(instrument.description());
            });
    connect(m_driver, &CheckDriver::standbyEnded, this, &CheckRun::onStandbyEnded);
    // Bounds the wait begun in finish(). The standby's end, this timeout and a second interrupt
    // compete to emit finished(); whichever comes first clears m_awaitingStandby, and the others
    // then do not emit it.
    m_standbyWait = new QTimer(this);
    m_standbyWait->setSingleShot(true);
    connect(m_standbyWait, &QTimer::timeout, this, [this] {
        if (!m_awaitingStandby)
            return;
        m_awaitingStandby = false;
        note(QStringLiteral("%1: режим ожидания (STBY) не подтверждён за %2 с")
                     .arg(m_driver->referenceSource()->name())
                     .arg(StandbyWaitMs / 1000));
        // The check may have passed, but an unconfirmed standby raises the exit status to at least
        // that of a device failure.
        emit finished(qMax(m_exitStatus, int(ExitDeviceFailed)));
    });
}

CheckRun::~CheckRun() = default;

TransactionEngine &CheckRun::engine() {
    return m_session->engine();
}

QString CheckRun::text(const QString &pattern, double value) const {
    return formatFloat(pattern, value, systemDecimalSeparator());
}

QString CheckRun::referenceText(double reference) const {
    return CheckTableFormat::reference(reference, systemDecimalSeparator());
}

QString CheckRun::figure(Column column, double value) const {
    return CheckTableFormat::number(column, value, systemDecimalSeparator());
}

QString CheckRun::toleranceLine() const {
    return QStringLiteral("Допуск: %1")
            .arg(m_runner.check().toleranceText(systemDecimalSeparator()));
}

// The rule the verdicts follow; with the uncertainty, the reading's
// resolution, and why the output has no U when it has none.
QString CheckRun::ruleLines() const {
    const AccuracyCheck &check = m_runner.check();
    const AccuracyCheck::Method &m = check.method();
    QString text =
            QStringLiteral("Правило принятия решения: %1\n").arg(AccuracyCheck::ruleName(m.rule));
    if (!check.hasUncertainty())
        return text;
    text += QStringLiteral("Разрешение отсчёта: %1\n")
                    .arg(AccuracyCheck::readingResolutionText(m.readingResolution,
                                                              systemDecimalSeparator()));
    // The first reference stands for the whole table here: only whether a U can be worked out
    // matters, and missing receives the reason when it cannot.
    QString missing;
    if (m.outputCheck && !check.outputUncertainty(m.references.value(0), &missing))
        text += QStringLiteral("U выхода не оценена: %1\n").arg(missing);
    return text;
}

// What a second run needs to continue this check.
QString CheckRun::checkLine() const {
    return QStringLiteral("Проверка %1, протокол № %2")
            .arg(m_runner.checkId().toString(QUuid::WithoutBraces),
                 m_runner.check().protocolNumber());
}

// Indices count from 0 and the text from 1: index 0 of five references reads as point 1 of 5.
QString CheckRun::pointLabel(int index) const {
    return QStringLiteral("Точка %1 из %2")
            .arg(index + 1)
            .arg(m_runner.check().method().references.size());
}

// The prefix of a failure message; index must lie within the method's references, as at() does not
// allow for others.
QString CheckRun::pointPlace(int index) const {
    return QStringLiteral("точка %1 (%2 °C): ")
            .arg(index + 1)
            .arg(referenceText(m_runner.check().method().references.at(index)));
}

// Does nothing when no readings line is open, so it can be called before any message without
// leaving blank lines.
void CheckRun::endReadingsLine() {
    if (m_readingsLine)
        m_err << Qt::endl;
    m_readingsLine = false;
}

void CheckRun::note(const QString &line) {
    endReadingsLine();
    m_err << line << Qt::endl;
}

// Ends the run once; later calls return at once. The status is settled here, but finished() is
// emitted now only if the calibrator needs no standby; otherwise onStandbyEnded(), the timer or a
// second interrupt() emits it.
void CheckRun::finish(int status) {
    if (m_finished)
        return;
    m_finished = true;
    // Deleted later, not at once: finish() can be reached from a slot of this very object, for
    // instance when its end of input fails the run.
    if (m_input) {
        m_input->deleteLater();
        m_input = nullptr;
    }
    m_exitStatus = m_logFailed ? qMax(status, int(ExitLogFailed)) : status;
    // The calibrator's output off before the program ends (bounded).
    ReferenceSource *source = m_driver->referenceSource();
    // A source that is operating or busy, or a standby already under way, holds the end back. A
    // pending standby is only waited for, not asked for a second time.
    if (source && (m_driver->standbyPending() || source->operating() || source->busy())) {
        // Set before standby(), so that an end reported from inside that call counts as the
        // awaited one. The timer started afterwards would then find the flag cleared and do
        // nothing.
        m_awaitingStandby = true;
        if (!m_driver->standbyPending())
            m_driver->standby();
        m_standbyWait->start(StandbyWaitMs);
        return;
    }
    emit finished(m_exitStatus);
}

// The same signal serves two moments. A failed standby during the run ends it through fail();
// after finish() it is only noted and raises the exit status. A standby that nobody awaits changes
// nothing further.
void CheckRun::onStandbyEnded(bool ok, const QString &error) {
    if (!ok) {
        if (!m_finished) {
            fail(ExitDeviceFailed, error);
            return;
        }
        note(m_session->portName() + QStringLiteral(": ") + oneLine(error));
        m_exitStatus = qMax(m_exitStatus, int(ExitDeviceFailed));
    }
    if (!m_awaitingStandby)
        return;
    m_awaitingStandby = false;
    m_standbyWait->stop();
    emit finished(m_exitStatus);
}

// Chooses who sets the reference and who reads the output, and returns the reason when a run
// cannot be made that way. The driver must have its source and meter before the tests further
// down, which ask the driver rather than the settings.
std::optional<QString> CheckRun::setUpInstruments() {
    QString error;
    auto bench = BenchInstruments::fromSettings(m_session->settingsFile(), &error);
    if (!bench)
        return QStringLiteral("файл настроек %1: %2").arg(m_session->settingsFile(), error);
    // Moved into a member because the driver is given bare pointers to the source and the meter;
    // they must outlive this function.
    m_instruments = std::move(*bench);
    // A hook given on the command line takes the instrument's place.
    if (m_instruments.source && m_request.referenceHook.isEmpty()) {
        m_driver->setReferenceSource(m_instruments.source.get(), m_instruments.sourceAddress);
        m_driver->setUnattended(true);
    }
    // The meter is used only when the output is checked and no hook reads it; otherwise the driver
    // is left without one.
    if (m_instruments.meter && m_request.output && m_request.outputHook.isEmpty())
        m_driver->setOutputMeter(m_instruments.meter.get(), m_instruments.meterAddress);
    m_driver->setJunction(m_instruments.junction);
    // The driver is asked, so a configured calibrator displaced by a reference hook counts as
    // none, and the sequence is refused.
    if (m_request.autoSequence && !m_driver->referenceSource())
        return QStringLiteral("--auto: калибратор не настроен ([Calibrator] Address в файле "
                              "настроек %1)")
                .arg(m_session->settingsFile());
    // With no terminal, both the reference and the output need something other than a person to
    // supply them. A check without the output needs nothing for it, so that half is then met from
    // the start.
    if (!m_request.terminal) {
        const bool reference = m_driver->referenceSource() || !m_request.referenceHook.isEmpty();
        const bool output =
                !m_request.output || m_driver->outputMeter() || !m_request.outputHook.isEmpty();
        if (!reference || !output)
            return QStringLiteral("стандартный ввод - не терминал, отвечать некому; без "
                                  "оператора укажите --reference-hook (и --output-hook с "
                                  "--output) или калибратор ([Calibrator]) и мультиметр "
                                  "([Meter]) в файле настроек");
    }
    return std::nullopt;
}

// Only the first log failure is written; the check goes on, and finish() raises the exit status
// for it.
void CheckRun::logNotWritten(const QString &message) {
    if (m_logFailed)
        return;
    m_logFailed = true;
    note(m_session->portName() + QStringLiteral(": ") + oneLine(message));
}

// Ends a run that cannot go on. The driver is stopped first, so that it measures nothing more
// while the table is closed; the table is left only if a check was started. The m_finished test
// keeps a late failure from closing a table or printing after the end.
void CheckRun::fail(int status, const QString &message) {
    if (m_finished)
        return;
    m_driver->abandon();
    // The table ends here: what it holds is recorded.
    if (m_runner.hasCheck())
        m_runner.leaveTable(oneLine(message));
    endReadingsLine();
    m_err << m_session->portName() << ": " << oneLine(message) << Qt::endl;
    finish(status);
}

void CheckRun::interrupt() {
    // A second request while the calibrator's standby is awaited: no more waiting.
    if (m_awaitingStandby) {
        // Cleared before finished() is emitted, so a standby ending later does not emit it again.
        m_awaitingStandby = false;
        m_standbyWait->stop();
        note(QStringLiteral("%1: режим ожидания (STBY) не дождались: прервано")
                     .arg(m_driver->referenceSource()->name()));
        emit finished(qMax(m_exitStatus, int(ExitDeviceFailed)));
        return;
    }
    if (m_finished)
        return;
    // Should stop() report its outcome at once, onSequenceFinished() ends the run, and the fail()
    // at the end of this function finds m_finished set and returns.
    if (m_auto)
        m_auto->stop();
    m_driver->abandon();
    // The starting read's event is kept, as failed; the run ends here.
    engine().interrupt(QStringLiteral("прервано"));
    fail(ExitDeviceFailed, QStringLiteral("прервано"));
}

// Tries the instruments first, then takes one of three ways: the automatic sequence, a new check,
// or, when the request carries a check's id, the second table of an existing one. The last two
// only start the reading of the configuration; begin() goes on from there.
void CheckRun::start() {
    if (const auto problem = setUpInstruments()) {
        m_err << "vilan8-cli: check: " << *problem << Qt::endl
              << "Справка: vilan8-cli --help" << Qt::endl;
        // finish() rather than fail(): nothing has been started, so there is no table to leave,
        // and the message speaks of the command line instead of the port.
        finish(ExitUsage);
        return;
    }
    if (m_request.autoSequence) {
        startSequence();
        return;
    }
    if (m_request.checkId.isNull()) {
        // Refused before anything goes to the transducer or the journal.
        if (const auto problem = headerProblem()) {
            m_err << "vilan8-cli: check: " << *problem << Qt::endl
                  << "Справка: vilan8-cli --help" << Qt::endl;
            finish(ExitUsage);
            return;
        }
        m_driver->readConfiguration(m_request.header);
        return;
    }
    // Looks up the check by id and serial number. A difference from its first table is put into
    // found.problem too, so one test below refuses both cases.
    CheckRunner::Found found =
            m_runner.findForAsLeft(m_request.checkId, m_request.header.serialNumber);
    if (found.check) {
        if (const auto differs = differenceFromFirst(*found.check))
            found.problem = *differs;
    }
    // Past this test found.check is dereferenced, so the code relies on an empty problem meaning
    // that a check was found.
    if (!found.problem.isEmpty()) {
        m_err << "vilan8-cli: check: " << found.problem << Qt::endl;
        finish(ExitUsage);
        return;
    }
    // The check's header is its first run's: the bench's requirements hold
    // for it too; and a protocol issued of it makes this one a revision.
    const CheckSettings settings = CheckSettings::read(*m_session);
    std::optional<QString> refused = settings.requirementProblem(found.check->header(), true);
    if (!refused && !m_request.pdf.isEmpty() && m_request.revisionReason.isEmpty()) {
        if (const auto issued = m_runner.issuedRevision(m_request.checkId,
                                                        m_request.header.serialNumber))
            refused = QStringLiteral("протокол № %1 уже выдан (Изм. %2): протокол с таблицей "
                                     "«%3» - его изменение, укажите --revision-reason")
                              .arg(found.check->protocolNumber())
                              .arg(*issued)
                              .arg(AccuracyCheck::phaseTitle(AccuracyCheck::Phase::AsLeft));
    }
    if (refused) {
        m_err << "vilan8-cli: check: " << *refused << Qt::endl;
        finish(ExitUsage);
        return;
    }
    // Kept for begin(), which resumes this check instead of starting one. The driver is given the
    // first run's header, not the one built from this call's options.
    m_resumed = found.check;
    m_driver->readConfiguration(m_resumed->header());
}

// The header as the bench's limits and register take it: the standard
// named found and valid; why not.
std::optional<QString> CheckRun::headerProblem() {
    // More than a test: it puts the standard it finds and the default title into m_request.header.
    // It must therefore run before that header is handed to the driver or to the sequence.
    if (!m_request.standardId.isEmpty()) {
        QString problem;
        const StandardsRegister standards = StandardsRegister::load(m_session->records(), &problem);
        QString why;
        const auto standard = standards.usable(m_request.standardId, QDate::currentDate(), &why);
        if (!standard)
            return QStringLiteral("--standard: %1")
                    .arg(problem.isEmpty() ? why : why + "; " + problem);
        m_request.header.standard = standard;
    }
    // Filled with the rule alone, for ruleProblem(); the method that is measured by is built
    // later, in begin() or startSequence().
    AccuracyCheck::Method method;
    method.rule = m_request.rule;
    if (const auto problem = AccuracyCheck::ruleProblem(m_request.header, method))
        return problem;
    const CheckSettings settings = CheckSettings::read(*m_session);
    // The settings' title fills in only when none was given, and before the requirements are
    // tested, so they see the header as it will be used.
    if (!m_request.titleGiven)
        m_request.header.title = settings.header.title;
    if (const auto problem = settings.requirementProblem(m_request.header))
        return problem;
    return CheckRunner::headerProblem(m_request.header, settings.limits);
}

// An option given for the second table that the first one had otherwise.
std::optional<QString> CheckRun::differenceFromFirst(const AccuracyCheck &first) const {
    const AccuracyCheck::Header &h = first.header();
    const AccuracyCheck::Method &m = first.method();
    const CheckRequest &r = m_request;
    // The standard may be given by the beginning of its id in either case: "3F2A" matches an id
    // starting with "3f2a". A first table without a standard counts as different.
    const bool otherStandard =
            !h.standard || !h.standard->id.toString(QUuid::WithoutBraces)
                                    .startsWith(r.standardId, Qt::CaseInsensitive);
    // Each option and whether the first table had it otherwise, in the
    // order the message names the first of them.
    const std::initializer_list<std::pair<const char *, bool>> options{
            {"operator", r.header.verifier != h.verifier},
            {"reference", r.header.reference != h.reference},
            {"conditions", r.header.conditions != h.conditions},
            {"points", r.references != m.references},
            {"tolerance", !(r.tolerance == m.tolerance)},
            {"samples", r.samples != m.samples},
            {"output", r.output != m.outputCheck},
            {"customer", r.header.customer != h.customer},
            {"method", r.header.procedure != h.procedure},
            {"ambient", r.header.ambient != h.ambient},
            {"humidity", r.header.humidity != h.humidity},
            {"conditions-reason", r.header.conditionsReason != h.conditionsReason},
            {"standard", otherStandard},
            {"rule", r.rule != m.rule},
            {"received", r.header.received != h.received},
            {"item-condition", r.header.itemCondition != h.itemCondition},
            {"contact", r.header.customerContact != h.customerContact},
            {"place", r.header.place != h.place},
            {"site-address", r.header.siteAddress != h.siteAddress},
            {"deviations", r.header.deviations != h.deviations},
            {"providers", r.header.providers != h.providers},
            {"title", r.header.title != h.title},
            {"rule-agreed", r.header.ruleAgreed != h.ruleAgreed},
    };
    QString option;
    for (const auto &[name, differs] : options) {
        // A difference counts only if its option was given, as the others hold mere defaults. If
        // both samples and rule differ but only --rule was given, the message names --rule. The
        // names in the list must therefore be spelled as in r.given.
        if (differs && r.given.contains(QLatin1String(name))) {
            option = QStringLiteral("--") + QLatin1String(name);
            break;
        }
    }
    if (option.isEmpty())
        return std::nullopt;
    return QStringLiteral("%1 не такой, как в таблице «%2» проверки (протокол № %3): одна "
                          "проверка - одна методика и один заголовок")
            .arg(option, AccuracyCheck::phaseTitle(AccuracyCheck::Phase::AsFound),
                 first.protocolNumber());
}

// An unavailable port gets an exit status of its own; other failed readings count as the device's.
void CheckRun::onConfigurationNotRead(CheckDriver::ReadFailure failure, const QString &message) {
    fail(failure == CheckDriver::ReadFailure::PortUnavailable ? ExitPortFailed : ExitDeviceFailed,
         message);
}

// Goes on from a configuration that has been read: refuses an empty range, builds the method,
// starts or resumes the check, then opens the table and measures the first point.
void CheckRun::begin(const Configuration &configuration) {
    // In a sequence m_auto leads the check, so a configuration arriving through the shared driver
    // must not start another one here.
    if (m_finished || m_auto)
        return;
    // The transducer's doing, not the command line's: a failed check.
    if (configuration.workingRangeEmpty()) {
        const QString message =
                QStringLiteral("прибор сообщил пустой рабочий диапазон: min %1 max %2; проверять "
                               "не в чем")
                        .arg(text(Pattern::Limit, configuration.workingMin),
                             text(Pattern::Limit, configuration.workingMax));
        // The event is written by hand because the check is not started yet at this point, so
        // fail() has no table of it to record.
        RecordEvent e = m_session->newEvent(RecordKind::Check);
        e.serial = m_request.header.serialNumber.trimmed();
        e.verifier = m_request.header.verifier.trimmed();
        e.after = Profile::toObject(configuration);
        e.result = RecordResult::Failed;
        e.message = message;
        m_session->records().record(e);
        fail(ExitDeviceFailed, message);
        return;
    }
    AccuracyCheck::Method method;
    method.tolerance = m_request.tolerance;
    // The default points are derived from the device's working range, which is why they are
    // settled only now and not when the arguments are read.
    method.references = m_request.references.value_or(
            AccuracyCheck::defaultReferences(configuration.workingMin, configuration.workingMax));
    method.samples = m_request.samples;
    method.outputCheck = m_request.output;
    method.rule = m_request.rule;
    // The bench's, as the window takes it.
    const CheckSettings settings = CheckSettings::read(*m_session);
    // A bad resolution setting is only noted and the check goes on, whereas a bad budget stops a
    // new check below.
    if (!settings.readingResolutionProblem.isEmpty())
        note(settings.readingResolutionProblem);
    method.readingResolution = settings.readingResolution;
    // The laboratory's budget, as the window takes it; not started short of a line of it.
    method.budget = settings.budget;
    // The order of the choices matters: a resumed check comes first and keeps its own method, so
    // neither the method built above nor a budget problem touches it. For a new check a budget
    // problem is returned before startCheck() is tried.
    const auto problem =
            m_resumed ? m_runner.resumeCheck(*m_resumed, m_request.checkId, configuration)
            : !settings.budgetProblem.isEmpty()
                    ? std::optional(QStringLiteral("бюджет неопределённости: %1")
                                            .arg(settings.budgetProblem))
                    : m_runner.startCheck(m_request.header, configuration, method);
    if (problem) {
        // Known only now that the sensor's range is: the points given do not fit it.
        m_err << "vilan8-cli: check: " << *problem << Qt::endl
              << "Справка: vilan8-cli --help" << Qt::endl;
        finish(ExitUsage);
        return;
    }
    if (m_request.authorisation)
        m_runner.setAuthorisation(m_request.authorisation);
    // The table must be open before the driver measures into it, and announce() reads the runner's
    // check, so both follow a successful start or resume.
    m_runner.beginTable(m_request.phase);

    announce(m_request.phase);
    m_driver->measurePoint();
}

void CheckRun::announce(AccuracyCheck::Phase phase) {
    // Reads the header and configuration from the runner, so it may be called only once a check
    // exists there.
    const AccuracyCheck &check = m_runner.check();
    const Configuration &configuration = check.configuration();
    const TablDat &range = TablDatTable.at(size_t(configuration.rangeCode));
    note(QStringLiteral("Проверка точности, %1: заводской номер %2")
                 .arg(AccuracyCheck::phaseTitle(phase).toLower(),
                      check.header().serialNumber.trimmed()));
    note(QStringLiteral("%1 %2, рабочий диапазон %3 ... %4 °C, выход %5")
                 .arg(SpravkaTable.at(size_t(range.typeIndex)).name, range.rangeText.trimmed(),
                      text(Pattern::Limit, configuration.workingMin),
                      text(Pattern::Limit, configuration.workingMax),
                      outputItemText(configuration.outputType)));
    note(toleranceLine());
    if (const auto &standard = check.header().standard)
        note(QStringLiteral("Эталон: ") + standard->description());
    note(checkLine());
}

// Prepares and starts the automatic sequence. The handlers are connected before m_auto->start(),
// since signals sent during that call would otherwise be lost.
void CheckRun::startSequence() {
    if (const auto problem = headerProblem()) {
        m_err << "vilan8-cli: check: " << *problem << Qt::endl
              << "Справка: vilan8-cli --help" << Qt::endl;
        finish(ExitUsage);
        return;
    }
    m_auto = new AutoCheck(*m_driver, this);
    m_auto->setAdjust(m_request.adjust);
    // Each table is announced when its step begins; the other steps have messages of their own or
    // pass unannounced.
    connect(m_auto, &AutoCheck::stepChanged, this, [this](AutoCheck::Step step) {
        if (step == AutoCheck::Step::AsFound)
            announce(AccuracyCheck::Phase::AsFound);
        else if (step == AutoCheck::Step::AsLeft)
            announce(AccuracyCheck::Phase::AsLeft);
    });
    connect(m_auto, &AutoCheck::wiringWanted, this, [this](const QString &instruction) {
        // With --yes the wiring is confirmed from inside the signal and standard input is not
        // used; otherwise the sequence stands still until Enter.
        if (m_request.yes) {
            note(instruction + QStringLiteral(" (--yes: провода переключены)"));
            m_auto->confirmWiring();
            return;
        }
        ask(instruction + QStringLiteral(". Нажмите Enter, когда провода подключены"),
            [this](const QString &) { m_auto->confirmWiring(); });
    });
    connect(m_auto, &AutoCheck::calibrationStarted, this,
            [this](CalibrationPhase phase, double millivolts) {
                note(QStringLiteral("%1: калибратор %2 мВ")
                             .arg(phase == CalibrationPhase::Zero
                                          ? QStringLiteral("Калибровка нуля входа")
                                          : QStringLiteral("Калибровка усиления входа"),
                                  text(QStringLiteral("###0.0##"), millivolts)));
            });
    connect(m_auto, &AutoCheck::calibrationEnded, this,
            [this](CalibrationPhase, bool ok, const QString &message) {
                // Only a success is written here; a sequence that fails hands its message to
                // onSequenceFinished(), which writes it through fail().
                if (ok)
                    note(QStringLiteral("  ") + oneLine(message));
            });
    connect(m_auto, &AutoCheck::tableDone, this,
            [this](AccuracyCheck::Phase phase, bool) { printTable(phase); });
    connect(m_auto, &AutoCheck::finished, this, &CheckRun::onSequenceFinished);

    AccuracyCheck::Method method;
    method.tolerance = m_request.tolerance;
    // Left empty when no points were given: unlike in begin(), the working range is not known yet,
    // so no defaults can be worked out here.
    method.references = m_request.references.value_or(QList<double>());
    method.samples = m_request.samples;
    method.outputCheck = m_request.output;
    method.rule = m_request.rule;
    const CheckSettings settings = CheckSettings::read(*m_session);
    if (!settings.readingResolutionProblem.isEmpty())
        note(settings.readingResolutionProblem);
    method.readingResolution = settings.readingResolution;
    if (!settings.budgetProblem.isEmpty()) {
        fail(ExitUsage, QStringLiteral("бюджет неопределённости: %1").arg(settings.budgetProblem));
        return;
    }
    method.budget = settings.budget;
    if (const auto refused = m_auto->start(m_request.header, method))
        fail(ExitUsage, *refused);
}

void CheckRun::onSequenceFinished(AutoCheck::Outcome outcome, const QString &message) {
    if (m_finished)
        return;
    switch (outcome) {
    // Not passed is still a completed check: it is authorised and issued like a passed one and
    // differs only in the exit status. The two outcomes below have no such result and end in
    // fail().
    case AutoCheck::Outcome::Passed:
    case AutoCheck::Outcome::NotPassed:
        if (m_request.authorisation)
            m_runner.setAuthorisation(m_request.authorisation);
        issue(outcome == AutoCheck::Outcome::Passed);
        return;
    case AutoCheck::Outcome::Failed:
    case AutoCheck::Outcome::Stopped:
        fail(ExitDeviceFailed, message);
        return;
    }
}

// Prints a measured point, or ends the run for one that could not be measured. It does not start
// the next point; after a measured one the driver goes on by itself.
void CheckRun::onPointEnded(const CheckRunner::PointEnd &end) {
    if (m_finished)
        return;
    endReadingsLine();
    switch (end.kind) {
    case CheckRunner::PointEnd::Kind::Measured: {
        const AccuracyCheck::Point &p = end.point;
        QString line =
                QStringLiteral("  среднее %1 °C, погрешность %2 °C (%3 % рабочего диапазона)")
                        .arg(figure(Column::Mean, p.mean), figure(Column::Error, p.error),
                             figure(Column::ErrorPercent, p.errorPercent));
        // The output part is added only for a point that has an output reading.
        if (p.output)
            line += QStringLiteral(", выход %1 при ожидаемом %2 (%3 %)")
                            .arg(figure(Column::OutputMeasured, p.output->measured),
                                 figure(Column::OutputExpected, p.output->expected),
                                 figure(Column::OutputError, p.output->errorPercent));
        note(line + QStringLiteral(": ") +
             CheckTableFormat::cell(Column::Verdict, CheckTableFormat::View::Terminal, p, end.index,
                                    m_request.phase, systemDecimalSeparator()));
        return;
    }
    case CheckRunner::PointEnd::Kind::Failed:
        fail(end.portUnavailable ? ExitPortFailed : ExitDeviceFailed,
             pointPlace(end.index) + end.message);
        return;
    case CheckRunner::PointEnd::Kind::Declined:
        fail(ExitDeviceFailed,
             pointPlace(end.index) + QStringLiteral("показание выхода не получено"));
        return;
    case CheckRunner::PointEnd::Kind::Unsettled:
        return; // onUnsettled
    }
}

// Acts on what the driver has decided about a point whose readings spread too far: it is measuring
// again, it has given up, or it waits to be told. Only in the last case must the run call
// measureAgain(), or the check would stand still.
void CheckRun::onUnsettled(const CheckRunner::PointEnd &end, CheckDriver::Retry retry, int tries) {
    if (m_finished)
        return;
    endReadingsLine();
    const QString why =
            QStringLiteral("%1 (разброс %2 °C, допустимо %3 °C)")
                    .arg(end.message, figure(Column::Error, AccuracyCheck::spread(end.readings)),
                         figure(Column::Error, m_runner.check().spreadLimit()));
    switch (retry) {
    case CheckDriver::Retry::Again:
        note(QStringLiteral("  %1; измеряю снова").arg(why));
        return;
    case CheckDriver::Retry::GivenUp:
        fail(ExitDeviceFailed,
             pointPlace(end.index) + why + QStringLiteral(", попыток: %1").arg(tries));
        return;
    case CheckDriver::Retry::Wait:
        ask(QStringLiteral("  %1. Нажмите Enter, чтобы измерить снова").arg(why),
            [this](const QString &) { m_driver->measureAgain(); });
        return;
    }
}

// Asked again until it is a number (a point, or the locale's separator).
void CheckRun::askOutput(const QString &question) {
    // giveOutput() refuses text that is no number, and the question is then put again from inside
    // the callback. The question is captured by value, as each repeat needs it after this call has
    // returned.
    ask(question, [this, question](const QString &line) {
        if (!m_driver->giveOutput(line)) {
            note(QStringLiteral("  «%1» - не число").arg(line.trimmed()));
            askOutput(question);
        }
    });
}

// Puts one question and returns at once; the answer comes later through onInput(). There is room
// for one callback only, so a new question replaces a pending one.
void CheckRun::ask(const QString &prompt, std::function<void(const QString &)> then) {
    if (m_finished)
        return;
    if (!m_input) {
        m_input = new ConsoleInput(this);
        connect(m_input, &ConsoleInput::received, this, &CheckRun::onInput);
        connect(m_input, &ConsoleInput::endReached, this, &CheckRun::onInputEnded);
    } else if (m_input->ended()) {
        // An input that has ended is tested here because its signal may have come while nothing
        // was asked, when onInputEnded() ignores it.
        fail(ExitDeviceFailed, QStringLiteral("стандартный ввод закрыт"));
        return;
    }
    // What was typed before the question does not answer it.
    m_input->discardTyped();
    // Bytes already received are dropped as well; otherwise a "12" typed before the question would
    // join an answer of "5" into "125".
    m_inputBuffer.clear();
    m_lineWanted = std::move(then);
    endReadingsLine();
    m_err << prompt << ' ';
    m_err.flush();
}

// The end of input fails the run only when an answer is awaited; a check that needs no more
// answers can still run to its end.
void CheckRun::onInputEnded() {
    if (m_lineWanted) {
        m_lineWanted = nullptr;
        m_err << Qt::endl;
        fail(ExitDeviceFailed, QStringLiteral("стандартный ввод закрыт"));
    }
}

void CheckRun::onInput(const QByteArray &bytes) {
    m_inputBuffer.append(bytes);
    qsizetype end;
    // The buffer is searched afresh on each pass, because a callback may call ask(), which empties
    // it; a position kept from before would no longer hold.
    while ((end = m_inputBuffer.indexOf('\n')) >= 0) {
        const QString line = QString::fromLocal8Bit(m_inputBuffer.left(end));
        m_inputBuffer.remove(0, end + 1);
        if (!m_lineWanted)
            continue; // typed while nothing was asked
        // Taken out and cleared before the call, so that a question asked by the callback keeps
        // its own callback.
        auto then = std::move(m_lineWanted);
        m_lineWanted = nullptr;
        then(line);
    }
}

void CheckRun::report() {
    if (m_finished)
        return;
    printTable(m_request.phase);
    // A check without a verdict counts as not passed.
    issue(m_runner.check().verdict().value_or(false));
}

void CheckRun::printTable(AccuracyCheck::Phase phase) {
    const AccuracyCheck &check = m_runner.check();
    const bool pass = check.verdict().value_or(false);

    // In a sequence the tables are only collected; issue() writes them as one array, so that the
    // output is a single JSON document instead of several in a row.
    if (m_request.json && m_auto) {
        m_jsonTables.append(m_runner.tableJson(phase));
        return;
    }
    if (m_request.json) {
        m_out << QString::fromUtf8(plainJsonNumbers(
                QJsonDocument(m_runner.tableJson(phase)).toJson(QJsonDocument::Indented)));
    } else {
        using View = CheckTableFormat::View;
        const bool output = check.method().outputCheck;
        const bool uncertainty = check.hasUncertainty();
        const bool budget = check.hasBudget();
        // Headings and columns are chosen with the same view and flags; they must agree, or the
        // figures would stand under the wrong headings.
        const QList<Column> shown =
                CheckTableFormat::columns(View::Terminal, output, uncertainty, budget);
        QList<QStringList> rows{CheckTableFormat::headings(
                View::Terminal, output, AccuracyCheck::outputUnit(check.configuration().outputType),
                uncertainty, budget)};
        // The table of this phase must have been begun, since the pointer is used without a test.
        const QList<AccuracyCheck::Point> &points = check.table(phase)->points;
        for (qsizetype i = 0; i < points.size(); ++i) {
            QStringList row;
            for (const Column column : shown)
                row << CheckTableFormat::cell(column, View::Terminal, points.at(i), int(i), phase,
                                              systemDecimalSeparator());
            rows.append(row);
        }
        m_out << QStringLiteral("Проверка точности: %1, заводской номер %2\n")
                         .arg(AccuracyCheck::phaseTitle(phase).toLower(),
                              check.header().serialNumber.trimmed())
              << toleranceLine() << QLatin1Char('\n') << ruleLines() << columns(rows);
        if (budget)
            m_out << QStringLiteral("Бюджет неопределённости:\n")
                  << columns(CheckTableFormat::budgetTable(check, systemDecimalSeparator()))
                  << QStringLiteral("U - %1; %2\n")
                             .arg(check.coverageSentence(systemDecimalSeparator()),
                                  CheckTableFormat::coverageRangeText(check,
                                                                      systemDecimalSeparator()));
        m_out << QStringLiteral("Заключение: %1\n").arg(AccuracyCheck::verdictText(pass))
              << checkLine() << QLatin1Char('\n');
    }
    m_out.flush();
}

// The last step of a completed check: writes the collected JSON, then the protocol if one was
// asked for, then the status. A protocol that fails ends the run with ExitProtocol even if the
// check passed.
void CheckRun::issue(bool pass) {
    if (m_finished)
        return;
    const AccuracyCheck &check = m_runner.check();
    if (m_request.json && m_auto) {
        m_out << QString::fromUtf8(plainJsonNumbers(
                QJsonDocument(m_jsonTables).toJson(QJsonDocument::Indented)));
        m_out.flush();
    }
    if (!m_request.pdf.isEmpty()) {
        // The reason has to be set before prepareIssue(), and the refusal is asked for only after
        // it, so that both steps work on the complete data.
        m_runner.setRevisionReason(m_request.revisionReason);
        m_runner.prepareIssue();
        if (const auto refused = m_runner.issueRefusal()) {
            fail(ExitProtocol, QStringLiteral("протокол %1 не записан: %2")
                                       .arg(m_request.pdf, *refused));
            return;
        }
        QString error;
        if (!CheckProtocol(check, systemDecimalSeparator()).writePdf(m_request.pdf, &error)) {
            // A failed attempt is recorded too, with its error, before the run ends.
            m_runner.recordIssued(CheckRunner::ProtocolFormat::Pdf, m_request.pdf, error);
            fail(ExitProtocol,
                 QStringLiteral("протокол %1 не записан: %2").arg(m_request.pdf, error));
            return;
        }
        // The issue is recorded only after the file is written; if recording returns a problem,
        // the run fails although the PDF exists.
        if (const auto unread =
                    m_runner.recordIssued(CheckRunner::ProtocolFormat::Pdf, m_request.pdf)) {
            fail(ExitProtocol, *unread);
            return;
        }
        note(QStringLiteral("Протокол: %1").arg(m_request.pdf));
    }
    finish(pass ? ExitDone : ExitFailedCheck);
}
