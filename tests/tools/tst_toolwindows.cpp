// The engineer's tools in the window, end to end: the window's menu over
// the simulated transducer on a pseudo-terminal, headless.
#include "calibration/tform2.h"
#include "device/profile.h"
#include "filesizelimit.h"
#include "linuxonly.h"
#include "main/tform1.h"
#include "platform/inifile.h"
#include "sampleprofile.h"
#include "scripteddialogs.h"
#include "simulator.h"
#include "tools/comparedialog.h"
#include "tools/exchangelogwindow.h"
#include "tools/finddialog.h"
#include "tools/graphwindow.h"
#include "widgets/screencursor.h"
#include "windowsonsimulator.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

struct Bench : WindowsOnSimulator {
    using WindowsOnSimulator::WindowsOnSimulator;

    // Everything the engineer can see in the controls.
    QStringList controls() {
        // The ten values come in a fixed order that openProfileThenWriteAndReadBack() repeats in
        // its expected list; indexes and flags are turned into text, an enabled group into 1.
        // Comparing two such lists shows whether an action touched the form. A control added here
        // needs its value there too.
        return {ui().TipComboBox->currentText(),
                ui().DiapazonComboBox->currentText(),
                ui().Edit1->text(),
                ui().Edit2->text(),
                ui().OutEdit->text(),
                ui().NullEdit->text(),
                QString::number(ui().OnRadioGroup->itemIndex()),
                QString::number(ui().InRadioGroup->itemIndex()),
                QString::number(ui().InRadioGroup->isEnabled()),
                QString::number(ui().TipOut->itemIndex())};
    }
};

// Runs act on the next modal dialog of that class once it is open.
template <class Dialog> void whenOpen(const std::function<void(Dialog &)> &act) {
    // act is copied into the timer's slot, but what a caller captured by reference is not: the
    // caller has to stay in its function until the dialog has come. Nothing but that dialog stops
    // the timer.
    auto *poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start();
}

QString writeFile(const QString &path, const QByteArray &content) {
    // Replaces what the file held. The path comes back even when the file could not be opened, so
    // that calls can be nested in enqueue(); the failure then shows in what the test checks next.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

} // namespace

class TestToolWindows : public QObject {
    Q_OBJECT
private slots:
    void menuBarItems();
    void openProfileThenWriteAndReadBack();
    void badProfileLeavesEveryControl_data();
    void badProfileLeavesEveryControl();
    void saveProfileChecksTheEntries();
    void compareMarksTheDifferingFields();
    void findListsTheTransducerAndABusyPort();
    void exchangeLogHoldsTheRead();
    void exchangeLogSaveThatFails_data();
    void exchangeLogSaveThatFails();
    void calibrationsAreRecorded();
    void fastExchangeItemWritesTheSettingsFile();
    void about();
    void graphPollsAndLeavesGaps();
    void graphStopsWhenThePortIsGone();
    void readBackAfterWrite_data();
    void readBackAfterWrite();
    void toolWindowsKeepTheirPlace();
};

