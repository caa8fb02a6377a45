/*
 * Exercises a serial port object against pseudo-terminals and small ini files, so no hardware is
 * needed. For a test that opens a port, a private link is made to the slave side of a
 * pseudo-terminal, COM5 is mapped to that link in a ports.ini, and the test then writes, reads or
 * hangs up on the master side as a device would. Other tests load settings or resolve port names
 * without opening anything. The tests of a busy port also plant lock files where Qt was seen to
 * keep its own. The ini files and links live in one temporary directory, which init() replaces
 * before each row.
 */
#include "platform/errors.h"
#include "platform/serialport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// Lets PortSettings travel through QVariant, which the test columns and QFETCH below depend on.
Q_DECLARE_METATYPE(PortSettings)

char *toString(const PortSettings &s) {
    // QCOMPARE finds this overload by the argument's type, so it has to stay outside the unnamed
    // namespace; without it a mismatch would be reported with no values. The enums are printed as
    // plain numbers.
    return QTest::toString(QStringLiteral("%1 baud, %2 bits, parity %3, stop %4, flow %5")
                                   .arg(s.baudRate)
                                   .arg(s.dataBits)
                                   .arg(int(s.parity))
                                   .arg(int(s.stopBits))
                                   .arg(int(s.flowControl)));
}

namespace {

// The master side of a pseudo-terminal plays the device; the port opens the slave.
class PseudoTerminal {
public:
    PseudoTerminal() {
        // Raw from the start: the slave neither echoes nor turns CR into LF, so bytes such as
        // "!1A\r" pass through unchanged.
        termios raw{};
        ::cfmakeraw(&raw);
        int slave = -1;
        char name[256] = {};
        // The slave is closed again at once, as only its path is wanted; the open master keeps the
        // pseudo-terminal alive. If openpty fails, the path stays empty and isValid() is false,
        // which the tests check first.
        if (::openpty(&m_master, &slave, name, &raw, nullptr) == 0) {
            m_slavePath = QString::fromLocal8Bit(name);
            ::close(slave);
        }
    }
    ~PseudoTerminal() { closeMaster(); }
    // The object owns the master descriptor; a copy would close it a second time.
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool isValid() const { return m_master >= 0; }
    int master() const { return m_master; }
    QString slavePath() const { return m_slavePath; }

