#include "main/tform1.h"

#include "calibration/tform2.h"
#include "catalogue/catalogue.h"
#include "core/comparison.h"
#include "core/configuration.h"
#include "core/exchangesettings.h"
#include "core/finder.h"
#include "core/operations.h"
#include "core/profile.h"
#include "core/settingsfile.h"
#include "platform/errors.h"
#include "platform/inifile.h"
#include "platform/numbers.h"
#include "platform/portname.h"
#include "platform/serialport.h"
#include "platform/timer.h"
#include "tools/calibrationlogwindow.h"
#include "tools/comparedialog.h"
#include "tools/exchangelogwindow.h"
#include "tools/finddialog.h"
#include "ui_tform1.h"
#include "widgets/dialogs.h"
#include "widgets/screencursor.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenuBar>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>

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
    BuildMenus();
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

    // Since the program started, whether its window is open or not.
    m_log.keepLines(10000);
    m_log.attach(*Engine);
    // After the window has said how the calibration ended.
    m_record.attach(*Engine);
    connect(&m_record, &CalibrationRecord::appendFailed, this,
            [](const QString &text) { ShowMessage(text); });
}

// The menu bar goes above the form, which keeps its size and every control
// in its place; the window grows by the menu bar's height.
void TForm1::BuildMenus() {
    MenuBar = new QMenuBar(this);
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    auto guarded = [this](void (TForm1::*handler)()) { return guardedSlot(this, handler); };
    auto add = [&](QMenu *menu, const QString &text, const char *name, void (TForm1::*handler)()) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, guarded(handler));
        return action;
    };

    QMenu *file = MenuBar->addMenu(QStringLiteral("Файл"));
    ActionOpenProfile = add(file, QStringLiteral("Открыть профиль…"), "ActionOpenProfile",
                            &TForm1::OpenProfileClick);
    ActionSaveProfile = add(file, QStringLiteral("Сохранить профиль…"), "ActionSaveProfile",
                            &TForm1::SaveProfileClick);
    ActionCalibrationLog = add(file, QStringLiteral("Журнал калибровок…"), "ActionCalibrationLog",
                               &TForm1::CalibrationLogClick);
    file->addSeparator();
    ActionExit = add(file, QStringLiteral("Выход"), "ActionExit", &TForm1::Button1Click);

    QMenu *device = MenuBar->addMenu(QStringLiteral("Прибор"));
    ActionFind = add(device, QStringLiteral("Найти прибор…"), "ActionFind", &TForm1::FindClick);
    ActionCompare = add(device, QStringLiteral("Сравнить с прибором…"), "ActionCompare",
                        &TForm1::CompareClick);
    ActionFastExchange = add(device, QStringLiteral("Быстрый обмен"), "ActionFastExchange",
                             &TForm1::FastExchangeClick);
    ActionFastExchange->setCheckable(true);

    QMenu *view = MenuBar->addMenu(QStringLiteral("Вид"));
    ActionExchangeLog = add(view, QStringLiteral("Журнал обмена…"), "ActionExchangeLog",
                            &TForm1::ExchangeLogClick);
    ActionGraph =
            add(view, QStringLiteral("График температуры…"), "ActionGraph", &TForm1::GraphClick);

    QMenu *help = MenuBar->addMenu(QStringLiteral("Справка"));
    ActionAbout = add(help, QStringLiteral("О программе…"), "ActionAbout", &TForm1::AboutClick);

    const int menuHeight = MenuBar->sizeHint().height();
    MenuBar->setGeometry(0, 0, 541, menuHeight);
    ui->ClientArea->move(0, menuHeight);
    setFixedSize(541, 595 + menuHeight);
}

