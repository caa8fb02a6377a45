// The journal's window: its listing, filters, export and details, the
// serial number the events carry, and the status of events waiting for the
// server; headless.
#include "fakeserialport.h"
#include "journal/recordsmodel.h"
#include "tools/journalwindow.h"
#include "windowsonsimulator.h"

#include "simulator.h"
#include "widgets/dialogs.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Looks through the form's whole tree by object name and gives null when no action matches. The
// callers use the result at once, so an action renamed in the form ends the run in a crash here,
// not in a failed comparison.
QAction *action(QWidget *form, const char *name) {
    return form->findChild<QAction *>(QLatin1String(name));
}

// A window session with a journal of its own, no transducer.
struct Bench {
    Bench() {
        session.setSettingsFileOverride(dir.filePath("bench.INI"));
        session.load();
    }
    // Event "eN" at ten o'clock local time of March N, 2026.
    void add(int n, const QString &serial, const QString &kind, int hour = 10) {
        RecordEvent e = session.newEvent(kind);
        const QDateTime local(QDate(2026, 3, n), QTime(hour, 0));
        // Keeps the clock reading and fixes the offset the zone has on that very date, so that ten
        // o'clock stays ten o'clock on either side of a change to summer time. The filter rows
        // count on local days and hours.
        e.time = local.toOffsetFromUtc(local.offsetFromUtc());
        e.serial = serial;
        e.result = RecordResult::Ok;
        // The day times a hundred plus the hour: March 2 at 12 gives 212 and March 3 at 9 gives
        // 309. The name has no space in it, which lets listed() join the names with one.
        e.message = QStringLiteral("e%1").arg(n * 100 + hour);
        QVERIFY(session.records().record(e));
    }

    // Members are destroyed in reverse order, so the session is gone before the folder holding its
    // journal is deleted. Keep dir first and session last.
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    Session session{Session::Role::Window, new FakeSerialPort};
};

// The messages of the rows, once the page asked for is in.
QString listed(JournalWindow &window) {
    // Turns the event loop for up to five seconds until the model's page has arrived. After a
    // timeout the text returned matches no expected listing, so the comparison fails and shows the
    // cause.
    if (!QTest::qWaitFor([&] { return !window.model().loading(); }, 5000))
        return "still loading";
    QStringList rows;
    for (int r = 0; r < window.model().rowCount(); ++r)
        rows << window.model().eventAt(r).message;
    return rows.join(' ');
}

void setFilter(JournalWindow &window, const QString &serial, const QString &kind,
               const QString &since, const QString &until) {
    window.findChild<QLineEdit *>("Serial")->setText(serial);
    auto *kinds = window.findChild<QComboBox *>("Kind");
    // Index 0 stands for no kind at all. findText() gives -1 for a kind the box does not list,
    // which leaves the box with nothing selected, so the kinds in the test's table must be spelt
    // as the box spells them.
    kinds->setCurrentIndex(kind.isEmpty() ? 0 : kinds->findText(kind));
    window.findChild<QLineEdit *>("Since")->setText(since);
    window.findChild<QLineEdit *>("Until")->setText(until);
}

} // namespace

class TestJournalWindow : public QObject {
    Q_OBJECT
private slots:
    void menuListsTheSessionsEvents();
    void filters_data();
    void filters();
    void exportWritesEveryMatchingEvent();
    void waitingEventsShownBesideTheMenus();
    void openFolderSaysWhenItCannot();
    void noEventLostWhateverTheDialogShows();
    void brokenJournalShownInRed();
    void eventsFromTheWaitingFileMarked();
};

