/*
 * Runs an accuracy check of a transducer from one window: it gathers the protocol header, method
 * and points, has the as-found and as-left tables measured, shows them and issues the protocol as
 * PDF, print or CSV. The check itself lives in the driver's runner; slots react to the signals of
 * runner, driver and AutoCheck, redraw, and end in updateControls, which works out what is open.
 * Order matters: configuration, then check, then table, then point, and beginPhase chains the
 * first three around a read that answers later. Nothing is issued before checkForProtocol has put
 * header, authorisation and revision into the check.
 */
#include "tools/checkwindow.h"

#include "catalogue/catalogue.h"
#include "check/checksettings.h"
#include "check/standardsregister.h"
#include "device/operations.h"
#include "platform/numbers.h"
#include "platform/wholefile.h"
#include "report/checkprotocol.h"
#include "session/session.h"
#include "widgets/dialogs.h"
#include "widgets/formfont.h"
#include "widgets/screencursor.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

using Column = CheckTableFormat::Column;
using View = CheckTableFormat::View;

// The window has every column of the format; the output's hidden when it is
// not checked; the uncertainty's when the check works it out.
QList<Column> resultColumns(bool uncertainty, bool budget = false) {
    // setResultColumns asks headings() with the same arguments. The two lists must be built alike,
    // or labels and hidden columns would shift against the cells.
    return CheckTableFormat::columns(View::Window, true, uncertainty, budget);
}

// The name is taken as Latin-1, so it has to stay plain ASCII; the visible text may be in any
// script. The parent owns the button.
QPushButton *button(const QString &text, const char *name, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// Declared ahead because resultsTable below calls it. The default for budget stands here only: C++
// does not let the definition repeat it.
void setResultColumns(QTableWidget *table, const QString &unit, bool output, bool uncertainty,
                      bool budget = false);

// An empty read-only grid, headed as for a check without unit, output or uncertainty, so that a
// tab has its columns before there is a check. It has no parent yet; addTab in buildControls gives
// it one.
QTableWidget *resultsTable(const char *name) {
    auto *table = new QTableWidget(0, int(resultColumns(false).size()));
    table->setObjectName(QLatin1String(name));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->verticalHeader()->setDefaultSectionSize(20);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    setResultColumns(table, QString(), false, false);
    return table;
}

// Fits the table to the shape of one check. showTable calls it at each redraw, since a new check
// may bring or drop the uncertainty and budget columns. The count is set before the labels,
// because labels beyond the last column are not kept.
void setResultColumns(QTableWidget *table, const QString &unit, bool output, bool uncertainty,
                      bool budget) {
    const QList<Column> columns = resultColumns(uncertainty, budget);
    table->setColumnCount(int(columns.size()));
    table->setHorizontalHeaderLabels(
            CheckTableFormat::headings(View::Window, true, unit, uncertainty, budget));
    // Set both ways for each column, not only hidden: the same table serves one check after
    // another, and a column hidden for a check without output has to come back for one with it.
    for (int column = 0; column < columns.size(); ++column)
        table->setColumnHidden(column, CheckTableFormat::isOutput(columns.at(column)) && !output);
}

// The laboratory's budget as a form: a row a contribution, the ones a bench
// usually has offered with their values empty (not counted until filled),
// and the method's choices. OK takes it only whole; a row that is no
// contribution is named and the dialog stays open.
class BudgetDialog : public QDialog {
public:
    // Works on its own copy of the budget, so the caller's stays untouched whatever is typed. The
    // laboratory's contributions come first in the table, then the offered ones it does not have
    // yet.
    BudgetDialog(const AccuracyCheck::Method::Budget &budget, QChar separator, QWidget *parent)
        : QDialog(parent), m_budget(budget), m_separator(separator),
          m_table(new QTableWidget(0, 6, this)),
          m_coldJunction(new QCheckBox(QStringLiteral("Читать температуру холодного спая "
                                                      "(«#4») после показаний каждой точки"),
                                       this)),
          m_twoDigits(new QCheckBox(QStringLiteral("U - до двух значащих цифр (вверх)"), this)) {
        setObjectName(QStringLiteral("BudgetDialog"));
        setWindowTitle(QStringLiteral("Бюджет неопределённости"));
        m_table->setObjectName(QStringLiteral("BudgetTable"));
        m_table->setHorizontalHeaderLabels({QStringLiteral("Составляющая"),
                                            QStringLiteral("Значение, °C"),
                                            QStringLiteral("Распределение"), QStringLiteral("k"),
                                            QStringLiteral("c"), QStringLiteral("ν")});
        m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        m_table->verticalHeader()->setDefaultSectionSize(22);
        m_coldJunction->setObjectName(QStringLiteral("ColdJunctionCheck"));
        m_twoDigits->setObjectName(QStringLiteral("TwoDigitsCheck"));
        m_coldJunction->setChecked(budget.coldJunction);
        m_twoDigits->setChecked(budget.twoDigits);
        QList<UncertaintyContribution> rows = budget.contributions;
        // Matched by the exact name. A contribution the laboratory has renamed is therefore
        // offered again under its usual name, but as an empty row it counts for nothing until
        // filled.
        for (const UncertaintyContribution &offered : UncertaintyContribution::readyToFill())
            if (std::none_of(rows.begin(), rows.end(),
                             [&offered](const auto &c) { return c.name == offered.name; }))
                rows.append(offered);
        // Rows that came from the budget show their value, the offered ones a blank. With three
        // saved contributions and five offered, two of them already saved, rows 0 to 2 are filled
        // and rows 3 to 5 are blank.
        for (qsizetype i = 0; i < rows.size(); ++i)
            addRow(rows.at(i), i < budget.contributions.size());
        auto *add = new QPushButton(QStringLiteral("Добавить строку"), this);
        add->setObjectName(QStringLiteral("AddContribution"));
        // The new row shows the defaults of a fresh contribution for distribution, k and c; its
        // value stays blank, so a row added by mistake does not count.
        connect(add, &QPushButton::clicked, this, [this] { addRow({}, false); });
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &BudgetDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &BudgetDialog::reject);
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Пустое значение - составляющая не "
                                                    "учитывается. ν пусто - бесконечно."),
                                     this));
        layout->addWidget(m_table);
        layout->addWidget(add, 0, Qt::AlignLeft);
        layout->addWidget(m_coldJunction);
        layout->addWidget(m_twoDigits);
        layout->addWidget(buttons);
        resize(760, 360);
    }

    // To be read after exec() has returned Accepted. Until an OK has gone through, it is still the
    // budget the dialog was opened with.
    const AccuracyCheck::Method::Budget &budget() const { return m_budget; }

    // m_budget is replaced only when all rows have been read, so a refused OK changes nothing and
    // leaves the typed text for correction. QDialog::accept closes the dialog and therefore comes
    // last.
    void accept() override {
        QString why;
        const auto read = fromRows(&why);
        if (!read) {
            Dialogs::current().message(why);
            return;
        }
        m_budget = *read;
        QDialog::accept();
    }

private:
    // One fixed digit and up to ten optional decimals. What is shown here is what fromRows reads
    // back, so a figure with more decimals than that leaves the dialog with no more than ten.
    QString figure(double value) const {
        return formatFloat(QStringLiteral("0.##########"), value, m_separator);
    }

    // The column numbers are shared with fromRows: 0 name, 1 value, 2 distribution, 3 k, 4 c, 5
    // degrees of freedom. Without filled the value cell stays empty whatever c holds, which marks
    // the row as not counted.
    void addRow(const UncertaintyContribution &c, bool filled) {
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        m_table->setItem(row, 0, new QTableWidgetItem(c.name));
        m_table->setItem(row, 1, new QTableWidgetItem(filled ? figure(c.value) : QString()));
        // A cell widget and not an item: item(row, 2) is null for such a row, and fromRows has to
        // go through cellWidget. The table owns the box.
        auto *distribution = new QComboBox(m_table);
        using Distribution = UncertaintyContribution::Distribution;
        for (const Distribution d : {Distribution::Normal, Distribution::Rectangular,
                                     Distribution::Triangular, Distribution::UShaped})
            distribution->addItem(UncertaintyContribution::distributionName(d), int(d));
        // Looked up by the enum kept as data, so the order of the list above may change. A
        // distribution missing from that list could not be shown or chosen.
        distribution->setCurrentIndex(distribution->findData(int(c.distribution)));
        m_table->setCellWidget(row, 2, distribution);
        m_table->setItem(row, 3, new QTableWidgetItem(figure(c.k)));
        m_table->setItem(row, 4, new QTableWidgetItem(figure(c.sensitivity)));
        // Unset degrees of freedom stand for infinity and are shown as an empty cell; fromRows
        // turns the empty cell back into unset.
        m_table->setItem(
                row, 5,
                new QTableWidgetItem(c.degreesOfFreedom ? figure(*c.degreesOfFreedom) : QString()));
    }

    // Starts from a copy of m_budget, so a field the dialog has no control for passes through
    // unchanged. The first bad row ends the reading with its reason in *why; on success *why is
    // not written. A table with no filled row gives a valid result with no contributions.
    std::optional<AccuracyCheck::Method::Budget> fromRows(QString *why) const {
        AccuracyCheck::Method::Budget b = m_budget;
        b.contributions.clear();
        b.coldJunction = m_coldJunction->isChecked();
        b.twoDigits = m_twoDigits->isChecked();
        // QTableWidget gives null for a cell that never got an item; it reads as empty here.
        const auto text = [this](int row, int column) {
            const QTableWidgetItem *item = m_table->item(row, column);
            return item ? item->text().trimmed() : QString();
        };
        for (int row = 0; row < m_table->rowCount(); ++row) {
            // The value alone decides whether a row counts: a name, k or c typed beside an empty
            // value is dropped without a message.
            if (text(row, 1).isEmpty())
                continue;
            UncertaintyContribution c;
            c.name = text(row, 0);
            // The cast relies on addRow, which is where rows are made and where column 2 gets its
            // combo box.
            c.distribution = UncertaintyContribution::Distribution(
                    static_cast<QComboBox *>(m_table->cellWidget(row, 2))->currentData().toInt());
            // Column, the word for the message and the field to fill. The pointers aim into c of
            // this round of the loop, so the list is built anew for each row. Messages number rows
            // from one: a bad k in row 0 is reported as row 1.
            const QList<std::tuple<int, QString, double *>> numbers{
                    {1, QStringLiteral("значение"), &c.value},
                    {3, QStringLiteral("k"), &c.k},
                    {4, QStringLiteral("c"), &c.sensitivity}};
            for (const auto &[column, label, field] : numbers) {
                const auto value = StandardsRegister::numberFrom(text(row, column));
                if (!value) {
                    *why = QStringLiteral("Строка %1: %2 «%3» - не число")
                                   .arg(row + 1)
                                   .arg(label, text(row, column));
                    return std::nullopt;
                }
                *field = *value;
            }
            // Unlike the three figures above, this one may be missing; an empty cell leaves
            // degreesOfFreedom unset.
            if (!text(row, 5).isEmpty()) {
                const auto dof = StandardsRegister::numberFrom(text(row, 5));
                if (!dof) {
                    *why = QStringLiteral("Строка %1: ν «%2» - не число")
                                   .arg(row + 1)
                                   .arg(text(row, 5));
                    return std::nullopt;
                }
                c.degreesOfFreedom = *dof;
            }
            // Figures that all read as numbers may still make no usable contribution. problem()
            // judges the row as a whole, so it is asked after each field has been set.
            if (const auto problem = c.problem()) {
                *why = QStringLiteral("Строка %1: %2").arg(row + 1).arg(*problem);
                return std::nullopt;
            }
            b.contributions.append(c);
        }
        return b;
    }

    // The budget as opened, then as last accepted; also the base that fromRows copies.
    AccuracyCheck::Method::Budget m_budget;
    QChar m_separator;
    QTableWidget *m_table;
    QCheckBox *m_coldJunction;
    QCheckBox *m_twoDigits;
};

} // namespace

