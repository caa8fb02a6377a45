#include "main/tform1.h"

#include "calibration/tform2.h"
#include "catalogue/catalogue.h"
#include "core/configuration.h"
#include "core/exchangesettings.h"
#include "core/operations.h"
#include "core/settingsfile.h"
#include "platform/errors.h"
#include "platform/inifile.h"
#include "platform/numbers.h"
#include "platform/portname.h"
#include "platform/serialport.h"
#include "platform/timer.h"
#include "ui_tform1.h"
#include "widgets/dialogs.h"
#include "widgets/screencursor.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

namespace {

QString number(const QString &pattern, double value) {
    return formatFloat(pattern, value, systemDecimalSeparator());
}

} // namespace

TForm1::TForm1(SerialPort *port, QWidget *parent)
    : QWidget(parent), ui(new Ui::TForm1),
      Engine(new TransactionEngine(port ? port : new SerialPort, new ::Timer, this)),
      Timer(&Engine->timer()), ComPort(&Engine->port()) {
    // The resources live in a static library; make sure they are linked in.
    Q_INIT_RESOURCE(resources);

    // Where the classic face is missing, Liberation Sans has close metrics
    // and Cyrillic letters. Set before the controls are made, so they are
    // laid out once, in this font.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(541, 595);
    setWindowIcon(QIcon(QStringLiteral(":/icon.svg")));
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Labels size themselves to their text.
    for (QLabel *label : findChildren<QLabel *>()) {
        if (label->objectName().startsWith(QLatin1String("Label")))
            label->adjustSize();
    }

    ui->UpDown->setAssociate(ui->PortEdit);
    ArrangeTabOrderAndNames();
    ui->StatusBar->setPanels({170, 50}, {QStringLiteral("Передано:"), QStringLiteral("Принято:")});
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

    connect(Engine, &TransactionEngine::started, this, &TForm1::ExchangeStarted);
    connect(Engine, &TransactionEngine::commandSent, this, [this](const QString &text) {
        ui->StatusBar->setPanelText(0, QStringLiteral("Передано: ") + text);
    });
    connect(Engine, &TransactionEngine::replyAccepted, this, [this](const QString &text) {
        ui->StatusBar->setPanelText(1, QStringLiteral("Принято: ") + text);
    });
    connect(Engine, &TransactionEngine::message, this, &TForm1::ShowExchangeMessage);
    connect(Engine, &TransactionEngine::ended, this, &TForm1::CompleteExchange);
}

TForm1::~TForm1() {
    delete ui;
}

