// The log of the line: escapes, the line format, and a file that an
// engine's traffic is appended to.
#include "device/exchangelog.h"
#include "device/operations.h"
#include "fakeserialport.h"
#include "platform/escapes.h"
#include "platform/timer.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Checks how traffic is written down: first the escaping of bytes and text, then whole log lines
// produced by a real engine working on a fake port. Replies are queued beforehand and the engine's
// ticks are called by hand, so no event loop or waiting is involved. The log hears an engine only
// after attach(), and the port name set on the engine ends up in its lines.
class TestExchangeLog : public QObject {
    Q_OBJECT
private slots:
    void escapes_data();
    void escapes();
    void engineTrafficGoesToTheFile();
    void aFileThatTakesNoLinesIsSaidOnceAPort();
};

void TestExchangeLog::escapes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("command") << QByteArray("$L-050.0\r\n") << R"($L-050.0\r\n)";
    QTest::newRow("quote, backslash, tab") << QByteArray("\"\\\t") << R"(\"\\\t)";
    // The length is given because the literal holds a NUL, where the plain constructor would stop
    // after "!1".
    QTest::newRow("NUL and high bytes") << QByteArray("!1\0\xFF\x7F", 5) << R"(!1\x00\xFF\x7F)";
}

void TestExchangeLog::escapes() {
    QFETCH(QByteArray, bytes);
    QTEST(escapedBytes(bytes), "escaped");
    // Text keeps its non-ASCII letters readable, unlike bytes, and only the line ends are escaped
    // here.
    QCOMPARE(escapedText("«x?»\r\nНет связи"), QString(R"(«x?»\r\nНет связи)"));
}

void TestExchangeLog::engineTrafficGoesToTheFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("exchange.log");
    {
        // The inner scope closes this file before the log opens the same path.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier line\n");
    }
    auto *port = new FakeSerialPort;
    TransactionEngine engine(port, new Timer);
    engine.setDecimalSeparator(QLatin1Char('.'));
    ExchangeLog log;
    QString reason;
    QVERIFY(log.openFile(path, &reason));
    engine.port().setPort("COM7");
    // Fewer than the five lines this exchange produces, so the limit on memory is really reached.
    log.keepLines(3);
    log.attach(engine);

    port->replies.enqueue("!23.5\r");
    // The second command is refused, which adds an ERR line after its RX line.
    port->replies.enqueue("?\r");
    QVERIFY(engine.openPort());
    engine.begin(std::make_unique<ReadTemperature>());
    // Each call handles one reply; the engine disables its timer when the exchange ends, and that
    // ends the loop.
    while (engine.timer().enabled())
        engine.TimerTimer();

    QFile file(path);
    // A text file: its lines end in CR LF on Windows.
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // One earlier line plus TX, RX, TX, RX and ERR.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QString("earlier line")); // appended, not replaced
    const QRegularExpression stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} COM7 )");
    const QStringList tails = {R"(TX "#0\r\n")", R"(RX "!23.5\r")", R"(TX "#4\r\n")", R"(RX "?\r")",
                               R"(ERR "Прибор не понял команду!")"};
    for (int i = 0; i < tails.size(); ++i) {
        // The offset of 1 skips the line that was in the file before.
        QVERIFY2(stamp.match(lines[i + 1]).hasMatch(), qPrintable(lines[i + 1]));
        QVERIFY2(lines[i + 1].endsWith(tails[i]), qPrintable(lines[i + 1]));
    }

    // In memory, the last lines only.
    QCOMPARE(log.lines().size(), 3);
    QCOMPARE(log.lines().last(), lines.last());
    log.clear();
    QVERIFY(log.lines().isEmpty());

    QVERIFY(!log.openFile(dir.filePath("no/such/folder/x.log"), &reason));
    QVERIFY(!reason.isEmpty());
}

// A full disk: every line still goes to memory and to the window, and the
// file's failure is reported once for each port whose line it lost.
void TestExchangeLog::aFileThatTakesNoLinesIsSaidOnceAPort() {
    ExchangeLog log;
    QString reason;
    // On Linux this device opens normally but refuses every write for lack of space, so the
    // failure shows only once lines are written.
    QVERIFY(log.openFile("/dev/full", &reason));
    log.keepLines(100);
    QList<QPair<QString, QString>> failures;
    connect(&log, &ExchangeLog::fileWriteFailed, this,
            [&failures](const QString &port, const QString &why) {
                failures.append({port, why});
            });

    for (const char *name : {"COM1", "COM2"}) {
        auto *port = new FakeSerialPort;
        TransactionEngine engine(port, new Timer);
        engine.port().setPort(name);
        log.attach(engine);
        port->replies.enqueue("!23.5\r");
        port->replies.enqueue("!21.0\r");
        QVERIFY(engine.openPort());
        engine.begin(std::make_unique<ReadTemperature>());
        while (engine.timer().enabled())
            engine.TimerTimer();
    }
    // Two ports with two commands and two replies each: 2 * 4 = 8 lines, none lost from memory.
    QCOMPARE(log.lines().size(), 8);
    // Each port loses four lines in the file but is reported once, and the report for COM1 does
    // not silence the one for COM2.
    QCOMPARE(failures.size(), 2);
    QCOMPARE(failures[0].first, QString("COM1"));
    QCOMPARE(failures[1].first, QString("COM2"));
    QVERIFY(!failures[0].second.isEmpty());
}

QTEST_GUILESS_MAIN(TestExchangeLog)
#include "tst_exchangelog.moc"
