// The two lines to an instrument, for real: a TCP socket against a small
// server in the test, and a serial port against a pseudo-terminal; the
// exact bytes each way, replies split and joined anyhow, a line lost.
#include "instruments/instrumentsettings.h"
#include "instruments/scpimeter.h"
#include "instruments/serialinstrumentline.h"
#include "instruments/tcpinstrumentline.h"
#include "linuxonly.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#ifndef Q_OS_WIN
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// What the server got, once count bytes have come.
QByteArray receive(QTcpSocket *peer, int count) {
    QByteArray got;
    while (got.size() < count && (peer->bytesAvailable() > 0 || peer->waitForReadyRead(3000)))
        got += peer->readAll();
    return got;
}

} // namespace

class TestInstrumentLines : public QObject {
    Q_OBJECT
private slots:
    void tcpBothWays() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        TcpInstrumentLine line(QStringLiteral("TCPIP0::127.0.0.1::x::SOCKET"),
                               QStringLiteral("127.0.0.1"), server.serverPort());
        QSignalSpy opened(&line, &InstrumentLine::opened);
        QSignalSpy received(&line, &InstrumentLine::received);
        QSignalSpy failed(&line, &InstrumentLine::failed);
        line.open(3000);
        QVERIFY(opened.wait(3000));
        QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(3000));
        QTcpSocket *peer = server.nextPendingConnection();

        QVERIFY(line.send("*IDN?"));
        QVERIFY(line.send("OUT 10.5 MV"));
        QCOMPARE(receive(peer, 18), QByteArray("*IDN?\nOUT 10.5 MV\n"));

        // Replies cut anywhere and ended either way.
        peer->write("FLUKE,5522A,");
        peer->flush();
        QTest::qWait(30);
        peer->write("1,1\r\n1\n+1.05");
        peer->flush();
        QTest::qWait(30);
        peer->write("E-02,V\r\n");
        peer->flush();
        QTRY_COMPARE(received.size(), 3);
        QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("FLUKE,5522A,1,1"));
        QCOMPARE(received.at(1).at(0).toByteArray(), QByteArray("1"));
        QCOMPARE(received.at(2).at(0).toByteArray(), QByteArray("+1.05E-02,V"));
        QVERIFY(failed.isEmpty());

        // The peer goes away: failed, naming it, and the line closed.
        peer->close();
        QVERIFY(failed.wait(3000));
        QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("потеряна")),
                 qPrintable(failed.at(0).at(0).toString()));
        QVERIFY(!line.isOpen());
        QVERIFY(!line.send("STBY"));
    }

    void tcpRefused() {
        quint16 port = 0;
        {
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost));
            port = server.serverPort();
        }
        TcpInstrumentLine line(QStringLiteral("TCPIP::127.0.0.1::p::SOCKET"),
                               QStringLiteral("127.0.0.1"), port);
        QSignalSpy failed(&line, &InstrumentLine::failed);
        line.open(3000);
        // Never from inside open(): the caller is not yet listening for it there.
        QVERIFY(failed.isEmpty());
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("не удалось подключиться")),
                 qPrintable(failed.at(0).at(0).toString()));
    }

    // A host that never answers the connection: bounded by the time given.
    void tcpConnectBounded() {
        VILAN8_LINUX_ONLY("a listening socket whose queue is full stands in for a silent host");
#ifndef Q_OS_WIN
        // Linux drops the SYNs a full accept queue cannot take: the
        // connection neither completes nor is refused.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&addr), length) == 0);
        QVERIFY(::listen(fd, 0) == 0);
        QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length) == 0);
        const quint16 port = ntohs(addr.sin_port);
        QTcpSocket filler;
        filler.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(filler.waitForConnected(3000));

        TcpInstrumentLine line(QStringLiteral("TCPIP::127.0.0.1::p::SOCKET"),
                               QStringLiteral("127.0.0.1"), port);
        QSignalSpy opened(&line, &InstrumentLine::opened);
        QSignalSpy failed(&line, &InstrumentLine::failed);
        line.open(300);
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(opened.isEmpty());
        QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("за 300 мс")),
                 qPrintable(failed.at(0).at(0).toString()));
        QVERIFY(!line.isOpen());
        ::close(fd);
