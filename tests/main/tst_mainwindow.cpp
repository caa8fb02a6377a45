// The main window and its exchange engine, driven tick by tick against a
// scripted port.
#include "windowfixture.h"

#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QRadioButton>
#include <QTest>

namespace {

// The seven replies of one complete read, in the order the commands go out: "$8" range code, "#8"
// correction, "#9" break level, "~C" compensation, "$H" lower limit, "$M" upper limit, "#K"
// output. Each starts with "!" for accepted and ends with a carriage return. The order matters,
// since a reply is matched to its command only by its place in the queue.
const QByteArrayList kFullRead = {"!0A\r",    "!1.5\r",   "!0.25\r", "!2\r",
                                  "!-50.0\r", "!100.0\r", "!2\r"};

} // namespace

// Each test builds its own Fixture, so no window, queued reply or collected message passes from
// one test to the next. The usual course is to queue the replies, click a button, let
// runExchange() carry the exchange to its end, and then compare the commands sent, the messages
// shown and the controls. Qt Test pairs a slot with the table of the same name plus "_data" and
// runs the slot once for each row.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initialState();
    void rangeSelectors();
    void tabOrderAndFirstFocus();
    void entriesAreNamedByTheirLabels();
    void enableControls_data();
    void enableControls();

    void noReplyEndsTheExchange();
    void refusedReplyKeepsTheLastAcceptedOne();
    void replyThatIsNotANumberEndsTheExchange();
    void malformedRepliesAreNotUnderstood_data();
    void malformedRepliesAreNotUnderstood();
    void portLostWhileWaiting();

    void readConfiguration();
    void readCharacterCodes_data();
    void readCharacterCodes();
    void readCodesOutsideTheirDigits_data();
    void readCodesOutsideTheirDigits();
    void readUnknownRangeCode();
    void readStoppedHalfWay();

    void writeChecks_data();
    void writeChecks();
    void writeRefusedHalfWay();

    void temperature();
    void temperatureClickDuringAnotherExchangeIsRefused();
    void factoryReset_data();
    void factoryReset();

    void portNumberFromSettingsFile_data();
    void portNumberFromSettingsFile();
    void selectPortWritesOnlyOnChange();
    void portThatIsNoComNameIsReplaced_data();
    void portThatIsNoComNameIsReplaced();
    void settingsFileThatCannotBeReadOrWritten();
    void openFailures();
    void deviceNameWithAControlCharacter_data();
    void deviceNameWithAControlCharacter();
    void serialNumberSaidOnPortChange();
};

// Pins what the window shows before anything is read from a device. Other tests lean on these
// values: compensation off, connection choice disabled, output 0, port 1, correction "+1,2345" and
// break level "0" are the starting point they name or silently use.
void TestMainWindow::initialState() {
    Fixture f;
    QCOMPARE(f.form->windowTitle(), QString("Конфигуратор Вилан-8"));
    // The form keeps its size under the menu bar; the window grows by the bar only.
    QCOMPARE(f.ui().ClientArea->size(), QSize(541, 595));
    // The area holding the controls starts right below the menu bar, so the window's height must
    // be 595 plus whatever height the bar has in the current style.
    QCOMPARE(f.ui().ClientArea->pos(), QPoint(0, f.ui().MenuBar->height()));
    QCOMPARE(f.form->size(), QSize(541, 595 + f.ui().MenuBar->height()));
    // mapTo adds up the offsets of all the parents in between, so the button is checked at 352,
    // 256 in the form's own coordinates, whatever group it sits in.
    QCOMPARE(f.ui().ButtonRead->mapTo(f.ui().ClientArea, QPoint()), QPoint(296 + 56, 232 + 24));
    QCOMPARE(f.ui().TipComboBox->count(), 12);
    QCOMPARE(f.ui().TipComboBox->currentText(), QString("TXA (K)"));
    QCOMPARE(f.ui().DiapazonComboBox->count(), 10);
    QCOMPARE(f.ui().DiapazonComboBox->currentText(), QString(" -200 +1350"));
    QCOMPARE(f.ui().Edit1->text(), QString("-200,0"));
    QCOMPARE(f.ui().Edit2->text(), QString("1350,0"));
    QCOMPARE(f.ui().NullEdit->text(), QString("+1,2345"));
    QCOMPARE(f.ui().OutEdit->text(), QString("0"));
    QCOMPARE(f.ui().OnRadioGroup->itemIndex(), 1);
    QVERIFY(!f.ui().InRadioGroup->isEnabled());
    QCOMPARE(f.ui().TipOut->itemIndex(), 0);
    QVERIFY(!f.ui().Button2->isEnabled());
    QVERIFY(f.ui().ButtonTemp->isEnabled());
    QCOMPARE(f.ui().PortEdit->text(), QString("1"));
    QVERIFY(f.ui().PortEdit->isReadOnly());
    QCOMPARE(f.ui().StatusBar->panelText(0), QString("Передано:"));
    QCOMPARE(f.ui().StatusBar->panelText(1), QString("Принято:"));
    QCOMPARE(QString(f.session->decimalSeparator()), QString(","));
    QVERIFY(f.session->idle());
    // Until a device has answered, the configuration counts as unknown; this is what keeps Button2
    // disabled above.
    QVERIFY(!f.session->configurationKnown());
    QCOMPARE(f.session->timer().interval(), 500);
    QVERIFY(!f.session->timer().enabled());

    // The number control stays within 1..100 and follows the arrow keys.
    f.ui().UpDown->setPosition(100);
    // Stepping up from 100 must stay at 100 and not wrap to 1. Below, a position of -5 is pulled
    // up to 1 in the same way.
    f.ui().UpDown->stepUp();
    QCOMPARE(f.ui().PortEdit->text(), QString("100"));
    f.ui().PortEdit->setFocus();
    QTest::keyClick(f.ui().PortEdit, Qt::Key_Down);
    QCOMPARE(f.ui().UpDown->position(), 99);
    f.ui().UpDown->setPosition(-5);
    QCOMPARE(f.ui().UpDown->position(), 1);
}

