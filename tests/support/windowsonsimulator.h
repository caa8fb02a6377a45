/*
 * Runs the main and calibration windows against a simulator process, so that a test exercises the
 * exchange through a pseudo-terminal. The constructor starts the simulator, points the session at
 * its settings file and then builds the windows on that session. A test starts an exchange through
 * run(), which waits for the main window's exchangeEnded, and can then check atRest().
 */
#pragma once

#include "calibration/tform2.h"
#include "controls.h"
#include "main/tform1.h"
#include "platform/serialport.h"
#include "platform/timer.h"
#include "scripteddialogs.h"
#include "session/session.h"
#include "simulator.h"
#include "widgets/screencursor.h"

#include <QDebug>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <functional>
#include <memory>

// Both windows on the real port layer and the real timer, COM1 being the
// simulated transducer, in a locale of the test's choice.
struct WindowsOnSimulator {
    explicit WindowsOnSimulator(const QStringList &simOptions = {},
                                const QLocale &locale = QLocale::c())
        : sim(simOptions) {
        QLocale::setDefault(locale);
        session = std::make_unique<Session>();
        session->setSettingsFileOverride(sim.iniPath());
        form = std::make_unique<TForm1>(*session);
        form2 = std::make_unique<TForm2>(*session, *form);
        QObject::connect(form.get(), &TForm1::calibrationRequested, form2.get(), &TForm2::exec);
        form->show();
        controls = std::make_unique<MainControls>(form.get());
        controls2 = std::make_unique<CalibrationControls>(form2.get());
    }
    ~WindowsOnSimulator() {
        // Reverse order of construction, since form2 was built on form and both on session.
        // Resetting here, not in member destruction, means the cursor and locale are restored
        // after the windows are gone.
        form2.reset();
        form.reset();
        session.reset();
        ScreenCursor::setDefault();
        QLocale::setDefault(QLocale::c());
    }

    MainControls &ui() { return *controls; }
    CalibrationControls &ui2() { return *controls2; }
    // The folder of the settings file.
    QString folder() const { return QFileInfo(sim.iniPath()).absolutePath(); }

    // Starts an exchange and waits for it to end (one that ended within
    // start counts too).
    bool run(const std::function<void()> &start, int timeoutMs = 15000) {
        QSignalSpy ended(form.get(), &TForm1::exchangeEnded);
        start();
        // The count is checked first because wait() returns true only for a signal emitted after
        // it is called; an exchange already over would otherwise run into the time-out.
        if (ended.count() > 0 || ended.wait(timeoutMs))
            return true;
        qWarning() << "no end of the exchange; messages:" << dialogs.messages
                   << "received:" << sim.received();
        return false;
    }
    bool run(QPushButton *button, int timeoutMs = 10000) {
        return run([button] { button->click(); }, timeoutMs);
    }

    bool atRest() const {
        return !session->engine().running() && !session->timer().enabled() &&
               !session->port().connected() && !ScreenCursor::isHourglass() &&
               controls->ButtonRead->isEnabled();
    }

    // Declared first, so the simulator outlives the session that uses its terminal.
    Simulator sim;
    ScriptedDialogs dialogs;
    std::unique_ptr<Session> session;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<MainControls> controls;
    std::unique_ptr<CalibrationControls> controls2;
};
