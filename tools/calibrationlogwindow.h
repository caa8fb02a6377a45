#pragma once

#include <QDialog>

class QTableWidget;

// The calibration record as a table, the newest line first.
class CalibrationLogWindow : public QDialog {
    Q_OBJECT
public:
    explicit CalibrationLogWindow(const QString &path, QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }

private:
    QTableWidget *m_table;
};
