#pragma once

#include "calibration/tform2.h"
#include "main/tform1.h"
#include "platform/serialport.h"
#include "platform/timer.h"
#include "scripteddialogs.h"
#include "simulator.h"
#include "ui_tform1.h"
#include "ui_tform2.h"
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
        form = std::make_unique<TForm1>();
        form->setSettingsFileOverride(sim.iniPath());
        form2 = std::make_unique<TForm2>(form.get());
        form->setForm2(form2.get());
        form->show();
    }
    ~WindowsOnSimulator() {
        form2.reset();
        form.reset();
        ScreenCursor::setDefault();
        QLocale::setDefault(QLocale::c());
    }

    Ui::TForm1 &ui() { return *form->ui; }
    Ui::TForm2 &ui2() { return *form2->ui; }
    // The folder of the settings file.
    QString folder() const { return QFileInfo(sim.iniPath()).absolutePath(); }

    // Starts an exchange and waits for it to end (one that ended within
    // start counts too).
    bool run(const std::function<void()> &start, int timeoutMs = 15000) {
        QSignalSpy ended(form.get(), &TForm1::exchangeEnded);
        start();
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
        return !form->exchangeRunning() && !form->Timer->enabled() && !form->ComPort->connected() &&
               !ScreenCursor::isHourglass() && form->ui->ButtonRead->isEnabled();
    }

    Simulator sim;
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TForm2> form2;
};
