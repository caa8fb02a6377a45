// The register's window: an entry added through the form (a bad field named
// and nothing recorded until it is right), a new version, a retirement;
// headless, and grabbed as a picture to look at.
#include "fakeserialport.h"
#include "journal/records.h"
#include "scripteddialogs.h"
#include "session/session.h"
#include "tools/standarddialog.h"
#include "tools/standardswindow.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// Runs act on the next modal dialog of that class once it is open.
template <class Dialog> void whenOpen(const std::function<void(Dialog &)> &act) {
    // The timer must be running before the click that opens the dialog: the click returns after
    // the dialog is closed, and the timer fires inside the dialog's own event loop. It is stopped
    // ahead of act, because anything in act that turns the event loop would let it fire again.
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

void type(StandardDialog &dialog, const char *name, const QString &text) {
    dialog.findChild<QLineEdit *>(QLatin1String(name))->setText(text);
}

QString row(const QTableWidget *table, int r) {
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c)
        cells << table->item(r, c)->text();
    return cells.join(" | ");
}

qsizetype standardEvents(Records &records) {
    // When the records give no list the count is 0, the same as for an empty register.
    return records.standardEvents().value_or(QList<RecordEvent>()).size();
}

} // namespace

class TestStandardsWindow : public QObject {
    Q_OBJECT
private slots:
    void addVersionRetire();
};

void TestStandardsWindow::addVersionRetire() {
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    Session session(Session::Role::Window, new FakeSerialPort);
    session.setSettingsFileOverride(dir.filePath("bench.INI"));
    session.load();
    StandardsWindow window(session);
    window.show();
    QTableWidget *table = window.table();
    QCOMPARE(table->rowCount(), 0);

    // Each bad figure refused in turn, with the value named, the dialog left
    // open and nothing recorded; then put right.
    const QList<std::tuple<const char *, QString, QString, QString>> bad{
            {"UConstant", "-0,1", "0,1", "постоянная часть"},
            {"UConstant", "1e308", "0,1", "1e+308 °C - больше 100 °C"},
            {"UPerDegree", "0,5", "0,0002", "0,5 - больше 0,1"},
            {"MeterU", "2", "0,002", "2 В - больше 1 В"},
            {"ValidUntil", "2099-12-31x", "2099-12-31", "«2099-12-31x» - не дата"},
            {"CertificateDate", "2026-02-30", "2026-01-10", "«2026-02-30» - не дата"},
            {"CertificateDof", "0", "", "свободы свидетельства: 0 - не целое"},
            {"CertificateK", "0,5", "", "свидетельства: 0,5 - не число от 1"},
            {"Drift", "-0,1", "", "эталона за год: -0,1 °C - меньше нуля"}};
    int refusedWhileOpen = 0;
    whenOpen<StandardDialog>([&](StandardDialog &dialog) {
        type(dialog, "Name", "КТ-500");
        type(dialog, "Type", "калибратор температуры");
        type(dialog, "Serial", "1024");
        type(dialog, "Certificate", "С-ГЧЮ/01-12-2026/1");
        type(dialog, "ValidUntil", "2099-12-31");
        type(dialog, "UConstant", "0,1");
        type(dialog, "UPerDegree", "0,0002");
        dialog.findChild<QComboBox *>("MeterUnit")->setCurrentIndex(1);
        type(dialog, "MeterU", "0,002");
        // A row holds a field, a wrong text, the text to restore and a part of the message.
        // Restoring the field after the refusal keeps the faults apart: when 0,5 goes into
        // UPerDegree, UConstant is back at 0,1, so one message comes per row. The texts restored
        // last stay in the entry.
        for (const auto &[field, wrong, right, said] : bad) {
            type(dialog, field, wrong);
            dialog.accept();
            // A refused accept() leaves the dialog visible; an accepted one would hide it and
            // record an event, so both signs are looked at before the field is put right.
            if (dialog.isVisible() && standardEvents(session.records()) == 0)
                ++refusedWhileOpen;
            type(dialog, field, right);
        }
        type(dialog, "CertificateDof", "10");
        type(dialog, "Drift", "0,05");
        // Goes through with CertificateK left empty, as its row in the list restored it: that
        // field may stay blank.
        dialog.accept();
    });
    window.findChild<QPushButton *>("Add")->click();
    QCOMPARE(refusedWhileOpen, bad.size());
    QCOMPARE(dialogs.messages.size(), bad.size());
    for (qsizetype i = 0; i < bad.size(); ++i)
        QVERIFY2(dialogs.messages.at(i).contains(std::get<3>(bad.at(i))),
                 qPrintable(dialogs.messages.at(i)));
    QCOMPARE(table->rowCount(), 1);
    QVERIFY2(row(table, 0).endsWith("| КТ-500 | калибратор температуры | 1024 | "
                                    "С-ГЧЮ/01-12-2026/1 | 2099-12-31 | 0,1 °C + 0,0002·|t| | "
                                    "0,002 В | действует"),
             qPrintable(row(table, 0)));

    table->selectRow(0);
    // Pictures are saved only when VILAN8_GRAB names a file; the dialog's goes beside it, under
    // that name with .dialog.png added.
    const QString picture = qEnvironmentVariable("VILAN8_GRAB");
    whenOpen<StandardDialog>([&picture](StandardDialog &dialog) {
        // The form opens filled in from the selected entry. The certificate date comes from the
        // restored text of its row in the list of bad figures, so changing it there breaks the
        // comparison here.
        QCOMPARE(dialog.findChild<QLineEdit *>("Serial")->text(), "1024");
        QCOMPARE(dialog.findChild<QLineEdit *>("CertificateDate")->text(), "2026-01-10");
        QCOMPARE(dialog.findChild<QLineEdit *>("CertificateDof")->text(), "10");
        QCOMPARE(dialog.findChild<QLineEdit *>("Drift")->text(), "0,05");
        if (!picture.isEmpty())
            dialog.grab().save(picture + ".dialog.png");
        type(dialog, "Certificate", "С-ГЧЮ/01-12-2027/5");
        dialog.accept();
    });
    window.findChild<QPushButton *>("Version")->click();
    // A new version takes the place of the old one in the table: still one row, now with the new
    // certificate, though the register keeps an event for both.
    QCOMPARE(table->rowCount(), 1);
    QVERIFY2(row(table, 0).contains("С-ГЧЮ/01-12-2027/5"), qPrintable(row(table, 0)));

    if (!picture.isEmpty())
        window.grab().save(picture);

    table->selectRow(0);
    window.findChild<QPushButton *>("Retire")->click();
    QCOMPARE(dialogs.questions.size(), 1);
    QVERIFY2(row(table, 0).endsWith("| списан"), qPrintable(row(table, 0)));
    // The addition, the new version and the retirement make one event each; the refused attempts
    // left none, and the retired entry stays in the table.
    QCOMPARE(standardEvents(session.records()), 3);
}

QTEST_MAIN(TestStandardsWindow)
#include "tst_standardswindow.moc"
