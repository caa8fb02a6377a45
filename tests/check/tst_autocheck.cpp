// The check with the bench's calibrator and meter, in the core without a
// window: a table measured by itself, the calibrator in standby on every way
// out, its identity against the register, and the whole sequence from as
// found through the input calibration to as left. The instruments are fakes
// that keep to their contract; the transducer is the simulated one.
#include "check/autocheck.h"
#include "check/benchinstruments.h"
#include "check/checkdriver.h"
#include "check/standardsregister.h"
#include "fakeinstruments.h"
#include "journal/recordevent.h"
#include "session/session.h"
#include "simulator.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A base class is built before the members of the class derived from it and destroyed after them.
// The folder therefore exists when Bench's initialisers ask for paths in it, and is removed only
// once the simulator and the session are gone.
struct Folder {
    QTemporaryDir dir;
};

struct Bench : Folder {
    // The simulator and the fake source get the path of the same file, which is how a value set on
    // one side can reach the other. It starts at 20, so a point at 20 measures true even with no
    // source attached.
    explicit Bench(const QStringList &simOptions = {})
        : sim(QStringList{"--input-file", dir.filePath("applied")} + simOptions),
          source(dir.filePath("applied")) {
        QFile file(dir.filePath("applied"));
        if (file.open(QIODevice::WriteOnly))
            file.write("20\n");
        file.close();
        // The override goes in before load(), so that the session reads the simulator's settings
        // and not the user's own.
        session.setSettingsFileOverride(sim.iniPath());
        session.load();
        session.engine().setPacing(Pacing::Fast);
        // The list is declared before the session and so outlives it: an event recorded while the
        // driver or the session is being torn down still has somewhere to go.
        QObject::connect(&session.records(), &Records::recorded, &session,
                         [this](const RecordEvent &e) { events.append(e); });
        makeDriver();
    }
    // Sets every short default in one place; a test that needs other values changes them
    // afterwards, before its first measurePoint(). Both instruments are attached here, so a test
    // without a calibrator must take it away again.
    void makeDriver() {
        driver = std::make_unique<CheckDriver>(session);
        driver->runner().measurement().setInterval(20);
        driver->setReferenceSource(&source, QStringLiteral("FAKE::INSTR"));
        driver->setOutputMeter(&meter, QStringLiteral("TCPIP0::127.0.0.1::5026::SOCKET"));
        driver->setSettle(10);
        // The tests call measurePoint() once for a table of several points and nobody answers
        // between them, so the driver has to be both unattended and continuous.
        driver->setUnattended(true);
        driver->setContinuous(true);
    }

    static AccuracyCheck::Header header() {
        AccuracyCheck::Header h;
        h.serialNumber = QStringLiteral("D-5");
        h.verifier = QStringLiteral("Петров");
        return h;
    }
    // Two samples a point keep a table short. With output true the meter takes part as well, and
    // the instruments named are two instead of one.
    static AccuracyCheck::Method method(const QList<double> &references, bool output = false) {
        AccuracyCheck::Method m;
        m.tolerance = {2, AccuracyCheck::ToleranceUnit::Degrees};
        m.references = references;
        m.samples = 2;
        m.outputCheck = output;
        return m;
    }
    // Reads the configuration and begins the table "До регулировки".
    bool begin(const AccuracyCheck::Header &h, const QList<double> &references,
               bool output = false) {
        std::optional<Configuration> read;
        // The configuration arrives by signal, some time after readConfiguration() returns, so the
        // connection is made first. It serves once only, because it writes to a local variable of
        // this call.
        QObject::connect(
                driver.get(), &CheckDriver::configurationRead, driver.get(),
                [&](const Configuration &c) { read = c; }, Qt::SingleShotConnection);
        driver->readConfiguration(h);
        if (!QTest::qWaitFor([&] { return read.has_value(); }, 10000))
            return false;
        // A value returned here is a refusal and an empty one means success. beginTable() and
        // AutoCheck::start() follow the same convention, which is why their results are negated
        // wherever they are checked.
        if (const auto refused = driver->runner().startCheck(h, *read, method(references, output)))
            return false;
        return !driver->runner().beginTable(AccuracyCheck::Phase::AsFound);
    }
    // A register entry of this identity (none: without one), valid until then.
    ReferenceStandard addStandard(const std::optional<InstrumentIdentity> &identity,
                                  const QDate &validUntil = QDate::currentDate().addYears(1)) {
        // The serial is the one the fake calibrator reports, but it is the entry's own number for
        // people to read. The comparison with the connected instrument rests on the identity, so a
        // row can give the two different serials: № 1234567 with зав. № 999.
        ReferenceStandard s;
        s.name = QStringLiteral("КТ-5522");
        s.type = QStringLiteral("калибратор");
        s.serial = QStringLiteral("1234567");
        s.certificate = QStringLiteral("С-1");
        s.validUntil = validUntil;
        s.constant = 0.1;
        s.identity = identity;
        QString why;
        const auto e = StandardsRegister::addEvent(s, &why);
        // QVERIFY returns without a value and cannot be used in a function that has to return one,
        // so a refused entry ends the whole run here.
        if (!e)
            qFatal("%s", qPrintable(why));
        StandardsRegister::record(session.records(), *e);
        // The entry is taken back out of the recorded event instead of returning s, whose id was
        // never set here. A test can then compare that id with the one in the check's header.
        return ReferenceStandard::fromJson(e->details.value("standard").toObject()).value();
    }
    QList<RecordEvent> ofKind(const QString &kind) const {
        QList<RecordEvent> of;
        for (const RecordEvent &e : events)
            if (e.kind == kind)
                of.append(e);
        return of;
    }
    // Nothing of the check recorded as passed but a finished table.
    bool nothingPassed() const {
        // Only events of the check's kind are looked at; a successful input calibration does not
        // count. With no such event at all the answer is true, which suits the rows that end
        // before a table has anything to record.
        for (const RecordEvent &e : ofKind(RecordKind::Check))
            if (e.result == RecordResult::Ok)
                return false;
        return true;
    }
    // After a SET the source refused, no OPER.
    bool noOperAfterRefusal(const QString &refused) const {
        // With IDN, STBY, SET a, OPER, SET b, STBY and SET b refused, the entry after it is STBY
        // and the result is true. A refused entry at the very end passes too, as value() gives an
        // empty string beyond the list.
        const qsizetype at = source.log.lastIndexOf(refused);
        return at < 0 || source.log.value(at + 1) != QLatin1String("OPER");
    }