void TestToolWindows::menuBarItems() {
    Bench b;
    QStringList texts;
    // Flattens the bar into one list: a menu by its text, its items below it with two spaces in
    // front, a separator as a dash. The loop counts on a menu under each top-level action, as
    // menu() is null for one without.
    for (QAction *menu : b.ui().MenuBar->actions()) {
        texts << menu->text();
        for (QAction *item : menu->menu()->actions())
            texts << (item->isSeparator() ? "-" : "  " + item->text());
    }
    QCOMPARE(texts, QStringList({"Файл",
                                 "  Открыть профиль…",
                                 "  Сохранить профиль…",
                                 "  Журнал…",
                                 "-",
                                 "  Выход",
                                 "Прибор",
                                 "  Найти прибор…",
                                 "  Заводской номер…",
                                 "  Сравнить с прибором…",
                                 "  Быстрый обмен",
                                 "  Проверять после записи",
                                 "-",
                                 "  Проверка точности…",
                                 "  Эталоны…",
                                 "Вид",
                                 "  Журнал обмена…",
                                 "  График температуры…",
                                 "Справка",
                                 "  О программе…"}));

    // The items that start an exchange are off while one runs, like the buttons.
    QSignalSpy ended(b.form.get(), &TForm1::exchangeEnded);
    // The spy stands before the click, so the end of the exchange cannot be missed. The click
    // starts the exchange and returns while it still runs, which is why the items can be seen
    // switched off before wait() turns the event loop.
    b.ui().ButtonTemp->click();
    QVERIFY(!action(b.form.get(), "ActionFind")->isEnabled());
    QVERIFY(!action(b.form.get(), "ActionCompare")->isEnabled());
    // A profile opened now would be half overwritten by the exchange.
    QVERIFY(!action(b.form.get(), "ActionOpenProfile")->isEnabled());
    QVERIFY(ended.wait(5000));
    QVERIFY(action(b.form.get(), "ActionFind")->isEnabled());
    QVERIFY(action(b.form.get(), "ActionCompare")->isEnabled());
    QVERIFY(action(b.form.get(), "ActionOpenProfile")->isEnabled());

    const QList<QPair<const char *, QKeySequence>> shortcuts{
            {"ActionOpenProfile", QKeySequence("Ctrl+O")},
            {"ActionSaveProfile", QKeySequence("Ctrl+S")},
            {"ActionExchangeLog", QKeySequence("Ctrl+L")},
            {"ActionGraph", QKeySequence("Ctrl+G")},
            {"ActionExit", QKeySequence("Ctrl+Q")},
            {"ActionAbout", QKeySequence("F1")}};
    for (const auto &[name, keys] : shortcuts)
        QCOMPARE(action(b.form.get(), name)->shortcut(), keys);
    // Every item says what it does.
    for (QAction *menu : b.ui().MenuBar->actions()) {
        // An action with no tooltip of its own answers with its text less the ellipsis. A tooltip
        // that starts like that is therefore taken as one nobody wrote. remove() works on a copy,
        // so the item keeps its text.
        for (QAction *item : menu->menu()->actions())
            QVERIFY2(item->isSeparator() || !item->toolTip().startsWith(item->text().remove("…")),
                     qPrintable(item->text()));
    }
}

void TestToolWindows::openProfileThenWriteAndReadBack() {
    Bench b;
    b.dialogs.files.enqueue(writeFile(b.folder() + "/unit.json", kProfile));
    action(b.form.get(), "ActionOpenProfile")->trigger();
    QCOMPARE(b.dialogs.fileDialogs, QStringList{"Открыть профиль|Профиль Вилан-8 (*.json)"});
    QCOMPARE(b.dialogs.messages, QStringList());
    const QStringList shown{"T\u0416\u041A (J)",
                            "-100 +760",
                            "-50.0",
                            "700.0",
                            "110.0",
                            "-1.5",
                            "0",
                            "1",
                            "1",
                            "1"};
    QCOMPARE(b.controls(), shown);
    QCOMPARE(b.sim.received(), QStringList()); // nothing sent until "Записать"

    QVERIFY(b.run([&] { b.ui().ButtonWrite->click(); }));
    // The limits go out with three digits before the point: -50.0 is sent as $L-050.0 and 700.0 as
    // $N700.0. The list is compared whole, so an extra, missing or swapped command fails too.
    QCOMPARE(b.sim.received(), QStringList({"~2\\r\\n", "$9-1.5\\r\\n", "$G1.1\\r\\n", "$717\\r\\n",
                                            "$L-050.0\\r\\n", "$N700.0\\r\\n", "$K1\\r\\n"}));
    // Moves the sensor box off the profile's value, so that the controls match again only if the
    // read brings it back. setCurrentIndex() does not emit the activated signal that a user's
    // choice does, hence the separate activate().
    b.ui().TipComboBox->setCurrentIndex(0);
    activate(b.ui().TipComboBox);
    QVERIFY(b.run([&] { b.ui().ButtonRead->click(); }));
    QCOMPARE(b.controls(), shown);
    QCOMPARE(b.dialogs.messages, QStringList());

    // The folder is remembered for the next time.
    IniFile ini(b.sim.iniPath());
    QVERIFY(ini.load());
    QCOMPARE(ini.value("Profiles", "Folder"), std::optional<QString>(b.folder()));
}