#endif
    }

    // A driver over a socket, end to end: its bytes as the instrument gets
    // them, and a reply that comes in pieces.
    void meterOverTcp() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString address = QStringLiteral("TCPIP0::127.0.0.1::%1::SOCKET").arg(server.serverPort());
        ScpiMeter meter(std::make_unique<TcpInstrumentLine>(address, QStringLiteral("127.0.0.1"),
                                                            server.serverPort()),
                        3000);
        QByteArray heard;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *peer = server.nextPendingConnection();
            connect(peer, &QTcpSocket::readyRead, peer, [&heard, peer] {
                heard += peer->readAll();
                if (heard.endsWith("READ?\n")) {
                    peer->write("+1.2345");
                    peer->flush();
                    peer->write("6E-01\n");
                }
            });
        });
        QSignalSpy finished(&meter, &Instrument::finished);
        QSignalSpy readings(&meter, &OutputMeter::readingTaken);
        meter.read();
        QVERIFY(finished.wait(5000));
        QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
        QCOMPARE(heard, QByteArray("READ?\n"));
        QCOMPARE(readings.at(0).at(0).toDouble(), 0.123456);
    }

    // A serial port with the instrument's line settings, XON/XOFF on: the
    // bytes each way, and the pseudo-terminal's far end closing.
    void serialBothWays() {
        VILAN8_LINUX_ONLY("a pseudo-terminal stands in for the instrument");
#ifndef Q_OS_WIN
        termios raw{};
        ::cfmakeraw(&raw);
        int master = -1;
        int slave = -1;
        char name[256] = {};
        QVERIFY(::openpty(&master, &slave, name, &raw, nullptr) == 0);
        ::close(slave);

        // ASRL3 is COM3, which the settings file's [Ports] maps to the terminal.
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("bench.ini"));
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Ports]\nCOM3=" + QByteArray(name) + "\n");
        file.close();
        const std::optional<InstrumentAddress> address =
                InstrumentAddress::parse(QStringLiteral("asrl3::instr"), nullptr);
        QVERIFY(address);
        PortSettings settings;
        settings.flowControl = PortSettings::FlowControl::Software;
        const std::unique_ptr<InstrumentLine> made = makeInstrumentLine(*address, settings, ini);
        InstrumentLine &line = *made;
        QSignalSpy opened(&line, &InstrumentLine::opened);
        QSignalSpy received(&line, &InstrumentLine::received);
        QSignalSpy failed(&line, &InstrumentLine::failed);
        line.open(1000);
        QVERIFY2(opened.wait(3000), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));
        // The instrument's line settings, XON/XOFF among them, are on the terminal.
        termios applied{};
        QVERIFY(::tcgetattr(master, &applied) == 0);
        QVERIFY(applied.c_iflag & IXON);

        QVERIFY(line.send("TC_TYPE?"));
        QByteArray got;
        while (got.size() < 9) {
            pollfd pfd{master, POLLIN, 0};
            QVERIFY(::poll(&pfd, 1, 3000) > 0);
            char chunk[64];
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            QVERIFY(n > 0);
            got.append(chunk, int(n));
        }
        QCOMPARE(got, QByteArray("TC_TYPE?\n"));

        const QByteArray reply("K\r\n0,\"No Error\"\r\n");
        QCOMPARE(::write(master, reply.constData(), size_t(reply.size())), ssize_t(reply.size()));
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("K"));
        QCOMPARE(received.at(1).at(0).toByteArray(), QByteArray("0,\"No Error\""));

        ::close(master);
        QVERIFY(failed.wait(5000));
        QVERIFY(!line.isOpen());
#endif
    }

    void serialMissing() {
        SerialInstrumentLine line(QStringLiteral("ASRL/dev/nonexistent-ttyX::INSTR"),
                                  QStringLiteral("/dev/nonexistent-ttyX"), PortSettings(), QString());
        QSignalSpy failed(&line, &InstrumentLine::failed);
        line.open(1000);
        QVERIFY(failed.wait(3000));
        QVERIFY2(failed.at(0).at(0).toString().contains(QLatin1String("nonexistent-ttyX")),
                 qPrintable(failed.at(0).at(0).toString()));
    }
};

QTEST_GUILESS_MAIN(TestInstrumentLines)
#include "tst_instrumentlines.moc"
