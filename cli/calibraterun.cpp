/*
 * Reads a transducer's configuration and then runs one calibration of its input, cold junction or
 * output over the same session. Control moves by signals: start() begins the read, onEnded()
 * recognises its end and queues prepare(), which says what to connect and waits for Enter unless
 * told not to, and calibrate() begins the second operation, whose end comes back to onEnded().
 * Lines of standard input pass through one buffer and one pending callback, m_lineWanted. Each way
 * out goes through finish(), which emits finished() once.
 */
#include "cli/calibraterun.h"

#include "device/outputcalibration.h"
#include "platform/console.h"
#include "platform/escapes.h"
#include "platform/serialport.h"
#include "session/session.h"

#include <QTimer>

namespace {

// The phase counts only for the input and the cold junction; the output has a single title, so its
// case leaves the switch for the last return.
QString title(CalibrationSetup::Target target, CalibrationPhase phase) {
    const bool zero = phase == CalibrationPhase::Zero;
    switch (target) {
    case CalibrationSetup::Target::Input:
        return zero ? QStringLiteral("Калибровка нуля входа")
                    : QStringLiteral("Калибровка усиления входа");
    case CalibrationSetup::Target::ColdJunction:
        return zero ? QStringLiteral("Калибровка нуля холодного спая")
                    : QStringLiteral("Калибровка усиления холодного спая");
    case CalibrationSetup::Target::Output:
        break;
    }
    return QStringLiteral("Калибровка выхода");
}

} // namespace

CalibrateRun::CalibrateRun(const CalibrateRequest &request, Session *session, QTextStream &out,
                           QTextStream &err, QObject *parent)
    : QObject(parent), m_request(request), m_session(session), m_out(out), m_err(err) {
    // The run takes ownership here: as a child, the session is deleted with it.
    m_session->setParent(this);
    engine().setPacing(request.pacing);
    engine().setQuietGap(request.quietGapMs);
    connect(m_session, &Session::exchangeEnded, this, &CalibrateRun::onEnded);
}

CalibrateRun::~CalibrateRun() = default;

TransactionEngine &CalibrateRun::engine() {
    return m_session->engine();
}

QString CalibrateRun::portLabel() const {
    return escapedText(m_session->portName());
}

void CalibrateRun::start() {
    if (const auto failure = openRunPort(*m_session)) {
        fail(ExitPortFailed, *failure);
        return;
    }
    // The window calibrates what its main window has read; so does this.
    auto read = std::make_unique<ReadConfiguration>();
    // Kept before the pointer is moved away, because onEnded() tells the read from the calibration
    // by comparing addresses.
    m_reading = read.get();
    if (!m_session->begin(std::move(read)))
        fail(ExitDeviceFailed, QStringLiteral("линия занята: калибровка не начата"));
}

// Sorts an ended exchange by its operation: the read leads on to prepare(), the calibration ends
// the run, and an operation that is neither is ignored. Interrupted exchanges are skipped because
// interrupt() writes the message and ends the run itself.
void CalibrateRun::onEnded(const ExchangeResult &result) {
    if (m_finished || result.interrupted)
        return;
    Operation *operation = engine().current();
    // The pointer is tested before the comparison: a QPointer whose operation is deleted turns
    // null, and would otherwise equal a null current().
    if (m_reading && operation == m_reading) {
        if (!result.ok) {
            fail(ExitDeviceFailed,
                 result.message +
                         QStringLiteral(" Конфигурация прибора не считана: калибровка не начата."));
            return;
        }
        // Copied, and captured by value below, since the lambda runs from the event loop, when the
        // read operation may no longer exist.
        const Configuration configuration = m_reading->configuration();
        // The calibration starts outside the end of the read.
        QTimer::singleShot(0, this, [this, configuration] { prepare(configuration); });
        return;
    }
    if (!m_calibration || operation != m_calibration)
        return;
    // Set when Ctrl+C came during an output reading; the operation was left to close by itself, so
    // the run is reported as interrupted whatever its result.
    if (m_interrupted) {
        fail(ExitDeviceFailed, QStringLiteral("прервано: ") + result.message);
        return;
    }
    // Tested before result.ok: as long as closed() has not arrived, the user must be told to
    // switch the power off and on, whichever way the exchange ended.
    if (qobject_cast<CalibrateOutput *>(operation) && m_outputPending) {
        fail(ExitDeviceFailed,
             result.message + QLatin1Char(' ') +
                     QStringLiteral("Калибровка не завершена!\nДля правильной работы "
                                    "прибора\nперевключите его питание."));
        return;
    }
    if (!result.ok) {
        fail(ExitDeviceFailed, result.message);
        return;
    }
    m_out << oneLine(result.message) << Qt::endl;
    finish(ExitDone);
}