void TestToolWindows::badProfileLeavesEveryControl_data() {
    QTest::addColumn<QString>("path"); // empty: the profile in bad.json
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QString>("key");
    QTest::newRow("not JSON") << "" << QByteArray("{") << "не JSON";
    // The sample's range ends at 760, so 800 lies beyond it. replace() changes nothing when the
    // text is not found: the search texts must match kProfile to the letter, or the row would load
    // a good profile.
    QTest::newRow("a value out of range")
            << "" << QByteArray(kProfile).replace("\"workingMax\": 700", "\"workingMax\": 800")
            << "\"workingMax\"";
    QTest::newRow("a key missing")
            << "" << QByteArray(kProfile).replace("\"output\"", "\"outptu\"") << "\"output\"";
    QTest::newRow("sensor of another range")
            << "" << QByteArray(kProfile).replace("\"rangeCode\": 23", "\"rangeCode\": 40")
            << "\"sensor\"";
    // Read within a limit: no device is read, nothing overlong.
    QTest::newRow("/dev/zero") << "/dev/zero" << QByteArray() << "это устройство, а не файл";
    QTest::newRow("a folder") << "{folder}" << QByteArray() << "это папка, а не файл";
    // Spaces after the closing brace are still valid JSON, so the size alone can be the reason for
    // the refusal: 1048576 spaces on top of the profile exceed the limit by the profile's length.
    QTest::newRow("over 1 MiB") << "" << kProfile + QByteArray(1024 * 1024, ' ')
                                << "файл больше 1 МиБ";
}

void TestToolWindows::badProfileLeavesEveryControl() {
    QFETCH(QString, path);
    QFETCH(QByteArray, profile);
    QFETCH(QString, key);
    Bench b;
    // A value the sample profile does not have, its own being -1.5: had the profile been applied
    // in part before the fault was found, the field would no longer match.
    b.ui().NullEdit->setText("2.5");
    const QStringList before = b.controls();
    if (path.isEmpty())
        path = writeFile(b.folder() + "/bad.json", profile);
    // The bench's folder is not known while the table is filled, so that row carries a mark which
    // is exchanged for the folder here. The other paths do not hold the mark and pass unchanged.
    path.replace("{folder}", b.folder());
    b.dialogs.files.enqueue(path);
    action(b.form.get(), "ActionOpenProfile")->trigger();
    QCOMPARE(b.dialogs.messages.size(), 1);
    QVERIFY2(b.dialogs.messages.first().contains(QFileInfo(path).fileName()),
             qPrintable(b.dialogs.messages.first()));
    QVERIFY2(b.dialogs.messages.first().contains(key), qPrintable(b.dialogs.messages.first()));
    QCOMPARE(b.controls(), before);
}

void TestToolWindows::saveProfileChecksTheEntries() {
    Bench b;
    b.ui().NullEdit->setText("1,5"); // a comma where the system takes a point
    action(b.form.get(), "ActionSaveProfile")->trigger();
    QCOMPARE(b.dialogs.messages,
             QStringList{"Неверно введено значение Коррекции\nтемпературы хол. концов!"});
    QCOMPARE(b.dialogs.fileDialogs, QStringList()); // refused before any file is asked for

    b.dialogs.messages.clear();
    b.ui().NullEdit->setText("1.5");
    const QString path = b.folder() + "/saved.json";
    // An older file is put there so that the save has to replace it whole; words left over from it
    // would make the text unreadable to fromJson() below.
    writeFile(path, "an older profile");
    b.dialogs.files.enqueue(path);
    action(b.form.get(), "ActionSaveProfile")->trigger();
    QCOMPARE(b.dialogs.messages, QStringList());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Profile::Loaded saved = Profile::fromJson(file.readAll());
    QVERIFY2(saved.configuration, qPrintable(saved.error));
    QCOMPARE(saved.configuration->coldJunctionCorrection, 1.5);
    QCOMPARE(saved.configuration->rangeCode, 0);
}

