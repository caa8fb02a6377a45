#pragma once

#include "core/accuracycheck.h"
#include "core/pointmeasurement.h"
#include "core/recordfilter.h"

#include <QJsonObject>
#include <QObject>
#include <QUuid>
#include <optional>

struct RecordEvent;
struct RecordPage;

class Session;
struct ExchangeResult;

// The accuracy check run through a session, for the window and the command
// line alike: a check bound to the session's port and to the configuration
// it was made for, its tables begun one phase at a time, and each point
// measured in turn ("#0" read the method's number of times, their mean
// judged), the output reading asked when the output is checked. A point
// that fails or does not settle stays open: the finished points are kept
// and the table goes on from it.
//
// A point:  measureNext() -> pointStarted, readingTaken x N
//           -> [outputNeeded -> giveOutput()] -> pointEnded
//           -> tableFinished after the last point of the table.
class CheckRunner : public QObject {
    Q_OBJECT
public:
    struct PointEnd {
        enum class Kind {
            Measured,  // recorded in the table: point
            Unsettled, // the spread exceeded half the tolerance; message
            Failed,    // the usual message of the exchange, or of the port
            Declined,  // no output reading was given
        };
        Kind kind = Kind::Failed;
        int index = 0;
        AccuracyCheck::Point point;
        QList<double> readings; // taken at this try
        QString message;
        bool shownByEngine = false;   // Failed: the engine's message signal said it
        bool portUnavailable = false; // Failed: the port could not be opened
        bool portLost = false;        // Failed: the device went away
    };

    explicit CheckRunner(Session &session, QObject *parent = nullptr);
    ~CheckRunner() override;

    // A new check, bound to the session's port as it is now and to this
    // configuration (as read from the transducer); both tables empty. The
    // reason when refused (see AccuracyCheck::problem), the running check
    // then kept.
    std::optional<QString> startCheck(const AccuracyCheck::Header &header,
                                      const Configuration &configuration,
                                      const AccuracyCheck::Method &method);
    bool hasCheck() const { return m_hasCheck; }
    // No check any more (a point under way is left); its finished tables
    // stay in the records.
    void clear();
    const AccuracyCheck &check() const { return m_check; }
    // The serial number and the verifier become the session's too, for its
    // events.
    void setHeader(const AccuracyCheck::Header &header);
    // The protocol's sequence, from the records database.
    void setSequence(int sequence) { m_check.setSequence(sequence); }
    // The check's id in its events: the tables of one check share it.
    QUuid checkId() const { return m_checkId; }

    // The protocol's sequence: the count of this unit's checks in the
    // records, this one included. updateSequence() asks the records in the
    // background (sequenceChanged follows); updateSequenceNow() waits for
    // them (the command line).
    void updateSequence();
    void updateSequenceNow();
    static int sequenceOf(const QList<RecordEvent> &checks, const QUuid &checkId);

    // The port and the configuration are still those of the check.
    bool bound() const { return m_bound; }
    // Why not, once bindingBroken was emitted.
    QString bindingProblem() const { return m_bindingProblem; }

    // Starts the table of a phase afresh. Why not: no check, not bound, a
    // point under way.
    std::optional<QString> beginTable(AccuracyCheck::Phase phase);
    // The reference of the point to measure next; none when no table is
    // begun or it is complete.
    std::optional<double> nextReference() const;

    // Measures the next point of the table begun last; the reason when it
    // cannot start (nothing is sent then).
    std::optional<QString> measureNext();
    // Readings under way, or the output reading awaited.
    bool measuring() const;
    bool awaitingOutput() const { return m_awaitingOutput; }
    // The output measured with the meter, after outputNeeded; none: the
    // engineer declined and the point stays open.
    void giveOutput(std::optional<double> measured);
    // Leaves the point under way (the program ends): no pointEnded.
    void abandon();

    // Reading interval and the like (tests use a short one).
    PointMeasurement &measurement() { return *m_measurement; }

signals:
    void pointStarted(int index, double reference);
    void readingTaken(int index, int sample, double degrees);
    // expected: what the output should be, in AccuracyCheck::outputUnit().
    void outputNeeded(int index, double expected);
    void pointEnded(const CheckRunner::PointEnd &end);
    void sequenceChanged(int sequence);
    // Every point of the table measured: the table as the records keep it,
    // already recorded there as an event of kind check.
    void tableFinished(AccuracyCheck::Phase phase, const QJsonObject &table);
    // The port changed, or another configuration was written to or read
    // from the transducer (or its factory settings restored), before the
    // check was finished ("После регулировки" complete): start a new check.
    void bindingBroken(const QString &reason);

private:
    QString portLabel() const;
    void breakBinding(const QString &reason);
    void onExchangeEnded(const ExchangeResult &result);
    void onReadings(const PointMeasurement::Outcome &outcome);
    void finishPoint(const AccuracyCheck::Point &point);
    void recordTable(AccuracyCheck::Phase phase, const QJsonObject &table);
    RecordFilter sequenceFilter() const;
    void onSequencePage(int request, const RecordPage &page);
    void takeSequence(const RecordPage &checks);

    Session &m_session;
    PointMeasurement *m_measurement;
    AccuracyCheck m_check;
    bool m_hasCheck = false;
    bool m_bound = false;
    QString m_bindingProblem;
    QString m_port;
    bool m_awaitingOutput = false;
    QList<double> m_pending; // readings of the point whose output is awaited
    QUuid m_checkId;
    int m_sequenceRequest = 0;
};
