// The accuracy check run through a session over a scripted port: points
// measured in turn, a failed or unsettled point kept open and resumed, the
// output reading, the pace of the readings, and the check bound to its port
// and configuration.
#include "check/checkrunner.h"
#include "device/operations.h"
#include "fakeserialport.h"
#include "journal/benchnumbers.h"
#include "journal/recordevent.h"
#include "session/session.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A port whose device goes away right after the command it is told.
class LosingPort : public FakeSerialPort {
public:
    // The command is handed to the fake device and its byte count kept before the countdown is
    // looked at. The loss itself is put off to the event loop by a zero timer, so the caller still
    // gets n back from a normal write and learns of the loss only afterwards.
    qint64 write(const char *data, int count) override {
        const qint64 n = FakeSerialPort::write(data, count);
        // Pre-decrement makes loseAfter the ordinal of the fatal command: with 5 the writes count
        // 4, 3, 2, 1, 0 and the fifth one triggers the loss. From -1 the count only moves away
        // from zero, so a test that leaves the default keeps its device.
        if (--loseAfter == 0)
            QTimer::singleShot(0, this, [this] {
                // Closed first, then reported: a slot called directly by lost() already finds a
                // closed port, as after a real disconnection.
                close();
                emit lost(QStringLiteral("Устройство отключено"));
            });
        return n;
    }
    // Commands until the device goes, the last of them included. Set it before measuring starts,
    // since each write counts it down.
    int loseAfter = -1;
};

// The configuration the checks here are started for. Later exchanges are compared with it, so a
// test makes "another configuration" by changing one field of a fresh copy, and "the same" by
// calling this again.
Configuration unit() {
    Configuration c;
    c.rangeCode = 0; // TXA (K) -200 +1350
    c.workingMin = 0;
    // With 0 to 1000 as the working range and a 0 to 10 V output, 500 °C corresponds to 5.0 V; the
    // output tests rely on that figure.
    c.workingMax = 1000;
    return c;
}

// Frames a payload as the device does: "!", the text, a carriage return. An empty payload gives
// "!\r", the bare acknowledgement of a command that returns nothing.
QByteArray reply(const char *payload) {
    return QByteArray("!") + payload + '\r';
}

// A session on a scripted port with a check already started and its as-found table begun at point
// 0. Tests queue replies in port->replies, call measure(), and look at the runner's state or at
// the journal events gathered in recorded.
struct Bench {
    explicit Bench(bool output = false, QList<double> references = {0, 500, 1000}) {
        // The path is set before load(), so that the load takes the temporary directory's
        // settings. Tests append to this same file later to see what a running check does with a
        // change.
        session.setSettingsFileOverride(dir.filePath("vilan8.ini"));
        session.load();
        // Connected before startCheck(), so no event of the check can be missed. The list is
        // declared before the session and so outlives it and this connection.
        QObject::connect(&session.records(), &Records::recorded, &session,
                         [this](const RecordEvent &e) { recorded.append(e); });
        // Milliseconds, kept short so that a point of two readings ends quickly. The test of the
        // pace raises both intervals again for itself.
        session.engine().setInterval(5);
        runner.measurement().setInterval(10);
        AccuracyCheck::Method method;
        // Against 2 °C, a reading of 503 at 500 fails with an error of 3, and 500.5 passes with
        // 0.5. The tests choose their replies by this.
        method.tolerance = {2.0, AccuracyCheck::ToleranceUnit::Degrees};
        method.references = references;
        // Two readings make a point, which is why replies are queued in pairs throughout.
        method.samples = 2;
        method.outputCheck = output;
        AccuracyCheck::Header header;
        header.serialNumber = QStringLiteral("A-17");
        header.verifier = QStringLiteral("Петров");
        // The optional carries the reason of a refusal and is empty when the check has started.
        // The same convention holds for setHeader(), beginTable(), measureNext() and
        // resumeCheck(), so a plain QVERIFY on their result asserts a refusal and a negated one
        // asserts success.
        const auto refused = runner.startCheck(header, unit(), method);
        if (refused)
            qWarning("%s", qPrintable(*refused));
        runner.beginTable(AccuracyCheck::Phase::AsFound);
    }

    // Measures the next point and waits for its end.
    CheckRunner::PointEnd measure() {
        // The spy has to exist before measureNext(), or an end signalled from within that call
        // would go unseen.
        QSignalSpy ended(&runner, &CheckRunner::pointEnded);
        if (const auto refused = runner.measureNext()) {
            CheckRunner::PointEnd none;
            // The prefix is nine characters long; boundToPortAndConfiguration() cuts it off with
            // mid(9) to compare the bare reason, so the two must change together.
            none.message = QStringLiteral("refused: ") + *refused;
            return none;
        }
        // QSignalSpy::wait() returns true only for a signal that arrives while it waits. An end
        // already caught is therefore checked first, otherwise the call would sit out the five
        // seconds. A timeout gives a default PointEnd.
        if (ended.isEmpty() && !ended.wait(5000))
            return {};
        // The first emission's first argument: a spy is a list of argument lists.
        return ended.first().first().value<CheckRunner::PointEnd>();
    }

    // Runs one exchange of the session's own, outside the runner, and waits for the engine to
    // finish it. The operation is moved into the session. The QVERIFY macros leave only this
    // function when they fail; the calling test continues to its next line.
    void runExchange(std::unique_ptr<Operation> operation) {
        QSignalSpy ended(&session.engine(), &TransactionEngine::ended);
        QVERIFY(session.openPort());
        QVERIFY(session.begin(std::move(operation)));
        QVERIFY(ended.wait(5000));
    }

    // The events of a kind recorded, in their order.
    QList<RecordEvent> events(const QString &kind = RecordKind::Check) const {
        // Filters what the Records::recorded signal delivered, so the order is that of recording,
        // oldest first. The journal's own listing, used in
        // tablesAreRecordedWithTheProtocolNumber(), comes newest first.
        QList<RecordEvent> of;
        for (const RecordEvent &e : recorded)
            if (e.kind == kind)
                of.append(e);
        return of;
    }

    // Members are built in this order and destroyed in reverse: the runner goes before the session
    // it refers to, and the directory with the journal and settings goes last. Keep dir, recorded
    // and port above session, and session above runner.
    QTemporaryDir dir;
    QList<RecordEvent> recorded;
    // Kept as a plain pointer beside the session's, to script replies and to read back the
    // commands sent. Bench itself does not delete it.
    LosingPort *port = new LosingPort;
    Session session{Session::Role::CommandLine, port};
    CheckRunner runner{session};
};

} // namespace

// QTest calls the private slots by itself, and one ending in _data fills the table of rows its
// namesake is run with. Every test builds its own Bench or session with a fresh temporary
// directory, so journal, settings and protocol numbers never carry over from one to the next.
class TestCheckRunner : public QObject {
    Q_OBJECT
private slots:
    void failedPointIsResumed_data();
    void failedPointIsResumed();
    void unsettledPointStaysOpen();
    void outputReading();
    void oneReadingPerInterval_data();
    void oneReadingPerInterval();
    void boundToPortAndConfiguration_data();
    void boundToPortAndConfiguration();
    void tablesAreRecordedWithTheProtocolNumber();
    void checkIsFrozenAsItGoes();
    void issuesAfterAChangeAreRevisions();
    void issueRecordInTheEvent();
    void asLeftTableOfACheckFromTheJournal_data();
    void asLeftTableOfACheckFromTheJournal();
    void triesWithoutAResultAreRecorded_data();
    void triesWithoutAResultAreRecorded();
    void tablesLeftOrBegunAfreshAreRecorded();
    void protocolsIssuedAreRecorded_data();
    void protocolsIssuedAreRecorded();
    void laboratoryReportRefusals_data();
    void laboratoryReportRefusals();
    void adjustmentBetweenTheTables();
    void stageFollowsTheCheck_data();
    void stageFollowsTheCheck();
};

// Three ways for the fifth command to go wrong. The texts expected are the ones the operator sees,
// so each cause must stay distinguishable.
void TestCheckRunner::failedPointIsResumed_data() {
    QTest::addColumn<QByteArray>("third"); // the reply that fails the third point
    QTest::addColumn<bool>("lost");        // or the device goes away there
    QTest::addColumn<QString>("message");

    QTest::newRow("no reply") << QByteArray() << false << QString("Нет связи с прибором!");
    QTest::newRow("refused") << QByteArray("?\r") << false << QString("Прибор не понял команду!");
    // The reply is as empty as in the first row, but the text expected is the one LosingPort gives
    // with lost(). The loss has to be reported as such, not as a reply that never came.
    QTest::newRow("device lost") << QByteArray() << true << QString("Устройство отключено");
}