void TestToolWindows::compareMarksTheDifferingFields() {
    Bench b;
    // The simulator holds its factory values; the window differs in two.
    b.ui().NullEdit->setText("0");
    // The correction and the output value are set equal to the transducer's, so they must not be
    // marked; the maximum (1000 against 1350.0) and the output type (button 2 against 0) must.
    b.ui().OutEdit->setText("100");
    b.ui().Edit2->setText("1000");
    b.ui().OnRadioGroup->button(0)->click();
    b.ui().TipOut->button(2)->click();
    const QStringList before = b.controls();
    QStringList differing;
    QStringList cramped;
    whenOpen<CompareDialog>([&differing, &cramped](CompareDialog &dialog) {
        QTableWidget *table = dialog.table();
        for (int r = 0; r < table->rowCount(); ++r) {
            if (table->item(r, 0)->text().startsWith("≠"))
                differing << table->item(r, 0)->text();
            // Every value fits its column with room to spare.
            for (int c = 0; c < table->columnCount(); ++c) {
                const QTableWidgetItem *item = table->item(r, c);
                // The text's width in the item's own font, to which 12 pixels of margin are added:
                // a text 90 wide needs a column of at least 102.
                const int needed = QFontMetrics(item->font()).horizontalAdvance(item->text());
                if (needed + 12 > table->columnWidth(c))
                    cramped << item->text();
            }
        }
        dialog.reject();
    });
    QVERIFY(b.run([&] { action(b.form.get(), "ActionCompare")->trigger(); }));
    // The dialog may open after run() has returned, so its coming is waited for. The slot fills
    // both lists in one go, so cramped is complete too once differing is seen to hold something.
    QTRY_VERIFY_WITH_TIMEOUT(!differing.isEmpty(), 5000);
    QCOMPARE(differing, QStringList({"≠ Рабочий диапазон (град С), max", "≠ Тип выхода"}));
    QCOMPARE(cramped, QStringList());
    QCOMPARE(b.controls(), before);
    QCOMPARE(b.sim.received().size(), 7);

    // Taking the transducer's values puts them into the controls.
    whenOpen<CompareDialog>([](CompareDialog &dialog) {
        dialog.findChild<QPushButton *>("TakeTransducerValues")->click();
    });
    QVERIFY(b.run([&] { action(b.form.get(), "ActionCompare")->trigger(); }));
    QTRY_COMPARE_WITH_TIMEOUT(b.ui().Edit2->text(), QString("1350.0"), 5000);
    QCOMPARE(b.ui().TipOut->itemIndex(), 0);
    QVERIFY(b.session->configurationKnown());
}

void TestToolWindows::findListsTheTransducerAndABusyPort() {
    Bench b;
    Simulator other;
    QSerialPort busy(other.device()); // another program has it open
    QVERIFY(busy.open(QIODevice::ReadWrite));
    // The search needs a COM2 to try. Its device is held by the port opened above, which Qt takes
    // for exclusive use, so the entry must come up as one that does not open.
    IniFile(b.sim.iniPath()).writeString("Ports", "COM2", other.device());
    // Starts from port 2 in the control and in the session, so that the choice of COM1 is a real
    // change and the position 1 checked below can be put down to it.
    b.ui().UpDown->setPosition(2);
    b.session->selectPort(2);
    QStringList listed;
    whenOpen<FindDialog>([&listed](FindDialog &dialog) {
        // Waiting here turns the event loop inside the dialog's own; the poller has stopped itself
        // before calling act, so this code is not entered again.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.searching(), 10000);
        for (int r = 0; r < dialog.list()->count(); ++r)
            listed << dialog.list()->item(r)->text();
        dialog.list()->setCurrentRow(0);
        dialog.findChild<QPushButton *>("Choose")->click();
    });
    action(b.form.get(), "ActionFind")->trigger();
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed[0], "COM1 — " + b.sim.device() + " — TXA (K) -200 +1350");
    QVERIFY2(listed[1].startsWith("COM2 — " + other.device() + " — не открывается:"),
             qPrintable(listed[1]));
    QCOMPARE(b.dialogs.messages, QStringList());

    // Chosen: the number control and the Port key, as a change of port does.
    QCOMPARE(b.ui().UpDown->position(), 1);
    IniFile ini(b.sim.iniPath());
    QVERIFY(ini.load());
    QCOMPARE(ini.value("ComPort", "Port"), std::optional<QString>("COM1"));
}

