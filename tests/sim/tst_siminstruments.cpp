/*
 * Runs the simulator program as a child process and checks it from outside, as software on a real
 * bench would see it. Bench starts the process, reads what it prints to find the transducer's
 * terminal, and opens one Link to each of the transducer, calibrator and meter. Tests then set the
 * source through the calibrator, configure and read the transducer, and compare its reading or the
 * meter's with a worked-out value. Link buffers incoming bytes between calls, so replies have to
 * be fetched in the order in which the commands were sent. Tests that use a bench build their own,
 * so no simulator state passes from one row to the next.
 */
#include "simulator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>

namespace {

// One end of a link to the simulator: a pty opened as a serial port is, or
// a TCP connection to 127.0.0.1.
class Link {
public:
    Link() = default;
    ~Link() { close(); }
    // The descriptor has one owner. A copy would close it a second time in its destructor, perhaps
    // after the number had been given to another file.
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // Closes what was open before, then returns false if the path cannot be opened or its raw mode
    // cannot be set.
    bool openTerminal(const QString &path) {
        close();
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_NONBLOCK makes
        // the open return at once; waiting for data is left to poll() in readFor().
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0)
            return false;
        // Raw mode turns off echo, line buffering and the translation of a received CR to LF.
        // Without it a transducer reply ending in "\r" would arrive ending in "\n", and ask()
        // would wait out its timeout.
        termios raw{};
        ::tcgetattr(m_fd, &raw);
        ::cfmakeraw(&raw);
        return ::tcsetattr(m_fd, TCSANOW, &raw) == 0;
    }

    // Takes the port in host byte order and connects to the loopback address only. The descriptor
    // of a failed connect is kept until the next close() or the destructor.
    bool connectTcp(int port) {
        close();
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The descriptor is tested first, so a failed socket() never reaches connect().
        return m_fd >= 0 &&
               ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }

    // Can be called repeatedly: the descriptor goes back to -1, so a number the system has since
    // reused is not closed.
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // A short write counts as a failure too. QCOMPARE marks the running test as failed but returns
    // from this helper only, so the caller still goes on to its receive.
    void send(const QByteArray &bytes) {
        QCOMPARE(::write(m_fd, bytes.constData(), bytes.size()), bytes.size());
    }

    // Everything up to the first `end` (included), or what came within `ms`.
    QByteArray receiveUntil(const QByteArray &end, int ms = 3000) {
        // The clock limits the whole call and not each read, so a peer that sends a byte now and
        // then cannot stretch the wait beyond ms.
        QElapsedTimer clock;
        clock.start();
        // The buffer is searched before reading, so a reply that came in together with an earlier
        // one is returned without waiting.
        while (clock.elapsed() < ms && !m_buffer.contains(end))
            readFor(int(ms - clock.elapsed()));
        // Bytes after the terminator stay for the next call. With "1\r\n0\r\n" buffered and "\r\n"
        // as end, the match is at 1, the length is 3, "1\r\n" is returned and "0\r\n" remains.
        // After a timeout at is -1, and all that came is handed out and removed.
        const qsizetype at = m_buffer.indexOf(end);
        const qsizetype length = at < 0 ? m_buffer.size() : at + end.size();
        const QByteArray got = m_buffer.left(length);
        m_buffer.remove(0, length);
        return got;
    }

    // What arrives within ms, all of it.
    QByteArray receiveFor(int ms) {
        // Listens for the full time even when data has come early, which is what lets a caller
        // show that nothing more follows.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms)
            readFor(int(ms - clock.elapsed()));
        // Hands over the bytes and empties the buffer in one step, including any left there by an
        // earlier receiveUntil().
        return std::exchange(m_buffer, {});
    }

private:
    // One wait and at most one read of 512 bytes; longer replies are put together by the callers'
    // loops.
    void readFor(int ms) {
        pollfd pfd{m_fd, POLLIN, 0};
        // The caller's clock can pass its limit between the loop test and the subtraction, giving
        // a negative ms. poll() would take that as no timeout at all, hence the lower bound of 0.
        if (::poll(&pfd, 1, qMax(ms, 0)) <= 0)
            return;
        char buffer[512];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        // End of file and errors add nothing, and the callers' loops then end by their clocks.
        if (n > 0)
            m_buffer.append(buffer, n);
    }

    // -1 while nothing is open.
    int m_fd = -1;
    // Bytes received but not yet returned. They outlive a call, so a reply that comes after its
    // timeout turns up in the next receive.
    QByteArray m_buffer;
};

// The simulated transducer with its bench: the calibrator and the meter on
// pty links, or on TCP ports the simulator picks and prints.
class Bench {
public:
    // Chooses the way to the calibrator and the meter only; the transducer is reached through a
    // terminal in both cases.
    enum Transport { Terminals, Tcp };