// Choosing a sensor type refills the range list, and choosing a range puts its nominal limits into
// Edit1 and Edit2. Setting a combo box's index from code does not count as a user's choice in Qt,
// so each setCurrentIndex is followed by activate().
void TestMainWindow::rangeSelectors() {
    Fixture f;
    f.ui().TipComboBox->setCurrentIndex(7); // TXK (E)
    activate(f.ui().TipComboBox);
    QCOMPARE(f.ui().DiapazonComboBox->count(), 1);
    QCOMPARE(f.ui().DiapazonComboBox->currentText(), QString(" 0 +900"));
    QCOMPARE(f.ui().Edit2->text(), QString("900,0"));

    f.ui().TipComboBox->setCurrentIndex(3); // TПП (S)
    activate(f.ui().TipComboBox);
    // The second range of this type runs from 500 to 1750, so both edits must change: the lower
    // one too, which a refill of the upper limit alone would miss.
    f.ui().DiapazonComboBox->setCurrentIndex(1);
    activate(f.ui().DiapazonComboBox);
    QCOMPARE(f.ui().Edit1->text(), QString("500,0"));
    QCOMPARE(f.ui().Edit2->text(), QString("1750,0"));

    // Compensation off disables the connection choice without clearing it.
    f.ui().InRadioGroup->setItemIndex(1);
    f.ui().OnRadioGroup->button(0)->click();
    QVERIFY(f.ui().InRadioGroup->isEnabled());
    f.ui().OnRadioGroup->button(1)->click();
    QVERIFY(!f.ui().InRadioGroup->isEnabled());
    QCOMPARE(f.ui().InRadioGroup->itemIndex(), 1);
}

// Tab follows the form's list, each radio group one stop at its place (the
// disabled ones skipped), from "Выход" where the window opens.
void TestMainWindow::tabOrderAndFirstFocus() {
    // Focus can be asked for only while the window is active; without the wait below,
    // focusWidget() may still be null and the key clicks would have no target.
    Fixture f;
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.ui().Button1));

    // One full round: focus starts on Button1, so the first Tab wraps to the type list and the
    // last one comes back to Button1. A radio group is represented by its selected button, which
    // is why OnRadioGroup stands with button 1 and TipOut with button 0. InRadioGroup and Button2
    // are left out because they are disabled at the start.
    const QList<QWidget *> expected{f.ui().TipComboBox,
                                    f.ui().DiapazonComboBox,
                                    f.ui().OutEdit,
                                    f.ui().NullEdit,
                                    f.ui().OnRadioGroup->button(1),
                                    f.ui().PortEdit,
                                    f.ui().ButtonTemp,
                                    f.ui().ButtonRead,
                                    f.ui().ButtonWrite,
                                    f.ui().ButtonZ,
                                    f.ui().Edit1,
                                    f.ui().Edit2,
                                    f.ui().TipOut->button(0),
                                    f.ui().Button1};
    for (QWidget *next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), next->objectName());
    }

    // Selecting another item moves the group's stop; the arrows move within.
    f.ui().TipOut->button(0)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(f.ui().TipOut->itemIndex(), 1);
    // Enabled by hand because no device has been read. This shows that Button2 has its place in
    // the order right after the TipOut group once it can take the focus.
    f.ui().Button2->setEnabled(true);
    f.ui().Edit2->setFocus();
    QTest::keyClick(f.ui().Edit2, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.ui().TipOut->button(1)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.ui().Button2));
}

// Ties each label to its entry in two ways: as a buddy, which lets the label's shortcut lead to
// the entry, and by an accessible name. The two limit edits share the same beginning and differ
// only in "min" and "max", so that they can be told apart when read aloud.
void TestMainWindow::entriesAreNamedByTheirLabels() {
    Fixture f;
    const struct {
        QLabel *label;
        QWidget *entry;
        QString name;
    } entries[] = {
            {f.ui().Label1, f.ui().TipComboBox, "Тип датчика"},
            {f.ui().Label2, f.ui().DiapazonComboBox, "Диапазон (град. С)"},
            {f.ui().Label6, f.ui().Edit1, "Рабочий диапазон (град С), min"},
            {f.ui().Label7, f.ui().Edit2, "Рабочий диапазон (град С), max"},
            {f.ui().Label3, f.ui().OutEdit, "Уровень сигнала \"Обрыв\" (0 -120%)"},
            {f.ui().Label4, f.ui().NullEdit, "Коррекция тепературы хол.концов (град.С)"},
            {f.ui().Label5, f.ui().PortEdit, "СОМ порт"},
    };
    for (const auto &e : entries) {
        QCOMPARE(e.label->buddy(), e.entry);
        QCOMPARE(e.entry->accessibleName(), e.name);
    }
    // What a screen reader is told of an edit.
    QCOMPARE(QAccessible::queryAccessibleInterface(f.ui().NullEdit)->text(QAccessible::Name),
             QString("Коррекция тепературы хол.концов (град.С)"));
}

void TestMainWindow::enableControls_data() {
    QTest::addColumn<bool>("configKnown");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("unknown, disable") << false << false;
    QTest::newRow("unknown, enable") << false << true;
    QTest::newRow("known, disable") << true << false;
    QTest::newRow("known, enable") << true << true;
}

// The row's "enabled" is reached by real use, not by calling a switch: false looks at the window
// in the middle of an exchange, right after the click, and true looks at it after the exchange has
// run to its end.
void TestMainWindow::enableControls() {
    QFETCH(bool, configKnown);
    QFETCH(bool, enabled);
    Fixture f;
    // Set before the click, because the switching done as the exchange starts already depends on
    // it.
    f.session->setConfigurationKnown(configKnown);
    // An exchange switches the controls off as it starts and on as it ends.
    f.reply({"!20\r", "!21\r"});
    f.click(f.ui().ButtonTemp);
    if (enabled)
        f.runExchange();

    for (QWidget *w :
         QList<QWidget *>{f.ui().ButtonRead, f.ui().ButtonWrite, f.ui().ButtonZ, f.ui().TipOut})
        QCOMPARE(w->isEnabled(), enabled);
    // The calibration controls and the temperature button follow only once
    // the configuration is known.
    const bool followed = configKnown ? enabled : true;
    // With the configuration unknown, the temperature button stays enabled and idle() stays true
    // even while an exchange runs. So idle() alone does not tell that the line is free; the
    // refusal of a second exchange is tested separately with ButtonTemp.
    QCOMPARE(f.ui().ButtonTemp->isEnabled(), followed);
    QCOMPARE(f.session->idle(), followed);
    // Button2 needs both: a known configuration and no exchange under way. Of the four rows only
    // "known, enable" leaves it usable.
    QCOMPARE(f.ui().Button2->isEnabled(), configKnown && enabled);
    // The second form's buttons are compared only when the configuration is known, as they are not
    // switched otherwise and their state would say nothing about the exchange.
    if (configKnown) {
        for (QPushButton *b :
             {f.ui2().Button2, f.ui2().Button3, f.ui2().Button4, f.ui2().Button7, f.ui2().Button8})
            QCOMPARE(b->isEnabled(), enabled);
    }
    // Never switched: the exit button, the selectors, the edits.
    QVERIFY(f.ui().Button1->isEnabled());
    QVERIFY(f.ui().TipComboBox->isEnabled());
    QVERIFY(f.ui().Edit1->isEnabled());
    QVERIFY(f.ui().UpDown->isEnabled());
    QVERIFY(f.ui2().Button1->isEnabled());
}

