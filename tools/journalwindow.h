#pragma once

#include <QUuid>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableView;
class QTableWidget;
class Records;
class RecordsModel;
class Session;
struct JournalVerification;

// The journal of events, newest first, a page fetched at a time as the
// table is scrolled: filters by serial number, kind and dates, the selected
// event's fields and its configurations before and after side by side, and
// every event the filter lets through written out as CSV.
class JournalWindow : public QWidget {
    Q_OBJECT
public:
    // session: outlives the window.
    explicit JournalWindow(Session &session, QWidget *parent = nullptr);

    RecordsModel &model() const { return *m_model; }
    QTableView *table() const { return m_table; }

    // Takes the filter from the fields; a date that cannot be read is said,
    // naming its field, and nothing changes. False then.
    bool applyFilter();
    // The first page again.
    void refresh();
    // Every event of the current filter into a CSV file the user chooses.
    void exportCsv();
    // The journal was verified since the window opened (a red line then
    // says when it is broken).
    bool verified() const { return m_verified; }

private:
    void showDetails(int row);
    void showProblem();
    void showPending(int count);
    void showIntegrity(const JournalVerification &report);
    void onRecorded();
    void reselect();

    Records &m_records;
    RecordsModel *m_model;
    QTableView *m_table;
    QLineEdit *m_serial;
    QComboBox *m_kind;
    QLineEdit *m_since;
    QLineEdit *m_until;
    QPlainTextEdit *m_details;
    QTableWidget *m_configurations;
    QLabel *m_problem;
    QLabel *m_pending;
    QLabel *m_integrity; // red, when the journal is found broken
    QUuid m_selected;    // kept across a refresh
    bool m_verified = false;
};
