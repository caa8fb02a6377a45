#pragma once

#include "calibration/tform2.h"
#include "fakeserialport.h"
#include "main/tform1.h"
#include "platform/timer.h"
#include "scripteddialogs.h"
#include "ui_tform1.h"
#include "ui_tform2.h"
#include "widgets/screencursor.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// Both windows over a scripted port, in a locale of the test's choice; the
// exchange is driven tick by tick.
struct Fixture {
    // settingsIsFolder: a folder stands where the settings file should be,
    // so it can be neither read nor written.
    explicit Fixture(const QLocale &locale = QLocale(QLocale::Russian, QLocale::Russia),
                     const QByteArray &settings = QByteArray(), bool settingsIsFolder = false) {
        QLocale::setDefault(locale);
        if (settingsIsFolder)
            QDir(dir.path()).mkdir("vilan8-configurator.INI");
        if (!settings.isNull()) {
            QFile file(iniPath());
            file.open(QIODevice::WriteOnly);
            file.write(settings);
        }
        port = new FakeSerialPort;
        form = std::make_unique<TForm1>(port);
        form->setSettingsFileOverride(iniPath());
        form2 = std::make_unique<TForm2>(form.get());
        form->setForm2(form2.get());
        form->show();
    }
    ~Fixture() {
        form2.reset();
        form.reset();
        ScreenCursor::setDefault();
        QLocale::setDefault(QLocale::c());
    }

    QString iniPath() const { return dir.filePath("vilan8-configurator.INI"); }
    Ui::TForm1 &ui() { return *form->ui; }
    Ui::TForm2 &ui2() { return *form2->ui; }

    void reply(std::initializer_list<QByteArray> bytes) {
        for (const QByteArray &b : bytes)
            port->replies.enqueue(b);
    }
    // Runs the ticks of the exchange until it stops sending.
    void runExchange() {
        for (int guard = 0; form->Timer->enabled() && guard < 50; ++guard)
            form->TimerTimer();
    }
    void click(QPushButton *button) {
        QVERIFY(button->isEnabled());
        button->click();
    }
    // The window is back at rest: nothing waits, nothing is open.
    bool atRest() const {
        return !form->exchangeRunning() && !form->Timer->enabled() && !port->connected() &&
               !ScreenCursor::isHourglass() && form->ui->ButtonRead->isEnabled() &&
               form->ui->ButtonWrite->isEnabled() && form->ui->ButtonZ->isEnabled();
    }

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    FakeSerialPort *port;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TForm2> form2;
};