// The runner belongs to the driver and is reached through it, and the sequence works on the same
// driver, so the driver has to come first. The controls are built before loadSettings fills them,
// and both are done before the slots are connected to driver and runner.
CheckWindow::CheckWindow(Session &session, QWidget *parent)
    : QWidget(parent, Qt::Window), m_session(session), m_driver(new CheckDriver(session, this)),
      m_runner(&m_driver->runner()), m_auto(new AutoCheck(*m_driver, this)) {
    setObjectName(QStringLiteral("CheckWindow"));
    setWindowTitle(QStringLiteral("Проверка точности"));
    setFont(formFont());
    buildControls();
    loadSettings();

    connect(m_runner, &CheckRunner::pointStarted, this, &CheckWindow::onPointStarted);
    connect(m_runner, &CheckRunner::readingTaken, this, &CheckWindow::onReading);
    connect(m_driver, &CheckDriver::outputWanted, this, &CheckWindow::onOutputWanted);
    connect(m_driver, &CheckDriver::pointEnded, this, &CheckWindow::onPointEnded);
    // Three cases. A point the driver repeats by itself only refreshes the controls; within a
    // whole check the sequence reports its own end; otherwise the run through all points is ended
    // first, so its flags are already down while the modal message is open.
    connect(m_driver, &CheckDriver::unsettled, this,
            [this](const CheckRunner::PointEnd &end, CheckDriver::Retry retry) {
                // Measured again by itself; the whole check says its own end.
                if (retry == CheckDriver::Retry::Again || m_auto->running()) {
                    updateControls();
                    return;
                }
                endMeasureAll();
                onUnsettled(end);
            });
    connect(m_driver, &CheckDriver::pointStopped, this, [this](const QString &reason) {
        endMeasureAll();
        updateControls();
        if (!m_auto->running())
            ShowMessage(reason);
    });
    // Goes through showMeasuring and not straight to updateControls, because the main window has
    // to hear of it by measuringChanged as well.
    connect(m_driver, &CheckDriver::pointUnderWayChanged, this, [this] { showMeasuring(); });
    connect(m_driver, &CheckDriver::stageChanged, this, &CheckWindow::updateControls);
    connect(m_driver, &CheckDriver::tableMeasured, this, &CheckWindow::endMeasureAll);
    connect(m_driver, &CheckDriver::instrumentsIdentified, this, &CheckWindow::showInstruments);
    connectAutoCheck();
    connect(m_driver, &CheckDriver::configurationRead, this, &CheckWindow::onConfigurationRead);
    connect(m_driver, &CheckDriver::configurationNotRead, this,
            &CheckWindow::onConfigurationNotRead);
    connect(m_runner, &CheckRunner::tableFinished, this,
            [this](AccuracyCheck::Phase phase) { onTableFinished(phase); });
    connect(m_runner, &CheckRunner::bindingBroken, this, &CheckWindow::onBindingBroken);
    connect(&m_session, &Session::busyChanged, this, &CheckWindow::updateControls);
    connect(m_runner, &CheckRunner::stageChanged, this, &CheckWindow::updateControls);
    // What a new check would be made against follows the transducer: read
    // or written from the main window, or another port (not known yet).
    auto follow = [this] {
        // m_configuration matters only while there is no check: a check holds its own. A read
        // under way is left alone too, since onConfigurationRead will set the value from its
        // answer.
        if (!m_runner->hasCheck() && !m_driver->reading()) {
            m_configuration = m_session.lastConfiguration();
            showConfiguration();
        }
    };
    // The register as it changes: here, or on the server (its copy comes
    // with a sending).
    connect(&m_session.records(), &Records::recorded, this, [this](const RecordEvent &e) {
        if (e.kind == RecordKind::Standard)
            refreshStandards();
    });
    connect(&m_session.records(), &Records::syncFinished, this, &CheckWindow::refreshStandards);
    connect(&m_session, &Session::portChanged, this, follow);
    connect(&m_session, &Session::exchangeEnded, this, follow);
    // The header's serial number is the one given for the port the check
    // would read from, whichever window gave it; typed here, it is given.
    // (The port in use only ever becomes the chosen one: what is typed stays
    // while the check's read selects it.)
    connect(&m_session, &Session::chosenPortChanged, this, &CheckWindow::showSerialNumberOfPort);
    connect(&m_session, &Session::serialNumberChanged, this, [this](const QString &port) {
        // The signal names its port; a number given for another port than the chosen one must not
        // overwrite the field.
        if (port == m_session.chosenPort())
            showSerialNumberOfPort();
    });
    // A number that is not acceptable yet is not handed on, so the session keeps the last good one
    // while the engineer types. textEdited comes from typing only, so the setText in
    // showSerialNumberOfPort does not come back here.
    connect(m_serial, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (!m_runner->hasCheck() && !serialNumberProblem(text))
            m_session.setSerialNumber(m_session.chosenPort(), text);
    });
    m_configuration = m_session.lastConfiguration();
    showConfiguration();
    // With a configuration known and no check, the points become the defaults for its working
    // range, in place of those loadSettings took from the settings. Without a configuration
    // defaultPoints does nothing and the remembered points stay.
    if (!m_configuration || !m_runner->hasCheck())
        defaultPoints();
    updateControls();
}

// The base class deletes the children after this body, in the order they were made, which would
// take the driver before the sequence that uses it. Hence the explicit delete, and hence anything
// that still needs the driver has to be done here.
CheckWindow::~CheckWindow() {
    // Nothing of it reaches a window on its way out.
    m_auto->disconnect(this);
    m_driver->disconnect(this);
    m_runner->disconnect(this);
    // The sequence before the driver it holds; the calibrator to standby.
    delete m_auto;
    m_driver->abandon();
}

