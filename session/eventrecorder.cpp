/*
 * Turns each recorded exchange of one engine into a RecordEvent for the sink. The start of an
 * exchange notes its port and clears the state kept per exchange; the first message that settles
 * the outcome then builds the event, and the end of the exchange does so only if no message has.
 * m_recorded is the latch between them, and is also set for operations the record does not keep.
 * The last configuration read or written outlives its exchange and becomes the "before" of later
 * events.
 */
#include "session/eventrecorder.h"

#include "device/operations.h"
#include "device/profile.h"
#include "platform/serialport.h"

#include <QJsonArray>
#include <QSysInfo>

namespace {

// What the record calls the operation; empty when it keeps none.
QString kindOf(const Operation *operation) {
    if (qobject_cast<const ReadConfiguration *>(operation))
        return RecordKind::Read;
    if (qobject_cast<const WriteConfiguration *>(operation))
        return RecordKind::Write;
    if (qobject_cast<const CalibrateInput *>(operation))
        return RecordKind::CalibrateInput;
    if (qobject_cast<const CalibrateColdJunction *>(operation))
        return RecordKind::CalibrateColdJunction;
    if (qobject_cast<const CalibrateOutput *>(operation))
        return RecordKind::CalibrateOutput;
    if (qobject_cast<const FactoryReset *>(operation))
        return RecordKind::Reset;
    // Also reached with a null pointer, which qobject_cast passes through as null. onStarted()
    // takes the empty kind as nothing to record.
    return QString();
}

} // namespace

EventRecorder::EventRecorder(TransactionEngine &engine, Sink sink, QObject *parent)
    : QObject(parent), m_engine(engine), m_sink(std::move(sink)) {
    connect(&engine, &TransactionEngine::started, this, &EventRecorder::onStarted);
    // Cleared with each command, so the flag speaks of the last command sent, not of the exchange
    // as a whole.
    connect(&engine, &TransactionEngine::commandSent, this, [this] { m_replyArrived = false; });
    connect(&engine, &TransactionEngine::replyReceived, this, [this] { m_replyArrived = true; });
}

void EventRecorder::setStartingCheck(const QString &serial, const QString &verifier) {
    m_startingCheck = StartingCheck{serial.trimmed(), verifier.trimmed()};
    // Only a serial number the check would take names the transducer.
    if (m_startingCheck->serial.isEmpty() || serialNumberProblem(m_startingCheck->serial))
        m_startingCheck->serial.clear();
}

void EventRecorder::setSerial(const QString &port, const QString &serial) {
    const QString trimmed = serial.trimmed();
    // No empty entries are kept: a serial number of spaces removes the port's, and serial() then
    // gives its empty default.
    if (trimmed.isEmpty())
        m_serials.remove(port);
    else
        m_serials.insert(port, trimmed);
}

void EventRecorder::onStarted() {
    // Noted now because the event is made later: it must name the port the exchange began on, even
    // if another has been selected since.
    m_exchangePort = m_engine.port().port();
    m_exchangePortText = portText();
    m_checkRead.reset();
    // Only a configuration read takes over the check's data; whatever starts, the pending data is
    // dropped below, so a later read cannot pick it up.
    if (qobject_cast<const ReadConfiguration *>(m_engine.current()))
        m_checkRead = m_startingCheck;
    m_startingCheck.reset();
    m_recorded = kindOf(m_engine.current()).isEmpty();
    m_replyArrived = false;
    m_firstFailure.clear();
}

// The outcome is known at a result, and at a failure the operation does not
// recover from. Only the output calibration recovers, and only when
// something came back ("$B" then closes it); its end is then a result.
void EventRecorder::exchangeMessage(const QString &text, MessageKind kind) {
    if (m_recorded || !m_engine.running())
        return;
    const Operation *operation = m_engine.current();
    // The first failure is kept because an output calibration may go on after it and end in a
    // result with another text.
    if (kind == MessageKind::Failure && m_firstFailure.isEmpty())
        m_firstFailure = text;
    if (kind == MessageKind::Result) {
        const auto *output = qobject_cast<const CalibrateOutput *>(operation);
        // A result message of the output calibration can still tell of a failure, so the operation
        // itself is asked; for the others a result means success.
        record(output ? output->succeeded() : true, text);
        return;
    }
    if (qobject_cast<const CalibrateOutput *>(operation) && m_replyArrived)
        return;
    record(false, text);
}