// Two good points, a third that fails in the row's way, then the same point again. It shows that a
// failure costs only the point it happened at.
void TestCheckRunner::failedPointIsResumed() {
    QFETCH(QByteArray, third);
    QFETCH(bool, lost);
    Bench bench;
    QSignalSpy finished(&bench.runner, &CheckRunner::tableFinished);
    // Two replies a point: 0.5 and 0.7 for the reference 0, then 500.2 and 500.4 for 500, whose
    // mean of 500.3 is checked below.
    for (const char *r : {"0.5", "0.7", "500.2", "500.4"})
        bench.port->replies.enqueue(reply(r));
    bench.port->replies.enqueue(third);
    // Two points take four commands, so the fifth is the first reading of the third point.
    if (lost)
        bench.port->loseAfter = 5;

    QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);
    QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);
    const CheckRunner::PointEnd failed = bench.measure();
    QCOMPARE(failed.kind, CheckRunner::PointEnd::Kind::Failed);
    // Indexes count from zero: 2 is the third reference, 1000.
    QCOMPARE(failed.index, 2);
    QTEST(failed.message, "message");
    QCOMPARE(failed.portLost, lost);
    QVERIFY(failed.shownByEngine);
    QVERIFY(!bench.session.busy()); // the line is free again

    // Points 1 and 2 are kept; the table goes on from the third.
    const AccuracyCheck &check = bench.runner.check();
    QCOMPARE(check.table(AccuracyCheck::Phase::AsFound)->points.size(), 2);
    QCOMPARE(check.table(AccuracyCheck::Phase::AsFound)->points.at(1).mean, 500.3);
    // The open point is still the one to be measured next, so a retry needs nothing but another
    // measureNext().
    QCOMPARE(bench.runner.nextReference(), std::optional<double>(1000));
    QVERIFY(finished.isEmpty());

    // Anything the failed try left in the queue is dropped, so that the next command is answered
    // with 1000.1.
    bench.port->replies.clear();
    bench.port->replies.enqueue(reply("1000.1"));
    bench.port->replies.enqueue(reply("1000.3"));
    // In the "device lost" row the port was closed by the loss. The test does not reopen it, so
    // starting the point has to.
    const CheckRunner::PointEnd resumed = bench.measure();
    QCOMPARE(resumed.kind, CheckRunner::PointEnd::Kind::Measured);
    QCOMPARE(resumed.index, 2);
    QCOMPARE(finished.size(), 1);
    // The second argument of tableFinished is the table as JSON. It holds all three points, those
    // measured before the failure included.
    const QJsonObject table = finished.first().at(1).toJsonObject();
    QCOMPARE(table.value("points").toArray().size(), 3);
    QCOMPARE(table.value("pass").toBool(), true);
    QCOMPARE(bench.runner.check().verdict(), std::optional<bool>(true));
    // "#0" alone, two a point: the cold junction is not asked.
    QVERIFY(!bench.port->commands().contains("#4"));
    // Seven readings: two for each of the first two points, one that failed, two for the resumed
    // point. A silent repeat of the failed command would make it eight.
    QCOMPARE(bench.port->commands().count("#0"), 2 + 2 + 1 + 2);
}

void TestCheckRunner::unsettledPointStaysOpen() {
    Bench bench;
    QSignalSpy readings(&bench.runner, &CheckRunner::readingTaken);
    // Tolerance 2 °C: a spread of 1.01 is too much.
    bench.port->replies.enqueue(reply("0.2"));
    // The spread is 1.21 - 0.2 = 1.01. The retry below with 0.2 and 1.2 has a spread of 1.0 and is
    // accepted, so the two tries enclose the limit from both sides.
    bench.port->replies.enqueue(reply("1.21"));
    const CheckRunner::PointEnd unsettled = bench.measure();
    QCOMPARE(unsettled.kind, CheckRunner::PointEnd::Kind::Unsettled);
    QCOMPARE(unsettled.message, QString("Показания не установились"));
    // An unsettled end still brings its readings, so that the operator can be shown how far apart
    // they were.
    QCOMPARE(unsettled.readings, QList<double>({0.2, 1.21}));
    QCOMPARE(readings.size(), 2);
    // The arguments are the point's index, the reading's index within the point and the value: the
    // second reading of the first point.
    QCOMPARE(readings.at(1), QVariantList({0, 1, 1.21}));
    QCOMPARE(bench.runner.check().nextPoint(), 0);

    bench.port->replies.enqueue(reply("0.2"));
    bench.port->replies.enqueue(reply("1.2"));
    const CheckRunner::PointEnd measured = bench.measure();
    QCOMPARE(measured.kind, CheckRunner::PointEnd::Kind::Measured);
    // The mean of 0.2 and 1.2 alone. Had the readings of the unsettled try been kept, 0.2 and 1.21
    // would have shifted it.
    QCOMPARE(measured.point.mean, 0.7);
    QCOMPARE(bench.runner.check().nextPoint(), 1);
}

// With the output check on, a point whose readings have settled is not finished: the runner emits
// outputNeeded and waits for giveOutput(). An empty answer ends the point as declined and leaves
// it open, a value completes it.
void TestCheckRunner::outputReading() {
    Bench bench(true, {500, 1000});
    QSignalSpy asked(&bench.runner, &CheckRunner::outputNeeded);
    // The answer is given from inside the signal, so the runner must already be awaiting it when
    // it emits. The connection lasts for one emission; if it stayed, the second try would be
    // declined by it before the 5.02 below was given.
    connect(
            &bench.runner, &CheckRunner::outputNeeded, this,
            [&](int, double) { bench.runner.giveOutput(std::nullopt); }, Qt::SingleShotConnection);
    bench.port->replies.enqueue(reply("500.5"));
    bench.port->replies.enqueue(reply("500.5"));
    QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Declined);
    QCOMPARE(asked.size(), 1);
    // The point's index and the voltage expected there: 500 of 0 to 1000 is half the scale, 5.0 of
    // 10 V.
    QCOMPARE(asked.first(), QVariantList({0, 5.0}));
    QCOMPARE(bench.runner.check().nextPoint(), 0);

    // The same point is asked again from the start, with two new readings before the output is
    // wanted.
    connect(
            &bench.runner, &CheckRunner::outputNeeded, this,
            [&](int, double) { bench.runner.giveOutput(5.02); }, Qt::SingleShotConnection);
    bench.port->replies.enqueue(reply("500.5"));
    bench.port->replies.enqueue(reply("500.5"));
    const CheckRunner::PointEnd measured = bench.measure();
    QCOMPARE(measured.kind, CheckRunner::PointEnd::Kind::Measured);
    QVERIFY(measured.point.output);
    QCOMPARE(measured.point.output->measured, 5.02);
    // The error is a percentage of the output's whole scale: (5.02 - 5.0) / 10 * 100 = 0.2. The
    // subtraction is not exact in binary, hence the margin instead of an equality.
    QVERIFY(qAbs(measured.point.output->errorPercent - 0.2) < 1e-9);
    QVERIFY(measured.point.pass);
    QVERIFY(!bench.runner.awaitingOutput());
}

// Both rows keep the measurement's interval at 200 ms and change only how long one exchange takes:
// far less than the interval, or all of it.
void TestCheckRunner::oneReadingPerInterval_data() {
    QTest::addColumn<int>("replyMs"); // how long the engine waits for each reply
    QTest::newRow("fast replies wait for the interval") << 5;
    QTest::newRow("paced replies take the interval themselves") << 200;
}

// The interval is meant from reading to reading, not as a pause added after each exchange. The
// test times the readings as they are signalled and judges the span between the first and the
// last.
void TestCheckRunner::oneReadingPerInterval() {
    QFETCH(int, replyMs);
    Bench bench(false, {0});
    bench.session.engine().setInterval(replyMs);
    bench.runner.measurement().setInterval(200);
    // Everything but the number of samples is taken over from the check Bench started. Starting
    // again replaces that check, so its table has to be begun anew as well.
    AccuracyCheck::Method method = bench.runner.check().method();
    method.samples = 4;
    QVERIFY(!bench.runner.startCheck(bench.runner.check().header(), unit(), method));
    bench.runner.beginTable(AccuracyCheck::Phase::AsFound);
    for (int i = 0; i < 4; ++i)
        bench.port->replies.enqueue(reply("0.1"));

    QElapsedTimer clock;
    QList<qint64> times;
    connect(&bench.runner, &CheckRunner::readingTaken, this,
            [&](int, int, double) { times.append(clock.elapsed()); });
    // Started before the first command, but only differences between the recorded times are used,
    // so the delay before the first reading does not matter.
    clock.start();
    QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);
    QCOMPARE(times.size(), 4);
    // Three intervals between the first and the last reading, neither
    // shorter (a fast exchange) nor doubled (a paced one).
    const qint64 span = times.last() - times.first();
    // Four readings span three intervals, nominally 600 ms. The window is 570 to 900 ms: 10 ms an
    // interval allowed for early timers, 100 ms for a busy machine. An interval added on top of a
    // 200 ms exchange would give about 1200 ms.
    QVERIFY2(span >= 3 * 190 && span < 3 * 300, qPrintable(QString::number(span)));
}

// The number selects the case in the switch of the test. Writing or reading counts by what the
// configuration is, not by the exchange having happened, hence the pairs with the same
// configuration.
void TestCheckRunner::boundToPortAndConfiguration_data() {
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("broken");
    QTest::newRow("port changed") << 0 << true;
    QTest::newRow("another configuration written") << 1 << true;
    QTest::newRow("the same configuration written") << 2 << false;
    QTest::newRow("another configuration read") << 3 << true;
    QTest::newRow("the same configuration read") << 4 << false;
    QTest::newRow("factory settings restored") << 5 << true;
}

