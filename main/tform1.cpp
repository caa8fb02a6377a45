/*
 * Builds the main window and turns its controls into exchanges with a transducer, and the answers
 * back into control values. A click typically opens the port, makes an operation, connects its
 * signals and hands it to the session, whose own signals then drive the status bar, the cursor and
 * the enabled state of the controls. The session is shared with the tool windows, and its line
 * owner tells whether the graph or the accuracy check holds the line. Connections to an operation
 * must be made before begin, because ownership passes to the session there.
 */
#include "main/tform1.h"

#include "catalogue/catalogue.h"
#include "device/comparison.h"
#include "device/configuration.h"
#include "device/exchangesettings.h"
#include "device/finder.h"
#include "device/operations.h"
#include "device/profile.h"
#include "journal/recordevent.h"
#include "platform/errors.h"
#include "platform/inifile.h"
#include "platform/numbers.h"
#include "platform/portname.h"
#include "platform/serialport.h"
#include "platform/timer.h"
#include "platform/wholefile.h"
#include "session/session.h"
#include "session/settingsfile.h"
#include "tools/checkwindow.h"
#include "tools/comparedialog.h"
#include "tools/exchangelogwindow.h"
#include "tools/finddialog.h"
#include "tools/graphwindow.h"
#include "tools/journalwindow.h"
#include "tools/standardswindow.h"
#include "ui_tform1.h"
#include "widgets/dialogs.h"
#include "widgets/formfont.h"
#include "widgets/screencursor.h"
#include "widgets/toolwindow.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenuBar>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>

namespace {

// Writes with the same decimal separator that configurationFromEntries is given for parsing, so a
// value put into a field by the window can be read back from it.
QString number(const QString &pattern, double value) {
    return formatFloat(pattern, value, systemDecimalSeparator());
}

} // namespace

TForm1::TForm1(Session &session, QWidget *parent)
    : QWidget(parent), m_session(session), ui(new Ui::TForm1) {
    // The resources live in a static library; make sure they are linked in.
    Q_INIT_RESOURCE(resources);

    // Set before the controls are made, so they are laid out once, in it.
    setFont(formFont());
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // Needs the controls from setupUi, because it moves ClientArea down and fixes the final window
    // size.
    BuildMenus();
    setWindowIcon(QIcon(QStringLiteral(":/icon.svg")));
    // Centred only now because rect() has to include the menu bar's height. Without a screen the
    // window stays where the system puts it.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Labels size themselves to their text.
    for (QLabel *label : findChildren<QLabel *>()) {
        // Chosen by name, which also leaves out PendingLabel: BuildMenus has already made it, with
        // a fixed height that adjustSize should not disturb.
        if (label->objectName().startsWith(QLatin1String("Label")))
            label->adjustSize();
    }

    ui->UpDown->setAssociate(ui->PortEdit);
    ArrangeTabOrderAndNames();
    ui->StatusBar->setPanels({170, 50}, {QStringLiteral("Передано:"), QStringLiteral("Принято:")});
    // The field shows the position: its text changes with every change of it.
    connect(ui->PortEdit, &QLineEdit::textChanged, this, &TForm1::PortEditChange);

    // The wrapped handlers take no arguments, so a handler reads the current index or state from
    // the control and not from the signal.
    auto guarded = [this](void (TForm1::*handler)()) { return guardedSlot(this, handler); };
    connect(ui->ButtonRead, &QPushButton::clicked, this, guarded(&TForm1::ButtonReadClick));
    connect(ui->ButtonWrite, &QPushButton::clicked, this, guarded(&TForm1::ButtonWriteClick));
    connect(ui->ButtonTemp, &QPushButton::clicked, this, guarded(&TForm1::ButtonTempClick));
    connect(ui->ButtonZ, &QPushButton::clicked, this, guarded(&TForm1::ButtonZClick));
    connect(ui->Button1, &QPushButton::clicked, this, guarded(&TForm1::Button1Click));
    connect(ui->Button2, &QPushButton::clicked, this, guarded(&TForm1::Button2Click));
    // activated comes only from a choice by the user, not from setCurrentIndex. The code can
    // therefore fill both combo boxes from a transducer or a profile without these handlers
    // running and overwriting the limits.
    connect(ui->TipComboBox, &QComboBox::activated, this, guarded(&TForm1::TipComboBoxChange));
    connect(ui->DiapazonComboBox, &QComboBox::activated, this,
            guarded(&TForm1::DiapazonComboBoxChange));
    connect(ui->OnRadioGroup, &RadioGroup::clicked, this, guarded(&TForm1::OnRadioGroupClick));

    // exchangeStarted and exchangeEnded work as a pair: the first sets the hourglass and disables
    // the controls, the second undoes both. The status bar texts in between come from the
    // session's signals.
    connect(&m_session, &Session::exchangeStarted, this, &TForm1::ExchangeStarted);
    connect(&m_session, &Session::commandSent, this, [this](const QString &text) {
        ui->StatusBar->setPanelText(0, QStringLiteral("Передано: ") + text);
    });
    connect(&m_session, &Session::replyAccepted, this, [this](const QString &text) {
        ui->StatusBar->setPanelText(1, QStringLiteral("Принято: ") + text);
    });
    connect(&m_session, &Session::exchangeMessage, this, &TForm1::ShowExchangeMessage);
    connect(&m_session, &Session::exchangeEnded, this, &TForm1::CompleteExchange);
    // Moving the position changes the text of PortEdit, so PortEditChange runs as well and passes
    // the number back to the session as the chosen port.
    connect(&m_session, &Session::portChanged, this, [this] {
        if (const auto number = m_session.portNumber())
            ui->UpDown->setPosition(*number);
    });
    // Redrawn only while the note is on the panel and only for the port in the field. Otherwise a
    // changed number would overwrite the last reply shown there.
    connect(&m_session, &Session::serialNumberChanged, this, [this](const QString &port) {
        if (m_serialNoteShown && port == m_session.chosenPort())
            ShowSerialNote();
    });
    // Keeps the menu in step when the pacing is changed elsewhere. setChecked does not emit
    // triggered, so FastExchangeClick is not called back.
    connect(&m_session, &Session::pacingChanged, this,
            [this](Pacing pacing) { m_actionFastExchange->setChecked(pacing == Pacing::Fast); });
    // After the window has said how the calibration ended.
    connect(&m_session.records(), &Records::problem, this,
            [](const QString &text) { ShowMessage(text); });
    // The label takes up the menu bar's corner only while something waits; at zero it is hidden
    // again.
    connect(&m_session.records(), &Records::pendingChanged, this, [this](int count) {
        m_pendingLabel->setText(Records::pendingText(count));
        m_pendingLabel->setVisible(count > 0);
    });
    connect(&m_session.records(), &Records::syncProblem, m_pendingLabel, &QLabel::setToolTip);
}

