// Whole exchanges over a real pseudo-terminal against the simulated
// transducer, with the real port layer and the real timer.
#include "calibration/tform2.h"
#include "main/tform1.h"
#include "platform/serialport.h"
#include "platform/timer.h"
#include "scripteddialogs.h"
#include "simulator.h"
#include "ui_tform1.h"
#include "ui_tform2.h"
#include "widgets/screencursor.h"
#include "windowsonsimulator.h"

#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

using Bench = WindowsOnSimulator;

} // namespace

// Each test clicks a window button, lets the exchange with the simulated transducer end, and then
// checks the messages shown, the commands the simulator logged and the state of the controls. The
// log grows over the whole test, so a test that first reads the configuration, which takes seven
// commands, looks at the later ones with mid(7). A function ending in _data fills the rows for the
// test of the same name, which runs once per row.
class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void writeThenRead_data();
    void writeThenRead();
    void temperature();
    void factoryReset_data();
    void factoryReset();
    void faults_data();
    void faults();
    void deviceVanishesMidExchange();
    void fastExchangeFromTheSettingsFile();
    void inputCalibration();
    void coldJunctionCalibration();
    void outputCalibration_data();
    void outputCalibration();
};

// The same correction is typed with the decimal mark of each locale, "-1,5" or "-1.5", and both
// rows must send the same "$9-1.5": the mark on the wire does not follow the system.
void TestEndToEnd::writeThenRead_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("correction");
    QTest::newRow("comma system") << QLocale(QLocale::Russian, QLocale::Russia) << "-1,5";
    QTest::newRow("point system") << QLocale::c() << "-1.5";
}

// Writes a configuration, spoils the window, then reads the configuration back, so the second half
// passes only if the simulator kept what the first half sent.
void TestEndToEnd::writeThenRead() {
    QFETCH(QLocale, locale);
    QFETCH(QString, correction);
    Bench b({}, locale);
    QVERIFY(b.sim.ok());
    const QString sep = QString(locale.decimalPoint());

    // Sensor type, then range, then limits: choosing a type refills the range list, and choosing a
    // range puts its nominal limits into Edit1 and Edit2, so limits typed earlier would be
    // overwritten.
    b.ui().TipComboBox->setCurrentIndex(5); // TЖК (J)
    activate(b.ui().TipComboBox);
    b.ui().DiapazonComboBox->setCurrentIndex(1); // -100 +760
    activate(b.ui().DiapazonComboBox);
    b.ui().NullEdit->setText(correction);
    b.ui().OutEdit->setText("110");
    b.ui().Edit1->setText("-50");
    b.ui().Edit2->setText("700");
    // Compensation goes on before the connection is chosen: while it is off InRadioGroup is
    // disabled, and click() on a disabled button does nothing.
    b.ui().OnRadioGroup->button(0)->click();
    b.ui().InRadioGroup->button(1)->click();
    b.ui().TipOut->button(1)->click();
    QVERIFY(b.run(b.ui().ButtonWrite));
    QCOMPARE(b.dialogs.messages, QStringList());
    // The log shows each line end as the four characters \r\n, hence the doubled backslashes. The
    // break level goes out as a fraction, 110 % as 1.1, sensor and range as one code, 17 here, and
    // the lower limit with three digits before the point, -50 as -050.0.
    QCOMPARE(b.sim.received(), QStringList({"~2\\r\\n", "$9-1.5\\r\\n", "$G1.1\\r\\n", "$717\\r\\n",
                                            "$L-050.0\\r\\n", "$N700.0\\r\\n", "$K1\\r\\n"}));
    QVERIFY(b.atRest());
    QVERIFY(b.ui().Button2->isEnabled());

    // Scramble the window, then read the transducer back into it.
    b.ui().TipComboBox->setCurrentIndex(0);
    activate(b.ui().TipComboBox);
    b.ui().NullEdit->setText("0");
    b.ui().OutEdit->setText("0");
    b.ui().OnRadioGroup->button(1)->click();
    b.ui().TipOut->button(0)->click();
    QVERIFY(b.run(b.ui().ButtonRead));
    QCOMPARE(b.dialogs.messages, QStringList());
    QCOMPARE(b.sim.received().mid(7), QStringList({"$8\\r\\n", "#8\\r\\n", "#9\\r\\n", "~C\\r\\n",
                                                   "$H\\r\\n", "$M\\r\\n", "#K\\r\\n"}));
    QCOMPARE(b.ui().TipComboBox->currentIndex(), 5);
    QCOMPARE(b.ui().DiapazonComboBox->currentIndex(), 1);
    // These texts come from the replies and not from what was typed: "110" went out as 1.1 and
    // returns as 110 with one decimal, in the mark of the locale.
    QCOMPARE(b.ui().NullEdit->text(), "-1" + sep + "5");
    QCOMPARE(b.ui().OutEdit->text(), "110" + sep + "0");
    QCOMPARE(b.ui().Edit1->text(), "-50" + sep + "0");
    QCOMPARE(b.ui().Edit2->text(), "700" + sep + "0");
    QCOMPARE(b.ui().OnRadioGroup->itemIndex(), 0);
    QCOMPARE(b.ui().InRadioGroup->itemIndex(), 1);
    QCOMPARE(b.ui().TipOut->itemIndex(), 1);
    // The panels keep the last command and the last accepted reply of the seven, here the output
    // type, 1.
    QVERIFY(b.ui().StatusBar->panelText(0) == "Передано: #K");
    QVERIFY(b.ui().StatusBar->panelText(1) == "Принято: !1");
    QVERIFY(b.atRest());
}