void TestToolWindows::exchangeLogHoldsTheRead() {
    Bench b;
    action(b.form.get(), "ActionExchangeLog")->trigger();
    ExchangeLogWindow *window = b.form->findChild<ExchangeLogWindow *>();
    QVERIFY(window && window->isVisible());
    QVERIFY(b.run([&] { b.ui().ButtonRead->click(); }));
    const QStringList lines = b.session->exchangeLog().lines();
    QCOMPARE(lines.size(), 14);
    const QStringList commands{"$8", "#8", "#9", "~C", "$H", "$M", "#K"};
    for (int i = 0; i < commands.size(); ++i) {
        QVERIFY2(lines[2 * i].endsWith(" COM1 TX \"" + commands[i] + "\\r\\n\""),
                 qPrintable(lines[2 * i]));
        QVERIFY2(lines[2 * i + 1].contains(" COM1 RX \"!"), qPrintable(lines[2 * i + 1]));
    }
    QCOMPARE(window->text()->toPlainText(), lines.join('\n'));

    // A failure is in the log too; "Очистить" empties both.
    b.dialogs.files.enqueue(b.folder() + "/exchange.log");
    window->save();
    QFile saved(b.folder() + "/exchange.log");
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()).trimmed(), lines.join('\n'));
    window->findChild<QPushButton *>("Clear")->click();
    QVERIFY(b.session->exchangeLog().lines().isEmpty());
    QVERIFY(window->text()->toPlainText().isEmpty());
    window->findChild<QPushButton *>("Close")->click();
    QVERIFY(!window->isVisible());
}

void TestToolWindows::exchangeLogSaveThatFails_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a full disk") << "full";
    QTest::newRow("a pipe") << "pipe";
}

// "Сохранить" says when the log did not reach the file, and leaves what was
// there.
void TestToolWindows::exchangeLogSaveThatFails() {
    QFETCH(QString, kind);
    VILAN8_LINUX_ONLY("a file size limit for a full disk, and a named pipe");
    Bench b;
    QVERIFY(b.run([&] { b.ui().ButtonRead->click(); }));
    action(b.form.get(), "ActionExchangeLog")->trigger();
    ExchangeLogWindow *window = b.form->findChild<ExchangeLogWindow *>();
    const QString path = b.folder() + "/exchange.log";
#ifdef Q_OS_UNIX
    // Outside Unix the preprocessor takes away the condition together with its else, and
    // writeFile() stands alone. On Unix a row gets either the pipe or the older log at the same
    // path.
    if (kind == "pipe")
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    else
#endif
        writeFile(path, "an older log\n");
    b.dialogs.files.enqueue(path);
    if (kind == "full") {
        // The limit's object lives in this block alone, so the file is read back after it is gone.
        // The old log's 13 bytes fit under 16 and the new log does not, which makes the write fail
        // partway.
        const FileSizeLimit full(16);
        QVERIFY(full.ok());
        window->save();
    } else {
        // Nobody reads from the pipe, so opening it for writing in the ordinary way would block
        // for good; the save has to come back with a message instead.
        window->save();
    }
    QCOMPARE(b.dialogs.messages.size(), 1);
    QVERIFY2(b.dialogs.messages.first().startsWith("Не удалось сохранить журнал " + path + ": "),
             qPrintable(b.dialogs.messages.first()));
    if (kind == "full") {
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("an older log\n"));
    } else {
        // What stands at the path must still not be a regular file: a save that writes a new file
        // and renames it over the path would have put one there.
        QVERIFY(!QFileInfo(path).isFile());
    }
}

