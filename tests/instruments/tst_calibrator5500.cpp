// The 5500A-family calibrator's driver against a scripted line that checks
// every command it sends: identify, each setting with its read back and
// error queue, operate and standby, refusals, silence, garbage, terminal
// mode, and the standby on every way out.
#include "catalogue/catalogue.h"
#include "instruments/calibrator5500.h"
#include "scriptedline.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>

namespace {

// This reply ends the error queue: after a reply with another code the scripts expect ERR? once
// more, until code 0 comes.
const QString noError = QStringLiteral("< 0,\"No Error\"");
// The second field is the model the driver checks and the third the serial number, 1234567, that
// identityNamesTheInstrument() looks for.
const QString idn = QStringLiteral("< FLUKE,5522A,1234567,1.0+1.0+1.0+*");

// A command and its error queue, empty.
QStringList settled(const QString &command) {
    // The setting itself has no reply line, so the first thing to come back is the answer to ERR?.
    // A driver that waited for a reply to the setting would time out.
    return {QStringLiteral("> ") + command, QStringLiteral("> ERR?"), noError};
}

// Type K, internal junction, 100 °C: every step answered as it should be.
QStringList kAt100() {
    // STBY comes first, so the output is off while the sensor type and junction change. The OUT?
    // reply must stay the last line: several rows cut it off with mid() to put another reply, or
    // none, in its place.
    return QStringList{QStringLiteral("> STBY")} + settled(QStringLiteral("TSENS_TYPE TC")) +
           settled(QStringLiteral("TC_TYPE K")) + QStringList{"> TC_TYPE?", "< K"} +
           settled(QStringLiteral("TC_REF INT")) + QStringList{"> TC_REF?", "< INT,2.988E+01,CEL"} +
           settled(QStringLiteral("OUT 100 CEL")) +
           QStringList{"> OUT?", "< +1.000000E+02,CEL,0.00E+00,0,0.00E+00"};
}

// The setting goes out in millivolts and is read back in volts: 10.5 MV returns as +1.050000E-02
// V, and 0.0105 * 1000 = 10.5.
QStringList voltage10p5() {
    return QStringList{QStringLiteral("> STBY")} + settled(QStringLiteral("OUT 10.5 MV")) +
           QStringList{"> OUT?", "< +1.050000E-02,V,0.00E+00,0,0.00E+00"};
}

// Two separate answers are needed: *OPC? says that OPER has completed, OPER? that the output is
// really on. The rows "never settles" and "stays in standby" each break one of them.
QStringList operateOk() {
    return {"> OPER", "> *OPC?", "< 1", "> OPER?", "< 1"};
}

// Holds what finished() carried, or a failure with run()'s own text when the signal never came or
// came more than once.
struct Outcome {
    bool ok = false;
    QString error;
};

// Runs one request and waits for its finished().
Outcome run(Calibrator5500 &source, const QString &action) {
    // The spy is connected before the request is made, so a finished() emitted inside the call
    // itself is counted too.
    QSignalSpy spy(&source, &Instrument::finished);
    // An action is a verb and its arguments: "temperature|THH (N)|ext|23.4|-12.25" splits into
    // five words, the internal form into four because it has no junction temperature.
    const QStringList words = action.split(QLatin1Char('|'));
    const QString verb = words.at(0);
    if (verb == QLatin1String("identify")) {
        source.identify();
    } else if (verb == QLatin1String("temperature")) {
        const bool internal = words.at(2) == QLatin1String("int");
        // The target temperature is taken from the last word, which holds it in both forms;
        // words.at(3) is the junction temperature only in the external form.
        source.setTemperature(words.at(1),
                              internal ? ReferenceSource::Junction::Internal
                                       : ReferenceSource::Junction::External,
                              internal ? 0 : words.at(3).toDouble(), words.last().toDouble());
    } else if (verb == QLatin1String("voltage")) {
        source.setVoltage(words.at(1).toDouble());
    } else if (verb == QLatin1String("operate")) {
        source.operate();
    } else if (verb == QLatin1String("standby")) {
        source.standby();
    } else {
        qFatal("bad action %s", qPrintable(action));
    }
    // wait() counts only signals that arrive while it runs, so it returns false if finished() came
    // earlier; isEmpty() tells that case from real silence.
    if (!spy.wait(5000) && spy.isEmpty())
        return {false, QStringLiteral("no finished()")};
    // Exactly one finished() per request.
    QTest::qWait(20);
    if (spy.size() != 1)
        return {false, QStringLiteral("%1 finished()").arg(spy.size())};
    return {spy.at(0).at(0).toBool(), spy.at(0).at(1).toString()};
}

// The first limit covers ordinary replies, the second the wait for *OPC?. They differ so that the
// error texts, "за 300 мс" and "за 600 мс", show which one ran out.
Calibrator5500::Timeouts shortTimeouts() {
    return {300, 600};
}

} // namespace