// A point is measured, something happens to the port or the configuration, and the next point is
// tried. Where the binding breaks, the runner must signal it once, record the open table and
// refuse to go on; where it holds, nothing of this may be seen.
void TestCheckRunner::boundToPortAndConfiguration() {
    QFETCH(int, action);
    QFETCH(bool, broken);
    Bench bench;
    QSignalSpy brokenSpy(&bench.runner, &CheckRunner::bindingBroken);
    bench.port->replies.enqueue(reply("0.1"));
    bench.port->replies.enqueue(reply("0.1"));
    QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);

    // One field of difference is enough to make it another configuration.
    Configuration other = unit();
    other.workingMax = 900;
    // Seven replies answer the reading of a configuration. Only the sixth, the upper end of the
    // working range, is varied; the others agree with unit().
    auto readReplies = [&](const char *max) {
        for (const char *r : {"00", "0", "1", "0", "0", max, "0"})
            bench.port->replies.enqueue(reply(r));
    };
    switch (action) {
    case 0:
        bench.session.usePort(QStringLiteral("COM2"));
        break;
    case 1:
    case 2:
        // Writing is acknowledged command by command, seven in all, each with an empty "!" reply.
        for (int i = 0; i < 7; ++i)
            bench.port->replies.enqueue(reply(""));
        bench.runExchange(std::make_unique<WriteConfiguration>(action == 1 ? other : unit(),
                                                               QLatin1Char('.')));
        break;
    case 3:
    case 4:
        readReplies(action == 3 ? "900" : "1000");
        bench.runExchange(std::make_unique<ReadConfiguration>());
        break;
    case 5:
        // The reset is acknowledged first, and a second command is then answered with "00".
        bench.port->replies.enqueue(reply(""));
        bench.port->replies.enqueue(reply("00"));
        bench.runExchange(std::make_unique<FactoryReset>());
        break;
    }

    QCOMPARE(bench.runner.bound(), !broken);
    QCOMPARE(brokenSpy.size(), broken ? 1 : 0);
    // The table it can no longer finish is recorded as it was left.
    const QList<RecordEvent> checks = bench.events();
    // An unbroken table is still in progress at this point and has no event yet; a table is
    // recorded when it ends, not point by point.
    QCOMPARE(checks.size(), broken ? 1 : 0);
    if (broken) {
        QCOMPARE(checks.first().result, RecordResult::Aborted);
        QCOMPARE(checks.first().details.value("points").toArray().size(), 1);
        // The journal's message closes with the reason in brackets, word for word the one
        // bindingBroken carried to the listener.
        QVERIFY2(checks.first().message.endsWith("(" + brokenSpy.first().first().toString() + ")"),
                 qPrintable(checks.first().message));
    }
    // Two readings for the second reference, 500. Only an unbroken check gets to use them.
    bench.port->replies.clear();
    bench.port->replies.enqueue(reply("500"));
    bench.port->replies.enqueue(reply("500"));
    const CheckRunner::PointEnd next = bench.measure();
    if (broken) {
        // Nothing is measured for a unit or a set-up the check is not of.
        QVERIFY2(next.message.startsWith("refused: "), qPrintable(next.message));
        // The refusal repeats the reason given when the binding broke, so a user who missed the
        // signal still learns why.
        QCOMPARE(next.message.mid(9), brokenSpy.first().first().toString());
        // The first point is kept in the broken check: the next one is still 1, though it can no
        // longer be measured.
        QCOMPARE(bench.runner.check().nextPoint(), 1);
        // Beginning the other table is no way round the broken binding either; a refusal is
        // expected here.
        QVERIFY(bench.runner.beginTable(AccuracyCheck::Phase::AsLeft));
    } else {
        QCOMPARE(next.kind, CheckRunner::PointEnd::Kind::Measured);
    }
}

// Each finished table is an event of the unit's with its verdict; the
// protocol's number is the bench's, given when the check starts.
void TestCheckRunner::tablesAreRecordedWithTheProtocolNumber() {
    // Set up by hand instead of with Bench: the serial number has blanks around it, and one
    // reference with one sample lets a single reply finish a table.
    QTemporaryDir dir;
    auto *port = new FakeSerialPort;
    Session session(Session::Role::CommandLine, port);
    session.setSettingsFileOverride(dir.filePath("vilan8.ini"));
    session.load();
    session.engine().setInterval(5);
    CheckRunner runner(session);
    runner.measurement().setInterval(10);
    AccuracyCheck::Method method;
    method.tolerance = {2.0, AccuracyCheck::ToleranceUnit::Degrees};
    method.references = {500};
    method.samples = 1;
    AccuracyCheck::Header header;
    header.serialNumber = QStringLiteral(" 1234 ");
    header.verifier = QStringLiteral("Петров");

    // Runs a whole table: one reply is its only reading. It waits for tableFinished and not for
    // the point, because the journal's event belongs to the table.
    auto runTable = [&](AccuracyCheck::Phase phase, const char *reading) {
        QSignalSpy finished(&runner, &CheckRunner::tableFinished);
        QVERIFY(!runner.beginTable(phase));
        port->replies.enqueue(reply(reading));
        QVERIFY(!runner.measureNext());
        QVERIFY(finished.wait(5000));
    };
    // Reads the events back through the journal's own listing, so it proves what was stored and
    // not just what was signalled.
    auto checks = [&] {
        RecordFilter filter;
        filter.kind = RecordKind::Check;
        return session.records().listAll(filter).events;
    };

    QVERIFY(!runner.startCheck(header, unit(), method));
    // The blanks of " 1234 " are gone, and starting the check has also set the session's serial
    // number. The events are then filed under the trimmed form.
    QCOMPARE(session.serialNumber(), QString("1234"));
    // 503 is 3 °C off and fails, 500.5 is 0.5 °C off and passes. The two verdicts tell the events
    // apart below.
    runTable(AccuracyCheck::Phase::AsFound, "503");
    runTable(AccuracyCheck::Phase::AsLeft, "500.5");
    QList<RecordEvent> events = checks();
    QCOMPARE(events.size(), 2);
    const RecordEvent &left = events.first(); // newest first
    QCOMPARE(left.serial, QString("1234"));
    QCOMPARE(left.operatorName, accountName());
    QCOMPARE(left.verifier, QString("Петров"));
    QCOMPARE(left.programVersion, programVersion());
    QCOMPARE(left.result, RecordResult::Ok);
    QCOMPARE(left.message, QString("После регулировки: Годен"));
    QCOMPARE(left.details.value("phase").toString(), QString("left"));
    QCOMPARE(left.details.value("points").toArray().size(), 1);
    QCOMPARE(left.after.value("workingMax").toDouble(), 1000.0);
    QCOMPARE(events.last().result, RecordResult::Failed);
    QCOMPARE(events.last().message, QString("До регулировки: Не годен"));

    const QString number = runner.check().protocolNumber();
    // Six characters of the bench's code, a hyphen and a four-digit count, here 0001 because the
    // directory is new.
    QVERIFY2(QRegularExpression("^[2-9A-Z]{6}-0001$").match(number).hasMatch(), qPrintable(number));
    // Both tables belong to one check, so number and check id must be the same in the two events.
    for (const RecordEvent &e : events) {
        QCOMPARE(e.details.value("number").toString(), number);
        QCOMPARE(e.details.value("check").toString(),
                 runner.checkId().toString(QUuid::WithoutBraces));
        QCOMPARE(e.details.value("programVersion").toString(), programVersion());
        // ISODate keeps whole seconds, and a table this short can begin and end within one;
        // equality is therefore allowed.
        QVERIFY(QDateTime::fromString(e.details.value("started").toString(), Qt::ISODate) <=
                QDateTime::fromString(e.details.value("finished").toString(), Qt::ISODate));
    }

    // The next check is the next number, whatever the unit, also after the
    // journal file was put away and a new one started.
    header.serialNumber = QStringLiteral("99");
    QVERIFY(!runner.startCheck(header, unit(), method));
    // left(7) is the bench's code with its hyphen, so the comparison says that the code stays and
    // only the count moves.
    QCOMPARE(runner.check().protocolNumber(), number.left(7) + "0002");
    // With the journal gone there is nothing in it to count from, yet the number goes on to 0003:
    // the count is also kept in the bench's file beside the journal.
    QVERIFY(QFile::rename(session.records().localFile(), dir.filePath("old.sqlite")));
    session.load();
    QVERIFY(!runner.startCheck(header, unit(), method));
    QCOMPARE(runner.check().protocolNumber(), number.left(7) + "0003");

    // The bench file put back as it was before the first check: the
    // journal's table of 0003 keeps the count above it.
    runTable(AccuracyCheck::Phase::AsFound, "500");
    const QString benchFile = BenchNumbers::fileBeside(session.records().localFile());
    // Taken by value, before the file it comes from is emptied. The code and the id are written
    // back unchanged so that the journal's events still count as this bench's.
    const BenchNumbers::Bench was = *BenchNumbers(benchFile).bench();
    QFile file(benchFile);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file now says that no number was given. By itself that would lead to 0001 again; the
    // journal holds 0003, and the higher of the two decides, so the next is 0004.
    file.write(QString(R"({"format": "vilan8-bench", "code": "%1", "id": "%2", "last": 0})")
                       .arg(was.code, was.id.toString(QUuid::WithoutBraces))
                       .toUtf8());
    // Closed here so that the text is on the disk before startCheck() reads it.
    file.close();
    QVERIFY(!runner.startCheck(header, unit(), method));
    QCOMPARE(runner.check().protocolNumber(), number.left(7) + "0004");
}

