/*
 * Runs one command on one transducer without blocking. Each single-shot command wraps its work in
 * an Operation and passes it to exchange() with a continuation. When the session reports the end,
 * onEnded() either fails the run with a message or calls that continuation from the event loop,
 * which may begin a further exchange. Watching the temperature instead hands control to a
 * TemperatureMonitor, and onEnded() then stays out of the way. Every run ends in finish(), which
 * settles the exit status and emits finished() once.
 */
#include "cli/unitrun.h"

#include "catalogue/catalogue.h"
#include "device/operations.h"
#include "device/profile.h"
#include "platform/errors.h"
#include "platform/escapes.h"
#include "platform/numbers.h"
#include "platform/serialport.h"
#include "platform/timer.h"
#include "session/session.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTimer>

// Messages of the window may span lines; a command line says it in one.
QString oneLine(QString text) {
    // The space and line break pair goes first: "a \nb" becomes "a b", while replacing bare breaks
    // first would leave two spaces.
    return text.replace(QLatin1String(" \n"), QLatin1String(" "))
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// A refusal and a thrown PlatformError both come back as text, so callers need no try block of
// their own; nullopt means the port is open.
std::optional<QString> openRunPort(Session &session) {
    try {
        if (!session.openPort())
            return Messages::WrongPort;
    } catch (const PlatformError &error) {
        return error.text();
    }
    return std::nullopt;
}

namespace {

QString shown(const QString &pattern, double value) {
    return formatFloat(pattern, value, systemDecimalSeparator());
}

// A message and the sentence that follows it: the window's messages end
// with their mark, the command line's words of a reply with none.
QString followedBy(const QString &message, const QString &sentence) {
    // "abc!" and "Def" give "abc! Def", while "abc" and "Def" give "abc. Def".
    const bool ended = message.endsWith(QLatin1Char('.')) || message.endsWith(QLatin1Char('!'));
    return message + (ended ? QStringLiteral(" ") : QStringLiteral(". ")) + sentence;
}

} // namespace

UnitRun::UnitRun(const Request &request, Session *session, QTextStream &out, QTextStream &err,
                 const QString &prefix, QObject *parent)
    : QObject(parent), m_request(request), m_session(session), m_engine(&session->engine()),
      m_out(out), m_err(err), m_prefix(prefix) {
    // As a QObject child the session is deleted along with this run, so the caller must not delete
    // it as well. The two streams are only referenced and have to outlive the run.
    m_session->setParent(this);
    m_engine->setPacing(request.pacing);
    m_engine->setQuietGap(request.quietGapMs);
    connect(m_session, &Session::exchangeEnded, this, &UnitRun::onEnded);
}

UnitRun::~UnitRun() = default;

QString UnitRun::portLabel() const {
    // A name from the settings file may hold anything, a NUL included.
    return escapedText(m_engine->port().port());
}

// Connect to finished() before calling this: when the port cannot be opened, exchange() fails the
// run at once and the signal is emitted before start() returns.
void UnitRun::start() {
    switch (m_request.command) {
    case Request::Command::Read:
        read();
        break;
    case Request::Command::Write:
        write();
        break;
    case Request::Command::Temperature:
        if (m_request.watchSeconds > 0)
            watchTemperature();
        else
            readTemperature();
        break;
    case Request::Command::Reset:
        reset();
        break;
    }
}

void UnitRun::interrupt() {
    if (m_finished)
        return;
    if (m_monitor) {
        m_engine->abandon(); // a poll is no event
        m_monitor->stop(); // finishes the run
        return;
    }
    // The text is built before the engine is interrupted, because writeProgress() asks the write
    // operation for its count and m_writing is empty once the engine lets go of that operation.
    QString text = QStringLiteral("прервано");
    if (m_writing || m_written)
        text += QStringLiteral(": ") + writeProgress();
    // The exchange's event is kept, as failed; the run ends here, not at
    // the end told.
    m_engine->interrupt(QStringLiteral("прервано"));
    fail(ExitDeviceFailed, text);
}

// Interrupted or failed, a write leaves the parameters the transducer
// acknowledged and its old values of the rest.
QString UnitRun::writeProgress() const {
    // Needs either m_written or a live m_writing, as the count is taken from the operation
    // otherwise. The count is applied to parameterKeys() in order: with 2 acknowledged, the first
    // two keys are listed as confirmed and keys.at(2) is named as the one in doubt.
    const QStringList keys = WriteConfiguration::parameterKeys();
    // Once the read-back has begun, the write is gone from the engine.
    const int done = m_written ? int(keys.size()) : m_writing->acknowledged();
    // Leaving here when everything is acknowledged also keeps keys.at(done) below within the list.
    if (done >= keys.size())
        return QStringLiteral("конфигурация записана полностью, проверка не выполнена");
    if (done == 0)
        return QStringLiteral("прибор не подтвердил ни одного из %1 параметров профиля; "
                              "запишите профиль заново")
                .arg(keys.size());
    return QStringLiteral("прибор подтвердил %1 из %2 параметров профиля (%3), запись %4 не "
                          "подтверждена; конфигурация прибора не завершена, запишите профиль "
                          "заново")
            .arg(done)
            .arg(keys.size())
            .arg(keys.mid(0, done).join(QStringLiteral(", ")), keys.at(done));
}

// The window's message for a refused reset is that of the zero calibration
// it shares its exchange with; here the reset is named.
QString UnitRun::resetFailure(const ExchangeResult &result) const {
    // The cases run from the most to the least that is known: a result code arrived; the command
    // was answered but not accepted; no answer to the command; command accepted but no result.
    if (const auto code = m_resetting->resultCode())
        return QStringLiteral("Заводские настройки не восстановлены: прибор сообщил результат "
                              "«%1» вместо «00».")
                .arg(escapedText(*code));
    // Without an acknowledgement, a refusal is told from silence by exclusion: the port is still
    // there and the message is not the no-link one, so something was answered.
    if (!m_resetting->commandAcknowledged() && !result.portLost &&
        result.message != Messages::NoLink)
        return followedBy(result.message, QStringLiteral("Заводские настройки не восстановлены: "
                                                         "прибор отклонил команду $F."));
    if (!m_resetting->commandAcknowledged())
        return followedBy(result.message, QStringLiteral("Восстановление заводских настроек не "
                                                         "подтверждено: ответ на команду $F не "
                                                         "получен."));
    return followedBy(result.message, QStringLiteral("Восстановление заводских настроек не "
                                                     "подтверждено: команда $F принята, результат "
                                                     "($0) не получен."));
}

void UnitRun::exchange(std::unique_ptr<Operation> operation, std::function<void()> then) {
    if (const auto failure = openRunPort(*m_session)) {
        fail(ExitPortFailed, *failure);
        return;
    }
    // Stored before begin() so that it is in place whenever the end is reported. There is one
    // slot, so only one exchange may be under way at a time.
    m_then = std::move(then);
    m_session->begin(std::move(operation));
}

void UnitRun::onEnded(const ExchangeResult &result) {
    // The monitor reports its own polls, and an interrupted exchange has its message and status
    // from interrupt(); handling either here would report it twice.
    if (m_finished || m_monitor || result.interrupted)
        return;
    if (!result.ok) {
        QString message = result.message;
        // Compared with the engine's current operation so that a failed read-back is not described
        // as a failed write. The null test comes first because an empty pointer would equal an
        // engine with no operation.
        if (m_writing && m_engine->current() == m_writing) {
            QString progress = writeProgress();
            // Here the progress is a sentence of its own, whereas interrupt() puts it after a
            // colon in lower case. Each text writeProgress() returns is non-empty, so index 0
            // exists.
            progress[0] = progress[0].toUpper();
            message = followedBy(message, progress);
        } else if (m_resetting && m_engine->current() == m_resetting)
            message = resetFailure(result);
        fail(ExitDeviceFailed, message);
        return;
    }
    // The next exchange starts outside the end of this one.
    QTimer::singleShot(0, this, [this, then = std::move(m_then)] {
        // The run may have been interrupted between the end of the exchange and this turn of the
        // event loop. The continuation was moved out of m_then, so it can call exchange() and fill
        // that slot again while it is running, as write() does through verify().
        if (!m_finished && then)
            then();
    });
}

void UnitRun::logNotWritten(const QString &message) {
    m_err << portLabel() << ": " << oneLine(message) << Qt::endl;
    m_logFailed = true;
}

void UnitRun::finish(int status) {
    if (m_finished)
        return;
    // Set before the signal, so a slot that calls back into the run cannot finish it a second
    // time.
    m_finished = true;
    // This class ends with 0, 1, 3 or 4, so a log failure (6) replaces each of them. A failure
    // noted after this point no longer changes the status.
    m_exitStatus = m_logFailed ? qMax(status, int(ExitLogFailed)) : status;
    emit finished(m_exitStatus);
}

void UnitRun::fail(int status, const QString &message) {
    // Written before finish() tests m_finished, so callers check that the run is still open, or a
    // late message would follow its end.
    m_err << portLabel() << ": " << oneLine(message) << Qt::endl;
    finish(status);
}

// read

void UnitRun::read() {
    auto operation = std::make_unique<ReadConfiguration>();
    // Ownership moves to the engine in exchange(). The continuation relies on the engine still
    // keeping the operation, so it must take the result before beginning another exchange.
    ReadConfiguration *reading = operation.get();
    // The engine's rules make a compensation code of 3 a failed read.
    exchange(std::move(operation), [this, reading] {
        printConfiguration(reading->configuration());
        finish(ExitDone);
    });
}

void UnitRun::print(const QString &text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    // Text ending in a line break splits into an extra empty piece: "a\n" gives "a" and "".
    // Dropping it avoids a line holding nothing but the prefix.
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    for (const QString &line : std::as_const(lines))
        m_out << m_prefix << line << '\n';
    m_out.flush();
}

void UnitRun::printConfiguration(const Configuration &c) {
    if (m_request.json) {
        QByteArray json = Profile::toJson(c);
        // Parsed again only to be rid of line breaks, since print() would put the prefix inside an
        // indented document.
        if (!m_prefix.isEmpty())
            json = QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact);
        print(QString::fromUtf8(json));
        return;
    }
    // The range code picks the row, and that row's typeIndex picks the sensor name, so both have
    // to lie within their tables.
    const TablDat &range = TablDatTable.at(size_t(c.rangeCode));
    const QString compensation =
            c.compensation ? QStringLiteral("%1 (датчик холодных концов: %2)")
                                     .arg(compensationItemText(true), sensorItemText(c.sensor))
                           : compensationItemText(false);
    print(QStringLiteral("Тип датчика: ") + SpravkaTable.at(size_t(range.typeIndex)).name);
    print(QStringLiteral("Диапазон (град. С): ") + range.rangeText.trimmed());
    print(QStringLiteral("Рабочий диапазон (град С): min %1 max %2")
                  .arg(shown(Pattern::Limit, c.workingMin), shown(Pattern::Limit, c.workingMax)));
    print(QStringLiteral("Уровень сигнала \"Обрыв\": %1 %")
                  .arg(shown(Pattern::BreakLevel, c.breakLevel)));
    print(QStringLiteral("Коррекция температуры хол. концов (град. С): ") +
          shown(Pattern::Correction, c.coldJunctionCorrection));
    print(QStringLiteral("Компенсация: ") + compensation);
    print(QStringLiteral("Тип выхода: ") + outputItemText(c.outputType));
}