// Each test builds its own scripted line and driver, so no state passes between tests or rows. The
// line is moved into the driver; a test that needs it afterwards keeps a raw pointer, usable only
// while the driver lives.
class TestCalibrator5500 : public QObject {
    Q_OBJECT
private slots:
    // German writes a decimal comma, so a driver formatting with the default locale would send
    // "OUT 10,5 MV" and fall off the script.
    void initTestCase() {
        // Numbers on the line have a point whatever the locale says.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    // Each row: the script, the requests in order with what each must
    // give ("ok" or a part of the error), and whether the source is left
    // operating.
    void requests_data() {
        // The actions and outcomes are parallel lists: requests() reads outcomes at the index of
        // the action, so a row needs an outcome for each of its actions.
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<bool>("operating");

        // *CLS is sent only once the identity is accepted; the rows where identify fails end with
        // STBY instead.
        QTest::newRow("identify")
                << QStringList{"> *IDN?", idn, "> *CLS"} << QStringList{"identify"}
                << QStringList{"ok"} << false;
        // A suffix after the model is allowed: "5520A-SC600" still counts as a 5520A.
        QTest::newRow("identify: a 5520A with an option")
                << QStringList{"> *IDN?", "< FLUKE,5520A-SC600,88,2.0", "> *CLS"}
                << QStringList{"identify"} << QStringList{"ok"} << false;
        QTest::newRow("identify: another model")
                << QStringList{"> *IDN?", "< FLUKE,5700A,1,1.0", "> STBY"}
                << QStringList{"identify"} << QStringList{"«5700A» — не калибратор 5500A"}
                << false;
        QTest::newRow("identify: no *IDN? reply")
                << QStringList{"> *IDN?", "< READY", "> STBY"} << QStringList{"identify"}
                << QStringList{"не ответ на *IDN?"} << false;
        // The echoed command arrives before the real identity. The echo alone decides the result,
        // and the good line behind it must not turn the failure into a success.
        QTest::newRow("identify: terminal mode echoes")
                << QStringList{"> *IDN?", "< *IDN?", idn, "> STBY"} << QStringList{"identify"}
                << QStringList{"режиме терминала"} << false;
        QTest::newRow("identify: terminal mode prompts")
                << QStringList{"> *IDN?", "< 5522A>", "> STBY"} << QStringList{"identify"}
                << QStringList{"SP_SET"} << false;
        // With no reply line under *IDN? the request ends by the 300 ms limit, and the error must
        // name both the command and the limit.
        QTest::newRow("identify: silent")
                << QStringList{"> *IDN?", "> STBY"} << QStringList{"identify"}
                << QStringList{"не ответил на «*IDN?» за 300 мс"} << false;
        // The doubled backslashes leave single ones in the script, which ScriptedLine turns into
        // bytes. It takes two hex digits per escape, so \x80FL is the byte 0x80 followed by the
        // letters F and L. The line ends properly; only its content is unreadable.
        QTest::newRow("identify: noise")
                << QStringList{"> *IDN?", "<raw \\x15\\xfe\\x80FL\\x02\\r\\n", "> STBY"}
                << QStringList{"identify"} << QStringList{"неразборчивый ответ"} << false;
        // 1500 bytes with no line end pass the 1024 byte limit, so the error must be about length
        // and not about silence.
        QTest::newRow("identify: a line without end")
                << QStringList{"> *IDN?", QStringLiteral("<raw ") + QString(1500, QLatin1Char('U')),
                               "> STBY"}
                << QStringList{"identify"} << QStringList{"длиннее 1024 байт"} << false;

        QTest::newRow("temperature, internal junction")
                << kAt100() << QStringList{"temperature|TXA (K)|int|100"} << QStringList{"ok"}
                << false;
        // Read backs are compared as numbers, not text: 23.4 returns as +2.340E+01 and -12.25 as
        // -1.225000E+01, and both are accepted.
        QTest::newRow("temperature, external junction, then operate")
                << QStringList{QStringLiteral("> STBY")} + settled("TSENS_TYPE TC") +
                           settled("TC_TYPE N") + QStringList{"> TC_TYPE?", "< N"} +
                           settled("TC_REF EXT, 23.4 CEL") +
                           QStringList{"> TC_REF?", "< EXT,+2.340E+01,CEL"} +
                           settled("OUT -12.25 CEL") +
                           QStringList{"> OUT?", "< -1.225000E+01,CEL,0.00E+00,0,0.00E+00"} +
                           operateOk()
                << QStringList{"temperature|THH (N)|ext|23.4|-12.25", "operate"}
                << QStringList{"ok", "ok"} << true;
        // A wrong read back stops the sequence at once: STBY follows and neither TC_REF nor OUT is
        // sent. The operate after it is refused without any command, as the script ending in STBY
        // shows.
        QTest::newRow("temperature: type read back wrong")
                << QStringList{QStringLiteral("> STBY")} + settled("TSENS_TYPE TC") +
                           settled("TC_TYPE J") + QStringList{"> TC_TYPE?", "< K", "> STBY"}
                << QStringList{"temperature|TЖК (J)|int|100", "operate"}
                << QStringList{"задан тип J", "не включён"} << false;
        // The source keeps EXT but reports 25 °C where 20 was set, so checking the junction's kind
        // alone would miss the mismatch.
        QTest::newRow("temperature: junction read back wrong")
                << QStringList{QStringLiteral("> STBY")} + settled("TSENS_TYPE TC") +
                           settled("TC_TYPE K") + QStringList{"> TC_TYPE?", "< K"} +
                           settled("TC_REF EXT, 20 CEL") +
                           QStringList{"> TC_REF?", "< EXT,+2.500E+01,CEL", "> STBY"}
                << QStringList{"temperature|TXA (K)|ext|20|100"}
                << QStringList{"температура спая 20 °C"} << false;
        // After code 536 the queue is read on until it is empty, so no old error is left to be
        // blamed on a later command; the first error is the one reported. The bare "INT" reply,
        // without a temperature, is accepted here.
        QTest::newRow("temperature: the value refused, no OPER after it")
                << QStringList{QStringLiteral("> STBY")} + settled("TSENS_TYPE TC") +
                           settled("TC_TYPE K") + QStringList{"> TC_TYPE?", "< K"} +
                           settled("TC_REF INT") + QStringList{"> TC_REF?", "< INT"} +
                           QStringList{"> OUT 2000 CEL", "> ERR?", "< 536,\"Value outside locked range\"",
                                       "> ERR?", noError, "> STBY"}
                << QStringList{"temperature|TXA (K)|int|2000", "operate"}
                << QStringList{"отклонил «OUT 2000 CEL»: 536,\"Value outside locked range\"",
                               "не включён"}
                << false;
        // The cut drops the good OUT? reply, and the new one reads 99 °C where 100 was set.
        QTest::newRow("temperature: the output read back wrong")
                << kAt100().mid(0, kAt100().size() - 1) +
                           QStringList{"< +9.900000E+01,CEL,0.00E+00,0,0.00E+00", "> STBY"}
                << QStringList{"temperature|TXA (K)|int|100"} << QStringList{"задано 100 °C"}
                << false;
        // The number matches the setting exactly, so only a check of the unit can catch this
        // reply.
        QTest::newRow("temperature: the output in Fahrenheit")
                << kAt100().mid(0, kAt100().size() - 1) +
                           QStringList{"< +1.000000E+02,FAR,0.00E+00,0,0.00E+00", "> STBY"}
                << QStringList{"temperature|TXA (K)|int|100"} << QStringList{"единица не CEL"}
                << false;
        QTest::newRow("temperature: silent at the read back")
                << kAt100().mid(0, kAt100().size() - 1) + QStringList{"> STBY"}
                << QStringList{"temperature|TXA (K)|int|100"}
                << QStringList{"не ответил на «OUT?»"} << false;
        // A reply without a code cannot show whether the queue is empty, so the driver stops
        // asking and goes to standby.
        QTest::newRow("temperature: an error reply of no form")
                << QStringList{"> STBY", "> TSENS_TYPE TC", "> ERR?", "< what", "> STBY"}
                << QStringList{"temperature|TXA (K)|int|100"}
                << QStringList{"не по форме «код,текст»"} << false;

        // A standby that was asked for is confirmed with OPER?, which must answer 0. The STBY sent
        // after a failure is not followed by a query.
        QTest::newRow("voltage, operate, standby")
                << voltage10p5() + operateOk() + QStringList{"> STBY", "> OPER?", "< 0"}
                << QStringList{"voltage|10.5", "operate", "standby"}
                << QStringList{"ok", "ok", "ok"} << false;
        // -0.5 mV reads back as -5.000000E-04 V, so the sign has to survive the conversion. Each
        // new voltage starts with its own STBY, even when the output was never switched on.
        QTest::newRow("voltage: negative and zero")
                << QStringList{"> STBY"} + settled("OUT -0.5 MV") +
                           QStringList{"> OUT?", "< -5.000000E-04,V,0,0,0"} +
                           QStringList{"> STBY"} + settled("OUT 0 MV") +
                           QStringList{"> OUT?", "< 0.000000E+00,V,0,0,0"}
                << QStringList{"voltage|-0.5", "voltage|0"} << QStringList{"ok", "ok"} << false;
        // All the digits go out, but the reply is shorter: 4.127612E-02 V is 41.27612 mV, 0.000003
        // mV below the setting, and this must pass.
        QTest::newRow("voltage: enough digits")
                << QStringList{"> STBY"} + settled("OUT 41.276123 MV") +
                           QStringList{"> OUT?", "< +4.127612E-02,V,0,0,0"}
                << QStringList{"voltage|41.276123"} << QStringList{"ok"} << false;
        // 1.051000E-02 V is 10.51 mV, 0.01 mV away from the setting, which is too far to be
        // rounding in the reply.
        QTest::newRow("voltage: read back off by more than the resolution")
                << QStringList{"> STBY"} + settled("OUT 10.5 MV") +
                           QStringList{"> OUT?", "< +1.051000E-02,V,0,0,0", "> STBY"}
                << QStringList{"voltage|10.5"} << QStringList{"задано 10.5 мВ"} << false;
        // The empty script means that the refusal must come before any command goes out.
        QTest::newRow("operate without a setting sends nothing")
                << QStringList{} << QStringList{"operate"} << QStringList{"не включён"} << false;
        // OPER has been sent, so the output may be on although *OPC? stays silent; the request
        // must therefore end with STBY.
        QTest::newRow("operate: never settles")
                << voltage10p5() + QStringList{"> OPER", "> *OPC?", "> STBY"}
                << QStringList{"voltage|10.5", "operate"}
                << QStringList{"ok", "не ответил на «*OPC?» за 600 мс"} << false;
        QTest::newRow("operate: stays in standby")
                << voltage10p5() + QStringList{"> OPER", "> *OPC?", "< 1", "> OPER?", "< 0", "> STBY"}
                << QStringList{"voltage|10.5", "operate"}
                << QStringList{"ok", "выход не включился"} << false;
        // The refused 1200 mV also cancels the 10.5 mV accepted earlier, so the last operate is
        // refused and sends nothing. operating() is still expected to be true: no OPER? answered 0
        // after the STBY commands.
        QTest::newRow("operate: the next setting refused, then no OPER")
                << voltage10p5() + operateOk() + QStringList{"> STBY", "> OUT 1200 MV", "> ERR?",
                                                              "< 1001,\"Out of range\"", "> ERR?",
                                                              noError, "> STBY"}
                << QStringList{"voltage|10.5", "operate", "voltage|1200", "operate"}
                << QStringList{"ok", "ok", "1001,\"Out of range\"", "не включён"} << true;
        // OPER? answers 1 after STBY, so STBY is sent a second time and operating() stays true.
        QTest::newRow("standby: still operating")
                << voltage10p5() + operateOk() + QStringList{"> STBY", "> OPER?", "< 1", "> STBY"}
                << QStringList{"voltage|10.5", "operate", "standby"}
                << QStringList{"ok", "ok", "выход не выключился"} << true;
    }
    void requests() {
        QFETCH(QStringList, script);
        QFETCH(QStringList, actions);
        QFETCH(QStringList, outcomes);
        QFETCH(bool, operating);

        auto line = std::make_unique<ScriptedLine>(script);
        ScriptedLine *wire = line.get();
        Calibrator5500 source(std::move(line), shortTimeouts());
        // The requests run one after another on the same driver, so a later one meets the state
        // the earlier ones left, such as an operate after a refused setting.
        for (qsizetype i = 0; i < actions.size(); ++i) {
            const Outcome got = run(source, actions.at(i));
            if (outcomes.at(i) == QLatin1String("ok")) {
                QVERIFY2(got.ok, qPrintable(actions.at(i) + QStringLiteral(": ") + got.error));
            } else {
                QVERIFY2(!got.ok, qPrintable(actions.at(i)));
                QVERIFY2(got.error.contains(outcomes.at(i)), qPrintable(got.error));
                // The instrument is named in every error.
                QVERIFY2(got.error.contains(QStringLiteral("калибратор")), qPrintable(got.error));
            }
        }
        // Comparing the whole list catches a missing, extra or misplaced command. It includes the
        // closing STBY, since run() waits a little after finished().
        QCOMPARE(wire->sent, wire->expected());
        QCOMPARE(source.operating(), operating);
    }

    void identityNamesTheInstrument() {
        auto line = std::make_unique<ScriptedLine>(QStringList{"> *IDN?", idn, "> *CLS"});
        Calibrator5500 source(std::move(line), shortTimeouts());
        // Before identification the name holds only the address; the maker and model join it once
        // *IDN? has been answered.
        QCOMPARE(source.name(), QStringLiteral("калибратор ASRL3::INSTR"));
        QVERIFY(run(source, QStringLiteral("identify")).ok);
        QCOMPARE(source.identity()->serial, QStringLiteral("1234567"));
        QCOMPARE(source.name(), QStringLiteral("калибратор FLUKE 5522A (ASRL3::INSTR)"));
    }

    // Every type of the catalogue: the IEC letter it is sent as, or refused
    // before anything goes out, saying why.
    void thermocoupleTypes_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("letter"); // empty: none
        QTest::addColumn<QString>("why");
        // The entries follow the order of SpravkaTable, and an empty one marks a type with no
        // letter to send. The assertion stops the build if the number of sensor types changes
        // without this list.
        const char *const letters[] = {"K", "", "B", "S", "R", "J", "T", "E", "", "", "", "N"};
        static_assert(std::size(letters) == SensorTypeCount);
        for (std::size_t i = 0; i < SpravkaTable.size(); ++i) {
            const QString name = SpravkaTable.at(i).name;
            const QString letter = QLatin1String(letters[i]);
            QString why;
            // Types without a letter must give their own reason: a name with "(L)" points to the
            // standard, the others to the tungsten-rhenium types.
            if (letter.isEmpty())
                why = name.contains(QLatin1String("(L)")) ? QStringLiteral("ГОСТ Р 8.585")
                                                          : QStringLiteral("вольфрам-рениевых");
            QTest::newRow(qPrintable(name)) << name << letter << why;
        }
        // These rows go beyond the catalogue's spelling: Cyrillic letters with no blank before the
        // bracket, a lower-case letter alone, and a name that is not a thermocouple type at all.
        QTest::newRow("Cyrillic, no blank") << QStringLiteral("ТХА(K)") << "K" << QString();
        QTest::newRow("a bare letter") << QStringLiteral("s") << "S" << QString();
        QTest::newRow("unknown") << QStringLiteral("ТСМ (50М)") << QString()
                                 << QStringLiteral("неизвестен");
    }
    void thermocoupleTypes() {
        QFETCH(QString, type);
        QFETCH(QString, letter);
        QFETCH(QString, why);

        auto line = std::make_unique<ScriptedLine>(QStringList{});
        ScriptedLine *wire = line.get();
        Calibrator5500 source(std::move(line), shortTimeouts());
        const std::optional<QString> got = source.thermocoupleLetter(type);
        // value_or() turns "no letter" into an empty string, which is how the table writes it.
        QCOMPARE(got.value_or(QString()), letter);
        if (!letter.isEmpty())
            return;
        QSignalSpy spy(&source, &Instrument::finished);
        source.setTemperature(type, ReferenceSource::Junction::Internal, 0, 100);
        // The refusal has to arrive from the event loop after setTemperature() returns: wait()
        // does not see a signal emitted earlier.
        QVERIFY(spy.wait(2000));
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QVERIFY2(spy.at(0).at(1).toString().contains(why), qPrintable(spy.at(0).at(1).toString()));
        // The type is checked before the line is even opened, so a bad name never touches the
        // port.
        QCOMPARE(wire->opens, 0);
        QVERIFY(wire->sent.isEmpty());
    }

