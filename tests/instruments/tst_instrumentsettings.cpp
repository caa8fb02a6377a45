// What users write for an instrument: addresses taken and refused, the
// settings sections with each bad value named, and the drivers the
// factories make of them.
#include "instruments/instrument.h"
#include "instruments/instrumentaddress.h"
#include "instruments/instrumentsettings.h"
#include "platform/inifile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(InstrumentAddress::Kind)

class TestInstrumentSettings : public QObject {
    Q_OBJECT
private slots:
    void addresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("port");    // serial: the port; tcp: host
        QTest::addColumn<int>("tcpPort");     // 0: serial
        QTest::addColumn<QString>("refusal"); // a part of the message

        QTest::newRow("ASRL number") << "ASRL3::INSTR" << true << "COM3" << 0 << QString();
        QTest::newRow("ASRL, keywords in lower case") << "asrl12::instr" << true << "COM12" << 0 << QString();
        QTest::newRow("ASRL without ::INSTR") << "ASRL4" << true << "COM4" << 0 << QString();
        QTest::newRow("ASRL with a device") << "ASRL/dev/ttyUSB1::INSTR" << true << "/dev/ttyUSB1" << 0 << QString();
        QTest::newRow("ASRL with a COM name") << "ASRLCOM3::INSTR" << true << "COM3" << 0 << QString();
        QTest::newRow("plain COM") << " com7 " << true << "COM7" << 0 << QString();
        QTest::newRow("TCPIP0 socket") << "TCPIP0::192.168.1.20::5025::SOCKET" << true << "192.168.1.20" << 5025 << QString();
        QTest::newRow("TCPIP, no board, host name") << "tcpip::meter-1.lab.local::5026::socket" << true << "meter-1.lab.local" << 5026 << QString();
        QTest::newRow("TCPIP board 2") << "TCPIP2::localhost::1::SOCKET" << true << "localhost" << 1 << QString();
        QTest::newRow("IPv6 in brackets") << "TCPIP0::[fe80::1]::5025::SOCKET" << true << "fe80::1" << 5025 << QString();

