#include "main/tform1.h"

#include "calibration/tform2.h"
#include "catalogue/catalogue.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/inifile.h"
#include "platform/numbers.h"
#include "platform/screencursor.h"
#include "platform/serialport.h"
#include "platform/timer.h"
#include "protocol/reply.h"
#include "ui_tform1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

namespace {

const QString kWrongPort = QStringLiteral("Неверно задан номер СОM-порта"); // С, О Cyrillic; M Latin
const QString kNoLink = QStringLiteral("Нет связи с прибором!");
const QString kNotUnderstood = QStringLiteral("Прибор не понял команду!");

// The executable's path with its extension changed to ".INI".
QString settingsFileBesideExecutable() {
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    QString name = exe.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return exe.absoluteDir().filePath(name + QStringLiteral(".INI"));
}

QString number(const QString &pattern, double value) {
    return formatFloat(pattern, value, systemDecimalSeparator());
}

// A parameter for the line: the system separator text with commas turned
// into points.
QString lineNumber(const QString &pattern, double value) {
    return number(pattern, value).replace(QLatin1Char(','), QLatin1Char('.'));
}

double payloadNumber(const QString &payload) {
    return strToFloat(payload, systemDecimalSeparator());
}

// The low two bits of the first character's code; 0 for an empty payload.
int firstCharBits(const QString &payload) {
    return payload.isEmpty() ? 0 : int(payload.at(0).unicode() & 3);
}

} // namespace

TForm1::TForm1(SerialPort *port, QWidget *parent)
    : QWidget(parent), ui(new Ui::TForm1), Timer(new ::Timer(this)),
      ComPort(port ? port : new SerialPort) {
    // The resources live in a static library; make sure they are linked in.
    Q_INIT_RESOURCE(resources);
    ComPort->setParent(this);
    ui->setupUi(this);

    // Where the classic face is missing, Liberation Sans has close metrics
    // and Cyrillic letters.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(541, 595);
    setWindowIcon(QIcon(QStringLiteral(":/icon.svg")));
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Labels size themselves to their text.
    for (QLabel *label : findChildren<QLabel *>(QRegularExpression(QStringLiteral("^Label"))))
        label->adjustSize();

    ui->UpDown->setAssociate(ui->PortEdit);
    ui->StatusBar->setPanels({170, 50}, {QStringLiteral("Передано:"), QStringLiteral("Принято:")});
    Timer->setEnabled(false);
    Timer->setInterval(500);

    auto guarded = [this](void (TForm1::*handler)()) { return guardedSlot(this, handler); };
    connect(ui->ButtonRead, &QPushButton::clicked, this, guarded(&TForm1::ButtonReadClick));
    connect(ui->ButtonWrite, &QPushButton::clicked, this, guarded(&TForm1::ButtonWriteClick));
    connect(ui->ButtonTemp, &QPushButton::clicked, this, guarded(&TForm1::ButtonTempClick));
    connect(ui->ButtonZ, &QPushButton::clicked, this, guarded(&TForm1::ButtonZClick));
    connect(ui->Button1, &QPushButton::clicked, this, guarded(&TForm1::Button1Click));
    connect(ui->Button2, &QPushButton::clicked, this, guarded(&TForm1::Button2Click));
    connect(ui->TipComboBox, &QComboBox::activated, this, guarded(&TForm1::TipComboBoxChange));
    connect(ui->DiapazonComboBox, &QComboBox::activated, this,
            guarded(&TForm1::DiapazonComboBoxChange));
    connect(ui->OnRadioGroup, &RadioGroup::clicked, this, guarded(&TForm1::OnRadioGroupClick));
    connect(Timer, &::Timer::timeout, this, guarded(&TForm1::TimerTimer));
    connect(ComPort, &SerialPort::lost, this,
            [this](const QString &text) { runGuarded([&] { OnPortLost(text); }); });
}

TForm1::~TForm1() {
    delete ui;
}

void TForm1::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        runGuarded([this] { FormShow(); });
    }
}