// write [--verify]

void UnitRun::write() {
    const Configuration &profile = m_request.profile;
    // The transducer takes some values coarser than a profile may hold them.
    for (const Profile::Difference &d : Profile::changesOnWriting(profile)) {
        // A warning only: it is given before the port is opened and leaves the exit status alone.
        m_err << portLabel() << ": внимание: " << d.key << ' ' << d.written << " записывается как "
              << d.read << Qt::endl;
    }
    auto operation = std::make_unique<WriteConfiguration>(profile, systemDecimalSeparator());
    m_writing = operation.get();
    // Copied before the operation is moved away. The read-back is compared with these values and
    // not with the profile, whose finer values would show up as differences.
    const Configuration written = operation->written();
    exchange(std::move(operation), [this, written] {
        // Set before the read-back begins, so an interruption during it reports a complete but
        // unchecked write.
        m_written = true;
        print(QStringLiteral("Конфигурация записана."));
        if (m_request.verify)
            verify(written);
        else
            finish(ExitDone);
    });
}

void UnitRun::verify(const Configuration &written) {
    auto operation = std::make_unique<ReadConfiguration>(written);
    ReadConfiguration *reading = operation.get();
    exchange(std::move(operation), [this, reading, written] {
        const auto differences = Profile::differences(written, reading->configuration());
        if (differences.isEmpty()) {
            print(QStringLiteral("Проверка: считанная конфигурация совпадает с записанной."));
            finish(ExitDone);
            return;
        }
        m_err << portLabel() << ": считанная конфигурация отличается от записанной:" << Qt::endl;
        for (const Profile::Difference &d : differences) {
            m_err << portLabel() << ":   " << d.key << ": записано " << d.written << ", считано "
                  << d.read << Qt::endl;
        }
        finish(ExitDiffers);
    });
}

