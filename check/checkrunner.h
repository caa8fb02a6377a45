#pragma once

#include "check/accuracycheck.h"
#include "check/pointmeasurement.h"
#include "journal/recordfilter.h"

#include <QJsonObject>
#include <QObject>
#include <QUuid>
#include <array>
#include <memory>
#include <optional>

struct RecordEvent;
struct RecordPage;

class Operation;
class Session;
struct ExchangeResult;

// The accuracy check run through a session, for CheckDriver (and so the
// window and the command line alike): a check bound to the session's port and to the configuration
// it was made for, its tables begun one phase at a time, and each point
// measured in turn ("#0" read the method's number of times, their mean
// judged), the output reading asked when the output is checked. A point
// that fails or does not settle stays open: the finished points are kept
// and the table goes on from it.
//
// A point:  measureNext() -> pointStarted, readingTaken x N
//           -> [outputNeeded -> giveOutput()] -> pointEnded
//           -> tableFinished after the last point of the table.
//
// What the records get, as events of kind check with the check's id in
// details.check, each before any view says so: a finished table (ok or
// failed by its verdict); every try at a point that gave no result (failed:
// unsettled, exchange failed, output declined, a hook failed; aborted: left
// under way); a table left unfinished with points in it, and one begun
// afresh over points (aborted, the old table). Protocols issued are events
// of kind protocol (recordIssued()).
class CheckRunner : public QObject {
    Q_OBJECT
public:
    enum class ProtocolFormat {
        Pdf,
        Csv,
        Print
    };

    struct PointEnd {
        enum class Kind {
            Measured,  // recorded in the table: point
            Unsettled, // the spread exceeded half the tolerance; message
            Failed,    // the usual message of the exchange, or of the port, or
                       // why a reading is no temperature or no output reading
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

    // Where the check stands; stageChanged tells every change.
    //   NoCheck -> Ready (startCheck, resumeCheck)
    //   Ready -> Measuring (measureNext) -> Ready (pointEnded)
    //                                    -> AwaitingOutput (outputNeeded)
    //   AwaitingOutput -> Ready (giveOutput, tryFailed)
    //   Measuring, AwaitingOutput -> Ready (abandon(), leaveTable())
    //   Ready -> Unbound (bindingBroken; a point under way is abandoned first)
    //   any -> NoCheck (clear())
    enum class Stage {
        NoCheck,        // no check
        Ready,          // a check bound to its port and configuration, no point under way
        Measuring,      // a point's readings under way
        AwaitingOutput, // a point's readings taken, the output reading awaited
        Unbound,        // the check kept to look at; its port or configuration changed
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
    Stage stage() const { return m_stage; }
    bool hasCheck() const { return m_stage != Stage::NoCheck; }
    // No check any more: its table left (leaveTable(why)); its tables stay
    // in the records.
    void clear(const QString &why = newCheckReason());
    // The table begun last is left as it is, for good: a point under way is
    // abandoned (abandon()), and an unfinished table with points is
    // recorded, aborted, with why (once). The check stays, to look at.
    void leaveTable(const QString &why);
    static QString newCheckReason(); // "Начата новая проверка"
    const AccuracyCheck &check() const { return m_check; }
    // The serial number and the verifier become the session's too, for its
    // events (the verifier for the check's and protocols' only). From the
    // first reading on the header is the check's for good: another one is
    // refused, with why.
    // Before that, a header whose conditions are outside the bench's limits
    // without a reason, or whose standard is retired or past its date, is
    // refused too. The laboratory is always the settings file's [Lab].
    std::optional<QString> setHeader(const AccuracyCheck::Header &header);
    static QString headerFrozenMessage();
    static std::optional<QString> headerProblem(const AccuracyCheck::Header &header,
                                                const AccuracyCheck::ConditionLimits &limits);
    // "Срок действия эталона «КТ-500» № 12 истёк 30.11.2026", "Эталон … списан".
    static std::optional<QString> standardProblem(const ReferenceStandard &standard,
                                                  const QDate &day);
    // Who authorised the protocol, until it is issued (a change after an
    // issue makes the next one a revision).
    void setAuthorisation(const std::optional<AccuracyCheck::Authorisation> &who);
    // Begins the configuration read a check of this header starts with, on
    // the session's open port: its event carries the header's serial number
    // and verifier. False when the line would not take it.
    bool beginStartingRead(std::unique_ptr<Operation> read, const AccuracyCheck::Header &header);
    // The check's id in its events: the tables of one check share it.
    QUuid checkId() const { return m_checkId; }