// Readings are shown with two decimals: 23.456 becomes 23,46. The value -5.125 is exact in binary,
// so it is a true tie, and the expected -5,13 rounds it away from zero.
void TestEndToEnd::temperature() {
    Bench b({"--temp", "23.456", "--cj-temp", "-5.125"},
            QLocale(QLocale::Russian, QLocale::Russia));
    QVERIFY(b.run(b.ui().ButtonTemp));
    QCOMPARE(b.ui().LabelTemp->text(), QString("Температура (град. С): 23,46"));
    QCOMPARE(b.ui().LabelXSP->text(), QString("Температура ХСП(град. С): -5,13"));
    QCOMPARE(b.sim.received(), QStringList({"#0\\r\\n", "#4\\r\\n"}));
    QVERIFY(b.atRest());
}

void TestEndToEnd::factoryReset_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    QTest::newRow("success") << QStringList() << "Калибровка завершена успешно!";
    QTest::newRow("failure") << QStringList{"--result0", "01"} << "Ошибка калибровки нуля!";
}

// "$F" starts the reset and "$0" asks for its result, so a failed result still costs both
// commands. QTEST reads the expected message from the row itself, and value(0) gives an empty
// string, not a crash, when no message was shown.
void TestEndToEnd::factoryReset() {
    QFETCH(QStringList, options);
    Bench b(options);
    QVERIFY(b.run(b.ui().ButtonZ));
    QCOMPARE(b.sim.received(), QStringList({"$F\\r\\n", "$0\\r\\n"}));
    QTEST(b.dialogs.messages.value(0), "message");
    QVERIFY(b.atRest());
}

// The last column counts the commands logged up to and including the one that fails, in the read's
// order $8, #8, #9, ~C, $H, $M, #K: a fault on "#9" gives 3, on "$H" 5. The late reply takes 800
// ms, longer than the timer's usual 500 ms.
void TestEndToEnd::faults_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("sent");
    QTest::newRow("no reply") << QStringList{"--no-reply", "#9"} << "Нет связи с прибором!" << 3;
    QTest::newRow("late reply") << QStringList{"--delay", "~C=800"} << "Нет связи с прибором!" << 4;
    QTest::newRow("refused") << QStringList{"--refuse", "$H"} << "Прибор не понял команду!" << 5;
    QTest::newRow("garbage") << QStringList{"--garbage", "#8"}
                             << "«x?#garbage» — недопустимое число" << 2;
    // The CR of a CR LF stays in the payload, so the first number fails.
    QTest::newRow("CR LF line end") << QStringList{"--line-end", "crlf"} << "" << 1;
}

// Whatever the fault, there is exactly one message and no further command. A row with an empty
// message has only the number of messages checked, not the text.
void TestEndToEnd::faults() {
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    QFETCH(int, sent);
    Bench b(options);
    QVERIFY(b.run(b.ui().ButtonRead));
    QCOMPARE(b.dialogs.messages.size(), 1);
    if (!message.isEmpty())
        QCOMPARE(b.dialogs.messages.first(), message);
    QCOMPARE(b.sim.received().size(), sent);
    QVERIFY(b.atRest());
}

