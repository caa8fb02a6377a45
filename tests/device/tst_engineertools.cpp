// The core of the engineer's tools: the comparison with the transducer, and
// finding which port it is on.
#include "catalogue/catalogue.h"
#include "device/comparison.h"
#include "device/finder.h"
#include "device/operations.h"
#include "fakeserialport.h"
#include "platform/inifile.h"
#include "platform/timer.h"
#include "simulator.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Checks two plain functions against tables of cases, and a finder object by running it. The table
// tests take their inputs and expected texts from the matching _data slot, so a new case is just a
// new row. The finder tests feed it simulated transducers and paths that cannot be opened, collect
// its signals, and let the event loop run through QSignalSpy::wait, since a search reports its
// results after start() has returned.
class TestEngineerTools : public QObject {
    Q_OBJECT
private slots:
    void comparison_data();
    void comparison();
    void portCandidates_data();
    void portCandidates();
    void finderAsksEveryPort();
    void finderStartedAgainAfterACancel();
};

void TestEngineerTools::comparison_data() {
    QTest::addColumn<QStringList>("entries"); // min, max, break, correction
    QTest::addColumn<int>("compensationItem");
    QTest::addColumn<int>("sensorItem");
    QTest::addColumn<bool>("compensationKnown");
    QTest::addColumn<QStringList>("differing");

    // The transducer: range 23, -50..700, 110 %, -1.5, on with the external sensor, output 1.
    QTest::newRow("the same, typed otherwise")
            << QStringList{"-50", "700,0", "110", "-1,50"} << 0 << 1 << true << QStringList{};
    // 650 against 700 and sensor item 0 against the external sensor (item 1) give two differences,
    // listed in the order of the rows.
    QTest::newRow("maximum and sensor")
            << QStringList{"-50", "650", "110", "-1,5"} << 0 << 0 << true
            << QStringList{"Рабочий диапазон (град С), max", "Подключение датчика холодных концов"};
    // Text that does not parse must count as a difference, not be skipped or taken for a zero.
    QTest::newRow("an entry that is no number")
            << QStringList{"-50", "700", "abc", "-1,5"} << 0 << 1 << true
            << QStringList{"Уровень сигнала \"Обрыв\" (%)"};
    // Item 1 means off while the device has compensation on. Sensor item 0 would differ too, but
    // with compensation off only the one field may be reported.
    QTest::newRow("compensation off: the sensor does not count")
            << QStringList{"-50", "700", "110", "-1,5"} << 1 << 0 << true
            << QStringList{"Компенсация"};
    // Every entry here equals the device's value, so the difference comes from compensationKnown
    // alone: a mode the device did not report cannot count as equal.
    QTest::newRow("mode unknown") << QStringList{"-50", "700", "110", "-1,5"} << 0 << 1 << false
                                  << QStringList{"Компенсация"};
}

void TestEngineerTools::comparison() {
    QFETCH(QStringList, entries);
    QFETCH(int, compensationItem);
    QFETCH(int, sensorItem);
    QFETCH(bool, compensationKnown);
    Configuration device;
    device.rangeCode = 23;
    device.workingMin = -50;
    device.workingMax = 700;
    device.breakLevel = 110;
    device.coldJunctionCorrection = -1.5;
    device.compensation = true;
    device.sensor = ColdJunctionSensor::External;
    device.outputType = 1;
    // The order is range, correction, break level, minimum, maximum, compensation, sensor, output,
    // unlike the order of the "entries" column. The four texts share one type, so a swapped index
    // would still compile.
    ConfigurationEntries window{23,         entries[3],       entries[2], entries[0],
                                entries[1], compensationItem, sensorItem, 1};
    const auto rows = compareConfigurations(window, device, compensationKnown, QLatin1Char(','));
    // The row count is the same in every case, as equal settings get a row too and are told apart
    // only by differs.
    QCOMPARE(rows.size(), 9);
    QStringList differing;
    for (const ComparisonRow &row : rows) {
        if (row.differs)
            differing.append(row.field);
    }
    QTEST(differing, "differing");
    // Device values are formatted with the separator passed in, so the 110 of the configuration
    // reads "110,0".
    QCOMPARE(rows[4].device, QString("110,0"));
    QCOMPARE(rows[0].device, QString("T\u0416\u041A (J)"));
}