void TestToolWindows::calibrationsAreRecorded() {
    Bench b;
    QVERIFY(b.run([&] { b.ui().ButtonRead->click(); }));
    b.form2->show();
    // The two readings are taken in the order queued and must appear in the event as the texts
    // typed, "0.5" and "8", not as numbers formatted anew.
    b.dialogs.answers.enqueue("0.5");
    b.dialogs.answers.enqueue("8");
    QVERIFY(b.run([&] { b.ui2().Button4->click(); }));
    // As the journal keeps it, newest first.
    const QList<RecordEvent> events = b.session->records().listAll(RecordFilter()).events;
    QCOMPARE(events.size(), 2); // and the read
    const RecordEvent &output = events.first();
    QCOMPARE(output.kind, RecordKind::CalibrateOutput);
    QCOMPARE(output.result, RecordResult::Ok);
    QCOMPARE(output.port, "COM1 (" + b.sim.device() + ")");
    QCOMPARE(output.details.value("readings").toArray(), QJsonArray({"0.5", "8"}));
    QCOMPARE(output.details.value("coefficient").toString(), QString("4.09600E+03"));
    // The -1 is what toInt() gives for a missing or non-numeric value, so a real offset of 0 can
    // be told from none.
    QCOMPARE(output.details.value("offset").toInt(-1), 0);
    b.form2->close();

    // A record that cannot be written: said before the result, the reset
    // done all the same.
    b.session->records().open(b.sim.iniPath() + "/no-folder.INI");
    b.dialogs.messages.clear();
    QVERIFY(b.run([&] { b.ui().ButtonZ->click(); }));
    QCOMPARE(b.dialogs.messages.size(), 2);
    QVERIFY2(b.dialogs.messages[0].contains("vilan8-records.sqlite"),
             qPrintable(b.dialogs.messages[0]));
    QCOMPARE(b.dialogs.messages[1], QString("Калибровка завершена успешно!"));
    // Skips the seven commands of the read and the five of the output calibration; what is left
    // are the reset's two.
    QCOMPARE(b.sim.received().mid(7 + 5), QStringList({"$F\\r\\n", "$0\\r\\n"}));
}

void TestToolWindows::fastExchangeItemWritesTheSettingsFile() {
    Bench b;
    QVERIFY(!action(b.form.get(), "ActionFastExchange")->isChecked());
    action(b.form.get(), "ActionFastExchange")->trigger();
    QVERIFY(action(b.form.get(), "ActionFastExchange")->isChecked());
    QFile file(b.sim.iniPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.startsWith("[ComPort]\nPort=COM1\n[Ports]\nCOM1="),
             text.constData()); // the rest kept
    QVERIFY2(text.endsWith("[Exchange]\nFast=1\n"), text.constData());
    QVERIFY(b.run([&] { b.ui().ButtonTemp->click(); }, 3000));
    QCOMPARE(b.session->engine().pacing(), Pacing::Fast);
}

void TestToolWindows::about() {
    Bench b;
    action(b.form.get(), "ActionAbout")->trigger();
    QCOMPARE(b.dialogs.messages.size(), 1);
    const QString text = b.dialogs.messages.first();
    for (const QString &part :
         {QString("Конфигуратор Вилан-8"), QString("Версия 1."), b.sim.shownPort(),
          QString("9600 бод, 8 бит данных, без контроля чётности, 1 стоповый бит"),
          QDir::toNativeSeparators(b.sim.iniPath())})
        QVERIFY2(text.contains(part), qPrintable(text));
}

