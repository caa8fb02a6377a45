#include "calibration/tform2.h"

#include "calibration/outputcalibration.h"
#include "catalogue/catalogue.h"
#include "main/tform1.h"
#include "platform/dialogs.h"
#include "platform/timer.h"
#include "ui_tform1.h"
#include "ui_tform2.h"

#include <QPainter>
#include <QShowEvent>
#include <QSvgRenderer>

namespace {

const QString kZeroHeading = QStringLiteral("Калибровка нуля");
const QString kGainHeading = QStringLiteral("Калибровка усиления");
const QString kExit = QStringLiteral("Выход");
const QString kCancel = QStringLiteral("Отмена");
const QString kSetUpSource = QStringLiteral("Установите аналог датчика согласно рисунку!");

QPixmap diagram(const QString &resource) {
    QSvgRenderer renderer(resource);
    QPixmap pixmap(483, 437);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

QFont formFont(int pixelSize) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace

TForm2::TForm2(TForm1 *form1, QWidget *parent)
    : QDialog(parent), ui(new Ui::TForm2), Form1(form1) {
    ui->setupUi(this);
    setFont(formFont(11));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(548, 623);
    setModal(true);

    for (QLabel *label : {ui->Label1, ui->Label2, ui->Label6, ui->Label3, ui->Label5, ui->Label7})
        label->setFont(formFont(19));
    ui->Label4->setFont(formFont(16));
    ui->Label2->adjustSize();
    ui->Label4->adjustSize();

    ui->Image1->setPixmap(diagram(QStringLiteral(":/input.svg")));
    ui->Image3->setPixmap(diagram(QStringLiteral(":/coldjunction.svg")));
    ui->Image2->setPixmap(diagram(QStringLiteral(":/output.svg")));

    ui->PageControl1->setChangingHandler([this] { return PageControl1Changing(); });
    connect(ui->PageControl1, &PageControl::changed, this,
            [this] { runGuarded([this] { PageControl1Change(); }); });

    auto guarded = [this](void (TForm2::*handler)()) { return guardedSlot(this, handler); };
    for (QPushButton *exit : {ui->Button1, ui->Button5, ui->Button6})
        connect(exit, &QPushButton::clicked, this, guarded(&TForm2::Button1Click));
    connect(ui->Button2, &QPushButton::clicked, this, guarded(&TForm2::Button2Click));
    connect(ui->Button3, &QPushButton::clicked, this, guarded(&TForm2::Button3Click));
    connect(ui->Button4, &QPushButton::clicked, this, guarded(&TForm2::Button4Click));
    connect(ui->Button7, &QPushButton::clicked, this, guarded(&TForm2::Button7Click));
    connect(ui->Button8, &QPushButton::clicked, this, guarded(&TForm2::Button8Click));
    if (QWidget *screen = parentWidget())
        move(screen->geometry().center() - rect().center());
}

TForm2::~TForm2() {
    delete ui;
}

void TForm2::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        runGuarded([this] { FormShow(); });
}

void TForm2::done(int result) {
    runGuarded([this] { FormClose(); });
    QDialog::done(result);
}

void TForm2::FormShow() {
    ui->PageControl1->setActivePage(ui->TabSheet1);
    inputPhase = 0;
    coldJunctionPhase = 0;
    ui->Button3->setVisible(true);
    ui->Button8->setVisible(true);
    outputCalPending = false;
    ui->Label1->setText(kZeroHeading);
    ui->Label3->setText(kZeroHeading);
    ui->Label2->setText(QStringLiteral("0.0 mB"));
    ui->Label2->adjustSize();
    ui->Label4->setText(QStringLiteral("230 mkA"));
    ui->Label4->adjustSize();
    ui->Button1->setText(kExit);
    ui->Button6->setText(kExit);
}

void TForm2::FormClose() {
    Form1->Timer->setInterval(500);
    if (outputCalPending) {
        ShowMessage(QStringLiteral(
            "Калибровка не завершена!\nДля правильной работы прибора\nперевключите его питание."));
    }
}

bool TForm2::PageControl1Changing() {
    previousPage = ui->PageControl1->currentWidget();
    return Form1->idle;
}

void TForm2::PageControl1Change() {
    if (ui->PageControl1->currentWidget() != ui->TabSheet2)
        return;
    if (Form1->ui->OnRadioGroup->itemIndex() == 0 && Form1->ui->InRadioGroup->itemIndex() == 1)
        return;
    ui->TabSheet2->setVisible(false);
    ShowMessage(QStringLiteral(
        "Для калибровки входа ХСП\nсконфигурируйте прибор для работы с внешним датчиком!"));
    ui->PageControl1->setActivePage(previousPage ? previousPage : ui->TabSheet1);
}

void TForm2::Button1Click() {
    reject();
}

void TForm2::setExchangeButtonsEnabled(bool enabled) {
    for (QPushButton *button : {ui->Button4, ui->Button3, ui->Button2, ui->Button7, ui->Button8})
        button->setEnabled(enabled);
}

void TForm2::disableInputContinue() {
    ui->Button3->setEnabled(false);
}

void TForm2::disableColdJunctionContinue() {
    ui->Button8->setEnabled(false);
}

// Input calibration

void TForm2::Button2Click() {
    ShowMessage(kSetUpSource);
    if (!Form1->OpenPortChecked(false))
        return;
    Form1->BeginExchange(OperationKind(opInputZero + inputPhase));
    Form1->EnableControls(false);
    Form1->Timer->setInterval(3000);
    if (inputPhase == 0) {
        Form1->SendCommand(Komanda16[kInputZero]);
        ui->Button1->setText(kCancel);
    } else {
        Form1->SendCommand(Komanda16[kInputGain]);
    }
}

void TForm2::Button3Click() {
    if (inputPhase == 0) {
        ui->Label1->setText(kGainHeading);
        const auto r = rangeCodeOf(Form1->ui->TipComboBox->currentIndex(),
                                   Form1->ui->DiapazonComboBox->currentIndex());
        ui->Label2->setText(r ? TablDatTable[*r].signalText : QString());
        ui->Label2->adjustSize();
    }
    ui->Button3->setVisible(false);
    ui->Button1->setText(kExit);
    inputPhase = 1;
}

// Cold-junction calibration

void TForm2::Button7Click() {
    ShowMessage(kSetUpSource);
    if (!Form1->OpenPortChecked(false))
        return;
    Form1->BeginExchange(OperationKind(opColdJunctionZero + coldJunctionPhase));
    Form1->EnableControls(false);
    Form1->Timer->setInterval(3000);
    if (coldJunctionPhase == 0) {
        Form1->SendCommand(Komanda16[kColdJunctionZero]);
        ui->Button6->setText(kCancel);
    } else {
        Form1->SendCommand(Komanda16[kColdJunctionGain]);
    }
}

void TForm2::Button8Click() {
    if (coldJunctionPhase == 0) {
        ui->Label3->setText(kGainHeading);
        ui->Label4->setText(QStringLiteral("330 mkA"));
        ui->Label4->adjustSize();
    }
    ui->Button8->setVisible(false);
    ui->Button6->setText(kExit);
    coldJunctionPhase = 1;
}

// Output calibration

void TForm2::Button4Click() {
    if (!Form1->OpenPortChecked(false))
        return;
    const auto type = OutputCalibration::outputType(Form1->ui->TipOut->itemIndex());
    ShowMessage(QStringLiteral("Прооверьте, что переключатель на приборе задает\nрежим выхода:") +
                type.reminder);
    Form1->BeginExchange(opOutputCal);
    Komanda16[kDriveOutput].SetParams(QStringLiteral("0CD"));
    Form1->SendCommand(Komanda16[kDriveOutput]);
    Form1->EnableControls(false);
    outputCalPending = true;
}
