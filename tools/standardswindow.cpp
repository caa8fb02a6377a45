/*
 * Shows the register of reference standards as a table and records changes to it. The table is
 * only a view: reload() rebuilds it from the records, at the start, whenever the records report a
 * change or a finished sync, and after each attempt to record. The buttons take the entry's id
 * from the selected row, load the register afresh, and build an event from it or from the dialog's
 * fields. Every such event, or the reason there is none, goes through recordChange(), the one
 * place here that writes to the records.
 */
#include "tools/standardswindow.h"

#include "check/standardsregister.h"
#include "journal/records.h"
#include "session/session.h"
#include "tools/standarddialog.h"
#include "widgets/dialogs.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// Item data holding the entry's full id, since the first column shows only a short form of it.
constexpr int kIdRole = Qt::UserRole;
} // namespace

// Keeps a reference to the session's records, so the session must outlive the window.
StandardsWindow::StandardsWindow(Session &session, QWidget *parent)
    : QWidget(parent, Qt::Window), m_records(session.records()), m_table(new QTableWidget(this)),
      m_add(new QPushButton(QStringLiteral("Добавить…"), this)),
      m_version(new QPushButton(QStringLiteral("Новая версия…"), this)),
      m_retire(new QPushButton(QStringLiteral("Списать"), this)), m_problem(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Эталоны"));
    m_table->setObjectName(QStringLiteral("Table"));
    m_add->setObjectName(QStringLiteral("Add"));
    m_version->setObjectName(QStringLiteral("Version"));
    m_retire->setObjectName(QStringLiteral("Retire"));
    m_problem->setObjectName(QStringLiteral("Problem"));
    m_add->setToolTip(QStringLiteral("Добавить в реестр новый эталон"));
    m_version->setToolTip(QStringLiteral("Записать новую версию выбранного эталона: новое "
                                         "свидетельство, срок, неопределённость"));
    m_retire->setToolTip(QStringLiteral("Списать выбранный эталон: проверки его больше не "
                                        "применяют"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #b00000"));
    m_problem->hide();

    m_table->setColumnCount(9);
    m_table->setHorizontalHeaderLabels({QStringLiteral("id"), QStringLiteral("Название"),
                                        QStringLiteral("Тип"), QStringLiteral("Зав. №"),
                                        QStringLiteral("Свидетельство"),
                                        QStringLiteral("Действует до"), QStringLiteral("U (k = 2)"),
                                        QStringLiteral("Измеритель"), QStringLiteral("Состояние")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_add);
    buttons->addWidget(m_version);
    buttons->addWidget(m_retire);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addWidget(m_problem);
    layout->addLayout(buttons);

    connect(m_add, &QPushButton::clicked, this, guardedSlot(this, &StandardsWindow::addEntry));
    connect(m_version, &QPushButton::clicked, this,
            guardedSlot(this, &StandardsWindow::addVersion));
    connect(m_retire, &QPushButton::clicked, this, guardedSlot(this, &StandardsWindow::retire));
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &StandardsWindow::updateButtons);
    // Both signals lead to a full rebuild, so changes recorded elsewhere or brought in by a sync
    // appear without any action in this window.
    connect(&m_records, &Records::recorded, this, &StandardsWindow::reload);
    connect(&m_records, &Records::syncFinished, this, &StandardsWindow::reload);
    resize(900, 320);
    // Comes last: reload() asks layout() for its margins and may widen the size just set.
    reload();
}

void StandardsWindow::reload() {
    // Taken before the rows are cleared, because clearing destroys the items that hold the id. The
    // id is kept rather than the row number, as an entry may land on another row after the
    // rebuild.
    const QUuid selected = [this] {
        const auto rows = m_table->selectionModel()->selectedRows();
        return rows.isEmpty() ? QUuid()
                              : m_table->item(rows.first().row(), 0)->data(kIdRole).toUuid();
    }();
    QString problem;
    const StandardsRegister reg = StandardsRegister::load(m_records, &problem);
    QStringList problems = reg.problems();
    // A failure to load goes above the problems found in the entries; each takes its own line in
    // the red label, which is hidden when there are none.
    if (!problem.isEmpty())
        problems.prepend(problem);
    m_problem->setText(problems.join(QLatin1Char('\n')));
    m_problem->setVisible(!problems.isEmpty());

    m_table->setRowCount(0);
    for (const StandardsRegister::Entry &entry : reg.entries()) {
        // One row per head, so an entry with two heads takes two rows with the same id. The
        // buttons work by id, and either row leads to the same entry.
        for (const ReferenceStandard &s : entry.heads) {
            const int row = m_table->rowCount();
            m_table->insertRow(row);
            const QStringList cells{StandardsRegister::shortId(entry.id),
                                    s.name,
                                    s.type,
                                    s.serial,
                                    s.certificate,
                                    s.validUntil.toString(Qt::ISODate),
                                    StandardsRegister::uncertaintyText(s),
                                    StandardsRegister::meterText(s),
                                    StandardsRegister::stateText(entry.state)};
            for (int column = 0; column < cells.size(); ++column) {
                auto *item = new QTableWidgetItem(cells.at(column));
                // Set on every cell, though the lookups read column 0 only; they rely on each row
                // having an item there.
                item->setData(kIdRole, entry.id);
                // Grey for a retired entry, red for any other state that is not valid; a valid one
                // keeps the table's own colour.
                if (entry.state != StandardsRegister::State::Valid)
                    item->setForeground(entry.state == StandardsRegister::State::Retired
                                                ? QColor(0x70, 0x70, 0x70)
                                                : QColor(0xb0, 0, 0));
                m_table->setItem(row, column, item);
            }
            // When the selected entry has several heads this matches each of them, and in single
            // selection mode the last one stays selected.
            if (entry.id == selected)
                m_table->selectRow(row);
        }
    }
    m_table->resizeColumnsToContents();
    // Wide enough for every column of what the register holds now.
    int columns = m_table->frameWidth() * 2 + m_table->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < m_table->columnCount(); ++column)
        columns += m_table->columnWidth(column);
    const QMargins margins = layout()->contentsMargins();
    // With a frame of 1, a scroll bar of 15, columns adding up to 950 and side margins of 9, this
    // is 2 + 15 + 950 + 18 = 985, so a window 900 wide grows to 985. The window is never narrowed
    // here.
    const int wanted = columns + margins.left() + margins.right();
    if (width() < wanted)
        resize(wanted, height());
    // Called directly because filling an empty table changes no selection and so sends no signal;
    // without this the first load would leave the buttons enabled with nothing selected.
    updateButtons();
}

void StandardsWindow::updateButtons() {
    const bool any = !m_table->selectionModel()->selectedRows().isEmpty();
    m_version->setEnabled(any);
    m_retire->setEnabled(any);
}

// A null id means that nothing is selected and the user has already been told, so callers just
// return.
QUuid StandardsWindow::selectedEntry() {
    const auto rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        Dialogs::current().message(QStringLiteral("Выберите эталон в таблице"));
        return QUuid();
    }
    return m_table->item(rows.first().row(), 0)->data(kIdRole).toUuid();
}