void TestEngineerTools::portCandidates_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("system");   // locations
    QTest::addColumn<QStringList>("expected"); // name=device, "+" when a [Ports] entry is needed

    // COM8 has no device and is dropped, and ttyUSB0 is already mapped, so it is not listed twice.
    // ttyS0 is COM1 without an entry, while ttyUSB1 gets the free name COM2 and needs one.
    QTest::newRow("mapped first, then the system's")
            << QByteArray("[Ports]\ncom7=/dev/ttyUSB0\nCOM8=\n")
            << QStringList{"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1"}
            << QStringList{"com7=/dev/ttyUSB0", "COM1=/dev/ttyS0", "COM2=/dev/ttyUSB1+"};
    // COM1 belongs to /dev/pts/4, so ttyS0 loses its own name. ttyS1 keeps COM2 first; then ttyS0
    // and ttyACM0 take the next free numbers, COM3 and COM4, both needing an entry.
    QTest::newRow("a serial port whose name is taken")
            << QByteArray("[Ports]\nCOM1=/dev/pts/4\n")
            << QStringList{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyACM0"}
            << QStringList{"COM1=/dev/pts/4", "COM2=/dev/ttyS1", "COM3=/dev/ttyS0+",
                           "COM4=/dev/ttyACM0+"};
}

void TestEngineerTools::portCandidates() {
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, system);
    QTemporaryDir dir;
    QFile file(dir.filePath("s.INI"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(settings);
    // Closing flushes the settings to disk before IniFile reads them by name.
    file.close();
    IniFile ini(file.fileName());
    QVERIFY(ini.load());
    QList<SystemPort> ports;
    for (const QString &location : system)
        ports.append({location.section('/', -1), location});
    QStringList got;
    // The leading :: is needed, as this slot has the same name and would hide the free function.
    for (const PortCandidate &c : ::portCandidates(ini, ports))
        got.append(c.name + "=" + c.device + (c.mapped ? "" : "+"));
    QTEST(got, "expected");
}

void TestEngineerTools::finderAsksEveryPort() {
    Simulator transducer({"--reply", "$8=12"}), silent({"--no-reply", "$8"}),
            other({"--garbage", "$8"});
    const QList<PortCandidate> candidates{{"COM1", transducer.device(), true},
                                          {"COM2", silent.device(), true},
                                          {"COM3", "/dev/vilan8-none", true},
                                          {"COM4", other.device(), true}};
    TransducerFinder finder;
    // With four candidates and two at once, the later ones are reached only if a finished probe,
    // even a silent or failed one, frees its place.
    finder.setAtOnce(2);
    QList<ProbeResult> results;
    connect(&finder, &TransducerFinder::probed, this,
            [&results](const ProbeResult &r) { results.append(r); });
    QSignalSpy progress(&finder, &TransducerFinder::progress);
    QSignalSpy finished(&finder, &TransducerFinder::finished);
    finder.start(candidates);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(progress.last(), QVariantList({4, 4}));
    QCOMPARE(results.size(), 3); // the silent one is only counted
    // Probes overlap, so results are matched by port name and not by position.
    for (const ProbeResult &r : results) {
        if (r.port.name == "COM1") {
            QCOMPARE(r.outcome, ProbeResult::Outcome::Answered);
            // The reply "12" is read as hexadecimal, giving 18 and not 12.
            QCOMPARE(r.rangeCode, 0x12);
        } else if (r.port.name == "COM3") {
            QCOMPARE(r.outcome, ProbeResult::Outcome::Unavailable);
            QVERIFY(r.reason.contains("/dev/vilan8-none"));
        } else {
            QCOMPARE(r.port.name, QString("COM4"));
            QCOMPARE(r.outcome, ProbeResult::Outcome::NotUnderstood);
        }
    }
}

// The answers of a cancelled search that were on their way (ports that do
// not open answer at once) are not the next search's: it counts and shows
// its own ports only, and ends when they are done.
void TestEngineerTools::finderStartedAgainAfterACancel() {
    TransducerFinder finder;
    finder.setAtOnce(2);
    QStringList probed;
    connect(&finder, &TransducerFinder::probed, this,
            [&probed](const ProbeResult &r) { probed.append(r.port.name); });
    QSignalSpy progress(&finder, &TransducerFinder::progress);
    QSignalSpy finished(&finder, &TransducerFinder::finished);
    finder.start({{"COM1", "/dev/vilan8-none-1", true}, {"COM2", "/dev/vilan8-none-2", true}});
    // Cancelled before the event loop has run, so the outcomes of COM1 and COM2 may still be
    // queued when the next search starts.
    finder.cancel();
    // cancel() reports the end at once, within the call; the spy keeps this signal, which is why
    // the total below is 2.
    QCOMPARE(finished.size(), 1);
    finder.start({{"COM3", "/dev/vilan8-none-3", true},
                  {"COM4", "/dev/vilan8-none-4", true},
                  {"COM5", "/dev/vilan8-none-5", true}});
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.last().first().toBool(), false);
    QTest::qWait(50); // anything late would come now
    QCOMPARE(finished.size(), 2);
    QCOMPARE(probed, QStringList({"COM3", "COM4", "COM5"}));
    // The count starts afresh: 3 of 3, not 5, although five ports were handed over in all.
    QCOMPARE(progress.last(), QVariantList({3, 3}));
}

QTEST_GUILESS_MAIN(TestEngineerTools)
#include "tst_engineertools.moc"