// Catches an exchange that ended without a deciding message. record() reads the engine's current
// operation, so this has to run while the engine still has it.
void EventRecorder::exchangeEnded(const ExchangeResult &result) {
    if (!m_recorded)
        record(result.ok, result.message);
    m_recorded = true;
}

QString EventRecorder::portText() const {
    const SerialPort &port = m_engine.port();
    const QString device = port.devicePath();
    if (device.isEmpty() || device == port.port())
        return port.port();
    return QStringLiteral("%1 (%2)").arg(port.port(), device);
}

RecordEvent EventRecorder::newEvent(const QString &kind) const {
    RecordEvent e = newRecordEvent(kind);
    e.port = portText();
    e.serial = serial(m_engine.port().port());
    if (kind == RecordKind::Check || kind == RecordKind::Protocol)
        e.verifier = m_verifier;
    if (m_lastKnown)
        e.before = Profile::toObject(*m_lastKnown);
    return e;
}

void EventRecorder::record(bool ok, const QString &message) {
    m_recorded = true;
    const Operation *operation = m_engine.current();
    // Built before m_lastKnown is changed below, so "before" holds the configuration from before
    // this exchange.
    RecordEvent e = newEvent(kindOf(operation));
    e.port = m_exchangePortText;
    e.serial = serial(m_exchangePort);
    e.result = ok ? RecordResult::Ok : RecordResult::Failed;
    // A refusal replaces either outcome set above.
    if (operation->resultRefused())
        e.result = RecordResult::Refused;
    e.message = message;

    if (const auto *read = qobject_cast<const ReadConfiguration *>(operation)) {
        // The check's own serial number goes before the port's, but an empty one leaves the port's
        // in place.
        if (m_checkRead) {
            if (!m_checkRead->serial.isEmpty())
                e.serial = m_checkRead->serial;
            e.verifier = m_checkRead->verifier;
        }
        // A failed read changes nothing in the transducer, so the last known configuration stays
        // and the event has no "after".
        if (ok) {
            e.after = Profile::toObject(read->configuration());
            m_lastKnown = read->configuration();
            if (!read->compensationReported())
                e.details.insert(QStringLiteral("compensationReported"), false);
        }
    } else if (const auto *write = qobject_cast<const WriteConfiguration *>(operation)) {
        if (ok) {
            e.after = Profile::toObject(write->written());
            m_lastKnown = write->written();
        } else {
            // Part of it may have gone in: what the transducer holds is not known.
            e.details.insert(QStringLiteral("intended"), Profile::toObject(write->written()));
            m_lastKnown.reset();
        }
    } else if (const auto *output = qobject_cast<const CalibrateOutput *>(operation)) {
        e.details.insert(QStringLiteral("output"), Profile::outputText(output->outputType()));
        e.details.insert(QStringLiteral("readings"),
                         QJsonArray::fromStringList(output->readingTexts));
        if (!output->coefficientText.isEmpty())
            e.details.insert(QStringLiteral("coefficient"), output->coefficientText);
        // Tests for presence, not value: an offset of 0 is still recorded.
        if (output->offset)
            e.details.insert(QStringLiteral("offset"), *output->offset);
        if (output->unfinished())
            e.result = RecordResult::Unfinished;
        // Added only when it says more than the message: a failure that is itself the outcome
        // would otherwise stand twice.
        if (!m_firstFailure.isEmpty() && m_firstFailure != message)
            e.details.insert(QStringLiteral("failure"), m_firstFailure);
    } else if (qobject_cast<const FactoryReset *>(operation)) {
        m_lastKnown.reset(); // the factory's configuration is read, not assumed
    } else {
        // Left here are the input and cold junction calibrations; their two zero steps are named,
        // so any other kind counts as gain.
        const OperationKind kind = operation->kind();
        e.details.insert(QStringLiteral("phase"), kind == opInputZero || kind == opColdJunctionZero
                                                          ? QStringLiteral("zero")
                                                          : QStringLiteral("gain"));
        if (const auto *calibration = qobject_cast<const ResultCheckedOperation *>(operation);
            calibration && !calibration->applied().isEmpty())
            e.details.insert(QStringLiteral("applied"), calibration->applied());
        if (const auto *calibration = qobject_cast<const ResultCheckedOperation *>(operation)) {
            const QJsonObject source = calibration->sourceDetails();
            // Merged at the top level of the details: a source key equal to one already there,
            // such as "phase", replaces it.
            for (auto it = source.begin(); it != source.end(); ++it)
                e.details.insert(it.key(), it.value());
        }
    }
    if (m_sink)
        m_sink(e);
}
