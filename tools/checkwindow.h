#pragma once

// The accuracy check's window ("Прибор → Проверка точности…"): name, what.
//
//   SerialEdit, VerifierEdit,   the protocol's header; the serial number is
//   ReferenceEdit, ConditionsEdit  the session's for the chosen port
//   CustomerEdit, ProcedureCombo, AmbientEdit, HumidityEdit,
//   ConditionsReasonEdit, StandardCombo   the laboratory's report
//   AuthorisedEdit              who authorised the protocol, until it is issued
//   RevisionReasonEdit          why a protocol issued is issued again changed
//   ReceivedEdit, ItemConditionEdit, ContactEdit, PlaceCombo, SiteAddressEdit,
//   DeviationsEdit, ProvidersEdit, TitleCombo, RuleAgreedCheck   the item and the work
//   LaboratoryButton            [Lab] Name and Address
//   ConfigurationLabel          the configuration the check is made against
//   ToleranceEdit, ToleranceUnitCombo, SamplesSpin, OutputCheck, RuleCombo   the method
//   PointsTable, AddPointButton, RemovePointButton, DefaultPointsButton
//   FoundButton, LeftButton     begin the table "До регулировки" / "После ..."
//   NewCheckButton              leaves the check; the method can change again
//   PromptLabel, MeasureButton, ReadingsLabel   the point under way
//   MeasureAllButton, StopButton   with a calibrator: a table in one go
//   WholeCheckButton, AdjustCombo  the whole check; when to adjust between
//   CheckProgress, InstrumentsLabel  its progress; the instruments as named
//   ResultsTabs (FoundTable, LeftTable), VerdictLabel
//   PdfButton, PrintButton, CsvButton, CloseButton

#include "check/autocheck.h"
#include "check/benchinstruments.h"
#include "check/checkdriver.h"
#include "check/checktableformat.h"
#include "check/standardsregister.h"
#include "device/configuration.h"

#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPrinter;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QVBoxLayout;
class Session;

// A view over the check run through the session: the header and the method
// are kept in the settings file; CheckDriver measures the points, one
// "Измерить" at a time, or with the bench's calibrator a table at a time;
// AutoCheck runs the whole check; the tables, the verdict and the protocol
// come from the core.
class CheckWindow : public QWidget {
    Q_OBJECT
public:
    // session: outlives the window.
    explicit CheckWindow(Session &session, QWidget *parent = nullptr);
    ~CheckWindow() override;

    CheckRunner &runner() { return m_driver->runner(); }
    CheckDriver &driver() { return *m_driver; }
    AutoCheck &autoCheck() { return *m_auto; }
    // Opens the port for the configuration's read, as the main window's
    // buttons do (its port number first).
    void setOpener(std::function<bool()> opener) { m_driver->setOpener(std::move(opener)); }
    // How "Печать…" gets its printer: the print dialog unless set.
    void setPrinterChooser(std::function<bool(QPrinter &)> chooser) {
        m_choosePrinter = std::move(chooser);
    }

    // Each writes or prints the protocol and records it as issued (an event
    // of kind protocol, failed when it was not); false after its message.
    bool savePdf(const QString &path);
    bool saveCsv(const QString &path);
    // The same for a spreadsheet with a decimal comma.
    bool saveExcelCsv(const QString &path);
    bool print(QPrinter &printer);

signals:
    // A point is being measured: the main window keeps off the line.
    void measuringChanged(bool measuring);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildControls();
    // The group of the item and the work.
    QWidget *buildItemControls();
    void showItems(const AccuracyCheck::Header &header);
    void loadSettings();
    void showSerialNumberOfPort();
    void rememberSettings();
    AccuracyCheck::Header header() const;
    std::optional<QString> headerProblem() const;
    // The register's entries a check may use, the one last used chosen.
    void loadStandards(const QString &chosen);
    std::optional<ReferenceStandard> selectedStandard() const;
    std::optional<QString> standardProblem() const;
    void refreshStandards();
    void editLaboratory();
    std::optional<AccuracyCheck::Method> methodFromControls(const Configuration &configuration);

    void showConfiguration();
    // then: once the table is begun.
    void beginPhase(AccuracyCheck::Phase phase, std::function<void()> then = nullptr);
    void readConfigurationThen(std::function<void()> then);
    void onConfigurationRead(const Configuration &configuration);
    void onConfigurationNotRead(CheckDriver::ReadFailure failure, const QString &message,
                                bool shownByEngine);
    bool startCheck();
    void newCheck();
    void onBindingBroken(const QString &reason);

    void measure();
    void onPointStarted(int index, double reference);
    void onReading(int index, int sample, double degrees);
    void onOutputWanted(int index, double expected);
    void onPointEnded(const CheckRunner::PointEnd &end);
    void onUnsettled(const CheckRunner::PointEnd &end);
    void onTableFinished(AccuracyCheck::Phase phase);

