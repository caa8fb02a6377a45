#include "cli/checkrun.h"

#include "catalogue/catalogue.h"
#include "cli/unitrun.h"
#include "device/operations.h"
#include "platform/hookcommand.h"
#include "platform/numbers.h"
#include "report/checkprotocol.h"
#include "session/session.h"

#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <termios.h>
#include <unistd.h>

namespace {

// The reference as the hooks get it: a point, whatever the locale.
QString hookArgument(double reference) {
    return formatFloat(QStringLiteral("###0.0##"), reference, QLatin1Char('.'));
}

// Rows of cells in columns, numbers to the right, the last column to the left.
QString columns(const QList<QStringList> &rows) {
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

constexpr int kTriesUnattended = 3;

} // namespace

CheckRun::CheckRun(const CheckRequest &request, Session *session, QTextStream &out,
                   QTextStream &err, QObject *parent)
    : QObject(parent), m_request(request), m_session(session),
      m_runner(new CheckRunner(*session, this)), m_out(out), m_err(err),
      m_settle(new QTimer(this)) {
    m_session->setParent(this);
    m_session->engine().setPacing(request.pacing);
    m_session->engine().setQuietGap(request.quietGapMs);
    m_settle->setSingleShot(true);
    connect(m_settle, &QTimer::timeout, this, &CheckRun::measure);
    auto makeHook = [this](const QString &command) {
        auto *hook = new HookCommand(this);
        hook->setCommand(command);
        hook->setTimeout(m_request.hookTimeoutMs);
        return hook;
    };
    if (!request.referenceHook.isEmpty())
        m_referenceHook = makeHook(request.referenceHook);
    if (!request.outputHook.isEmpty())
        m_outputHook = makeHook(request.outputHook);

    connect(m_runner, &CheckRunner::readingTaken, this, [this](int, int sample, double value) {
        if (sample == 0)
            m_err << QStringLiteral("  показания, °C:");
        m_err << ' ' << text(Pattern::Temperature, value);
        m_err.flush();
        m_readingsLine = true;
    });
    connect(m_runner, &CheckRunner::outputNeeded, this, &CheckRun::onOutputNeeded);
    connect(m_runner, &CheckRunner::pointEnded, this, &CheckRun::onPointEnded);
}

CheckRun::~CheckRun() = default;

TransactionEngine &CheckRun::engine() {
    return m_session->engine();
}

QString CheckRun::text(const QString &pattern, double value) const {
    return formatFloat(pattern, value, systemDecimalSeparator());
}

QString CheckRun::pointLabel(int index) const {
    return QStringLiteral("Точка %1 из %2")
            .arg(index + 1)
            .arg(m_runner->check().method().references.size());
}

void CheckRun::endReadingsLine() {
    if (m_readingsLine)
        m_err << Qt::endl;
    m_readingsLine = false;
}

void CheckRun::note(const QString &line) {
    endReadingsLine();
    m_err << line << Qt::endl;
}

void CheckRun::finish(int status) {
    if (m_finished)
        return;
    m_finished = true;
    if (m_input)
        m_input->setEnabled(false);
    emit finished(m_logFailed ? qMax(status, int(ExitLogFailed)) : status);
}

void CheckRun::logNotWritten(const QString &message) {
    if (m_logFailed)
        return;
    m_logFailed = true;
    note(m_session->portName() + QStringLiteral(": ") + oneLine(message));
}

void CheckRun::fail(int status, const QString &message) {
    if (m_finished)
        return;
    // The table ends here: what it holds is recorded.
    if (m_runner->hasCheck())
        m_runner->leaveTable(oneLine(message));
    endReadingsLine();
    m_err << m_session->portName() << ": " << oneLine(message) << Qt::endl;
    finish(status);
}

void CheckRun::interrupt() {
    if (m_finished)
        return;
    m_settle->stop();
    for (HookCommand *hook : {m_referenceHook, m_outputHook}) {
        if (hook)
            hook->stop();
    }
    m_runner->abandon();
    engine().abandon();
    fail(ExitDeviceFailed, QStringLiteral("прервано"));
}

void CheckRun::start() {
    readConfiguration();
}

void CheckRun::readConfiguration() {
    if (const auto failure = openRunPort(*m_session)) {
        fail(ExitPortFailed, *failure);
        return;
    }
    auto read = std::make_unique<ReadConfiguration>();
    ReadConfiguration *reading = read.get();
    connect(
            &engine(), &TransactionEngine::ended, this,
            [this, reading](const ExchangeResult &result) {
                if (m_finished)
                    return;
                if (!result.ok) {
                    fail(ExitDeviceFailed, result.message);
                    return;
                }
                if (!reading->compensationReported()) {
                    fail(ExitDeviceFailed, QStringLiteral("прибор сообщил режим компенсации, "
                                                          "которого нет (ответ на ~C)"));
                    return;
                }
                const Configuration configuration = reading->configuration();
                QTimer::singleShot(0, this, [this, configuration] { begin(configuration); });
            },
            Qt::SingleShotConnection);
    m_runner->beginStartingRead(std::move(read), m_request.header);
}

void CheckRun::begin(const Configuration &configuration) {
    AccuracyCheck::Method method;
    method.tolerance = m_request.tolerance;
    method.references = m_request.references.value_or(
            AccuracyCheck::defaultReferences(configuration.workingMin, configuration.workingMax));
    method.samples = m_request.samples;
    method.outputCheck = m_request.output;
    if (const auto problem = m_runner->startCheck(m_request.header, configuration, method)) {
        // Known only now that the sensor's range is: the points given do not fit it.
        m_err << "vilan8-cli: check: " << *problem << Qt::endl
              << "Справка: vilan8-cli --help" << Qt::endl;
        finish(ExitUsage);
        return;
    }
    m_runner->beginTable(m_request.phase);

    const AccuracyCheck &check = m_runner->check();
    const TablDat &range = TablDatTable.at(size_t(configuration.rangeCode));
    note(QStringLiteral("Проверка точности, %1: заводской номер %2")
                 .arg(AccuracyCheck::phaseTitle(m_request.phase).toLower(),
                      check.header().serialNumber.trimmed()));
    note(QStringLiteral("%1 %2, рабочий диапазон %3 ... %4 °C, выход %5")
                 .arg(SpravkaTable.at(size_t(range.typeIndex)).name, range.rangeText.trimmed(),
                      text(Pattern::Limit, configuration.workingMin),
                      text(Pattern::Limit, configuration.workingMax),
                      outputItemText(configuration.outputType)));
    note(QStringLiteral("Допуск: ±%1 °C (±%2 % диапазона)")
                 .arg(text(QStringLiteral("##0.0##"), check.toleranceDegrees()),
                      text(QStringLiteral("##0.0##"), check.tolerancePercent())));
    nextPoint();
}

void CheckRun::nextPoint() {
    if (m_finished)
        return;
    const auto reference = m_runner->nextReference();
    if (!reference) {
        report();
        return;
    }
    m_tries = 0;
    setReference(*reference);
}

void CheckRun::setReference(double reference) {
    const int index = m_runner->check().nextPoint();
    const QString degrees = text(QStringLiteral("###0.0#"), reference);
    if (!m_referenceHook) {
        ask(QStringLiteral("%1: установите на эталоне %2 °C и нажмите Enter")
                    .arg(pointLabel(index), degrees),
            [this](const QString &) { m_settle->start(m_request.settleMs); });
        return;
    }
    note(QStringLiteral("%1: эталон %2 °C").arg(pointLabel(index), degrees));
    runHook(m_referenceHook, reference,
            [this](const QString &) { m_settle->start(m_request.settleMs); });
}

void CheckRun::measure() {
    if (m_finished)
        return;
    if (const auto refused = m_runner->measureNext())
        fail(ExitDeviceFailed, *refused);
}

void CheckRun::onPointEnded(const CheckRunner::PointEnd &end) {
    if (m_finished)
        return;
    endReadingsLine();
    const double reference = m_runner->check().method().references.at(end.index);
    const QString where = QStringLiteral("точка %1 (%2 °C): ")
                                  .arg(end.index + 1)
                                  .arg(text(QStringLiteral("###0.0#"), reference));
    switch (end.kind) {
    case CheckRunner::PointEnd::Kind::Measured: {
        const AccuracyCheck::Point &p = end.point;
        QString line = QStringLiteral("  среднее %1 °C, погрешность %2 °C (%3 % диапазона)")
                               .arg(text(QStringLiteral("###0.00#"), p.mean),
                                    text(QStringLiteral("##0.00#"), p.error),
                                    text(QStringLiteral("##0.00#"), p.errorPercent));
        if (p.output)
            line += QStringLiteral(", выход %1 при ожидаемом %2 (%3 %)")
                            .arg(text(QStringLiteral("#0.000#"), p.output->measured),
                                 text(QStringLiteral("#0.000"), p.output->expected),
                                 text(QStringLiteral("##0.00#"), p.output->errorPercent));
        note(line + QStringLiteral(": ") + AccuracyCheck::pointVerdictText(p.pass));
        QTimer::singleShot(0, this, &CheckRun::nextPoint);
        return;
    }
    case CheckRunner::PointEnd::Kind::Unsettled: {
        const auto [low, high] = std::minmax_element(end.readings.begin(), end.readings.end());
        const QString why = QStringLiteral("%1 (разброс %2 °C, допустимо %3 °C)")
                                    .arg(end.message, text(QStringLiteral("##0.00#"), *high - *low),
                                         text(QStringLiteral("##0.00#"),
                                              m_runner->check().toleranceDegrees() / 2));
        if (m_referenceHook) {
            if (++m_tries >= kTriesUnattended) {
                fail(ExitDeviceFailed, where + why + QStringLiteral(", попыток: %1").arg(m_tries));
                return;
            }
            note(QStringLiteral("  %1; измеряю снова").arg(why));
            m_settle->start(m_request.settleMs);
            return;
        }
        ask(QStringLiteral("  %1. Нажмите Enter, чтобы измерить снова").arg(why),
            [this](const QString &) { measure(); });
        return;
    }
    case CheckRunner::PointEnd::Kind::Failed:
        fail(end.portUnavailable ? ExitPortFailed : ExitDeviceFailed, where + end.message);
        return;
    case CheckRunner::PointEnd::Kind::Declined:
        fail(ExitDeviceFailed, where + QStringLiteral("показание выхода не получено"));
        return;
    }
}

void CheckRun::onOutputNeeded(int index, double expected) {
    const int outputType = m_runner->check().configuration().outputType;
    const QString unit = AccuracyCheck::outputUnit(outputType);
    const double reference = m_runner->check().method().references.at(index);
    if (m_outputHook) {
        runHook(m_outputHook, reference, [this](const QString &output) {
            const QString first = output.section(QLatin1Char('\n'), 0, 0).trimmed();
            const auto value = tryStrToFloat(first, QLatin1Char('.'));
            if (!value) {
                const QString why = QStringLiteral("команда %1: первая строка вывода «%2» - "
                                                   "не число с точкой")
                                            .arg(m_outputHook->program(), first);
                m_runner->tryFailed(why);
                fail(ExitDeviceFailed, why);
                return;
            }
            m_runner->giveOutput(*value);
        });
        return;
    }
    askOutput(QStringLiteral("  Введите показание выхода, %1 (ожидается %2):")
                      .arg(unit, text(QStringLiteral("#0.000"), expected)));
}

// Asked again until it is a number (a point, or the locale's separator).
void CheckRun::askOutput(const QString &question) {
    ask(question, [this, question](const QString &line) {
        auto value = tryStrToFloat(line, QLatin1Char('.'));
        if (!value)
            value = tryStrToFloat(line, systemDecimalSeparator());
        if (!value) {
            note(QStringLiteral("  «%1» - не число").arg(line.trimmed()));
            askOutput(question);
            return;
        }
        m_runner->giveOutput(*value);
    });
}

void CheckRun::runHook(HookCommand *hook, double reference,
                       std::function<void(const QString &)> then) {
    connect(
            hook, &HookCommand::finished, this,
            [this, then = std::move(then)](bool ok, const QString &output, const QString &error) {
                if (m_finished)
                    return;
                if (!ok) {
                    m_runner->tryFailed(error);
                    fail(ExitDeviceFailed, error);
                    return;
                }
                then(output);
            },
            Qt::SingleShotConnection);
    hook->run({hookArgument(reference)});
}

void CheckRun::ask(const QString &prompt, std::function<void(const QString &)> then) {
    if (m_finished)
        return;
    if (!m_input) {
        m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_input, &QSocketNotifier::activated, this, &CheckRun::onInput);
    } else if (!m_input->isEnabled()) {
        fail(ExitDeviceFailed, QStringLiteral("стандартный ввод закрыт"));
        return;
    }
    // What was typed before the question does not answer it.
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    m_inputBuffer.clear();
    m_lineWanted = std::move(then);
    endReadingsLine();
    m_err << prompt << ' ';
    m_err.flush();
}

