// The calibration window: its phases, page rules and closing, with the
// exchanges driven tick by tick against a scripted port.
#include "windowfixture.h"

#include <QAccessible>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>

namespace {

// Both windows ready for calibration: the configuration is known and the
// calibration window is open.
struct CalibrationFixture : Fixture {
    // The temperature read runs to its end before the window is shown. Clearing what it wrote lets
    // each test compare the port's commands from its own first one.
    CalibrationFixture() {
        // As after an exchange that made the configuration known.
        session->setConfigurationKnown(true);
        reply({"!20\r", "!21\r"});
        ui().ButtonTemp->click();
        runExchange();
        port->written.clear();
        form2->show();
    }
    // Clicks the middle of the tab as a user would, so the window's page rules get their say.
    // Index 1 is TabSheet2 and index 2 is TabSheet3.
    void clickTab(int index) {
        QTabBar *bar = ui2().PageControl1->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }
};

const QString kSetUp = "Установите аналог датчика согласно рисунку!";
const QString kSuccess = "Калибровка завершена успешно!";

} // namespace

// Each test builds its own fixture, so no state passes from one to the next. Qt Test pairs a slot
// with its "_data" slot by name and runs it once for each row.
class TestCalibrationWindow : public QObject {
    Q_OBJECT
private slots:
    void showingResetsTheWindow();
    void controlsStayWhereTheFormPutsThem_data();
    void controlsStayWhereTheFormPutsThem();
    void portShownIsThePortCalibrated();
    void inputPhases();
    void coldJunctionPhases();
    void failedResultDisablesContinue_data();
    void failedResultDisablesContinue();
    void closingDuringTheLongWaitKeepsTheExchange();
    void closingThenNoReplyStillRestoresTheInterval();
    void pageChanges();
    void enterStartsNothingAndButtonsSayTheirPage();
    void outputCancelledDialogsGiveDefaults();
    void outputReminder_data();
    void outputReminder();
    void outputRecovery_data();
    void outputRecovery();
    void closingWarnsWhileOutputCalibrationIsPending_data();
    void closingWarnsWhileOutputCalibrationIsPending();
};

void TestCalibrationWindow::showingResetsTheWindow() {
    CalibrationFixture f;
    QCOMPARE(f.form2->windowTitle(), QString("Form2"));
    QCOMPARE(f.form2->size(), QSize(548, 647));
    // Both "Продолжить" buttons are pressed and another page is chosen, so every value checked
    // after the reopening had something to be reset from.
    f.ui2().Button3->click();
    f.ui2().Button8->click();
    f.ui2().PageControl1->setActivePage(f.ui2().TabSheet3);
    f.form2->close();
    f.form2->show();

    QCOMPARE(f.ui2().PageControl1->currentWidget(), f.ui2().TabSheet1);
    QCOMPARE(f.form2->phases().inputPhase, 0);
    QCOMPARE(f.form2->phases().coldJunctionPhase, 0);
    QCOMPARE(f.ui2().Label1->text(), QString("Калибровка нуля"));
    QCOMPARE(f.ui2().Label3->text(), QString("Калибровка нуля"));
    QCOMPARE(f.ui2().Label2->text(), QString("0.0 mB"));
    QCOMPARE(f.ui2().Label4->text(), QString("230 mkA"));
    // The buttons hide themselves once pressed, as the phase tests show, so they have to come back
    // with phase 0.
    QVERIFY(!f.ui2().Button3->isHidden());
    QVERIFY(!f.ui2().Button8->isHidden());
    QCOMPARE(f.ui2().Button1->text(), QString("Выход"));
    QCOMPARE(f.ui2().Button6->text(), QString("Выход"));
    QVERIFY(f.dialogs.messages.isEmpty());
}