    // Standby asked while OPER waits for *OPC?: only the standby finishes,
    // and the late *OPC? answer is not taken for OPER?'s.
    void standbyWhileSettling() {
        // The "< 1" stands under STBY, so *OPC?'s answer arrives only after the standby has begun.
        // If it were taken as the answer to OPER?, the driver would believe the output is still
        // on.
        auto line = std::make_unique<ScriptedLine>(
                voltage10p5() + QStringList{"> OPER", "> *OPC?", "> STBY", "< 1", "> OPER?", "< 0"});
        ScriptedLine *wire = line.get();
        // The long second limit keeps *OPC? from timing out, so the standby request is what ends
        // the wait.
        Calibrator5500 source(std::move(line), {300, 5000});
        QVERIFY(run(source, QStringLiteral("voltage|10.5")).ok);
        QSignalSpy spy(&source, &Instrument::finished);
        source.operate();
        // Waiting for *OPC? to go out makes sure that standby() interrupts the settling and not an
        // earlier step.
        QTRY_VERIFY(wire->sent.endsWith("*OPC?"));
        source.standby();
        QVERIFY(spy.wait(2000));
        // The extra wait gives the abandoned operate time to report, so a second finished() would
        // be counted.
        QTest::qWait(50);
        QCOMPARE(spy.size(), 1);
        QVERIFY2(spy.at(0).at(0).toBool(), qPrintable(spy.at(0).at(1).toString()));
        QCOMPARE(wire->sent, wire->expected());
        QVERIFY(!source.operating());
    }