// Runs from a zero timer, so an interrupt may have ended the run in the meantime; hence the test
// of m_finished.
void CalibrateRun::prepare(const Configuration &configuration) {
    if (m_finished)
        return;
    using Target = CalibrationSetup::Target;
    const Target target = m_request.target;
    if (target == Target::ColdJunction &&
        !CalibrationSetup::coldJunctionAllowed(configuration.compensation, configuration.sensor)) {
        fail(ExitRefused, CalibrationSetup::coldJunctionRefusal());
        return;
    }
    // Stays empty for the output, which is measured rather than fed by a source; calibrate()
    // passes it only to the other two operations.
    QString applied;
    QString setUp;
    if (target == Target::Output) {
        setUp = QStringLiteral("Прооверьте, что переключатель на приборе задает\nрежим выхода:") +
                OutputCalibration::outputType(configuration.outputType).reminder;
    } else {
        applied = target == Target::Input
                          ? CalibrationSetup::inputSignal(m_request.phase, configuration.rangeCode)
                          : CalibrationSetup::coldJunctionSignal(m_request.phase);
        setUp = CalibrationSetup::wiringPrompt() + QStringLiteral(" Сигнал источника: ") + applied;
    }
    m_err << title(target, m_request.phase) << ": " << oneLine(setUp) << Qt::endl;
    if (m_request.yes) {
        calibrate(configuration, applied);
        return;
    }
    m_err << QStringLiteral("Нажмите Enter, когда схема собрана (Ctrl+C - отмена)") << ' ';
    m_err.flush();
    askLine([this, configuration, applied](const std::optional<QString> &line) {
        if (!line) {
            m_err << Qt::endl;
            fail(ExitDeviceFailed, QStringLiteral("стандартный ввод закрыт: калибровка не начата"));
            return;
        }
        calibrate(configuration, applied);
    });
}

void CalibrateRun::calibrate(const Configuration &configuration, const QString &applied) {
    if (m_finished)
        return;
    using Target = CalibrationSetup::Target;
    const Target target = m_request.target;
    if (const auto failure = openRunPort(*m_session)) {
        fail(ExitPortFailed, *failure);
        return;
    }
    std::unique_ptr<Operation> operation;
    if (target == Target::Output) {
        // The run itself is handed over as the OutputReadings, so the operation gets its measured
        // values by calling reading() below.
        auto output = std::make_unique<CalibrateOutput>(configuration.outputType, *this);
        connect(output.get(), &CalibrateOutput::closed, this, [this] { m_outputPending = false; });
        operation = std::move(output);
    } else if (target == Target::Input) {
        auto input = std::make_unique<CalibrateInput>(m_request.phase);
        input->setApplied(applied);
        operation = std::move(input);
    } else {
        auto coldJunction = std::make_unique<CalibrateColdJunction>(m_request.phase);
        coldJunction->setApplied(applied);
        operation = std::move(coldJunction);
    }
    m_calibration = operation.get();
    if (!m_session->begin(std::move(operation))) {
        fail(ExitDeviceFailed, QStringLiteral("линия занята: калибровка не начата"));
        return;
    }
    // Set only after begin() has accepted the operation, so a busy line does not lead to the
    // advice to switch the power.
    m_outputPending = target == Target::Output;
}