// Makes the controls and connects their clicks. Values come from loadSettings and the enabled
// state from updateControls, so a new control that a check must lock needs its entry there as
// well.
void CheckWindow::buildControls() {
    auto *layout = new QVBoxLayout(this);

    auto *headerBox = new QGroupBox(QStringLiteral("Протокол"), this);
    auto *headerColumns = new QHBoxLayout(headerBox);
    auto *headerForm = new QFormLayout;
    headerColumns->addLayout(headerForm, 1);
    // The length limit holds for setText too: QLineEdit cuts a longer text, so a limit below what
    // the header may hold would show the header shortened.
    auto edit = [this](const char *name, int maxLength) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setMaxLength(maxLength);
        return e;
    };
    m_serial = edit("SerialEdit", AccuracyCheck::MaxSerialNumberLength);
    m_verifier = edit("VerifierEdit", 100);
    m_reference = edit("ReferenceEdit", 200);
    m_conditions = edit("ConditionsEdit", 200);
    m_serial->setToolTip(QStringLiteral("Обязателен; станет заводским номером прибора в журнале"));
    m_reference->setToolTip(QStringLiteral("Эталонный прибор: тип, заводской номер, поверка"));
    m_conditions->setToolTip(QStringLiteral("Температура воздуха, влажность и т. п."));
    headerForm->addRow(QStringLiteral("Заводской номер:"), m_serial);
    headerForm->addRow(QStringLiteral("Поверитель:"), m_verifier);
    headerForm->addRow(QStringLiteral("Эталон:"), m_reference);
    headerForm->addRow(QStringLiteral("Условия:"), m_conditions);
    // The laboratory's report beside: a form of its own, so the rows above
    // stay where they were.
    auto *reportForm = new QFormLayout;
    m_customer = edit("CustomerEdit", 200);
    m_procedure = new QComboBox(this);
    m_procedure->setObjectName(QStringLiteral("ProcedureCombo"));
    m_procedure->setEditable(true);
    // Enter does not add the typed text to the list. A procedure joins it in rememberSettings,
    // once a check has been made with it.
    m_procedure->setInsertPolicy(QComboBox::NoInsert);
    m_procedure->lineEdit()->setMaxLength(200);
    m_procedure->setToolTip(QStringLiteral("Методика проверки; прежние - в списке"));
    m_ambient = edit("AmbientEdit", 12);
    m_humidity = edit("HumidityEdit", 12);
    m_reason = edit("ConditionsReasonEdit", 200);
    m_reason->setToolTip(QStringLiteral("Обязательна, если температура или влажность вне "
                                        "пределов стенда"));
    m_standard = new QComboBox(this);
    m_standard->setObjectName(QStringLiteral("StandardCombo"));
    m_standard->setToolTip(QStringLiteral("Эталон из реестра (Прибор → Эталоны…)"));
    m_authorised = edit("AuthorisedEdit", 200);
    m_authorised->setPlaceholderText(QStringLiteral("ФИО, должность"));
    m_authorised->setToolTip(QStringLiteral("Кто утвердил протокол; до его выпуска"));
    auto *conditionsRow = new QHBoxLayout;
    m_ambient->setMaximumWidth(60);
    m_humidity->setMaximumWidth(60);
    conditionsRow->addWidget(m_ambient);
    conditionsRow->addWidget(new QLabel(QStringLiteral("°C, влажность"), this));
    conditionsRow->addWidget(m_humidity);
    conditionsRow->addWidget(new QLabel(QStringLiteral("%"), this));
    conditionsRow->addStretch();
    m_laboratory = button(QStringLiteral("Лаборатория…"), "LaboratoryButton", this);
    m_laboratory->setToolTip(QStringLiteral("Название и адрес лаборатории для протоколов"));
    reportForm->addRow(QStringLiteral("Заказчик:"), m_customer);
    reportForm->addRow(QStringLiteral("Методика:"), m_procedure);
    reportForm->addRow(QStringLiteral("Воздух:"), conditionsRow);
    reportForm->addRow(QStringLiteral("Причина:"), m_reason);
    reportForm->addRow(QStringLiteral("Из реестра:"), m_standard);
    reportForm->addRow(QStringLiteral("Утвердил:"), m_authorised);
    m_revisionReason = edit("RevisionReasonEdit", 200);
    m_revisionReason->setToolTip(QStringLiteral("Обязательна, когда выданный протокол выдаётся "
                                                "снова изменённым (Изм. 1, Изм. 2, …)"));
    reportForm->addRow(QStringLiteral("Причина изм.:"), m_revisionReason);
    reportForm->addRow(QString(), m_laboratory);
    headerColumns->addLayout(reportForm, 1);
    connect(m_laboratory, &QPushButton::clicked, this, &CheckWindow::editLaboratory);
    m_configurationLabel = new QLabel(this);
    m_configurationLabel->setObjectName(QStringLiteral("ConfigurationLabel"));
    m_configurationLabel->setWordWrap(true);
    headerForm->addRow(QStringLiteral("Конфигурация:"), m_configurationLabel);
    // Between the start of a check and its first reading the header can still be corrected:
    // leaving any of these fields hands over the whole header, not the one field. A refusal is not
    // shown at this point; measure() hands the header over again and shows it.
    for (QLineEdit *e : {m_verifier, m_reference, m_conditions, m_customer, m_ambient, m_humidity,
                         m_reason, m_procedure->lineEdit()})
        connect(e, &QLineEdit::editingFinished, this, [this] {
            if (m_runner->hasCheck() && !m_runner->check().headerFrozen())
                m_runner->setHeader(header());
        });

    auto *methodBox = new QGroupBox(QStringLiteral("Методика"), this);
    auto *methodLayout = new QHBoxLayout(methodBox);
    auto *methodForm = new QFormLayout;
    auto *toleranceRow = new QHBoxLayout;
    m_tolerance = edit("ToleranceEdit", 12);
    m_tolerance->setMaximumWidth(70);
    m_toleranceUnit = new QComboBox(this);
    m_toleranceUnit->setObjectName(QStringLiteral("ToleranceUnitCombo"));
    // The order counts: index 0 is degrees, index 1 percent of span, and loadSettings and
    // methodFromControls both go by the index.
    m_toleranceUnit->addItem(AccuracyCheck::unitText(AccuracyCheck::ToleranceUnit::Degrees));
    m_toleranceUnit->addItem(AccuracyCheck::unitText(AccuracyCheck::ToleranceUnit::PercentOfSpan));
    toleranceRow->addWidget(m_tolerance);
    toleranceRow->addWidget(m_toleranceUnit);
    toleranceRow->addStretch();
    methodForm->addRow(QStringLiteral("Допуск, ±"), toleranceRow);
    m_samples = new QSpinBox(this);
    m_samples->setObjectName(QStringLiteral("SamplesSpin"));
    m_samples->setRange(1, AccuracyCheck::MaxSamples);
    m_samples->setToolTip(QStringLiteral("Показания «#0», по одному в 500 мс; берётся их среднее"));
    methodForm->addRow(QStringLiteral("Показаний в точке:"), m_samples);
    m_outputCheck = new QCheckBox(QStringLiteral("Проверять выход"), this);
    m_outputCheck->setObjectName(QStringLiteral("OutputCheck"));
    m_outputCheck->setToolTip(
            QStringLiteral("После показаний ввести выход, измеренный вольтметром или амперметром"));
    methodForm->addRow(QString(), m_outputCheck);
    m_rule = new QComboBox(this);
    m_rule->setObjectName(QStringLiteral("RuleCombo"));
    QStringList ruleTips;
    // Index 0 has to stay the simple rule and index 1 the guarded one, as loadSettings and
    // methodFromControls translate by position. Each rule also adds a line to the tooltip.
    for (const auto rule :
         {AccuracyCheck::DecisionRule::Simple, AccuracyCheck::DecisionRule::Guarded}) {
        m_rule->addItem(AccuracyCheck::ruleName(rule));
        ruleTips.append(QStringLiteral("%1 - %2").arg(AccuracyCheck::ruleName(rule),
                                                      AccuracyCheck::ruleSentence(rule)));
    }
    m_rule->setToolTip(ruleTips.join(QLatin1Char('\n')));
    methodForm->addRow(QStringLiteral("Правило:"), m_rule);
    m_budgetButton = button(QStringLiteral("Бюджет неопределённости…"), "BudgetButton", this);
    m_budgetButton->setToolTip(QStringLiteral("Составляющие лаборатории: компенсация холодного "
                                              "спая, провода, источник, разрешение прибора"));
    connect(m_budgetButton, &QPushButton::clicked, this, &CheckWindow::editBudget);
    methodForm->addRow(QString(), m_budgetButton);
    methodLayout->addLayout(methodForm);

    auto *pointsLayout = new QVBoxLayout;
    m_points = new QTableWidget(0, 1, this);
    m_points->setObjectName(QStringLiteral("PointsTable"));
    m_points->setHorizontalHeaderLabels({QStringLiteral("Точки, °C")});
    m_points->horizontalHeader()->setStretchLastSection(true);
    m_points->verticalHeader()->setDefaultSectionSize(20);
    m_points->setMinimumWidth(130);
    m_points->setMaximumWidth(170);
    m_points->setFixedHeight(140);
    pointsLayout->addWidget(m_points);
    methodLayout->addLayout(pointsLayout);
    auto *pointButtons = new QVBoxLayout;
    m_addPoint = button(QStringLiteral("Добавить"), "AddPointButton", this);
    m_removePoint = button(QStringLiteral("Удалить"), "RemovePointButton", this);
    m_defaultPoints = button(QStringLiteral("По умолчанию"), "DefaultPointsButton", this);
    m_defaultPoints->setToolTip(QStringLiteral("0, 25, 50, 75 и 100 % рабочего диапазона"));
    for (QPushButton *b : {m_addPoint, m_removePoint, m_defaultPoints})
        pointButtons->addWidget(b);
    pointButtons->addStretch();
    methodLayout->addLayout(pointButtons);
    // The limit is asked for the count there would be after adding: with four rows it is asked
    // about five. So a table that is too long is refused as it grows and not only when the check
    // starts.
    connect(m_addPoint, &QPushButton::clicked, this, [this] {
        const int row = m_points->rowCount();
        if (const auto problem = AccuracyCheck::pointCountProblem(row + 1)) {
            ShowMessage(*problem);
            m_points->setFocus();
            return;
        }
        m_points->insertRow(row);
        // insertRow leaves the cell without an item, and editItem below needs one to open the
        // editor on.
        m_points->setItem(row, 0, new QTableWidgetItem);
        m_points->setCurrentCell(row, 0);
        m_points->editItem(m_points->item(row, 0));
    });
    // currentRow is -1 when no cell has been picked, and then nothing is removed.
    connect(m_removePoint, &QPushButton::clicked, this, [this] {
        const int row = m_points->currentRow();
        if (row >= 0)
            m_points->removeRow(row);
    });
    connect(m_defaultPoints, &QPushButton::clicked, this, &CheckWindow::defaultPoints);

    auto *runBox = new QGroupBox(QStringLiteral("Измерение"), this);
    auto *runLayout = new QVBoxLayout(runBox);
    auto *phaseRow = new QHBoxLayout;
    m_found = button(AccuracyCheck::phaseTitle(AccuracyCheck::Phase::AsFound), "FoundButton", this);
    m_left = button(AccuracyCheck::phaseTitle(AccuracyCheck::Phase::AsLeft), "LeftButton", this);
    m_newCheck = button(QStringLiteral("Новая проверка"), "NewCheckButton", this);
    m_found->setToolTip(QStringLiteral("Начать таблицу до регулировки (как найден)"));
    m_left->setToolTip(QStringLiteral("Начать таблицу после регулировки (как оставлен)"));
    m_newCheck->setToolTip(QStringLiteral("Закончить эту проверку; методику можно менять"));
    phaseRow->addWidget(m_found);
    phaseRow->addWidget(m_left);
    phaseRow->addStretch();
    phaseRow->addWidget(m_newCheck);
    runLayout->addLayout(phaseRow);
    auto *measureRow = new QHBoxLayout;
    m_prompt = new QLabel(this);
    m_prompt->setObjectName(QStringLiteral("PromptLabel"));
    m_prompt->setWordWrap(true);
    m_prompt->setMinimumHeight(32);
    m_measure = button(QStringLiteral("Измерить"), "MeasureButton", this);
    m_measure->setToolTip(QStringLiteral("Считать показания прибора в этой точке"));
    measureRow->addWidget(m_prompt, 1);
    measureRow->addWidget(m_measure);
    runLayout->addLayout(measureRow);
    m_readingsLabel = new QLabel(this);
    m_readingsLabel->setObjectName(QStringLiteral("ReadingsLabel"));
    runLayout->addWidget(m_readingsLabel);
    buildAutomaticControls(runLayout, measureRow);
    connect(m_found, &QPushButton::clicked, this,
            [this] { beginPhase(AccuracyCheck::Phase::AsFound); });
    connect(m_left, &QPushButton::clicked, this,
            [this] { beginPhase(AccuracyCheck::Phase::AsLeft); });
    connect(m_newCheck, &QPushButton::clicked, this, [this] {
        // Only a check with results is worth a question; one without any is dropped at once.
        // updateControls opens this button only while there is a check, so check() has one to
        // answer for.
        if (m_runner->check().hasResults() &&
            !Dialogs::current().question(
                    QStringLiteral("Начать новую проверку? Таблицы этой проверки останутся "
                                   "только в журнале.")))
            return;
        newCheck();
    });
    connect(m_measure, &QPushButton::clicked, this, &CheckWindow::measure);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("ResultsTabs"));
    m_foundTable = resultsTable("FoundTable");
    m_leftTable = resultsTable("LeftTable");
    // The as-found tab is index 0 and the as-left tab index 1; beginPhase and onPointStarted bring
    // a table to the front by these numbers.
    m_tabs->addTab(m_foundTable, AccuracyCheck::phaseTitle(AccuracyCheck::Phase::AsFound));
    m_tabs->addTab(m_leftTable, AccuracyCheck::phaseTitle(AccuracyCheck::Phase::AsLeft));
    m_budgetLabel = new QLabel(this);
    m_budgetLabel->setObjectName(QStringLiteral("BudgetLabel"));
    m_budgetLabel->setTextFormat(Qt::RichText);
    m_budgetLabel->setWordWrap(true);
    // Hidden until showBudget has rows to put in it, so that a check without a budget leaves no
    // gap.
    m_budgetLabel->hide();
    m_verdict = new QLabel(this);
    m_verdict->setObjectName(QStringLiteral("VerdictLabel"));
    m_verdict->setFont(formFont(13));

    auto *bottom = new QHBoxLayout;
    m_pdf = button(QStringLiteral("Протокол PDF…"), "PdfButton", this);
    m_print = button(QStringLiteral("Печать…"), "PrintButton", this);
    m_csv = button(QStringLiteral("Сохранить CSV…"), "CsvButton", this);
    m_excelCsv = button(QStringLiteral("Сохранить CSV для Excel…"), "ExcelCsvButton", this);
    QPushButton *close = button(QStringLiteral("Закрыть"), "CloseButton", this);
    m_pdf->setToolTip(QStringLiteral("Записать протокол проверки в файл PDF"));
    m_print->setToolTip(QStringLiteral("Напечатать протокол проверки"));
    m_csv->setToolTip(QStringLiteral("Сохранить таблицы проверки в файл CSV"));
    m_excelCsv->setToolTip(QStringLiteral("Сохранить таблицы проверки в файл CSV для Excel: "
                                          "«;» между полями, десятичная запятая"));
    // The verdict has a line of its own: five buttons take the width.
    bottom->addStretch(1);
    for (QPushButton *b : {m_pdf, m_print, m_csv, m_excelCsv, close})
        bottom->addWidget(b);
    connect(m_pdf, &QPushButton::clicked, this, &CheckWindow::pdfClick);
    connect(m_print, &QPushButton::clicked, this, &CheckWindow::printClick);
    connect(m_csv, &QPushButton::clicked, this, &CheckWindow::csvClick);
    connect(m_excelCsv, &QPushButton::clicked, this, &CheckWindow::excelCsvClick);
    // close() passes through closeEvent, where the run is stopped and the settings are remembered.
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    layout->addWidget(headerBox);
    layout->addWidget(buildItemControls());
    layout->addWidget(methodBox);
    layout->addWidget(runBox);
    // The results are the only part with a stretch factor, so a taller window gives its extra
    // height to them.
    layout->addWidget(m_tabs, 1);
    layout->addWidget(m_budgetLabel);
    layout->addWidget(m_verdict);
    layout->addLayout(bottom);
    resize(660, 900);
}

// Makes the group for the item received and the work done on it. buildControls places the returned
// box between header and method.
QWidget *CheckWindow::buildItemControls() {
    auto *box = new QGroupBox(QStringLiteral("Прибор и работы"), this);
    auto *whole = new QVBoxLayout(box);
    auto *columns = new QHBoxLayout;
    whole->addLayout(columns);
    auto *left = new QFormLayout;
    auto *right = new QFormLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    auto edit = [this](const char *name, int maxLength, const QString &tip) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setMaxLength(maxLength);
        e->setToolTip(tip);
        return e;
    };
    m_received = edit("ReceivedEdit", 10, QStringLiteral("Дата получения прибора"));
    m_received->setPlaceholderText(QStringLiteral("ДД.ММ.ГГГГ"));
    m_itemCondition = edit("ItemConditionEdit", 200, QStringLiteral("Состояние прибора при получении"));
    m_contact = edit("ContactEdit", 200, QStringLiteral("Телефон или почта заказчика"));
    m_providers = edit("ProvidersEdit", 200,
                       QStringLiteral("Внешние поставщики, чьи результаты вошли в протокол"));
    left->addRow(QStringLiteral("Получен:"), m_received);
    left->addRow(QStringLiteral("Состояние:"), m_itemCondition);
    left->addRow(QStringLiteral("Контакт:"), m_contact);
    left->addRow(QStringLiteral("Поставщики:"), m_providers);
    m_place = new QComboBox(this);
    m_place->setObjectName(QStringLiteral("PlaceCombo"));
    // The order has to be that of AccuracyCheck::Place: header() casts the index to the enum and
    // showItems casts it back.
    m_place->addItems({QStringLiteral("не указано"), QStringLiteral("в лаборатории"),
                       QStringLiteral("на месте у заказчика")});
    m_siteAddress = edit("SiteAddressEdit", 200, QStringLiteral("Адрес места работ у заказчика"));
    m_deviations = edit("DeviationsEdit", 200, QStringLiteral("Отступления от методики"));
    m_title = new QComboBox(this);
    m_title->setObjectName(QStringLiteral("TitleCombo"));
    // header() picks from AllTitles by index, while showItems and loadSettings use the enum's own
    // number as the index. Both agree only as long as AllTitles runs in the order of the enum.
    for (const AccuracyCheck::Title title : AccuracyCheck::AllTitles)
        m_title->addItem(AccuracyCheck::titleText(title));
    m_ruleAgreed = new QCheckBox(QStringLiteral("Правило принятия решения согласовано с заказчиком"),
                                 this);
    m_ruleAgreed->setObjectName(QStringLiteral("RuleAgreedCheck"));
    right->addRow(QStringLiteral("Место:"), m_place);
    right->addRow(QStringLiteral("Адрес места:"), m_siteAddress);
    right->addRow(QStringLiteral("Отступления:"), m_deviations);
    right->addRow(QStringLiteral("Заголовок:"), m_title);
    whole->addWidget(m_ruleAgreed);
    // The choice opens or closes the site address, which updateControls decides. The choice itself
    // reaches a running check with the next full header, at the latest when a point is measured.
    connect(m_place, &QComboBox::currentIndexChanged, this, [this] { updateControls(); });
    for (QLineEdit *e : {m_received, m_itemCondition, m_contact, m_providers, m_siteAddress,
                         m_deviations})
        connect(e, &QLineEdit::editingFinished, this, [this] {
            if (m_runner->hasCheck() && !m_runner->check().headerFrozen())
                m_runner->setHeader(header());
        });
    return box;
}

// The way back from header() for the item's fields, used once the header is frozen. An invalid
// date is shown as an empty field, since an empty field is what header() reads as an invalid date.
void CheckWindow::showItems(const AccuracyCheck::Header &h) {
    m_received->setText(h.received.isValid() ? h.received.toString(QStringLiteral("dd.MM.yyyy"))
                                             : QString());
    m_itemCondition->setText(h.itemCondition);
    m_contact->setText(h.customerContact);
    m_place->setCurrentIndex(int(h.place));
    m_siteAddress->setText(h.siteAddress);
    m_deviations->setText(h.deviations);
    m_providers->setText(h.providers);
    m_title->setCurrentIndex(int(h.title));
    m_ruleAgreed->setChecked(h.ruleAgreed);
}