// A pulled adapter: reported once, the exchange ends, and the next one on
// a working device goes through.
void TestEndToEnd::deviceVanishesMidExchange() {
    // "$8" is the first command of a read, so the exchange is still waiting for its first reply
    // when the simulator is killed.
    Bench b({"--no-reply", "$8"});
    b.session->timer().setInterval(3000); // time to pull the device while waiting
    QSignalSpy ended(b.form.get(), &TForm1::exchangeEnded);
    b.ui().ButtonRead->click();
    // The kill must come after the command has arrived; otherwise the test would cover a failed
    // open and not a loss in mid-exchange.
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.received().size(), 1, 2000);
    b.sim.kill();
    QVERIFY(ended.wait(5000));
    // Keeps the event loop running a little longer, so that a second report of the same loss would
    // have time to appear and break the count below.
    QTest::qWait(300);
    QCOMPARE(b.dialogs.messages.size(), 1);
    QVERIFY(b.atRest());

    // The second simulator has a device of its own. Only the settings file changes, with COM1 now
    // pointing to that device, so the running session must read [Ports] again before its next
    // exchange.
    Simulator second;
    QFile ini(b.sim.iniPath());
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[ComPort]\nPort=COM1\n[Ports]\nCOM1=%1\n")
                      .arg(second.device())
                      .toUtf8());
    ini.close();
    b.session->timer().setInterval(500);
    b.dialogs.messages.clear();
    QVERIFY(b.run(b.ui().ButtonTemp));
    QCOMPARE(b.dialogs.messages, QStringList());
    QCOMPARE(second.received().size(), 2);
}

// [Exchange] Fast=1 is read at start and again before each exchange.
void TestEndToEnd::fastExchangeFromTheSettingsFile() {
    // "$M" asks for the upper limit, which lands in Edit2; the check for the whole "1350.0" below
    // shows that its reply was put together correctly.
    Simulator sim({"--split", "$M:30"});
    QFile ini(sim.iniPath());
    QVERIFY(ini.open(QIODevice::Append));
    ini.write("[Exchange]\nFast=1\n");
    ini.close();
    QLocale::setDefault(QLocale::c());
    Session session;
    session.setSettingsFileOverride(sim.iniPath());
    TForm1 form(session);
    ScriptedDialogs dialogs;
    form.show();
    const MainControls ui(&form);
    QCOMPARE(session.engine().pacing(), Pacing::Fast);

    QSignalSpy ended(&form, &TForm1::exchangeEnded);
    ui.ButtonRead->click();
    QVERIFY(ended.wait(5000));
    QCOMPARE(dialogs.messages, QStringList());
    QCOMPARE(ui.Edit2->text(), QString("1350.0"));
    QCOMPARE(ui.StatusBar->panelText(1), QString("Принято: !0"));
    QCOMPARE(sim.received().size(), 7);

    QFile edited(sim.iniPath());
    QVERIFY(edited.open(QIODevice::ReadWrite));
    const QByteArray text = edited.readAll().replace("Fast=1", "Fast=yes");
    // Cutting the file to nothing also moves the position back to the start, so the edited text
    // replaces the old one. The session stays open meanwhile and must notice the change by itself.
    edited.resize(0);
    edited.write(text);
    edited.close();
    ui.ButtonTemp->click();
    QVERIFY(ended.wait(5000));
    QCOMPARE(session.engine().pacing(), Pacing::Paced);
    ScreenCursor::setDefault();
}

void TestEndToEnd::inputCalibration() {
    Bench b;
    QVERIFY(b.run(b.ui().ButtonRead)); // the configuration becomes known
    b.form2->show();
    QCOMPARE(b.ui2().Label2->text(), QString("0.0 mB"));
    // The simulator's terminal, as the [Ports] entry names it.
    const QString port = "COM1 (" + b.session->port().devicePath() + ")";
    QVERIFY(port.startsWith("COM1 (/dev/"));
    QCOMPARE(b.ui2().Label8->text(), "Порт: " + port);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(b.run(b.ui2().Button2));
    // The two waits add up to 3500 ms; the check allows 100 ms less for timer tolerance.
    QVERIFY(clock.elapsed() >= 3400); // 3000 ms for the calibration, 500 for the result
    QCOMPARE(b.dialogs.messages, QStringList({"Установите аналог датчика согласно рисунку!",
                                              "Калибровка завершена успешно!"}));
    QCOMPARE(b.ui2().Button1->text(), QString("Отмена"));
    // The long wait of the calibration must not stay on the shared timer, or every later exchange
    // would take 3000 ms to notice a missing reply.
    QCOMPARE(b.session->timer().interval(), 500);
    QVERIFY(b.ui2().Button3->isEnabled());

    b.ui2().Button3->click(); // gain phase
    QCOMPARE(b.ui2().Label1->text(), QString("Калибровка усиления"));
    QCOMPARE(b.ui2().Label2->text(), QString("75 mB"));
    QCOMPARE(b.ui2().Button1->text(), QString("Выход"));
    QVERIFY(b.run(b.ui2().Button2));
    // The zero phase sends "$1" and the gain phase "$2"; each is followed by "$0", which fetches
    // the result.
    QCOMPARE(b.sim.received().mid(7),
             QStringList({"$1\\r\\n", "$0\\r\\n", "$2\\r\\n", "$0\\r\\n"}));
    QVERIFY(b.atRest());
    b.form2->close();
    RecordFilter calibrations;
    calibrations.kind = RecordKind::CalibrateInput;
    const QList<RecordEvent> events = b.session->records().listAll(calibrations).events;
    // Zero and gain are recorded as two events of the same kind. The read at the start is not of
    // that kind, so the filter leaves it out.
    QCOMPARE(events.size(), 2);
    for (const RecordEvent &e : events)
        QCOMPARE(e.port, port);
}