TForm1::~TForm1() {
    // The graph goes first: stopping its polling tells this window, which
    // must still be whole to hear it.
    if (m_graph) {
        disconnect(m_graph, nullptr, this, nullptr);
        disconnect(&m_graph->monitor(), nullptr, this, nullptr);
        delete m_graph;
    }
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
    order += {ui->PortEdit, ui->ButtonTemp, ui->ButtonRead, ui->ButtonWrite,
              ui->ButtonZ,  ui->Edit1,      ui->Edit2};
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
    iniFileName =
            m_settingsFileOverride.isEmpty() ? settingsFileOfExecutable() : m_settingsFileOverride;
    ComPort->setDeviceMapFile(iniFileName);
    if (QFileInfo::exists(iniFileName)) {
        // A file that cannot be read is said once; the window still starts,
        // on the design settings.
        IniFile ini(iniFileName);
        QString reason;
        if (ini.load(&reason)) {
            ComPort->loadSettings(ini);
            ExchangeSettings::read(ini).applyTo(*Engine);
            ActionFastExchange->setChecked(Engine->pacing() == Pacing::Fast);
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

    m_record.setPath(CalibrationRecord::fileBeside(iniFileName));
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
    if (m_polling)
        enabled = false;
    ui->ButtonRead->setEnabled(enabled);
    ui->ButtonWrite->setEnabled(enabled);
    ui->ButtonZ->setEnabled(enabled);
    ui->TipOut->setEnabled(enabled);
    ActionFind->setEnabled(enabled);
    ActionCompare->setEnabled(enabled);
    if (configKnown) {
        ui->Button2->setEnabled(enabled);
        if (Form2)
            Form2->setExchangeButtonsEnabled(enabled);
        ui->ButtonTemp->setEnabled(enabled);
        idle = enabled;
    }
    if (m_polling) {
        ui->ButtonTemp->setEnabled(false);
        ui->Button2->setEnabled(false);
    }
}

void TForm1::SetPolling(bool polling) {
    m_polling = polling;
    EnableControls(!polling && !Engine->running());
    // Before a configuration is known this button is not the exchange's to switch.
    if (!polling && !configKnown)
        ui->ButtonTemp->setEnabled(true);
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
        ShowMessage(error.text() +
                    QStringLiteral("\nПорт %1 выбран до закрытия программы.").arg(name));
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
    if (ini.load()) {
        ExchangeSettings::read(ini).applyTo(*Engine);
        ActionFastExchange->setChecked(Engine->pacing() == Pacing::Fast);
    }
}

void TForm1::ShowExchangeMessage(const QString &text, MessageKind kind) {
    if (m_polling)
        return; // the graph shows it under the chart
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
    connect(read.get(), &ReadConfiguration::correctionRead, this,
            [this](double value) { ui->NullEdit->setText(number(Pattern::Correction, value)); });
    connect(read.get(), &ReadConfiguration::breakLevelRead, this,
            [this](double percent) { ui->OutEdit->setText(number(Pattern::BreakLevel, percent)); });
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
    if (!selectedRangeCode())
        return; // the selectors are lists, so this does not happen
    const EntriesCheck checked =
            configurationFromEntries(WindowEntries(), systemDecimalSeparator());
    if (!checked.configuration) {
        ShowMessage(checked.failure.message);
        return;
    }

    auto write =
            std::make_unique<WriteConfiguration>(*checked.configuration, systemDecimalSeparator());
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
    connect(read.get(), &ReadTemperature::temperatureRead, this, &TForm1::ShowTemperature);
    connect(read.get(), &ReadTemperature::coldJunctionTemperatureRead, this,
            &TForm1::ShowColdJunctionTemperature);
    Engine->begin(std::move(read));
}

void TForm1::ShowTemperature(double degrees) {
    ui->LabelTemp->setText(QStringLiteral("Температура (град. С): ") +
                           number(Pattern::Temperature, degrees));
    ui->LabelTemp->adjustSize();
}

void TForm1::ShowColdJunctionTemperature(double degrees) {
    ui->LabelXSP->setText(QStringLiteral("Температура ХСП(град. С): ") +
                          number(Pattern::Temperature, degrees));
    ui->LabelXSP->adjustSize();
}

// Factory reset

void TForm1::ButtonZClick() {
    if (!OpenPortChecked(true))
        return;
    Engine->begin(std::make_unique<FactoryReset>());
}

// The configuration in the controls, and a whole one put into them

ConfigurationEntries TForm1::WindowEntries() const {
    ConfigurationEntries entries;
    entries.rangeCode = selectedRangeCode().value_or(0);
    entries.coldJunctionCorrection = ui->NullEdit->text();
    entries.breakLevel = ui->OutEdit->text();
    entries.workingMin = ui->Edit1->text();
    entries.workingMax = ui->Edit2->text();
    entries.compensationItem = ui->OnRadioGroup->itemIndex();
    entries.sensorItem = ui->InRadioGroup->itemIndex();
    entries.outputItem = ui->TipOut->itemIndex();
    return entries;
}

void TForm1::ShowConfiguration(const Configuration &c, bool withCompensation) {
    ui->TipComboBox->setCurrentIndex(TablDatTable[c.rangeCode].typeIndex);
    FillRanges(c.rangeCode);
    ui->Edit1->setText(number(Pattern::Limit, c.workingMin));
    ui->Edit2->setText(number(Pattern::Limit, c.workingMax));
    ui->NullEdit->setText(number(Pattern::Correction, c.coldJunctionCorrection));
    ui->OutEdit->setText(number(Pattern::BreakLevel, c.breakLevel));
    if (withCompensation) {
        ui->OnRadioGroup->setItemIndex(c.compensation ? 0 : 1);
        ui->InRadioGroup->setItemIndex(c.sensor == ColdJunctionSensor::Internal ? 0 : 1);
        ui->InRadioGroup->setEnabled(c.compensation);
    }
    ui->TipOut->setItemIndex(c.outputType);
}

// Profiles: the same file as vilan8-cli reads and writes.

QString TForm1::ProfileFolder() const {
    IniFile ini(iniFileName);
    if (ini.load()) {
        if (const auto folder = ini.value(QStringLiteral("Profiles"), QStringLiteral("Folder"));
            folder && QFileInfo(*folder).isDir())
            return *folder;
    }
    return QDir::homePath();
}

void TForm1::RememberProfileFolder(const QString &file) {
    const QString folder = QFileInfo(file).absolutePath();
    if (folder == ProfileFolder())
        return;
    // Only a convenience: a settings file that takes no writes is no reason
    // for a message here.
    try {
        IniFile(iniFileName)
                .writeString(QStringLiteral("Profiles"), QStringLiteral("Folder"), folder);
    } catch (const SettingsFileError &) {
    }
}

void TForm1::OpenProfileClick() {
    const QString path =
            Dialogs::current().openFileName(QStringLiteral("Открыть профиль"), ProfileFolder(),
                                            QStringLiteral("Профиль Вилан-8 (*.json)"));
    if (path.isEmpty())
        return;
    RememberProfileFolder(path);
    const FileContent content = Profile::readFile(path);
    if (!content.bytes) {
        ShowMessage(QStringLiteral("Не удалось открыть профиль %1: %2")
                            .arg(QDir::toNativeSeparators(path), content.error));
        return;
    }
    const Profile::Loaded loaded = Profile::fromJson(*content.bytes);
    if (!loaded.configuration) {
        ShowMessage(QStringLiteral("Профиль %1 не принят:\n%2")
                            .arg(QFileInfo(path).fileName(), loaded.error));
        return;
    }
    ShowConfiguration(*loaded.configuration);
}

void TForm1::SaveProfileClick() {
    if (!selectedRangeCode())
        return;
    const EntriesCheck checked =
            configurationFromEntries(WindowEntries(), systemDecimalSeparator());
    if (!checked.configuration) {
        ShowMessage(checked.failure.message);
        return;
    }
    const QString path = Dialogs::current().saveFileName(
            QStringLiteral("Сохранить профиль"),
            QDir(ProfileFolder()).filePath(QStringLiteral("vilan8-profile.json")),
            QStringLiteral("Профиль Вилан-8 (*.json)"), QStringLiteral("json"));
    if (path.isEmpty())
        return;
    RememberProfileFolder(path);
    // Whole or not at all: an old profile stays as it was if this fails.
    QSaveFile file(path);
    const QByteArray json = Profile::toJson(*checked.configuration);
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit())
        ShowMessage(QStringLiteral("Не удалось сохранить профиль %1: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
}

// Compare: the transducer's configuration read without touching a control.

void TForm1::CompareClick() {
    if (!selectedRangeCode())
        return;
    if (!OpenPortChecked(true))
        return;
    auto read = std::make_unique<ReadConfiguration>();
    ReadConfiguration *operation = read.get();
    connect(
            Engine, &TransactionEngine::ended, this,
            [this, operation](const ExchangeResult &result) {
                if (!result.ok)
                    return; // its message was shown
                const Configuration device = operation->configuration();
                const bool compensationKnown = operation->compensationReported();
                // Out of the exchange's end, once the window is ready again.
                QTimer::singleShot(0, this, [this, device, compensationKnown] {
                    runGuarded([&] {
                        CompareDialog dialog(compareConfigurations(WindowEntries(), device,
                                                                   compensationKnown,
                                                                   systemDecimalSeparator()),
                                             this);
                        switch (dialog.exec()) {
                        case CompareDialog::WriteWindowValues:
                            ButtonWriteClick();
                            break;
                        case CompareDialog::TakeTransducerValues:
                            ShowConfiguration(device, compensationKnown);
                            configKnown = true;
                            EnableControls(true);
                            break;
                        default:
                            break;
                        }
                    });
                });
            },
            Qt::SingleShotConnection);
    Engine->begin(std::move(read));
}

// Find the transducer: every port asked on its own, not on the window's.

void TForm1::FindClick() {
    IniFile ini(iniFileName);
    ini.load();
    FindDialog dialog(portCandidates(ini, systemPorts()), ComPort->settings(), this);
    if (dialog.exec() != QDialog::Accepted || !dialog.chosen())
        return;
    const PortCandidate port = *dialog.chosen();
    const auto number = comPortNumber(port.name);
    if (!number || *number > ui->UpDown->maximum()) {
        ShowMessage(QStringLiteral("Порт %1 нельзя выбрать: номер порта - от 1 до %2.")
                            .arg(port.name)
                            .arg(ui->UpDown->maximum()));
        return;
    }
    if (!port.mapped)
        IniFile(iniFileName).writeString(QStringLiteral("Ports"), port.name, port.device);
    ui->UpDown->setPosition(*number);
    SelectPort(*number);
}

void TForm1::FastExchangeClick() {
    const bool fast = ActionFastExchange->isChecked();
    try {
        writeFastExchange(iniFileName, fast);
    } catch (const SettingsFileError &error) {
        ActionFastExchange->setChecked(!fast);
        ShowMessage(error.text());
        return;
    }
    if (!Engine->running())
        Engine->setPacing(fast ? Pacing::Fast : Pacing::Paced);
}

void TForm1::ExchangeLogClick() {
    if (!m_logWindow) {
        m_logWindow = new ExchangeLogWindow(m_log, this);
        m_logWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_logWindow->show();
    m_logWindow->raise();
    m_logWindow->activateWindow();
}

void TForm1::CalibrationLogClick() {
    CalibrationLogWindow window(m_record.path(), this);
    window.exec();
}

void TForm1::AboutClick() {
    const QString place = settingsFilePlace(iniFileName);
    const QString device = ComPort->devicePath();
    ShowMessage(QStringLiteral("Конфигуратор Вилан-8\nВерсия %1\n\nПорт: %2%3\nЛиния: %4\n"
                               "Обмен: %5\n\nФайл настроек: %6%7")
                        .arg(QStringLiteral(VILAN8_VERSION), ComPort->port(),
                             device == ComPort->port() ? QString()
                                                       : QStringLiteral(" (%1)").arg(device),
                             ComPort->settings().description(),
                             Engine->pacing() == Pacing::Fast ? QStringLiteral("быстрый")
                                                              : QStringLiteral("по таймеру"),
                             QDir::toNativeSeparators(iniFileName),
                             place.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(place)));
}

// The live graph: both temperatures polled through this window's engine.

void TForm1::GraphClick() {
    if (!m_graph) {
        m_graph = new GraphWindow(*Engine, this);
        m_graph->setAttribute(Qt::WA_DeleteOnClose);
        TemperatureMonitor &monitor = m_graph->monitor();
        // Each poll chooses and opens the port as the buttons do.
        monitor.setOpener([this] { return OpenPortChecked(true); });
        connect(&monitor, &TemperatureMonitor::temperatureRead, this, &TForm1::ShowTemperature);
        connect(&monitor, &TemperatureMonitor::coldJunctionTemperatureRead, this,
                &TForm1::ShowColdJunctionTemperature);
        connect(m_graph, &GraphWindow::pollingChanged, this, &TForm1::SetPolling);
        // A port that could not be opened is said here; a lost one by the
        // engine right after, the graph no longer polling.
        connect(&monitor, &TemperatureMonitor::stopped, this,
                [](TemperatureMonitor::StopCause cause, const QString &reason) {
                    if (cause == TemperatureMonitor::StopCause::PortUnavailable)
                        ShowMessage(reason);
                });
        connect(m_graph, &QObject::destroyed, this, [this] {
            if (m_polling)
                SetPolling(false);
        });
    }
    m_graph->show();
    m_graph->raise();
    m_graph->activateWindow();
}