// The whole check measures through the same driver and runner, so its points arrive by the
// ordinary slots. Only what the sequence adds is connected here: the leads to move, the
// calibration, the end of a table and the end of it all.
void CheckWindow::connectAutoCheck() {
    connect(m_auto, &AutoCheck::stepChanged, this, [this] { showMeasuring(); });
    connect(m_auto, &AutoCheck::wiringWanted, this, &CheckWindow::onWiringWanted);
    connect(m_auto, &AutoCheck::calibrationStarted, this,
            [this](CalibrationPhase phase, double millivolts) {
                // automaticPrompt shows m_status while the sequence is adjusting, so the text is
                // set before the controls are refreshed.
                m_status =
                        QStringLiteral("Калибровка входа: %1, калибратор даёт %2 мВ")
                                .arg(phase == CalibrationPhase::Zero ? QStringLiteral("ноль")
                                                                     : QStringLiteral("усиление"),
                                     text(QStringLiteral("##0.0##"), millivolts));
                updateControls();
            });
    // Zero and gain each end here once. A good one moves the progress bar on by one, as a measured
    // point does; a failed one does not count.
    connect(m_auto, &AutoCheck::calibrationEnded, this, [this](CalibrationPhase, bool ok) {
        if (ok)
            ++m_calibrationsDone;
        updateControls();
    });
    // When the as-found table passes and adjustment is only for a failure, the two calibration
    // phases drop out of the total: 12 steps become 10, and the bar can still reach its end.
    connect(m_auto, &AutoCheck::tableDone, this, [this](AccuracyCheck::Phase phase, bool pass) {
        // Passed as found: no adjustment, when made only on a failure.
        if (phase == AccuracyCheck::Phase::AsFound && pass &&
            m_auto->adjust() == AutoCheck::Adjust::OnFail)
            m_wholeTotal -= 2;
        showTable(phase);
        updateControls();
    });
    connect(m_auto, &AutoCheck::finished, this, &CheckWindow::onAutoCheckFinished);
}

// The main window keeps off the line from a point's start to its end, and
// through the whole of a run with the calibrator.
void CheckWindow::showMeasuring() {
    // m_measuringAll and the running sequence bridge the gaps between points, where no point is
    // under way. The signal goes out on a change only, so such a run is announced once at its
    // start and once at its end.
    const bool measuring = m_driver->pointUnderWay() || m_auto->running() || m_measuringAll;
    if (measuring != m_measuringShown) {
        m_measuringShown = measuring;
        emit measuringChanged(measuring);
    }
    updateControls();
}

// These controls are made whether or not there is a calibrator; updateAutomaticControls hides them
// when there is none. The buttons go into the row made by buildControls, beside the one for a
// single point.
void CheckWindow::buildAutomaticControls(QVBoxLayout *runLayout, QHBoxLayout *measureRow) {
    m_measureAll = button(QStringLiteral("Измерить все"), "MeasureAllButton", this);
    m_measureAll->setToolTip(QStringLiteral("Калибратор задаёт точки таблицы одну за другой; "
                                            "таблица начинается, если не начата"));
    m_stop = button(QStringLiteral("Стоп"), "StopButton", this);
    m_stop->setToolTip(QStringLiteral("Остановить измерение; калибратор - в режим ожидания"));
    measureRow->addWidget(m_measureAll);
    measureRow->addWidget(m_stop);

    m_automatic = new QWidget(this);
    auto *rows = new QVBoxLayout(m_automatic);
    rows->setContentsMargins(0, 0, 0, 0);
    auto *sequenceRow = new QHBoxLayout;
    m_wholeCheck = button(QStringLiteral("Проверка целиком"), "WholeCheckButton", this);
    m_wholeCheck->setToolTip(QStringLiteral("До регулировки, калибровка входа калибратором, "
                                            "после регулировки и протокол"));
    m_adjust = new QComboBox(this);
    m_adjust->setObjectName(QStringLiteral("AdjustCombo"));
    // The way of adjusting travels as the entry's data, and wholeCheck reads it from there, so the
    // entries may be put in another order.
    m_adjust->addItem(QStringLiteral("регулировка, если «%1» не годен")
                              .arg(AccuracyCheck::phaseTitle(AccuracyCheck::Phase::AsFound)),
                      QVariant::fromValue(AutoCheck::Adjust::OnFail));
    m_adjust->addItem(QStringLiteral("регулировка всегда"),
                      QVariant::fromValue(AutoCheck::Adjust::Always));
    m_adjust->addItem(QStringLiteral("без регулировки"),
                      QVariant::fromValue(AutoCheck::Adjust::Never));
    m_adjust->setToolTip(QStringLiteral("Калибровка входа (ноль и усиление) между таблицами"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("CheckProgress"));
    m_progress->setFormat(QStringLiteral("%v из %m"));
    // No figures until a check has some.
    m_progress->setTextVisible(false);
    // A range of 0 to 0 would make QProgressBar a moving busy bar, so an idle one is given 0 to 1.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    sequenceRow->addWidget(m_wholeCheck);
    sequenceRow->addWidget(m_adjust);
    sequenceRow->addWidget(m_progress, 1);
    rows->addLayout(sequenceRow);
    m_instruments = new QLabel(this);
    m_instruments->setObjectName(QStringLiteral("InstrumentsLabel"));
    m_instruments->setWordWrap(true);
    m_instruments->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(m_instruments);
    runLayout->addWidget(m_automatic);

    connect(m_measureAll, &QPushButton::clicked, this, &CheckWindow::measureAll);
    connect(m_stop, &QPushButton::clicked, this, &CheckWindow::stopClick);
    connect(m_wholeCheck, &QPushButton::clicked, this, &CheckWindow::wholeCheck);
}

// "Измерить все": the points left of the table under way, or the next
// table begun first; each set by the calibrator, the output read by the
// meter, one after another until the last.
void CheckWindow::measureAll() {
    // One user of the driver at a time: without a calibrator, or with a point, a read or a whole
    // check under way, the click does nothing. wholeCheck begins with the same test.
    if (!m_bench.source || m_driver->pointUnderWay() || m_driver->reading() || m_auto->running())
        return;
    // Needs a table with a point left. The driver's modes and m_measuringAll are set before
    // measure(), since the driver goes from point to point by itself once the first has started.
    auto go = [this] {
        if (!m_runner->nextReference())
            return;
        m_measuringAll = true;
        m_status.clear();
        m_driver->setContinuous(true);
        m_driver->setUnattended(true);
        showMeasuring();
        measure();
        // measure() may return without starting, for instance when the header is refused. With no
        // point under way there will be no signal to end the run, so it is ended at once.
        if (!m_driver->pointUnderWay())
            endMeasureAll();
    };
    // A table begun earlier goes on from its next open point; the points already measured stay.
    if (m_runner->hasCheck() && m_runner->bound() && m_runner->nextReference()) {
        go();
        return;
    }
    // With no table yet the as-found one comes next, after as-found the as-left one, and after
    // as-left nothing is left to do. go is handed on and not called here, because beginPhase may
    // first have to wait for the configuration.
    const auto last = m_runner->hasCheck() ? m_runner->check().lastPhase() : std::nullopt;
    if (last == AccuracyCheck::Phase::AsLeft)
        return;
    beginPhase(last ? AccuracyCheck::Phase::AsLeft : AccuracyCheck::Phase::AsFound, go);
}

// Called at many ends, also when no such run was on. The early return then leaves the driver's
// modes alone, which matters during a whole check: it runs without m_measuringAll.
void CheckWindow::endMeasureAll() {
    if (!m_measuringAll)
        return;
    m_measuringAll = false;
    m_driver->setContinuous(false);
    m_driver->setUnattended(false);
    showMeasuring();
}

// "Проверка целиком": the method as the window has it, the configuration
// known first, so that the points are refused here as for a table.
void CheckWindow::wholeCheck() {
    if (!m_bench.source || m_driver->pointUnderWay() || m_driver->reading() || m_auto->running())
        return;
    if (m_runner->hasCheck() && m_runner->check().hasResults() &&
        !Dialogs::current().question(QStringLiteral("Начать новую проверку? Таблицы этой "
                                                    "проверки останутся только в журнале.")))
        return;
    // Tested before the old check is cleared, so a refused count leaves its tables in the window.
    if (const auto problem = AccuracyCheck::pointCountProblem(m_points->rowCount())) {
        ShowMessage(*problem);
        m_points->setFocus();
        return;
    }
    if (m_runner->hasCheck())
        newCheck();
    // Runs at once when the configuration is known, else when the read answers. m_configuration is
    // set by then in both cases, and header and method are taken from the controls as they stand
    // at that moment, not as they were at the click.
    readConfigurationThen([this] {
        if (const auto refused = headerProblem()) {
            ShowMessage(*refused);
            return;
        }
        const auto method = methodFromControls(*m_configuration);
        if (!method)
            return;
        m_auto->setAdjust(m_adjust->currentData().value<AutoCheck::Adjust>());
        m_foundTable->setRowCount(0);
        m_leftTable->setRowCount(0);
        m_readingsLabel->clear();
        m_status.clear();
        if (const auto refused = m_auto->start(header(), *method)) {
            ShowMessage(refused->left(1).toUpper() + refused->mid(1));
            return;
        }
        m_calibrationsDone = 0;
        // Two tables of points plus zero and gain: five references give 2 x 5 + 2 = 12, or 10 when
        // adjustment is never made. Set only after start() has agreed, so a refusal leaves the old
        // counters.
        m_wholeTotal = 2 * int(method->references.size()) +
                       (m_auto->adjust() == AutoCheck::Adjust::Never ? 0 : 2);
        rememberSettings();
        updateControls();
    });
}

// Asked once for each move: "Нет" stops the check, the calibrator in
// standby.
void CheckWindow::onWiringWanted(const QString &instruction) {
    m_status = instruction;
    updateControls();
    // Out of the signal: a modal dialog must not sit inside the driver's
    // step.
    QTimer::singleShot(0, this, [this, instruction] {
        // The sequence may have ended or moved on between the signal and this call; the question
        // would then be about a move nobody waits for.
        if (m_auto->step() != AutoCheck::Step::MovingLeads)
            return;
        if (Dialogs::current().question(instruction + QStringLiteral(".\nПровода переключены?")))
            m_auto->confirmWiring();
        else
            m_auto->stop();
    });
}

// Each end of a whole check comes through here. A check that is not passed is still a finished one
// and offers its protocol; a stopped one gives no message box, since the stop was asked for; a
// failed one shows its reason.
void CheckWindow::onAutoCheckFinished(AutoCheck::Outcome outcome, const QString &message) {
    m_driver->setContinuous(false);
    m_driver->setUnattended(false);
    switch (outcome) {
    case AutoCheck::Outcome::Passed:
    case AutoCheck::Outcome::NotPassed:
        m_status.clear();
        // Refreshed before the message, which is modal: the window behind it already shows the
        // verdict and the free buttons.
        updateControls();
        // The check's protocol, offered under its name as "Протокол PDF…".
        ShowMessage(
                QStringLiteral("Проверка закончена: %1.\nСохраните протокол.")
                        .arg(AccuracyCheck::verdictText(outcome == AutoCheck::Outcome::Passed)));
        pdfClick();
        return;
    case AutoCheck::Outcome::Stopped:
        m_status = QStringLiteral("Проверка остановлена; калибратор в режиме ожидания");
        updateControls();
        return;
    case AutoCheck::Outcome::Failed:
        m_status = QStringLiteral("Проверка не закончена: %1").arg(message);
        updateControls();
        ShowMessage(QStringLiteral("Проверка не закончена: %1").arg(message));
        return;
    }
}

// "Стоп": the point under way left (its try recorded), the calibrator in
// standby; the table goes on from it with "Измерить" or "Измерить все".
void CheckWindow::stopClick() {
    // The sequence reports its end by finished, and onAutoCheckFinished sets the status and the
    // controls; nothing more is needed here.
    if (m_auto->running()) {
        m_auto->stop();
        return;
    }
    // The run is ended before the point is left, so the driver is out of continuous mode when the
    // point closes and does not go on to the next.
    endMeasureAll();
    m_driver->abandon();
    updateControls();
}

// The instruments as they named themselves, once a table began with them;
// until then by their addresses.
void CheckWindow::showInstruments() {
    if (!m_bench.source)
        return;
    QStringList lines;
    const QList<AccuracyCheck::BenchInstrument> known =
            m_runner->hasCheck() ? m_runner->check().header().instruments
                                 : QList<AccuracyCheck::BenchInstrument>();
    for (const AccuracyCheck::BenchInstrument &instrument : known)
        lines.append(instrument.description());
    if (lines.isEmpty()) {
        lines.append(QStringLiteral("Калибратор: %1").arg(m_bench.sourceAddress));
        if (m_bench.meter)
            lines.append(QStringLiteral("Мультиметр: %1").arg(m_bench.meterAddress));
    }
    m_instruments->setText(lines.join(QLatin1Char('\n')));
    fitInstruments();
}

// A wrapped label in the group gets no more height than it had: it is
// given the lines its text takes at its width.
void CheckWindow::fitInstruments() {
    // The height depends on the real width, which a label not yet shown does not have. showEvent
    // and resizeEvent ask again when it does.
    if (m_instruments->isVisible())
        m_instruments->setMinimumHeight(m_instruments->heightForWidth(m_instruments->width()));
}

void CheckWindow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (m_bench.source)
        fitInstruments();
}