// The window grew by 24 pixels for the port's label under the pages;
// everything else is where it was. An empty size: sized to its text.
void TestCalibrationWindow::controlsStayWhereTheFormPutsThem_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    // Position and size are relative to the control's parent, in the order x, y, width, height.
    // Controls of different pages may therefore overlap in this table.
    const QList<QPair<const char *, QRect>> rows{
            {"PageControl1", {16, 16, 513, 601}}, {"Label8", {16, 621, 513, 20}},
            {"Label1", {48, 0, 409, 24}},         {"Image1", {8, 32, 483, 437}},
            {"Label2", {104, 184, 0, 0}},         {"Label6", {104, 440, 313, 24}},
            {"Button2", {48, 492, 145, 25}},      {"Button3", {328, 492, 145, 25}},
            {"Button1", {216, 536, 97, 25}},      {"Label3", {64, 0, 369, 24}},
            {"Image3", {8, 24, 473, 417}},        {"Label4", {72, 288, 0, 0}},
            {"Label5", {104, 384, 305, 24}},      {"Button6", {216, 528, 75, 25}},
            {"Button7", {72, 488, 129, 25}},      {"Button8", {320, 488, 113, 25}},
            {"Image2", {16, 16, 483, 437}},       {"Label7", {120, 400, 305, 24}},
            {"Button4", {88, 504, 121, 25}},      {"Button5", {312, 504, 137, 25}},
    };
    // One row for each control, so a failure names the control and the others are still checked.
    for (const auto &[name, geometry] : rows)
        QTest::newRow(name) << QString(name) << geometry;
}

void TestCalibrationWindow::controlsStayWhereTheFormPutsThem() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    CalibrationFixture f;
    const auto *control = f.form2->findChild<QWidget *>(name);
    // findChild() returns null for an unknown object name; stopping here keeps the lines below
    // from using it.
    QVERIFY(control);
    // A row such as {104, 184, 0, 0} fixes only the top left corner, since the label's size
    // follows its text and font.
    if (geometry.isEmpty())
        QCOMPARE(control->pos(), geometry.topLeft());
    else
        QCOMPARE(control->geometry(), geometry);
    // Nothing is cut off: the text fits, and the control lies in the window.
    if (const auto *label = qobject_cast<const QLabel *>(control);
        label && !label->text().isEmpty() && geometry.isValid())
        QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
    // The controls sit inside pages, so the corner is mapped to window coordinates before it is
    // compared with the window's own rectangle.
    const QRect inWindow(control->mapTo(f.form2.get(), QPoint()), control->size());
    QVERIFY(f.form2->rect().contains(inWindow));
}

// The port field of the main window changes no port until a read or write
// there: the label says the port the calibration goes to, and so does its
// event.
void TestCalibrationWindow::portShownIsThePortCalibrated() {
    CalibrationFixture f;
    const QString port = "COM1 (/dev/ttyS0)";
    QCOMPARE(f.ui2().Label8->text(), "Порт: " + port);
    // Only the field changes here. The exchange that follows must still go to COM1, and the label
    // must not move either.
    f.ui().UpDown->setPosition(2);
    f.reply({"!\r", "!00\r"});
    f.click(f.ui2().Button2);
    f.runExchange();
    QCOMPARE(f.port->port(), QString("COM1"));
    QCOMPARE(f.port->commands(), QStringList({"$1", "$0"}));
    QCOMPARE(f.ui2().Label8->text(), "Порт: " + port);
    const QList<RecordEvent> events = f.session->records().listAll(RecordFilter()).events;
    QVERIFY(!events.isEmpty());
    // The event carries the same text as the label, device path included, so the record can be
    // matched with what the window showed.
    QCOMPARE(events.first().kind, RecordKind::CalibrateInput);
    QCOMPARE(events.first().port, port);

    // A port chosen in the main window is the calibration's from then on.
    f.session->usePort("COM3");
    // The label follows the session's port at once, without an exchange or a reopening of the
    // window.
    QCOMPARE(f.ui2().Label8->text(), QString("Порт: COM3 (/dev/ttyS2)"));
}