void TestToolWindows::graphPollsAndLeavesGaps() {
    // The simulator keeps silent at the second #0, so the sample with index 1 is the one that must
    // fail, with good ones on both sides. The temperatures are given so that labels and CSV rows
    // can be compared with exact texts.
    Bench b({"--no-reply", "#0@2", "--temp", "23.5", "--cj-temp", "21.25"});
    action(b.form.get(), "ActionGraph")->trigger();
    GraphWindow *graph = b.form->findChild<GraphWindow *>();
    QVERIFY(graph && graph->isVisible());
    graph->setIntervalSeconds(1);
    graph->findChild<QPushButton *>("Start")->click();

    // One exchange at a time on the line: the window's own are off, and the
    // graph stays with its transducer.
    QVERIFY(!b.ui().ButtonRead->isEnabled());
    QVERIFY(!b.ui().UpDown->isEnabled());
    const QString port = "COM1 (" + b.sim.device() + ")";
    QVERIFY2(graph->windowTitle().endsWith(port), qPrintable(graph->windowTitle()));
    QVERIFY(!b.ui().ButtonTemp->isEnabled());
    QVERIFY(!action(b.form.get(), "ActionCompare")->isEnabled());
    // Four samples take in the failed second one and two after it, enough for a line on both sides
    // of the gap. The silent poll also uses up its own waiting time, hence the long limit.
    QTRY_VERIFY_WITH_TIMEOUT(graph->monitor().history().size() >= 4, 15000);
    QVERIFY(!b.ui().ButtonTemp->isEnabled()); // between polls too

    graph->findChild<QPushButton *>("Stop")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!b.session->engine().running(), 5000);
    QVERIFY(b.ui().ButtonRead->isEnabled());
    QVERIFY(b.ui().ButtonTemp->isEnabled());
    QVERIFY(b.ui().UpDown->isEnabled());
    QVERIFY(action(b.form.get(), "ActionCompare")->isEnabled());
    QCOMPARE(b.dialogs.messages, QStringList()); // the silent poll is said under the chart

    const QList<TemperatureSample> history = graph->monitor().history();
    QVERIFY(history[0].ok);
    QVERIFY(!history[1].ok);
    QCOMPARE(history[1].reason, QString("Нет связи с прибором!"));
    QVERIFY(history[2].ok);
    // Two stretches a line: the gap between them.
    QCOMPARE(graph->temperatureSegments().size(), 2);
    QCOMPARE(graph->coldJunctionSegments().size(), 2);
    // A failed sample ends the stretch: sample 0 makes the first, one point long, and samples 2, 3
    // and later make the second.
    QCOMPARE(graph->temperatureSegments()[0]->count(), 1);
    // Counts the points drawn in the stretches. With samples 0, 2 and 3 good that is 3, and the
    // CSV must have as many lines under its header: failed polls are not written to it.
    int plotted = 0;
    for (QLineSeries *s : graph->temperatureSegments())
        plotted += s->count();
    QCOMPARE(b.ui().LabelTemp->text(), QString("Температура (град. С): 23.5"));
    QCOMPARE(b.ui().LabelXSP->text(), QString("Температура ХСП(град. С): 21.25"));

    const QString csv = b.folder() + "/graph.csv";
    QVERIFY(graph->saveCsv(csv));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Lines end in CR LF, and the empty piece after the last one is skipped. The cells can be
    // split at commas below because none of the expected values, the port's text included, holds
    // one.
    const QStringList lines = QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), QString("Время,Температура,Температура ХСП,Порт"));
    QCOMPARE(lines.size() - 1, plotted);
    for (const QString &line : lines.mid(1)) {
        const QStringList cells = line.split(',');
        QVERIFY(QDateTime::fromString(cells[0], Qt::ISODateWithMs).isValid());
        QCOMPARE(cells.mid(1), QStringList({"23.5", "21.25", port}));
    }
    QVERIFY(graph->savePng(b.folder() + "/graph.png"));
    QVERIFY(QImage(b.folder() + "/graph.png").width() > 100);
}

