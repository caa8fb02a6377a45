/*
 * Runs a modal dialog that takes a transducer through input, cold-junction and output calibration,
 * one page each. The calibrating handlers open the port, build an operation and hand it to the
 * session's engine; its outcome returns through the session's exchangeEnded signal, which updates
 * the stage of that page. The input and cold-junction pages move from a zero to a gain phase,
 * while the output page runs one operation that calls back into the dialog for measured values.
 * FormShow resets all of this at each opening, and done() passes every close through FormClose,
 * which puts the engine's reply interval back.
 */
#include "calibration/tform2.h"

#include "calibration/calibrationhost.h"
#include "device/calibrationsetup.h"
#include "device/outputcalibration.h"
#include "platform/timer.h"
#include "session/session.h"
#include "ui_tform2.h"
#include "widgets/dialogs.h"
#include "widgets/formfont.h"

#include <QPainter>
#include <QShowEvent>
#include <QSvgRenderer>

namespace {

const QString kZeroHeading = QStringLiteral("Калибровка нуля");
const QString kGainHeading = QStringLiteral("Калибровка усиления");
// Both captions belong to the same buttons, Button1 and Button6: a started zero calibration turns
// them to the second, and going on to gain turns them back. A click closes the window under either
// one.
const QString kExit = QStringLiteral("Выход");
const QString kCancel = QStringLiteral("Отмена");

// Scales the drawing to the whole pixmap. The transparent fill has to come first, since a new
// QPixmap starts with undefined contents that would show wherever the SVG paints nothing.
QPixmap diagram(const QString &resource) {
    QSvgRenderer renderer(resource);
    QPixmap pixmap(483, 437);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

} // namespace

TForm2::TForm2(Session &session, CalibrationHost &host, QWidget *parent)
    : QDialog(parent), m_session(session), m_host(host), ui(new Ui::TForm2) {
    setFont(formFont());
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // 24 pixels below the pages for the port.
    setFixedSize(548, 647);
    setModal(true);

    for (QLabel *label : {ui->Label1, ui->Label2, ui->Label6, ui->Label3, ui->Label5, ui->Label7})
        label->setFont(formFont(19));
    ui->Label4->setFont(formFont(16));
    // Sized after the fonts are set, because adjustSize() measures the text in the label's current
    // font.
    ui->Label2->adjustSize();
    ui->Label4->adjustSize();

    ui->PageControl1->setChangingHandler([this] { return PageControl1Changing(); });
    connect(ui->PageControl1, &PageControl::changed, this,
            [this] { runGuarded([this] { PageControl1Change(); }); });

    auto guarded = [this](void (TForm2::*handler)()) { return guardedSlot(this, handler); };
    for (QPushButton *exit : {ui->Button1, ui->Button5, ui->Button6})
        connect(exit, &QPushButton::clicked, this, guarded(&TForm2::Button1Click));
    DescribeControls();
    connect(ui->Button2, &QPushButton::clicked, this, guarded(&TForm2::Button2Click));
    connect(ui->Button3, &QPushButton::clicked, this, guarded(&TForm2::Button3Click));
    connect(ui->Button4, &QPushButton::clicked, this, guarded(&TForm2::Button4Click));
    connect(ui->Button7, &QPushButton::clicked, this, guarded(&TForm2::Button7Click));
    connect(ui->Button8, &QPushButton::clicked, this, guarded(&TForm2::Button8Click));
    // The session's idle state drives the five exchange buttons, so none of them can start a
    // second exchange while one is running.
    connect(&m_session, &Session::idleChanged, this, &TForm2::setExchangeButtonsEnabled);
    connect(&m_session, &Session::exchangeEnded, this, &TForm2::exchangeEnded);
    // Again as each exchange starts: the device a name leads to is read as
    // the port opens.
    connect(&m_session, &Session::portChanged, this, &TForm2::showPort);
    connect(&m_session, &Session::exchangeStarted, this, &TForm2::showPort);
    // Centres the dialog on its parent: with the parent's centre at (500, 400) and this 548 x 647
    // window, whose own centre is (273, 323), the top left corner goes to (227, 77).
    if (QWidget *screen = parentWidget())
        move(screen->geometry().center() - rect().center());
}

TForm2::~TForm2() {
    // The generated form object is no QObject child of the dialog, so Qt's parent ownership does
    // not free it.
    delete ui;
}

TForm2::Phases TForm2::phases() const {
    const auto number = [](const CalibrationStage &stage) {
        return stage.phase() == CalibrationPhase::Zero ? 0 : 1;
    };
    return {number(m_inputStage), number(m_coldJunctionStage), outputCalPending};
}

// No button is the dialog's default: Enter must not start a calibration.
// Buttons keep their captions as names and say their page, since every
// page has its own "Калибровать" and "Выход".
void TForm2::DescribeControls() {
    ui->PageControl1->setAccessibleName(QStringLiteral("Калибровка"));
    const QList<QPair<QWidget *, QLabel *>> pages{
            {ui->TabSheet1, ui->Image1}, {ui->TabSheet2, ui->Image3}, {ui->TabSheet3, ui->Image2}};
    // The page's title comes from its tab caption, so the accessible texts follow the form when a
    // caption is changed there.
    for (const auto &[page, image] : pages) {
        const QString title = ui->PageControl1->tabText(ui->PageControl1->indexOf(page));
        page->setAccessibleName(title);
        image->setAccessibleName(QStringLiteral("Схема подключения: ") + title);
        for (QPushButton *button : page->findChildren<QPushButton *>()) {
            // Clearing the default flag is not enough: push buttons inside a QDialog are
            // auto-default, and one that has the focus would take Enter.
            button->setAutoDefault(false);
            button->setDefault(false);
            button->setAccessibleDescription(title);
        }
    }
}

// The port the exchanges go to, which is not the main window's port field
// until an exchange started there selects it.
void TForm2::showPort() {
    // A long device name keeps both its ends; the whole of it in the tip.
    const QString text = QStringLiteral("Порт: ") + m_session.portText();
    ui->Label8->setText(
            ui->Label8->fontMetrics().elidedText(text, Qt::ElideMiddle, ui->Label8->width()));
    ui->Label8->setToolTip(text);
}

void TForm2::showEvent(QShowEvent *event) {
    // The diagrams are drawn when the window is first opened, not while the
    // program starts.
    if (ui->Image1->pixmap().isNull()) {
        // An empty Image1 stands for all three diagrams; they are drawn together once and kept for
        // later openings.
        ui->Image1->setPixmap(diagram(QStringLiteral(":/input.svg")));
        ui->Image3->setPixmap(diagram(QStringLiteral(":/coldjunction.svg")));
        ui->Image2->setPixmap(diagram(QStringLiteral(":/output.svg")));
    }
    showPort();
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Running FormShow for those would throw away the phases already reached.
    if (!event->spontaneous())
        runGuarded([this] { FormShow(); });
}

// Buttons, Escape and the title bar's close button all end here through reject(), so the clean-up
// cannot be bypassed. It runs before the base call, while the dialog is still open under its
// message.
void TForm2::done(int result) {
    runGuarded([this] { FormClose(); });
    QDialog::done(result);
}

// Brings the reused window back to its starting state, including the two "Продолжить" buttons that
// their own handlers hide on the way to the gain phase.
void TForm2::FormShow() {
    ui->PageControl1->setActivePage(ui->TabSheet1);
    m_inputStage.reset();
    m_coldJunctionStage.reset();
    ui->Button3->setVisible(true);
    ui->Button8->setVisible(true);
    outputCalPending = false;
    ui->Label1->setText(kZeroHeading);
    ui->Label3->setText(kZeroHeading);
    ui->Label2->setText(CalibrationSetup::inputSignal(CalibrationPhase::Zero, std::nullopt));
    ui->Label2->adjustSize();
    ui->Label4->setText(CalibrationSetup::coldJunctionSignal(CalibrationPhase::Zero));
    ui->Label4->adjustSize();
    ui->Button1->setText(kExit);
    ui->Button6->setText(kExit);
}

void TForm2::FormClose() {
    // A calibration still running keeps its long wait: the transducer is
    // not done before it. The interval goes back once that exchange ends.
    TransactionEngine &engine = m_session.engine();
    // The single-shot connection drops itself after the first end, so a later exchange's interval
    // is not overwritten. Its context object is the engine and not this dialog.
    if (engine.running())
        connect(
                &m_session, &Session::exchangeEnded, &engine,
                [&engine] { engine.setInterval(Interval::Reply); }, Qt::SingleShotConnection);
    else
        engine.setInterval(Interval::Reply);
    // The flag is left set after the warning, so phases() still reports the unfinished calibration
    // until the next opening clears it.
    if (outputCalPending) {
        ShowMessage(QStringLiteral("Калибровка не завершена!\nДля правильной работы "
                                   "прибора\nперевключите его питание."));
    }
}

// Remembers the page being left, so PageControl1Change can return to it, and refuses the switch
// while an exchange runs.
bool TForm2::PageControl1Changing() {
    previousPage = ui->PageControl1->currentWidget();
    return m_session.idle();
}

void TForm2::PageControl1Change() {
    if (ui->PageControl1->currentWidget() != ui->TabSheet2)
        return;
    // The cold-junction page is open only while the host's controls choose compensation with the
    // external sensor. Otherwise the page is hidden before the message, and the window goes back
    // to the page noted earlier, or to the input page if none was.
    if (m_host.externalColdJunctionSensorChosen())
        return;
    ui->TabSheet2->setVisible(false);
    ShowMessage(CalibrationSetup::coldJunctionRefusal());
    ui->PageControl1->setActivePage(previousPage ? previousPage : ui->TabSheet1);
}

void TForm2::Button1Click() {
    reject();
}

void TForm2::setExchangeButtonsEnabled(bool enabled) {
    for (QPushButton *button : {ui->Button4, ui->Button3, ui->Button2, ui->Button7, ui->Button8})
        button->setEnabled(enabled);
}

void TForm2::exchangeEnded(const ExchangeResult &result) {
    // Results of other operations pass through untouched; a matching one is reported to its stage
    // whether it succeeded or not.
    if (result.operation == opInputZero || result.operation == opInputGain)
        m_inputStage.ended(result.ok);
    else if (result.operation == opColdJunctionZero || result.operation == opColdJunctionGain)
        m_coldJunctionStage.ended(result.ok);
    if (!result.resultRefused)
        return;
    // This holds only until setExchangeButtonsEnabled(true) runs again, so the session's idle
    // signal has to arrive before this one for the button to stay disabled.
    if (result.operation == opInputZero || result.operation == opInputGain)
        ui->Button3->setEnabled(false);
    else if (result.operation == opColdJunctionZero || result.operation == opColdJunctionGain)
        ui->Button8->setEnabled(false);
}

// Input calibration

void TForm2::Button2Click() {
    // The wiring prompt comes before the port is opened. If the port then fails to open, the stage
    // and captions stay as they were and the step can be repeated.
    ShowMessage(CalibrationSetup::wiringPrompt());
    TransactionEngine &engine = m_session.engine();
    if (!engine.openPort())
        return;
    auto calibration = std::make_unique<CalibrateInput>(m_inputStage.phase());
    // Passes on the signal exactly as the label told the engineer to apply it.
    calibration->setApplied(ui->Label2->text());
    // Running before the exchange can end.
    m_inputStage.started();
    engine.begin(std::move(calibration));
    if (m_inputStage.zeroStarted())
        ui->Button1->setText(kCancel);
}

void TForm2::Button3Click() {
    // The phase is read before advance() changes it. The gain signal depends on the range, which
    // is taken from the host at this click and not when the window was opened.
    if (m_inputStage.phase() == CalibrationPhase::Zero) {
        ui->Label1->setText(kGainHeading);
        ui->Label2->setText(
                CalibrationSetup::inputSignal(CalibrationPhase::Gain, m_host.selectedRangeCode()));
        ui->Label2->adjustSize();
    }
    ui->Button3->setVisible(false);
    m_inputStage.advance();
    ui->Button1->setText(kExit);
}

// Cold-junction calibration

void TForm2::Button7Click() {
    ShowMessage(CalibrationSetup::wiringPrompt());
    TransactionEngine &engine = m_session.engine();
    if (!engine.openPort())
        return;
    // Works as the input page does, with its own stage and label; the operation gets the phase the
    // stage is in at this moment.
    auto calibration = std::make_unique<CalibrateColdJunction>(m_coldJunctionStage.phase());
    calibration->setApplied(ui->Label4->text());
    // Running before the exchange can end.
    m_coldJunctionStage.started();
    engine.begin(std::move(calibration));
    if (m_coldJunctionStage.zeroStarted())
        ui->Button6->setText(kCancel);
}

void TForm2::Button8Click() {
    // Unlike the input's, this gain signal needs no range code from the host.
    if (m_coldJunctionStage.phase() == CalibrationPhase::Zero) {
        ui->Label3->setText(kGainHeading);
        ui->Label4->setText(CalibrationSetup::coldJunctionSignal(CalibrationPhase::Gain));
        ui->Label4->adjustSize();
    }
    ui->Button8->setVisible(false);
    m_coldJunctionStage.advance();
    ui->Button6->setText(kExit);
}

// Output calibration

void TForm2::Button4Click() {
    TransactionEngine &engine = m_session.engine();
    if (!engine.openPort())
        return;
    // Read once, so the reminder shown and the operation started speak of the same output type
    // even if the host's control changes.
    const int outputType = m_host.selectedOutputType();
    ShowMessage(QStringLiteral("Прооверьте, что переключатель на приборе задает\nрежим выхода:") +
                OutputCalibration::outputType(outputType).reminder);
    auto calibration = std::make_unique<CalibrateOutput>(outputType, *this);
    // Connected before begin(), because the pointer is moved into the engine there. The dialog
    // passes itself to the operation as the source of readings.
    connect(calibration.get(), &CalibrateOutput::closed, this,
            [this] { outputCalPending = false; });
    engine.begin(std::move(calibration));
    outputCalPending = true;
}

// Point 0 is the minimum and any other value the maximum. The typed text is returned unparsed.
QString TForm2::reading(int point, const QString &defaultText) {
    return InputBox(point == 0 ? QStringLiteral("Калибровка минимума выходного сигнала")
                               : QStringLiteral("Калибровка максимума выходного сигнала"),
                    QStringLiteral("Введите измеренное значение выхода"), defaultText);
}