void TForm1::closeEvent(QCloseEvent *event) {
    runGuarded([this] { FormClose(); });
    event->accept();
}

void TForm1::FormShow() {
    iniFileName = m_settingsFileOverride.isEmpty() ? settingsFileBesideExecutable()
                                                   : m_settingsFileOverride;
    ComPort->setDeviceMapFile(iniFileName);
    if (QFileInfo::exists(iniFileName)) {
        // A settings file that cannot be applied is reported, but the window
        // must still be made ready.
        runGuarded([this] { ComPort->loadSettings(iniFileName); });
        bool ok = false;
        const int portNumber = ComPort->port().mid(3).toInt(&ok, 10);
        if (ok)
            ui->UpDown->setPosition(portNumber);
    }

    ui->TipComboBox->clear();
    for (const Spravka &type : SpravkaTable)
        ui->TipComboBox->addItem(type.name);
    ui->TipComboBox->setCurrentIndex(0);
    FillRanges(0);

    decimalSeparatorText = QString(systemDecimalSeparator());
    configKnown = false;
    idle = true;
}

void TForm1::FormClose() {
    Timer->setEnabled(false);
    if (ComPort->connected())
        ComPort->close();
}

void TForm1::Button1Click() {
    Timer->setEnabled(false);
    if (ComPort->connected())
        ComPort->close();
    close();
}

void TForm1::Button2Click() {
    if (Form2)
        Form2->exec();
}

void TForm1::EnableControls(bool enabled) {
    ui->ButtonRead->setEnabled(enabled);
    ui->ButtonWrite->setEnabled(enabled);
    ui->ButtonZ->setEnabled(enabled);
    ui->TipOut->setEnabled(enabled);
    if (configKnown) {
        ui->Button2->setEnabled(enabled);
        if (Form2)
            Form2->setExchangeButtonsEnabled(enabled);
        ui->ButtonTemp->setEnabled(enabled);
        idle = enabled;
    }
}

void TForm1::SelectPort(int portNumber) {
    const QString current = ComPort->port();
    bool ok = false;
    const int currentNumber = current.mid(3).toInt(&ok, 10);
    if (!ok) {
        throw ConvertError(QStringLiteral("Имя порта «%1» не имеет вида COM<номер>: "
                                          "исправьте ключ Port в файле настроек %2")
                               .arg(current, iniFileName));
    }
    if (currentNumber == portNumber)
        return;
    IniFile(iniFileName).writeString(ComPort->name(), QStringLiteral("Port"),
                                     QStringLiteral("COM%1").arg(portNumber));
    ComPort->loadSettings(iniFileName);
}

bool TForm1::OpenPortChecked(bool selectFromWindow) {
    if (selectFromWindow)
        SelectPort(ui->UpDown->position());
    ComPort->open();
    if (ComPort->connected())
        return true;
    ShowMessage(kWrongPort);
    ComPort->close();
    return false;
}

void TForm1::BeginExchange(OperationKind op) {
    step = 0;
    operation = op;
    ScreenCursor::setHourglass();
    m_exchangeRunning = true;
    m_calibrationResultFailed = false;
}

void TForm1::SendCommand(Komanda command) {
    ComPort->clearBuffer(true, true);
    ComPort->write(command.buf, command.len);
    ui->StatusBar->setPanelText(0, QStringLiteral("Передано: ") + command.text);
    Timer->setEnabled(true);
}