void TestCalibrationWindow::inputPhases() {
    CalibrationFixture f;
    // Setting the index from code does not emit Qt's activated() signal, hence the separate
    // activate() call.
    f.ui().TipComboBox->setCurrentIndex(6); // TMK (T), first range
    activate(f.ui().TipComboBox);

    f.reply({"!\r", "!00\r"});
    f.click(f.ui2().Button2);
    QCOMPARE(f.dialogs.messages, QStringList{kSetUp});
    // The timer is slowed to 3000 ms while the transducer works on "$1", and the buttons stay
    // disabled meanwhile. Once the exchange is over it must be back at 500 ms.
    QCOMPARE(f.session->timer().interval(), 3000);
    QCOMPARE(f.ui2().Button1->text(), QString("Отмена"));
    QVERIFY(!f.ui2().Button2->isEnabled());
    QVERIFY(!f.ui2().Button3->isEnabled());
    QVERIFY(!f.session->idle());
    f.runExchange();
    QCOMPARE(f.port->commands(), QStringList({"$1", "$0"}));
    QCOMPARE(f.dialogs.messages.last(), kSuccess);
    QCOMPARE(f.session->timer().interval(), 500);
    QVERIFY(f.ui2().Button3->isEnabled());
    QCOMPARE(f.ui2().Button1->text(), QString("Отмена")); // until "Продолжить"

    f.ui2().Button3->click();
    QCOMPARE(f.ui2().Label1->text(), QString("Калибровка усиления"));
    QCOMPARE(f.ui2().Label2->text(), QString("10 mB"));
    QVERIFY(f.ui2().Button3->isHidden());
    QCOMPARE(f.ui2().Button1->text(), QString("Выход"));

    // "$2" itself is acknowledged; the failure comes from the "01" that "$0" then reads back.
    f.reply({"!\r", "!01\r"});
    f.click(f.ui2().Button2);
    // In the second phase the button keeps "Выход" during the exchange, unlike the first phase,
    // where it turned to "Отмена".
    QCOMPARE(f.ui2().Button1->text(), QString("Выход"));
    f.runExchange();
    // mid(2) skips "$1" and "$0" of the first phase. That "$2" follows directly also shows that
    // "Продолжить" sent nothing by itself.
    QCOMPARE(f.port->commands().mid(2), QStringList({"$2", "$0"}));
    QCOMPARE(f.dialogs.messages.last(), QString("Ошибка калибровки усиления!"));
    QCOMPARE(f.form2->phases().inputPhase, 1); // the phase stays; "Калибровать" repeats it
    QVERIFY(f.atRest());
}

void TestCalibrationWindow::coldJunctionPhases() {
    CalibrationFixture f;
    // The replies for both phases are queued in advance. Each phase uses two of them, one
    // acknowledging the calibration command and one answering "$0".
    f.reply({"!\r", "!00\r", "!\r", "!00\r"});
    f.click(f.ui2().Button7);
    QCOMPARE(f.ui2().Button6->text(), QString("Отмена"));
    QCOMPARE(f.session->timer().interval(), 3000);
    f.runExchange();
    f.ui2().Button8->click();
    QCOMPARE(f.ui2().Label3->text(), QString("Калибровка усиления"));
    QCOMPARE(f.ui2().Label4->text(), QString("330 mkA"));
    QVERIFY(f.ui2().Button8->isHidden());
    QCOMPARE(f.ui2().Button6->text(), QString("Выход"));
    f.click(f.ui2().Button7);
    f.runExchange();
    QCOMPARE(f.port->commands(), QStringList({"$3", "$0", "$4", "$0"}));
    // Both phases ask for the sensor substitute again before they start, so the set-up message
    // appears twice.
    QCOMPARE(f.dialogs.messages, QStringList({kSetUp, kSuccess, kSetUp, kSuccess}));
    QVERIFY(f.atRest());
}

void TestCalibrationWindow::failedResultDisablesContinue_data() {
    QTest::addColumn<bool>("coldJunction");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("continueEnabled");
    QTest::newRow("input, 01") << false << QByteArray("!01\r") << "Ошибка калибровки нуля!"
                               << false;
    // The empty byte array stands for silence in place of the answer to "$0"; the calibration
    // command before it was acknowledged.
    QTest::newRow("input, no reply") << false << QByteArray() << "Нет связи с прибором!" << true;
    QTest::newRow("input, refused")
            << false << QByteArray("?\r") << "Прибор не понял команду!" << true;
    // The line feed after the carriage return is enough for the result not to count as "00", so
    // this row expects the failure message.
    QTest::newRow("cold junction, 00 CR LF")
            << true << QByteArray("!00\r\n") << "Ошибка калибровки нуля!" << false;
    QTest::newRow("cold junction, no reply")
            << true << QByteArray() << "Нет связи с прибором!" << true;
}

// Only a result other than "00" leaves "Продолжить" off; a lost or refused
// reply says nothing about the calibration itself.
void TestCalibrationWindow::failedResultDisablesContinue() {
    QFETCH(bool, coldJunction);
    QFETCH(QByteArray, result);
    QFETCH(bool, continueEnabled);
    CalibrationFixture f;
    // The first reply acknowledges the calibration command, so the row's result is what "$0" gets.
    f.reply({"!\r", result});
    f.click(coldJunction ? f.ui2().Button7 : f.ui2().Button2);
    f.runExchange();
    // QTEST compares with the row's "message" column directly, which is why that column is not
    // fetched above.
    QTEST(f.dialogs.messages.last(), "message");
    QPushButton *next = coldJunction ? f.ui2().Button8 : f.ui2().Button3;
    QCOMPARE(next->isEnabled(), continueEnabled);
    // Whatever the outcome, the start button is enabled again so that the phase can be repeated.
    QVERIFY((coldJunction ? f.ui2().Button7 : f.ui2().Button2)->isEnabled());
    QVERIFY(f.atRest());
}