// Against the simulated transducer: newest first, the serial number typed
// in the menu on the next events, and a write's configurations side by side.
void TestJournalWindow::menuListsTheSessionsEvents() {
    WindowsOnSimulator b;
    // The read goes first, while no serial number is known: its event must keep an empty one, and
    // the write made after the number was typed must carry 4321. With the steps swapped, a number
    // put on past events would go unnoticed.
    QVERIFY(b.run(b.ui().ButtonRead));
    // An answer has to be queued before the menu item is triggered, since the dialog takes it
    // while trigger() runs. The spaces round the number check that it is trimmed.
    b.dialogs.answers.enqueue(" 4321 ");
    action(b.form.get(), "ActionSerialNumber")->trigger();
    QCOMPARE(b.session->serialNumber(), QString("4321"));
    QCOMPARE(b.dialogs.inputs.last(),
             QString("Заводской номер|Заводской номер прибора на порту COM1 (пусто - не "
                     "известен):|"));
    b.dialogs.answers.enqueue(QString(33, 'x'));
    action(b.form.get(), "ActionSerialNumber")->trigger();
    QCOMPARE(b.dialogs.messages, QStringList{"Заводской номер длиннее 32 символов: не принят."});
    QCOMPARE(b.session->serialNumber(), QString("4321"));

    action(b.form.get(), "ActionJournal")->trigger();
    auto *window = b.form->findChild<JournalWindow *>();
    QVERIFY(window && window->isVisible());
    QTRY_COMPARE(window->model().rowCount(), 1);
    // The window follows the new event.
    const QString maxBefore = b.ui().Edit2->text();
    // Typed as 1000 and expected below as 1000.0: the table of configurations shows the value in
    // its own format, not the text of the field. The old text was taken just above, before it is
    // overwritten here, to serve as the expected value before the write.
    b.ui().Edit2->setText("1000");
    QVERIFY(b.run(b.ui().ButtonWrite));
    QTRY_COMPARE(window->model().rowCount(), 2);
    const RecordsModel &model = window->model();
    QCOMPARE(model.eventAt(0).kind, RecordKind::Write);
    QCOMPARE(model.data(model.index(0, RecordsModel::Serial)).toString(), QString("4321"));
    QCOMPARE(model.eventAt(1).kind, RecordKind::Read);
    QVERIFY(model.eventAt(1).serial.isEmpty());

    window->table()->selectRow(0);
    QVERIFY(window->findChild<QPlainTextEdit *>("Details")->toPlainText().contains(
            "Заводской номер: 4321"));
    auto *configurations = window->findChild<QTableWidget *>("Configurations");
    QStringList differing;
    // Column 0 is the field's name, marked when the two sides differ, column 1 the value before
    // the write and column 2 the value after it. One row of the nine may be marked: the maximum,
    // the one field the test changed.
    for (int r = 0; r < configurations->rowCount(); ++r) {
        if (configurations->item(r, 0)->text().startsWith("≠ "))
            differing << configurations->item(r, 0)->text() + "|" +
                                 configurations->item(r, 1)->text() + "|" +
                                 configurations->item(r, 2)->text();
    }
    QCOMPARE(differing, QStringList{"≠ Рабочий диапазон (град С), max|" + maxBefore + "|1000.0"});
    QCOMPARE(configurations->rowCount(), 9);
}

void TestJournalWindow::filters_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("until");
    QTest::addColumn<QString>("rows");    // of every event when refused
    QTest::addColumn<QString>("message"); // the refusal's start
    // The six events filters() adds, newest first. The rows with a bad date expect this full list
    // although their serial number, and in one case their kind, would narrow it: a refused filter
    // is dropped whole.
    const QString all = "e510 e410 e309 e212 e210 e110";
    QTest::newRow("none") << ""
                          << ""
                          << ""
                          << "" << all << "";
    QTest::newRow("serial") << "100"
                            << ""
                            << ""
                            << ""
                            << "e510 e210 e110"
                            << "";
    QTest::newRow("kind") << ""
                          << "read"
                          << ""
                          << ""
                          << "e309 e110"
                          << "";
    QTest::newRow("serial and kind") << "200"
                                     << "read"
                                     << ""
                                     << ""
                                     << "e309"
                                     << "";
    // Both ends name the same day and both of its events, at 10 and at 12, are listed: a bare date
    // as the end takes in the whole day, not just its first moment.
    QTest::newRow("one day") << ""
                             << ""
                             << "2026-03-02"
                             << "2026-03-02"
                             << "e212 e210"
                             << "";
    QTest::newRow("from a time") << ""
                                 << ""
                                 << "2026-03-02T11:00"
                                 << ""
                                 << "e510 e410 e309 e212"
                                 << "";
    QTest::newRow("bad since") << "100"
                               << "read"
                               << "2026-02-30"
                               << "" << all << "Дата «с» не читается: «2026-02-30»";
    QTest::newRow("bad until") << "100"
                               << ""
                               << ""
                               << "вчера" << all << "Дата «по» не читается: «вчера»";
}