void TForm1::TimerTimer() {
    int n = ComPort->inputCount();
    Timer->setEnabled(false);
    QString message;
    try {
        if (n <= 0)
            throw DeviceMessage{kNoLink};
        n = qMin(n, Reply::MaxBytes);
        QByteArray bytes(n, '\0');
        ComPort->read(bytes.data(), n);
        const Reply reply = Reply::decode(bytes, decimalSeparatorText);
        if (reply.status != Reply::Status::Accepted)
            throw DeviceMessage{kNotUnderstood};
        ui->StatusBar->setPanelText(1, QStringLiteral("Принято: ") + reply.text);
        Dispatch(reply.payload);
        if (!Timer->enabled())
            CompleteExchange();
        return;
    } catch (const DeviceMessage &failure) {
        message = failure.text;
    } catch (const PlatformError &error) {
        // A reply that cannot be used (a number that is not one) ends the
        // exchange like any other failure instead of leaving it hanging.
        message = error.text();
    } catch (const std::exception &error) {
        message = QString::fromLocal8Bit(error.what());
    }

    ShowMessage(message);
    if (operation == opOutputCal && n > 0) {
        step = 10;
        SendCommand(Komanda16[kEndOutputCal]);
        return;
    }
    CompleteExchange();
}

void TForm1::Dispatch(const QString &payload) {
    switch (operation) {
    case opReadConfig:
        ReadConfigStep(payload);
        break;
    case opWriteConfig:
        WriteConfigStep();
        break;
    case opReadTemperature:
        ReadTemperatureStep(payload);
        break;
    case opInputZero:
    case opInputGain:
        InputCalibrationStep(payload);
        break;
    case opOutputCal:
        OutputCalibrationStep();
        break;
    case opColdJunctionZero:
    case opColdJunctionGain:
        ColdJunctionCalibrationStep(payload);
        break;
    default:
        break; // unknown operation: completion steps
    }
}

void TForm1::CompleteExchange() {
    EnableControls(true);
    ScreenCursor::setDefault();
    ComPort->close();
    if (m_calibrationResultFailed && Form2) {
        if (operation == opInputZero || operation == opInputGain)
            Form2->disableInputContinue();
        else if (operation == opColdJunctionZero || operation == opColdJunctionGain)
            Form2->disableColdJunctionContinue();
    }
    m_calibrationResultFailed = false;
    m_exchangeRunning = false;
    emit exchangeEnded();
}

void TForm1::OnPortLost(const QString &text) {
    ShowMessage(text);
    // Only a waiting exchange is ended here; a tick in progress ends by
    // itself, its next reply being missing.
    if (m_exchangeRunning && Timer->enabled()) {
        Timer->setEnabled(false);
        CompleteExchange();
    }
}

// Catalogue selectors

void TForm1::FillRanges(int rangeCode) {
    ui->DiapazonComboBox->clear();
    const int t = ui->TipComboBox->currentIndex();
    if (t < 0 || t >= SensorTypeCount || !isValidRangeCode(rangeCode))
        return;
    const Spravka &type = SpravkaTable[t];
    for (int i = 0; i < type.rowCount; ++i)
        ui->DiapazonComboBox->addItem(TablDatTable[type.firstRow + i].rangeText);
    ui->DiapazonComboBox->setCurrentIndex(rangeCode - type.firstRow);
    ui->Edit1->setText(number(QStringLiteral("###0.0"), TablDatTable[rangeCode].lo));
    ui->Edit2->setText(number(QStringLiteral("###0.0"), TablDatTable[rangeCode].hi));
}

void TForm1::TipComboBoxChange() {
    const int t = ui->TipComboBox->currentIndex();
    if (t >= 0 && t < SensorTypeCount)
        FillRanges(SpravkaTable[t].firstRow);
}

void TForm1::DiapazonComboBoxChange() {
    const auto r = rangeCodeOf(ui->TipComboBox->currentIndex(),
                               ui->DiapazonComboBox->currentIndex());
    if (!r)
        return;
    ui->Edit1->setText(number(QStringLiteral("###0.0"), TablDatTable[*r].lo));
    ui->Edit2->setText(number(QStringLiteral("###0.0"), TablDatTable[*r].hi));
}

void TForm1::OnRadioGroupClick() {
    ui->InRadioGroup->setEnabled(ui->OnRadioGroup->itemIndex() == 0);
}

// Reading the configuration