// The header is fixed by the first reading; as found cannot follow as left;
// a table run again keeps the run before it.
void TestCheckRunner::checkIsFrozenAsItGoes() {
    // A single reference, so each measure() below finishes a whole table.
    Bench bench(false, {500});
    AccuracyCheck::Header header = bench.runner.check().header();
    header.verifier = QStringLiteral("Сидоров");
    QVERIFY(!bench.runner.setHeader(header)); // no reading yet
    QVERIFY(!bench.runner.check().headerFrozen());
    // 503 fails the table, which lets the later runs show whose verdict counts.
    bench.port->replies.enqueue(reply("503"));
    bench.port->replies.enqueue(reply("503"));
    QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);
    QVERIFY(bench.runner.check().headerFrozen());
    header.verifier = QStringLiteral("Иванов");
    // The refused call must leave the header untouched: the verifier is still the one set before
    // the first reading.
    QCOMPARE(bench.runner.setHeader(header), std::optional(CheckRunner::headerFrozenMessage()));
    QCOMPARE(bench.runner.check().header().verifier, QString("Сидоров"));
    // The bench naming another laboratory later changes nothing of the
    // check's header, nor refuses the header as it stands.
    {
        // The block closes the file, and with it writes the lines out, before the runner is asked
        // again.
        QFile ini(bench.dir.filePath("vilan8.ini"));
        QVERIFY(ini.open(QIODevice::Append));
        // The leading line break keeps the section's heading on a line of its own, however the
        // file ended.
        ini.write("\n[Lab]\nName=Другая\n");
    }
    header.verifier = QStringLiteral("Сидоров");
    // Setting the frozen header to what it already is counts as no change and is not refused,
    // although the settings file now names a laboratory.
    QCOMPARE(bench.runner.setHeader(header), std::nullopt);
    // The laboratory was taken when the check started, and the file named none then.
    QCOMPARE(bench.runner.check().header().laboratory, QString());

    // As found again: the failing run stays, with its times.
    const AccuracyCheck::Table first = *bench.runner.check().table(AccuracyCheck::Phase::AsFound);
    QVERIFY(!bench.runner.beginTable(AccuracyCheck::Phase::AsFound));
    bench.port->replies.enqueue(reply("500.5"));
    bench.port->replies.enqueue(reply("500.5"));
    QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);
    const QList<AccuracyCheck::Table> runs =
            bench.runner.check().runs(AccuracyCheck::Phase::AsFound);
    QCOMPARE(runs.size(), 2);
    // Runs are listed oldest first: the 503 of the failing run, then the 500.5 of the repeat.
    QCOMPARE(runs.first().points.first().mean, first.points.first().mean);
    QVERIFY(runs.first().started.isValid() && runs.first().finished.isValid());
    QVERIFY(runs.first().finished <= runs.last().started);
    // The repeat at 500.5 passes, so the check does, although the earlier run failed and is still
    // kept.
    QCOMPARE(bench.runner.check().verdict(), std::optional(true)); // the last run counts

    // As left begun and read: as found is closed for this check.
    QVERIFY(!bench.runner.beginTable(AccuracyCheck::Phase::AsLeft));
    // An as-left table without a reading does not close as found yet; one can still go back and
    // forth. The 500.2 read below is what makes the order final.
    QVERIFY(!bench.runner.beginTable(AccuracyCheck::Phase::AsFound)); // no reading yet
    QVERIFY(!bench.runner.beginTable(AccuracyCheck::Phase::AsLeft));
    bench.port->replies.enqueue(reply("500.2"));
    bench.port->replies.enqueue(reply("500.2"));
    QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);
    const auto refused = bench.runner.beginTable(AccuracyCheck::Phase::AsFound);
    QVERIFY(refused && refused->contains("После регулировки"));
    QVERIFY(bench.runner.check().complete(AccuracyCheck::Phase::AsLeft));
}

// The same content issued again is the same revision; a table run since
// makes the next one.
void TestCheckRunner::issuesAfterAChangeAreRevisions() {
    Bench bench(false, {500});
    // The same reading twice has no spread, so the point settles and, being the only one, finishes
    // the table.
    auto measure = [&](const char *reading) {
        bench.port->replies.enqueue(reply(reading));
        bench.port->replies.enqueue(reply(reading));
        QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);
    };
    // One issue as a caller performs it: prepareIssue() settles the revision the document will
    // bear, then recordIssued() puts the event into the journal. The order matters, since the
    // number must be known before the document is made.
    auto issue = [&] {
        const int revision = bench.runner.prepareIssue();
        bench.runner.recordIssued(CheckRunner::ProtocolFormat::Print, "Kyocera");
        const RecordEvent e = bench.events(RecordKind::Protocol).last();
        // QCOMPARE leaves its function with a bare return, which does not compile in a lambda that
        // returns an event. Wrapped in a lambda of its own, it does.
        [&] { QCOMPARE(e.details.value("revision").toInt(), revision); }();
        return e;
    };
    measure("503");
    const RecordEvent first = issue();
    QCOMPARE(bench.runner.check().revision(), 0);
    // Nothing was measured between the two issues, so the recorded content is equal and the
    // revision stays 0: a further copy, not a change.
    QCOMPARE(issue().details.value("content"), first.details.value("content"));
    QCOMPARE(bench.runner.check().revision(), 0);

    QVERIFY(!bench.runner.beginTable(AccuracyCheck::Phase::AsLeft));
    measure("500.2");
    // The as-left table now belongs to the protocol, its content differs from the first issue's,
    // and the number goes up to 1.
    const RecordEvent revised = issue();
    QCOMPARE(bench.runner.check().revision(), 1);
    QVERIFY(revised.details.value("content") != first.details.value("content"));
    QVERIFY2(revised.message.contains("Изм. 1"), qPrintable(revised.message));
    QCOMPARE(issue().details.value("revision").toInt(), 1);
    // A failed issue is not one.
    bench.runner.prepareIssue();
    // The text in the third argument marks the issue as failed. It leaves the count alone, so the
    // next table, 500.1 instead of 500.2, makes revision 2 and not 3.
    bench.runner.recordIssued(CheckRunner::ProtocolFormat::Print, "Kyocera",
                              QString("замята бумага"));
    QVERIFY(!bench.runner.beginTable(AccuracyCheck::Phase::AsLeft));
    measure("500.1");
    QCOMPARE(bench.runner.prepareIssue(), 2);
}

// The protocol event is the issue's record: who approved it, the check's
// own port (not the session's after it moved), the date; a revision asks
// for its reason, says what changed and names the issue it replaces; a copy
// of a revision is that revision, with its account.
void TestCheckRunner::issueRecordInTheEvent() {
    // The issues here follow one another in the order first, revision 1, copy of revision 1,
    // attempt at revision 2, and each part builds on what the one before recorded.
    Bench bench(false, {500});
    bench.port->replies.enqueue(reply("503"));
    bench.port->replies.enqueue(reply("503"));
    QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);
    // Copied now, because the session moves to another port further down and the events must go on
    // naming this one.
    const QString checkPort = bench.runner.check().port();
    QVERIFY(!checkPort.isEmpty());
    const QString pdf = bench.dir.filePath("p.pdf");
    // A complete issue as a file: prepare, make sure nothing stands against it, write the file,
    // record it. The same path is overwritten each time, so the earlier file's hash can later come
    // only from its event.
    auto issue = [&](const QByteArray &bytes) {
        bench.runner.prepareIssue();
        [&] { QVERIFY(!bench.runner.issueRefusal()); }();
        QFile file(pdf);
        [&] { QVERIFY(file.open(QIODevice::WriteOnly)); }();
        file.write(bytes);
        // Written out before recordIssued() reads the file back for its hash.
        file.close();
        [&] { QVERIFY(!bench.runner.recordIssued(CheckRunner::ProtocolFormat::Pdf, pdf)); }();
        return bench.events(RecordKind::Protocol).last();
    };
    bench.runner.setAuthorisation(AccuracyCheck::Authorisation{"Сидоров С. С.", "начальник"});
    const RecordEvent first = issue("first");
    QCOMPARE(first.details.value("authorised").toObject(),
             QJsonObject({{"name", "Сидоров С. С."}, {"role", "начальник"}}));
    QCOMPARE(first.port, checkPort);
    const QDateTime issued = QDateTime::fromString(first.details.value("issued").toString(),
                                                   Qt::ISODateWithMs);
    QVERIFY(issued.isValid() && qAbs(issued.secsTo(QDateTime::currentDateTime())) < 60);
    QVERIFY(!first.details.contains("supersedes"));
    QVERIFY(!first.details.contains("revisionReason"));

    // The as-left table and another approver: a revision, refused until it
    // has its reason.
    QVERIFY(!bench.runner.beginTable(AccuracyCheck::Phase::AsLeft));
    bench.port->replies.enqueue(reply("500.2"));
    bench.port->replies.enqueue(reply("500.2"));
    QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);
    // Two things now differ from the first issue, the approver and the as-left table. Both must
    // turn up in the list of changes below.
    bench.runner.setAuthorisation(AccuracyCheck::Authorisation{"Орлов О. О.", "директор"});
    // The revision is numbered even while its issue is refused; the refusal concerns the missing
    // reason, not the count.
    QCOMPARE(bench.runner.prepareIssue(), 1);
    const auto refused = bench.runner.issueRefusal();
    QVERIFY(refused && refused->contains("укажите причину изменения"));
    // The blanks at both ends are dropped before the reason is recorded.
    bench.runner.setRevisionReason("  сменился руководитель ");
    // Giving the reason is not itself a change of content: the revision is still 1, as it is when
    // issue() prepares it once more.
    QCOMPARE(bench.runner.prepareIssue(), 1);
    const RecordEvent revised = issue("second");
    QCOMPARE(revised.details.value("revision").toInt(), 1);
    QCOMPARE(revised.details.value("revisionReason").toString(), QString("сменился руководитель"));
    QCOMPARE(revised.details.value("changed").toArray(), QJsonArray({"authorised", "left"}));
    const QJsonObject replaced = revised.details.value("supersedes").toObject();
    QCOMPARE(replaced.value("revision").toInt(), 0);
    // The replaced issue is identified by its event and by the hash of its file, so the two
    // documents can be matched from the journal alone.
    QCOMPARE(replaced.value("event").toString(), first.id.toString(QUuid::WithoutBraces));
    QCOMPARE(replaced.value("sha256").toString(), first.details.value("sha256").toString());
    const AccuracyCheck &check = bench.runner.check();
    QCOMPARE(check.revisionText(),
             QString("Изм. 1 от %1: заменяет № %2, Изм. 0; причина: сменился руководитель; "
                     "изменено: утвердивший, таблица «После регулировки»")
                     .arg(QDate::currentDate().toString("dd.MM.yyyy"), check.protocolNumber()));

    // The main window moves to another port: a copy of Изм. 1 names the
    // check's, needs no reason of its own and keeps the revision's account.
    bench.session.usePort(QStringLiteral("COM9"));
    const RecordEvent copy = issue("second");
    QCOMPARE(copy.port, checkPort);
    QCOMPARE(copy.details.value("revision").toInt(), 1);
    QCOMPARE(copy.details.value("revisionReason"), revised.details.value("revisionReason"));
    QCOMPARE(copy.details.value("issued"), revised.details.value("issued"));
    QCOMPARE(copy.details.value("changed"), revised.details.value("changed"));
    // A copy of revision 1 still replaces revision 0; it does not replace the earlier copy of
    // itself.
    QCOMPARE(copy.details.value("supersedes").toObject().value("revision").toInt(), 0);
    // The next revision asks for a reason of its own.
    bench.runner.setAuthorisation(AccuracyCheck::Authorisation{"Орлов О. О.", "заместитель"});
    // Only the approver's role has changed, which is enough for revision 2. The reason given for
    // revision 1 is not reused, so the issue is refused again.
    QCOMPARE(bench.runner.prepareIssue(), 2);
    QVERIFY(bench.runner.issueRefusal());

    // The bench requires the laboratory since the check began: the check's
    // own has none, whatever the file names now.
    bench.runner.setRevisionReason("утвердил заместитель");
    {
        QFile ini(bench.dir.filePath("vilan8.ini"));
        QVERIFY(ini.open(QIODevice::Append));
        ini.write("\n[Check]\nRequire=laboratory\n[Lab]\nName=ЛИТ «Вилан»\n");
    }
    bench.runner.prepareIssue();
    const auto unnamed = bench.runner.issueRefusal();
    QVERIFY(unnamed && unnamed->endsWith("([Check] Require): лаборатория"));
}