void TestJournalWindow::filters() {
    QFETCH(QString, serial);
    QFETCH(QString, kind);
    QFETCH(QString, since);
    QFETCH(QString, until);
    QFETCH(QString, rows);
    QFETCH(QString, message);
    Bench b;
    b.add(1, "100", RecordKind::Read);
    b.add(2, "100", RecordKind::Write);
    b.add(2, "200", RecordKind::CalibrateInput, 12);
    b.add(3, "200", RecordKind::Read, 9);
    b.add(4, "", RecordKind::Reset);
    b.add(5, "100", RecordKind::Check);
    JournalWindow window(b.session);
    // Checked before a filter is set, for two reasons: it proves that the six events are there,
    // and it waits until the first page is in, so that a late page is not mistaken for the
    // filtered one.
    QCOMPARE(listed(window), QString("e510 e410 e309 e212 e210 e110"));

    setFilter(window, serial, kind, since, until);
    QCOMPARE(window.applyFilter(), message.isEmpty());
    QCOMPARE(listed(window), rows);
    if (message.isEmpty()) {
        QVERIFY(b.dialogs.messages.isEmpty());
    } else {
        QCOMPARE(b.dialogs.messages.size(), 1);
        QVERIFY2(b.dialogs.messages.first().startsWith(message),
                 qPrintable(b.dialogs.messages.first()));
        QVERIFY(window.model().filter().serial.isEmpty()); // nothing of it applied
    }
}

// More than a page: the view holds what was scrolled to, the file every
// event the filter lets through.
void TestJournalWindow::exportWritesEveryMatchingEvent() {
    Bench b;
    // Of the 130 events the 26 with n divisible by five (0, 5 and so on to 125) are writes and 104
    // are reads. The added n seconds keep the times rising with n however fast the loop runs, so
    // the newest read is 129 and the oldest 1, as 0 is a write.
    for (int n = 0; n < 130; ++n) {
        RecordEvent e = b.session.newEvent(n % 5 == 0 ? RecordKind::Write : RecordKind::Read);
        e.time = e.time.addSecs(n);
        e.details = {{"n", n}};
        e.result = RecordResult::Ok;
        QVERIFY(b.session.records().record(e));
    }
    JournalWindow window(b.session);
    window.show();
    QTRY_COMPARE(window.model().rowCount(), RecordsModel::DefaultPageSize);
    QTest::qWait(200);
    QCOMPARE(window.model().rowCount(), RecordsModel::DefaultPageSize); // nothing fetched unasked

    setFilter(window, "", "read", "", "");
    QVERIFY(window.applyFilter());
    const QString path = b.dir.filePath("journal.csv");
    b.dialogs.files.enqueue(path);
    window.exportCsv();
    QVERIFY2(b.dialogs.messages.isEmpty(), qPrintable(b.dialogs.messages.join('\n')));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The header, the 104 reads and the empty piece split() leaves after the last line end.
    QCOMPARE(lines.size(), 1 + 104 + 1);
    QCOMPARE(lines.first(), csvLine(RecordEvent::columns()).chopped(1));
    QVERIFY(lines.at(1).contains(",read,,,\"{\"\"n\"\":129}\",ok,"));
    QVERIFY(lines.at(104).contains(",read,,,\"{\"\"n\"\":1}\",ok,"));
}