    // Asks the simulator to end and gives it five seconds before killing it, so a process that
    // hangs cannot outlive its test. This runs before the members are destroyed, while the links
    // are still open.
    ~Bench() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
        }
    }

    // Returns false as soon as a step fails, so callers wrap it in QVERIFY. args are added after
    // the bench's own options.
    bool start(const QStringList &args, Transport transport = Terminals) {
        QStringList links;
        if (transport == Terminals)
            links = {"--calibrator-link", path("calibrator"), "--meter-link", path("meter")};
        else
            links = {"--calibrator-tcp", "0", "--meter-tcp", "0"};
        m_process.start(VILAN8_SIM_PATH, QStringList{"--log", logPath()} + links + args);
        if (!m_process.waitForStarted(5000))
            return false;
        // The first line printed is the path of the transducer's terminal. Over TCP two more
        // follow, the calibrator's port and then the meter's.
        const int lines = transport == Terminals ? 1 : 3;
        QStringList out;
        while (out.size() < lines) {
            // One read from the process can bring several lines. Waiting while a full line is
            // already buffered would block until new output came, so canReadLine() is asked first.
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(5000))
                return false;
            out << QString::fromLocal8Bit(m_process.readLine()).trimmed();
        }
        if (!transducer.openTerminal(out[0]))
            return false;
        // The two link names are opened as soon as the transducer's path has been read, which
        // relies on the simulator having set them up before it prints that line.
        if (transport == Terminals)
            return calibrator.openTerminal(path("calibrator")) && meter.openTerminal(path("meter"));
        // A line such as "meter-tcp 40001" gives "meter" and "40001". A line that does not match
        // gives empty captures, so the name check below rejects it as well as lines in the wrong
        // order.
        const QRegularExpression port(R"(^(calibrator|meter)-tcp (\d+)$)");
        const auto calibratorPort = port.match(out[1]);
        const auto meterPort = port.match(out[2]);
        if (calibratorPort.captured(1) != "calibrator" || meterPort.captured(1) != "meter")
            return false;
        m_calibratorPort = calibratorPort.captured(2).toInt();
        return calibrator.connectTcp(m_calibratorPort) &&
               meter.connectTcp(meterPort.captured(2).toInt());
    }

    // A calibrator command; the reply line when it is a query.
    QByteArray cal(const QByteArray &command) {
        // A setting returns at once with an empty array and without waiting for its effect; a
        // later query or source() does the waiting. A query's reply keeps its "\r\n", or is
        // whatever came within three seconds.
        calibrator.send(command + "\n");
        return command.endsWith('?') ? calibrator.receiveUntil("\r\n") : QByteArray();
    }
    QByteArray dmm(const QByteArray &command) {
        // Works as cal() does, except that the meter ends its replies with "\n" alone, so callers
        // strip one character and not two.
        meter.send(command + "\n");
        return command.endsWith('?') ? meter.receiveUntil("\n") : QByteArray();
    }
    // A transducer command's payload, "?" when refused.
    QByteArray ask(const QByteArray &command) {
        // An accepted command is answered with "!", a payload and "\r": "!00\r" gives "00", and
        // "!\r" gives the empty array that the tests expect from a setting. Silence gives "?" just
        // as a refusal does.
        transducer.send(command + "\r\n");
        const QByteArray reply = transducer.receiveUntil("\r");
        return reply.startsWith('!') ? reply.mid(1).chopped(1) : QByteArray("?");
    }
    double reading() { return ask("#0").toDouble(); }
    double meterReading() { return dmm("READ?").trimmed().toDouble(); }

    // Sources a point and waits for the calibrator to say it settled.
    void source(const QByteArray &out) {
        // OUT only stores the point, and OPER puts it on the terminals; until then the transducer
        // sees an open input. As in send(), a failed comparison ends this helper but not the
        // calling test.
        cal("OUT " + out);
        cal("OPER");
        QCOMPARE(cal("*OPC?"), QByteArray("1\r\n"));
    }

    // All names lie in the bench's own temporary directory, so two benches never share a link or a
    // log.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString logPath() const { return path("wire.log"); }
    int calibratorPort() const { return m_calibratorPort; }
    QProcess &process() { return m_process; }

    // The links are public so that a test can send several commands in one write, or listen for
    // bytes that the helpers would leave unread.
    Link transducer;
    Link calibrator;
    Link meter;

private:
    // Declared before the process and so destroyed after it: the directory is removed only once
    // the simulator, which writes its log there, is gone.
    QTemporaryDir m_dir;
    QProcess m_process;
    // Stays 0 unless the bench was started over TCP.
    int m_calibratorPort = 0;
};