// The menu bar goes above the form, which keeps its size and every control
// in its place; the window grows by the menu bar's height.
void TForm1::BuildMenus() {
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("MenuBar"));
    auto guarded = [this](void (TForm1::*handler)()) { return guardedSlot(this, handler); };
    // Creates an action and wires it in one step. The object name gives code a stable handle that
    // does not depend on the visible text, and the handler goes through the same guard as the
    // buttons.
    auto add = [&](QMenu *menu, const QString &text, const char *name, void (TForm1::*handler)(),
                   const QString &tip, const QKeySequence &shortcut = {}) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QLatin1String(name));
        action->setToolTip(tip);
        action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, guarded(handler));
        return action;
    };
    auto addMenu = [this](const QString &title) {
        QMenu *menu = m_menuBar->addMenu(title);
        // A QMenu does not show the tool tips of its actions unless told to, and the longer
        // explanations below are given only there.
        menu->setToolTipsVisible(true);
        return menu;
    };

    QMenu *file = addMenu(QStringLiteral("Файл"));
    m_actionOpenProfile =
            add(file, QStringLiteral("Открыть профиль…"), "ActionOpenProfile",
                &TForm1::OpenProfileClick,
                QStringLiteral("Поставить в окно конфигурацию из файла профиля; в прибор "
                               "ничего не передаётся до «Записать»"),
                QKeySequence(Qt::CTRL | Qt::Key_O));
    m_actionSaveProfile =
            add(file, QStringLiteral("Сохранить профиль…"), "ActionSaveProfile",
                &TForm1::SaveProfileClick,
                QStringLiteral("Сохранить конфигурацию из окна в файл профиля (JSON)"),
                QKeySequence(Qt::CTRL | Qt::Key_S));
    m_actionJournal = add(file, QStringLiteral("Журнал…"), "ActionJournal", &TForm1::JournalClick,
                          QStringLiteral("Что и с каким прибором делалось: чтения, записи, "
                                         "калибровки, сбросы и проверки; отбор и выгрузка в CSV"));
    file->addSeparator();
    // Shares its handler with Button1, so both ways out abandon a running exchange first.
    m_actionExit = add(file, QStringLiteral("Выход"), "ActionExit", &TForm1::Button1Click,
                       QStringLiteral("Закрыть программу"), QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu *device = addMenu(QStringLiteral("Прибор"));
    m_actionFind = add(device, QStringLiteral("Найти прибор…"), "ActionFind", &TForm1::FindClick,
                       QStringLiteral("Опросить все последовательные порты и выбрать порт, "
                                      "на котором отвечает прибор"));
    m_actionSerialNumber =
            add(device, QStringLiteral("Заводской номер…"), "ActionSerialNumber",
                &TForm1::SerialNumberClick,
                QStringLiteral("Задать заводской номер прибора на этом порту для событий журнала"));
    m_actionCompare = add(device, QStringLiteral("Сравнить с прибором…"), "ActionCompare",
                          &TForm1::CompareClick,
                          QStringLiteral("Считать конфигурацию прибора, не меняя окна, и "
                                         "показать её рядом с конфигурацией окна"));
    m_actionFastExchange = add(device, QStringLiteral("Быстрый обмен"), "ActionFastExchange",
                               &TForm1::FastExchangeClick,
                               QStringLiteral("Принимать ответ, как только пришёл его конец "
                                              "строки, а не через 500 мс"));
    // Qt toggles a checkable action before it emits triggered, so the handler finds the new state
    // in isChecked and goes back to its opposite if the setting is refused.
    m_actionFastExchange->setCheckable(true);
    m_actionVerifyAfterWrite =
            add(device, QStringLiteral("Проверять после записи"), "ActionVerifyAfterWrite",
                &TForm1::VerifyAfterWriteClick,
                QStringLiteral("После «Записать» считать конфигурацию прибора и сравнить "
                               "с записанной"));
    m_actionVerifyAfterWrite->setCheckable(true);
    device->addSeparator();
    m_actionCheck =
            add(device, QStringLiteral("Проверка точности…"), "ActionCheck", &TForm1::CheckClick,
                QStringLiteral("Проверить погрешность прибора по эталону до и после "
                               "регулировки и сделать протокол"));
    m_actionStandards =
            add(device, QStringLiteral("Эталоны…"), "ActionStandards", &TForm1::StandardsClick,
                QStringLiteral("Реестр эталонов: свидетельства, сроки и неопределённость; "
                               "добавить, новая версия, списать"));

    QMenu *view = addMenu(QStringLiteral("Вид"));
    m_actionExchangeLog = add(view, QStringLiteral("Журнал обмена…"), "ActionExchangeLog",
                              &TForm1::ExchangeLogClick,
                              QStringLiteral("Все команды и ответы с начала работы программы"),
                              QKeySequence(Qt::CTRL | Qt::Key_L));
    m_actionGraph =
            add(view, QStringLiteral("График температуры…"), "ActionGraph", &TForm1::GraphClick,
                QStringLiteral("Опрашивать температуры и показывать их на графике"),
                QKeySequence(Qt::CTRL | Qt::Key_G));

    QMenu *help = addMenu(QStringLiteral("Справка"));
    m_actionAbout = add(help, QStringLiteral("О программе…"), "ActionAbout", &TForm1::AboutClick,
                        QStringLiteral("Версия, порт и файл настроек"), QKeySequence(Qt::Key_F1));

    // Measured after the last menu has been added, since the hint depends on what the bar
    // contains.
    const int menuHeight = m_menuBar->sizeHint().height();
    // As high as the menus, so its text stands on their line.
    m_pendingLabel = new QLabel(m_menuBar);
    m_pendingLabel->setObjectName(QStringLiteral("PendingLabel"));
    m_pendingLabel->setContentsMargins(0, 0, 6, 0);
    m_pendingLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pendingLabel->setFixedHeight(menuHeight);
    m_pendingLabel->hide();
    m_menuBar->setCornerWidget(m_pendingLabel, Qt::TopRightCorner);

    // The form's own area stays 541 by 595. With a menu bar 22 pixels high, ClientArea starts at
    // 22 and the window becomes 617 high.
    m_menuBar->setGeometry(0, 0, 541, menuHeight);
    ui->ClientArea->move(0, menuHeight);
    setFixedSize(541, 595 + menuHeight);
}