    void busyRefusesAtOnce() {
        auto line = std::make_unique<ScriptedLine>(QStringList{"> *IDN?", idn, "> *CLS"});
        ScriptedLine *wire = line.get();
        Calibrator5500 source(std::move(line), shortTimeouts());
        QSignalSpy spy(&source, &Instrument::finished);
        source.identify();
        // No event loop runs between the two calls, so the identify is still in progress when the
        // voltage is asked for.
        source.setVoltage(10);
        QTRY_COMPARE(spy.size(), 2);
        QTest::qWait(20);
        QCOMPARE(spy.size(), 2);
        // The refusal is reported first: entry 0 belongs to setVoltage() and entry 1 to the
        // identify, which goes on undisturbed.
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QVERIFY(spy.at(0).at(1).toString().contains(QStringLiteral("занят")));
        QCOMPARE(spy.at(1).at(0).toBool(), true);
        QCOMPARE(wire->sent, wire->expected());
    }

    // The line dies in the middle of a setting: an error naming it, no hang.
    void lineLostMidRequest() {
        // ERR? has no reply in the script, so the driver is surely waiting when the line is lost.
        auto line = std::make_unique<ScriptedLine>(QStringList{"> STBY", "> TSENS_TYPE TC", "> ERR?"});
        ScriptedLine *wire = line.get();
        Calibrator5500 source(std::move(line), {5000, 5000});
        QSignalSpy spy(&source, &Instrument::finished);
        source.setTemperature(QStringLiteral("TXA (K)"), ReferenceSource::Junction::Internal, 0, 50);
        QTRY_VERIFY(wire->sent.endsWith("ERR?"));
        wire->lose();
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QVERIFY2(spy.at(0).at(1).toString().contains(QStringLiteral("устройство отключено")),
                 qPrintable(spy.at(0).at(1).toString()));
    }