// No reply is queued, so the first command stays unanswered. The state is checked twice: while
// waiting (timer on, hourglass, controls off, "$8" shown as sent) and after the exchange has given
// up, when a single message is shown and everything is released again.
void TestMainWindow::noReplyEndsTheExchange() {
    Fixture f;
    f.click(f.ui().ButtonRead);
    QVERIFY(f.session->timer().enabled());
    QVERIFY(ScreenCursor::isHourglass());
    QVERIFY(!f.ui().ButtonRead->isEnabled());
    QVERIFY(!f.ui().TipOut->isEnabled());
    QCOMPARE(f.ui().StatusBar->panelText(0), QString("Передано: $8"));
    f.runExchange();
    QCOMPARE(f.dialogs.messages, QStringList{"Нет связи с прибором!"});
    QVERIFY(f.atRest());
    // An unanswered read leaves the configuration unknown, so Button2 must not come on with the
    // other controls.
    QVERIFY(!f.ui().Button2->isEnabled());
}

// The temperature exchange has two steps, "#0" and "#4". The first is accepted and shown as 23,5,
// the second is refused with "?". The panel must go on showing "!23.5" and not the refusal, and
// the second label keeps its starting text with 20.
void TestMainWindow::refusedReplyKeepsTheLastAcceptedOne() {
    Fixture f;
    f.reply({"!23.5\r", "?\r"});
    f.click(f.ui().ButtonTemp);
    f.runExchange();
    QCOMPARE(f.dialogs.messages, QStringList{"Прибор не понял команду!"});
    QCOMPARE(f.ui().StatusBar->panelText(1), QString("Принято: !23.5"));
    QCOMPARE(f.ui().LabelTemp->text(), QString("Температура (град. С): 23,5"));
    QCOMPARE(f.ui().LabelXSP->text(), QString("Температура  ХСП (град. С): 20"));
    QVERIFY(f.atRest());
}

// The reply has a proper "!" and line end, but its text is no number. The exchange stops at that
// step: of the seven commands only "$8" and "#8" have gone out, and the message quotes the text
// received so the user can see what came.
void TestMainWindow::replyThatIsNotANumberEndsTheExchange() {
    Fixture f;
    f.reply({"!0A\r", "!x?#garbage\r"});
    f.click(f.ui().ButtonRead);
    f.runExchange();
    QCOMPARE(f.dialogs.messages.size(), 1);
    QVERIFY(f.dialogs.messages.first().contains("x?#garbage"));
    QCOMPARE(f.port->commands(), QStringList({"$8", "#8"}));
    QVERIFY(f.atRest());
    QVERIFY(f.ui().Button2->isEnabled()); // the range reply made the configuration known
}

void TestMainWindow::malformedRepliesAreNotUnderstood_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("40 bytes waiting") << "!" + QByteArray(39, '1');
    QTest::newRow("cut off before its line end") << QByteArray("!123");
    // The length is passed explicitly because a QByteArray made from a plain literal would end at
    // the NUL and the row would test a different reply.
    QTest::newRow("NUL inside") << QByteArray("!12\0garbage\r", 13);
}

// A reply cut off or garbled is never shown as a value.
void TestMainWindow::malformedRepliesAreNotUnderstood() {
    QFETCH(QByteArray, reply);
    Fixture f;
    f.reply({reply});
    f.click(f.ui().ButtonTemp);
    f.runExchange();
    // Only "#0" has been sent: a reply that is not understood ends the exchange, so "#4" is never
    // asked for.
    QCOMPARE(f.port->commands(), QStringList{"#0"});
    QCOMPARE(f.dialogs.messages, QStringList{"Прибор не понял команду!"});
    QCOMPARE(f.ui().LabelTemp->text(), QString("Температура (град. С): 20"));
    QCOMPARE(f.ui().StatusBar->panelText(1), QString("Принято:"));
    QVERIFY(f.atRest());
}

// The exchange is over before the message shows: no tick can run under it.
void TestMainWindow::portLostWhileWaiting() {
    Fixture f;
    f.click(f.ui().ButtonRead);
    bool endedFirst = false;
    // The lambda runs inside the emit below, at the moment the message is shown, and keeps for
    // later whether the exchange had already ended. Checking only after the emit could not tell
    // the two orders apart.
    f.dialogs.onMessage = [&f, &endedFirst](const QString &) { endedFirst = f.atRest(); };
    emit f.port->lost("Связь с портом COM1 потеряна");
    QCOMPARE(f.dialogs.messages, QStringList{"Связь с портом COM1 потеряна"});
    QVERIFY(endedFirst);
    QVERIFY(f.atRest());
}

// A complete read, with every reply of kFullRead traced to its control. Code 0A is 10 in
// hexadecimal, one past the ten ranges (0 to 9) of the first type, so it selects the first range
// of TXK (L). Break level 0.25 is a fraction and is shown as 25,0 percent. Mode 2 turns
// compensation on with the external connection.
void TestMainWindow::readConfiguration() {
    Fixture f;
    for (const QByteArray &r : kFullRead)
        f.port->replies.enqueue(r);
    f.click(f.ui().ButtonRead);
    f.runExchange();
    QCOMPARE(f.port->commands(), QStringList({"$8", "#8", "#9", "~C", "$H", "$M", "#K"}));
    QVERIFY(f.dialogs.messages.isEmpty());
    QCOMPARE(f.ui().TipComboBox->currentText(), QString("TXK (L)"));
    QCOMPARE(f.ui().DiapazonComboBox->count(), 5);
    QCOMPARE(f.ui().DiapazonComboBox->currentText(), QString(" -200 +100"));
    QCOMPARE(f.ui().NullEdit->text(), QString("1,5"));
    QCOMPARE(f.ui().OutEdit->text(), QString("25,0"));
    QCOMPARE(f.ui().OnRadioGroup->itemIndex(), 0);
    QVERIFY(f.ui().InRadioGroup->isEnabled());
    QCOMPARE(f.ui().InRadioGroup->itemIndex(), 1);
    // These are the limits from "$H" and "$M", not the nominal -200 and +100 of the selected
    // range: the range code fills in the nominal limits first and the later replies replace them.
    QCOMPARE(f.ui().Edit1->text(), QString("-50,0"));
    QCOMPARE(f.ui().Edit2->text(), QString("100,0"));
    QCOMPARE(f.ui().TipOut->itemIndex(), 2);
    QVERIFY(f.session->configurationKnown());
    QVERIFY(f.atRest());
    QVERIFY(f.ui().Button2->isEnabled());
    QVERIFY(f.session->idle());
}