// The points measured of those the run has: the table's, or the whole
// check's with the calibration's two phases while they may be made.
void CheckWindow::showProgress() {
    m_progress->setTextVisible(m_runner->hasCheck());
    if (!m_runner->hasCheck()) {
        m_progress->setValue(0);
        return;
    }
    const AccuracyCheck &check = m_runner->check();
    // A table that was not begun counts as no points.
    auto measured = [&check](AccuracyCheck::Phase phase) {
        const auto &table = check.table(phase);
        return table ? int(table->points.size()) : 0;
    };
    // A total above zero means a whole check; beginPhase and newCheck set it to zero, and then
    // only the last table counts. With five points, the as-found table done and the zero phase
    // made, the bar stands at 5 + 0 + 1 = 6 of 12.
    if (m_wholeTotal > 0) {
        m_progress->setRange(0, m_wholeTotal);
        m_progress->setValue(measured(AccuracyCheck::Phase::AsFound) +
                             measured(AccuracyCheck::Phase::AsLeft) + m_calibrationsDone);
    } else if (const auto phase = check.lastPhase()) {
        m_progress->setRange(0, int(check.method().references.size()));
        m_progress->setValue(measured(*phase));
    }
}

// What the run with the calibrator is doing, in place of the prompt for the
// engineer; nothing when the usual prompt says it.
std::optional<QString> CheckWindow::automaticPrompt() const {
    if (!m_bench.source)
        return std::nullopt;
    // The steps without a point come first, as the part below could not describe them. For moving
    // leads and adjusting, the text was left in m_status by the sequence's signals.
    switch (m_auto->step()) {
    case AutoCheck::Step::ReadingConfiguration:
        return QStringLiteral("Считывается конфигурация прибора…");
    case AutoCheck::Step::MovingLeads:
    case AutoCheck::Step::Adjusting:
        return m_status;
    default:
        break;
    }
    if (m_driver->pointUnderWay() && m_runner->hasCheck()) {
        const AccuracyCheck &check = m_runner->check();
        // Counted from zero and shown from one: index 1 of five references reads as point 2 of 5.
        // With no table, or an index past the last reference, the usual prompt speaks instead.
        const int index = check.nextPoint();
        const QList<double> &references = check.method().references;
        if (!check.lastPhase() || index >= references.size())
            return std::nullopt;
        const QString reference = referenceText(references.at(index));
        QString doing;
        // A stage not named here is shown as measuring, a new one included until it gets its own
        // text.
        switch (m_driver->stage()) {
        case CheckDriver::Stage::PreparingSource:
            doing = QStringLiteral("опрос калибратора");
            break;
        case CheckDriver::Stage::SettingReference:
            doing = QStringLiteral("калибратор задаёт %1 °C").arg(reference);
            break;
        case CheckDriver::Stage::Settling:
            doing = QStringLiteral("выдержка при %1 °C").arg(reference);
            break;
        default:
            doing = QStringLiteral("измерение при %1 °C").arg(reference);
            break;
        }
        return QStringLiteral("«%1», точка %2 из %3: %4")
                .arg(AccuracyCheck::phaseTitle(*check.lastPhase()))
                .arg(index + 1)
                .arg(references.size())
                .arg(doing);
    }
    // What a finished or stopped run left behind stays in view until a new table or check clears
    // m_status.
    if (!m_status.isEmpty())
        return m_status;
    return std::nullopt;
}

QString CheckWindow::text(const QString &pattern, double value) const {
    return formatFloat(pattern, value, m_session.decimalSeparator());
}

// Also fills the table of points, from which methodFromControls reads the text back with the same
// separator. The format therefore has to remain one that can be read as a number.
QString CheckWindow::referenceText(double reference) const {
    return CheckTableFormat::reference(reference, m_session.decimalSeparator());
}

QString CheckWindow::figure(Column column, double value) const {
    return CheckTableFormat::number(column, value, m_session.decimalSeparator());
}

// Fills the controls from the stored settings. A value that cannot be used is reported and the
// window opens all the same. The serial number is the exception: it comes from the session, by
// port, and not from these settings.
void CheckWindow::loadSettings() {
    const CheckSettings s = CheckSettings::read(m_session);
    m_serial->setText(m_session.serialNumber(m_session.chosenPort()));
    m_verifier->setText(s.header.verifier);
    m_reference->setText(s.header.reference);
    m_conditions->setText(s.header.conditions);
    m_procedure->clear();
    m_procedure->addItems(s.procedures);
    // The first remembered procedure is offered; with none, -1 leaves the field empty.
    m_procedure->setCurrentIndex(s.procedures.isEmpty() ? -1 : 0);
    loadStandards(s.standard);
    m_tolerance->setText(text(QStringLiteral("##0.0###"), s.tolerance.value));
    m_toleranceUnit->setCurrentIndex(s.tolerance.unit == AccuracyCheck::ToleranceUnit::Degrees ? 0
                                                                                               : 1);
    m_samples->setValue(s.samples);
    m_outputCheck->setChecked(s.outputCheck);
    m_rule->setCurrentIndex(s.rule == AccuracyCheck::DecisionRule::Guarded ? 1 : 0);
    m_title->setCurrentIndex(int(s.header.title));
    // Has no control of its own: it is kept here and handed to the method in methodFromControls.
    m_readingResolution = s.readingResolution;
    if (!s.readingResolutionProblem.isEmpty())
        ShowMessage(s.readingResolutionProblem);
    m_budget = s.budget;
    // A budget that could not be read does not keep the window from opening, but while this text
    // is set methodFromControls gives no method. Accepting the budget dialog clears it.
    m_budgetProblem = s.budgetProblem;
    if (!m_budgetProblem.isEmpty())
        ShowMessage(QStringLiteral("Бюджет неопределённости: %1").arg(m_budgetProblem));
    fillPoints(s.references);
    // A hook the driver accepts brings the settling time and a new hint on the button. A refused
    // one is reported, and the window goes on without it.
    if (!s.referenceHook.isEmpty()) {
        if (const auto problem = m_driver->setReferenceHook(s.referenceHook)) {
            ShowMessage(QStringLiteral("[Check] ReferenceHook: %1").arg(*problem));
        } else {
            m_driver->setSettle(s.settleMs);
            m_measure->setToolTip(QStringLiteral("Задать эталон командой %1 и считать показания "
                                                 "прибора в этой точке")
                                          .arg(m_driver->referenceHookProgram()));
        }
    }
    // Comes after the hook, so that with a calibrator the button's hint is the calibrator's.
    loadInstruments(s.settleMs);
}

// The bench's calibrator and meter from the settings file ([Calibrator],
// [Meter]); a section that cannot be used is said, and the check goes on
// without it as before.
void CheckWindow::loadInstruments(int settleMs) {
    QString error;
    auto bench = BenchInstruments::fromSettings(m_session.settingsFile(), &error);
    if (!bench) {
        ShowMessage(error);
        return;
    }
    // Moved into the member before attaching, so that what the driver is given comes from the
    // object that stays, not from the local one.
    m_bench = std::move(*bench);
    m_bench.attach(*m_driver);
    if (m_bench.source) {
        m_driver->setSettle(settleMs);
        // The results keep their height beside the calibrator's row.
        resize(width(), height() + m_wholeCheck->sizeHint().height() +
                                3 * m_instruments->fontMetrics().lineSpacing());
        m_measure->setToolTip(QStringLiteral("Калибратор задаёт эталон этой точки; показания "
                                             "прибора считываются"));
    }
}

// Reads the stored settings afresh and lays over them what this window knows, so entries it has no
// control for are kept. The method is taken from a started check only, because those values have
// been accepted; text still being typed in the method's fields is not stored. The header is stored
// in either case.
void CheckWindow::rememberSettings() {
    CheckSettings s = CheckSettings::read(m_session);
    s.header = header();
    if (m_runner->hasCheck()) {
        const AccuracyCheck::Method &method = m_runner->check().method();
        s.tolerance = method.tolerance;
        s.references = method.references;
        s.samples = method.samples;
        s.outputCheck = method.outputCheck;
        s.procedures = CheckSettings::withProcedure(s.procedures, s.header.procedure);
        // A check without a standard leaves the remembered choice as it was.
        if (s.header.standard)
            s.standard = s.header.standard->id.toString(QUuid::WithoutBraces);
        s.rule = method.rule;
    }
    // The dialog's budget replaces the file's, a line it could not read too.
    if (m_budgetProblem.isEmpty()) {
        s.budget = m_budget;
        s.budgetProblem.clear();
    }
    s.remember(m_session);
}

namespace {
// A figure typed with the session's separator; none when empty or not one.
std::optional<double> typedNumber(const QLineEdit *edit, QChar separator) {
    // An empty field and an unreadable one both give none. headerProblem tells them apart by
    // asking whether there is any text.
    const QString text = edit->text().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return tryStrToFloat(text, separator);
}
} // namespace

// Collects the fields as they stand and judges none of them: an unreadable figure becomes unset,
// an unreadable date an invalid one, an unusable standard none. Before a check starts from it,
// headerProblem has to be asked, as it still sees the typed text.
AccuracyCheck::Header CheckWindow::header() const {
    AccuracyCheck::Header h;
    h.serialNumber = m_serial->text().trimmed();
    h.verifier = m_verifier->text().trimmed();
    h.reference = m_reference->text().trimmed();
    h.conditions = m_conditions->text().trimmed();
    h.customer = m_customer->text().trimmed();
    // simplified() also joins inner runs of spaces, so a procedure typed with two spaces and with
    // one is the same entry in the list of earlier ones.
    h.procedure = m_procedure->currentText().simplified();
    h.ambient = typedNumber(m_ambient, m_session.decimalSeparator());
    h.humidity = typedNumber(m_humidity, m_session.decimalSeparator());
    h.conditionsReason = m_reason->text().trimmed();
    h.standard = selectedStandard();
    h.received = QDate::fromString(m_received->text().trimmed(), QStringLiteral("dd.MM.yyyy"));
    h.itemCondition = m_itemCondition->text().trimmed();
    h.customerContact = m_contact->text().trimmed();
    h.place = AccuracyCheck::Place(m_place->currentIndex());
    // The field is only disabled when the place changes, and its text remains. The address is left
    // out here so that it does not reach a protocol for work done elsewhere.
    h.siteAddress =
            h.place == AccuracyCheck::Place::OnSite ? m_siteAddress->text().trimmed() : QString();
    h.deviations = m_deviations->text().trimmed();
    h.providers = m_providers->text().trimmed();
    // A combo box without a choice gives -1; the first title is taken then, and the access stays
    // inside the array.
    h.title = AccuracyCheck::AllTitles.at(size_t(qMax(0, m_title->currentIndex())));
    h.ruleAgreed = m_ruleAgreed->isChecked();
    // Put there by the driver as the instruments named themselves.
    if (m_runner->hasCheck())
        h.instruments = m_runner->check().header().instruments;
    return h;
}

// What the header's fields hold that is no figure, or a standard that
// cannot be used; nothing when the header can start a check.
std::optional<QString> CheckWindow::headerProblem() const {
    // Only the first problem is returned. Whether each field can be read is settled before the
    // rules between fields are asked, because header() would turn unreadable text into a missing
    // value and the wrong thing would be reported.
    for (const auto &[edit, name] : {std::pair{m_ambient, QStringLiteral("Температура воздуха")},
                                     std::pair{m_humidity, QStringLiteral("Влажность")}}) {
        if (!edit->text().trimmed().isEmpty() && !typedNumber(edit, m_session.decimalSeparator()))
            return QStringLiteral("%1: «%2» - не число").arg(name, edit->text().trimmed());
    }
    if (const QString received = m_received->text().trimmed();
        !received.isEmpty() && !QDate::fromString(received, QStringLiteral("dd.MM.yyyy")).isValid())
        return QStringLiteral("Дата получения: «%1» - не дата ДД.ММ.ГГГГ").arg(received);
    if (const auto problem = AccuracyCheck::itemsProblem(header(), QDate::currentDate()))
        return problem;
    return standardProblem();
}

// The laboratory is a setting and not a field of header(), so it is stored at once and holds for
// later checks as well.
void CheckWindow::editLaboratory() {
    CheckSettings s = CheckSettings::read(m_session);
    // Cancel keeps what was there.
    s.laboratory = Dialogs::current()
                           .input(QStringLiteral("Лаборатория"),
                                  QStringLiteral("Название лаборатории:"), s.laboratory)
                           .trimmed();
    s.laboratoryAddress = Dialogs::current()
                                  .input(QStringLiteral("Лаборатория"),
                                         QStringLiteral("Адрес лаборатории:"), s.laboratoryAddress)
                                  .trimmed();
    s.remember(m_session);
    // Until the first reading the check takes it too.
    if (m_runner->hasCheck() && !m_runner->check().headerFrozen())
        m_runner->setHeader(header());
}