QByteArrayList lines(std::initializer_list<const char *> texts) {
    QByteArrayList result;
    for (const char *text : texts)
        result << QByteArray(text);
    return result;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with a _data partner once for each row of
// that table. The column names and types in the table have to match the QFETCH lines of its test,
// or the test aborts.
class TestSimInstruments : public QObject {
    Q_OBJECT

private slots:
    void calibratorCommands_data();
    void calibratorCommands();
    void meterCommands_data();
    void meterCommands();
    void reachedOverTcp();
    void sourceDrivesTheInput_data();
    void sourceDrivesTheInput();
    void millivoltsAgainstTheTables_data();
    void millivoltsAgainstTheTables();
    void inputCalibrationTakesTheSource();
    void meterReadsTheOutput_data();
    void meterReadsTheOutput();
    void outputCalibrationFromTheMeter();
    void faults_data();
    void faults();
    void slowOpc();
    void driftAfterSettling();
    void logNamesTheInstrument();
    void badOptions_data();
    void badOptions();
};

// Each row against a fresh simulator: the commands sent, then the replies to
// its queries in order (a setting has none).
void TestSimInstruments::calibratorCommands_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArrayList>("commands");
    QTest::addColumn<QByteArrayList>("replies");

    const QStringList none;
    QTest::newRow("identity") << none << lines({"*IDN?"})
                              << lines({"FLUKE,5522A,1234567,1.0+1.0+1.0+*"});
    QTest::newRow("power-on state")
            << none << lines({"OPER?", "TSENS_TYPE?", "TC_TYPE?", "TC_REF?", "ERR?"})
            << lines({"0", "TC", "K", "INT", R"(0,"No Error")"});
    QTest::newRow("settings read back")
            << none
            << lines({"TSENS_TYPE TC", "TC_TYPE J", "TC_TYPE?", "TC_REF EXT, 23.4 CEL", "TC_REF?",
                      "OUT 100 CEL", "OUT?", "OPER", "OPER?", "STBY", "OPER?", "ERR?"})
            << lines({"J", "EXT,+2.340E+01,CEL", "+1.00000E+02,CEL,0.00000E+00,0", "1", "0",
                      R"(0,"No Error")"});
    // Both ways of writing the point read back the same, as 10.5 mV is 0.0105 V or 1.05000E-02.
    QTest::newRow("millivolts read back in volts")
            << none << lines({"OUT 10.5 MV", "OUT?", "OUT 0.0105 V", "OUT?"})
            << lines({"+1.05000E-02,V,0.00000E+00,0", "+1.05000E-02,V,0.00000E+00,0"});
    QTest::newRow("lower case and no blank before the unit")
            << none << lines({"tc_type t", "out 250cel", "out?", "tc_type?"})
            << lines({"+2.50000E+02,CEL,0.00000E+00,0", "T"});
    QTest::newRow("back to the internal junction")
            << none << lines({"TC_REF EXT, 0 CEL", "TC_REF INT", "TC_REF?"}) << lines({"INT"});

    // A setting the calibrator cannot make leaves the last one and says why
    // in the queue, oldest first; *CLS empties it.
    QTest::newRow("beyond the type's range")
            << none << lines({"OUT 100 CEL", "OUT 1400 CEL", "OUT?", "ERR?", "ERR?"})
            << lines({"+1.00000E+02,CEL,0.00000E+00,0", R"(-222,"Data out of range")",
                      R"(0,"No Error")"});
    // The same 500 degC is refused for T and taken for K. Reading the queue in between removes the
    // first error, so the second ERR? speaks for the K setting alone.
    QTest::newRow("the type's range follows TC_TYPE")
            << none << lines({"TC_TYPE T", "OUT 500 CEL", "ERR?", "TC_TYPE K", "OUT 500 CEL", "ERR?"})
            << lines({R"(-222,"Data out of range")", R"(0,"No Error")"});
    // Three settings are refused but only the oldest error is read, so one ERR? reply is expected.
    // The type is still the K it was at power-on.
    QTest::newRow("letters not simulated, GOST L among them")
            << none << lines({"TC_TYPE L", "TC_TYPE C", "TC_TYPE KK", "TC_TYPE?", "ERR?"})
            << lines({"K", R"(-224,"Illegal parameter value")"});
    QTest::newRow("errors queue up until *CLS")
            << none << lines({"BOGUS", "OUT 5 OHM", "*CLS", "ERR?", "FOO", "ERR?"})
            << lines({R"(0,"No Error")", R"(-113,"Undefined header")"});
    QTest::newRow("bad reference junction")
            << none << lines({"TC_REF EXT, 95 CEL", "ERR?", "TC_REF ELSEWHERE", "ERR?", "TC_REF?"})
            << lines({R"(-222,"Data out of range")", R"(-224,"Illegal parameter value")", "INT"});
    QTest::newRow("*RST to standby and defaults")
            << none << lines({"TC_TYPE J", "OUT 100 CEL", "OPER", "*RST", "OPER?", "TC_TYPE?"})
            << lines({"0", "K"});
    QTest::newRow("identity=") << QStringList{"--calibrator-fault", "identity=ACME,5522A,99"}
                               << lines({"*IDN?"}) << lines({"ACME,5522A,99,1.0+1.0+1.0+*"});
    // The refused setting is not made; standby is never refused.
    QTest::newRow("refuse")
            << QStringList{"--calibrator-fault", "refuse"}
            << lines({"OUT 100 CEL", "OUT?", "ERR?", "OPER", "OPER?", "STBY", "ERR?", "ERR?"})
            << lines({"+0.00000E+00,V,0.00000E+00,0", R"(-221,"Settings conflict")", "0",
                      R"(-221,"Settings conflict")", R"(0,"No Error")"});
    // Naming a header limits the fault to it: the OUT before it is still made and reads back as
    // 100 degC, while OPER leaves the calibrator in standby.
    QTest::newRow("refuse=OPER only")
            << QStringList{"--calibrator-fault", "refuse=OPER"}
            << lines({"OUT 100 CEL", "OPER", "OUT?", "OPER?", "ERR?"})
            << lines({"+1.00000E+02,CEL,0.00000E+00,0", "0", R"(-221,"Settings conflict")"});
}

void TestSimInstruments::calibratorCommands() {
    QFETCH(QStringList, args);
    QFETCH(QByteArrayList, commands);
    QFETCH(QByteArrayList, replies);

    Bench bench;
    QVERIFY(bench.start(args));
    QByteArrayList got;
    for (const QByteArray &command : commands) {
        // Only queries add to the list, so a row needs one reply for each command ending in "?".
        // The "\r\n" is cut off before comparing.
        if (command.endsWith('?'))
            got << bench.cal(command).chopped(2);
        else
            bench.cal(command);
    }
    QCOMPARE(got, replies);
    // An unexpected answer to a setting, or a second line after a query, would show up here.
    QCOMPARE(bench.calibrator.receiveFor(100), QByteArray()); // nothing more
}