TForm1::~TForm1() {
    // The graph goes first: stopping its polling tells this window, which
    // must still be whole to hear it.
    if (m_graph) {
        // Cuts the links from the graph and from its monitor to this window. Otherwise deleting
        // the graph could still call SetPolling through pollingChanged or destroyed, or write a
        // temperature into a label, in the middle of the destruction.
        disconnect(m_graph, nullptr, this, nullptr);
        disconnect(&m_graph->monitor(), nullptr, this, nullptr);
        delete m_graph;
    }
    // Last, because the slots of this window reach their controls through ui.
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
    // setTabOrder links two neighbours at a time, so the chain starts at the second entry and each
    // call continues from the one before.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
    ui->Button1->setFocus();

    const QString workingRange = QStringLiteral("Рабочий диапазон (град С)");
    // An empty name means that the label's own text is used. The two limit fields get full names
    // because the range they belong to has to be said along with min and max.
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
        // simplified turns line breaks and runs of spaces into single spaces, and a closing colon
        // is cut off, so a label "Порт:" would name its field "Порт".
        QString name = e.name.isEmpty() ? e.label->text().simplified() : e.name;
        if (name.endsWith(QLatin1Char(':')))
            name.chop(1);
        e.entry->setAccessibleName(name);
    }
    // Copied from PortEdit, so it has to follow the loop that names that field.
    ui->UpDown->setAccessibleName(ui->PortEdit->accessibleName());
}

void TForm1::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!m_shown) {
        // Set before FormShow runs, because that can open a message box, and a further show event
        // meanwhile must not load the settings a second time. Later show events, after hiding for
        // instance, skip the loading too.
        m_shown = true;
        runGuarded([this] { FormShow(); });
    }
}

// The event is accepted whatever FormClose comes to, so an error while abandoning an exchange does
// not keep the window open.
void TForm1::closeEvent(QCloseEvent *event) {
    runGuarded([this] { FormClose(); });
    event->accept();
}

// Loads the settings when the window is first shown and not in the constructor, so a message about
// an unreadable file appears over a visible window. The menu marks are then taken from the
// session, which holds the loaded values.
void TForm1::FormShow() {
    const Session::Loaded loaded = m_session.load();
    iniFileName = m_session.settingsFile();
    // A file that cannot be read is said once; the window still starts, on
    // the design settings.
    if (!loaded.error.isEmpty())
        ShowMessage(QStringLiteral("Не удалось прочитать файл настроек %1: %2")
                            .arg(QDir::toNativeSeparators(iniFileName), loaded.error));
    m_actionFastExchange->setChecked(m_session.engine().pacing() == Pacing::Fast);
    m_actionVerifyAfterWrite->setChecked(m_session.verifyAfterWrite());

    ui->TipComboBox->clear();
    for (const Spravka &type : SpravkaTable)
        ui->TipComboBox->addItem(type.name);
    // The index must be set before FillRanges, which takes the sensor type from the combo box and
    // not from its argument.
    ui->TipComboBox->setCurrentIndex(0);
    FillRanges(0);

    decimalSeparatorText = QString(m_session.decimalSeparator());
}

void TForm1::FormClose() {
    m_session.engine().abandon();
}

// Closing leads through closeEvent to FormClose, which abandons as well, so abandon has to allow
// being called twice in a row.
void TForm1::Button1Click() {
    m_session.engine().abandon();
    close();
}

// Only announces the request. The calibration is started by whoever listens to the signal.
void TForm1::Button2Click() {
    emit calibrationRequested();
}