// Replaces the whole table, typed points included, without asking. The callers are the stored
// settings and the defaults.
void CheckWindow::fillPoints(const QList<double> &references) {
    m_points->setRowCount(0);
    for (double reference : references) {
        const int row = m_points->rowCount();
        m_points->insertRow(row);
        m_points->setItem(row, 0, new QTableWidgetItem(referenceText(reference)));
    }
}

// Does nothing while the transducer's range is unknown, so the points in the table stay. By the
// button's hint the points lie at 0, 25, 50, 75 and 100 % of the working range: for 0 to 400 °C
// that is 0, 100, 200, 300 and 400.
void CheckWindow::defaultPoints() {
    if (m_configuration)
        fillPoints(AccuracyCheck::defaultReferences(m_configuration->workingMin,
                                                    m_configuration->workingMax));
}

void CheckWindow::showConfiguration() {
    // The check's own configuration goes before the window's. The transducer may have been written
    // since, and the label has to say what the tables were measured against.
    const Configuration *c = m_runner->hasCheck() ? &m_runner->check().configuration()
                                                  : (m_configuration ? &*m_configuration : nullptr);
    if (!c) {
        m_configurationLabel->setText(
                QStringLiteral("не считана; будет считана из прибора в начале проверки"));
        return;
    }
    // The range code picks the row, and the row's typeIndex picks the name in the second table.
    const TablDat &range = TablDatTable.at(size_t(c->rangeCode));
    m_configurationLabel->setText(
            QStringLiteral("%1 %2 °C, рабочий диапазон %3 ... %4 °C, выход %5")
                    .arg(SpravkaTable.at(size_t(range.typeIndex)).name, range.rangeText.trimmed(),
                         text(Pattern::Limit, c->workingMin), text(Pattern::Limit, c->workingMax),
                         outputItemText(c->outputType)));
    // The points follow the transducer until the engineer sets them.
    if (!m_runner->hasCheck() && m_points->rowCount() == 0)
        defaultPoints();
}

// Turns the method's controls into a method for this configuration, whose range the points are
// tested against. The first problem is shown right here and none is returned, so the callers leave
// without a message of their own.
std::optional<AccuracyCheck::Method>
CheckWindow::methodFromControls(const Configuration &configuration) {
    AccuracyCheck::Method method;
    const QString toleranceText = m_tolerance->text().trimmed();
    // The session's separator is tried first, then a point. With a comma as separator, 0,5 is read
    // by the first attempt and 0.5 by the second.
    auto tolerance = tryStrToFloat(toleranceText, m_session.decimalSeparator());
    if (!tolerance)
        tolerance = tryStrToFloat(toleranceText, QLatin1Char('.'));
    // Zero and below are refused as no tolerance at all; toleranceProblem below then judges the
    // figure together with its unit.
    if (!tolerance || *tolerance <= 0) {
        ShowMessage(QStringLiteral("Допуск: «%1» - не положительное число").arg(toleranceText));
        m_tolerance->setFocus();
        return std::nullopt;
    }
    method.tolerance.value = *tolerance;
    method.tolerance.unit = m_toleranceUnit->currentIndex() == 0
                                    ? AccuracyCheck::ToleranceUnit::Degrees
                                    : AccuracyCheck::ToleranceUnit::PercentOfSpan;
    if (const auto problem = AccuracyCheck::toleranceProblem(method.tolerance)) {
        ShowMessage(*problem);
        m_tolerance->setFocus();
        return std::nullopt;
    }
    // Empty rows are passed on and not skipped here, so the list matches the table row for row;
    // referencesFromTexts decides what an empty one means.
    QStringList rows;
    for (int row = 0; row < m_points->rowCount(); ++row) {
        const QTableWidgetItem *item = m_points->item(row, 0);
        rows.append(item ? item->text() : QString());
    }
    const AccuracyCheck::References references = AccuracyCheck::referencesFromTexts(
            rows, configuration.rangeCode, m_session.decimalSeparator());
    if (!references.error.isEmpty()) {
        ShowMessage(references.error);
        return std::nullopt;
    }
    method.references = references.values;
    method.samples = m_samples->value();
    method.outputCheck = m_outputCheck->isChecked();
    method.rule = m_rule->currentIndex() == 1 ? AccuracyCheck::DecisionRule::Guarded
                                              : AccuracyCheck::DecisionRule::Simple;
    method.readingResolution = m_readingResolution;
    // Not started short of a line of the laboratory's budget.
    if (!m_budgetProblem.isEmpty()) {
        ShowMessage(QStringLiteral("Бюджет неопределённости: %1").arg(m_budgetProblem));
        return std::nullopt;
    }
    method.budget = m_budget;
    return method;
}

// The configuration the check is made against: the transducer's as last
// read or written in the session, else read now.
void CheckWindow::readConfigurationThen(std::function<void()> then) {
    // The callback may run before this returns, later from onConfigurationRead, or not at all when
    // the read fails. Whatever depends on the configuration belongs inside it, not after the call.
    if (const auto known = m_session.lastConfiguration()) {
        m_configuration = known;
        then();
        return;
    }
    // Stored before the read starts, so that the answer finds it however soon it comes.
    m_afterRead = std::move(then);
    m_driver->readConfiguration(header());
    updateControls();
}

void CheckWindow::onConfigurationRead(const Configuration &configuration) {
    m_configuration = configuration;
    showConfiguration();
    updateControls();
    // Taken out of the member before it is called: it runs once, and if it starts another read
    // with its own callback, that one is not lost. With nobody waiting, only the display changes.
    if (const auto then = std::exchange(m_afterRead, nullptr))
        then();
}

void CheckWindow::onConfigurationNotRead(CheckDriver::ReadFailure failure, const QString &message,
                                         bool shownByEngine) {
    // Dropped, so that a later successful read does not begin a table that was given up here.
    m_afterRead = nullptr;
    updateControls();
    // The whole check says it as its end.
    if (m_auto->running())
        return;
    switch (failure) {
    case CheckDriver::ReadFailure::LineBusy:
        ShowMessage(QStringLiteral("Конфигурация не считана: %1").arg(message));
        return;
    case CheckDriver::ReadFailure::UnknownCompensation:
        ShowMessage(message.left(1).toUpper() + message.mid(1) +
                    QStringLiteral(": проверка не начата"));
        return;
    case CheckDriver::ReadFailure::PortUnavailable:
    case CheckDriver::ReadFailure::ExchangeFailed:
        // The engine's messages reach the engineer through the main window.
        if (!shownByEngine)
            ShowMessage(message);
        return;
    }
}

// Three gates in turn: the header, the method, then the runner's own refusal. Settings are stored
// and the old tables emptied only after all three, so a refusal leaves the window as it was.
bool CheckWindow::startCheck() {
    if (!m_configuration)
        return false;
    if (const auto refused = headerProblem()) {
        ShowMessage(*refused);
        return false;
    }
    const auto method = methodFromControls(*m_configuration);
    if (!method)
        return false;
    if (const auto refused = m_runner->startCheck(header(), *m_configuration, *method)) {
        ShowMessage(*refused);
        // Of the refusals, a missing serial number can be put right on the spot, so its field gets
        // the focus.
        if (header().serialNumber.isEmpty())
            m_serial->setFocus();
        return false;
    }
    rememberSettings();
    m_foundTable->setRowCount(0);
    m_leftTable->setRowCount(0);
    return true;
}

// Begins a table, and first a check if there is none or the present one is no longer bound. The
// callback then runs only once the table has really begun; after a refusal, a failed read or a
// "no" it is not called.
void CheckWindow::beginPhase(AccuracyCheck::Phase phase, std::function<void()> then) {
    if (m_driver->pointUnderWay() || m_driver->reading() || m_auto->running())
        return;
    // Captures phase and callback by copy, because it may run after this function has returned,
    // when the configuration has been read.
    auto begin = [this, phase, then] {
        if (const auto refused = m_runner->beginTable(phase)) {
            ShowMessage(*refused);
            return;
        }
        m_tabs->setCurrentIndex(phase == AccuracyCheck::Phase::AsFound ? 0 : 1);
        showTable(phase);
        m_readingsLabel->clear();
        m_status.clear();
        m_wholeTotal = 0;
        updateControls();
        if (then)
            then();
    };
    if (m_runner->hasCheck() && m_runner->bound()) {
        // Said before asking whether to run it again.
        if (const auto refused = m_runner->beginRefusal(phase)) {
            ShowMessage(*refused);
            return;
        }
        // Asked only when the table has points; one begun but still empty is begun again without a
        // question.
        const auto &table = m_runner->check().table(phase);
        if (table && !table->points.isEmpty() &&
            !Dialogs::current().question(
                    QStringLiteral("Таблица «%1» уже начата. Начать её заново? Прежний "
                                   "прогон останется в протоколе, считаться будет новый.")
                            .arg(AccuracyCheck::phaseTitle(phase))))
            return;
        begin();
        return;
    }
    // Known without the unit: refused before anything is sent.
    if (const auto problem = AccuracyCheck::pointCountProblem(m_points->rowCount())) {
        ShowMessage(*problem);
        m_points->setFocus();
        return;
    }
    if (const auto problem = headerProblem()) {
        ShowMessage(*problem);
        return;
    }
    // Read afresh and not kept from the start of the window, as the settings may have been stored
    // since, by editLaboratory among others.
    if (const auto problem = CheckSettings::read(m_session).requirementProblem(header())) {
        ShowMessage(*problem);
        return;
    }
    // A bound check has returned above, so a check met here has lost its binding and makes room
    // for a new one.
    if (m_runner->hasCheck())
        m_runner->clear();
    // A table can only begin in a check, so begin waits for startCheck to succeed. The controls
    // are refreshed either way, as a refusal leaves the window free again.
    readConfigurationThen([this, begin] {
        if (startCheck())
            begin();
        updateControls();
    });
}

// The runner is cleared first: the serial number, the configuration label and the controls all ask
// hasCheck to choose between the check's data and the port's, and would otherwise show the old
// check again.
void CheckWindow::newCheck() {
    m_runner->clear();
    m_status.clear();
    m_wholeTotal = 0;
    showSerialNumberOfPort();
    m_configuration = m_session.lastConfiguration();
    m_foundTable->setRowCount(0);
    m_leftTable->setRowCount(0);
    m_readingsLabel->clear();
    showConfiguration();
    updateControls();
}

// The port or the transducer's set-up changed under the check: one protocol
// never mixes two.
void CheckWindow::onBindingBroken(const QString &reason) {
    // Put off to the event loop, so that the question does not open inside the runner's signal. By
    // then the check may be gone or bound again, and nothing is asked.
    QTimer::singleShot(0, this, [this, reason] {
        if (!m_runner->hasCheck() || m_runner->bound())
            return;
        updateControls();
        if (Dialogs::current().question(
                    QStringLiteral("%1.\nЭта проверка не может быть продолжена. Начать новую "
                                   "проверку?")
                            .arg(reason)))
            newCheck();
    });
}

void CheckWindow::measure() {
    // The header is the check's from its first reading: as it reads now.
    if (m_runner->hasCheck() && !m_runner->check().headerFrozen()) {
        if (const auto refused = headerProblem()) {
            ShowMessage(*refused);
            return;
        }
        if (const auto refused = m_runner->setHeader(header())) {
            ShowMessage(*refused);
            return;
        }
    }
    // The driver picks the next open point itself. The result comes back by pointStarted,
    // readingTaken and pointEnded, so nothing is known here yet when the call returns.
    m_driver->measurePoint();
    updateControls();
}

void CheckWindow::onPointStarted(int index, double reference) {
    // The table under way in front, begun here or by the whole check.
    if (const auto phase = m_runner->check().lastPhase())
        m_tabs->setCurrentIndex(*phase == AccuracyCheck::Phase::AsFound ? 0 : 1);
    // Begins the line anew for each point; onReading then adds every reading to the text the label
    // already has. The index counts from zero, so index 0 reads as point 1.
    m_readingsLabel->setText(QStringLiteral("Точка %1: %2 °C, показания:")
                                     .arg(index + 1)
                                     .arg(referenceText(reference)));
    updateControls();
}

void CheckWindow::onReading(int, int, double degrees) {
    m_readingsLabel->setText(m_readingsLabel->text() + QLatin1Char(' ') +
                             figure(Column::Readings, degrees));
}

void CheckWindow::onOutputWanted(int, double expected) {
    const QString unit = AccuracyCheck::outputUnit(m_runner->check().configuration().outputType);
    const QString prompt = QStringLiteral("Выход, измеренный прибором, %1 (ожидается %2):")
                                   .arg(unit, figure(Column::OutputExpected, expected));
    // Out of the reading's end: a modal dialog must not sit inside it.
    QTimer::singleShot(0, this, [this, prompt] {
        // Goes round until the answer is taken. An empty answer declines the output and ends the
        // point; a text giveOutput does not accept is named, and the same question is put again.
        for (;;) {
            const QString answer =
                    Dialogs::current()
                            .input(QStringLiteral("Проверка выхода"), prompt, QString())
                            .trimmed();
            if (answer.isEmpty()) {
                m_driver->declineOutput();
                return;
            }
            if (m_driver->giveOutput(answer))
                return;
            ShowMessage(notANumberMessage(answer));
        }
    });
}