// A server configured but away: the event waits, said right of the menus
// with the reason in its tooltip, and in the journal, which lists this
// bench's events alone.
void TestJournalWindow::waitingEventsShownBesideTheMenus() {
    WindowsOnSimulator b;
    const int menuHeight = b.ui().MenuBar->height();
    auto *label = b.ui().MenuBar->findChild<QLabel *>("PendingLabel");
    QVERIFY(label && !label->isVisible());
    // Nobody listens on port 1.
    b.session->records().open(b.sim.iniPath(), "postgresql://bench@127.0.0.1:1/vilan8");
    QVERIFY(b.run(b.ui().ButtonRead));
    QTRY_VERIFY(label->isVisible());
    QCOMPARE(label->text(), QString("Журнал: 1 запись ждёт отправки"));
    QTRY_VERIFY(!label->toolTip().isEmpty());
    QCOMPARE(b.ui().MenuBar->height(), menuHeight);

    action(b.form.get(), "ActionJournal")->trigger();
    auto *window = b.form->findChild<JournalWindow *>();
    QCOMPARE(listed(*window).count(' '), 0); // the read
    QVERIFY(window->findChild<QLabel *>("Problem")->text().endsWith(
            "; показаны события только этого компьютера"));
    QCOMPARE(window->findChild<QLabel *>("Pending")->text(),
             QString("Журнал: 1 запись ждёт отправки"));

    b.session->records().open(b.sim.iniPath()); // no server: nothing waits
    QVERIFY(!label->isVisible());
    QVERIFY(!window->findChild<QLabel *>("Pending")->isVisible());
}

void TestJournalWindow::openFolderSaysWhenItCannot() {
    Bench b;
    // The journal's folder is a file.
    QFile blocker(b.dir.filePath("file"));
    // A plain file stands where the folder should be, so the settings path below it cannot exist
    // on disk, whatever rights the test runs with.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Session session(Session::Role::Window, new FakeSerialPort);
    session.setSettingsFileOverride(blocker.fileName() + "/bench.INI");
    session.load();
    JournalWindow window(session);
    // Loading the session and opening the window may already have complained of the journal; that
    // is dropped, so that the comparison sees the click's message alone.
    b.dialogs.messages.clear();
    window.findChild<QPushButton *>("OpenFolder")->click();
    QCOMPARE(b.dialogs.messages, QStringList{"Не удалось открыть папку " + blocker.fileName()});
}

// The window's journal open, the real export dialog shown in the journal's
// own folder and cancelled, a command line reading into the same journal
// from another process, a read recorded in the window, the window killed:
// the window's event is in the file, and the chain intact.
void TestJournalWindow::noEventLostWhateverTheDialogShows() {
    QTemporaryDir dir;
    Simulator sim;
    QVERIFY(sim.ok());
    QFile ini(dir.filePath("bench.INI"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
#ifdef Q_OS_WIN
    const QString port = sim.device(); // COMn is the port itself
#else
    const QString port = QStringLiteral("COM7");
    ini.write("[Ports]\nCOM7=" + sim.device().toUtf8() + "\n");
#endif
    ini.close();

    QProcess window;
    // The child is driven over its standard streams: it prints "shown" when ready, waits for "go",
    // records a read and prints the event's identifier. The read by the command line must fall
    // between the two, while the window still has the journal open.
    window.start(VILAN8_WINDOW_CHILD, {ini.fileName()});
    QVERIFY(QTest::qWaitFor([&] { return window.canReadLine(); }, 30000));
    QCOMPARE(window.readLine().trimmed(), QByteArray("shown"));

    QProcess cli;
    cli.start(VILAN8_CLI_PATH, {"--settings", ini.fileName(), "--port", port, "read"});
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);

    window.write("go\n");
    QVERIFY(QTest::qWaitFor([&] { return window.canReadLine(); }, 30000));
    const QByteArray id = window.readLine().trimmed();
    QCOMPARE(id.size(), 36);
    window.kill(); // SIGKILL: nothing of the window's is closed in order
    QVERIFY(window.waitForFinished(10000));

    QProcess list;
    list.start(VILAN8_CLI_PATH, {"--settings", ini.fileName(), "records", "--json"});
    QVERIFY(list.waitForFinished(30000));
    const QByteArray json = list.readAllStandardOutput();
    QCOMPARE(list.exitCode(), 0);
    QVERIFY2(json.contains(id), json);
    QCOMPARE(json.count("\"kind\":\"read\""), 2);
    QProcess verify;
    verify.start(VILAN8_CLI_PATH, {"--settings", ini.fileName(), "records", "--verify"});
    QVERIFY(verify.waitForFinished(30000));
    QVERIFY2(verify.exitCode() == 0, verify.readAllStandardOutput());
}

// A journal found broken when the window opens: one red line says where.
void TestJournalWindow::brokenJournalShownInRed() {
    Bench b;
    b.add(1, "77", RecordKind::Read);
    b.add(2, "77", RecordKind::Write);
    {
        // A connection under a name of its own, in a block of its own: db and query must be gone
        // before removeDatabase(), or Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "tamper");
        db.setDatabaseName(b.session.records().localFile());
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("DROP TRIGGER events_no_update"));
        // The first event now holds a result other than the one recorded, which is why the label
        // has to name event 1 and not the untouched event 2.
        QVERIFY(query.exec("UPDATE events SET result = 'failed' WHERE seq = 1"));
        db.close();
    }
    QSqlDatabase::removeDatabase("tamper");
    JournalWindow window(b.session);
    QVERIFY(QTest::qWaitFor([&] { return window.verified(); }, 10000));
    auto *line = window.findChild<QLabel *>("Integrity");
    // The window is not shown in this test, so isVisible() would be false for the label in either
    // case; isVisibleTo() tells whether it would appear along with the window.
    QVERIFY(line->isVisibleTo(&window));
    QVERIFY2(line->text().startsWith("Журнал нарушен: событие № 1 ("), qPrintable(line->text()));

    Bench intact;
    intact.add(1, "77", RecordKind::Read);
    JournalWindow good(intact.session);
    // verified() means that the check has finished, not that it passed: it turns true for the
    // broken journal above and for this intact one.
    QVERIFY(QTest::qWaitFor([&] { return good.verified(); }, 10000));
    QVERIFY(!good.findChild<QLabel *>("Integrity")->isVisibleTo(&good));
}