void TForm1::ButtonReadClick() {
    if (!OpenPortChecked(true))
        return;
    BeginExchange(opReadConfig);
    SendCommand(Komanda10[kReadRange]);
    EnableControls(false);
}

void TForm1::ReadConfigStep(const QString &payload) {
    switch (step) {
    case 0: {
        const int rangeCode = strToInt(QStringLiteral("0x") + payload);
        if (!isValidRangeCode(rangeCode)) {
            throw DeviceMessage{QStringLiteral("Прибор сообщил код диапазона %1 (%2), которого нет "
                                               "в справочнике датчиков.")
                                    .arg(payload)
                                    .arg(rangeCode)};
        }
        ui->TipComboBox->setCurrentIndex(TablDatTable[rangeCode].typeIndex);
        FillRanges(rangeCode);
        configKnown = true;
        step = 1;
        SendCommand(Komanda10[kReadCorrection]);
        break;
    }
    case 1:
        ui->NullEdit->setText(number(QStringLiteral("0.0##"), payloadNumber(payload)));
        step = 2;
        SendCommand(Komanda10[kReadBreakLevel]);
        break;
    case 2:
        ui->OutEdit->setText(number(QStringLiteral("##0.0"), payloadNumber(payload) * 100.0));
        step = 3;
        SendCommand(Komanda10[kReadCompensation]);
        break;
    case 3:
        switch (firstCharBits(payload)) {
        case 0:
            ui->OnRadioGroup->setItemIndex(1);
            ui->InRadioGroup->setEnabled(false);
            break;
        case 1:
            ui->OnRadioGroup->setItemIndex(0);
            ui->InRadioGroup->setEnabled(true);
            ui->InRadioGroup->setItemIndex(0);
            break;
        case 2:
            ui->OnRadioGroup->setItemIndex(0);
            ui->InRadioGroup->setEnabled(true);
            ui->InRadioGroup->setItemIndex(1);
            break;
        default:
            break; // 3: both groups stay as they are
        }
        step = 4;
        SendCommand(Komanda10[kReadWorkMin]);
        break;
    case 4:
        ui->Edit1->setText(number(QStringLiteral("###0.0"), payloadNumber(payload)));
        step = 5;
        SendCommand(Komanda10[kReadWorkMax]);
        break;
    case 5:
        ui->Edit2->setText(number(QStringLiteral("###0.0"), payloadNumber(payload)));
        step = 6;
        SendCommand(Komanda10[kReadOutputType]);
        break;
    case 6:
        ui->TipOut->setItemIndex(firstCharBits(payload));
        break;
    default:
        break;
    }
}

// Writing the configuration