    // Hanging up the master is how a test unplugs the device. Resetting the descriptor to -1 lets
    // the destructor run afterwards without closing a number that may by then belong to another
    // file.
    void closeMaster() {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    bool send(const QByteArray &bytes) {
        // A short write counts as a failure too, as does the -1 of an error.
        return ::write(m_master, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // What the port sent, once count bytes have come or the time is up.
    QByteArray receive(int count, int timeoutMs = 3000) {
        QByteArray got;
        const QDeadlineTimer deadline(timeoutMs);
        // The event loop does not run during this wait, so bytes that the port left for the loop
        // to send would not come. The deadline covers the whole call, not each poll.
        while (got.size() < count && !deadline.hasExpired()) {
            pollfd pfd{m_master, POLLIN, 0};
            if (::poll(&pfd, 1, int(deadline.remainingTime())) <= 0)
                break;
            char chunk[64];
            // A chunk may bring more than was asked for. The surplus is kept, so comparing the
            // result with the expected bytes also shows extra output that came along.
            const ssize_t n = ::read(m_master, chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.append(chunk, int(n));
        }
        return got;
    }

private:
    int m_master = -1;
    QString m_slavePath;
};

// Line speed as the kernel holds it, custom rates included.
struct KernelTermios2 {
    // The size of this struct is part of the ioctl request number built in lineSpeed(), and the
    // kernel fills it by position. Changing a field's type, order or count would break the call.
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};

// Gives the output rate as a plain number, such as 14400, where tcgetattr deals in speed codes. A
// failed ioctl gives 0, which matches no rate used in the tests.
speed_t lineSpeed(int fd) {
    KernelTermios2 tio{};
    if (::ioctl(fd, _IOR('T', 0x2A, KernelTermios2), &tio) != 0)
        return 0;
    return tio.c_ospeed;
}

void writeFile(const QString &path, const QString &text) {
    // Truncating matters when useDevice() is called twice in a test: the second map replaces the
    // first whole.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// Polls without running the event loop, so only the port's own pull sees the bytes.
int inputCountWithoutEventLoop(SerialPort &port, int expected) {
    int count = port.inputCount();
    const QDeadlineTimer deadline(3000);
    // Stops at expected bytes or more, or after 3 seconds with whatever has come. Callers compare
    // the result for equality, so both a shortfall and a surplus fail there.
    while (count < expected && !deadline.hasExpired()) {
        QThread::msleep(10);
        count = port.inputCount();
    }
    return count;
}

PortSettings makeSettings(qint32 baud, int dataBits, PortSettings::Parity parity,
                          PortSettings::StopBits stopBits, PortSettings::FlowControl flow) {
    PortSettings s;
    s.baudRate = baud;
    s.dataBits = dataBits;
    s.parity = parity;
    s.stopBits = stopBits;
    s.flowControl = flow;
    return s;
}

using P = PortSettings::Parity;
using S = PortSettings::StopBits;
using F = PortSettings::FlowControl;

} // namespace

// Qt Test runs the private slots as tests and pairs each with the slot of the same name ending in
// _data, which fills its table of rows. Helpers that are not tests must stay out of the slots
// section.
class TestSerialPort : public QObject {
    Q_OBJECT

private slots:
    // Runs before each row, but after the _data function has built the table, so a _data function
    // must not use m_dir.
    void init();
    void loadSettings_data();
    void loadSettings();
    void devicePath_data();
    void devicePath();
    void openAndExchange_data();
    void openAndExchange();
    void inputArrivedJustBeforeIsCounted();
    void clearBufferDropsWaitingInput();
    void deviceLostIsReportedOnce();
    void openFailure_data();
    void openFailure();
    void portHeldByAnotherProgram_data();
    void portHeldByAnotherProgram();
    void emptyLockOfAWriterGone_data();
    void emptyLockOfAWriterGone();

private:
    // Names the device COM5 through a map file of the test's own.
    void useDevice(SerialPort &port, const QString &device);
    // Returns an empty string when the link could not be made.
    QString linkTo(const PseudoTerminal &pty);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSerialPort::init() {
    // The new directory is made before the old one is dropped; dropping it deletes the links and
    // ini files of the previous row.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Qt locks a device by its name, and a freed pty number is handed to the next
// process before the old lock file goes; a private link keeps parallel runs apart.
QString TestSerialPort::linkTo(const PseudoTerminal &pty) {
    // Counts over the whole run rather than per directory, so two links in one process never share
    // a file name: tty-vilan8-1, then tty-vilan8-2. The lock file search in the later tests goes
    // by that last part of the path.
    static int links = 0;
    const QString link = m_dir->filePath(QStringLiteral("tty-vilan8-%1").arg(++links));
    return QFile::link(pty.slavePath(), link) ? link : QString();
}

void TestSerialPort::useDevice(SerialPort &port, const QString &device) {
    // The same file name is used on each call, so a second call in one test points COM5 at a new
    // device.
    const QString map = m_dir->filePath(QStringLiteral("ports.ini"));
    writeFile(map, QStringLiteral("[Ports]\nCOM5=%1\n").arg(device));
    port.setDeviceMapFile(map);
    port.setPort(QStringLiteral("COM5"));
}

// Every row starts from a port that differs from the defaults in each setting.
static const PortSettings startSettings = makeSettings(19200, 7, P::Odd, S::Two, F::Software);

void TestSerialPort::loadSettings_data() {
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("port");
    QTest::addColumn<PortSettings>("settings");

    const QString com7 = QStringLiteral("COM7");
    // Copies the start settings and changes only what the row is about, so a row also checks that
    // the other settings were left alone.
    auto with = [](auto change) {
        PortSettings s = startSettings;
        change(s);
        return s;
    };

    // A missing key keeps the value the port already had, here 19200 baud, 7 bits and so on. A key
    // that is present but unusable is treated differently, see the fallback rows.
    QTest::newRow("missing keys keep all") << "[ComPort]\n" << com7 << startSettings;
    QTest::newRow("other section ignored") << "[Other]\nPort=COM9\nBaudRate=300\n"
                                           << com7 << startSettings;
    QTest::newRow("port") << "[ComPort]\nPort=COM12\n"
                          << "COM12" << startSettings;
    QTest::newRow("port taken unchanged") << "[ComPort]\nPort=ttyACM0\n"
                                          << "ttyACM0" << startSettings;

    // Rates that must be taken as they stand, without the Custom keyword. A number outside the
    // list, such as 9601, is expected to fall back.
    for (const int rate : {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600,
                           115200, 128000, 256000}) {
        QTest::addRow("BaudRate %d", rate)
                << QStringLiteral("[ComPort]\nBaudRate=%1\n").arg(rate) << com7
                << with([&](PortSettings &s) { s.baudRate = rate; });
    }
    for (const int bits : {5, 6, 7, 8}) {
        QTest::addRow("DataBits %d", bits)
                << QStringLiteral("[ComPort]\nDataBits=%1\n").arg(bits) << com7
                << with([&](PortSettings &s) { s.dataBits = bits; });
    }
    // The values copied into the lambdas: clang 14 captures no structured binding.
    const std::pair<const char *, S> stopBits[] = {
            {"1", S::One}, {"1.5", S::OneAndHalf}, {"2", S::Two}};
    for (const auto &[text, value] : stopBits) {
        QTest::addRow("StopBits %s", text)
                << QStringLiteral("[ComPort]\nStopBits=%1\n").arg(QLatin1String(text)) << com7
                << with([value = value](PortSettings &s) { s.stopBits = value; });
    }
    const std::pair<const char *, P> parities[] = {{"None", P::None},
                                                   {"Odd", P::Odd},
                                                   {"Even", P::Even},
                                                   {"Mark", P::Mark},
                                                   {"Space", P::Space}};
    for (const auto &[text, value] : parities) {
        QTest::addRow("Parity %s", text)
                << QStringLiteral("[ComPort]\nParity=%1\n").arg(QLatin1String(text)) << com7
                << with([value = value](PortSettings &s) { s.parity = value; });
    }
    // Custom is accepted as a name of its own and is expected to give software flow control.
    const std::pair<const char *, F> flows[] = {{"None", F::None},
                                                {"Hardware", F::Hardware},
                                                {"Software", F::Software},
                                                {"Custom", F::Software}};
    for (const auto &[text, value] : flows) {
        QTest::addRow("FlowControl %s", text)
                << QStringLiteral("[ComPort]\nFlowControl=%1\n").arg(QLatin1String(text)) << com7
                << with([value = value](PortSettings &s) { s.flowControl = value; });
    }

    // Section, keys and values are each written in another letter case than in the rows above, and
    // must still be recognised.
    QTest::newRow("letter case of section, keys and values")
            << "[CoMpOrT]\nbaudrate=256000\nPARITY=even\nflowcontrol=HARDWARE\n"
            << com7 << with([](PortSettings &s) {
                   s.baudRate = 256000;
                   s.parity = P::Even;
                   s.flowControl = F::Hardware;
               });

    QTest::newRow("bad values fall back")
            << "[ComPort]\nBaudRate=9601\nDataBits=9\nParity=foo\nStopBits=3\nFlowControl=foo\n"
            << com7 << with([](PortSettings &s) {
                   // A bad value does not keep the old setting: 19200 baud becomes 9600, not
                   // 19200. FlowControl=foo is expected to give Software, which is also the start
                   // value, so nothing is changed for it here.
                   s.baudRate = 9600;
                   s.dataBits = 8;
                   s.parity = P::None;
                   s.stopBits = S::One;
               });
    QTest::newRow("empty values fall back")
            << "[ComPort]\nBaudRate=\nDataBits=\nParity=\nStopBits=\n"
            << com7 << with([](PortSettings &s) {
                   // An empty value counts as a bad one, not as a missing key. FlowControl is
                   // absent from this row and so keeps its value.
                   s.baudRate = 9600;
                   s.dataBits = 8;
                   s.parity = P::None;
                   s.stopBits = S::One;
               });

    QTest::newRow("custom decimal") << "[ComPort]\nBaudRate=custom\nCustomBaudRate=31250\n"
                                    << com7 << with([](PortSettings &s) { s.baudRate = 31250; });
    // 0x7A12 is 31250, the same rate as in the decimal row, so the prefix must be understood.
    QTest::newRow("custom hexadecimal")
            << "[ComPort]\nBaudRate=Custom\nCustomBaudRate=0x7A12\n"
            << com7 << with([](PortSettings &s) { s.baudRate = 31250; });
    // Without a usable custom rate the result is 9600, not the 19200 the port had before. The next
    // two rows expect the same for text and for a negative number.
    QTest::newRow("custom without rate")
            << "[ComPort]\nBaudRate=Custom\n"
            << com7 << with([](PortSettings &s) { s.baudRate = 9600; });
    QTest::newRow("custom rate not a number")
            << "[ComPort]\nBaudRate=Custom\nCustomBaudRate=fast\n"
            << com7 << with([](PortSettings &s) { s.baudRate = 9600; });
    QTest::newRow("custom rate not positive")
            << "[ComPort]\nBaudRate=Custom\nCustomBaudRate=-300\n"
            << com7 << with([](PortSettings &s) { s.baudRate = 9600; });
    QTest::newRow("custom rate ignored without Custom")
            << "[ComPort]\nBaudRate=4800\nCustomBaudRate=31250\n"
            << com7 << with([](PortSettings &s) { s.baudRate = 4800; });
}

void TestSerialPort::loadSettings() {
    QFETCH(QString, ini);
    QFETCH(QString, port);
    QFETCH(PortSettings, settings);

    const QString path = m_dir->filePath(QStringLiteral("vilan8.ini"));
    writeFile(path, ini);

    SerialPort serial;
    // Port, settings and map file are set before loading, so that the comparisons can tell a value
    // that was kept from one that was replaced.
    serial.setPort(QStringLiteral("COM7"));
    serial.setSettings(startSettings);
    serial.setDeviceMapFile(QStringLiteral("map.ini"));
    serial.loadSettings(path);

    QCOMPARE(serial.port(), port);
    QCOMPARE(serial.settings(), settings);
    // Loading the settings must leave the map file name alone.
    QCOMPARE(serial.deviceMapFile(), QStringLiteral("map.ini"));
}

void TestSerialPort::devicePath_data() {
    QTest::addColumn<QString>("map");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("device");

    // One map for several rules: COM3 stands in a foreign section and must not count, the section
    // and the com5 key differ in letter case, the blanks around the path are to be trimmed, and
    // COM2 has an empty value.
    const QString map = QStringLiteral("[other]\nCOM3=/dev/wrong\n"
                                       "[pOrTs]\ncom5 = /dev/ttyUSB0 \nCOM2=\n");
    QTest::newRow("mapped, key in other case") << map << "COM5"
                                               << "/dev/ttyUSB0";
    // With no mapping, COMn becomes /dev/ttyS(n-1), so COM3 gives /dev/ttyS2.
    QTest::newRow("unmapped COM3") << map << "COM3"
                                   << "/dev/ttyS2";
    QTest::newRow("empty mapping") << map << "COM2"
                                   << "/dev/ttyS1";
    // A null string, unlike an empty one, tells devicePath() to write no map at all.
    QTest::newRow("no map file") << QString() << "COM1"
                                 << "/dev/ttyS0";
    QTest::newRow("COM10") << QString() << "COM10"
                           << "/dev/ttyS9";
    QTest::newRow("not a COM name") << QString() << "ttyACM0"
                                    << "ttyACM0";
    QTest::newRow("COM alone") << QString() << "COM"
                               << "COM";
    // Numbering starts at COM1; there is no ttyS below 0, so the name is passed through as it is.
    QTest::newRow("COM0") << QString() << "COM0"
                          << "COM0";
    QTest::newRow("a blank inside") << QString() << "COM 3"
                                    << "COM 3";
    // The prefix is matched in either letter case and the number is read by value: 03 is 3, hence
    // ttyS2.
    QTest::newRow("lower case, leading zero") << QString() << "com03"
                                              << "/dev/ttyS2";
    // QString's number conversion would accept "+4", so this row holds the rule that only digits
    // may follow COM.
    QTest::newRow("signed number") << QString() << "COM+4"
                                   << "COM+4";
    QTest::newRow("trailing letters") << QString() << "COM4a"
                                      << "COM4a";
    // Too large for an integer type; the name must come back unchanged rather than as a wrapped
    // number.
    QTest::newRow("huge number") << QString() << "COM99999999999999999999"
                                 << "COM99999999999999999999";
}

void TestSerialPort::devicePath() {
#ifdef Q_OS_WIN
    QSKIP("COM names are the devices themselves on Windows");
#endif
    QFETCH(QString, map);
    QFETCH(QString, port);
    QFETCH(QString, device);

    SerialPort serial;
    if (!map.isNull()) {
        const QString path = m_dir->filePath(QStringLiteral("ports.ini"));
        writeFile(path, map);
        serial.setDeviceMapFile(path);
    } else {
        // Nothing has been written under this name in the fresh directory, so the name is resolved
        // by the built-in rule alone.
        serial.setDeviceMapFile(m_dir->filePath(QStringLiteral("missing.ini")));
    }
    serial.setPort(port);
    QCOMPARE(serial.devicePath(), device);
}

void TestSerialPort::openAndExchange_data() {
    QTest::addColumn<PortSettings>("settings");

    // Some kernels give pseudo-terminals only 8 data bits without parity.
    QTest::newRow("design settings") << PortSettings();
    QTest::newRow("14400 is a custom rate") << makeSettings(14400, 8, P::None, S::One, F::None);
    QTest::newRow("256000, two stop bits") << makeSettings(256000, 8, P::None, S::Two, F::None);
    QTest::newRow("56000, hardware flow") << makeSettings(56000, 8, P::None, S::One, F::Hardware);
    QTest::newRow("software flow") << makeSettings(115200, 8, P::None, S::One, F::Software);
}

void TestSerialPort::openAndExchange() {
    QFETCH(PortSettings, settings);

    // Declared before the port, and so destroyed after it: the device outlives the port. The other
    // tests keep the same order.
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    SerialPort port;
    useDevice(port, linkTo(pty));
    port.setSettings(settings);

    // A pseudo-terminal refuses the DTR and RTS ioctls; that must not fail the open.
    port.open();
    QVERIFY(port.connected());

    termios tio{};
    // On Linux a query on the master reports the slave's settings, so the test can look at what
    // the port set without opening the slave itself.
    QCOMPARE(::tcgetattr(pty.master(), &tio), 0);
    QCOMPARE(lineSpeed(pty.master()), speed_t(settings.baudRate));
    // The checks tell apart only 7 and 8 data bits, and None, Odd and Even parity. A row with 5 or
    // 6 bits would need another case here, and one with Mark parity too, as that sets PARODD as
    // well.
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(settings.dataBits == 7 ? CS7 : CS8));
    QCOMPARE(bool(tio.c_cflag & PARENB), settings.parity != P::None);
    QCOMPARE(bool(tio.c_cflag & PARODD), settings.parity == P::Odd);
    QCOMPARE(bool(tio.c_cflag & CSTOPB), settings.stopBits == S::Two);
    QCOMPARE(bool(tio.c_cflag & CRTSCTS), settings.flowControl == F::Hardware);
    QCOMPARE(bool(tio.c_iflag & IXON), settings.flowControl == F::Software);

    QCOMPARE(port.write("$8\r\n", 4), qint64(4));
    // No event loop runs between the write and this wait, so write() must get the bytes out
    // without one.
    QCOMPARE(pty.receive(4), QByteArray("$8\r\n"));

    QVERIFY(pty.send("!1A\r"));
    // QTRY_COMPARE runs the event loop while it waits, unlike inputCountWithoutEventLoop() in the
    // tests below.
    QTRY_COMPARE(port.inputCount(), 4);

    char buffer[8] = {};
    // Reads take what is there and do not wait for more. Of 4 bytes the first read takes 3, the
    // second asks for 8 and gets the 1 left, and the third gets 0.
    QCOMPARE(port.read(buffer, 3), 3);
    QCOMPARE(QByteArray(buffer, 3), QByteArray("!1A"));
    QCOMPARE(port.inputCount(), 1);
    QCOMPARE(port.read(buffer, int(sizeof buffer)), 1);
    QCOMPARE(buffer[0], '\r');
    QCOMPARE(port.read(buffer, int(sizeof buffer)), 0);

    port.close();
    QVERIFY(!port.connected());
    // Closing twice must do no harm. A closed port then counts and reads 0 bytes, while a write
    // reports -1.
    port.close();
    QCOMPARE(port.inputCount(), 0);
    QCOMPARE(port.read(buffer, int(sizeof buffer)), 0);
    QCOMPARE(port.write("$8\r\n", 4), qint64(-1));
}

void TestSerialPort::inputArrivedJustBeforeIsCounted() {
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    SerialPort port;
    useDevice(port, linkTo(pty));
    port.open();

    QVERIFY(pty.send("!25.5\r"));
    // The text is 6 bytes with its CR. No loop has run since the port was opened, so inputCount()
    // itself has to fetch them.
    QCOMPARE(inputCountWithoutEventLoop(port, 6), 6);

    char buffer[32] = {};
    QCOMPARE(port.read(buffer, 31), 6);
    QCOMPARE(QByteArray(buffer, 6), QByteArray("!25.5\r"));
}

void TestSerialPort::clearBufferDropsWaitingInput() {
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    SerialPort port;
    useDevice(port, linkTo(pty));
    port.open();

    QVERIFY(pty.send("stale reply\r"));
    // Waits for all 12 bytes before clearing; a byte still on its way would arrive after the clear
    // and be counted with the next reply.
    QCOMPARE(inputCountWithoutEventLoop(port, 12), 12);
    port.clearBuffer(true, true);
    // Checked again without new input: the count must be 0 at once. The short reply that follows
    // shows that the port still receives after a clear.
    QCOMPARE(port.inputCount(), 0);

    QVERIFY(pty.send("!0\r"));
    QCOMPARE(inputCountWithoutEventLoop(port, 3), 3);
    char buffer[32] = {};
    QCOMPARE(port.read(buffer, 31), 3);
    QCOMPARE(QByteArray(buffer, 3), QByteArray("!0\r"));
}

void TestSerialPort::deviceLostIsReportedOnce() {
    PseudoTerminal first;
    QVERIFY(first.isValid());
    // Kept for the message check further down, which expects the path from the map.
    const QString firstPath = linkTo(first);
    SerialPort port;
    useDevice(port, firstPath);
    port.open();
    QSignalSpy spy(&port, &SerialPort::lost);

    first.closeMaster();
    // The loss is noticed while the event loop runs inside this wait; no read or write is needed
    // to bring it out.
    QTRY_COMPARE(spy.count(), 1);
    QVERIFY(!port.connected());
    QCOMPARE(spy.at(0).at(0).toString(),
             QStringLiteral("Связь с портом COM5 (%1) потеряна: устройство отключено")
                     .arg(firstPath));

    // Keeps the event loop running for a while, to give a repeated signal the chance to show up.
    QTest::qWait(300);
    QCOMPARE(spy.count(), 1);
    char buffer[4];
    // After a loss the port must behave like a closed one, with no call to close() in between.
    QCOMPARE(port.inputCount(), 0);
    QCOMPARE(port.read(buffer, 4), 0);
    QCOMPARE(port.write("$8\r\n", 4), qint64(-1));

    // The adapter comes back under another device; the same port name opens it.
    PseudoTerminal second;
    QVERIFY(second.isValid());
    // Rewrites the map under the same COM5 name, then reuses the same port object.
    useDevice(port, linkTo(second));
    port.open();
    QVERIFY(port.connected());
    QCOMPARE(port.write("#0\r\n", 4), qint64(4));
    QCOMPARE(second.receive(4), QByteArray("#0\r\n"));

    second.closeMaster();
    // The total goes from 1 to 2: the new open() must arm the report again.
    QTRY_COMPARE(spy.count(), 2);
    QVERIFY(!port.connected());
}

void TestSerialPort::openFailure_data() {
    QTest::addColumn<bool>("onPty");
    QTest::addColumn<PortSettings>("settings");
    QTest::addColumn<QString>("mentions");

    QTest::newRow("missing device") << false << PortSettings() << "Не удалось открыть порт COM5";
    // The device exists here, so the refusal comes from the setting alone. The message writes the
    // number with a decimal comma, hence "1,5".
    QTest::newRow("1.5 stop bits")
            << true << makeSettings(9600, 8, P::None, S::OneAndHalf, F::None) << "1,5";
}

void TestSerialPort::openFailure() {
    QFETCH(bool, onPty);
    QFETCH(PortSettings, settings);
    QFETCH(QString, mentions);

    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    // The second path is never created, which makes it the missing device.
    const QString device = onPty ? linkTo(pty) : m_dir->filePath(QStringLiteral("no-such-tty"));
    SerialPort port;
    useDevice(port, device);
    port.setSettings(settings);

    try {
        port.open();
        // QFAIL returns from the test, so what follows the catch runs only after a SerialError was
        // caught.
        QFAIL("open() did not throw");
    } catch (const SerialError &e) {
        QVERIFY2(e.text().contains(QLatin1String("COM5")) && e.text().contains(device) &&
                         e.text().contains(mentions),
                 qPrintable(e.text()));
    }
    QVERIFY(!port.connected());

    if (onPty) {
        // Nothing of the failed attempt (such as the device lock) is left behind.
        port.setSettings(PortSettings());
        // The same object, now with default settings, has to open the very device it just failed
        // on.
        port.open();
        QVERIFY(port.connected());
    }
}

void TestSerialPort::portHeldByAnotherProgram_data() {
    // A lock file of another live process (%1 its PID, %2 the host), or
    // none: a port this process holds open.
    QTest::addColumn<QString>("lock");
    // A null string means no planted lock: the QSerialPort of this process stays open and is the
    // holder to be named.
    QTest::newRow("a port open in this process") << QString();
    QTest::newRow("Qt's lock of a live process") << "%1\nsleep\n%2\n";
    // Qt would take these for stale and remove them.
    QTest::newRow("a UUCP lock of a live process") << "%1\n";
    QTest::newRow("a UUCP lock, PID padded") << "%1\n";
    QTest::newRow("minicom's lock") << "%1 sleep root\n";
}

// A busy port is a permission error to Qt, in English; the message says who
// holds it, from the lock file.
void TestSerialPort::portHeldByAnotherProgram() {
    QFETCH(QString, lock);
    const bool byLockFile = !lock.isEmpty();
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    const QString device = linkTo(pty);
    SerialPort port;
    useDevice(port, device);

    // Opened in every row, even when the lock is planted later, since Qt's own lock file shows the
    // folder and name to use.
    QSerialPort holder(device);
    QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
    QString lockFile;
    for (const char *folder : {"/var/lock", "/run/lock", "/tmp", "/var/tmp"}) {
        const QDir dir(QString::fromLatin1(folder));
        const QStringList found = dir.entryList({"LCK..*" + QFileInfo(device).fileName()});
        // The first folder with a match wins. One folder may be a link to another, in which case
        // the same file turns up twice.
        if (!found.isEmpty() && lockFile.isEmpty())
            lockFile = dir.filePath(found.first());
    }
    QVERIFY2(!lockFile.isEmpty(), "Qt left no lock file");
    QString holderName =
            QStringLiteral("tst_serialport, PID %1").arg(QCoreApplication::applicationPid());

    QProcess helper;
    if (byLockFile) {
        // A lock naming another live process.
        holder.close();
        // Closing the holder has removed Qt's lock, so the planted file decides alone. The helper
        // supplies a PID that is alive while open() looks at it.
        helper.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(helper.waitForStarted());
        // Tied to the row's name: renaming that row would drop the padding. The PID is
        // right-aligned to 10 characters, so 4321 gets six blanks in front.
        const QString pid = QTest::currentDataTag() == QByteArray("a UUCP lock, PID padded")
                                    ? QStringLiteral("%1").arg(helper.processId(), 10)
                                    : QString::number(helper.processId());
        writeFile(lockFile, lock.arg(pid, QSysInfo::machineHostName()));
        // In the UUCP rows the file holds only a PID, so the name "sleep" can only be found from
        // the running process.
        holderName = QStringLiteral("sleep, PID %1").arg(helper.processId());
    }

    try {
        port.open();
        QFAIL("open() did not throw");
    } catch (const SerialError &e) {
        QCOMPARE(e.text(), QStringLiteral("Не удалось открыть порт COM5 (%1): порт занят другой "
                                          "программой (%2). Закройте её и повторите.")
                                   .arg(device, holderName));
    }
    QVERIFY(!port.connected());
    if (byLockFile)
        QVERIFY(QFileInfo::exists(lockFile)); // the other program's lock is left as it was

    // Once the other program lets go, the port opens.
    if (byLockFile) {
        // With the lock gone and the helper ended, nothing holds the device. The wait lets the
        // process finish before its QProcess is destroyed.
        QFile::remove(lockFile);
        helper.kill();
        helper.waitForFinished();
    }
    holder.close();
    port.open();
    QVERIFY(port.connected());
}

void TestSerialPort::emptyLockOfAWriterGone_data() {
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("deviceHeldOpen");
    QTest::addColumn<bool>("opens");
    // An empty lock gives way only when it is old and nobody has the device open; each of the
    // other rows breaks one of these conditions. The rows fix only that 10 seconds is old and 0 is
    // not.
    QTest::newRow("old, nobody holds the device: stale") << 10 << false << true;
    QTest::newRow("just made: its writer may be about to fill it") << 0 << false << false;
    QTest::newRow("old, but the device is open") << 10 << true << false;
}

// A program killed between creating its lock and writing its PID leaves an
// empty lock file: taken for stale at once when nothing holds the device.
void TestSerialPort::emptyLockOfAWriterGone() {
    QFETCH(int, ageSeconds);
    QFETCH(bool, deviceHeldOpen);
    QFETCH(bool, opens);
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    const QString device = linkTo(pty);
    SerialPort port;
    useDevice(port, device);

    // Where Qt puts its lock of this device.
    QString lockFile;
    {
        // The probe lives in this block only, so the device is closed and Qt's lock removed before
        // the empty file takes its place.
        QSerialPort probe(device);
        QVERIFY2(probe.open(QIODevice::ReadWrite), qPrintable(probe.errorString()));
        for (const char *folder : {"/var/lock", "/run/lock", "/tmp", "/var/tmp"}) {
            const QDir dir(QString::fromLatin1(folder));
            const QStringList found = dir.entryList({"LCK..*" + QFileInfo(device).fileName()});
            if (!found.isEmpty() && lockFile.isEmpty())
                lockFile = dir.filePath(found.first());
        }
    }
    QVERIFY2(!lockFile.isEmpty(), "Qt left no lock file");
    QFile empty(lockFile);
    // Opening for writing creates the file with no content. Its time is then set back while it is
    // open, and as nothing is written, closing leaves that time alone.
    QVERIFY(empty.open(QIODevice::WriteOnly));
    QVERIFY(empty.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                              QFileDevice::FileModificationTime));
    empty.close();
    // Opened as a plain file under its real path, without the link and without a lock. The open
    // descriptor is then the only sign that the device is in use.
    QFile held(QFileInfo(device).canonicalFilePath());
    if (deviceHeldOpen)
        QVERIFY(held.open(QIODevice::ReadWrite | QIODevice::Unbuffered));

    if (opens) {
        port.open();
        QVERIFY(port.connected());
        port.close();
    } else {
        try {
            port.open();
            QFAIL("open() did not throw");
        } catch (const SerialError &e) {
            QVERIFY2(e.text().contains(QStringLiteral("порт занят другой программой")),
                     qPrintable(e.text()));
        }
        // A refused open must not remove the lock. It lies outside the temporary directory, so the
        // test has to delete it itself.
        QVERIFY(QFileInfo::exists(lockFile));
        QFile::remove(lockFile);
    }
}

// Supplies a QCoreApplication without a GUI, which the event loop waits need. The moc output is
// included below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