// The graph's polling or the check's point holds the line.
bool TForm1::ToolHoldsLine() const {
    const Session::LineOwner owner = m_session.lineOwner();
    return owner == Session::LineOwner::Polling || owner == Session::LineOwner::Check;
}

// A request to enable is overruled while a tool holds the line, so the end of a single poll does
// not free the buttons between polls. The port control is not handled here; SetPolling and
// SetChecking switch it.
void TForm1::EnableControls(bool enabled) {
    const bool polling = m_session.lineOwner() == Session::LineOwner::Polling;
    if (ToolHoldsLine())
        enabled = false;
    ui->ButtonRead->setEnabled(enabled);
    ui->ButtonWrite->setEnabled(enabled);
    ui->ButtonZ->setEnabled(enabled);
    ui->TipOut->setEnabled(enabled);
    m_actionFind->setEnabled(enabled);
    m_actionCompare->setEnabled(enabled);
    // A profile opened now would be half overwritten by the exchange.
    m_actionOpenProfile->setEnabled(enabled);
    // Until a configuration is known these two buttons keep the state they had, so the temperature
    // button is not switched off by an ordinary exchange.
    if (m_session.configurationKnown()) {
        ui->Button2->setEnabled(enabled);
        ui->ButtonTemp->setEnabled(enabled);
    }
    // This applies even before a configuration is known, when the block above was skipped.
    // SetPolling and SetChecking therefore have to switch ButtonTemp back on themselves
    // afterwards.
    if (ToolHoldsLine()) {
        ui->ButtonTemp->setEnabled(false);
        ui->Button2->setEnabled(false);
    }
    // Depends on polling alone: the check window can be opened during an ordinary exchange or
    // while a check is measuring.
    m_actionCheck->setEnabled(!polling);
}

// The line is taken or released first, because EnableControls reads the owner to decide. In the
// other order the controls would be set for the state that has just ended.
void TForm1::SetPolling(bool polling) {
    if (polling)
        m_session.takeLine(Session::LineOwner::Polling);
    else
        m_session.releaseLine(Session::LineOwner::Polling);
    // The graph is bound to one transducer.
    ui->UpDown->setEnabled(!polling);
    // When polling stops in the middle of an exchange the controls stay disabled, and
    // CompleteExchange enables them when that exchange ends.
    EnableControls(!polling && !m_session.engine().running());
    // Before a configuration is known this button is not the exchange's to switch.
    if (!polling && !m_session.configurationKnown())
        ui->ButtonTemp->setEnabled(true);
}

// While the accuracy check measures a point, the line and the transducer
// are its own, as with the graph; its driver holds the session's line.
void TForm1::SetChecking(bool checking) {
    // Unlike SetPolling, this does not touch the owner. It only reads it, so that the port control
    // stays locked if the graph is polling when the check reports its end.
    const bool polling = m_session.lineOwner() == Session::LineOwner::Polling;
    ui->UpDown->setEnabled(!checking && !polling);
    // The graph cannot be opened during a measurement, as its polling would need the same line.
    m_actionGraph->setEnabled(!checking);
    EnableControls(!checking && !m_session.busy());
    if (!checking && !polling && !m_session.configurationKnown())
        ui->ButtonTemp->setEnabled(true);
}

// A failure is shown but not returned. OpenPortChecked goes on to openPort all the same, and the
// result of that decides whether the exchange takes place.
void TForm1::SelectPort(int portNumber) {
    if (const auto failure = m_session.selectPort(portNumber))
        ShowMessage(*failure);
}

// Returns false without a message of its own, and callers then simply give up. With
// selectFromWindow false the session keeps the port it already has.
bool TForm1::OpenPortChecked(bool selectFromWindow) {
    if (selectFromWindow)
        SelectPort(ui->UpDown->position());
    return m_session.openPort();
}

// Another port in the field: nothing is sent or written until its first
// exchange, but the serial number now in force is said. The note stands in
// the reply's panel only until the next exchange begins, which gets back
// the last reply accepted.
void TForm1::PortEditChange() {
    if (m_session.choosePort(ui->UpDown->position()))
        ShowSerialNote();
}

// Puts the note about the chosen port's serial number into the reply panel. It may run several
// times before an exchange starts, once for each port the user steps through.
void TForm1::ShowSerialNote() {
    // The panel's text is saved only the first time. Stepping from port 3 to 4 to 5 would
    // otherwise save the note for port 4 as the last reply, and ExchangeStarted would bring back
    // the wrong text.
    if (!m_serialNoteShown) {
        m_replyPanelText = ui->StatusBar->panelText(1);
        m_serialNoteShown = true;
    }
    ui->StatusBar->setPanelTextElided(1, m_session.serialNumberNote(m_session.chosenPort()));
}

// The saved reply goes back before the exchange can deliver a new one. Clearing the flag also
// stops serialNumberChanged from writing over the panel while the exchange runs.
void TForm1::ExchangeStarted() {
    if (m_serialNoteShown) {
        m_serialNoteShown = false;
        ui->StatusBar->setPanelText(1, m_replyPanelText);
    }
    ScreenCursor::setHourglass();
    EnableControls(false);
}

void TForm1::ShowExchangeMessage(const QString &text, MessageKind kind) {
    if (m_session.lineOwner() == Session::LineOwner::Polling)
        return; // the graph shows it under the chart
    // The cursor goes back to normal before a result's message box opens, not after it is
    // dismissed. With other kinds the hourglass stays until CompleteExchange.
    if (kind == MessageKind::Result)
        ScreenCursor::setDefault();
    ShowMessage(text);
}