// temperature [--watch]

void UnitRun::readTemperature() {
    auto operation = std::make_unique<ReadTemperature>();
    // Shared because the two signal handlers fill it during the exchange and the continuation
    // reads it later, after this method has returned.
    auto values = std::make_shared<std::pair<double, double>>();
    connect(operation.get(), &ReadTemperature::temperatureRead, this,
            [values](double value) { values->first = value; });
    connect(operation.get(), &ReadTemperature::coldJunctionTemperatureRead, this,
            [values](double value) { values->second = value; });
    exchange(std::move(operation), [this, values] {
        print(QStringLiteral("Температура (град. С): ") +
              shown(Pattern::Temperature, values->first) + QLatin1Char('\n') +
              QStringLiteral("Температура ХСП(град. С): ") +
              shown(Pattern::Temperature, values->second));
        finish(ExitDone);
    });
}

// A line a poll until interrupted; a poll that fails is said and watching
// goes on, unless the port itself is gone.
void UnitRun::watchTemperature() {
    m_monitor = new TemperatureMonitor(*m_engine, m_session, &Session::exchangeEnded, this);
    // Seconds to whole milliseconds, the fraction cut off: 1.5 gives 1500.
    m_monitor->setInterval(int(m_request.watchSeconds * 1000.0));
    m_monitor->setOpener([this] { return m_engine->openPort(); });
    connect(m_monitor, &TemperatureMonitor::polled, this, [this](const TemperatureSample &sample) {
        const QString time = sample.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!sample.ok) {
            // Remembered for the end: a single failed poll makes a watch stopped on request exit
            // with 1, even if later polls succeed.
            m_pollFailed = true;
            m_err << portLabel() << ": " << time << ' ' << oneLine(sample.reason) << Qt::endl;
            return;
        }
        print(time + QStringLiteral(" Температура (град. С): ") +
              shown(Pattern::Temperature, sample.temperature) +
              QStringLiteral("  Температура ХСП(град. С): ") +
              shown(Pattern::Temperature, sample.coldJunction));
    });
    connect(m_monitor, &TemperatureMonitor::stopped, this,
            [this](TemperatureMonitor::StopCause cause, const QString &reason) {
                switch (cause) {
                case TemperatureMonitor::StopCause::Asked:
                    finish(m_pollFailed ? ExitDeviceFailed : ExitDone);
                    break;
                case TemperatureMonitor::StopCause::PortUnavailable:
                    // A port that could not be opened exits with 4, one lost while watching with
                    // 1, as for a device failure.
                    fail(ExitPortFailed, reason);
                    break;
                case TemperatureMonitor::StopCause::PortLost:
                    fail(ExitDeviceFailed, reason);
                    break;
                }
            });
    m_monitor->start();
}

// reset --yes

void UnitRun::reset() {
    auto operation = std::make_unique<FactoryReset>();
    // Kept so that onEnded() can recognise a failed reset and let resetFailure() ask it how far it
    // got.
    m_resetting = operation.get();
    exchange(std::move(operation), [this] {
        print(QStringLiteral("Заводские настройки восстановлены."));
        finish(ExitDone);
    });
}