// The "~C" digit sets two groups at once. 0 switches compensation off and leaves the connection
// choice disabled; 1 and 2 switch it on and choose item 0 or 1. A 3 is accepted without a message
// but changes neither group. For the output, 0 to 2 are the items themselves and 3 ends on the
// last item, 2.
void TestMainWindow::readCharacterCodes_data() {
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("on");
    QTest::addColumn<bool>("inEnabled");
    QTest::addColumn<int>("in");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("tipOut");
    // Start: compensation off, connection disabled on "Внутр.", output 0.
    QTest::newRow("0 off") << QByteArray("0") << 1 << false << 0 << QByteArray("0") << 0;
    QTest::newRow("1 internal") << QByteArray("1") << 0 << true << 0 << QByteArray("1") << 1;
    QTest::newRow("2 external") << QByteArray("2") << 0 << true << 1 << QByteArray("2") << 2;
    QTest::newRow("3 leaves both; no fourth output")
            << QByteArray("3") << 1 << false << 0 << QByteArray("3") << 2;
}

void TestMainWindow::readCharacterCodes() {
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, output);
    Fixture f;
    f.reply({"!00\r", "!0\r", "!0\r", "!" + mode + "\r", "!0\r", "!300\r", "!" + output + "\r"});
    f.click(f.ui().ButtonRead);
    f.runExchange();
    QVERIFY(f.dialogs.messages.isEmpty());
    // QTEST compares with the column of the given name in the current row, so these columns need
    // no QFETCH of their own.
    QTEST(f.ui().OnRadioGroup->itemIndex(), "on");
    QTEST(f.ui().InRadioGroup->isEnabled(), "inEnabled");
    QTEST(f.ui().InRadioGroup->itemIndex(), "in");
    QTEST(f.ui().TipOut->itemIndex(), "tipOut");
}

// The number of commands shows where the exchange stopped: "~C" is the fourth command and "#K" the
// seventh. In the "#K" rows the mode 1 was accepted earlier in the same read, so compensation is
// already on (item 0), while in the "~C" rows it is still off (item 1).
void TestMainWindow::readCodesOutsideTheirDigits_data() {
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("commands");
    QTest::addColumn<int>("on");
    // Start: compensation off, output 0.
    QTest::newRow("~C digit 4") << QByteArray("4") << QByteArray("2") << 4 << 1;
    QTest::newRow("~C letter A") << QByteArray("A") << QByteArray("2") << 4 << 1;
    QTest::newRow("~C empty") << QByteArray() << QByteArray("2") << 4 << 1;
    // Both bad outputs begin with a digit that would be valid alone, 2 and 1. Taking just the
    // first character would select an output the device did not report.
    QTest::newRow("#K 255") << QByteArray("1") << QByteArray("255") << 7 << 0;
    QTest::newRow("#K 1.5") << QByteArray("1") << QByteArray("1.5") << 7 << 0;
}

// Only one digit is a code: anything else is not understood, and the
// radio groups keep what they showed.
void TestMainWindow::readCodesOutsideTheirDigits() {
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, output);
    Fixture f;
    f.reply({"!00\r", "!0\r", "!0\r", "!" + mode + "\r", "!0\r", "!300\r", "!" + output + "\r"});
    f.click(f.ui().ButtonRead);
    f.runExchange();
    QCOMPARE(f.dialogs.messages, QStringList{"Прибор не понял команду!"});
    QTEST(int(f.port->written.size()), "commands");
    QTEST(f.ui().OnRadioGroup->itemIndex(), "on");
    QCOMPARE(f.ui().TipOut->itemIndex(), 0);
    QVERIFY(f.atRest());
}

// A code beyond the table must not index it: a message, the selectors as
// they were, and the window usable again.
void TestMainWindow::readUnknownRangeCode() {
    Fixture f;
    // A type other than the first is chosen beforehand. Had the selectors been left at their
    // start, a silent reset to item 0 would look the same as keeping them.
    f.ui().TipComboBox->setCurrentIndex(5);
    activate(f.ui().TipComboBox);
    f.reply({"!29\r"});
    f.click(f.ui().ButtonRead);
    f.runExchange();
    QCOMPARE(f.dialogs.messages.size(), 1);
    QVERIFY(f.dialogs.messages.first().contains("29"));
    QCOMPARE(f.ui().TipComboBox->currentIndex(), 5);
    QCOMPARE(f.ui().DiapazonComboBox->currentText(), QString("-100 +300"));
    // An accepted reply makes the configuration known only if its code is in the table; with 29
    // the calibration controls stay locked.
    QVERIFY(!f.session->configurationKnown());
    QVERIFY(f.atRest());
}

// What was read before the device fell silent stays on the form. Code 05 is the sixth range of the
// first type, 0 to 600, and since "$H" was never answered the limit edits show that range's
// nominal values. The range reply alone has made the configuration known, so Button2 is enabled
// although the read did not finish.
void TestMainWindow::readStoppedHalfWay() {
    Fixture f;
    f.reply({"!05\r", "!-2.0\r", "!1.2\r", "!1\r"}); // no reply to "$H"
    f.click(f.ui().ButtonRead);
    f.runExchange();
    QCOMPARE(f.dialogs.messages, QStringList{"Нет связи с прибором!"});
    QCOMPARE(f.ui().DiapazonComboBox->currentText(), QString("0 +600"));
    QCOMPARE(f.ui().NullEdit->text(), QString("-2,0"));
    QCOMPARE(f.ui().OutEdit->text(), QString("120,0"));
    QCOMPARE(f.ui().Edit1->text(), QString("0,0")); // nominal limits
    QCOMPARE(f.ui().Edit2->text(), QString("600,0"));
    QVERIFY(f.session->configurationKnown());
    QVERIFY(f.ui().Button2->isEnabled());
    QVERIFY(f.atRest());
}