    // A check begun on this bench whose as-found table is finished and whose
    // as-left one is not, read back from the journal for its as-left table
    // (the command line's second run); why not: not found on this bench, the
    // as-left table done, another serial number, a write or a factory reset
    // recorded for the unit since.
    struct Found {
        std::optional<AccuracyCheck> check;
        QString problem;
    };
    Found findForAsLeft(const QUuid &id, const QString &serial);
    // Goes on with such a check, bound to the session's port and to the
    // configuration read now, which must be the check's; why not.
    std::optional<QString> resumeCheck(const AccuracyCheck &check, const QUuid &id,
                                       const Configuration &configuration);

    // The highest revision of the check's protocols issued (events of kind
    // protocol, ok), or nothing when none was.
    std::optional<int> issuedRevision(const QUuid &id, const QString &serial);

    // The port and the configuration are still those of the check.
    bool bound() const { return hasCheck() && m_stage != Stage::Unbound; }
    // Why not, once bindingBroken was emitted.
    QString bindingProblem() const { return m_bindingProblem; }

    // Starts the table of a phase afresh. Why not: no check, not bound, a
    // point under way. Points already in that table are recorded first
    // (aborted, details.restarted); so is the other phase's table left
    // unfinished.
    std::optional<QString> beginTable(AccuracyCheck::Phase phase);
    // Why beginTable() would refuse now, without beginning anything.
    std::optional<QString> beginRefusal(AccuracyCheck::Phase phase) const;
    // The reference of the point to measure next; none when no table is
    // begun or it is complete.
    std::optional<double> nextReference() const;

    // Measures the next point of the table begun last; the reason when it
    // cannot start (nothing is sent then).
    std::optional<QString> measureNext();
    // Readings under way, or the output reading awaited.
    bool measuring() const;
    bool awaitingOutput() const { return m_stage == Stage::AwaitingOutput; }
    // The output measured with the meter, after outputNeeded; none: the
    // engineer declined and the point stays open.
    void giveOutput(std::optional<double> measured);
    // Leaves the point under way (the program ends, the engineer stops):
    // no pointEnded; the try is recorded, aborted, with its readings so far.
    void abandon();
    // The try at the next point failed outside the runner (the reference or
    // the output hook): recorded as failed with the reason and the readings
    // taken; an output awaited is no longer. No pointEnded.
    void tryFailed(const QString &reason);

    // Before a protocol is issued: its revision, 0 until it has been
    // issued, the same while nothing changed since the last issue, one more
    // after a table was run again or finished ("Изм. 1").
    int prepareIssue();
    // The reason for the revision prepareIssue() gives, when it is a new
    // one; kept until that revision is issued.
    void setRevisionReason(const QString &reason) { m_revisionReason = reason.trimmed(); }
    // After prepareIssue(): why nothing is to be written: a new revision
    // without its reason, or a header without what the bench requires
    // now (a check begun before it did); or nothing.
    std::optional<QString> issueRefusal() const;
    // The table of a phase as its events and the JSON give it: the check's
    // id and the program's version with it.
    QJsonObject tableJson(AccuracyCheck::Phase phase) const;