void TestSimInstruments::meterCommands_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArrayList>("commands");
    QTest::addColumn<QByteArrayList>("replies");

    const QStringList none;
    QTest::newRow("identity and empty queue")
            << none << lines({"*IDN?", "SYST:ERR?"})
            << lines({"Keysight Technologies,34465A,MY59001234,A.03.01-02.40-03.01-00.52-04-02",
                      R"(+0,"No error")"});
    // The calibrator in standby: an open input drives the factory's 0-10 V
    // output to its break level, 100 %.
    QTest::newRow("volts by default, in short and long form")
            << none
            << lines({"CONF:VOLT:DC", "READ?", "configure:voltage:dc", "READ?", "CONF?",
                      "SYST:ERR?"})
            << lines({"+1.00000E+01", "+1.00000E+01", R"("VOLT +1.000000E+01,+1.000000E-06")",
                      R"(+0,"No error")"});
    // Each bad header adds its own entry, even when the text is the same, and each read takes one
    // away; the third read finds the queue empty.
    QTest::newRow("unknown headers queue up")
            << none << lines({"CONF:RES", "SENS:BOGUS 1", "SYST:ERR?", "SYST:ERR?", "SYST:ERR?"})
            << lines({R"(-113,"Undefined header")", R"(-113,"Undefined header")",
                      R"(+0,"No error")"});
    // A voltage output into the meter's current input, and back.
    QTest::newRow("wrong function overloads")
            << none << lines({"CONF:CURR:DC", "READ?", "CONF:VOLT:DC", "READ?"})
            << lines({"+9.90000000E+37", "+1.00000E+01"});
    // The option gives three fields, and the simulator adds the fourth, the firmware revision, by
    // itself.
    QTest::newRow("identity=") << QStringList{"--meter-fault", "identity=ACME,DMM-1,42"}
                               << lines({"*IDN?"}) << lines({"ACME,DMM-1,42,A.03.01"});
    QTest::newRow("refuse")
            << QStringList{"--meter-fault", "refuse"}
            << lines({"CONF:CURR:DC", "SYST:ERR?", "CONF?"})
            << lines({R"(-221,"Settings conflict")", R"("VOLT +1.000000E+01,+1.000000E-06")"});
}

void TestSimInstruments::meterCommands() {
    QFETCH(QStringList, args);
    QFETCH(QByteArrayList, commands);
    QFETCH(QByteArrayList, replies);

    Bench bench;
    QVERIFY(bench.start(args));
    QByteArrayList got;
    for (const QByteArray &command : commands) {
        if (command.endsWith('?'))
            got << bench.dmm(command).chopped(1);
        else
            bench.dmm(command);
    }
    // A missing or extra reply fails here too, because the lengths of the lists are compared along
    // with their contents.
    QCOMPARE(got, replies);
    QCOMPARE(bench.meter.receiveFor(100), QByteArray());
}

// The ports are printed, and a client that connects again takes the
// instrument over, as a program restarted on the bench does.
void TestSimInstruments::reachedOverTcp() {
    Bench bench;
    QVERIFY(bench.start({}, Bench::Tcp));
    QCOMPARE(bench.cal("*IDN?"), QByteArray("FLUKE,5522A,1234567,1.0+1.0+1.0+*\r\n"));
    QCOMPARE(bench.dmm("SYST:ERR?"), QByteArray("+0,\"No error\"\n"));

    // The first connection is left open on purpose, so the newcomer has to displace it.
    Link again;
    QVERIFY(again.connectTcp(bench.calibratorPort()));
    // connect() succeeds once the kernel has queued the connection, which can be before the
    // simulator accepts it. The pause gives it time to switch over.
    QTest::qWait(100);
    again.send("OPER?\n");
    QCOMPARE(again.receiveUntil("\r\n"), QByteArray("0\r\n"));
    // The old connection stays silent: the reply to OPER? went to the new client alone.
    QCOMPARE(bench.calibrator.receiveFor(100), QByteArray());
}