// A line anyone appended to the waiting file is listed like the program's
// own events, but marked in its row, its tooltip and its details.
void TestJournalWindow::eventsFromTheWaitingFileMarked() {
    QTemporaryDir dir;
    RecordEvent forged = newRecordEvent(RecordKind::Write);
    forged.result = RecordResult::Ok;
    forged.message = "подложено";
    // A minute older than the event made below, so the order of the two rows is certain: the
    // program's own first, this one second.
    forged.time = forged.time.addSecs(-60);
    {
        // The file must lie beside the settings file and be closed before load(), so that the
        // session finds a complete line in it.
        QFile waiting(dir.filePath("vilan8-records-waiting.jsonl"));
        QVERIFY(waiting.open(QIODevice::WriteOnly));
        waiting.write(forged.toJsonLine() + '\n');
    }
    ScriptedDialogs dialogs;
    Session session{Session::Role::Window, new FakeSerialPort};
    session.setSettingsFileOverride(dir.filePath("bench.INI"));
    session.load();
    RecordEvent own = session.newEvent(RecordKind::Read);
    own.result = RecordResult::Ok;
    own.message = "своё";
    QVERIFY(session.records().record(own));

    JournalWindow window(session);
    QCOMPARE(listed(window), QString("своё подложено"));
    const RecordsModel &model = window.model();
    QCOMPARE(model.data(model.index(0, RecordsModel::Message)).toString(), QString("своё"));
    QCOMPARE(model.data(model.index(1, RecordsModel::Message)).toString(),
             QString("[из файла ожидающих событий] подложено"));
    const QString tip = model.data(model.index(1, RecordsModel::Time), Qt::ToolTipRole).toString();
    QVERIFY2(tip.startsWith("Из файла ожидающих событий: записано в файл ожидающих событий (когда "
                            "— в строке не сказано), взято в журнал 20"),
             qPrintable(tip));
    // A null value, not an empty text: the program's own event has no tooltip in this column at
    // all.
    QVERIFY(model.data(model.index(0, RecordsModel::Time), Qt::ToolTipRole).isNull());
    window.table()->setCurrentIndex(model.index(1, 0));
    const QString details = window.findChild<QPlainTextEdit *>("Details")->toPlainText();
    QVERIFY2(details.contains("\nИз файла ожидающих событий: записано в файл ожидающих событий ") &&
                     details.contains("(такую строку мог дописать в файл кто угодно)"),
             qPrintable(details));
}

QTEST_MAIN(TestJournalWindow)
#include "tst_journalwindow.moc"