// An empty event means the change was refused, and why holds the reason. Otherwise the event is
// recorded, and a text coming back from record() is a failure to show. The table is reloaded in
// both of those cases, so it shows what the records really hold.
void StandardsWindow::recordChange(const QString &why, const std::optional<RecordEvent> &event) {
    if (!event) {
        Dialogs::current().message(why + QStringLiteral("; реестр не изменён"));
        return;
    }
    if (const auto failed = StandardsRegister::record(m_records, *event))
        Dialogs::current().message(*failed);
    reload();
}

void StandardsWindow::addEntry() {
    StandardDialog dialog(QStringLiteral("Новый эталон"), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString why;
    const auto fields = dialog.fields(&why);
    // recordChange() takes why by reference, so it sees the reason that addEvent() writes while
    // the arguments are being evaluated, whatever their order. Taking it by value could copy the
    // string too early and lose the reason.
    recordChange(why, fields ? StandardsRegister::addEvent(*fields, &why) : std::nullopt);
}

void StandardsWindow::addVersion() {
    // The id is copied out before the dialog opens: the table may be rebuilt while the dialog
    // runs, and its rows and items with it.
    const QUuid id = selectedEntry();
    if (id.isNull())
        return;
    QString why;
    const StandardsRegister reg = StandardsRegister::load(m_records, &why);
    const auto entry = reg.find(id.toString(QUuid::WithoutBraces), &why);
    // The entry may be absent from the freshly loaded register even though the table still shows
    // it; the reason from find() is then reported and no dialog opens.
    if (!entry)
        return recordChange(why, std::nullopt);
    StandardDialog dialog(QStringLiteral("Новая версия эталона"), this);
    // Starts from the entry's head, so only what differs in the new version has to be typed.
    dialog.setFields(entry->head());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const auto fields = dialog.fields(&why);
    // Asks the register loaded before the dialog opened, the same one that supplied the fields,
    // not the state at the moment OK is pressed.
    recordChange(why, fields ? reg.versionEvent(id.toString(QUuid::WithoutBraces), *fields, &why)
                             : std::nullopt);
}

void StandardsWindow::retire() {
    const QUuid id = selectedEntry();
    if (id.isNull())
        return;
    QString why;
    const StandardsRegister reg = StandardsRegister::load(m_records, &why);
    const auto entry = reg.find(id.toString(QUuid::WithoutBraces), &why);
    if (!entry)
        return recordChange(why, std::nullopt);
    // Asked only once the entry is found, as the question names it. Both strings go into one arg()
    // call, so a "%2" inside the name is not replaced by the serial number.
    if (!Dialogs::current().question(QStringLiteral("Списать эталон «%1» № %2? Проверки его "
                                                    "больше не применяют.")
                                             .arg(entry->head().name, entry->head().serial)))
        return;
    recordChange(why, reg.retireEvent(id.toString(QUuid::WithoutBraces), &why));
}