// Asked inside the exchange, as the window's input dialog is: the next
// command goes only once the reading is in. An empty line takes the
// default, as the dialog's OK on its default text does; none at all (the
// input's end, Ctrl+C) is no number, and the calibration is closed.
QString CalibrateRun::reading(int point, const QString &defaultText) {
    m_err << (point == 0 ? QStringLiteral("Калибровка минимума выходного сигнала")
                         : QStringLiteral("Калибровка максимума выходного сигнала"))
          << QStringLiteral(": Введите измеренное значение выхода [%1]: ").arg(defaultText);
    m_err.flush();
    std::optional<QString> typed;
    QEventLoop loop;
    // While this is set, interrupt() answers the question with no reading instead of ending the
    // run.
    m_readingLoop = &loop;
    askLine([&](const std::optional<QString> &line) {
        typed = line;
        loop.quit();
    });
    // askLine() may have answered already from the buffer, which leaves m_lineWanted empty; its
    // quit() came before exec() and would not stop the loop, so the loop must not be entered.
    // After Ctrl+C a further reading is not waited for either.
    if (m_lineWanted && !m_interrupted)
        loop.exec();
    m_readingLoop = nullptr;
    m_lineWanted = nullptr;
    if (!typed) {
        m_err << Qt::endl;
        return QString();
    }
    const QString text = typed->trimmed();
    return text.isEmpty() ? defaultText : text;
}

void CalibrateRun::askLine(std::function<void(std::optional<QString>)> then) {
    if (!m_input) {
        m_input = new ConsoleInput(this);
        connect(m_input, &ConsoleInput::received, this, &CalibrateRun::onInput);
        connect(m_input, &ConsoleInput::endReached, this, &CalibrateRun::onInputEnded);
    }
    m_lineWanted = std::move(then);
    // Input that came ahead of the question is used, so lines piped in together serve successive
    // questions. The callback may therefore run before askLine() returns.
    if (const qsizetype end = m_inputBuffer.indexOf('\n'); end >= 0 || m_input->ended())
        onInput(QByteArray());
}

// Takes at most one line for each question and leaves the rest in the buffer; with no question
// pending the bytes are just kept.
void CalibrateRun::onInput(const QByteArray &bytes) {
    m_inputBuffer.append(bytes);
    const qsizetype end = m_inputBuffer.indexOf('\n');
    if (!m_lineWanted)
        return;
    if (end < 0) {
        if (m_input->ended())
            onInputEnded();
        return;
    }
    QString line = QString::fromLocal8Bit(m_inputBuffer.left(end));
    m_inputBuffer.remove(0, end + 1);
    // Input ending in CR LF leaves the CR behind once the line is cut at LF: "12.5\r" becomes
    // "12.5".
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    // Moved out and cleared before the call, because the callback may ask the next question;
    // clearing afterwards would erase that new callback.
    auto then = std::move(m_lineWanted);
    m_lineWanted = nullptr;
    then(line);
}

void CalibrateRun::onInputEnded() {
    // Complete lines still buffered answer first; only when none is left does the end of input
    // reach the callback as nullopt.
    if (m_inputBuffer.contains('\n')) {
        onInput(QByteArray());
        return;
    }
    if (!m_lineWanted)
        return;
    auto then = std::move(m_lineWanted);
    m_lineWanted = nullptr;
    then(std::nullopt);
}

void CalibrateRun::interrupt() {
    if (m_finished)
        return;
    // An output reading awaited: no reading, so "$B" closes the calibration.
    if (m_readingLoop) {
        // Set before the callback stops the loop, so onEnded() sees it when the operation closes.
        // The run is not finished here; onEnded() does that.
        m_interrupted = true;
        auto then = std::move(m_lineWanted);
        m_lineWanted = nullptr;
        if (then)
            then(std::nullopt);
        return;
    }
    QString text = QStringLiteral("прервано");
    if (m_outputPending)
        text += QStringLiteral(": ") +
                QStringLiteral("Калибровка не завершена!\nДля правильной работы "
                               "прибора\nперевключите его питание.");
    // The exchange's event is kept, as failed; the run ends here.
    engine().interrupt(QStringLiteral("прервано"));
    fail(ExitDeviceFailed, text);
}

// A failed log does not stop the calibration; it is remembered and can only raise the exit status
// in finish().
void CalibrateRun::logNotWritten(const QString &message) {
    m_err << portLabel() << ": " << oneLine(message) << Qt::endl;
    m_logFailed = true;
}

void CalibrateRun::finish(int status) {
    if (m_finished)
        return;
    m_finished = true;
    m_exitStatus = m_logFailed ? qMax(status, int(ExitLogFailed)) : status;
    emit finished(m_exitStatus);
}

void CalibrateRun::fail(int status, const QString &message) {
    m_err << portLabel() << ": " << oneLine(message) << Qt::endl;
    finish(status);
}
