#pragma once

#include "journal/recordevent.h"

#include <QUuid>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;
class QTableWidget;
class Records;
class Session;

// The register of reference standards: its entries with their state (each
// head of a conflict on a row of its own), and its changes, each an event
// of the journal: a new entry, a new version of the selected one, the
// selected one retired. The register is read again whenever the journal
// takes an event or a sending ends (the copy of the server's may be new).
//
// Controls: Table, Add ("Добавить…"), Version ("Новая версия…"), Retire
// ("Списать"), Problem (why the register could not be read, or what in it).
class StandardsWindow : public QWidget {
    Q_OBJECT
public:
    // session: outlives the window.
    explicit StandardsWindow(Session &session, QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }

    void reload();
    void addEntry();
    void addVersion();
    void retire();

private:
    // The entry of the selected row; null with a message when none is.
    QUuid selectedEntry();
    void recordChange(const QString &why, const std::optional<RecordEvent> &event);
    void updateButtons();

    Records &m_records;
    QTableWidget *m_table;
    QPushButton *m_add;
    QPushButton *m_version;
    QPushButton *m_retire;
    QLabel *m_problem;
};