// What happened between the as-found table and the second run that wants to add the as-left one.
// Nothing is the one case in which the check may go on.
enum class Since {
    Nothing,
    Written,
    Reset,
    AsLeftDone,
    OtherSerial,
    OtherBench,
    Unknown
};
// Lets the enumeration travel through QTest's data table, which stores its cells as QVariant. The
// macro has to stand at global scope, so the enum is declared outside the unnamed namespace.
Q_DECLARE_METATYPE(Since)

void TestCheckRunner::asLeftTableOfACheckFromTheJournal_data() {
    QTest::addColumn<Since>("since");
    QTest::addColumn<QString>("problem"); // empty: it goes on

    QTest::newRow("as found only") << Since::Nothing << QString();
    QTest::newRow("written since") << Since::Written << "записывалась конфигурация";
    QTest::newRow("reset since") << Since::Reset << "возвращались заводские настройки";
    QTest::newRow("as left done") << Since::AsLeftDone << "уже сделана";
    QTest::newRow("another unit") << Since::OtherSerial << "с заводским номером A-17, а не B-2";
    QTest::newRow("another bench") << Since::OtherBench << "не на этом стенде";
    QTest::newRow("not in the journal") << Since::Unknown << "нет в журнале";
}

// The command line's second run: the check read back from its events, with
// the same figures, its number, and the next issue a revision.
void TestCheckRunner::asLeftTableOfACheckFromTheJournal() {
    // One runner measures and issues the as-found table, the row's event takes place, and a second
    // runner looks the check up by id and serial number. A refusal has to name its cause;
    // otherwise the check is resumed and finished.
    QFETCH(Since, since);
    QFETCH(QString, problem);
    Bench bench(false, {500});
    bench.port->replies.enqueue(reply("503"));
    // The mean of 503 and 503.5 is 503.25, 3.25 °C off: a failing point, so the read-back has a
    // verdict of "not fit" to preserve.
    bench.port->replies.enqueue(reply("503.5"));
    QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);
    bench.runner.prepareIssue();
    bench.runner.recordIssued(CheckRunner::ProtocolFormat::Print, "Kyocera");
    const AccuracyCheck first = bench.runner.check();
    QUuid id = bench.runner.checkId();
    QString serial = QStringLiteral("A-17");

    // An event of the same unit, prepared for every row but recorded only in the rows "written
    // since" and "reset since", where it shows that the unit was changed after the as-found table.
    RecordEvent e = bench.session.newEvent(RecordKind::Write);
    e.serial = serial;
    switch (since) {
    case Since::Written:
        bench.session.records().record(e);
        break;
    case Since::Reset:
        e.kind = RecordKind::Reset;
        bench.session.records().record(e);
        break;
    case Since::AsLeftDone:
        QVERIFY(!bench.runner.beginTable(AccuracyCheck::Phase::AsLeft));
        bench.port->replies.enqueue(reply("500"));
        bench.port->replies.enqueue(reply("500"));
        QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);
        break;
    case Since::OtherSerial:
        // Only the number asked for is changed; the journal still has the check under A-17.
        serial = QStringLiteral("B-2");
        break;
    case Since::OtherBench: {
        QFile bench2(BenchNumbers::fileBeside(bench.session.records().localFile()));
        QVERIFY(bench2.remove()); // a new code: as another bench's
        break;
    }
    case Since::Unknown:
        id = QUuid::createUuid();
        break;
    case Since::Nothing:
        break;
    }

    // Starts without a check, as a new run of the program would. It shares nothing with the first
    // runner but the session and its journal.
    CheckRunner later(bench.session);
    // Found carries either the check or the problem that rules it out; the rows with a problem end
    // here.
    const CheckRunner::Found found = later.findForAsLeft(id, serial);
    if (!problem.isEmpty()) {
        QVERIFY(!found.check);
        QVERIFY2(found.problem.contains(problem), qPrintable(found.problem));
        return;
    }
    QVERIFY2(found.check, qPrintable(found.problem));
    QCOMPARE(found.check->protocolNumber(), first.protocolNumber());
    QCOMPARE(found.check->header(), first.header());
    const auto &table = found.check->table(AccuracyCheck::Phase::AsFound);
    QVERIFY(table);
    QCOMPARE(table->points.first().mean,
             first.table(AccuracyCheck::Phase::AsFound)->points.first().mean);
    // The point comes back with its failing verdict.
    QCOMPARE(table->points.first().pass, false);

    Configuration other = unit();
    other.workingMax = 900;
    // The unit's configuration must be the one of the as-found table. The refusal names the field
    // that differs, and the runner can still resume with the right configuration afterwards.
    QVERIFY(later.resumeCheck(*found.check, id, other)->contains("workingMax"));
    QVERIFY(!later.resumeCheck(*found.check, id, unit()));
    // The check keeps its id, so the events of both runs belong together in the journal.
    QCOMPARE(later.checkId(), id);
    QVERIFY(later.check().headerFrozen());
    QVERIFY(!later.beginTable(AccuracyCheck::Phase::AsLeft));
    // Issued once as found: the same until the as-left table has a point.
    QCOMPARE(later.prepareIssue(), 0);
    // This runner has a measurement of its own, which the interval set in Bench does not reach.
    later.measurement().setInterval(10);
    // Waited for by hand, because Bench::measure() drives the first runner.
    QSignalSpy ended(&later, &CheckRunner::pointEnded);
    bench.port->replies.enqueue(reply("500"));
    bench.port->replies.enqueue(reply("500"));
    QVERIFY(!later.measureNext());
    QVERIFY(ended.wait(5000));
    // 500 passes as left, and this table's verdict stands for the check although the as-found one
    // failed.
    QCOMPARE(later.check().verdict(), std::optional(true));
    QCOMPARE(later.prepareIssue(), 1);
    const auto refused = later.beginTable(AccuracyCheck::Phase::AsFound);
    QVERIFY(refused && refused->contains("После регулировки"));
}

Q_DECLARE_METATYPE(CheckRunner::ProtocolFormat)

enum class Try {
    // How a row brings its point to an end without a result. Measure leaves it to the scripted
    // replies; the others act through the runner's calls, as a user or a failed outside command
    // would.
    Measure,
    DeclineOutput,
    OutputOffScale,
    OutputHookFails,
    ReferenceHookFails,
    Abandon
};
Q_DECLARE_METATYPE(Try)