// Each row fills the form and expects either a message and no command at all, or no message and
// the seven commands. The entries are checked in the order correction, break level, maximum,
// minimum, and the first one that fails gives the message; to add a row for a later entry, keep
// the earlier ones valid.
void TestMainWindow::writeChecks_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("range");
    QTest::addColumn<QString>("correction");
    QTest::addColumn<QString>("breakLevel");
    QTest::addColumn<QString>("minimum");
    QTest::addColumn<QString>("maximum");
    QTest::addColumn<QString>("message"); // empty: the write goes out
    QTest::addColumn<QStringList>("commands");

    const QString ru = "ru_RU", c = "C";
    const QString badCorr = "Неверно введено значение Коррекции\nтемпературы хол. концов!";
    const QString corrRange = "Значение коррекции температуры\nвне допустимого диапазона!";
    const QString badBreak = "Неверно введено значение уровня\nсигнала обрыв!";
    const QString breakRange = "Значение сигнала обрыв\nвне допустимого диапазона!";
    const QString badMax = "Неверно введено верхнее значение диапазона!";
    const QString maxRange = "Верхнее значение диапазона \nвне допустимого диапазона датчика!";
    const QString badMin = "Неверно введено нижнее значение диапазона!";
    const QString minRange = "Нижнее значение диапазона \nвне допустимого диапазона датчика!";

    // The commands in form order: "~0" compensation off, "$9" with the correction, "$G" with the
    // break level as a fraction (100 percent is 1.0), "$7" with the range code, "$L" and "$N" with
    // the limits, "$K" with the output. Numbers go out with a point whatever the system uses, and
    // the lower limit has at least three digits before it: -50 becomes -050.0.
    QTest::newRow("good, comma system")
            << ru << 0 << 1 << "-1,5"
            << "100"
            << "-50"
            << "1000"
            << "" << QStringList{"~0", "$9-1.5", "$G1.0", "$701", "$L-050.0", "$N1000.0", "$K0"};
    // Type 3, range 0 has the code 11, counted in hexadecimal across the ranges of all the types
    // before it. A second decimal is kept in the limits: 7.25 goes out as 007.25.
    QTest::newRow("good, point system")
            << c << 3 << 0 << "9"
            << "120"
            << "7.25"
            << "1750"
            << "" << QStringList{"~0", "$99.0", "$G1.2", "$711", "$L007.25", "$N1750.0", "$K0"};
    // The next range of the same type has the next code, 12. The break level goes out with one
    // decimal, so 5 percent, 0.05 as a fraction, is sent as 0.1.
    QTest::newRow("second range of TPP (S)")
            << c << 3 << 1 << "0"
            << "5"
            << "500"
            << "1750"
            << "" << QStringList{"~0", "$90.0", "$G0.1", "$712", "$L500.0", "$N1750.0", "$K0"};
    // Limits are inclusive: a correction of -9, a break level of 0 and an upper limit equal to the
    // sensor's 1300 all pass, and so does a minimum equal to the maximum.
    QTest::newRow("limits exactly")
            << ru << 11 << 0 << "-9"
            << "0"
            << "1300"
            << "1300"
            << "" << QStringList{"~0", "$9-9.0", "$G0.0", "$728", "$L1300.0", "$N1300.0", "$K0"};
    // On a system with a decimal comma a point makes the entry invalid; it is not quietly read as
    // a decimal separator.
    QTest::newRow("point on comma system") << ru << 0 << 0 << "1.5"
                                           << "0"
                                           << "0"
                                           << "100" << badCorr << QStringList{};
    QTest::newRow("empty correction") << ru << 0 << 0 << ""
                                      << "0"
                                      << "0"
                                      << "100" << badCorr << QStringList{};
    QTest::newRow("correction 9.001") << c << 0 << 0 << "9.001"
                                      << "0"
                                      << "0"
                                      << "100" << corrRange << QStringList{};
    QTest::newRow("break text") << ru << 0 << 0 << "0"
                                << "abc"
                                << "0"
                                << "100" << badBreak << QStringList{};
    QTest::newRow("break 120.5") << c << 0 << 0 << "0"
                                 << "120.5"
                                 << "0"
                                 << "100" << breakRange << QStringList{};
    QTest::newRow("break -1") << c << 0 << 0 << "0"
                              << "-1"
                              << "0"
                              << "100" << breakRange << QStringList{};
    // A blank between thousands is refused as well, so "1 000" is never taken for 1 or for 1000.
    QTest::newRow("max grouped") << ru << 0 << 0 << "0"
                                 << "0"
                                 << "0"
                                 << "1 000" << badMax << QStringList{};
    // The minimum of -10 is out of range too, but only the maximum is named, because it is checked
    // first and one message ends the check.
    QTest::newRow("both out: max first") << c << 0 << 2 << "0"
                                         << "0"
                                         << "-10"
                                         << "301" << maxRange << QStringList{};
    QTest::newRow("min text") << c << 0 << 2 << "0"
                              << "0"
                              << "x"
                              << "300" << badMin << QStringList{};
    // Both values lie within the sensor's range of 0 to 300. The minimum fails only because it is
    // above the entered maximum, and it is reported with the same message as one outside the
    // range.
    QTest::newRow("min above max") << c << 0 << 2 << "0"
                                   << "0"
                                   << "200"
                                   << "100" << minRange << QStringList{};
    QTest::newRow("min below range") << c << 0 << 2 << "0"
                                     << "0"
                                     << "-0.1"
                                     << "100" << minRange << QStringList{};
}