    // Records the protocol just issued (event of kind protocol): its number
    // as printed, the check, the program's version, the format, and the file
    // (its absolute path and the SHA-256 of its bytes, read back) or the
    // printer (its name, or the file a print to file went to). failure: why
    // it was not written or printed; the event is failed then, and also
    // when the file cannot be read back: that reason is returned.
    std::optional<QString> recordIssued(ProtocolFormat format, const QString &fileOrPrinter,
                                        const std::optional<QString> &failure = std::nullopt);
    static QString formatKey(ProtocolFormat format); // "pdf", "csv", "print"

    // Reading interval and the like (tests use a short one).
    PointMeasurement &measurement() { return *m_measurement; }

signals:
    void stageChanged(CheckRunner::Stage stage);
    void pointStarted(int index, double reference);
    void readingTaken(int index, int sample, double degrees);
    // expected: what the output should be, in AccuracyCheck::outputUnit().
    void outputNeeded(int index, double expected);
    void pointEnded(const CheckRunner::PointEnd &end);
    // Every point of the table measured: the table as the records keep it,
    // already recorded there as an event of kind check.
    void tableFinished(AccuracyCheck::Phase phase, const QJsonObject &table);
    // The port changed, or another configuration was written to or read
    // from the transducer (or its factory settings restored), before the
    // check was finished ("После регулировки" complete): start a new check.
    void bindingBroken(const QString &reason);

private:
    // What is kept of a phase's table besides its points.
    enum class TableMark {
        Untouched, // no reading taken in it
        Begun,     // a reading was taken in it
        Left,      // begun, and its unfinished table recorded as left
    };

    void setStage(Stage stage);
    TableMark &mark(AccuracyCheck::Phase phase);
    TableMark mark(AccuracyCheck::Phase phase) const;
    QString portLabel() const;
    // A check's state from its start: bound, nothing issued.
    void bind(const QUuid &id);
    void breakBinding(const QString &reason);
    void onExchangeEnded(const ExchangeResult &result);
    void onReadings(const PointMeasurement::Outcome &outcome);
    void finishPoint(const AccuracyCheck::Point &point);
    RecordEvent checkEvent() const;
    void recordTable(AccuracyCheck::Phase phase, const QJsonObject &table);
    // A try at the next point that gave no result: outcome "unsettled",
    // "failed", "declined" or "abandoned".
    void recordTry(const QString &outcome, const QString &result, const QList<double> &readings,
                   const QString &reason, bool portLost = false);
    // The phase's table as it was left, once, when it has points and is not
    // complete.
    void recordLeft(AccuracyCheck::Phase phase, const QString &why);
    void recordRestarted(AccuracyCheck::Phase phase);
    QList<AccuracyCheck::Adjustment> adjustmentSinceAsFound();
    // What an issued protocol shows, to tell a revision from a copy.
    QString contentKey() const;
    // The same in parts (the header's groups of fields, each phase's
    // runs), each part's digest by its key: to say what a revision changed.
    QJsonObject contentParts() const;
    // The parts that differ, as the protocol names them, and their keys.
    static QStringList changedParts(const QJsonObject &before, const QJsonObject &now,
                                    QStringList *keys = nullptr);

    Session &m_session;
    PointMeasurement *m_measurement;
    AccuracyCheck m_check;
    Stage m_stage = Stage::NoCheck;
    QString m_bindingProblem;
    QString m_port;
    QList<double> m_pending; // readings of the point whose output is awaited
    std::optional<double> m_pendingColdJunction;
    QUuid m_checkId;
    QUuid m_benchId;               // of the bench whose number the check has
    std::array<TableMark, 2> m_marks{}; // as found, as left
    // The last protocol issued of the check: its revision and content;
    // none before the first issue.
    std::optional<int> m_issuedRevision;
    QString m_issuedContent;
    // Of that issue: what it said of itself, its parts, its event.
    AccuracyCheck::Issue m_issuedIssue;
    QJsonObject m_issuedParts;
    QUuid m_issuedEvent;
    QString m_issuedSha256;
    QStringList m_issuedChangedKeys;
    QString m_revisionReason;
};
