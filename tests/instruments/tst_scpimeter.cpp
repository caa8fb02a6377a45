// The SCPI meter's driver against a scripted line that checks every
// command: identify, configure with its error queue, readings, overload,
// refusals, silence and noise.
#include "instruments/scpimeter.h"
#include "scriptedline.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString noError = QStringLiteral("< +0,\"No error\"");

} // namespace

class TestScpiMeter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    // Each row: the script, the requests, what each gives ("ok" or a part
    // of the error), and the reading taken (NaN: none).
    void requests_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<double>("reading");
        const double none = qQNaN();

        QTest::newRow("identify")
                << QStringList{"> *IDN?", "< Keysight Technologies,34461A,MY12345678,A.02.14", "> *CLS"}
                << QStringList{"identify"} << QStringList{"ok"} << none;
        QTest::newRow("identify: not an identity")
                << QStringList{"> *IDN?", "< +4.00123E+00"} << QStringList{"identify"}
                << QStringList{"не ответ на *IDN?"} << none;
        QTest::newRow("configure volts, read")
                << QStringList{"> CONF:VOLT:DC", "> SYST:ERR?", noError, "> READ?",
                               "< +4.00123000E+00"}
                << QStringList{"volts", "read"} << QStringList{"ok", "ok"} << 4.00123;
        QTest::newRow("configure amperes, read")
                << QStringList{"> CONF:CURR:DC", "> SYST:ERR?", noError, "> READ?", "< -1.2E-03"}
                << QStringList{"amperes", "read"} << QStringList{"ok", "ok"} << -0.0012;
        QTest::newRow("configure refused")
                << QStringList{"> CONF:CURR:DC", "> SYST:ERR?", "< -221,\"Settings conflict\"",
                               "> SYST:ERR?", "< -113,\"Undefined header\"", "> SYST:ERR?", noError}
                << QStringList{"amperes"}
                << QStringList{"отклонил «CONF:CURR:DC»: -221,\"Settings conflict\""} << none;
        QTest::newRow("overload")
                << QStringList{"> READ?", "< +9.90000000E+37"} << QStringList{"read"}
                << QStringList{"перегрузка"} << none;
        QTest::newRow("negative overload")
                << QStringList{"> READ?", "< -9.9E+37"} << QStringList{"read"}
                << QStringList{"перегрузка"} << none;
        QTest::newRow("not a number")
                << QStringList{"> READ?", "< NAN"} << QStringList{"read"}
                << QStringList{"не число"} << none;
        QTest::newRow("a comma for the point")
                << QStringList{"> READ?", "< 4,001"} << QStringList{"read"}
                << QStringList{"не число"} << none;
        QTest::newRow("silent")
                << QStringList{"> READ?"} << QStringList{"read"}
                << QStringList{"не ответил на «READ?» за 300 мс"} << none;
        QTest::newRow("noise")
                << QStringList{"> READ?", "<raw +4.0\\x00\\x13\\r\\n"} << QStringList{"read"}
                << QStringList{"неразборчивый ответ"} << none;
        QTest::newRow("after silence the line opens afresh")
                << QStringList{"> READ?", "> READ?", "< 1.5"} << QStringList{"read", "read"}
                << QStringList{"не ответил", "ok"} << 1.5;
    }
    void requests() {
        QFETCH(QStringList, script);
        QFETCH(QStringList, actions);
        QFETCH(QStringList, outcomes);
        QFETCH(double, reading);

        auto line = std::make_unique<ScriptedLine>(script, QStringLiteral("TCPIP0::10.0.0.5::5025::SOCKET"));
        ScriptedLine *wire = line.get();
        ScpiMeter meter(std::move(line), 300);
        QSignalSpy readings(&meter, &OutputMeter::readingTaken);
        for (qsizetype i = 0; i < actions.size(); ++i) {
            QSignalSpy spy(&meter, &Instrument::finished);
            const QString &action = actions.at(i);
            if (action == QLatin1String("identify"))
                meter.identify();
            else if (action == QLatin1String("volts"))
                meter.configure(OutputMeter::Quantity::Voltage);
            else if (action == QLatin1String("amperes"))
                meter.configure(OutputMeter::Quantity::Current);
            else
                meter.read();
            QVERIFY(spy.wait(3000));
            QTest::qWait(20);
            QCOMPARE(spy.size(), 1);
            const bool ok = spy.at(0).at(0).toBool();
            const QString error = spy.at(0).at(1).toString();
            if (outcomes.at(i) == QLatin1String("ok")) {
                QVERIFY2(ok, qPrintable(error));
            } else {
                QVERIFY(!ok);
                QVERIFY2(error.contains(outcomes.at(i)), qPrintable(error));
                QVERIFY2(error.contains(QStringLiteral("мультиметр")), qPrintable(error));
            }
        }
        QCOMPARE(wire->sent, wire->expected());
        if (qIsNaN(reading)) {
            QVERIFY(readings.isEmpty());
        } else {
            QCOMPARE(readings.size(), 1);
            QCOMPARE(readings.at(0).at(0).toDouble(), reading);
        }
    }

    // A queue that never empties is an error, not an endless loop.
    void errorQueueThatNeverEmpties() {
        QStringList script{"> CONF:VOLT:DC"};
        for (int i = 0; i < 40; ++i)
            script << "> SYST:ERR?" << "< -350,\"Queue overflow\"";
        auto line = std::make_unique<ScriptedLine>(script);
        ScriptedLine *wire = line.get();
        ScpiMeter meter(std::move(line), 300);
        QSignalSpy spy(&meter, &Instrument::finished);
        meter.configure(OutputMeter::Quantity::Voltage);
        QVERIFY(spy.wait(3000));
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QVERIFY2(spy.at(0).at(1).toString().contains(QStringLiteral("очередь ошибок не пустеет")),
                 qPrintable(spy.at(0).at(1).toString()));
        QCOMPARE(wire->sent.count("SYST:ERR?"), qsizetype(32));
    }

    void identityKept() {
        auto line = std::make_unique<ScriptedLine>(
                QStringList{"> *IDN?", "< HEWLETT-PACKARD,34401A,0,11-5-2", "> *CLS"});
        ScpiMeter meter(std::move(line), 300);
        QSignalSpy spy(&meter, &Instrument::finished);
        meter.identify();
        QVERIFY(spy.wait(3000));
        QCOMPARE(meter.identity()->model, QStringLiteral("34401A"));
        QCOMPARE(meter.name(), QStringLiteral("мультиметр HEWLETT-PACKARD 34401A (ASRL3::INSTR)"));
    }
};

QTEST_GUILESS_MAIN(TestScpiMeter)
#include "tst_scpimeter.moc"