void TestCheckRunner::triesWithoutAResultAreRecorded_data() {
    QTest::addColumn<Try>("how");
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<int>("loseAfter");
    QTest::addColumn<QList<double>>("readings"); // those recorded
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("reason");

    // Two equal readings at the reference 500: the point settles, and whatever goes wrong after
    // that concerns the output.
    const QByteArrayList settled{reply("500.5"), reply("500.5")};
    QTest::newRow("unsettled") << Try::Measure << QByteArrayList{reply("0.2"), reply("1.21")} << -1
                               << QList<double>{0.2, 1.21} << "unsettled" << RecordResult::Failed
                               << "Показания не установились";
    // The second command finds no reply in the queue. The 0.5 already read must appear in the
    // event all the same.
    QTest::newRow("no reply at the second reading")
            << Try::Measure << QByteArrayList{reply("0.5")} << -1 << QList<double>{0.5} << "failed"
            << RecordResult::Failed << "Нет связи с прибором!";
    // The device goes at the second command, so one reading has been taken, as in the row above;
    // only the cause recorded differs.
    QTest::newRow("device lost") << Try::Measure << QByteArrayList{reply("0.5")} << 2
                                 << QList<double>{0.5} << "failed" << RecordResult::Failed
                                 << "Устройство отключено";
    // The sensor's range is 1550 °C wide and a tenth of it, 155 °C, is allowed beyond each end, so
    // readings from -355 to 1505 °C are still taken as temperatures. Each row puts its own figure
    // in place of %1.
    const QString notATemperature = "показание %1 °C - не температура: оно вне диапазона "
                                    "датчика (-200.0 ... 1350.0 °C) больше чем на 10 % его ширины";
    // A number this large would print as hundreds of digits, so the message says only that it is
    // above 10000000. The event keeps the value itself, and both readings are in it.
    QTest::newRow("a reply of !1e305 is no temperature")
            << Try::Measure << QByteArrayList{reply("1e305"), reply("0.5")} << -1
            << QList<double>{1e305, 0.5} << "failed" << RecordResult::Failed
            << notATemperature.arg("больше 10000000");
    // -355.1 lies just past the limit of -200 - 155 = -355, and -355.0 exactly on it. They are 0.1
    // apart, so the point is not refused for being unsettled, and the message names the first.
    QTest::newRow("a reading just outside the sensor's range by a tenth")
            << Try::Measure << QByteArrayList{reply("-355.1"), reply("-355.0")} << -1
            << QList<double>{-355.1, -355.0} << "failed" << RecordResult::Failed
            << notATemperature.arg("-355.100");
    QTest::newRow("output declined")
            << Try::DeclineOutput << settled << -1 << QList<double>{500.5, 500.5} << "declined"
            << RecordResult::Failed << "показание выхода не получено";
    // One more scale's width is allowed beyond 0 to 10 V, up to 20 V, and 25 V is past that. It is
    // treated as a slip in the entry and not as a large error of the unit.
    QTest::newRow("an output reading off the scale")
            << Try::OutputOffScale << settled << -1 << QList<double>{500.5, 500.5} << "failed"
            << RecordResult::Failed
            << "показание выхода 25.0000 В - не показание: оно вне шкалы 0 ... 10 В больше чем "
               "на всю шкалу";
    QTest::newRow("output hook failed")
            << Try::OutputHookFails << settled << -1 << QList<double>{500.5, 500.5} << "failed"
            << RecordResult::Failed << "команда sh завершилась с кодом 3";
    // The reference could not be set, so no command was sent and the event has an empty list of
    // readings.
    QTest::newRow("reference hook failed")
            << Try::ReferenceHookFails << QByteArrayList() << -1 << QList<double>() << "failed"
            << RecordResult::Failed << "команда sh завершилась с кодом 3";
    QTest::newRow("left under way")
            << Try::Abandon << QByteArrayList{reply("0.5")} << -1 << QList<double>{0.5}
            << "abandoned" << RecordResult::Aborted << "измерение прервано";
}

// Every try at a point that gave no result is an event of the check's, once,
// with what was read at it; the point stays open and the check is not
// counted for the protocol's sequence by it.
void TestCheckRunner::triesWithoutAResultAreRecorded() {
    QFETCH(Try, how);
    QFETCH(QByteArrayList, replies);
    QFETCH(int, loseAfter);
    QFETCH(QString, reason);
    // The output rows use 500 as the first reference to match the settled readings of 500.5. The
    // second reference in either list keeps the table from being finished.
    const bool output =
            how == Try::DeclineOutput || how == Try::OutputOffScale || how == Try::OutputHookFails;
    const QList<double> references = output ? QList<double>{500, 1000} : QList<double>{0, 500};
    Bench bench(output, references);
    for (const QByteArray &r : replies)
        bench.port->replies.enqueue(r);
    bench.port->loseAfter = loseAfter;

    switch (how) {
    case Try::Measure:
        // Several outcomes share this case; which of them it was is checked in the event.
        QVERIFY(bench.measure().kind != CheckRunner::PointEnd::Kind::Measured);
        break;
    case Try::DeclineOutput:
        connect(
                &bench.runner, &CheckRunner::outputNeeded, this,
                [&](int, double) { bench.runner.giveOutput(std::nullopt); },
                Qt::SingleShotConnection);
        QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Declined);
        break;
    case Try::OutputOffScale: {
        connect(
                &bench.runner, &CheckRunner::outputNeeded, this,
                [&](int, double) { bench.runner.giveOutput(25.0); }, Qt::SingleShotConnection);
        // The caller gets the same words that go into the journal.
        const CheckRunner::PointEnd end = bench.measure();
        QCOMPARE(end.kind, CheckRunner::PointEnd::Kind::Failed);
        QCOMPARE(end.message, reason);
        break;
    }
    case Try::OutputHookFails: {
        QSignalSpy asked(&bench.runner, &CheckRunner::outputNeeded);
        // Nobody answers outputNeeded here, so the runner stays waiting for the output until
        // tryFailed() ends the point with the caller's reason.
        QVERIFY(!bench.runner.measureNext());
        QVERIFY(asked.wait(5000));
        bench.runner.tryFailed(reason);
        QVERIFY(!bench.runner.awaitingOutput());
        break;
    }
    case Try::ReferenceHookFails:
        // Called with no point under way: the try is then recorded for the point that would have
        // been next.
        bench.runner.tryFailed(reason);
        break;
    case Try::Abandon: {
        QSignalSpy read(&bench.runner, &CheckRunner::readingTaken);
        QVERIFY(!bench.runner.measureNext());
        // Waits for the first reading so that the point is abandoned between its two readings,
        // with one of them to record.
        QVERIFY(read.wait(5000));
        bench.runner.abandon();
        break;
    }
    }

    const QList<RecordEvent> events = bench.events();
    // One event a try: the engine's failure, the end of the point and the call made here must not
    // each record it.
    QCOMPARE(events.size(), 1);
    const RecordEvent &e = events.first();
    QTEST(e.result, "result");
    // The message counts points from 1 for the reader, while the details below keep the index 0.
    QCOMPARE(e.message, "До регулировки, точка 1: " + reason);
    QCOMPARE(e.serial, QString("A-17"));
    QCOMPARE(e.verifier, QString("Петров"));
    QCOMPARE(e.operatorName, accountName());
    QCOMPARE(e.details.value("check").toString(),
             bench.runner.checkId().toString(QUuid::WithoutBraces));
    QCOMPARE(e.details.value("phase").toString(), QString("found"));
    QCOMPARE(e.details.value("index").toInt(), 0);
    QCOMPARE(e.details.value("reference").toDouble(), references.first());
    QTEST(e.details.value("outcome").toString(), "outcome");
    QList<double> readings;
    for (const QJsonValue &r : e.details.value("readings").toArray())
        readings.append(r.toDouble());
    QTEST(readings, "readings");
    // True in the "device lost" row alone. The row's own value is used, as the port's copy has
    // been counted down by now.
    QCOMPARE(e.details.value("portLost").toBool(), loseAfter > 0);

    QCOMPARE(bench.runner.check().nextPoint(), 0);
    // The runner is idle again after every kind of end, so the point can be tried anew.
    QVERIFY(!bench.runner.measuring());
}

// A table left unfinished or begun afresh over points is recorded as it
// was, once; a finished one begun afresh says its verdict no longer stands.
void TestCheckRunner::tablesLeftOrBegunAfreshAreRecorded() {
    using Phase = AccuracyCheck::Phase;
    // Three references, so that a table can be left with points missing. The count of events is
    // followed through the whole test: 1, 2, 2, 3, 4, 5.
    Bench bench;
    // Queues each reading twice, for the two samples of a point, and measures one point for each
    // entry.
    auto measure = [&](const QList<const char *> &readings) {
        for (const char *r : readings) {
            bench.port->replies.enqueue(reply(r));
            bench.port->replies.enqueue(reply(r));
            QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);
        }
    };
    auto last = [&] { return bench.events().last(); };
    // Kept from the start, because it is compared again after clear() has dropped the check.
    const QString id = bench.runner.checkId().toString(QUuid::WithoutBraces);

    measure({"0.1"});
    // Beginning the same table again over one measured point records that point first, so a
    // restart leaves a trace.
    QVERIFY(!bench.runner.beginTable(Phase::AsFound));
    QCOMPARE(bench.events().size(), 1);
    QCOMPARE(last().result, RecordResult::Aborted);
    QCOMPARE(last().details.value("restarted").toBool(), true);
    QCOMPARE(last().details.value("check").toString(), id);
    QCOMPARE(last().details.value("phase").toString(), QString("found"));
    QCOMPARE(last().details.value("points").toArray().size(), 1);
    QCOMPARE(last().message, QString("До регулировки: начата заново, измерено было точек 1 из 3"));

    measure({"0.1"});
    QVERIFY(!bench.runner.beginTable(Phase::AsLeft));
    QCOMPARE(bench.events().size(), 2);
    QCOMPARE(last().result, RecordResult::Aborted);
    // Moving on to the other table is not a restart, and the message tells the two apart as well.
    QVERIFY(!last().details.contains("restarted"));
    QCOMPARE(last().details.value("points").toArray().size(), 1);
    QCOMPARE(last().message, QString("До регулировки: не закончена, измерено точек 1 из 3 "
                                     "(начата таблица «После регулировки»)"));
    // Already recorded as left; the empty table "После регулировки" holds nothing.
    QVERIFY(!bench.runner.beginTable(Phase::AsFound));
    QCOMPARE(bench.events().size(), 2);

    measure({"0.1", "500.1", "1000.1"});
    QCOMPARE(bench.events().size(), 3);
    QCOMPARE(last().result, RecordResult::Ok);
    // The table was complete and had its own event with the verdict. The second event carries the
    // same three points and the pass, and withdraws that verdict.
    QVERIFY(!bench.runner.beginTable(Phase::AsFound));
    QCOMPARE(bench.events().size(), 4);
    QCOMPARE(last().details.value("restarted").toBool(), true);
    QCOMPARE(last().details.value("points").toArray().size(), 3);
    QCOMPARE(last().details.value("pass").toBool(), true);
    QCOMPARE(last().message,
             QString("До регулировки: начата заново, прежнее заключение «Годен» отменено"));

    measure({"0.1"});
    bench.runner.clear();
    // The second clear() finds no check and records nothing: the count goes up by one, from 4 to
    // 5.
    bench.runner.clear();
    QCOMPARE(bench.events().size(), 5);
    QCOMPARE(last().result, RecordResult::Aborted);
    QCOMPARE(last().details.value("check").toString(), id);
    QVERIFY(last().message.endsWith("(Начата новая проверка)"));
}

