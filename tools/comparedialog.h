#pragma once

#include "device/comparison.h"

#include <QDialog>

class QTableWidget;

// The window's configuration against the transducer's, a row an item, the
// rows that differ marked. Closes with one of the choices.
class CompareDialog : public QDialog {
    Q_OBJECT
public:
    enum Choice {
        Close = QDialog::Rejected,
        WriteWindowValues = 2,
        TakeTransducerValues = 3
    };

    explicit CompareDialog(const QList<ComparisonRow> &rows, QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }

private:
    QTableWidget *m_table;
};