void TestMainWindow::writeChecks() {
    QFETCH(QString, locale);
    QFETCH(int, type);
    QFETCH(int, range);
    QFETCH(QString, message);
    QFETCH(QStringList, commands);
    Fixture f{QLocale(locale)};
    // Type and range come before the edits, since choosing them overwrites Edit1 and Edit2 with
    // nominal limits and would wipe the row's values.
    f.ui().TipComboBox->setCurrentIndex(type);
    activate(f.ui().TipComboBox);
    f.ui().DiapazonComboBox->setCurrentIndex(range);
    activate(f.ui().DiapazonComboBox);
    QFETCH(QString, correction);
    QFETCH(QString, breakLevel);
    QFETCH(QString, minimum);
    QFETCH(QString, maximum);
    f.ui().NullEdit->setText(correction);
    f.ui().OutEdit->setText(breakLevel);
    f.ui().Edit1->setText(minimum);
    f.ui().Edit2->setText(maximum);
    // One acceptance for each of the seven commands. Rows that are refused leave them unused,
    // which does no harm because nothing is sent.
    for (int i = 0; i < 7; ++i)
        f.port->replies.enqueue("!\r");

    f.click(f.ui().ButtonWrite);
    f.runExchange();
    QCOMPARE(f.port->commands(), commands);
    QCOMPARE(f.dialogs.messages, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(f.session->configurationKnown(), !commands.isEmpty());
    // A bad entry is caught before the port is touched: it is not even opened. A good write opens
    // it once for all seven commands.
    QCOMPARE(f.port->opens, commands.isEmpty() ? 0 : 1);
    QVERIFY(f.atRest());
}

// The third command is refused, so the range command "$7" and those after it are never sent. The
// two accepted before it are not taken back, and the configuration counts as known. The untouched
// correction "+1,2345" goes out rounded to three decimals, 1.235.
void TestMainWindow::writeRefusedHalfWay() {
    Fixture f;
    f.ui().OnRadioGroup->button(0)->click();
    // This click works only after the one before it: the connection choice is disabled until
    // compensation is on.
    f.ui().InRadioGroup->button(1)->click();
    f.ui().TipOut->button(1)->click();
    f.reply({"!\r", "!\r", "?\r"});
    f.click(f.ui().ButtonWrite);
    f.runExchange();
    QCOMPARE(f.port->commands(), QStringList({"~2", "$91.235", "$G0.0"}));
    QCOMPARE(f.dialogs.messages, QStringList{"Прибор не понял команду!"});
    QVERIFY(f.session->configurationKnown());
    QVERIFY(f.atRest());
}

// Values are rounded to at most two decimals and shown with the system's separator: 23.456 becomes
// 23,46, while -1.5 becomes -1,5 with no zero added.
void TestMainWindow::temperature() {
    Fixture f;
    f.reply({"!23.456\r", "!-1.5\r"});
    f.click(f.ui().ButtonTemp);
    QVERIFY(!f.ui().ButtonRead->isEnabled());
    f.runExchange();
    QCOMPARE(f.port->commands(), QStringList({"#0", "#4"}));
    QCOMPARE(f.ui().LabelTemp->text(), QString("Температура (град. С): 23,46"));
    QCOMPARE(f.ui().LabelXSP->text(), QString("Температура ХСП(град. С): -1,5"));
    QVERIFY(f.atRest());
}

// The enabled button is no permission to start: the click must be dropped silently while the
// engine is busy. The exchange under way keeps its operation, no second command reaches the line,
// and no message is shown.
void TestMainWindow::temperatureClickDuringAnotherExchangeIsRefused() {
    Fixture f;
    f.reply({"!0A\r"});
    f.click(f.ui().ButtonZ); // configuration unknown: the temperature button stays usable
    QVERIFY(f.ui().ButtonTemp->isEnabled());
    f.ui().ButtonTemp->click();
    QCOMPARE(f.port->commands(), QStringList{"$F"});
    QCOMPARE(f.session->engine().operation(), opInputZero);
    QVERIFY(f.dialogs.messages.isEmpty());
}

// The second reply carries the result. Only exactly "00" is success; any other complete answer
// counts as a failed zero calibration and disables Button3. In the row with CR LF the CR stays in
// the text, so it is not "00". A reply without a line end is not a result at all, so Button3 is
// left enabled.
void TestMainWindow::factoryReset_data() {
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("continueEnabled");
    QTest::newRow("00") << QByteArray("!00\r") << "Калибровка завершена успешно!" << true;
    QTest::newRow("01") << QByteArray("!01\r") << "Ошибка калибровки нуля!" << false;
    QTest::newRow("00 CR LF keeps the CR")
            << QByteArray("!00\r\n") << "Ошибка калибровки нуля!" << false;
    QTest::newRow("00 garbled: no success")
            << QByteArray("!00e") << "Прибор не понял команду!" << true;
}

void TestMainWindow::factoryReset() {
    QFETCH(QByteArray, result);
    Fixture f;
    // The second form's buttons are switched only with a known configuration; otherwise the checks
    // on Button2 and Button3 would not depend on the exchange.
    f.session->setConfigurationKnown(true);
    f.reply({"!\r", result});
    f.click(f.ui().ButtonZ);
    f.runExchange();
    QCOMPARE(f.port->commands(), QStringList({"$F", "$0"}));
    QTEST(f.dialogs.messages.value(0), "message");
    QCOMPARE(f.dialogs.messages.size(), 1);
    QTEST(f.ui2().Button3->isEnabled(), "continueEnabled");
    QVERIFY(f.ui2().Button2->isEnabled());
    QVERIFY(f.atRest());
}

// Only "COM" directly followed by a number is taken; anything else leaves the control at 1 without
// a message. A number above the control's range is cut to 100. Section and key are found in any
// case, with blanks around the equals sign.
void TestMainWindow::portNumberFromSettingsFile_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("position");
    QTest::newRow("no file") << QByteArray() << 1;
    QTest::newRow("COM12") << QByteArray("[ComPort]\nPort=COM12\n") << 12;
    QTest::newRow("case-insensitive") << QByteArray("[COMPORT]\r\nport = COM7\r\n") << 7;
    QTest::newRow("not COM and a number") << QByteArray("[ComPort]\nPort=ttyUSB0\n") << 1;
    QTest::newRow("a blank inside") << QByteArray("[ComPort]\nPort=COM 3\n") << 1;
    QTest::newRow("above the control's range") << QByteArray("[ComPort]\nPort=COM150\n") << 100;
}

void TestMainWindow::portNumberFromSettingsFile() {
    QFETCH(QByteArray, settings);
    Fixture f{QLocale::c(), settings};
    QTEST(f.ui().UpDown->position(), "position");
    QVERIFY(f.dialogs.messages.isEmpty());
    QCOMPARE(f.ui().TipComboBox->count(), 12); // the rest of the start still ran
}