    // The order of these members matters. They are built from the top, so the simulator is there
    // before the session that reads its settings, and destroyed from the bottom, so the driver
    // goes first, while the session, source and meter it was given still exist.
    Simulator sim;
    QList<RecordEvent> events;
    Session session{Session::Role::CommandLine};
    FakeSource source;
    FakeMeter meter;
    std::unique_ptr<CheckDriver> driver;
};

// Reduces each temperature setting to the bare word, so that a test can compare the order of
// requests without the type, junction and value. The list is a copy and the source's own log keeps
// its full text. VOLT entries are left as they are.
QStringList withoutSets(QStringList log) {
    for (QString &e : log)
        if (e.startsWith(QLatin1String("SET ")))
            e = QStringLiteral("SET");
    return log;
}

} // namespace

// Each test builds its own simulator, session and driver, so no row depends on the state an
// earlier one left in them. A slot ending in _data supplies the rows for the test of the same
// name.
class TestAutoCheck : public QObject {
    Q_OBJECT
private slots:
    void tableWithCalibrator_data();
    void tableWithCalibrator();
    void standbyOnEveryWayOut_data();
    void standbyOnEveryWayOut();
    void identityAgainstRegister_data();
    void identityAgainstRegister();
    void sequence_data();
    void sequence();
    void identityChangedBetweenTables();
    void stoppedMidSequence_data();
    void stoppedMidSequence();
    void asLeftWithCalibratorAfterAsFoundByHand();
    void sequenceOnTheSimulatedBench();
};

void TestAutoCheck::tableWithCalibrator_data() {
    QTest::addColumn<ReferenceSource::Junction>("junction");
    QTest::addColumn<QString>("junctionText");
    // The text is the junction's part of the logged SET. The 21.5 of the second row has to agree
    // with the --cj-temp the test starts the simulator with.
    QTest::newRow("thermocouple wire") << ReferenceSource::Junction::Internal << "Internal 0";
    QTest::newRow("copper wire, the transducer's junction told")
            << ReferenceSource::Junction::External << "External 21.5";
}