// The transducer's factory configuration (type K, -200..1350, compensation
// by its internal sensor) with its cold junction at 21.7 degC.
void TestSimInstruments::sourceDrivesTheInput_data() {
    QTest::addColumn<QByteArrayList>("transducer"); // commands sent to it first
    QTest::addColumn<QByteArrayList>("calibrator");
    QTest::addColumn<double>("expected");
    QTest::addColumn<double>("tolerance");

    const QByteArrayList factory;
    // The point is set but never switched on. 9999 is what the transducer reports for an open
    // input, and a tolerance of zero demands exactly that.
    QTest::newRow("standby: open input") << factory << lines({"OUT 100 CEL"}) << 9999.0 << 0.0;
    QTest::newRow("K, internal junction, thermocouple wire")
            << factory << lines({"OUT 100 CEL", "OPER"}) << 100.0 << 0.001;
    QTest::newRow("K below zero") << factory << lines({"OUT -150 CEL", "OPER"}) << -150.0 << 0.001;
    // Copper wire, the calibrator told the transducer's own junction: right;
    // told another temperature: wrong by about the difference.
    QTest::newRow("K, external junction told right")
            << factory << lines({"TC_REF EXT, 21.7 CEL", "OUT 500 CEL", "OPER"}) << 500.0 << 0.001;
    // The source subtracts the voltage of a 25 degC junction while the transducer adds back that
    // of 21.7 degC. The 3.3 degC between them shows as 3.1 at 500 degC, where type K gives
    // slightly more voltage per degree than near room temperature.
    QTest::newRow("K, external junction told 25 degC")
            << factory << lines({"TC_REF EXT, 25 CEL", "OUT 500 CEL", "OPER"}) << 496.9 << 0.1;
    // A source of the wrong type is measured as what its voltage means.
    QTest::newRow("a J source into a K input")
            << factory << lines({"TC_TYPE J", "OUT 100 CEL", "OPER"}) << 122.7 << 0.3;
    // For the other types the transducer's range is changed with $7 and the calibrator's type with
    // TC_TYPE; both have to agree for the temperature to come back unchanged.
    QTest::newRow("J") << lines({"$717"}) << lines({"TC_TYPE J", "OUT 700 CEL", "OPER"}) << 700.0
                       << 0.001;
    QTest::newRow("T") << lines({"$71E"}) << lines({"TC_TYPE T", "OUT -80 CEL", "OPER"}) << -80.0
                       << 0.001;
    QTest::newRow("E") << lines({"$721"}) << lines({"TC_TYPE E", "OUT 850 CEL", "OPER"}) << 850.0
                       << 0.001;
    QTest::newRow("N") << lines({"$728"}) << lines({"TC_TYPE N", "OUT 1200 CEL", "OPER"})
                       << 1200.0 << 0.001;
    // TC_TYPE has to come before OUT. The limits are those of the type in force, and the K set at
    // power-on already refuses 1400 degC, so 1500 would end in the error queue.
    QTest::newRow("S") << lines({"$711"}) << lines({"TC_TYPE S", "OUT 1500 CEL", "OPER"})
                       << 1500.0 << 0.001;
    QTest::newRow("R") << lines({"$714"}) << lines({"TC_TYPE R", "OUT 1100 CEL", "OPER"})
                       << 1100.0 << 0.001;
    QTest::newRow("B") << lines({"$70F"}) << lines({"TC_TYPE B", "OUT 1600 CEL", "OPER"})
                       << 1600.0 << 0.001;
    // Without compensation the transducer reads the voltage as if its
    // terminals were at 0 degC: K 100 degC less its junction's 0.865 mV.
    QTest::newRow("compensation off")
            << lines({"~0"}) << lines({"OUT 100 CEL", "OPER"}) << 79.1 << 0.1;
    // Its cold-junction correction shifts the junction it compensates.
    QTest::newRow("cold-junction correction")
            << lines({"$9-1.5"}) << lines({"OUT 100 CEL", "OPER"}) << 98.5 << 0.1;
    // The GOST L type of the transducer fed millivolts: 6.862 mV is 100 degC.
    QTest::newRow("L, millivolts") << lines({"$70A", "~0"}) << lines({"OUT 6.862 MV", "OPER"})
                                   << 100.0 << 0.01;
    // The calibrator accepts 200 mV without an error, so it is the transducer that reports the
    // input as outside its range.
    QTest::newRow("far beyond the type's voltage")
            << factory << lines({"OUT 200 MV", "OPER"}) << 9999.0 << 0.0;
}

void TestSimInstruments::sourceDrivesTheInput() {
    QFETCH(QByteArrayList, transducer);
    QFETCH(QByteArrayList, calibrator);
    QFETCH(double, expected);
    QFETCH(double, tolerance);

    Bench bench;
    QVERIFY(bench.start({"--cj-temp", "21.7"}));
    // An empty payload means accepted; a refused command would give "?" and stop the row before
    // anything is measured.
    for (const QByteArray &command : transducer)
        QCOMPARE(bench.ask(command), QByteArray());
    for (const QByteArray &command : calibrator)
        bench.cal(command);
    // Shows that no setting was refused. As the last command on this link, its reply also means
    // that the settings before it have been taken before the transducer is read.
    QCOMPARE(bench.cal("ERR?"), QByteArray("0,\"No Error\"\r\n"));
    const double got = bench.reading();
    // The comparison includes equality, so rows with a tolerance of 0 pass on an exact match only.
    QVERIFY2(std::fabs(got - expected) <= tolerance, qPrintable(QString::number(got)));
}

// The EMF->degC conversion against the printed IEC 60584 / NIST tables (in
// mV to three decimals, so a tolerance of the table's rounding), the
// transducer's compensation off so that the voltage is all it measures.
void TestSimInstruments::millivoltsAgainstTheTables_data() {
    QTest::addColumn<QByteArray>("rangeCode");
    QTest::addColumn<QByteArray>("millivolts");
    QTest::addColumn<double>("celsius");
    QTest::addColumn<double>("tolerance");

    QTest::newRow("K 100") << QByteArray("00") << QByteArray("4.096") << 100.0 << 0.03;
    QTest::newRow("K 1000") << QByteArray("00") << QByteArray("41.276") << 1000.0 << 0.03;
    QTest::newRow("K -100") << QByteArray("00") << QByteArray("-3.554") << -100.0 << 0.05;
    QTest::newRow("J 100") << QByteArray("16") << QByteArray("5.269") << 100.0 << 0.03;
    QTest::newRow("T 100") << QByteArray("1E") << QByteArray("4.279") << 100.0 << 0.03;
    QTest::newRow("E 100") << QByteArray("21") << QByteArray("6.319") << 100.0 << 0.03;
    QTest::newRow("N 100") << QByteArray("28") << QByteArray("2.774") << 100.0 << 0.04;
    // S and R give only about 7 uV per degC here, so the table's rounding of half a microvolt is
    // already worth some 0.07 degC. Type K, with about 41 uV per degC, can be held to a tighter
    // limit.
    QTest::newRow("S 100") << QByteArray("11") << QByteArray("0.646") << 100.0 << 0.15;
    QTest::newRow("R 100") << QByteArray("14") << QByteArray("0.647") << 100.0 << 0.15;
    // Type B is checked at 1000 degC because at 100 it gives only a few hundredths of a millivolt,
    // too little for a table of three decimals to pin down.
    QTest::newRow("B 1000") << QByteArray("0F") << QByteArray("4.834") << 1000.0 << 0.15;
}