// The settings file is written by the first exchange on a different port, not by moving the number
// control. With port 1 unchanged the file is not even created; with port 3 it appears with just
// the section and the key.
void TestMainWindow::selectPortWritesOnlyOnChange() {
    Fixture f;
    f.reply({"!00\r"});
    f.click(f.ui().ButtonRead); // port 1 is in use: nothing to write
    f.runExchange();
    QVERIFY(!QFile::exists(f.iniPath()));

    f.ui().UpDown->setPosition(3);
    f.click(f.ui().ButtonTemp);
    f.runExchange();
    QFile file(f.iniPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("[ComPort]\nPort=COM3\n"));
    QCOMPARE(f.port->port(), QString("COM3"));
}

// Two ways an exchange can fail before its first byte. An error from opening the port is shown
// word for word, while a refused connection gets the window's own text about the port number. In
// both, nothing is written and the controls are released.
void TestMainWindow::openFailures() {
    {
        Fixture f;
        f.port->openError = "Не удалось открыть порт COM1 (/dev/ttyS0): No such file or directory";
        f.click(f.ui().ButtonRead);
        QCOMPARE(f.dialogs.messages, QStringList{f.port->openError});
        QVERIFY(f.port->written.isEmpty());
        QVERIFY(f.atRest());
    }
    {
        Fixture f;
        f.port->refuseConnection = true;
        f.click(f.ui().ButtonZ);
        QCOMPARE(f.dialogs.messages, QStringList{"Неверно задан номер СОM-порта"});
        QVERIFY(f.port->written.isEmpty());
        QVERIFY(f.atRest());
    }
}

void TestMainWindow::portThatIsNoComNameIsReplaced_data() {
    QTest::addColumn<QByteArray>("port");
    QTest::newRow("a device name") << QByteArray("ttyUSB0");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("a blank inside") << QByteArray("COM 3");
    QTest::newRow("beyond any number") << QByteArray("COM99999999999999999999");
    QTest::newRow("bytes that are no text") << QByteArray("COM\xff\xfe");
}

// Such a value is not shown as a number, and the next exchange writes the
// number shown instead of stopping every exchange until the file is edited.
void TestMainWindow::portThatIsNoComNameIsReplaced() {
    QFETCH(QByteArray, port);
    // The line endings and the BaudRate line are there to be kept: the comparison at the end
    // demands that only the value of Port changes and every other byte stays.
    Fixture f{QLocale::c(), "[ComPort]\r\nPort=" + port + "\r\nBaudRate=19200\r\n"};
    QCOMPARE(f.ui().UpDown->position(), 1);
    f.ui().UpDown->setPosition(2);
    f.click(f.ui().ButtonTemp);
    f.runExchange();
    // The message is about the silent device and not about the settings, which shows that the
    // exchange really got as far as the port.
    QCOMPARE(f.dialogs.messages, QStringList{"Нет связи с прибором!"});
    QCOMPARE(f.port->opens, 1);
    QCOMPARE(f.port->port(), QString("COM2"));
    QFile file(f.iniPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("[ComPort]\r\nPort=COM2\r\nBaudRate=19200\r\n"));
}

// The third argument makes the fixture's settings file unusable. The window must start all the
// same, say so once with the file's path, and fall back to port 1 with the rest of the form filled
// in.
void TestMainWindow::settingsFileThatCannotBeReadOrWritten() {
    Fixture f{QLocale::c(), QByteArray(), true};
    QCOMPARE(f.dialogs.messages.size(), 1);
    QVERIFY2(f.dialogs.messages.first().contains(f.iniPath()),
             qPrintable(f.dialogs.messages.first()));
    QCOMPARE(f.ui().UpDown->position(), 1);
    QCOMPARE(f.ui().TipComboBox->count(), 12);

    // Another port is used all the same, for this run.
    f.dialogs.messages.clear();
    f.ui().UpDown->setPosition(3);
    f.click(f.ui().ButtonTemp);
    f.runExchange();
    // The failed save comes first, naming both the file and COM3, and the exchange then goes on
    // and ends for lack of a reply. A save that fails does not stop the exchange.
    QCOMPARE(f.dialogs.messages.size(), 2);
    QVERIFY(f.dialogs.messages[0].contains(f.iniPath()));
    QVERIFY(f.dialogs.messages[0].contains("COM3"));
    QCOMPARE(f.dialogs.messages[1], QString("Нет связи с прибором!"));
    QCOMPARE(f.port->port(), QString("COM3"));
    QCOMPARE(f.port->opens, 1);

    f.click(f.ui().ButtonTemp); // the same port again: nothing more to say
    f.runExchange();
    // One more message, not two: COM3 is already the port in use, so no save is tried again and
    // only the missing reply is reported.
    QCOMPARE(f.dialogs.messages.size(), 3);
    QCOMPARE(f.port->opens, 2);
}

void TestMainWindow::deviceNameWithAControlCharacter_data() {
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QString>("shown");
    QTest::newRow("NUL") << QByteArray("/dev/\0pts/1", 11) << R"(/dev/\x00pts/1)";
    // An octal escape takes at most three digits, so this is the escape character (033) followed
    // by the character "1". That is why the name is shown ending in \x1B1.
    QTest::newRow("escape") << QByteArray("/dev/pts/\0331") << R"(/dev/pts/\x1B1)";
}

// The window reads the same [Ports] as the command line, on the real serial
// layer: the name is refused before anything is opened or locked.
void TestMainWindow::deviceNameWithAControlCharacter() {
    QFETCH(QByteArray, device);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    const QString ini = dir.filePath("vilan8-configurator.INI");
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[ComPort]\nPort=COM3\n[Ports]\nCOM3=" + device + "\n");
    file.close();
    // A lock name cut at the NUL of the first row would be just "LCK..". Its presence is noted
    // beforehand and compared at the end, so a file that was already there does not fail the test.
    const bool lockedBefore = QFileInfo::exists("/var/lock/LCK..");
    ScriptedDialogs dialogs;
    // A session and a form of its own are used here instead of the Fixture, whose scripted port
    // would never look at the device name. The override must be set before the form is built, as
    // PortEdit already shows the 3 from the file.
    Session session;
    session.setSettingsFileOverride(ini);
    TForm1 form(session);
    form.show();
    auto *read = form.findChild<QPushButton *>("ButtonRead");
    QVERIFY(read);
    QCOMPARE(form.findChild<QLineEdit *>("PortEdit")->text(), QString("3"));
    // The second click proves that the first refusal left the window usable: the same message
    // comes again, with no exchange running, no hourglass and the button enabled.
    for (int click = 0; click < 2; ++click) {
        read->click();
        QCOMPARE(dialogs.messages.size(), click + 1);
        const QString message = dialogs.messages.last();
        QVERIFY2(message.startsWith(QStringLiteral("Недопустимое имя устройства «%1» (ключ COM3 "
                                                   "раздела [Ports] файла настроек %2): ")
                                            .arg(shown, ini)),
                 qPrintable(message));
        QVERIFY(!session.engine().running());
        QVERIFY(read->isEnabled());
        QVERIFY(!ScreenCursor::isHourglass());
    }
    QCOMPARE(QFileInfo::exists("/var/lock/LCK.."), lockedBefore);
}