// One action measures the table: each point set, operated, settled, read,
// its output read from the meter; the calibrator identified and in standby
// before the first and after the last; the instruments in the table's event.
void TestAutoCheck::tableWithCalibrator() {
    QFETCH(ReferenceSource::Junction, junction);
    QFETCH(QString, junctionText);
    Bench bench({"--cj-temp", "21.5"});
    QVERIFY(bench.sim.ok());
    bench.driver->setJunction(junction);
    QVERIFY(bench.begin(Bench::header(), {100, 400}, true));
    // The spies are connected before the action, otherwise an early signal would be lost and the
    // wait below would run out.
    QSignalSpy measured(bench.driver.get(), &CheckDriver::tableMeasured);
    QSignalSpy stopped(bench.driver.get(), &CheckDriver::pointStopped);

    bench.driver->measurePoint();
    QVERIFY(measured.wait(20000));
    QCOMPARE(stopped.size(), 0);
    // The two points follow each other without a standby between them: one STBY before the first
    // setting, one after the last reading.
    QCOMPARE(withoutSets(bench.source.log),
             QStringList({"IDN", "STBY", "SET", "OPER", "SET", "OPER", "STBY"}));
    // The check's thermocouple type as the catalogue names it.
    const QString first = bench.source.log.at(2);
    const QString tail = " " + junctionText + " 100";
    QVERIFY2(first.endsWith(tail), qPrintable(first));
    // From "SET X (K) Internal 0 100" the first four characters and the tail " Internal 0 100" are
    // dropped, which leaves "X (K)". The second point must then be set with the same type and
    // junction.
    const QString type = first.mid(4).chopped(tail.size());
    QVERIFY2(type.endsWith("(K)"), qPrintable(type));
    QCOMPARE(bench.source.log.at(4), QStringLiteral("SET %1 %2 400").arg(type, junctionText));
    QVERIFY(!bench.source.operating());
    // Configured once, read at each point; the volts or amperes in the
    // check's unit.
    QCOMPARE(bench.meter.log.first(), QString("IDN"));
    // count() looks for entries equal to the word and filter() for entries containing it, so the
    // configuring request may carry its arguments in the log.
    QCOMPARE(bench.meter.log.count("READ"), 2);
    QCOMPARE(bench.meter.log.filter("CONF").size(), 1);
    const AccuracyCheck &check = bench.driver->runner().check();
    // The meter's reading of 0.004 has to appear as 4.0 where the output is in мА, 0.004 × 1000,
    // and unchanged otherwise.
    const bool milliamperes = AccuracyCheck::outputUnit(check.configuration().outputType) == "мА";
    for (const AccuracyCheck::Point &p : check.table(AccuracyCheck::Phase::AsFound)->points) {
        // The shared file began at 20, so errors this small at 100 and 400 show that the source's
        // settings did reach the simulated transducer.
        QVERIFY(qAbs(p.error) < 0.05);
        QCOMPARE(p.output->measured, milliamperes ? 4.0 : 0.004);
    }
    const QList<RecordEvent> tables = bench.ofKind(RecordKind::Check);
    // The finished table makes one event, not one for each point. Its instruments come in a fixed
    // order, the source first and the meter second.
    QCOMPARE(tables.size(), 1);
    const QJsonArray instruments = tables.first().details.value("instruments").toArray();
    QCOMPARE(instruments.size(), 2);
    QCOMPARE(instruments.at(0).toObject().value("serial").toString(), QString("1234567"));
    QCOMPARE(instruments.at(0).toObject().value("address").toString(), QString("FAKE::INSTR"));
    QCOMPARE(instruments.at(0).toObject().value("wiring").toString(),
             QString(junction == ReferenceSource::Junction::Internal ? "thermocouple" : "copper"));
    QCOMPARE(instruments.at(1).toObject().value("model").toString(), QString("34465A"));
}

enum class WayOut {
    Fault,     // the fake's or the meter's
    Abandoned, // the engineer stops in the settle
    Destroyed, // the driver goes in the settle
};
// QTest stores its columns by metatype, so the enumeration is declared to Qt. The macro has to
// stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(WayOut)

void TestAutoCheck::standbyOnEveryWayOut_data() {
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QString>("fault"); // the source's request that fails
    // Which request of that name fails, counted from 1: "SET" with 2 lets the first point through
    // and refuses the second. It is 0 in the rows where the source has no fault.
    QTest::addColumn<int>("at");
    QTest::addColumn<bool>("meterFails");
    QTest::addColumn<WayOut>("way");
    QTest::addColumn<QStringList>("log"); // SET for any setting

    const QStringList none;
    QTest::newRow("identity not read")
            << none << "IDN" << 1 << false << WayOut::Fault << QStringList{"IDN", "STBY"};
    // Standby is tried again on the way out although the first request for it failed, hence two
    // STBY in a row. Only the first is refused, so the second can succeed.
    QTest::newRow("standby refused before the first point")
            << none << "STBY" << 1 << false << WayOut::Fault
            << QStringList{"IDN", "STBY", "STBY"};
    QTest::newRow("second point refused: no OPER")
            << none << "SET" << 2 << false << WayOut::Fault
            << QStringList{"IDN", "STBY", "SET", "OPER", "SET", "STBY"};
    QTest::newRow("operate fails")
            << none << "OPER" << 1 << false << WayOut::Fault
            << QStringList{"IDN", "STBY", "SET", "OPER", "STBY"};
    QTest::newRow("meter gives no reading")
            << none << "" << 0 << true << WayOut::Fault
            << QStringList{"IDN", "STBY", "SET", "OPER", "STBY"};
    // begin() must still succeed in this row, so the configuration is answered; only the reading
    // at the point gets no reply, after the calibrator is already operating.
    QTest::newRow("transducer silent")
            << QStringList{"--no-reply", "#0"} << "" << 0 << false << WayOut::Fault
            << QStringList{"IDN", "STBY", "SET", "OPER", "STBY"};
    QTest::newRow("stopped in the settle")
            << none << "" << 0 << false << WayOut::Abandoned
            << QStringList{"IDN", "STBY", "SET", "OPER", "STBY"};
    QTest::newRow("driver destroyed in the settle")
            << none << "" << 0 << false << WayOut::Destroyed
            << QStringList{"IDN", "STBY", "SET", "OPER", "STBY"};
}

