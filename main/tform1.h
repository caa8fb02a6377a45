#pragma once

#include "protocol/komanda.h"

#include <QWidget>
#include <cstdint>

namespace Ui {
class TForm1;
}
class SerialPort;
class Timer;
class TForm2;

// The kinds of exchange the timer drives.
enum OperationKind : uint32_t {
    opReadConfig = 0,
    opWriteConfig = 1,
    opReadTemperature = 2,
    opInputZero = 3,
    opInputGain = 4,
    opOutputCal = 5,
    opColdJunctionZero = 6,
    opColdJunctionGain = 7,
};

// The main window: the configuration controls, the port choice, and the
// exchange engine that sends one command at a time and collects its reply
// one timer interval later.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    // port: the serial port to use (owned); nullptr makes a real one.
    explicit TForm1(SerialPort *port = nullptr, QWidget *parent = nullptr);
    ~TForm1() override;

    // Use this settings file instead of the one beside the executable.
    void setSettingsFileOverride(const QString &path) { m_settingsFileOverride = path; }
    void setForm2(TForm2 *form) { Form2 = form; }

    Ui::TForm1 *ui;
    ::Timer *Timer;
    SerialPort *ComPort;
    TForm2 *Form2 = nullptr;

    QString iniFileName;
    uint32_t operation = 0;
    uint32_t step = 0;
    QString decimalSeparatorText;
    bool idle = false;
    bool configKnown = false;
    double outputCalMin = 0;
    double outputCalFullScale = 0;
    double outputCalCoefficient = 0;

    // True from the start of an exchange until its completion steps.
    bool exchangeRunning() const { return m_exchangeRunning; }

    void FormShow();
    void FormClose();
    void Button1Click();
    void Button2Click();
    void EnableControls(bool enabled);

    void SelectPort(int portNumber);
    // Opens the port for an exchange; false (after its message) when it is
    // not connected. Port errors propagate to the error report.
    bool OpenPortChecked(bool selectFromWindow);
    // step := 0, operation := op, hourglass; the caller sends and disables.
    void BeginExchange(OperationKind op);
    void SendCommand(Komanda command);
    void TimerTimer();

    void FillRanges(int rangeCode);
    void TipComboBoxChange();
    void DiapazonComboBoxChange();
    void OnRadioGroupClick();

    void ButtonReadClick();
    void ButtonWriteClick();
    void ButtonTempClick();
    void ButtonZClick();

signals:
    // Emitted after the completion steps of every exchange.
    void exchangeEnded();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Dispatch on operation and step. A branch continues by sending the
    // next command, finishes by returning, or fails by throwing DeviceMessage.
    void Dispatch(const QString &payload);
    void ReadConfigStep(const QString &payload);
    void WriteConfigStep();
    void ReadTemperatureStep(const QString &payload);
    void InputCalibrationStep(const QString &payload);
    void ColdJunctionCalibrationStep(const QString &payload);
    void OutputCalibrationStep();
    void CompleteExchange();
    void OnPortLost(const QString &text);

    QString m_settingsFileOverride;
    bool m_shown = false;
    bool m_exchangeRunning = false;
    bool m_calibrationResultFailed = false;
};

// A message that ends an exchange: shown by the tick's one handler.
struct DeviceMessage {
    QString text;
};
