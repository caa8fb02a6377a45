#pragma once

#include <QDialog>

namespace Ui {
class TForm2;
}
class TForm1;

// The calibration window: three pages (input, cold junction, output), each
// with its wiring diagram. It has no port or timer of its own; every
// exchange runs in the main window's engine.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(TForm1 *form1, QWidget *parent = nullptr);
    ~TForm2() override;

    Ui::TForm2 *ui;
    TForm1 *Form1;

    int inputPhase = 0;
    int coldJunctionPhase = 0;
    bool outputCalPending = false;
    QWidget *previousPage = nullptr;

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

    // "Калибровать" and "Продолжить" of every page.
    void setExchangeButtonsEnabled(bool enabled);
    void disableInputContinue();
    void disableColdJunctionContinue();

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
};