// "Прибор → Заводской номер…" is for the port in the field; a change of the
// field says which serial number is in force there, in the reply's panel
// until the next exchange, which finds the last reply there again.
void TestMainWindow::serialNumberSaidOnPortChange() {
    {
        // The port the settings file names is no change: the panels start as always.
        Fixture f(QLocale(QLocale::Russian, QLocale::Russia), "[ComPort]\nPort=COM7\n");
        QCOMPARE(f.ui().PortEdit->text(), QString("7"));
        QCOMPARE(f.ui().StatusBar->panelText(1), QString("Принято:"));
    }
    Fixture f;
    auto *serialItem = f.form->findChild<QAction *>("ActionSerialNumber");
    auto read = [&] {
        for (const QByteArray &r : kFullRead)
            f.port->replies.enqueue(r);
        f.click(f.ui().ButtonRead);
        f.runExchange();
    };
    // Queues the answer for the input dialog, opens it through the menu action and returns its
    // prompt. The dialogs are logged as "title|prompt|present value", so section 1 is the prompt,
    // which names the port the number is for.
    auto give = [&](const QString &serial) {
        f.dialogs.answers.enqueue(serial);
        serialItem->trigger();
        return f.dialogs.inputs.last().section('|', 1, 1);
    };
    read();
    // Kept to show later that giving serial numbers and changing the field sent nothing: the sent
    // panel must still read the same.
    const QString sent = f.ui().StatusBar->panelText(0);
    QCOMPARE(f.ui().StatusBar->panelText(1), QString("Принято: !2"));
    QCOMPARE(give("A-2417"), QString("Заводской номер прибора на порту COM1 (пусто - не известен):"));
    QCOMPARE(f.ui().StatusBar->panelText(1), QString("Принято: !2")); // no change of port

    f.ui().UpDown->stepUp();
    QCOMPARE(f.ui().StatusBar->panelText(1), QString("Заводской номер: не задан (COM2)"));
    QCOMPARE(give("B-0932"), QString("Заводской номер прибора на порту COM2 (пусто - не известен):"));
    QCOMPARE(f.ui().StatusBar->panelText(1), QString("Заводской номер: B-0932 (COM2)"));
    f.ui().PortEdit->setFocus();
    QTest::keyClick(f.ui().PortEdit, Qt::Key_Down);
    QCOMPARE(f.ui().StatusBar->panelText(1), QString("Заводской номер: A-2417 (COM1)"));
    // No answer is queued this time, which stands for cancelling. The third part of the logged
    // entry shows that the dialog opens with the number already given for COM1, and the cancel
    // leaves it in force.
    serialItem->trigger(); // cancelled
    QCOMPARE(f.dialogs.inputs.last(),
             QString("Заводской номер|Заводской номер прибора на порту COM1 (пусто - не "
                     "известен):|A-2417"));
    QTest::keyClick(f.ui().PortEdit, Qt::Key_Up);
    QCOMPARE(f.ui().StatusBar->panelText(1), QString("Заводской номер: B-0932 (COM2)"));
    // Nothing went to the line or the file for it.
    QCOMPARE(f.session->portName(), QString("COM1"));
    QCOMPARE(f.ui().StatusBar->panelText(0), sent);
    QVERIFY(!QFile::exists(f.iniPath()));
    QVERIFY(f.dialogs.messages.isEmpty());

    // A refused reply on COM2 keeps the last one accepted, as ever.
    f.reply({"?\r"});
    f.click(f.ui().ButtonTemp);
    QCOMPARE(f.ui().StatusBar->panelText(0), QString("Передано: #0"));
    // As soon as the exchange starts, the serial number's note gives way to the last accepted
    // reply, which still dates from the read on COM1.
    QCOMPARE(f.ui().StatusBar->panelText(1), QString("Принято: !2"));
    f.runExchange();
    QCOMPARE(f.dialogs.messages, QStringList{"Прибор не понял команду!"});
    QCOMPARE(f.ui().StatusBar->panelText(1), QString("Принято: !2"));

    read();
    f.ui().UpDown->stepDown();
    read();
    RecordFilter reads;
    reads.kind = RecordKind::Read;
    QStringList events;
    // Prepending puts the events into the order they happened, as the listing gives the newest
    // first. The port text goes on after a blank, so only its first word is taken. The first read
    // came before any number was given and so has an empty serial; numbers given later do not
    // change events already stored.
    for (const RecordEvent &e : f.session->records().listAll(reads).events)
        events.prepend(e.port.section(' ', 0, 0) + ' ' + e.serial);
    QCOMPARE(events, QStringList({"COM1 ", "COM2 B-0932", "COM1 A-2417"}));

    // The longest number on the longest port name: both ends shown, the whole in the tip.
    f.ui().UpDown->setPosition(100);
    give(QString(32, 'W'));
    const QString note = "Заводской номер: " + QString(32, 'W') + " (COM100)";
    const auto *panel = f.ui().StatusBar->findChild<QLabel *>("panel1");
    // A check of the test itself: if the panel were wide enough for the whole note, nothing would
    // be shortened and the comparisons below would prove nothing.
    QVERIFY(panel->fontMetrics().horizontalAdvance(note) > panel->width()); // no room for it whole
    QVERIFY2(panel->text().startsWith("Заводской номер: W") && panel->text().contains("…") &&
                     panel->text().endsWith("W (COM100)"),
             qPrintable(panel->text()));
    // The shortened text has to fit inside the panel's frame and margins, hence contentsRect() and
    // not the full width.
    QVERIFY(panel->fontMetrics().horizontalAdvance(panel->text()) < panel->contentsRect().width());
    QCOMPARE(panel->toolTip(), note);
    read(); // the reply's own text, and no tip left over
    QCOMPARE(panel->text(), QString("Принято: !2"));
    QVERIFY(panel->toolTip().isEmpty());
}

// Widgets need a full QApplication, which QTEST_MAIN creates; the variant without a GUI used for
// the journal tests would not do here.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