        QTest::newRow("empty") << "  " << false << QString() << 0 << "не задан";
        QTest::newRow("GPIB") << "GPIB0::22::INSTR" << false << QString() << 0 << "«GPIB0::22::INSTR»: GPIB не поддерживается";
        QTest::newRow("USB") << "USB0::0x2A8D::0x1301::MY1::INSTR" << false << QString() << 0 << "USB";
        QTest::newRow("VXI-11") << "TCPIP0::192.168.1.20::INSTR" << false << QString() << 0 << "VXI-11";
        QTest::newRow("VXI-11 with a device") << "TCPIP0::192.168.1.20::inst0::INSTR" << false << QString() << 0 << "VXI-11";
        QTest::newRow("HiSLIP") << "TCPIP0::10.0.0.1::hislip0::INSTR" << false << QString() << 0 << "HiSLIP";
        QTest::newRow("TCP port 0") << "TCPIP0::10.0.0.1::0::SOCKET" << false << QString() << 0 << "вне допустимого";
        QTest::newRow("TCP port too high") << "TCPIP0::10.0.0.1::65536::SOCKET" << false << QString() << 0 << "вне допустимого";
        QTest::newRow("TCP port not a number") << "TCPIP0::10.0.0.1::http::SOCKET" << false << QString() << 0 << "вне допустимого";
        QTest::newRow("host with a blank") << "TCPIP0::bad host::5025::SOCKET" << false << QString() << 0 << "не имя узла";
        QTest::newRow("no host") << "TCPIP0::::5025::SOCKET" << false << QString() << 0 << "не указан узел";
        QTest::newRow("IPv6 without brackets") << "TCPIP0::fe80::1::5025::SOCKET" << false << QString() << 0 << "SOCKET";
        QTest::newRow("ASRL0") << "ASRL0::INSTR" << false << QString() << 0 << "вне допустимого";
        QTest::newRow("ASRL too high") << "ASRL300::INSTR" << false << QString() << 0 << "вне допустимого";
        QTest::newRow("ASRL no number") << "ASRL::INSTR" << false << QString() << 0 << "не указан номер";
        QTest::newRow("control character") << "ASRL3::INSTR\x01" << false << QString() << 0 << "управляющий символ";
        QTest::newRow("a line feed inside") << "TCPIP0::a\nb::5025::SOCKET" << false << QString() << 0 << "управляющий символ";
        QTest::newRow("nonsense") << "calibrator" << false << QString() << 0 << "«calibrator»";
        QTest::newRow("COM0") << "COM0" << false << QString() << 0 << "«COM0»";
    }
    void addresses() {
        QFETCH(QString, text);
        QFETCH(bool, taken);
        QFETCH(QString, port);
        QFETCH(int, tcpPort);
        QFETCH(QString, refusal);

        QString error;
        const std::optional<InstrumentAddress> address = InstrumentAddress::parse(text, &error);
        QCOMPARE(address.has_value(), taken);
        if (!taken) {
            QVERIFY2(error.contains(refusal), qPrintable(error));
            return;
        }
        QCOMPARE(address->written, text.trimmed());
        if (tcpPort == 0) {
            QCOMPARE(address->kind, InstrumentAddress::Kind::Serial);
            QCOMPARE(address->port, port);
        } else {
            QCOMPARE(address->kind, InstrumentAddress::Kind::Tcp);
            QCOMPARE(address->host, port);
            QCOMPARE(int(address->tcpPort), tcpPort);
        }
    }

    // A section as written: what it gives, or every bad value named.
    void sections_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refusal"); // empty: taken
        QTest::addColumn<QString>("line");    // PortSettings::description() when taken
        QTest::addColumn<int>("timeoutMs");

        const QString factory = PortSettings{9600, 8, PortSettings::Parity::None,
                                             PortSettings::StopBits::One,
                                             PortSettings::FlowControl::Software}
                                        .description();
        QTest::newRow("the calibrator's factory line")
                << "Calibrator" << "[Calibrator]\nAddress=ASRL3::INSTR\nDriver=5500A\n" << QString()
                << factory << 5000;
        QTest::newRow("every key")
                << "Calibrator"
                << "[calibrator]\nAddress=COM2\nBaud=19200\nDataBits=7\nParity=even\nStopBits=2\n"
                   "FlowControl=rtscts\nTimeoutMs=2500\nOperateTimeoutMs=60000\n"
                << QString()
                << PortSettings{19200, 7, PortSettings::Parity::Even, PortSettings::StopBits::Two,
                                PortSettings::FlowControl::Hardware}
                           .description()
                << 2500;
        QTest::newRow("no address: not configured")
                << "Meter" << "[Meter]\nDriver=scpi\n" << QString() << factory << 5000;
        QTest::newRow("bad baud named")
                << "Calibrator" << "[Calibrator]\nAddress=COM1\nBaud=96OO\n"
                << "[Calibrator] Baud: «96OO» — ожидается" << QString() << 0;
        QTest::newRow("every bad value named")
                << "Meter"
                << "[Meter]\nAddress=GPIB0::5::INSTR\nParity=maybe\nFlowControl=Software\n"
                   "TimeoutMs=-1\nStopBits=1.5\nDataBits=9\n"
                << "[Meter] Address: Адрес прибора «GPIB0::5::INSTR»: GPIB не поддерживается"
                << QString() << 0;
        QTest::newRow("a timeout of zero")
                << "Calibrator" << "[Calibrator]\nOperateTimeoutMs=0\n"
                << "[Calibrator] OperateTimeoutMs: «0»" << QString() << 0;
    }
    void sections() {
        QFETCH(QString, section);
        QFETCH(QString, text);
        QFETCH(QString, refusal);
        QFETCH(QString, line);
        QFETCH(int, timeoutMs);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bench.ini"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        file.close();
        IniFile ini(path);
        QVERIFY(ini.load());

        QString error;
        const std::optional<InstrumentSettings> s = InstrumentSettings::read(ini, section, &error);
        if (!refusal.isEmpty()) {
            QVERIFY(!s);
            QVERIFY2(error.contains(refusal), qPrintable(error));
            if (QTest::currentDataTag() == QByteArray("every bad value named")) {
                for (const char *key : {"Parity: «maybe»", "FlowControl: «Software»",
                                        "TimeoutMs: «-1»", "StopBits: «1.5»", "DataBits: «9»"})
                    QVERIFY2(error.contains(QString::fromUtf8(key)), qPrintable(error));
            }
            return;
        }
        QVERIFY2(s, qPrintable(error));
        QCOMPARE(s->line.description(), line);
        QCOMPARE(s->timeoutMs, timeoutMs);
        QCOMPARE(s->configured(), text.contains(QLatin1String("Address=")));
    }

    void factories() {
        InstrumentSettings calibrator;
        calibrator.section = QStringLiteral("Calibrator");
        calibrator.driver = QStringLiteral("5522a");
        calibrator.address = InstrumentAddress::parse(QStringLiteral("TCPIP::127.0.0.1::5025::SOCKET"), nullptr);
        QString error;
        std::unique_ptr<ReferenceSource> source = makeReferenceSource(calibrator, QString(), &error);
        QVERIFY2(source, qPrintable(error));
        QCOMPARE(source->name(), QStringLiteral("калибратор TCPIP::127.0.0.1::5025::SOCKET"));

        calibrator.driver = QStringLiteral("9100");
        QVERIFY(!makeReferenceSource(calibrator, QString(), &error));
        QVERIFY2(error.contains(QStringLiteral("[Calibrator] Driver: «9100»")), qPrintable(error));
        calibrator.address.reset();
        calibrator.driver = QStringLiteral("5500A");
        QVERIFY(!makeReferenceSource(calibrator, QString(), &error));
        QVERIFY2(error.contains(QLatin1String("[Calibrator] Address")), qPrintable(error));

        InstrumentSettings meter;
        meter.section = QStringLiteral("Meter");
        meter.driver = QStringLiteral("SCPI");
        meter.address = InstrumentAddress::parse(QStringLiteral("ASRL2::INSTR"), nullptr);
        std::unique_ptr<OutputMeter> dmm = makeOutputMeter(meter, QString(), &error);
        QVERIFY2(dmm, qPrintable(error));
        QCOMPARE(dmm->name(), QStringLiteral("мультиметр ASRL2::INSTR"));
        meter.driver = QStringLiteral("fluke45");
        QVERIFY(!makeOutputMeter(meter, QString(), &error));
        QVERIFY2(error.contains(QStringLiteral("«fluke45»")), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestInstrumentSettings)
#include "tst_instrumentsettings.moc"