void CheckRun::onInput() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        m_input->setEnabled(false);
        if (m_lineWanted) {
            m_lineWanted = nullptr;
            m_err << Qt::endl;
            fail(ExitDeviceFailed, QStringLiteral("стандартный ввод закрыт"));
        }
        return;
    }
    m_inputBuffer.append(buffer, n);
    qsizetype end;
    while ((end = m_inputBuffer.indexOf('\n')) >= 0) {
        const QString line = QString::fromLocal8Bit(m_inputBuffer.left(end));
        m_inputBuffer.remove(0, end + 1);
        if (!m_lineWanted)
            continue; // typed while nothing was asked
        auto then = std::move(m_lineWanted);
        m_lineWanted = nullptr;
        then(line);
    }
}

void CheckRun::report() {
    const AccuracyCheck &check = m_runner->check();
    const AccuracyCheck::Phase phase = m_request.phase;
    const bool pass = check.verdict().value_or(false);

    if (m_request.json) {
        m_out << QString::fromUtf8(
                QJsonDocument(check.toJson(phase)).toJson(QJsonDocument::Indented));
    } else {
        const bool output = check.method().outputCheck;
        const QString unit = AccuracyCheck::outputUnit(check.configuration().outputType);
        QStringList head{QStringLiteral("№"), QStringLiteral("Эталон, °C"),
                         QStringLiteral("Среднее, °C"), QStringLiteral("Погрешность, °C"),
                         QStringLiteral("Погрешность, %")};
        if (output)
            head << QStringLiteral("Выход ожид., %1").arg(unit)
                 << QStringLiteral("Выход изм., %1").arg(unit) << QStringLiteral("Выход, %");
        head << QStringLiteral("Результат");
        QList<QStringList> rows{head};
        const QList<AccuracyCheck::Point> &points = check.table(phase)->points;
        for (qsizetype i = 0; i < points.size(); ++i) {
            const AccuracyCheck::Point &p = points.at(i);
            QStringList row{QString::number(i + 1), text(QStringLiteral("###0.0#"), p.reference),
                            text(QStringLiteral("###0.00#"), p.mean),
                            text(QStringLiteral("##0.00#"), p.error),
                            text(QStringLiteral("##0.00#"), p.errorPercent)};
            if (output && p.output)
                row << text(QStringLiteral("#0.000"), p.output->expected)
                    << text(QStringLiteral("#0.000#"), p.output->measured)
                    << text(QStringLiteral("##0.00#"), p.output->errorPercent);
            row << AccuracyCheck::pointVerdictText(p.pass);
            rows.append(row);
        }
        m_out << QStringLiteral("Проверка точности: %1, заводской номер %2\n")
                         .arg(AccuracyCheck::phaseTitle(phase).toLower(),
                              check.header().serialNumber.trimmed())
              << QStringLiteral("Допуск: ±%1 °C (±%2 % диапазона)\n")
                         .arg(text(QStringLiteral("##0.0##"), check.toleranceDegrees()),
                              text(QStringLiteral("##0.0##"), check.tolerancePercent()))
              << columns(rows)
              << QStringLiteral("Заключение: %1\n").arg(AccuracyCheck::verdictText(pass));
    }
    m_out.flush();

    if (!m_request.pdf.isEmpty()) {
        m_runner->updateSequenceNow();
        QString error;
        if (!CheckProtocol(check, systemDecimalSeparator()).writePdf(m_request.pdf, &error)) {
            m_runner->recordIssued(CheckRunner::ProtocolFormat::Pdf, m_request.pdf, error);
            fail(ExitDeviceFailed,
                 QStringLiteral("протокол %1 не записан: %2").arg(m_request.pdf, error));
            return;
        }
        if (const auto unread =
                    m_runner->recordIssued(CheckRunner::ProtocolFormat::Pdf, m_request.pdf)) {
            fail(ExitDeviceFailed, *unread);
            return;
        }
        note(QStringLiteral("Протокол: %1").arg(m_request.pdf));
    }
    finish(pass ? ExitDone : ExitFailedCheck);
}
