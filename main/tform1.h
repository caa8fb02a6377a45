#pragma once

// The main window's controls (main/tform1.ui): name, caption, what it does.
//
//   TipComboBox       "Тип  датчика:"                 sensor type; fills DiapazonComboBox
//   DiapazonComboBox  "Диапазон (град. С)"            measuring range; sets Edit1 and Edit2
//   Edit1, Edit2      "Рабочий диапазон ... min/max"  working range
//   OutEdit           "Уровень сигнала "Обрыв" ..."   break signal level, %
//   NullEdit          "Коррекция ... хол.концов ..."  cold-junction correction
//   OnRadioGroup      " Компенсация "                 on/off; enables InRadioGroup
//   InRadioGroup      " Подключение датчика ... "     internal or external sensor
//   TipOut            " Тип выхода "                  output type
//   ButtonRead        "Считать" (" Конфигурация ")    reads the configuration
//   ButtonWrite       "Записать"                      writes it
//   ButtonZ           "Восстановить заводские ..."    factory reset
//   ButtonTemp        "Считать" (" Измеренния ")      reads both temperatures
//   LabelTemp, LabelXSP                               the temperatures read
//   Button2           "Калибровка"                    opens the calibration window
//   PortEdit, UpDown  "СОМ порт:"                     the port number (the chosen port)
//   Button1           "Выход"                         closes the program
//   StatusBar                                         last command sent, last reply; a
//                                                     new port's serial number till an exchange

#include "calibration/calibrationhost.h"
#include "device/configuration.h"
#include "device/transactionengine.h"

#include <QPointer>
#include <QWidget>
#include <functional>

namespace Ui {
class TForm1;
}
class QAction;
class QMenuBar;
class Session;
class ExchangeLogWindow;
class GraphWindow;
class JournalWindow;
class QLabel;
class CheckWindow;
class StandardsWindow;

// The main window: the configuration controls and the port choice, and a
// menu bar above them with the engineer's tools. A view over the session:
// every exchange runs in its engine; the window turns its controls into
// core values and the session's reports into control states and messages.
class TForm1 : public QWidget, public CalibrationHost {
    Q_OBJECT
public:
    // session: outlives the window.
    explicit TForm1(Session &session, QWidget *parent = nullptr);
    ~TForm1() override;

    // CalibrationHost
    bool externalColdJunctionSensorChosen() const override;
    std::optional<int> selectedRangeCode() const override;
    int selectedOutputType() const override;

signals:
    // Emitted after every exchange has ended and the window is ready again.
    void exchangeEnded();
    // "Калибровка" was pressed.
    void calibrationRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void FormShow();
    void FormClose();
    void Button1Click();
    void Button2Click();

    void TipComboBoxChange();
    void DiapazonComboBoxChange();
    void OnRadioGroupClick();

    void ButtonReadClick();
    void ButtonWriteClick();
    void ButtonTempClick();
    void ButtonZClick();
    void PortEditChange();

    // The menu bar
    void OpenProfileClick();
    void SaveProfileClick();
    void JournalClick();
    void FindClick();
    void SerialNumberClick();
    void CompareClick();
    void FastExchangeClick();
    void VerifyAfterWriteClick();
    void ExchangeLogClick();
    void GraphClick();
    void CheckClick();
    void StandardsClick();
    void AboutClick();

private:
    void BuildMenus();
    void ArrangeTabOrderAndNames();
    void EnableControls(bool enabled);
    // Selects the window's port when asked, then opens it; false (after its
    // message) when it is not connected. Port errors propagate.
    bool OpenPortChecked(bool selectFromWindow);
    void SelectPort(int portNumber);
    void FillRanges(int rangeCode);
    // The configuration as the controls hold it, before any check.
    ConfigurationEntries WindowEntries() const;
    // Puts a whole configuration into the controls; the compensation groups
    // stay as they are when withCompensation is false.
    void ShowConfiguration(const Configuration &configuration, bool withCompensation = true);
    // Reads the transducer's configuration without touching a control and
    // hands it over once the window is ready again.
    void ReadForComparison(const std::function<void(const Configuration &, bool)> &compared);
    void ShowComparison(const Configuration &device, bool compensationKnown);
    void VerifyWrite();
    void ShowTemperature(double degrees);
    void ShowColdJunctionTemperature(double degrees);
    // While the graph polls the line is its own: no other exchange starts,
    // and its failures are said under the graph instead of in a box.
    void SetPolling(bool polling);
    void SetChecking(bool checking);
    bool ToolHoldsLine() const;
    // "Заводской номер: ... (COM2)" in the reply's panel, until an exchange.
    void ShowSerialNote();
    void ExchangeStarted();
    void ShowExchangeMessage(const QString &text, MessageKind kind);
    void CompleteExchange(const ExchangeResult &result);

    Session &m_session;
    Ui::TForm1 *ui;
    QMenuBar *m_menuBar = nullptr;
    QAction *m_actionOpenProfile = nullptr;
    QAction *m_actionSaveProfile = nullptr;
    QAction *m_actionJournal = nullptr;
    QAction *m_actionExit = nullptr;
    QAction *m_actionFind = nullptr;
    QAction *m_actionSerialNumber = nullptr;
    QAction *m_actionCompare = nullptr;
    QAction *m_actionFastExchange = nullptr;
    QAction *m_actionVerifyAfterWrite = nullptr;
    QAction *m_actionExchangeLog = nullptr;
    QAction *m_actionGraph = nullptr;
    QAction *m_actionCheck = nullptr;
    QAction *m_actionStandards = nullptr;
    QAction *m_actionAbout = nullptr;
    // Right of the menus: the journal's events still waiting for the server.
    QLabel *m_pendingLabel = nullptr;

    QString iniFileName;
    QString decimalSeparatorText;
    bool m_shown = false;
    bool m_serialNoteShown = false;
    QString m_replyPanelText; // under the note
    QPointer<ExchangeLogWindow> m_logWindow;
    QPointer<GraphWindow> m_graph;
    QPointer<JournalWindow> m_journal;
    QPointer<CheckWindow> m_check;
    QPointer<StandardsWindow> m_standards;
};