void TestCalibrationWindow::closingDuringTheLongWaitKeepsTheExchange() {
    CalibrationFixture f;
    f.reply({"!\r", "!00\r"});
    f.click(f.ui2().Button2);
    QCOMPARE(f.session->timer().interval(), 3000);
    f.ui2().Button1->click(); // "Отмена"
    QVERIFY(!f.form2->isVisible());
    // The transducer's 3 s are not cut short by the window closing.
    QCOMPARE(f.session->timer().interval(), 3000);
    QVERIFY(f.session->timer().enabled());
    // This single tick takes the reply to "$1", sends "$0" and puts the interval back to 500 ms,
    // all with the window already hidden.
    f.session->engine().TimerTimer(); // the reply to "$1", 3 s after it
    QCOMPARE(f.port->commands(), QStringList({"$1", "$0"}));
    QCOMPARE(f.session->timer().interval(), 500);
    f.runExchange();
    // The result is still reported after the window has closed.
    QCOMPARE(f.dialogs.messages.last(), kSuccess);
    QVERIFY(f.atRest());
    QCOMPARE(f.session->timer().interval(), 500);
}

void TestCalibrationWindow::closingThenNoReplyStillRestoresTheInterval() {
    CalibrationFixture f;
    // With silence the "$0" step is never reached, so the path that reports the lost reply has to
    // restore the interval itself.
    f.click(f.ui2().Button2); // no reply is queued
    f.ui2().Button1->click();
    QCOMPARE(f.session->timer().interval(), 3000);
    f.runExchange();
    QCOMPARE(f.dialogs.messages.last(), QString("Нет связи с прибором!"));
    QVERIFY(f.atRest());
    QCOMPARE(f.session->timer().interval(), 500);
}

void TestCalibrationWindow::pageChanges() {
    CalibrationFixture f;
    // During an exchange no page change, and no message either.
    f.click(f.ui2().Button2);
    f.clickTab(2);
    QCOMPARE(f.ui2().PageControl1->currentWidget(), f.ui2().TabSheet1);
    // No reply was queued, so the exchange ends with an error message. Only then does the same
    // click on the tab change the page.
    f.runExchange();

    // The cold-junction page needs compensation on with an external sensor.
    f.clickTab(2);
    QCOMPARE(f.ui2().PageControl1->currentWidget(), f.ui2().TabSheet3);
    // Drops the messages of the exchange above, so that the counts below cover the page refusals
    // alone.
    f.dialogs.messages.clear();
    f.clickTab(1);
    QCOMPARE(f.dialogs.messages, QStringList{"Для калибровки входа ХСП\nсконфигурируйте прибор для "
                                             "работы с внешним датчиком!"});
    QCOMPARE(f.ui2().PageControl1->currentWidget(), f.ui2().TabSheet3);

    f.ui().OnRadioGroup->button(0)->click(); // on, internal sensor: still refused
    f.clickTab(1);
    // The second message is the second refusal: compensation is on now, but the sensor is still
    // the internal one.
    QCOMPARE(f.dialogs.messages.size(), 2);
    QCOMPARE(f.ui2().PageControl1->currentWidget(), f.ui2().TabSheet3);

    f.ui().InRadioGroup->button(1)->click();
    f.clickTab(1);
    // The count stays at 2, so the page opens without a further message once both conditions hold.
    QCOMPARE(f.dialogs.messages.size(), 2);
    QCOMPARE(f.ui2().PageControl1->currentWidget(), f.ui2().TabSheet2);
    QVERIFY(f.ui2().TabSheet2->isVisible());
    QVERIFY(f.ui2().Button7->isVisible());
}