void CheckWindow::onPointEnded(const CheckRunner::PointEnd &end) {
    switch (end.kind) {
    case CheckRunner::PointEnd::Kind::Measured:
        // A measured point belongs to a table, so there is a last phase to take here.
        showTable(*m_runner->check().lastPhase());
        break;
    case CheckRunner::PointEnd::Kind::Failed:
        endMeasureAll();
        // The engine's messages reach the engineer through the main window;
        // the whole check says its end.
        if (!end.shownByEngine && !m_auto->running())
            ShowMessage(end.message);
        break;
    // No message: leaving the output empty was the engineer's own answer.
    case CheckRunner::PointEnd::Kind::Declined:
        endMeasureAll();
        break;
    // Left to the driver's unsettled signal, which also says whether the point is to be measured
    // again.
    case CheckRunner::PointEnd::Kind::Unsettled:
        break;
    }
    updateControls();
}

// The point stays open for another "Измерить".
void CheckWindow::onUnsettled(const CheckRunner::PointEnd &end) {
    ShowMessage(QStringLiteral("%1: разброс %2 °C, допустимо %3 °C.\nНажмите «Измерить», "
                               "чтобы измерить точку снова.")
                        .arg(end.message,
                             figure(Column::Error, AccuracyCheck::spread(end.readings)),
                             figure(Column::Error, m_runner->check().spreadLimit())));
    updateControls();
}

void CheckWindow::onTableFinished(AccuracyCheck::Phase phase) {
    showTable(phase);
    updateControls();
}

// Redraws one table from the check, whole each time. There is a row for each reference from the
// start: with five references and two points measured, rows 0 and 1 are full and rows 2 to 4 show
// only the temperature to come.
void CheckWindow::showTable(AccuracyCheck::Phase phase) {
    QTableWidget *table = phase == AccuracyCheck::Phase::AsFound ? m_foundTable : m_leftTable;
    const AccuracyCheck &check = m_runner->check();
    const QString unit = AccuracyCheck::outputUnit(check.configuration().outputType);
    const bool uncertainty = check.hasUncertainty();
    const bool budget = check.hasBudget();
    setResultColumns(table, unit, check.method().outputCheck, uncertainty, budget);
    // The same flags as for the headings just set, so that columns.at() names the column the cell
    // will stand in.
    const QList<Column> columns = resultColumns(uncertainty, budget);
    showBudget();
    const QList<double> &references = check.method().references;
    table->setRowCount(int(references.size()));
    const QList<AccuracyCheck::Point> points =
            check.table(phase) ? check.table(phase)->points : QList<AccuracyCheck::Point>();
    const QChar separator = m_session.decimalSeparator();
    for (int row = 0; row < references.size(); ++row) {
        for (int column = 0; column < columns.size(); ++column) {
            const Column format = columns.at(column);
            QString value;
            if (row < points.size())
                value = CheckTableFormat::cell(format, View::Window, points.at(row), row, phase,
                                               separator);
            else if (format == Column::Reference)
                value = figure(format, references.at(row));
            auto *item = new QTableWidgetItem(value);
            item->setTextAlignment(format == Column::Verdict ? Qt::AlignCenter
                                                             : Qt::AlignRight | Qt::AlignVCenter);
            if (format == Column::Verdict && row < points.size() && !points.at(row).pass)
                item->setForeground(Qt::red);
            // A low TUR stands out as a failure does.
            if ((format == Column::Ratio || format == Column::OutputRatio) &&
                value.contains(QLatin1Char('<')))
                item->setForeground(Qt::red);
            // The output was measured but its uncertainty could not be worked out, and the reason
            // goes into the hint. The order of the tests matters: points.at() needs the row to be
            // measured, and the output has to be there before its uncertainty is asked for.
            if (format == Column::OutputUncertainty && row < points.size() &&
                points.at(row).output && !points.at(row).output->uncertainty)
                item->setToolTip(QStringLiteral("Не оценена: %1")
                                         .arg(points.at(row).output->uncertaintyMissing));
            // The table takes the item over and deletes the one that was in the cell, so redrawing
            // does not pile items up.
            table->setItem(row, column, item);
        }
    }
}

// The laboratory's budget

