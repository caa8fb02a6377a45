#pragma once

#include "core/operations.h"

#include <QDialog>

namespace Ui {
class TForm2;
}
class CalibrationHost;

// The calibration window: three pages (input, cold junction, output), each
// with its wiring diagram. Every exchange runs in the host's engine.
class TForm2 : public QDialog, public OutputReadings {
    Q_OBJECT
public:
    explicit TForm2(CalibrationHost *host, QWidget *parent = nullptr);
    ~TForm2() override;

    Ui::TForm2 *ui;
    CalibrationHost *Host;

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
    // After every exchange: a refused calibration result leaves its page's
    // "Продолжить" disabled.
    void exchangeEnded(const ExchangeResult &result);

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void DescribeControls();
    // The engineer's measurement, typed into an input dialog.
    QString reading(int point, const QString &defaultText) override;
};