void TestCalibrationWindow::enterStartsNothingAndButtonsSayTheirPage() {
    CalibrationFixture f;
    // The key presses need an active window; without this wait the test could pass merely because
    // they had no effect.
    QVERIFY(QTest::qWaitForWindowActive(f.form2.get()));
    QTest::keyClick(f.form2.get(), Qt::Key_Return);
    QTest::keyClick(f.form2.get(), Qt::Key_Enter);
    QVERIFY(f.dialogs.messages.isEmpty());
    QVERIFY(f.port->written.isEmpty());
    QVERIFY(f.form2->isVisible());

    // In a Qt dialog Enter presses the default button, and an autoDefault button takes that role
    // when it has the focus. Both properties must be off on each button.
    for (QPushButton *b : f.form2->findChildren<QPushButton *>())
        QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->objectName()));
    QCOMPARE(f.ui2().Button7->accessibleDescription(), QString("Калибровка холодного спая"));
    QCOMPARE(f.ui2().Button4->accessibleDescription(), QString("Калибровка выхода"));
    QCOMPARE(f.ui2().TabSheet1->accessibleName(), QString("Калибровка входа"));
    // The name remains the button's own text. The description adds the page, because several pages
    // have buttons with the same caption.
    QCOMPARE(QAccessible::queryAccessibleInterface(f.ui2().Button2)->text(QAccessible::Name),
             QString("Калибровать"));
}

void TestCalibrationWindow::outputCancelledDialogsGiveDefaults() {
    CalibrationFixture f;
    f.ui().TipOut->setItemIndex(2);
    // No answers are queued for the input dialogs, which therefore act as cancelled. The five
    // replies acknowledge the five commands expected below.
    f.reply({"!\r", "!\r", "!\r", "!\r", "!\r"});
    f.click(f.ui2().Button4);
    // The flag is set as soon as the calibration starts, before any reply, because the transducer
    // may already have acted on the first command.
    QVERIFY(f.form2->phases().outputCalPending);
    f.runExchange();
    // 0x0CD is 205 and 0xCCD is 3277. Their difference, 3072, is the value sent with "$C" as
    // 3.07200E+03, and 205 goes out with "$D". The default readings 0 and 20 are the ends of the
    // selected range.
    QCOMPARE(f.port->commands(), QStringList({"$A0CD", "$ACCD", "$C3.07200E+03", "$D205", "$B"}));
    // Each entry holds the dialog's title, prompt and default value, parted by "|". The second
    // default, 20, is the upper end of output type 2.
    QCOMPARE(f.dialogs.inputs,
             QStringList(
                     {"Калибровка минимума выходного сигнала|Введите измеренное значение выхода|0",
                      "Калибровка максимума выходного сигнала|Введите измеренное значение "
                      "выхода|20"}));
    QCOMPARE(f.dialogs.messages.last(), kSuccess);
    QVERIFY(!f.form2->phases().outputCalPending);
    QVERIFY(f.atRest());
}

void TestCalibrationWindow::outputReminder_data() {
    QTest::addColumn<int>("outputType");
    QTest::addColumn<QString>("reminder");
    // The text is compared character by character, so a change of wording in the window has to be
    // made here as well.
    const QString head = "Прооверьте, что переключатель на приборе задает\nрежим выхода:";
    QTest::newRow("0 - 10 V") << 0 << head + "0 - 10B";
    QTest::newRow("0 - 5 mA") << 1 << head + "0 - 5 mA";
    QTest::newRow("0 - 20 mA") << 2 << head + "0 - 20 mA";
}

void TestCalibrationWindow::outputReminder() {
    QFETCH(int, outputType);
    CalibrationFixture f;
    f.ui().TipOut->setItemIndex(outputType);
    f.click(f.ui2().Button4);
    // value(0) gives an empty string when there is no message, so a missing reminder fails the
    // comparison and does not index an empty list.
    QTEST(f.dialogs.messages.value(0), "reminder");
    // No tick has run yet: the first command goes out as part of the click, after the reminder.
    QCOMPARE(f.port->commands(), QStringList{"$A0CD"});
}