// Runs after failed exchanges too, as the result is not looked at. The window's own signal comes
// last, so its listeners find the controls and the cursor already restored.
void TForm1::CompleteExchange(const ExchangeResult &) {
    EnableControls(true);
    ScreenCursor::setDefault();
    emit exchangeEnded();
}

// Item 0 of OnRadioGroup means compensation on, and item 1 of InRadioGroup the external sensor,
// the same numbering as in ShowConfiguration. With compensation off the sensor choice does not
// count.
bool TForm1::externalColdJunctionSensorChosen() const {
    return ui->OnRadioGroup->itemIndex() == 0 && ui->InRadioGroup->itemIndex() == 1;
}

// Empty when the two selections do not give a range. Callers that need a real range test this
// before they use the entries.
std::optional<int> TForm1::selectedRangeCode() const {
    return rangeCodeOf(ui->TipComboBox->currentIndex(), ui->DiapazonComboBox->currentIndex());
}

int TForm1::selectedOutputType() const {
    return ui->TipOut->itemIndex();
}

// Catalogue selectors

void TForm1::FillRanges(int rangeCode) {
    // The caller must already have selected the type that rangeCode belongs to. If the type or the
    // code is not valid, the list stays empty and the limit fields keep their text.
    ui->DiapazonComboBox->clear();
    const int t = ui->TipComboBox->currentIndex();
    if (t < 0 || t >= SensorTypeCount || !isValidRangeCode(rangeCode))
        return;
    const Spravka &type = SpravkaTable[t];
    for (int i = 0; i < type.rowCount; ++i)
        ui->DiapazonComboBox->addItem(TablDatTable[type.firstRow + i].rangeText);
    // Range codes are rows of TablDatTable, and the rows of one type lie together. For a type
    // whose firstRow is 5, code 7 becomes entry 2 of the list.
    ui->DiapazonComboBox->setCurrentIndex(rangeCode - type.firstRow);
    ui->Edit1->setText(number(Pattern::Limit, TablDatTable[rangeCode].lo));
    ui->Edit2->setText(number(Pattern::Limit, TablDatTable[rangeCode].hi));
}

// A new type selects its first range, and FillRanges also replaces the working limits, since the
// old ones belonged to another range.
void TForm1::TipComboBoxChange() {
    const int t = ui->TipComboBox->currentIndex();
    if (t >= 0 && t < SensorTypeCount)
        FillRanges(SpravkaTable[t].firstRow);
}

// Puts the full limits of the chosen range into both fields, replacing what was typed there. The
// list itself is not refilled, as the type has not changed.
void TForm1::DiapazonComboBoxChange() {
    const auto r = selectedRangeCode();
    if (!r)
        return;
    ui->Edit1->setText(number(Pattern::Limit, TablDatTable[*r].lo));
    ui->Edit2->setText(number(Pattern::Limit, TablDatTable[*r].hi));
}

// The sensor choice has meaning only with compensation on, which is item 0. Disabling the group
// keeps its selection for when compensation is switched on again.
void TForm1::OnRadioGroupClick() {
    ui->InRadioGroup->setEnabled(ui->OnRadioGroup->itemIndex() == 0);
}

// Reading the configuration: each value goes into its control as it arrives.

void TForm1::ButtonReadClick() {
    if (!OpenPortChecked(true))
        return;
    // Values reach the controls one at a time, so if the exchange fails half-way, those already
    // received stay in the window beside the older ones.
    auto read = std::make_unique<ReadConfiguration>();
    // The type goes first because FillRanges depends on it. FillRanges also writes the range's
    // full limits into Edit1 and Edit2, so the working limits have to arrive after the range or
    // they would be overwritten.
    connect(read.get(), &ReadConfiguration::rangeRead, this, [this](int rangeCode) {
        ui->TipComboBox->setCurrentIndex(TablDatTable[rangeCode].typeIndex);
        FillRanges(rangeCode);
    });
    connect(read.get(), &Operation::configurationKnown, &m_session,
            [this] { m_session.setConfigurationKnown(true); });
    connect(read.get(), &ReadConfiguration::correctionRead, this,
            [this](double value) { ui->NullEdit->setText(number(Pattern::Correction, value)); });
    connect(read.get(), &ReadConfiguration::breakLevelRead, this,
            [this](double percent) { ui->OutEdit->setText(number(Pattern::BreakLevel, percent)); });
    // Mode 0 is compensation off, so OnRadioGroup gets item 1 and the sensor choice is left alone.
    // Mode 1 gives items 0 and 0; any other mode gives 0 and 1, the external sensor.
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
    // The operation moves into the session here, so read is empty afterwards and nothing more may
    // be connected through it.
    m_session.begin(std::move(read));
}

// Writing the configuration: the controls become a configuration, checked
// before the port is opened.

void TForm1::ButtonWriteClick() {
    if (!selectedRangeCode())
        return; // the selectors are lists, so this does not happen
    // The entries are checked as a whole, and a refused one ends the click with its message before
    // anything goes to the port.
    const EntriesCheck checked =
            configurationFromEntries(WindowEntries(), systemDecimalSeparator());
    if (!checked.configuration) {
        ShowMessage(checked.failure.message);
        return;
    }

    auto write =
            std::make_unique<WriteConfiguration>(*checked.configuration, systemDecimalSeparator());
    connect(write.get(), &Operation::configurationKnown, &m_session,
            [this] { m_session.setConfigurationKnown(true); });
    if (!OpenPortChecked(true))
        return;
    // Connected only once the port is open. If an earlier return left this one-time connection
    // behind, it would fire at the end of some unrelated exchange.
    if (m_session.verifyAfterWrite()) {
        connect(
                &m_session, &Session::exchangeEnded, this,
                [this](const ExchangeResult &result) {
                    // The connection ends with the first exchange that ends, so a failed write is
                    // not followed by a check. The zero timer lets the other receivers of
                    // exchangeEnded, CompleteExchange among them, finish before the next exchange
                    // begins.
                    if (result.ok && result.operation == opWriteConfig)
                        QTimer::singleShot(0, this,
                                           [this] { runGuarded([this] { VerifyWrite(); }); });
                },
                Qt::SingleShotConnection);
    }
    m_session.begin(std::move(write));
}