// Null bytes stand for a file that is not there. With a failure text the caller knows that
// already; without one, the runner finds it out on reading back.
void TestCheckRunner::protocolsIssuedAreRecorded_data() {
    QTest::addColumn<CheckRunner::ProtocolFormat>("format");
    QTest::addColumn<QByteArray>("bytes"); // what is in the file; null: no file
    QTest::addColumn<QString>("failure");  // given by the caller
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("message"); // a part of it

    QTest::newRow("pdf") << CheckRunner::ProtocolFormat::Pdf << QByteArray("%PDF-1.4\n%%EOF\n")
                         << QString() << RecordResult::Ok << "";
    QTest::newRow("csv") << CheckRunner::ProtocolFormat::Csv << QByteArray("a,b\r\n1,2\r\n")
                         << QString() << RecordResult::Ok << "";
    QTest::newRow("printed") << CheckRunner::ProtocolFormat::Print << QByteArray() << QString()
                             << RecordResult::Ok << "";
    QTest::newRow("not written") << CheckRunner::ProtocolFormat::Pdf << QByteArray()
                                 << "Нет места на устройстве" << RecordResult::Failed
                                 << " не записан: Нет места на устройстве";
    // The caller reports success, but there is no file to hash. The event is marked failed for it,
    // as the file cannot be vouched for.
    QTest::newRow("gone before it was read back")
            << CheckRunner::ProtocolFormat::Csv << QByteArray() << QString() << RecordResult::Failed
            << " записан, но не прочитан обратно: ";
}

// A protocol issued is an event with the hash of the file as it is on the
// disk, by which the file can be told genuine later.
void TestCheckRunner::protocolsIssuedAreRecorded() {
    QFETCH(CheckRunner::ProtocolFormat, format);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, failure);
    QFETCH(QString, message);
    Bench bench(false, {500});
    bench.port->replies.enqueue(reply("500.1"));
    bench.port->replies.enqueue(reply("500.1"));
    QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);

    const bool printed = format == CheckRunner::ProtocolFormat::Print;
    // For a print the second argument of recordIssued() is the printer's name and not a path.
    const QString path = printed ? QString("Kyocera FS-1040") : bench.dir.filePath("protocol");
    // Null and not merely empty is what means "no file". The block also closes the file, so its
    // bytes are on the disk when the hash is taken.
    if (!bytes.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const auto problem = bench.runner.recordIssued(
            format, path, failure.isEmpty() ? std::nullopt : std::optional(failure));
    // Only a file that cannot be read back is the caller's to say.
    QCOMPARE(problem.has_value(), bytes.isNull() && !printed && failure.isEmpty());

    const QList<RecordEvent> events = bench.events(RecordKind::Protocol);
    QCOMPARE(events.size(), 1);
    const RecordEvent &e = events.first();
    QTEST(e.result, "result");
    QVERIFY2(e.message.contains(message), qPrintable(e.message));
    QCOMPARE(e.serial, QString("A-17"));
    QCOMPARE(e.verifier, QString("Петров"));
    QCOMPARE(e.operatorName, accountName());
    // The first check of a new bench, so its count is 1.
    QVERIFY(e.details.value("number").toString().endsWith("-0001"));
    QCOMPARE(e.details.value("number").toString(), bench.runner.check().protocolNumber());
    QCOMPARE(e.details.value("check").toString(),
             bench.runner.checkId().toString(QUuid::WithoutBraces));
    QCOMPARE(e.details.value("version").toString(), programVersion());
    QCOMPARE(e.details.value("format").toString(), CheckRunner::formatKey(format));
    if (printed) {
        QCOMPARE(e.details.value("printer").toString(), path);
        QVERIFY(!e.details.contains("file"));
    } else {
        // The file as the system names it (backslashes on Windows).
        QCOMPARE(e.details.value("file").toString(), QDir::toNativeSeparators(path));
        QVERIFY(!e.details.contains("printer"));
    }
    if (bytes.isNull() || printed) {
        QVERIFY(!e.details.contains("sha256"));
    } else {
        // The hash is worked out here from the row's own bytes, independently of the file the
        // runner read.
        QCOMPARE(e.details.value("sha256").toString(),
                 QString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }
}

// Each row changes one condition of an otherwise acceptable start. The refusal is matched in part,
// by the words that name the offending item.
void TestCheckRunner::laboratoryReportRefusals_data() {
    QTest::addColumn<QString>("settings"); // lines of [Check]
    QTest::addColumn<std::optional<double>>("ambient");
    QTest::addColumn<std::optional<double>>("humidity");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("validDays"); // the standard's date from today; 9999: none
    QTest::addColumn<bool>("retired");
    QTest::addColumn<QString>("refusal"); // empty: starts

    const std::optional<double> none;
    // A standard valid until today is still accepted; the row of -1 below shows it refused a day
    // later.
    QTest::newRow("inside the limits")
            << "" << std::optional(20.0) << std::optional(50.0) << "" << 0 << false << "";
    // 28 °C is above the 25 °C in force when the settings name no limit. The next two rows accept
    // the same temperature, once for a reason given and once because the bench allows up to 30 °C.
    QTest::newRow("warm, no reason") << "" << std::optional(28.0) << none << "" << 9999 << false
                                     << "температура воздуха 28 °C вне 15…25 °C";
    QTest::newRow("warm, with a reason")
            << "" << std::optional(28.0) << none << "цех не отапливается" << 9999 << false << "";
    QTest::newRow("warm within the bench's limits")
            << "AmbientMax=30" << std::optional(28.0) << none << "" << 9999 << false << "";
    QTest::newRow("dry, no reason") << "" << none << std::optional(20.0) << "" << 9999 << false
                                    << "влажность 20 % вне 30…80 %";
    // A reason excuses humidity outside the limits, but 120 % is no humidity at all and is refused
    // in spite of it.
    QTest::newRow("no humidity") << "" << none << std::optional(120.0) << "причина" << 9999 << false
                                 << "Влажность: не число от 0 до 100 %";
    QTest::newRow("standard past its date")
            << "" << none << none << "" << -1 << false << "Срок действия эталона «КТ-500» № 12 истёк";
    // Refused for being retired although its date is 30 days ahead.
    QTest::newRow("standard retired") << "" << none << none << "" << 30 << true << "списан";
    // The items a bench requires: the laboratory is the file's.
    QTest::newRow("required, given") << "Require=laboratory" << none << none << "" << 9999
                                     << false << "";
    // Blanks around the commas do not matter. The missing items are listed in the program's own
    // order and not the file's, and the laboratory is not among them since the [Lab] section
    // supplies it.
    QTest::newRow("required, missing")
            << "Require=laboratory, received,place ,customer" << none << none << "" << 9999 << false
            << "([Check] Require): заказчик, дата получения, место проведения работ";
    // A misspelt item is refused, so that a requirement cannot be dropped unnoticed by a slip in
    // the file.
    QTest::newRow("required, unknown")
            << "Require=customer,lab" << none << none << "" << 9999 << false
            << "[Check] Require: «lab» - неизвестное поле";
}

// Conditions outside the bench's limits need a reason; a standard past its
// date or retired is refused; the laboratory comes from the settings file.
void TestCheckRunner::laboratoryReportRefusals() {
    QFETCH(QString, settings);
    QFETCH(std::optional<double>, ambient);
    QFETCH(std::optional<double>, humidity);
    QFETCH(QString, reason);
    QFETCH(int, validDays);
    QFETCH(bool, retired);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    const QString ini = dir.filePath("vilan8.ini");
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The row's lines go under [Check], ahead of [Lab]. The file is complete and closed before
        // the session loads it.
        file.write(QStringLiteral("[Check]\n%1\n[Lab]\nName=ЛИТ «Вилан»\nAddress=Тверь\n")
                           .arg(settings)
                           .toUtf8());
    }
    Session session{Session::Role::CommandLine, new FakeSerialPort};
    session.setSettingsFileOverride(ini);
    session.load();
    CheckRunner runner{session};
    AccuracyCheck::Method method;
    method.references = {500};
    AccuracyCheck::Header header;
    header.serialNumber = QStringLiteral("A-17");
    header.ambient = ambient;
    header.humidity = humidity;
    header.conditionsReason = reason;
    // 9999 leaves the header without a standard, so nothing about one is judged.
    if (validDays != 9999) {
        ReferenceStandard standard;
        standard.id = standard.version = QUuid::createUuid();
        standard.name = QStringLiteral("КТ-500");
        standard.serial = QStringLiteral("12");
        standard.validUntil = QDate::currentDate().addDays(validDays);
        standard.retired = retired;
        header.standard = standard;
    }
    const auto refused = runner.startCheck(header, unit(), method);
    if (refusal.isEmpty()) {
        // The message may be worked out even when the test passes, and there is no refusal to take
        // it from then; value_or() covers that.
        QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
        QCOMPARE(runner.check().header().laboratory, QString("ЛИТ «Вилан»"));
        // The address is in the table's JSON as well, so a journal event identifies the laboratory
        // without the settings file.
        QCOMPARE(runner.check()
                         .toJson(AccuracyCheck::Phase::AsFound)
                         .value("laboratory")
                         .toObject()
                         .value("address"),
                 QJsonValue("Тверь"));
    } else {
        QVERIFY(refused);
        QVERIFY2(refused->contains(refusal), qPrintable(*refused));
        // A refused start leaves the runner with no check at all, not with a half-made one.
        QVERIFY(!runner.hasCheck());
        // For an expired standard the message has to give the date it ran out.
        if (validDays == -1)
            QVERIFY2(refused->contains(header.standard->validUntil.toString("dd.MM.yyyy")),
                     qPrintable(*refused));
    }
}