void TestAutoCheck::standbyOnEveryWayOut() {
    QFETCH(QStringList, simOptions);
    QFETCH(QString, fault);
    QFETCH(int, at);
    QFETCH(bool, meterFails);
    QFETCH(WayOut, way);
    Bench bench(simOptions);
    QVERIFY(bench.sim.ok());
    bench.source.fault = {fault, at};
    if (meterFails)
        bench.meter.failRead = QStringLiteral("мультиметр FAKE 34465A: нет ответа");
    // With the usual settle of 10 the stage could pass before the test sees it. 5000 holds the
    // driver there until it is abandoned or destroyed.
    if (way != WayOut::Fault)
        bench.driver->setSettle(5000);
    QVERIFY(bench.begin(Bench::header(), {100, 400}, true));
    QSignalSpy stopped(bench.driver.get(), &CheckDriver::pointStopped);
    QSignalSpy ended(bench.driver.get(), &CheckDriver::pointEnded);
    QSignalSpy standby(bench.driver.get(), &CheckDriver::standbyEnded);

    bench.driver->measurePoint();
    if (way == WayOut::Fault) {
        QTRY_VERIFY_WITH_TIMEOUT(stopped.size() + ended.size() > 0, 15000);
    } else {
        QTRY_COMPARE(bench.driver->stage(), CheckDriver::Stage::Settling);
        if (way == WayOut::Abandoned)
            bench.driver->abandon();
        else
            bench.driver.reset();
    }
    // The source may still be carrying out the standby after the driver has stopped or gone. The
    // further 50 ms give any stray request time to show in the log before it is compared.
    QTRY_VERIFY(!bench.source.busy());
    QTest::qWait(50);
    QFETCH(QStringList, log);
    QCOMPARE(withoutSets(bench.source.log), log);
    // Index 4 is the second SET in the row where that point is refused. In the other rows it is
    // the closing STBY or lies beyond the log, and the check passes of itself.
    QVERIFY(bench.noOperAfterRefusal(bench.source.log.value(4)));
    QVERIFY(!bench.source.operating());
    QVERIFY(bench.nothingPassed());
    // The driver is null in the row that destroyed it; there the source's log and state alone have
    // to show the standby.
    if (bench.driver) {
        QVERIFY(!bench.driver->pointUnderWay());
        QVERIFY(!bench.driver->standbyPending());
        // The last standby is the one that counts: in the row where the first was refused, the
        // repeated one has to report success.
        QCOMPARE(standby.last().at(0).toBool(), true);
    }
    if (way == WayOut::Fault && fault != "STBY" && !simOptions.contains("#0")) {
        // The try is recorded, failed, with what the instrument said.
        const QList<RecordEvent> tries = bench.ofKind(RecordKind::Check);
        QVERIFY(!tries.isEmpty());
        QCOMPARE(tries.last().details.value("outcome").toString(), QString("failed"));
        QVERIFY(tries.last().message.contains(meterFails ? "мультиметр FAKE" : "калибратор FAKE"));
        // Who the instruments were, once they had said it.
        QCOMPARE(tries.last().details.value("instruments").toArray().size(),
                 fault == "IDN" ? 0 : 2);
    }
}

enum class Chosen {
    Entry,   // the header names the entry
    Nothing, // the register's entry of the instrument is taken
};
Q_DECLARE_METATYPE(Chosen)
Q_DECLARE_METATYPE(std::optional<InstrumentIdentity>)