void TestSimInstruments::millivoltsAgainstTheTables() {
    QFETCH(QByteArray, rangeCode);
    QFETCH(QByteArray, millivolts);
    QFETCH(double, celsius);
    QFETCH(double, tolerance);

    Bench bench;
    QVERIFY(bench.start({}));
    QCOMPARE(bench.ask("$7" + rangeCode), QByteArray());
    QCOMPARE(bench.ask("~0"), QByteArray());
    // A plain voltage does not depend on the calibrator's thermocouple type, so TC_TYPE is left
    // alone for all rows.
    bench.source(millivolts + " MV");
    const double got = bench.reading();
    QVERIFY2(std::fabs(got - celsius) <= tolerance, qPrintable(QString::number(got)));
}

// The input calibrations take what the source gives as 0 mV and as the
// range's calibration voltage (75 mV for the factory range): right values
// take the input's error away, a wrong zero leaves the reading off.
void TestSimInstruments::inputCalibrationTakesTheSource() {
    {
        Bench bench;
        QVERIFY(bench.start({"--input-error", "1.5,0.008", "--cj-temp", "21.7"}));
        bench.source("100 CEL");
        QCOMPARE(bench.reading(), 102.3); // 1.5 + 1.008 x 100
        // Each calibration command learns from the voltage present at that moment, so source() has
        // to report the point settled before $1 or $2 is sent.
        bench.source("0 MV");
        QCOMPARE(bench.ask("$1"), QByteArray());
        QCOMPARE(bench.ask("$0"), QByteArray("00"));
        bench.source("75 MV");
        QCOMPARE(bench.ask("$2"), QByteArray());
        bench.source("100 CEL");
        QCOMPARE(bench.reading(), 100.0);
        // source() would switch the output on again, so standby is set and waited for by hand.
        bench.cal("STBY");
        QCOMPARE(bench.cal("*OPC?"), QByteArray("1\r\n"));
        QCOMPARE(bench.ask("$1"), QByteArray()); // an open input: nothing learnt
        // $1 was accepted with the input open, so only a new measurement can show that the earlier
        // zero is still in use.
        bench.source("100 CEL");
        QCOMPARE(bench.reading(), 100.0);
    }
    {
        Bench bench;
        QVERIFY(bench.start({"--cj-temp", "21.7"}));
        bench.source("1 MV"); // the zero calibrated 1 mV off: about 25 degC low at 100 degC
        QCOMPARE(bench.ask("$1"), QByteArray());
        bench.source("100 CEL");
        // At 100 degC type K gives 4.096 mV; less the 1 mV taken for zero that leaves 3.096 mV, or
        // about 76 degC, inside the window checked below.
        const double got = bench.reading();
        QVERIFY2(got > 74.0 && got < 77.0, qPrintable(QString::number(got)));
    }
}

// The output from the working range, the output type and the break level.
void TestSimInstruments::meterReadsTheOutput_data() {
    QTest::addColumn<QByteArrayList>("transducer");
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<QByteArray>("out"); // empty: standby
    QTest::addColumn<double>("expected");

    // $L and $N set the ends of the working range. 500 degC is half of 0 to 1000, so half of 10 V
    // is expected.
    QTest::newRow("0-10 V, mid range")
            << lines({"$L000.0", "$N1000.0"}) << QByteArray("CONF:VOLT:DC") << QByteArray("500 CEL")
            << 5.0;
    // 250 degC is a quarter of the range and 5 mA the full output, which makes 1.25 mA; the meter
    // reports amperes.
    QTest::newRow("0-5 mA, a quarter")
            << lines({"$L000.0", "$N1000.0", "$K1"}) << QByteArray("CONF:CURR:DC")
            << QByteArray("250 CEL") << 1.25e-3;
    QTest::newRow("0-20 mA, top")
            << lines({"$L000.0", "$N1000.0", "$K2"}) << QByteArray("CONF:CURR:DC")
            << QByteArray("1000 CEL") << 20e-3;
    // The break level is a fraction of full output: 1.1 times 10 V is 11 V, more than the top of
    // the normal span.
    QTest::newRow("open input: break level 110 %")
            << lines({"$G1.1"}) << QByteArray("CONF:VOLT:DC") << QByteArray() << 11.0;
    // In a straight line, 0 degC on a range of 100 to 1000 would give about -1.1 V; the output
    // stops at zero instead.
    QTest::newRow("below the working range: no negative output")
            << lines({"$L100.0", "$N1000.0"}) << QByteArray("CONF:VOLT:DC") << QByteArray("0 CEL")
            << 0.0;
}

void TestSimInstruments::meterReadsTheOutput() {
    QFETCH(QByteArrayList, transducer);
    QFETCH(QByteArray, function);
    QFETCH(QByteArray, out);
    QFETCH(double, expected);

    Bench bench;
    QVERIFY(bench.start({}));
    for (const QByteArray &command : transducer)
        QCOMPARE(bench.ask(command), QByteArray());
    // With no point to source the calibrator stays in the standby it starts in, which leaves the
    // transducer's input open.
    if (!out.isEmpty())
        bench.source(out);
    // The function has to match the transducer's output type, since the meter reports an overload
    // when a voltage output meets its current input.
    bench.dmm(function);
    const double got = bench.meterReading();
    // The limit is one part in ten thousand, or 0.5 mV at 5 V. The small constant keeps it above
    // zero for the row that expects 0.
    QVERIFY2(std::fabs(got - expected) <= std::fabs(expected) * 1e-4 + 1e-9,
             qPrintable(QString::number(got, 'g', 8)));
}

