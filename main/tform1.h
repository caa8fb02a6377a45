#pragma once

#include "calibration/calibrationhost.h"
#include "core/calibrationrecord.h"
#include "core/configuration.h"
#include "core/exchangelog.h"
#include "core/transactionengine.h"

#include "tools/exchangelogwindow.h"
#include "tools/graphwindow.h"

#include <QPointer>
#include <QWidget>

namespace Ui {
class TForm1;
}
class QAction;
class QMenuBar;
class SerialPort;
class Timer;
class TForm2;

// The main window: the configuration controls and the port choice, and a
// menu bar above them with the engineer's tools. Every exchange runs in the
// core's engine; the window turns its controls into core values and the
// engine's reports into control states and messages.
class TForm1 : public QWidget, public CalibrationHost {
    Q_OBJECT
public:
    // port: the serial port to use (owned); nullptr makes a real one.
    explicit TForm1(SerialPort *port = nullptr, QWidget *parent = nullptr);
    ~TForm1() override;

    // Use this settings file instead of the one beside the executable.
    void setSettingsFileOverride(const QString &path) { m_settingsFileOverride = path; }
    void setForm2(TForm2 *form) { Form2 = form; }

    Ui::TForm1 *ui;
    QMenuBar *MenuBar;
    QAction *ActionOpenProfile;
    QAction *ActionSaveProfile;
    QAction *ActionCalibrationLog;
    QAction *ActionExit;
    QAction *ActionFind;
    QAction *ActionCompare;
    QAction *ActionFastExchange;
    QAction *ActionExchangeLog;
    QAction *ActionGraph;
    QAction *ActionAbout;
    TransactionEngine *Engine;
    ::Timer *Timer;      // the engine's
    SerialPort *ComPort; // the engine's
    TForm2 *Form2 = nullptr;

    QString iniFileName;
    QString decimalSeparatorText;
    bool idle = false;
    bool configKnown = false;

    // True from the start of an exchange until its end.
    bool exchangeRunning() const;

    void FormShow();
    void FormClose();
    void Button1Click();
    void Button2Click();
    void EnableControls(bool enabled);

    void SelectPort(int portNumber);
    // Selects the window's port when asked, then opens it; false (after its
    // message) when it is not connected. Port errors propagate.
    bool OpenPortChecked(bool selectFromWindow);
    // The engine's tick.
    void TimerTimer();

    void FillRanges(int rangeCode);
    void TipComboBoxChange();
    void DiapazonComboBoxChange();
    void OnRadioGroupClick();

    void ButtonReadClick();
    void ButtonWriteClick();
    void ButtonTempClick();
    void ButtonZClick();

    // The menu bar
    void OpenProfileClick();
    void SaveProfileClick();
    void CalibrationLogClick();
    void FindClick();
    void CompareClick();
    void FastExchangeClick();
    void ExchangeLogClick();
    void GraphClick();
    void AboutClick();

    // The configuration as the controls hold it, before any check.
    ConfigurationEntries WindowEntries() const;
    // Puts a whole configuration into the controls; the compensation groups
    // stay as they are when withCompensation is false.
    void ShowConfiguration(const Configuration &configuration, bool withCompensation = true);

    ExchangeLog &exchangeLog() { return m_log; }
    CalibrationRecord &calibrationRecord() { return m_record; }
    ExchangeLogWindow *exchangeLogWindow() const { return m_logWindow; }
    GraphWindow *graphWindow() const { return m_graph; }
    // While the graph polls the line is its own: no other exchange starts,
    // and its failures are said under the graph instead of in a box.
    void SetPolling(bool polling);
    void ShowTemperature(double degrees);
    void ShowColdJunctionTemperature(double degrees);
    // CalibrationHost
    TransactionEngine &engine() override { return *Engine; }
    bool isIdle() const override { return idle; }
    bool externalColdJunctionSensorChosen() const override;
    std::optional<int> selectedRangeCode() const override;
    int selectedOutputType() const override;

signals:
    // Emitted after every exchange has ended and the window is ready again.
    void exchangeEnded();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildMenus();
    void ArrangeTabOrderAndNames();
    QString ProfileFolder() const;
    void RememberProfileFolder(const QString &file);
    void ExchangeStarted();
    void ShowExchangeMessage(const QString &text, MessageKind kind);
    void CompleteExchange(const ExchangeResult &result);

    QString m_settingsFileOverride;
    bool m_shown = false;
    ExchangeLog m_log;
    CalibrationRecord m_record{QString()};
    QPointer<ExchangeLogWindow> m_logWindow;
    QPointer<GraphWindow> m_graph;
    bool m_polling = false;
};