    // With a calibrator: a table, or the whole check, without a click a point.
    void buildAutomaticControls(QVBoxLayout *runLayout, QHBoxLayout *measureRow);
    void loadInstruments(int settleMs);
    void connectAutoCheck();
    void showMeasuring();
    void showInstruments();
    void fitInstruments();
    void measureAll();
    void endMeasureAll();
    void wholeCheck();
    void onWiringWanted(const QString &instruction);
    void onAutoCheckFinished(AutoCheck::Outcome outcome, const QString &message);
    void stopClick();
    void showProgress();
    void updateAutomaticControls(bool occupied);
    std::optional<QString> automaticPrompt() const;

    void fillPoints(const QList<double> &references);
    void defaultPoints();
    void showTable(AccuracyCheck::Phase phase);
    void showPrompt();
    void updateControls();
    QString text(const QString &pattern, double value) const;
    QString figure(CheckTableFormat::Column column, double value) const;
    QString referenceText(double reference) const;

    // Nothing, after a message, when who authorised it is not name and role.
    const AccuracyCheck *checkForProtocol();
    bool issued(CheckRunner::ProtocolFormat format, const QString &path, bool written,
                const QString &error);
    void revisionIssued();
    void saveAs(const QString &caption, const QString &name, const QString &suffix,
                bool (CheckWindow::*save)(const QString &));
    void saveAsFile(const QString &caption, const QString &fileName, const QString &suffix,
                    bool (CheckWindow::*save)(const QString &));
    void pdfClick();
    void printClick();
    void csvClick();
    void excelCsvClick();

    Session &m_session;
    CheckDriver *m_driver;
    CheckRunner *m_runner;
    std::function<bool(QPrinter &)> m_choosePrinter;
    std::optional<Configuration> m_configuration; // what a new check is made against
    std::function<void()> m_afterRead;            // once the configuration is read

    QLineEdit *m_serial;
    QLineEdit *m_verifier;
    QLineEdit *m_reference;
    QLineEdit *m_conditions;
    // The laboratory's report: customer, method, conditions as numbers, the
    // reason outside the limits, the standard, who authorised the protocol.
    QLineEdit *m_customer;
    QComboBox *m_procedure;
    QLineEdit *m_ambient;
    QLineEdit *m_humidity;
    QLineEdit *m_reason;
    QComboBox *m_standard;
    QLineEdit *m_authorised;
    QLineEdit *m_revisionReason;
    // The item and the work: its receipt and condition, the customer's
    // contact, the place, deviations, providers, the title, the rule agreed.
    QLineEdit *m_received;
    QLineEdit *m_itemCondition;
    QLineEdit *m_contact;
    QComboBox *m_place;
    QLineEdit *m_siteAddress;
    QLineEdit *m_deviations;
    QLineEdit *m_providers;
    QComboBox *m_title;
    QCheckBox *m_ruleAgreed;
    QPushButton *m_laboratory;
    StandardsRegister m_register; // as last read, for the standards offered
    QLabel *m_configurationLabel;
    QLineEdit *m_tolerance;
    QComboBox *m_toleranceUnit;
    QSpinBox *m_samples;
    QCheckBox *m_outputCheck;
    QComboBox *m_rule; // RuleCombo: the decision rule
    // The bench's ([Check] ReadingResolution), read with the settings.
    double m_readingResolution = AccuracyCheck::DefaultReadingResolution;
    // The laboratory's budget for a new check ([Check] of the settings), and
    // why a line of it was not read.
    AccuracyCheck::Method::Budget m_budget = AccuracyCheck::newBudget();
    QString m_budgetProblem;
    QPushButton *m_budgetButton;
    QLabel *m_budgetLabel; // the check's budget once, and its coverage
    void editBudget();
    void showBudget();
    QTableWidget *m_points;
    QPushButton *m_addPoint;
    QPushButton *m_removePoint;
    QPushButton *m_defaultPoints;
    QPushButton *m_found;
    QPushButton *m_left;
    QPushButton *m_newCheck;
    QLabel *m_prompt;
    QPushButton *m_measure;
    QLabel *m_readingsLabel;
    QTabWidget *m_tabs;
    QTableWidget *m_foundTable;
    QTableWidget *m_leftTable;
    QLabel *m_verdict;
    QPushButton *m_pdf;
    QPushButton *m_print;
    QPushButton *m_csv;
    QPushButton *m_excelCsv;

    AutoCheck *m_auto;
    BenchInstruments m_bench; // the calibrator and meter of [Calibrator], [Meter]
    QWidget *m_automatic;     // the row shown with a calibrator
    QPushButton *m_measureAll;
    QPushButton *m_stop;
    QPushButton *m_wholeCheck;
    QComboBox *m_adjust;
    QProgressBar *m_progress;
    QLabel *m_instruments;
    bool m_measuringAll = false;   // "Измерить все" under way
    QString m_status;              // what the run with the calibrator last said
    int m_wholeTotal = 0;          // the steps of the whole check shown; 0: none
    int m_calibrationsDone = 0;    // its calibration phases that ended well
    bool m_measuringShown = false; // as measuringChanged last said
};