void TestAutoCheck::identityAgainstRegister_data() {
    QTest::addColumn<std::optional<InstrumentIdentity>>("entryIdentity");
    QTest::addColumn<int>("daysValid"); // from today; negative: past its date
    QTest::addColumn<Chosen>("chosen");
    QTest::addColumn<QString>("refusal"); // empty: accepted

    // The fake reports FLUKE and 5522A, so the small letters and the trailing blank here test that
    // the comparison ignores both.
    const InstrumentIdentity connected{"fluke", "5522A ", "1234567", ""};
    const InstrumentIdentity another{"FLUKE", "5522A", "999", ""};
    QTest::newRow("matching, case and blanks aside")
            << std::optional(connected) << 30 << Chosen::Entry << "";
    QTest::newRow("another serial")
            << std::optional(another) << 30 << Chosen::Entry
            << "выбран эталон «КТ-5522» № 1234567 (FLUKE 5522A, зав. № 999), а подключён "
               "калибратор FAKE 5522A (FLUKE 5522A, зав. № 1234567)";
    QTest::newRow("no identity in the entry")
            << std::optional<InstrumentIdentity>() << 30 << Chosen::Entry
            << "эталон «КТ-5522» № 1234567: в реестре нет изготовителя, модели и заводского "
               "номера прибора, а подключён калибратор FAKE 5522A (FLUKE 5522A, зав. № 1234567); "
               "дополните запись реестра";
    QTest::newRow("none chosen: the register's entry of it")
            << std::optional(connected) << 30 << Chosen::Nothing << "";
    // Valid until yesterday. The expected text is only a fragment of the message, and the test
    // looks for it inside what was said; the other refusals are compared whole.
    QTest::newRow("none chosen, its entry past its date")
            << std::optional(connected) << -1 << Chosen::Nothing << "истёк";
    // An entry of some other instrument is no reason to refuse when none was chosen: the check
    // goes on, but without a standard in its header.
    QTest::newRow("none chosen, another's entry only")
            << std::optional(another) << 30 << Chosen::Nothing << "";
}

// A check with a calibrator uses the register's entry of the instrument
// connected, or refuses before anything is sourced, naming both.
void TestAutoCheck::identityAgainstRegister() {
    QFETCH(std::optional<InstrumentIdentity>, entryIdentity);
    QFETCH(int, daysValid);
    QFETCH(Chosen, chosen);
    QFETCH(QString, refusal);
    Bench bench;
    QVERIFY(bench.sim.ok());
    const ReferenceStandard entry =
            bench.addStandard(entryIdentity, QDate::currentDate().addDays(daysValid));
    AccuracyCheck::Header header = Bench::header();
    if (chosen == Chosen::Entry)
        header.standard = entry;
    // The table begins even in the rows that end in a refusal, as the calibrator is asked who it
    // is only when the first point is measured.
    QVERIFY(bench.begin(header, {100}));
    QSignalSpy measured(bench.driver.get(), &CheckDriver::tableMeasured);
    QSignalSpy stopped(bench.driver.get(), &CheckDriver::pointStopped);

    bench.driver->measurePoint();
    QTRY_VERIFY_WITH_TIMEOUT(measured.size() + stopped.size() > 0, 15000);
    QTRY_VERIFY(!bench.source.busy());
    const AccuracyCheck::Header &now = bench.driver->runner().check().header();
    if (refusal.isEmpty()) {
        QCOMPARE(stopped.size(), 0);
        // In the accepted rows the header must hold the register's entry exactly when that entry
        // is the connected instrument's, whether it was chosen or found.
        const bool ours = entryIdentity && entryIdentity->serial == "1234567";
        QCOMPARE(now.standard.has_value(), ours);
        if (ours)
            QCOMPARE(now.standard->id, entry.id);
        QCOMPARE(now.instruments.size(), 1);
        QCOMPARE(now.instruments.first().identity.serial, QString("1234567"));
        return;
    }
    QCOMPARE(stopped.size(), 1);
    const QString said = stopped.first().first().toString();
    QVERIFY2(said == refusal || (refusal == "истёк" && said.contains(refusal)), qPrintable(said));
    // The refusal comes after the first standby and before any SET. The instrument refused must
    // not stay in the check's header either.
    QCOMPARE(bench.source.log, QStringList({"IDN", "STBY"}));
    QVERIFY(now.instruments.isEmpty());
    QVERIFY(bench.nothingPassed());
}

void TestAutoCheck::sequence_data() {
    QTest::addColumn<AutoCheck::Adjust>("adjust");
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<bool>("adjusted");
    QTest::addColumn<AutoCheck::Outcome>("outcome");

    // With this error the as-found table fails the tolerance of 2 degrees, and without it the
    // table passes. The rows combine that with each way of deciding on the adjustment.
    const QStringList off{"--input-error", "1.5,0.004"};
    QTest::newRow("as found fails: adjusted, then passes")
            << AutoCheck::Adjust::OnFail << off << true << AutoCheck::Outcome::Passed;
    QTest::newRow("as found passes: not adjusted")
            << AutoCheck::Adjust::OnFail << QStringList() << false << AutoCheck::Outcome::Passed;
    QTest::newRow("always adjusted")
            << AutoCheck::Adjust::Always << QStringList() << true << AutoCheck::Outcome::Passed;
    // Nothing is corrected between the tables, so the second fails like the first. The sequence
    // still runs to its end, and the outcome is NotPassed and not Failed.
    QTest::newRow("never adjusted: fails as left too")
            << AutoCheck::Adjust::Never << off << false << AutoCheck::Outcome::NotPassed;
}

