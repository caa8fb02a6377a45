// The journal's window in a process of its own, for the test that kills it:
// shows the real export dialog in the journal's folder and cancels it, says
// "shown", waits for a line on its input, records an event as the window
// does, prints the event's id, and waits to be killed.
//
//   journal_window_child SETTINGS_FILE
#include "fakeserialport.h"
#include "journal/records.h"
#include "session/session.h"
#include "tools/journalwindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    Session session(Session::Role::Window, new FakeSerialPort);
    session.setSettingsFileOverride(QString::fromLocal8Bit(argv[1]));
    session.load();
    const QString folder = QFileInfo(session.records().localFile()).absolutePath();
    JournalWindow window(session);
    window.show();

    bool listed = false;
    QTimer::singleShot(100, [&] {
        QFileDialog *dialog = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                dialog = d;
        auto *files = dialog ? dialog->findChild<QFileSystemModel *>() : nullptr;
        if (!files)
            return;
        QSignalSpy loaded(files, &QFileSystemModel::directoryLoaded);
        dialog->setDirectory(folder);
        listed = QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 5000);
        QTest::qWait(500); // icons and types come after the names
        dialog->reject();
    });
    window.exportCsv();
    if (!listed)
        return 3;
    std::printf("shown\n");
    std::fflush(stdout);

    std::string line;
    std::getline(std::cin, line);
    RecordEvent e = session.newEvent(RecordKind::Read);
    e.result = RecordResult::Ok;
    if (!session.records().record(e))
        return 4;
    std::printf("%s\n", qPrintable(e.id.toString(QUuid::WithoutBraces)));
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}