void TestToolWindows::graphStopsWhenThePortIsGone() {
    Bench b;
    action(b.form.get(), "ActionGraph")->trigger();
    GraphWindow *graph = b.form->findChild<GraphWindow *>();
    graph->findChild<QPushButton *>("Start")->click();
    // Waits for a sample before the simulator is killed, so that the port is lost in the middle of
    // polling and not before it began.
    QTRY_VERIFY_WITH_TIMEOUT(!graph->monitor().history().isEmpty(), 5000);
    b.sim.kill();
    QTRY_VERIFY_WITH_TIMEOUT(!graph->monitor().running(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!b.session->engine().running(), 5000);
    QCOMPARE(b.dialogs.messages.size(), 1);
    QVERIFY2(graph->statusText().contains(b.dialogs.messages.first()),
             qPrintable(graph->statusText()));
    QVERIFY(b.ui().ButtonRead->isEnabled());
    graph->close();
}

void TestToolWindows::readBackAfterWrite_data() {
    QTest::addColumn<QStringList>("simOptions");
    QTest::addColumn<QStringList>("differing");
    QTest::newRow("the same") << QStringList() << QStringList();
    // The simulator is told to forget $N, the command that carries the upper limit, so the
    // transducer keeps its 1350.0 although the window sent 1000.
    QTest::newRow("a write lost") << QStringList({"--forget", "$N"})
                                  << QStringList({"≠ Рабочий диапазон (град С), max"});
}

void TestToolWindows::readBackAfterWrite() {
    QFETCH(QStringList, simOptions);
    QFETCH(QStringList, differing);
    Bench b(simOptions);
    QAction *verify = action(b.form.get(), "ActionVerifyAfterWrite");
    QVERIFY(!verify->isChecked()); // off unless asked for
    verify->trigger();
    QCOMPARE(IniFile(b.sim.iniPath()).readString("Device", "VerifyAfterWrite"), QString("1"));
    b.ui().NullEdit->setText("0");
    b.ui().OutEdit->setText("100");
    b.ui().Edit2->setText("1000");
    const QStringList before = b.controls();

    QStringList shown;
    bool opened = false;
    // Only when a dialog is due: a waiting poller would outlive this row.
    if (!differing.isEmpty()) {
        whenOpen<CompareDialog>([&](CompareDialog &dialog) {
            // A flag apart from the list: a dialog that opened with no row marked would leave
            // shown empty and still has to be told from no dialog at all.
            opened = true;
            for (int r = 0; r < dialog.table()->rowCount(); ++r) {
                if (dialog.table()->item(r, 0)->text().startsWith("≠"))
                    shown << dialog.table()->item(r, 0)->text();
            }
            dialog.reject();
        });
    }
    QSignalSpy ended(b.form.get(), &TForm1::exchangeEnded);
    b.ui().ButtonWrite->click();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 20000); // the write, then the read
    // Asks for the last command with value(), which gives an empty text for index -1, so an empty
    // list does not end the run. #K is the last command of a read, so its arrival proves that the
    // read-back went through to its end.
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.received().value(b.sim.received().size() - 1),
                              QString("#K\\r\\n"), 5000);
    QCOMPARE(b.controls(), before); // the read-back changes no control
    if (differing.isEmpty()) {
        // Said once the read-back is compared, which a slow build may do a
        // moment after the exchange's end is seen here.
        QTRY_COMPARE_WITH_TIMEOUT(b.ui().StatusBar->panelText(1),
                                  QString("Проверка: конфигурация прибора совпадает с записанной"),
                                  5000);
        QTest::qWait(100);
        QVERIFY(!QApplication::activeModalWidget());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(opened, 5000);
        QCOMPARE(shown, differing);
    }
}

void TestToolWindows::toolWindowsKeepTheirPlace() {
    Bench b;
    QAction *log = action(b.form.get(), "ActionExchangeLog");
    // Compares the centres by the sum of the two distances: 15 across and 20 down make 35 and
    // pass, 25 and 20 make 45 and fail.
    auto nearTheMainWindow = [&b](QWidget *window) {
        return (window->frameGeometry().center() - b.form->frameGeometry().center())
                       .manhattanLength() < 40;
    };
    log->trigger();
    ExchangeLogWindow *window = b.form->findChild<ExchangeLogWindow *>();
    QVERIFY(nearTheMainWindow(window));       // the first time over the main window
    QCOMPARE(window->font(), b.form->font()); // the form's font
    const QRect left(30, 40, 640, 380);
    window->setGeometry(left);
    window->close();
    QCOMPARE(IniFile(b.sim.iniPath()).readString("Windows", "ExchangeLog"),
             QString("30,40,640,380"));
    // The closed window is deleted a little later. Opening a new one before that could let
    // findChild() return the old one, so its end is waited for.
    QTRY_VERIFY(!b.form->findChild<ExchangeLogWindow *>());

    log->trigger();
    window = b.form->findChild<ExchangeLogWindow *>();
    QCOMPARE(window->geometry(), left);
    window->close();
    QTRY_VERIFY(!b.form->findChild<ExchangeLogWindow *>());

    // A place on no screen present now is not used.
    IniFile(b.sim.iniPath()).writeString("Windows", "ExchangeLog", "-9000,-9000,640,380");
    log->trigger();
    window = b.form->findChild<ExchangeLogWindow *>();
    QVERIFY(nearTheMainWindow(window));
    window->close();
}

QTEST_MAIN(TestToolWindows)
#include "tst_toolwindows.moc"