// Tab goes through the controls in the form's order, each radio group one
// stop, and the window opens on "Выход". Every entry is named by its label
// for screen readers.
void TForm1::ArrangeTabOrderAndNames() {
    QList<QWidget *> order{ui->Button1, ui->TipComboBox, ui->DiapazonComboBox, ui->OutEdit,
                           ui->NullEdit};
    order += ui->OnRadioGroup->tabStops();
    order += ui->InRadioGroup->tabStops();
    order += {ui->PortEdit, ui->ButtonTemp, ui->ButtonRead, ui->ButtonWrite, ui->ButtonZ, ui->Edit1,
              ui->Edit2};
    order += ui->TipOut->tabStops();
    order += ui->Button2;
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
    ui->Button1->setFocus();

    const QString workingRange = QStringLiteral("Рабочий диапазон (град С)");
    const struct {
        QLabel *label;
        QWidget *entry;
        QString name;
    } entries[] = {
        {ui->Label1, ui->TipComboBox, QString()},
        {ui->Label2, ui->DiapazonComboBox, QString()},
        {ui->Label6, ui->Edit1, workingRange + QStringLiteral(", min")},
        {ui->Label7, ui->Edit2, workingRange + QStringLiteral(", max")},
        {ui->Label3, ui->OutEdit, QString()},
        {ui->Label4, ui->NullEdit, QString()},
        {ui->Label5, ui->PortEdit, QString()},
    };
    for (const auto &e : entries) {
        e.label->setBuddy(e.entry);
        QString name = e.name.isEmpty() ? e.label->text().simplified() : e.name;
        if (name.endsWith(QLatin1Char(':')))
            name.chop(1);
        e.entry->setAccessibleName(name);
    }
    ui->UpDown->setAccessibleName(ui->PortEdit->accessibleName());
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

bool TForm1::exchangeRunning() const {
    return Engine->running();
}

void TForm1::FormShow() {
    iniFileName = m_settingsFileOverride.isEmpty() ? settingsFileOfExecutable()
                                                   : m_settingsFileOverride;
    ComPort->setDeviceMapFile(iniFileName);
    if (QFileInfo::exists(iniFileName)) {
        // A file that cannot be read is said once; the window still starts,
        // on the design settings.
        IniFile ini(iniFileName);
        QString reason;
        if (ini.load(&reason)) {
            ComPort->loadSettings(ini);
            ExchangeSettings::read(ini).applyTo(*Engine);
            if (const auto portNumber = comPortNumber(ComPort->port()))
                ui->UpDown->setPosition(*portNumber);
        } else {
            ShowMessage(QStringLiteral("Не удалось прочитать файл настроек %1: %2")
                            .arg(QDir::toNativeSeparators(iniFileName), reason));
        }
    }

    ui->TipComboBox->clear();
    for (const Spravka &type : SpravkaTable)
        ui->TipComboBox->addItem(type.name);
    ui->TipComboBox->setCurrentIndex(0);
    FillRanges(0);

    decimalSeparatorText = QString(systemDecimalSeparator());
    Engine->setDecimalSeparator(systemDecimalSeparator());
    configKnown = false;
    idle = true;
}

void TForm1::FormClose() {
    Engine->abandon();
}

void TForm1::Button1Click() {
    Engine->abandon();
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
    // A name that is not COM and a number (written by hand) is replaced like
    // any other port, so turning the number control always repairs it.
    const auto currentNumber = comPortNumber(ComPort->port());
    if (currentNumber && *currentNumber == portNumber)
        return;
    const QString name = comPortName(portNumber);
    IniFile ini(iniFileName);
    try {
        ini.writeString(ComPort->name(), QStringLiteral("Port"), name);
    } catch (const SettingsFileError &error) {
        // The engineer can still change ports; the choice just is not kept.
        ComPort->setPort(name);
        ShowMessage(error.text() + QStringLiteral("\nПорт %1 выбран до закрытия программы.").arg(name));
        return;
    }
    ComPort->loadSettings(ini);
}

bool TForm1::OpenPortChecked(bool selectFromWindow) {
    if (selectFromWindow)
        SelectPort(ui->UpDown->position());
    return Engine->openPort();
}

void TForm1::TimerTimer() {
    Engine->TimerTimer();
}

void TForm1::ExchangeStarted() {
    ScreenCursor::setHourglass();
    EnableControls(false);
    // The pacing may be changed in the file between exchanges.
    IniFile ini(iniFileName);
    if (ini.load())
        ExchangeSettings::read(ini).applyTo(*Engine);
}

void TForm1::ShowExchangeMessage(const QString &text, MessageKind kind) {
    if (kind == MessageKind::Result)
        ScreenCursor::setDefault();
    ShowMessage(text);
}

void TForm1::CompleteExchange(const ExchangeResult &result) {
    EnableControls(true);
    ScreenCursor::setDefault();
    if (Form2)
        Form2->exchangeEnded(result);
    emit exchangeEnded();
}

bool TForm1::externalColdJunctionSensorChosen() const {
    return ui->OnRadioGroup->itemIndex() == 0 && ui->InRadioGroup->itemIndex() == 1;
}

std::optional<int> TForm1::selectedRangeCode() const {
    return rangeCodeOf(ui->TipComboBox->currentIndex(), ui->DiapazonComboBox->currentIndex());
}

int TForm1::selectedOutputType() const {
    return ui->TipOut->itemIndex();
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
    ui->Edit1->setText(number(Pattern::Limit, TablDatTable[rangeCode].lo));
    ui->Edit2->setText(number(Pattern::Limit, TablDatTable[rangeCode].hi));
}

void TForm1::TipComboBoxChange() {
    const int t = ui->TipComboBox->currentIndex();
    if (t >= 0 && t < SensorTypeCount)
        FillRanges(SpravkaTable[t].firstRow);
}

void TForm1::DiapazonComboBoxChange() {
    const auto r = selectedRangeCode();
    if (!r)
        return;
    ui->Edit1->setText(number(Pattern::Limit, TablDatTable[*r].lo));
    ui->Edit2->setText(number(Pattern::Limit, TablDatTable[*r].hi));
}

void TForm1::OnRadioGroupClick() {
    ui->InRadioGroup->setEnabled(ui->OnRadioGroup->itemIndex() == 0);
}

// Reading the configuration: each value goes into its control as it arrives.

void TForm1::ButtonReadClick() {
    if (!OpenPortChecked(true))
        return;
    auto read = std::make_unique<ReadConfiguration>();
    connect(read.get(), &ReadConfiguration::rangeRead, this, [this](int rangeCode) {
        ui->TipComboBox->setCurrentIndex(TablDatTable[rangeCode].typeIndex);
        FillRanges(rangeCode);
    });
    connect(read.get(), &Operation::configurationKnown, this, [this] { configKnown = true; });
    connect(read.get(), &ReadConfiguration::correctionRead, this, [this](double value) {
        ui->NullEdit->setText(number(Pattern::Correction, value));
    });
    connect(read.get(), &ReadConfiguration::breakLevelRead, this, [this](double percent) {
        ui->OutEdit->setText(number(Pattern::BreakLevel, percent));
    });
    connect(read.get(), &ReadConfiguration::compensationRead, this, [this](int mode) {
        ui->OnRadioGroup->setItemIndex(mode == 0 ? 1 : 0);
        ui->InRadioGroup->setEnabled(mode != 0);
        if (mode != 0)
            ui->InRadioGroup->setItemIndex(mode == 1 ? 0 : 1);
    });
    connect(read.get(), &ReadConfiguration::workingMinRead, this,
            [this](double value) { ui->Edit1->setText(number(Pattern::Limit, value)); });
    connect(read.get(), &ReadConfiguration::workingMaxRead, this,
            [this](double value) { ui->Edit2->setText(number(Pattern::Limit, value)); });
    connect(read.get(), &ReadConfiguration::outputTypeRead, this,
            [this](int item) { ui->TipOut->setItemIndex(item); });
    Engine->begin(std::move(read));
}

// Writing the configuration: the controls become a configuration, checked
// before the port is opened.

void TForm1::ButtonWriteClick() {
    const auto rangeCode = selectedRangeCode();
    if (!rangeCode)
        return; // the selectors are lists, so this does not happen
    ConfigurationEntries entries;
    entries.rangeCode = *rangeCode;
    entries.coldJunctionCorrection = ui->NullEdit->text();
    entries.breakLevel = ui->OutEdit->text();
    entries.workingMin = ui->Edit1->text();
    entries.workingMax = ui->Edit2->text();
    entries.compensationItem = ui->OnRadioGroup->itemIndex();
    entries.sensorItem = ui->InRadioGroup->itemIndex();
    entries.outputItem = ui->TipOut->itemIndex();
    const EntriesCheck checked = configurationFromEntries(entries, systemDecimalSeparator());
    if (!checked.configuration) {
        ShowMessage(checked.failure.message);
        return;
    }

    auto write = std::make_unique<WriteConfiguration>(*checked.configuration,
                                                      systemDecimalSeparator());
    connect(write.get(), &Operation::configurationKnown, this, [this] { configKnown = true; });
    if (!OpenPortChecked(true))
        return;
    Engine->begin(std::move(write));
}

// Temperature readout

void TForm1::ButtonTempClick() {
    // Before the configuration is known the button stays usable during other
    // exchanges; a click then must not replace the running exchange.
    if (Engine->running())
        return;
    if (!OpenPortChecked(true))
        return;
    auto read = std::make_unique<ReadTemperature>();
    connect(read.get(), &ReadTemperature::temperatureRead, this, [this](double value) {
        ui->LabelTemp->setText(QStringLiteral("Температура (град. С): ") +
                               number(Pattern::Temperature, value));
        ui->LabelTemp->adjustSize();
    });
    connect(read.get(), &ReadTemperature::coldJunctionTemperatureRead, this, [this](double value) {
        ui->LabelXSP->setText(QStringLiteral("Температура ХСП(град. С): ") +
                              number(Pattern::Temperature, value));
        ui->LabelXSP->adjustSize();
    });
    Engine->begin(std::move(read));
}

// Factory reset

void TForm1::ButtonZClick() {
    if (!OpenPortChecked(true))
        return;
    Engine->begin(std::make_unique<FactoryReset>());
}