    // The same, told while the command is being written: still one finished().
    void lineLostWhileSending() {
        auto line = std::make_unique<ScriptedLine>(QStringList{"> STBY"});
        // The loss is reported twice: lose() emits failed() from inside send(), and then send()
        // returns false. run() fails the test if that leads to two finished() signals.
        line->loseOn = "TSENS_TYPE TC";
        Calibrator5500 source(std::move(line), shortTimeouts());
        const Outcome got = run(source, QStringLiteral("temperature|TXA (K)|int|50"));
        QVERIFY(!got.ok);
        QVERIFY2(got.error.contains(QStringLiteral("устройство отключено")), qPrintable(got.error));
    }

    void openRefused() {
        auto line = std::make_unique<ScriptedLine>(QStringList{});
        line->refuseOpen = true;
        Calibrator5500 source(std::move(line), shortTimeouts());
        const Outcome got = run(source, QStringLiteral("identify"));
        QVERIFY(!got.ok);
        // The text is compared whole: the name with the address only, since nothing was
        // identified, then the reason given by the line.
        QCOMPARE(got.error, QStringLiteral("калибратор ASRL3::INSTR: порт не найден"));
    }

    // Letting go of the driver puts the source in standby, without waiting
    // for anything; with the line never opened nothing is sent.
    void destructorStandsBy() {
        // Declared outside the block so that it outlives the driver and its line; the line's own
        // record is gone by the time of the check.
        QByteArrayList sent;
        {
            auto line = std::make_unique<ScriptedLine>(voltage10p5() + operateOk());
            line->mirror = &sent;
            Calibrator5500 source(std::move(line), shortTimeouts());
            QVERIFY(run(source, QStringLiteral("voltage|10.5")).ok);
            QVERIFY(run(source, QStringLiteral("operate")).ok);
            // Clearing the list here leaves only what the destructor sends.
            sent.clear();
        }
        // Exactly one STBY, with no ERR? or OPER? after it, because a destructor cannot wait for
        // replies.
        QCOMPARE(sent, QByteArrayList{"STBY"});

        QByteArrayList none;
        {
            auto line = std::make_unique<ScriptedLine>(QStringList{});
            line->mirror = &none;
            // No request is made, so the line stays closed up to the destructor.
            Calibrator5500 source(std::move(line), shortTimeouts());
        }
        QVERIFY(none.isEmpty());
    }
};

// The tests need an event loop for timers and signals but no window, so the application is made
// without a GUI.
QTEST_GUILESS_MAIN(TestCalibrator5500)
#include "tst_calibrator5500.moc"