// One start takes the transducer from as found through the input
// calibration, with the calibrator's 0 mV and the range's voltage, to as
// left; the leads moved twice, each said once; the calibrator in standby
// at the end.
void TestAutoCheck::sequence() {
    QFETCH(AutoCheck::Adjust, adjust);
    QFETCH(QStringList, simOptions);
    QFETCH(bool, adjusted);
    QFETCH(AutoCheck::Outcome, outcome);
    Bench bench(simOptions);
    QVERIFY(bench.sim.ok());
    AutoCheck sequence(*bench.driver);
    sequence.setAdjust(adjust);
    sequence.setCalibrationSettle(10);
    QStringList wiring;
    // The answer is given from the event loop, once the signal has returned, as a person's would
    // be. The test on the simulated bench answers from within the signal instead.
    QObject::connect(&sequence, &AutoCheck::wiringWanted, &sequence,
                     [&](const QString &instruction) {
                         wiring.append(instruction);
                         QTimer::singleShot(0, &sequence, &AutoCheck::confirmWiring);
                     });
    QSignalSpy calibrated(&sequence, &AutoCheck::calibrationEnded);
    QSignalSpy finished(&sequence, &AutoCheck::finished);
    // Nobody else may send between the points, the tables and the
    // adjustment: the line is the check's until the sequence's end.
    QList<Session::LineOwner> owners;
    // Owners are noted only until finished() arrives. As the last one noted must be Nobody, the
    // line has to be given back before that signal, so that whoever receives it finds the line
    // free.
    QObject::connect(&bench.session, &Session::lineOwnerChanged, &sequence,
                     [&](Session::LineOwner owner) {
                         if (finished.isEmpty())
                             owners.append(owner);
                     });

    QVERIFY(!sequence.start(Bench::header(), Bench::method({100, 500})));
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().at(0).value<AutoCheck::Outcome>(), outcome);
    QVERIFY(!owners.isEmpty());
    QCOMPARE(owners.last(), Session::LineOwner::Nobody); // given back at the end only
    QVERIFY(!owners.mid(0, owners.size() - 1).contains(Session::LineOwner::Nobody));
    // The calibration must run under the check's own hold of the line, without handing it over to
    // an operation in between.
    QVERIFY(!owners.contains(Session::LineOwner::Operation));
    QCOMPARE(bench.session.lineOwner(), Session::LineOwner::Nobody);
    QCOMPARE(sequence.adjusted(), adjusted);
    QCOMPARE(sequence.step(), AutoCheck::Step::Idle);
    QVERIFY(!bench.source.operating());
    QCOMPARE(bench.source.log.last(), QString("STBY"));
    const AccuracyCheck &check = bench.driver->runner().check();
    // Both tables must be complete in every row, whether or not an adjustment came between them.
    QVERIFY(check.complete(AccuracyCheck::Phase::AsFound));
    QVERIFY(check.complete(AccuracyCheck::Phase::AsLeft));
    const QStringList sent = bench.sim.received();
    // Without an adjustment there must be no trace of one: no request to move the leads, no
    // voltage set, no calibration command received by the transducer.
    if (!adjusted) {
        QCOMPARE(wiring.size(), 0);
        QCOMPARE(bench.source.count("VOLT"), 0);
        QVERIFY(!sent.contains("$1\r\n"));
        return;
    }
    QCOMPARE(wiring.size(), 2);
    QVERIFY(wiring.first().contains("NORMAL"));
    QCOMPARE(calibrated.size(), 2);
    // The voltages set, each operated before its calibration was sent.
    const int range = check.configuration().rangeCode;
    // The voltage for the gain depends on the range the transducer is configured for, so it is
    // asked of the code under test and only required to be above zero.
    const double gain = *AutoCheck::calibrationMillivolts(CalibrationPhase::Gain, range);
    QVERIFY(gain > 0);
    const QStringList log = bench.source.log;
    const qsizetype zero = log.indexOf("VOLT 0");
    // A missing entry gives -1, and the log starts with IDN, so a valid position is above 0.
    QVERIFY(zero > 0);
    // The five entries are consecutive: the gain's voltage follows the zero without a standby
    // between, and the standby comes straight after the gain, before the next table's requests.
    QCOMPARE(log.mid(zero, 5), QStringList({"VOLT 0", "OPER", QStringLiteral("VOLT %1").arg(gain),
                                            "OPER", "STBY"}));
    const QList<RecordEvent> calibrations = bench.ofKind(RecordKind::CalibrateInput);
    QCOMPARE(calibrations.size(), 2);
    QCOMPARE(calibrations.at(0).details.value("millivolts").toDouble(), 0.0);
    QCOMPARE(calibrations.at(1).details.value("millivolts").toDouble(), gain);
    for (const RecordEvent &e : calibrations) {
        QCOMPARE(e.result, RecordResult::Ok);
        QCOMPARE(e.details.value("source").toObject().value("serial").toString(),
                 QString("1234567"));
    }
    // The protocol's table says what was done between the tables.
    QVERIFY(check.adjustment() && !check.adjustment()->isEmpty());
}