void CheckWindow::editBudget() {
    BudgetDialog dialog(m_budget, m_session.decimalSeparator(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_budget = dialog.budget();
    // Cleared before the settings are stored: rememberSettings writes the budget only when no
    // problem is noted. This also lets methodFromControls give a method again.
    m_budgetProblem.clear();
    rememberSettings();
}

// Shows the check's budget and not m_budget, which may hold the next check's. It is redrawn with
// each table, since the figures belong to what has been measured so far.
void CheckWindow::showBudget() {
    const AccuracyCheck &check = m_runner->check();
    const QList<QStringList> rows =
            CheckTableFormat::budgetTable(check, m_session.decimalSeparator());
    // Hiding comes before the early return, so a check without a budget does not leave the former
    // one's table in view.
    m_budgetLabel->setVisible(m_runner->hasCheck() && !rows.isEmpty());
    if (rows.isEmpty())
        return;
    QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"2\">");
    for (qsizetype r = 0; r < rows.size(); ++r) {
        html += QStringLiteral("<tr>");
        // Row 0 is the heading and is set in bold. The label reads rich text, so each cell is
        // escaped: a contribution's name is typed by hand, and a < or & in it would otherwise be
        // taken as markup.
        for (const QString &cell : rows.at(r))
            html += (r == 0 ? QStringLiteral("<td><b>%1</b>&nbsp;&nbsp;</td>")
                            : QStringLiteral("<td>%1&nbsp;&nbsp;</td>"))
                            .arg(cell.toHtmlEscaped());
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>%1; %2")
                    .arg(check.coverageSentence(m_session.decimalSeparator()).toHtmlEscaped(),
                         CheckTableFormat::coverageRangeText(check, m_session.decimalSeparator())
                                 .toHtmlEscaped());
    m_budgetLabel->setText(html);
}

// The first condition that holds gives the text, so the order is the priority: a read under way,
// no check, a lost binding, a point under way, the next point, a finished table, and last a check
// with no table yet.
void CheckWindow::showPrompt() {
    const AccuracyCheck &check = m_runner->check();
    QString prompt;
    if (m_driver->reading()) {
        prompt = QStringLiteral("Считывается конфигурация прибора…");
    } else if (!m_runner->hasCheck()) {
        prompt = QStringLiteral("Введите заводской номер и нажмите «%1»")
                         .arg(AccuracyCheck::phaseTitle(AccuracyCheck::Phase::AsFound));
    } else if (!m_runner->bound()) {
        prompt = QStringLiteral("%1. Нажмите «Новая проверка»").arg(m_runner->bindingProblem());
    } else if (m_driver->pointUnderWay()) {
        prompt = m_runner->awaitingOutput() ? QStringLiteral("Введите показание выхода")
                                            : QStringLiteral("Измерение…");
    } else if (const auto reference = m_runner->nextReference(); reference && m_bench.source) {
        prompt = QStringLiteral("Калибратор задаст %1 °C: нажмите «Измерить» или «Измерить все»")
                         .arg(referenceText(*reference));
    } else if (reference) {
        // The variable declared in the condition above is still in scope in this branch, so the
        // runner is not asked twice. Here there is a next point but no calibrator, and the
        // engineer sets the reference by hand.
        prompt = QStringLiteral("Установите на эталоне %1 °C и нажмите «Измерить»")
                         .arg(referenceText(*reference));
    } else if (const auto phase = check.lastPhase()) {
        if (*phase == AccuracyCheck::Phase::AsFound)
            prompt = QStringLiteral("Таблица «%1» закончена. Отрегулируйте прибор (окно "
                                    "«Калибровка») и нажмите «%2»")
                             .arg(AccuracyCheck::phaseTitle(*phase),
                                  AccuracyCheck::phaseTitle(AccuracyCheck::Phase::AsLeft));
        else
            prompt = QStringLiteral("Проверка закончена");
    } else {
        prompt = QStringLiteral("Нажмите «%1» или «%2»")
                         .arg(AccuracyCheck::phaseTitle(AccuracyCheck::Phase::AsFound),
                              AccuracyCheck::phaseTitle(AccuracyCheck::Phase::AsLeft));
    }
    // What a run with the calibrator has to say goes before the text chosen above.
    m_prompt->setText(automaticPrompt().value_or(prompt));
}

// Works out the state of the controls from runner, driver and session each time and remembers
// nothing itself. It may thus be called after any change, and slots that alter one of the three
// end with it.
void CheckWindow::updateControls() {
    const bool checking = m_runner->hasCheck();
    const bool busy = m_session.busy() || m_driver->reading();
    const bool measuring = m_driver->pointUnderWay();
    for (QWidget *w : std::initializer_list<QWidget *>{m_tolerance, m_toleranceUnit, m_samples,
                                                       m_outputCheck, m_rule, m_points, m_addPoint,
                                                       m_removePoint, m_defaultPoints})
        w->setEnabled(!checking);
    // A check keeps the budget it began with.
    m_budgetButton->setEnabled(!checking);
    // One check, one unit; from its first reading, one header.
    m_serial->setReadOnly(checking);
    const bool frozen = checking && m_runner->check().headerFrozen();
    for (QLineEdit *e :
         {m_verifier, m_reference, m_conditions, m_customer, m_ambient, m_humidity, m_reason})
        e->setReadOnly(frozen);
    m_procedure->setEnabled(!frozen);
    m_standard->setEnabled(!frozen);
    for (QLineEdit *e : {m_received, m_itemCondition, m_contact, m_siteAddress, m_deviations,
                         m_providers})
        e->setReadOnly(frozen);
    for (QWidget *w : std::initializer_list<QWidget *>{m_place, m_title, m_ruleAgreed})
        w->setEnabled(!frozen);
    m_siteAddress->setEnabled(m_place->currentIndex() == int(AccuracyCheck::Place::OnSite));
    if (frozen) {
        // What the protocol will say, not what was typed after.
        const AccuracyCheck::Header &h = m_runner->check().header();
        m_verifier->setText(h.verifier);
        m_reference->setText(h.reference);
        m_conditions->setText(h.conditions);
        m_customer->setText(h.customer);
        m_procedure->setCurrentText(h.procedure);
        const QChar separator = m_session.decimalSeparator();
        m_ambient->setText(h.ambient ? formatFloat(QStringLiteral("0.##"), *h.ambient, separator)
                                     : QString());
        m_humidity->setText(h.humidity ? formatFloat(QStringLiteral("0.##"), *h.humidity, separator)
                                       : QString());
        m_reason->setText(h.conditionsReason);
        showItems(h);
        const QString id = h.standard ? h.standard->id.toString(QUuid::WithoutBraces) : QString();
        // The first entry, for no standard, carries no data, so a check without one is looked up
        // by an invalid QVariant. Not finding an entry then means that the header does have a
        // standard, which the branch below relies on.
        int index = m_standard->findData(id.isEmpty() ? QVariant() : QVariant(id));
        if (index < 0) {
            // Retired since, or a check read back from the journal.
            m_standard->addItem(QStringLiteral("%1 № %2").arg(h.standard->name, h.standard->serial),
                                id);
            index = m_standard->count() - 1;
        }
        m_standard->setCurrentIndex(index);
    }
    // m_measuringAll covers the moments between two points, when no point is under way but the run
    // goes on.
    const bool automatic = m_auto->running() || m_measuringAll;
    // Open without a check too, because beginning a table makes one.
    m_found->setEnabled(!measuring && !busy && !automatic);
    m_left->setEnabled(!measuring && !busy && !automatic);
    m_newCheck->setEnabled(checking && !measuring && !automatic);
    m_measure->setEnabled(checking && m_runner->bound() && m_runner->nextReference() &&
                          !measuring && !busy && !automatic);
    const bool results = checking && m_runner->check().hasResults();
    for (QPushButton *b : {m_pdf, m_print, m_csv, m_excelCsv})
        b->setEnabled(results && !measuring && !automatic);
    updateAutomaticControls(measuring || busy || automatic);
    // The number the protocol will carry, from the check's start.
    const QString number = checking ? m_runner->check().protocolNumber() : QString();
    setWindowTitle(number.isEmpty()
                           ? QStringLiteral("Проверка точности")
                           : QStringLiteral("Проверка точности, протокол № %1").arg(number));
    const auto verdict = checking ? m_runner->check().verdict() : std::nullopt;
    m_verdict->setText(
            verdict ? QStringLiteral("Заключение: %1").arg(AccuracyCheck::verdictText(*verdict))
                    : QString());
    QPalette palette = m_verdict->palette();
    // An optional is compared here: red needs a verdict that exists and is false. With no verdict
    // the comparison is not true and the colour is green, but the label is empty then.
    palette.setColor(QPalette::WindowText, verdict == false ? Qt::red : Qt::darkGreen);
    m_verdict->setPalette(palette);
    showPrompt();
}

// Shown with a calibrator only; the run under way can always be stopped.
void CheckWindow::updateAutomaticControls(bool occupied) {
    // occupied joins a point under way, a busy line and an automatic run, as updateControls found
    // them.
    const bool withSource = m_bench.source != nullptr;
    for (QWidget *w : std::initializer_list<QWidget *>{m_measureAll, m_stop, m_automatic})
        w->setVisible(withSource);
    if (!withSource)
        return;
    const bool checking = m_runner->hasCheck();
    // A table under way, or the next one to begin.
    bool tableLeft = !checking;
    if (checking && m_runner->bound())
        tableLeft = m_runner->nextReference() ||
                    m_runner->check().lastPhase() != AccuracyCheck::Phase::AsLeft;
    // tableLeft holds without a check, and for a bound check with an open point or one that has
    // not come to the as-left table. After a finished as-found table it is true, as as-left can
    // follow; after a finished as-left one it is false, and for a check no longer bound as well.
    m_measureAll->setEnabled(tableLeft && !occupied);
    m_wholeCheck->setEnabled(!occupied);
    m_adjust->setEnabled(!m_auto->running());
    m_stop->setEnabled(m_auto->running() || m_measuringAll || m_driver->pointUnderWay());
    showProgress();
    showInstruments();
}

// The protocol as the header now reads (until it is frozen), with its
// revision.
const AccuracyCheck *CheckWindow::checkForProtocol() {
    // The gate before a protocol leaves by file or printer. Header, authorisation and reason are
    // put into the check first, then prepareIssue works on them, and only then is issueRefusal
    // asked. Null means the reason has been shown and the caller simply returns.
    if (!m_runner->check().headerFrozen())
        m_runner->setHeader(header());
    std::optional<AccuracyCheck::Authorisation> who;
    // An empty field is no mistake: the protocol goes without an authorisation. Only a text that
    // cannot be read as one stops the issue.
    if (const QString text = m_authorised->text().trimmed(); !text.isEmpty()) {
        QString why;
        who = AccuracyCheck::authorisationFromText(text, &why);
        if (!who) {
            ShowMessage(why.at(0).toUpper() + why.mid(1));
            m_authorised->setFocus();
            return nullptr;
        }
    }
    m_runner->setAuthorisation(who);
    m_runner->setRevisionReason(m_revisionReason->text());
    m_runner->prepareIssue();
    if (const auto refused = m_runner->issueRefusal()) {
        ShowMessage(*refused);
        m_revisionReason->setFocus();
        return nullptr;
    }
    return &m_runner->check();
}

// The file written is recorded as issued, or as failed with why.
bool CheckWindow::issued(CheckRunner::ProtocolFormat format, const QString &path, bool written,
                         const QString &error) {
    // Called for a failed file too, so that the attempt is on record; the error goes along only
    // when nothing was written.
    const auto unread =
            m_runner->recordIssued(format, path, written ? std::nullopt : std::optional(error));
    if (!written) {
        ShowMessage(QStringLiteral("Не удалось сохранить %1: %2")
                            .arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    // A file that was written may still be objected to when it is recorded. That counts as a
    // failure: the caller does not remember the folder, and the reason for the revision stays in
    // its field.
    if (unread) {
        ShowMessage(*unread);
        return false;
    }
    revisionIssued();
    return true;
}

// The revision has its reason now; the next one asks for its own.
void CheckWindow::revisionIssued() {
    // Revision 0 is the first issue and has no reason to use up, so the field is left as it is.
    if (m_runner->check().revision() > 0)
        m_revisionReason->clear();
}

// The check is prepared here even though pdfClick has done so for the file's name: the dialog has
// been open in between, and the protocol is to be the one valid at the moment of writing.
bool CheckWindow::savePdf(const QString &path) {
    const AccuracyCheck *check = checkForProtocol();
    if (!check)
        return false;
    QString error;
    const bool written = CheckProtocol(*check, m_session.decimalSeparator()).writePdf(path, &error);
    return issued(CheckRunner::ProtocolFormat::Pdf, path, written, error);
}

bool CheckWindow::saveCsv(const QString &path) {
    const AccuracyCheck *check = checkForProtocol();
    if (!check)
        return false;
    QString reason;
    const bool written = saveWholeFile(path, CheckTableFormat::csv(*check), &reason);
    return issued(CheckRunner::ProtocolFormat::Csv, path, written, reason);
}

bool CheckWindow::saveExcelCsv(const QString &path) {
    const AccuracyCheck *check = checkForProtocol();
    if (!check)
        return false;
    QString reason;
    const bool written = saveWholeFile(
            path, CheckTableFormat::csv(*check, CheckTableFormat::CsvDialect::Excel), &reason);
    // Recorded under the same format as the plain CSV; the two differ in their dialect only.
    return issued(CheckRunner::ProtocolFormat::Csv, path, written, reason);
}

bool CheckWindow::print(QPrinter &printer) {
    const AccuracyCheck *check = checkForProtocol();
    if (!check)
        return false;
    QString error;
    const bool painted =
            CheckProtocol(*check, m_session.decimalSeparator()).print(&printer, &error);
    // A print to a file has no printer's name: the file names it.
    const QString target =
            printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName();
    // Two kinds of failure. Painting may fail with its own text in error; or it went through and
    // the printer is in its error state, for which the text is given here. Both are recorded
    // against the target, and the revision's reason is kept.
    if (!painted || printer.printerState() == QPrinter::Error) {
        if (painted)
            error = QStringLiteral("принтер сообщил об ошибке");
        m_runner->recordIssued(CheckRunner::ProtocolFormat::Print, target, error);
        ShowMessage(QStringLiteral("Протокол не напечатан (%1): %2").arg(target, error));
        return false;
    }
    m_runner->recordIssued(CheckRunner::ProtocolFormat::Print, target);
    revisionIssued();
    return true;
}

// A file named after the protocol, in the folder profiles go to; saved by
// save, the folder kept when it was.
void CheckWindow::saveAs(const QString &caption, const QString &name, const QString &suffix,
                         bool (CheckWindow::*save)(const QString &)) {
    saveAsFile(caption, QStringLiteral("%1 %2").arg(name, m_runner->check().protocolNumber()),
               suffix, save);
}

// save is a member function that writes the file, shows its own messages and returns whether it
// succeeded.
void CheckWindow::saveAsFile(const QString &caption, const QString &fileName, const QString &suffix,
                             bool (CheckWindow::*save)(const QString &)) {
    const QString suggested =
            QDir(m_session.profileFolder()).filePath(QStringLiteral("%1.%2").arg(fileName, suffix));
    // For the suffix csv this gives "CSV (*.csv)".
    const QString filter = QStringLiteral("%1 (*.%2)").arg(suffix.toUpper(), suffix);
    const QString path = Dialogs::current().saveFileName(caption, suggested, filter, suffix);
    // An empty path means the dialog was cancelled. The folder is remembered only after a
    // successful save, so a place that could not be written to is not offered next time.
    if (!path.isEmpty() && (this->*save)(path))
        m_session.rememberProfileFolder(path);
}

void CheckWindow::pdfClick() {
    // Numbered now, so that the name is the number the file will hold.
    const AccuracyCheck *check = checkForProtocol();
    if (!check)
        return;
    const QString name = CheckProtocol(*check, m_session.decimalSeparator()).fileName();
    saveAsFile(QStringLiteral("Протокол PDF"), name, QStringLiteral("pdf"), &CheckWindow::savePdf);
}

void CheckWindow::csvClick() {
    saveAs(QStringLiteral("Сохранить CSV"), QStringLiteral("Проверка"), QStringLiteral("csv"),
           &CheckWindow::saveCsv);
}

void CheckWindow::excelCsvClick() {
    saveAs(QStringLiteral("Сохранить CSV для Excel"), QStringLiteral("Проверка"),
           QStringLiteral("csv"), &CheckWindow::saveExcelCsv);
}

void CheckWindow::printClick() {
    // Prepared before the dialog opens, so a refusal comes before the engineer chooses a printer.
    // print() prepares it again.
    const AccuracyCheck *check = checkForProtocol();
    if (!check)
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    // The print dialog offers the job's name, less its suffix, for a file.
    printer.setDocName(CheckProtocol(*check, m_session.decimalSeparator()).fileName() +
                       QStringLiteral(".pdf"));
    bool chosen = false;
    // When set, this function takes the place of the print dialog: it sets the printer up and says
    // whether to print.
    if (m_choosePrinter) {
        chosen = m_choosePrinter(printer);
    } else {
        QPrintDialog dialog(&printer, this);
        chosen = dialog.exec() == QDialog::Accepted;
    }
    if (chosen)
        print(printer);
}

// While no check holds the header, its serial number is its port's.
void CheckWindow::showSerialNumberOfPort() {
    if (m_runner->hasCheck())
        return;
    const QString serial = m_session.serialNumber(m_session.chosenPort());
    // Not while it is being typed: the given number is the typed one trimmed.
    if (m_serial->text().trimmed() != serial)
        m_serial->setText(serial);
}

// Port and register may have changed while the window was hidden, so both are read again at each
// showing. The instruments' label is fitted only now, since fitInstruments does nothing for a
// label that is not visible.
void CheckWindow::showEvent(QShowEvent *event) {
    showSerialNumberOfPort();
    refreshStandards();
    QWidget::showEvent(event);
    if (m_bench.source)
        fitInstruments();
}

// The register may have changed in "Эталоны…" meanwhile; the check's own
// standard is fixed once its header is.
void CheckWindow::changeEvent(QEvent *event) {
    // The event comes both when the window gains activation and when it loses it; the register is
    // read again only on the gain.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        refreshStandards();
    QWidget::changeEvent(event);
}

void CheckWindow::refreshStandards() {
    // With a frozen header the list may hold an entry that updateControls added for a standard no
    // longer offered; a reload would drop it.
    if (m_runner->hasCheck() && m_runner->check().headerFrozen())
        return;
    // The present choice is handed over by its id, so it survives the reload even if its name or
    // place in the list has changed.
    loadStandards(m_standard->currentData().toString());
}

void CheckWindow::closeEvent(QCloseEvent *event) {
    // The point under way is left open, the calibrator in standby; the
    // check stays for the next time.
    if (m_auto->running())
        m_auto->stop();
    endMeasureAll();
    m_driver->abandon();
    // Stored at each closing, also without a check, so that a header typed in but not used is
    // there next time.
    rememberSettings();
    updateControls();
    QWidget::closeEvent(event);
}

// The register's entries a check may take: retired ones are not offered;
// one past its date or in conflict is listed with its state and refused
// when chosen.
void CheckWindow::loadStandards(const QString &chosen) {
    QString problem;
    m_register = StandardsRegister::load(m_session.records(), &problem);
    // Clearing and refilling would otherwise announce a row of choices that nobody made.
    const QSignalBlocker quiet(m_standard);
    m_standard->clear();
    m_standard->addItem(QStringLiteral("не выбран"));
    for (const StandardsRegister::Entry &entry : m_register.entries()) {
        if (entry.state == StandardsRegister::State::Retired)
            continue;
        const ReferenceStandard &head = entry.head();
        QString label = QStringLiteral("%1 № %2").arg(head.name, head.serial);
        if (entry.state != StandardsRegister::State::Valid)
            label += QStringLiteral(" (%1)").arg(StandardsRegister::stateText(entry.state));
        // The id as text without braces is the key throughout: it is the entry's data, what the
        // settings remember, and what updateControls searches for.
        m_standard->addItem(label, entry.id.toString(QUuid::WithoutBraces));
        // The first entry becomes the current one as soon as it is added, and stays so when
        // nothing was chosen or the chosen standard is no longer offered.
        if (!chosen.isEmpty() && entry.id.toString(QUuid::WithoutBraces) == chosen)
            m_standard->setCurrentIndex(m_standard->count() - 1);
    }
}

// Judged as of today: an entry that cannot be used gives none, just as no choice does. header()
// then carries no standard, and it is standardProblem that turns the difference into a message.
std::optional<ReferenceStandard> CheckWindow::selectedStandard() const {
    const QString id = m_standard->currentData().toString();
    if (id.isEmpty())
        return std::nullopt;
    return m_register.usable(id, QDate::currentDate());
}

// The entry chosen that cannot be used, with why.
std::optional<QString> CheckWindow::standardProblem() const {
    // No choice is not a problem, as a check may go without a standard from the register.
    const QString id = m_standard->currentData().toString();
    QString why;
    if (id.isEmpty() || m_register.usable(id, QDate::currentDate(), &why))
        return std::nullopt;
    // The reason is shown as a sentence of its own, so its first letter is raised; usable() has to
    // give a text with each refusal.
    return why.at(0).toUpper() + why.mid(1);
}
