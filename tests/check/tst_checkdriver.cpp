// The accuracy check's driver against the simulated transducer, with no
// window and no terminal: the configuration read and its refusals, a table
// run by the bench's hooks, every way a try at a point ends without a result
// (a hook failing, a reading lost, readings that do not settle, the device
// gone), and the output reading typed.
#include "check/checkdriver.h"
#include "device/operations.h"
#include "journal/recordevent.h"
#include "session/session.h"
#include "simulator.h"

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Made before the simulator, which is told the file.
struct Folder {
    QTemporaryDir dir;
};

// The simulator reads the temperature from a file, as a calibrator applies
// it; the session is the command line's, its exchange fast.
struct Bench : Folder {
    explicit Bench(const QStringList &simOptions = {})
        : sim(QStringList{"--input-file", dir.filePath("applied")} + simOptions) {
        apply("20");
        session.setSettingsFileOverride(sim.iniPath());
        session.load();
        session.engine().setPacing(Pacing::Fast);
        driver.runner().measurement().setInterval(20);
        QObject::connect(&session.records(), &Records::recorded, &session,
                         [this](const RecordEvent &e) {
                             if (e.kind == RecordKind::Check)
                                 checks.append(e);
                         });
    }

    void apply(const QByteArray &degrees) {
        QFile file(dir.filePath("applied"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(degrees + '\n');
    }
    // The bench's calibrator: applies the reference it is given (as $0 of
    // sh -c) and notes it.
    QString calibrator() const {
        return QStringLiteral("sh -c 'printf \"%s\\n\" \"$0\" > %1; printf \"%s\\n\" \"$0\" >> %2'")
                .arg(dir.filePath("applied"), dir.filePath("references"));
    }
    QStringList referencesApplied() const {
        QFile file(dir.filePath("references"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Reads the configuration through the driver, starts a check of it and
    // begins the table "До регулировки".
    bool begin(const QList<double> &references, bool output = false, int samples = 4,
               double toleranceDegrees = 2) {
        std::optional<Configuration> read;
        QObject::connect(
                &driver, &CheckDriver::configurationRead, &driver,
                [&](const Configuration &c) { read = c; }, Qt::SingleShotConnection);
        driver.readConfiguration(header());
        if (!QTest::qWaitFor([&] { return read.has_value(); }, 10000))
            return false;
        AccuracyCheck::Method method;
        method.tolerance = {toleranceDegrees, AccuracyCheck::ToleranceUnit::Degrees};
        method.references = references;
        method.samples = samples;
        method.outputCheck = output;
        if (const auto refused = driver.runner().startCheck(header(), *read, method)) {
            qWarning("%s", qPrintable(*refused));
            return false;
        }
        return !driver.runner().beginTable(AccuracyCheck::Phase::AsFound);
    }
    static AccuracyCheck::Header header() {
        AccuracyCheck::Header h;
        h.serialNumber = QStringLiteral("D-5");
        h.verifier = QStringLiteral("Петров");
        return h;
    }

    int readingsSent() const { return int(sim.received().count("#0\\r\\n")); }
    QStringList outcomes() const {
        QStringList of;
        for (const RecordEvent &e : checks)
            of.append(e.details.value("outcome").toString());
        return of;
    }

    Simulator sim;
    // Before the session and the driver: the runner records what it had not
    // finished as it goes, and this list hears it.
    QList<RecordEvent> checks;
    Session session{Session::Role::CommandLine};
    CheckDriver driver{session};
};

// What a view hears of a try, in order: "measured", "failed", "declined",
// "stopped", "unsettled: Wait|Again|GivenUp"; and the last message.
struct Heard {
    explicit Heard(CheckDriver &driver) {
        QObject::connect(&driver, &CheckDriver::pointEnded, &driver,
                         [this](const CheckRunner::PointEnd &end) {
                             using Kind = CheckRunner::PointEnd::Kind;
                             events.append(end.kind == Kind::Measured   ? "measured"
                                           : end.kind == Kind::Declined ? "declined"
                                                                        : "failed");
                             message = end.message;
                             last = end;
                         });
        QObject::connect(
                &driver, &CheckDriver::unsettled, &driver,
                [this](const CheckRunner::PointEnd &end, CheckDriver::Retry retry) {
                    events.append(QStringLiteral("unsettled: ") +
                                  QMetaEnum::fromType<CheckDriver::Retry>().valueToKey(int(retry)));
                    message = end.message;
                    last = end;
                });
        QObject::connect(&driver, &CheckDriver::pointStopped, &driver,
                         [this](const QString &reason) {
                             events.append("stopped");
                             message = reason;
                         });
    }
    // The try is over for the view: nothing more follows by itself.
    bool over() const {
        return !events.isEmpty() && events.last() != QLatin1String("unsettled: Again");
    }

    QStringList events;
    QString message;
    CheckRunner::PointEnd last;
};

} // namespace

class TestCheckDriver : public QObject {
    Q_OBJECT
private slots:
    void readRefused_data();
    void readRefused();
    void tableRunByTheBench();
    void tryWithoutAResult_data();
    void tryWithoutAResult();
    void deviceLostMidPoint();
    void linePointHolds();
    void stages_data();
    void stages();
    void outputTyped_data();
    void outputTyped();
};

enum class ReadSetUp {
    None,
    LineHeld,
    PortNotConnected
};
Q_DECLARE_METATYPE(ReadSetUp)

void TestCheckDriver::readRefused_data() {
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<ReadSetUp>("setUp");
    QTest::addColumn<CheckDriver::ReadFailure>("failure");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("shownByEngine");

    QTest::newRow("unknown compensation")
            << QStringList{"--reply", "~C=3"} << ReadSetUp::None
            << CheckDriver::ReadFailure::UnknownCompensation
            << "прибор сообщил режим компенсации, которого нет (ответ на ~C)" << false;
    QTest::newRow("no reply") << QStringList{"--no-reply", "~C"} << ReadSetUp::None
                              << CheckDriver::ReadFailure::ExchangeFailed << "Нет связи с прибором!"
                              << true;
    QTest::newRow("line held") << QStringList() << ReadSetUp::LineHeld
                               << CheckDriver::ReadFailure::LineBusy
                               << "линия занята другим обменом" << false;
    QTest::newRow("port not connected")
            << QStringList() << ReadSetUp::PortNotConnected
            << CheckDriver::ReadFailure::PortUnavailable << Messages::WrongPort << true;
}

// A configuration the check cannot be made against starts no check.
void TestCheckDriver::readRefused() {
    QFETCH(QStringList, simOptions);
    QFETCH(ReadSetUp, setUp);
    Bench bench(simOptions);
    QVERIFY(bench.sim.ok());
    if (setUp == ReadSetUp::LineHeld)
        bench.session.takeLine(Session::LineOwner::Polling);
    if (setUp == ReadSetUp::PortNotConnected)
        bench.driver.setOpener([] { return false; });
    QSignalSpy read(&bench.driver, &CheckDriver::configurationRead);
    QSignalSpy refused(&bench.driver, &CheckDriver::configurationNotRead);

    bench.driver.readConfiguration(Bench::header());
    QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, 10000);
    QTEST(refused.first().at(0).value<CheckDriver::ReadFailure>(), "failure");
    QTEST(refused.first().at(1).toString(), "message");
    QTEST(refused.first().at(2).toBool(), "shownByEngine");
    QTest::qWait(50);
    QCOMPARE(read.size(), 0);
    QVERIFY(!bench.driver.reading());
    QVERIFY(!bench.driver.runner().hasCheck());
    QCOMPARE(bench.readingsSent(), 0);
}

// The command line's way on a bench: the calibrator sets each reference, the
// meter's command gives the output (its first line), and the table goes on
// to its end by itself.
void TestCheckDriver::tableRunByTheBench() {
    Bench bench;
    QVERIFY(bench.sim.ok());
    QVERIFY(!bench.driver.setReferenceHook(bench.calibrator()));
    QVERIFY(!bench.driver.setOutputHook("sh -c 'echo 1.25; echo 9'"));
    bench.driver.setSettle(50);
    bench.driver.setUnattended(true);
    bench.driver.setContinuous(true);
    QVERIFY(bench.begin({-50.5, 250.25}, true, 2));
    Heard heard(bench.driver);
    QSignalSpy measured(&bench.driver, &CheckDriver::tableMeasured);
    QSignalSpy underWay(&bench.driver, &CheckDriver::pointUnderWayChanged);

    bench.driver.measurePoint();
    QVERIFY(measured.wait(20000));
    QCOMPARE(heard.events, QStringList({"measured", "measured"}));
    QCOMPARE(bench.referencesApplied(), QStringList({"-50.5", "250.25"}));
    QCOMPARE(bench.readingsSent(), 4);
    const AccuracyCheck &check = bench.driver.runner().check();
    QVERIFY(check.complete(AccuracyCheck::Phase::AsFound));
    for (const AccuracyCheck::Point &p : check.table(AccuracyCheck::Phase::AsFound)->points) {
        QCOMPARE(p.readings.size(), 2);
        QVERIFY2(qAbs(p.error) < 0.05, qPrintable(QString::number(p.error)));
        QVERIFY(p.output);
        QCOMPARE(p.output->measured, 1.25);
    }
    QVERIFY(!bench.driver.pointUnderWay());
    QCOMPARE(underWay.last().first().toBool(), false);
    // The finished table is the only event: no try went without a result.
    QCOMPARE(bench.checks.size(), 1);
    QCOMPARE(bench.checks.first().details.value("points").toArray().size(), 2);
    QTest::qWait(50);
    QCOMPARE(measured.size(), 1);
}

void TestCheckDriver::tryWithoutAResult_data() {
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QString>("referenceHook"); // empty: the engineer set it
    QTest::addColumn<QString>("outputHook");    // set: the output is checked
    QTest::addColumn<bool>("unattended");
    QTest::addColumn<QStringList>("heard");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("outcomes"); // the tries recorded
    QTest::addColumn<int>("readings");         // "#0" sent

    const QString exit3 = "sh -c 'exit 3'";
    QTest::newRow("reference hook fails")
            << QStringList() << exit3 << QString() << true << QStringList{"stopped"}
            << "команда sh завершилась с кодом 3" << QStringList{"failed"} << 0;
    QTest::newRow("output hook fails")
            << QStringList() << QString() << exit3 << false << QStringList{"stopped"}
            << "команда sh завершилась с кодом 3" << QStringList{"failed"} << 4;
    QTest::newRow("output hook gives a comma")
            << QStringList() << QString() << "echo 5,0" << false << QStringList{"stopped"}
            << "команда echo: первая строка вывода «5,0 20.0» - не число с точкой"
            << QStringList{"failed"} << 4;
    QTest::newRow("output hook gives a long line: its start said")
            << QStringList() << QString() << R"(sh -c 'head -c 5000 /dev/zero | tr "\000" x')"
            << false << QStringList{"stopped"}
            << "команда sh: первая строка вывода «" + QString(60, 'x') + "…» - не число с точкой"
            << QStringList{"failed"} << 4;
    QTest::newRow("no reply at the second reading")
            << QStringList{"--no-reply", "#0@2"} << QString() << QString() << false
            << QStringList{"failed"} << "Нет связи с прибором!" << QStringList{"failed"} << 2;
    // 0.25 °C allowed, the readings ±3 °C apart.
    QTest::newRow("unsettled, unattended: three tries")
            << QStringList{"--noise", "3"} << "true" << QString() << true
            << QStringList{"unsettled: Again", "unsettled: Again", "unsettled: GivenUp"}
            << "Показания не установились" << QStringList{"unsettled", "unsettled", "unsettled"}
            << 12;
    QTest::newRow("unsettled, the engineer decides")
            << QStringList{"--noise", "3"} << QString() << QString() << false
            << QStringList{"unsettled: Wait"} << "Показания не установились"
            << QStringList{"unsettled"} << 4;
}

// Each way a try ends without a result: what the view hears, what the
// records keep (every try, once), and the point left open.
void TestCheckDriver::tryWithoutAResult() {
    QFETCH(QStringList, simOptions);
    QFETCH(QString, referenceHook);
    QFETCH(QString, outputHook);
    QFETCH(bool, unattended);
    QFETCH(QStringList, heard);
    Bench bench(simOptions);
    QVERIFY(bench.sim.ok());
    QVERIFY(!bench.driver.setReferenceHook(referenceHook));
    QVERIFY(!bench.driver.setOutputHook(outputHook));
    bench.driver.setUnattended(unattended);
    QVERIFY(bench.begin({20}, !outputHook.isEmpty(), 4, 0.5));
    Heard view(bench.driver);

    bench.driver.measurePoint();
    QTRY_VERIFY_WITH_TIMEOUT(view.over(), 20000);
    QTest::qWait(50); // nothing more follows
    QCOMPARE(view.events, heard);
    QTEST(view.message, "message");
    QTEST(bench.outcomes(), "outcomes");
    QTEST(bench.readingsSent(), "readings");
    for (const RecordEvent &e : bench.checks) {
        QCOMPARE(e.serial, QString("D-5"));
        QCOMPARE(e.details.value("index").toInt(), 0);
    }
    QVERIFY(!bench.driver.pointUnderWay());
    QVERIFY(!bench.driver.runner().measuring());
    QVERIFY(!bench.session.busy());
    QCOMPARE(bench.driver.runner().check().nextPoint(), 0);
}

// The device gone under a point (the simulator ended): the try fails as the
// runner says, is recorded once, and the point stays open.
void TestCheckDriver::deviceLostMidPoint() {
    Bench bench;
    QVERIFY(bench.sim.ok());
    QVERIFY(bench.begin({20}, false, 20));
    bench.driver.runner().measurement().setInterval(100);
    Heard view(bench.driver);
    connect(
            &bench.driver.runner(), &CheckRunner::readingTaken, this, [&] { bench.sim.kill(); },
            Qt::SingleShotConnection);

    bench.driver.measurePoint();
    QTRY_VERIFY_WITH_TIMEOUT(view.over(), 20000);
    QTest::qWait(50);
    QCOMPARE(view.events, QStringList({"failed"}));
    QVERIFY(!view.message.isEmpty());
    QCOMPARE(bench.outcomes(), QStringList({"failed"}));
    const RecordEvent &e = bench.checks.first();
    QVERIFY2(e.message.endsWith(view.message), qPrintable(e.message));
    QCOMPARE(e.details.value("readings").toArray().size(), view.last.readings.size());
    QCOMPARE(e.details.value("portLost").toBool(), view.last.portLost);
    QVERIFY(!bench.driver.pointUnderWay());
    QCOMPARE(bench.session.lineOwner(), Session::LineOwner::Nobody);
    QCOMPARE(bench.driver.runner().check().nextPoint(), 0);
}

// The point has the line from the reference's setting to its last reading:
// the graph's polling and other exchanges are refused meanwhile, and a point
// is refused while the polling has it; the window's close (abandon) gives
// it back.
void TestCheckDriver::linePointHolds() {
    Bench bench;
    QVERIFY(bench.sim.ok());
    QVERIFY(!bench.driver.setReferenceHook("sh -c 'sleep 0.3; printf \"%s\\n\" \"$0\" > " +
                                           bench.dir.filePath("applied") + "'"));
    bench.driver.setUnattended(true);
    QVERIFY(bench.begin({20, 30}, false, 2));
    Heard view(bench.driver);
    QSignalSpy hookStarted(&bench.driver, &CheckDriver::referenceHookStarted);

    bench.driver.measurePoint();
    QCOMPARE(hookStarted.size(), 1);
    QCOMPARE(bench.readingsSent(), 0);
    QCOMPARE(bench.session.lineOwner(), Session::LineOwner::Check);
    QVERIFY(!bench.session.takeLine(Session::LineOwner::Polling));
    QVERIFY(!bench.session.begin(std::make_unique<ReadTemperature>()));
    QTRY_VERIFY_WITH_TIMEOUT(view.over(), 20000);
    QCOMPARE(view.events, QStringList({"measured"}));
    QCOMPARE(bench.session.lineOwner(), Session::LineOwner::Nobody);

    QVERIFY(bench.session.takeLine(Session::LineOwner::Polling));
    bench.driver.measurePoint();
    QCOMPARE(view.events, QStringList({"measured", "stopped"}));
    QCOMPARE(view.message, Messages::LineBusy);
    QCOMPARE(hookStarted.size(), 1); // the calibrator was not driven
    QCOMPARE(bench.session.lineOwner(), Session::LineOwner::Polling);
    bench.session.releaseLine(Session::LineOwner::Polling);

    bench.driver.measurePoint();
    QCOMPARE(bench.session.lineOwner(), Session::LineOwner::Check);
    bench.driver.abandon();
    QCOMPARE(bench.session.lineOwner(), Session::LineOwner::Nobody);
    QVERIFY(!bench.driver.pointUnderWay());
}

// The driver's stages through one point, each way it can go, as the
// stageChanged signal tells them; the line is the check's exactly while a
// point's stage lasts.
void TestCheckDriver::stages_data() {
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QString>("reference"); // "hook", "hook fails", "asked", "set"
    QTest::addColumn<bool>("unattended");
    QTest::addColumn<QStringList>("stages");

    const QStringList measured{"Measuring", "Idle"};
    QTest::newRow("set before the button") << QStringList() << "set" << false << measured;
    QTest::newRow("the calibrator sets it")
            << QStringList() << "hook" << false
            << QStringList{"SettingReference", "Settling"} + measured;
    QTest::newRow("the calibrator fails")
            << QStringList() << "hook fails" << false << QStringList{"SettingReference", "Idle"};
    QTest::newRow("the engineer sets it")
            << QStringList() << "asked" << false
            << QStringList{"AwaitingReference", "Settling"} + measured;
    QTest::newRow("unsettled, waits for the engineer")
            << QStringList{"--noise", "3"} << "set" << false << measured;
    QTest::newRow("unsettled, unattended: settles again, then gives up")
            << QStringList{"--noise", "3"} << "set" << true
            << QStringList{"Measuring", "Settling", "Measuring", "Settling", "Measuring", "Idle"};
    QTest::newRow("device gone")
            << QStringList{"--no-reply", "#0"} << "set" << false << measured;
}

void TestCheckDriver::stages() {
    QFETCH(QStringList, simOptions);
    QFETCH(QString, reference);
    QFETCH(bool, unattended);
    Bench bench(simOptions);
    QVERIFY(bench.sim.ok());
    QSignalSpy changed(&bench.driver, &CheckDriver::stageChanged);
    QVERIFY(bench.begin({20}, false, 4, 0.5));
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed.at(0).at(0).value<CheckDriver::Stage>(),
             CheckDriver::Stage::ReadingConfiguration);
    QCOMPARE(changed.at(1).at(0).value<CheckDriver::Stage>(), CheckDriver::Stage::Idle);
    changed.clear();
    if (reference.startsWith("hook"))
        QVERIFY(!bench.driver.setReferenceHook(reference == "hook" ? bench.calibrator()
                                                                   : "sh -c 'exit 3'"));
    bench.driver.setReferenceAsked(reference == "asked");
    bench.driver.setUnattended(unattended);
    QStringList stages;
    bool lineFollows = true;
    connect(&bench.driver, &CheckDriver::stageChanged, this, [&](CheckDriver::Stage stage) {
        stages << QMetaEnum::fromType<CheckDriver::Stage>().valueToKey(int(stage));
        const bool held = bench.session.lineOwner() == Session::LineOwner::Check;
        lineFollows = lineFollows && held == CheckDriver::pointStage(stage);
        if (stage == CheckDriver::Stage::AwaitingReference)
            QTimer::singleShot(0, &bench.driver, [&] { bench.driver.referenceSet(); });
    });
    Heard view(bench.driver);
    bench.driver.measurePoint();
    QTRY_VERIFY_WITH_TIMEOUT(view.over(), 20000);
    QTest::qWait(50);
    QTEST(stages, "stages");
    QVERIFY(lineFollows);
    QCOMPARE(bench.driver.stage(), CheckDriver::Stage::Idle);
    QCOMPARE(bench.session.lineOwner(), Session::LineOwner::Nobody);
}

void TestCheckDriver::outputTyped_data() {
    QTest::addColumn<QString>("separator"); // the session's
    QTest::addColumn<QStringList>("typed"); // in turn; empty: none given
    QTest::addColumn<int>("refused");       // not numbers, asked again
    QTest::addColumn<double>("measured");   // NaN: declined

    QTest::newRow("a point") << "." << QStringList{"5.02"} << 0 << 5.02;
    QTest::newRow("the locale's comma") << "," << QStringList{"5,02"} << 0 << 5.02;
    QTest::newRow("a point where the locale has a comma")
            << "," << QStringList{" 5.02 "} << 0 << 5.02;
    QTest::newRow("a comma where the locale has a point")
            << "." << QStringList{"5,02", "5.02"} << 1 << 5.02;
    QTest::newRow("not a number, then none") << "." << QStringList{"abc", ""} << 1 << qQNaN();
}

// The engineer at the terminal: asked to set each reference, then to type
// the output reading, in the locale's way or with a point.
void TestCheckDriver::outputTyped() {
    QFETCH(QString, separator);
    QFETCH(QStringList, typed);
    QFETCH(double, measured);
    Bench bench;
    QVERIFY(bench.sim.ok());
    bench.session.engine().setDecimalSeparator(separator.at(0));
    bench.driver.setReferenceAsked(true);
    QVERIFY(bench.begin({500}, true, 2));
    Heard view(bench.driver);
    QSignalSpy asked(&bench.driver, &CheckDriver::referenceWanted);
    connect(&bench.driver, &CheckDriver::referenceWanted, this, [&](int, double reference) {
        bench.apply(QByteArray::number(reference));
        bench.driver.referenceSet();
    });
    int refused = 0;
    connect(&bench.driver, &CheckDriver::outputWanted, this, [&] {
        for (const QString &text : typed) {
            if (text.isEmpty()) {
                bench.driver.declineOutput();
                return;
            }
            if (bench.driver.giveOutput(text))
                return;
            ++refused;
        }
    });

    bench.driver.measurePoint();
    QTRY_VERIFY_WITH_TIMEOUT(view.over(), 10000);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first(), QVariantList({0, 500.0}));
    QTEST(refused, "refused");
    if (qIsNaN(measured)) {
        QCOMPARE(view.events, QStringList({"declined"}));
        QCOMPARE(bench.outcomes(), QStringList({"declined"}));
        QCOMPARE(bench.driver.runner().check().nextPoint(), 0);
        return;
    }
    QCOMPARE(view.events, QStringList({"measured"}));
    QVERIFY(view.last.point.output);
    QCOMPARE(view.last.point.output->measured, measured);
    QCOMPARE(view.last.point.mean, 500.0);
}

QTEST_GUILESS_MAIN(TestCheckDriver)
#include "tst_checkdriver.moc"