// The calibrator is asked who it is at each table's start: another one
// there stops the sequence before anything is sourced.
void TestAutoCheck::identityChangedBetweenTables() {
    Bench bench;
    QVERIFY(bench.sim.ok());
    AutoCheck sequence(*bench.driver);
    sequence.setAdjust(AutoCheck::Adjust::Never);
    // The serial changes as soon as the first table is measured, so the next IDN, asked at the
    // start of the second, already gives the other instrument.
    QObject::connect(bench.driver.get(), &CheckDriver::tableMeasured, &bench.source,
                     [&] { bench.source.identityGiven.serial = QStringLiteral("7654321"); });
    QSignalSpy finished(&sequence, &AutoCheck::finished);
    QVERIFY(!sequence.start(Bench::header(), Bench::method({100})));
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().at(0).value<AutoCheck::Outcome>(), AutoCheck::Outcome::Failed);
    QCOMPARE(finished.first().at(1).toString(),
             QString("в проверке FLUKE 5522A, зав. № 1234567, а подключён FLUKE 5522A, "
                     "зав. № 7654321: прибор сменился"));
    // The first five entries are the complete first table. The second gets as far as IDN and STBY,
    // and the mismatch adds one more STBY on the way out, with no SET.
    QCOMPARE(withoutSets(bench.source.log),
             QStringList({"IDN", "STBY", "SET", "OPER", "STBY", "IDN", "STBY", "STBY"}));
    QVERIFY(!bench.driver->runner().check().complete(AccuracyCheck::Phase::AsLeft));
}

void TestAutoCheck::stoppedMidSequence_data() {
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("stop()") << false;
    QTest::newRow("the sequence destroyed (its window closed)") << true;
}

void TestAutoCheck::stoppedMidSequence() {
    QFETCH(bool, destroyed);
    Bench bench;
    QVERIFY(bench.sim.ok());
    // The long settle keeps the calibrator operating at the first point, so that the stop comes
    // while it has something to switch off.
    bench.driver->setSettle(5000);
    auto sequence = std::make_unique<AutoCheck>(*bench.driver);
    QSignalSpy finished(sequence.get(), &AutoCheck::finished);
    QVERIFY(!sequence->start(Bench::header(), Bench::method({100, 200})));
    QTRY_COMPARE_WITH_TIMEOUT(bench.driver->stage(), CheckDriver::Stage::Settling, 10000);
    QVERIFY(bench.source.operating());
    if (destroyed) {
        // The driver outlives the sequence here, and must still drop its point and put the
        // calibrator in standby. No finished() can be expected from an object that is gone.
        sequence.reset();
        QTRY_VERIFY(!bench.source.busy());
        QVERIFY(!bench.driver->pointUnderWay());
    } else {
        sequence->stop();
        // wait() counts only a signal emitted after it is called, so the test relies on stop()
        // returning first and finished() following once the standby is done.
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().at(0).value<AutoCheck::Outcome>(), AutoCheck::Outcome::Stopped);
    }
    QCOMPARE(bench.source.log.last(), QString("STBY"));
    QVERIFY(!bench.source.operating());
    QVERIFY(bench.nothingPassed());
    // The line may be released a little after the standby, hence the repeated try.
    QTRY_COMPARE(bench.session.lineOwner(), Session::LineOwner::Nobody);
}