// The output calibration as the configurator runs it, with the meter's
// readings in place of the engineer's: the output stage's error is gone.
void TestSimInstruments::outputCalibrationFromTheMeter() {
    Bench bench;
    QVERIFY(bench.start({"--output-error", "12,0.03"}));
    QCOMPARE(bench.ask("$L000.0"), QByteArray());
    QCOMPARE(bench.ask("$N1000.0"), QByteArray());
    bench.dmm("CONF:VOLT:DC");
    bench.source("800 CEL");
    const double before = bench.meterReading();
    // Makes sure that the injected error is really visible first; otherwise the check at the end
    // would pass without any calibration.
    QVERIFY2(std::fabs(before - 8.0) > 0.1, qPrintable(QString::number(before)));

    // $A drives the output with a fixed code of three hex digits: 0CD is 205 and CCD is 3277, near
    // 5 % and 80 % of 4096. The meter is read at each.
    QCOMPARE(bench.ask("$A0CD"), QByteArray());
    const double low = bench.meterReading();
    QCOMPARE(bench.ask("$ACCD"), QByteArray());
    const double high = bench.meterReading();
    // The codes lie 3072 apart, so this is the number of codes for 10 V. An ideal stage moves 7.5
    // V between them, giving 30720 / 7.5 = 4096.
    const double coefficient = 3072.0 * 10.0 / (high - low);
    // The code that belongs to zero output. In the ideal case low is 0.50049 V, 4096 times a tenth
    // of it is 205, and the offset is 0. The conversion drops the fraction.
    const int offset = int(205.0 - coefficient * low / 10.0);
    // Sent with five decimals and an exponent; 4096 goes out as 4.09600E+03.
    QCOMPARE(bench.ask("$C" + QByteArray::number(coefficient, 'E', 5)), QByteArray());
    QCOMPARE(bench.ask("$D" + QByteArray::number(offset)), QByteArray());
    QCOMPARE(bench.ask("$B"), QByteArray());

    const double after = bench.meterReading();
    // One step of 10 V in 4096 is 2.44 mV, and the result may be off by one and a half steps.
    QVERIFY2(std::fabs(after - 8.0) < 10.0 / 4096 * 1.5, qPrintable(QString::number(after)));
}

// Faults that change what comes back on the line.
void TestSimInstruments::faults_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("calibrator");
    QTest::addColumn<QByteArray>("expected"); // a regular expression of all that comes back

    QTest::newRow("calibrator silent")
            << QStringList{"--calibrator-fault", "silent"} << QByteArray("*IDN?") << true
            << QByteArray("^$");
    QTest::newRow("meter silent") << QStringList{"--meter-fault", "silent"} << QByteArray("READ?")
                                  << false << QByteArray("^$");
    // The echo, the reply, the prompt.
    QTest::newRow("calibrator in terminal mode")
            << QStringList{"--calibrator-fault", "terminal"} << QByteArray("OPER?") << true
            << QByteArray(R"(^OPER\?\r\n0\r\n5522A>$)");
    QTest::newRow("terminal mode prompts after a setting too")
            << QStringList{"--calibrator-fault", "terminal"} << QByteArray("STBY") << true
            << QByteArray(R"(^STBY\r\n5522A>$)");
    // The lookahead rejects a reply with the usual maker's name anywhere in it. What is left has
    // to be 6 to 24 characters on one line with the normal line end, so the garbage still looks
    // like a complete reply.
    QTest::newRow("calibrator garbage")
            << QStringList{"--calibrator-fault", "garbage"} << QByteArray("*IDN?") << true
            << QByteArray(R"(^(?!.*FLUKE)[^\r\n]{6,24}\r\n$)");
    QTest::newRow("meter garbage") << QStringList{"--meter-fault", "garbage"}
                                   << QByteArray("SYST:ERR?") << false
                                   << QByteArray(R"(^(?!.*No error)[^\r\n]{6,24}\n$)");
    // The identity contains commas itself, so its three fields have to be taken before the next
    // fault is looked for. Its second field, the model, becomes the prompt.
    QTest::newRow("faults combine")
            << QStringList{"--calibrator-fault", "identity=A,B,C,terminal"} << QByteArray("*IDN?")
            << true << QByteArray(R"(^\*IDN\?\r\nA,B,C,1\.0\+1\.0\+1\.0\+\*\r\nB>$)");
}

void TestSimInstruments::faults() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, command);
    QFETCH(bool, calibrator);
    QFETCH(QByteArray, expected);

    Bench bench;
    QVERIFY(bench.start(args));
    Link &link = calibrator ? bench.calibrator : bench.meter;
    // Sent directly because cal() would stop at the first line end, missing the prompt, and would
    // not listen at all after a setting.
    link.send(command + "\n");
    const QByteArray got = link.receiveFor(400);
    // The dot also has to match line ends, so that a lookahead covers all the bytes received. On
    // failure the bytes are shown percent-encoded, which makes CR and LF visible.
    QVERIFY2(QRegularExpression(QString::fromLatin1(expected),
                                QRegularExpression::DotMatchesEverythingOption)
                     .match(QString::fromLatin1(got))
                     .hasMatch(),
             got.toPercentEncoding(" ,+*>").constData());
}