void TestEndToEnd::coldJunctionCalibration() {
    Bench b({"--result0", "01"});
    QVERIFY(b.run(b.ui().ButtonRead));
    b.form2->show();
    QVERIFY(b.run(b.ui2().Button7));
    QCOMPARE(b.dialogs.messages.last(), QString("Ошибка калибровки нуля!"));
    QVERIFY(!b.ui2().Button8->isEnabled()); // "Продолжить" stays off after a failed result
    QVERIFY(b.ui2().Button7->isEnabled());
    QCOMPARE(b.sim.received().mid(7), QStringList({"$3\\r\\n", "$0\\r\\n"}));
    QVERIFY(b.atRest());
    b.form2->close();
}

void TestEndToEnd::outputCalibration_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<int>("outputType");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("last");

    QTest::newRow("voltage") << QStringList() << QStringList{"0,5", "8"} << 0
                             << QStringList{"$A0CD", "$ACCD", "$C4.09600E+03", "$D0", "$B"}
                             << "Калибровка завершена успешно!";
    QTest::newRow("0 - 5 mA, negative offset")
            << QStringList() << QStringList{"0,3", "4,1"} << 1
            << QStringList{"$A0CD", "$ACCD", "$C4.04211E+03", "$D-37", "$B"}
            << "Калибровка завершена успешно!";
    QTest::newRow("reading with a point on a comma system")
            << QStringList() << QStringList{"0.5"} << 0 << QStringList{"$A0CD", "$B"}
            << "Калибровка не завершена!";
    // Equal readings would make the divisor zero, so the calibration stops before "$C", yet still
    // sends "$B" to finish.
    QTest::newRow("equal readings")
            << QStringList() << QStringList{"2", "2"} << 0 << QStringList{"$A0CD", "$ACCD", "$B"}
            << "Калибровка не завершена!";
    QTest::newRow("refused, then $B refused once")
            << QStringList{"--refuse", "$C", "--refuse", "$B:1"} << QStringList{"0", "20"} << 2
            << QStringList{"$A0CD", "$ACCD", "$C3.07200E+03", "$B", "$B"}
            << "Калибровка не завершена!";
}

void TestEndToEnd::outputCalibration() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, readings);
    QFETCH(int, outputType);
    QFETCH(QStringList, commands);
    QFETCH(QString, last);
    Bench b(options, QLocale(QLocale::Russian, QLocale::Russia));
    QVERIFY(b.run(b.ui().ButtonRead));
    // The output type is chosen after the read, because the reply to "#K" sets this group and
    // would undo an earlier choice.
    b.ui().TipOut->button(outputType)->click();
    b.form2->show();
    // The readings are queued before the click, as the dialogs take them while the exchange runs.
    for (const QString &r : readings)
        b.dialogs.answers.enqueue(r);
    QVERIFY(b.run(b.ui2().Button4, 15000));
    QStringList sent = b.sim.received().mid(7);
    for (QString &s : sent)
        s.chop(4); // the escaped CR LF
    QCOMPARE(sent, commands);
    QCOMPARE(b.dialogs.messages.last(), last);
    QVERIFY(!b.form2->phases().outputCalPending);
    QVERIFY(b.atRest());
    b.form2->close();
    // Closing the window must add no warning of its own, which would be this text followed by a
    // line break. The failing rows end with the same words but no break, so they pass.
    QVERIFY(!b.dialogs.messages.last().startsWith("Калибровка не завершена!\n"));
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