// A check whose as-found table was set by hand takes the calibrator for its
// as-left one: its header, frozen since the first reading, stays as it was.
void TestAutoCheck::asLeftWithCalibratorAfterAsFoundByHand() {
    Bench bench;
    QVERIFY(bench.sim.ok());
    // Takes away the source that makeDriver() attached. The reference of 20 equals the value the
    // shared file starts with, so the point can be measured with nothing setting it.
    bench.driver->setReferenceSource(nullptr);
    QVERIFY(bench.begin(Bench::header(), {20}));
    QSignalSpy measured(bench.driver.get(), &CheckDriver::tableMeasured);
    bench.driver->measurePoint(); // the engineer set 20 °C
    QVERIFY(measured.wait(10000));
    bench.driver->setReferenceSource(&bench.source, QStringLiteral("FAKE::INSTR"));
    QVERIFY(!bench.driver->runner().beginTable(AccuracyCheck::Phase::AsLeft));
    QSignalSpy stopped(bench.driver.get(), &CheckDriver::pointStopped);
    bench.driver->measurePoint();
    // The same spy has already seen the first table; wait() needs a further signal, which is the
    // second table's.
    QVERIFY(measured.wait(10000));
    QCOMPARE(stopped.size(), 0);
    // The log holds one table's requests only: nothing was sent to the calibrator during the table
    // set by hand.
    QCOMPARE(withoutSets(bench.source.log), QStringList({"IDN", "STBY", "SET", "OPER", "STBY"}));
    QVERIFY(bench.driver->runner().check().complete(AccuracyCheck::Phase::AsLeft));
    QVERIFY(bench.driver->runner().check().header().instruments.isEmpty());
}

// The same sequence with the real drivers against the simulated 5522A and
// meter on pseudo-terminals, the calibrator's wire log read back.
void TestAutoCheck::sequenceOnTheSimulatedBench() {
    QTemporaryDir dir;
    Simulator sim({"--calibrator-link", dir.filePath("cal"), "--meter-link", dir.filePath("meter"),
                   "--input-error", "1.5,0.004", "--noise", "0.02"});
    QVERIFY(sim.ok());
    {
        // Append keeps the settings the simulator wrote. The block closes the file at its end, so
        // that the new sections are on disk before the session and the bench read them.
        QFile ini(sim.iniPath());
        QVERIFY(ini.open(QIODevice::Append));
        ini.write(QStringLiteral("[Calibrator]\nAddress=ASRL%1::INSTR\nDriver=5500A\n"
                                 "[Meter]\nAddress=ASRL%2::INSTR\nDriver=scpi\n")
                          .arg(dir.filePath("cal"), dir.filePath("meter"))
                          .toUtf8());
    }
    Session session{Session::Role::CommandLine};
    session.setSettingsFileOverride(sim.iniPath());
    session.load();
    session.engine().setPacing(Pacing::Fast);
    QString error;
    auto bench = BenchInstruments::fromSettings(sim.iniPath(), &error);
    QVERIFY2(bench && bench->source && bench->meter, qPrintable(error));
    // Declared after the instruments and before the sequence: on leaving, the sequence goes first,
    // then the driver, and the instruments it was attached to last.
    CheckDriver driver(session);
    driver.runner().measurement().setInterval(20);
    bench->attach(driver);
    AutoCheck sequence(driver);
    sequence.setCalibrationSettle(10);
    QObject::connect(&sequence, &AutoCheck::wiringWanted, &sequence, &AutoCheck::confirmWiring);
    QSignalSpy finished(&sequence, &AutoCheck::finished);

    QVERIFY(!sequence.start(Bench::header(), Bench::method({100, 500}, true)));
    QVERIFY(finished.wait(60000));
    QVERIFY2(finished.first().at(0).value<AutoCheck::Outcome>() == AutoCheck::Outcome::Passed,
             qPrintable(finished.first().at(1).toString()));
    QVERIFY(sequence.adjusted());
    const AccuracyCheck &check = driver.runner().check();
    QCOMPARE(check.header().instruments.size(), 2);
    QCOMPARE(check.header().instruments.first().identity.model, QString("5522A"));
    // The calibrator's last words: STBY and its read back.
    QFile log(sim.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QStringList sent;
    // Keeps what the calibrator received, from the character after "RX " on. The log writes each
    // message in quotes with its newline escaped, which is why the strings compared below contain
    // quotes and a backslash.
    for (const QByteArray &line : log.readAll().split('\n'))
        if (line.contains(" calibrator RX "))
            sent.append(QString::fromLatin1(line.mid(line.indexOf("RX ") + 3)));
    // Makes sure that the log held a real exchange before its last two entries are taken.
    QVERIFY(sent.size() > 10);
    QCOMPARE(sent.mid(sent.size() - 2), QStringList({"\"STBY\\n\"", "\"OPER?\\n\""}));
    QVERIFY(!bench->source->operating());
}

// The tests need an event loop but no window system, so the main function creates a
// QCoreApplication.
QTEST_GUILESS_MAIN(TestAutoCheck)
#include "tst_autocheck.moc"