// The slow *OPC? is late, never missing (only its lower bound is checked);
// a command sent while it waits is carried out at once (the standby does
// not wait), and its reply comes after *OPC?'s, as from an output queue.
void TestSimInstruments::slowOpc() {
    Bench bench;
    QVERIFY(bench.start({"--calibrator-fault", "slow-opc", "--cj-temp", "21.7"}));
    bench.calibrator.send("OUT 100 CEL\nOPER\n");
    // Settings send no reply and *OPC? is the thing under test, so a fixed pause stands in for
    // source().
    QTest::qWait(100);
    QCOMPARE(bench.reading(), 100.0);
    bench.calibrator.send("*OPC?\nSTBY\nOPER?\n");
    QTest::qWait(100);
    // The open-input reading proves that STBY was carried out while *OPC? was still unanswered.
    QCOMPARE(bench.reading(), 9999.0);
    // Neither reply may come yet, so OPER?'s answer, though ready, is held behind that of *OPC?.
    QCOMPARE(bench.calibrator.receiveFor(2000), QByteArray());
    // Waiting for "0\r\n" collects both lines, because the "1\r\n" before it does not match; the
    // comparison then checks their order.
    QCOMPARE(bench.calibrator.receiveUntil("0\r\n", 9000), QByteArray("1\r\n0\r\n"));
}

// After settling, the drifting source moves half a degree, what the
// calibrator reads back staying what it was told; the drifting meter reads
// 0.5 % high.
void TestSimInstruments::driftAfterSettling() {
    Bench bench;
    QVERIFY(bench.start(
            {"--calibrator-fault", "drift", "--meter-fault", "drift", "--cj-temp", "21.7"}));
    bench.dmm("CONF:VOLT:DC");
    bench.source("300 CEL");
    QCOMPARE(bench.reading(), 300.0);
    // Long enough for the drift that follows settling to have run its course; the reading just
    // before shows that it had not yet begun to count.
    QTest::qWait(3500);
    QCOMPARE(bench.reading(), 300.5);
    QCOMPARE(bench.cal("OUT?"), QByteArray("+3.00000E+02,CEL,0.00000E+00,0\r\n"));
    // The factory range of -200 to 1350 is 1550 wide, so 300.5 degC gives 500.5 / 1550 x 10 =
    // 3.22903 V. With 0.5 % added and rounded to the five decimals that READ? shows here, 3.24518
    // is expected.
    const double output = (300.5 + 200.0) / 1550.0 * 10.0;
    QCOMPARE(bench.meterReading(), std::round(output * 1.005 * 1e5) / 1e5);
}

// One log for the three, each instrument's lines named; the transducer's
// own lines are read as before.
void TestSimInstruments::logNamesTheInstrument() {
    Bench bench;
    QVERIFY(bench.start({}));
    bench.cal("*IDN?");
    bench.dmm("READ?");
    bench.ask("$8");
    // The log writes control characters as escapes, so the raw strings hold a backslash and a
    // letter, not a real CR or LF. Without a name the transducer's commands are returned.
    QCOMPARE(commandsReceived(bench.logPath()), QStringList{R"($8\r\n)"});
    QCOMPARE(commandsReceived(bench.logPath(), "calibrator"), QStringList{R"(*IDN?\n)"});
    QCOMPARE(commandsReceived(bench.logPath(), "meter"), QStringList{R"(READ?\n)"});
    QFile log(bench.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains(R"( calibrator TX "FLUKE,5522A,1234567,1.0+1.0+1.0+*\r\n")"));
}

void TestSimInstruments::badOptions_data() {
    QTest::addColumn<QStringList>("args");

    QTest::newRow("port not a number") << QStringList{"--calibrator-tcp", "fifty"};
    // One above 65535, the highest TCP port.
    QTest::newRow("port too high") << QStringList{"--meter-tcp", "65536"};
    QTest::newRow("link and port") << QStringList{"--meter-link", "m", "--meter-tcp", "0"};
    QTest::newRow("one link for both") << QStringList{"--meter-link", "x", "--calibrator-link", "x"};
    QTest::newRow("unknown fault") << QStringList{"--calibrator-fault", "sleepy"};
    QTest::newRow("identity of two parts") << QStringList{"--meter-fault", "identity=ACME,DMM"};
    QTest::newRow("calibrator and an input file")
            << QStringList{"--calibrator-tcp", "0", "--input-file", "f"};
    QTest::newRow("output error of one figure") << QStringList{"--output-error", "3"};
    // A fault needs its instrument to be there. Here neither is asked for, and in the row below
    // only the calibrator is, so the meter's fault has nothing to act on.
    QTest::newRow("a fault for no calibrator") << QStringList{"--calibrator-fault", "silent"};
    QTest::newRow("a fault for no meter")
            << QStringList{"--calibrator-tcp", "0", "--meter-fault", "drift"};
}

void TestSimInstruments::badOptions() {
    QFETCH(QStringList, args);
    // Bench is of no use here, as it waits for a terminal path that must not be printed; the
    // process is expected to end by itself.
    QProcess process;
    process.start(VILAN8_SIM_PATH, args);
    QVERIFY(process.waitForFinished(5000));
    // Exit code 2, a message on standard error and nothing on standard output together mean that
    // the options were refused before any link was announced.
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(!process.readAllStandardError().isEmpty());
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

// Creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestSimInstruments)
#include "tst_siminstruments.moc"