// The calibrations of the unit recorded between the tables are the
// protocol's adjustment; none recorded is said so.
void TestCheckRunner::adjustmentBetweenTheTables() {
    // Each pass has its own Bench, so the calibrations of one cannot show in the journal of the
    // other.
    for (const bool calibrated : {false, true}) {
        Bench bench(false, {500});
        bench.port->replies.enqueue(reply("503"));
        bench.port->replies.enqueue(reply("503"));
        QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);
        // The calibrations are made after the as-found table is finished and before the as-left
        // one begins. That is the span beginTable() gathers them from, and the text is ready as
        // soon as it returns.
        if (calibrated) {
            // These replies are already framed. Each calibration takes two: the acknowledgement
            // and an answer of "00".
            bench.port->replies.enqueue("!\r");
            bench.port->replies.enqueue("!00\r");
            bench.runExchange(std::make_unique<CalibrateInput>(CalibrationPhase::Zero));
            bench.port->replies.enqueue("!\r");
            bench.port->replies.enqueue("!00\r");
            bench.runExchange(std::make_unique<CalibrateInput>(CalibrationPhase::Gain));
            QCOMPARE(bench.events(RecordKind::CalibrateInput).size(), 2);
        }
        QVERIFY(!bench.runner.beginTable(AccuracyCheck::Phase::AsLeft));
        const QString text = bench.runner.check().adjustmentText();
        if (calibrated) {
            // Zero and gain are told as one adjustment with one time, that of the later event.
            const QString time =
                    bench.events(RecordKind::CalibrateInput).last().time.toString("hh:mm");
            QCOMPARE(text, QString("Калибровка входа: ноль, усиление, %1").arg(time));
        } else {
            QCOMPARE(text, QString("не записана"));
        }
        bench.port->replies.enqueue(reply("500.1"));
        bench.port->replies.enqueue(reply("500.1"));
        QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);
        const QJsonArray adjustment = bench.events().last().details.value("adjustment").toArray();
        // Two calibration events make a single entry; without any, the list is empty and the text
        // says that none is recorded.
        QCOMPARE(adjustment.size(), calibrated ? 1 : 0);
        // Read back from the journal, the check says the same.
        const auto back = AccuracyCheck::fromJson(bench.events().last().details);
        QVERIFY(back);
        QCOMPARE(back->adjustmentText(), text);
    }
}


// Steps: "measure" a point to its end; "ask" a point of the output check
// until its output reading is asked; "give" or "decline" that reading;
// "fail" the point asked (a hook that failed); "abandon" it; "lose" a point
// whose readings are under way, the port changing; "port" the port changed
// between points; "measure refused" a point the runner does not start;
// "clear" the check. Stages: R ready, M measuring, O awaiting the output,
// U unbound, N no check.
void TestCheckRunner::stageFollowsTheCheck_data() {
    // The initial R is not in "told", since the listener is connected after the check has begun.
    // In the first row a point goes M, O, R and the clearing adds N, which gives "MORN", while the
    // stages found after the two steps are R and N.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("told"); // every stageChanged, in order
    QTest::addColumn<QString>("at");   // stage() after each step
    QTest::newRow("a point measured") << QStringList{"measure", "clear"} << "MORN" << "RN";
    QTest::newRow("the output given") << QStringList{"ask", "give"} << "MOR" << "OR";
    QTest::newRow("the output declined") << QStringList{"ask", "decline"} << "MOR" << "OR";
    QTest::newRow("the output's hook failed") << QStringList{"ask", "fail"} << "MOR" << "OR";
    QTest::newRow("the output awaited, abandoned") << QStringList{"ask", "abandon"} << "MOR"
                                                    << "OR";
    // The point under way is ended before the binding goes, so R is told between M and U. The
    // refused measurement changes nothing: U is found again and no further letter is heard.
    QTest::newRow("the port changed under a point")
            << QStringList{"lose", "measure refused"} << "MRU" << "UU";
    QTest::newRow("the port changed between points, then cleared")
            << QStringList{"measure", "port", "clear"} << "MORUN" << "RUN";
    // Clearing while the output is awaited also ends the point first, which is the R before the N.
    QTest::newRow("the output awaited, the check cleared") << QStringList{"ask", "clear"}
                                                            << "MORN" << "ON";
}

void TestCheckRunner::stageFollowsTheCheck() {
    QFETCH(QStringList, steps);
    QFETCH(QString, told);
    QFETCH(QString, at);
    const QHash<CheckRunner::Stage, QChar> letters{
            {CheckRunner::Stage::NoCheck, 'N'},  {CheckRunner::Stage::Ready, 'R'},
            {CheckRunner::Stage::Measuring, 'M'}, {CheckRunner::Stage::AwaitingOutput, 'O'},
            {CheckRunner::Stage::Unbound, 'U'}};
    // The second reference keeps the table open after one point, so the stage returns to Ready and
    // every step can start from there.
    Bench bench(true, {500, 1000});
    QCOMPARE(bench.runner.stage(), CheckRunner::Stage::Ready);
    QString heard;
    connect(&bench.runner, &CheckRunner::stageChanged, this,
            [&](CheckRunner::Stage stage) { heard += letters.value(stage); });
    QString after;
    for (const QString &step : steps) {
        if (step == "measure" || step == "ask") {
            // "measure": the output given at once, "ask": left awaited.
            const bool give = step == "measure";
            // Kept in a variable so that it can be cut at the end of the step. Otherwise it would
            // outlive the step and answer for a later one.
            const auto answer = connect(&bench.runner, &CheckRunner::outputNeeded, this,
                                        [&, give](int, double) {
                                            if (give)
                                                bench.runner.giveOutput(5.0);
                                        });
            QSignalSpy asked(&bench.runner, &CheckRunner::outputNeeded);
            bench.port->replies.enqueue(reply("500.0"));
            bench.port->replies.enqueue(reply("500.0"));
            if (give) {
                QCOMPARE(bench.measure().kind, CheckRunner::PointEnd::Kind::Measured);
            } else {
                QVERIFY(!bench.runner.measureNext());
                // Returns with the point still waiting for its output; the next step decides how
                // it ends.
                QVERIFY(asked.wait(5000));
            }
            disconnect(answer);
        } else if (step == "give") {
            bench.runner.giveOutput(5.0);
        } else if (step == "decline") {
            bench.runner.giveOutput(std::nullopt);
        } else if (step == "fail") {
            bench.runner.tryFailed("hook failed");
        } else if (step == "abandon") {
            bench.runner.abandon();
        } else if (step == "lose") {
            bench.port->replies.enqueue(reply("500.0"));
            bench.port->replies.enqueue(reply("500.0"));
            QVERIFY(!bench.runner.measureNext());
            // The stage is Measuring as soon as measureNext() returns. The port is changed before
            // the event loop has run again, so the loss falls in the middle of the point.
            QCOMPARE(bench.runner.stage(), CheckRunner::Stage::Measuring);
            bench.session.usePort(QStringLiteral("COM2"));
        } else if (step == "port") {
            bench.session.usePort(QStringLiteral("COM2"));
        } else if (step == "measure refused") {
            // The reason returned is the refusal; a start would return nothing.
            QVERIFY(bench.runner.measureNext());
        } else if (step == "clear") {
            bench.runner.clear();
        }
        after += letters.value(bench.runner.stage());
    }
    QCOMPARE(heard, told);
    QCOMPARE(after, at);
    // The queries follow the stage.
    const CheckRunner::Stage stage = bench.runner.stage();
    // An unbound check is still a check: its points are kept and can be read, only bound() is
    // false.
    QCOMPARE(bench.runner.hasCheck(), stage != CheckRunner::Stage::NoCheck);
    QCOMPARE(bench.runner.bound(), stage != CheckRunner::Stage::NoCheck &&
                                           stage != CheckRunner::Stage::Unbound);
    QCOMPARE(bench.runner.awaitingOutput(), stage == CheckRunner::Stage::AwaitingOutput);
    // Waiting for the output counts as measuring, because the point is not finished until the
    // output is given, declined or given up.
    QCOMPARE(bench.runner.measuring(), stage == CheckRunner::Stage::Measuring ||
                                               stage == CheckRunner::Stage::AwaitingOutput);
}

// A main with an event loop but no GUI: the timers, the scripted port and the spies need the loop,
// and nothing here needs a window. The moc file is included below because the test class is
// declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestCheckRunner)
#include "tst_checkrunner.moc"