// Temperature readout

void TForm1::ButtonTempClick() {
    // Before the configuration is known the button stays usable during other
    // exchanges; a click then must not replace the running exchange.
    if (m_session.engine().running())
        return;
    if (!OpenPortChecked(true))
        return;
    // The two slots are shared with the graph's monitor, so a single reading and polling update
    // the same labels.
    auto read = std::make_unique<ReadTemperature>();
    connect(read.get(), &ReadTemperature::temperatureRead, this, &TForm1::ShowTemperature);
    connect(read.get(), &ReadTemperature::coldJunctionTemperatureRead, this,
            &TForm1::ShowColdJunctionTemperature);
    m_session.begin(std::move(read));
}

// The label does not resize itself when its text changes, so without adjustSize a longer value
// could be cut off.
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
    // No signal of this operation is connected to a control, so the window keeps the values it
    // showed before the reset.
    m_session.begin(std::make_unique<FactoryReset>());
}

// The configuration in the controls, and a whole one put into them

ConfigurationEntries TForm1::WindowEntries() const {
    // Texts are passed on as typed, without parsing; configurationFromEntries and
    // compareConfigurations interpret them. Radio groups are passed by item index.
    ConfigurationEntries entries;
    // The 0 only fills the field. ButtonWriteClick, SaveProfileClick and CompareClick turn back
    // earlier when no range is selected, so there it is not mistaken for a choice.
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

// Works with the values alone and sends nothing. withCompensation is false when the transducer did
// not report its compensation; both radio groups then keep what the user had set.
void TForm1::ShowConfiguration(const Configuration &c, bool withCompensation) {
    ui->TipComboBox->setCurrentIndex(TablDatTable[c.rangeCode].typeIndex);
    FillRanges(c.rangeCode);
    // Must follow FillRanges, which has just put the full limits of the range into these fields.
    ui->Edit1->setText(number(Pattern::Limit, c.workingMin));
    ui->Edit2->setText(number(Pattern::Limit, c.workingMax));
    ui->NullEdit->setText(number(Pattern::Correction, c.coldJunctionCorrection));
    ui->OutEdit->setText(number(Pattern::BreakLevel, c.breakLevel));
    if (withCompensation) {
        // The items run opposite to the flag: compensation on is item 0, off is item 1. The sensor
        // is set even when compensation is off, and its group is then disabled.
        ui->OnRadioGroup->setItemIndex(c.compensation ? 0 : 1);
        ui->InRadioGroup->setItemIndex(c.sensor == ColdJunctionSensor::Internal ? 0 : 1);
        ui->InRadioGroup->setEnabled(c.compensation);
    }
    ui->TipOut->setItemIndex(c.outputType);
}

// Profiles: the same file as vilan8-cli reads and writes.

void TForm1::OpenProfileClick() {
    const QString path = Dialogs::current().openFileName(
            QStringLiteral("Открыть профиль"), m_session.profileFolder(),
            QStringLiteral("Профиль Вилан-8 (*.json)"));
    if (path.isEmpty())
        return;
    // Remembered before the file is read, so the next dialog opens in this folder even if the
    // profile turns out to be unusable.
    m_session.rememberProfileFolder(path);
    const FileContent content = Profile::readFile(path);
    if (!content.bytes) {
        ShowMessage(QStringLiteral("Не удалось открыть профиль %1: %2")
                            .arg(QDir::toNativeSeparators(path), content.error));
        return;
    }
    // The profile is parsed completely before a control is touched, so a refused file leaves the
    // window as it was.
    const Profile::Loaded loaded = Profile::fromJson(*content.bytes);
    if (!loaded.configuration) {
        ShowMessage(QStringLiteral("Профиль %1 не принят:\n%2")
                            .arg(QFileInfo(path).fileName(), loaded.error));
        return;
    }
    // configurationKnown is not set here: the values come from a file and say nothing about what
    // the transducer holds.
    ShowConfiguration(*loaded.configuration);
}

void TForm1::SaveProfileClick() {
    if (!selectedRangeCode())
        return;
    // Checked before the file dialog, so the user is not asked for a name when the entries cannot
    // be saved anyway.
    const EntriesCheck checked =
            configurationFromEntries(WindowEntries(), systemDecimalSeparator());
    if (!checked.configuration) {
        ShowMessage(checked.failure.message);
        return;
    }
    const QString path = Dialogs::current().saveFileName(
            QStringLiteral("Сохранить профиль"),
            QDir(m_session.profileFolder()).filePath(QStringLiteral("vilan8-profile.json")),
            QStringLiteral("Профиль Вилан-8 (*.json)"), QStringLiteral("json"));
    if (path.isEmpty())
        return;
    m_session.rememberProfileFolder(path);
    // Whole or not at all: an old profile stays as it was if this fails.
    QString error;
    if (!saveWholeFile(path, Profile::toJson(*checked.configuration), &error))
        ShowMessage(QStringLiteral("Не удалось сохранить профиль %1: %2")
                            .arg(QDir::toNativeSeparators(path), error));
}

// Compare: the transducer's configuration read without touching a control.

void TForm1::CompareClick() {
    if (!selectedRangeCode())
        return;
    if (!OpenPortChecked(true))
        return;
    ReadForComparison([this](const Configuration &device, bool compensationKnown) {
        ShowComparison(device, compensationKnown);
    });
}

// Reads a configuration without connecting its values to the controls, then hands the complete
// result to compared. A failed read does not call it. CompareClick and VerifyWrite both use this
// and open the port beforehand.
void TForm1::ReadForComparison(const std::function<void(const Configuration &, bool)> &compared) {
    auto read = std::make_unique<ReadConfiguration>();
    // The session owns the operation after begin. This plain pointer is used only inside the
    // exchangeEnded handler, so the operation must still exist while that signal is being
    // delivered.
    ReadConfiguration *operation = read.get();
    connect(
            &m_session, &Session::exchangeEnded, this,
            [this, operation, compared](const ExchangeResult &result) {
                if (!result.ok)
                    return; // its message was shown
                // Copied out now, because the timer's callback runs later and must not depend on
                // the operation still being there.
                const Configuration device = operation->configuration();
                const bool compensationKnown = operation->compensationReported();
                // Out of the exchange's end, once the window is ready again.
                QTimer::singleShot(0, this, [device, compensationKnown, compared] {
                    runGuarded([&] { compared(device, compensationKnown); });
                });
            },
            Qt::SingleShotConnection);
    m_session.begin(std::move(read));
}

// The rows are computed once, when the dialog is made, and the modal dialog then decides what
// follows. Closing it without a choice changes neither the window nor the transducer.
void TForm1::ShowComparison(const Configuration &device, bool compensationKnown) {
    CompareDialog dialog(compareConfigurations(WindowEntries(), device, compensationKnown,
                                               systemDecimalSeparator()),
                         this);
    prepareToolWindow(&dialog, this, m_session, QStringLiteral("Compare"));
    switch (dialog.exec()) {
    case CompareDialog::WriteWindowValues:
        // Goes the whole way of a normal write, with its checks and port opening. With
        // verification on, a difference that remains brings this dialog up again.
        ButtonWriteClick();
        break;
    case CompareDialog::TakeTransducerValues:
        ShowConfiguration(device, compensationKnown);
        // Set before EnableControls, which enables the temperature and calibration buttons only
        // when a configuration is known.
        m_session.setConfigurationKnown(true);
        EnableControls(true);
        break;
    default:
        break;
    }
}

// "Проверять после записи": the transducer read back into the comparison,
// the controls untouched.
void TForm1::VerifyWrite() {
    // Opens the session's port directly and does not select from the window, so the reading goes
    // to the port that was written even if the field has been changed since.
    if (!m_session.openPort())
        return;
    ReadForComparison([this](const Configuration &device, bool compensationKnown) {
        const QList<ComparisonRow> rows = compareConfigurations(
                WindowEntries(), device, compensationKnown, systemDecimalSeparator());
        // The dialog appears only if at least one row differs. A match is told in the reply panel,
        // without interrupting the user.
        const bool differs = std::any_of(rows.begin(), rows.end(),
                                         [](const ComparisonRow &r) { return r.differs; });
        if (differs)
            ShowComparison(device, compensationKnown);
        else
            ui->StatusBar->setPanelText(
                    1, QStringLiteral("Проверка: конфигурация прибора совпадает с записанной"));
    });
}

void TForm1::VerifyAfterWriteClick() {
    // The mark has already changed when the handler runs. If the session cannot keep the setting,
    // the mark goes back, so the menu does not show a state that is not in force.
    const bool verify = m_actionVerifyAfterWrite->isChecked();
    if (const auto failure = m_session.setVerifyAfterWrite(verify)) {
        m_actionVerifyAfterWrite->setChecked(!verify);
        ShowMessage(*failure);
    }
}

// Find the transducer: every port asked on its own, not on the window's.

void TForm1::FindClick() {
    FindDialog dialog(m_session.portCandidates(), m_session.port().settings(), this);
    prepareToolWindow(&dialog, this, m_session, QStringLiteral("Find"));
    if (dialog.exec() != QDialog::Accepted || !dialog.chosen())
        return;
    const PortCandidate port = *dialog.chosen();
    const auto number = comPortNumber(port.name);
    // The port field holds only a number up to its maximum. A port whose name gives no number, or
    // number 120 with a maximum of 99, is refused before the session is changed.
    if (!number || *number > ui->UpDown->maximum()) {
        ShowMessage(QStringLiteral("Порт %1 нельзя выбрать: номер порта - от 1 до %2.")
                            .arg(port.name)
                            .arg(ui->UpDown->maximum()));
        return;
    }
    // The session takes over the found port before the position moves, because moving it already
    // makes PortEditChange report the new number to the session.
    m_session.adoptPort(port);
    ui->UpDown->setPosition(*number);
    // PortEditChange only notes the port as chosen; this selects it at once, without waiting for
    // the next exchange.
    SelectPort(*number);
}

void TForm1::FastExchangeClick() {
    const bool fast = m_actionFastExchange->isChecked();
    // Handled like the verification setting: a refused change puts the mark back and shows the
    // reason.
    if (const auto failure = m_session.setFastExchange(fast)) {
        m_actionFastExchange->setChecked(!fast);
        ShowMessage(*failure);
    }
}

void TForm1::ExchangeLogClick() {
    // WA_DeleteOnClose destroys the window when it is closed, and the next click makes a new one.
    // This works only as long as m_logWindow becomes null by itself at that point; an open window
    // is just brought to the front.
    if (!m_logWindow) {
        m_logWindow = new ExchangeLogWindow(m_session.exchangeLog(), this);
        m_logWindow->setAttribute(Qt::WA_DeleteOnClose);
        prepareToolWindow(m_logWindow, this, m_session, QStringLiteral("ExchangeLog"));
    }
    m_logWindow->show();
    m_logWindow->raise();
    m_logWindow->activateWindow();
}

void TForm1::JournalClick() {
    if (!m_journal) {
        m_journal = new JournalWindow(m_session, this);
        m_journal->setAttribute(Qt::WA_DeleteOnClose);
        prepareToolWindow(m_journal, this, m_session, QStringLiteral("Journal"));
    }
    m_journal->show();
    m_journal->raise();
    m_journal->activateWindow();
}

// For the events of the transducer on the port in the field, whether an
// exchange has gone to it yet or not.
void TForm1::SerialNumberClick() {
    // Read once, before the dialog, so the number is stored for the port named in the question.
    const QString port = m_session.chosenPort();
    const QString typed = Dialogs::current().input(
            QStringLiteral("Заводской номер"),
            QStringLiteral("Заводской номер прибора на порту %1 (пусто - не известен):").arg(port),
            m_session.serialNumber(port));
    // An entry of blanks alone becomes empty, which the question describes as a number that is not
    // known.
    const QString serial = typed.trimmed();
    if (const auto problem = serialNumberProblem(serial)) {
        ShowMessage(*problem + QStringLiteral(": не принят."));
        return;
    }
    m_session.setSerialNumber(port, serial);
}

void TForm1::AboutClick() {
    const QString place = settingsFilePlace(iniFileName);
    const SerialPort &port = m_session.port();
    // Shown in brackets only if it differs from the port's name, so that the same text does not
    // appear twice.
    const QString device = port.devicePath();
    ShowMessage(
            QStringLiteral("Конфигуратор Вилан-8\nВерсия %1\n\nПорт: %2%3\nЛиния: %4\n"
                           "Обмен: %5\n\nФайл настроек: %6%7")
                    .arg(QStringLiteral(VILAN8_VERSION), port.port(),
                         device == port.port() ? QString() : QStringLiteral(" (%1)").arg(device),
                         port.settings().description(),
                         m_session.engine().pacing() == Pacing::Fast ? QStringLiteral("быстрый")
                                                                     : QStringLiteral("по таймеру"),
                         QDir::toNativeSeparators(iniFileName),
                         place.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(place)));
}

// The accuracy check: kept, with its tables, until the program ends.
void TForm1::CheckClick() {
    // Made once and without WA_DeleteOnClose, so closing only hides it, and the opener and the
    // connection are set a single time.
    if (!m_check) {
        m_check = new CheckWindow(m_session, this);
        prepareToolWindow(m_check, this, m_session, QStringLiteral("Check"));
        // The check opens the port as the buttons do, from the number in this window's field;
        // SetChecking locks that field while a point is measured.
        m_check->setOpener([this] { return OpenPortChecked(true); });
        connect(m_check, &CheckWindow::measuringChanged, this, &TForm1::SetChecking);
    }
    m_check->show();
    m_check->raise();
    m_check->activateWindow();
}

// The register of reference standards: made anew each time, as the journal is.
void TForm1::StandardsClick() {
    if (!m_standards) {
        m_standards = new StandardsWindow(m_session, this);
        m_standards->setAttribute(Qt::WA_DeleteOnClose);
        prepareToolWindow(m_standards, this, m_session, QStringLiteral("Standards"));
    }
    m_standards->show();
    m_standards->raise();
    m_standards->activateWindow();
}

// The live graph: both temperatures polled through this window's engine.

void TForm1::GraphClick() {
    if (!m_graph) {
        m_graph = new GraphWindow(m_session, this);
        m_graph->setAttribute(Qt::WA_DeleteOnClose);
        prepareToolWindow(m_graph, this, m_session, QStringLiteral("Graph"));
        TemperatureMonitor &monitor = m_graph->monitor();
        // Each poll chooses and opens the port as the buttons do.
        monitor.setOpener([this] { return OpenPortChecked(true); });
        connect(&monitor, &TemperatureMonitor::temperatureRead, this, &TForm1::ShowTemperature);
        connect(&monitor, &TemperatureMonitor::coldJunctionTemperatureRead, this,
                &TForm1::ShowColdJunctionTemperature);
        // While polling is on, SetPolling holds the line and locks the port, and
        // ShowExchangeMessage leaves the exchange messages to the graph.
        connect(m_graph, &GraphWindow::pollingChanged, this, &TForm1::SetPolling);
        // A port that could not be opened is said here; a lost one by the
        // engine right after, the graph no longer polling.
        connect(&monitor, &TemperatureMonitor::stopped, this,
                [](TemperatureMonitor::StopCause cause, const QString &reason) {
                    if (cause == TemperatureMonitor::StopCause::PortUnavailable)
                        ShowMessage(reason);
                });
        // Covers a graph window closed while still polling, so that the line is released and the
        // controls come back. The owner is tested first, so a line held by the check or by nobody
        // is left alone.
        connect(m_graph, &QObject::destroyed, this, [this] {
            if (m_session.lineOwner() == Session::LineOwner::Polling)
                SetPolling(false);
        });
    }
    m_graph->show();
    m_graph->raise();
    m_graph->activateWindow();
}