void TForm1::ButtonWriteClick() {
    const auto rangeCode = rangeCodeOf(ui->TipComboBox->currentIndex(),
                                       ui->DiapazonComboBox->currentIndex());
    if (!rangeCode)
        return; // the selectors are lists, so this does not happen
    const TablDat &range = TablDatTable[*rangeCode];
    const QChar separator = systemDecimalSeparator();

    const auto correction = tryStrToFloat(ui->NullEdit->text(), separator);
    if (!correction) {
        ShowMessage(QStringLiteral("Неверно введено значение Коррекции\nтемпературы хол. концов!"));
        return;
    }
    if (*correction > 9 || *correction < -9) {
        ShowMessage(QStringLiteral("Значение коррекции температуры\nвне допустимого диапазона!"));
        return;
    }
    const auto breakLevel = tryStrToFloat(ui->OutEdit->text(), separator);
    if (!breakLevel) {
        ShowMessage(QStringLiteral("Неверно введено значение уровня\nсигнала обрыв!"));
        return;
    }
    if (*breakLevel > 120 || *breakLevel < 0) {
        ShowMessage(QStringLiteral("Значение сигнала обрыв\nвне допустимого диапазона!"));
        return;
    }
    const auto maximum = tryStrToFloat(ui->Edit2->text(), separator);
    if (!maximum) {
        ShowMessage(QStringLiteral("Неверно введено верхнее значение диапазона!"));
        return;
    }
    if (*maximum > range.hi || *maximum < range.lo) {
        ShowMessage(QStringLiteral("Верхнее значение диапазона \nвне допустимого диапазона датчика!"));
        return;
    }
    const auto minimum = tryStrToFloat(ui->Edit1->text(), separator);
    if (!minimum) {
        ShowMessage(QStringLiteral("Неверно введено нижнее значение диапазона!"));
        return;
    }
    if (*minimum > *maximum || *minimum < range.lo) {
        ShowMessage(QStringLiteral("Нижнее значение диапазона \nвне допустимого диапазона датчика!"));
        return;
    }

    // Parameters are set before the port opens: nothing after the opening
    // may fail and leave an exchange half started.
    Komanda16[kWriteRange].SetParams(QStringLiteral("%1").arg(*rangeCode, 2, 16, QLatin1Char('0')).toUpper());
    Komanda16[kWriteCorrection].SetParams(lineNumber(QStringLiteral("0.0##"), *correction));
    Komanda16[kWriteBreakLevel].SetParams(lineNumber(QStringLiteral("##0.0"), *breakLevel * 0.01));
    Komanda16[kWriteWorkMin].SetParams(lineNumber(QStringLiteral("000.0##"), *minimum));
    Komanda16[kWriteWorkMax].SetParams(lineNumber(QStringLiteral("###0.0#"), *maximum));
    Komanda16[kWriteOutputType].SetParams(QString(QChar(u'0' + qMax(0, ui->TipOut->itemIndex()))));
    const QChar mode = ui->OnRadioGroup->itemIndex() == 1 ? u'0'
                       : ui->InRadioGroup->itemIndex() == 0 ? u'1'
                                                            : u'2';
    Komanda16[kWriteCompensation].SetParams(QString(mode));

    if (!OpenPortChecked(true))
        return;
    BeginExchange(opWriteConfig);
    SendCommand(Komanda16[kWriteCompensation]);
    EnableControls(false);
}

void TForm1::WriteConfigStep() {
    switch (step) {
    case 0:
        step = 1;
        SendCommand(Komanda16[kWriteCorrection]);
        break;
    case 1:
        step = 2;
        configKnown = true;
        SendCommand(Komanda16[kWriteBreakLevel]);
        break;
    case 2:
        step = 3;
        SendCommand(Komanda16[kWriteRange]);
        break;
    case 3:
        step = 4;
        SendCommand(Komanda16[kWriteWorkMin]);
        break;
    case 4:
        step = 5;
        SendCommand(Komanda16[kWriteWorkMax]);
        break;
    case 5:
        step = 6;
        SendCommand(Komanda16[kWriteOutputType]);
        break;
    default:
        break; // step 6: the last reply; the exchange ends
    }
}

// Temperature readout

void TForm1::ButtonTempClick() {
    // Before the configuration is known the button stays usable during other
    // exchanges; a click then must not replace the running exchange.
    if (m_exchangeRunning)
        return;
    if (!OpenPortChecked(true))
        return;
    BeginExchange(opReadTemperature);
    SendCommand(Komanda10[kReadTemp]);
    EnableControls(false);
}

void TForm1::ReadTemperatureStep(const QString &payload) {
    const QString text = number(QStringLiteral("##0.0#"), payloadNumber(payload));
    if (step == 0) {
        ui->LabelTemp->setText(QStringLiteral("Температура (град. С): ") + text);
        ui->LabelTemp->adjustSize();
        step = 1;
        SendCommand(Komanda10[kReadColdTemp]);
    } else {
        ui->LabelXSP->setText(QStringLiteral("Температура ХСП(град. С): ") + text);
        ui->LabelXSP->adjustSize();
    }
}

// Factory reset: "$F", then the result through the input zero path.

void TForm1::ButtonZClick() {
    if (!OpenPortChecked(true))
        return;
    BeginExchange(opInputZero);
    SendCommand(Komanda16[kFactoryReset]);
    EnableControls(false);
}
