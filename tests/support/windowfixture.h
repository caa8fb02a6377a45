#pragma once

#include "calibration/tform2.h"
#include "controls.h"
#include "fakeserialport.h"
#include "main/tform1.h"
#include "platform/timer.h"
#include "scripteddialogs.h"
#include "session/session.h"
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
        session = std::make_unique<Session>(Session::Role::Window, port);
        session->setSettingsFileOverride(iniPath());
        form = std::make_unique<TForm1>(*session);
        form2 = std::make_unique<TForm2>(*session, *form);
        QObject::connect(form.get(), &TForm1::calibrationRequested, form2.get(), &TForm2::exec);
        form->show();
        controls = std::make_unique<MainControls>(form.get());
        controls2 = std::make_unique<CalibrationControls>(form2.get());
    }
    ~Fixture() {
        form2.reset();
        form.reset();
        session.reset();
        ScreenCursor::setDefault();
        QLocale::setDefault(QLocale::c());
    }

    QString iniPath() const { return dir.filePath("vilan8-configurator.INI"); }
    MainControls &ui() { return *controls; }
    CalibrationControls &ui2() { return *controls2; }

    void reply(std::initializer_list<QByteArray> bytes) {
        for (const QByteArray &b : bytes)
            port->replies.enqueue(b);
    }
    // Runs the ticks of the exchange until it stops sending.
    void runExchange() {
        for (int guard = 0; session->timer().enabled() && guard < 50; ++guard)
            session->engine().TimerTimer();
    }
    void click(QPushButton *button) {
        QVERIFY(button->isEnabled());
        button->click();
    }
    // The window is back at rest: nothing waits, nothing is open.
    bool atRest() const {
        return !session->engine().running() && !session->timer().enabled() && !port->connected() &&
               !ScreenCursor::isHourglass() && controls->ButtonRead->isEnabled() &&
               controls->ButtonWrite->isEnabled() && controls->ButtonZ->isEnabled();
    }

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    FakeSerialPort *port;
    std::unique_ptr<Session> session;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<MainControls> controls;
    std::unique_ptr<CalibrationControls> controls2;
};
