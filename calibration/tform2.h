#pragma once

// The calibration window's controls (calibration/tform2.ui): name, caption,
// what it does.
//
//   PageControl1      pages TabSheet1 (input), TabSheet2 (cold junction),
//                     TabSheet3 (output), each with its wiring diagram
//                     (Image1, Image3, Image2)
//   Label1, Label3    "Калибровка нуля" / "Калибровка усиления"   the phase
//   Label2, Label4    "0.0 mB" / "230 mkA" ...                    the signal to apply
//   Button2, Button7  "Калибровать"    input / cold junction: calibrates the phase
//   Button3, Button8  "Продолжить"     input / cold junction: on to the gain phase
//   Button4           "Калибровать"    output calibration
//   Button1, Button6  "Выход" / "Отмена"   closes the window
//   Button5           "Выход"          closes the window (output page)
//   Label8            "Порт: COM1 (/dev/ttyUSB0)"   under the pages: the port
//                     every calibration goes to, whatever the main window's
//                     port field shows meanwhile

#include "device/calibrationstage.h"
#include "device/operations.h"

#include <QDialog>

namespace Ui {
class TForm2;
}
class CalibrationHost;
class Session;

// The calibration window: three pages (input, cold junction, output), each
// with its wiring diagram. Every exchange runs in the session's engine; the
// main window (the host) tells the choices its controls show.
class TForm2 : public QDialog, public OutputReadings {
    Q_OBJECT
public:
    // session and host outlive the window.
    TForm2(Session &session, CalibrationHost &host, QWidget *parent = nullptr);
    ~TForm2() override;

    // Where each page stands.
    struct Phases {
        int inputPhase = 0;
        int coldJunctionPhase = 0;
        bool outputCalPending = false; // an output calibration was left unfinished
    };
    Phases phases() const;

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void FormShow();
    void FormClose();
    bool PageControl1Changing();
    void PageControl1Change();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button7Click();
    void Button8Click();

private:
    void DescribeControls();
    void showPort();
    // "Калибровать" and "Продолжить" of every page.
    void setExchangeButtonsEnabled(bool enabled);
    // After every exchange: a refused calibration result leaves its page's
    // "Продолжить" disabled.
    void exchangeEnded(const ExchangeResult &result);
    // The engineer's measurement, typed into an input dialog.
    QString reading(int point, const QString &defaultText) override;

    Session &m_session;
    CalibrationHost &m_host;
    Ui::TForm2 *ui;
    // The phases of the input and the cold junction (inputPhase,
    // coldJunctionPhase: 0 zero, 1 gain) with their runs.
    CalibrationStage m_inputStage;
    CalibrationStage m_coldJunctionStage;
    bool outputCalPending = false;
    QWidget *previousPage = nullptr;
};