void TestCalibrationWindow::outputRecovery_data() {
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("messages");
    const QString notUnderstood = "Прибор не понял команду!";
    const QString badReading = "Введено недопустимое значение числа,\nповторите калибровку";
    const QString notFinished = "Калибровка не завершена!";

    // "0.5" is rejected as a reading, so "$ACCD" is never sent. "$B" follows at once, and the
    // second reply acknowledges it.
    QTest::newRow("reading with a point")
            << QStringList{"0.5"} << QByteArrayList{"!\r", "!\r"} << QStringList{"$A0CD", "$B"}
            << QStringList{badReading, notFinished};
    // 5 alone is accepted; only when 1 follows as the reading for the maximum is the pair
    // rejected, which is why "$ACCD" is already among the commands.
    QTest::newRow("second reading below the first")
            << QStringList{"5", "1"} << QByteArrayList{"!\r", "!\r", "!\r"}
            << QStringList{"$A0CD", "$ACCD", "$B"} << QStringList{badReading, notFinished};
    // Four commands succeed, the first "$B" is refused and the second is acknowledged. The run
    // still ends as not finished, although both coefficients were accepted.
    QTest::newRow("$B refused at the end, then acknowledged")
            << QStringList{"0", "10"} << QByteArrayList{"!\r", "!\r", "!\r", "!\r", "?\r", "!\r"}
            << QStringList{"$A0CD", "$ACCD", "$C3.07200E+03", "$D205", "$B", "$B"}
            << QStringList{notUnderstood, notFinished};
    // Silence after the first command ends the exchange at once, with no attempt to send "$B" to a
    // transducer that does not answer.
    QTest::newRow("no reply: no $B") << QStringList{} << QByteArrayList{} << QStringList{"$A0CD"}
                                     << QStringList{"Нет связи с прибором!"};
    // The last "!" must stay unused: a fourth "$B" would take it and show up in the command list.
    // Each refusal gives its own message before the final one.
    QTest::newRow("$B refused three times in a row: given up")
            << QStringList{"0.5"} << QByteArrayList{"!\r", "?\r", "?\r", "?\r", "!\r"}
            << QStringList{"$A0CD", "$B", "$B", "$B"}
            << QStringList{badReading, notUnderstood, notUnderstood, notUnderstood, notFinished};
    // The one refusal answers "$A0CD", which leads to "$B"; the queue is then empty, so the run
    // ends with the lost connection and without the "not finished" message.
    QTest::newRow("$B refused, then silence")
            << QStringList{} << QByteArrayList{"?\r"} << QStringList{"$A0CD", "$B"}
            << QStringList{notUnderstood, "Нет связи с прибором!"};
}

void TestCalibrationWindow::outputRecovery() {
    QFETCH(QStringList, readings);
    QFETCH(QByteArrayList, replies);
    QFETCH(QStringList, commands);
    QFETCH(QStringList, messages);
    CalibrationFixture f;
    // Each input dialog takes the next answer, so the order here is minimum first, then maximum.
    for (const QString &r : readings)
        f.dialogs.answers.enqueue(r);
    for (const QByteArray &r : replies)
        f.port->replies.enqueue(r);
    f.click(f.ui2().Button4);
    // The click has already shown the reminder and sent "$A0CD"; what is left for the comparison
    // comes from the exchange itself.
    f.dialogs.messages.clear(); // the reminder
    f.runExchange();
    QCOMPARE(f.port->commands(), commands);
    QCOMPARE(f.dialogs.messages, messages);
    QVERIFY(f.atRest());
}

void TestCalibrationWindow::closingWarnsWhileOutputCalibrationIsPending_data() {
    QTest::addColumn<QByteArrayList>("replies");
    // In neither row is a "$B" acknowledged, which is the condition for the pending flag to
    // survive the exchange.
    QTest::newRow("no reply") << QByteArrayList{};
    QTest::newRow("$B refused three times") << QByteArrayList{"?\r", "?\r", "?\r"};
}

// The transducer was left in calibration: closing says to power it again.
void TestCalibrationWindow::closingWarnsWhileOutputCalibrationIsPending() {
    QFETCH(QByteArrayList, replies);
    CalibrationFixture f;
    for (const QByteArray &r : replies)
        f.port->replies.enqueue(r);
    f.click(f.ui2().Button4);
    f.runExchange();
    QVERIFY(f.atRest());
    // The exchange is over but the flag is still set: the two are separate, and closing goes by
    // the flag.
    QVERIFY(f.form2->phases().outputCalPending);
    f.dialogs.messages.clear();
    f.ui2().Button5->click();
    QCOMPARE(f.dialogs.messages, QStringList{"Калибровка не завершена!\nДля правильной работы "
                                             "прибора\nперевключите его питание."});
    // The message only warns. The window closes all the same, and the user has to switch the power
    // off and on.
    QVERIFY(!f.form2->isVisible());
}

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included below
// it for the test to link.
QTEST_MAIN(TestCalibrationWindow)
#include "tst_calibrationwindow.moc"
